// Stored trees: the reference-counted root common to every kind of tree,
// the plain and cluster nodes, and the outer binary frame of a tree.
#ifndef KIV_NUMERICS_INDEXTREE_H
#define KIV_NUMERICS_INDEXTREE_H

#include <cstdint>
#include <vector>

#include "foundation/kivstring.h"
#include "util/ubinstream.h"
#include "util/ustream.h"

// Deepest node tree a reader accepts or a recursive walk is given: the
// walks recurse once per level.
const int TREE_MAX_DEPTH = 5000;

// Plain binary node; deleting a node deletes its subtrees.
struct IndexTree {
  IndexTree* left = nullptr;
  IndexTree* right = nullptr;

  IndexTree() {}
  IndexTree(IndexTree* l, IndexTree* r) : left(l), right(r) {}
  bool isLeaf() const { return left == nullptr; }
};

// Node of a cluster tree: its number (also its record number) and the
// merge height (0 for a leaf). An inner node always has two children.
struct ClusterTree : IndexTree {
  int32_t index = 0;
  double height = 0;

  ClusterTree(int32_t i, double h) : index(i), height(h) {}
  ClusterTree(ClusterTree* l, ClusterTree* r, int32_t i, double h) : IndexTree(l, r), index(i), height(h) {}
  ClusterTree* leftChild() const { return static_cast<ClusterTree*>(left); }
  ClusterTree* rightChild() const { return static_cast<ClusterTree*>(right); }
};

// Deletes a node with its subtrees as nodes of type Node, post-order with
// an explicit stack: a tree read from outside may be as deep as it has nodes.
template <class Node>
void deleteNodes(IndexTree* node) {
  std::vector<IndexTree*> stack;
  if (node) stack.push_back(node);
  while (!stack.empty()) {
    IndexTree* t = stack.back();
    stack.pop_back();
    if (t->left) stack.push_back(t->left);
    if (t->right) stack.push_back(t->right);
    delete static_cast<Node*>(t);
  }
}

// Deletes a node with its subtrees, without recursion.
void deleteIndexTree(IndexTree* node);
void deleteClusterTree(ClusterTree* node);

class IndexTreeRoot {
 public:
  enum Type : uint32_t { unknown = 0, index = 1, cluster = 2, evolution = 3, kcluster = 4 };
  enum WriteFormat { ownFormat = 0, newick = 1 };

  Type type;
  int refCount = 0;
  KivString name;
  IndexTree* root = nullptr;
  uint32_t headerWord = 0;

  explicit IndexTreeRoot(Type t = unknown) : type(t), name("") {}
  virtual ~IndexTreeRoot();
  IndexTreeRoot(const IndexTreeRoot&) = delete;
  IndexTreeRoot& operator=(const IndexTreeRoot&) = delete;

  // A deep copy through the binary form (count 0), or null.
  virtual IndexTreeRoot* makeCopy() const;
  virtual bool writeBody(UOStream*, WriteFormat) const { return false; }
  virtual bool writeBinaryBody(OBinStream*) const { return false; }
  virtual bool initFromBinary(IBinStream*, unsigned int, int) { return false; }

  bool writeBinary(OBinStream* s) const;
  bool write(UOStream* s, WriteFormat f) const;
  // Reads one binary form; the caller takes the first reference.
  static IndexTreeRoot* createFromBinary(IBinStream* s);
  void killRoot();

  void addRef() { ++refCount; }
  // Drops one reference; deletes the tree with the last one.
  void dropRef() {
    if (--refCount <= 0) delete this;
  }
};

extern const char* const IndexTreeTypeName[5];

// Unsigned word helpers of the programming interface.
inline unsigned int setBit_f(unsigned int a, unsigned int b) { return a | b; }
inline unsigned int clearBit_f(unsigned int a, unsigned int b) { return a & ~b; }
inline unsigned int invertBit_f(unsigned int a, unsigned int b) { return a ^ b; }

#endif
