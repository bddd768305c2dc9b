// Attributes of values and the deletion of one element.
#include "interpreter/ops_index.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "frontend/kivcode.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "interpreter/runsession.h"
#include "arrays/stringvalues.h"
#include "arrays/tablevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/variablevalues.h"
#include "values/operators.h"

namespace {

inline bool isVariable(Value* v) { return v->type == '%' || v->type == '&'; }

// The value behind a variable, or the operand itself.
inline Value* valueOf(Value* o, Interpreter* in) {
  if (!isVariable(o)) return o;
  Value* v = o->getValue(in);
  return v ? v : o;
}

// An element of a temporary, which goes with the statement, can not be
// assigned: the change would be lost.
bool lostWithStatement(Value* a) {
  return !isVariable(a) && a->refcount <= 1 && !(a->flags & VF_ASSIGNABLE_TEMPORARY) && a->type != 'y';
}

// The attribute list of a value, made (type 'c', flags 8) on first use.
Value* attributesOf(Value* v) {
  if (!v->attlist) v->attlist = (new CollectionValue(0, nullptr, VF_LIST_MARK))->incRef();
  return v->attlist;
}

// The value an element or attribute store holds, held once: `v`, or a
// copy of a shared constant, which a pointer or an in-place change of the
// element may then change.
Value* storedValue(Value* v) {
  Value* copy = (v->flags & VF_SHARED_CONSTANT) ? v->makeCopy() : nullptr;
  return (copy ? copy : v)->incRef();
}

// Writes attribute n of o's value; the "::" error on failure (o, n and v
// released in every case).
bool writeAttribute(Interpreter* in, Value* o, Value* n, Value* v) {
  Value* target = valueOf(o, in);
  // A constant of compiled code is stored as a copy of its own.
  Value* stored = storedValue(v);
  ErrorMark mark;
  int ok = attributesOf(target)->setIndValue(n, stored, in);
  stored->release();
  if (!ok) {
    BinaryOpError("::", target->incRef(), n, &mark);
    releaseValue(o);
    releaseValue(v);
    return false;
  }
  return true;
}

}  // namespace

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
    kiv_wrer("%s", message);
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
  Value* o = ownedForChange(stack.pop());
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
  Value* o = ownedForChange(stack.pop());
  o->Unlink(in);
  Value* target = valueOf(o, in);
  attributesOf(target);
  Value* r = nullptr;
  ErrorMark mark;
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
    OpAssignAttError(text ? text : "?", o, n, v, &mark);
    return false;
  }
  releaseValue(o);
  releaseValue(n);
  releaseValue(v);
  return true;
}

bool narrowIndex(Value* i) {
  int32_t p;
  return !isBigInt(i) || positionChecked(i, p);
}

namespace {

// The same for the operands of a single-index operation, which go.
bool narrowIndex(Value* a, Value* i, Value* v = nullptr) {
  if (narrowIndex(i)) return true;
  releaseValue(a);
  releaseValue(i);
  if (v) releaseValue(v);
  return false;
}

}  // namespace

bool opDeleteIndex(Interpreter* in, ValueStack& stack) {
  Value* i = stack.pop();
  Value* a = stack.pop();
  if (!narrowIndex(a, i)) return false;
  if (isVariable(a)) {
    Value* value = a->getValue(in);
    if (!value || !neverUnshared(value)) a->Unlink(in);
  }
  if (!del_at(a, i, in)) {
    DeleteIndexError(a, i);
    return false;
  }
  releaseValue(a);
  releaseValue(i);
  return true;
}

namespace {

// The element writer that knows variables: a variable unshares its value first.
// Whether the running store is a change through a loop's item: the
// statement reads the item again right after it.
bool changesLoopItem(Interpreter* in) {
  KivInstr* refresh = in->code ? in->code->at(in->index + 2) : nullptr;
  return refresh && refresh->isOperation(OP_FORITEM) && refresh->arg == KIV_NOTARGET;
}

int writeElement(Value* a, Value* i, Value* v, Interpreter* in) {
  if (a->type == '&') return static_cast<GlobalVariableValue*>(a)->SetIndValue(i, v, in);
  if (a->type == '%') return static_cast<LocalVariableValue*>(a)->SetIndValue(i, v, in);
  // A collection's item by its position takes any value, as through the
  // variable that holds the collection.
  if ((a->flags & VF_COLLECTION) && i->type == 'i' && i->subtype == 0 && changesLoopItem(in))
    return a->set_at(int32Of(i), v);
  return a->setIndValue(i, v, in);
}

}  // namespace

namespace {

// Puts a copy of the held element `e` of `v` at `i` in its place; the copy,
// held, or `e` when no copy can be put there.
Value* ownElement(Value* v, Value* i, Value* e, Interpreter* in) {
  Value* copy = e->makeCopy();
  if (!copy) return e;
  copy->incRef();
  if (!v->setIndValue(i, copy, in)) {
    copy->release();
    return e;
  }
  e->release();
  return copy;
}

}  // namespace

Value* readProperty(Interpreter* in, Value* object, Value* property) {
  in->objectStack->push(object->incRef());
  if (isIndexPropertyValue(property)) return property;
  Value* r = property->getValue(in);
  if (r) r->incRef();
  releaseValue(in->objectStack->pop());
  property->release();
  return r;
}

bool opIndex(Interpreter* in, ValueStack& stack, bool unshare) {
  Value* i = stack.pop();
  Value* a = stack.pop();
  if (!narrowIndex(a, i)) return false;
  // An element about to change is never one of a constant of compiled code.
  if (unshare && (a->flags & VF_SHARED_CONSTANT)) a = ownedForChange(a);
  Value* v = a;
  if (isVariable(a)) {
    if (unshare) a->Unlink(in);
    if (unshare && sigQuit) {  // the copy stopped: nothing of the shared value changes
      releaseValue(a);
      releaseValue(i);
      return false;
    }
    v = a->getValue(in);
    if (!v) {
      GetIndexError(a, i);
      return false;
    }
  }
  Value* e;
  // Indexing may run script code (a filter function, formulas, an index
  // method) that reassigns or empties the variable holding v.
  ValueHold held;
  if ((v->type == 's' || (v->flags & VF_COLLECTION)) && i->type == 'i' && i->subtype == 0) {
    e = v->at(int32Of(i), in);
  } else if (i->type == '0') {
    e = nullptr;
  } else if (v->type == 'y' && (isVariable(a) || v->refcount > 1)) {
    // A selection that a parameter or a container holds: only the
    // selection an expression makes grows by that expression's indices.
    held.hold(v);
    e = static_cast<SelectionValue*>(v)->heldAt(i, unshare, in);
  } else {
    held.hold(v);
    e = v->At(i, in);
  }
  if (!e) {
    GetIndexError(a, i);
    return false;
  }
  if (e->type == 'E') {
    // A property is read on the object that holds it, whatever the
    // compiler knew of that object.
    if (in->objectStack->full()) {
      e->release();
      releaseValue(a);
      releaseValue(i);
      throw EStackOverflow();
    }
    e = readProperty(in, v, e);
    if (!e) {
      GetIndexError(a, i);
      return false;
    }
  } else if (unshare && (e->flags & VF_SHARED_CONSTANT)) {
    // An element about to change, or to be pointed to, that is a constant
    // of compiled code is first replaced by a copy of its own in its container.
    e = ownElement(v, i, e, in);
  }
  stack.push(e);  // element reads give a held element
  releaseValue(a);
  releaseValue(i);
  return true;
}

namespace {

// The loop item that the failing change names, as the statement wrote it:
// the variable the statement reads its item into afterwards (`e`), with
// the indices after the item's position (`v[2]`); empty when the change is
// not made through a loop's item.
KivString loopItemWritten(Interpreter* in, int n, Value** indices) {
  if (!changesLoopItem(in)) return KivString();
  KivInstr* read = in->code->at(in->index + 1);
  if (read->kind > BC_HELD) return KivString();
  Value* x = read->operand.value;
  if (!x || (x->type != '%' && x->type != '&')) return KivString();
  KivString name = static_cast<KivObjectValue*>(x)->name;
  if (n > 1) name += KivString("[") + index2str(n - 1, indices + 1) + "]";
  return name;
}

// A store that failed: through a loop's item the message names the item.
void storeRefused(Interpreter* in, Value* a, int n, Value** indices, Value* v) {
  KivString item = loopItemWritten(in, n, indices);
  if (item.empty()) {
    if (n == 1) SetIndexError(a, indices[0], v);
    else SetMulIndexError(a, n, indices, v);
    return;
  }
  if (!sigQuit) kiv_wrer("wrong assignment: %s=%s\n", item.c_str(), rvalue(v).c_str());
  releaseValue(a);
  releaseValue(v);
  for (int k = 0; k < n; ++k) releaseValue(indices[k]);
}

}  // namespace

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
    if (lostWithStatement(a)) {
      SetIndexError(a, i, v);
      return false;
    }
  }
  if (!narrowIndex(a, i, v)) return false;
  if (a->OnItemChange(i, v, nullptr)) {
    Value* written = v;
    if (opcode != OP_ASSIGNIX && (v->flags & VF_COLLECTION) && v->refcount > 1) {
      written = v->makeCopy();
      if (!written) written = v;
    }
    written->incRef();
    int ok;
    try {
      ok = writeElement(a, i, written, in);
    } catch (...) {
      // Out of memory: the operands go, the run reports it.
      written->release();
      releaseValue(a);
      releaseValue(i);
      releaseValue(v);
      throw;
    }
    written->release();
    if (!ok) {
      storeRefused(in, a, 1, &i, v);
      return false;
    }
  }
  releaseValue(a);
  releaseValue(i);
  if (opcode == OP_ASSIGNIX) stack.push(v);  // its hold moves to the result
  else releaseValue(v);
  return true;
}



// ---------------------------------------------------------------------------
// Several indices, selections, the index stack, compound element assignment
// and the index conversions.

namespace {

// The variable-count operations take at most as many indices as the
// interpreter's argument buffer would hold.
const int MAX_INDICES = Interpreter::ARG_BUFFER;

inline bool isPlainInt(Value* v) { return v->type == 'i' && v->subtype == 0; }

// The indices of a multi-index, popped down to the argument marker and put
// back in written order; each held once until `release`. Kept apart from the
// interpreter's argBuffer, which a nested run (a script function called by
// an element read) may overwrite while they are in use.
class IndexList {
 public:
  IndexList() : values(local), n(0) {}
  IndexList(IndexList const&) = delete;
  IndexList& operator=(IndexList const&) = delete;

  // False after refusing a list longer than MAX_INDICES: the list and its
  // marker are then released and the message written. A missing marker is a
  // broken code sequence (EAssert).
  bool pop(ValueStack& stack) {
    int markAt = stack.count - 1;
    while (markAt >= 0 && !isArgumentMarker(stack.items[markAt])) --markAt;
    if (markAt < 0) throw EAssert();
    int count = stack.count - 1 - markAt;
    if (count > MAX_INDICES) {
      while (stack.count > markAt) releaseValue(stack.pop());
      kiv_wrer("too many indices in an index expression: %d (at most %d)\n", count, MAX_INDICES);
      return false;
    }
    if (count > INLINE) {
      more.resize(size_t(count));
      values = more.data();
    }
    for (int k = 0; k < count; ++k) values[k] = stack.pop();
    n = count;
    stack.pop()->release();  // the marker
    Interpreter::reverse_index(values, n);
    for (int k = 0; k < n; ++k)
      if (!narrowIndex(values[k])) {
        release();
        return false;
      }
    return true;
  }
  void release() {
    for (int k = 0; k < n; ++k) releaseValue(values[k]);
    n = 0;
  }
  // For the operations that pop a value above the list first: a missing
  // marker throws before anything is popped.
  static void requireMarker(ValueStack& stack) {
    for (int k = stack.count - 1; k >= 0; --k)
      if (isArgumentMarker(stack.items[k])) return;
    throw EAssert();
  }

  Value** values;
  int n;

 private:
  static const int INLINE = 8;
  Value* local[INLINE];
  std::vector<Value*> more;
};

// The container behind an operand: a global variable's own value (null
// before its first assignment), a local variable's slot value, the value a
// selection resolves to (its own At would extend the selection instead of
// reading an element), or the operand itself.
Value* containerOf(Value* a, Interpreter* in) {
  if (a->type == '&') return static_cast<GlobalVariableValue*>(a)->value;
  if (a->type == '%' || a->type == 'y') return a->getValue(in);
  return a;
}

// The n-index element writer that knows variables.
int writeElements(Value* a, int n, Value** indices, Value* v, Interpreter* in) {
  if (a->type == '&') return static_cast<GlobalVariableValue*>(a)->SetIndValue(n, indices, v, in);
  if (a->type == '%') return static_cast<LocalVariableValue*>(a)->SetIndValue(n, indices, v, in);
  return a->setIndValue(n, indices, v, in);
}

// A new selection over `container` with one index, or null after a message
// (the operands are not released).
Value* selectionOver(Value* container, Value* index) {
  Value* s = newSelection(container, index);
  if (!s) GetIndexError(container->incRef(), index->incRef());
  return s;
}

// The name an operand gives `appendCol`: its column name in a table, its
// variable name, or "".
KivString columnName(Value* v) {
  if (Value* table = (Value*)v->OfTable()) {
    char const* name = table->nameAt(v->IndInTable());
    return KivString(name ? name : "");
  }
  if (isVariable(v)) return v->obj_name(false);
  return KivString("");
}

// The operator of a compound assignment by its operator number (0 to 7, 19,
// 20) applied to an element and the right side; null when it fails.
Value* applyOperator(int op, Value* e, Value* v, Interpreter* in) {
  switch (op) {
    case OP_ADD: return add(e, v, in);
    case OP_SUB: return sub(e, v, in);
    case OP_MUL: return mul(e, v, in);
    case OP_DIV: return dv(e, v, in);
    case OP_AND: return land(e, v, in);
    case OP_OR: return lor(e, v, in);
    case OP_BITAND: return bit_and(e, v, in);
    case OP_BITOR: return bit_or(e, v, in);
    case OP_APPEND: return append(e, v, in);
    case OP_APPENDCOL: {
      KivString nameV = columnName(v), nameE = columnName(e);
      return appendCol(e, v, nameV.c_str(), nameE.c_str(), in);
    }
    default: return nullptr;
  }
}

// The column of a table that the second of n indices names; null when it
// names none.
BaseArrayValue* namedColumn(TableValue* table, int n, Value* const* indices) {
  if (n < 2) return nullptr;
  Value* which = indices[1];
  int col = -1;
  if (which->type == 's')
    col = table->name2index(textOfValue(which).c_str(), -1);
  else if (which->type == 'i')
    col = resolvePosition(scriptPosition(which, table->numCols()), table->numCols());
  if (col < 1 || col > table->numCols()) return nullptr;
  return baseArrayOf(table->store->getAt(col - 1));
}

// Whether `c` stores the items that the indices name as integers: an
// integer array (a table column among them), an array of values typed
// integer, or a table cell in an integer column.
bool integerItems(Value* c, int n, Value* const* indices) {
  if (c->type == 'I') return true;
  if (c->type == 'Y') return c->getType(1) == 'i';
  if (c->type != 'T') return false;
  BaseArrayValue* column = namedColumn(static_cast<TableValue*>(c), n, indices);
  return column && column->type == 'I';
}

// A compound assignment into integer items refuses what a whole integer
// array refuses.
bool roundsIntoIntegers(Value* c, int n, Value* const* indices, Value* v) {
  return notWholeNumbers(v) && integerItems(c, n, indices);
}

// The typed array whose item kind a compound result must keep: the element
// itself when it is one (a mask, positions, an array item of a collection),
// else the holder `h` of the element (none when it is not known); null when
// any value goes.
BaseArrayValue* itemKindOf(Value* e, Value* h) {
  for (Value* v : {e, h}) {
    switch (v ? v->type : 0) {
      case 'I': case 'R': case 'S': case 'L': case 'Y': return baseArrayOf(v);
      default: break;
    }
    if (v && v->isArray()) return nullptr;  // a collection takes any item
  }
  return nullptr;
}

// The operator of a compound assignment applied to an element. An array
// element is held once more meanwhile: an operator computes into an array
// operand held once, which would lose the items past a shorter result.
// `+` on logical items widens them (a one-bit array gains items), which the
// element's length would undo: refused, as on the whole array.
Value* applyToElement(int op, Value* e, Value* v, Interpreter* in) {
  if (op == OP_ADD && e->type == 'L') return nullptr;
  ValueHold whole(e->isArray() ? e : nullptr);
  return applyOperator(op, e, v, in);
}

// A compound assignment walks the shorter operand, as it does on a whole
// array: the result takes the element's length, so that a column keeps its
// rows and a range, positions or an array item keep their items. The
// element's items past a shorter result stay as they were; the items of a
// longer one (texts add the longer operand's rest) are dropped. Appending
// grows the element: that is what it is for. `r` is the result made for
// the assignment (held only here).
void keepElementLength(int op, Value* e, Value* r) {
  if (r == e || r->refcount > 1 || !e->isArray() || !r->isArray()) return;
  auto* element = static_cast<BaseArrayValue*>(e);
  auto* result = static_cast<BaseArrayValue*>(r);
  int n = element->size(0, -1), m = result->size(0, -1);
  for (int k = m + 1; k <= n; ++k) result->InsertFrom(element, k, -1);
  if (m > n && op != OP_APPEND && op != OP_APPENDCOL) result->Delete(n, m - n, 0);
}

// The value that holds the item n indices name in `c`, so that the last
// index names the item in it: `c` for one index, a table's column for a
// cell, else the item that the first indices name in a collection (held by
// `held`); null when no such holder is known.
Value* holderOf(Value* c, int n, Value* const* indices, ValueHold& held) {
  if (c->type == 'T') return n == 2 ? namedColumn(static_cast<TableValue*>(c), n, indices) : nullptr;
  for (int k = 0; k < n - 1; ++k) {
    Value* index = indices[k];
    if (!(c->flags & VF_COLLECTION) || !(index->type == 'i' || index->type == 's')) return nullptr;
    c = c->At(index, nullptr);  // a plain read: it unshares nothing
    if (!c) return nullptr;
    held.hold(c);
    c->release();  // held once, by `held`
  }
  return c;
}

// A compound result stores only when all of it fits the item that it
// replaces as that item's holder keeps it: nothing is rounded, converted,
// nulled or stored half way. An array's items keep their kind; a field of
// an instance keeps the kind of its value, as a variable does.
bool resultFits(Value* e, Value* c, int n, Value* const* indices, Value* r) {
  if (c->type == 'T' && n == 1) return true;  // a column is replaced whole
  ValueHold held;
  Value* h = holderOf(c, n, indices, held);
  if (BaseArrayValue* kind = itemKindOf(e, h)) return keepsItemsAsTheyAre(kind, r);
  if (h && h->isClassInstance() && e->type != '0' && r->type != '0') return r->type == e->type;
  return true;
}

// The operands of a compound element assignment, and its result while it is
// stored, released should the statement end by an exception (out of memory)
// on the way; a slot set to null is no longer held here.
struct CompoundOperands {
  CompoundOperands(Value* a, Value* b, Value* c, Value* d) : held{a, b, c, d, nullptr} {}
  ~CompoundOperands() {
    if (std::uncaught_exceptions() <= pending) return;
    for (Value* v : held) releaseValue(v);
  }
  Value* held[5];
  Value*& result = held[4];
  int pending = std::uncaught_exceptions();
};

// The indices of a compound assignment, released the same way.
struct IndexRelease {
  explicit IndexRelease(IndexList& list) : ix(list) {}
  ~IndexRelease() {
    if (std::uncaught_exceptions() > pending) ix.release();
  }
  IndexList& ix;
  int pending = std::uncaught_exceptions();
};

// The name of the field of instance `c` that index `i` names, as its
// class keeps it; null for any other element.
char const* fieldNamed(Value* c, Value* i) {
  if (!c || !c->isClassInstance()) return nullptr;
  int k = -1;
  if (i->type == 'i' && i->subtype == 0) k = int32Of(i) - 1;
  else if (i->type == 's') k = c->name2index(textOfValue(i).c_str(), -1) - 1;
  return k >= 0 ? c->nameAt(k) : nullptr;
}

// Whether `c`, reached through `a`, is the instance whose method runs: the
// statement named its field alone.
bool runningInstance(Value* a, Value* c, Interpreter* in) {
  KivStack<Value*>* objects = in->objectStack;
  return !isVariable(a) && objects && objects->count && objects->items[objects->count - 1] == c;
}

// The text of a compound assignment by its operator number ("+=" .. "///=").
char const* compoundText(int op) {
  char const* text = operatorText(OP_ADDEQ + op);
  return text ? text : "?";
}

// ---- conversions

// The alphabet onto which numeric arrays are scaled as text: the setting
// `translateString`.
KivString translateAlphabet(Interpreter* in) {
  Value* var = in->shell ? in->shell->translateStringVar : nullptr;
  Value* v = var ? var->getValue(in) : nullptr;
  return v ? v->asString(nullptr, nullptr) : KivString(".:*#");
}

bool opToString(Interpreter* in, ValueStack& stack) {
  Value* a = stack.pop();
  Value* r;
  if (auto* ia = a->type == 'I' ? dynamic_cast<IarrayValue*>(a) : nullptr) {
    r = convertToString(ia, translateAlphabet(in));
  } else if (auto* ra = a->type == 'R' ? dynamic_cast<RarrayValue*>(a) : nullptr) {
    r = convertToString(ra, translateAlphabet(in));
  } else if (auto* ma = a->type == 'M' ? dynamic_cast<MatrixValue*>(a) : nullptr) {
    r = MatrixValue::convertToString(ma, translateAlphabet(in));
  } else if (auto* sa = a->type == 'S' ? dynamic_cast<SarrayValue*>(a) : nullptr) {
    r = new (in) FastStringValue(in, sa->count() ? sa->item(0) : KivString(""));
  } else if (a->type == 'i' || a->type == 'r') {
    KivString format = in->shell ? in->shell->getClassFormat(a->type) : KivString::null;
    r = new StringValue(a->asString(format.empty() ? nullptr : format.c_str(), nullptr));
  } else {
    r = a->asStringValue(in);
  }
  if (!r) {
    InlineError("KivString", a);
    return false;
  }
  stack.push(r->incRef());
  releaseValue(a);
  return true;
}

// The built-in `Index` of one value, found in the registry as the call step
// would find it; null when it is missing or fails.
Value* runIndexFunction(Interpreter* in, Value* a) {
  IndexedKivObjects* registry = in->objects ? in->objects : (in->shell ? in->shell->rootList : nullptr);
  Value* f = registry ? registry->existObject("Index", true) : nullptr;
  if (f && f->type != 'f') f = f->getValue(in);
  if (!f || f->type != 'f') return nullptr;
  Value* args[Interpreter::MAX_CALL_ARGS] = {a};
  int depth = in->runningStack->count;
  in->runningStack->push(f);
  Value* r = nullptr;
  try {
    r = f->run(1, args, in);
  } catch (ERunFunction&) {
  } catch (EUnknownFunction&) {
  } catch (ERegexError&) {
  } catch (...) {
    in->runningStack->count = depth;
    throw;
  }
  in->runningStack->count = depth;
  return r;
}

bool opToIndex(Interpreter* in, ValueStack& stack, bool complement) {
  Value* a = stack.pop();
  if (complement) {
    if (a->type != 'y') {
      InlineError("Index", a);
      return false;
    }
    invertSelection(a);
  }
  Value* r = runIndexFunction(in, a);
  if (!r) {
    InlineError("Index", a);
    return false;
  }
  stack.push(r);  // the call gave it its one reference
  releaseValue(a);
  return true;
}

// ---- reading

bool opSelect(Interpreter* in, ValueStack& stack) {
  bool loopSet = in->instrFlags & IF_LOOPSTEP;  // on a selection: the set of a for-in loop
  Value* key = stack.top();
  // A loop over one item walks the container's own item: for a change, one
  // it holds alone.
  if (loopSet && (key->type == 'i' || key->type == 's')) return opIndex(in, stack, in->instrFlags & IF_UNSHARE);
  Value* i = stack.pop();
  Value* a = stack.pop();
  a->Unlink(in);
  Value* s = selectionOver(a, i);
  if (!s) {
    releaseValue(a);
    releaseValue(i);
    return false;
  }
  stack.push(s->incRef());
  releaseValue(a);
  releaseValue(i);
  return true;
}

bool opIndexRef(Interpreter* in, ValueStack& stack) {
  Value* i = stack.pop();
  Value* a = stack.pop();
  if (!narrowIndex(a, i)) return false;
  Value* e;
  if (i->type == 'i' || i->type == 's') {
    Value* v = a->type == '&' ? static_cast<GlobalVariableValue*>(a)->value : a;
    if (!v) {
      e = nullptr;
    } else if ((v->type == 's' || (v->flags & VF_COLLECTION)) && isPlainInt(i)) {
      e = v->at(int32Of(i), in);
    } else {
      ValueHold held(v);  // indexing may run script code, as in opIndex
      e = a->type == '%' ? a->At(i, in) : v->At(i, in);  // a local variable unshares first
    }
    if (!e) {
      GetIndexError(a, i);
      return false;
    }
  } else {
    e = selectionOver(a, i);
    if (!e) {
      releaseValue(a);
      releaseValue(i);
      return false;
    }
    e->incRef();
  }
  stack.push(e);
  releaseValue(a);
  releaseValue(i);
  return true;
}

bool opIndexN(Interpreter* in, ValueStack& stack, bool unshare) {
  IndexList ix;
  if (!ix.pop(stack)) {
    releaseValue(stack.pop());
    return false;
  }
  Value* a = stack.pop();
  Value* e = nullptr;
  // Indexing may run script code (formulas), as in opIndex.
  if (a->type == '&') {
    Value* v = static_cast<GlobalVariableValue*>(a)->value;
    ValueHold held(v);
    if (v) e = v->At(ix.n, ix.values, in);
  } else if (a->type == '%' && !unshare) {  // a read shares the local's value
    Value* v = a->getValue(in);
    ValueHold held(v);
    if (v) e = v->At(ix.n, ix.values, in);
  } else {
    e = a->At(ix.n, ix.values, in);  // a local variable unshares first
  }
  if (!e) {
    GetMulIndexError(a, ix.n, ix.values);
    return false;
  }
  stack.push(e);
  ix.release();
  releaseValue(a);
  return true;
}

bool opSelectN(Interpreter* in, ValueStack& stack) {
  IndexList ix;
  if (!ix.pop(stack)) {
    releaseValue(stack.pop());
    return false;
  }
  Value* a = stack.pop();
  Value* c = valueOf(a, in);
  if (ix.n < 1 || c->numInd() == 0) {
    GetMulIndexError(a, ix.n, ix.values);
    return false;
  }
  Value* s = selectionOver(c, ix.values[0]);
  if (!s) {
    ix.release();
    releaseValue(a);
    return false;
  }
  s->incRef();
  int d = c->numInd();
  for (int k = 1; k < ix.n; ++k) {
    Value* index = ix.values[k];
    if (k % d != 0 && (c->type != 'T' || index->type == 's')) extendSelection(s, true, nullptr);
    extendSelection(s, false, index);
  }
  stack.push(s);
  ix.release();
  releaseValue(a);
  return true;
}

// ---- writing and deleting

bool opStoreIndexN(Interpreter* in, ValueStack& stack, bool reversed) {
  IndexList::requireMarker(stack);
  Value* v = reversed ? nullptr : stack.pop();
  IndexList ix;
  if (!ix.pop(stack)) {
    releaseValue(stack.pop());
    releaseValue(v ? v : stack.pop());
    return false;
  }
  Value* a = stack.pop();
  if (reversed) v = stack.pop();
  if (!writeElements(a, ix.n, ix.values, v, in)) {
    storeRefused(in, a, ix.n, ix.values, v);
    return false;
  }
  ix.release();
  releaseValue(a);
  if (reversed) stack.push(v);  // its hold moves to the result
  else releaseValue(v);
  return true;
}

bool opDeleteIndexN(Interpreter* in, ValueStack& stack) {
  IndexList ix;
  if (!ix.pop(stack)) {
    releaseValue(stack.pop());
    return false;
  }
  Value* a = stack.pop();
  // As for one index: a shared value is made private before the deletion,
  // so that no other holder loses the element.
  if (isVariable(a)) {
    Value* value = a->getValue(in);
    if (!value || !neverUnshared(value)) a->Unlink(in);
  }
  if (!del_at(a, ix.n, ix.values, in)) {
    DeleteMulIndexError(a, ix.n, ix.values);
    ix.release();
    return false;
  }
  ix.release();
  releaseValue(a);
  return true;
}

bool opStoreIndexDefault(Interpreter* in, ValueStack& stack) {
  Value* v = stack.pop();
  Value* i = stack.pop();
  Value* a = stack.pop();
  if (!narrowIndex(a, i, v)) return false;
  Value* c = containerOf(a, in);
  Value* e = c ? c->At(i, in) : nullptr;
  if (!e) {
    releaseValue(v);
    GetIndexError(a, i);
    return false;
  }
  if ((e->type == '0' || (e->flags & VF_UNSET)) && a->OnItemChange(i, v, nullptr) && v->type != 0) {
    Value* written = v;
    if (v->refcount > 1 && (v->flags & VF_COLLECTION)) {
      written = v->makeCopy();
      if (!written) written = v;
    }
    written->incRef();
    int ok;
    try {
      ok = writeElement(a, i, written, in);
    } catch (...) {
      // Out of memory: the operands go, the run reports it.
      written->release();
      releaseValue(a);
      releaseValue(i);
      releaseValue(v);
      throw;
    }
    written->release();
    if (!ok) {
      releaseValue(e);
      SetIndexError(a, i, v);
      return false;
    }
  }
  releaseValue(e);
  releaseValue(a);
  releaseValue(i);
  releaseValue(v);
  return true;
}

// ---- compound assignment on elements

// a i v →; op is the operator number of the opcode.
bool opCompoundIndex(Interpreter* in, ValueStack& stack, int op) {
  Value* v = stack.pop();
  Value* i = stack.pop();
  Value* a = stack.pop();
  if (!narrowIndex(a, i, v)) return false;
  Value* c = containerOf(a, in);
  Value* e = c ? c->At(i, in) : nullptr;
  if (!e) {
    releaseValue(v);
    GetIndexError(a, i);
    return false;
  }
  ErrorMark mark;
  int ok = 0;
  CompoundOperands operands(a, i, v, e);
  bool temporary = lostWithStatement(a);
  bool own = runningInstance(a, c, in);  // `c` may go with the write
  if (temporary || roundsIntoIntegers(c, 1, &i, v)) {
    // Refused, the item unchanged.
  } else if (e->type == '0') {
    ok = a->OnItemChange(i, v, nullptr) ? writeElement(a, i, v, in) : 1;
  } else if (Value* r = applyToElement(op, e, v, in)) {
    // A failing operator, or a result the items would not keep, leaves
    // the items as they were.
    operands.result = r->incRef();
    keepElementLength(op, e, r);
    if (resultFits(e, c, 1, &i, r)) ok = a->OnItemChange(i, r, nullptr) ? writeElement(a, i, r, in) : 1;
    r->release();
    operands.result = nullptr;
  }
  operands.held[3] = nullptr;
  releaseValue(e);
  if (!ok) {
    // A change through a temporary (a row, the part a mask selects) would
    // be lost with the statement, and the message says so. A field is
    // named as the statement wrote it: o.n, or n in a method of the
    // instance (a variable's instance made private on the way has the same
    // fields).
    char const* field = temporary || a->type == 'y' ? nullptr : fieldNamed(containerOf(a, in), i);
    if (temporary) SetTempIndexError(a, i, v);
    else if (field) OpAssignTargetError(compoundText(op), own ? KivString(field) : lvalue(a) + "." + field, a, i, v, &mark);
    else if (KivString item = loopItemWritten(in, 1, &i); !item.empty()) OpAssignTargetError(compoundText(op), item, a, i, v, &mark);
    else OpAssignIndexError(compoundText(op), a, i, v, &mark);
    return false;
  }
  releaseValue(a);
  releaseValue(i);
  releaseValue(v);
  return true;
}

// a mark i… v →; no item-change check and no special case for a null element.
bool opCompoundIndexN(Interpreter* in, ValueStack& stack, int op) {
  IndexList::requireMarker(stack);
  Value* v = stack.pop();
  IndexList ix;
  if (!ix.pop(stack)) {
    releaseValue(stack.pop());
    releaseValue(v);
    return false;
  }
  Value* a = stack.pop();
  Value* c = containerOf(a, in);
  Value* e = c ? c->At(ix.n, ix.values, in) : nullptr;
  if (!e) {
    releaseValue(v);
    GetMulIndexError(a, ix.n, ix.values);
    return false;
  }
  ErrorMark mark;
  CompoundOperands operands(a, v, e, nullptr);
  IndexRelease indices(ix);
  bool refused = lostWithStatement(a) || roundsIntoIntegers(c, ix.n, ix.values, v);
  Value* r = refused ? nullptr : applyToElement(op, e, v, in);
  int ok = 0;
  if (r) {
    operands.result = r->incRef();
    keepElementLength(op, e, r);
    if (resultFits(e, c, ix.n, ix.values, r)) ok = writeElements(a, ix.n, ix.values, r, in);
    r->release();
    operands.result = nullptr;
  }
  operands.held[2] = nullptr;
  releaseValue(e);
  if (!ok) {
    KivString item = loopItemWritten(in, ix.n, ix.values);
    if (item.empty()) OpAssignMulIndexError(compoundText(op), a, ix.n, ix.values, v, &mark);
    else OpAssignTargetError(compoundText(op), item, a, nullptr, v, &mark);
    ix.release();
    return false;
  }
  ix.release();
  releaseValue(a);
  releaseValue(v);
  return true;
}

// ---- the index stack

bool opIndexStack(Interpreter* in, ValueStack& stack, int opcode) {
  ValueStack& indexed = *in->indexStack;
  switch (opcode) {
    case OP_TOPINDEXED:
      stack.push(indexed.top()->incRef());  // an empty index stack throws EAssert
      return true;
    case OP_POPINDEXED:
      releaseValue(indexed.pop());
      return true;
    case OP_DUPINDEXED:
      if (indexed.full()) throw EStackOverflow();
      indexed.push(stack.top()->incRef());
      return true;
    default:
      break;
  }
  Value* x = stack.pop();
  if (opcode == OP_VALINDEXED && isVariable(x)) {
    x->Unlink(in);
    if (Value* value = x->getValue(in)) {
      value->incRef();
      x->release();
      x = value;
    }
  }
  if (indexed.full()) {
    releaseValue(x);
    throw EStackOverflow();
  }
  indexed.push(x);  // the hold moves
  return true;
}

}  // namespace

int opIndexGroup(Interpreter* in, KivInstr* instr) {
  ValueStack& stack = *in->valueStack;
  int opcode = instr->code();
  bool ok;
  int done = GROUP_NEXT;
  switch (opcode) {
    case OP_TOSTRING: ok = opToString(in, stack); break;
    case OP_TOINDEX: ok = opToIndex(in, stack, false); break;
    case OP_TOINDEXINV: ok = opToIndex(in, stack, true); break;
    case OP_SELECT: ok = opSelect(in, stack); break;
    case OP_INDEXREF: ok = opIndexRef(in, stack); break;
    case OP_INDEXN: ok = opIndexN(in, stack, (instr->flags & IF_UNSHARE) != 0); break;
    case OP_SELECTN:
      ok = opSelectN(in, stack);
      done = GROUP_COMPLETE;
      break;
    case OP_STOREIXN: ok = opStoreIndexN(in, stack, false); break;
    case OP_ASSIGNIXN: ok = opStoreIndexN(in, stack, true); break;
    case OP_DELIXN: ok = opDeleteIndexN(in, stack); break;
    case OP_STOREIXDEF: ok = opStoreIndexDefault(in, stack); break;
    case OP_TOPINDEXED: case OP_PUSHINDEXED: case OP_DUPINDEXED: case OP_VALINDEXED:
    case OP_POPINDEXED:
      ok = opIndexStack(in, stack, opcode);
      break;
    case OP_ADDEQIX: case OP_SUBEQIX: case OP_MULEQIX: case OP_DIVEQIX: case OP_ANDEQIX:
    case OP_OREQIX: case OP_BITANDEQIX: case OP_BITOREQIX: case OP_APPENDEQIX: case OP_APPENDCOLEQIX:
      ok = opCompoundIndex(in, stack, opcode - OP_ADDEQIX);
      break;
    case OP_ADDEQIXN: case OP_SUBEQIXN: case OP_MULEQIXN: case OP_DIVEQIXN:
      ok = opCompoundIndexN(in, stack, opcode - OP_ADDEQIXN);
      done = GROUP_COMPLETE;
      break;
    default:
      kiv_wrer("illegal instruction code %d\n", opcode);
      return GROUP_FAIL;
  }
  if (!ok) return GROUP_FAIL;
  in->advance();
  return done;
}
