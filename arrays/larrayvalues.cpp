/*
 * Stores an array of items of bitCount bits each, in one of two layouts that many of the methods
 * branch on. With bitCount 1 a single KivBitSet holds one bit per item; with a larger width
 * bitSets holds one KivBitSet per item. Insertions, deletions and swaps keep the inherited
 * nullMask in step with the items. The combining operators copy the array when it has more than
 * one reference and otherwise change it in place, as the assigning forms do regardless. Indexing
 * by two positions selects rows and bits, and the names in bitNames stand for 1-based bit
 * positions.
 */
#include "arrays/larrayvalues.h"

#include <cstring>

#include "arrays/iarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "values/rangevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

namespace {

bool isLarray(Value* v) { return v && v->type == 'L'; }

int clampBits(int bits) { return bits < 1 ? 1 : bits; }

// The widest item a selection of bits may make (the bit count is 16-bit).
const int MAX_BIT_COUNT = 32767;

bool isFullRange(Value* v) {
  RangeValue* r = v && v->type == ':' ? dynamic_cast<RangeValue*>(v) : nullptr;
  return r && !r->excluded && r->from == 1 && r->to == LAST_POSITION;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

LarrayValue::LarrayValue(short bits, unsigned int flags)
    : OrdinaryArrayValue(flags, 'L'), bitSets(new Array<KivBitSet*>(0)), bitCount((int16_t)clampBits(bits)),
      bitNames(nullptr) {}

// Three items of 8 bits make three sets of 8 bits; three items of 1 bit make one set of 3 bits.
LarrayValue::LarrayValue(int n, int fill, short bits, unsigned int flags) : LarrayValue(bits, flags) {
  if (n < 0) n = 0;
  if (bitCount == 1) {
    bitSets->insertAt(0, new KivBitSet(n, fill ? 1 : 0));
    return;
  }
  for (int k = 0; k < n; k++) bitSets->insertAt(k, new KivBitSet(bitCount, fill ? 1 : 0));
}

LarrayValue::LarrayValue(int n, LogicalValue* value, unsigned int flags)
    : LarrayValue(value ? value->count : 1, flags) {
  if (n < 0) n = 0;
  if (bitCount == 1) {
    bitSets->insertAt(0, new KivBitSet(n, value && (value->value & 1) ? 1 : 0));
    return;
  }
  // A null value gives width 1, so value is known to be non-null on this path for wider items.
  for (int k = 0; k < n; k++) bitSets->insertAt(k, KivBitSet::fromMaskNew(value->value, bitCount, true));
}

LarrayValue::LarrayValue(KivString const& text, short, unsigned int flags) : LarrayValue((short)1, flags) {
  KivBitSet* set = new KivBitSet(text.length(), 0);
  for (int k = 0; k < text.length(); k++)
    if (text[k] != '0') set->setIntAt(k, 1, 1);
  bitSets->insertAt(0, set);
}

LarrayValue::LarrayValue(KivBitSet const& set, unsigned int flags) : LarrayValue((short)1, flags) {
  bitSets->insertAt(0, new KivBitSet(set));
}

// Takes ownership of set, which clear later deletes, whereas the constructor from a reference
// makes its own copy. With bits 1 the set holds the items; with more it is the single item.
LarrayValue::LarrayValue(KivBitSet* set, short bits, unsigned int flags) : LarrayValue(bits, flags) {
  if (set) bitSets->insertAt(0, set);
}

LarrayValue::~LarrayValue() {
  clear();
  delete bitSets;
  releaseValue(bitNames);
}

void LarrayValue::clear() {
  for (int k = 0; k < bitSets->count; k++) delete bitSets->items[k];
  bitSets->count = 0;
}

// In the one-bit layout an array without a set is as empty as one with a set of no bits, so both
// give 0.
int LarrayValue::count() const {
  if (bitCount == 1) return bitSets->count ? bitSets->items[0]->size() : 0;
  return bitSets->count;
}

// Makes the set when it is missing, so one-bit code can write without testing for an empty array.
// Meant for bitCount 1, where the first set holds the items.
KivBitSet* LarrayValue::oneBitSet() {
  if (!bitSets->count) bitSets->insertAt(0, new KivBitSet());
  return bitSets->items[0];
}

void LarrayValue::appendItem(KivBitSet const& set) { bitSets->insertAt(bitSets->count, new KivBitSet(set)); }

KivBitSet const* LarrayValue::maskBits() { return bitCount == 1 ? oneBitSet() : nullptr; }

bool LarrayValue::bitAt(int k) const {
  return bitSets->count && bitSets->items[0]->intAt(k, 1) != 0;
}

// The copy owns fresh sets, null marks and names, so changing those leaves this array alone.
Value* LarrayValue::makeCopy() {
  LarrayValue* c = new LarrayValue(bitCount, VF_DEFAULT);
  for (int k = 0; k < bitSets->count; k++) c->bitSets->insertAt(k, new KivBitSet(*bitSets->items[k]));
  if (nullMask) c->nullMask = new KivBitSet(*nullMask);
  if (bitNames) c->bitNames = bitNames->makeCopy()->incRef();
  c->sortOrder = sortOrder;
  c->attlist = copyAttList();
  return c;
}

Value* LarrayValue::makeEmpty() { return new LarrayValue(bitCount, VF_DEFAULT); }

VType LarrayValue::getType(int level) { return level == 0 ? 'L' : (level == 1 ? 'l' : 0); }

int LarrayValue::size(int dim, int) { return dim == 0 ? count() : bitCount; }

Value* LarrayValue::length() { return new IntValue(count()); }

// ---------------------------------------------------------------------------
// Items

Value* LarrayValue::itemValue(int k) {
  if (bitCount == 1) return sharedLogical(bitAt(k));
  KivBitSet const& set = *bitSets->items[k];
  // Up to 32 bits fit the mask of a LogicalValue. A wider item comes back as an array of one-bit
  // items, so a 40-bit item gives 40 of them.
  if (bitCount <= 32) return new LogicalValue((int32_t)rev_bits((unsigned)set.intAt(0, bitCount), bitCount), bitCount);
  return new LarrayValue(set, VF_DEFAULT);
}

Value* LarrayValue::at(int position, Interpreter*) {
  int p = resolvePosition(position, count());
  if (p < 1 || p > count()) return rangeError(p, true);
  if (isNull(p - 1)) return typedNull('l')->incRef();
  return itemValue(p - 1)->incRef();
}

int LarrayValue::set_at(int position, Value* v) {
  itemsChanged();
  if (position < 1 || position > count() || !v) return rangeError(position, true) ? 1 : 0;
  int k = position - 1;
  if (isLarray(v) && bitCount > 1) {
    LarrayValue* o = static_cast<LarrayValue*>(v);
    if (!o->bitSets->count) return 0;
    *bitSets->items[k] = *o->bitSets->items[0];
    clearNull(k);
    return 1;
  }
  if (v->type == 'l' || (v->type == 'i' && bitCount == 1)) {
    // With one-bit items any non-zero number stores yes; with wider ones a logical value is
    // required and replaces the set.
    if (bitCount == 1) {
      oneBitSet()->setIntAt(k, int64Of(v) != 0 ? 1 : 0, 1);
    } else {
      if (v->type != 'l') return 0;
      LogicalValue* l = static_cast<LogicalValue*>(v);
      *bitSets->items[k] = KivBitSet::fromMask(l->value, l->count, true);
    }
    clearNull(k);
    return 1;
  }
  return 0;
}

void LarrayValue::openNull(int position) {
  // Has to run before the new item is marked by setNull, so that marks from position on move with
  // their items: marks 0, 1 become 0, 0, 1 for an insertion at 0. A mask that ends before position
  // needs no gap.
  if (nullMask && position < nullMask->size()) nullMask->qShr(position, 1);
}

bool LarrayValue::insertBit(int position, bool bit, bool null) {
  openNull(position);
  oneBitSet()->insertAt(position, bit ? 1 : 0);
  if (null) setNull(position);
  return true;
}

bool LarrayValue::insertSet(int position, KivBitSet const& set, bool null) {
  openNull(position);
  bitSets->insertAt(position, new KivBitSet(set));
  if (null) setNull(position);
  return true;
}

// position is 0-based, -1 appends, and the result is 1 for success. A number is one item, a
// logical value or array may be several, and a value of another kind inserts nulls, one per item
// it has.
int LarrayValue::Insert(Value* v, char const*, int position, bool) {
  int n = count();
  if (position == -1) position = n;
  if (position < 0 || position > n || !v) return 0;
  itemsChanged();
  if (v->type == 'i' && !isLarray(v)) {
    if (bitCount == 1) return insertBit(position, int64Of(v) != 0, false);
    return insertSet(position, KivBitSet::fromMask(int32Of(v), bitCount, true), false);
  }
  if (v->type == 'l') {
    LogicalValue* l = static_cast<LogicalValue*>(v);
    // An array still without sets takes the width of the first logical value put in. An array with
    // an empty set in place keeps width 1, so a 3-bit logical value then goes in as three items.
    if (n == 0 && bitSets->count == 0) bitCount = (int16_t)clampBits(l->count);
    if (bitCount == 1) {
      for (int k = 0; k < l->count; k++) insertBit(position + k, l->bitAt(k + 1), false);
      return 1;
    }
    if (l->count != bitCount) {
      kiv_wrer("bits number mismatch [%d vs %d]\n", bitCount, l->count);
      return 0;
    }
    return insertSet(position, KivBitSet::fromMask(l->value, l->count, true), false);
  }
  if (isLarray(v)) {
    LarrayValue* o = static_cast<LarrayValue*>(v);
    int m = o->count();
    if (bitCount == 1 && o->bitCount == 1) {
      // v may be this array, so its bits and null marks are copied before the insertions start to
      // shift them.
      KivBitSet bits = o->bitSets->count ? *o->bitSets->items[0] : KivBitSet();
      KivBitSet* marks = o->nullMask ? new KivBitSet(*o->nullMask) : nullptr;
      for (int k = 0; k < m; k++)
        insertBit(position + k, bits.intAt(k, 1) != 0, marks && k < marks->size() && marks->intAt(k, 1));
      delete marks;
      return 1;
    }
    // A one-bit array with as many items as an item here has bits counts as one item: eight yes/no
    // values go into an 8-bit array as a single entry.
    if (bitCount > 1 && o->bitCount == 1 && m == bitCount)
      return insertSet(position, o->bitSets->count ? *o->bitSets->items[0] : KivBitSet(), false);
    if (o->bitCount == bitCount || n == 0) {
      if (n == 0) bitCount = o->bitCount;
      Array<KivBitSet> copies(m);
      for (int k = 0; k < m; k++) copies.items[k] = *o->bitSets->items[k];
      for (int k = 0; k < m; k++) insertSet(position + k, copies.items[k], o->isNull(k));
      return 1;
    }
    kiv_wrer("bits number mismatch [%d vs %d]\n", bitCount, o->bitCount);
    return 0;
  }
  int nulls = v->isArray() ? v->size(0, -1) : 1;
  for (int k = 0; k < nulls; k++) {
    if (bitCount == 1)
      insertBit(position + k, false, true);
    else
      insertSet(position + k, KivBitSet(bitCount, 0), true);
  }
  return 1;
}

int LarrayValue::Delete(int start, int n, int viaTable) {
  int done = 0;
  if (deleteThroughTable(start, n, viaTable, done)) return done;
  if (n == 0) return 1;
  if (start < 0 || start >= count() || n < 0) return 0;
  itemsChangedInOrder();
  if (bitCount == 1) {
    oneBitSet()->shl(start, n);
  } else {
    // n is cut to the items that remain: deleting 5 from position 8 of 10 removes 2. The sets are
    // deleted first because the array holds bare pointers.
    if (n > bitSets->count - start) n = bitSets->count - start;
    for (int k = start; k < start + n; k++) delete bitSets->items[k];
    bitSets->Delete(start, n);
  }
  if (nullMask) nullMask->shl(start, n);
  return 1;
}

void LarrayValue::appendNull() {
  if (bitCount == 1)
    insertBit(count(), false, true);
  else
    insertSet(count(), KivBitSet(bitCount, 0), true);
}

void LarrayValue::swap(int i, int j, int viaTable, BaseArrayValue*) {
  if (i < 0 || j < 0 || i >= count() || j >= count()) return;
  if (swapThroughTable(i, j, viaTable)) return;
  if (bitCount == 1) {
    oneBitSet()->swap(i, j);
  } else {
    KivBitSet* t = bitSets->items[i];
    bitSets->items[i] = bitSets->items[j];
    bitSets->items[j] = t;
  }
  if (nullMask) {
    // The mask may cover fewer items than the array, so it is fitted to the count before two
    // positions in it are exchanged.
    fitNullMask(count());
    nullMask->swap(i, j);
  }
}

int LarrayValue::compare(int i, int j, int reverse, int, int) {
  int c;
  if (bitCount == 1) {
    bool a = bitAt(i), b = bitAt(j);
    c = a == b ? 0 : (a ? 1 : -1);
  } else {
    c = (*bitSets)[i] && (*bitSets)[j] ? (*bitSets)[i]->cmp(*(*bitSets)[j]) : 0;
  }
  return reverse ? -c : c;
}

// ---------------------------------------------------------------------------
// Operators

Value* LarrayValue::nof(Value* v) {
  if (!v) return Value::nof(v);
  if (v->type != 'l') return nullptr;
  // One-bit items give a single count for the array; wider items give an array with a count per
  // item: 1101 has three yes and one no.
  bool want = isTrueResult(v);
  if (bitCount == 1) {
    int set = bitSets->count ? bitSets->items[0]->weight() : 0;
    return new IntValue(want ? set : count() - set);
  }
  IarrayValue* r = new IarrayValue(count(), 0, VF_DEFAULT);
  for (int k = 0; k < count(); k++) {
    int set = bitSets->items[k]->weight();
    r->items->items[k] = want ? set : bitCount - set;
  }
  return r;
}

// Compares the arrays as wholes and gives one truth, unless ownerTable is set or v does not fit
// the cases below; then arrayCompOp decides. Arrays that differ in width or item count are
// unequal.
Value* LarrayValue::eq(Value* v) {
  if (isLarray(v) && !ownerTable) {
    LarrayValue* o = static_cast<LarrayValue*>(v);
    if (o->bitCount != bitCount || o->count() != count()) return sharedLogical(false);
    for (int k = 0; k < bitSets->count && k < o->bitSets->count; k++)
      if (*bitSets->items[k] != *o->bitSets->items[k]) return sharedLogical(false);
    return sharedLogical(true);
  }
  if (v && v->type == 'l' && bitCount == 1 && !ownerTable) {
    LogicalValue* l = static_cast<LogicalValue*>(v);
    if (l->count == count()) {
      KivBitSet pattern = KivBitSet::fromMask(l->value, l->count, true);
      return sharedLogical(count() == 0 || *oneBitSet() == pattern);
    }
  }
  return arrayCompOp(this, v, ::eq);
}

Value* LarrayValue::neq(Value* v) {
  // This test repeats the cases eq answers itself and has to change with them. The result can then
  // be compared by address, since sharedLogical hands out the same object for the same truth.
  bool own = (isLarray(v) || (v && v->type == 'l' && bitCount == 1 &&
                                static_cast<LogicalValue*>(v)->count == count())) && !ownerTable;
  if (!own) return arrayNeq(this, v);
  Value* e = eq(v);
  return sharedLogical(e == sharedLogical(false));
}

Value* LarrayValue::nnot() {
  // Works in place when at most one reference exists, else on a copy, so that other holders do not
  // see the change. land, lor, lxor, add and append follow the same rule.
  LarrayValue* t = refcount > 1 ? static_cast<LarrayValue*>(makeCopy()) : this;
  for (int k = 0; k < t->bitSets->count; k++) t->bitSets->items[k]->nnot();
  return t;
}

namespace {

void combineSet(KivBitSet& set, KivBitSet const& with, int how) {
  if (how == 0)
    set &= with;
  else if (how == 1)
    set |= with;
  else
    set ^= with;
}

// The bits a logical value stands for against items of n bits: its own
// bits, or a single truth repeated over the whole item.
KivBitSet patternOf(LogicalValue* l, int n) {
  // A single yes against 4-bit items becomes 1111; a logical value with more bits is used as it
  // stands.
  if (l->count == 1) return KivBitSet(n, l->value & 1);
  return KivBitSet::fromMask(l->value, l->count, true);
}

}  // namespace

// Changes this array and returns it, or gives null when v has an unsuitable type. land, lor and
// lxor test the type themselves before copying, so that a refused v leaves no copy behind.
Value* LarrayValue::combine(Value* v, Combine how) {
  if (!v || (v->type != 'l' && !isLarray(v))) return nullptr;
  int both = how == AND ? 0 : (how == OR ? 1 : 2);
  int width = bitCount == 1 ? count() : bitCount;
  if (v->type == 'l') {
    KivBitSet pattern = patternOf(static_cast<LogicalValue*>(v), width);
    for (int k = 0; k < bitSets->count; k++) combineSet(*bitSets->items[k], pattern, both);
    return this;
  }
  LarrayValue* o = static_cast<LarrayValue*>(v);
  if (o->bitSets->count == 0 || bitSets->count == 0) return this;
  if (o->bitCount == bitCount && o->count() == count()) {
    for (int k = 0; k < bitSets->count && k < o->bitSets->count; k++)
      combineSet(*bitSets->items[k], *o->bitSets->items[k], both);
  } else if (o->bitCount == 1 && o->count() == bitCount) {
    KivBitSet pattern = *o->bitSets->items[0];
    for (int k = 0; k < bitSets->count; k++) combineSet(*bitSets->items[k], pattern, both);
  } else {
    combineSet(*bitSets->items[0], *o->bitSets->items[0], both);
  }
  return this;
}

// The assigning forms skip the copy, so the change shows through other references to this array as
// well.
Value* LarrayValue::andAssign(Value* v, Interpreter*) { return combine(v, AND); }
Value* LarrayValue::orAssign(Value* v, Interpreter*) { return combine(v, OR); }

Value* LarrayValue::xorAssign(Value* v, Interpreter*) { return combine(v, XOR); }

Value* LarrayValue::lxor(Value* v) {
  if (!v || (v->type != 'l' && !isLarray(v))) return nullptr;
  LarrayValue* t = refcount > 1 ? static_cast<LarrayValue*>(makeCopy()) : this;
  return t->combine(v, XOR);
}

// Joins bits rather than adding numbers: a one-bit array gets longer, while wider items gain bits,
// so 8-bit items plus a 2-bit logical value become 10-bit items.
Value* LarrayValue::add(Value* v) {
  if (!v || (v->type != 'l' && !isLarray(v))) return OrdinaryArrayValue::add(v);
  // Wider items are joined pair by pair and so need equal counts; the check comes before the copy.
  if (isLarray(v) && static_cast<LarrayValue*>(v)->bitCount > 1 &&
      static_cast<LarrayValue*>(v)->count() != count()) {
    kiv_wrer("wrong dimensions [%d vs %d]\n", count(), static_cast<LarrayValue*>(v)->count());
    return nullptr;
  }
  LarrayValue* t = refcount > 1 ? static_cast<LarrayValue*>(makeCopy()) : this;
  if (v->type == 'l') {
    LogicalValue* l = static_cast<LogicalValue*>(v);
    if (t->bitCount == 1) {
      t->oneBitSet()->append(l->value, l->count);
    } else {
      for (int k = 0; k < t->bitSets->count; k++) t->bitSets->items[k]->append(l->value, l->count);
      t->bitCount = (int16_t)(t->bitCount + l->count);
    }
    return t;
  }
  LarrayValue* o = static_cast<LarrayValue*>(v);
  // Copied because v may be this array, whose set is about to grow.
  KivBitSet first = o->bitSets->count ? *o->bitSets->items[0] : KivBitSet();
  if (o->bitCount == 1) {
    if (t->bitCount == 1) {
      t->oneBitSet()->append(first);
    } else {
      for (int k = 0; k < t->bitSets->count; k++) t->bitSets->items[k]->append(first);
      t->bitCount = (int16_t)(t->bitCount + first.size());
    }
    return t;
  }
  for (int k = 0; k < t->bitSets->count && k < o->bitSets->count; k++)
    t->bitSets->items[k]->append(*o->bitSets->items[k]);
  t->bitCount = (int16_t)(t->bitCount + o->bitCount);
  return t;
}

Value* LarrayValue::land(Value* v) {
  if (!v || (v->type != 'l' && !isLarray(v))) return nullptr;
  LarrayValue* t = refcount > 1 ? static_cast<LarrayValue*>(makeCopy()) : this;
  return t->combine(v, AND);
}

Value* LarrayValue::lor(Value* v) {
  if (!v || (v->type != 'l' && !isLarray(v))) return nullptr;
  LarrayValue* t = refcount > 1 ? static_cast<LarrayValue*>(makeCopy()) : this;
  return t->combine(v, OR);
}

Value* LarrayValue::match(Value* v) {
  KivBitSet pattern;
  if (v && v->type == 'l') {
    LogicalValue* l = static_cast<LogicalValue*>(v);
    pattern = KivBitSet::fromMask(l->value, l->count, true);
  } else if (isLarray(v)) {
    LarrayValue* o = static_cast<LarrayValue*>(v);
    if (o->bitSets->count) pattern = *o->bitSets->items[0];
  } else {
    return OrdinaryArrayValue::match(v);
  }
  // The result mask has one bit per item, set where the item's set passes test against the
  // pattern.
  LarrayValue* mask = newMask(count());
  KivBitSet* bits = mask->oneBitSet();
  for (int k = 0; k < bitSets->count && k < count(); k++)
    if (bitSets->items[k]->test(pattern)) bits->setIntAt(k, 1, 1);
  return maskResult(this, mask);
}

Value* LarrayValue::append(Value* v) {
  if (!v || (v->type != 'l' && !isLarray(v))) return nullptr;
  LarrayValue* t = refcount > 1 ? static_cast<LarrayValue*>(makeCopy()) : this;
  if (t->Insert(v, "", -1, false)) return t;
  // When the insertion is refused, a copy made here has no other holder and is released.
  if (t != this) t->release();
  return nullptr;
}

Value* LarrayValue::appendAssign(Value* v, bool, Interpreter*) {
  return Insert(v, "", -1, false) ? this : nullptr;
}

// ---------------------------------------------------------------------------
// Text, conversions and packets

KivString LarrayValue::objInfo() {
  return KivString("(") + itoa(count()) + " elements of " + itoa((int)bitCount) + " bits each)";
}

KivString LarrayValue::itemAsString(int index, char const* format, RWStyle) {
  if (isNull(index)) return KivString("null");
  if (index < 0 || index >= count()) return KivString("");
  if (bitCount == 1) return KivString(bitAt(index) ? "yes" : "no");
  KivString text("");
  KivBitSet const& set = *bitSets->items[index];
  for (int j = 0; j < bitCount; j++) text += set.intAt(j, 1) ? '1' : '0';
  (void)format;
  return text + "L";
}

int LarrayValue::write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
                       RWStyle style) {
  // One-bit items in these two styles go out as a single run of digits, yes, no, yes giving 101L;
  // the inherited method writes the rest.
  if (bitCount != 1 || (style != RW_KIV && style != RW_TEXT))
    return OrdinaryArrayValue::write(out, name, format, separator, header, style);
  KivString line("");
  if (header) {
    line += getTypePrefix();
    line += " ";
    line += name ? name : "";
    line += "\n";
  }
  for (int k = 0; k < count(); k++) line += bitAt(k) ? '1' : '0';
  line += "L";
  if (style == RW_TEXT) line += "\n";
  out.write(line);
  return 1;
}

char const* LarrayValue::getTypePrefix() { return "#>L"; }
char const* LarrayValue::getDefFileName() { return "larray"; }
char const* LarrayValue::getDefName() { return "L_out"; }

Value* LarrayValue::asIarrayValue(Interpreter*) {
  IarrayValue* r = new IarrayValue(count(), 0, VF_DEFAULT);
  for (int k = 0; k < count(); k++)
    r->items->items[k] = bitCount == 1 ? (bitAt(k) ? 1 : 0) : bitSets->items[k]->intAt(0, 32);
  return r;
}

Value* LarrayValue::asSarrayValue(Interpreter*) {
  SarrayValue* r = new SarrayValue(0, "", VF_DEFAULT);
  for (int k = 0; k < count(); k++) r->strings->insertAt(k, itemAsString(k, nullptr, RW_TEXT));
  return r;
}

int LarrayValue::get_packet_size() {
  // 10 bytes of header (type, subtype, width, four bytes for the number of sets) plus 2 for the
  // names flag. The total must match what get_as_packet writes, since that method is given no
  // buffer length.
  int size = 12;
  for (int k = 0; k < bitSets->count; k++) size += bitSets->items[k]->get_packet_size();
  if (bitNames) size += bitNames->get_packet_size();
  return size;
}

void LarrayValue::get_as_packet(char* out) {
  putLE16(out, 'L');
  putLE16(out + 2, subtype);
  putLE16(out + 4, bitCount);
  // This counts sets, not items: a one-bit array writes 0 or 1 here whatever its length.
  putLE32(out + 6, (uint32_t)bitSets->count);
  out += 10;
  for (int k = 0; k < bitSets->count; k++) out += bitSets->items[k]->get_as_packet(out);
  putLE16(out, bitNames ? 1 : 0);
  if (bitNames) bitNames->get_as_packet(out + 2);
}

// Reads into local values and changes this array after the whole packet has been accepted, so a
// failure leaves the old contents in place.
bool LarrayValue::from_bin_packet(PacketReader& in) {
  in.i16();
  in.i16();
  int bits = in.i16();
  int32_t s = in.i32();
  // One-bit arrays have at most one set, so a larger count there is refused, and fits holds the
  // count against the data left before a set is made.
  if (!in.ok() || bits < 1 || s < 0 || (bits == 1 && s > 1) || !in.fits((uint32_t)s, 8)) return in.fail();
  Array<KivBitSet*> sets(0);
  bool good = true;
  for (int k = 0; k < s && good; k++) {
    KivBitSet* set = new KivBitSet();
    int used = set->from_bin_packet(in.position(), in.remaining());
    if (used < 0 || !in.skip(used)) {
      delete set;
      good = false;
      break;
    }
    sets.insertAt(k, set);
  }
  Value* names = nullptr;
  // Packets below version 3 carry no names flag, so nothing may be read for it.
  if (good && in.version >= 3) {
    int flag = in.i16();
    if (!in.ok()) good = false;
    if (good && flag) {
      names = new SarrayValue(0, "", VF_DEFAULT);
      if (!names->from_bin_packet(in)) good = false;
    }
  }
  if (!good) {
    for (int k = 0; k < sets.count; k++) delete sets.items[k];
    delete names;
    return in.fail();
  }
  clear();
  for (int k = 0; k < sets.count; k++) bitSets->insertAt(k, sets.items[k]);
  bitCount = (int16_t)bits;
  if (names) {
    releaseValue(bitNames);
    bitNames = names->incRef();
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bit names and indexing by rows and bits

SarrayValue* LarrayValue::names() {
  if (!bitNames) bitNames = (new SarrayValue((int)bitCount, "", VF_DEFAULT))->incRef();
  return static_cast<SarrayValue*>(bitNames);
}

// Gives the 1-based position of the first exact match, or -1; with duplicates the later ones
// cannot be reached by name.
int LarrayValue::name2index(char const* name, int) {
  if (!name || !bitNames) return -1;
  SarrayValue* n = static_cast<SarrayValue*>(bitNames);
  for (int j = 0; j < n->count(); j++)
    if (strcmp(n->item(j).c_str(), name) == 0) return j + 1;
  return -1;
}

bool LarrayValue::names2index(SarrayValue& list, IarrayValue& positions) {
  for (int k = 0; k < list.count(); k++) {
    // An unknown name adds -1 and the result is still true, so a caller checks the names
    // beforehand, as rowAt does with bitList.
    IntValue p(name2index(list.item(k).c_str(), -1));
    positions.Insert(&p, "", -1, false);
  }
  return true;
}

// k and j are 0-based and unchecked here. In the one-bit layout j plays no part, as an item has a
// single bit.
bool LarrayValue::rowBit(int k, int j) const {
  if (bitCount == 1) return bitAt(k);
  return bitSets->items[k]->intAt(j, 1) != 0;
}

void LarrayValue::setRowBit(int k, int j, bool on) {
  if (bitCount == 1)
    oneBitSet()->setIntAt(k, on ? 1 : 0, 1);
  else
    bitSets->items[k]->setIntAt(j, on ? 1 : 0, 1);
}

// Turns a name or number into a 1-based bit position. 0 means the index was refused and a message
// was already written.
int LarrayValue::bitOf(Value* index) {
  int bit;
  if (index->type == 's') {
    KivString name = textOfValue(index);
    bit = name2index(name.c_str(), -1);
    if (bit < 1) {
      kiv_wrer("larray has now column '%s'\n", name.c_str());
      return 0;
    }
  } else {
    bit = scriptPosition(index, bitCount);
  }
  if (bit < 1 || bit > bitCount) {
    kiv_wrer("index %d out of range [1:%d]\n", bit, (int)bitCount);
    return 0;
  }
  return bit;
}

bool LarrayValue::bitList(Value* index, std::vector<int>& bits) {
  int n = index->size(0, -1);
  if (n > MAX_BIT_COUNT) {
    kiv_wrer("too many bits [%d], at most %d\n", n, MAX_BIT_COUNT);
    return false;
  }
  for (int k = 1; k <= n; k++) {
    // at hands over a reference, so the item is released whether or not it named a bit. Order and
    // duplicates are kept: 3, 1, 3 selects three bits.
    Value* item = index->at(k, nullptr);
    int bit = item && (item->type == 's' || isIntType(item)) ? bitOf(item) : 0;
    releaseValue(item);
    if (!bit) return false;
    bits.push_back(bit);
  }
  return true;
}

// Rows from..to (1-based) of the listed bits, as a new array whose bit
// count is the number of bits.
Value* LarrayValue::rowsAt(int from, int to, Value* second) {
  // from and to have to be checked by the caller. A range, a list or a single index is first
  // reduced to 1-based bit positions in bits, so the copying below is the same for them. The
  // result has no reference taken yet; the callers do that.
  std::vector<int> bits;
  if (second->type == ':') {
    RangeValue* range = dynamic_cast<RangeValue*>(second);
    int a = range ? range->from : 0, b = range ? range->to : 0;
    if (!range || !checkRange(a, b, bitCount, true) || a > b || a < 1) {
      kiv_wrer("index out of range [1:%d]\n", (int)bitCount);
      return nullptr;
    }
    for (int j = a; j <= b; j++) bits.push_back(j);
  } else if (second->type == 'I' || second->type == 'S') {
    if (!bitList(second, bits)) return nullptr;
    if (bits.empty()) return nullptr;
  } else if (second->type == 's' || isIntType(second)) {
    int bit = bitOf(second);
    if (!bit) return nullptr;
    bits.push_back(bit);
  } else {
    return nullptr;
  }
  int width = (int)bits.size();
  int rows = to >= from ? to - from + 1 : 0;
  LarrayValue* r = new LarrayValue((short)width, VF_DEFAULT);
  // A single bit uses the one-bit layout: rows 2 to 4 of bit 3 become one set of three bits.
  if (width == 1) {
    KivBitSet* set = new KivBitSet(rows, 0);
    for (int k = 0; k < rows; k++)
      if (rowBit(from - 1 + k, bits[0] - 1)) set->setIntAt(k, 1, 1);
    r->bitSets->insertAt(0, set);
    return r;
  }
  // Otherwise a row gives a set of its own: bits 3 and 1 of the item 100 give 01.
  for (int k = 0; k < rows; k++) {
    KivBitSet set(width, 0);
    for (int j = 0; j < width; j++)
      if (rowBit(from - 1 + k, bits[j] - 1)) set.setIntAt(j, 1, 1);
    r->appendItem(set);
  }
  return r;
}

Value* LarrayValue::rowAt(int row, Value* second, Interpreter* in) {
  if (row < 1 || row > count()) return rangeError(row, true);
  if (second->type == 's' || isIntType(second)) {
    int bit = bitOf(second);
    if (!bit) return nullptr;
    return sharedLogical(rowBit(row - 1, bit - 1))->incRef();
  }
  // at takes a reference for the item. It is passed on with a full range and dropped at the end
  // otherwise.
  Value* item = at(row, in);
  if (isFullRange(second)) return item;
  if (!item) return nullptr;
  Value* r = nullptr;
  if (second->type == 'S') {
    std::vector<int> bits;
    if (bitList(second, bits)) {
      IarrayValue positions(0, 0, VF_DEFAULT);
      // positions lives on the stack; the reference taken here keeps balanced use by At from
      // deleting it.
      positions.incRef();
      // The item taken out has no bit names of its own, so the names are turned into positions
      // here.
      names2index(*static_cast<SarrayValue*>(second), positions);
      r = item->At(&positions, in);
    }
  } else {
    r = item->At(second, in);
  }
  releaseValue(item);
  return r;
}

Value* LarrayValue::at(char const* name) {
  if (name && strcmp(name, "names") == 0) return names()->incRef();
  int bit = name2index(name, -1);
  if (bit < 1) return nullptr;
  StringValue key{KivString(name)};
  key.incRef();
  Value* r = rowsAt(1, count(), &key);
  return r ? r->incRef() : nullptr;
}

Value* LarrayValue::At(Value* index, Interpreter* in) {
  if (!index || index->type != 's') return OrdinaryArrayValue::At(index, in);
  KivString name = textOfValue(index);
  // These two words come before bit names, so a bit called names or attlist is not reachable this
  // way.
  if (name == "names") return names()->incRef();
  if (name == "attlist") return Value::at("attlist");
  Value* r = rowsAt(1, count(), index);
  return r ? r->incRef() : nullptr;
}

Value* LarrayValue::At(int n, Value** indices, Interpreter* in) {
  if (n < 1 || !indices || !indices[0]) return nullptr;
  if (n == 1) return At(indices[0], in);
  if (n > 2 || !indices[1]) return nullptr;
  Value* first = indices[0];
  Value* second = indices[1];
  if (isIntType(first)) {
    return rowAt(scriptPosition(first, count()), second, in);
  }
  if (first->type != ':') return nullptr;
  RangeValue* range = dynamic_cast<RangeValue*>(first);
  if (!range) return nullptr;
  int from = range->from, to = range->to;
  if (!checkRange(from, to, count(), true)) return rangeError(-1, true);
  Value* r = rowsAt(from, to, second);
  return r ? r->incRef() : nullptr;
}

int LarrayValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (index && v && index->type == 's' && v->type == 'S' && textOfValue(index) == "names") {
    int n = v->size(0, -1);
    if (n != bitCount) {
      kiv_wrer("wrong sarray dimension, should be %d\n", (int)bitCount);
      return 0;
    }
    // The reference on v is taken before the old one is dropped, because v may be the current
    // list. The list is shared, not copied.
    v->incRef();
    releaseValue(bitNames);
    bitNames = v;
    return 1;
  }
  return OrdinaryArrayValue::setIndValue(index, v, in);
}

int LarrayValue::setIndValue(int n, Value** indices, Value* v, Interpreter* in) {
  if (n < 1 || !indices || !indices[0]) return 0;
  if (n == 1) return setIndValue(indices[0], v, in);
  if (n != 2 || !indices[1] || !v) return 0;
  Value* first = indices[0];
  Value* second = indices[1];
  if (!isIntType(first) || (second->type != 's' && !isIntType(second))) return 0;
  int row = scriptPosition(first, count());
  if (row < 1 || row > count()) {
    rangeError(row, true);
    return 0;
  }
  int bit = bitOf(second);
  if (!bit || (!isIntType(v) && v->type != 'l')) return 0;
  // Called once the row, the bit and the value have been accepted, so a refused assignment has not
  // touched the items.
  itemsChanged();
  setRowBit(row - 1, bit - 1, int64Of(v) != 0);
  return 1;
}

Value* L2I(LarrayValue* mask) {
  // Collects the 1-based positions of the yes items: no, yes, yes becomes 2, 3. A null mask or one
  // without sets gives an empty array.
  Array<int> list(0);
  if (mask && mask->bitSets->count) {
    KivBitSet const& bits = *mask->bitSets->items[0];
    for (int k = 0; k < mask->size(0, -1); ++k)
      if (bits.intAt(k, 1)) list.insertAt(list.count, k + 1);
  }
  return new IarrayValue(list, nullptr, VF_DEFAULT);
}
