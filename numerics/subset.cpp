/*
 * Rebuilds the bit set of a subset from its member list or the list from the bits, and checks that
 * both name the same members.
 */
#include "numerics/subset.h"

const SubSet SubSet::null;

void SubSet::rebuildBitSet(int n) {
  if (set.size() != n) set = KivBitSet(n, 0);
  else set.setConst(false);
  for (int k = 0; k < list.nof(); ++k) set.setIntAt(list[k], 1, 1);
}

void SubSet::rebuildList() {
  GVector<int> members(set.weight());
  int k = 0;
  for (int m = 0; m < set.size(); ++m)
    if (set.intAt(m, 1)) members.qSetAt(k++, m);
  list = members;
}

bool SubSet::isCorrect() const {
  KivBitSet left(set);
  for (int k = 0; k < list.nof(); ++k) {
    int m = list[k];
    if (m < 0 || m >= left.size() || !left.intAt(m, 1)) return false;
    // Clearing the bit makes a second listing of m fail, and leaves unlisted members for the final
    // test.
    left.setIntAt(m, 0, 1);
  }
  return left.is_clear();
}
