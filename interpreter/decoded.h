// The decoded form of the code array that the main loop runs: one small
// record per instruction, indexed like the code array, with the loop's step
// chosen once. The KivInstr records stay what errors, listings, profiling
// and compiled-code files read; a record falls back to its instruction
// (the general route) whenever its step declines. The record after the
// last instruction ends the run.
#ifndef KIV_INTERPRETER_DECODED_H
#define KIV_INTERPRETER_DECODED_H

#include <cstdint>

class KivCode;
class KivInstr;
class Value;

// The loop's steps (labels of Interpreter::runSubCode, in this order).
enum DecodedStep : uint8_t {
  DS_SLOW,         // the instruction run the general way (pushOperand or dispatch)
  DS_PUSH_CONST,   // kind 0 without IF_UNSHARE: the operand itself
  DS_PUSH_GLOBAL,  // kinds 1 and 2 of a global variable without IF_UNSHARE
  DS_PUSH_LOCAL,   // kinds 1 and 2 of a local variable without IF_UNSHARE
  DS_BINARY,       // operators on integers, reals and logical values
  DS_COND,         // OP_CONDEQ .. OP_CONDGE
  DS_COND_JUMP,    // the same followed by OP_JUMPCOND / OP_JUMPNCOND
  DS_JUMP,
  DS_JUMPCOND,     // OP_JUMPCOND / OP_JUMPNCOND
  DS_STORE,        // OP_STORE / OP_STOREDEF
  DS_COMPOUND,     // OP_ADDEQ / OP_SUBEQ / OP_MULEQ on a variable
  DS_INC,
  DS_POP,
  DS_INDEX,        // OP_INDEX without IF_UNSHARE
  DS_STOREIX,
  DS_COMPOUNDIX,   // OP_ADDEQIX / OP_SUBEQIX / OP_MULEQIX
  DS_NOP,          // OP_NOP and the like: on to the first instruction after them
  // A push joined with the records after it; `when` keeps the push's own
  // step, the records after it keep theirs.
  DS_PUSH_BINARY,      // push, integer operator
  DS_PUSH2_BINARY,     // push, push, integer operator
  DS_PUSH2_COND_JUMP,  // push, push, comparison and its jump
  DS_INC_VAR,          // push of a variable, OP_INC
  DS_PUSH2_COMPOUND,   // push of a variable, push, OP_ADDEQ / OP_SUBEQ / OP_MULEQ
  DS_RETURN,           // OP_RETURN / OP_RETURNVAL
  DS_SHORT,            // OP_SHORTAND / OP_SHORTOR
  DS_JUMPTRUTH,        // OP_JUMPTRUE / OP_JUMPFALSE
  DS_ITEM_HELD,        // OP_PUSHSET reading a loop's item, marked IF_DIRECT
  DS_ITEM_PLACE,       // OP_PUSHSET changing a loop's item, marked IF_DIRECT
  DS_ITEM_INDEX,       // OP_PUSHINDEX
  DS_COUNT
};

struct DecodedInstr {
  uint8_t step;     // DecodedStep
  uint8_t op;       // operator steps: the opcode (the operator for DS_COMPOUNDIX)
  uint8_t when;     // DS_COND_JUMP, DS_JUMPCOND, DS_JUMPTRUTH, DS_SHORT: 1 when the
                    // jump is taken on a true condition; joined pushes: the push's
                    // own step; DS_ITEM_*: the loops inside the item's loop
  uint8_t kind;     // pushes: the instruction's kind
  int32_t target;   // jumps: a code index inside the code; DS_NOP, DS_ITEM_*:
                    // the next instruction that is no OP_NOP (or the end record)
  Value* operand;   // pushes: the operand; DS_ITEM_HELD: the variable that is
                    // the whole of the loop's set, if it is
};

// The records of one code array. They are valid while the array's version
// is the one they were brought up to date for.
class DecodedCode {
 public:
  DecodedCode() = default;
  ~DecodedCode();
  DecodedCode(DecodedCode const&) = delete;
  DecodedCode& operator=(DecodedCode const&) = delete;

  // The records of `code` (count + 1 of them: an end record follows the
  // last instruction), brought up to date.
  static DecodedInstr* of(KivCode* code);

  // The record of instruction `index` of `code`.
  static DecodedInstr decode(KivCode* code, int index);
  // Joined records look this many instructions ahead.
  static constexpr int LOOKAHEAD = 3;

 private:
  DecodedInstr* records = nullptr;
  int capacity = 0;
  int count = 0;         // instructions decoded
  uint32_t version = 0;  // of the code array they were decoded from

  DecodedInstr* update(KivCode* code);
};

#endif
