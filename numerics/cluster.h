// Cluster trees over the entries of a distance matrix: the node records,
// the binary, text and Newick forms, agglomerative clustering with seven
// linkages and the operations that examine, cut and edit a finished tree.
#ifndef KIV_NUMERICS_CLUSTER_H
#define KIV_NUMERICS_CLUSTER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/indextree.h"
#include "util/kivcolor.h"

// Per-node display attributes.
struct ClusterStyle {
  enum : uint32_t { hasLabel = 1, hasColor = 2, hasInteger = 4, hasExtra = 0x80000000u };
  int32_t extra = 0;
  uint32_t flags = 0;
  KivString label;
  KivColor color;
  int32_t integer = 0;

  ClusterStyle() : label("") {}
  // Sets or clears the extra-word bit; the size that follows the size field.
  int sizeBinary();
  bool writeBinary(OBinStream* s);
  bool readBinary(IBinStream* s);
};

struct ClusterRecord {
  int32_t size = 1;
  ClusterTree* parent = nullptr;
  uint16_t flags = 0;  // bit 0: left child of its parent
  int32_t first = -1;
  int32_t second = -1;
  std::unique_ptr<ClusterStyle> style;

  bool isLeft() const { return (flags & 1) != 0; }
  void setLeft(bool left) { flags = left ? uint16_t(flags | 1) : uint16_t(flags & ~1); }
};

// Write adapter for the cophenetic matrix.
class DMatrixExport {
 public:
  int rows, cols;
  DMatrixExport(int r, int c) : rows(r), cols(c) {}
  virtual ~DMatrixExport() {}
  virtual double at(int r, int c) const = 0;
  virtual void setAt(int, int, double) {}
  virtual void setSymmAt(int, int, double) {}
  virtual void setAtDiag(int, double) {}
};

// A full matrix given by its row pointers.
class DMatrixExport_D : public DMatrixExport {
 public:
  double** m;
  DMatrixExport_D(int n, double** rows) : DMatrixExport(n, n), m(rows) {}
  double at(int r, int c) const override { return m[r][c]; }
  void setAt(int r, int c, double v) override { m[r][c] = v; }
  void setSymmAt(int r, int c, double v) override { m[r][c] = m[c][r] = v; }
  void setAtDiag(int d, double v) override { m[d][d] = v; }
};

// The strict upper triangle of an N x N symmetric matrix, row by row.
class DMatrixExport_AboveDiagV : public DMatrixExport {
 public:
  double* v;
  DMatrixExport_AboveDiagV(int n, double* items) : DMatrixExport(n, n), v(items) {}
  double at(int r, int c) const override { return r == c ? 0 : v[pos(r, c)]; }
  void setAt(int r, int c, double x) override { v[pos(r, c)] = x; }
  void setSymmAt(int r, int c, double x) override { v[pos(r, c)] = x; }

 private:
  long long pos(int r, int c) const {
    if (r > c) std::swap(r, c);
    return (long long)r * (2LL * rows - r - 1) / 2 + (c - r - 1);
  }
};

class DMatrixCluster : public IndexTreeRoot {
 public:
  enum MergeType : uint32_t { Unknown = 0, Single, Complete, WPGMA, UPGMA, WPGMC, UPGMC, Ward, NoLinkage };
  typedef int (*Progress)(const char* text, int value);

  MergeType linkage = Unknown;
  std::vector<ClusterRecord> records;
  double displayLevel = 0;
  double minHeight;
  uint32_t flagsWord = 0;  // 0x20: distance-from-root threshold mode
  uint32_t spareWord = 1;
  KivPen pen;
  int32_t display[5] = {0, 20, 20, 0, 10};
  std::vector<KivString> displayStrings;
  std::vector<KivString> labels;  // per-entry Newick labels
  int32_t n = 0;
  std::vector<int> entryToPos, posToEntry;

  explicit DMatrixCluster(Type t = cluster);
  // Copies the strict upper triangle of an n x n matrix.
  DMatrixCluster(int n, double** m);
  DMatrixCluster(int n, float** m);
  ~DMatrixCluster() override;

  // False when the working rows could not be allocated.
  bool hasWorkingRows() const { return n < 2 || dist_ != nullptr; }

  bool writeBody(UOStream* s, WriteFormat f) const override;
  bool writeBinaryBody(OBinStream* s) const override;
  bool initFromBinary(IBinStream* s, unsigned int headerWord, int bodyLength) override;
  virtual bool writeBinaryRoot(OBinStream* s) const;
  virtual bool readBinaryRoot(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount);
  virtual void deleteEntry(int entry);
  virtual ClusterTree* firstTreeForEntry(int entry) const;
  virtual int taxonEntry(ClusterTree* node) const;
  virtual void rebuildEntryOrder(ClusterTree* node);

  ClusterTree* rootNode() const { return static_cast<ClusterTree*>(root); }
  void setOrder(ClusterTree* node, int position);
  bool initMisc(int level);

  // Clustering.
  bool clusterize(MergeType linkage, Progress progress);
  static KivString typeName(MergeType t);
  static MergeType typeByName(const KivString& name);
  static KivString linkageTypeNameList();

  // Levels and cuts.
  void getSplitLevels(double* levels) const;
  std::vector<double> getSplitLevelsTStats() const;
  static std::vector<double> tStats(const std::vector<double>& levels);
  static int autoCutOf(const std::vector<double>& tstats);
  int autoCut() const { return autoCutOf(getSplitLevelsTStats()); }
  std::vector<ClusterTree*> splitInto(int k) const;
  bool isAfter(ClusterTree* node, double& threshold) const;
  void splitToBound_h(ClusterTree* node, double threshold, std::vector<ClusterTree*>& out) const;
  void assignGroupsToBound_h(ClusterTree* node, double threshold, int& count, int* groups, bool inGroup) const;
  ClusterTree* findCenter(ClusterTree* node) const;
  void leafDepths_h(ClusterTree* node, int* depths, int depth) const;
  bool copheneticMatrix_h(ClusterTree* node, DMatrixExport* out) const;

  // Navigation and traversal.
  ClusterTree* first(ClusterTree* node) const;
  ClusterTree* last(ClusterTree* node) const;
  ClusterTree* next(ClusterTree* leaf) const;
  ClusterTree* prev(ClusterTree* leaf) const;
  int forEachNode(ClusterTree* node, int (*fn)(ClusterTree*, void*), unsigned int flags, void* data);

  // Reordering and editing.
  void swapBranches_h(ClusterTree* node);
  double sortBy_h(ClusterTree* node, double* values);
  int setOrderAndSize(ClusterTree* node, int position);
  int buildRecords(ClusterTree* node, int position);
  void setOrderNA(ClusterTree* node);
  void deleteTree(ClusterTree* node);

  // The node that a record stands for, or null.
  ClusterTree* nodeOfRecord(int r) const;
  // The entry at a leaf-order position, -1 outside.
  int entryAt(int p) const { return p >= 0 && p < int(posToEntry.size()) ? posToEntry[size_t(p)] : -1; }

 protected:
  // Deletes a node and its subtree as the tree's own node class.
  virtual void freeNodes(ClusterTree* node) const { deleteClusterTree(node); }
  ClusterTree* readBinaryTree(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount,
                              std::vector<char>& seen, int depth);
  bool writeBinaryTree(OBinStream* s, ClusterTree* node) const;
  bool writeTextTree(UOStream* s, ClusterTree* node, WriteFormat f) const;
  KivString newickLabel(ClusterTree* leaf) const;

 private:
  // Working storage of clustering: d(i, j), i < j, at dist_[rowStart(i) + j - i - 1].
  double* dist_ = nullptr;
  std::vector<int> nearest_;
  long long rowStart(int i) const { return (long long)i * n - (long long)i * (i + 1) / 2; }
  double& d(int i, int j) const { return dist_[rowStart(i) + j - i - 1]; }
  void initRows(int count);
  void rescan(int k, const std::vector<int>& active, int pos);
  void releaseRows();
};


// ---------------------------------------------------------------------------
// The earlier cluster-tree family: clustering of a lower-triangular distance
// table into trees of DClusterTree nodes, part of the programming interface
// (nothing in the system creates these objects).

class Value;

// Source of the items and their distances.
class ClusterData {
 public:
  virtual ~ClusterData() {}
  virtual int getMSIZE() = 0;
  virtual Value* dataAt(int k) = 0;
  virtual double distFunc(Value* a, Value* b) = 0;
  virtual double centrFunc(Value* a, int na, Value* b, int nb) = 0;
  virtual ClusterData* makeCopy() { return nullptr; }
};

// The items of another source at the given indices (neither owned).
class ClusterDataSubset : public ClusterData {
 public:
  ClusterDataSubset(ClusterData* data, int* index, int count) : data_(data), index_(index), count_(count) {}
  int getMSIZE() override { return count_; }
  Value* dataAt(int k) override { return data_->dataAt(index_[k]); }
  double distFunc(Value* a, Value* b) override { return data_->distFunc(a, b); }
  double centrFunc(Value* a, int na, Value* b, int nb) override { return data_->centrFunc(a, na, b, nb); }
  ClusterData* makeCopy() override { return new ClusterDataSubset(data_, index_, count_); }

 private:
  ClusterData* data_;
  int* index_;
  int count_;
};

class DClusterTree {
 public:
  DClusterTree* left = nullptr;
  DClusterTree* right = nullptr;
  int number;        // item of a leaf, -1 for an inner node
  int position = 0;  // set by getArray with marking
  double height = 0;

  explicit DClusterTree(int n) : number(n) {}
  DClusterTree(DClusterTree* l, DClusterTree* r, double h) : left(l), right(r), number(-1), height(h) {}
  virtual ~DClusterTree();
  DClusterTree(const DClusterTree&) = delete;
  DClusterTree& operator=(const DClusterTree&) = delete;

  bool isLeaf() const { return left == nullptr; }
  virtual int getMaxDepth();
  // The texts of the tree; nothing is written.
  virtual KivString print();
  virtual KivString baldPrint();
  virtual KivString psVisualize(int depth, KivString prefix, bool continued);
  virtual KivString showClusters(double threshold);
  int resetIndex(int& next);
  void getArray(std::vector<int>* a, bool mark);
  void splitCluster(double threshold, std::vector<std::vector<int>>* out);
  void splitCluster(int k, std::vector<DClusterTree*>* out);
};

class ClusterMethod {
 public:
  explicit ClusterMethod(ClusterData* data = nullptr) : data(data) {}
  virtual ~ClusterMethod() { delete data; }
  ClusterMethod(const ClusterMethod&) = delete;
  ClusterMethod& operator=(const ClusterMethod&) = delete;

  ClusterData* data;  // owned
};

class ClusterTreeMethod : public ClusterMethod {
 public:
  typedef int (*Progress)(const char* text, int value);

  std::vector<DClusterTree*> slots;
  std::vector<std::vector<double>> rows;  // row k: distances to clusters 0 .. k-1
  DClusterTree* root = nullptr;
  int targetCount = 1, currentCount, initialCount;
  std::vector<std::vector<double>> matrix;  // never filled
  std::vector<DClusterTree*> leaves;
  Progress callback = nullptr;
  double minDistance = 0, rootHeight = 0;

  explicit ClusterTreeMethod(int n);
  ClusterTreeMethod(int n, double** m);
  ClusterTreeMethod(int n, float** m);
  explicit ClusterTreeMethod(ClusterData* data);
  ~ClusterTreeMethod() override;

  virtual bool runClustering(int target, int limit);
  virtual double resDst(double, double) { return -1; }
  virtual void init();
  virtual void merge(int r, int s);

  std::vector<std::vector<int>> splitCluster(double threshold);
  std::vector<std::vector<int>> splitCluster(int k);
  void getInfo(double threshold, int* count, int* largest, int* smallest);
  bool getCenters(double threshold, std::vector<int>& out);
  void make_leaf_nodes(DClusterTree* node);

 protected:
  double& dist(int a, int b) { return a > b ? rows[size_t(a)][size_t(b)] : rows[size_t(b)][size_t(a)]; }
  // d(s, k) after merging r into s.
  virtual double mergedDistance(int s, int r, double ds, double dr) {
    (void)s, (void)r;
    return resDst(ds, dr);
  }
  virtual void afterMerge(int, int) {}
  virtual void removeSlot(int r);

 private:
  bool buildTree();
  void freeSlots();
};

class ClusterTreeDMinMethod : public ClusterTreeMethod {
 public:
  using ClusterTreeMethod::ClusterTreeMethod;
  double resDst(double a, double b) override { return b <= a ? b : a; }
};

class ClusterTreeDMaxMethod : public ClusterTreeMethod {
 public:
  using ClusterTreeMethod::ClusterTreeMethod;
  double resDst(double a, double b) override { return a > b ? a : b; }
};

class ClusterTreeDFastAveMethod : public ClusterTreeMethod {
 public:
  using ClusterTreeMethod::ClusterTreeMethod;
  double resDst(double a, double b) override { return (a + b) * 0.5; }
};

class ClusterTreeWeightsMethod : public ClusterTreeMethod {
 public:
  std::vector<int> weights;

  explicit ClusterTreeWeightsMethod(ClusterData* data) : ClusterTreeMethod(data) {}
  double resDst(double, double) override { return 0; }
  virtual double resWDst(double a, int wa, double b, int wb) { return (wa * a + wb * b) / (wa + wb); }
  void init() override;

 protected:
  double mergedDistance(int s, int r, double ds, double dr) override {
    return resWDst(ds, weights[size_t(s)], dr, weights[size_t(r)]);
  }
  void afterMerge(int s, int r) override { weights[size_t(s)] += weights[size_t(r)]; }
  void removeSlot(int r) override;
};

// Orders two node pointers by decreasing height.
int cmp(const void* a, const void* b);

#endif
