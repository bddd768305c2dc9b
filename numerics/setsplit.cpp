/*
 * Holds a partition in two views, the group of each element in table and the member list of each
 * group in groups, and matches the groups of two partitions at least cost. append and
 * fromSubsetIndexArray fill both views, and makeSetSplit picks one of them by the type of the
 * script value. align turns two partitions into a cost matrix and solves it by trying permutations
 * or, for more groups, by minimumCostAssignment. That function takes one optimum and its
 * potentials from hungarian and rearranges it into the lexicographically first optimum.
 */
#include "numerics/setsplit.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "util/ustream.h"

const SetSplit SetSplit::null;

// For n <= 0 both views stay empty, so there is no group 0 either.
SetSplit::SetSplit(int n) {
  if (n <= 0) return;
  table = GVector<int>(n, 0);
  GVector<int> all(n);
  for (int k = 0; k < n; ++k) all.qSetAt(k, k);
  groups = GVector<GVector<int> >(1, all);
}

// The new group gets the next free number, and table grows with -1 up to the largest member: {0,
// 2} appended to an empty partition gives table {0, -1, 0}. Entries are written while the list is
// still being checked, so after a failure table can name a group that groups lacks; this is why
// the caller must drop the partition.
bool SetSplit::append(const GVector<int>& members) {
  if (members.nof() == 0) return false;
  int g = groups.nof();
  for (int k = 0; k < members.nof(); ++k) {
    int m = members[k];
    if (m < 0) return false;
    if (m >= table.nof()) table.resizeDataSafe(m + 1, -1);
    // Catches a member repeated within the same list too, since its first occurrence has just set
    // the entry.
    if (table[m] != -1) return false;
    table.setAt(m, g);
  }
  groups.resizeDataSafe(g + 1, members);
  return true;
}

// The first pass finds the largest group number, the second collects the members. With offset 1
// the values {1, 2, 1} give table {0, 1, 0} and the groups {0, 2} and {1}. Without check the
// caller must make sure that no value is below offset, because the group number is used as an
// index.
SetSplit SetSplit::fromSubsetIndexArray(int n, const int* values, int offset, bool check) {
  SetSplit s;
  if (n <= 0) return s;
  int top = -1;
  for (int k = 0; k < n; ++k) {
    int g = int(int64_t(values[k]) - offset);
    if (check && (int64_t(values[k]) - offset < 0 || int64_t(values[k]) - offset >= n)) return null;
    if (g > top) top = g;
  }
  std::vector<std::vector<int> > members(size_t(top + 1));
  GVector<int> table(n, -1);
  for (int k = 0; k < n; ++k) {
    int g = values[k] - offset;
    table.qSetAt(k, g);
    members[size_t(g)].push_back(k);
  }
  s.table = table;
  GVector<GVector<int> > groups(top + 1);
  for (int g = 0; g <= top; ++g) {
    // A gap in the numbering shows up as an empty list: {1, 3} with offset 1 uses groups 0 and 2
    // and leaves 1 empty.
    if (check && members[size_t(g)].empty()) return null;
    groups.qSetAt(g, GVector<int>(int(members[size_t(g)].size()), members[size_t(g)].data()));
  }
  s.groups = groups;
  return s;
}

int SetSplit::countMatchesInSubset(int g, const GVector<int>& members) const {
  int count = 0;
  for (int k = 0; k < members.nof(); ++k) {
    int m = members[k];
    if (m >= 0 && m < table.nof() && table[m] == g) ++count;
  }
  return count;
}

bool SetSplit::intersects(const SetSplit& s, const GVector<int>& members) {
  for (int k = 0; k < members.nof(); ++k)
    if (s.table[members[k]] != -1) return true;
  return false;
}

// Tests the two views against each other in both directions: each listed member must carry its
// group's number in table, and each element with a group in table must have been listed.
bool SetSplit::isCorrect() const {
  int n = table.nof();
  std::vector<bool> listed(size_t(n), false);
  for (int g = 0; g < groups.nof(); ++g)
    for (int k = 0; k < groups[g].nof(); ++k) {
      int m = groups[g][k];
      if (m < 0 || m >= n || table[m] != g) return false;
      listed[size_t(m)] = true;
    }
  for (int m = 0; m < n; ++m)
    if (table[m] != -1 && !listed[size_t(m)]) return false;
  return true;
}

bool SetSplit::printTo(UOStream* stream, const char* separator, const char* letters) const {
  bool ok = stream->write("{\n");
  // ok stands last so that a failed write does not stop the later groups from being tried.
  for (int g = 0; g < groups.nof(); ++g) ok = groups[g].printTo(stream, separator, letters) && stream->write("\n") && ok;
  return stream->write("}") && ok;
}

KivString SetSplit::toString() const {
  UOStrStream s;
  printTo(&s, " ", "");
  return s.str();
}

int alignmentScore(const GVector<int>& perm, const Matrix<int>& cost) {
  int sum = 0;
  for (int k = 0; k < perm.nof(); ++k) sum += cost.at(k, perm[k]);
  return sum;
}

namespace {

// Minimum-cost assignment (Hungarian method) with the dual potentials that
// prove it optimal: row i goes to column match[i]; an edge is tight when
// its reduced cost cost - u - v is 0.
struct Assignment {
  // The potentials have one entry per row (u) and per column (v). match and owner are inverse to
  // each other, owner[match[i]] == i, and must be changed together.
  std::vector<int64_t> u, v;
  std::vector<int> match, owner;
};

// Adds one row at a time and keeps the assignment of the rows so far optimal. Rows and columns
// count from 1 here: p[j] is the row holding column j, 0 for a free column, and way[j] is the
// column before j on the search path. Column 0 is a dummy that holds the row being added.
Assignment hungarian(const Matrix<int>& cost) {
  int n = cost.nofRows();
  // A quarter of the maximum leaves room for the additions and subtractions of delta.
  const int64_t INF = std::numeric_limits<int64_t>::max() / 4;
  std::vector<int64_t> u(size_t(n + 1), 0), v(size_t(n + 1), 0);
  std::vector<int> p(size_t(n + 1), 0), way(size_t(n + 1), 0);
  for (int i = 1; i <= n; ++i) {
    p[0] = i;
    int j0 = 0;
    std::vector<int64_t> minv(size_t(n + 1), INF);
    std::vector<bool> used(size_t(n + 1), false);
    do {
      used[size_t(j0)] = true;
      int i0 = p[size_t(j0)], j1 = 0;
      int64_t delta = INF;
      for (int j = 1; j <= n; ++j) {
        if (used[size_t(j)]) continue;
        int64_t cur = cost.at(i0 - 1, j - 1) - u[size_t(i0)] - v[size_t(j)];
        if (cur < minv[size_t(j)]) {
          minv[size_t(j)] = cur;
          way[size_t(j)] = j0;
        }
        if (minv[size_t(j)] < delta) {
          delta = minv[size_t(j)];
          j1 = j;
        }
      }
      // Shifting the potentials by delta keeps the edges of the search tree tight and makes the
      // edge to j1 tight as well, while no reduced cost falls below 0.
      for (int j = 0; j <= n; ++j) {
        if (used[size_t(j)]) {
          u[size_t(p[size_t(j)])] += delta;
          v[size_t(j)] -= delta;
        } else {
          minv[size_t(j)] -= delta;
        }
      }
      j0 = j1;
    } while (p[size_t(j0)] != 0);
    // A free column is reached: go back along way and move each row one column on, until the new
    // row leaves the dummy column.
    do {
      int j1 = way[size_t(j0)];
      p[size_t(j0)] = p[size_t(j1)];
      j0 = j1;
    } while (j0);
  }
  Assignment a;
  a.u.assign(u.begin() + 1, u.end());
  a.v.assign(v.begin() + 1, v.end());
  a.match.assign(size_t(n), -1);
  a.owner.assign(size_t(n), -1);
  for (int j = 1; j <= n; ++j) {
    a.match[size_t(p[size_t(j)] - 1)] = j - 1;
    a.owner[size_t(j - 1)] = p[size_t(j)] - 1;
  }
  return a;
}

}  // namespace

GVector<int> minimumCostAssignment(const Matrix<int>& cost) {
  int n = cost.nofRows();
  Assignment a = hungarian(cost);
  // Every optimal assignment uses tight edges only (complementary
  // slackness), so the first optimal one in lexicographic order is the
  // first perfect matching of the tight edges: fix rows in order, each to
  // its smallest column that leaves the rest matchable.
  auto tight = [&](int i, int j) { return cost.at(i, j) - a.u[size_t(i)] - a.v[size_t(j)] == 0; };
  std::vector<bool> fixedCol(size_t(n), false);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (fixedCol[size_t(j)] || !tight(i, j)) continue;
      if (a.match[size_t(i)] == j) break;
      // Row r loses column j to row i and must reach i's column through
      // an alternating path of tight edges among the rows after i.
      int r = a.owner[size_t(j)], target = a.match[size_t(i)];
      // The row from which a column was reached; -1 also marks the column as not yet visited.
      std::vector<int> fromRow(size_t(n), -1);
      std::vector<int> queue = {r};
      bool found = false;
      for (size_t q = 0; q < queue.size() && !found; ++q) {
        int row = queue[q];
        for (int c = 0; c < n && !found; ++c) {
          // Columns of earlier rows are closed, so their choices stand, and j is closed because
          // row i is to have it.
          if (fixedCol[size_t(c)] || c == j || fromRow[size_t(c)] >= 0 || !tight(row, c)) continue;
          fromRow[size_t(c)] = row;
          if (c == target) found = true;
          else queue.push_back(a.owner[size_t(c)]);
        }
      }
      if (!found) continue;
      // Walk back from target: each row on the path takes the column it reached and frees its old
      // one for the row before. Row r comes last and frees j.
      for (int c = target;;) {
        int row = fromRow[size_t(c)], previous = a.match[size_t(row)];
        a.match[size_t(row)] = c;
        a.owner[size_t(c)] = row;
        if (row == r) break;
        c = previous;
      }
      a.match[size_t(i)] = j;
      a.owner[size_t(j)] = i;
      break;
    }
    fixedCol[size_t(a.match[size_t(i)])] = true;
  }
  GVector<int> perm(n);
  for (int i = 0; i < n; ++i) perm.qSetAt(i, a.match[size_t(i)]);
  return perm;
}

// The cost of a pair of groups is the number of elements that are in just one of them: {0, 1, 2}
// against {1, 2, 3} costs 3 + 3 - 2 * 2 = 2.
Mapping SetSplit::align(const SetSplit& a, const SetSplit& b, int* matched) {
  if (a.table.nof() != b.table.nof() || a.groups.nof() != b.groups.nof()) return Mapping::null;
  int k = a.groups.nof(), n = a.table.nof();
  Matrix<int> cost(k, k, 0);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j)
      cost.qSetAt(i, j, a.groups[i].nof() + b.groups[j].nof() - 2 * a.countMatchesInSubset(i, b.groups[j]));
  GVector<int> best;
  if (k <= ALIGN_EXHAUSTIVE_GROUPS) {
    GVector<int> perm(k);
    for (int i = 0; i < k; ++i) perm.qSetAt(i, i);
    best = GVector<int>(k, perm.getData());
    int bestScore = alignmentScore(perm, cost);
    while (Mapping::nextPerm(perm)) {
      int score = alignmentScore(perm, cost);
      // The strict comparison keeps the earliest permutation among equal scores.
      if (score < bestScore) {
        bestScore = score;
        best = GVector<int>(k, perm.getData());
      }
    }
  } else {
    best = minimumCostAssignment(cost);
  }
  // An element whose groups are not matched is counted twice, once in its group of a and once in
  // that of b, hence the half. For {0, 1}, {2, 3} against {0}, {1, 2, 3} the costs are 1 + 1, so 4
  // - 2 / 2 = 3 elements match.
  if (matched) *matched = n - alignmentScore(best, cost) / 2;
  return Mapping(best, 0);
}

KivString SetSplit::printAlignment(const SetSplit& a, const SetSplit& b, const Mapping& m, int base) {
  if (a.table.nof() != b.table.nof() || a.groups.nof() != m.sizeA() || b.groups.nof() != m.sizeB())
    return KivString::null;
  std::string out;
  char line[64];
  for (int k = 0; k < a.table.nof(); ++k) {
    int ga = a.table[k], gb = b.table[k];
    // Takes the group in b back to a; -1 stands for an element without a group in b.
    int corresponding = gb >= 0 && gb < m.sizeB() ? m.bToA()[gb] : -1;
    snprintf(line, sizeof line, "%4d %2d %2d %c\n", k + base, ga + base, gb + base, ga == corresponding ? '*' : ' ');
    out += line;
  }
  return KivString(out.data(), int(out.size()));
}

// In the list form, elements below the largest member that no list names keep group -1.
SetSplit makeSetSplit(Value* v) {
  if (v && v->type == 'I') {
    auto* a = static_cast<IarrayValue*>(v);
    return SetSplit::fromSubsetIndexArray(a->count(), a->items->items, 1, true);
  }
  if (!v || v->type != 'Y') return SetSplit();
  auto* list = static_cast<CollectionValue*>(v);
  SetSplit s;
  int n = list->size(0, -1);
  for (int k = 1; k <= n; ++k) {
    Value* item = list->at(k, nullptr);
    bool ok = item && item->type == 'I';
    if (ok) {
      auto* members = static_cast<IarrayValue*>(item);
      GVector<int> zeroBased(members->count());
      for (int m = 0; m < members->count(); ++m) zeroBased.qSetAt(m, int(int64_t(members->item(m)) - 1));
      ok = s.append(zeroBased);
    }
    // Released before ok is tested, so that the early return does not keep the item.
    releaseValue(item);
    if (!ok) return SetSplit();
  }
  return s;
}
