// The function Sort: a sorted copy of an array, or of a table by its
// columns, made by the command sort.
#include <vector>

#include "arrays/basearrayvalues.h"
#include "arrays/tablevalues.h"
#include "builtins/kdfu.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "session/commands.h"

namespace {

Value* valueOf(Value* a, Interpreter* in) { return a ? a->getValue(in) : nullptr; }

// The column of the copy with the same number as `column`, linked to it.
BaseArrayValue* copiedColumn(TableValue* copy, Value* column) {
  int col = column->IndInTable();
  BaseArrayValue* c = copy->AtCol(col);
  if (c) copy->linkColumn(c, col);
  return c;
}

}  // namespace

Value* fSort(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return wrarer("Sort");
  Value* first = valueOf(argv[0], in);
  if (!first || !first->isArray() || first->type == 'T')
    return in->kiv_wrer("first argument should be array or table column\n");
  TableValue* table = first->OfTable();
  Value* copy;
  if (table)
    copy = table->makeCopy();
  else if (first->type == 'c' || first->type == 'Y')
    copy = static_cast<CollectionValue*>(first)->copyHearingInterrupt();  // item by item: long
  else
    copy = first->makeCopy();
  if (!copy) return sigQuit ? nullptr : wrmemer("Sort");
  auto* tableCopy = table ? static_cast<TableValue*>(copy) : nullptr;
  std::vector<Value*> args;
  std::vector<BaseArrayValue*> linked;
  if (tableCopy) {
    linked.push_back(copiedColumn(tableCopy, first));
    args.push_back(linked.back());
  } else {
    args.push_back(copy);
  }
  for (int i = 1; i < argc; ++i) {
    Value* v = valueOf(argv[i], in);
    if (!v || v->type == 0) continue;
    if (v->isArray()) {
      if (tableCopy && v->OfTable() == table) {
        linked.push_back(copiedColumn(tableCopy, v));
        args.push_back(linked.back());
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  for (Value* a : args)
    if (!a) return wrmemer("Sort");
  copy->incRef();
  Value* done = cmdSort(static_cast<int>(args.size()), args.data(), in);
  for (BaseArrayValue* c : linked) c->setOfTable(nullptr, 0);
  if (!done) {
    copy->release();
    return nullptr;
  }
  copy->refcount--;  // handed out as a new value
  return copy;
}
