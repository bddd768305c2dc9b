// Members of the scalar values (values/) that make arrays: declared with
// their classes, defined here, as the arrays lie above the scalars.
#include "arrays/larrayvalues.h"
#include "util/kivbitset.h"
#include "values/logvalues.h"

// ---------------------------------------------------------------------------
// LogicalValue

// Joined with a logical value or a logical array: a one-bit array of this
// value's bits followed by the other's bits (the array's first set); any
// other operand adds as an integer.
Value* LogicalValue::add(Value* v) {
  if (!v || (v->type != 'l' && v->type != 'L')) return IntValue::add(v);
  KivBitSet* bits = KivBitSet::fromMaskNew(value, count, false);
  if (v->type == 'l') {
    LogicalValue* other = static_cast<LogicalValue*>(v);
    bits->append(other->value, other->count);
  } else {
    LarrayValue* other = static_cast<LarrayValue*>(v);
    if (other->bitSets->count) bits->append(*other->bitSets->items[0]);
  }
  return new LarrayValue(bits, (short)1, VF_DEFAULT);
}

Value* LogicalValue::asLarrayValue(Interpreter*) {
  return new LarrayValue(KivBitSet::fromMaskNew(value, count, true), (short)1, VF_DEFAULT);
}
