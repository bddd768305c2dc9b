/*
 * The tests here drive CollectionValue, an ordered list of items with optional names, through
 * inserting, renaming, indexing, sorting, copying, iterating and conversion, and write it to
 * packets and read it back. Most of them build a small collection, change it and compare the text
 * that items() makes of it, in which a named item shows as name=value and an unnamed one as its
 * value alone. The fixture supplies the interpreter `in`, and output() hands over the messages
 * reported since it was last called, so a test that expects errors has to read them in step.
 * Values taken through hold() carry a reference that the test gives back at its end.
 */
#include <climits>
#include <string>
#include <vector>

#include "tests/arrays/array_fixture.h"
#include "values/packets.h"

namespace {

class CollectionTest : public ArrayTest {
 protected:
  // Looks up every name and tells the item it finds.
  static std::string lookup(CollectionValue* c, std::vector<char const*> const& names) {
    // The results are joined by commas in the order asked for, with "-" for a name that is not
    // found, so one string comparison covers several lookups. For the names x and x3, where x
    // holds 4 and x3 is missing, the text is "4,-".
    std::string text;
    for (char const* name : names) {
      Value* item = c->at(name);
      if (!text.empty()) text += ",";
      text += item ? std::to_string(int32Of(item)) : "-";
      releaseValue(item);
    }
    return text;
  }
};

}  // namespace

TEST_F(CollectionTest, RepeatedNamesGetGeneratedNames) {
  CollectionValue* c = hold(new CollectionValue());
  // Position -1 appends. With the last argument false a name already taken is not an error: the
  // new item gets the name with the first free number, so three inserts of x give x, x1 and x2.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(c->Insert(new IntValue(k), "x", -1, false), 1);
  EXPECT_EQ(items(c), "x=1,x1=2,x2=3");
  // With the last argument true the item bearing the name gives way to the new one. The new item
  // still goes to the position asked for, here the end, so x moves from first to last.
  EXPECT_EQ(c->Insert(new IntValue(4), "x", -1, true), 1);
  EXPECT_EQ(items(c), "x1=2,x2=3,x=4");
  EXPECT_EQ(lookup(c, {"x", "x1", "x2", "x3"}), "4,2,3,-");
  // getNewName only proposes a name. With x, x1 and x2 in use the next free one is x3.
  EXPECT_EQ(c->store->getNewName("x"), "x3");
  // Replacing an item by itself keeps it alive.
  Value* four = c->at("x");
  // The item is already in the list at the last place. Replacing it at position 0 therefore moves
  // it to the front, and the list still has three items.
  EXPECT_EQ(c->Insert(four, "x", 0, true), 1);
  four->release();
  EXPECT_EQ(items(c), "x=4,x1=2,x2=3");
  c->release();
}

TEST_F(CollectionTest, InsertPositions) {
  CollectionValue* c = ints({1, 2});
  IntValue* x = hold(new IntValue(9));
  EXPECT_EQ(c->Insert(x, "", 0, false), 1);
  // Insert positions count from 0, while the message gives the valid range counted from 1. After
  // the insert above the list has three items, so 4 lies beyond the end.
  EXPECT_EQ(c->Insert(x, "", 4, false), 0);
  EXPECT_EQ(output(), " Error> index 4 out of range [1:3]\n");
  EXPECT_EQ(c->Insert(x, "", -2, false), 0);
  output();
  EXPECT_EQ(items(c), "9,1,2");
  // One reference is the test's own and one belongs to the list. The two refused inserts must not
  // have taken any, or the count would be 4.
  EXPECT_EQ(x->refcount, 2);
  x->release();
  c->release();
}

TEST_F(CollectionTest, ExchangeAndRename) {
  CollectionValue* c = hold(new CollectionValue());
  c->Insert(new IntValue(1), "a", -1, false);
  c->Insert(new IntValue(2), "b", -1, false);
  c->Insert(new IntValue(3), "", -1, false);
  // An exchange moves the names along with the items, and the name lookup has to follow, which is
  // why each exchange is checked both by order and by name.
  c->swap(0, 1, 0, nullptr);
  EXPECT_EQ(items(c), "b=2,a=1,3");
  EXPECT_EQ(lookup(c, {"a", "b"}), "1,2");
  // Here a named item changes places with an unnamed one, so the name has to move to the other
  // position and leave none behind.
  c->swap(1, 2, 0, nullptr);
  EXPECT_EQ(items(c), "b=2,3,a=1");
  EXPECT_EQ(lookup(c, {"a"}), "1");
  // name2index counts from 1, whereas swap and rename take positions from 0. The item a, now at
  // position 2 for swap, is therefore reported as 3.
  EXPECT_EQ(c->name2index("a", -1), 3);

  EXPECT_EQ(c->rename(1, "b"), 0);  // another item bears it
  EXPECT_EQ(c->rename(0, "b"), 1);  // its own name
  EXPECT_EQ(c->rename(1, "c"), 1);  // an unnamed item gets a name
  EXPECT_EQ(c->rename(7, "d"), 0);
  EXPECT_EQ(items(c), "b=2,c=3,a=1");
  EXPECT_EQ(lookup(c, {"a", "b", "c"}), "1,2,3");
  c->release();
}

TEST_F(CollectionTest, NamesThroughIndices) {
  CollectionValue* c = hold(new CollectionValue());
  Value* a = hold(new StringValue("a"));
  Value* five = hold(new IntValue(5));
  EXPECT_EQ(c->setIndValue(a, five, in), 1);  // a missing name appends
  EXPECT_EQ(items(c), "a=5");
  Value* got = c->At(a, in);
  // The collection stores the value itself and not a copy, so the lookup gives back the very same
  // object.
  EXPECT_EQ(got, five);
  got->release();

  Value* missing = hold(new StringValue("zz"));
  got = c->At(missing, in);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->type, '0');  // a null value, not a failure
  got->release();

  // A path of missing names creates each level.
  Value* p = hold(new StringValue("p"));
  Value* q = hold(new StringValue("q"));
  Value* path[3] = {p, q, a};
  EXPECT_EQ(c->setIndValue(3, path, five, in), 1);
  Value* deep = c->At(3, path, in);
  EXPECT_EQ(deep, five);
  releaseTemp(deep);
  Value* level = c->at("p");
  EXPECT_EQ(level->type, 'c');
  Value* inner = level->at("q");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(items(inner), "a=5");
  inner->release();
  level->release();

  // On the way to an assignment's target a missing name becomes a level.
  in->instrFlags = 0x80;
  got = c->At(missing, in);
  in->instrFlags = 0;
  EXPECT_EQ(got->type, 'c');
  got->release();
  // The place after a and p shows that the first, plain lookup of zz stored nothing: it ran before
  // p was added and would have put zz at 2.
  EXPECT_EQ(c->name2index("zz", -1), 3);

  // A single character serves as a name in the same way as a string of length one.
  Value* ch = hold(new CharValue('a'));
  got = c->At(ch, in);
  EXPECT_EQ(got, five);
  got->release();

  Value* attlist = hold(new StringValue("attlist"));
  // This name reaches the attribute list instead of an item, and a list is there although the test
  // has not set one.
  got = c->At(attlist, in);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, c->attlist);
  got->release();
  for (Value* v : {(Value*)c, a, five, missing, p, q, ch, attlist}) v->release();
}

TEST_F(CollectionTest, SeveralIndices) {
  CollectionValue* outer = hold(new CollectionValue());
  for (CollectionValue* part : {ints({1, 2, 3}), ints({4, 5, 6})}) {
    // The name depends on the number of items so far: the first part goes in as x, the second as
    // y. The outer collection then holds each part by its own reference, so the test can drop its
    // own.
    outer->Insert(part, outer->store->count ? "y" : "x", -1, false);
    part->release();
  }
  Value* all = hold(range(1, INT_MAX));
  Value* two = hold(new IntValue(2));
  Value* idx[2] = {all, two};
  // The first index picks items of the outer collection and the second is applied to each item
  // picked. The open range takes both x and y, position 2 gives 2 and 5, and the outer names stay
  // with the results.
  Value* r = outer->At(2, idx, in);
  EXPECT_EQ(items(r), "x=2,y=5");
  r->release();
  Value* nine = hold(new IntValue(9));
  Value* bad[2] = {nine, two};
  EXPECT_EQ(outer->At(2, bad, in), nullptr);
  EXPECT_EQ(output(), " Error> index 9 out of range [1:2]\n");
  // Position 2 exists but 3 does not. One bad position among several refuses the whole lookup, and
  // the message then names no single index.
  Value* positions = hold(new PositionsIndex({2, 3}));
  Value* wrong[2] = {positions, two};
  EXPECT_EQ(outer->At(2, wrong, in), nullptr);
  EXPECT_EQ(output(), " Error> index out of range\n");
  for (Value* v : {(Value*)outer, all, two, nine, positions}) v->release();
}

TEST_F(CollectionTest, SetAtBeyondTheEndFillsWithNulls) {
  CollectionValue* c = ints({1, 2});
  Value* v = hold(new IntValue(7));
  // set_at counts from 1 and extends the list when needed. Storing at 5 in a list of two makes
  // positions 3 and 4 null.
  EXPECT_EQ(c->set_at(5, v), 1);
  EXPECT_EQ(items(c), "1,2,null,null,7");
  // isNull counts from 0, so 2 and 3 are the two filled places and 4 is the stored 7.
  EXPECT_TRUE(c->isNull(2) && c->isNull(3));
  EXPECT_FALSE(c->isNull(4));
  EXPECT_EQ(c->set_at(0, v), 0);
  // A negative position counts back from the last item: with five items, -1 means 5 - 1 = 4, which
  // replaces the second null.
  EXPECT_EQ(c->set_at(-1, v), 1);  // the item before the last
  EXPECT_EQ(items(c), "1,2,null,7,7");
  v->release();
  c->release();
}

TEST_F(CollectionTest, NullsSortLast) {
  CollectionValue* c = hold(new CollectionValue());
  c->Insert(new NULLValue(0), "", -1, false);
  c->Insert(new IntValue(2), "", -1, false);
  c->Insert(new IntValue(1), "", -1, false);
  // The items are null, 2 and 1, and compare takes two positions counted from 0. A positive result
  // puts the first of them later.
  EXPECT_EQ(c->compare(0, 1, 0, 0, 0), 1);
  EXPECT_EQ(c->compare(1, 0, 0, 0, 0), -1);
  EXPECT_EQ(c->compare(0, 1, 1, 0, 0), -1);  // descending: nulls first
  EXPECT_EQ(c->compare(2, 1, 0, 0, 0), -1);
  EXPECT_EQ(c->compare(1, 1, 0, 0, 0), 0);
  c->release();
}

TEST_F(CollectionTest, CopiesAndAppending) {
  CollectionValue* c = hold(new CollectionValue());
  c->Insert(new IntValue(1), "a", -1, false);
  c->Insert(new IntValue(2), "", -1, false);
  Value* copy = hold(c->makeCopy());
  EXPECT_EQ(items(copy), "a=1,2");
  Value* first = c->at(1, nullptr);
  Value* copied = copy->at(1, nullptr);
  // The copy holds copies of the items, not the same objects.
  EXPECT_NE(first, copied);
  releaseTemp(first);
  releaseTemp(copied);
  // The source grows while it is being read, so the append has to stop after the two items present
  // at the start. The second a clashes with the first and becomes a1.
  EXPECT_EQ(c->appendAssign(c, false, in), c);  // doubles itself
  EXPECT_EQ(items(c), "a=1,2,a1=1,2");
  CollectionValue* shared = c->makeIncRefCopy();
  shared->incRef();
  EXPECT_EQ(items(shared), "a=1,2,a1=1,2");
  Value* three = hold(new IntValue(3));
  // The extra reference makes the collection count as shared, so append must leave it alone and
  // put the new item into a copy. The two releases below give back this reference and the one from
  // hold().
  copy->incRef();
  Value* r = copy->append(three);  // shared: appends to a copy
  EXPECT_NE(r, copy);
  EXPECT_EQ(items(r), "a=1,2,3");
  EXPECT_EQ(items(copy), "a=1,2");
  r->release();
  copy->release();
  for (Value* v : {(Value*)c, copy, (Value*)shared, three}) v->release();
}

TEST_F(CollectionTest, Packets) {
  addClass("collection", 'c');
  addClass("int", 'i');
  addClass("string", 's');
  CollectionValue* c = hold(new CollectionValue());
  c->Insert(new IntValue(5), "n", -1, false);
  CollectionValue* seven = ints({7});
  c->Insert(seven, "", -1, false);
  seven->release();
  c->sortOrder = 2;  // 5 after the collection {7}, by the type order
  Value* tag = hold(new StringValue("t"));
  Value* note = hold(new StringValue("note"));
  c->attlist = (new CollectionValue())->incRef();
  c->attlist->setIndValue(tag, note, in);

  char* out = nullptr;
  int n = packet_from_value(out, c);
  // The bytes are spelled out because a round trip alone would still pass if the writer and the
  // reader changed in the same way.
  std::vector<unsigned char> want = {1,                                   // attribute list follows
                                     'c', 0, 0, 0, 0, 1, 0, 0, 0,         // the list: one item
                                     't', 0, 0, 's', 0, 0, 0, 4, 0, 0, 0, 'n', 'o', 't', 'e',
                                     'c', 0, 0, 0, 2, 2, 0, 0, 0,         // sorted, two items
                                     'n', 0, 0, 'i', 0, 0, 0, 5, 0, 0, 0,
                                     0, 0, 'c', 0, 0, 0, 0, 1, 0, 0, 0,   // unnamed, a collection
                                     0, 0, 'i', 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(std::vector<unsigned char>(out, out + n), want);

  int used = 0;
  Value* back = value_from_packet(out, n, used, in);
  ASSERT_NE(back, nullptr);
  // The value read from a packet comes without a reference, so the test takes one before using it
  // and releases it at the end.
  back->incRef();
  EXPECT_EQ(used, n);
  EXPECT_EQ(items(back), "n=5,[7]");
  EXPECT_EQ(static_cast<CollectionValue*>(back)->sortOrder, 2);  // the items hold it
  ASSERT_NE(back->attlist, nullptr);
  EXPECT_EQ(items(back->attlist), "t=note");
  char* again = nullptr;
  EXPECT_EQ(packet_from_value(again, back), n);
  EXPECT_EQ(memcmp(again, out, (size_t)n), 0);
  delete[] again;

  // Each shorter beginning of the packet, from no bytes to all but the last, has to be refused.
  // The copy has exactly k bytes, so a read past its end is noticed.
  for (int k = 0; k < n; ++k) {
    std::vector<char> cut(out, out + k);
    EXPECT_EQ(value_from_packet(cut.data(), k, used, in), nullptr) << k;
  }
  // Any single corrupted byte gives a value or a refusal, never a read
  // outside the packet (the address checker watches the exact-size copy).
  for (int k = 0; k < n; ++k) {
    for (unsigned char bad : {0x00, 0x7f, 0xff}) {
      std::vector<char> broken(out, out + n);
      broken[(size_t)k] = (char)bad;
      Value* v = value_from_packet(broken.data(), n, used, in);
      if (v) {
        EXPECT_LE(used, n);
        // Taking a reference and giving it back frees a value that nobody holds yet.
        v->incRef();
        v->release();
      }
    }
  }
  // The damaged packets may have left messages. They are dropped here so that the exact comparison
  // below sees only its own.
  output();
  delete[] out;

  // A count far beyond the bytes present is refused before anything is read.
  unsigned char const huge[] = {0, 'c', 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0};
  EXPECT_EQ(value_from_packet(reinterpret_cast<char const*>(huge), sizeof huge, used, in), nullptr);
  EXPECT_EQ(output(), " Error> malformed value packet\n");
  // A repeated name read back becomes a generated name.
  unsigned char const twice[] = {0, 'c', 0, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 'i', 0, 0, 0, 1, 0, 0, 0,
                                 'x', 0, 0, 'i', 0, 0, 0, 2, 0, 0, 0};
  Value* named = value_from_packet(reinterpret_cast<char const*>(twice), sizeof twice, used, in);
  ASSERT_NE(named, nullptr);
  named->incRef();
  EXPECT_EQ(items(named), "x=1,x1=2");
  named->release();
  // Collections nested beyond the bound are refused.
  std::vector<char> deep;
  for (int k = 0; k < 100; ++k) {
    char level[] = {0, 'c', 0, 0, 0, 0, 1, 0, 0, 0, 0};
    deep.insert(deep.end(), level, level + sizeof level);
  }
  // The innermost collection is empty and closes the chain properly, which leaves the depth as the
  // only ground for refusing the packet.
  char last[] = {0, 'c', 0, 0, 0, 0, 0, 0, 0, 0};
  deep.insert(deep.end(), last, last + sizeof last);
  EXPECT_EQ(value_from_packet(deep.data(), (int)deep.size(), used, in), nullptr);
  EXPECT_EQ(output(), " Error> value packet nested too deeply\n");
  for (Value* v : {(Value*)c, back, tag, note}) v->release();
}

TEST_F(CollectionTest, ValuesListHoldsItsItems) {
  Values list(2);
  IntValue* a = hold(new IntValue(1));
  list.InsertAt(0, a);
  list.InsertAt(1, new IntValue(2));
  // The list takes its own reference beside the one from hold(), and Delete gives it back, which
  // the count of 1 below shows.
  EXPECT_EQ(a->refcount, 2);
  Values* copy = list.makeCopy();
  EXPECT_EQ(copy->count, 2);
  EXPECT_NE(copy->getAt(0), a);
  EXPECT_EQ(intOf(copy->getAt(1)), 2);
  delete copy;
  list.Delete(0);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(list.getAt(5), nullptr);
  a->release();
}

// A collection is iterated like every array: one level per getFirstItem,
// closed by upLevel; an empty collection opens no level.
TEST_F(CollectionTest, IterationLevels) {
  CollectionValue* c = ints({5, 6});
  Value* item = c->getFirstItem(nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(int32Of(item), 5);
  releaseTemp(item);
  item = c->getNextItem(nullptr);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(int32Of(item), 6);
  // The current index counts from 0, so the second item reports 1.
  EXPECT_EQ(c->getCurrentIndex(), 1);
  releaseTemp(item);
  // Running out of items does not close the level. That is left to upLevel, and only then is
  // loopLevel back at 0.
  EXPECT_EQ(c->getNextItem(nullptr), nullptr);
  c->upLevel();
  EXPECT_EQ(c->loopLevel, 0);
  CollectionValue* empty = hold(new CollectionValue());
  EXPECT_EQ(empty->getFirstItem(nullptr), nullptr);
  EXPECT_EQ(empty->loopLevel, 0);
  empty->release();
  c->release();
}

// Conversions to typed arrays: items in order, names dropped, ranges
// expanded either way, an open range refused.
TEST_F(CollectionTest, ConversionsToTypedArrays) {
  CollectionValue* c = hold(new CollectionValue());
  c->Insert(new IntValue(4), "a", -1, false);
  c->Insert(new RangeValue(3, 1), "", -1, false);
  c->Insert(new RealValue(2.9), "", -1, false);
  // The range from 3 down to 1 adds 3, 2 and 1, and the real 2.9 is cut to 2, not rounded.
  Value* ints = c->asIarrayValue(nullptr);
  ASSERT_NE(ints, nullptr);
  ints->incRef();
  EXPECT_EQ(ints->type, 'I');
  EXPECT_EQ(std::string(ints->asString(nullptr, nullptr).c_str()), "{ 4,3,2,1,2 }");
  ints->release();
  c->Insert(new RangeValue(1, INT32_MAX), "", -1, false);
  // The range up to INT32_MAX counts as open and has no end to expand to. The refusal leaves the
  // four items of the collection in place.
  EXPECT_EQ(c->asIarrayValue(nullptr), nullptr);
  EXPECT_EQ(c->store->count, 4);
  c->release();
}

// Renames, exchanges and deletions across many names keep every lookup in
// step with the order of the items.
TEST_F(CollectionTest, ManyNamesThroughRenamesExchangesAndDeletions) {
  CollectionValue* c = hold(new CollectionValue());
  const int n = 3000;
  for (int k = 0; k < n; ++k) c->Insert(new IntValue(k), ("k" + std::to_string(k)).c_str(), -1, false);
  // Even numbers get the prefix r and odd ones keep k, so the right name of any item can later be
  // told from its value alone.
  for (int k = 0; k < n; k += 2) EXPECT_EQ(c->store->rename(("k" + std::to_string(k)).c_str(), ("r" + std::to_string(k)).c_str()), true);
  for (int k = 0; k + 1 < n; k += 3) c->swap(k, k + 1, 0, nullptr);
  // Deleting from the end downwards keeps the lower positions valid. It starts at 2999 and ends at
  // 4, which removes 600 items, a fifth of the 3000.
  for (int k = n - 1; k >= 0; k -= 5) c->store->Delete(k);
  int count = 0;
  for (int pos = 0; pos < c->store->count; ++pos) {
    char const* name = c->store->KeyAt(pos);
    Value* item = c->at(name);
    ASSERT_NE(item, nullptr) << name;
    int value = int32Of(item);
    releaseValue(item);
    EXPECT_EQ(std::string(name), (value % 2 ? "k" : "r") + std::to_string(value));
    EXPECT_EQ(c->store->KeyIndex(name), pos);
    ++count;
  }
  EXPECT_EQ(count, n - n / 5);
  // The name index has to shrink with the items. An entry left over from a rename or a deletion
  // would make it larger than the count.
  EXPECT_EQ(c->store->nameIndex.count, count);
  EXPECT_EQ(c->at("k0"), nullptr);
  c->release();
}
