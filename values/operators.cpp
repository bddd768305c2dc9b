#include "values/operators.h"

#include <cmath>
#include <vector>

#include "foundation/errorcount.h"
#include "values/rangevalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"

namespace {

typedef Value* (Value::*BinaryOp)(Value*);

bool isNullValue(Value* v) { return v->type == '0'; }

// Lets go of an intermediate value that is not the result. A conversion of
// an operand to its own type gives the operand itself with a reference
// added: that reference is taken back without destroying the operand.
void dropIntermediate(Value* t, Value* operand, Value* result) {
  if (!t || t == result) return;
  if (t == operand) --t->refcount;
  else releaseTemp(t);
}

// The failures reported since it was made (an overflow, an operand's
// script code that failed, any error message) and the interrupt, which
// cuts long operations short: a route that saw one tries no other way.
struct Failures {
  int before = failuresReported();
  int said = raisedErrors();  // an error message names the cause: no other way is tried
  bool seen() const { return failuresReported() != before || raisedErrors() != said || sigQuit; }
};

// A selection stands for the items it selects: op on those (held by the
// selection), null when it has none.
Value* selected(Value* v, Interpreter* in) { return v->type == 'y' ? v->getValue(in) : v; }

bool anySelection(Value* a, Value* b) { return a->type == 'y' || b->type == 'y'; }

Value* onSelected(OperatorFunction op, Value* a, Value* b, Interpreter* in) {
  Value* p = selected(a, in);
  Value* q = selected(b, in);
  return p && q ? op(p, q, in) : nullptr;
}

// A single value before an array of items (of any kind: typed, a
// collection, an array of values), or a number before a matrix: it goes
// against each item. A text is a single value here, though an array of
// characters.
bool eachItemOf(Value* a, Value* b) {
  if (b->type == 'M') return a->type == 'i' || a->type == 'r' || a->type == 'l';
  return b->isArray() && !a->isArray() && a->type != 'M';
}

// One operand an array, the other a single value: the array went item by
// item against the value (or the value against each item), and no
// conversion of one into the other's kind is a way of its own. It would
// read a text as its character codes, or make a one-item array of a value
// that then drops every other item.
bool arrayAndSingle(Value* a, Value* b) { return a->isArray() != b->isArray(); }

// Whether converting the array `from` made null items of items that were
// not null: those did not convert.
bool lostItems(Value* from, Value* to) {
  if (!from->isArray() || !to->isArray() || from->size(0, -1) != to->size(0, -1)) return false;
  for (int k = 0, n = to->size(0, -1); k < n; ++k)
    if (to->isNull(k) && !from->isNull(k)) return true;
  return false;
}

// `v` converted to type `want`. A text (alone or among items) that does
// not read as a number says nothing here: an operand that does not convert
// (it had a notice to give, gave a typed null or null items) gives no
// conversion.
Value* quietlyConverted(Value* v, VType want, Interpreter* in) {
  Value* t;
  bool noticed = false;
  if (v->type == 's' || v->type == 'S' || v->type == 'c' || v->type == 'Y') {
    QuietMessages quiet;
    t = v->convert(want, in);
    noticed = quiet.held();
  } else {
    t = v->convert(want, in);
  }
  if (t && (noticed || (t->type == '0' && v->type != '0') || lostItems(v, t))) {
    dropIntermediate(t, v, nullptr);
    return nullptr;
  }
  return t;
}

// The arithmetic routes of add and sub: the left operand, a single value
// against each item of an array, the left's reflected form, the right
// operand converted to the left's type, the left converted to the right's.
Value* convertingRoute(Value* a, Value* b, Interpreter* in, BinaryOp direct, BinaryOp reflected,
                       OperatorFunction op) {
  if (!a || !b) return nullptr;
  if (isNullValue(b)) return typedNull(a->type);
  if (anySelection(a, b)) return onSelected(op, a, b, in);
  Failures reported;
  Value* r = (a->*direct)(b);
  if (r || reported.seen()) return r;  // reported once
  if (eachItemOf(a, b)) return eachItemOp(a, b, op);
  r = (a->*reflected)(b);
  if (r || reported.seen() || arrayAndSingle(a, b)) return r;
  Value* t = quietlyConverted(b, a->type, in);
  if (t) {
    r = (a->*direct)(t);
    dropIntermediate(t, b, r);
  }
  if (r || reported.seen()) return r;
  t = quietlyConverted(a, b->type, in);
  if (!t || reported.seen()) {
    dropIntermediate(t, a, nullptr);
    return nullptr;
  }
  r = (t->*direct)(b);
  dropIntermediate(t, a, r);
  return r;
}

// The logic routes of land and lor: the operands, then their logical forms.
Value* logicalRoute(Value* a, Value* b, BinaryOp direct, BinaryOp reflected) {
  if (!a || !b) return nullptr;
  if (isNullValue(b)) return typedNull(a->type);
  Failures reported;
  Value* r = (a->*direct)(b);
  if (r || reported.seen()) return r;  // reported once
  r = (a->*reflected)(b);
  if (r) return r;
  Value* la = a->asLogicalValue(nullptr);
  Value* lb = b->asLogicalValue(nullptr);
  if (la && lb) r = (la->*direct)(lb);
  if (la != r) releaseTemp(la);
  if (lb != r) releaseTemp(lb);
  return r;
}

bool bothTyped(Value* a, Value* b) { return a->type != 0 && b->type != 0; }

// Two partial comparisons, `first` then `second`, joined by lor; the parts
// are let go. A failure in the first leaves the second untried.
Value* eitherOf(OperatorFunction first, OperatorFunction second, Value* a, Value* b, Interpreter* in) {
  Failures reported;
  Value* g = first(a, b, in);
  Value* e = g && !reported.seen() ? second(a, b, in) : nullptr;
  Value* r = (g && e) ? lor(g, e, in) : nullptr;
  if (g != r) releaseTemp(g);
  if (e != r) releaseTemp(e);
  return r;
}

// A result read as a truth value and let go.
bool truthOf(Value* r) {
  bool truth = isTrueResult(r);
  releaseTemp(r);
  return truth;
}

// Items handed to a loop variable, each held once for it: a selection
// loses its selection state.
int storeItem(Value* item, Value* variable, Interpreter* in) {
  if (!item) return 0;
  if (item->type == 'y') item->flags &= ~(uint32_t)VF_SELECTION_STATE;
  variable->setValue(item, in);
  item->release();
  return 1;
}

// Whether the comparison of the single value `a` with `b` is b's, reflected
// (2 <= t is t >= 2). Against a table always: it selects rows. Against an
// array only when `a` leaves the strict comparison (< for <=, > for >=) to
// the array too, as a null does, so that <= and >= answer as < and > do: a
// number answers itself (5.0 <= {2, 1} is 5.0 < {2, 1} or 5.0 == {2, 1}).
bool reflected(Value* a, Value* b, Value* (Value::*strict)(Value*)) {
  if (a->isArray() || a->type == 'T') return false;
  if (b->type == 'T') return true;
  if (!b->isArray()) return false;
  Value* own = (a->*strict)(b);
  if (!own) return true;
  releaseTemp(own);
  return false;
}

}  // namespace

bool isTrueResult(Value* r) { return r && r->type == 'l' && static_cast<LogicalValue*>(r)->value != 0; }

// ---------------------------------------------------------------------------
// Arithmetic and logic

Value* add(Value* a, Value* b, Interpreter* in) {
  return convertingRoute(a, b, in, &Value::add, &Value::_add, add);
}
Value* sub(Value* a, Value* b, Interpreter* in) {
  return convertingRoute(a, b, in, &Value::sub, &Value::_sub, sub);
}

Value* mul(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  if (isNullValue(b)) return typedNull(a->type);
  if (anySelection(a, b)) return onSelected(mul, a, b, in);
  Failures reported;
  Value* r = a->mul(b);
  return r || reported.seen() ? r : a->_mul(b);
}

Value* dv(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  if (isNullValue(b)) return typedNull(a->type);
  if (anySelection(a, b)) return onSelected(dv, a, b, in);
  return a->div(b);
}

Value* land(Value* a, Value* b, Interpreter*) { return logicalRoute(a, b, &Value::land, &Value::_and); }
Value* lor(Value* a, Value* b, Interpreter*) { return logicalRoute(a, b, &Value::lor, &Value::_or); }

Value* pwr(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  Value* p = a->getValue(in);
  Value* q = b->getValue(in);
  Value* r = p->power(q);
  return r ? r : q->_power(p);
}

// ---------------------------------------------------------------------------
// Comparisons

// The comparisons try the left operand, the right one reflected, then the
// order of the types; a failure reported on the way ends them.
Value* eq(Value* a, Value* b, Interpreter*) {
  if (!a || !b) return nullptr;
  Failures reported;
  Value* r = a->eq(b);
  if (r || reported.seen()) return r;
  r = b->eq(a);
  if (!r && !reported.seen() && bothTyped(a, b))
    r = sharedLogical(getVTypeWeight(a->type) == getVTypeWeight(b->type));
  return r;
}

Value* ls(Value* a, Value* b, Interpreter*) {
  if (!a || !b) return nullptr;
  Failures reported;
  Value* r = a->ls(b);
  if (r || reported.seen()) return r;
  r = b->gt(a);
  if (!r && !reported.seen() && bothTyped(a, b))
    r = sharedLogical(getVTypeWeight(a->type) < getVTypeWeight(b->type));
  return r;
}

Value* gt(Value* a, Value* b, Interpreter*) {
  if (!a || !b) return nullptr;
  Failures reported;
  Value* r = a->gt(b);
  if (r || reported.seen()) return r;
  r = b->ls(a);
  if (!r && !reported.seen() && bothTyped(a, b))
    r = sharedLogical(getVTypeWeight(b->type) < getVTypeWeight(a->type));
  return r;
}

Value* gte(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  Failures reported;
  Value* r = a->gte(b);
  if (r || reported.seen()) return r;
  if (reflected(a, b, &Value::gt)) return reported.seen() ? nullptr : b->lse(a);
  if (reported.seen()) return nullptr;
  return eitherOf(gt, eq, a, b, in);
}

Value* lse(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  Failures reported;
  Value* r = a->lse(b);
  if (r || reported.seen()) return r;
  if (reflected(a, b, &Value::ls)) return reported.seen() ? nullptr : b->gte(a);
  if (reported.seen()) return nullptr;
  return eitherOf(ls, eq, a, b, in);
}

Value* neq(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  Failures reported;
  Value* r = a->neq(b);
  if (r || reported.seen()) return r;
  Value* e = eq(a, b, in);
  r = lnot(e, nullptr, in);
  if (e != r) releaseTemp(e);
  return r;
}

bool eql(Value* a, Value* b, Interpreter* in) { return truthOf(eq(a, b, in)); }
bool lsl(Value* a, Value* b, Interpreter* in) { return truthOf(ls(a, b, in)); }
bool gtl(Value* a, Value* b, Interpreter* in) { return truthOf(gt(a, b, in)); }

int valueOrder(Value* a, Value* b, Interpreter* in, bool reverse) {
  double x, y;
  if (realOperand(a, x) && realOperand(b, y) && (std::isnan(x) || std::isnan(y)))
    return realOrder(x, y);
  int c = eql(a, b, in) ? 0 : (lsl(a, b, in) ? -1 : 1);
  return reverse ? -c : c;
}

Value* sw_eq(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  if (a->isArray()) return a->in(b);
  return eq(a, b, in);
}

// ---------------------------------------------------------------------------
// Unary

Value* lnot(Value* a, Value*, Interpreter*) {
  if (!a) return nullptr;
  Value* r = a->nnot();
  if (r) return r;
  Value* la = a->asLogicalValue(nullptr);
  if (!la) return nullptr;
  r = la->nnot();
  if (la != r) releaseTemp(la);
  return r;
}

Value* bit_not(Value* a, Value*, Interpreter*) { return a ? a->bit_nnot() : nullptr; }
Value* uminus(Value* a, Value*, Interpreter*) { return a ? a->neg() : nullptr; }

// ---------------------------------------------------------------------------
// Forwarding

// A missing operand gives no value rather than a crash.
Value* bit_and(Value* a, Value* b, Interpreter*) { return a && b ? a->bit_and(b) : nullptr; }
Value* bit_or(Value* a, Value* b, Interpreter*) { return a && b ? a->bit_or(b) : nullptr; }
Value* shift_left(Value* a, Value* b, Interpreter*) { return a && b ? a->shift_left(b) : nullptr; }
Value* shift_right(Value* a, Value* b, Interpreter*) { return a && b ? a->shift_right(b) : nullptr; }

Value* append(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  Value* p = a->getValue(in);
  Value* q = b->getValue(in);
  if (p && q && p->isArray()) {
    int64_t n = int64_t(p->size(0, -1)) + (q->isArray() ? q->size(0, -1) : 1);
    if (n > MAX_GROWTH_ITEMS) throw EOutOfMemory();
  }
  return p->append(q);
}
Value* match(Value* a, Value* b, Interpreter* in) {
  return a && b ? a->getValue(in)->match(b->getValue(in)) : nullptr;
}
Value* nmatch(Value* a, Value* b, Interpreter* in) {
  return a && b ? a->getValue(in)->nmatch(b->getValue(in)) : nullptr;
}

Value* in(Value* a, Value* b, Interpreter* interp) {
  if (!a || !b) return nullptr;
  return a->getValue(interp)->in(b->getValue(interp));
}

bool inl(Value* a, Value* b, Interpreter* interp) { return truthOf(in(a, b, interp)); }

Value* join(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  return b->getValue(in)->join(a->getValue(in), 485, nullptr, in, false);
}

Value* appendCol(Value* a, Value* b, char const* name, char const* format, Interpreter* in) {
  if (!a || !b) return nullptr;
  Value* p = a->getValue(in);
  Value* q = b->getValue(in);
  // Dereferenced operands are kept alive while the operation runs.
  if (p != a) p->incRef();
  if (q != b) q->incRef();
  Value* r = p->appendCol(q, name, format);
  if (p != a) --p->refcount;
  if (q != b) --q->refcount;
  return r;
}

int del_at(Value* a, Value* index, Interpreter* in) {
  if (!a || !index) return 0;
  // A selection used as an index stands for its index, not its items.
  Value* indices[1] = {index->type == 'y' ? index : index->getValue(in)};
  return a->getValue(in)->deleteIndValue(1, indices);
}

int del_at(Value* a, int count, Value** indices, Interpreter* in) {
  if (!a) return 0;
  return a->getValue(in)->deleteIndValue(count, indices);
}

// ---------------------------------------------------------------------------
// Construction and iteration

Value* make_range(Value* a, Value* b, Interpreter* in) {
  if (!a || !b) return nullptr;
  Value* p = a->getValue(in);
  Value* q = b->getValue(in);
  if (!isIntType(p) || !isIntType(q)) return nullptr;
  int32_t from, to;
  if (!positionChecked(p, from) || !positionChecked(q, to)) return nullptr;
  return new RangeValue(from, to);
}

int get_first(Value* set, Value* variable, Interpreter* in) {
  if (!set || !variable) return 0;
  return storeItem(set->getFirstItem(in), variable, in);
}

int get_next(Value* set, Value* variable, Interpreter* in) {
  if (!set || !variable) return 0;
  return storeItem(set->getNextItem(in), variable, in);
}

int get_current(Value* set, Value* variable, Interpreter* in) {
  if (!set || !variable) return 0;
  return storeItem(set->getCurrentItem(in), variable, in);
}
