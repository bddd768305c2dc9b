// Value operations of the main loop: the expression operators with their
// integer fast paths, plain and compound assignments to variables. Each works
// on the interpreter's value stack, pushes its result held once more and
// releases its operands; false means the operation failed (its message is
// written and its operands are released) and the loop takes its failure step.
#ifndef KIV_INTERPRETER_OPS_VALUES_H
#define KIV_INTERPRETER_OPS_VALUES_H

#include "interpreter/interpreter.h"
#include "values/values.h"

typedef KivStack<Value*> ValueStack;

// Writers of the operand-type errors; each writes its message and releases
// the operands it is given. The error unit of the interpreter installs its
// own; the defaults only release.
typedef void (*BinaryErrorWriter)(Interpreter* in, char const* op, Value* a, Value* b);
typedef void (*UnaryErrorWriter)(Interpreter* in, char const* op, Value* a);
typedef void (*AssignErrorWriter)(Interpreter* in, Value* target, Value* v);
extern BinaryErrorWriter binaryErrorWriter;
extern BinaryErrorWriter opAssignErrorWriter;
extern UnaryErrorWriter unaryErrorWriter;
extern AssignErrorWriter assignErrorWriter;
// The failed inline conversion to `type` ("Integer", "Real", "Char", "Ord").
typedef void (*InlineErrorWriter)(Interpreter* in, char const* type, Value* a);
extern InlineErrorWriter inlineErrorWriter;
// A whole message of a failed operation (already formatted).
typedef void (*MessageWriter)(Interpreter* in, char const* text);
extern MessageWriter operationMessageWriter;

// The operator text of a binary or unary opcode, or null when it has none.
char const* operatorText(int opcode);

// An integer result of a fast path: the cached small integer for 0 to 499,
// else a new value from the interpreter's pool.
Value* fastInt(Interpreter* in, int32_t n);

// OP_ADD .. OP_INNAME (a below b → r); `valueOnly` is the IF_VALUE flag.
bool opBinary(Interpreter* in, ValueStack& stack, int opcode, bool valueOnly);
// OP_NEG, OP_NOT, OP_BITNOT, OP_NEGINDEX (a → r).
bool opUnary(Interpreter* in, ValueStack& stack, int opcode, bool valueOnly);

// OP_ASSIGN (v t → t), OP_ASSIGNVAL (v t → value), OP_STORE (t v →),
// OP_STOREDEF (t v →).
bool opAssign(Interpreter* in, ValueStack& stack, int opcode);

// The compound assignments OP_ADDEQ .. OP_MATCHEQ (x v →).
bool opCompoundAssign(Interpreter* in, ValueStack& stack, int opcode);

// OP_SIZE, OP_TOINT, OP_TOREAL, OP_TOCHAR, OP_ORD (a → r).
bool opInline(Interpreter* in, ValueStack& stack, int opcode);

// OP_FOREACH, OP_FOREACHDEEP (a f → r).
bool opForEach(Interpreter* in, ValueStack& stack, int opcode);

// OP_DEREF (p → v) and OP_DEREFVAR (p → x).
bool opDeref(Interpreter* in, ValueStack& stack, int opcode);

// OP_POINTER (v → p).
bool opPointer(Interpreter* in, ValueStack& stack);

// OP_RANGE (a b → r).
bool opRange(Interpreter* in, ValueStack& stack);

// The argument marker below the operands of a call, a constant array or a
// group (word 300), and the marker of a named item of a constant array (301).
const int ARGUMENT_MARKER = 300;
const int NAMED_ITEM_MARKER = 301;
bool isArgumentMarker(Value* v, int id = ARGUMENT_MARKER);

// OP_ARRAY (mark, items last first → arr) and OP_ARRAYAPPEND (arr mark … → arr).
bool opArray(Interpreter* in, ValueStack& stack, int opcode);

// OP_GROUP (mark x… → g): the targets of a group assignment.
bool opGroup(Interpreter* in, ValueStack& stack);

// OP_GROUPITEM (→ item N of the top of `indexStack`), N ≥ 1.
bool opGroupItem(Interpreter* in, ValueStack& stack, ValueStack& indexStack, int n);

#endif
