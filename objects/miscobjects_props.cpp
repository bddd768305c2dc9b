// Properties and links.
#include <cstring>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/classvalues.h"
#include "objects/miscobjects.h"
#include "objects/userclassvalues.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"

namespace {

// Both properties and links are built with these flags, so a change here affects how the two react
// to assignment.
const uint32_t FORWARDING = VF_DEFAULT | VF_ASSIGN_THROUGH;

// A caller may pass no interpreter. The running one then stands in, and it may be null as well,
// which is why the two stack helpers below test their argument again.
Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

// The instance on top of the object stack, or null.
Value* topObject(Interpreter* in) {
  // The entry stays on the stack and gains no reference. With count 3 the top is items[2]; an
  // empty stack gives null.
  KivStack<Value*>* s = in ? in->objectStack : nullptr;
  return s && s->count ? s->items[s->count - 1] : nullptr;
}

// Takes the instance a property used off the object stack.
void dropObject(Interpreter* in) {
  KivStack<Value*>* s = in ? in->objectStack : nullptr;
  // The stack's reference goes with the popped entry, so a pointer from topObject should not be
  // used after this unless something else holds the instance.
  if (s && s->count) releaseValue(s->pop());
}

// An integer handler names a field by its number; other handlers are run. The accessors below
// choose their path by this test.
bool isFieldNumber(Value* h) { return h && h->type == 'i'; }

// Field n (1-based) of an instance as it holds it, or null.
Value* fieldOf(Value* o, Value* number) {
  // The result is borrowed from the instance: no reference is added, so callers must not release
  // it. A value that is no class instance, or a number without a field, gives null.
  if (!o || !o->isClassInstance()) return nullptr;
  auto* inst = static_cast<ClassInstanceValue*>(o);
  int i = inst->fieldIndex(int32Of(number));
  return i >= 0 ? inst->fields[size_t(i)] : nullptr;
}

// Field number 3 is looked up as fieldName(2). Without a class, or with a number outside
// 1..fieldCount(), the name is empty.
KivString handlerName(Value* h, UserClassValue* cls) {
  if (!h) return KivString("");
  if (isFieldNumber(h)) {
    int n = int32Of(h);
    char const* name = cls && n >= 1 && n <= cls->fieldCount() ? cls->fieldName(n - 1) : "";
    return KivString(name);
  }
  return h->obj_name(false);
}

void replaceHandler(Value*& slot, Value* handler, bool keep) {
  // With `keep` a null handler leaves the slot alone; without it null clears the slot. Setting the
  // same handler again changes nothing.
  if ((!handler && keep) || handler == slot) return;
  // The new reference is taken before the old one goes, since releasing the old handler could
  // otherwise free the new one if the old was its last holder.
  if (handler) handler->incRef();
  releaseValue(slot);
  slot = handler;
}

}  // namespace

bool isIndexPropertyValue(Value* v) { return v && v->type == 'E' && static_cast<PropertyValue*>(v)->index; }

bool propertyWritable(Value* p) {
  return p && p->type == 'E' && static_cast<PropertyValue*>(p)->onWrite;
}

// ---------------------------------------------------------------------------
// Properties

PropertyValue::PropertyValue(Value* read, Value* write, bool ix)
    : Value('E', FORWARDING), onRead(read), onWrite(write), index(ix) {
  // Property and handlers are tied by reference counts, one taken here per handler and given back
  // in the destructor. This lets makeCopy pass the same two handlers to a second property.
  if (onRead) onRead->incRef();
  if (onWrite) onWrite->incRef();
}

PropertyValue::~PropertyValue() {
  releaseValue(onRead);
  releaseValue(onWrite);
}

void PropertyValue::setOnRead(Value* h, bool keep) { replaceHandler(onRead, h, keep); }
void PropertyValue::setOnWrite(Value* h, bool keep) { replaceHandler(onWrite, h, keep); }
KivString PropertyValue::onReadName(UserClassValue* cls) { return handlerName(onRead, cls); }
KivString PropertyValue::onWriteName(UserClassValue* cls) { return handlerName(onWrite, cls); }

Value* PropertyValue::makeCopy() { return new PropertyValue(onRead, onWrite, index); }

// A value the read handler made comes without the reference the run gave it.
Value* PropertyValue::getValue(Interpreter* in) {
  in = interp(in);
  // Reading leaves the instance on the stack, unlike setValue and At, which drop it.
  // resolve_pointer relies on this and drops it after the read.
  Value* o = topObject(in);
  if (!onRead || !o) return nullptr;
  if (isFieldNumber(onRead)) return fieldOf(o, onRead);
  Value* args[Interpreter::MAX_CALL_ARGS] = {};
  Value* r = onRead->run(0, args, in);
  // The count is lowered directly and not through release, so a fresh result with count 1 leaves
  // here at 0 without being destroyed. A caller that needs it longer takes its own reference, as
  // asString does.
  if (r && r->refcount > 0) --r->refcount;
  return r;
}

int PropertyValue::setValue(Value* v, Interpreter* in) {
  in = interp(in);
  // Nothing is on the stack here, so this exit has no instance to drop.
  if (!topObject(in)) return 0;
  int ok = 0;
  if (!onWrite) {
    ok = 0;
  } else if (isFieldNumber(onWrite)) {
    Value* o = topObject(in);
    ok = o->set_at(int32Of(onWrite), v);
  } else {
    Value* args[30] = {v};
    Value* r = onWrite->run(1, args, in);
    // The handler's result serves as a success sign: any non-null value means 1, whatever it
    // holds, and its reference is given back at once.
    ok = r != nullptr;
    releaseValue(r);
  }
  // Reached also when there is no write handler, so a refused write takes the instance off the
  // stack just as a successful one does.
  dropObject(in);
  return ok;
}

Value* PropertyValue::At(Value* ix, Interpreter* in) {
  in = interp(in);
  if (!index) {
    // The refusal drops the instance too, which leaves the stack as deep as after a completed
    // access.
    dropObject(in);
    return kiv_wrer("property is not declared as index property\n");
  }
  Value* o = topObject(in);
  if (!o) return nullptr;
  Value* r = nullptr;
  if (!onRead) {
    r = nullptr;
  } else if (isFieldNumber(onRead)) {
    Value* f = fieldOf(o, onRead);
    // The index is applied to the value held in the field; a missing field gives null.
    r = f ? f->At(ix, in) : nullptr;
  } else {
    Value* args[30] = {ix};
    // Here the result keeps the reference that the run gave it, while getValue takes that
    // reference off.
    r = onRead->run(1, args, in);
  }
  dropObject(in);
  return r;
}

// A property takes one index. The form with several gives null here, and its writing counterpart
// reports failure with 0.
Value* PropertyValue::At(int, Value**, Interpreter*) { return nullptr; }

int PropertyValue::setIndValue(Value* ix, Value* v, Interpreter* in) {
  in = interp(in);
  if (!index) {
    dropObject(in);
    kiv_wrer("property is not declared as index property\n");
    return 0;
  }
  Value* o = topObject(in);
  if (!o) return 0;
  int ok = 0;
  if (!onWrite) {
    ok = 0;
  } else if (isFieldNumber(onWrite)) {
    Value* f = fieldOf(o, onWrite);
    // The element changes inside the value the instance already holds; the field itself is not
    // replaced. A missing field counts as failure.
    ok = f ? f->setIndValue(ix, v, in) : 0;
  } else {
    // The handler receives the index first and the new value second.
    Value* args[30] = {ix, v};
    Value* r = onWrite->run(2, args, in);
    ok = r != nullptr;
    releaseValue(r);
  }
  dropObject(in);
  return ok;
}

int PropertyValue::setIndValue(int, Value**, Value*, Interpreter*) { return 0; }

Value* PropertyValue::resolve_pointer(Interpreter* in) {
  in = interp(in);
  Value* v = getValue(in);
  if (!v) return nullptr;
  // The instance goes before v is resolved further, so that a v which is itself a property does
  // not take this instance for its own.
  dropObject(in);
  return v->resolve_pointer(in);
}

KivString PropertyValue::asString(char const* format, char const* second) {
  Interpreter* in = interp(nullptr);
  Value* v = getValue(in);
  if (!v) return KivString("null");
  // A handler's result arrives without a reference for this method, so one is held while the text
  // is built and then released. A field's value belongs to the instance and is left alone.
  bool made = !isFieldNumber(onRead);
  if (made) v->incRef();
  KivString s = v->asString(format, second);
  if (made) v->release();
  return s;
}

// With handlers named get and put this gives "read:get  write:put". For a field number just the
// label appears.
KivString PropertyValue::asShortString(char*) {
  KivString s;
  if (onRead) {
    s += "read:";
    if (!isFieldNumber(onRead)) s += onRead->obj_name(false);
  }
  if (onWrite) {
    s += "  write:";
    if (!isFieldNumber(onWrite)) s += onWrite->obj_name(false);
  }
  return s;
}

// A property travels as nothing.
int PropertyValue::get_packet_size() { return 0; }
void PropertyValue::get_as_packet(char*) {}
bool PropertyValue::from_bin_packet(PacketReader&) { return false; }

// ---------------------------------------------------------------------------
// Links

LinkValue::LinkValue(Value* t) : Value('k', FORWARDING), target(t) { target->incRef(); }
// Gives back the reference taken in the constructor, which uses the target without a null test: a
// link must be created with a target.
LinkValue::~LinkValue() { releaseValue(target); }

int LinkValue::isSimple() { return 0; }
// Copying a link makes another link to the same target, and so does makeEmpty; the target's value
// is not duplicated.
Value* LinkValue::makeCopy() { return new LinkValue(target); }
Value* LinkValue::makeEmpty() { return new LinkValue(target); }

VType LinkValue::getType(int level) {
  // Level 0 is the link itself. Higher levels go to the target's current value with one level
  // less, so level 2 here asks for level 1 there; without a value the answer is 0.
  if (level == 0) return 'k';
  Value* v = target->getValue(nullptr);
  return v ? v->getType(level - 1) : 0;
}

Value* LinkValue::At(Value* ix, Interpreter* in) { return target->At(ix, in); }
Value* LinkValue::At(int n, Value** ix, Interpreter* in) { return target->At(n, ix, in); }

int LinkValue::setIndValue(Value* ix, Value* v, Interpreter*) {
  // The caller's interpreter is ignored and the running one is passed on.
  Interpreter* in = Current_Interpreter;
  // The type letter decides the cast: '&' and '%' targets are variables and take indexed writes
  // through SetIndValue, other targets through the virtual setIndValue.
  if (target->type == '&') return static_cast<GlobalVariableValue*>(target)->SetIndValue(ix, v, in);
  if (target->type == '%') return static_cast<LocalVariableValue*>(target)->SetIndValue(ix, v, in);
  return target->setIndValue(ix, v, in);
}

int LinkValue::setIndValue(int n, Value** ix, Value* v, Interpreter*) {
  Interpreter* in = Current_Interpreter;
  if (target->type == '&') return static_cast<GlobalVariableValue*>(target)->SetIndValue(n, ix, v, in);
  if (target->type == '%') return static_cast<LocalVariableValue*>(target)->SetIndValue(n, ix, v, in);
  return target->setIndValue(n, ix, v, in);
}

int LinkValue::getOptWord(char* word) { return target->getOptWord(word); }
int LinkValue::getOptWord(int id) { return target->getOptWord(id); }
Value* LinkValue::Name(char const* p, bool f, Interpreter* in) { return target->Name(p, f, in); }
Value* LinkValue::getValue(Interpreter* in) { return target->getValue(in); }
int LinkValue::setValue(Value* v, Interpreter* in) { return target->setValue(v, in); }

// Compound assignments change the target; the variable keeps the link.
Value* LinkValue::addAssign(Value* v, Interpreter* in) { return target->addAssign(v, in) ? this : nullptr; }
// The target's own result is used as a success test; a null from it is passed on as failure.
Value* LinkValue::subAssign(Value* v, Interpreter* in) { return target->subAssign(v, in) ? this : nullptr; }
Value* LinkValue::mulAssign(Value* v, Interpreter* in) { return target->mulAssign(v, in) ? this : nullptr; }
Value* LinkValue::divAssign(Value* v, Interpreter* in) { return target->divAssign(v, in) ? this : nullptr; }
Value* LinkValue::appendAssign(Value* v, bool f, Interpreter* in) {
  return target->appendAssign(v, f, in) ? this : nullptr;
}
Value* LinkValue::appendAssignCol(Value* v, char const* n, char const* f, Interpreter* in) {
  return target->appendAssignCol(v, n, f, in) ? this : nullptr;
}

Value* LinkValue::run(int n, Value** args, Interpreter* in) { return target->run(n, args, in); }
KivString LinkValue::asString(char const* f, char const* s) { return target->asString(f, s); }
KivString LinkValue::asShortString(char* f) { return target->asShortString(f); }
int LinkValue::show(char const* n, char const* f, char const* s, bool) { return target->show(n, f, s, false); }
int LinkValue::get_packet_size() { return target->get_packet_size(); }
void LinkValue::get_as_packet(char* out) { target->get_as_packet(out); }
bool LinkValue::from_bin_packet(PacketReader& in) { return target->from_bin_packet(in); }
bool LinkValue::packetFault(PacketFault& fault, int level) {
  // The target is examined first. attlistPacketFault runs when the target shows no fault, so
  // `fault` describes the first problem found.
  return target->packetFault(fault, level) || attlistPacketFault(fault, level);
}
int LinkValue::showExtraInList() { return 1; }
