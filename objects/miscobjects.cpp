#include "objects/miscobjects.h"

RangeValue::RangeValue(int32_t a, int32_t b, unsigned int f)
    : Value(':', f), from(a), to(b), current(a), excluded(0) {}

int RangeValue::size(int, int) {
  if (to < from) return 0;
  int64_t n = (int64_t)to - (int64_t)from + 1;
  return n > INT32_MAX ? INT32_MAX : (int)n;
}

Value* RangeValue::makeCopy() { return new RangeValue(from, to); }
