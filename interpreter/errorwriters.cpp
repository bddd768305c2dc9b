/*
 * Puts the operands of a failed operation into words and writes one message about them through
 * kiv_wrer. rvalue and lvalue give the text of one operand and index2str that of an index list;
 * the writers fit these into a fixed pattern. The texts read the operands, so a writer releases
 * them only after the message is done. Releases and the 0 result do not depend on whether a
 * message was written: an ErrorMark that has seen an error, or a pending interrupt in sigQuit,
 * silences some writers but changes nothing else.
 */
#include "interpreter/errorwriters.h"

#include "foundation/exceptions.h"
#include "interpreter/interpreter.h"
#include "values/values.h"

// ---------------------------------------------------------------------------
// Texts of values in messages

KivString func_name(Value* v) {
  // Script methods will show as class.method once function objects exist.
  return v ? v->obj_name(false) : KivString("");
}

// Gives the full type, followed for integers, reals, strings and logical values by the value in
// brackets. Other types show their type alone, and a null pointer gives an empty text, so callers
// need no test of their own.
KivString rvalue(Value* v) {
  if (!v) return KivString("");
  KivString t = v->FullType();
  if (v->type != 'i' && v->type != 'r' && v->type != 's' && v->type != 'l') return t;
  KivString x = v->asString(nullptr, nullptr);
  // The quotes are added before the empty test below, so an empty string still shows as a pair of
  // quotes and not as a bare type.
  if (v->type == 's') x = KivString("\"") + x + "\"";
  if (x.empty()) return t;
  int n = Current_Interpreter ? Current_Interpreter->varStringLength() : 30;
  // The limit counts the opening quote. With a limit of 30, a string of 40 characters is 42 long
  // here and keeps the quote and its first 29 characters, then "..." in place of the rest and the
  // closing quote.
  if (x.length() > n) x = x.at(0, n) + "...";
  return t + "(" + x + ")";
}

// Global ('&') and local ('%') variables are named instead of shown by value, since the message is
// about the place assigned to. Anything else, null included, falls back to rvalue.
KivString lvalue(Value* v) {
  if (v && (v->type == '%' || v->type == '&')) return v->obj_name(false);
  return rvalue(v);
}

// Joins the indices with commas. A null or type 0 entry adds no text but keeps its comma, so three
// indices with the middle one null read as first,,third and positions stay countable.
KivString index2str(int n, Value** values) {
  KivString text("");
  for (int k = 1; k <= n; ++k) {
    Value* v = values[k - 1];
    if (v && v->type != 0) text += rvalue(v);
    if (k != n) text += ",";
  }
  return text;
}

namespace {

void releaseAll(int n, Value** values) {
  for (int i = 0; i < n; ++i) releaseValue(values[i]);
}

// Without a mark nothing is known of earlier errors, so the message is due.
bool unexplained(ErrorMark const* since) { return !since || !since->said(); }

}  // namespace

// Only the message depends on the mark. Both operands are released in either case, so a caller
// must not touch them afterwards.
int BinaryOpError(char const* op, Value* a, Value* b, ErrorMark const* since) {
  if (unexplained(since))
    kiv_wrer("type mismatch in: %s %s %s\n", rvalue(a).c_str(), op, rvalue(b).c_str());
  releaseValue(a);
  releaseValue(b);
  return 0;
}

// Differs from BinaryOpError in the left operand: lvalue names the variable being changed instead
// of showing its value.
int BinaryOpAssignError(char const* op, Value* a, Value* b, ErrorMark const* since) {
  if (unexplained(since))
    kiv_wrer("type mismatch in: %s %s %s\n", lvalue(a).c_str(), op, rvalue(b).c_str());
  releaseValue(a);
  releaseValue(b);
  return 0;
}

int UnaryOpError(char const* op, Value* a, ErrorMark const* since) {
  if (unexplained(since)) kiv_wrer("type mismatch in: %s%s\n", op, rvalue(a).c_str());
  releaseValue(a);
  return 0;
}

// Takes no mark, so the message is written even if the failed call has already raised one.
int InlineError(char const* name, Value* a) {
  kiv_wrer("error while running: %s(%s)\n", name, rvalue(a).c_str());
  releaseValue(a);
  return 0;
}

int AssignError(Value* target, Value* value) {
  if (sigQuit) {
    // The interrupt cut the value's making short: no fault to tell.
  } else if (target && (target->type == '%' || target->type == '&')) {
    // A variable is shown with its declared type, as in x(T)=value, because the mismatch is often
    // with that type. A null declaredType() becomes an empty text, as %s must not be given a null
    // pointer.
    kiv_wrer("wrong assignment: %s(%s)=%s\n", target->obj_name(false).c_str(),
             target->declaredType() ? target->declaredType() : "", rvalue(value).c_str());
  } else {
    kiv_wrer("wrong assignment: %s=%s\n", lvalue(target).c_str(), rvalue(value).c_str());
  }
  releaseValue(target);
  releaseValue(value);
  return 0;
}

// The interrupt suppresses the message only; object and index are released all the same.
int GetIndexError(Value* object, Value* index) {
  // An index stopped by the interrupt (a function index, a copy) is no fault.
  if (!sigQuit) kiv_wrer("bad index expression: %s[%s]\n", lvalue(object).c_str(), rvalue(index).c_str());
  releaseValue(object);
  releaseValue(index);
  return 0;
}

int GetMulIndexError(Value* object, int n, Value** indices) {
  if (!sigQuit) kiv_wrer("bad index expression: %s[%s]\n", lvalue(object).c_str(), index2str(n, indices).c_str());
  // The indices can go only now: index2str has read each of them for the message above.
  releaseAll(n, indices);
  releaseValue(object);
  return 0;
}

int SetIndexError(Value* object, Value* index, Value* value) {
  // The interrupt stopped the copy the assignment needed: no fault to tell.
  if (!sigQuit)
    kiv_wrer("wrong assignment: %s[%s]=%s\n", lvalue(object).c_str(), rvalue(index).c_str(),
             rvalue(value).c_str());
  releaseValue(object);
  releaseValue(index);
  releaseValue(value);
  return 0;
}

int SetMulIndexError(Value* object, int n, Value** indices, Value* value) {
  if (!sigQuit) kiv_wrer("wrong assignment: %s[%s]=%s\n", lvalue(object).c_str(), index2str(n, indices).c_str(),
           rvalue(value).c_str());
  releaseValue(object);
  releaseValue(value);
  releaseAll(n, indices);
  return 0;
}

int DeleteIndexError(Value* object, Value* index) {
  kiv_wrer("error in: delete %s[%s]\n", lvalue(object).c_str(), rvalue(index).c_str());
  releaseValue(object);
  releaseValue(index);
  return 0;
}

int DeleteMulIndexError(Value* object, int n, Value** indices) {
  kiv_wrer("error in: delete %s[%s]\n", lvalue(object).c_str(), index2str(n, indices).c_str());
  releaseValue(object);
  return 0;
}

int OpAssignIndexError(char const* op, Value* object, Value* index, Value* value,
                       ErrorMark const* since) {
  if (unexplained(since) && !sigQuit)
    kiv_wrer("type mismatch in: %s[%s] %s %s\n", lvalue(object).c_str(), rvalue(index).c_str(), op,
             rvalue(value).c_str());
  releaseValue(object);
  releaseValue(index);
  releaseValue(value);
  return 0;
}

// The target text stands in for object and index, which are taken here just to be released.
int OpAssignTargetError(char const* op, KivString const& target, Value* object, Value* index, Value* value,
                        ErrorMark const* since) {
  if (unexplained(since) && !sigQuit)
    kiv_wrer("type mismatch in: %s %s %s\n", target.c_str(), op, rvalue(value).c_str());
  releaseValue(object);
  releaseValue(index);
  releaseValue(value);
  return 0;
}

int OpAssignMulIndexError(char const* op, Value* object, int n, Value** indices, Value* value,
                          ErrorMark const* since) {
  if (unexplained(since) && !sigQuit)
    kiv_wrer("type mismatch in: %s[%s] %s %s\n", lvalue(object).c_str(),
             index2str(n, indices).c_str(), op, rvalue(value).c_str());
  releaseValue(object);
  releaseValue(value);
  return 0;
}

int OpAssignAttError(char const* op, Value* object, Value* name, Value* value,
                     ErrorMark const* since) {
  if (unexplained(since))
    kiv_wrer("type mismatch in: %s::%s %s %s\n", lvalue(object).c_str(), rvalue(name).c_str(), op,
             rvalue(value).c_str());
  releaseValue(object);
  releaseValue(name);
  releaseValue(value);
  return 0;
}

// For an object of type 'R' or 'c' the message also suggests another way to write the statement.
// One combined index such as m[1,2] reaches the element in m itself, while a chained m[1][2] would
// assign into the temporary that m[1] yields.
int SetTempIndexError(Value* object, Value* index, Value* value) {
  char const* hint = "";
  if (object && object->type == 'R') hint = ", use m[1,2]=.., assignment";
  else if (object && object->type == 'c') hint = ", use t[1,\"B\"]=.., or t.B[1]=.. assignments";
  kiv_wrer("wrong assignment to temporary or constant object: %s[%s]=%s %s\n",
           lvalue(object).c_str(), rvalue(index).c_str(), rvalue(value).c_str(), hint);
  releaseValue(object);
  releaseValue(index);
  releaseValue(value);
  return 0;
}
