/*
 * Formats printf-style text into a growing string, converts between numbers and text, and splits
 * delimited lines into typed columns. The formatting path parses each directive into a small text
 * of its own, takes its argument, if any, from the caller's list, and hands both to appendf, which
 * writes straight into the string's buffer. The integer readers share strtol32, so values hold at
 * the int limits instead of wrapping. Column parsing uses the same readers to settle each column's
 * type field by field. A process-wide flag, on while an ExactReals lives, selects the form of
 * reals that reads back unchanged.
 */
#include "foundation/kivts.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/stringarray.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"

// ---- appending formatted text ---------------------------------------------------

bool KivString::vappendf(int bound, char const* format, va_list args) {
  makePrivate();
  int len = p->length;
  if (bound < 0) bound = 0;
  // The sum is taken in 64 bits because len + bound could itself overflow an int before the
  // comparison.
  if (int64_t(len) + bound > INT_MAX - 2) throw EOutOfMemory();
  // The bound is only a first guess at the size. A good one lets the text go in with a single
  // pass; a low one costs a second pass below but loses nothing.
  if (!p->buffer || len + bound >= p->capacity) grow(len + bound);
  va_list ap;
  // Formatting consumes a va_list, so each pass works on a fresh copy and args stays unread for
  // the second one.
  va_copy(ap, args);
  int room = p->capacity - len;
  int n = vsnprintf(p->buffer + len, static_cast<size_t>(room), format, ap);
  va_end(ap);
  // The length has not been changed yet, so putting the NUL back at len restores the old text
  // exactly.
  if (n < 0) {
    p->buffer[len] = 0;
    return false;
  }
  // vsnprintf returns the full length without the NUL. With room 10, a text of 10 characters was
  // cut to 9, so equality counts as too long as well.
  if (n >= room) {  // longer than the bound: grow and format again, never cut
    if (int64_t(len) + n > INT_MAX - 2) throw EOutOfMemory();
    grow(len + n);
    va_copy(ap, args);
    vsnprintf(p->buffer + len, static_cast<size_t>(p->capacity - len), format, ap);
    va_end(ap);
  }
  p->length = len + n;
  return true;
}

bool KivString::appendf(int bound, char const* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = vappendf(bound, format, args);
  va_end(args);
  return ok;
}

// ---- the printf engine -------------------------------------------------------------

namespace {

// Widths and precisions above this fail the directive instead of asking for
// an allocation of that size.
int const MaxWidth = 1000000;

// One parsed directive: its text as handed to the C library (length
// modifiers removed where they would change the argument read) and its parts.
struct Directive {
  char text[48];
  int textLength = 0;
  int width = -1;
  char modifier = 0;  // 'h', 'l', 'L', 'I' (for I64) or 0
  char conversion = 0;
  bool tooWide = false;

  void add(char c) {
    // One byte is held back for the NUL, so the text is a valid C string after every add.
    if (textLength < static_cast<int>(sizeof text) - 1) text[textLength++] = c;
    text[textLength] = 0;
  }
};

int readNumber(char const*& q, Directive& d) {
  long v = 0;
  while (isdigit(static_cast<unsigned char>(*q))) {
    // Digits go on being consumed past the limit but no longer counted, so v stays at or below
    // 10000009 and cannot overflow however long the number is.
    if (v <= MaxWidth) v = v * 10 + (*q - '0');
    d.add(*q++);
  }
  if (v > MaxWidth) d.tooWide = true;
  return static_cast<int>(v);
}

// Parses the directive at q (just after '%'); false for a bad I64 modifier.
bool parseDirective(char const*& q, Directive& d) {
  d.add('%');
  // The test of *q comes first because strchr also finds the terminating NUL. One flag at most is
  // taken.
  if (*q && strchr(" #+-0", *q)) d.add(*q++);
  if (isdigit(static_cast<unsigned char>(*q))) d.width = readNumber(q, d);
  if (*q == '.') {
    d.add(*q++);
    // The precision's value is not kept: its digits go into the directive's text, and only an
    // excessive size is noted, through tooWide.
    readNumber(q, d);
  }
  // The modifier is recorded but not added to the text, so appendDirective decides whether the C
  // library sees it.
  if (*q == 'h' || *q == 'l' || *q == 'L') d.modifier = *q++;
  else if (*q == 'I') {
    if (q[1] != '6' || q[2] != '4') return false;
    d.modifier = 'I';
    q += 3;
  }
  d.conversion = *q;
  // A format ending in a lone '%' leaves q on the NUL and the conversion 0, which appendDirective
  // skips: "50%" prints "50".
  if (*q) ++q;
  return true;
}

// Formats one directive with its argument; the rules for the bound and the
// argument taken follow the conversion letter.
bool appendDirective(KivString& out, Directive& d, va_list& ap) {
  int bound = d.width >= 0 ? d.width : 40;
  switch (d.conversion) {
    case 'e': case 'E': case 'g': case 'G': case 'f': {
      int w = d.width;
      if (d.conversion != 'f' && w < 40) w = 40;
      d.add(d.conversion);
      // The longest plain "%f", the negative of DBL_MAX, takes a sign, 309 digits, the point and 6
      // decimals, 317 in all, so 318 fits it in one pass. A larger precision is handled by the
      // regrowth in vappendf.
      return out.appendf(w > 317 ? w : 318, d.text, va_arg(ap, double));
    }
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      // Of the modifiers only 'h' reaches the C library, where it narrows the value: 70000 under
      // "%hd" prints 4464. The others are dropped because the argument is read as an int.
      if (d.modifier == 'h') d.add('h');
      d.add(d.conversion);
      return out.appendf(bound, d.text, va_arg(ap, int));
    case 'p': {
      // A 32-bit value as the 32-bit C library printed a pointer.
      int v = va_arg(ap, int);
      if (v == 0) {
        d.add('s');
        return out.appendf(bound, d.text, "(nil)");
      }
      // Rebuilds the directive with '#' placed right after the '%', keeping the flag and width:
      // "%8p" becomes "%#8x", and 255 prints as "0xff" behind four blanks.
      Directive hex;
      hex.add('%');
      hex.add('#');
      for (int i = 1; i < d.textLength; ++i) hex.add(d.text[i]);
      hex.add('x');
      return out.appendf(bound, hex.text, v);
    }
    case 'c':
      if (d.modifier == 'l') return true;
      d.add('c');
      return out.appendf(bound, d.text, va_arg(ap, int));
    case 's': {
      if (d.modifier == 'l') return true;
      char const* text = va_arg(ap, char const*);
      if (!text) text = "";
      // The text's real length sizes the first pass, so a long string is normally formatted once.
      // The cap keeps length + 1 inside an int; a text that long then makes vappendf throw.
      int length = static_cast<int>(strnlen(text, INT_MAX - 2));
      d.add('s');
      return out.appendf(d.width > length + 1 ? d.width : length + 1, d.text, text);
    }
    case 'n':
      return false;  // never writes through an argument
    default:
      return true;  // skipped: prints nothing, takes no argument
  }
}

}  // namespace

bool KivString::vsprintf(char const* format, va_list args) {
  // The format or an argument may be this string's own text: keep the old
  // header alive, so that the new text goes to a fresh one.
  KivString old(*this);
  *this = "";
  if (!format) return true;
  va_list ap;
  // Every directive draws from this one copy, passed on by reference so that each continues where
  // the last stopped. The caller's own list is left unread.
  va_copy(ap, args);
  bool ok = true;
  char const* run = format;
  char const* q = format;
  while (*q && ok) {
    if (*q != '%') {
      ++q;
      continue;
    }
    // The run is written up to and including the first '%', and the second is stepped over: "5%%x"
    // gives the run "5%", then a new run starting at "x".
    if (q[1] == '%') {  // one '%' joins the literal run
      appendBytes(run, static_cast<int>(q + 1 - run));
      q += 2;
      run = q;
      continue;
    }
    appendBytes(run, static_cast<int>(q - run));
    ++q;
    Directive d;
    // A refused directive ends the formatting, and the text written so far stays in this string;
    // printf discards it, while callers of vsprintf and sprintf still see it.
    if (!parseDirective(q, d) || d.tooWide) {
      ok = false;
      break;
    }
    run = q;
    ok = appendDirective(*this, d, ap);
  }
  if (ok) appendBytes(run, static_cast<int>(strlen(run)));
  va_end(ap);
  return ok;
}

bool KivString::sprintf(char const* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = vsprintf(format, args);
  va_end(args);
  return ok;
}

KivString KivString::printf(char const* format, ...) {
  va_list args;
  va_start(args, format);
  KivString result;
  bool ok = result.vsprintf(format, args);
  va_end(args);
  return ok ? result : KivString();
}

// ---- text to number ----------------------------------------------------------------

// strtol as the 32-bit C library gave it: saturated at the int limits.
static int strtol32(char const* text, char** end, int base) {
  // strtoll holds at its own limits too, so a number of any length ends up clamped: "3000000000"
  // gives 2147483647.
  long long v = strtoll(text, end, base);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int KivString::toInt(bool* ok) const {
  char const* text = c_str();
  char* end;
  int v = strtol32(text, &end, 10);
  // ok tells only that the whole text was consumed. Empty text therefore reads as 0 with ok true,
  // which narrowType relies on for blank cells, and "12 " fails for its trailing blank.
  if (ok) *ok = end == text + length();
  return v;
}

double KivString::toDouble(bool* ok) const {
  char const* text = c_str();
  char* end;
  double v = strtod(text, &end);
  if (ok) *ok = end == text + length();
  return v;
}

bool KivString::fromString(char const* text, int, int* cursor, int& value) {
  char const* start = text + *cursor;
  char* end;
  int v = strtol32(start, &end, 0);
  // strtol32 returns the int limits for anything beyond them, so both limits are refused, even
  // when written exactly. On failure neither value nor the cursor has moved. Base 0 reads "0x1F"
  // as 31 and "010" as 8.
  if (end == start || v == INT_MAX || v == INT_MIN) return false;
  value = v;
  *cursor += static_cast<int>(end - start);
  return true;
}

bool KivString::fromString(char const* text, int, int* cursor, double& value) {
  char const* start = text + *cursor;
  char* end;
  double v = strtod(start, &end);
  // An overflow comes back from strtod as an infinity and is refused here. A NaN compares false
  // and passes.
  if (end == start || fabs(v) > DBL_MAX) return false;
  value = v;
  *cursor += static_cast<int>(end - start);
  return true;
}

// ---- number to text ----------------------------------------------------------------

KivString itoa(int v) {
  char text[16];
  int n = snprintf(text, sizeof text, "%d", v);
  return n < 0 ? KivString::null : KivString(text, n);
}

int upboundFormattedIntWidth(char const* format, bool* accepted) {
  bool dummy;
  if (!accepted) accepted = &dummy;
  if (!format || !*format) {
    *accepted = false;
    return 0;
  }
  // The bound adds up literal characters, flags and width. For "id %5d." it is 3 for "id ", 5 for
  // the width and 1 for the point, 9 in all.
  int bound = 0;
  char const* q = format;
  while (*q && *q != '%') {
    ++bound;
    ++q;
  }
  if (!*q) {  // no directive at all
    *accepted = false;
    return bound;
  }
  ++q;
  for (; *q && !isalnum(static_cast<unsigned char>(*q)); ++q) {
    if (*q == '*') return 0;  // a width from the arguments: refused
    ++bound;
  }
  if (!*q) {
    *accepted = false;
    return bound;
  }
  if (isdigit(static_cast<unsigned char>(*q))) {
    long width = 0;
    while (isdigit(static_cast<unsigned char>(*q))) {
      if (width <= MaxWidth) width = width * 10 + (*q - '0');
      ++q;
    }
    if (width > MaxWidth) return 0;
    bound += static_cast<int>(width);
  } else {
    bound += 30;
  }
  // The letter must follow the flags or width directly, so a length modifier, or a precision after
  // a width, as in "%5.3d", is refused.
  if (!*q || !strchr("diuxXcC", *q)) return 0;
  for (++q; *q; ++q) {
    ++bound;
    if (*q == '%') {
      if (q[1] != '%') {  // a second directive
        *accepted = false;
        return bound;
      }
      ++q;
    }
  }
  *accepted = true;
  return bound;
}

KivString itoa(int v, char const* format) {
  // Must start false: the refusals that return 0 leave the flag as the caller set it.
  bool accepted = false;
  int bound = upboundFormattedIntWidth(format, &accepted);
  if (!accepted) return itoa(v);
  KivString result("");
  if (!result.appendf(bound, format, v)) return itoa(v);
  return result;
}

KivString xtoa(int v) {
  char text[16];
  // The cast prints negative values as their 32-bit pattern, so -1 gives "ffffffff".
  int n = snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
  return KivString(text, n);
}

KivString itob(int v, int n) {
  KivString result("");
  // The lowest bit comes first: itob(6, 4) gives "0110". Positions from 32 up give '0', and they
  // are tested before the shift, which is undefined at that width.
  for (int i = 0; i < n; ++i) result += (i < 32 && (static_cast<uint32_t>(v) >> i & 1)) ? '1' : '0';
  return result;
}

KivString ftoa(double x, char const* format) {
  char text[1100];
  return KivString(dtoa(x, text, sizeof text, format));
}

namespace {
bool exactRealsFlag = false;
}

bool exactRealsOn() { return exactRealsFlag; }
// The former state is saved and put back by the destructor, so a nested object does not switch the
// mode off for the one around it.
ExactReals::ExactReals() : outer(exactRealsFlag) { exactRealsFlag = true; }
ExactReals::~ExactReals() { exactRealsFlag = outer; }

char const* const DefaultRealFormat = "%f";

bool exactRealReplaces(KivString const& classFormat) {
  return exactRealsFlag && (classFormat.isNull() || classFormat == DefaultRealFormat);
}

KivString exactReal(double x) {
  char text[40];
  std::to_chars_result r = std::to_chars(text, text + sizeof text - 2, x);
  int n = int(r.ptr - text);
  // The two bytes held back above take the ".0": 5 becomes "5.0". A text with a point or an
  // exponent already reads as a real, and infinities and NaN stay as they are.
  if (std::isfinite(x) && !std::memchr(text, '.', size_t(n)) && !std::memchr(text, 'e', size_t(n))) {
    text[n++] = '.';
    text[n++] = '0';
  }
  return KivString(text, n);
}

KivString ftoa(float x, char const* format) { return ftoa(static_cast<double>(x), format); }

// ---- comma-separated lines --------------------------------------------------------

namespace {

// A field without its enclosing double quotes, doubled quotes made single.
KivString unquoteField(KivString const& field) {
  char const* s = field.c_str();
  int from = 0, to = field.length();
  if (to > 0 && s[0] == '"') from = 1;
  // The test against from keeps a field of one lone quote from having it removed twice. Opening
  // and closing quotes are dropped independently. With the loop below, "a ""b""" becomes a "b".
  if (to > from && s[to - 1] == '"') --to;
  KivString out("");
  for (int i = from; i < to; ++i) {
    out += s[i];
    if (s[i] == '"' && i + 1 < to && s[i + 1] == '"') ++i;
  }
  return out;
}

// Column types: 42 undecided, 13 integer, 15 real, 17 text, 41 molecule.
int narrowType(int type, KivString const& field) {
  // Types only widen, so text is final. A column holding 1, 2.5 and x goes 42, 13, 15, 17; a
  // molecule column that meets a field without the end mark also becomes text.
  if (type == 17) return 17;
  if ((type == 41 || type == 42) && field.index("M  END") >= 0) return 41;
  bool ok = false;
  if (type == 42 || type == 13) {
    field.toInt(&ok);
    if (ok) return 13;
  }
  if (type == 13 || type == 15 || type == 42) {
    field.toDouble(&ok);
    if (ok) return 15;
  }
  return 17;
}

}  // namespace

void parse_csv(StringArray& lines, char const* delimiter, Array<StringArray*>* columns, StringArray* fields,
               Array<int>& types, Array<int>* widths, bool header) {
  if (lines.count == 0) return;
  KivRegex separator(delimiter, false);
  if (separator.compile(10) != 0) return;
  StringArray first;
  split(lines[0], &first, separator, true);
  int columnCount = first.count;
  if (columnCount == 0) return;
  // New columns go after those already in the list, so one list can collect several calls; base is
  // where this call's columns start.
  int base = columns ? columns->count : 0;
  if (columns)
    for (int k = 0; k < columnCount; ++k) columns->insertAt(columns->count, new StringArray());
  // Types passed in by the caller are kept and narrowed further. Their count, not the first
  // line's, then sets how many fields of each row are looked at.
  if (types.count == 0)
    for (int k = 0; k < columnCount; ++k) types.insertAt(types.count, 42);
  if (widths && widths->count == 0)
    for (int k = 0; k < columnCount; ++k) widths->insertAt(widths->count, 0);

  for (int row = 0; row < lines.count; ++row) {
    StringArray line;
    split(lines[row], &line, separator, true);
    for (int k = 0; k < types.count; ++k) {
      StringArray* column = columns && k < columnCount ? (*columns)[base + k] : nullptr;
      if (k >= line.count) {
        // A short row is padded so that all columns keep one entry per line. The padding affects
        // neither type nor width and is not added to fields.
        if (column) column->insertAt(column->count, KivString(""));
        continue;
      }
      KivString field = unquoteField(line[k]);
      if (column) column->insertAt(column->count, field);
      if (fields) fields->insertAt(fields->count, field);
      // A header name would turn a numeric column into text, so the first row is left out here,
      // though it still counts for the width below.
      if (!(header && row == 0)) types[k] = narrowType(types[k], field);
      if (widths && k < widths->count && field.length() > (*widths)[k]) (*widths)[k] = field.length();
    }
  }
}

void parse_csv(KivString const& text, char const* delimiter, Array<StringArray*>& columns, Array<int>& types,
               bool header) {
  KivRegex newline("\n", false);
  if (newline.compile(10) != 0) return;
  StringArray lines;
  split(text, &lines, newline, true);
  parse_csv(lines, delimiter, &columns, nullptr, types, nullptr, header);
}

void free_csv_buffer(Array<StringArray*>& columns) {
  for (int k = 0; k < columns.count; ++k) delete columns[k];
  columns.Delete(0, columns.count);
}
