#include "arrays/resultitems.h"

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "values/intvalues.h"

namespace {

// The item code a result brings into an array literal: integers past 32
// bits are a kind of their own.
VType itemCode(Value* r) {
  if (r->type == 'i' && isBigInt(r)) return ST_BIGINT;
  return r->type;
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

}  // namespace

ResultItems::~ResultItems() { releaseValue(array); }

bool ResultItems::add(Value* r, Interpreter* in) {
  VType code = r->type == '0' ? 0 : itemCode(r);
  if (!array) {
    array = arrayFor(code);
    array->incRef();
  }
  if (code && !kind) {
    kind = code;
  } else if (code && code != kind && array->type != 'c') {
    Value* c = array->asCollectionValue(in);
    if (!c || c->type != 'c') {
      releaseValue(c);
      return false;
    }
    c->incRef();
    releaseValue(array);
    array = c;
  }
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
