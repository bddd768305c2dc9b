/*
 * Exercises LarrayValue, an array whose items are one or more bits wide: building from text,
 * inserting, nulls, packets, comparison and bitwise combination. Each test creates values through
 * hold() and releases them at its end, while the two values from sharedLogical() are compared by
 * address and not released. The combining operators work in place and return the receiver, or
 * nullptr when the operand does not fit. Error text gathers in output(), which a test reads to
 * check a message or to discard it.
 */
#include "tests/arrays/typed_fixture.h"
#include "values/packets.h"

namespace {

class LarrayTest : public TypedArrayTest {};

TEST_F(LarrayTest, OneBitItemsFromText) {
  LarrayValue* a = hold(new LarrayValue(KivString("10110"), 1));
  EXPECT_EQ(a->count(), 5);
  Value* yes = sharedLogical(true);
  Value* no = sharedLogical(false);
  Value* n = a->nof(yes);
  EXPECT_EQ(intOf(n), 3);
  n->release();
  n = a->nof(no);
  EXPECT_EQ(intOf(n), 2);
  n->release();
  EXPECT_EQ(written(a, "m", nullptr, nullptr, false, RW_KIV), "10110L");
  EXPECT_EQ(written(a, "m", nullptr, nullptr, true, RW_TEXT), "#>L m\n10110L\n");
  // Positions given to at() start from 1: in "10110" the first item is set and the second is not.
  // One-bit items come back as the shared logical values themselves.
  EXPECT_EQ(a->at(1, nullptr), yes);
  EXPECT_EQ(a->at(2, nullptr), no);
  a->release();
}

TEST_F(LarrayTest, WideItems) {
  LarrayValue* a = hold(new LarrayValue(4, 0, 3));
  EXPECT_EQ(a->objInfo(), KivString("(4 elements of 3 bits each)"));
  LarrayValue* b = hold(new LarrayValue((short)1));
  LogicalValue* four = hold(new LogicalValue(8, 4));  // 1000
  LogicalValue* three = hold(new LogicalValue(1, 3));
  // The array starts empty with one-bit items and takes the width of the first item inserted, here
  // 4. Position -1 appends. Once an item is in place, a three-bit value is refused.
  EXPECT_EQ(b->Insert(four, "", -1, false), 1);
  EXPECT_EQ(b->bitCount, 4);
  Value* item = b->at(1, nullptr);
  EXPECT_EQ(item->asString(nullptr, nullptr), KivString("1000L"));
  item->release();
  Value* ints = b->asIarrayValue(nullptr);
  // The item 1000 converts to 1, not to 8, so its bits are not read as a binary number.
  EXPECT_EQ(itemsOf(ints), (std::vector<OptInt>{1}));
  ints->release();
  EXPECT_EQ(b->Insert(three, "", -1, false), 0);
  EXPECT_EQ(output(), " Error> bits number mismatch [4 vs 3]\n");
  // setNull, isNull and the Insert position count from 0, unlike at(). Inserting before the null
  // item must move its mark from 0 to 1, and the copy must carry the mark too.
  b->setNull(0);
  EXPECT_EQ(b->Insert(four, "", 0, false), 1);
  EXPECT_FALSE(b->isNull(0));
  EXPECT_TRUE(b->isNull(1));
  Value* copy = b->makeCopy();
  EXPECT_TRUE(static_cast<LarrayValue*>(copy)->isNull(1));
  copy->release();
  for (Value* v : {(Value*)a, (Value*)b, (Value*)four, (Value*)three}) v->release();
}

TEST_F(LarrayTest, PacketsRoundTrip) {
  LarrayValue* a = hold(new LarrayValue(KivString("101"), 1));
  std::string bytes = packetOf(a);
  ASSERT_EQ((int)bytes.size(), a->get_packet_size());
  LarrayValue* b = hold(new LarrayValue((short)1));
  PacketReader r(bytes.data(), (int)bytes.size());
  ASSERT_TRUE(b->from_bin_packet(r));
  EXPECT_EQ(r.remaining(), 0);
  EXPECT_EQ(bitsOf(b), "101");
  // A packet cut to 11 bytes must be rejected without disturbing the "101" that b received from
  // the complete one.
  std::string cut = bytes.substr(0, 11);
  PacketReader rc(cut.data(), (int)cut.size());
  EXPECT_FALSE(b->from_bin_packet(rc));
  output();
  EXPECT_EQ(bitsOf(b), "101");
  a->release();
  b->release();
}

TEST_F(LarrayTest, EqualityAndNot) {
  LarrayValue* a = hold(new LarrayValue(KivString("101"), 1));
  LarrayValue* b = hold(new LarrayValue(KivString("101"), 1));
  LarrayValue* c = hold(new LarrayValue(KivString("100"), 1));
  EXPECT_EQ(a->eq(b), sharedLogical(true));
  EXPECT_EQ(a->eq(c), sharedLogical(false));
  EXPECT_EQ(a->neq(c), sharedLogical(true));
  a->incRef();  // a second holder: a copy is complemented
  Value* n = a->nnot();
  EXPECT_EQ(bitsOf(n), "010");
  EXPECT_EQ(bitsOf(a), "101");
  n->release();
  // Drops the extra hold taken above, so that the single release at the end balances the count.
  a->refcount = 1;
  for (Value* v : {(Value*)a, (Value*)b, (Value*)c}) v->release();
}

TEST_F(LarrayTest, CombiningAndMatching) {
  LarrayValue* a = hold(new LarrayValue(KivString("1101"), 1));
  LarrayValue* b = hold(new LarrayValue(KivString("1011"), 1));
  EXPECT_EQ(a->andAssign(b, in), a);
  EXPECT_EQ(bitsOf(a), "1001");
  EXPECT_EQ(a->orAssign(b, in), a);
  EXPECT_EQ(bitsOf(a), "1011");
  Value* no = sharedLogical(false);
  EXPECT_EQ(a->andAssign(no, in), a);  // one truth over every item
  EXPECT_EQ(bitsOf(a), "0000");
  Value* seven = hold(new IntValue(7));
  // An integer is no operand for a bitwise combination, and the refusal is a null result.
  EXPECT_EQ(a->andAssign(seven, in), nullptr);

  LarrayValue* rows = hold(new LarrayValue((short)1));
  for (int bits : {6, 2, 5}) {  // 110, 010, 101
    LogicalValue* row = hold(new LogicalValue(bits, 3));
    rows->Insert(row, "", -1, false);
    row->release();
  }
  LogicalValue* middle = hold(new LogicalValue(2, 3));  // 010
  Value* m = rows->match(middle);
  // The pattern 010 shares its set bit with 110 and 010 but not with 101, hence one result bit per
  // item: 1, 1, 0.
  EXPECT_EQ(bitsOf(m), "110");
  m->release();
  for (Value* v : {(Value*)a, (Value*)b, seven, (Value*)rows, (Value*)middle}) v->release();
}

TEST_F(LarrayTest, Widening) {
  LarrayValue* rows = hold(new LarrayValue(2, 0, 3));  // two items of 000
  LogicalValue* two = hold(new LogicalValue(2, 2));     // 10
  // Adding a two-bit value to items of three bits widens every item to 5 bits, with the new bits
  // on the right: 000 followed by 10.
  EXPECT_EQ(rows->add(two), rows);
  EXPECT_EQ(rows->bitCount, 5);
  Value* item = rows->at(1, nullptr);
  EXPECT_EQ(item->asString(nullptr, nullptr), KivString("00010L"));
  item->release();
  LarrayValue* other = hold(new LarrayValue(3, 1, 2));
  // Joining two arrays pairs their items, so two items against three is an error.
  EXPECT_EQ(rows->add(other), nullptr);
  EXPECT_EQ(output(), " Error> wrong dimensions [2 vs 3]\n");
  LarrayValue* flags = hold(new LarrayValue(KivString("10"), 1));
  EXPECT_EQ(flags->add(two), flags);  // a one-bit array gets new items
  EXPECT_EQ(bitsOf(flags), "1010");
  EXPECT_EQ(flags->bitCount, 1);
  LarrayValue* x = hold(new LarrayValue(KivString("1100"), 1));
  LarrayValue* y = hold(new LarrayValue(KivString("1010"), 1));
  EXPECT_EQ(x->xorAssign(y, in), x);
  EXPECT_EQ(bitsOf(x), "0110");
  for (Value* v : {(Value*)rows, (Value*)two, (Value*)other, (Value*)flags, (Value*)x, (Value*)y}) v->release();
}

}  // namespace
