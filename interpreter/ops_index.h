// Attribute operations of the main loop (o::n in scripts) and the deletion of
// one element. Stack conventions as for the value operations: results are
// pushed held, operands released, false after a reported failure.
#ifndef KIV_INTERPRETER_OPS_INDEX_H
#define KIV_INTERPRETER_OPS_INDEX_H

#include "interpreter/ops_values.h"

// The failed deletion of element i of a; releases a and i.
typedef void (*IndexErrorWriter)(Interpreter* in, Value* a, Value* i);
extern IndexErrorWriter deleteIndexErrorWriter;
// The failed compound assignment `op` on attribute n of o; releases o, n, v.
typedef void (*AttErrorWriter)(Interpreter* in, char const* op, Value* o, Value* n, Value* v);
extern AttErrorWriter opAssignAttErrorWriter;

// A failed element read or write; each releases what it is given.
typedef void (*SetIndexErrorWriter)(Interpreter* in, Value* a, Value* i, Value* v);
extern IndexErrorWriter getIndexErrorWriter;
extern SetIndexErrorWriter setIndexErrorWriter;

// OP_INDEX (a i → e); `unshare` is the IF_UNSHARE flag. Property values
// come back as they are.
bool opIndex(Interpreter* in, ValueStack& stack, bool unshare);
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

// What the indexing operations need of the selection class, filled in by
// the selections once they are part of the program: a new selection over a
// container with one index (count 0), the opening of a new level (`newLevel`
// 1, index null) or the addition of an index (0; the index held), and the
// complement of a one-step selection. While any is null, the operations that
// make or invert selections are refused with a message.
struct SelectionServices {
  Value* (*make)(Value* container, Value* index);
  void (*update)(Value* selection, int newLevel, Value* index);
  void (*invert)(Value* selection);
};
extern SelectionServices selectionServices;

class KivInstr;
// The indexing operations with several indices, selections, the index
// stack, compound assignments on elements and the index conversions
// (OP_TOSTRING, OP_TOINDEX, OP_TOINDEXINV); a GroupResult. OP_SELECTN and
// the compound assignments with several indices are statement-like and give
// GROUP_COMPLETE. Index lists longer than Interpreter::ARG_BUFFER are refused.
int opIndexGroup(Interpreter* in, KivInstr* instr);

#endif
