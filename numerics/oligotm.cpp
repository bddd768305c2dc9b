#include "numerics/oligotm.h"

#include <cmath>
#include <cstring>

namespace {

// Enthalpy (0.1 kcal/mol), entropy (0.1 cal/(mol K)) and free energy
// (cal/mol) of a neighbour pair, as magnitudes.
struct Pair {
  int h, s, g;
};

// Rows and columns in the order A, C, G, T, N; N is the mean over the bases.
const Pair TABLE[5][5] = {
    {{91, 240, 1900}, {65, 173, 1300}, {78, 208, 1600}, {86, 239, 1500}, {80, 215, 1575}},
    {{58, 129, 1900}, {110, 266, 3100}, {119, 278, 3600}, {78, 208, 1600}, {91, 220, 2550}},
    {{56, 135, 1600}, {111, 267, 3100}, {110, 266, 3100}, {65, 173, 1300}, {85, 210, 2275}},
    {{60, 169, 900}, {56, 135, 1600}, {58, 129, 1900}, {91, 240, 1900}, {66, 168, 1575}},
    {{66, 168, 1575}, {85, 210, 2275}, {91, 220, 2550}, {80, 215, 1575}, {80, 203, 1994}}};

int baseIndex(char c) {
  switch (c) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    case 'N': return 4;
    default: return -1;
  }
}

// Sums of the pair table over the sequence; false for an empty sequence or
// a character outside the alphabet.
bool sums(const char* seq, long& h, long& s, long& g) {
  h = s = g = 0;
  if (!seq || !*seq) return false;
  int prev = baseIndex(seq[0]);
  if (prev < 0) return false;
  for (const char* p = seq + 1; *p; ++p) {
    int cur = baseIndex(*p);
    if (cur < 0) return false;
    const Pair& pair = TABLE[prev][cur];
    h += pair.h;
    s += pair.s;
    g += pair.g;
    prev = cur;
  }
  return true;
}

}  // namespace

double oligotm(const char* seq, double dnaConc, double saltConc) {
  long h, s, g;
  if (!sums(seq, h, s, g)) return OLIGOTM_ERROR;
  s += 108;  // initiation entropy
  return (-100.0 * double(h)) / (-0.1 * double(s) + 1.987 * std::log(dnaConc / 4e9)) - 273.15 +
         16.6 * std::log10(saltConc / 1000.0);
}

double oligodg(const char* seq) {
  long h, s, g;
  if (!sums(seq, h, s, g)) return OLIGOTM_ERROR;
  return double(g) / 1000.0;
}

double end_oligodg(const char* seq, int n) {
  if (!seq) return OLIGOTM_ERROR;
  int len = int(strlen(seq));
  return oligodg(len > n && n >= 0 ? seq + (len - n) : seq);
}

double long_seq_tm(const char* seq, int, int len, double saltConc) {
  if (!seq || len <= 0) return OLIGOTM_ERROR;
  int gc = 0;
  for (int k = 0; k < len && seq[k]; ++k)
    if (strchr("GCgc", seq[k])) ++gc;
  return 81.5 + 16.6 * std::log10(saltConc / 1000.0) + 41.0 * gc / len - 600.0 / len;
}

double seqtm(const char* seq, double dnaConc, double saltConc, int nnMaxLen) {
  if (!seq) return OLIGOTM_ERROR;
  int len = int(strlen(seq));
  return len > nnMaxLen ? long_seq_tm(seq, 0, len, saltConc) : oligotm(seq, dnaConc, saltConc);
}
