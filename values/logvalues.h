// Logical values: a word of up to 32 truth values with its bit count. The
// two single truth values exist once per process and are shared.
#ifndef KIV_VALUES_LOGVALUES_H
#define KIV_VALUES_LOGVALUES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "values/intvalues.h"

// Bit i of `value` is the truth at position count - i; position 1 is the
// highest bit used.
class LogicalValue : public IntValue {
 public:
  int16_t count;

  LogicalValue(int32_t bits, int16_t count, unsigned int flags = VF_DEFAULT);
  LogicalValue(KivString const& text, unsigned int flags = VF_DEFAULT);

  // Logical values live on the plain heap, not in the integer pool.
  static void* operator new(size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }

  void update(KivString const& text);

  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* lse(Value* v) override;
  Value* gte(Value* v) override;
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* nnot() override;
  Value* bit_and(Value* v) override;
  Value* bit_or(Value* v) override;
  Value* bit_nnot() override;
  Value* shift_left(Value* v) override;
  Value* shift_right(Value* v) override;
  Value* match(Value* v) override;
  Value* nmatch(Value* v) override;
  Value* mul(Value* v) override;
  Value* add(Value* v) override;
  Value* append(Value* v) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* inc(Interpreter* in) override;

  int size(int dim, int index) override;
  Value* at(int position, Interpreter* in) override;
  using Value::at;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using Value::setIndValue;
  Value* nof(Value* v) override;

  Value* asLogicalValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asBigIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asLarrayValue(Interpreter* in) override;
  Value* asArrayValue(Interpreter* in, VType want) override;
  Value* asStringValue(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  KivString objInfo() override;
  char const* getDefName() override;
  char const* getDefFileName() override;
  char const* getTypePrefix() override;
  Value* makeCopy() override;
  Value* makeFastCopy(Interpreter* in) override;
  int isBinWritable() override;
  int isTextWritable() override;
  int showExtraInList() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread.cpp

  // Reading and setting by an integer-array index.
  Value* atPositions(Value* index);
  int setPositions(Value* index, Value* v);
  bool positionsOf(Value* index, std::vector<int32_t>& list);

  // The truth of the bit at a 1-based position.
  bool bitAt(int position) const { return ((uint32_t)value >> (count - position)) & 1u; }
};

// The shared values: [0] false, [1] true; made by KivInit, handed out without
// a reference.
extern LogicalValue* LogicalValues[2];
extern LogicalValue*& FalseLogicalValue;
extern LogicalValue*& TrueLogicalValue;

inline Value* sharedLogical(bool truth) { return LogicalValues[truth ? 1 : 0]; }
inline bool isSharedLogical(Value* v) { return v && (v == LogicalValues[0] || v == LogicalValues[1]); }

// Releases an intermediate result unless it is a shared logical value,
// which is handed out without a reference.
inline void releaseTemp(Value* v) {
  if (v && !isSharedLogical(v)) v->release();
}

// Makes and releases the two shared values.
void makeSharedLogicals();
void freeSharedLogicals();

#endif
