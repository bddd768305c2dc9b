#include "arrays/resultitems.h"

#include "arrays/basearrayvalues.h"
#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "values/intvalues.h"

namespace {

// The item code a result brings into an array literal: integers past 32
// bits are a kind of their own.
VType itemCode(Value* r) {
  if (r->type != 'i' || !isBigInt(r)) return r->type;
  int64_t n = int64Of(r);
  return n >= INT32_MIN && n <= INT32_MAX ? 'i' : ST_BIGINT;
}

Value* arrayFor(VType code) {
  switch (code) {
    case 'i': return new IarrayValue(0, 0, VF_DEFAULT);
    case 'l': return new LarrayValue((short)1, VF_DEFAULT);
    case 'r': return new RarrayValue(0, 0.0, VF_DEFAULT);
    case 's': return new SarrayValue(0, "", VF_DEFAULT);
    case ST_BIGINT: return newCollectionValue(VF_DEFAULT);
    default: return newArrayOfValues(0);
  }
}

bool isNullResult(Value* r) { return r->type == '0'; }

}  // namespace

ResultItems::ResultItems(Value* operand) {
  Value* empty = operand ? operand->makeEmpty() : nullptr;
  if (!empty) return;
  VType t = empty->type;
  if (t != 'I' && t != 'R' && t != 'S' && t != 'L' && t != 'Y' && t != 'c') {
    releaseTemp(empty);  // no array of items (a text, say): the first result chooses
    return;
  }
  array = empty->incRef();
  seeded = true;
  VType element = operand->getType(1);
  if (t == 'Y') {
    if (element == 0 || element == '0') return;
    static_cast<ArrayValue*>(array)->elementType = element;
  }
  if (t != 'c') kind = element;
}

ResultItems::~ResultItems() { releaseValue(array); }

bool ResultItems::fits(Value* r) const {
  if (isNullResult(r) || array->type == 'c' || !kind) return true;
  // An array of values holds any value of its element type, integers past
  // 32 bits too.
  return array->type == 'Y' ? r->type == kind : itemCode(r) == kind;
}

// Only nulls went in: the array the first other result chooses, holding
// them. An array of values stays one, of that result's type.
bool ResultItems::reseed(Value* r) {
  seeded = false;
  kind = 0;
  if (array->type == 'Y') {
    static_cast<ArrayValue*>(array)->elementType = '0';
    return true;
  }
  Value* fresh = arrayFor(itemCode(r))->incRef();
  BaseArrayValue* from = baseArrayOf(array);
  BaseArrayValue* to = baseArrayOf(fresh);
  for (int k = 1, n = array->size(0, -1); k <= n; k++)
    if (!from || !to || !to->InsertFrom(from, k, -1)) {
      fresh->release();
      return false;
    }
  releaseValue(array);
  array = fresh;
  return true;
}

bool ResultItems::becomeCollection(Interpreter* in) {
  Value* c = array->asCollectionValue(in);
  if (!c || c->type != 'c') {
    releaseValue(c);
    return false;
  }
  c->incRef();
  releaseValue(array);
  array = c;
  return true;
}

bool ResultItems::add(Value* r, Interpreter* in) {
  bool null = isNullResult(r);
  if (!array) array = arrayFor(null ? 0 : itemCode(r))->incRef();
  if (!fits(r) && !(seeded && !chosen ? reseed(r) : becomeCollection(in))) return false;
  if (!null && !kind && array->type != 'c') kind = array->type == 'Y' ? r->type : itemCode(r);
  if (!null) chosen = true;
  return array->Insert(r, "", -1, false) != 0;
}

Value* ResultItems::take(Value* empty) {
  if (!array) return empty;
  releaseValue(empty);
  Value* r = array;
  array = nullptr;
  --r->refcount;
  return r;
}
