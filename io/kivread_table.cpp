// Reading tables from text: the field cutters, the guessing of column types,
// appending and converting columns, and the delimited, comma-separated and
// name=value layouts.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "util/kivbitset.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/kivread.h"
#include "foundation/exceptions.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// The delimiters of a names line (a line holding "--", "#>" or "**").
char const NAMES_DELIMITERS[] = " -#>;:,|/\\*\t";
// A name=value line: the first word is the name.
char const RECORD_EXPRESSION[] = "\\s*(\\w+)";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// The item type of a column; an array of big integers is 'e'.
VType itemType(BaseArrayValue* column) {
  VType t = column->getType(1);
  return column->type == 'Y' && t == 'i' ? 'e' : t;
}

// A text that is wholly a decimal integer within 64 bits.
bool wholeInt64(char const* text, int64_t& value) {
  char const* end;
  return leadingInt64(text, value, &end, 10) == IntText::EXACT && !*end;
}

// The same within 32 bits: a wider one does not fit an integer column.
bool wholeInt(char const* text, int32_t& value) {
  int64_t x;
  if (!wholeInt64(text, x) || x < INT32_MIN || x > INT32_MAX) return false;
  value = (int32_t)x;
  return true;
}

// A text holding a NUL byte is text whatever comes before the NUL: the
// number and date readers would stop there and lose the rest.
bool holdsNul(KivString const& text) { return memchr(text.c_str(), 0, (size_t)text.length()) != nullptr; }

bool wholeReal(char const* text, double& value) {
  char* end;
  value = strtod(text, &end);
  return end != text && !*end;
}

// The type of a column whose items suggest the types a and b: numbers widen
// (integer, big integer, real); any other mix is text, since a number never
// reads as a date and a date column would turn the other cells into nulls.
VType widerType(VType a, VType b) {
  if (a == b) return a;
  bool aNumber = a == 'i' || a == 'e' || a == 'r';
  bool bNumber = b == 'i' || b == 'e' || b == 'r';
  if (!aNumber || !bNumber) return 's';
  return a == 'r' || b == 'r' ? 'r' : 'e';
}

// The items as texts, reals written by "%g".
Value* asTexts(BaseArrayValue* array, Interpreter* in) {
  if (!in) return array->asSarrayValue(in);
  KivString saved = in->numberFormat;
  in->numberFormat = "%g";
  Value* texts = array->asSarrayValue(in);
  in->numberFormat = saved;
  return texts;
}

// The texts "yes" and "no", as a logical column writes its items, as a
// logical array; null when any other text or a null is among them.
Value* asLogicals(BaseArrayValue* array) {
  if (array->type != 'S') return nullptr;
  auto* texts = static_cast<SarrayValue*>(array);
  KivBitSet bits;
  for (int i = 0; i < texts->count(); ++i) {
    KivString const& t = texts->item(i);
    if (texts->isNull(i) || (t != "yes" && t != "no")) return nullptr;
    bits.append(t == "yes" ? 1 : 0);
  }
  return new LarrayValue(bits);
}

// The kind of the column named `name` of `model` that a read column of
// that name takes; 0 (guessed) for another kind or no such column.
VType modelKind(TableValue* model, KivString const& name) {
  int col = model->name2index(name.c_str(), -1);
  Value* c = col > 0 ? model->store->getAt(col - 1) : nullptr;
  BaseArrayValue* column = c ? baseArrayOf(c) : nullptr;
  VType kind = column ? itemType(column) : 0;
  return kind && strchr("iersdl", kind) ? kind : 0;
}

// Appends a new value through the column's Insert at its end.
void insertValue(BaseArrayValue* column, Value* v) {
  v->incRef();
  column->Insert(v, "", -1, false);
  v->release();
}

// The columns of one table read, held until they go into the table.
struct WorkingColumns {
  std::vector<VType> types;
  std::vector<KivString> names;
  std::vector<bool> numbered;  // named by its number: the table's default name
  std::vector<BaseArrayValue*> columns;

  WorkingColumns() = default;
  WorkingColumns(WorkingColumns const&) = delete;
  WorkingColumns& operator=(WorkingColumns const&) = delete;
  ~WorkingColumns() {
    for (BaseArrayValue* c : columns) c->release();
  }
  int count() const { return (int)columns.size(); }
  // A new column named `name`, or by its number when `name` is null.
  void add(KivString const* name, VType type = 0) {
    SarrayValue* c = new SarrayValue(static_cast<StringArray*>(nullptr), nullptr, VF_DEFAULT);
    c->incRef();
    columns.push_back(c);
    names.push_back(name ? *name : KivString());
    numbered.push_back(!name);
    types.push_back(type);
  }
  // Hands every column to the table under its name.
  void moveInto(TableValue* table) {
    for (size_t k = 0; k < columns.size(); ++k) {
      if (numbered[k])
        table->addColumnNamedByNumber(columns[k], (int)k + 1, -1);
      else
        table->addColumn(columns[k], names[k].c_str(), -1);
      columns[k]->release();
    }
    columns.clear();
  }
};

// The texts of a column's cells as read, kept compactly beside a number
// or guessed date column until the end, so that a column that turns to
// text takes each cell as it was written: one after another in blocks of
// bytes, each a length byte (or LONG_TEXT and four length bytes, or
// NULL_CELL alone) and its bytes. Blocks are never copied as they fill.
class CellTexts {
 public:
  explicit CellTexts(BaseArrayValue* column) {
    auto* strings = static_cast<SarrayValue*>(column);
    for (int i = 0; i < strings->count(); ++i)
      add(strings->isNull(i) ? nullptr : strings->item(i).c_str(), strings->item(i).length());
  }

  // A null text is a null cell.
  void add(char const* text, int32_t length) {
    if (!text) {
      room(1)[0] = (char)NULL_CELL;
      return;
    }
    bool shortText = length < LONG_TEXT;
    char* at = room((shortText ? 1 : 5) + length);
    if (shortText) {
      *at++ = (char)length;
    } else {
      *at++ = (char)LONG_TEXT;
      memcpy(at, &length, 4);
      at += 4;
    }
    memcpy(at, text, (size_t)length);
  }

  // The texts in order, null cells as nulls.
  SarrayValue* strings() const {
    auto* column = new SarrayValue(static_cast<StringArray*>(nullptr), nullptr, VF_DEFAULT);
    for (std::vector<char> const& block : blocks) {
      for (char const* p = block.data(); p < block.data() + block.size();) {
        unsigned char mark = (unsigned char)*p++;
        if (mark == NULL_CELL) {
          column->appendNull();
          continue;
        }
        int32_t length = mark;
        if (mark == LONG_TEXT) {
          memcpy(&length, p, 4);
          p += 4;
        }
        column->strings->insertAt(column->count(), KivString(p, length));
        p += length;
      }
    }
    return column;
  }

 private:
  // Blocks double from the first size to the largest, so that a column of
  // a few cells (a wide file) takes a few bytes, and a long one few blocks.
  static constexpr size_t FIRST_BLOCK = 64;
  static constexpr size_t LARGEST_BLOCK = 65536;
  static const int LONG_TEXT = 254;
  static const int NULL_CELL = 255;
  std::vector<std::vector<char>> blocks;

  // Room for n more bytes at the end of the last block.
  char* room(int n) {
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < (size_t)n) {
      size_t size = blocks.empty() ? FIRST_BLOCK : std::min(2 * blocks.back().capacity(), LARGEST_BLOCK);
      blocks.emplace_back();
      blocks.back().reserve(std::max(size, (size_t)n));
    }
    std::vector<char>& last = blocks.back();
    size_t at = last.size();
    last.resize(at + (size_t)n);
    return last.data() + at;
  }
};

// Cuts a line, calling `take(fieldIndex)` for each field; under the csv rule
// the line ends with the field that reached its end.
template <class Take>
void cutLine(FieldScaner& cutter, KivString const& line, Take take) {
  cutter.setLine(line.c_str(), (size_t)line.length());
  for (int k = 0; cutter.next(); ++k) {
    take(k);
    if (cutter.csv && cutter.atEnd) return;
  }
}

// One table read in the delimited or comma-separated layout.
class DelimitedReader {
 public:
  DelimitedReader(TableValue* table, Interpreter* in, KivIn& input, bool several, bool csv)
      : table(table),
        in(in),
        input(input),
        several(several),
        csv(csv),
        listed(table->columnTypes),
        model(table->kindsFrom) {}
  DelimitedReader(DelimitedReader const&) = delete;
  DelimitedReader& operator=(DelimitedReader const&) = delete;

  bool read(KivString& line, KivString const& delimiterText, bool namesFirst, bool byExpression);

 private:
  TableValue* table;
  Interpreter* in;
  KivIn& input;
  bool several;
  bool csv;
  std::vector<VType> const* listed;  // the table's wanted column types, or null
  TableValue* model;                 // a table whose columns give their kinds by name, or null
  // Per column: the type given for it (by the list or the model), 0 when
  // its type is guessed.
  std::vector<VType> given;
  WorkingColumns work;
  // Per column: typed by no field yet (row 1 was null there), and a date
  // column whose type was guessed, which a cell that is no date turns to
  // text.
  std::vector<bool> untyped;
  std::vector<bool> guessedDate;
  // Per number column and guessed date column, every cell's text as read:
  // a column that turns to text takes them, so that no cell is printed
  // back from its number or date.
  std::vector<std::unique_ptr<CellTexts>> texts;
  int lineNumber = 1;

  bool kept(int field) const { return !listed || (field < (int)listed->size() && (*listed)[field] != 0); }
  void makeColumns(FieldScaner& cutter, KivString const& line, bool names);
  void fitsModel(int column, KivString const& text) const;
  void dataLine(FieldScaner& cutter, KivString const& line, bool first);
  void typeColumn(int column, VType type, bool listedType);
  void appendCell(int column, KivString const* field, bool quoted);
  void toTexts(int column);
  bool nextLine(KivString& line, bool stopAtHeader);
  void quotesClosed(KivString const& line) const;
  void finish();
};

void DelimitedReader::makeColumns(FieldScaner& cutter, KivString const& line, bool names) {
  given.clear();
  cutLine(cutter, line, [&](int k) {
    if (!kept(k)) return;
    if (names && cutter.hasText) {
      KivString name = cutter.field();
      if (holdsNul(name) && !nulFree(line, "a column name")) throw ERunFunction();
      work.add(&name);
      given.push_back(listed ? (*listed)[k] : model ? modelKind(model, name) : 0);
    } else {
      work.add(nullptr);
      given.push_back(listed ? (*listed)[k] : 0);
    }
  });
  untyped.assign(work.count(), false);
  guessedDate.assign(work.count(), false);
  texts.clear();
  texts.resize(work.count());
}

void DelimitedReader::dataLine(FieldScaner& cutter, KivString const& line, bool first) {
  int column = 0;
  cutLine(cutter, line, [&](int k) {
    if (!kept(k)) return;
    if (column >= work.count()) {
      kiv_wrer("wrong columns count [%d vs %d] in string number '%d'\n", column + 1, work.count(), lineNumber);
      throw ERunFunction();
    }
    KivString text = cutter.field();
    KivString const* field = cutter.hasText ? &text : nullptr;
    if (model && !listed && given[column] && field && !cutter.isNull) fitsModel(column, text);
    if (first) {
      work.types[column] = given[column] ? given[column] : guessType(field, cutter.quoted, in);
      untyped[column] = !given[column] && !field;
    } else if (untyped[column] && field) {
      // The first field with text types a column whose row 1 was null.
      untyped[column] = false;
      typeColumn(column, guessType(field, cutter.quoted, in), false);
    }
    appendCell(column, cutter.isNull ? nullptr : field, cutter.quoted);
    ++column;
  });
  for (; column < work.count(); ++column) appendCell(column, nullptr, false);
  if (first)
    for (int c = 0; c < work.count(); ++c)
      if (work.types[c] && !untyped[c]) typeColumn(c, work.types[c], given[c] != 0);
}

// Whether a cell's text is a value of the kind.
bool cellFits(VType kind, KivString const& text) {
  if (holdsNul(text)) return kind == 's';
  char const* s = text.c_str();
  int64_t whole;
  double real;
  Tdatetime date;
  switch (kind) {
    case 'i': case 'e': return wholeInt64(s, whole);
    case 'r': return wholeReal(s, real);
    case 'd': return textToDate(s, date);
    case 'l': return text == "yes" || text == "no";
    default: return true;
  }
}

// A column whose kind the model gives takes only cells of that kind: the
// read fails rather than make a cell null, round it or change the kind.
void DelimitedReader::fitsModel(int column, KivString const& text) const {
  if (cellFits(given[column], text)) return;
  char const* kind = given[column] == 'r' ? "a real" : given[column] == 'd' ? "a date"
                     : given[column] == 'l' ? "yes or no" : "an integer";
  kiv_wrer("line %d: the cell '%s' of column '%s' is not %s, as the column's cells are\n", lineNumber, text.c_str(),
           work.names[column].c_str(), kind);
  throw ERunFunction();
}

// A number column, and a date column whose type was guessed, keep their
// cells' texts beside them, so that a later cell that is no number of the
// column, or no date, turns the column into text with every cell as it
// was written.
void DelimitedReader::typeColumn(int column, VType type, bool listedType) {
  work.types[column] = type;
  if (type == 'l') return;  // texts until the end, when the column converts
  guessedDate[column] = type == 'd' && !listedType;
  BaseArrayValue* before = work.columns[column];
  bool keepTexts = type == 'i' || type == 'e' || type == 'r' || guessedDate[column];
  if (keepTexts && before->type == 'S' && !texts[column]) texts[column].reset(new CellTexts(before));
  work.columns[column] = convertColumn(type, before, in);
}

// Appends a cell (null: a null cell); a number column that meets a cell
// that is no number of it, or a quoted cell, which is text, and a guessed
// date column that meets a cell that is no date, become the texts of their
// cells.
void DelimitedReader::appendCell(int column, KivString const* field, bool quoted) {
  CellTexts* kept = texts[column].get();
  if (!kept) {
    appendField(column, field, !field, work.types, work.columns, in);
    return;
  }
  kept->add(field ? field->c_str() : nullptr, field ? field->length() : 0);
  if (field && guessedDate[column]) {
    Tdatetime date;
    if (!holdsNul(*field) && textToDate(field->c_str(), date))
      insertValue(work.columns[column], new DateValue(date));
    else
      toTexts(column);
    return;
  }
  if (field && quoted && !given[column]) {
    toTexts(column);
    return;
  }
  appendField(column, field, !field, work.types, work.columns, in);
  if (itemType(work.columns[column]) == 's') toTexts(column);
}

void DelimitedReader::toTexts(int column) {
  work.columns[column]->release();
  work.columns[column] = texts[column]->strings();
  work.columns[column]->incRef();
  texts[column].reset();
  work.types[column] = 's';
  guessedDate[column] = false;
}

// The stream gives an empty line even when blank lines are skipped: the
// reader skips them itself, so that an empty line (at the end of a file)
// adds no row of nulls.
bool DelimitedReader::nextLine(KivString& line, bool stopAtHeader) {
  while (input.readString(line, stopAtHeader, true, csv))
    if (line.length() > 0) return true;
  return false;
}

// Line breaks in a text: line feeds and carriage returns not followed by one.
long breaksIn(char const* p, char const* end) {
  long n = 0;
  for (; p < end; ++p)
    if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'))) ++n;
  return n;
}

// A csv line keeps its line breaks inside quotes, so only the end of the
// file ends one inside them: the rest of the file would be one cell.
void DelimitedReader::quotesClosed(KivString const& line) const {
  if (!csv) return;
  char const* p = line.c_str();
  char const* end = p + line.length();
  char const* opened = nullptr;
  for (char const* q = p; (q = (char const*)memchr(q, '"', (size_t)(end - q))) != nullptr; ++q)
    opened = opened ? nullptr : q;
  if (!opened) return;
  long line1 = input.lineBreaks - breaksIn(opened, end) + 1;
  kiv_wrer("end of file inside a quoted field opened on line %ld\n", line1);
  throw ERunFunction();
}


void DelimitedReader::finish() {
  for (int c = 0; c < work.count(); ++c)
    if (work.types[c] == 'l') work.columns[c] = convertColumn('l', work.columns[c], in);
  work.moveInto(table);
}

bool DelimitedReader::read(KivString& line, KivString const& delimiterText, bool namesFirst, bool byExpression) {
  std::unique_ptr<FieldScaner> cutter;
  if (csv) {
    cutter.reset(new FieldScaner(line.c_str(), delimiterText.length() ? delimiterText.c_str() : ","));
    cutter->csv = true;
    cutter->collapse = false;
  } else if (byExpression) {
    cutter.reset(new RegexpFieldScaner(line.c_str(), delimiterText.c_str()));
  } else {
    cutter.reset(new FieldScaner(line.c_str(), delimiterText.c_str()));
  }
  quotesClosed(line);
  bool names;
  if (csv) {
    // Asked for, the first line names the columns whatever its names read as.
    names = namesFirst;
    makeColumns(*cutter, line, names);
  } else {
    char const* text = line.c_str();
    // The whole line, NUL bytes included, is looked at for the marks.
    std::string_view whole(text, (size_t)line.length());
    names = namesFirst || whole.find("--") != whole.npos || whole.find("#>") != whole.npos ||
            whole.find("**") != whole.npos;
    if (names) {
      // Names lines are cut at their own characters in both readers.
      FieldScaner namesCutter(text, NAMES_DELIMITERS);
      makeColumns(namesCutter, line, true);
    } else {
      makeColumns(*cutter, line, false);
    }
  }
  if (names) {
    if (!input.readString(line, several, false, csv) || line.length() == 0) {
      finish();
      return endCheck(several, line);
    }
    quotesClosed(line);
    lineNumber = 2;
  }
  dataLine(*cutter, line, true);
  bool stopAtHeader = true;
  // An interrupt ends the table where it is; the reading command keeps nothing.
  while (!sigQuit && nextLine(line, stopAtHeader)) {
    stopAtHeader = several;
    ++lineNumber;
    quotesClosed(line);
    dataLine(*cutter, line, false);
  }
  finish();
  return endCheck(several, line);
}

// The rows of name=value records, each record ended by a line without a word.
class RecordReader {
 public:
  RecordReader(WorkingColumns& work) : work(work) {}

  void take(KivString const& name, KivString const& value) {
    auto found = index.find(std::string(name.c_str(), (size_t)name.length()));
    int k;
    if (found == index.end()) {
      k = work.count();
      index.emplace(std::string(name.c_str(), (size_t)name.length()), k);
      work.add(&name);
      for (int r = 0; r < rows; ++r) work.columns[k]->appendNull();
    } else {
      k = found->second;
    }
    SarrayValue* c = static_cast<SarrayValue*>(work.columns[k]);
    if (c->count() == rows && value == "null") {
      c->appendNull();  // the writer's form of a null cell
    } else if (c->count() == rows + 1) {
      KivString& last = c->strings->items[rows];
      last += '\n';
      last += value;
    } else {
      c->strings->insertAt(c->count(), value);
    }
  }

  // Columns without a value in this record get a null item.
  void endRecord() {
    if (work.count() == 0) return;
    for (BaseArrayValue* c : work.columns)
      if (c->size(0, -1) == rows) c->appendNull();
    ++rows;
  }

 private:
  WorkingColumns& work;
  std::unordered_map<std::string, int> index;
  int rows = 0;
};

}  // namespace

// ---- field cutters ---------------------------------------------------------

FieldScaner::FieldScaner(char const* line, char const* delimiters)
    : buffer(FIELD_BUFFER_SIZE),
      position(line),
      lineEnd(line + strlen(line)),
      length(0),
      hasText(false),
      text(buffer.data()),
      atEnd(false),
      isNull(false),
      quoted(false) {
  FieldScaner::setDelimiter(delimiters);
}

void FieldScaner::setDelimiter(char const* text) {
  memset(delimiter, 0, sizeof delimiter);
  for (char const* p = text ? text : ""; *p; ++p) delimiter[(unsigned char)*p] = true;
}

void FieldScaner::setLine(char const* line) { setLine(line, strlen(line)); }

void FieldScaner::setLine(char const* line, size_t length) {
  position = line;
  lineEnd = line + length;
  atEnd = false;
}

void FieldScaner::put(char c) {
  if (length == (int)buffer.size()) buffer.resize(buffer.size() * 2);
  buffer[length++] = c;
}

// The word null is a null field; enclosing quotes are dropped.
void FieldScaner::finishField() {
  text = buffer.data();
  if (length == 4 && memcmp(text, "null", 4) == 0) {
    isNull = true;
    return;
  }
  hasText = true;
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    ++text;
    length -= 2;
    quoted = true;
  }
}

namespace {

// The character of a backslash escape outside the csv rule; `p` stands on
// the character after the backslash (before `end`) and is moved past the
// escape. False for code 0, which ends the field.
bool unescape(char const*& p, char const* end, char& out) {
  char c = *p;
  if (c >= '0' && c <= '9') {
    int code = 0;
    for (int n = 0; n < 3 && p < end && *p >= '0' && *p <= '9'; ++n, ++p) code = code * 10 + (*p - '0');
    out = (char)code;
    return out != 0;
  }
  ++p;
  switch (c) {
    case 'a': out = 7; break;
    case 'b': out = 8; break;
    case 'f': out = 12; break;
    case 'n': out = 10; break;
    case 'r': out = 13; break;
    case 't': out = 9; break;
    case 'v': out = 11; break;
    default: out = c; break;
  }
  return true;
}

}  // namespace

bool FieldScaner::next() {
  hasText = isNull = quoted = false;
  length = 0;
  text = buffer.data();
  if (!csv && exhausted()) return false;
  if (collapse) {
    while (!exhausted() && isDelimiter(*position)) ++position;
    if (exhausted()) {
      if (!csv) return false;
      isNull = atEnd = true;
      return true;
    }
  }
  if (!csv) {
    while (!exhausted() && isBlank(*position)) ++position;
    if (exhausted()) return false;
  }
  if (exhausted() || isDelimiter(*position)) {
    isNull = true;
    if (exhausted())
      atEnd = true;
    else if (!collapse)
      ++position;
    return true;
  }
  bool inQuotes = false;
  bool copying = true;  // a code-0 escape ends the field's text
  while (!exhausted()) {
    char c = *position;
    if (!inQuotes && isDelimiter(c)) break;
    if (!csv && (c == '\r' || c == '\n')) break;
    ++position;
    if (c == '"') {
      if (inQuotes && csv && !exhausted() && *position == '"') {
        ++position;
      } else {
        inQuotes = !inQuotes;
      }
      if (copying) put('"');
      continue;
    }
    if (c == '\\' && !csv) {
      if (exhausted()) break;
      char e;
      if (!unescape(position, lineEnd, e)) copying = false;
      if (copying) put(e);
      continue;
    }
    if (copying) put(c);
  }
  if (!csv)
    while (length > 0 && isBlank(buffer[length - 1])) --length;
  finishField();
  if (exhausted())
    atEnd = true;
  else if (!collapse && isDelimiter(*position))
    ++position;
  return true;
}

RegexpFieldScaner::RegexpFieldScaner(char const* line, char const* text)
    : FieldScaner(line, ""), expression(nullptr) {
  RegexpFieldScaner::setDelimiter(text);
}

RegexpFieldScaner::~RegexpFieldScaner() { delete expression; }

void RegexpFieldScaner::setDelimiter(char const* text) {
  delete expression;
  expression = nullptr;
  pattern = text ? text : "";
  KivRegex* compiled = new KivRegex(pattern.c_str(), pattern.length(), false);
  int error = compiled->compile(0);
  if (error) {
    delete compiled;
    throw ERegexError(error);
  }
  expression = compiled;
}

bool RegexpFieldScaner::next() {
  hasText = isNull = quoted = false;
  length = 0;
  text = buffer.data();
  if (position >= lineEnd) return false;
  // The first match of some text that starts outside double quotes ends
  // the field; matches are searched for from each candidate on.
  char const* fieldEnd = lineEnd;
  char const* resume = lineEnd;
  char const* from = position;
  char const* quotesDone = position;
  bool inQuotes = false;
  while (from < lineEnd) {
    int start, size, wholeStart, wholeSize, error;
    if (!expression->match(from, start, size, wholeStart, wholeSize, error, (int)(lineEnd - from))) break;
    char const* at = from + wholeStart;
    for (; quotesDone < at; ++quotesDone)
      if (*quotesDone == '"') inQuotes = !inQuotes;
    if (!inQuotes && wholeSize > 0) {
      fieldEnd = at;
      resume = at + wholeSize;
      break;
    }
    from = at + 1;
  }
  for (char const* p = position; p < fieldEnd; ++p) put(*p);
  position = resume;
  text = buffer.data();
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    ++text;
    length -= 2;
    quoted = true;
  }
  hasText = true;
  return true;
}

// ---- types and columns -------------------------------------------------------

VType guessType(KivString const* text, bool quoted, Interpreter*) {
  if (!text || holdsNul(*text)) return 's';
  Tdatetime date;
  char const* s = text->c_str();
  if (quoted) return textToDate(s, date) ? 'd' : 's';
  if (!*s) return 's';
  // An integer within 32 bits is one whatever its sign, blanks or zeros
  // before it: an integer column takes such a text in any row, so the
  // first row types the column the same way. Past 64 bits it is a real.
  int64_t x;
  if (wholeInt64(s, x)) return x < INT32_MIN || x > INT32_MAX ? 'e' : 'i';
  double real;
  if (wholeReal(s, real)) return 'r';
  return textToDate(s, date) ? 'd' : 's';
}

void appendField(int column, KivString const* text, bool isNull, std::vector<VType>& types,
                 std::vector<BaseArrayValue*>& columns, Interpreter* in) {
  for (int attempt = 0;; ++attempt) {
    BaseArrayValue* c = columns[column];
    if (isNull || !text) {
      c->appendNull();
      return;
    }
    char const* s = text->c_str();
    VType type = itemType(c);
    if ((type == 'e' || type == 'i' || type == 'r') && holdsNul(*text)) type = 0;
    switch (type) {
      case 0:
        break;  // no number: the column turns to text below
      case 'd': {
        Tdatetime date;
        if (!holdsNul(*text) && textToDate(s, date))
          insertValue(c, new DateValue(date));
        else
          c->appendNull();
        return;
      }
      case 'e': {
        int64_t v;
        if (!wholeInt64(s, v)) break;
        insertValue(c, new BigIntValue(v));
        return;
      }
      case 'i': {
        int32_t v;
        if (!wholeInt(s, v)) break;
        if (IarrayValue* a = c->type == 'I' ? dynamic_cast<IarrayValue*>(c) : nullptr)
          a->items->insertAt(a->count(), v);
        else
          insertValue(c, new IntValue(v));
        return;
      }
      case 'r': {
        double v;
        if (!wholeReal(s, v)) break;
        if (RarrayValue* a = c->type == 'R' ? dynamic_cast<RarrayValue*>(c) : nullptr)
          a->items->insertAt(a->count(), v);
        else
          insertValue(c, new RealValue(v));
        return;
      }
      default:
        if (SarrayValue* a = c->type == 'S' ? dynamic_cast<SarrayValue*>(c) : nullptr)
          a->strings->insertAt(a->count(), *text);
        else
          insertValue(c, new StringValue(*text));
        return;
    }
    // The text does not fit the column: the column takes the wider type of
    // its items and the text (strings when even that does not take it).
    VType want = attempt == 0 ? widerType(itemType(c), guessType(text, false, in)) : 's';
    columns[column] = convertColumn(want, c, in);
    types[column] = want;
  }
}

BaseArrayValue* convertColumn(VType type, BaseArrayValue* array, Interpreter* in) {
  if (itemType(array) == type) return array;
  if (!in) in = Current_Interpreter;
  Value* converted = nullptr;
  switch (type) {
    case 'd':
    case 'e':
      if (array->type == 'S') {
        converted = array->asArrayValue(in, type);
      } else {
        // Numbers become texts first, which then read as dates or big integers.
        Value* texts = asTexts(array, in)->incRef();
        converted = texts->asArrayValue(in, type);
        texts->release();
      }
      break;
    case 'i': converted = array->asIarrayValue(in); break;
    case 'r': converted = array->asRarrayValue(in); break;
    case 's': converted = asTexts(array, in); break;
    case 'l': converted = asLogicals(array); break;
    default: return array;
  }
  BaseArrayValue* result = baseArrayOf(converted);
  VType got = result ? itemType(result) : 0;
  // Texts past 32 bits read as exact integers: a column of big integers.
  if (!result || (got != type && !(type == 'i' && got == 'e'))) {
    if (converted) converted->incRef()->release();  // a new value goes, a shared one stays
    return array;
  }
  result->incRef();
  if (array->ownerTable) detachFromTable(array);
  array->release();
  return result;
}

void convertColumns(std::vector<VType> const& types, std::vector<BaseArrayValue*>& columns, Interpreter* in,
                    int which) {
  for (int k = 0; k < (int)columns.size() && k < (int)types.size(); ++k)
    if ((which == -1 || which == k) && types[k]) columns[k] = convertColumn(types[k], columns[k], in);
}

void convertColumns(std::vector<VType> const& types, TableValue* table, Interpreter* in, int which) {
  for (int k = 0; k < table->numCols() && k < (int)types.size(); ++k) {
    if ((which != -1 && which != k) || !types[k]) continue;
    BaseArrayValue* c = table->AtCol(k + 1);
    if (!c) continue;
    c->incRef();
    BaseArrayValue* r = convertColumn(types[k], c, in);
    if (r != c) table->set_at(k + 1, r);
    r->release();
  }
}

// ---- records -----------------------------------------------------------------

bool splitNameValue(KivString const& line, KivString& name, KivString& value, KivRegex& expression) {
  int start, size, wholeStart, wholeSize, error;
  char const* text = line.c_str();
  if (!expression.match(text, start, size, wholeStart, wholeSize, error, line.length(), 1) || size <= 0)
    return false;
  // A NUL before the name's end would cut the name there and move the
  // rest into the value: the line is refused, as in the other layouts.
  int through = start + size < line.length() ? start + size + 1 : line.length();
  if (memchr(text, 0, size_t(through)) && !nulFree(line, "a column name")) throw ERunFunction();
  name = KivString(text + start, size);
  int from = start + size + 1;
  int end = line.length();
  while (end > from && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  value = from < end ? KivString(text + from, end - from) : KivString("");
  return true;
}

// The type that every item of a record column takes: the type of its first
// item, widened by the later ones ('s' for a column without items). The
// word null, which the writer gives a null item, leaves the type to the
// others.
static VType recordColumnType(SarrayValue* column, Interpreter* in) {
  VType type = 0;
  for (int i = 0; i < column->count(); ++i) {
    if (column->isNull(i)) continue;
    KivString text = column->item(i);
    if (text == "null") continue;
    VType t = guessType(&text, false, in);
    type = type ? widerType(type, t) : t;
  }
  return type ? type : 's';
}

bool readDataRec(TableValue* table, std::vector<VType>& types, KivIn& input, KivString& line, KivString& name,
                 KivString& value, KivRegex& expression, bool several, Interpreter* in, void*) {
  WorkingColumns work;
  RecordReader records(work);
  bool more = true;
  while (more && !sigQuit) {
    while (splitNameValue(line, name, value, expression)) {
      records.take(name, value);
      if (!input.readString(line, several)) {
        more = false;
        break;
      }
    }
    records.endRecord();
    if (more) more = input.readString(line, several);
  }
  for (int k = 0; k < work.count(); ++k)
    work.types[k] = recordColumnType(static_cast<SarrayValue*>(work.columns[k]), in);
  convertColumns(work.types, work.columns, in, -1);
  types = work.types;
  work.moveInto(table);
  return endCheck(several, line);
}

// ---- the table reader ----------------------------------------------------------

bool TableValuefromText(TableValue* table, Interpreter* in, KivIn& input, KivString& name, char const* delimiters,
                        bool several, RWStyle style, bool namesFirst, bool byExpression) {
  bool csv = style == RW_CSV;
  if (!csv) input.dropComments = true;
  RWStyle headerStyle = style;
  KivString extra, line;
  if (!checkHeader(table, input, name, line, several, &headerStyle, &extra, true)) return false;
  if (!csv && headerStyle == RW_DATA) {
    KivRegex expression(RECORD_EXPRESSION, true);
    KivString recordName, recordValue;
    std::vector<VType> types;
    return readDataRec(table, types, input, line, recordName, recordValue, expression, several, in, nullptr);
  }
  // A byte-order mark that begins a file of another program is no text: a
  // file of the mark alone reads as an empty one.
  if (csv && line.length() >= 3 && memcmp(line.c_str(), "\xEF\xBB\xBF", 3) == 0)
    line = KivString(line.c_str() + 3, line.length() - 3);
  if (line.length() == 0) {
    // Leading empty lines are skipped like the blank ones.
    do
      if (!input.readString(line, several, true, csv)) return false;
    while (line.length() == 0);
  }
  DelimitedReader reader(table, in, input, several, csv);
  KivString delimiterText = csv ? KivString(delimiters ? delimiters : "") : extra + (delimiters ? delimiters : "");
  return reader.read(line, delimiterText, namesFirst, byExpression);
}

bool TableValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                          RWStyle style, bool namesFirst) {
  return TableValuefromText(this, in, input, name, separator, several, style, namesFirst, false);
}

bool TableValue::fromTextReg(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                             RWStyle style, bool namesFirst) {
  return TableValuefromText(this, in, input, name, separator, several, style, namesFirst, true);
}
