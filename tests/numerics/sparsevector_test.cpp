/*
 * Tests sparse vectors of integers and reals, which store some positions explicitly and give all
 * others one common "zero" value that need not be 0. The tests cover arithmetic and distances
 * between bounded and unbounded vectors, appending, the text form and the binary form. The later
 * ones wrap the vectors in script values and check their packets and the construction from a
 * packed blob. Much of the work goes into bad input: a reader that fails must leave an empty,
 * valid vector or return null.
 */
#include "numerics/sparsevectorvalue.h"

#include <gtest/gtest.h>

#include <string>

#include "values/logvalues.h"
#include "values/packets.h"

namespace {

SparseIVector bounded(int dim, int zero, std::vector<std::pair<int, int>> entries) {
  SparseIVector v;
  v.init(int(entries.size()), dim, zero);
  // Entries have to come in rising order of their index, which counts from 1; addElement refuses
  // others.
  for (auto& e : entries) EXPECT_TRUE(v.addElement(e.first, e.second));
  return v;
}

SparseIVector unboundedOf(int zero, std::vector<std::pair<int, int>> entries) {
  SparseIVector v;
  // A new vector is unbounded, so only its common value needs setting.
  v.zero = zero;
  for (auto& e : entries) EXPECT_TRUE(v.addElement(e.first, e.second));
  return v;
}

template <class F>
bool refused(F f) {
  // Just this exception type counts as a refusal; any other one leaves the helper and fails the
  // test.
  try {
    f();
  } catch (ESparseVectorRTError const&) {
    return true;
  }
  return false;
}

std::string hex(const KivString& s) {
  std::string out;
  char buf[4];
  for (int k = 0; k < s.length(); ++k) {
    // The cast to unsigned char matters: a negative char would be widened to ffffff.. and the
    // small buffer would cut it to the wrong digits.
    snprintf(buf, sizeof buf, "%02x", (unsigned char)s.c_str()[k]);
    out += buf;
  }
  return out;
}

}  // namespace

TEST(SparseVectorTest, ShapesAndZerosDecideThePairwiseOperations) {
  SparseIVector a = bounded(5, 1, {}), b = bounded(5, 2, {});
  // Nothing is stored, so all five positions use the common values: 5 * 1 * 2 = 10. The squared
  // distance is 5 * (1 - 2)^2 = 5.
  EXPECT_EQ(SparseIVector::ip(a, b), 10);
  EXPECT_EQ(SparseIVector::sqrDist(a, b), 5);
  EXPECT_EQ(SparseIVector::dist1(a, b), 5);
  EXPECT_FALSE(SparseIVector::eq(a, b));
  SparseIVector u = unboundedOf(0, {{2, 3}});
  // A bounded and an unbounded vector do not mix, and neither do the dimensions 5 and 6 below.
  EXPECT_TRUE(refused([&] { SparseIVector::sqrDist(a, u); }));
  EXPECT_TRUE(refused([&] { a += u; }));
  SparseIVector six = bounded(6, 0, {});
  EXPECT_TRUE(refused([&] { SparseIVector::ip(a, six); }));
  SparseIVector u1 = unboundedOf(1, {}), u2 = unboundedOf(2, {{4, 4}});
  u1 += u2;
  // The common values are added as well, 1 + 2 = 3. Position 4 becomes 1 + 4 = 5, although only
  // one side stored it.
  EXPECT_EQ(u1.zero, 3);
  EXPECT_TRUE(u1.unbounded);
  EXPECT_EQ(u1.at(4), 5);
  // With common values 3 and 2, infinitely many positions would each add a non-zero amount, so no
  // finite result exists.
  for (auto f : {SparseIVector::sqrDist, SparseIVector::dist1, SparseIVector::ip})
    EXPECT_TRUE(refused([&] { f(u1, u2); }));
  EXPECT_TRUE(refused([&] { SparseIVector::tanimotoDist(u1, u2); }));
  EXPECT_TRUE(refused([&] { u1.norm1(); }));
}

TEST(SparseVectorTest, MergeResults) {
  SparseIVector a = bounded(10, 0, {{2, 5}, {7, 1}}), b = bounded(10, 0, {{7, 3}, {9, -2}});
  EXPECT_EQ(SparseIVector::ip(a, b), 3);
  // Positions 2, 7 and 9 give 5^2, (1 - 3)^2 and 2^2.
  EXPECT_EQ(SparseIVector::sqrDist(a, b), 25 + 4 + 4);
  EXPECT_EQ(SparseIVector::dist1(a, b), 5 + 2 + 2);
  EXPECT_EQ(SparseIVector::nofPosIntersections(a, b), 1);
  SparseIVector s(a);
  s -= b;
  // Position 9 is stored in b alone and becomes 0 - (-2) = 2. The options leave out the brackets,
  // the dimension and the common value; each entry is followed by the separator, also the last.
  EXPECT_EQ(s.toString(":", " ", "bsz"), KivString("2:5 7:-2 9:2 "));
  EXPECT_EQ(a.sqrNorm(), 26);
  // One stored 3 plus three other positions of |-2| make 3 + 3 * 2 = 9.
  EXPECT_EQ(bounded(4, -2, {{1, 3}}).norm1(), 9);
  // Every position stored in a: equal to b with its other zero.
  EXPECT_TRUE(SparseIVector::eq(bounded(2, 0, {{1, 7}, {2, 7}}), bounded(2, 7, {})));
  // Two vectors without any non-zero position have distance 0 instead of a division of 0 by 0.
  EXPECT_DOUBLE_EQ(SparseIVector::tanimotoDist(bounded(3, 0, {}), bounded(3, 0, {})), 0);
  EXPECT_DOUBLE_EQ(SparseIVector::tanimotoDist(bounded(1, 0, {{1, 5}}), bounded(1, 0, {{1, 0}})), 1);
  // One shared position out of three used ones.
  EXPECT_DOUBLE_EQ(SparseIVector::tanimotoDist(bounded(4, 0, {{1, 1}, {2, 1}}), bounded(4, 0, {{2, 1}, {3, 1}})),
                   1 - 1.0 / 3);
  // Integer sums wrap in 32 bits.
  SparseIVector big = bounded(2, 0, {{1, 2147483647}});
  // The difference is 2^32 - 1, which wraps to -1 and has the square 1.
  EXPECT_EQ(SparseIVector::sqrDist(big, bounded(2, 0, {{1, -2147483647 - 1}})), 1);
}

TEST(SparseVectorTest, ScalarArithmetic) {
  SparseIVector v = bounded(3, 7, {{1, -7}});
  v /= 2;
  EXPECT_EQ(v.zero, 3);
  // Integer division cuts toward zero: -7 / 2 is -3, not -4.
  EXPECT_EQ(v.values[0], -3);
  EXPECT_TRUE(refused([&] { v /= 0; }));
  // The refused division must not have changed anything.
  EXPECT_EQ(v.zero, 3);
  v += 1;
  v *= 2;
  // (3 + 1) * 2 = 8 for the common value and (-3 + 1) * 2 = -4 for the entry.
  EXPECT_EQ(v.zero, 8);
  EXPECT_EQ(v.values[0], -4);
}

TEST(SparseVectorTest, AppendingAndElements) {
  SparseIVector v;
  EXPECT_EQ(v.capacity(), 0);
  EXPECT_TRUE(v.addElement(3, 7));
  // A repeated index is refused and the first value stays; index 0 is refused because positions
  // start at 1.
  EXPECT_FALSE(v.addElement(3, 1));
  EXPECT_FALSE(v.addElement(0, 1));
  EXPECT_EQ(v.at(3), 7);
  EXPECT_EQ(v.at(2), 0);
  EXPECT_TRUE(refused([&] { v.at(0); }));
  SparseIVector b = bounded(3, 0, {});
  EXPECT_FALSE(b.addElement(4, 1));
  EXPECT_TRUE(refused([&] { b.at(4); }));
  int one[] = {1};
  EXPECT_FALSE(v.appendArray(1, one));  // unbounded with entries
  SparseIVector w;
  int first[] = {0, 4, 0}, second[] = {5};
  // Appending to an empty unbounded vector makes it bounded with the length of the array. Just the
  // 4 is stored, as the others equal the common value.
  EXPECT_TRUE(w.appendArray(3, first));
  EXPECT_EQ(w.toString(":", " ", ""), KivString("( <0> [3] 2:4 )"));
  EXPECT_TRUE(w.appendArray(1, second));
  // The second array continues at position 4, after the three that exist.
  EXPECT_EQ(w.dimension, 4);
  EXPECT_EQ(w.dense(), (std::vector<int>{0, 4, 0, 5}));
  EXPECT_TRUE(SparseIVector().dense().empty());
}

TEST(SparseVectorTest, TextForms) {
  SparseIVector b = bounded(10, 0, {{2, 5}, {7, 1}});
  EXPECT_EQ(b.toString(":", " ", ""), KivString("( <0> [10] 2:5 7:1 )"));
  EXPECT_EQ(unboundedOf(0, {{2, 5}, {7, 1}}).toString(":", " ", ""), KivString("( <0> [inf] 2:5 7:1 )"));
  SparseRVector r;
  r.zero = 0.5;
  r.addElement(1, 2.25);
  // Without the option s the dimension stays in the text.
  EXPECT_EQ(r.toString(":", ",", "bz"), KivString("[inf],1:2.25,"));

  // Each case gives the text, whether it is accepted and how the vector prints afterwards.
  // Brackets, common value and dimension may be left out, with 0 and unbounded as defaults, but a
  // rejected text leaves the empty vector however much of it was already read.
  struct Case {
    const char* text;
    bool ok;
    const char* back;
  } cases[] = {
      {"", true, "( <0> [inf] )"},
      {"nothing", false, "( <0> [inf] )"},
      {"<3> [4] 2:9", true, "( <3> [4] 2:9 )"},
      {"( <0> [inf] 2:5 )", true, "( <0> [inf] 2:5 )"},
      {"[inf] 1:x", false, "( <0> [inf] )"},
      {"( [5] 1:2 3:4", false, "( <0> [inf] )"},   // no closing bracket
      {"[5] 1:2 3:", false, "( <0> [inf] )"},      // ends inside an entry
      {"[5] 1:2 3", false, "( <0> [inf] )"},
      {"[5] 3:2 1:4", false, "( <0> [inf] )"},     // unsorted
      {"[5] 1:2 1:4", false, "( <0> [inf] )"},
      {"[5] 0:2", false, "( <0> [inf] )"},
      {"[5] 6:2", false, "( <0> [inf] )"},         // beyond the dimension
      {"[-1]", false, "( <0> [inf] )"},
      {"[inf] 99999999999:1", false, "( <0> [inf] )"},
      {"( <1> [3] 1:2 ) x", false, "( <0> [inf] )"},
  };
  for (const Case& c : cases) {
    SparseIVector v;
    EXPECT_EQ(v.fromString(c.text), c.ok) << c.text;
    EXPECT_EQ(v.toString(":", " ", ""), KivString(c.back)) << c.text;
    EXPECT_TRUE(v.isValid());
  }
  SparseRVector rv;
  EXPECT_TRUE(rv.fromString("( <0.5> [3] 1:1e3 3:-0.25 )"));
  EXPECT_EQ(rv.toString(":", " ", ""), KivString("( <0.5> [3] 1:1000 3:-0.25 )"));
}

TEST(SparseVectorTest, BinaryFormIsByteExact) {
  OBinStream out;
  SparseIVector b = bounded(10, -1, {{2, 5}, {7, 1}});
  ASSERT_TRUE(b.writeBinary(&out));
  // The size computed in advance has to agree with the bytes written.
  EXPECT_EQ(out.nofWrittenBytes(), b.sizeBinary());
  // The words are the count, the dimension plus one (10 + 1 = 0x0b), the common value -1 and then
  // index and value of each entry. A second word of 0 means unbounded, as the real vector below
  // shows.
  EXPECT_EQ(hex(out.str()), "02000000" "0b000000" "ffffffff" "02000000" "05000000" "07000000" "01000000");
  SparseRVector r;
  r.addElement(3, 1.5);
  OBinStream rout;
  ASSERT_TRUE(r.writeBinary(&rout));
  // The common value takes 8 bytes here, so the head is 4 + 4 + 8 = 16; one entry is 4 + 8 = 12.
  EXPECT_EQ(rout.nofWrittenBytes(), 16 + 12);
  EXPECT_EQ(hex(rout.str()), "01000000" "00000000" "0000000000000000" "03000000" "000000000000f83f");
  // Dimension 0 writes shape 1 and reads back bounded.
  OBinStream zout;
  bounded(0, 0, {}).writeBinary(&zout);
  KivString zbytes = zout.str();
  IBinStream zin(zbytes);
  SparseIVector z;
  ASSERT_TRUE(z.readBinary(&zin));
  // Because the dimension is stored plus one, an empty bounded vector is told apart from an
  // unbounded one.
  EXPECT_FALSE(z.unbounded);
  EXPECT_EQ(z.dimension, 0);

  KivString bytes = out.str();
  IBinStream in(bytes);
  SparseIVector back;
  ASSERT_TRUE(back.readBinary(&in));
  EXPECT_TRUE(SparseIVector::eq(back, b));
  EXPECT_EQ(back.toString(":", " ", ""), b.toString(":", " ", ""));
}

TEST(SparseVectorTest, BinaryReaderRefusesBadInput) {
  OBinStream out;
  bounded(10, 0, {{2, 5}, {7, 1}}).writeBinary(&out);
  std::string good(out.data(), size_t(out.nofWrittenBytes()));
  // Every truncation fails and leaves an empty vector.
  for (size_t n = 0; n < good.size(); ++n) {
    IBinStream in(good.data(), int(n));
    SparseIVector v;
    EXPECT_FALSE(v.readBinary(&in)) << n;
    EXPECT_EQ(v.count(), 0);
    EXPECT_TRUE(v.isValid());
  }
  // Overwrites one 32-bit word, low byte first. The count is at byte 0, the dimension at 4, the
  // common value at 8, and the two indices at 12 and 20.
  auto patched = [&](size_t at, uint32_t word) {
    std::string s = good;
    for (int k = 0; k < 4; ++k) s[at + k] = char((word >> (8 * k)) & 0xFF);
    return s;
  };
  // The first two counts are far more than the bytes can hold, or -1 when read as signed.
  for (std::string s : {patched(0, 0x7FFFFFFF), patched(0, 0xFFFFFFFF), patched(4, 0xFFFFFFFF),
                        patched(12, 7),       // unsorted
                        patched(12, 0),       // index 0
                        patched(20, 11),      // beyond the dimension
                        patched(4, 7)}) {     // dimension 6 below index 7
    IBinStream in(s.data(), int(s.size()));
    SparseIVector v;
    EXPECT_FALSE(v.readBinary(&in));
    EXPECT_EQ(v.count(), 0);
  }
}

TEST(SparseVectorTest, ConversionToReals) {
  SparseIVector i = bounded(5, 2, {{1, 3}, {4, -1}});
  SparseRVector r;
  convertSparseVectorType(i, r);
  EXPECT_EQ(r.toString(":", " ", ""), KivString("( <2> [5] 1:3 4:-1 )"));
  EXPECT_DOUBLE_EQ(r.zero, 2.0);
}

TEST(SparseVectorValueTest, PacketsAreByteExactAndReadBack) {
  SparseIVector iv = bounded(10, -1, {{2, 5}, {7, 1}});
  nsSVec::SparseIVectorValue ival(iv);
  SparseRVector rv;
  rv.addElement(3, 1.5);
  nsSVec::SparseRVectorValue rval(rv);
  // A packet is the type code, which is the byte 2c or 3b, three zero bytes and then the binary
  // form checked above.
  struct Case {
    Value* value;
    const char* bytes;
  } cases[] = {
      {&ival, "2c00" "0000" "02000000" "0b000000" "ffffffff" "02000000" "05000000" "07000000" "01000000"},
      {&rval, "3b00" "0000" "01000000" "00000000" "0000000000000000" "03000000" "000000000000f83f"},
  };
  for (const Case& c : cases) {
    int n = c.value->get_packet_size();
    std::string buf(size_t(n), '\0');
    c.value->get_as_packet(&buf[0]);
    EXPECT_EQ(hex(KivString(buf.data(), n)), c.bytes);
    // The empty value must be of the class that belongs to the type code, here ',' for integers.
    Value* back = c.value->type == ',' ? static_cast<Value*>(new nsSVec::SparseIVectorValue())
                                       : static_cast<Value*>(new nsSVec::SparseRVectorValue());
    PacketReader whole(buf.data(), n);
    EXPECT_TRUE(back->from_bin_packet(whole));
    EXPECT_EQ(whole.offset(), n);
    EXPECT_EQ(back->eq(c.value), sharedLogical(true));
    // Every truncation fails and leaves an empty vector.
    for (int cut = 0; cut < n; ++cut) {
      PacketReader fresh(buf.data(), cut);
      // The same object is used again and held the full vector before the first cut, so the failed
      // read has to clear it.
      EXPECT_FALSE(back->from_bin_packet(fresh)) << cut;
      EXPECT_EQ(back->asString(nullptr, nullptr), KivString("( <0> [inf] )")) << cut;
    }
    // No reference was taken on this value, so it is deleted directly rather than released.
    delete back;
  }
}

namespace {

// A blob of the packed entry list: count, then int32 index and int16 value.
std::string packedBlob(std::initializer_list<std::pair<int, short>> entries, int count) {
  // The count is a parameter of its own so that a test can announce more entries than it supplies.
  std::string b;
  auto put = [&b](uint32_t v, int width) {
    for (int k = 0; k < width; ++k) b += char((v >> (8 * k)) & 0xFF);
  };
  put(uint32_t(count), 4);
  for (auto const& e : entries) {
    put(uint32_t(e.first), 4);
    // Going through uint16_t keeps the two's complement bits: -3 is written as fd ff.
    put(uint16_t(e.second), 2);
  }
  return b;
}

Value* fromBlob(const std::string& bytes) {
  Value* blob = newStringValue(KivString(bytes.data(), int(bytes.size())), nullptr, ST_BLOB);
  // Holds the blob during the call. The result gets its own reference before the blob is released
  // and is null if the bytes were refused.
  blob->incRef();
  Value* args[1] = {blob};
  Value* v = fSparseRVector(1, args, nullptr);
  if (v) v->incRef();
  blob->release();
  return v;
}

}  // namespace

TEST(SparseRVectorBlob, EveryTruncationAndBadEntryFails) {
  std::string whole = packedBlob({{1, 5}, {4, -3}}, 2);
  Value* v = fromBlob(whole);
  ASSERT_TRUE(v);
  // This refers into the value, so it must not be used after the release below.
  SparseRVector const& r = *static_cast<nsSVec::SparseRVectorValue*>(v)->vector;
  EXPECT_EQ(r.indices, (std::vector<int>{1, 4}));
  EXPECT_EQ(r.values, (std::vector<double>{5, -3}));
  v->release();
  // The blob has 4 + 2 * 6 = 16 bytes, and each shorter prefix, down to none, must be refused.
  for (size_t cut = 0; cut < whole.size(); ++cut) EXPECT_FALSE(fromBlob(whole.substr(0, cut))) << cut;
  struct Case {
    const char* what;
    std::string bytes;
  } const cases[] = {{"count beyond the bytes", packedBlob({{1, 5}}, 2)},
                     {"negative count", packedBlob({}, -1)},
                     {"unsorted", packedBlob({{4, 5}, {1, 3}}, 2)},
                     {"index 0", packedBlob({{0, 5}}, 1)}};
  for (Case const& c : cases) EXPECT_FALSE(fromBlob(c.bytes)) << c.what;
  Value* empty = fromBlob(packedBlob({}, 0));
  // A count of 0 is valid and gives an empty vector, not the null of the failed cases.
  ASSERT_TRUE(empty);
  empty->release();
}
