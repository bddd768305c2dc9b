// Cell formulas of a table: script functions that compute a cell from the
// table, evaluated lazily before the next read.
#ifndef KIV_ARRAYS_TABLEFUNC_COLLECT_H
#define KIV_ARRAYS_TABLEFUNC_COLLECT_H

#include <cstdint>

#include "foundation/collect.h"

class Value;

struct TTableFunction {
  int32_t row;      // 1-based
  int32_t col;      // as assigned; resolved like AtCol when used
  Value* function;  // held

  TTableFunction(int row, int col, Value* function);
  ~TTableFunction();
  TTableFunction(TTableFunction const&) = delete;
  TTableFunction& operator=(TTableFunction const&) = delete;
};

// The formulas of one table, at most one per cell, in (row, col) order.
class TTablefuncCollection : public TCollection {
 public:
  TTablefuncCollection() : TCollection(10, 5) {
    sorted = true;
    duplicates = false;
  }
  ~TTablefuncCollection() override;
  int Compare(void* a, void* b) override;
  void FreeItem(void* item) override;

  TTableFunction* formulaAt(int k) const { return static_cast<TTableFunction*>(items[k]); }
  // The formula of a cell, or null.
  TTableFunction* find(int row, int col);
  // Same cells and functions (each held once more).
  TTablefuncCollection* makeCopy() const;
};

#endif
