/*
 * Carries out the script operations on one text of any bytes: indexing, editing, operators,
 * comparisons, conversions and packets. Operators such as add, mul and match first ask unshared()
 * for a target, so a value held once is changed in place and a value held by others is copied; the
 * assigning forms work on this value directly. Null is the answer when an operand does not fit,
 * and an operator that made a copy releases it first. Pattern operations go through getPattern,
 * which either lends a regular-expression value's own expression or compiles a new one the caller
 * must delete.
 */
#include "arrays/stringvalues.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "arrays/larrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "values/interpreterstate.h"
#include "values/rangevalues.h"
#include "values/valuesession.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

// ---------------------------------------------------------------------------
// Factory of the value model

Value* newStringValue(KivString const& text, Interpreter* fast, int32_t subtype) {
  // Only plain strings use the pool of fast; a regular expression or a blob is allocated normally
  // even when an interpreter is given. Without an interpreter a plain string is too.
  switch (subtype) {
    case ST_REGEXP: return new RegexpStringValue(text, 0);
    case ST_BLOB: return new BlobValue(text);
    default: return fast ? static_cast<Value*>(new (fast) FastStringValue(fast, text)) : new StringValue(text);
  }
}

namespace {

// Characters and numbers share type 'i' and differ by subtype alone. The split matters when
// joining: character 65 appends the byte "A", the plain integer 65 appends the digits "65".
bool isChar(Value* v) { return v && v->type == 'i' && v->subtype == ST_CHAR; }
bool isPlainInt(Value* v) { return v && v->type == 'i' && v->subtype != ST_CHAR; }
// Null for a null value, for another type, and for a value tagged 's' that is not a StringValue,
// so callers need one test only.
StringValue* asStr(Value* v) { return (v && v->type == 's') ? dynamic_cast<StringValue*>(v) : nullptr; }

// The text up to its first NUL byte.
KivString upToNul(KivString const& s) { return KivString(s.c_str(), (int)strnlen(s.c_str(), (size_t)s.length())); }

// Drops a working copy made for a failed operation.
Value* dropCopy(StringValue* target, StringValue* self) {
  // The target may be self, when unshared() made no copy; that one belongs to its holders and must
  // not be released here.
  if (target != self) target->release();
  return nullptr;
}

// Turns a three-way result d (negative, zero, positive) into the answer for one relation. The
// numbers 0 to 3 are those ls, lse, gt and gte hand to compareWith.
bool holds(int d, int relation) {
  switch (relation) {
    case 0: return d < 0;
    case 1: return d <= 0;
    case 2: return d > 0;
    default: return d >= 0;
  }
}

KivString trimmed(KivString const& s) {
  // Trim changes the text it is called on, so it gets a copy and the value's own text stays as it
  // was.
  KivString t = s;
  t.Trim(1);
  return t;
}

}  // namespace

KivRegex* getPattern(StringValue* s, bool& owned, int& error, bool literal) {
  // Set before anything can fail, so a caller that gets null has nothing to delete.
  owned = false;
  error = 0;
  if (s->isRegexp()) {
    RegexpStringValue* r = static_cast<RegexpStringValue*>(s);
    // The pattern was compiled when the value was made, and a failure was only stored then; it is
    // reported here, at each use. The literal argument has no effect on such a value.
    error = r->compileResult;
    if (error) {
      KivRegex::RegError(error);
      return nullptr;
    }
    // Lent, not given: the expression goes when the value s is destroyed or compiles its pattern
    // again.
    return r->regex;
  }
  // The text with its length (zero bytes count), compiled with its own
  // flags, or as literal text only.
  KivString pattern = s->text;
  KivRegex* regex = new KivRegex(pattern, false);
  error = regex->compile(literal ? (int)RegexLiteral : 0);
  if (error) {
    KivRegex::RegError(error);
    delete regex;
    return nullptr;
  }
  owned = true;
  return regex;
}

// ---------------------------------------------------------------------------
// StringValue: life and copies

StringValue::StringValue(KivString const& t, unsigned int f) : BaseArrayValue(f, 's'), text(t), singleQuoted(0) {}

StringValue::StringValue(char const* t, unsigned int f)
    : BaseArrayValue(f, 's'), text(t ? t : ""), singleQuoted(0) {}

bool StringValue::isRegexp() { return false; }

Value* StringValue::makeCopy() {
  // A plain string whatever the class of this value, unless a subclass overrides the method as
  // fast strings and blobs do.
  StringValue* copy = new StringValue(text);
  copy->singleQuoted = singleQuoted;
  copy->attlist = copyAttList();
  return copy;
}

Value* StringValue::makeFastCopy(Interpreter* in) {
  if (!in) return makeCopy();
  StringValue* copy = new (in) FastStringValue(in, text);
  copy->attlist = copyAttList();
  return copy;
}

Value* StringValue::makeEmpty() { return new StringValue(KivString("")); }
// Callers are told this is no array, although positions, ranges, insertion and deletion work on
// its bytes.
int StringValue::isArray() { return 0; }
int StringValue::size(int, int) { return text.length(); }
Value* StringValue::length() { return new IntValue(text.length()); }

// Callers compare the result with this to learn whether a copy was made, which they must release
// if the operation then fails. The cast relies on every makeCopy of a string class returning a
// StringValue.
StringValue* StringValue::unshared() { return refcount > 1 ? static_cast<StringValue*>(makeCopy()) : this; }

// ---------------------------------------------------------------------------
// Text and type information

KivString StringValue::objInfo() {
  KivString info("(");
  info += itoa(text.length());
  info += " bytes";
  // The length is passed to memchr, so zero bytes inside the text are found. The three bytes a,
  // NUL, b give "(3 bytes, contains \0)".
  if (memchr(text.c_str(), 0, (size_t)text.length())) info += ", contains \\0";
  info += ")";
  return info;
}

char const* StringValue::getDefName() { return "s_out"; }
char const* StringValue::getDefFileName() { return "stdin"; }
char const* StringValue::getTypePrefix() { return "#>s"; }
int StringValue::isBinWritable() { return 1; }
int StringValue::isTextWritable() { return 1; }

// ---------------------------------------------------------------------------
// Indexing and changes of the bytes

Value* StringValue::at(int p, Interpreter*) {
  int n = text.length();
  // Positions are 1-based from here on, hence q - 1 for the byte. On an empty text no q passes the
  // test below.
  int32_t q = resolvePosition(p, n);
  if (q < 1 || q > n) return rangeError(q, true);
  // The byte is read as unsigned, so character codes run from 0 to 255 and not below zero. The
  // result carries a reference for the caller.
  return (new CharValue((unsigned char)text[q - 1]))->incRef();
}

Value* StringValue::At(Value* index, Interpreter* in) {
  if (index && index->type == ':') {
    RangeValue* range = dynamic_cast<RangeValue*>(index);
    if (!range) return nullptr;
    int from = range->from, to = range->to;
    if (!checkRange(from, to, text.length(), true)) return rangeError(-1, true);
    // Both ends are 1-based and included: 2 to 4 takes three bytes from offset 1. A range whose
    // end lies before its start gives an empty string.
    KivString part = to < from ? KivString("") : text.at(from - 1, to - from + 1);
    return (new StringValue(part))->incRef();
  }
  if (index && index->type == 'i') return at(scriptPosition(index, text.length()), in);
  return BaseArrayValue::At(index, in);
}

int StringValue::set_at(int p, Value* v) {
  int n = text.length();
  int32_t q = resolvePosition(p, n);
  // The position is checked before v is looked at, so a bad position is reported even when v is
  // null.
  if (q < 1 || q > n) {
    rangeError(q, true);
    return 0;
  }
  if (!v) return 0;
  if (v->type == 'i') {
    int64_t x = int64Of(v);
    // Tested in 64 bits before anything is written, so 256 is refused instead of being cut to 0.
    if (x < 0 || x > 255) {
      kiv_wrer("Assigning value is not in the range 0:255\n");
      return 0;
    }
    text.data()[q - 1] = (char)x;
    return 1;
  }
  if (StringValue* s = asStr(v)) {
    // A single byte overwrites in place and keeps the length. Any other length replaces the one
    // byte by the whole text: "XY" at position 2 of "abc" gives "aXYc", and an empty string
    // removes the byte.
    if (s->text.length() == 1) {
      char c = s->text[0];
      text.data()[q - 1] = c;
    } else {
      KivString bytes = s->text;  // v may be this very value
      text.del(q - 1, 1);
      text.ins(q - 1, bytes.c_str(), bytes.length());
    }
    return 1;
  }
  // Values that are neither integers nor strings are converted to text, of which only the first
  // byte is stored. That byte is read before the converted value is released, as the release may
  // free its text.
  Value* held = v->getValue(nullptr);
  Value* converted = held ? held->convert('s', nullptr) : nullptr;
  if (!converted) return 0;
  StringValue* s = asStr(converted);
  if (!s) {
    releaseTemp(converted);
    kiv_wrer("cannot convert to string\n");
    return 0;
  }
  char c = s->text[0];
  releaseTemp(converted);
  text.data()[q - 1] = c;
  return 1;
}

int StringValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  // Told before the index is examined, so it happens for failed assignments as well.
  itemsChanged();
  if (index && index->type == ':') {
    StringValue* s = asStr(v);
    RangeValue* range = dynamic_cast<RangeValue*>(index);
    if (!s || !range) return 0;
    int from = range->from, to = range->to;
    if (!checkRange(from, to, text.length(), true)) {
      rangeError(to, true);
      return 0;
    }
    // Copied before the deletion below, because v may be this very value. What follows a zero byte
    // in the assigned text is left out.
    KivString bytes = upToNul(s->text);
    // The new bytes need not match the range in length: "XYZ" put over 2 to 3 of "abcd" gives
    // "aXYZd". With the end before the start nothing is deleted and the text is inserted before
    // position from.
    if (to >= from) text.del(from - 1, to - from + 1);
    text.ins(from - 1, bytes.c_str(), bytes.length());
    return 1;
  }
  if (index && index->type == 'i') return set_at(scriptPosition(index, text.length()), v);
  return BaseArrayValue::setIndValue(index, v, in);
}

int StringValue::Insert(Value* v, char const*, int pos, bool) {
  int n = text.length();
  // Here pos is a 0-based offset, unlike the script positions above: 0 inserts in front, the
  // length or -1 at the end.
  if (pos == -1) pos = n;
  if (pos < 0 || pos > n || !v) return 0;
  Value* converted = v->convert('s', nullptr);
  if (!converted) return 0;
  StringValue* s = asStr(converted);
  if (!s) {
    releaseTemp(converted);
    kiv_wrer("cannot convert to string\n");
    return 0;
  }
  // The bytes are copied out before the converted value is released and before the text changes,
  // which also covers inserting a value into itself.
  KivString bytes = upToNul(s->text);
  releaseTemp(converted);
  text.ins(pos, bytes.c_str(), bytes.length());
  return 1;
}

int StringValue::Delete(int pos, int count, int) {
  // Deleting nothing succeeds whatever pos is, even on an empty text; otherwise pos must be the
  // 0-based offset of an existing byte.
  if (count == 0) return 1;
  if (pos < 0 || pos >= text.length() || count < 0) return 0;
  text.del(pos, count);
  return 1;
}

int StringValue::compareKey(int pos, Value* key) {
  int byte;
  StringValue* s = asStr(key);
  if (key && key->type == 'i')
    byte = (signed char)(int32Of(key) & 255);
  else if (s && s->text.length() == 1)
    byte = (signed char)s->text[0];
  else
    return -1;
  // Both sides are taken as signed bytes, so an integer key 200 and a stored byte 200 both become
  // -56 and compare equal. The offset pos is not checked here. A key that is neither an integer
  // nor a one-byte string has already given -1, the same answer as a smaller byte.
  return (int)(signed char)text[pos] - byte;
}

// ---------------------------------------------------------------------------
// Operators

Value* StringValue::add(Value* v) {
  if (!v) return nullptr;
  if (v->type == 'S') return prefixItems(v);
  // Operands are refused before unshared() is called, so a refusal costs no copy.
  bool handled = v->type == 's' || v->type == 'i' || v->type == 'd' || v->type == 'l';
  if (!handled) return nullptr;
  StringValue* target = unshared();
  try {
    // The operand's text is taken as a KivString of its own before appending, since v may be the
    // value being extended.
    if (StringValue* s = asStr(v))
      target->text += KivString(s->text);
    else if (isChar(v))
      target->text += (char)(int32Of(v) & 255);
    else if (isPlainInt(v))
      target->text += itoa(int64Of(v));
    else if (v->type == 'd' || v->type == 'l')
      target->text += v->asString(nullptr, nullptr);
    else
      return dropCopy(target, this);
  } catch (...) {
    if (target != this) target->release();  // the copy goes when the text does not fit
    throw;
  }
  return target;
}

// The text put in front of every string of the array (of a copy while
// others hold it); the array is the result.
Value* StringValue::prefixItems(Value* v) {
  // An array held once is changed in place and returned itself, so the caller must compare the
  // result with v before releasing either.
  SarrayValue* array = dynamic_cast<SarrayValue*>(v->refcount > 1 ? v->makeCopy() : v);
  if (!array) return nullptr;
  for (int k = 0; k < array->count(); ++k) array->strings->items[k] = text + array->strings->items[k];
  array->itemsChanged();
  return array;
}

Value* StringValue::addAssign(Value* v, Interpreter* in) {
  if (!v) return nullptr;
  // Unlike add, this changes the text even while others hold the value, and they all see the
  // result.
  if (isChar(v)) {
    text += (char)(int32Of(v) & 255);
  } else if (isPlainInt(v)) {
    text += itoa(int64Of(v));
  } else if (StringValue* s = asStr(v)) {
    text += KivString(s->text);
  } else {
    // Other types go through their string conversion; the converted text is appended before its
    // value is released.
    Value* converted = v->asStringValue(in);
    StringValue* t = asStr(converted);
    if (!t) {
      releaseTemp(converted);
      return nullptr;
    }
    text += t->text;
    releaseTemp(converted);
  }
  return this;
}

Value* StringValue::mul(Value* v) {
  if (!v || v->type != 'i') return nullptr;
  StringValue* target = unshared();
  try {
    // The repetition itself is done by mulAssign on the target, which is this value or a fresh
    // copy; null from it means the target's text was not changed.
    if (!target->mulAssign(v, nullptr)) return dropCopy(target, this);
    return target;
  } catch (...) {
    if (target != this) target->release();  // the copy goes when the text does not fit
    throw;
  }
}

Value* StringValue::mulAssign(Value* v, Interpreter*) {
  if (!v || v->type != 'i') return nullptr;
  int32_t n;
  if (!int32Checked(v, n)) return nullptr;  // a count past 32 bits
  // A negative count repeats the inverted text: -3 gives three copies of it. INT32_MIN has no
  // positive counterpart in 32 bits, so INT32_MAX stands in for its negation.
  KivString repeated = n >= 0 ? text.repeat(n) : text.invert().repeat(n == INT32_MIN ? INT32_MAX : -n);
  if (repeated.isNull()) return nullptr;  // interrupted: the text stays
  text = repeated;
  return this;
}

Value* StringValue::match(Value* v) {
  if (!asStr(v)) return nullptr;
  // With no other holder the target is this value, whose text is then replaced by the part that
  // matched.
  StringValue* target = unshared();
  if (!target->matchAssign(v, nullptr)) return dropCopy(target, this);
  return target;
}

Value* StringValue::matchAssign(Value* v, Interpreter*) {
  StringValue* pattern = asStr(v);
  if (!pattern) return nullptr;
  bool owned = false;
  int error = 0;
  KivRegex* regex = getPattern(pattern, owned, error, false);
  if (!regex) return nullptr;
  int matchLength = 0;
  int at = text.index(*regex, matchLength, 0);
  if (owned) delete regex;
  // The text becomes the matched part: "abc123" matched by "[0-9]+" is found at offset 3 with
  // length 3 and leaves "123". No match leaves an empty text. The old text is needed until here,
  // so it is assigned last.
  text = at == KivString::npos ? KivString("") : text.at(at, matchLength);
  return this;
}

Value* StringValue::nmatch(Value* v) {
  Value* r = match(v);
  if (!r) return nullptr;
  // Emptiness is the only sign of failure match leaves, so a pattern that matches zero bytes also
  // counts as not matching. Null, for a bad operand or pattern, is passed on above and is not
  // turned into true.
  bool empty = static_cast<StringValue*>(r)->text.empty();
  if (r != this) r->release();
  return sharedLogical(empty);
}

Value* StringValue::in(Value* v) {
  if (isChar(v)) {
    char c = (char)(int32Of(v) & 255);
    // The search runs over the full length, so a zero byte can be looked for and found.
    return sharedLogical(memchr(text.c_str(), (unsigned char)c, (size_t)text.length()) != nullptr);
  }
  if (StringValue* s = asStr(v)) {
    // An empty string is contained in every text, the empty one included.
    if (s->text.empty()) return sharedLogical(true);
    return sharedLogical(text.index(s->text.length(), s->text.c_str(), 0, true) != KivString::npos);
  }
  return nullptr;
}

Value* StringValue::nof(Value* v) {
  // Without an operand the answer is the number of bytes, as it is for an empty string operand
  // below.
  if (!v) return new IntValue(text.length());
  if (isChar(v)) return new IntValue(text.freq((char)(int32Of(v) & 255)));
  if (StringValue* s = asStr(v)) {
    if (s->isRegexp()) {
      bool owned = false;
      int error = 0;
      KivRegex* regex = getPattern(s, owned, error, false);
      if (!regex) return nullptr;
      // Counted before the expression is deleted; only one compiled for this call is deleted, not
      // one lent by the operand.
      int n = text.freq(*regex);
      if (owned) delete regex;
      return new IntValue(n);
    }
    return new IntValue(s->text.empty() ? text.length() : text.freq(s->text));
  }
  Value* converted = v->asStringValue(nullptr);
  StringValue* s = asStr(converted);
  // An operand that cannot be converted to a string counts as occurring 0 times.
  int n = s ? (s->text.empty() ? text.length() : text.freq(s->text)) : 0;
  releaseTemp(converted);
  return new IntValue(n);
}

Value* StringValue::append(Value* v) {
  if (v && v->type == 'S') {
    // The array is copied whether or not others hold it, and this text becomes the copy's first
    // item; the operand itself keeps its items.
    Value* copy = v->makeCopy();
    if (copy) copy->Insert(this, "", 0, false);
    return copy;
  }
  if (StringValue* s = asStr(v)) {
    KivString pair[2] = {text, s->text};
    return newSarrayValue(pair, 2);
  }
  return Value::append(v);
}

// From here to appendAssignCol the operators have no result for strings and give null whatever the
// operand.
Value* StringValue::sub(Value*) { return nullptr; }
Value* StringValue::div(Value*) { return nullptr; }
Value* StringValue::power(Value*) { return nullptr; }
Value* StringValue::lor(Value*) { return nullptr; }
Value* StringValue::_add(Value*) { return nullptr; }
Value* StringValue::_mul(Value*) { return nullptr; }
Value* StringValue::subAssign(Value*, Interpreter*) { return nullptr; }
Value* StringValue::divAssign(Value*, Interpreter*) { return nullptr; }
Value* StringValue::andAssign(Value*, Interpreter*) { return nullptr; }
Value* StringValue::orAssign(Value*, Interpreter*) { return nullptr; }
Value* StringValue::appendAssign(Value*, bool, Interpreter*) { return nullptr; }
Value* StringValue::appendAssignCol(Value*, char const*, char const*, Interpreter*) { return nullptr; }

// ---------------------------------------------------------------------------
// Comparisons

Value* StringValue::eq(Value* v) {
  if (StringValue* s = asStr(v)) return sharedLogical(text == s->text);
  // A character equals a text of exactly that one byte. Both are compared as unsigned, so codes
  // above 127 match too.
  if (isChar(v)) return sharedLogical(text.length() == 1 && (unsigned char)text[0] == (int32Of(v) & 255));
  return nullptr;
}

Value* StringValue::neq(Value* v) {
  if (StringValue* s = asStr(v)) return sharedLogical(!(text == s->text));
  return nullptr;
}

Value* StringValue::compareWith(Value* v, int relation) {
  if (!v) return nullptr;
  if (StringValue* s = asStr(v)) return sharedLogical(holds(textOrder(text, s->text), relation));
  if (v->type == 0) return nullptr;
  // Values of different types are ordered by the weight of their types, and their contents are not
  // looked at. With weights 3 for this and 5 for v the result is -1, so ls and lse are true, gt
  // and gte false.
  int a = getVTypeWeight(type), b = getVTypeWeight(v->type);
  return sharedLogical(holds(a < b ? -1 : (a > b ? 1 : 0), relation));
}

Value* StringValue::ls(Value* v) { return compareWith(v, 0); }
Value* StringValue::lse(Value* v) { return compareWith(v, 1); }
Value* StringValue::gt(Value* v) { return compareWith(v, 2); }
Value* StringValue::gte(Value* v) { return compareWith(v, 3); }

// ---------------------------------------------------------------------------
// Conversions

Value* StringValue::asStringValue(Interpreter*) { return new StringValue(text); }
Value* StringValue::asLogicalValue(Interpreter*) { return sharedLogical(!text.empty()); }

Value* StringValue::asSmartLogicalValue(Interpreter*) {
  // Differs from asLogicalValue just for "no", which is false here although the text is not empty.
  if (text == "yes") return sharedLogical(true);
  if (text == "no") return sharedLogical(false);
  return sharedLogical(!text.empty());
}

// Decimal, or hexadecimal after "0x": leading zeros are no octal mark, as
// for the items of a string array and the cells the table readers take.
static int integerBase(char const* text) {
  // Only this local pointer steps over the sign; the caller still passes the full text to strtoll,
  // which reads the sign itself. "-0x1F" therefore gives base 16 and the value -31.
  if (*text == '+' || *text == '-') ++text;
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10;
}

// An integer (decimal, or hexadecimal after 0x), else a real rounded half
// up with trailing text ignored: an integer, or a big past 32 bits; past
// 64 bits "integer overflow".
Value* StringValue::asIntValue(Interpreter*) {
  KivString t = trimmed(text);
  if (t.empty()) return new IntValue(0);
  char const* start = t.c_str();
  // The C functions below stop at a zero byte, so a text that contains one is refused instead of
  // being read in part.
  if (strlen(start) == (size_t)t.length()) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for an overflow.
    errno = 0;
    long long n = strtoll(start, &end, integerBase(start));
    // Accepted as an integer only when all of the text was read. "12.7kg" stops at the point, is
    // read again as the real 12.7 and rounds to 13.
    if (end != start && *end == 0) return errno == ERANGE ? integerOverflow() : intOrBig(n);
    double x = strtod(start, &end);
    // strtod also accepts the word "nan", which has no integer value and falls through to the
    // message and the null.
    if (end != start && !std::isnan(x)) return integerOfReal(x);
  }
  wrin("Can not convert string '%s' to int\n", text.c_str());
  return typedNull('i');
}

// Read as asIntValue reads, with its sign; always a big integer.
Value* StringValue::asBigIntValue(Interpreter* in) {
  Value* r = asIntValue(in);
  // Null, a result of another type and one that is already big are handed on unchanged; only a
  // smaller integer is rebuilt.
  if (!r || r->type != 'i' || isBigInt(r)) return r;
  Value* big = new BigIntValue(int64Of(r));
  r->incRef()->release();
  return big;
}

Value* StringValue::asRealValue(Interpreter*) {
  KivString t = trimmed(text);
  if (t.empty()) return new RealValue(0.0);
  char const* start = t.c_str();
  char* end = nullptr;
  double x = strtod(start, &end);
  // All of the trimmed text must be read, stricter than asIntValue: "1.5x" is null here but 2
  // there. Measuring against the full length also refuses a text with a zero byte inside.
  if (end != start + t.length()) {
    wrin("Can not convert string '%s' to real\n", text.c_str());
    return typedNull('r');
  }
  return new RealValue(x);
}

// Read by the session's parsed form of the date class's "format".
Value* StringValue::asDateValue(Interpreter* in) {
  // The date format belongs to a session, so the current interpreter is used when none is given.
  // Without a session the conversion fails with the same message as an unreadable text.
  if (!in) in = Current_Interpreter;
  ValueSession* shell = valueSessionOf(in);
  Tdatetime date{};
  if (shell && string_to_date_by_format(text.c_str(), &date, shell->dateFormat, shell->dateFormatCount))
    return new DateValue(date);
  wrin("Can not convert string '%s' to date\n", text.c_str());
  return typedNull('d');
}

Value* StringValue::asPointerValue(Interpreter*) { return nullptr; }

Value* StringValue::asIarrayValue(Interpreter*) {
  long long v = strtoll(text.c_str(), nullptr, 10);
  // Only a leading decimal number is read: "12abc" gives 12, and a text without digits gives 0.
  // strtoll clamps beyond 64 bits to its limits, which this 32-bit test catches as well.
  if (v < INT32_MIN || v > INT32_MAX) return integerOverflow();
  int32_t item = (int32_t)v;
  return newIarrayValue(&item, 1);
}

Value* StringValue::asRarrayValue(Interpreter*) {
  double item = strtod(text.c_str(), nullptr);
  return newRarrayValue(&item, 1);
}

Value* StringValue::asSarrayValue(Interpreter*) { return newSarrayValue(&text, 1); }
Value* StringValue::asArray() { return newSarrayValue(&text, 1); }
Value* StringValue::asEmptyArray() { return newSarrayValue(nullptr, 0); }

// ---------------------------------------------------------------------------
// Packets

int StringValue::get_packet_size() { return 8 + text.length(); }

void StringValue::get_as_packet(char* out) {
  int n = text.length();
  // Layout: type at offset 0, subtype at 2, byte count at 4, bytes from 8, without a closing zero.
  // The caller provides get_packet_size() bytes, 11 for "abc".
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, (uint32_t)n);
  memcpy(out + 8, text.c_str(), (size_t)n);
}

bool StringValue::from_bin_packet(PacketReader& in) {
  // Steps over the type and subtype, two bytes each, which get_as_packet wrote first.
  in.skip(4);
  uint32_t n = in.u32();
  // The count comes from the input, so it is checked against what the reader still has before the
  // bytes are taken. The old text stays if the check fails.
  char const* bytes = in.has(n) ? in.bytes(n) : nullptr;
  if (!in.ok() || (n > 0 && !bytes)) return false;
  text = KivString(bytes ? bytes : "", (int)n);
  return true;
}

// ---------------------------------------------------------------------------
// FastStringValue

FastStringValue::FastStringValue(Interpreter* in, KivString const& t, unsigned int f)
    : StringValue(t, f), interpreter(in) {}

void* FastStringValue::operator new(size_t size, Interpreter* in) {
  // The block comes from the FAST_STRING pool; both forms of delete below must name the same pool.
  void* p = in->allocFast(Interpreter::FAST_STRING, size);
  if (!p) throw EOutOfMemory();
  return p;
}

// The form with an interpreter is the one the language calls when the constructor throws after
// operator new succeeded; the other serves an ordinary delete.
void FastStringValue::operator delete(void* p, Interpreter*) { Interpreter::freeFast(p, Interpreter::FAST_STRING); }
void FastStringValue::operator delete(void* p) { Interpreter::freeFast(p, Interpreter::FAST_STRING); }

Value* FastStringValue::makeCopy() {
  // Copies come from the same interpreter's pool, so a changed copy made through unshared() is
  // again a fast string.
  FastStringValue* copy = new (interpreter) FastStringValue(interpreter, text);
  copy->singleQuoted = singleQuoted;
  copy->attlist = copyAttList();
  return copy;
}

Value* FastStringValue::makeEmpty() { return new (interpreter) FastStringValue(interpreter, KivString("")); }

// ---------------------------------------------------------------------------
// RegexpStringValue

RegexpStringValue::RegexpStringValue(KivString const& t, int f, unsigned int vf)
    : StringValue(upToNul(t), vf), regex(nullptr), compileResult(0), regexFlags(f) {
  subtype = ST_REGEXP;
  // Runs last, as it reads the text and regexFlags. A pattern that does not compile does not make
  // construction fail: the code stays in compileResult until getPattern reports it.
  compilePattern(true);
}

RegexpStringValue::RegexpStringValue(char const* t, int f, unsigned int vf)
    : StringValue(t, vf), regex(nullptr), compileResult(0), regexFlags(f) {
  subtype = ST_REGEXP;
  compilePattern(true);
}

// Copies are plain strings without an expression of their own, so no second value deletes this
// one.
RegexpStringValue::~RegexpStringValue() { delete regex; }

// The expression points into the text, which this value keeps private.
void RegexpStringValue::compilePattern(bool keepFlagsInText) {
  // Callable again on a value that already has an expression, as after reading a packet; the
  // constructors start with null, for which delete does nothing.
  delete regex;
  text.makePrivate();
  regex = new KivRegex(text, false);
  compileResult = regex->compile(regexFlags);
  // The text's header takes only the low eight bits of the flags, while regexFlags keeps them all.
  if (keepFlagsInText) text.setFlags((uint8_t)regexFlags);
}

bool RegexpStringValue::isRegexp() { return true; }

int RegexpStringValue::get_packet_size() { return 10 + text.length(); }

void RegexpStringValue::get_as_packet(char* out) {
  StringValue::get_as_packet(out);
  // The flags follow the bytes as two more: "abc" takes 13 bytes with the flags at offset 11. This
  // is why get_packet_size adds 10 and not 8.
  putLE16(out + 8 + text.length(), regexFlags & 0xffff);
}

bool RegexpStringValue::from_bin_packet(PacketReader& in) {
  if (!StringValue::from_bin_packet(in)) return false;
  int16_t f = in.i16();
  if (!in.ok()) return false;
  // The cast undoes the sign of the 16-bit read, so flags with the top bit set come back as 32768
  // and up, not as negative numbers.
  regexFlags = (uint16_t)f;
  // Compiled only now, when both the new text and its flags are known.
  compilePattern(false);
  return true;
}

// ---------------------------------------------------------------------------
// BlobValue

BlobValue::BlobValue(KivString const& t, unsigned int f) : StringValue(t, f) { subtype = ST_BLOB; }

Value* BlobValue::makeCopy() {
  // Overridden so that a copy keeps the blob subtype; the inherited method would make a plain
  // string.
  BlobValue* copy = new BlobValue(text);
  copy->attlist = copyAttList();
  return copy;
}

Value* BlobValue::makeEmpty() { return new BlobValue(KivString("")); }

// Item k is bit k mod 8 (lowest first) of byte k div 8.
Value* BlobValue::asLarrayValue(Interpreter*) {
  int n = text.length();
  KivBitSet* bits = new KivBitSet(n * 8, 0);
  for (int k = 0; k < n; ++k) {
    unsigned char byte = (unsigned char)text[k];
    // Only the one-bits are written, so this relies on the new set starting clear. Byte 5 at
    // offset 1 sets the bits at offsets 8 and 10.
    for (int b = 0; b < 8; ++b)
      if (byte & (1u << b)) bits->setIntAt(k * 8 + b, 1, 1);
  }
  return new LarrayValue(bits, (short)1, VF_DEFAULT);
}

// Printable bytes as they are, any other byte as "\" and its signed value.
KivString BlobValue::asPrintString(char const*, char const*) {
  KivString out("");
  int n = text.length();
  char const* bytes = text.c_str();
  for (int i = 0; i < n; ++i) {
    signed char c = (signed char)bytes[i];
    // The sign is tested first because isprint is undefined for negative values other than EOF.
    // Byte 200 comes out as "\-56" and a line feed as "\10".
    if (c >= 0 && isprint(c)) {
      out += (char)c;
    } else {
      out += '\\';
      out += itoa(c);
    }
  }
  return out;
}
