// Preference types and single choices.
#include "objects/preferences.h"

#include "arrays/sarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/kivts.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

// Assignment forwarding and the bit every preference carries.
const unsigned int PREFERENCE_FLAGS = 0x10 | 0x04;

// The index another preference stands for; -1 for any other value.
int indexOf(Value* v) {
  // The letter 'p' alone does not tell the class, since types, single choices and choice sets all
  // carry it; hence the further tests before `chosen` or `defaultIndex` is read.
  if (!v || v->type != 'p') return -1;
  if (v->isPreferenceInstance()) return static_cast<PreferenceInstanceValue*>(v)->chosen;
  if (auto* t = dynamic_cast<PreferenceValue*>(v)) return t->defaultIndex;
  return -1;
}

// The 1-based position an assignment names, or 0 after a refusal already
// reported; `byValue` reads integers as choice values, else as positions.
int assignedPosition(PreferenceValue* type, Value* v, bool byValue, bool& known) {
  // `known` becomes false when the value is refused outright. A true `known` does not promise a
  // valid position: an unknown text gives -1 and an integer may be too large, so callers still
  // check the range.
  known = true;
  int other = indexOf(v);
  // Another preference counts by its index, whichever type it belongs to: index 0 becomes position
  // 1.
  if (other >= 0) return other + 1;
  if (v->type == 's') return type->name2index(v->asString(nullptr, nullptr).c_str(), 0);
  if (v->type == 'i' && v->subtype == 0) {
    int32_t n = static_cast<IntValue*>(v)->value;
    if (!byValue) return n;
    // With values 10 and 20, the integer 20 gives position 2. The first match wins when values
    // repeat.
    for (int k = 0; k < type->count(); ++k)
      if (type->values[k] == n) return k + 1;
    kiv_wrer("index out of range [1:%d]\n", type->count());
    known = false;
    return 0;
  }
  known = false;
  return 0;
}

Value* equalChoice(PreferenceValue* type, int index, Value* v) {
  // Preferences are compared by index, even across different types. An integer is compared as a
  // position, so index 1 equals 2, and the choice values play no part. Other kinds of value give
  // no result.
  int other = indexOf(v);
  if (other >= 0) return sharedLogical(other == index);
  if (v && v->type == 's') return sharedLogical(v->asString(nullptr, nullptr) == type->choiceText(index));
  if (v && v->type == 'i' && v->subtype == 0)
    return sharedLogical(static_cast<IntValue*>(v)->value == index + 1);
  return nullptr;
}

}  // namespace

// Splits the text at '|' and gives each choice its position as value: "on|off" makes two choices
// with values 1 and 2. Empty parts count as choices, so an empty or null text makes one empty
// choice.
PreferenceValue::PreferenceValue(char const* choices, int index, unsigned int f, KivObjectValue* h)
    : Value('p', f | PREFERENCE_FLAGS), defaultIndex(0), holder(h) {
  KivString text(choices ? choices : "");
  int start = 0;
  for (int i = 0;; ++i) {
    // The end of the text acts as a last separator and is tested first, so text[i] is not read
    // past the end.
    if (i == text.length() || text[i] == '|') {
      texts.push_back(text.at(start, i - start));
      values.push_back((int32_t)texts.size());
      start = i + 1;
      if (i == text.length()) break;
    }
  }
  // The index can be checked once the choices are known; one out of range falls back to the first
  // choice.
  defaultIndex = (index >= 0 && index < count()) ? index : 0;
}

PreferenceValue* PreferenceValue::addChoice(char const* text, int value) {
  texts.push_back(KivString(text ? text : ""));
  // -1 asks for the new position as value, so a third choice gets 3. A choice therefore cannot be
  // given the value -1 itself.
  values.push_back(value == -1 ? (int32_t)texts.size() : value);
  return this;
}

KivString PreferenceValue::choiceText(int index) const {
  return index >= 0 && index < count() ? texts[index] : KivString("");
}

// Copying a type gives a single choice that refers to it and starts at its default, not a second
// type; lor has to build a second type by hand.
Value* PreferenceValue::makeCopy() { return new PreferenceInstanceValue(this, defaultIndex); }

// Reading a type gives the type itself: a new single choice here would have
// no holder to release it.
Value* PreferenceValue::getValue(Interpreter*) { return this; }

// The comparison is exact and the result 1-based, with -1 for an unknown or null name. Of equal
// texts the first is found.
int PreferenceValue::name2index(char const* name, int) {
  if (!name) return -1;
  for (int k = 0; k < count(); ++k)
    if (texts[k] == name) return k + 1;
  return -1;
}

Value* PreferenceValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  int position;
  if (index->type == 'i' && index->subtype == 0) {
    position = static_cast<IntValue*>(index)->value;
  } else if (index->type == 's') {
    KivString text = index->asString(nullptr, nullptr);
    position = name2index(text.c_str(), 0);
    // Choices come first: "attlist" goes to the base class when no choice bears that name.
    if (position < 0 && text == "attlist") return Value::At(index, in);
  } else {
    return choiceSet(index);
  }
  // An unknown text arrives here as -1 and is reported like a number out of range.
  if (position < 1 || position > count()) {
    kiv_wrer("index %d out of range [1:%d]\n", position, count());
    return nullptr;
  }
  // The new choice leaves with one reference for the caller, as a set from choiceSet does.
  return (new PreferenceInstanceValue(this, position - 1))->incRef();
}

// A null or empty pattern lists all choices; otherwise the wildcard pattern selects them, in the
// type's order.
Value* PreferenceValue::Name(char const* pattern, bool, Interpreter*) {
  StringArray names;
  for (KivString const& t : texts)
    if (!pattern || !*pattern || check_wldcard(t.c_str(), pattern)) names.insertAt(names.count, t);
  return new SarrayValue(names, nullptr, VF_DEFAULT);
}

KivString PreferenceValue::obj_name(bool full) { return holder ? holder->obj_name(full) : KivString(""); }

int PreferenceValue::setValue(Value* v, Interpreter*) {
  if (!v) return 0;
  bool known;
  // Integers are read as choice values here, whereas a single choice reads them as positions. With
  // values 10 and 20, assigning 20 makes the second choice the default.
  int position = assignedPosition(this, v, true, known);
  if (!known) return 0;
  if (position < 1 || position > count()) {
    rangeError(position, false);
    return 0;
  }
  defaultIndex = position - 1;
  return 1;
}

Value* PreferenceValue::eq(Value* v) { return equalChoice(this, defaultIndex, v); }

// A text adds a choice: to this type when nothing else holds it, else to a
// copy, so that a shared type keeps its choices.
Value* PreferenceValue::lor(Value* v) {
  if (!v || v->type != 's') return Value::lor(v);
  PreferenceValue* target = this;
  if (refcount > 1) {
    target = new PreferenceValue("", 0, flags, holder);
    // The copy was built from an empty text and so starts with one empty choice; these assignments
    // replace it and keep values that differ from the positions.
    target->texts = texts;
    target->values = values;
    target->defaultIndex = defaultIndex;
  }
  return target->addChoice(v->asString(nullptr, nullptr).c_str(), -1);
}

KivString PreferenceValue::asString(char const*, char const*) {
  // A type held by an object named "mode" with default "on" gives "mode.on"; without a holder the
  // text is ".on".
  return obj_name(false) + "." + choiceText(defaultIndex);
}

void PreferenceValue::print() { kivout.write(asString(nullptr, nullptr)); }

namespace {
void showChoices(PreferenceValue* type, int index) {
  // Choices on and off with index 1 print as preference("on", "off", 2): the index is shown
  // 1-based.
  KivString text("preference(");
  for (int k = 0; k < type->count(); ++k) {
    text += "\"";
    text += type->choiceText(k);
    text += "\", ";
  }
  text += itoa(index + 1);
  text += ")";
  kivout.write(text);
}
}  // namespace

int PreferenceValue::show(char const*, char const*, char const*, bool) {
  showChoices(this, defaultIndex);
  return 1;
}

Value* PreferenceValue::asStringValue(Interpreter*) { return new StringValue(asString(nullptr, nullptr)); }

Value* PreferenceValue::asSarrayValue(Interpreter*) {
  StringArray names;
  for (KivString const& t : texts) names.insertAt(names.count, t);
  return new SarrayValue(names, nullptr, VF_DEFAULT);
}

KivString PreferenceValue::Type(int) { return KivString("preference"); }

int PreferenceValue::get_packet_size() {
  // Twelve bytes of header, then each text with its closing zero: "on" and "off" take 12 + 3 + 4 =
  // 19. This must agree with get_as_packet, which writes without checking the room it has.
  int size = 12;
  for (KivString const& t : texts) size += t.length() + 1;
  return size;
}

void PreferenceValue::get_as_packet(char* out) {
  // The header holds the type at 0, the subtype at 2, the default index at 4 and the count at 8.
  // PreferenceInstanceValue overwrites offset 4, so moving that field means changing both methods.
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(defaultIndex));
  putLE32(out + 8, uint32_t(count()));
  char* p = out + 12;
  for (KivString const& t : texts) {
    memcpy(p, t.c_str(), t.length());
    p += t.length();
    *p++ = 0;
  }
}

bool PreferenceValue::from_bin_packet(PacketReader& in) {
  // Passes over the type and subtype.
  in.skip(4);
  int32_t index = in.i32();
  uint32_t n = in.u32();
  // A text takes at least one byte, its zero, so a count larger than the remaining data is refused
  // before the loop starts.
  if (!in.ok() || !in.fits(n, 1)) return in.fail();
  // Texts are gathered aside and put in place after the last one was read, so a failed packet
  // leaves the choices and the default as they were.
  std::vector<KivString> read;
  for (uint32_t k = 0; k < n; ++k) {
    int length;
    char const* t = in.text(length);
    if (!t) return in.fail();
    read.push_back(KivString(t, length));
  }
  texts = read;
  values.clear();
  // Choice values are not part of the packet. They restart as 1, 2, 3 here, even if the sender had
  // others.
  for (uint32_t k = 0; k < n; ++k) values.push_back(int32_t(k + 1));
  // An index from the packet that names no choice becomes 0.
  defaultIndex = (index >= 0 && index < count()) ? index : 0;
  return true;
}

// ---------------------------------------------------------------------------

PreferenceInstanceValue::PreferenceInstanceValue(PreferenceValue* t, int index, unsigned int f)
    : Value('p', f | PREFERENCE_FLAGS), chosen(index), kind(t) {
  // The choice stores just an index, so it holds its type alive for the texts.
  kind->incRef();
}

PreferenceInstanceValue::~PreferenceInstanceValue() { kind->release(); }

Value* PreferenceInstanceValue::makeCopy() { return new PreferenceInstanceValue(kind, chosen); }

int PreferenceInstanceValue::setValue(Value* v, Interpreter*) {
  if (!v) return 0;
  bool known;
  // Integers are positions here: 2 selects the second choice whatever its value is.
  int position = assignedPosition(kind, v, false, known);
  if (!known) return 0;
  // A text that names no choice comes as -1 and is reported here; the old choice remains.
  if (position < 1 || position > kind->count()) {
    rangeError(position, false);
    return 0;
  }
  chosen = position - 1;
  return 1;
}

Value* PreferenceInstanceValue::eq(Value* v) { return equalChoice(kind, chosen, v); }

KivString PreferenceInstanceValue::asString(char const*, char const*) {
  return kind->obj_name(false) + "." + kind->choiceText(chosen);
}

void PreferenceInstanceValue::print() { kivout.write(asString(nullptr, nullptr)); }

int PreferenceInstanceValue::show(char const*, char const*, char const*, bool) {
  showChoices(kind, chosen);
  return 1;
}

Value* PreferenceInstanceValue::asStringValue(Interpreter*) {
  return new StringValue(asString(nullptr, nullptr));
}

KivString PreferenceInstanceValue::Type(int) { return KivString("preference"); }

KivString choiceText(Value* v) {
  if (!v) return KivString("");
  if (v->type == 'p' && v->isPreferenceInstance()) {
    auto* c = static_cast<PreferenceInstanceValue*>(v);
    return c->kind->choiceText(c->chosen);
  }
  // Choice sets also have type 'p' but fail this cast, and so go on to their own asString, which
  // lists the names.
  if (auto* t = dynamic_cast<PreferenceValue*>(v)) return t->choiceText(t->defaultIndex);
  return v->asString(nullptr, nullptr);
}

void PreferenceInstanceValue::get_as_packet(char* out) {
  // The type writes its whole packet with its default index first; the next line then replaces the
  // index by this choice. In the other order the default would win.
  kind->get_as_packet(out);
  putLE32(out + 4, uint32_t(chosen));
}

// ---------------------------------------------------------------------------
// Choice sets

namespace {

bool isChoiceSet(Value* v) { return v && v->type == 'p' && dynamic_cast<MultiPreferenceInstanceValue*>(v); }

// n bits, bit k from bit k of the mask (not reversed); bits beyond 32 clear.
KivBitSet* choicesOfMask(int32_t mask, int n) {
  KivBitSet* set = new KivBitSet(n, 0);
  // Mask 5 with n = 3 sets bits 0 and 2, the first and third choice. The limit of 32 matters
  // because shifting a 32-bit value that far is undefined.
  for (int k = 0; k < n && k < 32; ++k)
    if ((uint32_t(mask) >> k) & 1u) set->setIntAt(k, 1, 1);
  return set;
}

// n bits from the items of a one-bit logical array; later items ignored.
KivBitSet* choicesOfArray(LarrayValue* a, int n) {
  KivBitSet* set = new KivBitSet(n, 0);
  // An array shorter than n leaves the remaining choices clear.
  for (int k = 0; k < n && k < a->count(); ++k)
    if (a->bitAt(k)) set->setIntAt(k, 1, 1);
  return set;
}

// A set from an integer array of 1-based choices; null after a message
// when one lies outside 1..n.
KivBitSet* choicesOfPositions(Value* positions, int n) {
  KivBitSet* set = new KivBitSet(n, 0);
  int m = positions->size(0, -1);
  for (int k = 1; k <= m; ++k) {
    Value* item = positions->at(k, nullptr);
    // An item that is missing or no integer becomes 0 and so fails the range test. The number is
    // copied out before the item is released.
    int a = item && item->type == 'i' ? int32Of(item) : 0;
    releaseValue(item);
    if (a < 1 || a > n) {
      // One bad position rejects the whole index, so the partly filled set is deleted.
      delete set;
      kiv_wrer("index %d out of range [1:%d]\n", a, n);
      return nullptr;
    }
    // Position 1 becomes bit 0; a repeated position sets the same bit again.
    set->setIntAt(a - 1, 1, 1);
  }
  return set;
}

}  // namespace

Value* PreferenceValue::choiceSet(Value* index) {
  // Stays null for an index of another type or after a refused position, and the result is then
  // null. A filled set passes to the new object and is not deleted here.
  KivBitSet* set = nullptr;
  if (index->type == 'I')
    set = choicesOfPositions(index, count());
  else if (index->type == 'L' && static_cast<LarrayValue*>(index)->bitCount == 1)
    set = choicesOfArray(static_cast<LarrayValue*>(index), count());
  else if (index->type == 'l')
    set = choicesOfMask(int32Of(index), count());
  return set ? (new MultiPreferenceInstanceValue(this, set))->incRef() : nullptr;
}

MultiPreferenceInstanceValue::MultiPreferenceInstanceValue(PreferenceValue* t, KivBitSet* set, unsigned int f)
    : LarrayValue(set, 1, f), kind(t) {
  // The base constructor has set up a logical array; type and flags are changed afterwards so that
  // the object is treated as a preference while it keeps its bit storage.
  type = 'p';
  flags |= PREFERENCE_FLAGS;
  kind->incRef();
}

MultiPreferenceInstanceValue::~MultiPreferenceInstanceValue() { kind->release(); }

// The limit is the size of the set, not of the type. A choice added to the type later thus reads
// as not held.
bool MultiPreferenceInstanceValue::holds(int k) { return k >= 0 && k < count() && bitAt(k); }

Value* MultiPreferenceInstanceValue::makeCopy() {
  // The bits are duplicated and the type is shared, so changing the copy leaves this set as it
  // was.
  return new MultiPreferenceInstanceValue(kind, new KivBitSet(*oneBitSet()));
}

// The empty form is a plain logical array with no tie to the preference type.
Value* MultiPreferenceInstanceValue::makeEmpty() { return new LarrayValue(bitCount, VF_DEFAULT); }

// Two choice sets are equal when they hold the same choices.
Value* MultiPreferenceInstanceValue::eq(Value* v) {
  if (!v || v->type == 0) return nullptr;
  if (!isChoiceSet(v)) return sharedLogical(false);
  auto* o = static_cast<MultiPreferenceInstanceValue*>(v);
  int n = kind->count();
  // The test looks at positions, not texts: sets from different types are equal when both types
  // have the same number of choices and the same positions are held.
  if (o->kind->count() != n) return sharedLogical(false);
  for (int k = 0; k < n; ++k)
    if (holds(k) != o->holds(k)) return sharedLogical(false);
  return sharedLogical(true);
}

// Union and intersection with a logical value (its mask, bit k for choice
// k + 1) or a one-bit logical array of one item per choice; on a copy when
// the set is shared. Anything else, another choice set included, gives no
// result.
namespace {

Value* combineChoices(MultiPreferenceInstanceValue* s, Value* v, bool both) {
  if (!v || isChoiceSet(v)) return nullptr;
  int n = s->kind->count();
  KivBitSet* with = nullptr;
  if (v->type == 'l')
    with = choicesOfMask(int32Of(v), n);
  else if (v->type == 'L' && static_cast<LarrayValue*>(v)->bitCount == 1 && static_cast<LarrayValue*>(v)->count() == n)
    with = choicesOfArray(static_cast<LarrayValue*>(v), n);
  if (!with) return nullptr;
  // An unshared set is changed in place and returned itself, so the operand and the result may be
  // the same object.
  auto* t = s->refcount > 1 ? static_cast<MultiPreferenceInstanceValue*>(s->makeCopy()) : s;
  KivBitSet* mine = t->oneBitSet();
  // With choices 1 and 2 held, mask 6 (choices 2 and 3) leaves choice 2 for the intersection and
  // gives 1, 2 and 3 for the union.
  if (both)
    *mine &= *with;
  else
    *mine |= *with;
  delete with;
  return t;
}

}  // namespace

Value* MultiPreferenceInstanceValue::land(Value* v) { return combineChoices(this, v, true); }
Value* MultiPreferenceInstanceValue::lor(Value* v) { return combineChoices(this, v, false); }

Value* MultiPreferenceInstanceValue::asSarrayValue(Interpreter*) {
  // Names come in the order of the type, not in the order in which they were selected.
  StringArray names;
  for (int k = 0; k < kind->count(); ++k)
    if (holds(k)) names.insertAt(names.count, kind->texts[size_t(k)]);
  return new SarrayValue(names, nullptr, VF_DEFAULT);
}

KivString MultiPreferenceInstanceValue::asString(char const*, char const*) {
  Value* names = asSarrayValue(nullptr);
  // The text is taken before the temporary array is released.
  KivString text = names->asString(nullptr, nullptr);
  names->release();
  return text;
}

void MultiPreferenceInstanceValue::print() {
  Value* names = asSarrayValue(nullptr);
  names->print();
  names->release();
}

int MultiPreferenceInstanceValue::show(char const*, char const*, char const*, bool) {
  print();
  return 1;
}

KivString MultiPreferenceInstanceValue::objInfo() {
  KivString n = itoa(kind->count());
  return KivString("(") + n + " elements of " + n + " bits each)";
}

KivString MultiPreferenceInstanceValue::Type(int) { return KivString("preference"); }

// The index is 0-based: the chosen one for a single choice, the default for a type. On false
// `index` keeps its old content, so callers must test the result first.
bool choiceIndex(Value* v, int& index) {
  if (!v) return false;
  if (v->isPreferenceInstance()) {
    index = static_cast<PreferenceInstanceValue*>(v)->chosen;
    return true;
  }
  if (v->type == 'p') {
    index = static_cast<PreferenceValue*>(v)->defaultIndex;
    return true;
  }
  return false;
}
