// Expression operators, plain and compound assignments of the main loop.
#include "interpreter/ops_values.h"

#include "frontend/kivcode.h"
#include "foundation/errorcount.h"
#include "foundation/exceptions.h"
#include <cstdio>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"
#include "arrays/stringvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/variablevalues.h"

namespace {

inline bool isPlainInt(Value* v) { return v->type == 'i' && v->subtype == 0; }
inline bool isVariable(Value* v) { return v->type == '%' || v->type == '&'; }

// The common result step: dereference on IF_VALUE, push held once more,
// release both operands. False when the result stands for nothing (a
// selection of a variable never assigned): the result is let go and the
// operands are left to the error writer.
inline bool pushResult(Interpreter* in, ValueStack& stack, Value* r, bool valueOnly, Value* a, Value* b) {
  if (valueOnly && (r->flags & VF_REFERENCE)) {
    Value* v = r->getValue(in);
    if (!v) {
      r->incRef();
      r->release();
      return false;
    }
    if (v != r) {
      v->incRef();
      r->incRef();
      r->release();
      v->refcount--;
      r = v;
    }
  }
  stack.push(r->incRef());
  releaseValue(a);
  releaseValue(b);
  return true;
}

// The name of an operand handed to appendCol: its variable name or "".
KivString operandName(Value* v) {
  if (Value* table = (Value*)v->OfTable()) {
    char const* name = table->nameAt(v->IndInTable());
    return KivString(name ? name : "");
  }
  if (isVariable(v)) return v->obj_name(false);
  return KivString("");
}

Value* generalBinary(Interpreter* in, int opcode, Value* a, Value* b) {
  switch (opcode) {
    case OP_ADD: return add(a, b, in);
    case OP_SUB: return sub(a, b, in);
    case OP_MUL: return mul(a, b, in);
    case OP_DIV: return dv(a, b, in);
    case OP_AND: return land(a, b, in);
    case OP_OR: return lor(a, b, in);
    case OP_BITAND: return bit_and(a, b, in);
    case OP_BITOR: return bit_or(a, b, in);
    case OP_SHL: return shift_left(a, b, in);
    case OP_SHR: return shift_right(a, b, in);
    case OP_EQ: return eq(a, b, in);
    case OP_LT: return ls(a, b, in);
    case OP_GT: return gt(a, b, in);
    case OP_LE: return lse(a, b, in);
    case OP_GE: return gte(a, b, in);
    case OP_NE: return neq(a, b, in);
    case OP_APPEND: return append(a, b, in);
    case OP_APPENDCOL: {
      KivString nameB = operandName(b), nameA = operandName(a);
      return appendCol(a, b, nameB.c_str(), nameA.c_str(), in);
    }
    case OP_MATCH: return match(a, b, in);
    case OP_NMATCH: return nmatch(a, b, in);
    case OP_POW: return pwr(a, b, in);
    case OP_IN: return ::in(b, a, in);
    case OP_JOIN: return join(b, a, in);
    case OP_INNAME: return b->in_name(a);
    default: return nullptr;
  }
}

// An operation cut short by the interrupt: no fault of the operands,
// nothing to say. They go.
bool endInterrupted(Value* a, Value* b) {
  releaseValue(a);
  releaseValue(b);
  return false;
}

}  // namespace

char const* operatorText(int opcode) { return opCodeText(opcode); }

Value* fastInt(Interpreter* in, int32_t n) {
  if (n >= 0 && n < Interpreter::SMALL_INTS && in->smallInts[n]) return in->smallInts[n];
  return new (in) FastIntValue(in, n);
}

bool opBinary(Interpreter* in, ValueStack& stack, int opcode, bool valueOnly) {
  Value* b = stack.pop();
  Value* a = stack.pop();
  Value* r = nullptr;
  ErrorMark mark;
  // One value is equal to itself, except a real: not-a-number equals nothing.
  if (opcode == OP_EQ && a == b && a->type != 'r') {
    r = TrueLogicalValue;
  } else if (isPlainInt(a) && isPlainInt(b)) {
    r = fastIntResult(in, opcode, a, b);
  }
  if (!r) {
    try {
      r = generalBinary(in, opcode, a, b);
    } catch (...) {
      // Out of memory: the operands go, the run reports it.
      releaseValue(a);
      releaseValue(b);
      throw;
    }
  }
  if (!r && sigQuit) return endInterrupted(a, b);
  if (!r || !pushResult(in, stack, r, valueOnly, a, b)) {
    BinaryOpError(operatorText(opcode), a, b, &mark);
    return false;
  }
  return true;
}

namespace {

// The complement mark of an index list or range under a unary minus, set on a
// private copy when the operand is shared; other operands are negated.
Value* negateIndex(Value* a, Interpreter* in) {
  if (a->type != 'I' && a->type != ':') return uminus(a, nullptr, in);
  Value* r = a->refcount > 1 ? a->makeCopy() : a;
  if (!r) return nullptr;
  if (r->type == 'I') static_cast<IarrayValue*>(r)->exclude = true;
  else static_cast<RangeValue*>(r)->excluded = 1;
  return r;
}

}  // namespace

bool opUnary(Interpreter* in, ValueStack& stack, int opcode, bool valueOnly) {
  Value* a = stack.pop();
  Value* r = nullptr;
  ErrorMark mark;
  switch (opcode) {
    case OP_NEG: r = uminus(a, nullptr, in); break;
    case OP_NOT: r = lnot(a, nullptr, in); break;
    case OP_BITNOT: r = bit_not(a, nullptr, in); break;
    case OP_NEGINDEX: r = negateIndex(a, in); break;
    default: break;
  }
  if (!r || !pushResult(in, stack, r, valueOnly, a, nullptr)) {
    UnaryOpError(operatorText(opcode), a, &mark);
    return false;
  }
  return true;
}

namespace {

// The change handler's answer for the new value (or for `op` applied to it);
// `overflow` tells a refusal that reported "integer overflow". A handler
// that throws (a stack overflow) takes the assignment's popped operands,
// x and `operand`, with it.
bool changeAllowed(Value* x, Value* v, void* op, bool& overflow, Value* operand) {
  int overflows = integerOverflowsReported();
  bool allowed;
  try {
    allowed = x->OnChange(v, op) != 0;
  } catch (...) {
    releaseValue(x);
    releaseValue(operand);
    throw;
  }
  overflow = !allowed && integerOverflowsReported() != overflows;
  return allowed;
}

}  // namespace

bool opAssign(Interpreter* in, ValueStack& stack, int opcode) {
  Value *t, *v;
  if (opcode == OP_STORE || opcode == OP_STOREDEF) {
    v = stack.pop();
    t = stack.pop();
  } else {
    t = stack.pop();
    v = stack.pop();
  }
  if (opcode == OP_STOREDEF) {
    Value* current = t->getValue(in);
    if (current && current->type == 0 && !t->setValue(v, in)) {
      AssignError(t, v);
      return false;
    }
    releaseValue(t);
    releaseValue(v);
    return true;
  }
  if (opcode == OP_STORE && v->type == 0) {
    AssignError(t, v);
    return false;
  }
  Value* source = (opcode == OP_ASSIGN) ? v->getValue(in) : v;
  if (!source) source = v;
  bool overflow = false;
  bool change = changeAllowed(t, source, nullptr, overflow, v);
  if (overflow) {
    releaseValue(t);
    releaseValue(v);
    return false;
  }
  if (change && !t->setValue(source, in)) {
    AssignError(t, v);
    return false;
  }
  if (opcode == OP_ASSIGN) {
    stack.push(t->incRef());
  } else if (opcode == OP_ASSIGNVAL) {
    Value* value = t->getValue(in);
    stack.push((value ? value : t)->incRef());
  }
  releaseValue(v);
  releaseValue(t);
  return true;
}

namespace {

typedef Value* (Value::*CompoundFn)(Value*, Interpreter*);

bool compoundOf(int opcode, CompoundFn& fn, OperatorFunction& check) {
  switch (opcode) {
    case OP_ADDEQ: fn = &Value::addAssign; check = add; return true;
    case OP_SUBEQ: fn = &Value::subAssign; check = sub; return true;
    case OP_MULEQ: fn = &Value::mulAssign; check = mul; return true;
    case OP_DIVEQ: fn = &Value::divAssign; check = dv; return true;
    case OP_ANDEQ: fn = &Value::andAssign; check = land; return true;
    case OP_OREQ: fn = &Value::orAssign; check = lor; return true;
    case OP_BITANDEQ: fn = &Value::bit_andAssign; check = bit_and; return true;
    case OP_BITOREQ: fn = &Value::bit_orAssign; check = bit_or; return true;
    default: return false;
  }
}

// What op gives; when it throws (out of memory), the popped operands go
// with it and the run reports it.
template <class Op>
Value* releasingOnThrow(Value* x, Value* v, Op op) {
  try {
    return op();
  } catch (...) {
    releaseValue(x);
    releaseValue(v);
    throw;
  }
}

}  // namespace

bool opCompoundAssign(Interpreter* in, ValueStack& stack, int opcode) {
  Value* v = stack.pop();
  Value* x = stack.pop();
  char const* text = operatorText(opcode);
  Value* r = x;  // non-null: no failure
  ErrorMark mark;
  CompoundFn fn;
  OperatorFunction check;
  if (compoundOf(opcode, fn, check)) {
    bool overflow = false;
    if (changeAllowed(x, v, (void*)check, overflow, v)) r = releasingOnThrow(x, v, [&] { return (x->*fn)(v, in); });
    else if (overflow) r = nullptr;
  } else if (opcode == OP_APPENDEQ) {
    if (isVariable(v) || (v->flags & VF_REFERENCE)) {
      Value* value = v->getValue(in);
      if (value && value != v) {
        value->incRef();
        v->release();
        v = value;
      }
    }
    r = releasingOnThrow(x, v, [&] { return x->appendAssign(v, false, in); });
  } else if (opcode == OP_APPENDCOLEQ) {
    KivString nameV = operandName(v), nameX = operandName(x);
    r = releasingOnThrow(x, v, [&] { return x->appendAssignCol(v, nameV.c_str(), nameX.c_str(), in); });
  } else if (opcode == OP_MATCHEQ) {
    r = releasingOnThrow(x, v, [&] { return x->matchAssign(v, in); });
  } else {
    r = nullptr;
  }
  if (!r && sigQuit) return endInterrupted(x, v);
  if (!r) {
    BinaryOpAssignError(text ? text : "?", x, v, &mark);
    return false;
  }
  releaseValue(x);
  releaseValue(v);
  return true;
}

namespace {

// The conversion of an inline operator, or null when it fails; `type` is
// set to the name its message gives.
Value* convertInline(Interpreter* in, int opcode, Value* a, char const*& type) {
  switch (opcode) {
    case OP_SIZE:
      type = "Size";
      return new (in) FastIntValue(in, a->size(0, -1));
    case OP_TOINT: type = "Integer"; return a->asIntValue(in);
    case OP_TOREAL: type = "Real"; return a->asRealValue(in);
    case OP_TOCHAR:
      type = "Char";
      return a->type == 'i' ? new CharValue(int32Of(a) & 0xff) : nullptr;
    case OP_ORD:
      type = "Ord";
      if (a->type == 'i' && a->subtype == ST_CHAR) return fastInt(in, int32Of(a));
      if (a->type == 's') {
        KivString const& text = static_cast<StringValue*>(a)->text;
        if (text.length() == 1) return new (in) FastIntValue(in, (int32_t)(signed char)text.c_str()[0]);
      }
      return nullptr;
    default:
      type = "?";
      return nullptr;
  }
}

}  // namespace

bool opInline(Interpreter* in, ValueStack& stack, int opcode) {
  Value* a = stack.pop();
  char const* type = nullptr;
  Value* r = convertInline(in, opcode, a, type);
  if (!r) {
    InlineError(type, a);
    return false;
  }
  stack.push(r->incRef());
  releaseValue(a);
  return true;
}

bool opForEach(Interpreter* in, ValueStack& stack, int opcode) {
  char const* text = (opcode == OP_FOREACHDEEP) ? "%%" : "%";
  Value* f = stack.pop();
  if (stack.count <= 0) {
    BinaryOpError(text, in->voidValue->incRef(), f);
    return false;
  }
  Value* a = stack.pop();
  if (!a || a->type == '0') {
    releaseValue(a);
    BinaryOpError(text, in->voidValue->incRef(), f);
    return false;
  }
  if (isVariable(a)) {
    Value* value = a->getValue(in);
    if (!value) {
      BinaryOpError(text, a, f);
      return false;
    }
    value->incRef();
    a->release();
    a = value;
  }
  ErrorMark mark;
  Value* r = (opcode == OP_FOREACHDEEP) ? a->ForEachDeep(f, in) : a->ForEach(f, in);
  if (!r) {
    BinaryOpError(text, a, f, &mark);
    return false;
  }
  stack.push(r->incRef());
  releaseValue(a);
  releaseValue(f);
  return true;
}

bool opDeref(Interpreter* in, ValueStack& stack, int opcode) {
  Value* p = stack.pop();
  Value* r = p->resolve_pointer(in);
  if (!r) {
    UnaryOpError("*", p);
    return false;
  }
  if (opcode == OP_DEREFVAR) {
    if (isVariable(r)) {
      stack.push(r->incRef());
      releaseValue(p);
    } else {
      stack.push(p);  // the pointer itself, unchanged
    }
    return true;
  }
  if (isVariable(r)) {
    Value* value = r->getValue(in);
    if (value) r = value;
  }
  stack.push(r->incRef());
  releaseValue(p);
  return true;
}

bool opRange(Interpreter* in, ValueStack& stack) {
  Value* b = stack.pop();
  Value* a = stack.pop();
  Value* r = make_range(a, b, in);
  if (!r) {
    // Integer ends were refused as positions, which said so.
    if (!isIntType(a->getValue(in)) || !isIntType(b->getValue(in))) {
      KivString typeA = a->FullType(), typeB = b->FullType();
      char message[256];
      snprintf(message, sizeof message, "type mismatch in an index range expression '[%s:%s]'\n", typeA.c_str(),
               typeB.c_str());
      kiv_wrer("%s", message);
    }
    releaseValue(a);
    releaseValue(b);
    return false;
  }
  stack.push(r->incRef());
  releaseValue(a);
  releaseValue(b);
  return true;
}

bool isArgumentMarker(Value* v, int id) {
  return v && v->type == 'w' && static_cast<RWordValue*>(v)->id == id;
}

namespace {

// The element code an item contributes to a constant array.
VType itemCode(Value* v) {
  if (v->type == ':') return 'i';
  if (v->subtype == ST_REGEXP) return 's';
  return v->subtype ? v->subtype : v->type;
}

// The element types of the items of a constant array: the common code
// (0 while every item is null) and whether the items must stay a plain
// collection (codes that differ, or a named item).
struct ItemTypes {
  VType common = 0;
  bool mixed = false;

  void add(VType code) {
    if (!common) common = code;
    else if (code != common) mixed = true;
  }
  void add(Value* v, bool named) {
    if (named) mixed = true;  // named items keep a collection, which keeps the names
    if (v->type != '0') add(itemCode(v));
  }
  bool single() const { return common && !mixed; }
};

// Pops the items of a constant array down to the marker into a new
// collection held once, in written order. With `names`, the items stay
// unnamed there and their names, as written, go to `names` by position
// (a later chunk's names are made unique against the whole literal).
CollectionValue* popItems(Interpreter* in, ValueStack& stack, ItemTypes& types,
                          std::vector<KivString>* names = nullptr) {
  CollectionValue* items = new CollectionValue();
  items->incRef();
  while (stack.count > 0) {
    Value* v = stack.pop();
    if (isArgumentMarker(v)) {
      v->release();
      break;
    }
    KivString name;
    bool named = false;
    if (isArgumentMarker(v, NAMED_ITEM_MARKER) && stack.count >= 2) {
      v->release();
      Value* nameValue = stack.pop();
      name = nameValue->asString(nullptr, nullptr);
      nameValue->release();
      v = stack.pop();
      named = true;
    }
    if (isVariable(v)) {
      Value* value = v->getValue(in);
      if (value) {
        value = value->refcount > 1 ? value->makeCopy() : value;
        value->incRef();
        v->release();
        v = value;
      }
    }
    types.add(v, named);
    if (names && named) {
      names->resize(size_t(items->store->count) + 1);
      names->back() = name;
      name = KivString();
    }
    items->Insert(v, name.c_str(), -1, false);
    v->release();
  }
  return items;
}

// The items converted to the array of their common code, held once; null
// when they stay the collection they are.
Value* convertItems(Interpreter* in, CollectionValue* items, VType common) {
  Value* r;
  switch (common) {
    case 'i': r = items->asIarrayValue(in); break;
    case 'l': r = items->asLarrayValue(in); break;
    case 'r': r = items->asRarrayValue(in); break;
    case 's': r = items->asSarrayValue(in); break;
    default: r = items->asArrayValue(in, common); break;
  }
  if (!r || r == items) return nullptr;
  r->incRef();
  if (r->type == '0') {  // no conversion for this collection
    r->release();
    return nullptr;
  }
  return r;
}

// Whether a collection holds, unnamed, only null items: the whole then
// takes the type of the items that follow. Looks from the last item back,
// so over the items appended by chunks of nulls since the last look.
bool onlyNullItems(CollectionValue* list) {
  for (int i = list->store->count; i-- > 0;) {
    char const* name = list->store->KeyAt(i);
    if ((name && *name) || list->store->getAt(i)->type != '0') return false;
  }
  return true;
}

// `array` (held once) made one the caller may change: a copy of it when
// it is shared.
template <class A>
A* ownArray(A* array) {
  if (array->refcount == 1 && !(array->flags & VF_SHARED_CONSTANT)) return array;
  A* copy = static_cast<A*>(array->makeCopy());
  copy->incRef();
  array->release();
  return copy;
}

// Appends the items of a later chunk of a long literal after the array
// built so far, which grows in place; the whole has the type one array of
// all the items would have. Takes over `items` and `below` (each held
// once); the result is held once.
Value* appendChunk(Interpreter* in, CollectionValue* items, std::vector<KivString> const& names,
                   ItemTypes const& types, BaseArrayValue* below) {
  CollectionValue* list = below->type == 'c' ? dynamic_cast<CollectionValue*>(below) : nullptr;
  if (!list) {
    VType belowCode = below->getType(1);
    if (belowCode && !types.mixed && (!types.common || types.common == belowCode)) {
      // Of one type: the items converted like those below.
      Value* typed = convertItems(in, items, belowCode);
      if (typed && typed->type == below->type) {
        BaseArrayValue* chunk = static_cast<BaseArrayValue*>(typed);
        below = ownArray(below);
        int n = chunk->size(0, -1);
        for (int k = 1; k <= n; ++k) below->InsertFrom(chunk, k, -1);
        chunk->release();
        items->release();
        return below;
      }
      if (typed) typed->release();
    }
    // Else the whole is a collection: the typed items below become one.
    list = new CollectionValue();
    list->incRef();
    int n = below->size(0, -1);
    for (int k = 1; k <= n; ++k) {
      Value* v = below->at(k, in);
      if (!v) continue;
      list->Insert(v, "", -1, false);
      v->release();
    }
    below->release();
  } else {
    list = ownArray(list);
  }
  bool nullsBelow = types.common && onlyNullItems(list);
  for (int i = 0; i < items->store->count; ++i)
    list->Insert(items->store->getAt(i), size_t(i) < names.size() ? names[size_t(i)].c_str() : "", -1, false);
  items->release();
  // Nulls alone below take the type of the items: convert the whole once.
  Value* typed = nullsBelow && types.single() ? convertItems(in, list, types.common) : nullptr;
  if (!typed) return list;
  list->release();
  return typed;
}

// Pushes the literal built so far (held once), unless the interrupt cut
// its building short: then it is dropped and the operation fails silently.
bool pushLiteral(ValueStack& stack, Value* literal) {
  if (sigQuit) {
    literal->release();
    return false;
  }
  stack.push(literal);
  return true;
}

}  // namespace

bool opArray(Interpreter* in, ValueStack& stack, int opcode) {
  ItemTypes types;
  std::vector<KivString> names;  // of a later chunk's items
  CollectionValue* items = popItems(in, stack, types, opcode == OP_ARRAYAPPEND ? &names : nullptr);  // held once
  if (opcode != OP_ARRAYAPPEND) {
    Value* typed = types.single() ? convertItems(in, items, types.common) : nullptr;
    if (typed) items->release();
    return pushLiteral(stack, typed ? typed : items);
  }
  // No array below: a broken code sequence.
  BaseArrayValue* below = stack.count > 0 ? baseArrayOf(stack.top()) : nullptr;
  if (!below) {
    items->release();
    throw EAssert();
  }
  stack.pop();
  return pushLiteral(stack, appendChunk(in, items, names, types, below));
}

bool opGroup(Interpreter* in, ValueStack& stack) {
  CollectionValue* targets = new CollectionValue();
  targets->incRef();
  while (stack.count > 0) {
    Value* v = stack.pop();
    if (v->type == 'w' && isArgumentMarker(v)) {
      v->release();
      stack.push(targets);
      return true;
    }
    if (!isVariable(v) && v->type != '0') {
      v->release();
      break;
    }
    targets->Insert(v, "", -1, false);
    v->release();
  }
  targets->release();
  kiv_wrer("cannot assign to a constant in {a b c}={x y z}\n");
  return false;
}

bool opGroupItem(Interpreter* in, ValueStack& stack, ValueStack& indexStack, int n) {
  Value* top = indexStack.top();  // nothing there: a broken code sequence (EAssert)
  if (!(top->flags & VF_COLLECTION)) {
    stack.push(top->incRef());
  } else if (top->size(0, -1) < n) {
    stack.push(in->nullValue->incRef());
  } else {
    Value* item = top->at(n, in);
    stack.push((item ? item : in->nullValue)->incRef());
  }
  return true;
}

bool opPointer(Interpreter* in, ValueStack& stack) {
  Value* v = stack.pop();
  v->Unlink(in);
  // Writes through the pointer never reach a shared constant: it points
  // to a copy of its own.
  v = ownedForChange(v);
  // A value held by nothing else than the stack lives on in the pointer.
  bool unheld = v->refcount <= 1;
  PointerValue* p = new PointerValue(v);
  if (unheld) {
    v->incRef();
    p->flags |= VF_OWNS_TARGET;
  }
  if (v->type == '%') p->frameDepth = in->localDepth();
  stack.push(p->incRef());
  v->release();
  return true;
}
