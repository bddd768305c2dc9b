/*
 * Small pattern sets with hand-picked values are run through the measures, the binary and text
 * forms and the subset operations of the vector set classes, and compared with known results.
 * setOf and bits build the inputs, and readBack turns written bytes into a set again. The sets
 * that create, readBinary, makeCopy and makeSubSet return as raw pointers belong to the test,
 * which wraps them in a unique_ptr or deletes them. A base set shared with a view is kept by
 * addRef and dropRef instead.
 */
#include "numerics/vectorset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

template <class T>
std::unique_ptr<CArrayPatternSet<T>> setOf(std::vector<T> patterns) {
  std::unique_ptr<CArrayPatternSet<T>> s(new CArrayPatternSet<T>(int(patterns.size())));
  s->patterns = patterns;
  return s;
}

// Bits in text order: "1100" sets bits 0 and 1.
KivBitSet bits(const char* text) {
  // The buffer holds 32 flags, so a text may have at most 32 characters.
  bool flags[32];
  int n = int(strlen(text));
  for (int k = 0; k < n; ++k) flags[k] = text[k] == '1';
  return KivBitSet(n, flags);
}

TEST(VectorSet, MeasuresOfEachType) {
  auto iv = setOf<Vector<int>>({Vector<int>(2, 0), Vector<int>(2, 0)});
  iv->patterns[0].qSetAt(0, 1);
  iv->patterns[0].qSetAt(1, 2);
  iv->patterns[1].qSetAt(0, 3);
  iv->patterns[1].qSetAt(1, 4);
  // The patterns are (1, 2) and (3, 4): ip is 1*3 + 2*4 = 11 and sqrDist is 2*2 + 2*2 = 8.
  EXPECT_EQ(iv->ip(0, 1), 11);
  EXPECT_EQ(iv->sqrDist(0, 1), 8);
  EXPECT_EQ(iv->sqrNorm(0), 5);
  EXPECT_EQ(iv->sqrNorm(1), 25);
  iv->calculateNormSquares(true);
  // The distance must not change once the norms are calculated: 5 + 25 - 2*11 is 8 as well.
  EXPECT_EQ(iv->sqrDist(0, 1), 8);
  EXPECT_EQ(iv->type(), VectorSet::IVector);
  EXPECT_EQ(iv->vectorDim(), 2);
  double out[2];
  // Room for one number is too little for dimension 2, so the call is refused.
  EXPECT_FALSE(iv->asRVector(0, out, 1));
  ASSERT_TRUE(iv->asRVector(1, out, 2));
  EXPECT_EQ(out[1], 4);

  auto text = setOf<KivString>({KivString("abcd"), KivString("abzd")});
  // The strings agree in a, b and d, hence 3; the distance fits 4 + 4 - 2*3 = 2.
  EXPECT_EQ(text->ip(0, 1), 3);
  EXPECT_EQ(text->sqrNorm(0), 4);
  EXPECT_EQ(text->sqrDist(0, 1), 2);

  auto b = setOf<KivBitSet>({bits("1100"), bits("1010")});
  // Both patterns have bit 0, and they differ in bits 1 and 2.
  EXPECT_EQ(b->ip(0, 1), 1);
  EXPECT_EQ(b->sqrDist(0, 1), 2);
  EXPECT_EQ(b->vectorDim(), 4);

  SparseVector<int, double> a, c;
  a.init(0, 5, 0.0);
  c.init(0, 5, 0.0);
  a.addElement(1, 2.0);
  c.addElement(3, 1.0);
  auto sp = setOf<SparseVector<int, double>>({a, c});
  // Index 1 adds 2*2 and index 3 adds 1*1, since the other pattern has 0 there.
  EXPECT_EQ(sp->sqrDist(0, 1), 5);
  EXPECT_EQ(sp->vectorDim(), 5);
  double dense[5];
  ASSERT_TRUE(sp->asRVector(1, dense, 5));
  // Sparse indices count from 1, so element 3 lands in dense[2].
  EXPECT_EQ(dense[2], 1);
  EXPECT_STREQ(VectorSet::writePatternType(6), "CharVector");
  EXPECT_STREQ(VectorSet::writePatternType(8), "Error");
}

TEST(VectorSet, MedoidAndMixture) {
  // Reals 0, 1, 2: d(0,1) = 1, d(0,2) = 4, d(1,2) = 1.
  auto r = setOf<Vector<double>>({Vector<double>(1, 0.0), Vector<double>(1, 1.0), Vector<double>(1, 2.0)});
  int all[] = {0, 1, 2};
  // The distances sum to 5 for pattern 0, 2 for pattern 1 and 5 for pattern 2, so the middle one
  // wins.
  EXPECT_EQ(r->findMean(all, 3), 1);
  EXPECT_EQ(r->findMean(all, 0), -1);
  auto s = setOf<Vector<double>>({Vector<double>(1, 5.0), Vector<double>(1, 1.0), Vector<double>(1, 2.0)});
  MixedVectorSet mixed;
  mixed.n = 3;
  // release gives up the set, so r and s must not be used below; the second number is the weight
  // of the element.
  mixed.elements.emplace_back(r.release(), 2.0);
  mixed.elements.emplace_back(s.release(), 0.5);
  EXPECT_EQ(mixed.diss(0, 1), 2 * 1 + 0.5 * 16);
  EXPECT_EQ(mixed.vectorDim(), 2);
  double out[2];
  ASSERT_TRUE(mixed.asRVector(0, out, 2));
  // The vectors of the elements are joined one after the other without their weights: 0 from the
  // first, 5 from the second.
  EXPECT_EQ(out[1], 5);
  EXPECT_FALSE(mixed.asRVector(0, out, 1));
  std::unique_ptr<VectorSet> copy(mixed.makeCopy());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(mixed.compatibleWith(copy.get()));
  EXPECT_EQ(copy->diss(0, 1), 10);
}

// The input stream ends with this function, so the set returned must not depend on it.
VectorSet* readBack(const OBinStream& out) {
  IBinStream in(out.data(), out.nofWrittenBytes());
  return VectorSet::readBinary(&in);
}

TEST(VectorSet, BinaryAndTextForms) {
  auto iv = setOf<Vector<int>>({Vector<int>(3, 7), Vector<int>(3, -1)});
  OBinStream out;
  ASSERT_TRUE(iv->writeBinary(&out));
  std::unique_ptr<VectorSet> back(readBack(out));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type(), VectorSet::IVector);
  // Each of the three components differs by 7 - (-1) = 8.
  EXPECT_EQ(back->sqrDist(0, 1), 3 * 64);
  std::string bytes(out.data(), size_t(out.nofWrittenBytes()));
  // Every proper prefix of the bytes, the empty one included, must be refused.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    IBinStream in(bytes.data(), int(cut));
    EXPECT_FALSE(VectorSet::readBinary(&in)) << cut;
  }
  CArrayPatternSet<KivString> none(0);
  OBinStream empty;
  ASSERT_TRUE(none.writeBinary(&empty));
  // An array set without patterns can be written but is not read back, unlike the mixed set with n
  // = 0 below.
  EXPECT_FALSE(readBack(empty));

  MixedVectorSet mixed;
  mixed.n = 2;
  mixed.elements.emplace_back(iv.release(), 1.5);
  OBinStream m;
  ASSERT_TRUE(mixed.writeBinary(&m));
  std::unique_ptr<VectorSet> mb(readBack(m));
  ASSERT_TRUE(mb);
  EXPECT_EQ(mb->type(), VectorSet::MixedVector);
  EXPECT_EQ(mb->diss(0, 1), 1.5 * 192);
  // The length is given because the text contains a zero byte, where a plain C string would end.
  std::string v0("\x07\x00", 2);
  IBinStream in0(v0.data(), int(v0.size()));
  std::unique_ptr<VectorSet> e(VectorSet::readBinary(&in0));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->n, 0);
  std::string v2("\x07\x02\x03\x00\x00\x00\x00\x00\x00\x00xyzrest", 17);
  IBinStream in2(v2.data(), int(v2.size()));
  EXPECT_FALSE(VectorSet::readBinary(&in2));
  // The refused read has consumed 13 of the 17 bytes, so the stream stands before "rest".
  EXPECT_EQ(in2.remaining(), 4);

  auto r = setOf<Vector<double>>({Vector<double>(2, 1.5), Vector<double>(2, 0.0)});
  UOStrStream text;
  ASSERT_TRUE(r->write(&text));
  UIStrStream in(text.str());
  std::unique_ptr<VectorSet> t(VectorSet::create(&in, VectorSet::RVector, 2));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sqrDist(0, 1), 4.5);
  // One pattern is there but two are asked for, so no partial set comes back.
  UIStrStream shortText("|( 1 2 )\n");
  EXPECT_FALSE(VectorSet::create(&shortText, VectorSet::RVector, 2));
  Value* v = t->asValue();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(0, 0), 2);
  delete v;
}

// The text form of sparse patterns reads back through create; a pattern
// that is not bracketed takes the rest of the input.
TEST(VectorSet, SparseTextFormReadsBack) {
  SparseVector<int, double> a, c;
  a.init(0, 10, 0.0);
  a.addElement(2, 5.5);
  a.addElement(7, 1.0);
  c.init(0, 10, 0.0);
  c.addElement(3, -2.0);
  auto sp = setOf<SparseVector<int, double>>({a, c});
  UOStrStream text;
  ASSERT_TRUE(sp->write(&text));
  EXPECT_STREQ(text.str().c_str(), "|( <0> [10] 2:5.5 7:1 )\n|( <0> [10] 3:-2 )\n");
  UIStrStream in(text.str());
  std::unique_ptr<VectorSet> back(VectorSet::create(&in, VectorSet::SparseRVector, 2));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type(), VectorSet::SparseRVector);
  EXPECT_EQ(back->sqrDist(0, 1), sp->sqrDist(0, 1));
  EXPECT_EQ(back->ip(0, 0), sp->ip(0, 0));

  // In the accepted rows, a pattern may have no entries at all, and a missing bracket does no harm
  // when no other pattern follows.
  struct Case {
    const char* text;
    VectorSet::PatternType type;
    int n;
    bool ok;
  } cases[] = {
      {"|( <0> [inf] 1:2 4:3 )|( <0> [inf] )", VectorSet::SparseIVector, 2, true},
      {"|<1> [3] 1:2", VectorSet::SparseIVector, 1, true},
      {"|1:2 3:4|( 1:1 )", VectorSet::SparseRVector, 2, false},  // no bracket: eats the next pattern
      {"|( [3] 2:1 1:1 )", VectorSet::SparseRVector, 1, false},  // indices out of order
      {"|( [3] 2: )", VectorSet::SparseRVector, 1, false},       // entry without a value
      {"|( [3] 2:1 )", VectorSet::SparseRVector, 2, false},      // input ends before the second
  };
  for (Case const& k : cases) {
    KivString t(k.text);
    UIStrStream s(t);
    std::unique_ptr<VectorSet> r(VectorSet::create(&s, k.type, k.n));
    EXPECT_EQ(bool(r), k.ok) << k.text;
  }
}

}  // namespace

namespace {

SubSet members(int universe, std::vector<int> list) {
  SubSet s;
  s.list = GVector<int>(int(list.size()), list.data());
  s.rebuildBitSet(universe);
  return s;
}

TEST(VectorSet, SubsetsAsCopiesAndViews) {
  auto* base = new CArrayPatternSet<Vector<double>>(4);
  for (int k = 0; k < 4; ++k) base->patterns[size_t(k)] = Vector<double>(1, double(k * k));
  base->addRef();
  base->calculateNormSquares(true);
  SubSet pick = members(4, {1, 3});
  std::unique_ptr<VectorSet> copy(base->makeSubSet(pick, VectorSet::Copy));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->n, 2);
  // The base holds 0, 1, 4 and 9, so the copy holds 1 and 9, and 8*8 = 64.
  EXPECT_EQ(copy->sqrDist(0, 1), 64);
  std::unique_ptr<VectorSet> other(base->makeSubSet(members(5, {1, 3}), VectorSet::Copy));
  ASSERT_TRUE(other);
  // A universe of 5 does not match the 4 patterns: the copy is an empty set, not null.
  EXPECT_EQ(other->n, 0);
  VectorSet* view = base->makeSubSet(pick, VectorSet::View);
  ASSERT_TRUE(view);
  base->dropRef();  // the view keeps the base alive
  EXPECT_EQ(view->n, 2);
  // Index 1 of the view is pattern 3 of the base, and 9*9 = 81.
  EXPECT_EQ(view->sqrNorm(1), 81);  // from the copied cache
  EXPECT_EQ(view->sqrDist(0, 1), 64);
  delete view;
  CArrayPatternSet<KivString> strings(2);
  EXPECT_FALSE(strings.makeSubSet(members(2, {1}), VectorSet::CopyMode(2)));
  // For a view, a universe that does not match the set gives null.
  EXPECT_FALSE(strings.makeSubSet(members(9, {7}), VectorSet::View));
}

}  // namespace
