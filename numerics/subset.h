// SubSet: a subset of the elements 0 .. n - 1 of a numbered set, kept as a
// bit set and as a list of members; the two are brought in step by the
// rebuild operations only.
#ifndef KIV_NUMERICS_SUBSET_H
#define KIV_NUMERICS_SUBSET_H

#include "util/kivbitset.h"
#include "util/uvector.h"

class SubSet {
 public:
  KivBitSet set;       // bit m set: m is a member; its size is n
  GVector<int> list;   // the members, ascending after rebuildList

  static const SubSet null;

  // The set exactly n bits long with the bits of the listed members (which
  // must lie in 0 .. n - 1).
  void rebuildBitSet(int n);
  // The list becomes the ascending numbers of the set bits.
  void rebuildList();
  // Every listed member in range, set and listed once; no set bit unlisted.
  bool isCorrect() const;
};

#endif
