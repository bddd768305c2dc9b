/*
 * Exercises sorting and the operations built on it at two levels. The first tests call hsort
 * directly on plain Array containers over an inclusive index range, and check how array format
 * strings are split and validated. The later tests work on reference-counted array values, where
 * sortOrder (0 unsorted, 1 ascending, 2 descending) links the calls: a plain sort sets it, search,
 * unique and comparison masks run with it, and an elementwise change clears it. Values are held on
 * creation and released by hand, and tests that raise the global sigQuit flag must lower it again
 * before they end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/indexvalues.h"
#include "foundation/stringarray.h"
#include "tests/arrays/typed_fixture.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"

namespace {

// Inserts at the current count, so each item lands at the end and the given order is kept. A
// second call on the same array would append to it rather than replace its items.
template <class T>
void fill(Array<T>& a, std::vector<T> const& items) {
  for (T const& x : items) a.insertAt(a.count, x);
}

template <class T>
std::vector<T> items(Array<T> const& a) {
  // The two pointers bound exactly count items; for an empty array they are equal, which gives an
  // empty vector.
  return std::vector<T>(a.items, a.items + a.count);
}

std::vector<std::string> texts(Array<KivString> const& a) {
  std::vector<std::string> r;
  // Goes through c_str, so a text with a zero byte inside would be cut there; the texts in these
  // tests have none.
  for (int i = 0; i < a.count; i++) r.push_back(a.items[i].c_str());
  return r;
}

TEST(RawSort, IntegersAscendingAndDescending) {
  struct Case {
    std::vector<int> in;
    bool reverse;
    std::vector<int> out;
  } cases[] = {
      {{3, 1, 2}, false, {1, 2, 3}},
      {{3, 1, 2}, true, {3, 2, 1}},
      {{}, false, {}},
      {{5}, false, {5}},
      {{2, 2, 1, 2, 1}, false, {1, 1, 2, 2, 2}},
      // Far-apart values order by comparison, not by a wrapping difference.
      {{INT_MAX, INT_MIN, 0, -1, 1}, false, {INT_MIN, -1, 0, 1, INT_MAX}},
      {{INT_MIN, INT_MAX}, true, {INT_MAX, INT_MIN}},
  };
  for (auto const& c : cases) {
    Array<int> a;
    fill(a, c.in);
    // Both bounds are inclusive, so the empty case passes 0 and -1 and must come back untouched.
    // The two flags are reverse order and ignoring case; the last argument is an optional mask
    // that is permuted along with the items.
    hsort(a, 0, a.count - 1, c.reverse, false, nullptr);
    EXPECT_EQ(items(a), c.out);
  }
}

TEST(RawSort, LargeInputIsSorted) {
  Array<int> a;
  // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence on each run
  // and a failure can be reproduced.
  unsigned x = 12345;
  for (int k = 0; k < 5000; k++) {
    x = x * 1103515245u + 12345u;
    // The shift leaves at most 24 bits, so the cast to int can't turn negative and the remainder
    // is between 0 and 99. With 5000 items over 100 possible values, long runs of equal items are
    // certain.
    a.insertAt(a.count, (int)(x >> 8) % 100);
  }
  hsort(a, 0, a.count - 1, false, false, nullptr);
  for (int k = 1; k < a.count; k++) ASSERT_LE(a.items[k - 1], a.items[k]);
}

TEST(RawSort, SubrangeOnlyAndMaskTravels) {
  Array<int> a;
  fill(a, {9, 3, 2, 1, 0});
  KivBitSet mask(5, 0);
  mask.setIntAt(1, 1, 1);  // the 3 is marked
  // Only positions 1 to 3 take part: 3, 2, 1 become 1, 2, 3, while the 9 in front and the 0 at the
  // end stay although they are out of order. The marked 3 moves from position 1 to position 3, and
  // its bit must arrive there and leave position 1 clear.
  hsort(a, 1, 3, false, false, &mask);
  EXPECT_EQ(items(a), (std::vector<int>{9, 1, 2, 3, 0}));
  EXPECT_EQ(mask.intAt(3, 1), 1);
  EXPECT_EQ(mask.intAt(1, 1), 0);
}

TEST(RawSort, RealsWithNaNDoNotHang) {
  Array<double> a;
  fill(a, {2.5, -1.0, 0.5});
  hsort(a, 0, 2, false, false, nullptr);
  EXPECT_EQ(items(a), (std::vector<double>{-1.0, 0.5, 2.5}));
  Array<double> b;
  fill(b, {3.0, NAN, 1.0, NAN, 2.0});
  // Comparisons with a NaN are false both ways, so there is no single right order to expect. The
  // test asks only that the sort ends and that the count is kept.
  hsort(b, 0, 4, false, false, nullptr);
  EXPECT_EQ(b.count, 5);
}

TEST(RawSort, TextsByFirstSignedByteThenBytes) {
  StringArray a;
  // The hex escape ends at the t, which is no hex digit, so the last text is three bytes long and
  // begins and ends with byte 233.
  for (char const* s : {"b", "A", "a", "", "\xe9t\xe9"}) a.insertAt(a.count, KivString(s));
  hsort(a, 0, a.count - 1, false, false, nullptr);
  // A byte above 127 reads as negative first and sorts before every text.
  EXPECT_EQ(texts(a), (std::vector<std::string>{"\xe9t\xe9", "", "A", "a", "b"}));
  // All five texts differ, so the reverse order is the exact mirror of the ascending one, with the
  // negative first byte now last.
  hsort(a, 0, a.count - 1, true, false, nullptr);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"b", "a", "A", "", "\xe9t\xe9"}));
}

TEST(RawSort, TextsIgnoringCase) {
  StringArray a;
  for (char const* s : {"b", "A", "c", "a"}) a.insertAt(a.count, KivString(s));
  hsort(a, 0, a.count - 1, false, true, nullptr);
  // "A" and "a" are equal when case is ignored, so their order in the first two places is left
  // open; only "b" and "c" have a fixed place.
  EXPECT_EQ(texts(a)[3], "c");
  EXPECT_EQ(texts(a)[2], "b");
}

TEST(ArrayFormat, Splitting) {
  // The text before "(" is the prefix, and inside the parentheses come the inner text, the item
  // format and the separator. What follows ")" is the suffix. Two dots directly after ")" are
  // taken out and reported by the flag, as in "{(%d,)..}" with suffix "}", while dots further on,
  // as in ">..", stay in the suffix. Without parentheses the whole text is the prefix.
  struct Case {
    char const* format;
    char const *prefix, *inner, *item, *separator, *suffix;
    bool dots;
  } cases[] = {
      {"[(%d, )]", "[", "", "%d", ", ", "]", false},
      {"(%5.2f)", "", "", "%5.2f", "", "", false},
      {"<(x=%d;)>..", "<", "x=", "%d", ";", ">..", false},
      {"{(%d,)..}", "{", "", "%d", ",", "}", true},
      {"no parenthesis", "no parenthesis", "", "", "", "", false},
  };
  for (auto const& c : cases) {
    KivString prefix, inner, item, separator, suffix;
    // Starts as true so that the cases expecting false prove that the parser writes the flag
    // itself.
    bool dots = true;
    EXPECT_EQ(parse_array_format(c.format, prefix, inner, item, separator, suffix, dots), 1);
    EXPECT_STREQ(prefix.c_str(), c.prefix) << c.format;
    EXPECT_STREQ(inner.c_str(), c.inner) << c.format;
    EXPECT_STREQ(item.c_str(), c.item) << c.format;
    EXPECT_STREQ(separator.c_str(), c.separator) << c.format;
    EXPECT_STREQ(suffix.c_str(), c.suffix) << c.format;
    EXPECT_EQ(dots, c.dots) << c.format;
  }
}

TEST(ArrayFormat, ItemFormatsByType) {
  // Integer types take %d and %x, real types %f and %g, texts %s, and a mismatch is refused. An
  // empty format or one without a conversion passes. Two conversions fail, and a lone "%" fails,
  // but a "%" left over after a complete conversion is accepted.
  struct Case {
    char const* format;
    VType type;
    bool ok;
  } cases[] = {
      {"%d", 'i', true},   {"%5x", 'I', true},  {"%f", 'i', false}, {"%5.2f", 'r', true},
      {"%g", 'R', true},   {"%d", 'r', false},  {"%s", 's', true},  {"", 'i', true},
      {"abc", 'r', true},  {"%d%d", 'i', false}, {"%d%", 'i', true}, {"%", 'i', false},
  };
  for (auto const& c : cases) EXPECT_EQ(validItemFormat(c.format, c.type), c.ok) << c.format;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sorting, searching and comparing whole arrays


namespace {

using V = std::vector<OptInt>;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class ArraySortTest : public TypedArrayTest {};

TEST_F(ArraySortTest, SortSetsTheMarkOnlyForPlainOrder) {
  struct Case {
    V in;
    int reverse, number, icase;
    V out;
    int mark;
  } cases[] = {
      {{3, 1, 2}, 0, 0, 0, {1, 2, 3}, 1},
      {{3, 1, 2}, 1, 0, 0, {3, 2, 1}, 2},
      {{3, NUL, 1}, 0, 0, 0, {1, 3, NUL}, 1},  // nulls go last
      {{3, NUL, 1}, 1, 0, 0, {NUL, 3, 1}, 2},  // and first in reverse
      {{2, 1}, 0, 1, 0, {1, 2}, 0},            // by number: no mark
      {{2, 1}, 0, 0, 1, {1, 2}, 0},            // ignoring case: no mark
  };
  for (auto const& c : cases) {
    IarrayValue* a = hold(iarray(c.in));
    // The return value tells the direction, 1 ascending and 2 descending, even where no mark is
    // set: sorting {2, 1} by number returns 1 but leaves sortOrder at 0.
    EXPECT_EQ(arraySort(a, c.reverse, c.number, c.icase, nullptr, in, nullptr, nullptr, nullptr),
              c.reverse ? 2 : 1);
    EXPECT_EQ(itemsOf(a), c.out);
    EXPECT_EQ(a->sortOrder, c.mark);
    a->release();
  }
  IarrayValue* empty = hold(iarray({}));
  // With nothing to sort the result is 0, neither direction, and the array stays unmarked.
  EXPECT_EQ(arraySort(empty, 0, 0, 0, nullptr, in, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(empty->sortOrder, 0);
  empty->release();
}

TEST_F(ArraySortTest, CompanionsAndCallbackFollowTheExchanges) {
  IarrayValue* a = hold(iarray({3, 1, 2}));
  SarrayValue* names = hold(sarray({"c", "a", "b"}));
  // The list of companions ends with a null pointer. Each companion is reordered in step with the
  // sorted array, so "c", which stood beside the 3, ends up last with it.
  Value* companions[] = {names, nullptr};
  int swaps = 0;
  // The callback may capture nothing, since it is passed as a plain function pointer; the counter
  // reaches it through the data argument.
  auto count = [](int, int, void* data) { ++*static_cast<int*>(data); };
  arraySort(a, 0, 0, 0, companions, in, nullptr, count, &swaps);
  EXPECT_EQ(itemsOf(a), (V{1, 2, 3}));
  EXPECT_EQ(textsOf(names), (std::vector<std::string>{"a", "b", "c"}));
  // The number of exchanges depends on the algorithm, so only the fact that the callback ran is
  // checked.
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(a->sortOrder, 1);
  names->release();
  a->release();
}

// The names of a collection's items in order, and their texts.
std::vector<std::string> namedItems(CollectionValue* c) {
  std::vector<std::string> r;
  for (int k = 0; k < c->size(0, -1); k++) {
    Value* v = c->store->getAt(k);
    // Joins name and text so that one vector comparison notices both a misplaced item and a name
    // that did not travel with its item.
    r.push_back(std::string(c->nameAt(k)) + "=" + v->asString(nullptr, nullptr).c_str());
  }
  return r;
}

// Collections of numbers or of dates sort by keys packed apart; the order
// is the general sort's (a callback forces that one), ties and names
// included: integers equal to reals, 64-bit integers, not-a-number and
// null values, both ways.
TEST_F(ArraySortTest, CollectionsSortByKeysInTheGeneralOrder) {
  auto numbers = [] {
    CollectionValue* c = new CollectionValue();
    for (int k = 0; k < 300; k++) {
      Value* v;
      // Mixes the kinds by k % 7 so that different types tie. Item n7 is the real 3.0 (7 * 13 %
      // 11) and n13 the integer 3 (13 * 7 % 11): they compare equal, and only their names show
      // whether both sorts leave them in the same order.
      switch (k % 7) {
        case 0: v = new RealValue(double(k * 13 % 11)); break;  // equal to an integer item
        case 1: v = new NULLValue(0); break;
        case 2: v = new BigIntValue(int64_t(k % 3) * 5000000000LL); break;
        case 3: v = new RealValue(k % 2 ? std::nan("") : 2.5); break;
        default: v = new IntValue(k * 7 % 11); break;
      }
      c->Insert(v, ("n" + std::to_string(k)).c_str(), -1, false);
    }
    return c;
  };
  auto dates = [] {
    CollectionValue* c = new ArrayValue('d');
    for (int k = 0; k < 300; k++) {
      // The fields repeat with periods 28, 3, 2 and 5, which coincide again only after 420 steps,
      // so the dates among the 300 items all differ. Days stop at 28 and so exist in each month
      // used.
      Tdatetime when{uint8_t(1 + k % 28), uint8_t(1 + k % 3), 2000 + k % 2, 0, 0, uint8_t(k % 5 * 10)};
      // Every ninth item, beginning with the first, is a null. The cast gives both branches of the
      // conditional a common pointer type.
      c->Insert(k % 9 ? static_cast<Value*>(new DateValue(when)) : new NULLValue('d'), "", -1, false);
    }
    return c;
  };
  auto noCallback = [](int, int, void*) {};
  // The unary plus turns each lambda into a function pointer; without it the two would have
  // different types and could not share the list.
  for (auto make : {+numbers, +dates}) {
    for (int reverse = 0; reverse < 2; reverse++) {
      CollectionValue* general = hold(make());
      CollectionValue* keyed = hold(make());
      // The callback does nothing, but passing one selects the general sort, whose result serves
      // as the reference for the keyed one. Both collections come from the same maker and so start
      // in the same order.
      arraySort(general, reverse, 0, 0, nullptr, in, nullptr, noCallback, nullptr);
      arraySort(keyed, reverse, 0, 0, nullptr, in, nullptr, nullptr, nullptr);
      EXPECT_EQ(namedItems(keyed), namedItems(general));
      EXPECT_EQ(keyed->sortOrder, general->sortOrder);
      keyed->release();
      general->release();
    }
  }
}

TEST_F(ArraySortTest, TextsSortCaseSensitiveAndByNumber) {
  SarrayValue* a = hold(sarray({"b", "A", "a"}));
  arraySort(a, 0, 0, 0, nullptr, in, nullptr, nullptr, nullptr);
  EXPECT_EQ(textsOf(a), (std::vector<std::string>{"A", "a", "b"}));
  SarrayValue* n = hold(sarray({"10", "9", "100"}));
  arraySort(n, 0, 1, 0, nullptr, in, nullptr, nullptr, nullptr);
  EXPECT_EQ(textsOf(n), (std::vector<std::string>{"9", "10", "100"}));
  EXPECT_EQ(n->sortOrder, 0);
  arraySort(n, 0, 0, 0, nullptr, in, nullptr, nullptr, nullptr);
  // As texts, "10" precedes "100" because it is its prefix, and both precede "9" because the first
  // characters decide.
  EXPECT_EQ(textsOf(n), (std::vector<std::string>{"10", "100", "9"}));
  a->release();
  n->release();
}

TEST_F(ArraySortTest, Search) {
  IarrayValue* a = hold(iarray({1, 2, 2, 3}));
  // The items are already in order, so the mark is set by hand; it has to agree with the real
  // order for the search to rely on it.
  a->sortOrder = 1;
  Value* two = hold(new IntValue(2));
  Value* twoHalf = hold(new RealValue(2.5));
  // No search can report -7, so finding it afterwards shows that the position was left alone.
  int position = -7;
  EXPECT_TRUE(arraySearch(a, two, position, false));
  EXPECT_EQ(position, 1);
  EXPECT_FALSE(arraySearch(a, twoHalf, position, false));
  // On a sorted array a miss still reports where the key would go: 2.5 belongs between the 2 at
  // index 2 and the 3 at index 3. On an unsorted array a miss leaves the position unchanged.
  EXPECT_EQ(position, 3);
  a->sortOrder = 0;
  position = -7;
  EXPECT_TRUE(arraySearch(a, two, position, false));
  EXPECT_EQ(position, 1);
  position = -7;
  EXPECT_FALSE(arraySearch(a, twoHalf, position, false));
  EXPECT_EQ(position, -7);
  IarrayValue* d = hold(iarray({3, 2, 2, 1}));
  d->sortOrder = 2;
  EXPECT_TRUE(arraySearch(d, two, position, false));
  // Among equal items the first is reported, in descending order as well.
  EXPECT_EQ(position, 1);
  for (Value* v : {(Value*)a, (Value*)d, two, twoHalf}) v->release();
}

TEST_F(ArraySortTest, UniqueGuessAndExtremes) {
  IarrayValue* u = hold(iarray({3, 1, 3, 2, 1}));
  Value* r = arrayUnique(u, in);
  EXPECT_EQ(itemsOf(r), (V{3, 1, 2}));
  r->release();
  IarrayValue* s = hold(iarray({1, 1, 2, 3, 3}));
  s->sortOrder = 1;
  r = arrayUnique(s, in);
  EXPECT_EQ(itemsOf(r), (V{1, 2, 3}));
  // Dropping repeats from a sorted array can't disturb its order, so the result carries the mark
  // on.
  EXPECT_EQ(static_cast<BaseArrayValue*>(r)->sortOrder, 1);
  r->release();
  arrayUniqueInPlace(s, nullptr, in);
  EXPECT_EQ(itemsOf(s), (V{1, 2, 3}));

  // Equal neighbours decide nothing: {1, 1, 2} still counts as ascending and {4, 4, 1} as
  // descending. {1, 3, 2} goes both ways and gives 0, and an empty array counts as ascending.
  struct Case {
    V items;
    int guess;
  } guesses[] = {{{1, 3, 4}, 1}, {{1, 1, 2}, 1}, {{4, 4, 1}, 2}, {{1, 3, 2}, 0}, {{}, 1}};
  for (auto const& c : guesses) {
    IarrayValue* g = hold(iarray(c.items));
    EXPECT_EQ(arrayGuessSort(g), c.guess);
    g->release();
  }

  IarrayValue* m = hold(iarray({2, 1, 1, NUL}));
  // These positions count from 1, which leaves 0 free to mean that no candidate exists. Of the two
  // equal minima in {2, 1, 1, null} the first wins, at position 2.
  EXPECT_EQ(arrayMinInd(m), 2);
  EXPECT_EQ(arrayMaxInd(m), 1);  // a null item is no candidate
  IarrayValue* nulls = hold(iarray({NUL, NUL}));
  EXPECT_EQ(arrayMinInd(nulls), 0);  // as for an empty array
  EXPECT_EQ(arrayMaxInd(nulls), 0);
  nulls->release();
  Value* low = arrayMin(m);
  EXPECT_EQ(intOf(low), 1);
  low->release();
  IarrayValue* e = hold(iarray({}));
  Value* none = arrayMin(e);
  // There is no smallest item in an empty array, so the result is a null value rather than a null
  // pointer, and it has to be released like any other.
  EXPECT_EQ(none->type, '0');
  none->release();
  IarrayValue* neg = hold(iarray({-2, 3, INT_MIN}));
  EXPECT_EQ(arrayAbs(neg), 3);
  // INT_MIN has no positive counterpart in an int, so it is expected back unchanged.
  EXPECT_EQ(itemsOf(neg), (V{2, 3, INT_MIN}));
  for (Value* v : {(Value*)u, (Value*)s, (Value*)m, (Value*)e, (Value*)neg}) v->release();
}

// Comparison masks on a sorted array come out as on an unsorted one.
TEST_F(ArraySortTest, ComparisonMasks) {
  // The expected bits hold one digit for each item. For {1, 2, 2, 2, 3} and key 2 the equal run
  // covers indexes 1 to 3, so eq gives 01110, gt only what lies behind the run and ls only what
  // lies before it. The rows with mark 0 expect the same bits without the mark.
  struct Case {
    V items;
    int mark;
    OperatorFunction op;
    int key;
    char const* bits;
  } cases[] = {
      {{1, 2, 2, 2, 3}, 1, ::gt, 2, "00001"},  {{1, 2, 2, 2, 3}, 1, ::ls, 2, "10000"},
      {{1, 2, 2, 2, 3}, 1, ::gte, 2, "01111"}, {{1, 2, 2, 2, 3}, 1, ::eq, 2, "01110"},
      {{1, 2, 2, 2, 3}, 1, ::lse, 2, "11110"}, {{1, 2, 2, 2, 3}, 0, ::gt, 2, "00001"},
      {{1, 2, 2, 2, 3}, 0, ::eq, 2, "01110"},  {{3, 2, 2, 1}, 2, ::ls, 2, "0001"},
      {{1, 2, 3}, 1, ::eq, 7, "000"},          {{1, 2, 3}, 1, ::match, 2, "000"},
  };
  for (auto const& c : cases) {
    IarrayValue* a = hold(iarray(c.items));
    a->sortOrder = c.mark;
    Value* key = hold(new IntValue(c.key));
    Value* mask = arrayCompOp(a, key, c.op);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(maskOfResult(mask)->type, 'L');
    EXPECT_EQ(bitsOf(mask), c.bits);
    mask->release();
    key->release();
    a->release();
  }
}

TEST_F(ArraySortTest, ArrayAgainstArrayAndMembership) {
  struct Case {
    V left;
    OperatorFunction op;
    V right;
    bool result;
  } cases[] = {
      {{1, 2, 3}, ::eq, {1, 2, 3}, true},
      {{1, 2}, ::eq, {1, 2, 3}, false},
      {{1, 2}, ::ls, {2, 3}, true},
      {{1, 3}, ::ls, {2, 3}, false},
  };
  for (auto const& c : cases) {
    IarrayValue* a = hold(iarray(c.left));
    IarrayValue* b = hold(iarray(c.right));
    // Two arrays give one logical instead of a mask: eq needs equal lengths, and ls needs each
    // pair to hold, so {1, 3} against {2, 3} fails on 3 < 3. The result is compared by address
    // with the shared logical and is not released.
    EXPECT_EQ(arrayCompOp(a, b, c.op), sharedLogical(c.result));
    a->release();
    b->release();
  }
  IarrayValue* set = hold(iarray({2, 3}));
  IarrayValue* probe = hold(iarray({1, 2, 5}));
  Value* m = arrayIn(set, probe);
  // One bit for each probed item: of 1, 2 and 5 only the 2 is in the set.
  EXPECT_EQ(bitsOf(m), "010");
  m->release();
  set->sortOrder = 1;
  IarrayValue* twice = hold(iarray({2, 2, 3}));
  twice->sortOrder = 1;
  m = arrayIn(set, twice);
  // With both arrays marked as sorted, the two 2s must both match the single 2 of the set; moving
  // past a set item after its first match would lose the second.
  EXPECT_EQ(bitsOf(m), "111");
  m->release();
  Value* two = hold(new IntValue(2));
  Value* seven = hold(new IntValue(7));
  EXPECT_EQ(arrayIn(set, two), sharedLogical(true));
  EXPECT_EQ(arrayIn(set, seven), sharedLogical(false));
  for (Value* v : {(Value*)set, (Value*)probe, (Value*)twice, two, seven}) v->release();
}

TEST_F(ArraySortTest, ElementwiseGenericAndInPlace) {
  IarrayValue* a = hold(iarray({1, 2, 3}));
  IarrayValue* b = hold(iarray({10, 20}));
  a->sortOrder = 1;
  // The result is the array itself, so it brings no further reference to release. The third item
  // has no partner in the shorter array and keeps its value.
  EXPECT_EQ(arrayInplaceOp(a, b, ::add), a);
  EXPECT_EQ(itemsOf(a), (V{11, 22, 3}));
  // Changed items need no longer be in order, as 11, 22, 3 shows, so the mark must go; a search
  // trusting a stale mark could miss items.
  EXPECT_EQ(a->sortOrder, 0);
  RealValue* half = hold(new RealValue(0.5));
  Value* r = arrayMakeOp(a, half, ::sub);  // results kept as computed
  ASSERT_NE(r, nullptr);
  // Subtracting a real from integers gives a real array, so 11 - 0.5 stays 10.5 instead of being
  // rounded back to an integer.
  EXPECT_EQ(r->type, 'R');
  EXPECT_EQ(static_cast<RarrayValue*>(r)->item(0), 10.5);
  EXPECT_EQ(static_cast<RarrayValue*>(r)->item(2), 2.5);
  r->release();
  Value* n = arrayNeq(a, b);
  EXPECT_EQ(n, sharedLogical(true));
  for (Value* v : {(Value*)a, (Value*)b, (Value*)half}) v->release();
}

TEST_F(ArraySortTest, IterationLevels) {
  IarrayValue* a = hold(iarray({5, 6}));
  // Starting an iteration opens a loop level on the array itself, and the caller closes it with
  // arrayUpLevel; the two starts on this array are matched by two such calls.
  Value* v = arrayFirstItem(a, nullptr);
  EXPECT_EQ(intOf(v), 5);
  v->release();
  v = arrayNextItem(a, nullptr);
  EXPECT_EQ(intOf(v), 6);
  v->release();
  EXPECT_EQ(arrayCurrentIndex(a) + 1, 2);
  Value* inner = arrayFirstItem(a, nullptr);  // a nested loop has its own level
  EXPECT_EQ(arrayCurrentIndex(a), 0);
  inner->release();
  arrayUpLevel(a);
  // Closing the inner level brings back the outer position, which the nested loop left untouched.
  EXPECT_EQ(arrayCurrentIndex(a), 1);
  EXPECT_EQ(arrayNextItem(a, nullptr), nullptr);
  arrayUpLevel(a);
  EXPECT_EQ(a->loopLevel, 0);
  IarrayValue* e = hold(iarray({}));
  EXPECT_EQ(arrayFirstItem(e, nullptr), nullptr);
  // An empty array gives no first item and opens no level, so there is nothing to close.
  EXPECT_EQ(e->loopLevel, 0);
  EXPECT_EQ(arrayObjInfo(e), KivString("(0 elements)"));
  e->release();
  a->release();
}

// An interrupt raised before a sort leaves the items where they were and no
// sorted mark, on the raw path, the general path (nulls, companions) and
// the multi-key sort of table rows.
TEST_F(ArraySortTest, InterruptStopsSorting) {
  sigQuit = 1;
  IarrayValue* plain = hold(iarray({3, 1, 2}));
  IarrayValue* nulls = hold(iarray({3, NUL, 1}));
  SarrayValue* names = hold(sarray({"c", "a", "b"}));
  Value* companions[] = {names, nullptr};
  arraySort(plain, 0, 0, 0, nullptr, in, nullptr, nullptr, nullptr);
  arraySort(nulls, 0, 0, 0, companions, in, nullptr, nullptr, nullptr);
  IarrayValue* key = hold(iarray({3, 1, 2}));
  // The key list ends with an entry whose array is null.
  KeyAttr keys[] = {{key, 0, 0, 0, 0}, {nullptr, 0, 0, 0, 0}};
  MultyKeyQuickSort(keys, 0, 2, 0, 0, 0, 0, 0, in);
  // The flag is global and would stop the sorts of later tests too, so it is lowered before
  // anything is checked.
  sigQuit = 0;
  EXPECT_EQ(itemsOf(plain), (V{3, 1, 2}));
  EXPECT_EQ(plain->sortOrder, 0);
  EXPECT_EQ(itemsOf(nulls), (V{3, NUL, 1}));
  EXPECT_EQ(textsOf(names), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(nulls->sortOrder, 0);
  EXPECT_EQ(itemsOf(key), (V{3, 1, 2}));
  for (Value* v : {(Value*)plain, (Value*)nulls, (Value*)names, (Value*)key}) v->release();
}

// An integer array that counts the item comparisons asked of it and of the
// arrays made empty from it, and raises the interrupt at a given count.
class CountingIarray : public IarrayValue {
 public:
  // Shared by all instances, so that comparisons made on working arrays count together with those
  // on the original.
  static long comparisons;
  static long interruptAt;  // 0: never

  CountingIarray() : IarrayValue(0, 0) {}
  int compare(int i, int j, int reverse, int number, int icase) override {
    counted();
    return IarrayValue::compare(i, j, reverse, number, icase);
  }
  int compareKey(int i, Value* key) override {
    counted();
    return IarrayValue::compareKey(i, key);
  }
  using IarrayValue::compareKey;
  // Returns the counting class rather than the base, otherwise comparisons on arrays created
  // during the work would go unnoticed.
  Value* makeEmpty() override { return new CountingIarray(); }

 private:
  static void counted() {
    // The count is raised before the test, so it is at least 1 and an interruptAt of 0 never
    // matches. Testing for equality raises the flag once, not again on each later comparison.
    if (++comparisons == interruptAt) sigQuit = 1;
  }
};
long CountingIarray::comparisons = 0;
long CountingIarray::interruptAt = 0;

// n items, every value twice, in a scattered order.
CountingIarray* scattered(int n) {
  CountingIarray* a = new CountingIarray();
  // The last remainder keeps the items between 0 and n / 2 - 1, which the table of seen values in
  // the test relies on. For n = 4096, index 1 gives 7919 % 2048 = 1775.
  for (int k = 0; k < n; k++) a->items->insertAt(a->items->count, int(k * 7919LL % 1000003) % (n / 2));
  return a;
}

// Unique of an unsorted array keeps the first appearance of each item in
// order, with comparisons in the order of n log n rather than n squared.
TEST_F(ArraySortTest, UniqueOfUnsortedItemsIsNearLinear) {
  const int n = 4096, log2n = 12;
  CountingIarray* a = hold(scattered(n));
  V expected;
  std::vector<bool> seen(n / 2, false);
  for (int k = 0; k < n; k++) {
    int x = a->item(k);
    if (!seen[size_t(x)]) expected.push_back(x);
    seen[size_t(x)] = true;
  }
  CountingIarray::comparisons = 0;
  Value* r = arrayUnique(a, in);
  EXPECT_EQ(itemsOf(r), expected);
  // The bound is 8 * 4096 * 12 = 393216 comparisons, while comparing each item with each other one
  // would take millions. The factor 8 leaves room for the method used.
  EXPECT_LE(CountingIarray::comparisons, 8L * n * log2n);
  r->release();
  a->release();
}

// An interrupt that arrives while Unique compares stops it at once; the
// interrupted work gives no result.
TEST_F(ArraySortTest, InterruptStopsUnique) {
  const int n = 4096;
  CountingIarray* a = hold(scattered(n));
  CountingIarray::comparisons = 0;
  CountingIarray::interruptAt = 1000;
  Value* r = arrayUnique(a, in);
  // Read before the checks below, since comparing items could add to the shared counter.
  long made = CountingIarray::comparisons;
  CountingIarray::interruptAt = 0;
  sigQuit = 0;
  // The work needn't stop on the very comparison that raises the flag; up to two more per item,
  // 9192 in all, are allowed.
  EXPECT_LE(made, 1000L + 2 * n);
  EXPECT_EQ(r, nullptr);
  a->release();
}

}  // namespace
