// Results of an operation over the items of an array, gathered as computed.
// The array of the results is of the operand array's class when they are
// of its item kind (null results decide nothing); otherwise the first
// result that is not null chooses it, as the literal of it would (an array
// of values stays one, of that result's type). A later result that does not
// fit it turns the whole into what the literal of all the results would be,
// a collection, so that none is rounded, nulled or lost on the way.
#ifndef KIV_ARRAYS_RESULTITEMS_H
#define KIV_ARRAYS_RESULTITEMS_H

#include "values/values.h"

class ResultItems {
 public:
  // Without an operand array the first result chooses.
  explicit ResultItems(Value* operand = nullptr);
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
  VType kind = 0;        // the item code the array takes as it is; 0 while only nulls came
  bool chosen = false;   // a result that is not null went in
  bool seeded = false;   // the array is of the operand's class, not yet chosen by a result

  bool fits(Value* r) const;
  bool becomeCollection(Interpreter* in);
  bool reseed(Value* r);
};

#endif
