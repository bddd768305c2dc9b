// Selections and the index algebra.
#include <algorithm>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "values/rangevalues.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

namespace {

// Tests the type code first and casts only for ':', so a null value or an index of another kind
// gives null and callers can chain the tests.
RangeValue* rangeOf(Value* v) { return v && v->type == ':' ? dynamic_cast<RangeValue*>(v) : nullptr; }

// A one-bit logical array: the mask kind of index.
LarrayValue* maskOf(Value* v) {
  // A logical array with more than one bit per item is not a mask: it gives null here, and the
  // index code then treats it as an index it cannot combine.
  LarrayValue* l = v && v->type == 'L' ? dynamic_cast<LarrayValue*>(v) : nullptr;
  return l && l->bitCount == 1 ? l : nullptr;
}

bool isIntArray(Value* v) { return v && v->type == 'I'; }
bool isInt(Value* v) { return v && v->type == 'i'; }
bool isText(Value* v) { return v && v->type == 's'; }

// A held copy; a named object (a function) copies as itself, held once more.
Value* copyOf(Value* v) {
  if (!v) return nullptr;
  // makeCopy may hand back v itself with a reference already added; the count taken before the
  // call tells that case apart. With a count of 2 that becomes 3 on the same object, the reference
  // is already the caller's and no second one is added. A fresh copy has its reference added
  // below.
  int before = v->refcount;
  Value* c = v->makeCopy();
  if (c == v && v->refcount > before) return c;
  return c ? c->incRef() : nullptr;
}

// Bits of a mask as a bit set of the mask's size.
KivBitSet bitsOf(LarrayValue* mask) {
  // Works on a copy, so callers may set bits in it, and brings it to the array's item count, so
  // that loops up to bits.size() cover the mask's items exactly.
  KivBitSet bits = *mask->oneBitSet();
  if (bits.size() != mask->count()) bits.resizeDataSafe(mask->count(), false);
  return bits;
}

LarrayValue* maskFrom(KivBitSet const& bits) { return new LarrayValue(bits, VF_DEFAULT); }

std::vector<int> itemsOf(Value* a) {
  bool exclude = false;
  std::vector<int> out;
  for (int32_t p : indexPositions(a, exclude)) out.push_back(p);
  return out;
}

// The bits set in `bits` whose ordinal among the set bits lies in from..to.
LarrayValue* setBitsByOrdinal(KivBitSet const& bits, int from, int to) {
  // Counts set bits, not positions. With items 2, 4 and 5 set and 2..3 asked for, the ordinals are
  // 1, 2 and 3, so items 4 and 5 stay set. The result keeps the size of the input, and it is all
  // clear when to is below from.
  KivBitSet out(bits.size(), 0);
  int ordinal = 0;
  for (int b = 0; b < bits.size(); ++b) {
    if (!bits.intAt(b, 1)) continue;
    ++ordinal;
    if (ordinal >= from && ordinal <= to) out.setIntAt(b, 1, 1);
  }
  return maskFrom(out);
}

// The end of a range with an open end (-1) read against n.
int rangeEnd(RangeValue* r, int n) { return r->to == -1 ? n : r->to; }

// The base's column or member number of a text, as a new integer.
Value* nameIndex(Value* text, Value* base) {
  // A name the base does not know comes back as -1 and becomes null here, which makes the fold in
  // makeIndex fail instead of indexing with -1.
  if (!base) return nullptr;
  int k = base->name2index(text->asString(nullptr, nullptr).c_str(), -1);
  return k == -1 ? nullptr : new IntValue(k);
}

}  // namespace

// ---------------------------------------------------------------------------
// The index algebra

Value* andIndex(Value* first, Value* second, Value* base) {
  // The result carries no reference of its own, so makeIndex adds one before storing it. Null
  // means that the pair has no meaning here, and the whole fold fails on it. With no first index
  // the second stands alone, as a copy. What the second index counts (container positions or
  // selected items) depends on the pair, so each branch has to be read by itself.
  if (!second) return nullptr;
  if (!first) return second->makeCopy();
  if (isText(second)) return (rangeOf(first) || isIntArray(first) || maskOf(first)) ? nameIndex(second, base) : nullptr;
  if (RangeValue* r1 = rangeOf(first)) {
    // Two ranges intersect by container position: 2:8 with 5:12 gives 5:8. Ranges that do not meet
    // give an end below the start, as 1:3 with 5:9 gives 5:3, which stands for an empty range.
    if (RangeValue* r2 = rangeOf(second))
      return new RangeValue(std::max(r1->from, r2->from), std::min(r1->to, r2->to));
    // The range counts the set items of the mask here. With items 2, 4 and 5 set, 2:3 leaves 4 and
    // 5. An open end is read as the mask's count, which no ordinal can exceed, so it takes all the
    // remaining set items.
    if (LarrayValue* m = maskOf(second)) return setBitsByOrdinal(bitsOf(m), r1->from, rangeEnd(r1, m->count()));
    // The integer counts from the start of the range, from 1: item 3 of a range starting at 5 is
    // container position 5 + 3 - 1 = 7.
    if (isInt(second)) return new IntValue(r1->from + int32Of(second) - 1);
    return nullptr;
  }
  if (isIntArray(first)) {
    std::vector<int> a = itemsOf(first);
    int n = (int)a.size();
    if (isIntArray(second)) {
      // The second list picks from the first by place and sets the order: [4, 7, 9] indexed with
      // [3, 1] gives [9, 4]. Places outside 1..n are dropped without a message, and an empty
      // result is built from a null pointer with count 0.
      std::vector<int> out;
      for (int p : itemsOf(second))
        if (p >= 1 && p <= n) out.push_back(a[size_t(p - 1)]);
      return new IarrayValue(out.empty() ? nullptr : out.data(), (int)out.size());
    }
    if (LarrayValue* m = maskOf(second)) {
      // A list and a mask meet by container position: position p of the list keeps the mask's bit
      // p - 1. The result is a mask, so the order of the list and its duplicates are not kept, and
      // positions past the mask are skipped.
      KivBitSet bits = bitsOf(m);
      KivBitSet out(bits.size(), 0);
      for (int p : a)
        if (p >= 1 && p <= bits.size()) out.setIntAt(p - 1, bits.intAt(p - 1, 1), 1);
      return maskFrom(out);
    }
    if (isInt(second)) {
      // Out of bounds gives null, not an empty index, so the selection fails to fold.
      int i = int32Of(second);
      return i >= 1 && i <= n ? new IntValue(a[size_t(i - 1)]) : nullptr;
    }
    return nullptr;
  }
  if (LarrayValue* m1 = maskOf(first)) {
    KivBitSet bits = bitsOf(m1);
    if (RangeValue* r2 = rangeOf(second)) return setBitsByOrdinal(bits, r2->from, rangeEnd(r2, m1->count()));
    if (isIntArray(second)) {
      // The list names container positions here, unlike a range or an integer after a mask, which
      // count the set items. With items 2, 4 and 5 set, the list [2, 3] leaves only item 2.
      KivBitSet out(bits.size(), 0);
      for (int p : itemsOf(second))
        if (p >= 1 && p <= bits.size()) out.setIntAt(p - 1, bits.intAt(p - 1, 1), 1);
      return maskFrom(out);
    }
    if (LarrayValue* m2 = maskOf(second)) {
      KivBitSet other = bitsOf(m2);
      // The masks may differ in size. The result takes the longer size, and positions past the end
      // of the shorter one stay clear.
      int n = std::max(bits.size(), other.size());
      KivBitSet out(n, 0);
      for (int b = 0; b < n; ++b)
        if (b < bits.size() && b < other.size() && bits.intAt(b, 1) && other.intAt(b, 1)) out.setIntAt(b, 1, 1);
      return maskFrom(out);
    }
    if (isInt(second)) {
      // Looks for the i-th set bit and gives its position from 1: with items 2, 4 and 5 set, 2
      // gives 4. When there are fewer set bits the answer is the empty range 1:0 and not null, so
      // the fold goes on with nothing selected.
      int i = int32Of(second), ordinal = 0;
      for (int b = 0; b < bits.size(); ++b)
        if (bits.intAt(b, 1) && ++ordinal == i) return new IntValue(b + 1);
      return new RangeValue(1, 0);
    }
  }
  return nullptr;
}

namespace {

// The union of an integer array and a mask: the mask with the array's
// positions set.
Value* maskWithItems(LarrayValue* mask, std::vector<int> const& items) {
  // Sets bits in a copy, so the mask passed in stays as it was. The mask is not lengthened:
  // positions outside 1..size are dropped.
  KivBitSet bits = bitsOf(mask);
  for (int p : items)
    if (p >= 1 && p <= bits.size()) bits.setIntAt(p - 1, 1, 1);
  return maskFrom(bits);
}

// Positions of a range read against nothing: from..to as written.
std::vector<int> rangeItems(RangeValue* r) {
  std::vector<int> out;
  for (int64_t p = r->from; p <= r->to && out.size() < 100000000; ++p) out.push_back((int)p);
  return out;
}

}  // namespace

// Unions are built for two lists, a list and a mask in either order, two masks, and a list
// followed by an integer. A list with a mask gives a mask, two lists give a list. The other pairs
// give null, some of them after a message, and combine then makes no selection. As with andIndex,
// the result carries no reference yet.
Value* orIndex(Value* first, Value* second) {
  if (!second) return nullptr;
  if (!first) return second->makeCopy();
  RangeValue* r1 = rangeOf(first);
  RangeValue* r2 = rangeOf(second);
  LarrayValue* m1 = maskOf(first);
  LarrayValue* m2 = maskOf(second);
  if ((r1 && isIntArray(second)) || (isIntArray(first) && r2)) return kiv_wrer("not implemented IR\n");
  if (r1) {
    if (r2) return kiv_wrer("not implemented RR\n");
    if (m2) return kiv_wrer("not implemented LR\n");
    if (isInt(second)) return kiv_wrer("not implemented Ri\n");
    return nullptr;
  }
  if (isIntArray(first)) {
    std::vector<int> a = itemsOf(first);
    if (isIntArray(second)) {
      // Keeps the order of the first list and appends what it lacks: [3, 1] with [1, 5] gives [3,
      // 1, 5]. The search is made in the first list only, so a position repeated within the second
      // list is appended each time.
      std::vector<int> out = a;
      for (int p : itemsOf(second))
        if (std::find(a.begin(), a.end(), p) == a.end()) out.push_back(p);
      return new IarrayValue(out.empty() ? nullptr : out.data(), (int)out.size());
    }
    if (m2) return maskWithItems(m2, a);
    if (isInt(second)) {
      int i = int32Of(second);
      if (std::find(a.begin(), a.end(), i) == a.end()) a.push_back(i);
      return new IarrayValue(a.empty() ? nullptr : a.data(), (int)a.size());
    }
    return nullptr;
  }
  if (m1) {
    if (r2) return kiv_wrer("not implemented LR\n");
    if (isIntArray(second)) return maskWithItems(m1, itemsOf(second));
    if (m2) {
      KivBitSet a = bitsOf(m1), b = bitsOf(m2);
      int n = std::max(a.size(), b.size());
      // Sized by the longer mask; the bounds tests in the loop make positions past the end of the
      // shorter one count as clear.
      KivBitSet out(n, 0);
      for (int k = 0; k < n; ++k)
        if ((k < a.size() && a.intAt(k, 1)) || (k < b.size() && b.intAt(k, 1))) out.setIntAt(k, 1, 1);
      return maskFrom(out);
    }
    if (isInt(second)) return kiv_wrer("not implemented Li\n");
  }
  (void)rangeItems;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Construction and steps

namespace {
// Declared ahead for the destructor; the body stands further down, beside the list of watched
// walks it edits.
void unwatch(SelectionValue::WalkedPlaces* w);
}  // namespace

// Takes the base as it stands, with no variable resolved and no column exchanged for its table. It
// suits copySteps and bit_nnot, whose base has already been through the other constructor.
// loopSizes needs no start value, because a level's size is written when its loop begins.
SelectionValue::SelectionValue(Value* b, unsigned int f)
    : Value('y', f | VF_STANDS_FOR | VF_REFERENCE), base(b), stepCount(0), loopLevel(0), resolved(nullptr) {
  for (int k = 0; k < MAX_SELECTION_STEPS; ++k) steps[k] = {SLICE_INDEX, nullptr};
  for (int k = 0; k < MAX_SELECTION_LOOPS; ++k) loopValues[k] = nullptr, loopPlaces[k] = nullptr;
  if (base) base->incRef();
}

SelectionValue::SelectionValue(Value* b, SliceType kind, Value* index, unsigned int f)
    : Value('y', f | VF_STANDS_FOR | VF_REFERENCE), base(nullptr), stepCount(0), loopLevel(0), resolved(nullptr) {
  for (int k = 0; k < MAX_SELECTION_STEPS; ++k) steps[k] = {SLICE_INDEX, nullptr};
  for (int k = 0; k < MAX_SELECTION_LOOPS; ++k) loopValues[k] = nullptr, loopPlaces[k] = nullptr;
  // For a variable the base becomes the value it holds, not the variable itself. The unlink comes
  // first, so the value fetched next is the one the variable has after it.
  if (b && (b->type == '%' || b->type == '&')) {
    Interpreter* in = Current_Interpreter;
    b->Unlink(in);
    b = b->getValue(in);
  }
  if (b) {
    // A column of a table is replaced by the table, so a condition on a column selects rows.
    // Conditions on two columns of one table thereby get the same base, which combine demands.
    if (TableValue* table = b->OfTable()) b = table;
    base = b->incRef();
    // The base is changed in place through the selection and never
    // unshared; a constant of compiled code is copied first (ownBase).
    if (!(base->flags & VF_SHARED_CONSTANT)) base->flags |= VF_SHARED_IN_PLACE;
  }
  stepCount = 1;
  steps[0] = {kind, index ? index->incRef() : nullptr};
}

SelectionValue::~SelectionValue() {
  // A selection may go while loops over it are still open. Each level's walked value is released
  // and its places are unwatched, or walkedPlacesRemoved would later read a dead owner through the
  // watched list. The first statement lowers loopLevel, and the second uses the lowered number for
  // the same level.
  while (loopLevel > 0) {
    releaseValue(loopValues[--loopLevel]);
    unwatch(loopPlaces[loopLevel]);
  }
  removeStepsFrom(0);
  releaseValue(resolved);
  // The member is cleared before the release, so anything that runs during the release no longer
  // finds the base here.
  Value* b = base;
  base = nullptr;
  releaseValue(b);
}

void SelectionValue::removeStepsFrom(int count) {
  // Drops steps from the end until count are left, and does nothing when there are no more than
  // that. At and both setIndValue forms use it to roll back to the length they noted. Each slot is
  // emptied before its index is released, so the list is consistent while the release runs.
  while (stepCount > count) {
    --stepCount;
    Value* index = steps[stepCount].index;
    steps[stepCount] = {SLICE_INDEX, nullptr};
    releaseValue(index);
  }
}

bool SelectionValue::updateSlice(SliceType kind, Value* index) {
  if (kind == SLICE_NEXT && stepCount == 0) return true;
  if (stepCount >= MAX_SELECTION_STEPS) {
    kiv_wrer("too many steps in a selection (at most %d)\n", MAX_SELECTION_STEPS);
    return false;
  }
  // The step takes its own reference to the index; the caller's stays with the caller. A
  // next-dimension step stores no index even if one was passed.
  steps[stepCount++] = {kind, kind == SLICE_INDEX && index ? index->incRef() : nullptr};
  return true;
}

bool SelectionValue::isEmptySelection() const {
  if (stepCount < 1 || steps[0].kind != SLICE_INDEX) return false;
  RangeValue* r = rangeOf(steps[0].index);
  return r && r->from == 0 && r->to == -1;
}

// The start ("from") or end ("to") of a selection whose first step is a
// range, as a new integer held once; null for any other index.
Value* SelectionValue::rangeEnd(Value* index) {
  // Lets a script ask a range selection for its bounds by the words "from" and "to": over 2:5,
  // "to" gives 5. The bounds come as written, so an open end comes back as -1.
  if (!isText(index) || stepCount < 1 || steps[0].kind != SLICE_INDEX) return nullptr;
  RangeValue* r = rangeOf(steps[0].index);
  if (!r) return nullptr;
  KivString word = index->asString(nullptr, nullptr);
  if (word == "from") return (new IntValue(r->from))->incRef();
  if (word == "to") return (new IntValue(r->to))->incRef();
  return nullptr;
}

// Indexing grows this selection by a step and returns the selection itself with one more
// reference; nothing is read from the base yet. A caller that must keep the steps of a held
// selection has to go through heldAt, which lengthens a copy.
Value* SelectionValue::At(Value* index, Interpreter*) {
  if (!index || !base) return nullptr;
  if (Value* end = rangeEnd(index)) return end;
  int nd = base->numInd() > 0 ? base->numInd() : 1;
  int before = stepCount;
  // With two dimensions, a second index finds stepCount 1, and 1 % 2 is not 0, so a next-dimension
  // step goes in before it: index, next, index. With one dimension the remainder is 0 and later
  // indices refine the same one. In a table only a text moves on to the next dimension; other
  // indices narrow the rows.
  if (stepCount % nd != 0 && (base->type != 'T' || isText(index)) && !updateSlice(SLICE_NEXT, nullptr)) return nullptr;
  if (!updateSlice(SLICE_INDEX, index)) {
    // Also removes a next-dimension step that was stored just before the index found no room.
    removeStepsFrom(before);
    return nullptr;
  }
  flags |= VF_REFERENCE;
  return incRef();
}

// ---------------------------------------------------------------------------
// Folding and resolving

bool SelectionValue::makeIndex(Value** out, int& extra) {
  if (!base) return false;
  int nd = base->numInd() > 0 ? base->numInd() : 1;
  // A closing next-dimension step has no index after it and is removed from the selection for
  // good, not just for this fold.
  if (stepCount > 0 && steps[stepCount - 1].kind == SLICE_NEXT) --stepCount;
  int m = stepCount;
  for (int k = 0; k < nd; ++k) out[k] = nullptr;
  extra = 0;
  if (m == 0) return false;
  // Callers do not release anything after a false answer, so the slots filled so far are let go
  // here.
  auto fail = [&]() {
    for (int k = 0; k < MAX_SELECTION_STEPS; ++k) releaseValue(out[k]), out[k] = nullptr;
    return false;
  };
  out[0] = copyOf(steps[0].index);
  // k walks the steps, and d counts the index steps placed, with d % nd naming the slot for the
  // next one. For a matrix with index i, next, index j: i is in slot 0, the next step raises extra
  // to 1 and j goes to slot 1, so the base is later asked with extra + 1 = 2 indices.
  int d = 1, k = 1;
  while (k < m) {
    Step& step = steps[k];
    if (step.kind == SLICE_NEXT && (k + extra) % nd != 0) {
      if (d < m) {
        ++extra;
        ++k;
        if (k < m) {
          out[extra] = copyOf(steps[k].index);
          if (steps[k].kind == SLICE_INDEX) ++d;
        }
      }
      ++k;
      continue;
    }
    // Here the marker only leads back to a dimension that already has its index. With a matrix and
    // five steps (a, next, b, next, c), the second marker has k = 3 and extra = 1, and 4 % 2 is 0;
    // c then meets d = 2, slot 0, and refines a.
    if (step.kind == SLICE_NEXT) {
      ++k;
      continue;
    }
    // Table rows already chosen by a mask are narrowed in the current slot, without moving to
    // another dimension. A range or integer then counts the selected rows: 1:3 after a mask takes
    // its first three set rows.
    if (base->type == 'T' && maskOf(out[extra]) && !isText(step.index)) {
      Value* r = andIndex(out[extra], step.index, base);
      if (!r) return fail();
      releaseValue(out[extra]);
      out[extra] = r->incRef();
    } else {
      Value*& slot = out[d % nd];
      if (!slot) {
        slot = copyOf(step.index);
        ++extra;
      } else {
        Value* index = step.index;
        Value* resolvedRange = nullptr;
        // The range is checked against the size of the base before andIndex compares its bounds.
        // The checked bounds go into a temporary range, so the step keeps them as written. A range
        // that fails the check ends the whole fold.
        if (RangeValue* r = rangeOf(index)) {
          int from = r->from, to = r->to;
          if (!checkRange(from, to, base->size(d, -1), true)) return fail();
          index = resolvedRange = (new RangeValue(from, to))->incRef();
        }
        Value* r = andIndex(slot, index, base);
        releaseValue(resolvedRange);
        if (!r) return fail();
        releaseValue(slot);
        slot = r->incRef();
      }
    }
    ++k;
    ++d;
  }
  return true;
}

Value* SelectionValue::MakeCopy(Interpreter* in) {
  if (!base) return nullptr;
  if (stepCount == 0) return base->makeCopy();
  if (isEmptySelection()) return typedNull(base->type);
  Value* out[MAX_SELECTION_STEPS + 2] = {};
  int extra = 0;
  if (!makeIndex(out, extra)) return nullptr;
  // The base is asked with as many indices as slots were filled, and its answer comes with a
  // reference for the caller. That reference is taken back below, because MakeCopy hands out a
  // value nobody holds yet; resolve_selection is the form that adds one.
  Value* r = base->At(extra + 1, out, in ? in : Current_Interpreter);
  for (int k = 0; k <= extra; ++k) releaseValue(out[k]);
  if (!r) return nullptr;
  if (sigQuit) {  // an interrupted statement takes no value: nothing is assigned
    r->release();
    return nullptr;
  }
  if (r->refcount > 0) --r->refcount;
  // The selection's attributes go onto the result only when nobody else holds it. A result still
  // held elsewhere, such as an item living in the base, must not have its own attributes replaced.
  if (attlist && r->refcount <= 0) {
    releaseValue(r->attlist);
    r->attlist = attlist->makeCopy();
    if (r->attlist) r->attlist->incRef();
  }
  return r;
}

Value* SelectionValue::resolve_selection(Interpreter* in) {
  Value* r = MakeCopy(in ? in : Current_Interpreter);
  return r ? r->incRef() : nullptr;
}

Value* SelectionValue::getValue(Interpreter* in) {
  Value* r = resolve_selection(in);
  if (!r) return nullptr;
  // The previous value is let go only once the new one exists, so a failed resolution leaves it in
  // place. The pointer returned is borrowed: it lasts until the selection next replaces or drops
  // its resolved value.
  releaseValue(resolved);
  resolved = r;
  return r;
}

Value* SelectionValue::makeCopy() {
  if (isEmptySelection()) return new NULLValue(0);
  // With the resolve-on-use bit a copy is the selected value; without it, as for the result of a
  // comparison, the copy is again a selection with the same steps.
  if (flags & VF_REFERENCE) return MakeCopy(Current_Interpreter);
  return copySteps();
}

SelectionValue* SelectionValue::copySteps() {
  SelectionValue* copy = new SelectionValue(base, flags & ~(uint32_t)VF_SELECTION_STATE);
  for (int k = 0; k < stepCount; ++k) {
    // The indices are copied and not shared, because setValue and deleteSlice rewrite the bounds
    // of a range index in place and would otherwise change both selections.
    Value* index = steps[k].index ? steps[k].index->makeCopy() : nullptr;
    copy->steps[k] = {steps[k].kind, index ? index->incRef() : nullptr};
    copy->stepCount = k + 1;
  }
  return copy;
}

Value* SelectionValue::heldAt(Value* index, bool change, Interpreter* in) {
  if (!index || !base) return nullptr;
  if (Value* end = rangeEnd(index)) return end;
  if (change) {
    // At would lengthen this selection, which a name or container still holds, so the step is
    // added to a copy. On failure At has taken no reference, and the copy is deleted directly.
    SelectionValue* longer = copySteps();
    Value* e = longer->At(index, in);
    if (!e) delete longer;
    return e;
  }
  Value* r = resolve_selection(in);
  if (!r) return nullptr;
  Value* e = (r->type == 's' || (r->flags & VF_COLLECTION)) && isInt(index) && index->subtype == 0
                 ? r->at(int32Of(index), in)
                 : r->At(index, in);
  // Released only after the element has been taken, since the element is read out of r.
  r->release();
  return e;
}

int SelectionValue::needToCopy() { return (flags & VF_REFERENCE) ? 1 : 0; }
int SelectionValue::isSimple() { return 0; }

VType SelectionValue::getType(int level) {
  if (level == 0) return 'y';
  return base ? base->getType(level - 1) : 0;
}

int SelectionValue::size(int dim, int index) {
  // Resolves the whole selection just to count it, so a call costs as much as reading the value. A
  // selection that cannot be resolved has size 0.
  Value* r = resolve_selection(nullptr);
  if (!r) return 0;
  int n = r->size(dim, index);
  r->release();
  return n;
}

int SelectionValue::set_at(int, Value*) { return 0; }

// ---------------------------------------------------------------------------
// Assigning and deleting

namespace {

// A base about to change through the selection: a constant of compiled code
// gives way to a copy of its own, or every later run of its literal would
// see the change.
void ownBase(Value*& base) {
  if (!(base->flags & VF_SHARED_CONSTANT)) return;
  base = ownedForChange(base);
  // The constructor leaves this mark off a constant, so the copy that replaces it gets it here,
  // like any other base changed through a selection.
  base->flags |= VF_SHARED_IN_PLACE;
}

}  // namespace

int SelectionValue::setValue(Value* v, Interpreter* in) {
  if (!v || !base) return 0;
  ownBase(base);
  Value* out[MAX_SELECTION_STEPS + 2] = {};
  int extra = 0;
  int r = 0;
  if (makeIndex(out, extra)) {
    r = base->setIndValue(extra + 1, out, v, in ? in : Current_Interpreter);
    // When a range was replaced by a value of the base's type with another length, its end moves
    // so that the selection covers the new items: 2:4 holds 3 items, and 5 items put there make
    // the end 4 + (5 - 3) = 6. An append through the selection relies on this too.
    RangeValue* step = stepCount > 0 ? rangeOf(steps[0].index) : nullptr;
    if (r && step && rangeOf(out[0]) && base->type == v->type)
      step->to += v->size(0, -1) - (step->to - step->from + 1);
    for (int k = 0; k <= extra; ++k) releaseValue(out[k]);
  }
  if (!r)
    kiv_wrer("can not assign '%s' to '%s %s'\n", v->Type(0).c_str(), Type(1).c_str(), Type(0).c_str());
  return r;
}

int SelectionValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (!index || !base) return 0;
  // The index is pushed as a step, as At does it, the assignment runs through setValue, and the
  // steps are cut back to the noted length whether it worked or not. The selection therefore looks
  // the same to its holder afterwards.
  int before = stepCount;
  int nd = base->numInd() > 0 ? base->numInd() : 1;
  bool ok = true;
  if (stepCount % nd != 0 && (base->type != 'T' || isText(index))) ok = updateSlice(SLICE_NEXT, nullptr);
  ok = ok && updateSlice(SLICE_INDEX, index);
  int r = ok ? setValue(v, in) : 0;
  removeStepsFrom(before);
  return r;
}

int SelectionValue::setIndValue(int n, Value** indices, Value* v, Interpreter* in) {
  if (n == 1) return setIndValue(indices[0], v, in);
  int before = stepCount;
  bool ok = true;
  // No next-dimension steps are needed between these: makeIndex spreads consecutive index steps
  // over the slots by d % nd. For a matrix and a selection without steps, the first index lands in
  // slot 0 and the second in slot 1.
  for (int k = 0; k < n && ok; ++k) ok = updateSlice(SLICE_INDEX, indices[k]);
  int r = ok ? setValue(v, in) : 0;
  removeStepsFrom(before);
  return r;
}

bool SelectionValue::deleteSlice() {
  if (!base) return false;
  if (stepCount == 0) return true;
  Value* out[MAX_SELECTION_STEPS + 2] = {};
  int extra = 0;
  if (!makeIndex(out, extra)) return false;
  ownBase(base);
  // Holds the base through the delete and the clearing, both of which still use it.
  base->incRef();
  int r = base->deleteIndValue(extra + 1, out);
  RangeValue* step = rangeOf(steps[0].index);
  if (step && rangeOf(out[0])) step->to = step->from - 1;
  for (int k = 0; k <= extra; ++k) releaseValue(out[k]);
  // After a successful delete the old indices would name other items that moved into the gap.
  // Clearing the selection keeps a second delete through it from removing those.
  if (r) clear();
  base->release();
  return r != 0;
}

void SelectionValue::clear() {
  removeStepsFrom(0);
  // The size is read now, after any delete, so the clear mask fits what is left of the base.
  int n = base ? base->size(0, -1) : 0;
  stepCount = 1;
  steps[0] = {SLICE_INDEX, newMask(n)->incRef()};
}

// ---------------------------------------------------------------------------
// Complement and combination

bool SelectionValue::invert() {
  if (stepCount != 1 || !base || steps[0].kind != SLICE_INDEX) return false;
  Value* index = steps[0].index;
  int n = base->size(0, -1);
  Value* replacement = nullptr;
  if (isIntArray(index)) {
    // Sorting a copy allows the binary search and leaves the index as it was. The complement comes
    // out ascending: [4, 2] over 5 items gives [1, 3, 5].
    std::vector<int> held = itemsOf(index);
    std::sort(held.begin(), held.end());
    std::vector<int> out;
    for (int p = 1; p <= n; ++p)
      if (!std::binary_search(held.begin(), held.end(), p)) out.push_back(p);
    replacement = new IarrayValue(out.empty() ? nullptr : out.data(), (int)out.size());
  } else if (LarrayValue* m = maskOf(index)) {
    KivBitSet bits = bitsOf(m);
    KivBitSet out(bits.size(), 0);
    for (int b = 0; b < bits.size(); ++b)
      if (!bits.intAt(b, 1)) out.setIntAt(b, 1, 1);
    replacement = maskFrom(out);
  } else if (RangeValue* r = rangeOf(index)) {
    // The positions before and after the range form a list: 3:5 over 7 items gives [1, 2, 6, 7].
    // The clamp to 1 matters for the empty range 0:-1, where counting starts at 1 and the
    // complement is every item.
    std::vector<int> out;
    for (int p = 1; p < r->from && p <= n; ++p) out.push_back(p);
    for (int p = std::max(r->to + 1, 1); p <= n; ++p) out.push_back(p);
    replacement = new IarrayValue(out.empty() ? nullptr : out.data(), (int)out.size());
  } else {
    return false;
  }
  // Replaced, not changed: the index may be held elsewhere.
  steps[0].index = replacement->incRef();
  releaseValue(index);
  // The kept value belongs to the old index and is dropped with it.
  releaseValue(resolved);
  resolved = nullptr;
  return true;
}

namespace {

// A selection made from another resolves on use when that one does.
Value* sameKind(Value* made, Value* from) {
  // The selection constructors set the resolve-on-use bit on whatever they make, so it is
  // overwritten here with that of the source.
  made->flags = (made->flags & ~(uint32_t)VF_REFERENCE) | (from->flags & VF_REFERENCE);
  return made;
}

}  // namespace

Value* SelectionValue::bit_nnot() {
  SelectionValue* target = this;
  // When others hold this selection, the complement is made in a new one; otherwise it is changed
  // in place and returned itself. The new one may share the step indices, because invert replaces
  // an index and does not alter it.
  if (refcount > 1) {
    target = static_cast<SelectionValue*>(new SelectionValue(base, flags & ~(uint32_t)VF_REFERENCE));
    for (int k = 0; k < stepCount; ++k) target->updateSlice(steps[k].kind, steps[k].index);
  }
  if (!target->invert()) {
    if (target != this) delete target;
    return nullptr;
  }
  return target;
}

Value* SelectionValue::nnot() {
  // Only a mask as the first index can be negated; a list or a range gives null. Unlike bit_nnot
  // this makes a new selection and leaves this one unchanged.
  if (stepCount < 1 || !maskOf(steps[0].index) || !base) return nullptr;
  KivBitSet bits = bitsOf(maskOf(steps[0].index));
  KivBitSet out(bits.size(), 0);
  for (int b = 0; b < bits.size(); ++b)
    if (!bits.intAt(b, 1)) out.setIntAt(b, 1, 1);
  return sameKind(new SelectionValue(base, SLICE_INDEX, maskFrom(out), VF_DEFAULT), this);
}

Value* SelectionValue::combine(Value* v, bool both) {
  SelectionValue* other = v && v->type == 'y' ? dynamic_cast<SelectionValue*>(v) : nullptr;
  // Both sides must select from the very same base object, since positions of one container mean
  // nothing in another. Two conditions on different columns of one table pass, because the
  // constructor made the table the base of both.
  if (!other || other->base != base || !base || stepCount < 1 || other->stepCount < 1) return nullptr;
  Value* index = both ? andIndex(steps[0].index, other->steps[0].index, base)
                      : orIndex(steps[0].index, other->steps[0].index);
  if (!index) return nullptr;
  return sameKind(new SelectionValue(base, SLICE_INDEX, index, VF_DEFAULT), this);
}

Value* SelectionValue::land(Value* v) { return combine(v, true); }
Value* SelectionValue::lor(Value* v) { return combine(v, false); }

// ---------------------------------------------------------------------------
// Conversions, comparisons and compound assignment through the resolved value

Value* SelectionValue::compareResolved(Value* v, Value* (Value::*op)(Value*)) {
  Value* r = resolve_selection(nullptr);
  if (!r) return nullptr;
  Value* answer = (r->*op)(v);
  // The answer is held while the resolved value is released, so it cannot go with it; afterwards
  // the count is lowered without freeing, and the caller gets it unheld. Shared truth values are
  // left out of this counting.
  if (answer && answer != r && !isSharedLogical(answer)) answer->incRef();
  r->release();
  if (answer && !isSharedLogical(answer)) --answer->refcount;
  return answer;
}

Value* SelectionValue::eq(Value* v) { return compareResolved(v, &Value::eq); }
Value* SelectionValue::neq(Value* v) { return compareResolved(v, &Value::neq); }
Value* SelectionValue::gte(Value* v) { return compareResolved(v, &Value::gte); }
Value* SelectionValue::lse(Value* v) { return compareResolved(v, &Value::lse); }
Value* SelectionValue::ls(Value* v) { return compareResolved(v, &Value::ls); }
Value* SelectionValue::gt(Value* v) { return compareResolved(v, &Value::gt); }

namespace {

// A conversion of the resolved value, owned by the caller.
Value* convertResolved(SelectionValue* s, Interpreter* in, Value* (Value::*conv)(Interpreter*)) {
  Value* r = s->resolve_selection(in);
  if (!r) return nullptr;
  Value* answer = (r->*conv)(in);
  if (answer == r) {
    --r->refcount;  // the conversion's own reference stays with the caller
    r->release();
    return answer;
  }
  if (answer && !isSharedLogical(answer)) answer->incRef();
  r->release();
  if (answer && !isSharedLogical(answer)) --answer->refcount;
  return answer;
}

}  // namespace

Value* SelectionValue::asIntValue(Interpreter* in) { return convertResolved(this, in, &Value::asIntValue); }
Value* SelectionValue::asRealValue(Interpreter* in) { return convertResolved(this, in, &Value::asRealValue); }
Value* SelectionValue::asDateValue(Interpreter* in) { return convertResolved(this, in, &Value::asDateValue); }
Value* SelectionValue::asCollectionValue(Interpreter* in) {
  return convertResolved(this, in, &Value::asCollectionValue);
}

Value* SelectionValue::asStringValue(Interpreter* in) {
  Value* r = MakeCopy(in);
  if (!r) return nullptr;
  if (r->type == 's') return r;
  Value* answer = r->type == '0' ? new StringValue(KivString("")) : nullptr;
  r->incRef();
  if (!answer) {
    answer = r->asStringValue(in);
    if (answer == r) return r;  // held once for the caller
    if (answer && !isSharedLogical(answer)) answer->incRef();
  } else {
    answer->incRef();
  }
  r->release();
  if (answer && !isSharedLogical(answer)) --answer->refcount;
  return answer;
}

Value* SelectionValue::asLogicalValue(Interpreter* in) {
  // A range or mask is true when it names at least one position, whatever the items there hold: a
  // mask with one bit set is true even if that item is 0, and 3:2 is false. This needs no
  // resolution. Other indices are judged by the resolved value.
  if (stepCount > 0 && steps[0].kind == SLICE_INDEX) {
    if (RangeValue* r = rangeOf(steps[0].index)) return sharedLogical(r->to >= r->from);
    if (LarrayValue* m = maskOf(steps[0].index)) return sharedLogical(!bitsOf(m).is_clear());
  }
  return convertResolved(this, in, &Value::asLogicalValue);
}

Value* SelectionValue::compoundResolved(Value* v, Interpreter* in, Value* (Value::*op)(Value*, Interpreter*)) {
  Value* r = resolve_selection(in);
  if (!r) return nullptr;
  Value* changed = (r->*op)(v, in);
  // The operator works on the resolved value, so the base gets the result only through this
  // assignment. When the operator gives nothing, nothing is assigned.
  bool ok = changed && setValue(changed, in);
  if (changed && changed != r && !isSharedLogical(changed)) {
    // Adding and dropping a reference frees a result that nobody holds and leaves a held one as it
    // was.
    changed->incRef();
    changed->release();
  }
  r->release();
  return ok ? this : nullptr;
}

Value* SelectionValue::addAssign(Value* v, Interpreter* in) { return compoundResolved(v, in, &Value::addAssign); }
Value* SelectionValue::subAssign(Value* v, Interpreter* in) { return compoundResolved(v, in, &Value::subAssign); }
Value* SelectionValue::mulAssign(Value* v, Interpreter* in) { return compoundResolved(v, in, &Value::mulAssign); }
Value* SelectionValue::divAssign(Value* v, Interpreter* in) { return compoundResolved(v, in, &Value::divAssign); }

Value* SelectionValue::appendAssign(Value* v, bool, Interpreter* in) {
  Value* r = resolve_selection(in);
  if (!r) return nullptr;
  Value* changed = r->appendAssign(v, false, in);
  bool ok = changed && setValue(changed, in);
  if (changed && changed != r) {
    changed->incRef();
    changed->release();
  }
  r->release();
  return ok ? this : nullptr;
}

// ---------------------------------------------------------------------------
// Iteration

namespace {

// The places walked by the loops over selections that run on this thread.
thread_local std::vector<SelectionValue::WalkedPlaces*> watchedWalks;

// The places (from 0) in `base`, of n items, that `index` selects, in the
// order a loop walks them; false where it names no positions.
bool selectedPlaces(Value* index, int n, Value* base, Interpreter* in, std::vector<int32_t>& places) {
  if (RangeValue* r = rangeOf(index)) {
    int from = r->from, to = r->to;
    if (!checkRange(from, to, n, true)) return false;
    // Ranges and lists count from 1, the stored places from 0. The order and any duplicates of a
    // list are kept, because entry k must belong to the k-th item of the resolved value the loop
    // walks.
    for (int k = from; k <= to; ++k) places.push_back(k - 1);
    return true;
  }
  if (isIntArray(index)) {
    bool exclude = false;
    std::vector<int32_t> positions = indexPositions(index, exclude);
    if (exclude) return false;
    for (int32_t p : positions) places.push_back(resolvePosition(p, n) - 1);
    return true;
  }
  if (LarrayValue* m = maskOf(index)) {
    KivBitSet bits = bitsOf(m);
    for (int b = 0; b < bits.size() && b < n; ++b)
      if (bits.intAt(b, 1)) places.push_back(b);
    return true;
  }
  if (index->type == 'y') {
    Value* plain = indexOfSelection(index, base, in);
    // A selection used as an index is reduced to its plain index and tried again. One that still
    // yields a selection is refused, which keeps this from recursing without end.
    bool ok = plain && plain->type != 'y' && selectedPlaces(plain, n, base, in, places);
    releaseValue(plain);
    return ok;
  }
  return false;
}

void unwatch(SelectionValue::WalkedPlaces* w) {
  if (!w) return;
  // Taken off the watched list before it is deleted, so walkedPlacesRemoved never meets a freed
  // entry.
  watchedWalks.erase(std::remove(watchedWalks.begin(), watchedWalks.end(), w), watchedWalks.end());
  delete w;
}

// The places a new loop over the selection `s` walks, watched; null where
// it selects no positions in one dimension.
SelectionValue::WalkedPlaces* watchedPlaces(SelectionValue* s, Interpreter* in) {
  Value* first = s->stepCount == 1 && s->steps[0].kind == SLICE_INDEX ? s->steps[0].index : nullptr;
  // An integer or a text selects one item, and the loop then walks inside that item, so places in
  // the base would not match its steps.
  if (!first || isInt(first) || isText(first) || !s->base->isArray()) return nullptr;
  auto* w = new SelectionValue::WalkedPlaces{s, {}, s->base->size(0, -1)};
  if (!selectedPlaces(first, w->size, s->base, in, w->places)) {
    delete w;
    return nullptr;
  }
  watchedWalks.push_back(w);
  return w;
}

}  // namespace

void walkedPlacesRemoved(Value* a, int first, int count) {
  for (SelectionValue::WalkedPlaces* w : watchedWalks) {
    if (w->owner->base != a) continue;
    w->size -= count;
    // Places behind the gap move down, those inside it become -1, and earlier ones stay: deleting
    // 2 items from place 3 turns 1, 3, 6 into 1, -1, 4. A place already at -1 is below first and
    // stays -1.
    for (int32_t& p : w->places) p = p >= first + count ? p - count : p >= first ? -1 : p;
  }
}

Value* SelectionValue::getFirstItem(Interpreter* in) {
  if (!base) return nullptr;
  if (loopLevel >= MAX_SELECTION_LOOPS) {
    kiv_wrer("too many nested iterations over a selection (at most %d)\n", MAX_SELECTION_LOOPS);
    return nullptr;
  }
  Value* r = resolve_selection(in);
  if (!r) return nullptr;
  // Size and places are recorded under the same level number as the walked value, before the level
  // rises. They describe the base as it was when the loop began; loopItemPlace measures later
  // deletes against them.
  loopSizes[loopLevel] = base->size(0, -1);
  loopPlaces[loopLevel] = watchedPlaces(this, in);
  loopValues[loopLevel++] = r;
  if (r->type != '0') {
    Value* first = r->getFirstItem(in);
    if (first) return first;
  }
  // With nothing to walk the level is undone here, so a null first item leaves no loop open. A
  // loop that runs to its end keeps its level until upLevel.
  releaseValue(loopValues[--loopLevel]);
  loopValues[loopLevel] = nullptr;
  unwatch(loopPlaces[loopLevel]);
  loopPlaces[loopLevel] = nullptr;
  return nullptr;
}

Value* SelectionValue::getNextItem(Interpreter* in) {
  if (!base || loopLevel <= 0) return nullptr;
  Value* walked = loopValues[loopLevel - 1];
  WalkedPlaces* w = loopPlaces[loopLevel - 1];
  Value* item = walked->getNextItem(in);
  // An item deleted through the container is no longer one to walk.
  while (item && w && size_t(walked->getCurrentIndex()) < w->places.size() &&
         w->places[size_t(walked->getCurrentIndex())] < 0) {
    item->release();
    item = walked->getNextItem(in);
  }
  return item;
}

namespace {

// The position (from 1) of the p-th item that `index` selects among the n
// items `base` had; 0 when there is none or the index has no positions.
// `ascending` tells whether the positions up to it rise.
int selectedPosition(Value* index, int p, int n, Value* base, Interpreter* in, bool& ascending) {
  ascending = true;
  if (RangeValue* r = rangeOf(index)) {
    int from = r->from, to = r->to;
    if (!checkRange(from, to, n, true)) return 0;
    // The p-th item of 4:9 for p = 3 is 4 + 3 - 1 = 6; beyond the end there is none.
    return from + p - 1 <= to ? from + p - 1 : 0;
  }
  if (isIntArray(index)) {
    bool exclude = false;
    std::vector<int32_t> positions = indexPositions(index, exclude);
    if (exclude || p < 1 || p > int(positions.size())) return 0;
    int k = 0;
    // All positions up to the p-th are visited to learn whether they rise. For [2, 5, 3], p = 2
    // gives 5 with ascending still true, and p = 3 gives 3 with it false. A repeated position
    // makes it false as well.
    for (int j = 0; j < p; ++j) {
      int at = resolvePosition(positions[size_t(j)], n);
      ascending = ascending && at > k;
      k = at;
    }
    return k >= 1 && k <= n ? k : 0;
  }
  if (LarrayValue* m = maskOf(index)) {
    KivBitSet bits = bitsOf(m);
    for (int b = 0, seen = 0; b < bits.size() && b < n; ++b)
      if (bits.intAt(b, 1) && ++seen == p) return b + 1;
    return 0;
  }
  if (index->type == 'y') {
    Value* plain = indexOfSelection(index, base, in);
    int k = plain && plain->type != 'y' ? selectedPosition(plain, p, n, base, in, ascending) : 0;
    releaseValue(plain);
    return k;
  }
  return 0;
}

}  // namespace

Value* SelectionValue::loopItemPlace(int& position, Interpreter* in) {
  if (!base || loopLevel <= 0) return nullptr;
  Value* walked = loopValues[loopLevel - 1];
  int p = walked->getCurrentIndex() + 1;
  Value* first = stepCount > 0 && steps[0].kind == SLICE_INDEX ? steps[0].index : nullptr;
  if (!first) return nullptr;
  if (stepCount == 1 && (isInt(first) || isText(first))) {  // one item: the loop walks it
    position = p;
    return walked->incRef();
  }
  if (stepCount != 1) return nullptr;
  // The item's place, moved by the deletes since the loop began; none when
  // the item was deleted or the base changed its size otherwise.
  if (WalkedPlaces* w = loopPlaces[loopLevel - 1]) {
    // The recorded size has already been lowered by the deletes reported to the walk, so a
    // difference from the base's present size means some other change, and the recorded places no
    // longer hold.
    int at = p >= 1 && p <= int(w->places.size()) ? w->places[size_t(p - 1)] : -1;
    if (at < 0 || w->size != base->size(0, -1)) return nullptr;
    position = at + 1;
    return base->incRef();
  }
  // Items deleted through the loop's item stood before the items still to
  // come: those moved down by as many places. Any other change of size
  // leaves no place known.
  int before = loopSizes[loopLevel - 1], gone = before - base->size(0, -1);
  if (gone < 0) return nullptr;
  bool ascending = true;
  // Over 3:8 of a base that had 10 items, the fourth item stood at 6; with one item gone since, it
  // is now at 5. This holds only when the deleted items stood before it, hence the test of the
  // order below.
  position = selectedPosition(first, p, before, base, in, ascending) - gone;
  if (position < 1 || (gone > 0 && !ascending)) return nullptr;
  return base->incRef();
}

// The loop walks the copy resolved when it started, but an assignment to
// the loop's item writes where the item lives and then reads the item back
// through here: the item as it is now.
Value* SelectionValue::getCurrentItem(Interpreter* in) {
  if (!base || loopLevel <= 0) return nullptr;
  Value* walked = loopValues[loopLevel - 1];
  int position = 0;
  Value* holder = loopItemPlace(position, in);
  if (!holder) return walked->getCurrentItem(in);
  // When the loop walks inside a single selected item, the holder is the walked value and its own
  // cursor is asked; otherwise the item is read afresh from the base. If that place gives nothing,
  // the walked value's item serves.
  Value* item = holder == walked ? walked->getCurrentItem(in) : holder->at(position, in);
  holder->release();
  return item ? item : walked->getCurrentItem(in);
}

int SelectionValue::getCurrentIndex() { return loopLevel > 0 ? loopValues[loopLevel - 1]->getCurrentIndex() : 0; }

void SelectionValue::upLevel() {
  if (loopLevel <= 0) return;
  Value* top = loopValues[--loopLevel];
  // The slots are emptied before the walked value ends its own iteration and is released, so this
  // object no longer refers to a value on its way out.
  loopValues[loopLevel] = nullptr;
  unwatch(loopPlaces[loopLevel]);
  loopPlaces[loopLevel] = nullptr;
  top->upLevel();
  top->release();
}

// ---------------------------------------------------------------------------
// Packets and the rest

int SelectionValue::get_packet_size() {
  Value* r = resolve_selection(nullptr);
  if (!r) return 0;
  releaseValue(resolved);
  resolved = r;  // kept for get_as_packet, which follows
  return r->get_packet_size();
}

void SelectionValue::get_as_packet(char* out) {
  // Writes the value kept by get_packet_size, so the bytes agree with the size announced. The size
  // must be asked right before, since a value left from an earlier getValue would be written as it
  // is.
  Value* r = resolved ? resolved : resolve_selection(nullptr);
  if (!r) return;
  if (r != resolved) {
    releaseValue(resolved);
    resolved = r;
  }
  r->get_as_packet(out);
}

bool SelectionValue::packetFault(PacketFault& fault, int level) {
  Value* r = resolve_selection(nullptr);
  if (!r) return fault.at(this);
  r->incRef();
  bool found = r->packetFault(fault, level);
  r->release();
  return found;
}

int SelectionValue::isBinWritable() { return base ? base->isBinWritable() : 0; }
int SelectionValue::showExtraInList() { return 1; }

// ---------------------------------------------------------------------------
// Selections as indices, and the hooks

// One step selects positions of its base, as a mask, a list or a range: the
// same positions of the container (a[a > 2], m[1:3, m[1] > 12]).
Value* indexOfSelection(Value* selection, Value* base, Interpreter* in) {
  SelectionValue* s = selection && selection->type == 'y' ? dynamic_cast<SelectionValue*>(selection) : nullptr;
  if (!s) return selection ? selection->incRef() : nullptr;
  Value* index = s->stepCount == 1 && s->steps[0].kind == SLICE_INDEX ? s->steps[0].index : nullptr;
  // An index of the same container is used whatever its kind. From another container only a mask,
  // a list or a range carries over, as positions. Everything else, including selections of several
  // steps, is resolved below.
  if (index && (s->base == base || maskOf(index) || isIntArray(index) || rangeOf(index))) return index->incRef();
  return s->resolve_selection(in);
}

PlainIndices::PlainIndices(Value* container, int n, Value** indices, Interpreter* in) : values(indices, indices + n) {
  for (Value*& v : values)
    if (v && v->type == 'y') {
      v = indexOfSelection(v, container, in);
      // Only the replacements are recorded for release; the other entries of values stay borrowed
      // from the caller, who must keep them alive as long as this object. A selection that fails
      // leaves a null in the list and turns ok false for good.
      if (v) made.push_back(v);
      ok = ok && v && v->type != 'y';
    }
}

PlainIndices::~PlainIndices() {
  for (Value* v : made) v->release();
}

bool PlainIndices::any(int n, Value** indices) {
  for (int k = 0; k < n; ++k)
    if (indices[k] && indices[k]->type == 'y') return true;
  return false;
}

Value* newSelection(Value* container, Value* index) {
  if (!container || !index) return nullptr;
  // A function filtering a column of a table selects the rows of the items
  // it takes: the selection, whose base becomes the table, holds those rows
  // as a comparison's does.
  Interpreter* in = Current_Interpreter;
  bool variable = container->type == '&' || container->type == '%';
  Value* column = index->type != 'f' ? nullptr : variable ? container->getValue(in) : container;
  if (column && column->OfTable()) {
    Value* rows = column->Filter(index, in);
    if (!rows) return nullptr;
    rows->incRef();
    // The rows found by the filter are passed on as an index, while the container goes to the
    // constructor, which exchanges the column for its table. The filter's own selection is held
    // until the new one has its reference to that index.
    Value* s = new SelectionValue(container, SLICE_INDEX, selectionFirstIndex(rows), VF_DEFAULT);
    rows->release();
    return s;
  }
  return new SelectionValue(container, SLICE_INDEX, index, VF_DEFAULT);
}

void extendSelection(Value* selection, bool newLevel, Value* index) {
  SelectionValue* s = dynamic_cast<SelectionValue*>(selection);
  if (s) s->updateSlice(newLevel ? SLICE_NEXT : SLICE_INDEX, index);
}

void invertSelection(Value* selection) {
  if (SelectionValue* s = dynamic_cast<SelectionValue*>(selection)) s->invert();
}

bool deleteSelection(Value* selection) {
  SelectionValue* s = dynamic_cast<SelectionValue*>(selection);
  return s && s->deleteSlice();
}

// The selections of comparisons, `match` and filters stay selections where a
// value is asked for (without the resolve-on-use bit), so that they can index
// their container: a[a > 2], t[t.c == 5].
Value* makeMaskSelection(Value* base, Value* mask) {
  Value* s = new SelectionValue(base, SLICE_INDEX, mask, VF_DEFAULT);
  // The constructor sets the bit, so it can only be cleared afterwards. Without it makeCopy keeps
  // the steps and needToCopy answers 0.
  s->flags &= ~(uint32_t)VF_REFERENCE;
  return s;
}

Value* selectionFirstIndex(Value* s) {
  auto* sel = dynamic_cast<SelectionValue*>(s);
  // The index is borrowed from the step: it stays valid only while the selection keeps it, and the
  // caller adds a reference if it needs it longer.
  return sel && sel->stepCount > 0 ? sel->steps[0].index : nullptr;
}
