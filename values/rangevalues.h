// Ranges, the value of "a:b" made by make_range.
#ifndef KIV_VALUES_RANGEVALUES_H
#define KIV_VALUES_RANGEVALUES_H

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
  KivString Type(int level) override;
  KivString FullType() override;
  KivString asString(char const* format, char const* second) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  int isBinWritable() override;
  int showExtraInList() override;
};

#endif  // KIV_VALUES_RANGEVALUES_H
