/*
 * Checks string arrays: joining, inserting and deleting, packets, text forms, conversions,
 * indexing and pattern matching. The fixture's sarray builds an array in which nullptr marks a
 * null item, and textsOf reads it back with nulls shown as <null>, so a null and an empty text
 * stay apart in the comparisons. Null marks are kept beside the texts, so several tests check that
 * the two move together when items are shifted, dropped or sent through a packet.
 */
#include "tests/arrays/typed_fixture.h"
#include "objects/miscobjects.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

namespace {

using T = std::vector<std::string>;

class SarrayTest : public TypedArrayTest {};

TEST_F(SarrayTest, ConcatenationTable) {
  SarrayValue* abc = hold(sarray({"a", "b", "c"}));
  SarrayValue* xy = hold(sarray({"x", nullptr}));
  // Items are joined in pairs and the longer length wins, unlike the sum of real arrays: "c" has
  // no partner and stays as it is, while a null partner makes the item null.
  Value* r = abc->add(xy);
  EXPECT_EQ(textsOf(r), (T{"ax", "<null>", "c"}));
  r->release();
  SarrayValue* a = hold(sarray({"a"}));
  IarrayValue* nums = hold(iarray({1, 2}));
  r = a->add(nums);
  EXPECT_EQ(textsOf(r), (T{"a1", "2"}));
  r->release();
  for (Value* v : {(Value*)abc, (Value*)xy, (Value*)a, (Value*)nums}) v->release();
}

TEST_F(SarrayTest, InsertDeleteKeepNullMarks) {
  SarrayValue* a = hold(sarray({"p", nullptr}));
  SarrayValue* b = hold(sarray({nullptr, "q"}));
  // Inserting at 0 puts the items of b first, and the null mark of a has to move from place 1 to
  // place 3.
  EXPECT_EQ(a->Insert(b, "", 0, false), 1);
  EXPECT_EQ(textsOf(a), (T{"<null>", "q", "p", "<null>"}));
  EXPECT_EQ(a->Delete(0, 2, 0), 1);
  EXPECT_EQ(textsOf(a), (T{"p", "<null>"}));
  Value* seven = hold(new IntValue(7));
  EXPECT_EQ(a->set_at(5, seven), 0);  // only a string grows the array
  EXPECT_EQ(output(), " Error> index 5 out of range [1:2]\n");
  IarrayValue* nums = hold(iarray({1}));
  EXPECT_EQ(a->Insert(nums, "", 0, false), 0);  // another kind of array
  nums->release();
  seven->release();
  a->release();
  b->release();
}

TEST_F(SarrayTest, PacketsMarkNullsByLength) {
  SarrayValue* a = hold(sarray({"ab", nullptr, ""}));
  std::string bytes = packetOf(a);
  // After 9 bytes of header each item is a 4-byte length and its text: 4 + 2 for "ab", then a
  // length of -1 for the null and of 0 for the empty text.
  ASSERT_EQ(bytes.size(), 9u + 6 + 4 + 4);
  EXPECT_EQ(bytes.substr(0, 9), std::string("S\0\0\0\0\3\0\0\0", 9));
  EXPECT_EQ(bytes.substr(9), std::string("\2\0\0\0ab\xff\xff\xff\xff\0\0\0\0", 14));
  SarrayValue* b = hold(sarray({}));
  PacketReader r(bytes.data(), (int)bytes.size());
  ASSERT_TRUE(b->from_bin_packet(r));
  EXPECT_EQ(textsOf(b), (T{"ab", "<null>", ""}));
  // 14 bytes end inside the first item: its length says 2, but just the "a" is there.
  std::string cut = bytes.substr(0, 14);
  PacketReader rc(cut.data(), (int)cut.size());
  EXPECT_FALSE(b->from_bin_packet(rc));
  output();
  a->release();
  b->release();
}

// A sorted mark read back stays only where the items keep it in the order
// of compare (a null item after every text).
TEST_F(SarrayTest, StoredMarkKeptOnlyWhereTheItemsHoldIt) {
  // 1 marks ascending and 2 descending order. "10" comes before "9" because texts are compared by
  // character, and "B" before "a" because capitals have lower codes. Equal neighbours do not break
  // an order. A null goes last when ascending, so it must go first when descending.
  struct Case {
    std::vector<char const*> items;
    int stored, kept;
  } cases[] = {
      {{"\xC3\xA9", "", "a", "b"}, 1, 1},  // a first byte of 0x80 or more comes first
      {{"b", "a", "\xE9"}, 2, 2},
      {{"9", "10"}, 1, 0},                  // the order of a sort by number
      {{"a", "B"}, 1, 0},                   // without case
      {{"b", "a"}, 1, 0},
      {{"a", nullptr}, 1, 1},
      {{nullptr, "a"}, 1, 0},
      {{nullptr, "a"}, 2, 2},
      {{"x", "x"}, 2, 2},
      {{"a", "ab", "b"}, 1, 1},
  };
  for (Case const& c : cases) {
    SarrayValue* a = hold(sarray(c.items));
    // Set by hand, without a sort, so that the packet can carry a mark its items do not bear out.
    a->sortOrder = c.stored;
    std::string bytes = packetOf(a);
    SarrayValue* b = hold(sarray({}));
    PacketReader r(bytes.data(), (int)bytes.size());
    ASSERT_TRUE(b->from_bin_packet(r));
    EXPECT_EQ(b->sortOrder, c.kept) << c.items.size() << " items, stored " << c.stored;
    a->release();
    b->release();
  }
  IarrayValue* n = hold(iarray({3, 1}));
  n->sortOrder = 1;
  std::string bytes = packetOf(n);
  IarrayValue* m = hold(iarray({}));
  PacketReader r(bytes.data(), (int)bytes.size());
  ASSERT_TRUE(m->from_bin_packet(r));
  EXPECT_EQ(m->sortOrder, 0);
  n->release();
  m->release();
}

TEST_F(SarrayTest, TextFormsAndConversions) {
  SarrayValue* a = hold(sarray({"a\"b", nullptr}));
  EXPECT_EQ(written(a, "s", nullptr, nullptr, false, RW_KIV), "{\"a\\\"b\",null}");
  EXPECT_EQ(written(a, "s", nullptr, nullptr, false, RW_TEXT), "a\"b\nnull\n");
  // Several texts give a logical array of two dimensions, one row per text (2 by 4 here); a single
  // text gives a plain row of bits.
  SarrayValue* bits = hold(sarray({"0101", "0011"}));
  Value* l = bits->asLarrayValue(nullptr);
  EXPECT_EQ(l->size(0, 0), 2);
  EXPECT_EQ(l->size(1, 0), 4);
  l->release();
  SarrayValue* one = hold(sarray({"0101"}));
  l = one->asLarrayValue(nullptr);
  EXPECT_EQ(bitsOf(l), "0101");
  l->release();
  SarrayValue* nums = hold(sarray({"12", "x"}));
  Value* i = nums->asIarrayValue(nullptr);
  EXPECT_EQ(itemsOf(i), (std::vector<OptInt>{12, NUL}));
  i->release();
  for (Value* v : {(Value*)a, (Value*)bits, (Value*)one, (Value*)nums}) v->release();
}

TEST_F(SarrayTest, TwoIndices) {
  SarrayValue* a = hold(sarray({"abc", "xyz"}));
  Value* two = hold(new IntValue(2));
  Value* one = hold(new IntValue(1));
  Value* ij[2] = {two, one};
  Value* c = a->At(2, ij, in);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->asString(nullptr, nullptr), KivString("x"));
  c->release();
  RangeValue* all = hold(new RangeValue(1, 2147483647));
  Value* firsts[2] = {all, one};
  Value* r = a->At(2, firsts, in);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(textsOf(r), (T{"a", "x"}));
  r->release();
  Value* pq = hold(new StringValue(KivString("pq")));
  // The first index picks the text, the second the character. One character is replaced by two, so
  // "xyz" grows to "pqyz".
  EXPECT_EQ(a->setIndValue(2, ij, pq, in), 1);
  EXPECT_EQ(textsOf(a), (T{"abc", "pqyz"}));
  Value* three[3] = {two, one, one};
  EXPECT_EQ(a->At(3, three, in), nullptr);
  EXPECT_EQ(output(), " Error> Invalid number of indexes for sarray\n");
  for (Value* v : {(Value*)a, two, one, (Value*)all, pq}) v->release();
}

TEST_F(SarrayTest, MatchingPatterns) {
  SarrayValue* a = hold(sarray({"abc", "xyz", "ab"}));
  a->setNull(2);
  a->strings->items[2] = "ab";  // a null item keeps its text
  Value* pattern = hold(new StringValue(KivString("^a")));
  // The null item is matched by the text it still holds, "ab", so its bit is set. matchAssign then
  // keeps items 1 and 3, and the null mark moves along to place 2.
  Value* m = a->match(pattern);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(bitsOf(m), "101");
  m->release();
  m = a->nmatch(pattern);
  EXPECT_EQ(bitsOf(m), "010");
  m->release();
  EXPECT_EQ(a->matchAssign(pattern, in), a);
  EXPECT_EQ(textsOf(a), (T{"abc", "<null>"}));
  EXPECT_EQ(a->matchKey(0, pattern, 0), 1);
  // The open parenthesis is never closed, so the pattern cannot be compiled; the result is null,
  // and just part of the message is checked.
  Value* bad = hold(new StringValue(KivString("a(")));
  EXPECT_EQ(a->match(bad), nullptr);
  EXPECT_NE(output().find("error in regular expression"), std::string::npos);
  for (Value* v : {(Value*)a, pattern, bad}) v->release();
}

}  // namespace
