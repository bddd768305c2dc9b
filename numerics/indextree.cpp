/*
 * Frees, writes, reads and copies stored trees of the different kinds. The outer frame is handled
 * here, while the virtual body methods supply what is special to a kind. In binary form the frame
 * is a type word, a length, a header word, a name and the body; copying a tree writes this form to
 * memory and reads it back.
 */
#include "numerics/indextree.h"

#include <vector>

#include "numerics/cluster.h"
#include "numerics/evolution.h"
#include "numerics/kcluster.h"

// Indexed by the Type enum, so the order must match it; write maps a type beyond the last to entry
// 0.
const char* const IndexTreeTypeName[5] = {"unknown", "index", "cluster", "evolution", "kcluster"};

void deleteIndexTree(IndexTree* node) { deleteNodes<IndexTree>(node); }
void deleteClusterTree(ClusterTree* node) { deleteNodes<ClusterTree>(node); }

IndexTreeRoot::~IndexTreeRoot() { killRoot(); }

void IndexTreeRoot::killRoot() {
  if (!root) return;
  // The node structs have no virtual destructor, so type decides which node class is deleted and
  // must match the nodes under root.
  if (type == index)
    deleteIndexTree(root);
  else if (type == kcluster)
    deleteKClusterTree(static_cast<ClusterTree*>(root));
  else if (type == evolution)
    deleteEvolTree(static_cast<ClusterTree*>(root));
  else
    deleteClusterTree(static_cast<ClusterTree*>(root));
  root = nullptr;
}

bool IndexTreeRoot::writeBinary(OBinStream* s) const {
  if (!s->write4(uint32_t(type))) return false;
  // An unknown tree is the type word alone: its name is not stored, and a copy comes back with an
  // empty one.
  if (type == unknown) return true;
  int lengthAt = s->nofWrittenBytes();
  if (!s->write8((unsigned long long)0) || !s->write4(headerWord) || !s->writeString(name)) return false;
  if (!writeBinaryBody(s)) return false;
  // Fills in the placeholder now that the size is known. The 8 bytes of the length field itself
  // are not counted, which matches start in createFromBinary.
  return s->modify8(lengthAt, (unsigned long long)(s->nofWrittenBytes() - lengthAt - 8));
}

bool IndexTreeRoot::write(UOStream* s, WriteFormat f) const {
  if (f == newick) {
    if (!writeBody(s, f)) return false;
    s->printf(";");
    return s->good;
  }
  s->printf("{Tree: type=%s, name=%s", IndexTreeTypeName[type <= kcluster ? unsigned(type) : 0u], name.c_str());
  if (!writeBody(s, f)) return false;
  s->printf("}");
  return s->good;
}

IndexTreeRoot* IndexTreeRoot::createFromBinary(IBinStream* s) {
  unsigned int t = 0;
  if (!s->read4(t)) return nullptr;
  if (t == unknown) return new IndexTreeRoot(unknown);
  unsigned long long length = 0;
  if (!s->read8(length)) return nullptr;
  if (length == 0) return new IndexTreeRoot(unknown);
  int start = s->nofReadBytes();
  int32_t bodyLength = int32_t(uint32_t(length & 0xFFFFFFFFu));
  unsigned int header = 0;
  KivString name;
  if (!s->read4(header) || !s->readString(name)) return nullptr;
  IndexTreeRoot* tree = nullptr;
  if (t == cluster || t == kcluster) {
    tree = t == cluster ? new DMatrixCluster(cluster) : new KCluster();
    int used = s->nofReadBytes() - start;
    if (!tree->initFromBinary(s, header, bodyLength - used)) {
      delete tree;
      return nullptr;
    }
  } else {
    // Other kinds keep just their name; the skip below passes over their body.
    tree = new IndexTreeRoot(unknown);
  }
  tree->name = name;
  int consumed = s->nofReadBytes() - start;
  // A body that read past its stated length is rejected, since whatever follows in the stream
  // would be misread.
  if (consumed > bodyLength) {
    delete tree;
    return nullptr;
  }
  long long end = (long long)start + bodyLength;
  if (end < s->size()) s->skip(end - s->nofReadBytes());
  return tree;
}

IndexTreeRoot* IndexTreeRoot::makeCopy() const {
  OBinStream out;
  if (!writeBinary(&out)) return nullptr;
  IBinStream in(out.data(), out.nofWrittenBytes());
  return createFromBinary(&in);
}
