// K-cluster trees: cluster trees whose leaves are clusters of entries, each
// represented by its centre entry, with their binary form.
#ifndef KIV_NUMERICS_KCLUSTER_H
#define KIV_NUMERICS_KCLUSTER_H

#include "numerics/cluster.h"

class VectorSet;

// Most entries a stored k-cluster tree may name (the reader allocates the
// entry vectors for them).
const int KCLUSTER_MAX_ENTRIES = 1 << 24;

// Node of a k-cluster tree: a leaf's centre entry, -1 for inner nodes.
struct KClusterTree : ClusterTree {
  int32_t centre = -1;
  KClusterTree(int32_t i, double h) : ClusterTree(i, h) {}
  KClusterTree(KClusterTree* l, KClusterTree* r, int32_t i, double h) : ClusterTree(l, r, i, h) {}
};

void deleteKClusterTree(ClusterTree* node);

// The symmetric dissimilarity matrix of the listed patterns (all of them
// for an empty list) into m rows of m reals.
bool fillDissMatrixSymm(VectorSet* set, double** matrix, DMatrixCluster::Progress progress,
                        const std::vector<int>& list);

class KCluster : public DMatrixCluster {
 public:
  std::vector<int> membership;  // cluster record of each entry, -1 for none

  KCluster() : DMatrixCluster(kcluster) {}
  ~KCluster() override;

  bool writeBinaryBody(OBinStream* s) const override;
  bool initFromBinary(IBinStream* s, unsigned int headerWord, int bodyLength) override;
  bool writeBinaryRoot(OBinStream* s) const override;
  bool readBinaryRoot(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount) override;
  void deleteEntry(int entry) override;
  ClusterTree* firstTreeForEntry(int entry) const override;
  int taxonEntry(ClusterTree* node) const override;
  void rebuildEntryOrder(ClusterTree* node) override;
  void rebuildMembership(KClusterTree* node);

  // Building over a pattern set (the callback may stop it: false).
  bool assignKClusters_h(VectorSet* set, Progress progress, const char* message);
  bool refine(VectorSet* set, Progress progress);
  bool buildTree(VectorSet* set, int k, int sampleSize, Progress progress);

 protected:
  void freeNodes(ClusterTree* node) const override { deleteKClusterTree(node); }

 private:
  KClusterTree* readKTree(IBinStream* s, unsigned int leafSize, unsigned int innerSize, int& leafCount,
                          std::vector<char>& seen, int depth);
  bool writeKTree(OBinStream* s, const KClusterTree* node) const;
  // The entry vectors from a position-to-entry vector over `entries` entries.
  void setEntryVectors(const std::vector<int>& order, int entries);
};

#endif
