/*
 * Holds a cluster tree over the entries of a distance matrix and turns it into binary, own-text
 * and Newick forms and back from binary. The table records is indexed by node number: entries 0 to
 * n-1 are the leaves, n to 2n-2 the inner nodes. The matrix constructors only fill the working
 * triangle and the nearest neighbours. Loading runs in a fixed order: initFromBinary sizes the
 * table, readBinaryTree builds nodes and sizes, setOrder derives leaf positions from the sizes,
 * and rebuildEntryOrder derives the entry tables from the positions.
 */
#include "numerics/cluster.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "util/mapping.h"

namespace {

// A leaf takes 2 bytes of flags and 4 of index; an inner node adds an 8-byte height, hence 14.
// Both exclude the children and the style.
const int LEAF_RECORD_SIZE = 6;
const int INNER_RECORD_SIZE = 14;
const double INF = std::numeric_limits<double>::infinity();

// Skips n bytes only when the cursor stays before the end of the range.
void skipInside(IBinStream* s, long long n) {
  if (n > 0 && n < s->remaining()) s->skip(n);
}

KivString decimal(int v) {
  char text[16];
  snprintf(text, sizeof text, "%d", v);
  return KivString(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Styles

int ClusterStyle::sizeBinary() {
  // The flag must agree with extra before anything is counted or written, so writeBinary calls
  // this method before it writes flags.
  if (extra != 0)
    flags |= hasExtra;
  else
    flags &= ~hasExtra;
  // Starts with the 4 bytes of the flags word; the size field itself is not counted. A style with
  // colour and integer gives 12.
  int size = 4;
  if (flags & hasExtra) size += 4;
  if (flags & hasLabel) size += OBinStream::sizeOf(label);
  if (flags & hasColor) size += 4;
  if (flags & hasInteger) size += 4;
  return size;
}

bool ClusterStyle::writeBinary(OBinStream* s) {
  int size = sizeBinary();
  if (!s->write4(size) || !s->write4(flags)) return false;
  if ((flags & hasExtra) && !s->write4(extra)) return false;
  if ((flags & hasLabel) && !s->writeString(label)) return false;
  if ((flags & hasColor) && !color.writeBinary(s)) return false;
  if ((flags & hasInteger) && !s->write4(integer)) return false;
  return true;
}

bool ClusterStyle::readBinary(IBinStream* s) {
  int size = 0;
  if (!s->read4(size) || !s->read4(flags)) return false;
  // Moves the start back over the flags word, so that used counts the same bytes as size does.
  int start = s->nofReadBytes() - 4;
  if ((flags & hasExtra) && !s->read4(extra)) return false;
  if ((flags & hasLabel) && !s->readString(label)) return false;
  if ((flags & hasColor) && !color.readBinary(s)) return false;
  if ((flags & hasInteger) && !s->read4(integer)) return false;
  int used = s->nofReadBytes() - start;
  if (used > size) return false;
  // Bytes that a larger size announces beyond the known fields are passed over, so the next read
  // starts after the whole style.
  skipInside(s, size - used);
  return true;
}

// ---------------------------------------------------------------------------
// Construction

DMatrixCluster::DMatrixCluster(Type t) : IndexTreeRoot(t), minHeight(INF), pen(0x10001), displayStrings(1) {
  headerWord = 1;
}

DMatrixCluster::DMatrixCluster(int count, double** m) : DMatrixCluster(cluster) {
  initRows(count);
  // Null for fewer than two entries as well as after a failed allocation; hasWorkingRows tells the
  // two apart.
  if (!dist_) return;
  for (int i = 0; i + 1 < n; ++i)
    for (int j = i + 1; j < n; ++j) d(i, j) = m[i][j];
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (d(i, j) < minHeight) minHeight = d(i, j);
      // nearest_[i] looks only at columns right of i, and the strict comparison keeps the first of
      // equals: distances 5, 2, 2 in row 0 give column 2, not 3.
      if (j == i + 1 || d(i, j) < d(i, nearest_[size_t(i)])) nearest_[size_t(i)] = j;
    }
  }
}

DMatrixCluster::DMatrixCluster(int count, float** m) : DMatrixCluster(cluster) {
  initRows(count);
  if (!dist_) return;
  // Only the part above the diagonal is read, widened to double before any comparison.
  for (int i = 0; i + 1 < n; ++i)
    for (int j = i + 1; j < n; ++j) d(i, j) = double(m[i][j]);
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (d(i, j) < minHeight) minHeight = d(i, j);
      if (j == i + 1 || d(i, j) < d(i, nearest_[size_t(i)])) nearest_[size_t(i)] = j;
    }
  }
}

DMatrixCluster::~DMatrixCluster() {
  releaseRows();
  killRoot();
}

void DMatrixCluster::initRows(int count) {
  n = count > 0 ? count : 0;
  if (n < 2) return;
  // Computed in size_t because the product outgrows an int: 100000 entries make 4999950000 pairs.
  size_t pairs = size_t(n) * size_t(n - 1) / 2;
  dist_ = new (std::nothrow) double[pairs];
  // The last entry has no column to its right, so one slot fewer than n is enough.
  if (dist_) nearest_.assign(size_t(n - 1), 0);
}

void DMatrixCluster::releaseRows() {
  delete[] dist_;
  dist_ = nullptr;
  nearest_.clear();
  nearest_.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// Leaf order

void DMatrixCluster::setOrder(ClusterTree* node, int position) {
  // Iterative: (node, position) pairs.
  std::vector<std::pair<ClusterTree*, int>> stack;
  // An explicit stack keeps a deep tree from using up the call stack. The sizes in records must
  // already be right.
  if (node) stack.push_back({node, position});
  while (!stack.empty()) {
    ClusterTree* t = stack.back().first;
    int p = stack.back().second;
    stack.pop_back();
    records[size_t(t->index)].first = p;
    if (t->isLeaf()) continue;
    // The right subtree starts where the left one ends: from position 4 with a left size of 3, it
    // starts at 7.
    stack.push_back({t->rightChild(), p + records[size_t(t->leftChild()->index)].size});
    stack.push_back({t->leftChild(), p});
  }
}

void DMatrixCluster::rebuildEntryOrder(ClusterTree*) {
  GVector<int> firsts(n > 0 ? n : 0);
  // Reads the positions that setOrder stored for the leaves, so setOrder has to run first.
  for (int e = 0; e < n; ++e) firsts.qSetAt(e, records[size_t(e)].first);
  Mapping m(firsts, 0);
  entryToPos.assign(size_t(n > 0 ? n : 0), -1);
  for (int e = 0; e < n; ++e) entryToPos[size_t(e)] = m.aToB()[e];
  posToEntry.assign(size_t(m.bToA().nof()), -1);
  for (int p = 0; p < m.bToA().nof(); ++p) posToEntry[size_t(p)] = m.bToA()[p];
}

bool DMatrixCluster::initMisc(int level) {
  // Level 2 and above leaves the display settings as they are; initFromBinary passes 1 to get the
  // defaults.
  if (level >= 2) return true;
  const int32_t defaults[5] = {0, 20, 20, 0, 10};
  for (int k = 0; k < 5; ++k) display[k] = defaults[k];
  pen.setWord(0x10001);
  displayLevel = root ? 0.63 * rootNode()->height : 0;
  return true;
}

ClusterTree* DMatrixCluster::nodeOfRecord(int r) const {
  if (r < 0 || r >= int(records.size())) return nullptr;
  const ClusterRecord& rec = records[size_t(r)];
  // A record holds no pointer to its own node, so the node is found through the parent and the
  // left-child bit.
  if (rec.parent) return rec.isLeft() ? rec.parent->leftChild() : rec.parent->rightChild();
  // Without a parent the record is either the root or one that was never placed; first still being
  // -1 marks the latter.
  return rec.first != -1 ? rootNode() : nullptr;
}

// ---------------------------------------------------------------------------
// Binary form

bool DMatrixCluster::writeBinaryBody(OBinStream* s) const {
  // The field order here must match initFromBinary, which needs n before it can size the record
  // table.
  if (!s->write4(n) || !s->write4(uint32_t(linkage)) || !s->write4(flagsWord) || !s->write4(spareWord))
    return false;
  if (root && !writeBinaryRoot(s)) return false;
  if (!pen.writeBinary(s)) return false;
  for (int32_t v : display)
    if (!s->write4(v)) return false;
  if (!s->write(displayLevel) || !s->write4(int(displayStrings.size()))) return false;
  for (const KivString& t : displayStrings)
    if (!s->writeString(t)) return false;
  return true;
}

bool DMatrixCluster::writeBinaryRoot(OBinStream* s) const {
  // The two record sizes go first so that a reader can skip bytes it does not know in longer
  // records.
  return s->write4(LEAF_RECORD_SIZE) && s->write4(INNER_RECORD_SIZE) && writeBinaryTree(s, rootNode());
}

bool DMatrixCluster::writeBinaryTree(OBinStream* s, ClusterTree* node) const {
  ClusterRecord const& rec = records[size_t(node->index)];
  // The low two bits mean something else in the stream than in memory: bit 0 marks an inner node,
  // bit 1 a style that follows. The left-child bit is not stored, because the order of the
  // children gives it.
  uint16_t flags = uint16_t((rec.flags & ~3) | (node->isLeaf() ? 0 : 1) | (rec.style ? 2 : 0));
  if (!s->write2(flags) || !s->write4(node->index)) return false;
  if (!node->isLeaf()) {
    // Both subtrees come between a node's index and its height, and the style comes last;
    // readBinaryTree relies on this order.
    if (!writeBinaryTree(s, node->leftChild()) || !writeBinaryTree(s, node->rightChild())) return false;
    if (!s->write(node->height)) return false;
  }
  return !rec.style || rec.style->writeBinary(s);
}

bool DMatrixCluster::initFromBinary(IBinStream* s, unsigned int header, int bodyLength) {
  if (bodyLength < 0) return false;
  // A zero header counts as success without reading anything.
  if (header == 0) return true;
  int start = s->nofReadBytes();
  unsigned int link = 0;
  if (!s->read4(n) || !s->read4(link) || !s->read4(flagsWord) || !s->read4(spareWord)) return false;
  // Values from 8 (NoLinkage) upwards become Unknown; 7 is still Ward.
  linkage = link < NoLinkage ? MergeType(link) : Unknown;
  if (n > 0) {
    minHeight = INF;
    unsigned int leafSize = 0, innerSize = 0;
    if (!s->read4(leafSize) || !s->read4(innerSize)) return false;
    // Every node takes at least two bytes: a count beyond that is refused
    // before the record table is made.
    if ((long long)n * 2 - 1 > (long long)s->remaining() / 2) return false;
    // A binary tree with n leaves has n-1 inner nodes: 5 entries need 9 records.
    if (records.size() != size_t(2 * n - 1)) {
      records.clear();
      records.resize(size_t(2 * n - 1));
    }
    int leafCount = 0;
    if (!readBinaryRoot(s, leafSize, innerSize, leafCount)) return false;
  } else {
    n = 0;
  }
  if (root) setOrder(rootNode(), 0);
  rebuildEntryOrder(rootNode());
  // A body that ends after the tree is accepted and gets the default display settings.
  if (s->nofReadBytes() - start >= bodyLength) return initMisc(1);
  if (!pen.readBinary(s)) return false;
  for (int32_t& v : display)
    if (!s->read4(v)) return false;
  int count = 0;
  if (!s->read(displayLevel) || !s->read4(count)) return false;
  // Bounding the count by the bytes left keeps a damaged count from causing a huge allocation.
  if (count < 0 || count > s->remaining()) return false;
  if (int(displayStrings.size()) != count) displayStrings.assign(size_t(count), KivString(""));
  for (KivString& t : displayStrings)
    if (!s->readString(t)) return false;
  if (displayStrings.empty()) displayStrings.push_back(KivString(""));
  // All stored strings are read to move the cursor past them, but only the first is kept.
  displayStrings.resize(1);
  return true;
}

bool DMatrixCluster::readBinaryRoot(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount) {
  std::vector<char> seen(records.size(), 0);
  ClusterTree* t = readBinaryTree(s, leafSize, innerSize, leafCount, seen, 0);
  if (!t) return false;
  // The old tree is dropped only after a whole new one has been built.
  killRoot();
  root = t;
  // Every entry must be a leaf of the tree.
  return leafCount == n;
}

ClusterTree* DMatrixCluster::readBinaryTree(IBinStream* s, unsigned int leafSize, unsigned int innerSize,
                                            int& leafCount, std::vector<char>& seen, int depth) {
  // Bounds the recursion, so that a deeply nested stream cannot exhaust the call stack.
  if (depth >= TREE_MAX_DEPTH) return nullptr;
  unsigned short flags = 0;
  int number = 0;
  if (!s->read2(flags) || !s->read4(number)) return nullptr;
  // An index seen twice would make two nodes share one record, so it is refused like one out of
  // range.
  if (number < 0 || number >= 2 * n - 1 || seen[size_t(number)]) return nullptr;
  bool inner = (flags & 1) != 0;
  // Leaves are the entries, inner nodes numbered after them.
  if (inner != (number >= n)) return nullptr;
  seen[size_t(number)] = 1;
  ClusterRecord& rec = records[size_t(number)];
  if (flags & 2) rec.style.reset(new ClusterStyle());
  // Clears the stream meaning of the low bits; the parent's call sets bit 0 afterwards through
  // setLeft.
  rec.flags = uint16_t(flags & ~3);
  ClusterTree* node = nullptr;
  if (inner) {
    ClusterTree* l = readBinaryTree(s, leafSize, innerSize, leafCount, seen, depth + 1);
    if (!l) return nullptr;
    ClusterTree* r = readBinaryTree(s, leafSize, innerSize, leafCount, seen, depth + 1);
    double h = 0;
    if (!r || !s->read(h) || innerSize < unsigned(INNER_RECORD_SIZE)) {
      // No parent node holds the finished subtrees yet, so they must be deleted here.
      deleteClusterTree(l);
      deleteClusterTree(r);
      return nullptr;
    }
    // An inner size of 20 leaves 6 bytes to skip after the 14 known ones.
    skipInside(s, (long long)innerSize - INNER_RECORD_SIZE);
    node = new ClusterTree(l, r, number, h);
    // Both children are complete by now, so sizes add up from the leaves to the root.
    rec.size = records[size_t(l->index)].size + records[size_t(r->index)].size;
    records[size_t(l->index)].setLeft(true);
    records[size_t(r->index)].setLeft(false);
    records[size_t(l->index)].parent = node;
    records[size_t(r->index)].parent = node;
    if (h < minHeight) minHeight = h;
  } else {
    rec.size = 1;
    if (leafSize < unsigned(LEAF_RECORD_SIZE)) return nullptr;
    skipInside(s, (long long)leafSize - LEAF_RECORD_SIZE);
    node = new ClusterTree(number, 0);
    ++leafCount;
  }
  if (rec.style && !rec.style->readBinary(s)) {
    // The node already holds its children, so this drops the whole subtree built so far.
    deleteClusterTree(node);
    return nullptr;
  }
  return node;
}

// ---------------------------------------------------------------------------
// Text and Newick forms

bool DMatrixCluster::writeBody(UOStream* s, WriteFormat f) const {
  if (!root) return true;
  if (f == ownFormat) s->printf("; ");
  return writeTextTree(s, rootNode(), f);
}

KivString DMatrixCluster::newickLabel(ClusterTree* leaf) const {
  ClusterRecord const& rec = records[size_t(leaf->index)];
  KivString label;
  // A style's own label wins over the label list and gets no size prefix.
  if (rec.style && (rec.style->flags & ClusterStyle::hasLabel)) {
    label = rec.style->label;
  } else {
    int e = taxonEntry(leaf);
    if (!labels.empty())
      label = e >= 0 && e < int(labels.size()) ? labels[size_t(e)] : KivString("");
    else
      label = decimal(e);
    // A leaf that stands for several entries shows how many: size 3 and label x give [3]x.
    if (rec.size > 1) label = KivString("[") + decimal(rec.size) + "]" + label;
  }
  bool quote = false;
  // The cast matters because isalnum is undefined for negative char values. The brackets of a size
  // prefix force quoting too.
  for (int k = 0; k < label.length(); ++k)
    if (!isalnum((unsigned char)label.c_str()[k])) quote = true;
  if (!quote) return label;
  KivString out("'");
  for (int k = 0; k < label.length(); ++k) {
    char c = label.c_str()[k];
    // A quote inside a quoted label is doubled: it's becomes 'it''s'.
    out += c == '\'' ? KivString("''") : KivString(&c, 1);
  }
  return out + KivString("'");
}

bool DMatrixCluster::writeTextTree(UOStream* s, ClusterTree* node, WriteFormat f) const {
  ClusterRecord const& rec = records[size_t(node->index)];
  if (f == ownFormat) {
    if (node->isLeaf()) {
      // A leaf can cover several neighbouring positions; each gives one number, so first 2 and
      // size 2 print the entries at 2 and 3.
      for (int p = rec.first; p < rec.first + rec.size; ++p) s->printf("#%d", entryAt(p));
      return s->good;
    }
    s->printf("(");
    if (!writeTextTree(s, node->leftChild(), f)) return false;
    s->printf(", ");
    if (!writeTextTree(s, node->rightChild(), f)) return false;
    s->printf("):%4.2f ", node->height);
    return s->good;
  }
  // Branch lengths are differences of half heights: under a parent of height 10, a leaf gets 5 and
  // an inner node of height 4 gets 5 - 2 = 3. The root uses its full height, so it prints half of
  // it.
  double x = rec.parent ? rec.parent->height / 2 : node->height;
  if (node->isLeaf()) {
    s->printf("%s:%.5f", newickLabel(node).c_str(), x);
    return s->good;
  }
  s->printf("(");
  if (!writeTextTree(s, node->leftChild(), f)) return false;
  s->printf(", ");
  if (!writeTextTree(s, node->rightChild(), f)) return false;
  s->printf("):%.5f", x - node->height / 2);
  return s->good;
}
