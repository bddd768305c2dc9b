/*
 * Turns an ultrametric cluster tree into one whose nodes carry branch lengths, then numbers,
 * measures and prints it. copyUPGMA_h makes the nodes; init takes ownership of them, settles
 * heights and numbers, and fills the parent records that distToRoot climbs. buildTree and the text
 * writers work on the root that init has set.
 */
#include "numerics/evolution.h"

#include <algorithm>

namespace {

const double MIN_BRANCH = 1e-9;

}  // namespace

void deleteEvolTree(ClusterTree* node) { deleteNodes<EvolTree>(node); }

// The nodes go here as EvolTree, because the node structs have no virtual destructor; clearing
// root keeps the base class from freeing them again.
Evolution::~Evolution() {
  deleteEvolTree(rootNode());
  root = nullptr;
}

// A branch is the parent's depth less the node's own. With heights 6 at the root and 4 at an inner
// child, the depths are 3 and 2, so the child gets branch 1 and its leaves 2.
EvolTree* Evolution::copyUPGMA_h(const ClusterTree* node, double depthAbove) const {
  if (node->isLeaf()) return new EvolTree(node->index, depthAbove);
  double depth = node->height / 2;
  EvolTree* l = copyUPGMA_h(node->leftChild(), depth);
  EvolTree* r = copyUPGMA_h(node->rightChild(), depth);
  return new EvolTree(l, r, node->index, depthAbove - depth);
}

double setClusterDistances(EvolTree* node, EvolSortLink* links, int n) {
  if (node->isLeaf()) return node->branch;
  double a = setClusterDistances(node->leftTree(), links, n);
  double c = setClusterDistances(node->rightTree(), links, n);
  double d = a > c ? a : c;
  node->height = d;
  links[node->index - n] = {node, d};
  // The floor lifts a parent above its inner child even when the branch is zero or negative, so
  // that init numbers the child first.
  return d + std::max(node->branch, MIN_BRANCH);
}

bool Evolution::init(EvolTree* top, int count) {
  deleteEvolTree(rootNode());
  root = top;
  n = count;
  // The inner nodes must arrive with the distinct numbers n to 2n - 2, their slots here after
  // subtracting n, and count must be at least 1.
  std::vector<EvolSortLink> links(static_cast<size_t>(n - 1));
  setClusterDistances(top, links.data(), n);
  std::stable_sort(links.begin(), links.end(),
                   [](const EvolSortLink& a, const EvolSortLink& b) { return a.height < b.height; });
  for (size_t k = 0; k < links.size(); ++k) links[k].node->index = n + int(k);
  if (!links.empty()) minHeight = links[0].height;
  records.clear();
  records.resize(size_t(2 * n - 1));
  records[size_t(top->index)].setLeft(true);
  records[size_t(top->index)].parent = nullptr;
  buildRecords(top, 0);
  name = "evolution";
  initMisc(0);
  flagsWord |= 0x20;
  return true;
}

bool Evolution::buildTree(MergeType type, Progress progress) {
  if (unsigned(type) != 8) return false;
  records.resize(size_t(n > 0 ? 2 * n - 1 : 0));
  linkage = type;
  if (progress) {
    progress("Building NJ-tree", int((long long)n * (n - 1) / 2));
    progress("\n", -1);
  }
  if (!root) return false;
  setOrder(rootNode(), 0);
  name = typeName(type);
  initMisc(0);
  return true;
}

double Evolution::distToRoot(EvolTree* node) const {
  double sum = 0;
  for (ClusterTree* t = node; t; t = records[size_t(t->index)].parent) sum += static_cast<EvolTree*>(t)->branch;
  return sum;
}

bool Evolution::writeBody(UOStream* s) const {
  if (!root) return true;
  s->printf("; ");
  return writeTextTree(s, static_cast<EvolTree*>(rootNode()));
}

bool Evolution::writeTextTree(UOStream* s, EvolTree* node) const {
  s->printf(" (");
  s->write(int(node->index));
  if (!node->isLeaf()) {
    writeTextTree(s, node->leftTree());
    writeTextTree(s, node->rightTree());
  }
  s->printf("):");
  s->write(node->branch);
  return s->good;
}
