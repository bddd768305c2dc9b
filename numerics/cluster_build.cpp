// Agglomerative clustering of a distance matrix and the linkage names.
#include <algorithm>
#include <cctype>
#include <string>

#include "numerics/cluster.h"

namespace {

const char* const names[8] = {"Unknown", "Single", "Complete", "WPGMA", "UPGMA", "WPGMC", "UPGMC", "Ward"};
// These entries share the indices of the names above; Ward, the eighth, has no older name.
const char* const oldnames[7] = {"unknown", "min", "max", "ave", "weighted", "median", "centroid"};

std::string lowerText(const char* s) {
  std::string out(s);
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
  // undefined.
  for (char& c : out) c = char(tolower((unsigned char)c));
  return out;
}

}  // namespace

KivString DMatrixCluster::typeName(MergeType t) { return KivString(t < NoLinkage ? names[t] : "unknown"); }

DMatrixCluster::MergeType DMatrixCluster::typeByName(const KivString& name) {
  std::string lower = lowerText(name.c_str());
  if (lower.size() != size_t(name.length())) return NoLinkage;  // an embedded NUL
  for (int t = 0; t < 8; ++t) {
    // The index in either table is the value returned, so "Single", "single" and "min" all give 1.
    if (lower == lowerText(names[t]) || (t < 7 && lower == oldnames[t])) return MergeType(t);
  }
  return NoLinkage;
}

KivString DMatrixCluster::linkageTypeNameList() {
  const MergeType order[7] = {UPGMA, Ward, UPGMC, WPGMC, WPGMA, Complete, Single};
  KivString out("");
  for (int k = 0; k < 7; ++k) {
    if (k) out += "|";
    out += names[order[k]];
  }
  return out;
}

// Nearest active index after row k, the first of the smallest distances.
void DMatrixCluster::rescan(int k, const std::vector<int>& active, int pos) {
  // Row k needs a successor in active, so the callers leave out the last row.
  int best = active[size_t(pos + 1)];
  for (size_t q = size_t(pos + 2); q < active.size(); ++q)
    if (d(k, active[q]) < d(k, best)) best = active[q];
  nearest_[size_t(k)] = best;
}

bool DMatrixCluster::clusterize(MergeType type, Progress progress) {
  killRoot();
  records.clear();
  // There are n leaves and n - 1 merges, so 4 items need 7 records; merged nodes take the indices
  // from n upward in the order they are made.
  records.resize(size_t(n > 0 ? 2 * n - 1 : 0));
  linkage = type;
  if (progress) progress("Clustering", int((long long)n * (n - 1) / 2));
  if (type < Single || type > Ward) return false;
  // A single item needs no distances: its leaf becomes the root.
  if (n >= 2 && !dist_) return false;

  std::vector<int> active(static_cast<size_t>(n)), position(static_cast<size_t>(n));
  std::vector<ClusterTree*> slot(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    active[size_t(k)] = position[size_t(k)] = k;
    slot[size_t(k)] = new ClusterTree(k, 0);
  }
  int c = n, next = n;
  bool stopped = false;
  while (c > 1) {
    // The count is the number of pairs already gone: with n = 5 and c = 3 it is 2 * 7 / 2 = 7 of
    // the 10 pairs.
    if (progress && progress(".", int((long long)(n - c) * (n + c - 1) / 2))) {
      stopped = true;
      break;
    }
    // The closest pair: ties go to the smallest row.
    int i = active[0];
    for (int p = 1; p + 1 < c; ++p) {
      int k = active[size_t(p)];
      if (d(k, nearest_[size_t(k)]) < d(i, nearest_[size_t(i)])) i = k;
    }
    // The nearest index lies after its row, so i < j; the merged cluster keeps row i and j is
    // retired.
    int j = nearest_[size_t(i)];
    double dij = d(i, j);
    double ni = records[size_t(slot[size_t(i)]->index)].size;
    double nj = records[size_t(slot[size_t(j)]->index)].size;
    double w = ni / (ni + nj);
    for (int p = 0; p < c; ++p) {
      int k = active[size_t(p)];
      if (k == i || k == j) continue;
      // Only the half with row < column is used. The reference lets the new distance overwrite the
      // one to i, while b still holds the old one to j.
      double& a = k < i ? d(k, i) : d(i, k);
      double b = k < j ? d(k, j) : d(j, k);
      double nk = records[size_t(slot[size_t(k)]->index)].size;
      switch (type) {
        case Single: if (b < a) a = b; break;
        case Complete: if (b > a) a = b; break;
        case WPGMA: a = (a + b) * 0.5; break;
        // Means are weighted by size: ni = 1, nj = 3, a = 8 and b = 4 give 0.25 * 8 + 0.75 * 4 =
        // 5.
        case UPGMA: a = w * a + (1 - w) * b; break;
        case WPGMC: a = (a + b) * 0.5 - dij * 0.25; break;
        case UPGMC: a = w * a + (1 - w) * b - w * (1 - w) * dij; break;
        default: a = ((ni + nk) * a + (nj + nk) * b - nk * dij) / (ni + nj + nk); break;
      }
    }
    int pj = position[size_t(j)];
    active.erase(active.begin() + pj);
    position[size_t(j)] = -1;
    for (size_t p = size_t(pj); p < active.size(); ++p) position[size_t(active[p])] = int(p);
    --c;
    for (int p = 0; p + 1 < c; ++p) {
      int k = active[size_t(p)];
      int& nk = nearest_[size_t(k)];
      if (k == i) {
        rescan(k, active, p);
      } else if (type == Single) {
        if (nk == j) {
          // The merged distance is the smaller of the two, so i is now exactly as near as j was.
          // For k > i it is not a later index, and the row must be searched again.
          if (k < i) nk = i;
          else rescan(k, active, p);
        }
      } else if (nk == i || nk == j) {
        rescan(k, active, p);
      } else if (type >= WPGMC && k < i && d(k, i) < d(k, nk)) {
        nk = i;
      }
    }
    ClusterTree* left = slot[size_t(i)];
    ClusterTree* right = slot[size_t(j)];
    ClusterTree* node = new ClusterTree(left, right, next, dij);
    records[size_t(next)].size = records[size_t(left->index)].size + records[size_t(right->index)].size;
    records[size_t(left->index)].setLeft(true);
    records[size_t(right->index)].setLeft(false);
    records[size_t(left->index)].parent = node;
    records[size_t(right->index)].parent = node;
    slot[size_t(i)] = node;
    slot[size_t(j)] = nullptr;
    ++next;
  }
  releaseRows();
  if (c == 1 && !stopped) {
    root = slot[size_t(active[0])];
  } else {
    // After a stop the slots hold several partial trees, which no root owns.
    for (ClusterTree* t : slot) deleteClusterTree(t);
    records.clear();
  }
  if (progress) progress("\n", -1);
  if (!root) return false;
  setOrder(rootNode(), 0);
  rebuildEntryOrder(rootNode());
  name = typeName(type);
  initMisc(0);
  return true;
}
