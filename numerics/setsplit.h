// SetSplit: a partition of the elements 0 .. n - 1 into numbered groups,
// its construction from script values and the best matching of the groups
// of two partitions.
#ifndef KIV_NUMERICS_SETSPLIT_H
#define KIV_NUMERICS_SETSPLIT_H

#include "foundation/kivstring.h"
#include "util/mapping.h"
#include "util/umatrix.h"
#include "util/uvector.h"

class UOStream;
class Value;

// Most groups Align matches; more are refused.
const int ALIGN_MAX_GROUPS = 100;
// Up to this many groups every permutation is tried.
const int ALIGN_EXHAUSTIVE_GROUPS = 8;

class SetSplit {
 public:
  GVector<int> table;                  // group of each element, -1 for none
  GVector<GVector<int> > groups;       // members of each group, in order added

  static const SetSplit null;

  SetSplit() {}
  // n elements in one group 0; n = 0 gives an empty partition.
  explicit SetSplit(int n);

  int nofElements() const { return table.nof(); }
  int nofGroups() const { return groups.nof(); }

  // Adds a group of the members; false (the partition then to be dropped)
  // for an empty list, a negative member or one already in a group.
  bool append(const GVector<int>& members);
  // Element k in group values[k] - offset; groups in number order, each
  // with ascending elements. With check, a number outside 0 .. n - 1 or an
  // unused group number below the largest gives a copy of null.
  static SetSplit fromSubsetIndexArray(int n, const int* values, int offset, bool check);
  // Members m (0 <= m < n) whose group is g.
  int countMatchesInSubset(int g, const GVector<int>& members) const;
  // True when a member is in a group of s.
  static bool intersects(const SetSplit& s, const GVector<int>& members);
  bool isCorrect() const;
  bool printTo(UOStream* stream, const char* separator, const char* letters) const;
  KivString toString() const;

  // The matching of the groups of a to those of b with the fewest elements
  // in disagreeing groups (the first in lexicographic order among equal
  // ones); matched receives the elements whose groups are matched. Null
  // for partitions of different sizes or group counts.
  static Mapping align(const SetSplit& a, const SetSplit& b, int* matched);
  // One line "%4d %2d %2d %c\n" per element: number, group in a, group in
  // b (base-based) and '*' where the groups correspond under m.
  static KivString printAlignment(const SetSplit& a, const SetSplit& b, const Mapping& m, int base);
};

// The sum of cost[k][perm[k]].
int alignmentScore(const GVector<int>& perm, const Matrix<int>& cost);

// The lexicographically first permutation of minimum total cost of a
// k x k cost matrix, in polynomial time.
GVector<int> minimumCostAssignment(const Matrix<int>& cost);

// The partition a script value describes: an array of integer arrays of
// 1-based members, or an integer array of 1-based group numbers; otherwise,
// or when invalid, an empty partition.
SetSplit makeSetSplit(Value* v);

#endif
