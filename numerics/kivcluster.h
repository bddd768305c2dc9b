// The script value of the class `cluster`: a shared reference to a cluster
// tree, printed in the tree's text form and carried in value packets in
// its binary form; and the handlers of the class's constructor and methods.
#ifndef KIV_NUMERICS_KIVCLUSTER_H
#define KIV_NUMERICS_KIVCLUSTER_H

#include "numerics/cluster.h"
#include "values/values.h"

class ClusterValue : public Value {
 public:
  IndexTreeRoot* tree;  // counted; may be null

  ClusterValue(IndexTreeRoot* t, unsigned int flags = VF_DEFAULT, VType type = 'U');
  ~ClusterValue() override;

  // The tree as a cluster tree, or null.
  DMatrixCluster* clusterTree() const;

  Value* makeCopy() override;
  int size(int dim, int index) override;
  KivString asString(char const* format, char const* second) override;
  int isBinWritable() override { return 1; }
  int get_packet_size_str(KivString& text) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
};

// The value of type code 86 ('V'): a k-cluster tree (or any cluster tree)
// with the behaviour of the cluster value; a copy is a plain cluster value.
class KClusterValue : public ClusterValue {
 public:
  explicit KClusterValue(IndexTreeRoot* t, unsigned int flags = VF_DEFAULT) : ClusterValue(t, flags, 'V') {}
  ~KClusterValue() override;
};

Value* fCluster_Ms(int argc, Value** argv, Interpreter* in);
Value* fClusterMin(int argc, Value** argv, Interpreter* in);
Value* fClusterMax(int argc, Value** argv, Interpreter* in);
Value* fClusterLevels(int argc, Value** argv, Interpreter* in);
Value* fClusterDepths(int argc, Value** argv, Interpreter* in);
Value* fClusterTLevels(int argc, Value** argv, Interpreter* in);
Value* fClusterAutoCut(int argc, Value** argv, Interpreter* in);
Value* fClusterSplit(int argc, Value** argv, Interpreter* in);
Value* fClusterCenters(int argc, Value** argv, Interpreter* in);
Value* fClusterCopheneticMatrix(int argc, Value** argv, Interpreter* in);
Value* fClusterCopheneticVector(int argc, Value** argv, Interpreter* in);
Value* fClusterDistanceTo(int argc, Value** argv, Interpreter* in);
Value* fClusterCorr(int argc, Value** argv, Interpreter* in);
Value* fClusterGKGamma(int argc, Value** argv, Interpreter* in);
Value* fClusterExportNewick(int argc, Value** argv, Interpreter* in);
Value* fSplit_U(int argc, Value** argv, Interpreter* in);

#endif
