// The earlier cluster-tree family.
#include <algorithm>
#include <cstdio>

#include "numerics/cluster.h"

namespace {

KivString numberText(const char* format, int v) {
  char text[32];
  snprintf(text, sizeof text, format, v);
  return KivString(text);
}

// The width doubles with each depth, so 7 already means 127 dashes for the top branch.
const int MAX_PICTURE_DEPTH = 7;

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

DClusterTree::~DClusterTree() {
  // A node owns both subtrees, so deleting the root frees the whole tree.
  delete left;
  delete right;
}

// Counts nodes on the longest path, not edges: a lone leaf gives 1 and a pair of leaves 2.
int DClusterTree::getMaxDepth() {
  if (isLeaf()) return 1;
  return 1 + std::max(left->getMaxDepth(), right->getMaxDepth());
}

// Items are stored from 0 and shown from 1, so a node joining items 0 and 1 prints as (1)^(2).
KivString DClusterTree::print() {
  if (isLeaf()) return numberText("%d", number + 1);
  return KivString("(") + left->print() + ")^(" + right->print() + ")";
}

KivString DClusterTree::baldPrint() {
  if (isLeaf()) return numberText("%d ", number + 1);
  return left->baldPrint() + right->baldPrint();
}

// Descends until a node's height is within the threshold and prints that whole subtree as one
// bracketed cluster.
KivString DClusterTree::showClusters(double threshold) {
  if (threshold >= height) return KivString("( ") + print() + ") ";
  return left->showClusters(threshold) + right->showClusters(threshold);
}

// Draws the right subtree on the current line after the dashes and the left one below it. A
// continued call leaves out the prefix because its caller has already started the line.
KivString DClusterTree::psVisualize(int depth, KivString prefix, bool continued) {
  if (depth > MAX_PICTURE_DEPTH) depth = MAX_PICTURE_DEPTH;
  KivString text = continued ? KivString("") : prefix;
  text += numberText("%2d", number + 1);
  int width = (1 << depth) - 1;
  if (depth > 0 && !isLeaf()) {
    text += KivString(std::string(size_t(width), '-').c_str());
    // The longer prefix matches the two-character number plus the dashes, which keeps the lower
    // lines of the right subtree aligned under it.
    text += right->psVisualize(depth - 1, prefix + " |" + std::string(size_t(width), ' ').c_str(), true);
  } else {
    text += "\n";
  }
  if (depth > 0) {
    // The gap halves at each level: 4 filler lines at depth 3, then 2, then 1. The bar leads down
    // to the left child.
    for (int k = 0; k < (1 << (depth - 1)); ++k) text += prefix + (isLeaf() ? "" : " |") + "\n";
    if (!isLeaf()) text += left->psVisualize(depth - 1, prefix, false);
  }
  return text;
}

// Renumbers the leaves from left to right, leaving inner nodes as they are, and returns the next
// free number.
int DClusterTree::resetIndex(int& next) {
  if (isLeaf()) {
    number = next++;
  } else {
    left->resetIndex(next);
    right->resetIndex(next);
  }
  return next;
}

void DClusterTree::getArray(std::vector<int>* a, bool mark) {
  if (!isLeaf()) {
    left->getArray(a, mark);
    right->getArray(a, mark);
    return;
  }
  // The position is taken before the append, so it is the index of this leaf in the array.
  if (mark) position = int(a->size());
  a->push_back(number + 1);
}

void DClusterTree::splitCluster(double threshold, std::vector<std::vector<int>>* out) {
  // The leaf test ends the descent even when the threshold lies below the leaf's height.
  if (threshold >= height || isLeaf()) {
    std::vector<int> group;
    getArray(&group, false);
    out->push_back(group);
    return;
  }
  left->splitCluster(threshold, out);
  right->splitCluster(threshold, out);
}

// Repeatedly replaces the highest node by its two children until k nodes are held. With a root of
// height 5 over a node of height 3 and a leaf, k = 2 gives those two, and k = 3 splits the node of
// height 3 as well.
void DClusterTree::splitCluster(int k, std::vector<DClusterTree*>* out) {
  out->push_back(this);
  while (int(out->size()) < k) {
    // Stable: ties keep their order whatever the C library's qsort does.
    if (out->size() > 1)
      std::stable_sort(out->begin(), out->end(), [](DClusterTree* a, DClusterTree* b) { return a->height > b->height; });
    DClusterTree* top = out->front();
    // The highest remaining node cannot be split, so the result may have fewer than k nodes.
    if (top->isLeaf()) break;
    out->erase(out->begin());
    out->push_back(top->left);
    out->push_back(top->right);
  }
}

// Orders an array of node pointers by falling height, which is why each argument is a pointer to a
// pointer.
int cmp(const void* a, const void* b) {
  double ha = (*static_cast<DClusterTree* const*>(a))->height;
  double hb = (*static_cast<DClusterTree* const*>(b))->height;
  return ha > hb ? -1 : (ha < hb ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Clustering

ClusterTreeMethod::ClusterTreeMethod(int n) : currentCount(n), initialCount(n) {}

// Copies the part below the diagonal; row k gets k + 1 cells with a zero diagonal. Values of m on
// or above its diagonal are not read.
ClusterTreeMethod::ClusterTreeMethod(int n, double** m) : ClusterTreeMethod(n) {
  rows.resize(size_t(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) {
    rows[size_t(k)].assign(size_t(k + 1), 0.0);
    for (int l = 0; l < k; ++l) rows[size_t(k)][size_t(l)] = m[k][l];
  }
  if (n >= 2) minDistance = m[1][0];
  for (int k = 1; k < n; ++k)
    for (int l = 0; l < k; ++l) minDistance = std::min(minDistance, m[k][l]);
}

ClusterTreeMethod::ClusterTreeMethod(int n, float** m) : ClusterTreeMethod(n) {
  rows.resize(size_t(n > 0 ? n : 0));
  for (int k = 0; k < n; ++k) {
    rows[size_t(k)].assign(size_t(k + 1), 0.0);
    // Distances are widened here, so the clustering itself works in double for both input types.
    for (int l = 0; l < k; ++l) rows[size_t(k)][size_t(l)] = double(m[k][l]);
  }
  if (n >= 2) minDistance = double(m[1][0]);
  for (int k = 1; k < n; ++k)
    for (int l = 0; l < k; ++l) minDistance = std::min(minDistance, double(m[k][l]));
}

// initialCount reads currentCount, so currentCount has to be declared before it in the class.
ClusterTreeMethod::ClusterTreeMethod(ClusterData* source)
    : ClusterMethod(source), currentCount(source ? source->getMSIZE() : 0), initialCount(currentCount) {}

ClusterTreeMethod::~ClusterTreeMethod() {
  freeSlots();
  delete root;
}

// A finished root may also stand in a slot; it is passed over so that its owner deletes it once.
void ClusterTreeMethod::freeSlots() {
  for (DClusterTree* t : slots)
    if (t != root) delete t;
  slots.clear();
}

void ClusterTreeMethod::init() {
  freeSlots();
  for (int k = 0; k < currentCount; ++k) slots.push_back(new DClusterTree(k));
  // Without a data source the rows filled by the matrix constructors are used.
  if (!data) return;
  rows.assign(size_t(currentCount), {});
  bool first = true;
  for (int k = 0; k < currentCount; ++k) {
    rows[size_t(k)].assign(size_t(k + 1), 0.0);
    for (int l = 0; l < k; ++l) {
      double d = data->distFunc(data->dataAt(l), data->dataAt(k));
      rows[size_t(k)][size_t(l)] = d;
      // The flag makes the first distance replace a minimum left from an earlier run.
      if (first || d < minDistance) minDistance = d;
      first = false;
    }
  }
}

void ClusterTreeWeightsMethod::init() {
  // Each item starts as a cluster of weight 1.
  weights.assign(size_t(currentCount), 1);
  ClusterTreeMethod::init();
}

// Cluster s absorbs r. All distances are updated before afterMerge runs, and both slots still
// exist at that point, so mergedDistance works with the state from before the merge.
void ClusterTreeMethod::merge(int r, int s) {
  for (int k = 0; k < currentCount; ++k) {
    if (k == r || k == s) continue;
    dist(s, k) = mergedDistance(s, r, dist(s, k), dist(r, k));
  }
  afterMerge(s, r);
  // The height must be read before the rows are cut, since that removes the distance between r and
  // s.
  slots[size_t(s)] = new DClusterTree(slots[size_t(s)], slots[size_t(r)], dist(r, s));
  // Only rows after r have a column r. With 4 clusters and r = 2, row 3 loses its cell 2 and then
  // row 2 is dropped.
  for (int k = r + 1; k < currentCount; ++k) rows[size_t(k)].erase(rows[size_t(k)].begin() + r);
  removeSlot(r);
  --currentCount;
}

void ClusterTreeMethod::removeSlot(int r) {
  rows.erase(rows.begin() + r);
  slots.erase(slots.begin() + r);
}

void ClusterTreeWeightsMethod::removeSlot(int r) {
  ClusterTreeMethod::removeSlot(r);
  // Weights are indexed like rows and slots, so all three lose the same entry.
  weights.erase(weights.begin() + r);
}

// Searches all remaining pairs before each merge; the strict comparison keeps the first pair on a
// tie. The count must start at or above the target, or the loop would never meet it.
bool ClusterTreeMethod::buildTree() {
  while (currentCount != targetCount) {
    int bestK = 1, bestL = 0;
    for (int k = 1; k < currentCount; ++k)
      for (int l = 0; l < k; ++l)
        if (rows[size_t(k)][size_t(l)] < rows[size_t(bestK)][size_t(bestL)]) bestK = k, bestL = l;
    merge(bestK, bestL);
    int n = initialCount, c = currentCount;
    // A nonzero answer from the callback abandons the run after the current merge.
    if (callback && callback(".", int((long long)(n - c) * (n + c - 1) / 2))) return false;
  }
  return true;
}

bool ClusterTreeMethod::runClustering(int target, int limit) {
  delete root;
  root = nullptr;
  if (limit > 0 && limit < currentCount) currentCount = limit;
  init();
  // The target is held between 1 and the item count: with 5 items, 0 becomes 1 and 9 becomes 5,
  // which needs no merge.
  targetCount = std::min(std::max(target, 1), std::max(currentCount, 1));
  bool done = currentCount > 0 && buildTree();
  if (done && targetCount == 1) {
    root = slots[0];
    rootHeight = root->height;
    leaves.clear();
    make_leaf_nodes(root);
  } else {
    rootHeight = 0;
  }
  // A full tree is now owned by root, so the slots are only forgotten; after a failed run their
  // trees are freed first. With a larger target the slots keep the separate trees.
  if (targetCount == 1) {
    if (!root) freeSlots();
    slots.clear();
  }
  return done;
}

void ClusterTreeMethod::make_leaf_nodes(DClusterTree* node) {
  if (!node) return;
  if (node->isLeaf()) {
    leaves.push_back(node);
    return;
  }
  make_leaf_nodes(node->left);
  make_leaf_nodes(node->right);
}

std::vector<std::vector<int>> ClusterTreeMethod::splitCluster(double threshold) {
  std::vector<std::vector<int>> out;
  if (root) root->splitCluster(threshold, &out);
  return out;
}

std::vector<std::vector<int>> ClusterTreeMethod::splitCluster(int k) {
  std::vector<std::vector<int>> out;
  if (!root) return out;
  std::vector<DClusterTree*> nodes;
  root->splitCluster(k, &nodes);
  for (DClusterTree* t : nodes) {
    std::vector<int> group;
    t->getArray(&group, false);
    out.push_back(group);
  }
  return out;
}

// Without a tree all three results are 0; null pointers are skipped.
void ClusterTreeMethod::getInfo(double threshold, int* count, int* largest, int* smallest) {
  std::vector<std::vector<int>> groups = splitCluster(threshold);
  int big = 0, small = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    int size = int(groups[g].size());
    big = g == 0 ? size : std::max(big, size);
    small = g == 0 ? size : std::min(small, size);
  }
  if (count) *count = int(groups.size());
  if (largest) *largest = big;
  if (smallest) *smallest = small;
}

// The centre of a group is the member with the smallest sum of distances to the others, the first
// one on a tie. Results are appended to out.
bool ClusterTreeMethod::getCenters(double threshold, std::vector<int>& out) {
  if (matrix.empty()) return false;
  std::vector<std::vector<int>> groups = splitCluster(threshold);
  int before = 0;
  for (const std::vector<int>& g : groups) {
    int best = 0;
    double bestSum = 0;
    for (size_t i = 0; i < g.size(); ++i) {
      double sum = 0;
      for (int other : g) sum += matrix[size_t(g[i] - 1)][size_t(other - 1)];
      if (i == 0 || sum < bestSum) best = int(i), bestSum = sum;
    }
    // This is a place in the joined group lists, not an item number: for groups of 2 and 3
    // members, the second member of the second group gives 2 + 1 = 3.
    out.push_back(before + best);
    before += int(g.size());
  }
  return true;
}
