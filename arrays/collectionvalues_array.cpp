// Arrays of values: collections of unnamed items of one element type.
#include "arrays/collectionvalues.h"
#include "foundation/interruptible.h"

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "values/rangevalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"

Value* newArrayOfValues(VType elementType) { return new ArrayValue(elementType, VF_DEFAULT); }

ArrayValue::ArrayValue(VType t, unsigned int f) : CollectionValue(0, nullptr, f, 'Y'), elementType(t) {}

// Each item is copied through its own copy method, so the new array shares no item with this one
// by reference counting alone. The element type goes in first, and the attribute list and sort
// order follow once all items are through.
Value* ArrayValue::copied(bool hearInterrupt) {
  ArrayValue* copy = new ArrayValue(elementType, VF_DEFAULT);
  for (int i = 0; i < store->count; ++i) {
    if (hearInterrupt && interruptedAt(i)) return unlessInterrupted(copy);
    Value* from = store->getAt(i);
    Value* item = hearInterrupt ? from->makePrivateCopy(nullptr, false) : from->makeCopy();
    // No copy after an interrupt abandons the whole array; no copy without one only leaves that
    // item out.
    if (!item && hearInterrupt && sigQuit) return unlessInterrupted(copy);
    if (!item) continue;
    // Add takes a reference of its own, so the count from before it is noted for dropUsed to
    // compare with.
    int before = item->refcount;
    copy->store->Add(item, "", -1);
    dropUsed(item, before);
  }
  copy->attlist = copyAttList();
  copy->sortOrder = sortOrder;
  return copy;
}

Value* ArrayValue::makeEmpty() { return new ArrayValue('0', VF_DEFAULT); }

// Levels beyond 1 are answered by the first item, one level down: getType(2) on an array of arrays
// is the first inner array's getType(1). An empty array answers 0 there.
VType ArrayValue::getType(int level) {
  if (level == 0) return 'Y';
  if (level == 1) return elementType;
  return store->count ? store->getAt(0)->getType(level - 1) : 0;
}

int ArrayValue::numInd() { return 1 + (store->count ? store->getAt(0)->numInd() : 0); }

// ---------------------------------------------------------------------------
// Storing with conversion

int ArrayValue::Insert(Value* v, char const*, int pos, bool replace) {
  if (!v) return 0;
  // A null value fits every element type, so it is stored as it is.
  if (typed() && v->type != elementType && v->type != '0') {
    Value* converted = v->convert(elementType, nullptr);
    if (!converted) return 0;
    int before = converted == v ? 1 : converted->refcount;
    int r = CollectionValue::Insert(converted, "", pos, replace);
    dropUsed(converted, before);
    return r;
  }
  // A null has type '0' and so leaves the array untyped: inserting null and then an integer makes
  // the element type 'i' at the second step.
  if (!typed()) elementType = v->type;
  return CollectionValue::Insert(v, "", pos, replace);
}

int ArrayValue::set_at(int index, Value* v) {
  if (!v) return 0;
  if (v->type == elementType || v->type == '0') return CollectionValue::set_at(index, v);
  // A null was already handled above, so the value reaching this point can fix the type.
  if (!typed()) {
    elementType = v->type;
    return CollectionValue::set_at(index, v);
  }
  Value* converted = v->asValue(elementType, Current_Interpreter);
  if (!converted) return 0;
  int before = converted->refcount;
  // The type is tested again after the conversion, so that only a value of exactly the element
  // type replaces the item.
  int r = converted->type == elementType ? CollectionValue::set_at(index, converted) : 0;
  dropUsed(converted, before);
  return r;
}

int ArrayValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (!index || !v) return 0;
  if (v->type == elementType || v->type == '0' || !typed()) {
    if (!typed() && v->type != '0') elementType = v->type;
    return BaseArrayValue::setIndValue(index, v, in);
  }
  // Nothing bears a name: a string index appends the value converted.
  if (index->type == 's') return CollectionValue::set_at(textOfValue(index).c_str(), v);
  // At any other index a value of another type is refused, not converted as set_at does.
  return 0;
}

Value* ArrayValue::appendAssign(Value* v, bool, Interpreter*) {
  if (!v) return nullptr;
  // The test for a single item comes before the one for an array to be spliced: with element type
  // 'Y', an appended array of values becomes one item, while with element type 'i' another array
  // of integers adds its items one by one.
  if (v->type == elementType || !typed() || v->type == '0') {
    if (!CollectionValue::Insert(v, "", -1, false)) return nullptr;
    if (v->type != '0') elementType = v->type;
    return this;
  }
  ArrayValue* other = v->type == 'Y' ? dynamic_cast<ArrayValue*>(v) : nullptr;
  if (!other || other->elementType != elementType) return nullptr;
  int n = other->store->count;  // the array appended to itself doubles
  for (int i = 0; i < n; ++i) CollectionValue::Insert(other->store->getAt(i), "", -1, false);
  return this;
}

Value* ArrayValue::append(Value* v) {
  // An array with several holders is left alone and a copy grows instead; on failure only that
  // copy is released.
  Value* target = refcount > 1 ? makeCopy() : this;
  if (!target) return nullptr;
  if (!target->appendAssign(v, false, nullptr)) {
    if (target != this) target->release();
    return nullptr;
  }
  return target;
}

// ---------------------------------------------------------------------------
// Indexing

Value* ArrayValue::At(Value* index, Interpreter* in) {
  Value* r = BaseArrayValue::At(index, in);
  if (r || elementType != 'c' || !index) return r;
  // An array of records: the index applied to every item.
  RangeValue all(1, LAST_POSITION);
  // The range lives on the stack. Holding a reference here keeps a paired incRef and release in
  // the call from bringing its count to zero.
  all.incRef();
  Value* both[2] = {&all, index};
  return CollectionValue::At(2, both, in);
}

Value* ArrayValue::attlistAt(Value* key, Interpreter* in) {
  Value* own = Value::attlistAt(key, in);
  // Without an attribute of its own, the array gathers the items' attributes. The first item
  // decides the type of the result, and if it has none the answer is null, whatever later items
  // hold.
  if (own || !store->count) return own;
  Value* first = store->getAt(0)->attlistAt(key, in);
  if (!first) return nullptr;
  Value* result = first->asArrayValue(in, first->type);
  releaseTemp(first);
  if (!result) return nullptr;
  result->incRef();
  BaseArrayValue* array = baseArrayOf(result);
  for (int i = 1; array && i < store->count; ++i) {
    Value* a = store->getAt(i)->attlistAt(key, in);
    // A missing or refused attribute becomes a null, which keeps result positions in step with the
    // items: 4, none, 6 gives 4, null, 6.
    if (!a || !array->Insert(a, "", -1, false)) array->appendNull();
    releaseTemp(a);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Removal with several indices: the first index picks items, the others
// are removed inside each.

int ArrayValue::deleteIndValue(int count, Value** indices) {
  if (count < 1 || !indices || !indices[0]) return 0;
  if (count == 1) return BaseArrayValue::deleteIndValue(indices[0]);
  Value* first = indices[0];
  int n = store->count;
  // Takes a 1-based position, while ownItemAt counts from 0. The item is made this array's own
  // first, so other holders of it don't see the removal. With indices 2, x, y, item 2 receives x,
  // y.
  auto inside = [&](int k) {
    Value* item = ownItemAt(store, k - 1);
    return item ? item->deleteIndValue(count - 1, indices + 1) : 0;
  };
  switch (first->type) {
    case ':': {
      RangeValue* range = dynamic_cast<RangeValue*>(first);
      if (!range) return 0;
      int from = range->from, to = range->to;
      if (!checkRange(from, to, n, true)) return 0;
      // A failure ends the walk, but removals already made in earlier items stay.
      for (int k = from; k <= to && k <= n; ++k)
        if (!inside(k)) return 0;
      return 1;
    }
    case 'I': {
      bool exclude = false;
      for (int32_t k : indexPositions(first, exclude)) {
        // Unlike in a range, positions outside the array are passed over and a failed removal does
        // not stop the rest.
        int p = resolvePosition(k, n);
        if (p >= 1 && p <= n) inside(p);
      }
      return 1;
    }
    case 'L': {
      KivBitSet bits = indexMask(first);
      // Bit b picks item b + 1; the shorter of mask and array sets the end.
      for (int b = 0; b < bits.size() && b < n; ++b)
        if (bits.intAt(b, 1)) inside(b + 1);
      return 1;
    }
    case 'i': {
      int p = resolvePosition(scriptPosition(first, n), n);
      if (p < 1 || p > n) {
        rangeError(p, true);
        return 0;
      }
      return inside(p);
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Conversions

Value* ArrayValue::asArrayValue(Interpreter*, VType) { return makeCopy(); }

Value* ArrayValue::asCollectionValue(Interpreter*) {
  CollectionValue* c = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  // The items are shared, not copied: Add gives each one more reference.
  for (int i = 0; i < store->count; ++i) c->store->Add(store->getAt(i), "", -1);
  return c;
}

Value* ArrayValue::asOrdinaryArrayValue(Interpreter* in) {
  switch (elementType) {
    case 'i': return CollectionValue::asIarrayValue(in);
    case 'r': return CollectionValue::asRarrayValue(in);
    case 's': return CollectionValue::asSarrayValue(in);
    // Here the result is the array itself, so a caller must compare before releasing it as a new
    // value.
    default: return this;
  }
}

int ArrayValue::isBinWritable() { return 1; }

// ---------------------------------------------------------------------------
// Packets

int ArrayValue::get_packet_size() { return CollectionValue::get_packet_size() + 8; }

void ArrayValue::get_as_packet(char* out) {
  // Two 16-bit fields and one of 32 bits make the 8 bytes that get_packet_size adds, and the
  // collection's body starts right after them.
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, (uint32_t)elementType);
  CollectionValue::get_as_packet(out + 8);
}

// Items go through Insert: converted to the element type, names dropped.
bool ArrayValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  int32_t element = in.i32();
  if (!in.ok()) return false;
  // An element type outside the class range fails the packet before any item is read.
  if (element < 0 || element >= MAX_CLASSES) return in.fail();
  // Must be set before the items are read, since Insert converts to it.
  elementType = element;
  return CollectionValue::from_bin_packet(in);
}
