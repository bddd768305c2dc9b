/*
 * Keeps a table's cell formulas sorted by cell and runs them to fill the table's columns.
 * setFormula stores a function and raises needRecalc; do_recalc then runs the stored functions
 * through getByFormula and writes their results into the columns. The recalculating flag stays up
 * during that pass, and table operations test it so as not to start a nested one.
 */
#include "arrays/tablefunc_collect.h"

#include "arrays/tablevalues.h"
#include "values/interpreterstate.h"
#include "values/intvalues.h"

TTableFunction::TTableFunction(int r, int c, Value* f) : row(r), col(c), function(f) {
  if (function) function->incRef();
}

TTableFunction::~TTableFunction() {
  Value* f = function;
  function = nullptr;
  if (!f) return;
  if (f->refcount <= 1) detachFromTable(f);
  f->release();
}

TTablefuncCollection::~TTablefuncCollection() { FreeAll(); }

int TTablefuncCollection::Compare(void* a, void* b) {
  TTableFunction* x = static_cast<TTableFunction*>(a);
  TTableFunction* y = static_cast<TTableFunction*>(b);
  // The row decides first, so (1, 9) sorts before (2, 1).
  if (x->row != y->row) return x->row < y->row ? -1 : 1;
  if (x->col != y->col) return x->col < y->col ? -1 : 1;
  return 0;
}

void TTablefuncCollection::FreeItem(void* item) { delete static_cast<TTableFunction*>(item); }

TTableFunction* TTablefuncCollection::find(int row, int col) {
  // With a null function the key is a plain probe: no reference is taken or released.
  TTableFunction key(row, col, nullptr);
  int position = 0;
  return Search(&key, position) ? formulaAt(position) : nullptr;
}

TTablefuncCollection* TTablefuncCollection::makeCopy() const {
  TTablefuncCollection* copy = new TTablefuncCollection();
  for (int k = 0; k < count; ++k) {
    TTableFunction* f = formulaAt(k);
    copy->Insert(new TTableFunction(f->row, f->col, f->function));
  }
  return copy;
}

// ---------------------------------------------------------------------------
// The table's side

void TableValue::setFormula(int row, int col, Value* function) {
  if (!formulas) formulas = new TTablefuncCollection();
  TTableFunction key(row, col, nullptr);
  int position = 0;
  // Duplicates are off, so the cell's old entry goes first.
  if (formulas->Search(&key, position)) formulas->Free(position);
  formulas->Insert(new TTableFunction(row, col, function));
  needRecalc = true;
}

Value* TableValue::getByFormula(int row, int col) {
  if (!formulas) return nullptr;
  TTableFunction* f = formulas->find(row, col);
  if (!f || !f->function) return nullptr;
  Value* function = f->function->incRef();  // a formula may replace itself
  Value* args[Interpreter::MAX_CALL_ARGS] = {this, (new IntValue(row))->incRef(), (new IntValue(col))->incRef()};
  incRef();
  Value* r = nullptr;
  try {
    r = function->run(3, args, Current_Interpreter);
  } catch (...) {
    args[1]->release();
    args[2]->release();
    --refcount;
    function->release();
    throw;
  }
  args[1]->release();
  args[2]->release();
  // A bare decrement, since release() could destroy a table whose count was 0 before the call.
  --refcount;
  function->release();
  return r;
}

bool TableValue::do_recalc() {
  if (!formulas) return true;
  recalculating = true;
  if (needRecalc) {
    // Both formulas and count are read again on each turn, because a formula may change the
    // collection while it runs.
    for (int k = 0; formulas && k < formulas->count; ++k) {
      TTableFunction* f = formulas->formulaAt(k);
      // Copied out before the call, which may free f.
      int row = f->row, col = f->col;
      bool user = f->function && f->function->isUser();  // the formula may replace itself
      Value* v = getByFormula(row, col);
      // Without a result the cell keeps its old value.
      if (!v) continue;
      int before = v->refcount;
      if (BaseArrayValue* column = AtCol(col)) {
        Value* index = (new IntValue(row))->incRef();
        column->setIndValue(index, v, nullptr);
        index->release();
      }
      // A user function's result carries a reference for the caller; other results are dropped by
      // their earlier count.
      if (user)
        v->release();
      else
        dropUsed(v, before);
    }
  }
  recalculating = false;
  needRecalc = false;
  return true;
}
