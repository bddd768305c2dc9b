// Attribute operations of the main loop (o::n in scripts) and the deletion of
// one element. Stack conventions as for the value operations: results are
// pushed held, operands released, false after a reported failure.
#ifndef KIV_INTERPRETER_OPS_INDEX_H
#define KIV_INTERPRETER_OPS_INDEX_H

#include "foundation/hooks.h"
#include "interpreter/ops_values.h"

// OP_INDEX (a i → e); `unshare` is the IF_UNSHARE flag. An element that
// is a property is read through readProperty.
bool opIndex(Interpreter* in, ValueStack& stack, bool unshare);
// A property read as a member of `object`, which is made current for its
// handlers (the object stack must have room). An index property comes back
// as it is, `object` left current for the index that follows; any other
// gives what it reads, `object` current no longer. The property's hold
// goes; the result is held, null when the property gives nothing.
Value* readProperty(Interpreter* in, Value* object, Value* property);
// OP_STOREIX (a i v →) and OP_ASSIGNIX (v a i → v).
bool opStoreIndex(Interpreter* in, ValueStack& stack, int opcode);

// OP_GETATT (o n → v).
bool opGetAtt(Interpreter* in, ValueStack& stack);
// OP_STOREATT (o n v →).
bool opStoreAtt(Interpreter* in, ValueStack& stack);
// OP_ASSIGNATT (v o n → o).
bool opAssignAtt(Interpreter* in, ValueStack& stack);
// OP_ADDEQATT .. OP_OREQATT, OP_APPENDEQATT (o n v →).
bool opCompoundAssignAtt(Interpreter* in, ValueStack& stack, int opcode);
// OP_DELIX (a i →).
bool opDeleteIndex(Interpreter* in, ValueStack& stack);

// A big integer past 32 bits is the position of no item: it is refused
// rather than cut to its low word. False, with the message written.
bool narrowIndex(Value* i);

class KivInstr;
// The indexing operations with several indices, selections, the index
// stack, compound assignments on elements and the index conversions
// (OP_TOSTRING, OP_TOINDEX, OP_TOINDEXINV); a GroupResult. OP_SELECTN and
// the compound assignments with several indices are statement-like and give
// GROUP_COMPLETE. Index lists longer than Interpreter::ARG_BUFFER are refused.
int opIndexGroup(Interpreter* in, KivInstr* instr);

#endif
