/*
 * Builds cluster trees from small distance matrices and compares them with SciPy results and with
 * numbers worked out by hand. Helpers turn a tree into plain vectors, strings or sets, so that
 * whole results can be compared at once. Entries 0 to n-1 are the leaf records, and merges add
 * records n to 2n-2, the last being the root. The binary checks write the expected bytes by hand,
 * then alter or shorten them to see what the reader refuses. Trees from clustered() carry no
 * reference from it, while those from readBack() hold one that the caller must drop.
 */
#include "numerics/cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/kivcluster.h"
#include "values/packets.h"

namespace {

typedef DMatrixCluster DC;

// A tree clustered from a full n x n matrix given row by row.
DC* clustered(int n, const std::vector<double>& m, DC::MergeType type) {
  // At least one row pointer exists even for n = 0. The rows and the copied matrix die when this
  // function returns, so callers may use the finished tree but nothing that would still read
  // distances through these pointers.
  std::vector<double*> rows(size_t(n > 0 ? n : 1));
  std::vector<double> copy(m);
  for (int i = 0; i < n; ++i) rows[size_t(i)] = copy.data() + size_t(i) * size_t(n);
  DC* t = new DC(n, rows.data());
  t->clusterize(type, nullptr);
  return t;
}

// M3: d(0, 1) = 2, d(0, 2) = 6, d(1, 2) = 10.
const std::vector<double> M3 = {0, 2, 6, 2, 0, 10, 6, 10, 0};

// n entries merge n - 1 times, so there are n - 1 levels; with one entry or none the result is
// empty and the tree is not asked.
std::vector<double> levels(const DC& t) {
  std::vector<double> v(size_t(t.n > 1 ? t.n - 1 : 0));
  if (!v.empty()) t.getSplitLevels(v.data());
  return v;
}

// The entries of each group, in group order.
std::vector<std::vector<int>> entries(const DC& t, const std::vector<ClusterTree*>& groups) {
  // A group covers the leaf positions from first to first + size - 1 of its record. Positions
  // follow the leaf order, not the entry numbers, so each one goes through entryAt().
  std::vector<std::vector<int>> out;
  for (ClusterTree* g : groups) {
    std::vector<int> e;
    ClusterRecord const& r = t.records[size_t(g->index)];
    for (int p = r.first; p < r.first + r.size; ++p) e.push_back(t.entryAt(p));
    out.push_back(e);
  }
  return out;
}

// The length is passed along with the characters, so the copy does not end early at a zero byte.
std::string text(const IndexTreeRoot& t, IndexTreeRoot::WriteFormat f) {
  UOStrStream s;
  t.write(&s, f);
  return std::string(s.str().c_str(), size_t(s.str().length()));
}

// A failed write is recorded as a test failure, yet the bytes written so far are still returned.
std::string bytes(const IndexTreeRoot& t) {
  OBinStream s;
  EXPECT_TRUE(t.writeBinary(&s));
  return std::string(s.data(), size_t(s.nofWrittenBytes()));
}

// Returns null if the bytes are refused. Otherwise the tree gets one reference here, and the
// caller ends it with dropRef(), not delete.
IndexTreeRoot* readBack(const std::string& b) {
  IBinStream in(b.data(), int(b.size()));
  IndexTreeRoot* t = IndexTreeRoot::createFromBinary(&in);
  if (t) t->addRef();
  return t;
}

// A partition as a set of sets, from labels per entry.
std::set<std::set<int>> partition(const std::vector<int>& labels) {
  // Only which entries share a label counts, not the label itself: {1, 1, 2} and {7, 7, 0} both
  // give {{0, 1}, {2}}.
  std::map<int, std::set<int>> groups;
  for (size_t e = 0; e < labels.size(); ++e) groups[labels[e]].insert(int(e));
  std::set<std::set<int>> out;
  for (auto& g : groups) out.insert(g.second);
  return out;
}

// Drops the order of the groups and of the entries within them, which makes a cut comparable with
// a partition built from labels.
std::set<std::set<int>> partition(const std::vector<std::vector<int>>& groups) {
  std::set<std::set<int>> out;
  for (auto& g : groups) out.insert(std::set<int>(g.begin(), g.end()));
  return out;
}

// ---------------------------------------------------------------------------
// Against SciPy (data/cluster.txt, made by make_cluster.py)

void near(double want, double got, const std::string& where) {
  // The tolerance is relative above 1 and absolute below: 1e-6 for a wanted value of 1000, 1e-9
  // for 0.01.
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << where;
}

// Each line starts with a letter for its kind. M sets n and the matrix, L clusters that matrix
// into the current tree, and the other kinds check that tree, so an M line and then an L line must
// come before them.
TEST(ClusterScipy, HeightsPairsCopheneticAndCuts) {
  // Without the environment variable the data directory is looked up relative to the working
  // directory.
  char const* dir = std::getenv("KIV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "data") + "/cluster.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0, linkages = 0;
  std::vector<double> matrix;
  std::unique_ptr<DC> tree;
  std::string where;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "M") {
      f >> n;
      matrix.assign(size_t(n) * size_t(n), 0);
      for (double& v : matrix) f >> v;
    } else if (kind == "L") {
      std::string name;
      int squared = 0;
      f >> name >> squared;
      // Work on a copy, because several L lines may follow one M line and squaring must not carry
      // over to the next linkage.
      std::vector<double> m(matrix);
      if (squared)
        for (double& v : m) v *= v;
      tree.reset(clustered(n, m, DC::typeByName(KivString(name.c_str()))));
      ASSERT_TRUE(tree->root);
      where = name + " n=" + std::to_string(n);
      ++linkages;
    } else if (kind == "H") {
      std::vector<double> got = levels(*tree);
      for (double& g : got) {
        double want;
        f >> want;
        near(want, g, where + " height");
      }
    } else if (kind == "P") {
      // Record m is the merge number m - n, so this loop also checks the order of the merges. The
      // children are compared as a set, since which one is left does not matter here.
      for (int m = n; m <= 2 * n - 2; ++m) {
        int a, b;
        f >> a >> b;
        ClusterTree* node = tree->nodeOfRecord(m);
        std::set<int> got = {node->leftChild()->index, node->rightChild()->index};
        EXPECT_EQ(got, (std::set<int>{a, b})) << where << " merge " << m;
      }
    } else if (kind == "C") {
      // One value for each pair of entries, for example 6 for n = 4.
      std::vector<double> v(size_t(n) * size_t(n - 1) / 2);
      DMatrixExport_AboveDiagV out(n, v.data());
      tree->copheneticMatrix_h(tree->rootNode(), &out);
      for (double g : v) {
        double want;
        f >> want;
        near(want, g, where + " cophenetic");
      }
    } else if (kind == "K" || kind == "T") {
      // For K this is the number of groups, for T the height to cut at; both are read as a double
      // and K converts it back.
      double arg;
      f >> arg;
      std::vector<int> labels(static_cast<size_t>(n));
      for (int& l : labels) f >> l;
      std::vector<ClusterTree*> groups;
      if (kind == "K")
        groups = tree->splitInto(int(arg));
      else
        tree->splitToBound_h(tree->rootNode(), arg, groups);
      // Group order and label numbers need not agree between the two sides, so only the partitions
      // are compared.
      EXPECT_EQ(partition(entries(*tree, groups)), partition(labels)) << where << " " << line;
    }
  }
  // Guards against a shortened data file, which would otherwise pass with fewer checks.
  EXPECT_EQ(linkages, 84);
}

// ---------------------------------------------------------------------------
// Clustering

TEST(Clusterize, LinkagesOnM3) {
  struct Case {
    DC::MergeType type;
    // Height at which entry 2 joins (0, 1), whose own height is 2 for every linkage. From the
    // distances 6 and 10, Single takes 6, Complete 10 and the averages 8. Ward gives (2 * 6 + 2 *
    // 10 - 2) / 3 = 10, and the two centroid forms give 8 - 2 / 4 = 7.5.
    double second;
  } const cases[] = {{DC::UPGMA, 8}, {DC::Ward, 10}, {DC::Single, 6}, {DC::Complete, 10}, {DC::WPGMC, 7.5},
                     {DC::WPGMA, 8}, {DC::UPGMC, 8 - 0.25 * 2}};
  for (Case const& c : cases) {
    std::unique_ptr<DC> t(clustered(3, M3, c.type));
    EXPECT_EQ(levels(*t), (std::vector<double>{2, c.second})) << c.type;
    EXPECT_EQ(t->minHeight, 2);
    EXPECT_EQ(std::string(t->name.c_str()), std::string(DC::typeName(c.type).c_str()));
  }
}

TEST(Clusterize, TwoEntriesTiesAndLowerTriangle) {
  // The two triangles disagree, 3 above the diagonal and 99 below. The height of 3 shows that only
  // the upper one is used, which is why later matrices leave the lower one at zero.
  std::unique_ptr<DC> two(clustered(2, {0, 3, 99, 0}, DC::UPGMA));
  EXPECT_EQ(two->rootNode()->index, 2);
  EXPECT_EQ(two->rootNode()->leftChild()->index, 0);
  EXPECT_EQ(two->rootNode()->height, 3);
  // d(0, 1) = d(2, 3) = 1: the smaller row merges first.
  std::vector<double> tie = {0, 1, 5, 6, 0, 0, 7, 8, 0, 0, 0, 1, 0, 0, 0, 0};
  std::unique_ptr<DC> t(clustered(4, tie, DC::Single));
  ClusterTree* first = t->nodeOfRecord(4);
  EXPECT_EQ(first->leftChild()->index, 0);
  EXPECT_EQ(first->rightChild()->index, 1);
  // d(0, 1) = d(0, 2) smallest: 0 merges with 1.
  std::unique_ptr<DC> u(clustered(3, {0, 1, 1, 0, 0, 5, 0, 0, 0}, DC::Complete));
  EXPECT_EQ(u->nodeOfRecord(3)->rightChild()->index, 1);
  // Sizes 3 and 1: UPGMA weighs by 3/4.
  std::vector<double> m5 = {0, 1, 1.5, 10, 2, 0, 0, 1.6, 20, 3, 0, 0, 0, 30, 4, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0};
  // The first three merges are at 1, then at 1.55 as the mean of 1.5 and 1.6, then at 3 as the
  // mean of 2, 3 and 4 when entry 4 joins {0, 1, 2}.
  std::unique_ptr<DC> w(clustered(5, m5, DC::UPGMA));
  // {0, 1, 2} lies at 20 from entry 3 (mean of 10, 20, 30); after 4
  // joins it the cluster of four is at (3 * 20 + 50) / 4 from entry 3.
  EXPECT_EQ(levels(*w), (std::vector<double>{1, 1.55, 3, 27.5}));
}

// Progress callback that asks for a stop by returning 1 as soon as the text is a single dot; 0
// lets the clustering go on.
int stopAtFirstDot(const char* text, int) {
  static std::string seen;
  seen += text;
  return std::string(text) == "." ? 1 : 0;
}

TEST(Clusterize, RefusalsAndProgressStop) {
  std::vector<double*> rows;
  std::vector<double> m(M3);
  for (int i = 0; i < 3; ++i) rows.push_back(m.data() + 3 * i);
  // Both a refused linkage and a stop by the callback make clusterize() return false and leave the
  // tree without a root.
  DC bad(3, rows.data());
  EXPECT_FALSE(bad.clusterize(DC::Unknown, nullptr));
  EXPECT_FALSE(bad.root);
  DC stopped(3, rows.data());
  EXPECT_FALSE(stopped.clusterize(DC::UPGMA, stopAtFirstDot));
  EXPECT_FALSE(stopped.root);
  // A single entry needs no merge: its leaf is the root, and the automatic cut is 1. With no
  // entries there is no root at all.
  std::unique_ptr<DC> one(clustered(1, {0}, DC::UPGMA));
  ASSERT_TRUE(one->root);
  EXPECT_TRUE(one->rootNode()->isLeaf());
  EXPECT_EQ(one->autoCut(), 1);
  std::unique_ptr<DC> none(clustered(0, {}, DC::UPGMA));
  EXPECT_FALSE(none->root);
}

// The numbers are the enum values, so changing the order of the enum breaks this table. Names must
// match as a whole: "ward" gives 7, but "wards" and "Ward linkage" give 8. The word "unknown" has
// its own value, 0.
TEST(Clusterize, LinkageNames) {
  struct Case {
    const char* name;
    unsigned want;
  } const cases[] = {{"upgma", 4}, {"UPGMA", 4}, {"Upgma", 4}, {"weighted", 4}, {"Min", 1},
                     {"", 8},      {"centroid", 6}, {"Centroid", 6}, {"UPGMC", 6}, {"ward", 7},
                     {"Ward linkage", 8}, {"ave", 3}, {"unknown", 0}, {"wards", 8}, {"median", 5}};
  for (Case const& c : cases) EXPECT_EQ(unsigned(DC::typeByName(KivString(c.name))), c.want) << c.name;
  EXPECT_STREQ(DC::linkageTypeNameList().c_str(), "UPGMA|Ward|UPGMC|WPGMC|WPGMA|Complete|Single");
  EXPECT_STREQ(DC::typeName(DC::MergeType(9)).c_str(), "unknown");
}

// ---------------------------------------------------------------------------
// Tree operations on T3: node 3 = (0, 1) at 0.5, root 4 = (3, 2) at 1.25.

DC* t3() { return clustered(3, {0, 0.5, 1, 0.5, 0, 1.5, 1, 1.5, 0}, DC::UPGMA); }

TEST(ClusterOps, CutsCentresDepthsCophenetic) {
  std::unique_ptr<DC> t(t3());
  // The second level is the mean of 1 and 1.5, the distances of entry 2 from entries 0 and 1.
  EXPECT_EQ(levels(*t), (std::vector<double>{0.5, 1.25}));
  EXPECT_EQ(entries(*t, t->splitInto(2)), (std::vector<std::vector<int>>{{0, 1}, {2}}));
  // The order is that of repeated splitting: {0, 1} is taken out of the list and its two children
  // go to the end, behind {2}.
  EXPECT_EQ(entries(*t, t->splitInto(3)), (std::vector<std::vector<int>>{{2}, {0}, {1}}));
  // The bound is inclusive: at 0.5 node 3 stays whole, at 0.49 it falls apart, and at 1.25 the
  // root itself is the one group. Groups come from left to right here, unlike those of
  // splitInto().
  struct Bound {
    double t;
    std::vector<std::vector<int>> want;
  } const bounds[] = {{0.5, {{0, 1}, {2}}}, {0.49, {{0}, {1}, {2}}}, {1.25, {{0, 1, 2}}}};
  for (Bound const& b : bounds) {
    std::vector<ClusterTree*> g;
    t->splitToBound_h(t->rootNode(), b.t, g);
    EXPECT_EQ(entries(*t, g), b.want) << b.t;
  }
  std::vector<double> v(3);
  DMatrixExport_AboveDiagV out(3, v.data());
  t->copheneticMatrix_h(t->rootNode(), &out);
  // Pairs (0, 1), (0, 2) and (1, 2) in that order. Entry 2 meets both others only at the root,
  // hence 1.25 twice.
  EXPECT_EQ(v, (std::vector<double>{0.5, 1.25, 1.25}));
  // The buffer holds only the pairs above the diagonal; at() answers 0 on the diagonal and mirrors
  // (2, 0) to (0, 2).
  EXPECT_EQ(out.at(1, 1), 0);
  EXPECT_EQ(out.at(2, 0), 1.25);
  int depths[3];
  // The last argument is the depth of the starting node, so leaves 0 and 1 lie two steps below the
  // root and leaf 2 one.
  t->leafDepths_h(t->rootNode(), depths, 0);
  EXPECT_EQ(std::vector<int>(depths, depths + 3), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(t->taxonEntry(t->rootNode()), 0);  // left: 2 entries against 1
  // The count starts at 0 and the groups are numbered from 1, so entries 0 and 1 get 1 and entry 2
  // gets 2.
  int groups[3] = {0, 0, 0}, count = 0;
  t->assignGroupsToBound_h(t->rootNode(), 0.5, count, groups, false);
  EXPECT_EQ(std::vector<int>(groups, groups + 3), (std::vector<int>{1, 1, 2}));
  // Four entries: (0, 1) and (2, 3) of two each go left; 1 and 3 go right.
  std::unique_ptr<DC> f(clustered(4, {0, 1, 9, 9, 1, 0, 9, 9, 9, 9, 0, 2, 9, 9, 2, 0}, DC::Complete));
  EXPECT_EQ(f->findCenter(f->rootNode())->index, 0);
  // A chain: 0 and 1 merge at 1, entry 2 joins at 3 and entry 3 at 9. The root therefore has
  // children of three entries and one, and the centre is found inside the larger.
  std::unique_ptr<DC> g(clustered(4, {0, 1, 3, 9, 1, 0, 3, 9, 3, 3, 0, 9, 9, 9, 9, 0}, DC::Single));
  ClusterTree* root = g->rootNode();
  EXPECT_EQ(g->findCenter(root)->index, 0);
  EXPECT_EQ(g->records[size_t(root->leftChild()->index)].size, 3);
}

TEST(ClusterOps, JumpStatisticsAndAutoCut) {
  // The size check comes first and leaves the lambda on failure, so the loop never reads past the
  // end of the wanted values.
  auto near4 = [](const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << k;
  };
  // The levels before 10 have no spread, so its statistic is 0 instead of a division by zero.
  near4(DC::tStats({1, 1, 1, 10}), {0, 0, 0, 0});
  // Each level is measured against the ones before it, as its distance from their mean over their
  // sample deviation. For 3 that is (3 - 1.5) / sqrt(0.5), for 10 it is (10 - 2) / 1 = 8. The
  // first two have fewer than two predecessors and stay 0.
  near4(DC::tStats({1, 2, 3, 10}), {0, 0, 1.5 / std::sqrt(0.5), 8});
  // A statistic chosen at index k gives k + 2: index 3 leads to 5 and index 2 to 4. Where none is
  // chosen the answer is 1, as for two equal values of 1.0, or for only two statistics even if one
  // is 9.
  EXPECT_EQ(DC::autoCutOf({0, 0, 0, 3.0}), 5);
  EXPECT_EQ(DC::autoCutOf({0, 0, 1.0, 1.5}), 5);
  EXPECT_EQ(DC::autoCutOf({0, 0, 2.5, 0}), 4);
  EXPECT_EQ(DC::autoCutOf({0, 0, 1.0, 1.0}), 1);
  EXPECT_EQ(DC::autoCutOf({0, 9}), 1);
  EXPECT_TRUE(DC::tStats({}).empty());
  // Levels a constant apart give the same statistics, and levels all equal
  // far from zero none.
  for (double offset : {1e6, 1e9, 1e12, 1e15}) {
    // The levels themselves are exact at 1e15, but their squares near 1e30 are more than 1e14
    // apart as doubles. A deviation computed from a sum of squares would lose the differences, so
    // the statistics must work with differences from the mean.
    near4(DC::tStats({1 + offset, 2 + offset, 3 + offset, 10 + offset}), {0, 0, 1.5 / std::sqrt(0.5), 8});
    near4(DC::tStats({offset, offset, offset, offset}), {0, 0, 0, 0});
  }
}

int visitOne(ClusterTree*, void*) { return 1; }
// Records the visiting order in the caller's vector and returns 0 at leaf 1, which shows whether
// and where a traversal stops.
int zeroAtLeaf1(ClusterTree* t, void* data) {
  static_cast<std::vector<int>*>(data)->push_back(t->index);
  return t->index == 1 ? 0 : 1;
}

TEST(ClusterOps, NavigationAndTraversal) {
  std::unique_ptr<DC> t(t3());
  // A null argument starts at the outermost leaf, and null comes back after the last one, which
  // ends both loops.
  ClusterTree* leaf = t->first(nullptr);
  std::vector<int> order;
  for (; leaf; leaf = t->next(leaf)) order.push_back(leaf->index);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  order.clear();
  for (leaf = t->last(nullptr); leaf; leaf = t->prev(leaf)) order.push_back(leaf->index);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  // With no flags the results of the visits are added up, here 1 for each of the 2n - 1 = 5 nodes.
  EXPECT_EQ(t->forEachNode(t->rootNode(), visitOne, 0, nullptr), 5);
  // With flag 4 the result is no longer a sum: it is 1 if no visit returned 0.
  EXPECT_EQ(t->forEachNode(t->rootNode(), visitOne, 4, nullptr), 1);
  std::vector<int> seen;
  EXPECT_EQ(t->forEachNode(t->rootNode(), zeroAtLeaf1, 4, &seen), 0);
  // Parents come before children, and the 0 at leaf 1 ends the walk before leaf 2 is reached.
  EXPECT_EQ(seen, (std::vector<int>{4, 3, 0, 1}));
  seen.clear();
  EXPECT_EQ(t->forEachNode(t->rootNode(), zeroAtLeaf1, 4 | 8, &seen), 0);
  // Flag 8 takes the right child first, so leaf 2 comes before node 3 and leaf 0 is never visited.
  EXPECT_EQ(seen, (std::vector<int>{4, 2, 3, 1}));
  seen.clear();
  t->forEachNode(t->rootNode(), zeroAtLeaf1, 2, &seen);
  // Flag 2 visits children before their parent. Flag 4 is not set, so the 0 at leaf 1 does not
  // stop the walk.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 2, 4}));
}

TEST(ClusterOps, SwapSortAndDelete) {
  std::unique_ptr<DC> t(t3());
  t->swapBranches_h(t->rootNode());
  EXPECT_EQ(t->posToEntry, (std::vector<int>{2, 1, 0}));  // only the two first positions swap
  EXPECT_EQ(t->entryToPos, (std::vector<int>{2, 1, 0}));
  // After a swap the positions must be renewed in this order: first each record's range, counted
  // from position 0, then the entry order that is read from those ranges. Only then do the leaves
  // follow the tree as 2, 0, 1.
  t->setOrderAndSize(t->rootNode(), 0);
  t->rebuildEntryOrder(nullptr);
  EXPECT_EQ(t->posToEntry, (std::vector<int>{2, 0, 1}));
  double keys[3] = {0, 5, 1};  // by position: leaf 2, leaf 0, leaf 1
  // Leaf 2 has the smallest key, so sorting leaves it as the left child of the root.
  t->sortBy_h(t->rootNode(), keys);
  EXPECT_EQ(t->rootNode()->leftChild()->index, 2);

  std::unique_ptr<DC> d(t3());
  // Removing leaf 2 leaves the old root with one child, so node 3 takes its place. It must then
  // look like a root: no parent, and marked as a left child.
  d->deleteEntry(2);
  ASSERT_TRUE(d->root);
  EXPECT_EQ(d->rootNode()->index, 3);
  EXPECT_TRUE(d->records[3].isLeft());
  EXPECT_FALSE(d->records[3].parent);
  EXPECT_EQ(d->entryToPos, (std::vector<int>{0, 1, -1}));
  // n keeps its value after a deletion, because inner record numbers start at n. A deleted entry
  // is known by its position of -1.
  EXPECT_EQ(d->n, 3);
  d->deleteEntry(2);  // gone already: nothing happens
  d->deleteEntry(0);
  EXPECT_EQ(d->rootNode()->index, 1);
  // Positions close up after a deletion: entry 1, the last one left, moves to position 0.
  EXPECT_EQ(d->entryToPos, (std::vector<int>{-1, 0, -1}));
  d->deleteTree(d->rootNode());
  EXPECT_FALSE(d->root);
}

// ---------------------------------------------------------------------------
// Text and Newick forms

TEST(ClusterText, OwnFormAndNewick) {
  std::unique_ptr<DC> t(t3());
  EXPECT_EQ(text(*t, IndexTreeRoot::ownFormat), "{Tree: type=cluster, name=UPGMA; ((#0, #1):0.50 , #2):1.25 }");
  // Newick shows branch lengths, not heights. A branch is half the difference between the heights
  // of its two ends, with leaves at 0: 0.5 / 2 = 0.25 and (1.25 - 0.5) / 2 = 0.375. The root gets
  // half its own height, 0.625.
  EXPECT_EQ(text(*t, IndexTreeRoot::newick), "((0:0.25000, 1:0.25000):0.37500, 2:0.62500):0.62500;");
  std::unique_ptr<DC> m3(clustered(3, M3, DC::UPGMA));
  EXPECT_EQ(text(*m3, IndexTreeRoot::newick), "((0:1.00000, 1:1.00000):3.00000, 2:4.00000):4.00000;");
  DC empty;
  empty.name = "T";
  EXPECT_EQ(text(empty, IndexTreeRoot::ownFormat), "{Tree: type=cluster, name=T}");
  EXPECT_EQ(text(empty, IndexTreeRoot::newick), ";");
  IndexTreeRoot plain;
  plain.name = "P";
  EXPECT_EQ(text(plain, IndexTreeRoot::ownFormat), "{Tree: type=unknown, name=P");
  // Leaves keep their entry numbers whatever the leaf order.
  std::unique_ptr<DC> s(clustered(3, {0, 9, 1, 9, 0, 9, 1, 9, 0}, DC::UPGMA));
  EXPECT_EQ(text(*s, IndexTreeRoot::newick), "((0:0.50000, 2:0.50000):4.00000, 1:4.50000):4.50000;");
}

TEST(ClusterText, NewickLabels) {
  // A label with a space or a quote is put in single quotes, and a quote within it is doubled;
  // plain letters and digits stay bare.
  struct Case {
    const char* label;
    const char* want;
  } const cases[] = {{"a b", "'a b'"}, {"it's", "'it''s'"}, {"abc1", "abc1"}, {"", ""}};
  for (Case const& c : cases) {
    std::unique_ptr<DC> t(clustered(2, {0, 2, 2, 0}, DC::UPGMA));
    t->records[0].style.reset(new ClusterStyle());
    // The label is set together with its flag, which tells that this field of the style is in use.
    t->records[0].style->flags = ClusterStyle::hasLabel;
    t->records[0].style->label = c.label;
    EXPECT_EQ(text(*t, IndexTreeRoot::newick), std::string("(") + c.want + ":1.00000, 1:1.00000):1.00000;");
  }
  std::unique_ptr<DC> t(clustered(2, {0, 2, 2, 0}, DC::UPGMA));
  // Labels held by the tree, one per entry, serve leaves that have no style and are quoted by the
  // same rule.
  t->labels = {KivString("x y"), KivString("b")};
  EXPECT_EQ(text(*t, IndexTreeRoot::newick), "('x y':1.00000, b:1.00000):1.00000;");
}

// ---------------------------------------------------------------------------
// Binary form

void putU32(std::string& s, uint32_t v) {
  // Low byte first, taken by shifts and therefore the same on every host: 0x10001 becomes 01 00 01
  // 00.
  for (int k = 0; k < 4; ++k) s += char((v >> (8 * k)) & 0xFF);
}
void putF64(std::string& s, double v) {
  // Copies the bit pattern of the double, so that the value is kept exactly and not converted to
  // an integer.
  uint64_t u;
  memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) s += char((u >> (8 * k)) & 0xFF);
}
void putNode(std::string& s, int flags, int number) {
  // Two bytes and a word make 6 bytes, the size of a leaf record. An inner node adds an 8-byte
  // height, which gives 14. Flag 1 marks an inner node.
  s += char(flags);
  s += char(0);
  putU32(s, uint32_t(number));
}

// The binary form of the UPGMA tree of M3, written out by hand; leaf and
// inner record sizes and display fields can be varied.
std::string m3Form(int leafSize = 6, int innerSize = 14, bool display = true) {
  std::string body;
  putU32(body, 1);  // header word
  // A string starts with a byte of 0x80 plus its length, here 5.
  body += char(0x85);
  body += "UPGMA";
  putU32(body, 3);
  putU32(body, 4);  // UPGMA
  putU32(body, 0);
  putU32(body, 1);
  putU32(body, uint32_t(leafSize));
  putU32(body, uint32_t(innerSize));
  // Extra bytes behind the known fields of a record. A size below the minimum gives no padding;
  // without the max() the negative difference would turn into a huge length.
  std::string leafPad(size_t(std::max(leafSize - 6, 0)), 'L'), innerPad(size_t(std::max(innerSize - 14, 0)), 'I');
  // Nodes come parent first and left before right, but the height of an inner node follows both of
  // its subtrees: 2.0 stands after leaf 1, and 8.0 after leaf 2.
  putNode(body, 1, 4);
  putNode(body, 1, 3);
  putNode(body, 0, 0);
  body += leafPad;
  putNode(body, 0, 1);
  body += leafPad;
  putF64(body, 2.0);
  body += innerPad;
  putNode(body, 0, 2);
  body += leafPad;
  putF64(body, 8.0);
  body += innerPad;
  if (display) {
    // The display block: pen word, five numbers, the display level as 0.63 times the root height,
    // then a count of one string and that string, which is empty.
    putU32(body, 0x10001);
    for (uint32_t v : {0u, 20u, 20u, 0u, 10u}) putU32(body, v);
    putF64(body, 0.63 * 8);
    putU32(body, 1);
    body += char(0x80);
  }
  std::string form;
  // Type 2 is a cluster tree. The length counts the body alone, without the three words put before
  // it.
  putU32(form, 2);
  putU32(form, uint32_t(body.size()));
  putU32(form, 0);
  return form + body;
}

TEST(ClusterBinary, ExactFormOfM3) {
  std::unique_ptr<DC> t(clustered(3, M3, DC::UPGMA));
  std::string b = bytes(*t);
  EXPECT_EQ(b, m3Form());
  uint32_t length;
  memcpy(&length, b.data() + 4, 4);
  EXPECT_EQ(length, b.size() - 12);
  IndexTreeRoot unknown;
  // A tree of unknown type is its type word alone, with no length or body, and reading that word
  // gives such a tree back instead of a failure.
  EXPECT_EQ(bytes(unknown), std::string(4, '\0'));
  IndexTreeRoot* back = readBack(std::string(4, '\0'));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, IndexTreeRoot::unknown);
  EXPECT_STREQ(back->name.c_str(), "");
  back->dropRef();
}

// Fields get values unlike their defaults, so that one lost on the way through the bytes shows up
// in a comparison.
TEST(ClusterBinary, RoundTripKeepsEverything) {
  std::unique_ptr<DC> t(clustered(5, {0, 3, 4, 9, 8, 3, 0, 5, 7, 6, 4, 5, 0, 2, 1, 9, 7, 2, 0, 1.5, 8, 6, 1, 1.5, 0},
                                  DC::Ward));
  t->records[0].style.reset(new ClusterStyle());
  t->records[0].style->flags = ClusterStyle::hasLabel | ClusterStyle::hasColor;
  t->records[0].style->label = "first leaf";
  t->records[0].style->color = KivColor(0, 128, 255, 255);
  // With five entries record 7 is an inner node, so styles are covered on both kinds of record.
  t->records[7].style.reset(new ClusterStyle());
  t->records[7].style->flags = ClusterStyle::hasInteger;
  t->records[7].style->integer = -7;
  t->records[7].style->extra = 42;
  t->records[2].flags |= 0x8004;
  t->flagsWord = 0x100;
  t->spareWord = 77;
  t->pen.setWord(0x2030);
  for (int k = 0; k < 5; ++k) t->display[k] = 100 + k;
  t->displayLevel = 3.5;
  t->displayStrings = {KivString("shown")};
  t->name = "named";
  std::string b = bytes(*t);
  IndexTreeRoot* r = readBack(b);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->type, IndexTreeRoot::cluster);
  auto* c = static_cast<DC*>(r);
  // Writing the read tree again must give the same bytes, which also covers stored fields without
  // a check of their own below.
  EXPECT_EQ(bytes(*c), b);
  EXPECT_EQ(c->linkage, DC::Ward);
  EXPECT_EQ(c->flagsWord, 0x100u);
  EXPECT_EQ(c->spareWord, 77u);
  EXPECT_EQ(c->pen.word(), 0x2030);
  EXPECT_EQ(c->display[4], 104);
  EXPECT_EQ(c->displayLevel, 3.5);
  EXPECT_STREQ(c->displayStrings[0].c_str(), "shown");
  EXPECT_STREQ(c->name.c_str(), "named");
  EXPECT_EQ(levels(*c), levels(*t));
  std::vector<double> heights = levels(*t);
  EXPECT_EQ(c->minHeight, *std::min_element(heights.begin(), heights.end()));
  // Bit 0 is left out of the comparison; the other bits must return just as they were set.
  EXPECT_EQ(c->records[2].flags & ~1, 0x8004);
  ASSERT_TRUE(c->records[7].style);
  EXPECT_EQ(c->records[7].style->integer, -7);
  EXPECT_EQ(c->records[7].style->extra, 42);
  EXPECT_STREQ(c->records[0].style->label.c_str(), "first leaf");
  EXPECT_EQ(c->posToEntry, t->posToEntry);
  for (int m = 0; m < 9; ++m) {
    ClusterTree* a = t->nodeOfRecord(m);
    ClusterTree* z = c->nodeOfRecord(m);
    ASSERT_TRUE(a && z);
    EXPECT_EQ(a->height, z->height);
    // Leaves count as -1 on both sides, so leftChild() is not called on them.
    EXPECT_EQ(a->isLeaf() ? -1 : a->leftChild()->index, z->isLeaf() ? -1 : z->leftChild()->index);
  }
  IndexTreeRoot* copy = c->makeCopy();
  ASSERT_TRUE(copy);
  // The copy starts without a reference and can be deleted directly, while r holds the one from
  // readBack() and goes through dropRef().
  EXPECT_EQ(copy->refCount, 0);
  EXPECT_EQ(bytes(*copy), b);
  delete copy;
  r->dropRef();
}

TEST(ClusterBinary, OlderBodiesAndLargerRecords) {
  // A body that ends after the nodes is still accepted, and the display fields take the defaults
  // that m3Form() otherwise writes out.
  IndexTreeRoot* r = readBack(m3Form(6, 14, false));
  ASSERT_TRUE(r);
  auto* c = static_cast<DC*>(r);
  EXPECT_EQ(c->display[1], 20);
  EXPECT_EQ(c->pen.word(), 0x10001);
  EXPECT_DOUBLE_EQ(c->displayLevel, 0.63 * 8);
  r->dropRef();
  // Each leaf record has 2 extra bytes and each inner one 6. The reader skips them by the stated
  // sizes, and writing again gives the plain 6 and 14.
  r = readBack(m3Form(8, 20));
  ASSERT_TRUE(r);
  EXPECT_EQ(bytes(*r), m3Form());
  EXPECT_EQ(text(*r, IndexTreeRoot::ownFormat), "{Tree: type=cluster, name=UPGMA; ((#0, #1):2.00 , #2):8.00 }");
  r->dropRef();
  // Sizes below 6 and 14 cannot hold the known fields, so the form is refused.
  EXPECT_FALSE(readBack(m3Form(5, 14)));
  EXPECT_FALSE(readBack(m3Form(6, 13)));
}

TEST(ClusterBinary, OtherTypesReadAsUnknown) {
  // For a type without a reader only the header word and the name are read, and the stated length
  // is used to skip the rest.
  for (uint32_t type : {1u, 3u, 9u}) {
    std::string f;
    putU32(f, type);
    std::string body;
    putU32(body, 1);
    body += char(0x81);
    body += "e";
    body += "skipped body";
    putU32(f, uint32_t(body.size()));
    putU32(f, 0);
    f += body + "after";
    IBinStream in(f.data(), int(f.size()));
    IndexTreeRoot* r = IndexTreeRoot::createFromBinary(&in);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->type, IndexTreeRoot::unknown);
    EXPECT_STREQ(r->name.c_str(), "e");
    // Exactly "after" remains, so the reader stops at the end of the body and the next item in the
    // stream can be read.
    EXPECT_EQ(in.remaining(), 5);
    // No reference was taken on this tree, so plain delete ends it.
    delete r;
  }
  // A cluster type with a body of length 0 is not an error; it reads as a tree of unknown type.
  std::string zeroLength;
  putU32(zeroLength, 2);
  putU32(zeroLength, 0);
  putU32(zeroLength, 0);
  IndexTreeRoot* r = readBack(zeroLength);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, IndexTreeRoot::unknown);
  r->dropRef();
}

// A form with one field changed: (offset, bytes).
std::string patched(std::string f, size_t at, const std::string& b) { return f.replace(at, b.size(), b); }

TEST(ClusterBinary, MalformedFormsFail) {
  std::string good = m3Form();
  // Node records start after type, length, header, name and six words.
  size_t nodes = 4 + 8 + 4 + 6 + 24;
  std::string four;
  // Three entries use records 0 to 4, so 5 is the first number out of range.
  putU32(four, 5);
  std::string dup;
  putU32(dup, 0);
  std::string leafAsInner;
  putU32(leafAsInner, 1);
  std::string hugeN;
  putU32(hugeN, 0x10000000);
  // Offsets count from the start of the form. A node's number lies 2 bytes into its record, and
  // the leaf records are 6 bytes long, so nodes + 18 + 2 is the number of leaf 1, which the patch
  // turns into a second 0.
  struct Case {
    const char* what;
    std::string form;
  } const cases[] = {
      {"node number 2n-1", patched(good, nodes + 2, four)},
      {"negative node number", patched(good, nodes + 2, std::string("\xff\xff\xff\xff", 4))},
      {"number used twice", patched(good, nodes + 6 + 6 + 6 + 2, dup)},
      {"inner node numbered as a leaf", patched(good, nodes + 6 + 2, leafAsInner)},
      {"leaf marked inner", patched(good, nodes + 12, std::string("\x01", 1))},
      {"huge entry count", patched(good, 4 + 8 + 4 + 6, hugeN)},
      {"body longer than stated", patched(good, 4, std::string("\x10", 1))},
  };
  for (Case const& c : cases) {
    IndexTreeRoot* r = readBack(c.form);
    EXPECT_FALSE(r) << c.what;
    if (r) r->dropRef();
  }
  // Each proper prefix, the empty one included, must give null and not a partly built tree.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::string shorter = good.substr(0, cut);
    // The length field still promises the whole body.
    IndexTreeRoot* r = readBack(shorter);
    EXPECT_FALSE(r) << cut;
    if (r) r->dropRef();
  }
}

TEST(ClusterBinary, StyleSizes) {
  std::unique_ptr<DC> t(clustered(2, {0, 2, 2, 0}, DC::UPGMA));
  t->records[1].style.reset(new ClusterStyle());
  t->records[1].style->flags = ClusterStyle::hasInteger;
  t->records[1].style->integer = 5;
  std::string b = bytes(*t);
  // The style of leaf 1: size 8, flags 4, integer 5.
  std::string style;
  putU32(style, 8);
  putU32(style, 4);
  putU32(style, 5);
  size_t at = b.find(style);
  ASSERT_NE(at, std::string::npos);
  // The size counts the flags and the integer, 8 bytes, but not itself. A stated 7 cuts into the
  // integer and is refused.
  std::string small = b;
  small[at] = 7;
  EXPECT_FALSE(readBack(small));
  // A larger stated size skips what follows the known fields.
  std::string larger = b;
  larger[at] = 10;
  // The two bytes go behind the size word and the 8 known bytes. The length of the whole body must
  // grow by 2 as well, or the form would end too early for its reader.
  larger.insert(at + 12, "xx");
  uint32_t length;
  memcpy(&length, larger.data() + 4, 4);
  length += 2;
  memcpy(&larger[4], &length, 4);
  IndexTreeRoot* r = readBack(larger);
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<DC*>(r)->records[1].style->integer, 5);
  r->dropRef();
}

// ---------------------------------------------------------------------------
// The value and its packet

TEST(ClusterValueTest, PacketAndSharing) {
  // The tree is handed to the value, which holds the reference to it, so nothing here deletes it
  // directly.
  DC* tree = clustered(3, M3, DC::UPGMA);
  auto* v = new ClusterValue(tree);
  v->incRef();
  EXPECT_EQ(v->size(0, 0), 3);
  EXPECT_STREQ(v->asString(nullptr, nullptr).c_str(),
               "{Tree: type=cluster, name=UPGMA; ((#0, #1):2.00 , #2):8.00 }");
  char* packet = nullptr;
  int size = packet_from_value(packet, v);
  ASSERT_GT(size, 9);
  // Byte 0 is left unchecked. Then come the word 0x55 and the tree's own form, whose first word is
  // the type 2.
  EXPECT_EQ(std::string(packet + 1, 8), std::string("\x55\x00\x00\x00\x02\x00\x00\x00", 8));
  EXPECT_EQ(std::string(packet + 5, size_t(size - 5)), m3Form());
  // packet_from_value() allocates the buffer and leaves it to the caller to free.
  delete[] packet;

  Value* copy = v->makeCopy();
  copy->incRef();
  v->release();
  // The copy shares the tree instead of duplicating it: after the first value is released, one
  // reference is left and the tree lives on.
  EXPECT_EQ(tree->refCount, 1);
  EXPECT_EQ(static_cast<ClusterValue*>(copy)->clusterTree()->rootNode()->height, 8);

  std::string body = std::string("\x55\x00\x00\x00", 4) + m3Form();
  ClusterValue fresh(nullptr);
  PacketReader whole(body.data(), int(body.size()));
  EXPECT_TRUE(fresh.from_bin_packet(whole));
  EXPECT_EQ(whole.offset(), int(body.size()));
  ASSERT_TRUE(fresh.clusterTree());
  EXPECT_EQ(fresh.size(0, 0), 3);
  for (size_t cut = 0; cut < body.size(); ++cut) {
    ClusterValue part(nullptr);
    PacketReader r(body.data(), int(cut));
    EXPECT_FALSE(part.from_bin_packet(r)) << cut;
    // A packet cut short must leave the value without a tree, not with a half-read one.
    EXPECT_FALSE(part.tree);
  }
  copy->release();
}

}  // namespace
