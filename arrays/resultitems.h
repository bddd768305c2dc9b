// Results of an operation over the items of an array, gathered as computed:
// the first result chooses the array (as the literal of it would), and a
// later result that does not fit it turns the whole into what the literal
// of all the results would be, a collection, so that none is rounded or
// lost on the way.
#ifndef KIV_ARRAYS_RESULTITEMS_H
#define KIV_ARRAYS_RESULTITEMS_H

#include "values/values.h"

class ResultItems {
 public:
  ResultItems() = default;
  ResultItems(ResultItems const&) = delete;
  ResultItems& operator=(ResultItems const&) = delete;
  ~ResultItems();

  // Appends one result (the caller keeps its own hold on it); false when
  // the array refused it.
  bool add(Value* r, Interpreter* in);
  // The array of the results, or `empty` (taken over) when there was
  // none; the caller owns it.
  Value* take(Value* empty);

 private:
  Value* array = nullptr;
  VType kind = 0;  // the item code of the array's results; 0 while only nulls came
};

#endif
