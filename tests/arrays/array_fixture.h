// Arrays for index tests: collections of integers, and integer-array and
// mask indices that answer through the index forms of the array base.
#ifndef KIV_TESTS_ARRAYS_ARRAY_FIXTURE_H
#define KIV_TESTS_ARRAYS_ARRAY_FIXTURE_H

#include <initializer_list>
#include <string>
#include <vector>

#include "arrays/basearrayvalues.h"
#include "arrays/collectionvalues.h"
#include "util/kivbitset.h"
#include "objects/miscobjects.h"
#include "tests/values/value_fixture.h"
#include "arrays/stringvalues.h"

// An integer array used as an index: its positions and exclusion mark.
class PositionsIndex : public BaseArrayValue {
 public:
  std::vector<int32_t> items;
  bool exclude;

  PositionsIndex(std::initializer_list<int32_t> list, bool excl = false)
      : BaseArrayValue(VF_DEFAULT, 'I'), items(list), exclude(excl) {}
  int size(int, int) override { return (int)items.size(); }
  int32_t const* positionItems(int& count, bool& excl) override {
    count = (int)items.size();
    excl = exclude;
    return items.data();
  }
};

// A one-bit logical array used as a mask.
class MaskIndex : public BaseArrayValue {
 public:
  KivBitSet bits;

  explicit MaskIndex(char const* ones) : BaseArrayValue(VF_DEFAULT, 'L') { bits = ones; }
  int size(int, int) override { return bits.size(); }
  KivBitSet const* maskBits() override { return &bits; }
};

class ArrayTest : public ValueTest {
 protected:
  // A held collection of integer items.
  CollectionValue* ints(std::initializer_list<int> items) {
    CollectionValue* c = hold(new CollectionValue());
    for (int x : items) c->Insert(new IntValue(x), "", -1, false);
    return c;
  }

  // The items of an array as text: integers, "null" for null values, names
  // as name=value.
  static std::string items(Value* v) {
    std::string text;
    int n = v ? v->size(0, -1) : 0;
    for (int k = 1; k <= n; ++k) {
      Value* item = v->at(k, nullptr);
      if (!text.empty()) text += ",";
      char const* name = v->nameAt(k - 1);
      if (name && *name) text += std::string(name) + "=";
      if (!item)
        text += "?";
      else if (item->type == '0')
        text += "null";
      else if (item->type == 'i')
        text += std::to_string(int32Of(item));
      else if (item->type == 'c')
        text += "[" + items(item) + "]";
      else
        text += item->asString(nullptr, nullptr).c_str();
      releaseTemp(item);
    }
    return text;
  }

  // Indexes held value v by a new index value and lets go of both.
  std::string pick(Value* v, Value* index) {
    index->incRef();
    Value* r = v->At(index, in);
    index->release();
    if (!r) return "null-result";
    std::string text = r->type == 'i' ? std::to_string(int32Of(r)) : items(r);
    r->release();
    return text;
  }

  static RangeValue* range(int from, int to, bool excluded = false) {
    RangeValue* r = new RangeValue(from, to);
    r->excluded = excluded;
    return r;
  }
};

#endif
