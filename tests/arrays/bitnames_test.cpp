// Logical arrays read and written by rows, bits and bit names; logical
// values indexed by integer arrays and joined with logical arrays.
#include "objects/miscobjects.h"
#include "tests/arrays/typed_fixture.h"
#include "values/operators.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

namespace {

class BitNamesTest : public TypedArrayTest {
 protected:
  // A held array of 3-bit items from texts, its bits named a, b and c.
  LarrayValue* named(std::vector<char const*> const& rows) {
    // The cast selects the constructor that takes the bits per item, here 3.
    LarrayValue* a = hold(new LarrayValue((short)3));
    for (char const* r : rows) a->appendItem(KivBitSet(KivString(r)));
    StringValue* key = hold(new StringValue("names"));
    SarrayValue* names = hold(sarray({"a", "b", "c"}));
    // Names are set like an item, under the key "names", and there must be one for each bit.
    EXPECT_EQ(a->setIndValue(key, names, in), 1);
    key->release();
    names->release();
    return a;
  }

  // The text of a result, which is let go.
  std::string text(Value* r) {
    // A refusal becomes a text of its own, so tables of cases can compare results and refusals
    // alike.
    if (!r) return "<none>";
    std::string t = r->asString(nullptr, nullptr).c_str();
    if (r->type == 'L') {
      LarrayValue* l = static_cast<LarrayValue*>(r);
      // For an array the plain text is discarded and the items are joined by commas, which shows
      // one-bit items as yes or no and wider ones as bits.
      t.clear();
      for (int k = 0; k < l->count(); k++) {
        if (k) t += ",";
        t += l->itemAsString(k, nullptr, RW_TEXT).c_str();
      }
    }
    releaseTemp(r);
    return t;
  }

  // v indexed by a new index, which is let go.
  Value* by(Value* v, Value* index) {
    index->incRef();
    Value* r = v->At(index, in);
    index->release();
    return r;
  }

  // Reads a with row index i and bit index j. Both may be new values: they are held for the length
  // of the call and let go after it, also when the read is refused.
  Value* two(LarrayValue* a, Value* i, Value* j) {
    i->incRef();
    j->incRef();
    Value* idx[2] = {i, j};
    Value* r = a->At(2, idx, in);
    i->release();
    j->release();
    return r;
  }

  int set2(LarrayValue* a, Value* i, Value* j, Value* v) {
    i->incRef();
    j->incRef();
    v->incRef();
    Value* idx[2] = {i, j};
    int r = a->setIndValue(2, idx, v, in);
    i->release();
    j->release();
    releaseTemp(v);
    return r;
  }
};

TEST_F(BitNamesTest, NamesSelectBits) {
  LarrayValue* a = named({"100", "011", "110"});
  // Bit names resolve to positions counted from 1, and an unknown name gives the default passed
  // in.
  EXPECT_EQ(a->name2index("b", -1), 2);
  EXPECT_EQ(a->name2index("z", -1), -1);
  StringValue* b = hold(new StringValue("b"));
  // A bit name reads that bit from each item: b in 100, 011 and 110 is 0, 1, 1.
  EXPECT_EQ(text(a->At(b, in)), "no,yes,yes");
  EXPECT_EQ(text(a->at("c")), "no,yes,no");
  EXPECT_EQ(a->at("z"), nullptr);
  EXPECT_EQ(text(a->at("names")), "{ a,b,c }");

  SarrayValue* list = hold(sarray({"c", "zz", "a"}));
  IarrayValue* positions = hold(iarray({}));
  // The call reports success even though "zz" is unknown; its entry is -1, so each position has to
  // be checked before use. The order of the list is kept.
  EXPECT_TRUE(a->names2index(*list, *positions));
  EXPECT_EQ(itemsOf(positions), (std::vector<OptInt>{3, -1, 1}));

  // Names of the wrong number are refused.
  StringValue* key = hold(new StringValue("names"));
  SarrayValue* short2 = hold(sarray({"x", "y"}));
  EXPECT_EQ(a->setIndValue(key, short2, in), 0);
  EXPECT_EQ(output(), " Error> wrong sarray dimension, should be 3\n");
  for (Value* v : {(Value*)a, (Value*)b, (Value*)list, (Value*)positions, (Value*)key, (Value*)short2}) v->release();
}

TEST_F(BitNamesTest, TwoIndexReadsAndTheirMessages) {
  LarrayValue* a = named({"100", "011", "110"});
  struct Case {
    Value* row;
    Value* bit;
    char const* result;
    char const* message;
  } cases[] = {
      {new RangeValue(1, 3), new RangeValue(2, 3), "00L,11L,10L", ""},
      {new RangeValue(2, 3), new StringValue("a"), "no,yes", ""},
      {new RangeValue(1, 2), iarray({3, 1}), "01L,10L", ""},
      {new RangeValue(1, 3), sarray({"c", "b"}), "00L,11L,01L", ""},
      {new RangeValue(1, 3), new IntValue(4), "<none>", " Error> index 4 out of range [1:3]\n"},
      {new RangeValue(1, 3), iarray({1, 5}), "<none>", " Error> index 5 out of range [1:3]\n"},
      {new RangeValue(1, 3), sarray({"a", "q"}), "<none>", " Error> larray has now column 'q'\n"},
      {new RangeValue(1, 3), new RangeValue(2, 7), "00L,11L,10L", ""},
      {new RangeValue(5, 6), new IntValue(1), "<none>", " Error> index out of range [1:3]\n"},
      {new IntValue(2), new IntValue(3), "yes", ""},
      {new IntValue(2), new StringValue("a"), "no", ""},
      {new IntValue(2), new StringValue("q"), "<none>", " Error> larray has now column 'q'\n"},
      {new IntValue(2), new IntValue(0), "<none>", " Error> index 0 out of range [1:3]\n"},
      {new IntValue(4), new IntValue(1), "<none>", " Error> index 4 out of range [1:3]\n"},
      {new IntValue(3), new RangeValue(1, LAST_POSITION), "110L", ""},
      {new IntValue(3), sarray({"c", "a"}), "01L", ""},
  };
  for (Case& c : cases) {
    // Bits come out in the order requested: positions 3 and 1 of 100 give 01. A bit range is
    // clipped, so 2:7 acts as 2:3, while a single bit or a list entry past the third is refused.
    // One row with one bit gives a plain yes or no, and one row with several bits a logical value.
    EXPECT_EQ(text(two(a, c.row, c.bit)), c.result) << c.result;
    // Taking the output in each round also empties it, so a message cannot carry over into the
    // next case.
    EXPECT_EQ(output(), c.message) << c.result;
  }
  a->release();
}

TEST_F(BitNamesTest, TwoIndexWrites) {
  LarrayValue* a = named({"100", "011", "110"});
  // Setting bit c of the first item turns 100 into 101; clearing bit 2 of the second turns 011
  // into 001.
  EXPECT_EQ(set2(a, new IntValue(1), new StringValue("c"), sharedLogical(true)), 1);
  EXPECT_EQ(set2(a, new IntValue(2), new IntValue(2), new IntValue(0)), 1);
  // text() lets go of what it is given, so it gets a copy and the array stays usable.
  EXPECT_EQ(text(a->makeCopy()), "101L,001L,110L");
  EXPECT_EQ(set2(a, new IntValue(1), new IntValue(4), new IntValue(1)), 0);
  EXPECT_EQ(output(), " Error> index 4 out of range [1:3]\n");
  EXPECT_EQ(set2(a, new IntValue(1), new StringValue("q"), new IntValue(1)), 0);
  EXPECT_EQ(output(), " Error> larray has now column 'q'\n");
  EXPECT_EQ(set2(a, new IntValue(9), new IntValue(1), new IntValue(1)), 0);
  EXPECT_EQ(output(), " Error> index 9 out of range [1:3]\n");
  // A string is no bit value, and a range of rows is not accepted for writing. The comparison
  // below shows that the refused writes changed nothing.
  EXPECT_EQ(set2(a, new IntValue(1), new IntValue(1), new StringValue("x")), 0);
  EXPECT_EQ(set2(a, new RangeValue(1, 2), new IntValue(1), new IntValue(1)), 0);
  EXPECT_EQ(text(a->makeCopy()), "101L,001L,110L");
  a->release();
}

// Each item of a one-bit array is a row of one bit.
TEST_F(BitNamesTest, OneBitArraysHaveRowsOfOneBit) {
  // The text gives four items of one bit each, not one item of four bits.
  LarrayValue* m = hold(new LarrayValue(KivString("0101"), 1));
  EXPECT_EQ(text(two(m, new IntValue(2), new IntValue(1))), "yes");
  EXPECT_EQ(text(two(m, new IntValue(2), new IntValue(2))), "<none>");
  // The limit in the message is the number of bits in an item, 1, and not the number of items, 4.
  EXPECT_EQ(output(), " Error> index 2 out of range [1:1]\n");
  EXPECT_EQ(text(two(m, new RangeValue(2, 4), new IntValue(1))), "yes,no,yes");
  EXPECT_EQ(set2(m, new IntValue(1), new IntValue(1), new IntValue(1)), 1);
  EXPECT_EQ(bitsOf(m), "1101");
  EXPECT_EQ(set2(m, new IntValue(1), new IntValue(2), new IntValue(1)), 0);
  EXPECT_EQ(output(), " Error> index 2 out of range [1:1]\n");
  // The refused write to bit 2 must neither add an item nor widen the items by another bit set.
  EXPECT_EQ(m->count(), 4);
  EXPECT_EQ(m->bitSets->count, 1);
  m->release();
}

TEST_F(BitNamesTest, PacketsWithNames) {
  LarrayValue* a = named({"100", "011"});
  std::string bytes = packetOf(a);
  ASSERT_EQ((int)bytes.size(), a->get_packet_size());
  for (int version : {3, 4}) {
    // The target starts empty and one bit wide; reading the body has to replace its width, items
    // and names.
    LarrayValue* b = hold(new LarrayValue((short)1));
    PacketReader r(bytes.data(), (int)bytes.size(), PACKET_FORMAT, version);
    ASSERT_TRUE(b->from_bin_packet(r));
    // Nothing may be left over, since whatever follows in a packet is read from where this body
    // ends.
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_EQ(b->name2index("c", -1), 3);
    EXPECT_EQ(text(b->makeCopy()), "100L,011L");
    b->release();
  }
  // Version 2 bodies carry no names: the flag is not read.
  LarrayValue* old = hold(new LarrayValue((short)1));
  PacketReader r2(bytes.data(), (int)bytes.size(), PACKET_FORMAT, 2);
  ASSERT_TRUE(old->from_bin_packet(r2));
  // The names stay unread in the reader, while both items are read in full.
  EXPECT_GT(r2.remaining(), 0);
  EXPECT_EQ(old->bitNames, nullptr);
  EXPECT_EQ(old->count(), 2);
  old->release();
  // Cut bodies are refused; the array read into stays as it was.
  for (size_t k = 0; k < bytes.size(); ++k) {
    LarrayValue* b = hold(new LarrayValue((short)1));
    PacketReader r(bytes.data(), (int)k);
    // The cuts include bodies whose items are complete and only the names are short. Those fail as
    // well, so nothing may go into the array before the names have been read.
    EXPECT_FALSE(b->from_bin_packet(r)) << k;
    EXPECT_EQ(b->count(), 0);
    b->release();
  }
  output();
  a->release();
}

TEST_F(BitNamesTest, MaskPositions) {
  LarrayValue* m = hold(new LarrayValue(KivString("0101"), 1));
  // The set bits become positions counted from 1: 0101 gives 2 and 4. An array without items gives
  // an empty array, not null.
  Value* p = L2I(m);
  EXPECT_EQ(itemsOf(p), (std::vector<OptInt>{2, 4}));
  p->release();
  LarrayValue* none = hold(new LarrayValue((short)1));
  p = L2I(none);
  EXPECT_EQ(p->size(0, -1), 0);
  p->release();
  m->release();
  none->release();
}

TEST_F(BitNamesTest, LogicalValueByPositions) {
  LogicalValue* x = hold(new LogicalValue(KivString("1011L")));
  // Bits are picked in list order: positions 4, 2, 1 of 1011 give 101. A single position gives a
  // plain yes or no.
  EXPECT_EQ(text(by(x, iarray({1, 3}))), "11L");
  EXPECT_EQ(text(by(x, iarray({2}))), "no");
  EXPECT_EQ(text(by(x, iarray({4, 2, 1}))), "101L");
  EXPECT_EQ(by(x, iarray({1, 5})), nullptr);
  EXPECT_EQ(output(), " Error> index 5 out of range [1:4]\n");

  IarrayValue* where = hold(iarray({2, 4, 7}));
  IntValue* one = hold(new IntValue(1));
  // Writing is more lenient than reading: position 7 lies beyond the four bits and is skipped,
  // while reading position 5 failed. Bits 2 and 4 are set, so 1011 becomes 1111.
  EXPECT_EQ(x->setIndValue(where, one, in), 1);
  EXPECT_EQ(x->asString(nullptr, nullptr), KivString("1111L"));
  LogicalValue* bits = hold(new LogicalValue(KivString("01L")));
  // A logical value supplies one bit per position in turn: bit 2 takes 0 and bit 4 takes 1, which
  // gives 1011 again.
  EXPECT_EQ(x->setIndValue(where, bits, in), 1);
  EXPECT_EQ(x->asString(nullptr, nullptr), KivString("1011L"));
  StringValue* s = hold(new StringValue("1"));
  EXPECT_EQ(x->setIndValue(where, s, in), 0);

  // A one-bit logical array of the bits in order.
  Value* l = x->asLarrayValue(in);
  EXPECT_EQ(bitsOf(l), "1011");
  l->release();
  for (Value* v : {(Value*)x, (Value*)where, (Value*)one, (Value*)bits, (Value*)s}) v->release();
}

TEST_F(BitNamesTest, LogicalValuePlusLogicals) {
  LogicalValue* x = hold(new LogicalValue(KivString("10L")));
  LogicalValue* y = hold(new LogicalValue(KivString("1L")));
  // Adding logicals joins them instead of summing: two bits and one bit make an array of three
  // items.
  Value* r = x->add(y);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, 'L');
  EXPECT_EQ(r->size(0, -1), 3);
  r->release();
  LarrayValue* a = hold(new LarrayValue(KivString("11"), 1));
  // An array operand joins in the same way, its two items following the two bits.
  r = x->add(a);
  EXPECT_EQ(r->type, 'L');
  EXPECT_EQ(r->size(0, -1), 4);
  r->release();
  IntValue* n = hold(new IntValue(1));
  // With an integer operand the result is an integer, not a joined array.
  r = x->add(n);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type, 'i');
  r->release();
  for (Value* v : {(Value*)x, (Value*)y, (Value*)a, (Value*)n}) v->release();
}

}  // namespace
