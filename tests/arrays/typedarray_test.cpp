// The bodies the typed arrays share, run over each class they serve: the
// same operation and the same expectations for integer, real and string
// arrays (items written as texts, "<null>" for a null item).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/arrays/typed_fixture.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"

namespace {

using Texts = std::vector<std::string>;
using Items = std::vector<char const*>;  // nullptr: a null item

struct IntArrays {
  using A = IarrayValue;
  static A* make(Items const& items) {
    std::vector<OptInt> v;
    for (char const* s : items) v.push_back(s ? OptInt(atoi(s)) : OptInt());
    return iarray(v);
  }
  static Texts texts(Value* a) {
    Texts r;
    for (auto const& x : itemsOf(a)) r.push_back(x ? std::to_string(*x) : "<null>");
    return r;
  }
  static Value* item(char const* text) { return new IntValue(atoi(text)); }
  // A value of another type that is stored converted, and its item.
  static Value* other() { return new RealValue(2.6); }
  static constexpr char const* otherItem = "3";
  static constexpr VType itemCode = 'i';
};

struct RealArrays {
  using A = RarrayValue;
  static A* make(Items const& items) {
    std::vector<OptReal> v;
    for (char const* s : items) v.push_back(s ? OptReal(atof(s)) : OptReal());
    return rarray(v);
  }
  static Texts texts(Value* a) {
    Texts r;
    for (auto const& x : realsOf(a)) {
      char buffer[32];
      snprintf(buffer, sizeof buffer, "%g", x ? *x : 0.0);
      r.push_back(x ? buffer : "<null>");
    }
    return r;
  }
  static Value* item(char const* text) { return new RealValue(atof(text)); }
  static Value* other() { return new IntValue(3); }
  static constexpr char const* otherItem = "3";
  static constexpr VType itemCode = 'r';
};

struct StringArrays {
  using A = SarrayValue;
  static A* make(Items const& items) { return sarray(items); }
  static Texts texts(Value* a) { return textsOf(a); }
};

template <class P>
class TypedArrayBodies : public TypedArrayTest {};
using AllTypes = ::testing::Types<IntArrays, RealArrays, StringArrays>;
TYPED_TEST_SUITE(TypedArrayBodies, AllTypes);

template <class P>
class NumericArrayBodies : public TypedArrayTest {};
using NumberTypes = ::testing::Types<IntArrays, RealArrays>;
TYPED_TEST_SUITE(NumericArrayBodies, NumberTypes);

// Items taken from another array, exchanged and removed carry their null
// marks; a copy keeps the items, the marks and the sorted mark.
TYPED_TEST(TypedArrayBodies, ItemsMoveWithTheirNullMarks) {
  using P = TypeParam;
  auto* a = this->hold(P::make({"1", nullptr, "3"}));
  auto* b = this->hold(P::make({nullptr, "8"}));
  EXPECT_EQ(a->InsertFrom(b, 1, 0), 1);
  EXPECT_EQ(a->InsertFrom(b, 2, -1), 1);
  EXPECT_EQ(a->InsertFrom(b, 3, 0), 0);
  EXPECT_EQ(P::texts(a), (Texts{"<null>", "1", "<null>", "3", "8"}));
  a->swap(0, 3, 0, nullptr);
  a->swap(1, 9, 0, nullptr);  // outside: nothing
  EXPECT_EQ(P::texts(a), (Texts{"3", "1", "<null>", "<null>", "8"}));
  EXPECT_EQ(a->Delete(1, 2, 0), 1);
  EXPECT_EQ(P::texts(a), (Texts{"3", "<null>", "8"}));
  EXPECT_EQ(a->Delete(3, 1, 0), 0);
  a->sortOrder = 2;
  Value* c = a->makeCopy();
  EXPECT_EQ(c->type, a->type);
  EXPECT_EQ(P::texts(c), P::texts(a));
  EXPECT_EQ(static_cast<BaseArrayValue*>(c)->sortOrder, 2);
  c->release();
  a->release();
  b->release();
}

// Appending to an array with a second holder appends to a copy; with one
// holder, to the array itself.
TYPED_TEST(TypedArrayBodies, AppendCopiesAHeldArray) {
  using P = TypeParam;
  auto* a = this->hold(P::make({"1"}));
  auto* more = this->hold(P::make({nullptr, "2"}));
  a->incRef();
  Value* r = a->append(more);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, a);
  EXPECT_EQ(P::texts(r), (Texts{"1", "<null>", "2"}));
  EXPECT_EQ(P::texts(a), (Texts{"1"}));
  r->release();
  a->refcount = 1;
  EXPECT_EQ(a->append(more), a);
  EXPECT_EQ(P::texts(a), (Texts{"1", "<null>", "2"}));
  a->release();
  more->release();
}

TYPED_TEST(NumericArrayBodies, StoringItems) {
  using P = TypeParam;
  auto* a = this->hold(P::make({"4", "5"}));
  a->sortOrder = 1;
  Value* nine = this->hold(P::item("9"));
  Value* nullValue = this->hold(new NULLValue(P::itemCode));
  Value* other = this->hold(P::other());
  EXPECT_EQ(a->set_at(1, nullValue), 1);
  EXPECT_EQ(a->sortOrder, 0);
  EXPECT_EQ(P::texts(a), (Texts{"<null>", "5"}));
  EXPECT_EQ(a->set_at(1, other), 1);
  EXPECT_EQ(P::texts(a), (Texts{P::otherItem, "5"}));
  EXPECT_EQ(a->set_at(5, other), 0);  // only an item grows the array
  EXPECT_EQ(this->output(), " Error> index 5 out of range [1:2]\n");
  EXPECT_EQ(a->set_at(5, nine), 1);
  EXPECT_EQ(P::texts(a), (Texts{P::otherItem, "5", "<null>", "<null>", "9"}));
  for (Value* v : {nine, nullValue, other}) v->release();
  a->release();
}

TYPED_TEST(NumericArrayBodies, InsertingValues) {
  using P = TypeParam;
  auto* a = this->hold(P::make({"1"}));
  Value* seven = this->hold(P::item("7"));
  Value* nullValue = this->hold(new NULLValue(P::itemCode));
  Value* other = this->hold(P::other());
  EXPECT_EQ(a->Insert(seven, "", 0, false), 1);
  EXPECT_EQ(a->Insert(nullValue, "", -1, false), 1);
  EXPECT_EQ(a->Insert(seven, "", 9, false), 0);
  EXPECT_EQ(a->appendAssign(other, false, nullptr), a);
  EXPECT_EQ(P::texts(a), (Texts{"7", "1", "<null>", P::otherItem}));
  auto* strings = this->hold(sarray({"2"}));
  EXPECT_EQ(a->Insert(strings, "", 0, false), 0);  // another kind of array
  EXPECT_EQ(a->appendAssign(strings, false, nullptr), nullptr);
  a->appendNull();
  EXPECT_EQ(P::texts(a), (Texts{"7", "1", "<null>", P::otherItem, "<null>"}));
  for (Value* v : {seven, nullValue, other, (Value*)strings}) v->release();
  a->release();
}

// Sorting order, searches and the item updates of joins: null items order
// by their marks, a sum with a null item is null.
TYPED_TEST(NumericArrayBodies, CompareSearchAndUpdate) {
  using P = TypeParam;
  auto* a = this->hold(P::make({"3", nullptr, "1", "3"}));
  struct Case {
    int i, j, reverse, order;
  } cases[] = {{0, 2, 0, 1}, {0, 2, 1, -1}, {2, 0, 0, -1}, {0, 3, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, -1}, {1, 0, 1, -1}};
  for (auto const& c : cases) EXPECT_EQ(a->compare(c.i, c.j, c.reverse, 0, 0), c.order) << c.i << c.j << c.reverse;
  auto* b = this->hold(P::make({"2", "5"}));
  EXPECT_EQ(a->compareKey(0, b, 0), 1);
  EXPECT_EQ(a->compareKey(2, b, 0), -1);
  EXPECT_EQ(a->compareKey(2, b, 1), -1);
  EXPECT_EQ(a->index(3), 1);
  EXPECT_EQ(a->index(1), 3);
  EXPECT_EQ(a->index(9), 0);
  a->sortOrder = 1;
  EXPECT_EQ(a->UpdateFrom(1, b, 1, ::add), 1);
  EXPECT_EQ(a->sortOrder, 0);
  EXPECT_EQ(a->UpdateFrom(2, b, 1, ::add), 1);
  EXPECT_EQ(a->UpdateFrom(3, b, 2, nullptr), 1);
  EXPECT_EQ(a->UpdateFrom(5, b, 1, nullptr), 0);
  EXPECT_EQ(a->UpdateFrom(1, b, 3, nullptr), 0);
  EXPECT_EQ(P::texts(a), (Texts{"5", "<null>", "5", "3"}));
  a->release();
  b->release();
}

// One character of the alphabet per item, the smallest item the first.
TYPED_TEST(NumericArrayBodies, ItemsAsAlphabetText) {
  using P = TypeParam;
  auto* a = this->hold(P::make({"10", "0", "5"}));
  Value* s = convertToString(a, KivString(".:*#"));
  // Without the string class there is no string value to give.
  if (s) {
    EXPECT_EQ(s->asString(nullptr, nullptr), KivString("#.:"));
    s->release();
  }
  auto* same = this->hold(P::make({"4", "4"}));
  s = convertToString(same, KivString("ab"));
  if (s) {
    EXPECT_EQ(s->asString(nullptr, nullptr), KivString("aa"));
    s->release();
  }
  EXPECT_EQ(convertToString(a, KivString("")), nullptr);
  EXPECT_EQ(this->output(), " Error> empty s_translateString\n");
  a->release();
  same->release();
}

}  // namespace
