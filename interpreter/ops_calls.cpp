// Calls, objects and frames of the main loop.
#include "interpreter/ops_calls.h"

#include <string>

#include "foundation/collect.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "interpreter/ops_index.h"
#include "interpreter/runsession.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"

namespace {

// What OP_ENTER pushed, kept on scopeKindStack for OP_LEAVE.
enum ScopeKind { SCOPE_CLASS = 0, SCOPE_OBJECT = 1, SCOPE_OBJECT_AND_CLASS = 2 };

// Types '&' and '%' are the two variable kinds: writeElement casts the first to
// GlobalVariableValue and the second to LocalVariableValue, and opLink relies on this test before
// its own cast.
inline bool isVariable(Value* v) { return v->type == '&' || v->type == '%'; }

// A variable's value, or the operand itself (also for a variable without one).
inline Value* valueOf(Value* o, Interpreter* in) {
  // The result carries no reference of its own, so callers keep the operand until they have
  // finished with the value behind it.
  if (!isVariable(o)) return o;
  Value* v = o->getValue(in);
  return v ? v : o;
}

// Looks the class up by type code in the interpreter's own session, or in the current one when it
// has none. Null without a session; the class comes back without a reference for the caller, so
// whoever keeps it must take one.
ClassValue* classOf(Interpreter* in, VType code) {
  RunSession* shell = in->shell ? in->shell : Current_RunSession;
  return shell ? shell->classAt(code) : nullptr;
}

// For values the caller does not own: the stack gets a reference of its own. Values that already
// carry one, such as findMethod's result, go straight to valueStack->push, since a second count
// would never be released.
inline void push(Interpreter* in, Value* v) { in->valueStack->push(v->incRef()); }

// Pushes a held value on a side stack, refusing before anything changes.
void hold(KivStack<Value*>* stack, Value* v) {
  // The throw comes before the push and the count, so a full stack leaves both the stack and v as
  // they were. A null v is pushed too, without a count.
  if (stack->full()) throw EStackOverflow();
  stack->push(v);
  if (v) v->incRef();
}

inline int next(Interpreter* in) {
  in->advance();
  return GROUP_NEXT;
}

// ---------------------------------------------------------------------------
// Methods

// A member found by name: a method without reference, or a member with one.
// An instance's class remembers the methods found, so a call builds no text
// and searches nothing until the class changes.
Value* findMethod(Interpreter* in, Value* o, KivString const& name) {
  // Instances ask their class first and fall back to at() for members. Other values go the
  // opposite way: at() first, then the methods of the class registered for their type. Each path
  // that finds something returns a reference the caller must release or hand on.
  if (o->isClassInstance()) {
    ClassValue* cls = static_cast<ClassInstanceValue*>(o)->cls;
    Value* m = cls ? cls->methodByName(name) : nullptr;
    if (m) return m->incRef();
    return o->at(name.c_str());
  }
  Value* m = o->at(name.c_str());
  // A result of type '0' counts as not found; it still holds a reference, which is dropped before
  // the class is searched. m may also be null here.
  if (m && m->type != '0') return m;
  releaseValue(m);
  ClassValue* cls = classOf(in, o->type);
  m = cls ? cls->getMethod(name.c_str()) : nullptr;
  return m ? m->incRef() : nullptr;
}

// A call written with a class's name (`x.file()`) asks for the capitalised
// name; an instance whose method has the class's name as written answers it.
static Value* methodNamedLikeClass(Interpreter* in, Value* o, KivString const& name) {
  // Only an instance and a name starting with 'A' to 'Z' qualify. The first letter alone is
  // lowered, so "File" is looked up as "file" and "FileList" as "fileList", and the method is
  // searched only if the registry has a class (type 'x') under that name.
  if (!o->isClassInstance() || name.length() < 1 || name[0] < 'A' || name[0] > 'Z') return nullptr;
  std::string lower(name.c_str(), size_t(name.length()));
  lower[0] = char(lower[0] - 'A' + 'a');
  IndexedKivObjects* registry = in->registry();
  Value* c = registry ? registry->existObject(lower.c_str(), true) : nullptr;
  if (!c || c->type != 'x') return nullptr;
  return findMethod(in, o, KivString(lower.c_str(), int(lower.size())));
}

// Takes the name from the top of the stack and the object from below it, and leaves the method in
// their place. The object itself is consumed, so code that still needs it must have another
// reference.
int opMethod(Interpreter* in) {
  Value* n = in->valueStack->pop();
  Value* o = in->valueStack->pop();
  Value* v = valueOf(o, in);
  KivString spare;
  // name is a reference obtained from n and spare, so n is released only after the last use of
  // name, including the error message.
  KivString const& name = nameText(n, spare);
  Value* m = findMethod(in, v, name);
  if (!m) m = methodNamedLikeClass(in, v, name);
  if (!m) {
    in->kiv_wrer("'%s' has no method '%s'\n", v->Type(0).c_str(), name.c_str());
    o->release();
    n->release();
    return GROUP_FAIL;
  }
  in->valueStack->push(m);  // held by findMethod
  o->release();
  n->release();
  return next(in);
}

int opClassMethod(Interpreter* in) {
  // Unlike opMethod, the class operand is not looked up through a variable: anything but a user
  // class throws. The check also guards the cast to ClassValue below. Class methods win over
  // ordinary methods of the same name.
  Value* n = in->valueStack->pop();
  Value* c = in->valueStack->pop();
  if (c->type != 'x' || !c->isUser()) {
    n->release();
    c->release();
    throw EAssert();
  }
  auto* cls = static_cast<ClassValue*>(c);
  KivString name = n->asString(nullptr, nullptr);
  Value* m = cls->getClassMethod(name.c_str());
  if (!m) m = cls->getMethod(name.c_str());
  if (!m) {
    in->kiv_wrer("'%s' has no method '%s'\n", cls->name.c_str(), name.c_str());
    n->release();
    c->release();
    return GROUP_FAIL;
  }
  // The method was found without taking a reference, so push adds one before c, which may be what
  // keeps it alive, is released.
  push(in, m);
  n->release();
  c->release();
  return next(in);
}

// A copy of the method bound to the object. A callable that copies as
// itself (a built-in) is shared by every caller and is left unbound: its
// handler finds the object on the object stack.
int opBind(Interpreter* in) {
  Value* m = in->valueStack->pop();
  Value* o = in->valueStack->pop();
  auto* f = dynamic_cast<RunableObjectValue*>(m);
  if (!f) {
    in->kiv_wrer("'%s' has no method '%s'\n", o->Type(0).c_str(), m->obj_name(false).c_str());
    m->release();
    o->release();
    return GROUP_FAIL;
  }
  Value* b = f->MakeCopy();
  if (!b) throw EOutOfMemory();
  if (b != m) {
    b->incRef();
    // The link goes to the value behind a variable operand, not to the variable, and is made while
    // o is still held.
    if (auto* bound = dynamic_cast<RunableObjectValue*>(b)) bound->setLinkedValue(valueOf(o, in), true);
  }
  in->valueStack->push(b);
  m->release();
  o->release();
  return next(in);
}

int opCurrent(Interpreter* in) {
  Value* c = in->valueStack->pop();
  Value* cls = valueOf(c, in);
  // Anything but a class gives no current object and ends in the same message as a class without
  // one. The operand is released after v has its own reference on the stack.
  Value* current = cls->type == 'x' ? static_cast<ClassValue*>(cls)->getCurrent(in) : nullptr;
  Value* v = current ? current->getValue(in) : nullptr;
  if (!v) {
    in->kiv_wrer("class '%s' has no current object\n", cls->asString(nullptr, nullptr).c_str());
    c->release();
    return GROUP_FAIL;
  }
  push(in, v);
  c->release();
  return next(in);
}

// ---------------------------------------------------------------------------
// Objects and scopes

int opEnter(Interpreter* in) {
  // The operand is read with top(), not popped, so it stays on the value stack for the
  // instructions that follow.
  Value* v = valueOf(in->valueStack->top(), in);
  // Checked before either side stack changes: leaveScope pops the other stacks according to the
  // kind on top, so an object or class pushed without its kind would put every later leave out of
  // step.
  if (in->scopeKindStack->full()) throw EStackOverflow();
  if (v->type == 'x') {
    hold(in->scopeStack, v);
    in->scopeKindStack->push(SCOPE_CLASS);
  } else if (v->isClassInstance()) {
    // hold only checks the object stack. Testing the scope stack first keeps a throw from leaving
    // the object pushed without its class.
    if (in->scopeStack->full()) throw EStackOverflow();
    hold(in->objectStack, v);
    // This class is pushed without a reference and may be null, which is why
    // SCOPE_OBJECT_AND_CLASS has its own case in leaveScope; a class entered by itself is held.
    in->scopeStack->push(classOf(in, v->type));
    in->scopeKindStack->push(SCOPE_OBJECT_AND_CLASS);
  } else {
    hold(in->objectStack, v);
    in->scopeKindStack->push(SCOPE_OBJECT);
  }
  return next(in);
}

// Undoes one opEnter or opEnterClass. The kind says which stacks were pushed and which entries own
// a reference; releasing the unheld class of an instance would drop a count nobody took.
void leaveScope(Interpreter* in) {
  switch (in->scopeKindStack->pop()) {
    case SCOPE_OBJECT:
      releaseValue(in->objectStack->pop());
      break;
    case SCOPE_OBJECT_AND_CLASS:
      releaseValue(in->objectStack->pop());
      in->scopeStack->pop();  // not held
      break;
    default:
      releaseValue(in->scopeStack->pop());
      break;
  }
}

int opLeave(Interpreter* in) {
  leaveScope(in);
  return next(in);
}

// Takes the operand as it is, without looking behind a variable, and records the same kind as a
// class entered by opEnter, so leaveScope can also undo it.
int opEnterClass(Interpreter* in) {
  Value* c = in->valueStack->top();
  if (in->scopeKindStack->full()) throw EStackOverflow();
  hold(in->scopeStack, c);
  in->scopeKindStack->push(SCOPE_CLASS);
  return next(in);
}

// Pops without looking at the kind, so it must be paired with opEnterClass; an object scope on top
// would leave its object behind on the object stack.
int opLeaveClass(Interpreter* in) {
  in->scopeKindStack->pop();
  releaseValue(in->scopeStack->pop());
  return next(in);
}

// The innermost object is read in place and stays entered; the value stack gets a reference of its
// own.
int opThis(Interpreter* in) {
  KivStack<Value*>* objects = in->objectStack;
  Value* o = objects->count ? objects->items[objects->count - 1] : nullptr;
  if (!o) {
    in->kiv_wrer("can not use 'this' outside method\n");
    return GROUP_FAIL;
  }
  push(in, o);
  return next(in);
}

// The innermost kind decides. In a class scope the answer is the top of the scope stack; in an
// object scope it is the class for the type of the top object, which also works for SCOPE_OBJECT,
// where no class was pushed.
int opThisClass(Interpreter* in) {
  Value* c = nullptr;
  KivStack<int>* kinds = in->scopeKindStack;
  if (kinds->count) {
    if (kinds->items[kinds->count - 1] == SCOPE_CLASS) {
      c = in->scopeStack->count ? in->scopeStack->items[in->scopeStack->count - 1] : nullptr;
    } else if (in->objectStack->count) {
      Value* o = in->objectStack->items[in->objectStack->count - 1];
      if (o) c = classOf(in, o->type);
    }
  }
  if (!c) {
    in->kiv_wrer("can not use 'thisclass' outside class method\n");
    return GROUP_FAIL;
  }
  push(in, c);
  return next(in);
}

// OP_FIELD and OP_FIELDCALL: the field's object is made current; a plain
// read gives the field's value and takes the object off again.
int opField(Interpreter* in, bool call) {
  Value* n = in->valueStack->pop();
  Value* o = in->valueStack->pop();
  Value* v = valueOf(o, in);
  // A field number past 32 bits names no field.
  Value* f = n->type == 'i' && int64Of(n) == int32Of(n) ? v->at(int32Of(n), in) : nullptr;
  // Comparing the 64-bit and 32-bit readings catches narrowing: 4294967297 would become 1 and name
  // a real field, but the two differ, so f stays null and the index error is raised.
  if (!f) {
    GetIndexError(o, n);
    return GROUP_FAIL;
  }
  if (in->objectStack->full()) {
    f->release();
    o->release();
    n->release();
    throw EStackOverflow();
  }
  // A call leaves the object on the object stack for the callee, so something later must take it
  // off. A plain read replaces f with what readProperty returns.
  if (call) {
    hold(in->objectStack, v);
  } else if (!(f = readProperty(in, v, f))) {
    GetIndexError(o, n);
    return GROUP_FAIL;
  }
  in->valueStack->push(f);  // held
  o->release();
  n->release();
  return next(in);
}

// ---------------------------------------------------------------------------
// Reference parameters

int opLink(Interpreter* in, bool link) {
  // The operand must be the variable itself, not its value, because the link is set or restored on
  // the variable.
  Value* x = in->valueStack->pop();
  if (!isVariable(x)) {
    x->release();
    throw EAssert();
  }
  auto* var = static_cast<VariableValue*>(x);
  if (link)
    var->setLink(in);
  else
    var->restoreLink(in);
  x->release();
  return next(in);
}

// ---------------------------------------------------------------------------
// Options for one call

void saveForRestore(Interpreter* in, RestoreData* data) { in->restoreList->Insert(data); }

int opSetOption(Interpreter* in) {
  Value* v = in->valueStack->pop();
  Value* t = in->valueStack->pop();
  // OnChange is asked before anything is written. Its answer decides whether the option is
  // assigned below and is stored in the restore record as well.
  bool change = t->OnChange(v, nullptr) != 0;
  Value* current = t->getValue(in);
  if (!current || current->type == 0) in->warn("unknown option '%s'\n", t->obj_name(false).c_str());
  // Recorded before the assignment, while current is still the old value. An unknown option only
  // gives a warning and carries on to this point.
  saveForRestore(in, new RestoreData(t, current, nullptr, in, change));
  if (change && !t->setValue(v, in)) {
    AssignError(t, v);
    return GROUP_FAIL;
  }
  v->release();
  t->release();
  in->advance();
  return GROUP_COMPLETE;
}

// The element writer that knows variables.
int writeElement(Value* a, Value* i, Value* v, Interpreter* in) {
  if (a->type == '&') return static_cast<GlobalVariableValue*>(a)->SetIndValue(i, v, in);
  if (a->type == '%') return static_cast<LocalVariableValue*>(a)->SetIndValue(i, v, in);
  return a->setIndValue(i, v, in);
}

int opSetOptionElement(Interpreter* in) {
  Value* v = in->valueStack->pop();
  Value* i = in->valueStack->pop();
  Value* a = in->valueStack->pop();
  // Operands come off as value, index, container. The index is narrowed before its first use, and
  // a failure here has changed nothing.
  if (!narrowIndex(i)) {
    v->release();
    i->release();
    a->release();
    return GROUP_FAIL;
  }
  bool change = a->OnItemChange(i, v, nullptr) != 0;
  Value* e = i->type != '0' ? a->At(i, in) : nullptr;
  if (!e) {
    v->release();
    GetIndexError(a, i);
    return GROUP_FAIL;
  }
  // An element of type 0 or '0' accepts any value. Otherwise the new value must match by its own
  // type or by getType(1), so an 'i' element takes a value for which either one is 'i'.
  if (e->type != 0 && e->type != '0' && e->type != v->type && e->type != v->getType(1)) {
    in->kiv_wrer("wrong optional argument '%s' type ['%s' vs '%s']\n",
                 i->asString(nullptr, nullptr).c_str(), v->Type(0).c_str(), e->Type(0).c_str());
    e->release();
    v->release();
    i->release();
    a->release();
    return GROUP_FAIL;
  }
  // The record is built while e still holds the old element, ahead of the write; the local
  // reference is dropped right after.
  saveForRestore(in, new RestoreData(a, e, i, in, change));
  e->release();
  if (change && !writeElement(a, i, v, in)) {
    SetIndexError(a, i, v);
    return GROUP_FAIL;
  }
  v->release();
  i->release();
  a->release();
  in->advance();
  return GROUP_COMPLETE;
}

}  // namespace

// Runs one instruction of this group. The handlers advance the interpreter themselves on success;
// on failure they return GROUP_FAIL without advancing, as an unknown code does here.
int opCallsGroup(Interpreter* in, KivInstr* instr) {
  switch (instr->code()) {
    case OP_METHOD: return opMethod(in);
    case OP_CLASSMETHOD: return opClassMethod(in);
    case OP_BIND: return opBind(in);
    case OP_CURRENT: return opCurrent(in);
    case OP_ENTER: return opEnter(in);
    case OP_LEAVE: return opLeave(in);
    case OP_ENTERCLASS: return opEnterClass(in);
    case OP_LEAVECLASS: return opLeaveClass(in);
    case OP_THIS: return opThis(in);
    case OP_THISCLASS: return opThisClass(in);
    case OP_FIELD: return opField(in, false);
    case OP_FIELDCALL: return opField(in, true);
    case OP_LINK: return opLink(in, true);
    case OP_UNLINK: return opLink(in, false);
    case OP_SETOPT: return opSetOption(in);
    case OP_SETOPTIX: return opSetOptionElement(in);
    default:
      in->kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
      return GROUP_FAIL;
  }
}

// Unwinds entered scopes until depth kinds remain: with 3 entered and depth 1, leaveScope runs
// twice, innermost first. A negative depth clears them all, and a depth at or above the count does
// nothing.
void leaveScopesTo(Interpreter* in, int depth) {
  if (depth < 0) depth = 0;
  while (in->scopeKindStack->count > depth) leaveScope(in);
}
