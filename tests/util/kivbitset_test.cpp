/*
 * Checks a growable set of bits kept in 32-bit words, with its distance functions and its text and
 * binary forms. Expected values are mostly strings with bit 0 at the left: make() builds a set
 * from such a string and bitsOf() reads one back. Several cases check that bits past the count
 * stay clear, through weights and raw words. sample40() gives the text, packet and stream cases
 * one set whose second word is only partly used.
 */
#include "util/kivbitset.h"

#include <gtest/gtest.h>

#include <string>

#include "util/ubinstream.h"
#include "util/ustream.h"
#include "util/uvector.h"

namespace {

std::string bitsOf(KivBitSet const& s) {
    std::string r;
    for (int i = 0; i < s.size(); i++) r += s.intAt(i, 1) ? '1' : '0';
    return r;
}

KivBitSet make(char const* bits) {
    KivBitSet s;
    s = bits;
    return s;
}

TEST(BitSet, Construction) {
    KivBitSet full(40, 1);
    EXPECT_EQ(full.size(), 40);
    EXPECT_EQ(full.weight(), 40);
    ASSERT_EQ(full.wordCount(), 2);
    // 40 bits fill one word and the low 8 bits of the next, hence 255.
    EXPECT_EQ(full.words()[1], 255u);
    full.nnot();
    EXPECT_TRUE(full.is_clear());

    EXPECT_EQ(bitsOf(KivBitSet(KivString("0101L"))), "0101");
    // The string constructor counts the x as a set bit, unlike the assignment in make(); the
    // trailing L above adds no bit.
    EXPECT_EQ(bitsOf(KivBitSet(KivString("0x1"))), "011");
    EXPECT_EQ(bitsOf(make("1x01")), "1001");  // only '1' is set here

    bool flags[] = {true, false, true};
    EXPECT_EQ(bitsOf(KivBitSet(3, flags)), "101");
    EXPECT_EQ(KivBitSet(0, flags).size(), 0);

    int const positions[] = {0, 4};
    Vector<int> v(2, positions);
    EXPECT_EQ(bitsOf(KivBitSet(&v, 6)), "100010");

    unsigned int const words[] = {0xFFFFFFFFu};
    KivBitSet fromWords(4, 1, words);  // bits past the count are dropped
    EXPECT_EQ(fromWords.weight(), 4);

    KivBitSet m = KivBitSet::fromMask(0xFF, 4, false);
    EXPECT_EQ(m.size(), 4);
    EXPECT_EQ(m.weight(), 4);
    // The last argument reverses the order: mask bit 0 lands at position 3 of 4.
    EXPECT_EQ(bitsOf(KivBitSet::fromMask(1, 4, true)), "0001");
    // A count of -1 takes all 32 bits of the mask. The caller owns the returned set.
    KivBitSet* whole = KivBitSet::fromMaskNew(-1, -1, false);
    EXPECT_EQ(whole->size(), 32);
    EXPECT_EQ(whole->weight(), 32);
    delete whole;

    KivBitSet i;
    i = 0x80000001;
    EXPECT_EQ(i.size(), 32);
    // Asks for the second set bit, counting from 1; bits 0 and 31 are set.
    EXPECT_EQ(i.findSetBit(2), 31);
}

TEST(BitSet, CopyOnWrite) {
    KivBitSet a(40, 0);
    KivBitSet b(a);
    // The arguments are position, value and number of bits. The write must give b its own data and
    // leave a clear.
    b.setIntAt(3, 1, 1);
    EXPECT_TRUE(a.is_clear());
    EXPECT_EQ(b.weight(), 1);
    EXPECT_EQ(b.wordCount(), 2);
    KivBitSet c;
    c = b;
    c = c;  // self-assignment keeps it
    EXPECT_EQ(c, b);
    c.append(1);
    EXPECT_EQ(b.size(), 40);
    EXPECT_EQ(c.size(), 41);
}

TEST(BitSet, Algebra) {
    KivBitSet a = make("1100");
    KivBitSet b = make("1010");
    EXPECT_EQ(bitsOf(a | b), "1110");
    EXPECT_EQ(bitsOf(a & b), "1000");
    EXPECT_EQ(bitsOf(a - b), "0100");
    EXPECT_EQ(bitsOf(a ^ b), "0110");
    EXPECT_EQ(bitsOf(a), "1100");  // operands unchanged

    // A longer other set must not leave bits past this set's count.
    KivBitSet shortSet = make("10");
    shortSet |= make("1111");
    EXPECT_EQ(bitsOf(shortSet), "11");
    EXPECT_EQ(shortSet.weight(), 2);
    // The result keeps the left operand's size.
    EXPECT_EQ((make("101") ^ make("11111")).size(), 3);

    KivBitSet self = make("1010");
    self ^= self;
    EXPECT_TRUE(self.is_clear());

    // True when each set bit of the argument is also set here: bits 0 and 2 are in 1110, but 1010
    // lacks bit 1. A bit past this set's end counts as missing.
    EXPECT_TRUE(make("1110").test(make("101")));
    EXPECT_FALSE(make("1010").test(make("111")));
    EXPECT_FALSE(make("11").test(make("111")));
    EXPECT_EQ(make("101").cmp(make("101")), 0);
    // The sizes differ, so the sets are unequal although the extra bit is 0.
    EXPECT_EQ(make("101").cmp(make("1010")), 1);

    KivBitSet c = make("0000");
    c.setConst(true);
    EXPECT_EQ(c.weight(), 4);
    EXPECT_EQ(c.words()[0], 15u);
}

TEST(BitSet, Searches) {
    KivBitSet s = make("011");
    EXPECT_EQ(s.findSetBit(2), 2);
    EXPECT_EQ(s.findSetBit(3), -1);
    // Counting starts at 1, so 0 is a special case: 0 here, although bit 0 is clear, but -1 from
    // findUnsetBit().
    EXPECT_EQ(s.findSetBit(0), 0);
    EXPECT_EQ(s.findUnsetBit(1), 0);
    EXPECT_EQ(s.findUnsetBit(0), -1);
    EXPECT_EQ(KivBitSet().findSetBit(1), -1);

    KivBitSet big(100, 0);
    big.setIntAt(70, 1, 1);
    // The search starts after the given position, so -1 includes bit 0. When nothing is left the
    // position goes back to -1, ready for a new pass.
    int pos = -1;
    ASSERT_TRUE(big.nextSetBit(&pos));
    EXPECT_EQ(pos, 70);
    EXPECT_FALSE(big.nextSetBit(&pos));
    EXPECT_EQ(pos, -1);
    pos = 69;
    ASSERT_TRUE(big.nextUnsetBit(&pos));
    EXPECT_EQ(pos, 71);
    EXPECT_TRUE(big.nextSetBit(nullptr));

    KivBitSet w = make("10110");
    // The lowest position is the lowest binary digit: bits 1 to 3 are 0, 1, 1, giving 2 + 4 = 6.
    EXPECT_EQ(w.intAt(1, 3), 6);
    EXPECT_EQ(w.intAt(3, 5), 1);  // past the end reads 0
    EXPECT_EQ(bitsOf(w.subSet(2, 5)), "11000");
    // These positions count from 1: 1 and 3 pick bits 0 and 2, and 9 lies past the end and gives
    // 0.
    int const where[] = {1, 3, 9};
    EXPECT_EQ(bitsOf(BitSetSubSet(&w, 3, where)), "110");
    double const weights[] = {1, 2, 4, 8, 16};
    // Bits 0, 2 and 3 are set: 1 + 4 + 8 = 13. The count 4 below does not match the set's 5 bits,
    // and the result is 0.
    EXPECT_DOUBLE_EQ(w.weight(5, weights), 13);
    EXPECT_DOUBLE_EQ(w.weight(4, weights), 0);
}

TEST(BitSet, InsertRemove) {
    KivBitSet s;
    s.insertAt(0, 5, 3);
    EXPECT_EQ(bitsOf(s), "101");
    s.append(1);
    EXPECT_EQ(bitsOf(s), "1011");
    // Removes two bits from position 1 on and closes the gap. A longer removal stops at the end,
    // and a start past the end changes nothing.
    s.shl(1, 2);
    EXPECT_EQ(bitsOf(s), "11");
    s.shl(1, 100);
    EXPECT_EQ(bitsOf(s), "1");
    s.shl(5, 1);
    EXPECT_EQ(bitsOf(s), "1");

    KivBitSet q = make("1111");
    // A position past the end grows the set just until bit 10 exists, giving 11 bits; the shift of
    // 2 adds no more. Inside the set, as below, it opens a gap of two clear bits.
    q.qShr(10, 2);
    EXPECT_EQ(q.size(), 11);
    EXPECT_EQ(bitsOf(q), "11110000000");
    KivBitSet gap = make("1111");
    gap.qShr(1, 2);
    EXPECT_EQ(bitsOf(gap), "100111");

    KivBitSet r = make("1001");
    // A smaller size is ignored here; growing fills the new bits with the given value.
    r.resizeDataSafe(2, true);
    EXPECT_EQ(bitsOf(r), "1001");
    r.resizeDataSafe(6, true);
    EXPECT_EQ(bitsOf(r), "100111");

    KivBitSet t = make("01");
    t.insertAt(1, make("11"));
    EXPECT_EQ(bitsOf(t), "0111");
    t.append(t);  // appending a set to itself
    EXPECT_EQ(bitsOf(t), "01110111");
    t.swap(0, 1);
    EXPECT_EQ(bitsOf(t), "10110111");
    // A position out of range leaves the set alone. In the next call -1 stands for the end of the
    // set.
    t.swap(0, 99);
    t.setFromTo(false, 4, -1);
    EXPECT_EQ(bitsOf(t), "10110000");
    t.setIntAt(6, 3, 4);  // clipped at the count
    EXPECT_EQ(bitsOf(t), "10110011");

    // Appending bit by bit across many words.
    KivBitSet grow;
    for (int i = 0; i < 1000; i++) grow.append(i % 3 == 0);
    EXPECT_EQ(grow.size(), 1000);
    EXPECT_EQ(grow.weight(), 334);

    KivBitSet sized = make("111");
    // Returns the count before growing, and the new bits are clear. Shrinking later drops the
    // third bit from the weight too.
    EXPECT_EQ(sized.qGrow(40), 3);
    EXPECT_EQ(sized.weight(), 3);
    sized.qResize(2);
    EXPECT_EQ(sized.weight(), 2);
}

TEST(BitSet, Distances) {
    EXPECT_DOUBLE_EQ(TanimotoDistance(KivBitSet(), KivBitSet()), 0);
    // One minus shared bits over bits in either: 3 and 1 share one of two, giving 0.5. Two empty
    // sets give 0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(TanimotoDistance(3u, 1u, 0), 0.5);
    int const a[] = {3, 0}, b[] = {1, 0};
    EXPECT_DOUBLE_EQ(TanimotoDistance(a, b, 2), 0.5);
    EXPECT_DOUBLE_EQ(TanimotoDistance(a, b, 0), 0);
    EXPECT_DOUBLE_EQ(TanimotoDistance(make("11"), make("10")), 0.5);
    double const w[] = {1, 3};
    // With weights the shared bit counts 1 out of 1 + 3, so the distance is 1 - 1/4.
    EXPECT_DOUBLE_EQ(TanimotoDistance(make("11"), make("10"), 2, w), 0.75);
    EXPECT_EQ(XorDistance(make("1100"), make("1010")), 2);
    EXPECT_EQ(rev_bits(1, 4), 8u);
    EXPECT_EQ(rev_bits(0xF0, 8), 0x0Fu);
}

KivBitSet sample40() {
    KivBitSet s(40, 0);
    s.setIntAt(0, 0xFF, 8);
    s.setIntAt(32, 1, 1);
    return s;
}

TEST(BitSet, TextForm) {
    KivBitSet s = sample40();
    EXPECT_STREQ(s.toString(" ", nullptr).c_str(), "( [40] 000000FF 00000001 )");
    // A lower-case b drops the parentheses and s drops the size; in "bSsB" below, the later s and
    // B decide. The separator also follows the last word.
    EXPECT_STREQ(s.toString(",", "bs").c_str(), "000000FF,00000001,");
    EXPECT_STREQ(s.toString("", "bSsB").c_str(), "(000000FF00000001)");

    KivBitSet back;
    ASSERT_TRUE(back.fromString(s.toString(" ", nullptr)));
    EXPECT_EQ(back, s);
    ASSERT_TRUE(back.fromString(KivString(" ( [40]\n000000FF\t00000001 )")));
    EXPECT_EQ(back, s);

    KivBitSet noSize;
    ASSERT_TRUE(noSize.fromString(KivString("000000FF 0000000")));
    // Without a size the digits set it: 8 + 7 digits of 4 bits make 60.
    EXPECT_EQ(noSize.size(), 60);
    EXPECT_EQ(noSize.weight(), 8);

    KivBitSet keep = make("101");
    // G is no hex digit; the text is refused and the old value stays.
    EXPECT_FALSE(keep.fromString(KivString("( [8] 0G )")));
    EXPECT_EQ(bitsOf(keep), "101");

    UOStrStream out;
    EXPECT_TRUE(s.printTo(&out, " ", "s"));
    EXPECT_STREQ(out.str().c_str(), "( 000000FF 00000001 )");
}

TEST(BitSet, PacketForm) {
    KivBitSet s = sample40();
    ASSERT_EQ(s.get_packet_size(), 16);
    char buf[16];
    EXPECT_EQ(s.get_as_packet(buf), 16);
    // Bit count, word count, then the words, each in four bytes with the lowest first.
    unsigned char const expected[16] = {40, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, memcmp(buf, expected, 16));
    KivBitSet back;
    EXPECT_EQ(back.from_bin_packet(buf, 16), 16);
    EXPECT_EQ(back, s);

    // Short or inconsistent packets are refused and change nothing.
    EXPECT_EQ(back.from_bin_packet(buf, 15), -1);
    char bad[16];
    memcpy(bad, buf, 16);
    bad[4] = 1;  // one word cannot hold 40 bits
    EXPECT_EQ(back.from_bin_packet(bad, 16), -1);
    bad[4] = 2;
    bad[3] = static_cast<char>(0x80);  // negative bit count
    EXPECT_EQ(back.from_bin_packet(bad, 16), -1);
    EXPECT_EQ(back, s);

    // Bits past the count in a packet are dropped.
    memcpy(bad, buf, 16);
    // Byte 12 holds bits 32 to 39, within the count of 40, so all eight add to the first word's 8.
    bad[12] = static_cast<char>(0xFF);
    ASSERT_EQ(back.from_bin_packet(bad, 16), 16);
    EXPECT_EQ(back.weight(), 16);
}

TEST(BitSet, BinaryForm) {
    KivBitSet s = sample40();
    OBinStream out;
    ASSERT_TRUE(s.writeBinary(&out));
    char packet[16];
    s.get_as_packet(packet);
    ASSERT_EQ(out.nofWrittenBytes(), 16);
    EXPECT_EQ(0, memcmp(out.data(), packet, 16));

    KivString bytes = out.str();
    IBinStream in(bytes);
    KivBitSet back;
    ASSERT_TRUE(back.readBinary(&in));
    EXPECT_EQ(back, s);

    // 12 bytes end before the second word, so reading fails and the target keeps its value.
    IBinStream shortIn(bytes.c_str(), 12);
    KivBitSet keep = make("1");
    EXPECT_FALSE(keep.readBinary(&shortIn));
    EXPECT_EQ(bitsOf(keep), "1");
}

}  // namespace
