// String functions: fields and splits, casing, file-name parts, trimming
// and clipping, amounts of money, regular-expression strings, and the
// text templates of the string constructor.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/kivmath.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "builtins/kdfu.h"
#include "foundation/interruptible.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "foundation/textcase.h"
#include "interpreter/interpreter.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "values/date_misc.h"
#include "values/nullvalues.h"
#include "values/datevalues.h"
#include "arrays/stringvalues.h"

namespace {

// Longest text a handler makes; longer ones report "out of memory".
const int64_t MAX_TEXT_BYTES = int64_t(1) << 30;

// The index i counts from 0 while at() is asked with i + 1. The text is taken before the item is
// released, and a missing item reads as an empty text.
KivString itemText(Value* array, int i, Interpreter* in) {
  Value* item = array->at(i + 1, in);
  KivString text = item ? item->asString(nullptr, nullptr) : KivString("");
  releaseValue(item);
  return text;
}

// A regular expression compiled from a delimiter text with the flags that
// the text carries; null after the engine's message.
std::unique_ptr<KivRegex> compiled(KivString text) {
  std::unique_ptr<KivRegex> r(new KivRegex(text, false));
  // A nonzero result from compile() is the error code. RegError reports it here, so callers that
  // get null return null themselves without a second message.
  int error = r->compile(text.flags());
  if (error) {
    KivRegex::RegError(error);
    return nullptr;
  }
  return r;
}

// ---- Field

// One text's field or fields: a string for a number, a string array for a list.
Value* fieldsOf(KivString const& text, KivString const& start, Value* field, KivRegex& sep,
                Interpreter* in) {
  // An empty start is turned into a null pointer, meaning no prefix. The pointer refers to the
  // storage of `start`, which must therefore outlive the field() calls below.
  char const* prefix = start.length() ? start.c_str() : nullptr;
  int number;
  // Field numbers count from 1 in the argument and from 0 in field(), so field 1 is asked for as
  // 0. A number that int32Checked refuses ends in null.
  if (field->type == 'i') return int32Checked(field, number) ? newString(in, text.field(number - 1, sep, prefix)) : nullptr;
  if (field->type != 'I') return wrarer("");
  auto* list = static_cast<IarrayValue*>(field);
  StringArray out;
  // Fields come out in the order of the list, and a repeated number is repeated: the list 3, 1, 3
  // gives three items, the first and last alike.
  for (int k = 0; k < list->count(); ++k) out.insertAt(out.count, text.field(list->item(k) - 1, sep, prefix));
  return new SarrayValue(out, nullptr);
}

// The subject's kind (a text or a string array) is the template's.
bool readFieldForm(int argc, Value** argv, Interpreter* in, Value*& subject, KivString& start,
                   Value*& field, KivString& delimiter) {
  // Both texts start empty because some of the forms below do not have them. Later an empty start
  // means no prefix, and an empty delimiter sends fieldDelimiter to the option.
  start = delimiter = KivString("");
  // The forms are tried in this order and the first that fits wins. A text between subject and
  // field is the start, one after the field is the delimiter.
  return gefuar(0, argv, argc, in, "__", &subject, &field) ||
         gefuar(0, argv, argc, in, "_s_", &subject, &start, &field) ||
         gefuar(0, argv, argc, in, "__s", &subject, &field, &delimiter) ||
         gefuar(0, argv, argc, in, "_s_s", &subject, &start, &field, &delimiter);
}

// A delimiter argument goes before the "delimiter" option, and without either the fields are
// separated by runs of whitespace.
std::unique_ptr<KivRegex> fieldDelimiter(KivString delimiter, Interpreter* in) {
  if (delimiter.length() == 0) {
    Value* option = geoptar("delimiter", in);
    delimiter = option ? option->asString(nullptr, nullptr) : KivString("\\s+");
  }
  return compiled(delimiter);
}

// ---- Split

// The position of the next exact occurrence of a non-empty delimiter at or
// after `from`, or -1.
int nextOccurrence(KivString const& text, KivString const& delimiter, int from) {
  // The search is given a length, so a NUL byte inside the text does not end it. `from` may equal
  // the text length, which leaves nothing to search and gives -1; it must not be larger. The
  // result counts from the start of the text, not from `from`.
  char const* s = text.c_str();
  size_t rest = size_t(text.length() - from);
  void const* hit = delimiter.length() == 1 ? std::memchr(s + from, delimiter[0], rest)
                                            : memmem(s + from, rest, delimiter.c_str(), size_t(delimiter.length()));
  return hit ? int(static_cast<char const*>(hit) - s) : -1;
}

// Pieces at each exact occurrence of a non-empty delimiter. The ends of
// the pieces are found first, so that the array is made at its size and
// each piece once in place.
StringArray* exactSplit(KivString const& text, KivString const& delimiter) {
  // The first 64 positions go to an array on the stack and later ones to the vector, so a text
  // with few pieces needs no allocation for its positions.
  int const kept = 64;  // ends held without allocating
  int step = delimiter.length();
  int first[kept];
  std::vector<int> rest;
  int count = 0;
  // The search goes on after the whole delimiter, so occurrences never overlap: "aaa" split at
  // "aa" has one occurrence, at 0, and gives an empty piece and "a". An empty delimiter would not
  // move the search forward, hence the precondition.
  for (int at = nextOccurrence(text, delimiter, 0); at >= 0; at = nextOccurrence(text, delimiter, at + step)) {
    if (count < kept) first[count] = at;
    else rest.push_back(at);
    ++count;
  }
  auto* out = new StringArray(count + 1);
  char const* s = text.c_str();
  // Piece i starts one delimiter after end i - 1 and runs to end i, or to the end of the text for
  // the last piece. For "a,b" the one end is 1, so the pieces cover bytes 0 to 1 and 2 to 3. The
  // start looks up i - 1, which is why it compares with <= where the end uses <.
  auto start = [&](int i) { return i == 0 ? 0 : (i <= kept ? first[i - 1] : rest[size_t(i - 1 - kept)]) + step; };
  auto end = [&](int i) { return i == count ? text.length() : (i < kept ? first[i] : rest[size_t(i - kept)]); };
  // The work can stop between blocks, leaving later items unfilled. The result must therefore go
  // through newStringArrayValue, which drops it after an interrupt.
  inInterruptibleBlocks(count + 1, [&](int64_t from, int64_t to) {
    for (int i = int(from); i < int(to); ++i) out->items[i] = KivString(s + start(i), end(i) - start(i));
  });
  return out;
}

// Makes one piece for each byte. An empty text gives an empty array here, whereas exactSplit makes
// a single empty piece of it.
StringArray* charSplit(KivString const& text) {
  auto* out = new StringArray(text.length());
  inInterruptibleBlocks(text.length(), [&](int64_t from, int64_t to) {
    for (int i = int(from); i < int(to); ++i) out->items[i] = KivString(text.c_str() + i, 1);
  });
  return out;
}

// A delimiter text that, compiled as a regular expression, matches only
// itself: no operator or escape byte, no NUL, no flag that changes how
// literal bytes match.
bool matchesItselfOnly(KivString const& text) {
  // A caseless expression would also match letters in the other case, which the byte search in
  // exactSplit cannot do.
  if (text.flags() & (RegexCaseless | RegexQuotes)) return false;
  for (int i = 0; i < text.length(); ++i) {
    char c = text.c_str()[i];
    if (c == 0 || std::strchr(")(*+?{}[].|^$\\", c)) return false;
  }
  return true;
}

// The split at a delimiter that matches only itself, as the split at the
// expression's matches makes it: without `keepEmpty` an empty first and an
// empty last piece are left out.
StringArray* literalSplit(KivString const& text, KivString const& delimiter, bool keepEmpty) {
  // The delimiter must not be empty; fSplit_ssw sends that case to charSplit before it gets here.
  StringArray* out = exactSplit(text, delimiter);
  // At most one piece goes at each end, and empty pieces inside stay: ",a,,b," becomes "a", "",
  // "b". The count is tested again for the last piece because an empty text has a single piece,
  // which the first deletion has already removed.
  if (!keepEmpty) {
    if (out->count > 0 && out->items[0].empty()) out->Delete(0, 1);
    if (out->count > 0 && out->items[out->count - 1].empty()) out->Delete(out->count - 1, 1);
  }
  return out;
}

// The array of the pieces; none when the interrupt cut the split short.
Value* newStringArrayValue(StringArray* texts) {
  // Takes over `texts`: the array either goes into the new value or is deleted here, so callers do
  // not free it.
  if (!sigQuit) return new SarrayValue(texts, nullptr);
  delete texts;
  return nullptr;
}

// ---- Case

// The whole text cased, or with an index i only the character at byte i
// (1-based); an index outside the text leaves it as it is.
KivString casedText(KivString const& text, bool whole, int index, bool upper) {
  if (whole) return upper ? Toupper(text) : Tolower(text);
  // The change is made on a copy, and the 1-based index becomes a 0-based byte position. With
  // index 1 it is byte 0 that is cased.
  KivString cased = text;
  if (index >= 1 && index <= text.length()) caseCharAt(cased, index - 1, upper);
  return cased;
}

Value* caseChar(int argc, Value** argv, Interpreter* in, bool upper) {
  Value* c = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!c || c->type != 'i' || c->subtype != ST_CHAR) return wrarer("");
  // Masking brings the code into 0 to 255. The C casing functions are undefined for negative
  // values other than EOF, which a signed character could otherwise produce.
  int code = int32Of(c) & 255;
  return new CharValue(upper ? std::toupper(code) : std::tolower(code));
}

// A text without an index is cased whole; a string array's items also with
// the index -1.
Value* caseForm(int argc, Value** argv, Interpreter* in, bool upper) {
  KivString text;
  int index = -1;
  // A second argument of type 0 counts as not given. The flag is needed because index itself
  // starts at -1, a value the caller may also pass.
  bool indexGiven = argc >= 2 && argv[1] && argv[1]->type != 0;
  // For a single text an explicit -1 does not mean the whole text: it lies outside 1 to length, so
  // casedText returns the text unchanged. For an array the same -1 cases each item whole.
  if (gefuar(0, argv, argc, in, "si", &text, &index))
    return newString(in, casedText(text, !indexGiven, index, upper));
  Value* a = nullptr;
  if (!gefuar(0, argv, argc, in, "Si", &a, &index)) return wrarer("");
  bool whole = !indexGiven || index == -1;
  return static_cast<SarrayValue*>(a)->mapped([&](KivString const& item, KivString& out) {
    out = casedText(item, whole, index, upper);
    return true;
  });
}

// ---- Extension, Trim

KivString extensionOf(KivString const& text, bool bare) {
  // The scan runs from the end, so the last dot counts: "x.tar.gz" gives ".gz", or "gz" when bare.
  // It stops at a slash or backslash, so the dot in "a.d/file" belongs to the directory and the
  // result is empty.
  for (int i = text.length() - 1; i >= 0; --i) {
    char c = text.c_str()[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') return KivString(text.c_str() + i + (bare ? 1 : 0), text.length() - i - (bare ? 1 : 0));
  }
  return KivString("");
}

// False means that the word is none of the three; the text is then untouched. fTrim_sS relies on
// this to check the word.
bool trimmed(KivString& text, int word) {
  if (word == W_ALL) text.Trim();
  else if (word == W_LEFT) text.TrimLeft();
  else if (word == W_RIGHT) text.TrimRight();
  else return false;
  return true;
}

KivString cut(KivString const& text, int maxLength) {
  // A negative limit gives an empty text instead of reaching the constructor as a length. A text
  // within the limit is returned as it is.
  if (maxLength < 0) return KivString("");
  return text.length() > maxLength ? KivString(text.c_str(), maxLength) : text;
}

// ---- Money

// Digits of a whole amount with a separator before every group of three.
KivString groupedDigits(uint64_t whole, char separator) {
  // The largest 64-bit number has 20 digits, so the buffer has room to spare.
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(whole));
  KivString out;
  for (int i = 0; i < n; ++i) {
    // A separator goes before a digit when the number of digits still to come, this one included,
    // is a multiple of three. For 1234567 that is at i = 1 and i = 4, giving 1,234,567. The test i
    // > 0 keeps 123 from starting with a separator.
    if (i > 0 && (n - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

}  // namespace

Value* fField_s(int argc, Value** argv, Interpreter* in) {
  Value* subject = nullptr;
  Value* field = nullptr;
  KivString start, delimiter;
  if (!readFieldForm(argc, argv, in, subject, start, field, delimiter)) return wrarer("");
  std::unique_ptr<KivRegex> sep = fieldDelimiter(delimiter, in);
  // The failure was already reported while compiling, so null is returned without another message.
  if (!sep) return nullptr;
  return fieldsOf(argValue(subject, in)->asString(nullptr, nullptr), start, argValue(field, in), *sep, in);
}

Value* fField_S(int argc, Value** argv, Interpreter* in) {
  Value* subject = nullptr;
  Value* field = nullptr;
  KivString start, delimiter;
  if (!readFieldForm(argc, argv, in, subject, start, field, delimiter) || subject->type != 'S') return wrarer("");
  auto* texts = static_cast<SarrayValue*>(subject);
  field = argValue(field, in);
  if (field->type != 'i' && field->type != 'I') return wrarer("");
  std::unique_ptr<KivRegex> sep = fieldDelimiter(delimiter, in);
  if (!sep) return nullptr;
  int n = texts->count();
  // One number gives one text for each item, so the result is again a string array. The number is
  // checked once beforehand, and a number out of range fails before any item is worked on.
  if (field->type == 'i') {
    int number;
    if (!int32Checked(field, number)) return nullptr;
    char const* prefix = start.length() ? start.c_str() : nullptr;
    return texts->mapped([&](KivString const& text, KivString& out) {
      out = text.field(number - 1, *sep, prefix);
      return true;
    });
  }
  Value* result = newArrayOfValues(0);
  if (!result) return wrarer("");  // arrays of values are not part of the program yet
  // The reference held during the filling lets release() below discard the result together with
  // what it already holds.
  result->incRef();
  for (int i = 0; i < n; ++i) {
    // A list of fields makes an array for each text. A null text has no fields and takes a typed
    // null in its place, so results stay in line with their texts.
    Value* one = texts->isNull(i) ? typedNull('S') : fieldsOf(texts->item(i), start, field, *sep, in);
    if (!one) {
      result->release();
      return nullptr;
    }
    result->Insert(one, nullptr, -1, false);
  }
  // The reference is taken back by hand because release() could destroy the result at zero. The
  // caller receives it with the count it had when it was made.
  --result->refcount;
  return result;
}

Value* fSplit_ssw(int argc, Value** argv, Interpreter* in) {
  // Options are read by position: 0 takes the delimiter literally, 1 drops empty end pieces, 2
  // chooses a group and 3 supplies the delimiter when the second argument is not a string.
  bool exact = geoptlar(0, in), skipEnds = geoptlar(1, in);
  KivString text;
  if (!gefuar(0, argv, argc, in, "s?", &text)) return wrarer("");
  Value* delimiter = argc > 1 ? argValue(argv[1], in) : nullptr;
  if (!delimiter || delimiter->type != 's') delimiter = geoptar(3, in);
  if (!delimiter || delimiter->type != 's') return wrarer("");
  KivString sepText = delimiter->asString(nullptr, nullptr);
  bool regexp = static_cast<StringValue*>(delimiter)->isRegexp();
  if (exact || sepText.empty()) {
    // An expression that did not compile is reported even when its text is empty. With the exact
    // option the text is used literally, so its compile result does not matter.
    if (!exact && regexp && static_cast<RegexpStringValue*>(delimiter)->compileResult) {
      KivRegex::RegError(static_cast<RegexpStringValue*>(delimiter)->compileResult);
      return nullptr;
    }
    return newStringArrayValue(sepText.length() ? exactSplit(text, sepText) : charSplit(text));
  }
  // A plain delimiter that matches only itself needs no expression.
  if (!regexp && matchesItselfOnly(sepText)) return newStringArrayValue(literalSplit(text, sepText, !skipEnds));
  // `own` holds an expression compiled in this call, while `sep` merely points at the one in use.
  // An expression that belongs to the delimiter value is borrowed and must not be deleted here.
  std::unique_ptr<KivRegex> own;
  KivRegex* sep = nullptr;
  if (regexp) {
    auto* r = static_cast<RegexpStringValue*>(delimiter);
    if (r->compileResult) {
      KivRegex::RegError(r->compileResult);
      return nullptr;
    }
    sep = r->regex;
  } else {
    own.reset(new KivRegex(sepText, false));
    // A plain text that does not compile gives an empty array without a message, unlike a
    // regular-expression value, whose error is reported above.
    if (own->compile(sepText.flags())) return newStringArrayValue(new StringArray(0));
    sep = own.get();
  }
  if (!sep) return newStringArrayValue(charSplit(text));
  Value* fieldOption = geoptar(2, in);
  int64_t group = fieldOption && fieldOption->type == 'i' ? int64Of(fieldOption) : 0;
  auto* out = new StringArray(0);
  // A group outside 1 to groupCount() becomes 0, as does a missing or non-integer option. The
  // comparison is done in 64 bits before narrowing, so a huge number cannot wrap into the valid
  // range.
  split(text, out, *sep, !skipEnds, group > 0 && group <= sep->groupCount() ? int(group) : 0);
  return newStringArrayValue(out);
}

// The delimiter is taken literally, even if it holds regular-expression operators, and no options
// are read. An empty one splits the text into bytes.
Value* fSplit_ss(int argc, Value** argv, Interpreter* in) {
  KivString text, delimiter;
  if (!gefuar(0, argv, argc, in, "ss", &text, &delimiter)) return wrarer("");
  return newStringArrayValue(delimiter.length() ? exactSplit(text, delimiter) : charSplit(text));
}

Value* fSplit_si(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int block = 0;
  // A block below 1 is refused because the loop below would not move forward.
  if (!gefuar(0, argv, argc, in, "si", &text, &block) || block < 1) return wrarer("");
  auto* out = new StringArray(0);
  // The last piece may be shorter: 7 bytes in blocks of 3 give pieces of 3, 3 and 1.
  for (int from = 0; from < text.length() && !sigQuit; from += block)
    out->insertAt(out->count, KivString(text.c_str() + from, std::min(block, text.length() - from)));
  return newStringArrayValue(out);
}

Value* fSplit_Ni(int argc, Value** argv, Interpreter* in) {
  Value* array = nullptr;
  int block = 0;
  if (!gefuar(0, argv, argc, in, "Ni", &array, &block) || block < 1) return wrarer("");
  array = argValue(array, in);
  int n = array->size(0, 0);
  Value* result = newArrayOfValues(array->type);
  if (!result) return wrarer("");  // arrays of values are not part of the program yet
  for (int from = 0; from < n; from += block) {
    Value* piece = array->makeEmpty();
    if (!piece) {
      // The result has no reference from this function yet, so one is added for releaseValue to
      // give up.
      releaseValue(result->incRef());
      return wrarer("");
    }
    // This reference keeps the piece alive while it is filled. It is given up after the insertion
    // into the result.
    piece->incRef();
    for (int i = from; i < n && i < from + block; ++i) {
      // at() counts from 1. An item that comes back null is left out of the piece, which is then
      // shorter than the block.
      Value* item = array->at(i + 1, in);
      if (item) piece->Insert(item, nullptr, -1, false);
      releaseValue(item);
    }
    result->Insert(piece, nullptr, -1, false);
    piece->release();
  }
  return result;
}

// The last argument chooses upper or lower case. The _s and _S handlers share caseForm, which
// finds out for itself whether it has a text or an array.
Value* fToupper_i(int argc, Value** argv, Interpreter* in) { return caseChar(argc, argv, in, true); }
Value* fTolower_i(int argc, Value** argv, Interpreter* in) { return caseChar(argc, argv, in, false); }
Value* fToupper_s(int argc, Value** argv, Interpreter* in) { return caseForm(argc, argv, in, true); }
Value* fTolower_s(int argc, Value** argv, Interpreter* in) { return caseForm(argc, argv, in, false); }
Value* fToupper_S(int argc, Value** argv, Interpreter* in) { return caseForm(argc, argv, in, true); }
Value* fTolower_S(int argc, Value** argv, Interpreter* in) { return caseForm(argc, argv, in, false); }

Value* fExtension_s(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int word = 0;
  if (!gefuar(0, argv, argc, in, "sw", &text, &word) && !gefuar(0, argv, argc, in, "s", &text))
    return wrarer("");
  // Giving a word leaves the dot out: "a.txt" yields "txt" with one and ".txt" without. Which word
  // it is makes no difference.
  return newString(in, extensionOf(text, word != 0));
}

Value* fExtension_S(int argc, Value** argv, Interpreter* in) {
  Value* a = nullptr;
  int word = 0;
  if (!gefuar(0, argv, argc, in, "Sw", &a, &word) && !gefuar(0, argv, argc, in, "S", &a))
    return wrarer("");
  return static_cast<SarrayValue*>(a)->mapped([word](KivString const& text, KivString& out) {
    out = extensionOf(text, word != 0);
    return true;
  });
}

Value* fPath_s(int argc, Value** argv, Interpreter* in) {
  KivString text;
  if (!gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  return newString(in, getPath(text));
}

Value* fTrim_sS(int argc, Value** argv, Interpreter* in) {
  Value* subject = argc > 0 ? argValue(argv[0], in) : nullptr;
  Value* how = argc > 1 ? argValue(argv[1], in) : nullptr;
  if (!subject || !how || (how->type != 'w' && how->type != 'i')) return wrarer("");
  // The second argument decides the operation: an integer is a maximum length for cut(), a word
  // names the side to trim. `value` holds the length or the word's id accordingly.
  bool length = how->type == 'i';
  int value = 0;
  if (!length) value = static_cast<RWordValue*>(how)->id;
  else if (!int32Checked(how, value)) return nullptr;
  if (subject->type == 's') {
    KivString text = subject->asString(nullptr, nullptr);
    if (length) return newString(in, cut(text, value));
    return trimmed(text, value) ? newString(in, text) : wrarer("");
  }
  if (subject->type != 'S') return wrarer("");
  // The word is tried on an empty text first, because the callback below ignores what trimmed()
  // returns and would not run at all for an empty array.
  KivString probe("");
  if (!length && !trimmed(probe, value)) return wrarer("");
  return static_cast<SarrayValue*>(subject)->mapped([&](KivString const& text, KivString& out) {
    out = length ? cut(text, value) : text;
    if (!length) trimmed(out, value);
    return true;
  });
}

Value* fTrim_IRM(int argc, Value** argv, Interpreter* in) {
  Value* a = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (!a) return wrarer("");
  if (a->type == 'I') {
    int lo = 0, hi = 0;
    if (!gefuar(0, argv, argc, in, "_ii", &a, &lo, &hi)) return wrarer("");
    // Clipping works on a copy, so the argument keeps its values. Bounds in the wrong order return
    // that copy unclipped.
    auto* copy = static_cast<IarrayValue*>(argValue(a, in)->makeCopy());
    if (hi < lo) return copy;
    for (int i = 0; i < copy->count(); ++i)
      copy->items->items[i] = std::min(hi, std::max(lo, copy->items->items[i]));
    return copy;
  }
  if (a->type != 'R' && a->type != 'M') return wrarer("");
  double lo = 0, hi = 0;
  // Two numbers are bounds for the values themselves. If this form does not fit, the call goes on
  // to the form with a single share below.
  if (gefuar(0, argv, argc, in, "_rr", &a, &lo, &hi)) {
    Value* copy = argValue(a, in)->makeCopy();
    if (hi < lo) return copy;
    if (copy->type == 'M') {
      static_cast<MatrixValue*>(copy)->elements->Trim(lo, hi);
      return copy;
    }
    auto* r = static_cast<RarrayValue*>(copy);
    for (int i = 0; i < r->count(); ++i) r->items->items[i] = std::min(hi, std::max(lo, r->items->items[i]));
    return copy;
  }
  // The share kept between the clipped tails, given as a fraction or a
  // percentage.
  double share = 0;
  if (a->type != 'R' || !gefuar(0, argv, argc, in, "_r", &a, &share)) return wrarer("");
  // A share above 50 is read as a percentage, so 80 becomes 0.8.
  if (share > 50) share /= 100;
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too.
  if (!(share >= 0.5 && share <= 1)) return wrarer("");
  auto* original = static_cast<RarrayValue*>(argValue(a, in));
  auto* copy = static_cast<RarrayValue*>(original->makeCopy());
  // The ranks are those of the items that are not null, as Median takes
  // them; a null item stays null.
  std::vector<double> kept;
  int n = 0;
  double const* present = original->presentItems(kept, n);
  // trimSmart reads from `present` and writes to a separate buffer, which starts out as a copy of
  // the same values.
  std::vector<double> clipped(present, present + n);
  // The function is given the part to clip rather than the part to keep: a share of 0.9 is passed
  // as about 0.1.
  trimSmart(n, present, clipped.data(), 1 - share, 0.1, 0, nullptr, nullptr);
  // `next` moves on at non-null items alone, so each clipped value returns to its own place. With
  // 5, null, 7 the two clipped values go to positions 0 and 2.
  for (int k = 0, next = 0; k < copy->count(); ++k)
    if (!original->isNull(k)) copy->items->items[k] = clipped[size_t(next++)];
  return copy;
}

Value* fMoney(int argc, Value** argv, Interpreter* in) {
  double amount = 0;
  KivString format("$%.m");
  if (!gefuar(0, argv, argc, in, "rs", &amount, &format) && !gefuar(0, argv, argc, in, "r", &amount))
    return wrarer("");
  bool negative = amount < 0;
  // From here on the amount is a magnitude. The sign is put back after the prefix, so -5 in the
  // default format reads "$-5.00".
  if (negative) amount = -amount;
  // Amounts beyond a 64-bit integer part, or not finite, are refused.
  if (!std::isfinite(amount) || amount >= 9.2e18) return wrarer("");
  struct Form {
    char const* text;
    char point, thousands;
    bool cents;
  } const forms[] = {{"%.m", '.', ',', true}, {"%m", '.', ',', false},
                     {"%.M", ',', '.', true}, {"%M", ',', '.', false}};
  Form const* form = &forms[0];
  int at = -1;
  // The first form in the order of the table wins, not the one that comes first in the text. If
  // none occurs, the whole format serves as prefix and the first form applies: "EUR " with 5 gives
  // "EUR 5.00".
  for (Form const& f : forms) {
    at = format.index(f.text, 0, true);
    if (at >= 0) {
      form = &f;
      break;
    }
  }
  KivString prefix = at >= 0 ? KivString(format.c_str(), at) : format;
  KivString suffix = at >= 0 ? KivString(format.c_str() + at + std::strlen(form->text)) : KivString("");
  uint64_t whole;
  int cents = 0;
  if (form->cents) {
    // Rounding to whole cents comes before the split, so that it can carry into the whole part:
    // 0.999 becomes 100 cents and is written 1.00, not 0.100.
    uint64_t total = uint64_t(std::floor(amount * 100 + 0.5));
    whole = total / 100;
    cents = int(total % 100);
  } else {
    // Without cents the fraction is cut off, not rounded: 9.99 gives 9.
    whole = uint64_t(std::floor(amount));
  }
  KivString out = prefix;
  if (negative) out += '-';
  out += groupedDigits(whole, form->thousands);
  if (form->cents) {
    out += form->point;
    out += KivString::printf("%02d", cents);
  }
  out += suffix;
  return newString(in, out);
}

Value* fRegex(int argc, Value** argv, Interpreter* in) {
  KivString text, letters;
  if (!gefuar(0, argv, argc, in, "ss", &text, &letters) && !gefuar(0, argv, argc, in, "s", &text))
    return wrarer("");
  int flags = 0;
  for (int i = 0; i < letters.length(); ++i) {
    char c = letters.c_str()[i];
    // The letters i, n and q set the bits 1, 2 and 8 and can be combined, so "iq" gives 9. Other
    // letters have no effect.
    flags |= c == 'i' ? 1 : c == 'n' ? 2 : c == 'q' ? 8 : 0;
  }
  // Whether the expression compiled is not looked at here. fSplit_ssw reads the value's
  // compileResult when it uses it as a delimiter.
  return new RegexpStringValue(text, flags);
}

// ---- The text templates of the string constructor

Value* fString_sii(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int offset = 0, length = 0;
  if (!gefuar(0, argv, argc, in, "sii", &text, &offset, &length)) return wrarer("");
  // The offset counts from 1, and one outside the text gives an empty text rather than an error.
  if (offset < 1 || offset > text.length()) return newString(in, KivString(""));
  int rest = text.length() - (offset - 1);
  // A negative or too large length means up to the end: "hello" with offset 2 and length -1 has a
  // rest of 4 and gives "ello".
  if (length < 0 || length > rest) length = rest;
  return newString(in, KivString(text.c_str() + offset - 1, length));
}

Value* fString_iis(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int from = 0, to = 0;
  if (!gefuar(0, argv, argc, in, "iis", &from, &to, &text) || from < -1 || to < -1) return wrarer("");
  if (text.length() == 0) return newString(in, KivString(""));
  return newString(in, text.substrSophisticated(from, to));
}

Value* fString_ss(int argc, Value** argv, Interpreter* in) {
  KivString text, fallback;
  if (!gefuar(0, argv, argc, in, "ss", &text, &fallback)) return wrarer("");
  return newString(in, text.length() ? text : fallback);
}

Value* fString_si(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int n = 0;
  if (!gefuar(0, argv, argc, in, "si", &text, &n)) return wrarer("");
  if (n == 0 || text.length() == 0) return newString(in, KivString(""));
  // Widened before the sign is changed, because the smallest int has no positive counterpart in
  // int.
  int64_t times = n < 0 ? -int64_t(n) : int64_t(n);
  // The text has at least one byte here, so passing this test also means that `times` is at most
  // 2^30 and fits the int conversion below.
  if (times * text.length() > MAX_TEXT_BYTES) return wrmemer("string");
  KivString one = n < 0 ? text.invert() : text;
  KivString repeated = one.times(int(times));
  return repeated.isNull() ? nullptr : newString(in, repeated);  // null: interrupted
}

Value* fString_Cw(int argc, Value** argv, Interpreter* in) {
  Value* c = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (!c || c->type != 'c') return wrarer("");
  auto* list = static_cast<CollectionValue*>(c);
  KivString out;
  for (int i = 0; i < list->store->count; ++i) {
    // Items are joined as name=value with & between them, as in a=1&b=2. An item without a name
    // starts with the equals sign.
    if (i) out += '&';
    char const* name = list->store->KeyAt(i);
    out += name ? name : "";
    out += '=';
    out += itemText(list, i, in).encodeURL();
  }
  return newString(in, out);
}

Value* fString_ds(int argc, Value** argv, Interpreter* in) {
  Value* d = argc > 0 ? argValue(argv[0], in) : nullptr;
  Value* how = argc > 1 ? argValue(argv[1], in) : nullptr;
  if (!d || d->type != 'd' || !how) return wrarer("");
  KivString format;
  if (how->type == 'w')
    format = static_cast<RWordValue*>(how)->id == W_STANDARD ? "%Y-%MM-%DD %HH:%UU:%SS" : "%Y-%MM-%DD";
  else if (how->type == 's')
    format = how->asString(nullptr, nullptr);
  else
    return wrarer("");
  // The format has to pass this check before it is parsed into the array below, which has a fixed
  // number of items.
  if (!knownDateFormat(format.c_str(), in)) return nullptr;
  std::unique_ptr<TDateFormatItem[]> items(new TDateFormatItem[MAX_DATE_FORMAT_ITEMS]);
  int count = 0;
  parse_date_format(items.get(), count, format.c_str());
  Tdatetime date = static_cast<DateValue*>(d)->date;
  // The first call has no buffer and just measures; the second writes into a text of that length.
  // The size passed there is one larger to count the terminator.
  size_t need = date_to_string(date, nullptr, 0, items.get(), count);
  KivString out{int(need), int(need)};
  date_to_string(date, out.data(), need + 1, items.get(), count);
  out.resize(int(need));
  return newString(in, out);
}
