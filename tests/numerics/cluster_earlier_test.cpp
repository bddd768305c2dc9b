/*
 * Checks tree-building cluster methods on inputs small enough to work out by hand. Most tests take
 * the three-item matrix from three(), run runClustering and compare merge heights, printed forms
 * and cuts of the tree under root. The last test feeds items through a ClusterData source instead,
 * where distances come from distFunc. The tree is there to inspect only after a run that merges
 * down to one cluster.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "numerics/cluster.h"
#include "values/realvalues.h"

namespace {

// d(1, 0) = 1, d(2, 0) = 4, d(2, 1) = 6.
template <class Method>
std::unique_ptr<Method> three() {
  // Row i holds the distances to items 0 to i, ending with its own zero. The rows are static, so
  // they outlive this call and are shared by all the methods built here.
  static double r0[] = {0}, r1[] = {1, 0}, r2[] = {4, 6, 0};
  double* m[] = {r0, r1, r2};
  return std::unique_ptr<Method>(new Method(3, m));
}

std::string str(const KivString& s) { return std::string(s.c_str(), size_t(s.length())); }

TEST(EarlierFamily, AverageMergesAndTexts) {
  auto c = three<ClusterTreeDFastAveMethod>();
  ASSERT_TRUE(c->runClustering(1, 0));
  DClusterTree* root = c->root;
  ASSERT_TRUE(root);
  // Items 1 and 2 merge at 1; the third then joins at the average of its distances, (4 + 6) / 2.
  EXPECT_EQ(root->height, 5);
  EXPECT_EQ(root->left->height, 1);
  EXPECT_EQ(str(root->print()), "((1)^(2))^(3)");
  EXPECT_EQ(str(root->baldPrint()), "1 2 3 ");
  EXPECT_EQ(root->getMaxDepth(), 3);
  EXPECT_EQ(str(root->showClusters(1.0)), "( (1)^(2)) ( 3) ");
  EXPECT_EQ(c->splitCluster(2), (std::vector<std::vector<int>>{{1, 2}, {3}}));
  EXPECT_EQ(c->splitCluster(1.0), (std::vector<std::vector<int>>{{1, 2}, {3}}));
  int count = 0, largest = 0, smallest = 0;
  // A merge at exactly the cut height stays together, so the cut at 1.0 leaves one cluster of two
  // and one of one.
  c->getInfo(1.0, &count, &largest, &smallest);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(largest, 2);
  EXPECT_EQ(smallest, 1);
  EXPECT_EQ(c->leaves.size(), 3u);
  EXPECT_EQ(c->minDistance, 1);
  std::vector<int> centres;
  EXPECT_FALSE(c->getCenters(1.0, centres));  // the matrix is never filled
  EXPECT_EQ(str(root->psVisualize(1, KivString(">"), false)), "> 0- 3\n> |\n> 0\n");
  std::vector<int> marked;
  root->getArray(&marked, true);
  EXPECT_EQ(root->right->position, 2);
  int next = 10;
  // The three leaves are numbered from 10, and the result is the next free number.
  EXPECT_EQ(root->resetIndex(next), 13);
  EXPECT_EQ(root->left->left->number, 10);
}

TEST(EarlierFamily, MinAndMaxRules) {
  auto lo = three<ClusterTreeDMinMethod>();
  ASSERT_TRUE(lo->runClustering(1, 0));
  // The minimum rule joins the third item at the smaller of 4 and 6, the maximum rule at the
  // larger.
  EXPECT_EQ(lo->root->height, 4);
  auto hi = three<ClusterTreeDMaxMethod>();
  ASSERT_TRUE(hi->runClustering(1, 0));
  EXPECT_EQ(hi->root->height, 6);
  EXPECT_EQ(hi->rootHeight, 6);
}

// A nonzero result asks the run to stop; it then returns false and leaves no root.
int stopAtOnce(const char*, int) { return 1; }

TEST(EarlierFamily, StopTargetAndLimit) {
  auto c = three<ClusterTreeDFastAveMethod>();
  c->callback = stopAtOnce;
  EXPECT_FALSE(c->runClustering(1, 0));
  EXPECT_FALSE(c->root);
  auto two = three<ClusterTreeDFastAveMethod>();
  EXPECT_TRUE(two->runClustering(2, 0));
  // With a target of two clusters the run succeeds after one merge, so success does not imply a
  // root: two slots remain.
  EXPECT_FALSE(two->root);
  EXPECT_EQ(two->slots.size(), 2u);
}

// Items are reals; the distance is their difference.
class Numbers : public ClusterData {
 public:
  // Owned here and deleted in the destructor; dataAt lends the pointers out.
  std::vector<Value*> items;
  explicit Numbers(std::vector<double> v) {
    for (double x : v) items.push_back(new RealValue(x));
  }
  ~Numbers() override {
    for (Value* v : items) delete v;
  }
  int getMSIZE() override { return int(items.size()); }
  Value* dataAt(int k) override { return items[size_t(k)]; }
  double distFunc(Value* a, Value* b) override {
    return std::fabs(static_cast<RealValue*>(a)->value - static_cast<RealValue*>(b)->value);
  }
  double centrFunc(Value*, int, Value*, int) override { return 0; }
};

TEST(EarlierFamily, WeightedMergesFromADataSource) {
  // 0 and 1 merge at 1, then 3 joins at (3 + 2) / 2; the cluster {0, 1, 3}
  // is at (2 * 9.5 + 1 * 7) / 3 from item 10.
  ClusterTreeWeightsMethod c(new Numbers({0, 1, 3, 10}));
  ASSERT_TRUE(c.runClustering(1, 0));
  EXPECT_EQ(c.root->left->height, 2.5);
  // The 9.5 is the mean of 10 and 9, the distances from the last item to 0 and 1.
  EXPECT_DOUBLE_EQ(c.root->height, 26.0 / 3);
  ClusterTreeDFastAveMethod limited(new Numbers({0, 1, 3, 10}));
  ASSERT_TRUE(limited.runClustering(1, 2));
  // The limit of 2 leaves only the items 0 and 1, which merge at 1.
  EXPECT_EQ(limited.root->height, 1);
  // Position 0 of the subset is base item 3 and position 1 is base item 0, so the distance is 10 -
  // 0.
  int index[] = {3, 0};
  Numbers base({0, 1, 3, 10});
  ClusterDataSubset subset(&base, index, 2);
  EXPECT_EQ(subset.distFunc(subset.dataAt(0), subset.dataAt(1)), 10);
}

}  // namespace
