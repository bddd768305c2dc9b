// Typed nulls, which remember the type an operation wanted, and pointers,
// script-level references that keep their target alive.
#ifndef KIV_VALUES_NULLVALUES_H
#define KIV_VALUES_NULLVALUES_H

#include "foundation/collect.h"
#include "values/values.h"

class NULLValue : public Value {
 public:
  VType wanted;  // the type code the producing operation wanted; 0 when none

  explicit NULLValue(VType wanted = 0, unsigned int flags = VF_DEFAULT);

  KivString Type(int level) override;
  VType getType(int level) override;
  int isNull(int index) override;
  Value* makeCopy() override;

  Value* eq(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* match(Value* v) override;
  Value* nmatch(Value* v) override;
  Value* power(Value* v) override;
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* neg() override;
  Value* nnot() override;
  Value* append(Value* v) override;

  Value* asLogicalValue(Interpreter* in) override;
  Value* asStringValue(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;

  int isBinWritable() override;
  int showExtraInList() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
};

// A new typed null wanting `want`, flags 13.
inline Value* typedNull(VType want) { return new NULLValue(want); }

class PointerValue : public Value {
 public:
  Value* target;       // never null
  int32_t frameDepth;  // local-variable stack depth for a pointer to a local variable, else -1

  explicit PointerValue(Value* target, unsigned int flags = VF_DEFAULT);
  ~PointerValue() override;

  void setLinkedValue(Value* newTarget, bool unlink);

  int setValue(Value* v, Interpreter* in) override;
  Value* makeCopy() override;
  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;

  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* matchAssign(Value* v, Interpreter* in) override;
  Value* bit_andAssign(Value* v, Interpreter* in) override;
  Value* bit_orAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;

  Value* resolve_pointer(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  // The target's whole packet, one level down.
  bool packetFault(PacketFault& fault, int level) override;
};

// A collection of values: `at` hands out an item with one reference added.
class TNULLCollection : public TCollection {
 public:
  TNULLCollection(int limit, int delta) : TCollection(limit, delta) {}

  // The item at a 0-based index with one reference added; null outside.
  Value* at(int index);
};

#endif
