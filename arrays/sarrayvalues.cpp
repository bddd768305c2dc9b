/*
 * Keeps an array of texts in the owned strings, with null marks beside them in nullMask, which
 * exists only once something needed a mark. Writers must keep the two in step, so Insert and
 * appendNull pass through insertRaw and set_at sets or clears the mark with the text. Script
 * positions are 1-based and go through resolvePosition, while item, isNull, Insert and the
 * comparisons count from 0. The whole-array matching methods share matchMask, whose bits then
 * select or delete items. Conversions build new arrays and leave this one as it is, and the packet
 * methods write and read one binary layout that must stay the same in both.
 */
#include "arrays/sarrayvalues.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "values/interpreterstate.h"
#include "values/valuesession.h"
#include "values/rangevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "arrays/collectionvalues.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/packets.h"
#include "values/variablevalues.h"
#include "arrays/stringvalues.h"

namespace {

bool isSarray(Value* v) { return v && v->type == 'S'; }

// The text of a string value (its asString without a format).
KivString textOf(Value* v) { return v->asString(nullptr, nullptr); }

// The format every real of a converted array is printed with.
KivString realItemFormat() {
  // Later choices override earlier ones: "%g", then the session's class format for reals, then the
  // interpreter's numberFormat when it is not empty. The check in between replaces an unusable
  // class format by "%f".
  KivString format("%g");
  if (Current_ValueSession) {
    KivString option = Current_ValueSession->getClassFormat('r');
    if (!option.isNull()) format = option;
  }
  if (!validItemFormat(format.c_str(), 'r')) format = "%f";
  if (Current_Interpreter && !Current_Interpreter->numberFormat.empty())
    format = Current_Interpreter->numberFormat;
  return format;
}

// The text with control characters, quotes and backslashes escaped.
KivString escaped(KivString const& text) {
  // The loop runs by length and not to a terminator, so a zero byte inside the text is reached and
  // written as \0. Bytes not listed in the switch pass through unchanged.
  KivString out("");
  for (int k = 0; k < text.length(); k++) {
    char c = text[k];
    char const* e = nullptr;
    switch (c) {
      case '\0': e = "\\0"; break;
      case '\a': e = "\\a"; break;
      case '\b': e = "\\b"; break;
      case '\t': e = "\\t"; break;
      case '\n': e = "\\n"; break;
      case '\v': e = "\\v"; break;
      case '\f': e = "\\f"; break;
      case '\r': e = "\\r"; break;
      case '"': e = "\\\""; break;
      case '\'': e = "\\'"; break;
      case '\\': e = "\\\\"; break;
      default: break;
    }
    if (e)
      out += e;
    else
      out += c;
  }
  return out;
}

// A date read in the session's date format, or null.
Value* readDate(KivString const& text) {
  // Without a session there are no date formats to try, so nothing reads. datesOf turns the
  // missing result into a null date.
  ValueSession* shell = Current_ValueSession;
  Tdatetime date;
  if (!shell || !string_to_date_by_format(text.c_str(), &date, shell->dateFormat, shell->dateFormatCount))
    return nullptr;
  return new DateValue(date);
}

// The order of the decimal numbers two texts start with (0 for none):
// exact in 64 bits; past them by the reals they read as.
int numberOrder(KivString const& a, KivString const& b) {
  // Numeric order differs from text order: "9" comes before "10" here because 9 < 10. A text with
  // no leading number counts as 0.
  int64_t x = 0, y = 0;
  IntText readX = leadingInt64(a.c_str(), x, nullptr, 10);
  IntText readY = leadingInt64(b.c_str(), y, nullptr, 10);
  // One number past 64 bits is enough to compare both as reals. A side that was read exactly is
  // converted from its integer and not parsed again.
  if (readX == IntText::TOO_WIDE || readY == IntText::TOO_WIDE) {
    double u = readX == IntText::EXACT ? double(x) : strtod(a.c_str(), nullptr);
    double v = readY == IntText::EXACT ? double(y) : strtod(b.c_str(), nullptr);
    return u < v ? -1 : (u > v ? 1 : 0);
  }
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

SarrayValue::SarrayValue(StringArray* adopted, KivBitSet*, unsigned int flags)
    : TypedArrayValue(flags), strings(adopted ? adopted : new StringArray(0)) {}

// Copies the n texts; the caller keeps its own array, and no item is null.
SarrayValue::SarrayValue(KivString const* texts, int n, unsigned int flags)
    : TypedArrayValue(flags), strings(new StringArray(0)) {
  for (int k = 0; k < n; k++) strings->insertAt(k, texts[k]);
}

// Both the texts and the mask are copied, so the new array shares no storage with the source.
// asSarrayValue relies on this to make an independent copy.
SarrayValue::SarrayValue(StringArray& texts, KivBitSet* mask, unsigned int flags)
    : TypedArrayValue(flags), strings(new StringArray(texts)) {
  if (mask) nullMask = new KivBitSet(*mask);
}

SarrayValue::SarrayValue(Array<int>& numbers, KivBitSet* mask, unsigned int flags)
    : TypedArrayValue(flags), strings(new StringArray(0)) {
  for (int k = 0; k < numbers.count; k++) strings->insertAt(k, itoa(numbers.items[k]));
  if (mask) nullMask = new KivBitSet(*mask);
}

// The format is looked up once before the loop, so all items of one array are printed alike.
SarrayValue::SarrayValue(Array<double>& numbers, KivBitSet* mask, unsigned int flags)
    : TypedArrayValue(flags), strings(new StringArray(0)) {
  KivString format = realItemFormat();
  for (int k = 0; k < numbers.count; k++) strings->insertAt(k, ftoa(numbers.items[k], format.c_str()));
  if (mask) nullMask = new KivBitSet(*mask);
}

// A null text still fills the items with empty strings, because every position must have a text
// behind its mark. The mask is made only for n > 0.
SarrayValue::SarrayValue(int n, char const* text, unsigned int flags)
    : TypedArrayValue(flags), strings(new StringArray(0)) {
  KivString t(text ? text : "");
  for (int k = 0; k < n; k++) strings->insertAt(k, t);
  if (!text && n > 0) nullMask = new KivBitSet(n, 1);
}

SarrayValue::~SarrayValue() { delete strings; }

Value* SarrayValue::makeEmpty() { return new SarrayValue(0, "", VF_DEFAULT); }

// Dimension 0 is the number of items, any other the byte length of string k, counted from 0. With
// k = -1 no string is meant, and the largest int stands for "no bound". A k outside the array
// gives 0.
int SarrayValue::size(int which, int k) {
  if (which == 0) return count();
  if (k == -1) return 2147483647;
  return k >= 0 && k < count() ? item(k).length() : 0;
}

// ---------------------------------------------------------------------------
// Items

Value* SarrayValue::at(int position, Interpreter*) {
  // A found item is returned with a reference already taken, which the caller must release. A null
  // item gives a typed null of the string kind, not an empty string.
  int p = resolvePosition(position, count());
  if (p < 1 || p > count()) return rangeError(p, true);
  Value* v = isNull(p - 1) ? typedNull('s') : newStringValue(item(p - 1));
  return v ? v->incRef() : nullptr;
}

// Assigns to a 1-based position. Only a string may be assigned past the end, where the array first
// grows to p items; any other value there is a range error. A value that is neither string nor
// null is converted, and if that fails the old item stays and the result is 0.
int SarrayValue::set_at(int position, Value* v) {
  itemsChanged();
  int p = resolvePosition(position, count());
  if (p < 1 || !v) return rangeError(p, true) ? 1 : 0;
  if (p > count()) {
    if (v->type != 's') return rangeError(p, true) ? 1 : 0;
    if (!growForAssignment(p)) return 0;
  }
  if (v->type == 's') {
    strings->items[p - 1] = textOf(v);
    // The mark must go along with the new text, or a formerly null item would still read as null.
    clearNull(p - 1);
    return 1;
  }
  if (v->type == '0') {
    strings->items[p - 1] = KivString("");  // nothing of the replaced text stays
    setNull(p - 1);
    return 1;
  }
  Value* c = v->asStringValue(nullptr);
  int done = 0;
  if (c && c->type == 's') {
    strings->items[p - 1] = textOf(c);
    clearNull(p - 1);
    done = 1;
  }
  releaseTemp(c);
  return done;
}

// ---------------------------------------------------------------------------
// Two indices

KivString SarrayValue::indexedText(int k, Value* index, Interpreter* in) {
  // Wraps the item in a temporary string value so that the string's own index rules apply. The
  // reference taken here keeps it alive through At and is dropped at the end.
  StringValue* s = new StringValue(item(k));
  s->incRef();
  bool silent = in ? in->silent : false;
  // Messages are held back for this one call and the former setting is put back afterwards. An
  // index that gives nothing yields an empty text, so one short string does not stop the whole
  // selection.
  if (in) in->silent = true;
  Value* r = s->At(index, in);
  if (in) in->silent = silent;
  KivString text = !r ? KivString("") : (r->type == 's' ? textOf(r) : r->asString(nullptr, nullptr));
  releaseTemp(r);
  s->release();
  return text;
}

// The kind of the first index decides the result. An integer gives whatever the second index
// yields on that one string; an integer array or a range gives a new string array with one item
// per chosen string, in the order chosen. Any other kind gives nothing.
Value* SarrayValue::At(int n, Value** indices, Interpreter* in) {
  if (n == 1) return BaseArrayValue::At(indices[0], in);
  if (n > 2) return kiv_wrer("Invalid number of indexes for sarray\n");
  if (n < 1 || !indices[0] || !indices[1]) return nullptr;
  if (!in) in = Current_Interpreter;
  Value* first = indices[0];
  Value* second = indices[1];
  if (first->type == 'i') {
    // The element comes from at() with a reference, so it must be released once the second index
    // has been applied.
    Value* element = at(scriptPosition(first, count()), in);
    if (!element) return nullptr;
    bool silent = in ? in->silent : false;
    if (in) in->silent = true;
    Value* r = element->At(second, in);
    if (in) in->silent = silent;
    element->release();
    return r;
  }
  // All positions are resolved to 0-based ones before the output is allocated, so a range error
  // can return at once with nothing to free. A position listed twice is taken twice.
  std::vector<int> chosen;
  if (first->type == 'I') {
    IarrayValue* list = static_cast<IarrayValue*>(first);
    for (int j = 0; j < list->count(); j++) {
      int p = resolvePosition(list->item(j), count());
      if (p < 1 || p > count()) return rangeError(list->item(j), true);
      chosen.push_back(p - 1);
    }
  } else if (first->type == ':') {
    RangeValue* range = static_cast<RangeValue*>(first);
    // Working copies, so the range value itself keeps its bounds whatever checkRange does to
    // these.
    int from = range->from, to = range->to;
    if (!checkRange(from, to, count(), true)) return rangeError(-1, true);
    for (int p = from; p <= to; p++) chosen.push_back(p - 1);
  } else {
    return nullptr;
  }
  StringArray* out = new StringArray(0);
  // Only texts are gathered here and the result gets no null marks; an index that fails on a
  // string leaves an empty text.
  for (int k : chosen) out->insertAt(out->count, indexedText(k, second, in));
  return new SarrayValue(out, nullptr, VF_DEFAULT);
}

int SarrayValue::setIndValue(int n, Value** indices, Value* v, Interpreter* in) {
  if (n == 1) return BaseArrayValue::setIndValue(indices[0], v, in);
  if (n != 2 || !indices[0] || !indices[1] || !v) return 0;
  if (!isIntType(indices[0]) || !isIntType(indices[1])) return 0;
  int row = resolvePosition(scriptPosition(indices[0], count()), count());
  if (row < 1 || row > count()) return rangeError(row, true) ? 1 : 0;
  // A reference to the stored string, so the edits below change the array itself.
  KivString& text = strings->items[row - 1];
  int p = resolvePosition(scriptPosition(indices[1], text.length()), text.length());
  if (p < 1 || p > text.length()) return rangeError(p, false) ? 1 : 0;
  // Called only after both positions have passed their checks, so a refused assignment does not
  // count as a change.
  itemsChanged();
  if (isIntType(v) && v->subtype == ST_CHAR) {
    text.data()[p - 1] = (char)int32Of(v);
  } else if (v->type == 's') {
    KivString with = textOf(v);
    if (with.length() == 1) {
      text.data()[p - 1] = with[0];
    } else {
      // A replacement of another length is spliced in: with "abc", position 2 and "XY", del leaves
      // "ac" and ins gives "aXYc". An empty replacement just removes the character.
      text.del(p - 1, 1);
      text.ins(p - 1, with);
    }
  }
  return 1;
}

void SarrayValue::insertRaw(int position, KivString const& text, bool null) {
  typedInsertItem(this, strings, position, text, null);
}

// The position is 0-based here, unlike in at and set_at: 0 inserts in front, count() or -1
// appends, and anything else is refused with 0. A string array is inserted item by item, other
// arrays are refused, and other values are converted to a string.
int SarrayValue::Insert(Value* v, char const*, int position, bool) {
  if (position == -1) position = count();
  if (position < 0 || position > count() || !v) return 0;
  itemsChanged();
  if (isSarray(v)) {
    SarrayValue* src = static_cast<SarrayValue*>(v);
    // The source may be this very array, so its texts and marks are copied before the first
    // insertion shifts them. Inserting ["a","b"] into itself at 1 gives a, a, b, b; reading the
    // live items would meet the "a" just inserted.
    StringArray copy(*src->strings);
    KivBitSet* marks = src->nullMask ? new KivBitSet(*src->nullMask) : nullptr;
    for (int k = 0; k < copy.count; k++) {
      // The mask may cover fewer positions than there are items; those beyond it count as not
      // null.
      bool null = marks && k < marks->size() && marks->intAt(k, 1);
      insertRaw(position + k, null ? KivString("") : copy.items[k], null);
    }
    delete marks;
    return 1;
  }
  if (v->isArray()) return 0;
  if (v->type == 's') {
    insertRaw(position, textOf(v), false);
    return 1;
  }
  if (v->type == '0') {
    insertRaw(position, KivString(""), true);
    return 1;
  }
  Value* c = v->convert('s', nullptr);
  if (!c) return 0;
  // A conversion that succeeds but gives something other than a string is stored as a null item
  // and still counts as inserted.
  if (c->type == 's')
    insertRaw(position, textOf(c), false);
  else
    insertRaw(position, KivString(""), true);
  if (c == v)
    v->refcount--;  // the reference convert added to the value itself
  else
    releaseTemp(c);
  return 1;
}

void SarrayValue::appendNull() { insertRaw(count(), KivString(""), true); }


// ---------------------------------------------------------------------------
// Comparison

int SarrayValue::compare(int i, int j, int reverse, int number, int icase) {
  // Pairs with a null are ordered by the base class, which gets reverse itself; the negation at
  // the end applies only to pairs of real texts.
  if (nullMask && (isNull(i) || isNull(j))) return OrdinaryArrayValue::compare(i, j, reverse, number, icase);
  KivString const& a = (*strings)[i];
  KivString const& b = (*strings)[j];
  int c;
  if (number) {
    c = numberOrder(a, b);
  } else {
    c = textOrder(a, b, icase);
  }
  return reverse ? -c : c;
}

// The sign is that of the item against the key, negative when the item comes first. Two nulls are
// equal, and a null item sorts last. A key that cannot be turned into a string gives -1.
int SarrayValue::compareKey(int i, Value* key) {
  if (!key) return -1;
  if (key->type == '0') return isNull(i) ? 0 : -1;
  if (isNull(i)) return 1;  // a null item after every text, equal to none
  if (key->type == 's') return textOrder((*strings)[i], textOf(key));
  Value* c = key->asStringValue(nullptr);
  int r = -1;
  if (c && c->type == 's') r = textOrder((*strings)[i], textOf(c));
  releaseTemp(c);
  return r;
}

int SarrayValue::index(KivString const& text) {
  // The null test is needed because a null item usually has an empty text behind it and would
  // otherwise be found when searching for "".
  for (int k = 0; k < count(); k++)
    if (item(k) == text && !isNull(k)) return k + 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Concatenation and appending

Value* SarrayValue::add(Value* v) {
  if (!v) return nullptr;
  if (isSarray(v) || (v && v->type == 'I')) {
    int m = v->size(0, -1);
    // The result is as long as the longer operand, and the shorter one counts as empty texts past
    // its end: ["a","b"] plus the integers [1] gives "a1" and "b".
    int n = count() > m ? count() : m;
    StringArray* out = new StringArray(0);
    for (int k = 0; k < n; k++) {
      KivString text = k < count() ? item(k) : KivString("");
      if (k < m)
        text += isSarray(v) ? static_cast<SarrayValue*>(v)->item(k)
                            : itoa(static_cast<IarrayValue*>(v)->item(k));
      out->insertAt(k, text);
    }
    SarrayValue* r = new SarrayValue(out, nullptr, VF_DEFAULT);
    r->nullMask = joinMasks(nullMask, static_cast<BaseArrayValue*>(v)->nullMask, n);
    return r;
  }
  if (v->type == 's') {
    KivString tail = textOf(v);
    // mapped skips null items, so they stay null and do not become the bare tail.
    return mapped([&tail](KivString const& text, KivString& out) {
      out = text + tail;
      return true;
    });
  }
  return make_op(v, ::add);
}

// Strings have no difference, so every operand gives no result.
Value* SarrayValue::sub(Value*) { return nullptr; }

// ---------------------------------------------------------------------------
// Matching

namespace {

// Only whether the pattern occurs matters here; the positions and the error that match reports are
// dropped.
bool matches(KivRegex* regex, KivString const& text) {
  int start, length, wholeStart, wholeLength, error;
  return regex->match(text.c_str(), start, length, wholeStart, wholeLength, error, text.length());
}

}  // namespace

// The caller must have checked that pattern is a string, since it is cast without a test. Null
// marks are not consulted: a null item is tested by its stored text.
LarrayValue* SarrayValue::matchMask(Value* pattern) {
  bool owned = false;
  int error = 0;
  KivRegex* regex = getPattern(static_cast<StringValue*>(pattern), owned, error, false);
  if (!regex) return nullptr;
  LarrayValue* mask = newMask(count());
  KivBitSet* bits = mask->oneBitSet();
  for (int k = 0; k < count(); k++)
    if (matches(regex, item(k))) bits->setIntAt(k, 1, 1);
  // getPattern reports through owned whether this regex is the caller's to delete; otherwise it
  // must be left alone.
  if (owned) delete regex;
  return mask;
}

Value* SarrayValue::match(Value* v) {
  if (!v || v->type != 's') return OrdinaryArrayValue::match(v);
  LarrayValue* mask = matchMask(v);
  return mask ? maskResult(this, mask) : nullptr;
}

Value* SarrayValue::nmatch(Value* v) {
  if (!v || v->type != 's') return nullptr;
  LarrayValue* mask = matchMask(v);
  if (!mask) return nullptr;
  // The mask was made just now for this call, so it can be inverted in place before it selects.
  mask->oneBitSet()->nnot();
  return maskResult(this, mask);
}

Value* SarrayValue::matchAssign(Value* v, Interpreter*) {
  if (!v || v->type != 's') return nullptr;
  LarrayValue* mask = matchMask(v);
  if (!mask) return nullptr;
  // Runs from the end so that a deletion shifts only items already examined. With mask 0, 1, 0 it
  // deletes item 2, then item 0, and each bit still belongs to its item.
  for (int k = count() - 1; k >= 0; k--)
    if (!mask->bitAt(k)) Delete(k, 1, 0);
  mask->release();
  return this;
}

// Tests one item by its 0-based index. A key that is not a string, an index outside the array and
// a pattern that cannot be used all count as no match.
int SarrayValue::matchKey(int index, Value* key, int) {
  if (!key || key->type != 's' || index < 0 || index >= count()) return 0;
  bool owned = false;
  int error = 0;
  KivRegex* regex = getPattern(static_cast<StringValue*>(key), owned, error, false);
  if (!regex) return 0;
  bool found = matches(regex, item(index));
  if (owned) delete regex;
  return found ? 1 : 0;
}

Value* SarrayValue::appendAssign(Value* v, bool, Interpreter*) {
  if (Insert(v, "", -1, false)) return this;
  return kiv_wrer("type mismatch\n");
}

Value* SarrayValue::length() {
  // Lengths are in bytes and carry no null marks: a null item contributes the length of its stored
  // text.
  IarrayValue* r = new IarrayValue(count(), 0, VF_DEFAULT);
  for (int k = 0; k < count(); k++) r->items->items[k] = item(k).length();
  return r;
}

// ---------------------------------------------------------------------------
// Conversions, text and packets

namespace {

// The items read as exact integers (str_to_int64) into an array of values:
// each a big integer with `big`, else an integer where it fits 32 bits; a
// null item, or one where nothing reads, stays null. A text past 64 bits is
// "integer overflow" (null).
Value* exactIntegers(SarrayValue* texts, bool big) {
  ArrayValue* out = new ArrayValue('i', VF_DEFAULT);
  for (int k = 0; k < texts->count(); k++) {
    int64_t v = 0;
    IntText read = texts->isNull(k) ? IntText::NONE : str_to_int64(texts->item(k).c_str(), v, 10);
    if (read == IntText::TOO_WIDE) {
      // The array has no holder yet, so taking one reference and releasing it is what frees it
      // with the items gathered so far.
      out->incRef()->release();
      return integerOverflow();
    }
    if (read == IntText::NONE) {
      out->appendNull();
      continue;
    }
    // The item is held across Insert and then released, which leaves the array's own hold as the
    // only one.
    Value* item = (big ? new BigIntValue(v) : intOrBig(v))->incRef();
    out->Insert(item, "", -1, false);
    item->release();
  }
  return out;
}

}  // namespace

// An item past 32 bits makes the whole array one of the exact integers,
// as the literal of those numbers is: an integer array has no room for it.
Value* SarrayValue::asIarrayValue(Interpreter*) {
  // Looks for a wide item before building anything. ["1","3000000000"] becomes an array of values,
  // since 3000000000 exceeds 2147483647, while ["1","2"] becomes a plain integer array. Null items
  // cannot force the wide form.
  for (int k = 0; k < count(); k++) {
    int32_t v;
    if (!isNull(k) && str_to_int(item(k).c_str(), v, 10) == IntText::TOO_WIDE) return exactIntegers(this, false);
  }
  return new IarrayValue(*strings, nullMask, VF_DEFAULT);
}
Value* SarrayValue::asRarrayValue(Interpreter*) { return new RarrayValue(*strings, nullMask, VF_DEFAULT); }
Value* SarrayValue::asSarrayValue(Interpreter*) { return new SarrayValue(*strings, nullMask, VF_DEFAULT); }

// One string gives its bits as items; several give an item each, all of
// one length (strings of one character: a one-bit array).
Value* SarrayValue::asLarrayValue(Interpreter*) {
  if (count() == 1) return new LarrayValue(KivBitSet(item(0)), VF_DEFAULT);
  if (count() == 0) return new LarrayValue((short)1, VF_DEFAULT);
  Array<KivBitSet> sets(count());
  for (int k = 0; k < count(); k++) sets.items[k] = KivBitSet(item(k));
  // The last string sets the expected length, and the others are measured against it. For "101"
  // and "11" it is 2, so the first item fails and the message shows 2 vs 3.
  int bits = sets.items[count() - 1].size();
  for (int k = 0; k < count(); k++) {
    // The upper limit comes from the cast to short below; a larger size would not survive it.
    // Empty strings are refused as well, since an item needs at least one bit.
    if (sets.items[k].size() != bits || bits < 1 || bits > 32767) {
      kiv_wrer("bits number mismatch [%d vs %d]\n", bits, sets.items[k].size());
      return nullptr;
    }
  }
  if (bits == 1) {
    // One-bit items are packed into a single bit set with one bit per string.
    KivBitSet* one = new KivBitSet(count(), 0);
    for (int k = 0; k < count(); k++) one->setIntAt(k, sets.items[k].intAt(0, 1), 1);
    return new LarrayValue(one, (short)1, VF_DEFAULT);
  }
  LarrayValue* r = new LarrayValue((short)bits, VF_DEFAULT);
  for (int k = 0; k < count(); k++) r->appendItem(sets.items[k]);
  return r;
}

// By element type: strings, dates, big integers, or instances of a class
// made by its constructor from each string.
Value* SarrayValue::asArrayValue(Interpreter* in, VType want) {
  if (!in) in = Current_Interpreter;
  if (want == 0 || want == 's') return new SarrayValue(*strings, nullptr, VF_DEFAULT);
  if (want == 'd') return datesOf(in);
  if (want == 'e') return exactIntegers(this, true);
  // The letter codes are handled above, so what remains can only be a registered class; an unknown
  // code gives no result.
  KivObjectValue* cls = want > 0 ? registeredClass(want) : nullptr;
  if (!cls) return nullptr;
  return constructEach(this, cls, in);
}

Value* SarrayValue::datesOf(Interpreter*) {
  ArrayValue* r = new ArrayValue('d', VF_DEFAULT);
  for (int k = 0; k < count(); k++) {
    Value* date = readDate(item(k));
    // A text that is no date still takes its place as a null date, so positions in the result
    // match those of the strings.
    if (!date) date = typedNull('d');
    date->incRef();
    r->Insert(date, "", -1, false);
    date->release();
  }
  return r;
}

char const* SarrayValue::getTypePrefix() { return "#>S"; }
char const* SarrayValue::getDefFileName() { return "sarray"; }
char const* SarrayValue::getDefName() { return "S_out"; }

KivString SarrayValue::itemAsString(int index, char const*, RWStyle style) {
  // Null is printed without quotes, which in the quoted styles sets it apart from the string
  // "null". In RW_TEXT the two look the same.
  if (isNull(index)) return KivString("null");
  if (style == RW_TEXT) return (*strings)[index];
  return KivString("\"") + escaped((*strings)[index]) + "\"";
}

// Must agree byte for byte with get_as_packet: 9 bytes of header (2 type, 2 subtype, 1 sort order,
// 4 count), then 4 bytes of length per item plus its text. For "ab" and a null that is 9 + 6 + 4 =
// 19.
int SarrayValue::get_packet_size() {
  int size = 9;
  for (int k = 0; k < count(); k++) size += 4 + (isNull(k) ? 0 : item(k).length());
  return size;
}

void SarrayValue::get_as_packet(char* out) {
  putLE16(out, 'S');
  putLE16(out + 2, subtype);
  out[4] = (char)sortOrder;
  putLE32(out + 5, (uint32_t)count());
  out += 9;
  for (int k = 0; k < count(); k++) {
    if (isNull(k)) {
      // A null is written as a length of all ones with no bytes after it, which reads back as -1.
      // An empty string has length 0, so the two stay distinct.
      putLE32(out, 0xffffffffu);
      out += 4;
      continue;
    }
    int n = item(k).length();
    putLE32(out, (uint32_t)n);
    if (n) memcpy(out + 4, item(k).c_str(), (size_t)n);
    out += 4 + n;
  }
}

bool SarrayValue::from_bin_packet(PacketReader& in) {
  in.i16();
  in.i16();
  // The sort order byte is present only from packet version 2 on; older packets count as 0. The
  // type and subtype before it are read just to move past them.
  int order = in.version >= 2 ? in.u8() : 0;
  int32_t n = in.i32();
  // Each item takes at least its 4-byte length, so a count that the rest of the packet cannot hold
  // is refused before the loop starts.
  if (!in.ok() || n < 0 || order > 2 || !in.fits((uint32_t)n, 4)) return in.fail();
  // The items are built aside and swapped in only after the whole packet has been read, so a
  // broken packet leaves this array unchanged.
  StringArray* fresh = new StringArray(0);
  KivBitSet* mask = nullptr;
  for (int k = 0; k < n; k++) {
    int32_t len = in.i32();
    if (len == -1) {
      fresh->insertAt(k, KivString(""));
      // The mask is made at the first null, sized for all n items; a packet without nulls leaves
      // the array with no mask.
      if (!mask) mask = new KivBitSet(n, 0);
      mask->setIntAt(k, 1, 1);
      continue;
    }
    // Negative lengths other than -1 are no valid mark and fail like a text that runs past the
    // packet.
    char const* bytes = len >= 0 ? in.bytes(len) : nullptr;
    if (!bytes) {
      delete fresh;
      delete mask;
      return in.fail();
    }
    fresh->insertAt(k, KivString(bytes, len));
  }
  delete strings;
  strings = fresh;
  delete nullMask;
  nullMask = mask;
  sortOrder = heldMark(this, order);
  return true;
}

Value* newSarrayValue(KivString const* items, int count) { return new SarrayValue(items, count, VF_DEFAULT); }

// ---------------------------------------------------------------------------
// Splitting into a string array

int split_regex(KivString const& s, SarrayValue* out, KivRegex& pattern, bool keepEmpty, int group) {
  // The fields go straight into the string store, after what out already holds, and get no null
  // marks.
  split(s, out->strings, pattern, keepEmpty, group);
  return 0;
}

int split_regex(KivString const& s, SarrayValue* out, KivString const& pattern, bool keepEmpty, int group) {
  KivString text = pattern;
  KivRegex regex(text, false);
  int error = regex.compile(0);
  // A pattern that does not compile returns its error code before out is touched.
  if (error) return error;
  return split_regex(s, out, regex, keepEmpty, group);
}
