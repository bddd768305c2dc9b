/*
 * Implements what callable named objects share: the declared parameters, the link to the instance
 * bound as `this`, and access to the stacks of the interpreter that runs them. Parameters hold
 * counted references to their variables. The bound instance is not counted: the callable enters
 * itself in the instance's safe-pointer list, so whichever of the two dies first has to undo the
 * link.
 */
#include "objects/runablevalues.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "foundation/exceptions.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

// ---------------------------------------------------------------------------
// FunctionParam

FunctionParam::FunctionParam(KivString const& n, LocalVariableValue* v, uint16_t f, VType t,
                             int32_t b)
    : name(n), variable(v), flags(f), type(t), block(b) {
  if (variable) variable->incRef();
}

FunctionParam::FunctionParam(FunctionParam const& o)
    : name(o.name), variable(o.variable), flags(o.flags), type(o.type), block(o.block) {
  if (variable) variable->incRef();
}

FunctionParam& FunctionParam::operator=(FunctionParam const& o) {
  if (this == &o) return *this;
  // The new variable gains its reference before the old one loses its own. If both are one object
  // with a count of 1, releasing first would destroy it.
  if (o.variable) o.variable->incRef();
  releaseValue(variable);
  name = o.name;
  variable = o.variable;
  flags = o.flags;
  type = o.type;
  block = o.block;
  return *this;
}

FunctionParam::~FunctionParam() { releaseValue(variable); }

// ---------------------------------------------------------------------------
// RunableObjectValue

RunableObjectValue::RunableObjectValue(KivString const& n, unsigned int f, VType t)
    : KivObjectValue(n, t, f) {}

RunableObjectValue::~RunableObjectValue() {
  // The owner's list holds a bare pointer to this object, and ClassInstanceValue walks that list
  // when it dies.
  if (owner) owner->delSafePointer(this);
}

// A method `area` of class `Shape` gives "Shape&area", a free function "&area".
KivString RunableObjectValue::full_name() {
  KivString s = ownerClass ? ownerClass->name : KivString("");
  s += "&";
  s += name;
  return s;
}

void RunableObjectValue::clearData(bool, bool keepParams) {
  if (!keepParams) params.clear();
}

Value* RunableObjectValue::MakeCopy() { return makeCopy(); }

FunctionParam* RunableObjectValue::getParam(int i) {
  if (i < 0 || i >= int(params.size())) return nullptr;
  return &params[size_t(i)];
}

FunctionParam* RunableObjectValue::getParam(char const* n, int) {
  for (auto& p : params)
    if (p.name == n) return &p;
  return nullptr;
}

bool RunableObjectValue::addParam(KivString const& n, LocalVariableValue* v, uint16_t f,
                                  VType t) {
  if (RunableObjectValue::name2index(n.c_str(), -1) != -1) return false;
  params.emplace_back(n, v, f, t, 0);
  return true;
}

void RunableObjectValue::setLinkedValue(Value* newOwner, bool unregister) {
  // Binding to the same owner again must not add a second list entry.
  if (newOwner == owner) return;
  if (owner && unregister) owner->delSafePointer(this);
  owner = newOwner;
  if (owner) owner->addSafePointer(this);
}

int RunableObjectValue::pushResult() { return 0; }

// Positions count from 1 here but from 0 in getParam: the first parameter gives 1 and is read with
// getParam(0).
int RunableObjectValue::name2index(char const* n, int) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == n) return int(i) + 1;
  return -1;
}

int RunableObjectValue::size(int, int) { return int(params.size()); }

int RunableObjectValue::numArgs() { return int(params.size()); }


// ---------------------------------------------------------------------------
// Interpreter state

KivStack<Value*>* objectStackOf(Interpreter* in) { return in ? in->objectStack : nullptr; }
KivStack<Value*>* runningStackOf(Interpreter* in) { return in ? in->runningStack : nullptr; }
bool resetArena(Interpreter* in) { return in ? in->breset() : true; }

Value* interpreterError(Interpreter* in, char const* format, ...) {
  va_list args;
  va_start(args, format);
  if (in) {
    in->vwrer(nullptr, format, args);
    va_end(args);
    return nullptr;
  }
  // Without an interpreter the text is cut at 1023 characters. It is passed on through "%s", so
  // percent signs in it are not read as formats again.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return kiv_wrer("%s", text);
}
