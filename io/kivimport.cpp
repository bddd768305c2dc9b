#include "io/kivimport.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "io/kivexport.h"
#include "io/kivread.h"
#include "interpreter/interpreter.h"
#include "session/kivsh.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/nullvalues.h"

namespace {

// Offsets inside a cell record's data.
const int CELL_ROW = 0, CELL_COLUMN = 2, CELL_FORMAT = 5, CELL_VALUE = 7;
const int BLANK_LENGTH = 7, INTEGER_LENGTH = 9, NUMBER_LENGTH = 15, LABEL_LENGTH = 8;

bool isCell(uint16_t type) {
  return type == BIFF_BLANK || type == BIFF_INTEGER || type == BIFF_NUMBER || type == BIFF_LABEL;
}

int cellLength(uint16_t type) {
  switch (type) {
    case BIFF_BLANK: return BLANK_LENGTH;
    case BIFF_INTEGER: return INTEGER_LENGTH;
    case BIFF_NUMBER: return NUMBER_LENGTH;
    default: return LABEL_LENGTH;
  }
}

// The day numbers a date cell may hold: 1 January of year 1 to 31
// December 9999 of the 1900 date system, a time of day as the fraction.
const double MIN_DAY = XLS_MIN_DAY, MAX_DAY = XLS_MAX_DAY;
const int DAY_SECONDS = 86400;

const char* const WRONG_FORMAT = "wrong MS Excel file format";

// The generated name of column n (from 1): A to Z, then AA to ZZ, ...
KivString columnName(int n) {
  KivString name;
  char letter = static_cast<char>('A' + (n - 1) % 26);
  for (int r = (n - 1) / 26 + 1; r > 0; --r) name += KivString(letter);
  return name;
}

}  // namespace

KivImport::KivImport(char const* p, Interpreter* in) : path(p ? p : ""), interp(in) {
  descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    kiv_wrer("wrong file '%s' \n", path.c_str());
    return;
  }
  struct stat st;
  if (fstat(descriptor, &st) != 0 || st.st_size <= 0 || st.st_size > INT32_MAX) return;
  size = static_cast<int>(st.st_size);
  buffer.resize(static_cast<size_t>(size));
  int got = 0;
  while (got < size) {
    ssize_t n = read(descriptor, buffer.data() + got, static_cast<size_t>(size - got));
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  if (got < size) {
    buffer.clear();
    size = 0;
    return;
  }
  ok = true;
}

KivImport::~KivImport() {
  if (descriptor >= 0) close(descriptor);
}

ExcelImport::ExcelImport(char const* p, Interpreter* in) : KivImport(p, in) {
  if (!ok) return;
  if (size < 8 || u16(0) != BIFF_BOF || u16(2) != 4 || !checkRecords()) {
    kiv_wrer("%s", WRONG_FORMAT);
    ok = false;
    return;
  }
  openConverter();
}

ExcelImport::~ExcelImport() {
  if (converter) iconv_close(static_cast<iconv_t>(converter));
}

namespace {
// Code pages whose texts are read without a converter.
const int CODE_PAGE_ASCII = 367, CODE_PAGE_UTF8 = 65001;

// The platform converter's name of a code page.
std::string converterName(int page) {
  switch (page) {
    case 10000: case 32768: return "MACINTOSH";
    case 10007: return "MACCYRILLIC";
    case 10029: return "MAC-CENTRALEUROPE";
    case 10079: return "MAC-IS";
    default: return "CP" + std::to_string(page);
  }
}

bool allAscii(char const* text, int n) {
  for (int i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}
}  // namespace

void ExcelImport::openConverter() {
  if (codePage == 0 || codePage == XLS_CODE_PAGE || codePage == XLS_CODE_PAGE_ANSI || codePage == CODE_PAGE_ASCII ||
      codePage == CODE_PAGE_UTF8)
    return;
  iconv_t cd = iconv_open("UTF-8", converterName(codePage).c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) converter = cd;
}

// Once per file: why its texts keep their bytes.
void ExcelImport::textsAsBytes(bool converted) const {
  if (toldAsBytes) return;
  toldAsBytes = true;
  if (codePage == 0)
    warn("the file '%s' names no code page: its texts are read as bytes\n", path.c_str());
  else if (converted || codePage == CODE_PAGE_ASCII || codePage == CODE_PAGE_UTF8)
    warn("a text of the file '%s' is no text of its code page (%d): it is read as bytes\n", path.c_str(), codePage);
  else
    warn("the code page %d of the file '%s' is not known here: its texts are read as bytes\n", codePage,
         path.c_str());
}

bool ExcelImport::readHeader() {
  if (offset < 0 || offset + 4 > size) return false;
  recType = u16(offset);
  recLength = u16(offset + 2);
  return true;
}

// Walks every record once: each lies inside the file with room for its
// fields, cells stay inside the sheet's bounds, and an EOF record comes.
bool ExcelImport::checkRecords() {
  int maxRow = -1, maxColumn = -1;
  for (offset = 0;; offset += 4 + recLength) {
    if (!readHeader()) return false;
    int data = offset + 4;
    if (data + recLength > size) return false;
    if (recType == BIFF_EOF) break;
    if (recType == BIFF_CODEPAGE && recLength >= 2) {
      codePage = u16(data);
      continue;
    }
    if (recType == BIFF_FORMAT) {
      if (recLength < 1 || 1 + buffer[data] > recLength) return false;
      formats.push_back(offset);
      continue;
    }
    if (!isCell(recType)) continue;
    if (recLength < cellLength(recType)) return false;
    if (recType == BIFF_LABEL && LABEL_LENGTH + buffer[data + CELL_VALUE] > recLength) return false;
    int row = u16(data + CELL_ROW), column = u16(data + CELL_COLUMN);
    if (column >= MAX_SHEET_COLUMNS) return false;
    maxRow = std::max(maxRow, row);
    maxColumn = std::max(maxColumn, column);
    cells.push_back({row * MAX_SHEET_COLUMNS + column, offset});
  }
  rows = maxRow + 1 > 0 ? maxRow + 1 : 1;
  columns = maxColumn + 1 > 0 ? maxColumn + 1 : 1;
  // The first record of a cell counts, as a walk from the start finds it.
  std::stable_sort(cells.begin(), cells.end(), [](CellAt const& a, CellAt const& b) { return a.key < b.key; });
  offset = 0;
  return readHeader();
}

bool ExcelImport::firstRec() {
  offset = 0;
  return ok && readHeader();
}

bool ExcelImport::nextRec() {
  if (!ok || recType == BIFF_EOF) return false;
  offset += 4 + recLength;
  return readHeader() && recType != BIFF_EOF;
}

bool ExcelImport::gotoField(int row, int column) {
  if (!ok || row < 0 || column < 0 || row >= rows || column >= columns) return false;
  int32_t key = row * MAX_SHEET_COLUMNS + column;
  auto it = std::lower_bound(cells.begin(), cells.end(), key,
                             [](CellAt const& c, int32_t k) { return c.key < k; });
  if (it == cells.end() || it->key != key) return false;
  offset = it->offset;
  return readHeader();
}

KivString ExcelImport::getFormat(int n) {
  if (n < 0 || n >= static_cast<int>(formats.size())) return KivString("");
  int data = formats[n] + 4;
  return KivString(reinterpret_cast<char const*>(&buffer[data + 1]), buffer[data]);
}

bool ExcelImport::isDateCell() {
  if (recType == BIFF_NUMBER) {
    double v = number();
    if (!(v >= MIN_DAY && v < MAX_DAY + 1)) return false;
  } else if (recType != BIFF_INTEGER) {
    return false;
  }
  int format = buffer[offset + 4 + CELL_FORMAT] & 0x3F;
  return format != 0 && strstr(getFormat(format).c_str(), "mm") != nullptr;
}

bool ExcelImport::isRealCell() {
  return recType == BIFF_NUMBER && (buffer[offset + 4 + CELL_FORMAT] & 0x3F) == XLS_REAL_FORMAT;
}

// Day 2 is 1 January 1900, the day number the writer gives it; the
// fraction of a day is rounded to the second.
Tdatetime ExcelImport::cellDate() const {
  int64_t day = u16(offset + 4 + CELL_VALUE);
  int64_t seconds = 0;
  if (recType == BIFF_NUMBER) {
    double v = number();
    day = (int64_t)std::floor(v);
    seconds = std::llround((v - (double)day) * DAY_SECONDS);
    if (seconds >= DAY_SECONDS && day < XLS_MAX_DAY) {
      ++day;  // rounded up to the next day
      seconds = 0;
    } else if (seconds >= DAY_SECONDS) {
      seconds = DAY_SECONDS - 1;  // the last day ends at 23:59:59
    }
  }
  Tdatetime base = {1, 1, 1900, 0, 0, 0};
  Tdatetime date = add_date(base, DATE_DAY, day - 2);
  date.hour = (uint8_t)(seconds / 3600);
  date.minute = (uint8_t)(seconds / 60 % 60);
  date.second = (uint8_t)(seconds % 60);
  return date;
}

double ExcelImport::number() const {
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | buffer[offset + 4 + CELL_VALUE + k];
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

// A file without a code page (Kiv's own until it wrote one, in UTF-8)
// keeps UTF-8 texts as they are.
KivString ExcelImport::label() const {
  int data = offset + 4 + CELL_VALUE;
  char const* text = reinterpret_cast<char const*>(&buffer[data + 1]);
  int n = buffer[data];
  if (codePage == XLS_CODE_PAGE || codePage == XLS_CODE_PAGE_ANSI) return cp1252ToUtf8(text, n);
  if (allAscii(text, n)) return KivString(text, n);
  if (converter) {
    auto cd = static_cast<iconv_t>(converter);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(static_cast<size_t>(n) * 4, '\0');  // a byte is at most 4 bytes of UTF-8
    char* in = const_cast<char*>(text);
    char* to = &out[0];
    size_t inLeft = static_cast<size_t>(n), outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1) &&
        iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<size_t>(-1))
      return KivString(out.data(), static_cast<int>(out.size() - outLeft));
    textsAsBytes(true);
  } else if (!((codePage == 0 || codePage == CODE_PAGE_UTF8) && isUtf8(text, n))) {
    textsAsBytes(false);
  }
  return KivString(text, n);
}

namespace {

// A date in the session's date format, with its time of day when the format
// leaves that out (a date cell in a column of texts).
KivString dateText(Tdatetime const& date) {
  char text[128];
  KIVShell* shell = Current_Shell;
  if (shell) {
    date_to_string(date, text, sizeof text, shell->dateFormat, shell->dateFormatCount);
  } else {
    TDateFormatItem items[MAX_DATE_FORMAT_ITEMS];
    int count = 0;
    parse_date_format(items, count, DEFAULT_DATE_FORMAT);
    date_to_string(date, text, sizeof text, items, count);
  }
  return withTimeOfDay(date, KivString(text));
}

}  // namespace

KivString ExcelImport::getFieldAsString(int row, int column) {
  if (!gotoField(row, column)) return KivString("");
  if (isDateCell()) return KivString("\"") + dateText(cellDate()) + "\"";
  switch (recType) {
    case BIFF_NUMBER: return ftoa(number(), nullptr);
    case BIFF_LABEL: return KivString("\"") + label() + "\"";
    case BIFF_INTEGER: return itoa(u16(offset + 4 + CELL_VALUE));
    default: return KivString("");
  }
}

bool ExcelImport::getColumnNames(KivString& names) {
  if (!ok || columns == 0) return false;
  names = "";
  bool labels = true;
  for (int c = 0; c < columns && labels; ++c) labels = gotoField(0, c) && recType == BIFF_LABEL;
  for (int c = 0; c < columns; ++c) {
    if (labels && gotoField(0, c))
      names += label();
    else
      names += columnName(c + 1);
    names += "|";
  }
  currentRow = labels ? 1 : 0;
  return true;
}

bool ExcelImport::getRowAsString(KivString& line) {
  if (currentRow >= rows) return false;
  line = "";
  for (int c = 0; c < columns; ++c) {
    line += getFieldAsString(currentRow, c);
    line += " ";
  }
  ++currentRow;
  return true;
}

std::vector<int> ExcelImport::rowsWithCells(int first) const {
  std::vector<int> present;
  for (CellAt const& c : cells) {
    int row = c.key / MAX_SHEET_COLUMNS;
    if (row >= first && (present.empty() || present.back() != row)) present.push_back(row);
  }
  return present;
}

namespace {

// The kind of one column, taken from all its cells.
enum ColumnKind { KIND_NONE, KIND_INT, KIND_REAL, KIND_DATE, KIND_TEXT };

// A whole NUMBER a double holds exactly reads as an integer: the writer
// puts integers past an INTEGER cell's 16 bits there, and a column with
// ones past 32 bits becomes a column of exact integers.
bool wholeNumber(double v) {
  return std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= (double)XLS_MAX_EXACT_INT;
}

// A null is written as a BLANK cell, "" as an empty label. An empty label
// in a column of numbers or dates (as older files write a null) leaves it
// a column of them, with a null there; a column of nothing but empty labels
// is a column of texts.
bool emptyLabel(ExcelImport& sheet) { return sheet.recType == BIFF_LABEL && sheet.label().length() == 0; }

ColumnKind cellKind(ExcelImport& sheet) {
  if (sheet.isDateCell()) return KIND_DATE;
  switch (sheet.recType) {
    case BIFF_BLANK: return KIND_NONE;
    case BIFF_LABEL: return emptyLabel(sheet) ? KIND_NONE : KIND_TEXT;
    case BIFF_INTEGER: return KIND_INT;
    default: {
      // A whole number without the writer's real mark, from another
      // program, reads as an integer.
      double v = sheet.number();
      return wholeNumber(v) && !sheet.isRealCell() ? KIND_INT : KIND_REAL;
    }
  }
}

ColumnKind combine(ColumnKind a, ColumnKind b) {
  if (a == KIND_NONE) return b;
  if (b == KIND_NONE) return a;
  if (a == b) return a;
  if ((a == KIND_INT && b == KIND_REAL) || (a == KIND_REAL && b == KIND_INT)) return KIND_REAL;
  return KIND_TEXT;
}

// The cell as the text of its column's kind.
KivString cellText(ExcelImport& sheet) {
  if (sheet.isDateCell()) return dateText(sheet.cellDate());
  switch (sheet.recType) {
    case BIFF_BLANK: return KivString("");
    case BIFF_LABEL: return sheet.label();
    case BIFF_INTEGER: return itoa(sheet.u16(sheet.offset + 4 + CELL_VALUE));
    default: {
      double v = sheet.number();
      if (wholeNumber(v)) return KivString(std::to_string(static_cast<int64_t>(v)).c_str());
      return ftoa(v, "%.17g");
    }
  }
}

// A column of texts converted to its kind; null marks for empty cells.
Value* makeColumn(StringArray& texts, std::vector<int> const& empty, ColumnKind kind, Interpreter* in) {
  auto* strings = new SarrayValue(texts, nullptr, VF_DEFAULT);
  for (int row : empty) strings->setNull(row);
  Value* column = strings;
  switch (kind) {
    case KIND_INT: column = strings->asIarrayValue(in); break;
    case KIND_REAL: column = strings->asRarrayValue(in); break;
    default: break;
  }
  if (column != strings) {
    strings->incRef();
    strings->release();
  }
  return column;
}

// Adds a new column to the table; false when there is none or it is no array.
bool addExcelColumn(TableValue* table, Value* column, KivString const& name) {
  if (!column) return false;
  column->incRef();
  bool added = column->isArray() && table->addColumn(static_cast<BaseArrayValue*>(column), name.c_str(), -1);
  column->release();
  return added;
}

// The dates of column c, each with its time of day; a cell that is no
// date (a blank, an empty label) is a null.
Value* dateColumn(ExcelImport& sheet, std::vector<int> const& rows, int c) {
  auto* dates = new ArrayValue('d', VF_DEFAULT);
  for (int r : rows) {
    Value* v = sheet.gotoField(r, c) && sheet.isDateCell() ? new DateValue(sheet.cellDate()) : typedNull('d');
    v->incRef();
    dates->Insert(v, "", -1, false);
    v->release();
  }
  return dates;
}

}  // namespace

bool TableValue::fromExcel(char const*, char const* path) {
  Interpreter* in = Current_Interpreter;
  ExcelImport sheet(path, in);
  if (!sheet.ok) return false;
  bool labels = true;
  for (int c = 0; c < sheet.columns && labels; ++c)
    labels = sheet.gotoField(0, c) && sheet.recType == BIFF_LABEL;
  // A row without any cell adds nothing: the table's size follows the
  // cells the file holds, not the greatest row index it names.
  std::vector<int> rows = sheet.rowsWithCells(labels ? 1 : 0);
  for (int c = 0; c < sheet.columns; ++c) {
    KivString name = labels && sheet.gotoField(0, c) ? sheet.label() : getDefColumnName(c + 1, false);
    ColumnKind kind = KIND_NONE;
    bool labelled = false;
    for (int r : rows) {
      if (!sheet.gotoField(r, c)) continue;
      kind = combine(kind, cellKind(sheet));
      labelled = labelled || sheet.recType == BIFF_LABEL;
    }
    if (kind == KIND_NONE && labelled) kind = KIND_TEXT;
    if (kind == KIND_DATE) {
      if (!addExcelColumn(this, dateColumn(sheet, rows, c), name)) return false;
      continue;
    }
    StringArray texts;
    std::vector<int> empty;
    for (int r : rows) {
      bool cell = sheet.gotoField(r, c) && sheet.recType != BIFF_BLANK;
      if (cell && kind != KIND_TEXT && emptyLabel(sheet)) cell = false;
      if (!cell) empty.push_back(texts.count);
      texts.insertAt(texts.count, cell ? cellText(sheet) : KivString(""));
    }
    if (!addExcelColumn(this, makeColumn(texts, empty, kind, in), name)) return false;
  }
  return true;
}
