#include "io/kivread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "arrays/sarrayvalues.h"
#include "foundation/fileends.h"
#include "foundation/kivio.h"
#include "foundation/errorcount.h"
#include "foundation/misc.h"
#include "objects/classvalues.h"
#include "foundation/exceptions.h"
#include "session/kivsh.h"
#include "values/datevalues.h"
#include "values/date_misc.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "io/kivtextwrite.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; }

// The text with every blank, tab, line feed, vertical tab and carriage
// return removed.
KivString withoutSpaces(char const* from, char const* to) {
  KivString out;
  for (char const* p = from; p < to; ++p)
    if (!isSpace(*p)) out += *p;
  return out;
}

// Reads the first data line of a scalar; false when the value is not read
// (*unchanged is set when there was no line at all).
// `what` names what the line holds, for a line that holds a NUL byte.
bool scalarLine(Value* value, Interpreter* in, KivIn& input, KivString& name, bool several, KivString& line,
                bool& unchanged, char const* what) {
  unchanged = false;
  if (!checkHeader(value, input, name, line, several, nullptr, nullptr, true)) {
    unchanged = true;
    return false;
  }
  return line.length() > 0 && nulFree(line, what);
}

// After a scalar's line: with several objects the next line must end it.
bool scalarEnd(KivIn& input, bool several) {
  if (!several) return true;
  KivString next;
  input.readString(next, true);
  return endCheck(several, next);
}

// The rest of the input from the descriptor's position, read directly up
// to the file's size; a pipe or a terminal, which has no position, is read
// to its end. An interrupt stops the reading. False after "can not read. %s.".
bool readRest(KivIn& input, KivString& text) {
  off_t here = lseek(input.fd, 0, SEEK_CUR);
  bool unpositioned = here < 0 && errno == ESPIPE;
  long long size = unpositioned ? 0 : sizeofFile_(input.fd);
  if ((here < 0 && !unpositioned) || size < 0) {
    kiv_wrer("can not read. %s.", strerror(errno));
    return false;
  }
  // Bytes the stream took ahead of the descriptor come first.
  int buffered = input.bufferFill > input.bufferPos ? input.bufferFill - input.bufferPos : 0;
  text = KivString(input.buffer + input.bufferPos, buffered);
  input.bufferPos = input.bufferFill;
  long long left = unpositioned ? LLONG_MAX : size - here;
  char chunk[65536];
  while (left > 0 && !sigQuit) {
    ssize_t n = ::read(input.fd, chunk, left < (long long)sizeof chunk ? (size_t)left : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      kiv_wrer("can not read. %s.", strerror(errno));
      return false;
    }
    if (n == 0) break;
    text.append(chunk, (int)n);
    left -= n;
  }
  return true;
}

}  // namespace

namespace {

bool blankText(char const* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
  return !*text;
}

// A line that holds text but no number gives no 0: it is refused by name.
bool noNumber(char const* text) {
  kiv_wrer("the line '%.50s' holds no number\n", text);
  return false;
}

}  // namespace

bool nulFree(KivString const& line, char const* what) {
  if (!memchr(line.c_str(), 0, size_t(line.length()))) return true;
  // Longest part of the line shown in the message.
  const int SHOWN = 50;
  KivString shown;
  replaceEscapedSymbols(KivString(line.c_str(), line.length() < SHOWN ? line.length() : SHOWN), shown, false);
  kiv_wrer("the line '%s%s' holds a NUL byte, which %s can not hold\n", shown.c_str(),
           line.length() > SHOWN ? "..." : "", what);
  return false;
}

// ---- the encoding of a text file ------------------------------------------------

namespace {

// Bytes at the start of a file looked at for the zero bytes of wide text.
const int ENCODING_SAMPLE = 1024;

// The whole `width`-byte units of the sample whose bytes at the places in
// the bit set `zeros` are all 0.
int unitsWithZeros(unsigned char const* b, int n, int width, unsigned zeros) {
  int count = 0;
  for (int u = 0; u + width <= n; u += width) {
    bool all = true;
    for (int k = 0; k < width && all; ++k)
      if ((zeros >> k) & 1) all = b[u + k] == 0;
    count += all;
  }
  return count;
}

// How far a sample's zero bytes stand as in text of `width`-byte units,
// little- or big-endian, whose high bytes (the places `high`) are 0 where
// a low one (the places `low`) is not: 2 when every unit has them so, 1
// when enough do (half of them and hardly any low ones 0; or an eighth,
// the blanks, digits and line ends of a text in Cyrillic, say, and no low
// one 0), 0 when the zero bytes are those of a byte text's line or two
// with a NUL.
int wideUnits(unsigned char const* b, int n, int width, unsigned high, unsigned low) {
  int units = n / width;
  int h = unitsWithZeros(b, n, width, high);
  int l = unitsWithZeros(b, n, width, low);
  if (h < 2 || l >= h) return 0;
  if (h == units && l == 0) return 2;
  return (2 * h >= units && 4 * l < h) || (8 * h >= units && l == 0) ? 1 : 0;
}

// A byte of ASCII text: printable, a blank or a line break.
bool asciiTextByte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || (c >= '\t' && c <= '\r'); }

// One of the four wide encodings without a mark.
struct WideForm {
  int width;
  bool bigEndian;
  char const* name;
};

unsigned unitAt(unsigned char const* u, WideForm const& f) {
  unsigned code = 0;
  for (int k = 0; k < f.width; ++k) code |= unsigned(u[f.bigEndian ? f.width - 1 - k : k]) << (8 * k);
  return code;
}

// Whether bytes whose zero bytes stand as in the form can be text in it:
// the file's length (`total`, -1 when not known) is whole units; each unit
// of the sample is a character (no NUL, no surrogate out of its pair, no
// code above U+10FFFF); a line feed or a carriage return stands among them
// as one unit; and not every character outside ASCII is made of ASCII
// bytes (lines of ASCII ending in a NUL, "10\0\n", decode as UTF-16 too).
// A sample cut before the file's end may end inside a pair.
bool readsAsWide(unsigned char const* b, int n, int64_t total, WideForm const& f) {
  if ((total >= 0 ? total : n) % f.width) return false;
  bool breaks = false, outside = false, foreign = false;
  int end = n - n % f.width;
  for (int at = 0; at < end; at += f.width) {
    unsigned code = unitAt(b + at, f);
    if (code == 0 || code > 0x10FFFF) return false;
    if (f.width == 2 && code >= 0xD800 && code <= 0xDBFF) {
      if (at + 2 >= end) {
        if (total >= 0 && total <= at + 2) return false;  // a lone surrogate ends the file
        outside = foreign = true;
        break;
      }
      unsigned low = unitAt(b + at + 2, f);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      at += 2;
      outside = foreign = true;
      continue;
    }
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    breaks = breaks || code == '\n' || code == '\r';
    if (code < 0x80) continue;
    outside = true;
    for (int k = 0; k < f.width && !foreign; ++k) foreign = b[at + k] && !asciiTextByte(b[at + k]);
  }
  return breaks && (!outside || foreign);
}

struct WideText {
  char const* encoding;
  char const* sign;
};

// Of the forms whose zero bytes the sample shows (wideUnits with the zero
// places of high and low bytes), the first whose text the bytes can be.
bool wideWithoutMark(unsigned char const* b, int n, int64_t total, WideText& found) {
  struct Candidate {
    WideForm form;
    unsigned high, low;
  };
  static Candidate const CANDIDATES[] = {{{4, false, "UTF-32"}, 0xE, 0x1}, {{4, true, "UTF-32"}, 0x7, 0x8},
                                         {{4, false, "UTF-32"}, 0xC, 0x3}, {{4, true, "UTF-32"}, 0x3, 0xC},
                                         {{2, false, "UTF-16"}, 0x2, 0x1}, {{2, true, "UTF-16"}, 0x1, 0x2}};
  int sample = n < ENCODING_SAMPLE ? n : ENCODING_SAMPLE;
  for (Candidate const& c : CANDIDATES) {
    int wide = wideUnits(b, sample, c.form.width, c.high, c.low);
    if (!wide || !readsAsWide(b, n, total, c.form)) continue;
    bool four = c.form.width == 4;
    found.encoding = c.form.name;
    if (wide == 2)
      found.sign = four ? "three bytes of every four are 0" : "every other byte is 0";
    else
      found.sign = four ? "its zero bytes stand as UTF-32 puts them" : "its zero bytes stand in every other place";
    return true;
  }
  return false;
}

// The wide encoding of a text's first bytes: a byte-order mark, else text
// without one (wideWithoutMark); false for any other text, and for one
// that begins with the readers' own header line.
bool wideEncoding(unsigned char const* b, int n, int64_t total, WideText& found) {
  static char const MARK32[] = "it begins with a UTF-32 byte-order mark";
  static char const MARK16[] = "it begins with a UTF-16 byte-order mark";
  if (n >= 2 && b[0] == '#' && b[1] == '>') return false;
  if (n >= 4 && (memcmp(b, "\xFF\xFE\0\0", 4) == 0 || memcmp(b, "\0\0\xFE\xFF", 4) == 0)) {
    found = {"UTF-32", MARK32};
    return true;
  }
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    found = {"UTF-16", MARK16};
    return true;
  }
  return wideWithoutMark(b, n, total, found);
}

// The bytes at the start of the stream, buffered and left unread: what
// one read of the stream gives; 0 once reading has begun.
int firstBytes(KivIn& input) {
  if (input.bufferPos != 0) return 0;
  if (input.bufferFill == 0) {
    int n = input.read(input.buffer, input.blockRead ? KivIn::BufferSize : 1);
    input.bufferFill = n > 0 ? n : 0;
  }
  return input.bufferFill > 0 ? input.bufferFill : 0;
}

}  // namespace

bool wideTextRefused(char const* bytes, int n, int64_t total) {
  WideText found;
  if (!wideEncoding(reinterpret_cast<unsigned char const*>(bytes), n, total, found)) return false;
  kiv_wrer("the file is %s text (%s); save it as UTF-8 to read it\n", found.encoding, found.sign);
  return true;
}

void refuseWideText(KivIn& input) {
  int n = firstBytes(input);
  // The bytes from where the stream began, which need not be the file's
  // start (Sarray() after a Read).
  int64_t total = regularFileSize(input.fd);
  off_t at = total >= 0 ? lseek(input.fd, 0, SEEK_CUR) : -1;
  if (at >= n) total -= at - n;
  if (wideTextRefused(input.buffer, n, total)) throw ERunFunction();
}

bool textToInteger(char const* text, int bits, int64_t& value) {
  value = 0;
  IntText read = leadingInt64(text, value, nullptr, 10);
  if (read == IntText::NONE && !blankText(text)) return noNumber(text);
  if (read == IntText::TOO_WIDE || (bits == 32 && (value < INT32_MIN || value > INT32_MAX))) {
    reportIntegerOverflow();
    return false;
  }
  return true;
}

bool textToReal(char const* text, double& value) {
  char* end;
  value = strtod(text, &end);
  if (end == text && !blankText(text)) return noNumber(text);
  return true;
}

bool textToDate(char const* text, Tdatetime& date) {
  TDateFormatItem parsed[MAX_DATE_FORMAT_ITEMS];
  TDateFormatItem const* items = parsed;
  int count = 0;
  if (Current_Shell) {
    items = Current_Shell->dateFormat;
    count = Current_Shell->dateFormatCount;
  } else {
    parse_date_format(parsed, count, DEFAULT_DATE_FORMAT);
  }
  return string_to_date_by_format(text, &date, items, count);
}

namespace {

// A module has no text form: a text headed by the module letter holds a
// script class, as under the class letter.
VType textCode(VType code) { return code == 'u' ? 'x' : code; }

}  // namespace

KivString withTimeOfDay(Tdatetime const& date, KivString const& text) {
  if (!date.hour && !date.minute && !date.second) return text;
  Tdatetime read;
  Tdatetime wanted = date;
  if (textToDate(text.c_str(), read) && cmp_dates(read, wanted) == 0) return text;
  char time[16];
  snprintf(time, sizeof time, " %02d:%02d:%02d", date.hour % 100, date.minute % 100, date.second % 100);
  return text + time;
}

bool parseType(KivString const& line, VType& type, KivString& name, void*, bool, RWStyle* style, KivString* extra) {
  char const* text = line.c_str();
  int length = line.length();
  if (length < 3 || text[0] != '#' || text[1] != '>') return false;
  ClassValue** classes = currentClassTable();
  unsigned char letter = (unsigned char)text[2];
  if (!classes || !classes[letter]) return false;
  VType code = textCode(classes[letter]->code);
  char const* end = text + length;
  char const* first = strchr(text + 2, ' ');
  if (!first) {
    type = code;
    return true;
  }
  char const* second = strchr(first + 1, ' ');
  KivString foundName = withoutSpaces(first, second ? second : end);
  char const* last = second;
  RWStyle foundStyle = RW_DEFAULT;
  if (style && second) {
    char const* third = strchr(second + 1, ' ');
    KivString word = withoutSpaces(second, third ? third : end);
    if (word == "data") {
      foundStyle = RW_DATA;
    } else if (word == "column") {
      foundStyle = RW_COLUMN;
    } else {
      kiv_wrer("wrong style in header\n");
      return false;
    }
    last = third;
  }
  type = code;
  name = foundName;
  if (style && second) *style = foundStyle;
  if (extra) {
    *extra = "";
    if (last) {
      KivString rest = withoutSpaces(last, end);
      if (rest.length() >= 2) *extra = rest.at(1, rest.length() - 2);
    }
  }
  return true;
}

namespace {

// checkHeader; `empty` (when given) is set when a header is followed by
// the end of the input or, with several objects, by the next header: an
// array written without items. Without `empty` that is "file is empty".
bool readHeader(Value* value, KivIn& input, KivString& name, KivString& line, bool objects, RWStyle* style,
                KivString* extra, bool headerAllowed, bool* empty) {
  bool csv = style && *style == RW_CSV;
  refuseWideText(input);
  if (!input.readString(line, false, true, csv)) return false;
  if (!headerAllowed) return true;
  VType type = 0;
  KivString headerName;
  if (!parseType(line, type, headerName, nullptr, objects, style, extra)) return true;
  if (type != value->type) {
    kiv_wrer("error in type, wrong file format.\n");
    throw ERunFunction();
  }
  if (headerName.length() > 0 && name.length() == 0) name = headerName;
  if (!input.readString(line, empty && objects, false, csv)) {
    if (empty) {
      *empty = true;
      line = "";
      return true;
    }
    kiv_wrer("file is empty\n");
    throw ERunFunction();
  }
  return true;
}

}  // namespace

bool checkHeader(Value* value, KivIn& input, KivString& name, KivString& line, bool objects, RWStyle* style,
                 KivString* extra, bool headerAllowed) {
  return readHeader(value, input, name, line, objects, style, extra, headerAllowed, nullptr);
}

bool checkArrayHeader(Value* array, KivIn& input, KivString& name, KivString& line, bool objects, RWStyle* style,
                      bool& empty) {
  empty = false;
  return readHeader(array, input, name, line, objects, style, nullptr, true, &empty);
}

bool endCheck(bool several, KivString const& line) {
  if (!several) return true;
  return line.length() == 0 || line.c_str()[0] == '#';
}

// ---- scalars -------------------------------------------------------------------

bool IntValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                        bool) {
  KivString line;
  bool unchanged;
  if (!scalarLine(this, in, input, name, several, line, unchanged, "an integer")) return unchanged;
  int64_t v;
  if (!textToInteger(line.c_str(), 32, v)) return false;
  value = (int32_t)v;
  return scalarEnd(input, several);
}

bool BigIntValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  KivString line;
  bool unchanged;
  if (!scalarLine(this, in, input, name, several, line, unchanged, "an integer")) return unchanged;
  int64_t v;
  if (!textToInteger(line.c_str(), 64, v)) return false;
  value = v;
  return scalarEnd(input, several);
}

Value* readInstance(ClassValue* cls, Interpreter* in, RWStyle style) {
  return cls->makeInstance(in, cls->code == 'i' ? ST_BIGINT : 0, style);
}

void narrowRead(Value*& v) {
  if (!isBigInt(v)) return;
  int64_t n = static_cast<BigIntValue*>(v)->value;
  if (n < INT32_MIN || n > INT32_MAX) return;
  Value* small = (new IntValue((int32_t)n))->incRef();
  v->release();
  v = small;
}

Value* readTextObject(KivIn& input, char const* delimiter, KivString& name, bool& end, Interpreter* in) {
  end = false;
  refuseWideText(input);
  KivString line;
  bool got = input.readString(line, true);
  char const* text = line.c_str();
  if (got || text[0] != '#' || text[1] != '>') {
    end = !line.length();
    return end ? nullptr : in->kiv_wrer("wrong KIV text file format\n");
  }
  VType code = textCode(static_cast<unsigned char>(text[2]));
  ClassValue* cls = Current_Shell->classAt(code);
  if (!cls) return in->kiv_wrer("unknown object type '%s'\n", text);
  Value* v = readInstance(cls, in, RW_DEFAULT);
  if (!v) return in->kiv_wrer("can not read object\n");
  v->incRef();
  bool read;
  try {
    read = v->fromText(in, input, name, delimiter, true, RW_TEXT, true);
  } catch (...) {  // a header of another type, or one that ends the file
    v->release();
    throw;
  }
  if (!read) {
    v->release();
    return in->kiv_wrer("can not read object\n");
  }
  narrowRead(v);
  if (!name.length()) {
    char const* def = v->getDefName();
    name = def ? def : "";
  }
  return v;
}

bool RealValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                         bool) {
  KivString line;
  bool unchanged;
  if (!scalarLine(this, in, input, name, several, line, unchanged, "a real")) return unchanged;
  double v;
  if (!textToReal(line.c_str(), v)) return false;
  value = v;
  return scalarEnd(input, several);
}

bool LogicalValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                            bool) {
  KivString line;
  bool unchanged;
  if (!scalarLine(this, in, input, name, several, line, unchanged, "a logical value")) return unchanged;
  update(line);
  return scalarEnd(input, several);
}

// A date reads like an integer: its line by the session's date format; a
// line that is no date gives false.
bool DateValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                         bool) {
  KivString line;
  bool unchanged;
  if (!scalarLine(this, in, input, name, several, line, unchanged, "a date")) return unchanged;
  Tdatetime read;
  if (!textToDate(line.c_str(), read)) return false;
  date = read;
  return scalarEnd(input, several);
}

bool StringValue::fromText(Interpreter* in, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  if (!several && input.fd != 0) return readRest(input, text);
  KivString line;
  if (!checkHeader(this, input, name, line, several, nullptr, nullptr, several)) return line.length() == 0;
  // Every line after the first starts with a line feed: blank lines at the
  // start of the text are kept as well.
  bool first = text.length() == 0;
  do {
    if (!first) text += '\n';
    first = false;
    text += line;
  } while (input.readString(line, several));
  return endCheck(several, line);
}

// ---- string arrays ----------------------------------------------------------

// Several objects: one item per line up to the next header. Otherwise the
// raw form: the rest of the file split at line feeds, a carriage return
// before a line feed dropped, a last line without a line feed kept; a line
// keeps its NUL bytes, as every text a reader makes does.
bool SarrayValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  if (several) {
    KivString line;
    bool empty;
    if (!checkArrayHeader(this, input, name, line, true, nullptr, empty)) return line.length() == 0;
    if (empty) return true;
    do strings->insertAt(strings->count, line);
    while (input.readString(line, true));
    return endCheck(true, line);
  }
  refuseWideText(input);
  KivString text;
  if (!readRest(input, text)) return false;
  char const* s = text.c_str();
  char const* end = s + text.length();
  while (s < end) {
    auto const* lf = static_cast<char const*>(std::memchr(s, '\n', size_t(end - s)));
    char const* stop = lf ? lf : end;
    int n = int(stop - s);
    if (lf && n > 0 && s[n - 1] == '\r') --n;
    strings->insertAt(strings->count, KivString(s, n));
    s = lf ? lf + 1 : end;
  }
  return true;
}
