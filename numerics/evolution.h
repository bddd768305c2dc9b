// Evolutionary trees: cluster trees whose nodes carry the length of the
// branch up to their parent, made from ultrametric (UPGMA) trees. They
// have no binary form of their own.
#ifndef KIV_NUMERICS_EVOLUTION_H
#define KIV_NUMERICS_EVOLUTION_H

#include "numerics/cluster.h"

struct EvolTree : ClusterTree {
  double branch = 0;  // length of the branch to the parent
  EvolTree(int32_t i, double b) : ClusterTree(i, 0), branch(b) {}
  EvolTree(EvolTree* l, EvolTree* r, int32_t i, double b) : ClusterTree(l, r, i, 0), branch(b) {}
  EvolTree* leftTree() const { return static_cast<EvolTree*>(left); }
  EvolTree* rightTree() const { return static_cast<EvolTree*>(right); }
};

void deleteEvolTree(ClusterTree* node);

struct EvolSortLink {
  EvolTree* node;
  double height;
};

// The longest branch path from node down to a leaf; records the inner
// nodes' heights in links[record number - n].
double setClusterDistances(EvolTree* node, EvolSortLink* links, int n);

class Evolution : public DMatrixCluster {
 public:
  Evolution() : DMatrixCluster(evolution) {}
  Evolution(int, float**) : Evolution() {}
  ~Evolution() override;

  bool writeBinaryBody(OBinStream*) const override { return false; }
  bool initFromBinary(IBinStream*, unsigned int, int) override { return false; }
  using DMatrixCluster::writeBody;

  // A copy of a cluster tree with branch lengths (depth = half the height).
  EvolTree* copyUPGMA_h(const ClusterTree* node, double depthAbove) const;
  bool init(EvolTree* root, int n);
  bool buildTree(MergeType type, Progress progress);
  double distToRoot(EvolTree* node) const;
  // The branch-length text form.
  bool writeBody(UOStream* s) const;
  bool writeTextTree(UOStream* s, EvolTree* node) const;

 protected:
  void freeNodes(ClusterTree* node) const override { deleteEvolTree(node); }
};

#endif
