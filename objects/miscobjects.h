// Ranges: the value of "a:b", made by make_range.
#ifndef KIV_OBJECTS_MISCOBJECTS_H
#define KIV_OBJECTS_MISCOBJECTS_H

#include <cstdint>

#include "values/values.h"

// The ends as the script wrote them; negative, 2147483647 and end-relative
// ends are resolved by the arrays that the range indexes.
class RangeValue : public Value {
 public:
  int32_t from;
  int32_t to;
  int32_t current;   // iteration position, `from` when made
  uint8_t excluded;  // set on a range under unary minus used as an index

  RangeValue(int32_t from, int32_t to, unsigned int flags = VF_DEFAULT);

  int size(int dim, int index) override;
  Value* makeCopy() override;
};

#endif
