// Operations on a finished cluster tree: levels and their jump statistics,
// cuts, centres, depths, cophenetic values, navigation, reordering and
// deletion.
#include <cmath>

#include "numerics/cluster.h"
#include "numerics/evolution.h"
#include "util/mapping.h"

// ---------------------------------------------------------------------------
// Levels

void DMatrixCluster::getSplitLevels(double* levels) const {
  // Levels come in record order, which is merge order for a tree built by clusterize. For n = 4,
  // records 4 to 6 fill levels[0] to levels[2], so the caller provides n - 1 cells.
  if (n < 2) return;
  for (int m = n; m <= 2 * n - 2; ++m) {
    ClusterTree* t = nodeOfRecord(m);
    levels[m - n] = t ? t->height : 0;
  }
}

std::vector<double> DMatrixCluster::getSplitLevelsTStats() const {
  std::vector<double> levels(size_t(n > 1 ? n - 1 : 0));
  if (!levels.empty()) getSplitLevels(levels.data());
  return tStats(levels);
}

// Running mean and sample deviation of the levels before each one, one
// pass. The levels are taken about the first, and the deviation is updated
// item by item (Welford's way), so that a common offset of the levels
// cancels nothing: the statistics of levels a constant apart are the same.
std::vector<double> DMatrixCluster::tStats(const std::vector<double>& L) {
  // Levels 1, 2, 3, 6 give 0, 0, 2.12, 4: before the last one the mean is 2 and the deviation 1,
  // hence (6 - 2) / 1. The first two are always 0, since one earlier level has no spread.
  std::vector<double> t(L.size(), 0.0);
  if (L.empty()) return t;
  double shift = L[0], mean = 0, squares = 0, sigma = 0;
  for (size_t k = 1; k < L.size(); ++k) {
    double d = L[k] - shift;
    // Equal earlier levels have no deviation to divide by, so the jump after them counts as 0.
    t[k] = std::fabs(sigma) < 1e-10 ? 0 : (d - mean) / sigma;
    // The statistic is taken before the level joins the mean, so a jump does not weaken its own
    // score.
    double count = double(k + 1), e = d - mean;
    mean += e / count;
    squares += e * (d - mean);
    double variance = squares / (count - 1);
    sigma = variance > 0 ? std::sqrt(variance) : 0;
  }
  return t;
}

int DMatrixCluster::autoCutOf(const std::vector<double>& t) {
  if (t.size() < 3) return 1;
  // The strictest threshold is tried over all levels first, so a strong jump late in the list wins
  // over a weaker one before it.
  for (double threshold : {2.75, 2.0, 1.25})
    for (size_t k = 2; k < t.size(); ++k)
      if (t[k] > threshold) return int(k) + 2;
  return 1;
}

// ---------------------------------------------------------------------------
// Cuts and centres

std::vector<ClusterTree*> DMatrixCluster::splitInto(int k) const {
  std::vector<ClusterTree*> out;
  if (!root) return out;
  if (k <= 1) {
    out.push_back(rootNode());
    return out;
  }
  // Making k clusters undoes the last k - 1 merges, which are records bound to 2n - 2. A child
  // below bound is therefore a finished cluster, and one at or above it is split in its turn. For
  // n = 4 and k = 3, bound is 5: record 6 gives its children other than 5, and record 5 gives both
  // of its own.
  int bound = 2 * n - k;
  for (int r = 2 * n - 2; r >= n && int(out.size()) < k; --r) {
    ClusterTree* t = nodeOfRecord(r);
    if (!t || t->isLeaf()) continue;
    if (t->leftChild()->index < bound) out.push_back(t->leftChild());
    if (t->rightChild()->index < bound) out.push_back(t->rightChild());
  }
  return out;
}

// Tells whether the cut lies at or above this node. In an evolutionary tree the threshold is used
// up along the path: 5 becomes 3 after a branch of 2 and 0 after a further 3, which is the cut.
// Otherwise it is compared with the height and stays unchanged. The margin of 1e-10 absorbs
// rounding.
bool DMatrixCluster::isAfter(ClusterTree* node, double& threshold) const {
  // Distances from the root: only evolutionary tree nodes carry a branch.
  if ((flagsWord & 0x20) && type == evolution) {
    threshold -= static_cast<EvolTree*>(node)->branch;
    return threshold < 1e-10;
  }
  return threshold + 1e-10 > node->height;
}

void DMatrixCluster::splitToBound_h(ClusterTree* node, double threshold, std::vector<ClusterTree*>& out) const {
  if (!node) return;
  // A copy, because isAfter may reduce it; each child then starts from what is left at this node.
  double t = threshold;
  if (!isAfter(node, t) && !node->isLeaf()) {
    splitToBound_h(node->leftChild(), t, out);
    splitToBound_h(node->rightChild(), t, out);
  } else {
    out.push_back(node);
  }
}

void DMatrixCluster::assignGroupsToBound_h(ClusterTree* node, double threshold, int& count, int* groups,
                                           bool inGroup) const {
  if (!node) return;
  double t = threshold;
  if (!inGroup && isAfter(node, t)) {
    // The number rises once, at the top of a group, and inGroup stops nodes further down from
    // opening another.
    ++count;
    inGroup = true;
  }
  if (!node->isLeaf()) {
    assignGroupsToBound_h(node->leftChild(), t, count, groups, inGroup);
    assignGroupsToBound_h(node->rightChild(), t, count, groups, inGroup);
    return;
  }
  ClusterRecord const& rec = records[size_t(node->index)];
  // groups is indexed by position in the leaf order, not by entry. One leaf may cover several
  // positions.
  for (int p = rec.first; p < rec.first + rec.size; ++p) groups[p] = count;
}

// Follows the larger child down to a leaf, the left one when the sizes are equal.
ClusterTree* DMatrixCluster::findCenter(ClusterTree* node) const {
  while (node && !node->isLeaf()) {
    int l = records[size_t(node->leftChild()->index)].size;
    int r = records[size_t(node->rightChild()->index)].size;
    node = r > l ? node->rightChild() : node->leftChild();
  }
  return node;
}

int DMatrixCluster::taxonEntry(ClusterTree* node) const {
  ClusterTree* c = findCenter(node);
  return c ? c->index : -1;
}

// ---------------------------------------------------------------------------
// Depths and cophenetic values

void DMatrixCluster::leafDepths_h(ClusterTree* node, int* depths, int depth) const {
  if (!node) return;
  if (!node->isLeaf()) {
    // Depth grows by one per edge from the value given for the starting node.
    leafDepths_h(node->leftChild(), depths, depth + 1);
    leafDepths_h(node->rightChild(), depths, depth + 1);
    return;
  }
  ClusterRecord const& rec = records[size_t(node->index)];
  for (int p = rec.first; p < rec.first + rec.size; ++p) {
    int e = entryAt(p);
    // depths is indexed by entry, unlike the group numbers above, so positions are translated
    // first.
    if (e >= 0 && e < n) depths[e] = depth;
  }
}

// The value of two entries is the height of the lowest node that holds both. That node has one in
// its left half and the other in its right, so each pair is written there; entries sharing a leaf
// get 0.
bool DMatrixCluster::copheneticMatrix_h(ClusterTree* node, DMatrixExport* out) const {
  ClusterRecord const& rec = records[size_t(node->index)];
  // Entries beyond the adapter (those of a k-cluster tree) are not written.
  auto inside = [out](int e) { return e >= 0 && e < out->rows; };
  if (node->isLeaf()) {
    for (int p = rec.first; p < rec.first + rec.size; ++p) {
      int e = entryAt(p);
      if (!inside(e)) continue;
      out->setAtDiag(e, 0);
      for (int q = p + 1; q < rec.first + rec.size; ++q)
        if (inside(entryAt(q)) && entryAt(q) != e) out->setSymmAt(e, entryAt(q), 0);
    }
    return true;
  }
  ClusterRecord const& l = records[size_t(node->leftChild()->index)];
  ClusterRecord const& r = records[size_t(node->rightChild()->index)];
  for (int p = l.first; p < l.first + l.size; ++p)
    for (int q = r.first; q < r.first + r.size; ++q)
      if (inside(entryAt(p)) && inside(entryAt(q)) && entryAt(p) != entryAt(q))
        out->setSymmAt(entryAt(p), entryAt(q), node->height);
  return copheneticMatrix_h(node->leftChild(), out) && copheneticMatrix_h(node->rightChild(), out);
}

// ---------------------------------------------------------------------------
// Navigation and traversal

ClusterTree* DMatrixCluster::first(ClusterTree* node) const {
  if (!node) node = rootNode();
  while (node && !node->isLeaf()) node = node->leftChild();
  return node;
}

ClusterTree* DMatrixCluster::last(ClusterTree* node) const {
  if (!node) node = rootNode();
  while (node && !node->isLeaf()) node = node->rightChild();
  return node;
}

// Climbs while the node is a right child, then takes the leftmost leaf of the right sibling. In
// ((a,b),c), b climbs to (a,b), a left child, and so leads to c. Reaching the root means there is
// no further leaf.
ClusterTree* DMatrixCluster::next(ClusterTree* leaf) const {
  ClusterTree* t = leaf;
  while (t) {
    ClusterRecord const& rec = records[size_t(t->index)];
    if (!rec.parent) return nullptr;
    if (rec.isLeft()) return first(rec.parent->rightChild());
    t = rec.parent;
  }
  return nullptr;
}

ClusterTree* DMatrixCluster::prev(ClusterTree* leaf) const {
  ClusterTree* t = leaf;
  while (t) {
    ClusterRecord const& rec = records[size_t(t->index)];
    if (!rec.parent) return nullptr;
    // The mirror of next: from a right child, go to the last leaf of the left sibling.
    if (!rec.isLeft()) return last(rec.parent->leftChild());
    t = rec.parent;
  }
  return nullptr;
}

// Flag 2 visits children before their node, 8 takes the right child first, and 4 ends the walk at
// the first zero from fn. With 4 the result is 1 for a complete walk and 0 for a stopped one;
// without it, the sum of what fn returned.
int DMatrixCluster::forEachNode(ClusterTree* node, int (*fn)(ClusterTree*, void*), unsigned int flags,
                                void* data) {
  // An absent node counts as 1 under flag 4, since 0 would be taken as a stop.
  if (!node) return (flags & 4) ? 1 : 0;
  bool post = (flags & 2) != 0, stopAtZero = (flags & 4) != 0;
  int sum = 0;
  auto visit = [&](ClusterTree* t) {
    int v = fn(t, data);
    sum += v;
    return !(stopAtZero && v == 0);
  };
  if (!post && !visit(node)) return 0;
  if (!node->isLeaf()) {
    ClusterTree* a = (flags & 8) ? node->rightChild() : node->leftChild();
    ClusterTree* b = (flags & 8) ? node->leftChild() : node->rightChild();
    for (ClusterTree* child : {a, b}) {
      int v = forEachNode(child, fn, flags, data);
      if (stopAtZero && v == 0) return 0;
      sum += v;
    }
  }
  if (post && !visit(node)) return 0;
  return stopAtZero ? 1 : sum;
}

// ---------------------------------------------------------------------------
// Reordering and editing

void DMatrixCluster::swapBranches_h(ClusterTree* node) {
  if (!node || node->isLeaf()) return;
  std::swap(node->left, node->right);
  ClusterRecord& a = records[size_t(node->leftChild()->index)];
  ClusterRecord& b = records[size_t(node->rightChild()->index)];
  a.flags ^= 1;
  b.flags ^= 1;
  int pa = a.first, pb = b.first;
  if (pa < 0 || pb < 0 || pa >= int(posToEntry.size()) || pb >= int(posToEntry.size())) return;
  std::swap(posToEntry[size_t(pa)], posToEntry[size_t(pb)]);
  for (int p : {pa, pb}) {
    int e = posToEntry[size_t(p)];
    if (e >= 0 && e < int(entryToPos.size())) entryToPos[size_t(e)] = p;
  }
}

// Puts the child with the smaller mean value on the left and returns the mean of the subtree,
// weighted by size. Means 2 for one entry and 1 for three cause a swap and give (2 + 3) / 4 =
// 1.25. Equal means keep their order.
double DMatrixCluster::sortBy_h(ClusterTree* node, double* values) {
  ClusterRecord const& rec = records[size_t(node->index)];
  if (node->isLeaf()) return values[rec.first];
  ClusterTree* l = node->leftChild();
  ClusterTree* r = node->rightChild();
  double a = sortBy_h(l, values), b = sortBy_h(r, values);
  // The sizes are read before the swap so that they stay with a and b.
  double sa = records[size_t(l->index)].size, sb = records[size_t(r->index)].size;
  if (b < a) swapBranches_h(node);
  return (a * sa + b * sb) / rec.size;
}

int DMatrixCluster::setOrderAndSize(ClusterTree* node, int position) {
  ClusterRecord& rec = records[size_t(node->index)];
  rec.first = position;
  if (node->isLeaf()) return rec.size;
  int l = setOrderAndSize(node->leftChild(), position);
  // The right subtree starts where the left one ends, so every subtree covers one unbroken run of
  // positions.
  int r = setOrderAndSize(node->rightChild(), position + l);
  records[size_t(node->index)].size = l + r;
  return l + r;
}

// Unlike setOrderAndSize, this gives each leaf size 1 and also sets the parents and sides of the
// children. The parent of the starting node is left to the caller.
int DMatrixCluster::buildRecords(ClusterTree* node, int position) {
  ClusterRecord& rec = records[size_t(node->index)];
  rec.first = position;
  if (node->isLeaf()) {
    rec.size = 1;
    return 1;
  }
  for (ClusterTree* child : {node->leftChild(), node->rightChild()}) {
    records[size_t(child->index)].parent = node;
    records[size_t(child->index)].setLeft(child == node->leftChild());
  }
  int l = buildRecords(node->leftChild(), position);
  int r = buildRecords(node->rightChild(), position + l);
  records[size_t(node->index)].size = l + r;
  return l + r;
}

void DMatrixCluster::setOrderNA(ClusterTree* node) {
  // An explicit stack keeps the walk from depending on call depth in a long, one-sided tree.
  std::vector<ClusterTree*> stack;
  if (node) stack.push_back(node);
  while (!stack.empty()) {
    ClusterTree* t = stack.back();
    stack.pop_back();
    ClusterRecord& rec = records[size_t(t->index)];
    // A first of -1 together with a null parent is how deleteEntry recognises a removed record.
    rec.first = rec.second = -1;
    rec.parent = nullptr;
    rec.style.reset();
    if (!t->isLeaf()) {
      stack.push_back(t->leftChild());
      stack.push_back(t->rightChild());
    }
  }
}

void DMatrixCluster::deleteTree(ClusterTree* node) {
  if (!node) return;
  ClusterRecord& rec = records[size_t(node->index)];
  std::vector<int> rest;
  for (int p = 0; p < int(posToEntry.size()); ++p)
    if (p < rec.first || p >= rec.first + rec.size) rest.push_back(posToEntry[size_t(p)]);
  // The remaining entries close up in their old order; removed ones get position -1 in the reverse
  // table.
  posToEntry = rest;
  entryToPos.assign(size_t(n), -1);
  for (int p = 0; p < int(rest.size()); ++p)
    if (rest[size_t(p)] >= 0 && rest[size_t(p)] < n) entryToPos[size_t(rest[size_t(p)])] = p;
  if (node == rootNode()) {
    root = nullptr;
    // The records are reset while the nodes can still be walked, so this comes before freeing
    // them.
    setOrderNA(node);
    freeNodes(node);
    return;
  }
  ClusterTree* parent = rec.parent;
  ClusterRecord& prec = records[size_t(parent->index)];
  // A parent with one child left has no purpose, so the sibling takes its place: deleting a from
  // ((a,b),c) leaves (b,c).
  ClusterTree* sibling = parent->leftChild() == node ? parent->rightChild() : parent->leftChild();
  ClusterRecord& srec = records[size_t(sibling->index)];
  ClusterTree* grand = prec.parent;
  if (grand) {
    if (prec.isLeft())
      grand->left = sibling;
    else
      grand->right = sibling;
    // The side is copied while the parent's record is still intact.
    srec.setLeft(prec.isLeft());
    srec.parent = grand;
  } else {
    root = sibling;
    srec.setLeft(true);
    srec.parent = nullptr;
  }
  // Detached first, so that freeing the parent cannot reach the sibling, which stays in the tree,
  // or node, which is still needed below.
  parent->left = parent->right = nullptr;
  prec.first = -1;
  prec.parent = nullptr;
  freeNodes(parent);
  setOrderNA(node);
  freeNodes(node);
  // The ancestors have shrunk and later subtrees have moved forward, so sizes and positions are
  // computed anew from the root.
  setOrderAndSize(rootNode(), 0);
}

void DMatrixCluster::deleteEntry(int entry) {
  if (entry < 0 || entry >= int(records.size())) return;
  ClusterRecord const& rec = records[size_t(entry)];
  // A root that is a single leaf also has no parent, but its position is 0, so it can still be
  // deleted.
  if (!rec.parent && rec.first == -1) return;
  deleteTree(nodeOfRecord(entry));
}

ClusterTree* DMatrixCluster::firstTreeForEntry(int entry) const { return nodeOfRecord(entry); }
