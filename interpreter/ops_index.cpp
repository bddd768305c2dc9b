// Attributes of values and the deletion of one element.
#include "interpreter/ops_index.h"

#include <cstdio>

#include "arrays/collectionvalues.h"
#include "interpreter/kivcode.h"
#include "values/logvalues.h"
#include "values/variablevalues.h"
#include "values/operators.h"

namespace {

void writeDelete(Interpreter*, Value* a, Value* i) { DeleteIndexError(a, i); }
void writeGet(Interpreter*, Value* a, Value* i) { GetIndexError(a, i); }
void writeSet(Interpreter*, Value* a, Value* i, Value* v) { SetIndexError(a, i, v); }
void writeAttAssign(Interpreter*, char const* op, Value* o, Value* n, Value* v) {
  OpAssignAttError(op, o, n, v);
}

// Flags of values that are never unshared before an element is deleted.
const uint32_t NO_UNSHARE = VF_SHARED_IN_PLACE | VF_SHARED_IN_PLACE_B;

inline bool isVariable(Value* v) { return v->type == '%' || v->type == '&'; }

// The value behind a variable, or the operand itself.
inline Value* valueOf(Value* o, Interpreter* in) {
  if (!isVariable(o)) return o;
  Value* v = o->getValue(in);
  return v ? v : o;
}

// The attribute list of a value, made (type 'c', flags 8) on first use.
Value* attributesOf(Value* v) {
  if (!v->attlist) v->attlist = (new CollectionValue(0, nullptr, VF_LIST_MARK))->incRef();
  return v->attlist;
}

// Writes attribute n of o's value; the "::" error on failure (o, n and v
// released in every case).
bool writeAttribute(Interpreter* in, Value* o, Value* n, Value* v) {
  Value* target = valueOf(o, in);
  if (!attributesOf(target)->setIndValue(n, v, in)) {
    binaryErrorWriter(in, "::", target->incRef(), n);
    releaseValue(o);
    releaseValue(v);
    return false;
  }
  return true;
}

}  // namespace

IndexErrorWriter deleteIndexErrorWriter = writeDelete;
IndexErrorWriter getIndexErrorWriter = writeGet;
SetIndexErrorWriter setIndexErrorWriter = writeSet;
AttErrorWriter opAssignAttErrorWriter = writeAttAssign;

bool opGetAtt(Interpreter* in, ValueStack& stack) {
  Value* n = stack.pop();
  Value* o = stack.pop();
  if (isVariable(o)) {
    o->Unlink(in);
    Value* value = o->getValue(in);
    if (value) {
      value->incRef();
      o->release();
      o = value;
    }
  }
  Value* v = o->attlistAt(n, in);
  if (!v) {
    KivString name = n->asString(nullptr, nullptr);
    char message[160];
    snprintf(message, sizeof message, "attlist has no member '%.100s'\n", name.c_str());
    operationMessageWriter(in, message);
    releaseValue(o);
    releaseValue(n);
    return false;
  }
  stack.push(v);  // held for the stack by attlistAt
  releaseValue(o);
  releaseValue(n);
  return true;
}

bool opStoreAtt(Interpreter* in, ValueStack& stack) {
  Value* v = stack.pop();
  Value* n = stack.pop();
  Value* o = stack.pop();
  o->Unlink(in);
  if (!writeAttribute(in, o, n, v)) return false;
  releaseValue(o);
  releaseValue(n);
  releaseValue(v);
  return true;
}

bool opAssignAtt(Interpreter* in, ValueStack& stack) {
  Value* n = stack.pop();
  Value* o = stack.pop();
  Value* v = stack.pop();
  if (isVariable(o)) {
    o->Unlink(in);
  } else if (o->refcount > 1) {
    // A shared value gets its attribute on a private copy.
    Value* copy = isSharedLogical(o) ? new LogicalValue(o == TrueLogicalValue ? 1 : 0, 1) : o->makeCopy();
    if (copy) {
      copy->incRef();
      o->release();
      o = copy;
    }
  }
  if (!writeAttribute(in, o, n, v)) return false;
  releaseValue(n);
  releaseValue(v);
  stack.push(o);
  return true;
}

bool opCompoundAssignAtt(Interpreter* in, ValueStack& stack, int opcode) {
  Value* v = stack.pop();
  Value* n = stack.pop();
  Value* o = stack.pop();
  o->Unlink(in);
  Value* target = valueOf(o, in);
  attributesOf(target);
  Value* r = nullptr;
  switch (opcode) {
    case OP_ADDEQATT: r = target->addAssignAtt(v, n, in); break;
    case OP_SUBEQATT: r = target->subAssignAtt(v, n, in); break;
    case OP_MULEQATT: r = target->mulAssignAtt(v, n, in); break;
    case OP_DIVEQATT: r = target->divAssignAtt(v, n, in); break;
    case OP_ANDEQATT: r = target->andAssignAtt(v, n, in); break;
    case OP_OREQATT: r = target->orAssignAtt(v, n, in); break;
    case OP_APPENDEQATT: r = target->appendAssignAtt(v, n, in); break;
    default: break;
  }
  if (!r) {
    char const* text = opcode == OP_APPENDEQATT ? "//=" : operatorText(opcode - OP_ADDEQATT + OP_ADDEQ);
    opAssignAttErrorWriter(in, text ? text : "?", o, n, v);
    return false;
  }
  releaseValue(o);
  releaseValue(n);
  releaseValue(v);
  return true;
}

bool opDeleteIndex(Interpreter* in, ValueStack& stack) {
  Value* i = stack.pop();
  Value* a = stack.pop();
  if (isVariable(a)) {
    Value* value = a->getValue(in);
    if (!value || !(value->flags & NO_UNSHARE)) a->Unlink(in);
  }
  if (!del_at(a, i, in)) {
    deleteIndexErrorWriter(in, a, i);
    return false;
  }
  releaseValue(a);
  releaseValue(i);
  return true;
}

namespace {

// The value bit of values that may be assigned into although only the stack
// holds them.
const uint32_t ASSIGNABLE_TEMPORARY = 0x8000;

// The element writer that knows variables: a variable unshares its value first.
int writeElement(Value* a, Value* i, Value* v, Interpreter* in) {
  if (a->type == '&') return static_cast<GlobalVariableValue*>(a)->SetIndValue(i, v, in);
  if (a->type == '%') return static_cast<LocalVariableValue*>(a)->SetIndValue(i, v, in);
  return a->setIndValue(i, v, in);
}

}  // namespace

bool opIndex(Interpreter* in, ValueStack& stack, bool unshare) {
  Value* i = stack.pop();
  Value* a = stack.pop();
  Value* v = a;
  if (isVariable(a)) {
    if (unshare) a->Unlink(in);
    v = a->getValue(in);
    if (!v) {
      getIndexErrorWriter(in, a, i);
      return false;
    }
  }
  Value* e;
  if ((v->type == 's' || (v->flags & VF_COLLECTION)) && i->type == 'i' && i->subtype == 0) {
    e = v->at(int32Of(i), in);
  } else if (i->type == '0') {
    e = nullptr;
  } else {
    e = v->At(i, in);
  }
  if (!e) {
    getIndexErrorWriter(in, a, i);
    return false;
  }
  stack.push(e);  // element reads give a held element
  releaseValue(a);
  releaseValue(i);
  return true;
}

bool opStoreIndex(Interpreter* in, ValueStack& stack, int opcode) {
  Value *a, *i, *v;
  if (opcode == OP_ASSIGNIX) {
    i = stack.pop();
    a = stack.pop();
    v = stack.pop();
  } else {
    v = stack.pop();
    i = stack.pop();
    a = stack.pop();
    // An element of a temporary would be lost with it.
    if (!isVariable(a) && a->refcount <= 1 && !(a->flags & ASSIGNABLE_TEMPORARY) && a->type != 'y') {
      setIndexErrorWriter(in, a, i, v);
      return false;
    }
  }
  if (a->OnItemChange(i, v, nullptr)) {
    Value* written = v;
    if (opcode != OP_ASSIGNIX && (v->flags & VF_COLLECTION) && v->refcount > 1) {
      written = v->makeCopy();
      if (!written) written = v;
    }
    written->incRef();
    int ok = writeElement(a, i, written, in);
    written->release();
    if (!ok) {
      setIndexErrorWriter(in, a, i, v);
      return false;
    }
  }
  releaseValue(a);
  releaseValue(i);
  if (opcode == OP_ASSIGNIX) stack.push(v);  // its hold moves to the result
  else releaseValue(v);
  return true;
}

int opIndexGroup(Interpreter*, KivInstr* instr) {
  kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
  return GROUP_FAIL;
}
