// Subsets, partitions, their construction from script values and the
// matching of the groups of two partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "numerics/setsplit.h"
#include "numerics/subset.h"
#include "arrays/stringvalues.h"

namespace {

GVector<int> vec(std::vector<int> const& v) { return GVector<int>(int(v.size()), v.data()); }

std::vector<int> items(GVector<int> const& v) { return std::vector<int>(v.getData(), v.getData() + v.nof()); }

SetSplit fromTable(std::vector<int> const& groups) {
  // The index is the element and the value its group, both counted from 0.
  return SetSplit::fromSubsetIndexArray(int(groups.size()), groups.data(), 0, true);
}

TEST(SubSet, RebuildAndCheck) {
  SubSet s;
  s.list = vec({0, 3, 6});
  // The subset is held twice, as a list and as bits over 8 elements, and isCorrect compares the
  // two.
  s.rebuildBitSet(8);
  EXPECT_TRUE(s.isCorrect());
  s.rebuildList();
  EXPECT_EQ(items(s.list), (std::vector<int>{0, 3, 6}));
  // The doubled 3 leaves the same elements but makes the list longer than the set.
  s.list = vec({0, 3, 3, 6});
  EXPECT_FALSE(s.isCorrect());
  // Now 6 is still set in the bits but absent from the list.
  s.list = vec({0, 3});
  EXPECT_FALSE(s.isCorrect());
}

TEST(SetSplit, ConstructionAndAppend) {
  SetSplit three(3);
  // All elements start in one group, number 0.
  EXPECT_EQ(items(three.table), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(three.nofGroups(), 1);
  EXPECT_TRUE(three.isCorrect());
  EXPECT_TRUE(SetSplit(0).isCorrect());
  EXPECT_EQ(SetSplit(0).nofGroups(), 0);

  SetSplit s;
  EXPECT_TRUE(s.append(vec({2, 0})));
  // The table grows to the largest element seen, 2, and marks element 1 with -1 because no group
  // holds it yet.
  EXPECT_EQ(items(s.table), (std::vector<int>{0, -1, 0}));
  EXPECT_EQ(items(s.groups[0]), (std::vector<int>{2, 0}));
  EXPECT_FALSE(s.append(vec({1, 1})));
  EXPECT_FALSE(SetSplit().append(vec({})));
  EXPECT_FALSE(SetSplit().append(vec({-1})));
  // The group keeps the order it was given in. The refused append before this left no trace in the
  // split.
  EXPECT_EQ(s.toString(), KivString("{\n( 2 0 )\n}"));
}

TEST(SetSplit, FromGroupNumbers) {
  std::vector<int> ok = {1, 1, 2};
  SetSplit s = SetSplit::fromSubsetIndexArray(3, ok.data(), 1, true);
  ASSERT_EQ(s.nofGroups(), 2);
  EXPECT_EQ(items(s.groups[0]), (std::vector<int>{0, 1}));
  EXPECT_EQ(items(s.groups[1]), (std::vector<int>{2}));
  // The first table skips group 2 and the second skips 2 and 3. Such a gap would mean an empty
  // group, so the whole split comes back empty.
  for (std::vector<int> bad : {std::vector<int>{1, 3, 3}, std::vector<int>{4, 1, 1}}) {
    SetSplit n = SetSplit::fromSubsetIndexArray(3, bad.data(), 1, true);
    EXPECT_EQ(n.nofElements(), 0);
    EXPECT_EQ(n.nofGroups(), 0);
  }
}

TEST(SetSplit, FromScriptValues) {
  int groups[] = {2, 2, 1};
  IarrayValue numbers(groups, 3);
  SetSplit s = makeSetSplit(&numbers);
  // Script values count groups from 1 and the table counts from 0, so 2, 2, 1 becomes 1, 1, 0.
  EXPECT_EQ(items(s.table), (std::vector<int>{1, 1, 0}));

  auto lists = [](std::vector<std::vector<int>> const& members) {
    auto* a = new ArrayValue();
    for (auto const& m : members) a->Insert(new IarrayValue(m.data(), int(m.size())), nullptr, -1, false);
    // The caller receives a counted reference and must release it.
    return a->incRef();
  };
  Value* good = lists({{1, 2}, {3}});
  // Here the members are counted from 1: the lists {1, 2} and {3} cover elements 0, 1 and 2.
  EXPECT_EQ(items(makeSetSplit(good).table), (std::vector<int>{0, 0, 1}));
  good->release();
  Value* overlapping = lists({{1, 2}, {2}});
  // Element 2 is in both lists, so these are not disjoint groups.
  EXPECT_EQ(makeSetSplit(overlapping).nofGroups(), 0);
  overlapping->release();
  StringValue text("x");
  EXPECT_EQ(makeSetSplit(&text).nofGroups(), 0);
}

TEST(SetSplit, AlignFindsTheBestMatching) {
  int matched = -1;
  Mapping m = SetSplit::align(fromTable({0, 0, 1, 1}), fromTable({1, 1, 0, 0}), &matched);
  // Group 0 of the first split has the members of group 1 of the second, and the other way round,
  // so all 2 + 2 elements match.
  EXPECT_EQ(items(m.aToB()), (std::vector<int>{1, 0}));
  EXPECT_EQ(matched, 4);
  KivString lines = SetSplit::printAlignment(fromTable({0, 0, 1, 1}), fromTable({1, 1, 0, 0}), m, 1);
  // The columns are the element, its group in the first split and its group in the second, here
  // counted from 1. The star marks elements whose groups are mapped to each other.
  EXPECT_EQ(lines, KivString("   1  1  2 *\n   2  1  2 *\n   3  2  1 *\n   4  2  1 *\n"));

  m = SetSplit::align(fromTable({0, 0, 1}), fromTable({0, 1, 1}), &matched);
  // Keeping the numbers matches elements 0 and 2; swapping them would match element 1 alone.
  EXPECT_EQ(items(m.aToB()), (std::vector<int>{0, 1}));
  EXPECT_EQ(matched, 2);

  matched = -7;
  m = SetSplit::align(fromTable({0, 1, 2}), fromTable({0, 0, 1}), &matched);
  // Three groups cannot be paired with two, so the mapping is empty and the counter keeps its
  // earlier value.
  EXPECT_EQ(m.sizeA(), 0);
  EXPECT_EQ(matched, -7);
  EXPECT_TRUE(SetSplit::printAlignment(fromTable({0, 1, 2}), fromTable({0, 0, 1}), m, 1).isNull());
}

// The first permutation in lexicographic order among those of least cost.
std::vector<int> bruteForce(Matrix<int> const& cost) {
  int k = cost.nofRows();
  std::vector<int> perm(static_cast<size_t>(k)), best;
  for (int i = 0; i < k; ++i) perm[size_t(i)] = i;
  int bestScore = 0;
  do {
    int score = 0;
    for (int i = 0; i < k; ++i) score += cost.at(i, perm[size_t(i)]);
    // The strict comparison keeps the earliest of equally cheap permutations, since
    // next_permutation goes through them in lexicographic order from the identity.
    if (best.empty() || score < bestScore) {
      best = perm;
      bestScore = score;
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

TEST(SetSplit, PolynomialAssignmentKeepsTheLexicographicTieRule) {
  // A fixed seed repeats the same matrices on each run with the same C library.
  srand(11);
  for (int trial = 0; trial < 200; ++trial) {
    // Sizes cycle through 1 to 7, which limits the exhaustive search to 7! = 5040 permutations.
    int k = 1 + trial % 7;
    Matrix<int> cost(k, k, 0);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) cost.qSetAt(i, j, rand() % 3);  // many ties
    // Compares the permutations themselves, not their costs, so a different choice among ties
    // fails.
    EXPECT_EQ(items(minimumCostAssignment(cost)), bruteForce(cost)) << "trial " << trial;
  }
}

}  // namespace
