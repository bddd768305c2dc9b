// Pattern sets in their binary form (single-type sets and mixtures): read,
// measured, and written back.
#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/vectorset.h"

// Reads the input as a binary pattern set, writes it back out, runs norms, distances and a mean
// over at most its first eight patterns, and copies it. Input that gives no set ends the run
// early.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  IBinStream in(reinterpret_cast<char const*>(data), static_cast<int>(size));
  std::unique_ptr<VectorSet> set(VectorSet::readBinary(&in));
  if (!set) return 0;
  OBinStream out;
  set->writeBinary(&out);
  int n = set->n < 8 ? set->n : 8;
  std::vector<int> list;
  try {
    for (int i = 0; i < n; ++i) {
      list.push_back(i);
      set->sqrNorm(i);
      set->diss(i, 0);
    }
    set->findMean(list.data(), n);
    set->calculateNormSquares(true);
    if (n > 1) set->sqrDist(0, 1);
  } catch (ESparseVectorRTError const&) {
    // patterns of different shapes
  }
  // A dimension outside 1 to 4095 leaves this buffer empty, which skips the conversion below.
  std::vector<double> reals(static_cast<size_t>(set->vectorDim() > 0 && set->vectorDim() < 4096 ? set->vectorDim() : 0));
  if (!reals.empty() && n > 0) set->asRVector(0, reals.data(), int(reals.size()));
  std::unique_ptr<VectorSet> copy(set->makeCopy());
  return 0;
}
