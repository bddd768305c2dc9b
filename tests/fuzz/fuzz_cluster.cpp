// Cluster trees in their binary form, as value packets of the class
// cluster carry them: read, then written back and printed.
#include <cstdint>

#include "numerics/kivcluster.h"
#include "values/packets.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  char const* bytes = reinterpret_cast<char const*>(data);
  IBinStream in(bytes, static_cast<int>(size));
  IndexTreeRoot* tree = IndexTreeRoot::createFromBinary(&in);
  if (!tree) return 0;
  auto* value = new ClusterValue(tree);
  value->incRef();
  value->asString(nullptr, nullptr);
  if (DMatrixCluster* t = value->clusterTree()) {
    UOStrStream newick;
    t->write(&newick, IndexTreeRoot::newick);
    t->autoCut();
    if (t->root) {
      std::vector<ClusterTree*> groups;
      t->splitToBound_h(t->rootNode(), t->rootNode()->height / 2, groups);
      t->splitInto(t->n);
      std::vector<double> v(size_t(t->n) * size_t(t->n - 1) / 2);
      DMatrixExport_AboveDiagV out(t->n, v.data());
      t->copheneticMatrix_h(t->rootNode(), &out);
    }
  }
  char* packet = nullptr;
  packet_from_value(packet, value);
  delete[] packet;
  value->release();
  return 0;
}
