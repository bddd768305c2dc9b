/*
 * Compares melting temperatures and free energies of short DNA sequences with reference numbers,
 * and checks which inputs give OLIGOTM_ERROR.
 */
#include "numerics/oligotm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reference values recomputed once in Python from the pair table and the
// formulas, independently of this code.
TEST(Oligotm, NearestNeighbourTemperatures) {
  struct Case {
    const char* seq;
    double dna, salt, tm;
  } const cases[] = {{"ACGTACGTAC", 50, 50, 11.72538590379509},
                     {"GGGCCCAATT", 250, 100, 45.417066277596255},
                     {"ATATATATATATATAT", 50, 50, 16.088519710780876},
                     {"CG", 1000, 1000, -100.19993232306001}};
  for (Case const& c : cases) EXPECT_NEAR(oligotm(c.seq, c.dna, c.salt), c.tm, 1e-9) << c.seq;
}

TEST(Oligotm, FreeEnergies) {
  EXPECT_DOUBLE_EQ(oligodg("AA"), 1.9);
  EXPECT_DOUBLE_EQ(oligodg("ACGT"), 6.2);
  // A single base forms no neighbouring pair, so the sum is empty.
  EXPECT_EQ(oligodg("G"), 0);
  EXPECT_DOUBLE_EQ(oligodg("AN"), 1.575);
  EXPECT_DOUBLE_EQ(oligodg("NN"), 1.994);
  // The last four bases are ACGT, which gives the same 6.2 as above. The next line asks for more
  // bases than there are and gets the whole sequence.
  EXPECT_DOUBLE_EQ(end_oligodg("TTTTACGT", 4), 6.2);
  EXPECT_DOUBLE_EQ(end_oligodg("AA", 10), 1.9);
}

TEST(Oligotm, ErrorsAndSequenceLengthChoice) {
  // Lower-case letters are refused.
  EXPECT_EQ(oligotm("ACgT", 50, 50), OLIGOTM_ERROR);
  EXPECT_EQ(oligotm("", 50, 50), OLIGOTM_ERROR);
  EXPECT_EQ(oligodg("ACXT"), OLIGOTM_ERROR);
  EXPECT_EQ(long_seq_tm("GCGC", 0, 0, 50), OLIGOTM_ERROR);
  EXPECT_DOUBLE_EQ(long_seq_tm("GCGC", 7, 4, 1000), -27.5);
  std::string s36;
  for (int k = 0; k < 9; ++k) s36 += "ACGT";
  // 36 bases are still within the limit passed as the last argument; the added G makes 37 and
  // switches to the formula for long sequences.
  EXPECT_NEAR(seqtm(s36.c_str(), 50, 50, 36), 71.09745733816521, 1e-9);
  EXPECT_NEAR(seqtm((s36 + "G").c_str(), 50, 50, 36), 64.74073990981574, 1e-9);
}

}  // namespace
