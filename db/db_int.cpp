#include "db/db_int.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/databasevalues.h"
#include "foundation/memmanager.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"

char const* const TOO_MANY_PARAMS_TEXT = "too many parameters (at most 199)";
char const* const TOO_MANY_FIELDS_TEXT = "too many columns (at most 300)";
char const* const ALIAS_NOT_FOUND_TEXT = "Alias not found";
char const* const INTEGER_OVERFLOW_TEXT = "integer overflow";

namespace {

// Objects per chunk of the field and query pools.
constexpr int POOL_CHUNK = 400;

// The pools live as long as the process: fields and queries may outlive
// any static destructor order.
MemoryManager& fieldlist() {
  static MemoryManager* pool = new MemoryManager(POOL_CHUNK, sizeof(TField));
  return *pool;
}

MemoryManager& querylist() {
  static MemoryManager* pool = new MemoryManager(POOL_CHUNK, sizeof(TQuery));
  return *pool;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A base-10 integer from at most n bytes: leading blanks and a sign, then
// digits up to the first other byte; 0 when nothing is read. Saturates.
int64_t readInt64(char const* s, int n) {
  int i = 0;
  while (i < n && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t value = 0;
  uint64_t const limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < n && isDigit(s[i]); ++i) {
    unsigned d = unsigned(s[i] - '0');
    value = (value > (limit - d) / 10) ? limit : value * 10 + d;
  }
  if (!negative) return int64_t(value);
  return value == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(value);
}

// A floating-point number from the text: leading blanks and a sign, then
// what from_chars reads (C locale); 0 when nothing is read.
double readReal(char const* s, int n) {
  int i = 0;
  while (i < n && isBlank(s[i])) ++i;
  if (i < n && s[i] == '+') ++i;
  double value = 0;
  auto r = std::from_chars(s + i, s + n, value);
  return r.ec == std::errc() ? value : 0;
}

// The most digits of a fixed-point literal that the SQL servers read as an
// exact decimal; a longer one may be clamped to the largest such decimal.
constexpr int MAX_DECIMAL_DIGITS = 65;

int digitCount(char const* from, char const* to) {
  int n = 0;
  for (; from < to; ++from) n += isDigit(*from);
  return n;
}

// "%f" in the C locale.
KivString fixedText(double value) {
  char buffer[400];  // "%f" of the largest double takes 316 bytes
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return KivString(buffer, int(r.ptr - buffer));
}

// Texts compared without case, as UCstrcmp does, with explicit lengths.
bool sameWithoutCase(char const* a, int an, char const* b, int bn) {
  if (an != bn) return false;
  for (int i = 0; i < an; ++i)
    if (UpcaseChar(a[i]) != UpcaseChar(b[i])) return false;
  return true;
}

// The end (one past) of the marker whose SQL_MARK stands at i: the mark and
// the letter; for every letter but n the byte after the letter (the
// opening double quote) and the value up to its closing double quote, a
// backslash taking the byte after it.
int markerEnd(char const* s, int n, int i) {
  int j = i + 1;
  if (j >= n) return n;
  if (s[j++] == 'n') return j;
  if (j >= n) return n;
  ++j;
  while (j < n) {
    if (s[j] == '\\') j += 2;
    else if (s[j++] == '"') return j;
  }
  return n;
}

// The bytes of a marker's value, s[from, to), with its backslash escapes
// undone ("\0" is a zero byte).
KivString markerValue(char const* s, int from, int to) {
  KivString out;
  for (int j = from; j < to; ++j) {
    if (s[j] != '\\') {
      out += s[j];
      continue;
    }
    if (j + 1 == to) break;  // a lone backslash at the end escapes nothing
    ++j;
    out += s[j] == '0' ? '\0' : s[j];
  }
  return out;
}

bool endsReference(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ')' || c == ',';
}

// What ends a "--" comment's opening: the server's blanks and control bytes.
bool blankOrControl(char c) {
  unsigned char u = (unsigned char)c;
  return u <= 0x20 || u == 0x7f;
}

// `length` bytes with every `quote` doubled.
KivString doubledQuotes(char const* bytes, int length, char quote) {
  KivString out;
  int from = 0;
  for (int i = 0; i < length; ++i) {
    if (bytes[i] != quote) continue;
    out.append(bytes + from, i + 1 - from);
    out += quote;
    from = i + 1;
  }
  out.append(bytes + from, length - from);
  return out;
}


// `length` bytes as a hex literal in parentheses, introduced by `charset`:
// one value whatever stands before it ("--", "-", a word) or after it.
KivString hexLiteral(char const* bytes, int length, char const* charset) {
  KivString out("(_");
  out += charset;
  out += " 0x";
  static char const digits[] = "0123456789ABCDEF";
  for (int i = 0; i < length; ++i) {
    unsigned char u = (unsigned char)bytes[i];
    out += digits[u >> 4];
    out += digits[u & 15];
  }
  out += ')';
  return out;
}

// Whether the bytes are well formed in the set.
bool wellFormedIn(SqlCharset set, char const* bytes, int length) {
  for (int i = 0; i < length;) {
    int n = sql_char_length(set, bytes + i, length - i);
    if (n <= 0) return false;
    i += n;
  }
  return true;
}

// `inside` between apostrophes.
KivString quoted(KivString const& inside) {
  KivString out("'");
  out += inside;
  out += '\'';
  return out;
}

// The value of a text marker as a session of the default mode and
// character set is sent it: between apostrophes, quotes doubled and
// backslashes escaped; a byte string or a text not well formed in utf8mb4
// as a hex literal.
KivString defaultLiteral(char const* bytes, int length, bool byteString) {
  bool plain = true;
  for (int i = 0; i < length && plain; ++i) plain = (unsigned char)bytes[i] < 0x80 && bytes[i] != '\\';
  if (byteString ? !plain : !wellFormedIn(SqlCharset::UTF8, bytes, length)) return hexLiteral(bytes, length, "binary");
  KivString inside;
  int from = 0;
  for (int i = 0; i < length; ++i) {
    if (bytes[i] != '\'' && bytes[i] != '\\') continue;
    inside.append(bytes + from, i + 1 - from);
    inside += bytes[i];
    from = i + 1;
  }
  inside.append(bytes + from, length - from);
  return quoted(inside);
}

// The SQL literal of the marker whose value runs s[first, last): null,
// a number as it stands, a text by `text`, a date or a 64-bit integer
// between apostrophes (their texts hold neither a quote nor a backslash).
template <class Text>
KivString markerLiteral(char letter, char const* s, int first, int last, Text text) {
  if (letter == 'n') return KivString("null");
  if (letter == 'b' || letter == 's') {
    KivString value = markerValue(s, first, last);
    return text(value, letter == 'b');
  }
  if (letter == 'd' || letter == 'l') {
    // Digits, blanks, minus signs and colons.
    KivString value = markerValue(s, first, last);
    return defaultLiteral(value.c_str(), value.length(), false);
  }
  return KivString(s + first, last - first);
}

}  // namespace

// ---- free functions -------------------------------------------------------

char const* const NOT_WELL_FORMED_TEXT = "is not well formed in the session's character set";
char const* const UNSAFE_BACKSLASH_TEXT =
    "holds a backslash, which the SQL modes read differently, inside quotes of a connection whose mode cannot be "
    "asked";
char const* const READINGS_PARTED_TEXT =
    "stands after text that the SQL modes or character sets read differently, on a connection whose mode and "
    "character set cannot be asked";
char const* const CHARSET_DEPENDENT_TEXT =
    "holds a character before a backslash or a backquote, which another character set reads differently, inside "
    "quotes of a connection whose character set cannot be asked";

char const* const TAKEN_BYTE_TEXT =
    "stands right after a backslash in quotes or the first byte of a character, which may take the value's first "
    "byte with it";

KivString param_refusal(KivString const& reference, char const* why, TDatabase* database) {
  KivString text("Param '");
  text += reference;
  text += "' ";
  text += why;
  if (database && (why == UNSAFE_BACKSLASH_TEXT || why == READINGS_PARTED_TEXT || why == CHARSET_DEPENDENT_TEXT)) {
    text += " (";
    text += database->unsure_cause();
    text += ")";
  }
  return text;
}

SqlCharset sql_charset_named(char const* name) {
  static struct {
    char const* name;
    SqlCharset set;
  } const sets[] = {{"utf8", SqlCharset::UTF8},    {"utf8mb3", SqlCharset::UTF8}, {"utf8mb4", SqlCharset::UTF8},
                    {"gbk", SqlCharset::GBK},      {"big5", SqlCharset::BIG5},    {"sjis", SqlCharset::SJIS},
                    {"cp932", SqlCharset::SJIS},   {"gb18030", SqlCharset::GB18030},
                    {"ujis", SqlCharset::EUCJP},   {"eucjpms", SqlCharset::EUCJP}, {"euckr", SqlCharset::EUCKR},
                    {"gb2312", SqlCharset::GB2312}};
  for (auto const& s : sets)
    if (name && UCstrcmp(name, s.name) == 0) return s.set;
  return SqlCharset::SINGLE;
}

namespace {

bool within(unsigned char u, int from, int to) { return u >= from && u <= to; }

int utf8Length(unsigned char const* p, int n) {
  unsigned char u = p[0];
  int length = u < 0xc2 ? 0 : u < 0xe0 ? 2 : u < 0xf0 ? 3 : u < 0xf5 ? 4 : 0;
  if (!length || length > n) return 0;
  for (int k = 1; k < length; ++k)
    if (!within(p[k], 0x80, 0xbf)) return 0;
  // Neither an overlong form nor a surrogate nor past U+10FFFF.
  if (u == 0xe0 && p[1] < 0xa0) return 0;
  if (u == 0xed && p[1] > 0x9f) return 0;
  if (u == 0xf0 && p[1] < 0x90) return 0;
  if (u == 0xf4 && p[1] > 0x8f) return 0;
  return length;
}

}  // namespace

int sql_char_length(SqlCharset charset, char const* bytes, int length) {
  auto const* p = reinterpret_cast<unsigned char const*>(bytes);
  if (length <= 0) return 0;
  if (p[0] < 0x80 || charset == SqlCharset::SINGLE) return 1;
  bool two = length >= 2;
  unsigned char b = two ? p[1] : 0;
  switch (charset) {
    case SqlCharset::UTF8: return utf8Length(p, length);
    case SqlCharset::GBK:
      return within(p[0], 0x81, 0xfe) && two && (within(b, 0x40, 0x7e) || within(b, 0x80, 0xfe)) ? 2 : 0;
    case SqlCharset::GB18030:
      if (!within(p[0], 0x81, 0xfe) || !two) return 0;
      if (within(b, 0x40, 0x7e) || within(b, 0x80, 0xfe)) return 2;
      return within(b, 0x30, 0x39) && length >= 4 && within(p[2], 0x81, 0xfe) && within(p[3], 0x30, 0x39) ? 4 : 0;
    case SqlCharset::BIG5:
      return within(p[0], 0xa1, 0xf9) && two && (within(b, 0x40, 0x7e) || within(b, 0xa1, 0xfe)) ? 2 : 0;
    case SqlCharset::SJIS:
      if (within(p[0], 0xa1, 0xdf)) return 1;  // half-width katakana
      return (within(p[0], 0x81, 0x9f) || within(p[0], 0xe0, 0xfc)) && two &&
                     (within(b, 0x40, 0x7e) || within(b, 0x80, 0xfc))
                 ? 2
                 : 0;
    case SqlCharset::EUCJP:
      if (p[0] == 0x8e) return two && within(b, 0xa1, 0xdf) ? 2 : 0;
      if (p[0] == 0x8f) return length >= 3 && within(b, 0xa1, 0xfe) && within(p[2], 0xa1, 0xfe) ? 3 : 0;
      return within(p[0], 0xa1, 0xfe) && two && within(b, 0xa1, 0xfe) ? 2 : 0;
    case SqlCharset::EUCKR:
      return within(p[0], 0x81, 0xfe) && two &&
                     (within(b, 0x41, 0x5a) || within(b, 0x61, 0x7a) || within(b, 0x81, 0xfe))
                 ? 2
                 : 0;
    case SqlCharset::GB2312:
      return within(p[0], 0xa1, 0xf7) && two && within(b, 0xa1, 0xfe) ? 2 : 0;
    default: return 1;
  }
}


KivString BlobToStr(char const* bytes, int length) {
  KivString out;
  if (!bytes || length <= 0) return KivString("");
  int from = 0;
  for (int i = 0; i < length; ++i) {
    char c = bytes[i];
    if (c != 0 && c != '"' && c != '\'' && c != '\\') continue;
    out.append(bytes + from, i - from);
    out += '\\';
    out += c == 0 ? '0' : c;
    from = i + 1;
  }
  out.append(bytes + from, length - from);
  return out;
}

KivString real_marker_text(double value) {
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  double back = 0;
  std::from_chars(buffer, r.ptr, back);
  if (back == value && digitCount(buffer, r.ptr) <= MAX_DECIMAL_DIGITS)
    return KivString(buffer, int(r.ptr - buffer));
  // The shortest text is fixed only where that is no longer than the
  // exponent form, far below the server's decimals.
  r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return KivString(buffer, int(r.ptr - buffer));
}

KivString not_finite_param_text(KivString const& name) {
  KivString text("Param '");
  text += name;
  text += "' is not a finite number";
  return text;
}

KivString dt_to_str(Tdatetime const& date) {
  char buffer[80];
  int n = std::snprintf(buffer, sizeof buffer, "%4d-%2d-%2d %2d:%2d:%2d", int(date.year),
                        int(date.month), int(date.day), int(date.hour), int(date.minute),
                        int(date.second));
  for (int i = 0; i < 18 && i < n; ++i)
    if (buffer[i] == ' ' && i != 10) buffer[i] = '0';
  return KivString(buffer, n);
}

Tdatetime str_to_dt(char const* text) {
  Tdatetime d{};
  if (!text) return d;
  int n = int(strnlen(text, 29));
  int v[6] = {};
  if (n > 4 && text[4] == '-') {
    static const int starts[6] = {0, 5, 8, 11, 14, 17};
    static const int widths[6] = {4, 2, 2, 2, 2, 12};
    for (int k = 0; k < 6; ++k) {
      int value = 0;
      for (int i = starts[k]; i < n && i < starts[k] + widths[k] && isDigit(text[i]); ++i)
        value = value * 10 + (text[i] - '0');
      v[k] = value;
    }
  } else {
    static const int starts[6] = {0, 4, 6, 8, 10, 12};
    static const int widths[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0; k < 6; ++k) {
      int from = starts[k];
      int to = from + widths[k] < n ? from + widths[k] : n;
      v[k] = from < to ? int(readInt64(text + from, to - from)) : 0;
    }
  }
  d.year = v[0];
  d.month = uint8_t(v[1]);
  d.day = uint8_t(v[2]);
  d.hour = uint8_t(v[3]);
  d.minute = uint8_t(v[4]);
  d.second = uint8_t(v[5]);
  return d;
}

int UCstrcmp(char const* a, char const* b) {
  if (!a) a = "";
  if (!b) b = "";
  return sameWithoutCase(a, int(std::strlen(a)), b, int(std::strlen(b))) ? 0 : 1;
}

// ---- TDatabase ------------------------------------------------------------

TDatabase::TDatabase(char const* name) : alias(name ? name : "") {}

TDatabase::~TDatabase() { remove_database_from_list(Current_Interpreter, this); }

bool TDatabase::canCancel() { return false; }
void TDatabase::doCancel() {}
void TDatabase::disconnect() {}

void TDatabase::do_query_stuff(KivString const& sql, KivString& out) {
  char const* s = sql.c_str();
  int n = sql.length();
  SqlReader reader(this);
  out = KivString("");
  int from = 0;  // the bytes from here on are copied as they stand
  int i = 0;
  while (i < n) {
    if (s[i] != SQL_MARK) {
      // The text up to the next marker in one run, as the reader takes
      // the most of it at once.
      auto const* mark = static_cast<char const*>(std::memchr(s + i, SQL_MARK, size_t(n - i)));
      int next = mark ? int(mark - s) : n;
      reader.feed(s + i, next - i);
      i = next;
      continue;
    }
    SqlReader::Place place = reader.placeBefore(SQL_MARK);
    if (place != SqlReader::CODE && place != SqlReader::VERSIONED) {
      reader.feed(s[i++]);
      continue;
    }
    bool hex = place == SqlReader::VERSIONED;
    out.append(s + from, i - from);
    char letter = i + 1 < n ? s[i + 1] : 0;
    int end = letter == 'n' ? i + 2 : markerEnd(s, n, i);
    // The value without its closing double quote (absent at the text's end).
    int first = letter == 'n' ? end : i + 3 < end ? i + 3 : end;
    int last = end > first && s[end - 1] == '"' ? end - 1 : end;
    KivString literal = markerLiteral(letter, s, first, last, [this, hex](KivString const& value, bool byteString) {
      return text_literal(value, byteString, hex);
    });
    // Read on as the server will: a literal right after one that closed
    // continues it.
    reader.feedLiteral(literal);
    out += literal;
    from = i = end;
  }
  out.append(s + from, n - from);
}

int TDatabase::exec_query(KivString const&) { return 0; }
int TDatabase::open_query(KivString const&, void*, bool) { return 0; }
void TDatabase::close_query(int) {}
int TDatabase::fetch_query(int) { return 0; }
int TDatabase::get_at(int, int) { return 0; }
void TDatabase::first(int) {}
void TDatabase::last(int) {}
bool TDatabase::eof(int) { return false; }
int TDatabase::records_count(int) { return 0; }
int TDatabase::fields_count(int) { return 0; }
FieldType TDatabase::field_type(int, int) { return ftUnknown; }
KivString TDatabase::field_name(int, int) { return KivString(""); }
int TDatabase::field_size(int, int) { return 0; }
TField* TDatabase::get_field(int, int, TField*) { return nullptr; }
KivString TDatabase::last_error() { return KivString(""); }
int TDatabase::start_transaction() { return 0; }
int TDatabase::commit_transaction() { return 0; }
int TDatabase::rollback_transaction() { return 0; }
bool TDatabase::isAutoCommitMode() { return true; }
void TDatabase::setAutoCommitMode(bool) {}
int TDatabase::create_db(char const*) { return 0; }
int TDatabase::drop_db(char const*) { return 0; }

KivString TDatabase::process_params(KivString const& source, TParam* const* params, int count) {
  char const* s = source.c_str();
  int n = source.length();
  SqlReader reader(this);
  KivString out("");
  int from = 0;  // the bytes from here on are copied as they stand
  int i = 0;
  while (i < n) {
    // The text up to the next marker, reference or "\$" in one run.
    int next = i;
    while (next < n && s[next] != SQL_MARK && s[next] != '$' && (s[next] != '\\' || next + 1 == n || s[next + 1] != '$'))
      ++next;
    if (next > i) {
      reader.feed(s + i, next - i);
      i = next;
      continue;
    }
    char c = s[i];
    SqlReader::Place place = reader.placeBefore(c);
    if (place != SqlReader::CODE && place != SqlReader::VERSIONED) {
      reader.feed(c);
      ++i;
    } else if (c == SQL_MARK) {
      reader.feedToken();
      i = markerEnd(s, n, i);
    } else if (c == '\\') {
      reader.feed(c);
      if (++i < n && s[i] == '$') {
        // "\$" gives "$".
        out.append(s + from, i - 1 - from);
        from = i;
        reader.feed(s[i++]);
      }
    } else {
      out.append(s + from, i - from);
      int j = i + 1;
      while (j < n && !endsReference(s[j])) ++j;
      for (int k = 0; k < count; ++k) {
        TParam const* p = params[k];
        if (p && sameWithoutCase(p->name.c_str(), p->name.length(), s + i + 1, j - i - 1)) {
          out += process_param(p);
          reader.feedToken();
          break;
        }
      }
      from = i = j;
    }
  }
  out.append(s + from, n - from);
  return out;
}

KivString TDatabase::process_param(TParam const* p) {
  if (!p) return KivString("");
  KivString value;
  char letter;
  switch (p->kind) {
    case ftUnknown:
      return KivString(SQL_MARK) + "n";
    case ftInteger:
      letter = 'i';
      value = itoa(int(p->integer));
      break;
    case ftInt64:
      letter = 'l';
      value = itoa((long long)p->int64);
      break;
    case ftString:
      letter = p->byteString ? 'b' : 's';
      value = BlobToStr(p->text.c_str(), p->text.length());
      break;
    case ftDateTime:
    case ftDate:
      letter = 'd';
      value = dt_to_str(p->datetime);
      break;
    case ftReal:
      // SQL has no literal for an infinity or a NaN.
      if (!std::isfinite(p->real)) return KivString(SQL_MARK) + "n";
      letter = 'r';
      value = real_marker_text(p->real);
      break;
    default:
      return KivString("");
  }
  KivString out(SQL_MARK);
  out += letter;
  out += '"';
  out += value;
  out += '"';
  return out;
}

char TDatabase::string_quote_char() { return '\''; }
KivString TDatabase::quote_inside_string() { return KivString("\\'"); }

bool TDatabase::is_sql_operator(KivString const& word) {
  static char const* const keywords[] = {"SELECT", "UPDATE", "INSERT", "DELETE", "EXEC",
                                         "CREATE", "DROP",   "ALTER",  "GRANT",  "REVOKE",
                                         "PRINT",  "SHOW",   "USE"};
  KivString upper = word;
  KivString::makeUpper(upper.data(), upper.length());
  for (char const* k : keywords)
    if (upper == k) return true;
  return false;
}

KivString TDatabase::driver_name() { return KivString("Unknown"); }

KivString TDatabase::KivTypeToSQL(int type) {
  if (type == 'i') return KivString("int");
  if (type == 's') return KivString("varchar(100)");
  return KivString("");
}

KivString TDatabase::escape_string(char const* bytes, int length, char quote) {
  if (!bytes || length <= 0) return KivString("");
  bool backslash = std::memchr(bytes, '\\', size_t(length)) != nullptr;
  if (backslash && backslash_escapes(quote)) return BlobToStr(bytes, length);
  return doubledQuotes(bytes, length, quote);
}

char const* TDatabase::quote_value(char const* bytes, int length, char quote, KivString& out) {
  out = KivString("");
  // A name in backquotes or brackets takes a backslash as it stands; it
  // ends at its closing byte, which is doubled inside.
  bool name = quote == '`' || quote == '[';
  char close = quote == '[' ? ']' : quote;
  SqlCharset charset = SqlCharset::SINGLE;
  bool charsetKnown = false;
  int escapes = -1;  // whether backslashes escape there: unknown, no, yes
  int from = 0;
  for (int i = 0; i < length;) {
    char c = bytes[i];
    if ((unsigned char)c >= 0x80) {
      if (!charsetKnown) charset = sql_charset_named(sql_charset_name().c_str()), charsetKnown = true;
      int n = sql_char_length(charset, bytes + i, length - i);
      if (n <= 0) return NOT_WELL_FORMED_TEXT;
      // A second byte that is a backslash (or the closing byte of a name)
      // stands alone in a set whose second bytes are never ASCII.
      for (int k = i + 1; k < i + n; ++k)
        if ((bytes[k] == '\\' || (name && bytes[k] == close)) && !sure_of_session()) return CHARSET_DEPENDENT_TEXT;
      i += n;
      // In another set the byte before may take the next as its second.
      bool next = i < length ? bytes[i] == '\\' || (name && bytes[i] == close) : name;
      if (next && !sure_of_session()) return CHARSET_DEPENDENT_TEXT;
      continue;
    }
    if (c != close && (c != '\\' || name)) {
      ++i;
      continue;
    }
    out.append(bytes + from, i + 1 - from);
    from = ++i;
    if (c == close) {
      out += close;
      continue;
    }
    if (!sure_of_session()) {
      // Both modes read "\%" and "\_" as those two characters (the escapes
      // of a LIKE pattern); no other form of a backslash reads alike.
      if (i < length && (bytes[i] == '%' || bytes[i] == '_')) continue;
      return UNSAFE_BACKSLASH_TEXT;
    }
    if (escapes < 0) escapes = backslash_escapes(quote) ? 1 : 0;
    if (escapes) out += '\\';
  }
  out.append(bytes + from, length - from);
  return nullptr;
}

namespace {

// Bytes that may stand for a backslash between apostrophes: both modes
// read each as itself, and no character set takes one into a character
// (second bytes lie at 0x30 and above), so a byte above 0x7f before it
// stays apart as before a backslash.
constexpr char STAND_INS[] =
    "\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c"
    "\x1d\x1e\x1f !\"#$%&()*+,-./";

// The first stand-in byte that the text lacks; 0 when it holds them all.
char absentStandIn(char const* s, int n) {
  bool present[256] = {};
  for (int i = 0; i < n; ++i) present[(unsigned char)s[i]] = true;
  for (char c : STAND_INS)
    if (c && !present[(unsigned char)c]) return c;
  return 0;
}

// `n` bytes between apostrophes, each quote doubled and each backslash `standIn`.
void appendStoodIn(std::string& out, char const* s, int n, char standIn) {
  out += '\'';
  for (int k = 0; k < n; ++k) {
    if (s[k] == '\'') out += '\'';
    out += s[k] == '\\' ? standIn : s[k];
  }
  out += '\'';
}

}  // namespace

KivString TDatabase::backslashesJoined(char const* s, int n) {
  // The text is whole characters of the session's set: a backslash that
  // is the second byte of one there has no such form.
  SqlCharset set = SqlCharset::SINGLE;
  bool setKnown = false;
  for (int i = 0; i < n;) {
    if ((unsigned char)s[i] < 0x80) {
      ++i;
      continue;
    }
    if (!setKnown) set = sql_charset_named(sql_charset_name().c_str()), setKnown = true;
    int length = sql_char_length(set, s + i, n - i);
    if (length <= 0 || std::memchr(s + i, '\\', size_t(length))) return KivString();
    i += length;
  }
  // Both modes read "\%" as those two characters.
  static char const backslash[] = "left('\\%',1)";
  std::string out;
  if (char standIn = absentStandIn(s, n)) {
    out.reserve(size_t(n) + 40);
    out += "(replace(";
    appendStoodIn(out, s, n, standIn);
    out += ",'";
    out += standIn;
    out += "',";
    out += backslash;
    out += "))";
    return KivString(out.data(), int(out.size()));
  }
  // Pieces that end at an apostrophe, which no set takes into a character.
  out = "(concat(";
  out.reserve(size_t(n) * 2 + 16);
  int from = 0;
  for (int i = 0; i <= n; ++i) {
    if (i < n && s[i] != '\\') continue;
    if (i > from) {
      if (out.size() > 8) out += ',';
      appendStoodIn(out, s + from, i - from, '\\');
    }
    if (i == n) break;
    if (out.size() > 8) out += ',';
    out += backslash;
    from = i + 1;
  }
  out += "))";
  return KivString(out.data(), int(out.size()));
}

KivString TDatabase::text_literal(KivString const& value, bool byteString, bool hex) {
  char const* s = value.c_str();
  int n = value.length();
  if (byteString) {
    // Bytes as they are: a quoted ASCII text without a backslash reads so.
    bool plain = true;
    for (int i = 0; i < n && plain; ++i) plain = (unsigned char)s[i] < 0x80 && s[i] != '\\';
    return plain && !hex ? quoted(doubledQuotes(s, n, '\'')) : hexLiteral(s, n, "binary");
  }
  KivString inside;
  char const* why = hex ? NOT_WELL_FORMED_TEXT : quote_value(s, n, '\'', inside);
  if (!why) return quoted(inside);
  if (why == UNSAFE_BACKSLASH_TEXT || why == CHARSET_DEPENDENT_TEXT) {
    KivString joined = backslashesJoined(s, n);
    if (!joined.empty()) return joined;
  }
  // A text no quoted form carries: in the session's set when well formed
  // in it, else as bytes (the server refuses a text not well formed in its
  // introducer's set). Through a pool the set asked may be another
  // connection's: non-ASCII bytes go as they are, whichever answered.
  bool plain = true;
  for (int i = 0; i < n && plain; ++i) plain = (unsigned char)s[i] < 0x80;
  if (plain) return hexLiteral(s, n, sql_charset_name().c_str());
  if (!sure_of_session()) return hexLiteral(s, n, "binary");
  KivString charset = sql_charset_name();
  return hexLiteral(s, n, wellFormedIn(sql_charset_named(charset.c_str()), s, n) ? charset.c_str() : "binary");
}

bool TDatabase::backslash_escapes(char quote) { return quote != '`'; }
bool TDatabase::ansi_quotes() { return false; }
bool TDatabase::bracket_quotes() { return false; }
bool TDatabase::sure_of_session() { return true; }
KivString TDatabase::unsure_cause() { return KivString("through a pool or a router"); }
KivString TDatabase::sql_charset_name() { return KivString("utf8mb4"); }

SqlDialect TDatabase::sql_dialect() { return SqlDialect(); }

KivString sql_shown(KivString const& sql) {
  char const* s = sql.c_str();
  int n = sql.length();
  KivString out;
  int from = 0;
  for (int i = 0; i < n;) {
    if (s[i] != SQL_MARK) {
      ++i;
      continue;
    }
    out.append(s + from, i - from);
    char letter = i + 1 < n ? s[i + 1] : 0;
    int end = letter == 'n' ? i + 2 : markerEnd(s, n, i);
    int first = letter == 'n' ? end : i + 3 < end ? i + 3 : end;
    int last = end > first && s[end - 1] == '"' ? end - 1 : end;
    // As a session of the default character set is sent it.
    out += markerLiteral(letter, s, first, last, [](KivString const& value, bool byteString) {
      return defaultLiteral(value.c_str(), value.length(), byteString);
    });
    from = i = end;
  }
  out.append(s + from, n - from);
  return out;
}

// ---- SqlReader ------------------------------------------------------------

SqlReader::SqlReader(TDatabase* database)
    : db(database), dialect(database ? database->sql_dialect() : SqlDialect()) {
  unsure = db && !db->sure_of_session();
  // Its own reading is then one of the readings, asking nothing; the first
  // byte above 0x7f goes to step(), which makes the others.
  if (unsure) {
    fix(true, false, SqlCharset::UTF8);
    plainHigh = false;
  }
}

SqlReader::~SqlReader() { delete[] readings; }

void SqlReader::fix(bool escaping, bool ansi, SqlCharset set) {
  fixed = true;
  fixedAnsi = ansi;
  charset = set;
  charsetKnown = true;
  plainHigh = !sql_ascii_trails(set);
  escapes[0] = escaping;
  escapes[1] = escaping && !ansi;
  escapes[2] = 0;
}

void SqlReader::makeReadings() {
  static SqlCharset const sets[] = {SqlCharset::UTF8, SqlCharset::GBK, SqlCharset::BIG5, SqlCharset::SJIS,
                                    SqlCharset::GB18030};
  readings = new SqlReader[READINGS - 1];
  int k = 0;
  for (bool escaping : {true, false})
    for (bool ansi : {false, true})
      for (SqlCharset set : sets) {
        if (escaping && !ansi && set == SqlCharset::UTF8) continue;  // this one's own
        SqlReader& r = readings[k++];
        r.db = db;
        r.dialect = dialect;
        r.copyState(*this);
        r.fix(escaping, ansi, set);
      }
  plainHigh = true;
}

void SqlReader::copyState(SqlReader const& o) {
  state = o.state;
  open = o.open;
  close = o.close;
  executing = o.executing;
  versioned = o.versioned;
  diverged = o.diverged;
  star = o.star;
  maria = o.maria;
  digits = o.digits;
  marked = marked || o.marked;
  lead = o.lead;
  leadTakesAny = o.leadTakesAny;
  leadByte = o.leadByte;
  slow = o.slow;
}

bool SqlReader::sameState(SqlReader const& o) const {
  bool quoted = state == S_QUOTED || state == S_QUOTE_END || state == S_ESCAPE;
  return state == o.state && (!quoted || open == o.open) && executing == o.executing && versioned == o.versioned &&
         diverged == o.diverged && star == o.star && maria == o.maria && digits == o.digits && !lead && !o.lead &&
         slow == o.slow;
}

void SqlReader::catchUp() {
  if (!synced) return;
  for (int k = 0; k < READINGS - 1; ++k) readings[k].copyState(*this);
  synced = false;
}

void SqlReader::feedAll(char c) {
  // Every mode and set reads an ASCII byte alike, but for a backslash in
  // quotes.
  if (synced && (unsigned char)c < 0x80 && !(c == '\\' && state == S_QUOTED)) {
    feedOne(c);
    return;
  }
  catchUp();
  feedOne(c);
  bool same = true;
  for (int k = 0; k < READINGS - 1; ++k) {
    readings[k].feedOne(c);
    same = same && sameState(readings[k]);
  }
  synced = same;
  if (parted || !settled()) return;
  for (int k = 0; k < READINGS - 1; ++k)
    if (!readings[k].settled()) return;
  for (int k = 0; k < READINGS - 1 && !parted; ++k) parted = !samePlace(readings[k]);
}

void SqlReader::feed(char const* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    char c = bytes[i];
    // A backslash in quotes and an ASCII byte after it that does not close
    // them: quoted still, whether the backslash escapes or not.
    if (c == '\\' && synced && state == S_QUOTED && i + 1 < length && (unsigned char)bytes[i + 1] < 0x80 &&
        bytes[i + 1] != close) {
      feedOne(c);
      feedOne(bytes[++i]);
      continue;
    }
    feed(c);
  }
}

void SqlReader::feedLiteral(KivString const& literal) {
  char const* s = literal.c_str();
  int n = literal.length();
  bool ends = n >= 2 && ((s[0] == '\'' && s[n - 1] == '\'') || (s[0] == '(' && s[n - 1] == ')'));
  if (!ends) {
    feed(s, n);
    return;
  }
  char bounds[2] = {s[0], s[n - 1]};
  feed(bounds, 2);
}

bool SqlReader::samePlace(SqlReader const& other) const {
  bool quoted = state == S_QUOTED || state == S_QUOTE_END;
  return state == other.state && (!quoted || open == other.open) && executing == other.executing &&
         versioned == other.versioned && diverged == other.diverged;
}

bool SqlReader::markInCode() const {
  if (marked) return true;
  for (int k = 0; readings && k < READINGS - 1; ++k)
    if (readings[k].marked) return true;
  return false;
}

bool SqlReader::versionedDiverged() const {
  if (diverged) return true;
  for (int k = 0; readings && !synced && k < READINGS - 1; ++k)
    if (readings[k].diverged) return true;
  return false;
}

SqlReader::Place SqlReader::place() const { return combinedPlace(0, PENDING); }
SqlReader::Place SqlReader::placeBefore(char next) const { return combinedPlace(next, NEXT); }
SqlReader::Place SqlReader::placeAlone() const { return combinedPlace(0, ALONE); }

SqlReader::Place SqlReader::readingPlace(char next, Lead lead) const {
  return lead == PENDING ? ownPlace() : ownPlaceBefore(next, lead == ALONE);
}

SqlReader::Place SqlReader::combinedPlace(char next, Lead how) const {
  Place own = readingPlace(next, how);
  bool apart = parted || bracketSeen;
  if (!readings || synced) return apart && own != COMMENT ? UNSURE : own;
  bool same = !apart;
  for (int k = 0; k < READINGS - 1; ++k) {
    SqlReader const& r = readings[k];
    Place other = r.readingPlace(next, how);
    if (other != own || (own == QUOTED && r.open != open)) same = false;
    if (apart && other != COMMENT) return UNSURE;
  }
  if (apart) return own == COMMENT ? COMMENT : UNSURE;
  return same ? own : UNSURE;
}

bool SqlReader::backslashEscapes(char quote) {
  int k = quote == '\'' ? 0 : quote == '"' ? 1 : 2;
  if (escapes[k] < 0) {
    bool yes = db ? db->backslash_escapes(quote) : quote != '`';
    escapes[k] = yes ? 1 : 0;
  }
  return escapes[k] == 1;
}

SqlReader::Place SqlReader::ownPlace() const { return lead || diverged ? UNSURE : statePlace(); }

SqlReader::Place SqlReader::ownPlaceBefore(char next, bool alone) const {
  if (diverged || (lead && !alone && takes(next))) return UNSURE;
  return statePlace();
}

bool SqlReader::takes(char next) const {
  char pair[2] = {leadByte, next};
  return leadTakesAny || sql_char_length(charset, pair, 2) == 2;
}

SqlReader::Place SqlReader::statePlace() const {
  switch (state) {
    case S_CODE:
    case S_DASH:
    case S_DASH2:
    case S_SLASH:
    case S_STAR:
    case S_QUOTE_END:
      return versioned ? VERSIONED : CODE;
    case S_QUOTED:
      return versioned ? COMMENT : QUOTED;
    case S_ESCAPE:
    case S_VERSION:
      return UNSURE;
    default:
      return COMMENT;
  }
}

bool SqlReader::bracketsQuote() {
  if (brackets < 0) brackets = db && db->bracket_quotes() ? 1 : 0;
  return brackets == 1;
}

bool SqlReader::leads(char c) {
  if (!charsetKnown) {
    charset = sql_charset_named(db ? db->sql_charset_name().c_str() : "utf8mb4");
    charsetKnown = true;
    plainHigh = !sql_ascii_trails(charset);
  }
  if (plainHigh) return false;
  unsigned char u = (unsigned char)c;
  switch (charset) {
    case SqlCharset::BIG5: return u >= 0xa1 && u <= 0xf9;
    case SqlCharset::SJIS: return (u >= 0x81 && u <= 0x9f) || (u >= 0xe0 && u <= 0xfc);
    default: return u >= 0x81 && u <= 0xfe;  // GBK, GB18030
  }
}

void SqlReader::code(char c) {
  state = S_CODE;
  switch (c) {
    case '\'':
    case '"':
    case '`':
      open = close = c;
      state = S_QUOTED;
      return;
    case '[':
      // Unsure of the session, MSSQL may read a name here and others code:
      // the readings part. Its readings read code.
      if (unsure) bracketSeen = true;
      else if (!fixed && bracketsQuote()) open = '[', close = ']', state = S_QUOTED;
      return;
    case '#':
      if (dialect.hashComments) state = S_LINE;
      return;
    case '-':
      state = S_DASH;
      return;
    case '/':
      state = S_SLASH;
      return;
    case '*':
      if (executing) state = S_STAR;
      return;
    default:
      if (c == SQL_MARK) marked = true;
      // A character's second byte is code only as part of it.
      if ((unsigned char)c >= 0x80 && leads(c)) lead = slow = true, leadTakesAny = false, leadByte = c;
  }
}

void SqlReader::versionDone() {
  executing = true;
  versioned = slow = true;
  state = S_CODE;
}

// Inside a versioned comment that some servers skip: a server that skips
// it ends it at the first "*/", one that runs it at the first in code.
void SqlReader::watchVersioned(char c) {
  bool inText = state == S_QUOTED || state == S_ESCAPE || state == S_LINE;
  if (c == '/' && star && inText) diverged = true;
  star = c == '*';
}

void SqlReader::step(char c) {
  if (unsure && !readings && (c == '\\' || (unsigned char)c >= 0x80)) {
    makeReadings();
    feedAll(c);
    return;
  }
  if (lead) {
    lead = false;
    slow = versioned;
    char pair[2] = {leadByte, c};
    if (leadTakesAny || sql_char_length(charset, pair, 2) == 2) return;
  }
  if (versioned) watchVersioned(c);
  switch (state) {
    case S_CODE:
      code(c);
      return;
    case S_DASH:
      if (c != '-') code(c);
      else state = dialect.dashNeedsBlank ? S_DASH2 : S_LINE;
      return;
    case S_DASH2:
      // "---" is a minus before "--".
      if (c == '-') return;
      if (!blankOrControl(c)) code(c);
      else state = c == '\n' || c == 0 ? S_CODE : S_LINE;
      return;
    case S_SLASH:
      if (c == '*') state = S_OPEN;
      else code(c);
      return;
    case S_STAR:
      if (c == '/') {
        executing = versioned = false;
        slow = lead;
        state = S_CODE;
      } else if (c != '*') {
        code(c);
      }
      return;
    case S_OPEN:
      if ((c == '!' || c == 'M') && dialect.versionedComments && executing) {
        // One inside another: servers differ on where either ends.
        diverged = true;
        state = S_BLOCK;
        return;
      }
      if (c == '!' && dialect.versionedComments) {
        state = S_VERSION, maria = false, digits = 0;
        return;
      }
      if (c == 'M' && dialect.versionedComments) {
        state = S_OPEN_M;
        return;
      }
      state = c == '*' ? S_BLOCK_STAR : S_BLOCK;
      return;
    case S_OPEN_M:
      if (c == '!') state = S_VERSION, maria = true, digits = 0;
      else state = c == '*' ? S_BLOCK_STAR : S_BLOCK;
      return;
    case S_VERSION:
      if (c >= '0' && c <= '9' && digits < 6) {
        if (++digits == 6) versionDone();
        return;
      }
      if (digits >= 5 || maria) {
        // "/*M!" runs on MariaDB alone.
        versionDone();
        step(c);
        return;
      }
      // No version: statement text on every server, the digits read so far included.
      executing = true;
      code(c);
      return;
    case S_QUOTED:
      if (c == close) {
        state = S_QUOTE_END;
      } else if (c == '\\' && open != '`' && open != '[' && backslashEscapes(open)) {
        state = S_ESCAPE;
      } else if ((unsigned char)c >= 0x80 && leads(c)) {
        // An identifier takes the byte after the first whole, a literal only
        // one that may follow it.
        lead = slow = true, leadByte = c;
        leadTakesAny = open == '`' || open == '[' || (open == '"' && (fixed ? fixedAnsi : db ? db->ansi_quotes() : false));
      }
      return;
    case S_ESCAPE:
      // The escape takes one byte, also the first of a character.
      state = S_QUOTED;
      return;
    case S_QUOTE_END:
      // A doubled quote stands for itself.
      if (c == close) state = S_QUOTED;
      else code(c);
      return;
    case S_LINE:
      if (c == '\n' || c == 0) state = S_CODE;
      return;
    case S_BLOCK:
      if (c == '*') state = S_BLOCK_STAR;
      return;
    case S_BLOCK_STAR:
      if (c == '/') state = S_CODE;
      else if (c != '*') state = S_BLOCK;
      return;
  }
}

// ---- TField ---------------------------------------------------------------

TField::TField(KivString const& fieldName, FieldType t) : type(t), name(fieldName) {
  if (t == ftString || t == ftBlob) text = KivString("");
}

void* TField::operator new(size_t size) {
  if (size != sizeof(TField)) return ::operator new(size);
  void* p = fieldlist().getmem();
  if (!p) throw EOutOfMemory();
  return p;
}

void TField::operator delete(void* p, size_t size) {
  if (!p) return;
  if (size != sizeof(TField)) ::operator delete(p);
  else fieldlist().freemem(p);
}

IntText TField::exactInteger(int64_t& value) const {
  value = 0;
  if (isNull) return IntText::EXACT;
  switch (type) {
    case ftString:
    case ftBlob: {
      int64_t read = 0;
      IntText how = leadingInt64(text.c_str(), read, nullptr, 10);
      if (how == IntText::EXACT) value = read;
      return how == IntText::TOO_WIDE ? how : IntText::EXACT;
    }
    case ftInteger: value = integer; return IntText::EXACT;
    case ftInt64:
      if (outOfRange) return IntText::TOO_WIDE;
      value = int64;
      return IntText::EXACT;
    case ftReal: {
      if (std::isnan(real)) return IntText::EXACT;
      double r = roundHalfUp(real);
      // 2^63 is the first double past INT64_MAX.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return IntText::TOO_WIDE;
      value = int64_t(r);
      return IntText::EXACT;
    }
    default: return IntText::EXACT;
  }
}

int32_t TField::asInteger() const { return saturate32(asInt64()); }

int64_t TField::asInt64() const {
  int64_t value = 0;
  if (exactInteger(value) == IntText::EXACT) return value;
  char const* s = text.c_str();
  while (isBlank(*s)) ++s;
  bool negative = type == ftReal ? real < 0 : type != ftInt64 && *s == '-';
  return negative ? INT64_MIN : INT64_MAX;
}

double TField::asReal() const {
  if (isNull) return 0;
  switch (type) {
    case ftString:
    case ftBlob: return readReal(text.c_str(), text.length());
    case ftInteger: return integer;
    case ftInt64: return outOfRange ? readReal(text.c_str(), text.length()) : double(int64);
    case ftReal: return real;
    default: return 0;
  }
}

Tdatetime TField::asDateTime() const { return isNull ? Tdatetime{} : datetime; }

KivString TField::asString() const {
  if (isNull) return KivString("null");
  switch (type) {
    case ftUnknown: return KivString("field type unknown");
    case ftString:
    case ftBlob: return text;
    case ftInteger: return itoa(int(integer));
    case ftInt64: return outOfRange ? text : itoa((long long)int64);
    case ftDateTime: return dt_to_str(datetime);
    case ftReal: return fixedText(real);
    default: return KivString("");
  }
}

// ---- TDataset -------------------------------------------------------------

TDataset::TDataset(TDatabase* db) {
  if (db) alias = db->alias;
  bind(db);
}

TDataset::TDataset(Interpreter* in, KivString const& name) : alias(name) {
  bind(found_database(in, name));
}

void TDataset::bind(TDatabase* db) {
  database = db;
  if (db) ++db->boundDatasets;
}

TDataset::~TDataset() {
  TDataset::close();
  for (TField*& f : fields) {
    delete f;
    f = nullptr;
  }
  if (!database) return;
  --database->boundDatasets;
  if (database->useCount <= 0 && database->boundDatasets <= 0) delete database;
}

int TDataset::open(bool flag) {
  if (isOpen) return 1;
  fieldCount = 0;
  error = KivString();
  if (!database || !database->connected) return 0;
  handle = database->open_query(sql, nullptr, flag);
  if (handle <= 0) return handle < 0 ? -1 : 0;
  int columns = database->fields_count(handle);
  if (columns > MAX_FIELDS) {
    database->close_query(handle);
    handle = 0;
    error = TOO_MANY_FIELDS_TEXT;
    return 0;
  }
  ++database->useCount;
  fieldCount = columns > 0 ? columns : 0;
  isOpen = true;
  fetch_fields();
  return handle;
}

void TDataset::set_sql(KivString const& text) { sql = text; }

void TDataset::close() {
  if (isOpen) {
    database->close_query(handle);
    --database->useCount;
    isOpen = false;
  }
  handle = 0;
}

void TDataset::fetch_fields() {
  if (!isOpen) return;
  for (int k = 0; k < fieldCount; ++k) {
    TField* f = database->get_field(handle, k, fields[k]);
    if (f != fields[k]) delete fields[k];
    fields[k] = f;
  }
}

int TDataset::records_count() { return isOpen ? database->records_count(handle) : 0; }

void TDataset::next() {
  if (!isOpen || database->eof(handle)) return;
  database->fetch_query(handle);
  fetch_fields();
}

void TDataset::first() {
  if (!isOpen) return;
  database->first(handle);
  fetch_fields();
}

void TDataset::last() {
  if (!isOpen) return;
  database->last(handle);
  fetch_fields();
}

void TDataset::get_at(int row) {
  if (!isOpen || row < 0 || row >= records_count()) return;
  database->get_at(handle, row);
  fetch_fields();
}

TField* TDataset::field_by_name(KivString const& name) {
  for (int k = 0; k < fieldCount; ++k)
    if (fields[k] && fields[k]->name == name) return fields[k];
  return nullptr;
}

bool TDataset::eof() { return isOpen ? database->eof(handle) : false; }

KivString TDataset::last_error() {
  if (!error.empty()) return error;
  return database ? database->last_error() : KivString(ALIAS_NOT_FOUND_TEXT);
}

// ---- TQuery ---------------------------------------------------------------

TQuery::~TQuery() {
  for (int k = 0; k < paramCount; ++k) delete params[k];
}

void* TQuery::operator new(size_t size) {
  if (size != sizeof(TQuery)) return ::operator new(size);
  void* p = querylist().getmem();
  if (!p) throw EOutOfMemory();
  return p;
}

void TQuery::operator delete(void* p, size_t size) {
  if (!p) return;
  if (size != sizeof(TQuery)) ::operator delete(p);
  else querylist().freemem(p);
}

bool TQuery::refuseParams() {
  if (paramsLost || paramOverflow) {
    error = paramOverflow ? INTEGER_OVERFLOW_TEXT : TOO_MANY_PARAMS_TEXT;
    return true;
  }
  for (int k = 0; k < paramCount; ++k) {
    if (params[k]->kind != ftReal || std::isfinite(params[k]->real)) continue;
    error = not_finite_param_text(params[k]->name);
    return true;
  }
  return false;
}

int TQuery::open(bool flag) {
  if (!database) return 0;
  if (isOpen) return 1;
  error = KivString();
  if (refuseParams()) return 0;
  sql = database->process_params(source, params, paramCount);
  return TDataset::open(flag);
}

void TQuery::set_sql(KivString const& text) {
  source = text;
  sql = KivString("");
}

void TQuery::set_param(TParam* param) {
  if (!param) return;
  for (int k = 0; k < paramCount; ++k) {
    if (params[k]->name == param->name) {
      delete params[k];
      params[k] = param;
      return;
    }
  }
  if (paramCount >= MAX_PARAMS) {
    delete param;
    paramsLost = true;
    return;
  }
  params[paramCount++] = param;
}

bool TQuery::canCancel() { return database ? database->canCancel() : false; }

void TQuery::doCancel() {
  if (database) database->doCancel();
}

int TQuery::exec_sql() {
  fieldCount = 0;
  if (!database || !database->connected) return 0;
  error = KivString();
  if (refuseParams()) return 0;
  sql = database->process_params(source, params, paramCount);
  return database->exec_query(sql);
}

namespace {

TParam* newParam(KivString const& name, FieldType kind) {
  auto* p = new TParam;
  p->name = name;
  p->kind = kind;
  return p;
}

}  // namespace

void TQuery::set_date_param(KivString const& name, char const* text) {
  set_date_param(name, str_to_dt(text));
}

void TQuery::set_date_param(KivString const& name, Tdatetime const& date) {
  TParam* p = newParam(name, ftDateTime);
  p->datetime = date;
  set_param(p);
}

void TQuery::set_int_param(KivString const& name, char const* text) {
  int64_t value = 0;
  if (text && leadingInt64(text, value, nullptr, 10) == IntText::TOO_WIDE) {
    paramOverflow = true;  // the statement is refused, not run with another number
    return;
  }
  if (value >= INT32_MIN && value <= INT32_MAX) set_int_param(name, int32_t(value));
  else set_param(name, value);
}

void TQuery::set_int_param(KivString const& name, int32_t value) {
  TParam* p = newParam(name, ftInteger);
  p->integer = value;
  set_param(p);
}

void TQuery::set_real_param(KivString const& name, char const* text) {
  set_real_param(name, text ? readReal(text, int(std::strlen(text))) : 0.0);
}

void TQuery::set_real_param(KivString const& name, double value) {
  TParam* p = newParam(name, ftReal);
  p->real = value;
  set_param(p);
}

void TQuery::set_str_param(KivString const& name, char const* text) {
  set_param(name, KivString(text ? text : ""), false);
}

void TQuery::set_str_param(KivString const& name, int32_t value) {
  set_param(name, itoa(int(value)), false);
}

void TQuery::set_str_param(KivString const& name, Tdatetime const& date) {
  set_param(name, dt_to_str(date), false);
}

void TQuery::set_null_param(KivString const& name) {
  TParam* p = newParam(name, ftUnknown);
  p->isNull = true;
  set_param(p);
}

void TQuery::set_param(KivString const& name) { set_null_param(name); }
void TQuery::set_param(KivString const& name, int32_t value) { set_int_param(name, value); }

void TQuery::set_param(KivString const& name, int64_t value) {
  TParam* p = newParam(name, ftInt64);
  p->int64 = value;
  set_param(p);
}

void TQuery::set_param(KivString const& name, char const* text) { set_str_param(name, text); }

void TQuery::set_param(KivString const& name, KivString const& text, bool byteString) {
  TParam* p = newParam(name, ftString);
  p->text = text;
  p->byteString = byteString;
  set_param(p);
}

void TQuery::set_param(KivString const& name, double value) { set_real_param(name, value); }
void TQuery::set_param(KivString const& name, Tdatetime const& date) { set_date_param(name, date); }
