/*
 * Groups the entries of a VectorSet into k clusters, kept as the leaves of a binary tree whose
 * inner nodes show how the clusters merge. buildTree clusters a sample with UPGMA, cuts that tree
 * down to k leaves with a centre each and assigns the entries to the nearest centres; refine moves
 * the centres and assigns again. membership maps an entry to its cluster, while posToEntry and
 * entryToPos hold the order of the entries along the tree. After cluster sizes change,
 * setOrderAndSize has to run before rebuildEntryOrder, which reads the first position of each
 * record.
 */
#include "numerics/kcluster.h"

#include <cmath>
#include <cstdint>

#include "foundation/misc.h"
#include "numerics/vectorset.h"
#include "util/mapping.h"

namespace {

// Bytes of a leaf without its style: 2 for the flags and 4 for the size.
const int LEAF_RECORD_SIZE = 6;
// 2 bytes for the flags, 4 for the number and 8 for the height, without the style and the two
// subtrees.
const int INNER_RECORD_SIZE = 14;

// Passes over the extra bytes of records larger than the sizes above. A count that is not
// positive, or not below what remains, skips nothing.
void skipInside(IBinStream* s, long long n) {
  if (n > 0 && n < s->remaining()) s->skip(n);
}

}  // namespace

void deleteKClusterTree(ClusterTree* node) { deleteNodes<KClusterTree>(node); }

// The base destructor runs after this one, so root is cleared to leave it no freed node.
KCluster::~KCluster() {
  deleteKClusterTree(rootNode());
  root = nullptr;
}

// ---------------------------------------------------------------------------
// Binary form

bool KCluster::writeBinaryBody(OBinStream* s) const {
  // Two counts are needed: an entry removed by deleteEntry leaves posToEntry but keeps its slot in
  // entryToPos.
  if (!s->write4(unsigned(entryToPos.size())) || !s->write4(unsigned(posToEntry.size()))) return false;
  for (int e : posToEntry)
    if (!s->write4(e)) return false;
  return DMatrixCluster::writeBinaryBody(s);
}

bool KCluster::writeBinaryRoot(OBinStream* s) const {
  return s->write4(LEAF_RECORD_SIZE) && s->write4(INNER_RECORD_SIZE) &&
         writeKTree(s, static_cast<const KClusterTree*>(rootNode()));
}

// Writes the node before its children, but its height and style after them. Inner sizes are not
// written; readKTree gets them by adding the leaf sizes.
bool KCluster::writeKTree(OBinStream* s, const KClusterTree* node) const {
  ClusterRecord const& rec = records[size_t(node->index)];
  // Bit 0 marks an inner node and bit 1 a style that follows, so an inner node with a style has 3
  // in the low bits.
  uint16_t flags = uint16_t((rec.flags & ~3) | (node->isLeaf() ? 0 : 1) | (rec.style ? 2 : 0));
  if (!s->write2(flags)) return false;
  if (node->isLeaf()) {
    if (!s->write4(rec.size)) return false;
  } else {
    if (!s->write4(node->index) || !writeKTree(s, static_cast<const KClusterTree*>(node->left)) ||
        !writeKTree(s, static_cast<const KClusterTree*>(node->right)) || !s->write(node->height))
      return false;
  }
  return !rec.style || rec.style->writeBinary(s);
}

bool KCluster::initFromBinary(IBinStream* s, unsigned int header, int bodyLength) {
  int start = s->nofReadBytes();
  unsigned int entries = 0, count = 0;
  if (!s->read4(entries) || !s->read4(count)) return false;
  // The product is taken in 64 bits, since a count of 1073741824 times 4 would wrap to 0 in 32
  // bits. The check comes before the vector is allocated.
  if (entries > unsigned(KCLUSTER_MAX_ENTRIES) || (long long)count * 4 > s->remaining()) return false;
  std::vector<int> order(size_t(count), -1);
  for (int& e : order)
    if (!s->read4(e)) return false;
  int used = s->nofReadBytes() - start;
  if (bodyLength < used) return false;
  // With membership empty, rebuildEntryOrder returns at once, so a call before the new order is in
  // place changes nothing.
  membership.clear();
  if (!DMatrixCluster::initFromBinary(s, header, bodyLength - used)) return false;
  // The clusters hold exactly the stored positions.
  long long members = root ? records[size_t(rootNode()->index)].size : 0;
  if (members != (long long)count) return false;
  setEntryVectors(order, int(entries));
  membership.assign(size_t(entries), -1);
  if (root) rebuildMembership(static_cast<KClusterTree*>(rootNode()));
  return true;
}

// n and records must already have their final sizes, because node numbers are checked against n
// and used as indexes. The old tree is deleted only once the new one has been read.
bool KCluster::readBinaryRoot(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount) {
  std::vector<char> seen(records.size(), 0);
  KClusterTree* t = readKTree(s, leafSize, innerSize, leafCount, seen, 0);
  if (!t) return false;
  deleteKClusterTree(rootNode());
  root = t;
  return leafCount == n;
}

// Returns null on failure, after deleting the nodes it holds. The depth limit bounds the
// recursion, since the nesting comes from the stream.
KClusterTree* KCluster::readKTree(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount,
                                  std::vector<char>& seen, int depth) {
  if (depth >= TREE_MAX_DEPTH) return nullptr;
  unsigned short flags = 0;
  if (!s->read2(flags)) return nullptr;
  KClusterTree* node = nullptr;
  int number = 0;
  // With n = 4 the clusters are 0 to 3, so only the numbers 4 to 6 are accepted here.
  if (flags & 1) {
    double h = 0;
    // Inner nodes are numbered after the clusters, each number once.
    if (!s->read4(number) || number < n || number >= 2 * n - 1 || seen[size_t(number)]) return nullptr;
    seen[size_t(number)] = 1;
    KClusterTree* l = readKTree(s, leafSize, innerSize, leafCount, seen, depth + 1);
    if (!l) return nullptr;
    KClusterTree* r = readKTree(s, leafSize, innerSize, leafCount, seen, depth + 1);
    // Leaf sizes come from outside: their sum is checked before it is kept.
    int64_t size = r ? int64_t(records[size_t(l->index)].size) + records[size_t(r->index)].size : 0;
    // Two leaves of 2000000000 give 4000000000, which an int32_t record size cannot hold.
    if (!r || size > INT32_MAX || !s->read(h) || innerSize < unsigned(INNER_RECORD_SIZE)) {
      deleteKClusterTree(l);
      deleteKClusterTree(r);
      return nullptr;
    }
    skipInside(s, (long long)innerSize - INNER_RECORD_SIZE);
    node = new KClusterTree(l, r, number, h);
    ClusterRecord& rec = records[size_t(number)];
    rec.size = int32_t(size);
    // The side is set here, after the child's own call has assigned its flags from the stream.
    records[size_t(l->index)].setLeft(true);
    records[size_t(r->index)].setLeft(false);
    records[size_t(l->index)].parent = node;
    records[size_t(r->index)].parent = node;
    if (h < minHeight) minHeight = h;
  } else {
    // Clusters are numbered in reading order, left to right, which may differ from their numbers
    // when written.
    number = leafCount;
    int size = 0;
    if (number >= n || !s->read4(size) || size < 1 || leafSize < unsigned(LEAF_RECORD_SIZE)) return nullptr;
    skipInside(s, (long long)leafSize - LEAF_RECORD_SIZE);
    records[size_t(number)].size = size;
    node = new KClusterTree(number, 0);
    ++leafCount;
  }
  ClusterRecord& rec = records[size_t(number)];
  if (flags & 2) rec.style.reset(new ClusterStyle());
  rec.flags = uint16_t(flags & ~3);
  if (rec.style && !rec.style->readBinary(s)) {
    deleteKClusterTree(node);
    return nullptr;
  }
  return node;
}

// ---------------------------------------------------------------------------
// Entries and clusters

void KCluster::setEntryVectors(const std::vector<int>& order, int entries) {
  Mapping m(order.data(), int(order.size()), entries, true, 0);
  posToEntry.assign(size_t(m.aToB().nof()), -1);
  for (int p = 0; p < m.aToB().nof(); ++p) posToEntry[size_t(p)] = m.aToB()[p];
  // Entries without a position keep -1, which deleteEntry takes as already removed.
  entryToPos.assign(size_t(entries), -1);
  for (int e = 0; e < m.bToA().nof() && e < entries; ++e) entryToPos[size_t(e)] = m.bToA()[e];
}

// Restores centres and membership from the entry order alone. This relies on rebuildEntryOrder
// having put the centre at the first position of its cluster.
void KCluster::rebuildMembership(KClusterTree* node) {
  std::vector<KClusterTree*> stack;
  if (node) stack.push_back(node);
  while (!stack.empty()) {
    KClusterTree* t = stack.back();
    stack.pop_back();
    if (!t->isLeaf()) {
      stack.push_back(static_cast<KClusterTree*>(t->right));
      stack.push_back(static_cast<KClusterTree*>(t->left));
      continue;
    }
    ClusterRecord const& rec = records[size_t(t->index)];
    t->centre = rec.first >= 0 ? entryAt(rec.first) : -1;
    for (int p = rec.first; p < rec.first + rec.size && p < int(posToEntry.size()); ++p) {
      int e = entryAt(p);
      if (e >= 0 && e < int(membership.size())) membership[size_t(e)] = t->index;
    }
  }
}

// Places the entries by counting: each goes to the next unused position of its cluster, in
// ascending order. Entries with membership -1 are left out.
void KCluster::rebuildEntryOrder(ClusterTree*) {
  if (membership.empty() || !root) return;
  int entries = int(membership.size());
  std::vector<int> counts(size_t(n > 0 ? n : 0), 0);
  std::vector<int> order(size_t(records[size_t(rootNode()->index)].size), -1);
  for (int e = 0; e < entries; ++e) {
    int c = membership[size_t(e)];
    if (c < 0 || c >= n) continue;
    int first = records[size_t(c)].first;
    int p = first + counts[size_t(c)]++;
    if (p < 0 || p >= int(order.size())) continue;
    order[size_t(p)] = e;
    auto* leaf = static_cast<KClusterTree*>(nodeOfRecord(c));
    // Swaps the centre to the front. If a cluster starts at 3 and holds 5, 7 and 9 with centre 9,
    // positions 3 to 5 end as 9, 7, 5.
    if (leaf && leaf->centre == e) std::swap(order[size_t(first)], order[size_t(p)]);
  }
  setEntryVectors(order, entries);
}

ClusterTree* KCluster::firstTreeForEntry(int entry) const {
  if (entry < 0 || entry >= int(membership.size()) || membership[size_t(entry)] < 0) return nullptr;
  return nodeOfRecord(membership[size_t(entry)]);
}

int KCluster::taxonEntry(ClusterTree* node) const {
  auto* leaf = static_cast<KClusterTree*>(findCenter(node));
  return leaf ? leaf->centre : -1;
}

// Removing a centre deletes its whole cluster; removing another entry only shrinks the cluster.
// The leaf is looked up before membership is cleared, as the lookup depends on it.
void KCluster::deleteEntry(int entry) {
  if (entry < 0 || entry >= int(entryToPos.size()) || entryToPos[size_t(entry)] < 0) return;
  int position = entryToPos[size_t(entry)];
  ClusterTree* leaf = firstTreeForEntry(entry);
  if (entry < int(membership.size())) membership[size_t(entry)] = -1;
  if (!leaf) return;
  if (taxonEntry(leaf) == entry) {
    deleteTree(leaf);
    return;
  }
  --records[size_t(leaf->index)].size;
  std::vector<int> order(posToEntry);
  // Removing entry 7 from the order 4, 1, 7, 2 leaves 4, 1, 2, so entry 2 moves from position 3 to
  // 2. Entry numbers stay the same.
  order.erase(order.begin() + position);
  setEntryVectors(order, int(entryToPos.size()));
  // The clusters after it move down one position.
  setOrderAndSize(rootNode(), 0);
}

// ---------------------------------------------------------------------------
// Building over a pattern set

bool fillDissMatrixSymm(VectorSet* set, double** matrix, DMatrixCluster::Progress progress,
                        const std::vector<int>& list) {
  // An empty list stands for all entries of the set. Otherwise row k belongs to entry list[k].
  int m = list.empty() ? set->n : int(list.size());
  auto entry = [&](int k) { return list.empty() ? k : list[size_t(k)]; };
  if (progress) progress("Calculating distance matrix", int((long long)m * (m - 1) / 2));
  for (int k = 0; k < m; ++k) {
    matrix[k][k] = 0;
    for (int l = k + 1; l < m; ++l) matrix[k][l] = matrix[l][k] = set->diss(entry(k), entry(l));
    // Reports the pairs in the rows before k: for m = 5 and k = 2 that is 4 + 3 = 7. A nonzero
    // answer stops with the matrix partly filled.
    if (progress && progress(".", int((long long)k * (2 * m - k - 1) / 2))) {
      progress("\n", -1);
      return false;
    }
  }
  if (progress) progress("\n", -1);
  return true;
}

// Recounts the cluster sizes from zero. When progress stops it, the remaining entries keep
// membership -1 and false is returned.
bool KCluster::assignKClusters_h(VectorSet* set, Progress progress, const char* message) {
  int entries = set->n;
  for (int c = 0; c < n; ++c) records[size_t(c)].size = 0;
  if (progress) progress(message, entries);
  membership.assign(size_t(entries), -1);
  std::vector<int> centres(size_t(n), -1);
  for (int c = 0; c < n; ++c) {
    auto* leaf = static_cast<KClusterTree*>(nodeOfRecord(c));
    centres[size_t(c)] = leaf ? leaf->centre : -1;
  }
  // A cluster without a valid centre (a stopped build) takes no entries.
  auto valid = [&](int c) { return centres[size_t(c)] >= 0 && centres[size_t(c)] < entries; };
  for (int i = 0; i < entries; ++i) {
    int chosen = 0;
    if (i != centres[0] && n >= 2) {
      double best = valid(0) ? set->diss(i, centres[0]) : HUGE_VAL;
      for (int c = 1; c < n; ++c) {
        // A centre stays in its own cluster even if another centre is equally near, since
        // rebuildEntryOrder looks for it among the cluster's entries.
        if (i == centres[size_t(c)]) {
          chosen = c;
          break;
        }
        if (!valid(c)) continue;
        double d = set->diss(i, centres[size_t(c)]);
        // The strict comparison gives a tie to the lower cluster number.
        if (d < best) best = d, chosen = c;
      }
    }
    membership[size_t(i)] = chosen;
    ++records[size_t(chosen)].size;
    if (i % 100 == 0 && progress && progress(".", i)) {
      progress("\n", -1);
      return false;
    }
  }
  if (progress) progress("\n", -1);
  return true;
}

// Does one round per call. The members are read through the old positions, so all centres are
// moved before any entry is reassigned.
bool KCluster::refine(VectorSet* set, Progress progress) {
  if (!set || !root) return false;
  for (int c = 0; c < n; ++c) {
    auto* leaf = static_cast<KClusterTree*>(nodeOfRecord(c));
    ClusterRecord& rec = records[size_t(c)];
    std::vector<int> members;
    for (int p = rec.first; p < rec.first + rec.size; ++p) members.push_back(entryAt(p));
    int mean = set->findMean(members.data(), int(members.size()));
    if (leaf && mean >= 0) leaf->centre = mean;
    rec.size = 0;
  }
  if (!assignKClusters_h(set, progress, "Refining K-means clusters")) return false;
  setOrderAndSize(rootNode(), 0);
  rebuildEntryOrder(nullptr);
  return true;
}

bool KCluster::buildTree(VectorSet* set, int k, int sampleSize, Progress progress) {
  int entries = set ? set->n : 0;
  // A null set counts as 0 entries and fails here too, before the existing tree is touched.
  if (k < 1 || k > sampleSize || sampleSize > entries) return false;
  deleteKClusterTree(rootNode());
  root = nullptr;
  n = k;
  records.clear();
  // k leaves and k - 1 inner nodes.
  records.resize(size_t(2 * k - 1));
  if (k == 1) {
    std::vector<int> all(static_cast<size_t>(entries));
    for (int e = 0; e < entries; ++e) all[size_t(e)] = e;
    auto* leaf = new KClusterTree(0, 0);
    leaf->centre = set->findMean(all.data(), entries);
    root = leaf;
    records.resize(1);
    records[0].size = entries;
    membership.assign(size_t(entries), 0);
  } else {
    // A sample of distinct entries, ascending; a drawn entry is replaced by
    // the next free one.
    std::vector<char> drawn(static_cast<size_t>(entries), 0);
    // The search for a free entry ends because sampleSize is at most entries.
    for (int s = 0; s < sampleSize; ++s) {
      int x = iirnnu_(0, entries);
      while (drawn[size_t(x)]) x = (x + 1) % entries;
      drawn[size_t(x)] = 1;
    }
    std::vector<int> sample;
    for (int e = 0; e < entries; ++e)
      if (drawn[size_t(e)]) sample.push_back(e);
    int c = sampleSize;
    // Memory grows with the square of the sample: 1000 entries take 8000000 bytes.
    std::vector<double> cells(size_t(c) * size_t(c));
    std::vector<double*> rows(static_cast<size_t>(c));
    for (int r = 0; r < c; ++r) rows[size_t(r)] = cells.data() + size_t(r) * size_t(c);
    fillDissMatrixSymm(set, rows.data(), nullptr, sample);
    // This clustering numbers the sampled entries 0 to c - 1; sample translates them back to
    // entries of the set.
    DMatrixCluster upgma(c, rows.data());
    if (!upgma.clusterize(UPGMA, nullptr)) return false;
    // The last k - 1 merges become the inner nodes; their other children
    // become the clusters, with the medoid of their sampled entries.
    int first = 2 * c - k, leaves = 0;
    std::vector<KClusterTree*> made(static_cast<size_t>(k - 1), nullptr);
    // Returns the node already made for a kept merge, or turns anything below the cut into a new
    // leaf. Leaf numbers follow the order of these calls.
    auto childOf = [&](ClusterTree* child) -> KClusterTree* {
      if (child->index >= first) return made[size_t(child->index - first)];
      ClusterRecord const& r = upgma.records[size_t(child->index)];
      std::vector<int> members;
      for (int p = r.first; p < r.first + r.size; ++p) members.push_back(sample[size_t(upgma.entryAt(p))]);
      auto* leaf = new KClusterTree(leaves++, 0);
      leaf->centre = set->findMean(members.data(), int(members.size()));
      return leaf;
    };
    // Ascending order is required: a merge's children must be in made before childOf asks for
    // them.
    for (int j = first; j <= 2 * c - 2; ++j) {
      ClusterTree* merge = upgma.nodeOfRecord(j);
      KClusterTree* l = childOf(merge->leftChild());
      KClusterTree* r = childOf(merge->rightChild());
      auto* node = new KClusterTree(l, r, k + (j - first), merge->height);
      for (KClusterTree* child : {l, r}) {
        records[size_t(child->index)].parent = node;
        records[size_t(child->index)].setLeft(child == l);
      }
      made[size_t(j - first)] = node;
    }
    root = made.back();
    // UPGMA heights do not fall from merge to merge, so the first kept merge is the lowest.
    minHeight = made.front()->height;
    if (!assignKClusters_h(set, progress, "K-means clustering")) return false;
  }
  setOrderAndSize(rootNode(), 0);
  rebuildEntryOrder(nullptr);
  linkage = Unknown;
  name = "kmeans";
  initMisc(0);
  return true;
}
