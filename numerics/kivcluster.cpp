/*
 * Gives scripts a counted reference to a cluster tree, and the functions that build such a tree,
 * cut it into groups, measure it and export it. A method handler takes its receiver from the top
 * of the interpreter's object stack, narrows the receiver's tree to a DMatrixCluster and returns
 * the answer as a newly made value. A receiver without a cluster tree is still a valid receiver,
 * so handlers must be ready for a null tree. Cutting and comparing go through shared helpers,
 * which lets the method and plain-function forms behave alike. Entry numbers are zero-based in the
 * tree and one-based in the groups and centres given to scripts.
 */
#include "numerics/kivcluster.h"

#include <cmath>
#include <cstring>
#include <new>

#include "arrays/iarrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "objects/argaccess.h"
#include "session/results.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/functionvalues.h"
#include "values/intvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

// ---------------------------------------------------------------------------
// The value

ClusterValue::ClusterValue(IndexTreeRoot* t, unsigned int flags, VType type) : Value(type, flags), tree(t) {
  // The value adds its own reference, so a newly built tree can be passed in directly without the
  // caller dropping anything afterwards.
  if (tree) tree->addRef();
}

ClusterValue::~ClusterValue() {
  if (tree) tree->dropRef();
}

// Clears the pointer after dropping the reference because the base destructor runs next and would
// otherwise drop the same reference again.
KClusterValue::~KClusterValue() {
  if (tree) tree->dropRef();
  tree = nullptr;
}

// The type tag is tested before the downcast, since an index tree of another kind is not a
// DMatrixCluster. Null therefore means either no tree or a tree of another kind.
DMatrixCluster* ClusterValue::clusterTree() const {
  bool clusterType = tree && (tree->type == IndexTreeRoot::cluster || tree->type == IndexTreeRoot::kcluster);
  return clusterType ? static_cast<DMatrixCluster*>(tree) : nullptr;
}

// The copy shares the tree and counts one more reference to it; a change made to the tree through
// one value shows in the other.
Value* ClusterValue::makeCopy() {
  auto* copy = new ClusterValue(tree, VF_DEFAULT, 'U');
  copy->attlist = copyAttList();
  return copy;
}

// Counts the slots of the entry-to-position vector, whatever dimension or index is asked for; 0
// without a cluster tree.
int ClusterValue::size(int, int) {
  DMatrixCluster* t = clusterTree();
  return t ? int(t->entryToPos.size()) : 0;
}

KivString ClusterValue::asString(char const*, char const*) {
  if (!tree) return KivString("");
  UOStrStream out;
  tree->write(&out, IndexTreeRoot::ownFormat);
  return out.str();
}

// Serialises the whole value, two type codes and then the tree, and returns the length. 0 stands
// for both an empty value and a tree that could not be written.
int ClusterValue::get_packet_size_str(KivString& text) {
  if (!tree) return 0;
  OBinStream out;
  out.write2(int(type));
  out.write2(int(subtype));
  if (!tree->writeBinary(&out)) return 0;
  text = out.str();
  return text.length();
}

int ClusterValue::get_packet_size() {
  KivString text;
  return get_packet_size_str(text);
}

// Serialises again instead of reusing the text made for the size. The buffer must hold what
// get_packet_size reported, and the tree must not change between the two calls.
void ClusterValue::get_as_packet(char* out) {
  KivString text;
  int n = get_packet_size_str(text);
  if (n > 0) memcpy(out, text.c_str(), size_t(n));
}

// The old tree is given up before reading, so after a failed read the value is empty and does not
// keep its former tree.
bool ClusterValue::from_bin_packet(PacketReader& in) {
  if (tree) tree->dropRef();
  tree = nullptr;
  // Steps over the two type codes that get_packet_size_str writes ahead of the tree.
  in.skip(4);
  if (!in.ok()) return in.fail();
  IBinStream body(in.position(), in.remaining());
  tree = IndexTreeRoot::createFromBinary(&body);
  if (!tree) return in.fail();
  tree->addRef();
  // Moves the packet on by what the tree reader consumed, so that whatever follows in the packet
  // is read from the right place.
  in.skip(body.nofReadBytes());
  return in.ok();
}

// ---------------------------------------------------------------------------
// Handlers

namespace {

// The receiver of a method call: the current object when it is a cluster.
ClusterValue* receiver(Interpreter* in) {
  // The pointer returned is borrowed from the stack; no reference is added for the caller.
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  Value* v = stack->items[stack->count - 1];
  return v && (v->type == 'U' || v->type == 'V') ? static_cast<ClusterValue*>(v) : nullptr;
}

// The receiver's cluster tree (null when it holds none), with the
// wrong-arguments report when there is no receiver or arguments are given.
bool receiverTree(int argc, Interpreter* in, DMatrixCluster*& tree) {
  // False means a wrong call, which the handler must report. True with a null tree is a valid call
  // on an empty value.
  ClusterValue* self = receiver(in);
  if (!self || argc != 0) return false;
  tree = self->clusterTree();
  return true;
}

ClusterTree* rootOf(DMatrixCluster* t) { return t ? t->rootNode() : nullptr; }
int entriesOf(DMatrixCluster* t) { return t ? t->n : 0; }

// The upper-triangle cophenetic vector; empty without a root.
std::vector<double> copheneticVector(DMatrixCluster* t) {
  // The early return also covers a null t. Otherwise there is one item per pair: 4 entries give 4
  // * 3 / 2 = 6.
  if (!rootOf(t)) return {};
  size_t n = size_t(t->n);
  std::vector<double> v(n * (n - 1) / 2, 0.0);
  DMatrixExport_AboveDiagV out(t->n, v.data());
  t->copheneticMatrix_h(t->rootNode(), &out);
  return v;
}

Value* realArray(const std::vector<double>& v, unsigned int flags) {
  return new RarrayValue(v.data(), int(v.size()), flags);
}

// The groups of a cut by count (integer) or by height (real).
bool groupsOf(DMatrixCluster* t, Value* arg, std::vector<ClusterTree*>& groups) {
  // A failure is reported here, so callers just return null. Without a tree the entry count is 0
  // and any k is refused, which is why splitInto is not reached with a null t.
  if (isIntType(arg) && !isBigInt(arg)) {
    int k = int32Of(arg);
    if (k < 1 || k > entriesOf(t)) {
      kiv_wrer("wrong number of groups for split");
      return false;
    }
    groups = t->splitInto(k);
    return true;
  }
  if (arg && arg->type == 'r') {
    // Without a root a cut by height succeeds with no groups.
    if (rootOf(t)) t->splitToBound_h(t->rootNode(), static_cast<RealValue*>(arg)->value, groups);
    return true;
  }
  wrarer("");
  return false;
}

// The self pointer may be null, as receiver() returns it unchecked. A null t is harmless in the
// loop below, because groupsOf then leaves the groups empty.
Value* split(ClusterValue* self, int argc, Value** argv, Interpreter* in) {
  if (!self || argc != 1) return wrarer("");
  DMatrixCluster* t = self->clusterTree();
  std::vector<ClusterTree*> groups;
  if (!groupsOf(t, argValue(argv[0], in), groups)) return nullptr;
  Value* result = newArrayOfValues('I');
  if (!result) return wrarer("");
  // The result is held while it is filled. The count is later lowered directly, not through a
  // release, so the array is handed back alive at its starting count.
  result->incRef();
  for (ClusterTree* g : groups) {
    // A group is a run of consecutive positions, turned into entries by entryAt. With first 2 and
    // size 3, positions 2, 3 and 4 are read; entries 5, 0 and 3 there are listed as 6, 1 and 4.
    ClusterRecord const& rec = t->records[size_t(g->index)];
    std::vector<int> members;
    for (int p = rec.first; p < rec.first + rec.size; ++p) members.push_back(t->entryAt(p) + 1);
    result->Insert(new IarrayValue(members.data(), int(members.size())), nullptr, -1, false);
  }
  --result->refcount;
  return result;
}

// The vector a tree is compared with: another tree's cophenetic vector or
// the upper triangle of a square matrix.
bool comparisonVector(Value* arg, std::vector<double>& b) {
  if (arg && (arg->type == 'U' || arg->type == 'V')) {
    b = copheneticVector(static_cast<ClusterValue*>(arg)->clusterTree());
    return true;
  }
  if (!arg || arg->type != 'M') return false;
  auto* m = static_cast<MatrixValue*>(arg);
  if (m->rows() != m->cols()) return false;
  int n = m->rows();
  // Takes the part above the diagonal row by row, for n = 3 the pairs (0,1), (0,2), (1,2). The
  // lower half is not looked at, so an asymmetric matrix is accepted.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) b.push_back(m->table()[i][j]);
  return true;
}

// Pearson correlation with running means; 1 for two empty vectors.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty()) return 1;
  double ma = 0, mb = 0, sab = 0, saa = 0, sbb = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // The deviations da and db use the means before this item, the second factors the means after
    // it, which gives exact sums in one pass. For a = {1, 3} and b = {2, 6} the second item gives
    // sab = 4, saa = 2 and sbb = 8, so the result is 4 / sqrt(16) = 1.
    double w = 1.0 / double(k + 1);
    double da = a[k] - ma, db = b[k] - mb;
    ma += da * w;
    mb += db * w;
    sab += da * (b[k] - mb);
    saa += da * (a[k] - ma);
    sbb += db * (b[k] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// Serves both the Euclidean distance and the correlation of two cophenetic vectors. Two empty
// trees compare as distance 0 and correlation 1.
Value* compare(int argc, Value** argv, Interpreter* in, bool corr) {
  ClusterValue* self = receiver(in);
  if (!self || argc != 1) return wrarer("");
  std::vector<double> b;
  if (!comparisonVector(argValue(argv[0], in), b)) return wrarer("");
  std::vector<double> a = copheneticVector(self->clusterTree());
  // Equal lengths are required before going on, because the loops index b by the length of a.
  if (a.size() != b.size()) {
    kiv_wrer("size mismatch");
    return nullptr;
  }
  if (corr) return newReal(in, correlation(a, b));
  double sum = 0;
  for (size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return newReal(in, std::sqrt(sum));
}

}  // namespace

Value* fCluster_Ms(int argc, Value** argv, Interpreter* in) {
  Value* m = argc >= 1 ? argValue(argv[0], in) : nullptr;
  Value* l = argc >= 2 ? argValue(argv[1], in) : nullptr;
  if (!m || m->type != 'M' || argc > 2 || (l && l->type != 's')) return wrarer("");
  auto* matrix = static_cast<MatrixValue*>(m);
  if (matrix->rows() != matrix->cols()) {
    kiv_wrer("square (symmetric) matrix required");
    return nullptr;
  }
  KivString name = l ? l->asString(nullptr, nullptr) : KivString("upgma");
  DMatrixCluster::MergeType type = DMatrixCluster::typeByName(name);
  if (type == DMatrixCluster::Unknown || type == DMatrixCluster::NoLinkage) {
    kiv_wrer("unknown linkage type");
    return nullptr;
  }
  auto* tree = new (std::nothrow) DMatrixCluster(matrix->rows(), matrix->table());
  // The non-throwing new covers the object itself; the rows the constructor needs are checked
  // separately, and the half-built tree is deleted if they are missing.
  if (!tree || !tree->hasWorkingRows()) {
    delete tree;
    return wrmemer("cluster");
  }
  tree->clusterize(type, nullptr);
  return new ClusterValue(tree);
}

Value* fClusterMin(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  // A height that is not finite is reported as 0, like a missing root.
  return newReal(in, rootOf(t) && std::isfinite(t->minHeight) ? t->minHeight : 0);
}

Value* fClusterMax(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  return newReal(in, rootOf(t) ? t->rootNode()->height : 0);
}

Value* fClusterLevels(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  // Joining n entries takes n - 1 merges, so 5 entries give 4 levels, and one entry or none gives
  // an empty array.
  std::vector<double> levels(size_t(entriesOf(t) > 1 ? entriesOf(t) - 1 : 0));
  if (!levels.empty()) t->getSplitLevels(levels.data());
  return realArray(levels, 1);
}

Value* fClusterDepths(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  std::vector<int> depths;
  if (rootOf(t)) {
    depths.assign(size_t(t->n), 0);
    t->leafDepths_h(t->rootNode(), depths.data(), 0);
  }
  return new IarrayValue(depths.data(), int(depths.size()));
}

Value* fClusterTLevels(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  return realArray(t ? t->getSplitLevelsTStats() : std::vector<double>(), 1);
}

Value* fClusterAutoCut(int argc, Value** argv, Interpreter* in) {
  ClusterValue* self = receiver(in);
  Value* s = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!self || argc > 1 || (argc == 1 && (!s || s->type != 's'))) return wrarer("");
  DMatrixCluster* t = self->clusterTree();
  return newInt(in, t ? t->autoCut() : 1);
}

Value* fClusterSplit(int argc, Value** argv, Interpreter* in) { return split(receiver(in), argc, argv, in); }

Value* fClusterCenters(int argc, Value** argv, Interpreter* in) {
  ClusterValue* self = receiver(in);
  if (!self || argc != 1) return wrarer("");
  DMatrixCluster* t = self->clusterTree();
  std::vector<ClusterTree*> groups;
  if (!groupsOf(t, argValue(argv[0], in), groups)) return nullptr;
  std::vector<int> centres;
  // No tree means no groups, so t is valid whenever the loop body runs.
  for (ClusterTree* g : groups) centres.push_back(t->taxonEntry(g) + 1);
  return new IarrayValue(centres.data(), int(centres.size()));
}

Value* fClusterCopheneticMatrix(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  int n = rootOf(t) ? t->n : 0;
  MatrixValue* m = MatrixValue::make(n, n, 0.0);
  if (!m) return nullptr;
  if (n > 0) {
    DMatrixExport_D out(n, m->table());
    t->copheneticMatrix_h(t->rootNode(), &out);
  }
  return m;
}

Value* fClusterCopheneticVector(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  return realArray(copheneticVector(t), VF_DEFAULT);
}

Value* fClusterDistanceTo(int argc, Value** argv, Interpreter* in) { return compare(argc, argv, in, false); }

Value* fClusterCorr(int argc, Value** argv, Interpreter* in) { return compare(argc, argv, in, true); }

Value* fClusterGKGamma(int argc, Value**, Interpreter* in) {
  if (!receiver(in) || argc != 0) return wrarer("");
  kiv_wrer("Not suppoorted in this version");
  return nullptr;
}

Value* fClusterExportNewick(int argc, Value**, Interpreter* in) {
  DMatrixCluster* t = nullptr;
  if (!receiverTree(argc, in, t)) return wrarer("");
  UOStrStream out;
  if (t) t->write(&out, IndexTreeRoot::newick);
  else out.printf(";");
  return new StringValue(out.str());
}

Value* fSplit_U(int argc, Value** argv, Interpreter* in) {
  Value* c = argc >= 1 ? argValue(argv[0], in) : nullptr;
  // Rejects other values before the cast, since the cluster comes here as an ordinary argument.
  if (!c || (c->type != 'U' && c->type != 'V')) return wrarer("");
  // Drops the cluster from the argument list, leaving the single cut argument that split expects;
  // the object stack plays no part.
  return split(static_cast<ClusterValue*>(c), argc - 1, argv + 1, in);
}
