#include "io/kivprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/date_misc.h"
#include "values/intvalues.h"
#include "values/realvalues.h"

// ---- format check -------------------------------------------------------------

namespace {

bool inLetterRange(char c) { return c >= 'A' && c <= 'z'; }

// True when nothing but a last-character '%' follows `from`.
bool noFurtherDirective(char const* from) {
  char const* p = strchr(from, '%');
  return !p || p[1] == '\0';
}

bool isIntType(VType t) { return t == 'i' || t == 'I'; }
bool isRealType(VType t) { return t == 'r' || t == 'R'; }
bool isStringType(VType t) { return t == 's' || t == 'S'; }

}  // namespace

bool validFormat(char const* format, VType type, char* buffer) {
  if (!format || !*format) return true;
  if (type == 'd') {
    TDateFormatItem items[MAX_DATE_FORMAT_ITEMS];
    int count = 0;
    parse_date_format(items, count, format);
    return count > 0;
  }
  char const* p = strchr(format, '%');
  if (!p) return true;
  if (p[1] == '\0') return true;
  ++p;
  for (; *p && !inLetterRange(*p); ++p) {
    // Arguments the caller does not give: never let the C library read them.
    if (*p == '*' || *p == '$') return false;
  }
  if (!*p) return false;
  char c = *p;
  if (isIntType(type) && strchr("CXcdiux", c)) return noFurtherDirective(p + 1);
  if (isRealType(type) && strchr("EGefg", c)) return noFurtherDirective(p + 1);
  // "%S" reads a wide-character string: a narrow text is never handed to it.
  if (isStringType(type) && c == 's') return noFurtherDirective(p + 1);
  if (type == 'e' && strncmp(p, "lld", 3) == 0) return noFurtherDirective(p + 3);
  if (type == 'e' && c == 'L' && buffer) {
    size_t head = static_cast<size_t>(p - format);
    memcpy(buffer, format, head);
    memcpy(buffer + head, "lld", 3);
    strcpy(buffer + head + 3, p + 1);
    // Only a rewritten format that is itself sound is handed back.
    if (!validFormat(buffer, 'e', nullptr)) buffer[0] = '\0';
  }
  return false;
}

// ---- digits of reals ------------------------------------------------------------

namespace {

// Digits of any finite double at the largest precision the engine asks for
// (an f item: 309 integer digits and 300 places) fit, with room for a carry.
int const NDIG = 640;
int const MaxRealPrecision = 300;
char cvtBuffer[NDIG + 2];

// 32-bit words of a binary number: the integer part of the largest double
// (1024 bits) or the fraction of the smallest (1074 bits).
int const ExactWords = 34;

// The exact decimal digits of a finite, non-negative double, made one at a
// time: the value is integer + fraction / 2^(32 * fractionWords).
class ExactDigits {
 public:
  explicit ExactDigits(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    int biased = static_cast<int>(bits >> 52) & 0x7FF;
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int shift = -1074;  // value = mantissa * 2^shift
    if (biased != 0) {
      mantissa |= uint64_t(1) << 52;
      shift = biased - 1075;
    }
    if (shift >= 0) {
      integerWords = place(integer, mantissa, shift);
      return;
    }
    int k = -shift;
    integerWords = 0;
    if (k < 64 && (mantissa >> k) != 0) integerWords = place(integer, mantissa >> k, 0);
    uint64_t fraction = k < 64 ? mantissa & ((uint64_t(1) << k) - 1) : mantissa;
    if (fraction == 0) return;
    fractionWords = (k + 31) / 32;
    place(this->fraction, fraction, 32 * fractionWords - k);
  }

  // Writes the digits of the integer part at the end of buffer[0..size) and
  // gives their count (0 for an integer part of 0); the integer part is used up.
  int integerDigits(char* buffer, int size) {
    int count = 0;
    while (integerWords > 0 && count < size) {
      // Divide by 10^9: nine digits from the right, the last group without leading zeros.
      uint64_t rest = 0;
      for (int i = integerWords - 1; i >= 0; --i) {
        uint64_t part = (rest << 32) | integer[i];
        integer[i] = static_cast<uint32_t>(part / 1000000000u);
        rest = part % 1000000000u;
      }
      while (integerWords > 0 && integer[integerWords - 1] == 0) --integerWords;
      uint32_t group = static_cast<uint32_t>(rest);
      for (int d = 0; d < 9 && count < size && (integerWords > 0 || group != 0); ++d) {
        buffer[size - 1 - count++] = static_cast<char>('0' + group % 10);
        group /= 10;
      }
    }
    return count;
  }

  bool fractionLeft() const { return fractionWords > 0; }

  // The next digit of the fraction: ten times the fraction, carried out of
  // its top word.
  int nextDigit() {
    uint64_t carry = 0;
    for (int i = low; i < fractionWords; ++i) {
      uint64_t part = static_cast<uint64_t>(fraction[i]) * 10 + carry;
      fraction[i] = static_cast<uint32_t>(part);
      carry = part >> 32;
    }
    while (low < fractionWords && fraction[low] == 0) ++low;
    if (low == fractionWords) fractionWords = 0;  // nothing but zeros follows
    return static_cast<int>(carry);
  }

 private:
  uint32_t integer[ExactWords] = {};
  uint32_t fraction[ExactWords] = {};
  int integerWords = 0;
  int fractionWords = 0;
  int low = 0;  // the fraction's lowest word that is not 0

  // Puts v * 2^shift into words; gives the number of words in use.
  static int place(uint32_t* words, uint64_t v, int shift) {
    int at = shift / 32;
    int bit = shift % 32;
    int used = 0;
    for (int i = 0; i < 3 && at + i < ExactWords; ++i) {
      int down = 32 * i - bit;  // v's bit at the word's bit 0
      uint64_t piece = i == 0 ? v << bit : down < 64 ? v >> down : 0;
      words[at + i] = static_cast<uint32_t>(piece);
      if (words[at + i]) used = at + i + 1;
    }
    return used;
  }
};

}  // namespace

char* st_cvt(double arg, int n, int& exponent, bool& negative, bool significant) {
  char* buf = cvtBuffer;
  if (n < 0) n = 0;
  if (n > NDIG - 2) n = NDIG - 2;
  negative = false;
  exponent = 0;
  buf[0] = '\0';
  if (!std::isfinite(arg)) {
    negative = arg < 0;
    return buf;
  }
  if (arg < 0) {
    negative = true;
    arg = -arg;
  }
  ExactDigits exact(arg);
  int p = exact.integerDigits(buf, NDIG);
  if (p > 0) memmove(buf, buf + NDIG - p, static_cast<size_t>(p));
  int r2 = p;
  int first = -1;  // a fraction digit already made
  if (p == 0 && exact.fractionLeft()) {
    // Zeros right after the point lower the exponent.
    while ((first = exact.nextDigit()) == 0) --r2;
  }
  exponent = r2;
  int last = significant ? n : n + r2;
  if (last < 0) {
    buf[0] = '\0';
    return buf;
  }
  while (p <= last && p < NDIG) {
    int digit = first >= 0 ? first : exact.fractionLeft() ? exact.nextDigit() : 0;
    first = -1;
    buf[p++] = static_cast<char>('0' + digit);
  }
  if (last >= NDIG) {
    buf[NDIG - 1] = '\0';
    return buf;
  }
  // Round half up at the last position.
  p = last;
  int q = last;
  buf[q] = static_cast<char>(buf[q] + 5);
  while (buf[q] > '9') {
    buf[q] = '0';
    if (q > 0) {
      ++buf[--q];
    } else {
      buf[q] = '1';
      ++exponent;
      if (!significant) {
        if (p > 0) buf[p] = '0';
        ++p;
      }
    }
  }
  buf[p] = '\0';
  return buf;
}

char* mecvt(double value, int n, int& exponent, bool& negative) {
  return st_cvt(value, n, exponent, negative, true);
}

char* mfcvt(double value, int n, int& exponent, bool& negative) {
  return st_cvt(value, n, exponent, negative, false);
}

char* cvt(double value, int ndigits, int flags, char& sign, int& decpt, char ch, int& length) {
  if (value == 0) value = 0;  // negative zero is zero
  if (ch == 'e' || ch == 'E') ++ndigits;
  bool negative = false;
  char* digits = ch == 'f' ? mfcvt(value, ndigits, decpt, negative) : mecvt(value, ndigits, decpt, negative);
  sign = negative ? '-' : '\0';
  int len = static_cast<int>(strlen(digits));
  while (len > 0 && digits[len - 1] == '0') --len;
  if (len == 0) {
    digits[0] = '0';
    len = 1;
    decpt = 1;
  }
  if ((ch != 'g' && ch != 'G') || (flags & PF_ALT)) {
    int full = ndigits;
    if (ch == 'f') {
      if (digits[0] == '0' && value != 0) decpt = 1 - ndigits;
      full += decpt;
    }
    if (full > NDIG) full = NDIG;
    if (value == 0 && full > 0) len = 1;
    while (len < full) digits[len++] = '0';
  }
  digits[len] = '\0';
  length = len;
  return digits;
}

int exponent(char* buffer, int e, char letter) {
  char* p = buffer;
  *p++ = letter;
  if (e < 0) {
    e = -e;
    *p++ = '-';
  } else {
    *p++ = '+';
  }
  if (e > 9) {
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + e % 10);
    while ((e /= 10) > 0);
    while (n > 0) *p++ = digits[--n];
  } else {
    *p++ = '0';
    *p++ = static_cast<char>('0' + e);
  }
  return static_cast<int>(p - buffer);
}

// ---- the engine -------------------------------------------------------------------

namespace {

// Widths and precisions above this fail the format instead of asking for an
// allocation of that size.
int const MaxWidth = 1000000;

char const* const BadArguments = "wrong argument(s) in  printf command";

// What a conversion takes from its argument.
enum ArgKind { ARG_INT, ARG_INT_SCALAR, ARG_REAL, ARG_CHAR, ARG_STRING };

// One item taken from the arguments.
struct Item {
  int64_t integer = 0;
  double real = 0;
  KivString text;
};

class Engine {
 public:
  Engine(int count, Value** args, Interpreter* in, int next) : count(count), args(args), in(in), next(next) {}

  bool run(char const* format, KivString& result);

 private:
  int count;
  Value** args;
  Interpreter* in;
  int next;           // the current argument
  int position = 0;   // next element of an array argument
  bool repeat = false;

  // Directive state.
  char flagSign = 0;
  int flags = 0;
  int width = 0;
  int precision = -1;

  Value* current() const {
    if (next >= count || !args[next]) return nullptr;
    return args[next]->getValue(in);
  }

  bool takeStar(int& n);
  int fetch(ArgKind kind, Item& item);
  bool readElement(Value* array, ArgKind kind, Item& item);
  bool convert(char ch, KivString& result);
  void formatInteger(char ch, int64_t v, KivString& result);
  void formatReal(char ch, double v, KivString& result);
  void emit(KivString& result, char const* text, int size, char sign, char hexLetter, int dprec, bool real);
};

void pad(KivString& out, int n, char c) {
  if (n > 0) out += times(c, n);
}

bool readNumber(char const*& p, int first, int& n) {
  long v = first;
  while (*p >= '0' && *p <= '9') {
    if (v <= MaxWidth) v = v * 10 + (*p - '0');
    ++p;
  }
  n = static_cast<int>(v > MaxWidth ? MaxWidth + 1 : v);
  return v <= MaxWidth;
}

bool Engine::takeStar(int& n) {
  Value* v = current();
  if (!v || v->type != 'i') return false;
  int64_t x = v->subtype == ST_BIGINT ? static_cast<BigIntValue*>(v)->value : static_cast<IntValue*>(v)->value;
  ++next;
  if (x > MaxWidth || x < -MaxWidth) return false;
  n = static_cast<int>(x);
  return true;
}

bool Engine::readElement(Value* array, ArgKind kind, Item& item) {
  // Typed arrays are read in place; their null marks are not consulted.
  if (auto* ints = dynamic_cast<IarrayValue*>(array)) {
    if (position >= ints->count()) return false;
    item.integer = ints->item(position);
    return true;
  }
  if (auto* reals = dynamic_cast<RarrayValue*>(array)) {
    if (position >= reals->count()) return false;
    item.real = reals->item(position);
    return true;
  }
  if (auto* texts = dynamic_cast<SarrayValue*>(array)) {
    if (position >= texts->count()) return false;
    item.text = texts->item(position);
    return true;
  }
  Value* e = array->at(position + 1, in);
  if (!e) return false;
  // A null item reads as the type's zero.
  if (e->type == 'i') item.integer = e->subtype == ST_BIGINT ? static_cast<BigIntValue*>(e)->value
                                                              : static_cast<IntValue*>(e)->value;
  else if (e->type == 'r') item.real = static_cast<RealValue*>(e)->value;
  else if (e->type == 's') item.text = e->asString(nullptr, nullptr);
  else if (kind == ARG_STRING) item.text = KivString("");
  e->release();
  return true;
}

// A real that holds a whole number of the 64-bit range, as that integer.
bool wholeReal(double x, int64_t& out) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0) || x != std::floor(x)) return false;
  out = static_cast<int64_t>(x);
  return true;
}

// 1: an item; 0: an array argument used up (nothing to write); -1: a
// missing argument or one of a type the conversion does not take. An
// integer conversion also takes reals that hold whole numbers.
int Engine::fetch(ArgKind kind, Item& item) {
  Value* v = current();
  if (!v) return -1;
  bool integral = kind == ARG_INT || kind == ARG_INT_SCALAR;
  VType scalar = kind == ARG_REAL ? 'r' : (kind == ARG_CHAR || kind == ARG_STRING) ? 's' : 'i';
  VType array = kind == ARG_INT ? 'I' : kind == ARG_REAL ? 'R' : kind == ARG_STRING ? 'S' : -1;
  bool wholeReals = integral && (v->type == 'r' || (kind == ARG_INT && v->type == 'R'));
  if (v->type == array || (wholeReals && v->type == 'R')) {
    if (position >= v->size(0, -1)) {
      ++next;
      position = 0;
      return 0;
    }
    if (!readElement(v, kind, item)) return -1;
    if (wholeReals && !wholeReal(item.real, item.integer)) return -1;
    ++position;
    repeat = true;
    return 1;
  }
  if (wholeReals) {
    if (!wholeReal(static_cast<RealValue*>(v)->value, item.integer)) return -1;
    ++next;
    return 1;
  }
  if (v->type != scalar) return -1;
  if (scalar == 'i') item.integer = v->subtype == ST_BIGINT ? static_cast<BigIntValue*>(v)->value
                                                            : static_cast<IntValue*>(v)->value;
  else if (scalar == 'r') item.real = static_cast<RealValue*>(v)->value;
  else item.text = v->asString(nullptr, nullptr);
  ++next;
  return 1;
}

// Writes one item in the classic order: blanks, sign or prefix, zeros,
// precision zeros, the text, trailing blanks.
void Engine::emit(KivString& out, char const* text, int size, char sign, char hexLetter, int dprec, bool real) {
  int realsz = dprec > size ? dprec : size;
  if (sign) ++realsz;
  else if (hexLetter) realsz += 2;
  if (!(flags & (PF_LADJUST | PF_ZEROPAD))) pad(out, width - realsz, ' ');
  if (sign) {
    out += sign;
  } else if (hexLetter) {
    out += '0';
    out += hexLetter;
  }
  if ((flags & (PF_LADJUST | PF_ZEROPAD)) == PF_ZEROPAD) pad(out, width - realsz, '0');
  pad(out, dprec - size, '0');
  if (!real && width > 0 && size > width) warn("width of a field '%d' less than real size '%d'\n", width, size);
  out.append(text, size);
  if (flags & PF_LADJUST) pad(out, width - realsz, ' ');
}

void Engine::formatInteger(char ch, int64_t v, KivString& out) {
  char sign = 0;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  unsigned base = 10;
  if (ch == 'd' || ch == 'i') sign = v < 0 ? '-' : flagSign;
  else if (ch == 'o') magnitude = static_cast<uint64_t>(v), base = 8;
  else if (ch == 'x' || ch == 'X') base = 16;
  if (precision >= 0) flags &= ~PF_ZEROPAD;
  char const* digitSet = ch == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[32];  // 64 bits in octal and a leading zero
  char* end = buffer + sizeof buffer;
  char* p = end;
  if (magnitude != 0 || precision != 0) {
    do *--p = digitSet[magnitude % base];
    while ((magnitude /= base) != 0);
  }
  if (ch == 'o' && (flags & PF_ALT) && (p == end || *p != '0')) *--p = '0';
  char hexLetter = (base == 16 && (flags & PF_ALT) && v != 0) ? ch : 0;
  emit(out, p, static_cast<int>(end - p), sign, hexLetter, precision, false);
}

void Engine::formatReal(char ch, double v, KivString& out) {
  char conversion = ch == 'F' ? 'f' : ch;  // F is f with INF and NAN in capitals, as in C
  int prec = precision < 0 ? 6 : precision;
  if (prec == 0 && (ch == 'g' || ch == 'G')) prec = 1;
  if (prec > MaxRealPrecision) prec = MaxRealPrecision;
  flags |= PF_FPT;
  char text[NDIG + 32];
  int n = 0;
  if (!std::isfinite(v)) {
    bool upper = ch == 'E' || ch == 'G' || ch == 'F';
    char const* word = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    char sign = (!std::isnan(v) && v < 0) ? '-' : flagSign;
    int saved = flags;
    flags &= ~PF_ZEROPAD;
    emit(out, word, 3, sign, 0, 0, true);
    flags = saved;
    return;
  }
  char sign = 0;
  int expt = 0, ndig = 0;
  char* cp = cvt(v, prec, flags, sign, expt, conversion, ndig);
  if (!sign) sign = flagSign;
  char style = conversion;  // 'e'-like letters, or 'f' / 'g' for the fixed styles
  if (ch == 'g' || ch == 'G') {
    if (expt < -3 || expt > prec) style = ch == 'g' ? 'e' : 'E';
    else style = 'g';
  }
  if (style == 'e' || style == 'E') {
    text[n++] = cp[0];
    if (ndig > 1 || (flags & PF_ALT)) {
      text[n++] = '.';
      memcpy(text + n, cp + 1, static_cast<size_t>(ndig - 1));
      n += ndig - 1;
    }
    n += exponent(text + n, expt - 1, style);
  } else if (v == 0) {
    text[n++] = '0';
    if (ndig > expt || (flags & PF_ALT)) {
      text[n++] = '.';
      for (int i = 1; i < ndig; ++i) text[n++] = '0';
    }
  } else if (expt > 0) {
    if (expt >= ndig) {
      memcpy(text, cp, static_cast<size_t>(ndig));
      n = ndig;
      for (int i = ndig; i < expt; ++i) text[n++] = '0';
      if (flags & PF_ALT) text[n++] = '.';
    } else {
      memcpy(text, cp, static_cast<size_t>(expt));
      n = expt;
      text[n++] = '.';
      memcpy(text + n, cp + expt, static_cast<size_t>(ndig - expt));
      n += ndig - expt;
    }
  } else {
    // Below 1: f counts places after the point, g significant digits.
    int zeros = -expt;
    int shown = ndig;
    if (style == 'f') {
      if (zeros > prec) zeros = prec;
      if (prec - zeros < shown) shown = prec - zeros;
    }
    text[n++] = '0';
    text[n++] = '.';
    for (int i = 0; i < zeros; ++i) text[n++] = '0';
    memcpy(text + n, cp, static_cast<size_t>(shown));
    n += shown;
  }
  emit(out, text, n, sign, 0, 0, true);
}

// Formats the item or items of one conversion; false on a bad argument.
bool Engine::convert(char ch, KivString& out) {
  ArgKind kind;
  switch (ch) {
    case 'd': case 'i': case 'u': case 'x': case 'X': kind = ARG_INT; break;
    case 'o': kind = ARG_INT_SCALAR; break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': kind = ARG_REAL; break;
    case 'c': kind = ARG_CHAR; break;
    default: kind = ARG_STRING; break;
  }
  do {
    repeat = false;
    Item item;
    int got = fetch(kind, item);
    if (got < 0) return false;
    if (got == 0) break;
    switch (kind) {
      case ARG_INT: case ARG_INT_SCALAR: formatInteger(ch, item.integer, out); break;
      case ARG_REAL: formatReal(ch, item.real, out); break;
      case ARG_CHAR: {
        char c = item.text.length() > 0 ? item.text.c_str()[0] : '\0';
        emit(out, &c, 1, 0, 0, 0, false);
        break;
      }
      case ARG_STRING: {
        int size = item.text.length();
        if (precision >= 0 && precision < size) size = precision;
        emit(out, item.text.c_str(), size, 0, 0, 0, false);
        break;
      }
    }
  } while (repeat);
  return true;
}

bool Engine::run(char const* fmt, KivString& out) {
  if (*fmt == '\r') ++fmt;
  for (;;) {
    char const* literal = fmt;
    while (*fmt && *fmt != '%') ++fmt;
    out.append(literal, static_cast<int>(fmt - literal));
    if (!*fmt) return true;
    ++fmt;
    flagSign = 0;
    flags = 0;
    width = 0;
    precision = -1;
    for (bool directive = true; directive;) {
      position = 0;
      repeat = false;
      char ch = *fmt;
      if (!ch) return true;
      ++fmt;
      switch (ch) {
        case ' ': if (!flagSign) flagSign = ' '; break;
        case '+': flagSign = '+'; break;
        case '#': flags |= PF_ALT; break;
        case '-': flags |= PF_LADJUST; break;
        case '0': flags |= PF_ZEROPAD; break;
        case '*': {
          int n;
          if (!takeStar(n)) return false;
          if (n < 0) {
            flags |= PF_LADJUST;
            n = -n;
          }
          width = n;
          break;
        }
        case '.':
          if (*fmt == '*') {
            ++fmt;
            int n;
            if (!takeStar(n)) return false;
            precision = n < 0 ? -1 : n;
          } else if (!readNumber(fmt, 0, precision)) {
            return false;
          }
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          if (!readNumber(fmt, ch - '0', width)) return false;
          break;
        case 'h': flags |= PF_SHORT; break;
        case 'l': flags |= PF_LONG; break;
        case 'q': flags |= PF_QUAD; break;
        case 'L': flags |= PF_LONGDBL; break;
        case 'D': case 'O': case 'U':
          flags |= PF_LONG;
          ch = static_cast<char>(ch - 'A' + 'a');
          [[fallthrough]];
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        case 'c': case 's':
          if (!convert(ch, out)) return false;
          directive = false;
          break;
        default:  // not a conversion: the character itself is the item
          emit(out, &ch, 1, 0, 0, 0, false);
          directive = false;
          break;
      }
    }
  }
}

}  // namespace

bool precPrintf(int count, Value** args, Interpreter* in, KivString& out, int index) {
  Value* f = index >= 0 && index < count && args[index] ? args[index]->getValue(in) : nullptr;
  if (!f) {
    kiv_wrer("%s", BadArguments);
    return false;
  }
  KivString format = f->asString(nullptr, nullptr);
  KivString result("");
  Engine engine(count, args, in, index + 1);
  if (!engine.run(format.c_str(), result)) {
    kiv_wrer("%s", BadArguments);
    return false;
  }
  out = result;
  return true;
}

// ---- the commands -------------------------------------------------------------------

namespace {

Value* voidOf(Interpreter* in) {
  Interpreter* run = in ? in : Current_Interpreter;
  return run ? run->voidValue : nullptr;
}

KivObjects* registry(Interpreter* in) {
  KIVShell* shell = sessionOf(in);
  return shell ? shell->rootList : nullptr;
}

// Stores `text` as a string value in s_out; `local` prefers a local s_out
// of the running function.
void storeOut(Interpreter* in, KivString const& text, bool local) {
  KivObjects* objects = registry(in);
  if (!objects) return;
  Value* v = newStringValue(text);
  if (!v) return;
  v->flags = VF_DEFAULT;
  v->incRef();
  if (local) objects->addUpdateVariableLocal(in, "s_out", v, false, false, true);
  else objects->addUpdateVariable(in, "s_out", v, false, false, true);
  v->release();
}

// The text s_out holds (local first), or null when it holds no string.
KivString currentOut(Interpreter* in) {
  KivObjects* objects = registry(in);
  Value* var = objects ? objects->getVariable("s_out", in) : nullptr;
  Value* v = var ? var->getValue(in) : nullptr;
  return v && v->type == 's' ? v->asString(nullptr, nullptr) : KivString::null;
}

// The first four bytes of a file as a little-endian number; false when the
// file cannot be opened or read.
bool readMarker(char const* name, uint32_t& marker) {
  int fd = open(name, O_RDONLY);
  if (fd < 0) return false;
  unsigned char bytes[4] = {0, 0, 0, 0};
  ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  if (n < 0) return false;
  marker = getLE32(reinterpret_cast<char const*>(bytes));
  return true;
}

bool isBinaryMarker(uint32_t marker) {
  static uint32_t const markers[] = {0x00505A4Du, 0x00905A4Du, 0x03C07FA0u, 0x464C457Fu, 0x808600CCu};
  for (uint32_t m : markers)
    if (m == marker) return true;
  return false;
}

}  // namespace

Value* runPrintf(int count, Value** args, Interpreter* in) {
  KivString text;
  if (precPrintf(count, args, in, text, 0)) {
    kivout.write(text);
    storeOut(in, text, false);
  }
  return voidOf(in);
}

Value* runSprintf(int count, Value** args, Interpreter* in, bool append) {
  KivString text;
  if (!precPrintf(count, args, in, text, 0)) return nullptr;
  if (append) {
    KivString before = currentOut(in);
    if (!before.isNull()) text = before + text;
  }
  storeOut(in, text, true);
  return voidOf(in);
}

Value* runFprintf(int count, Value** args, Interpreter* in, bool append, char const* file) {
  KivString name;
  if (file && *file) {
    name = file;
  } else if (count > 0 && args[0] && args[0]->getValue(in)) {
    name = args[0]->getValue(in)->asString(nullptr, nullptr);
  }
  if (name.length() == 0) {
    return kiv_wrer("bad or missing s_fileName. Usage:  fprintf [append] s_fileName \"format\" args ...");
  }
  int mode = O_RDWR | O_CREAT;
  if (append) {
    if (fileExist(name.c_str())) {
      uint32_t marker = 0;
      if (!readMarker(name.c_str(), marker)) return kiv_wrer("can not open file '%s'\n", name.c_str());
      if (isBinaryMarker(marker)) return kiv_wrer("can not append text to a binary file '%s'\n", name.c_str());
    }
    mode |= O_APPEND;
  } else {
    mode |= O_TRUNC;
  }
  int fd = open(name.c_str(), mode, 0600);
  if (fd < 0) return kiv_wrer("can not open file '%s'\n", name.c_str());
  KivString text;
  bool ok;
  {
    KivOut out(fd, true);
    ok = precPrintf(count, args, in, text, 1);
    if (ok) out.write(text);
  }  // flushed and closed here in every case
  (void)ok;
  return voidOf(in);
}
