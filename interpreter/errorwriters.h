// The messages about operands that do not fit an operation, and the texts
// of values and calls they are made of.
#ifndef KIV_INTERPRETER_ERRORWRITERS_H
#define KIV_INTERPRETER_ERRORWRITERS_H

#include "foundation/kivio.h"
#include "foundation/kivstring.h"

class Value;

// The error messages raised when an operation began. A failed operation
// that has raised one since (shown, caught by a try block or silenced) said
// why it failed: its type-mismatch message would only repeat that.
class ErrorMark {
 public:
  ErrorMark() : before(raisedErrors()) {}
  bool said() const { return raisedErrors() != before; }

 private:
  int before;
};

// Texts of values and calls in messages.
KivString func_name(Value* v);
KivString rvalue(Value* v);
KivString lvalue(Value* v);
KivString index2str(int n, Value** values);

// Messages about operands that do not fit an operation: each writes one
// message, releases the operands it names and returns 0. The type-mismatch
// ones given the mark of the failed operation write nothing when it said why.
int BinaryOpError(char const* op, Value* a, Value* b, ErrorMark const* since = nullptr);
int BinaryOpAssignError(char const* op, Value* a, Value* b, ErrorMark const* since = nullptr);
int UnaryOpError(char const* op, Value* a, ErrorMark const* since = nullptr);
int InlineError(char const* name, Value* a);
int AssignError(Value* target, Value* value);
int GetIndexError(Value* object, Value* index);
int GetMulIndexError(Value* object, int n, Value** indices);
int SetIndexError(Value* object, Value* index, Value* value);
int SetMulIndexError(Value* object, int n, Value** indices, Value* value);
int DeleteIndexError(Value* object, Value* index);
int DeleteMulIndexError(Value* object, int n, Value** indices);
int OpAssignIndexError(char const* op, Value* object, Value* index, Value* value,
                       ErrorMark const* since = nullptr);
int OpAssignMulIndexError(char const* op, Value* object, int n, Value** indices, Value* value,
                          ErrorMark const* since = nullptr);
int OpAssignAttError(char const* op, Value* object, Value* name, Value* value,
                     ErrorMark const* since = nullptr);
int SetTempIndexError(Value* object, Value* index, Value* value);
// A compound assignment to an element refused, the element named as the
// statement wrote it (`target`, such as o.n); releases object, index and
// value.
int OpAssignTargetError(char const* op, KivString const& target, Value* object, Value* index, Value* value,
                        ErrorMark const* since = nullptr);

#endif
