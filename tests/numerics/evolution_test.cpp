/*
 * Turns a small UPGMA tree into an evolution tree and checks its branch lengths, heights,
 * numbering, cuts and text. The order matters: copyUPGMA_h() sets the branches,
 * setClusterDistances() derives heights from them, and init() then installs the root and numbers
 * the inner nodes.
 */
#include "numerics/evolution.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// UPGMA of d(0, 1) = 2, d(0, 2) = d(1, 2) = 6: heights 2 and 6.
DMatrixCluster* upgma3() {
  std::vector<double> m = {0, 2, 6, 2, 0, 6, 6, 6, 0};
  double* rows[3] = {m.data(), m.data() + 3, m.data() + 6};
  auto* t = new DMatrixCluster(3, rows);
  t->clusterize(DMatrixCluster::UPGMA, nullptr);
  return t;
}

TEST(Evolution, CopyDistancesAndNumbering) {
  std::unique_ptr<DMatrixCluster> u(upgma3());
  Evolution e;
  EvolTree* root = e.copyUPGMA_h(u->rootNode(), 3);
  EXPECT_EQ(root->branch, 0);
  // A branch is half the height difference: (6 - 2) / 2 = 2 here, 2 / 2 = 1 for leaves 0 and 1,
  // and 6 / 2 = 3 for leaf 2.
  EXPECT_EQ(root->leftTree()->branch, 2);
  EXPECT_EQ(root->leftTree()->leftTree()->branch, 1);
  EXPECT_EQ(root->leftTree()->rightTree()->branch, 1);
  EXPECT_EQ(root->rightTree()->branch, 3);
  // One link for each of the n - 1 inner nodes.
  EvolSortLink links[2];
  EXPECT_DOUBLE_EQ(setClusterDistances(root, links, 3), 3 + 1e-9);
  EXPECT_EQ(root->leftTree()->height, 1);
  EXPECT_EQ(root->height, 3);
  ASSERT_TRUE(e.init(root, 3));
  EXPECT_EQ(root->leftTree()->index, 3);
  EXPECT_EQ(root->index, 4);
  EXPECT_EQ(e.minHeight, 1);
  EXPECT_STREQ(e.name.c_str(), "evolution");
  EXPECT_EQ(e.flagsWord & 0x20, 0x20u);
  // The branches on the way up add to 1 + 2 = 3.
  EXPECT_DOUBLE_EQ(e.distToRoot(root->leftTree()->leftTree()), 3);
  EXPECT_EQ(e.distToRoot(nullptr), 0);

  // Thresholds are distances from the root.
  std::vector<ClusterTree*> groups;
  // Node 3 lies 2 from the root and leaf 2 lies 3, so a bound of 1.5 crosses both branches below
  // the root.
  e.splitToBound_h(e.rootNode(), 1.5, groups);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->index, 3);
  EXPECT_EQ(groups[1]->index, 2);

  UOStrStream text;
  e.writeBody(&text);
  // "; " and then " (" before the root, as the form is defined.
  EXPECT_STREQ(text.str().c_str(), ";  (4 (3 (0):1 (1):1):2 (2):3):0");
  OBinStream out;
  EXPECT_FALSE(e.writeBinary(&out));
  EXPECT_FALSE(e.buildTree(DMatrixCluster::UPGMA, nullptr));
  EXPECT_TRUE(e.buildTree(DMatrixCluster::MergeType(8), nullptr));
  EXPECT_STREQ(e.name.c_str(), "unknown");
}

}  // namespace
