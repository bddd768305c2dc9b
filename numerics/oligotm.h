// Melting temperature and duplex stability of short DNA sequences by the
// nearest-neighbour model (Breslauer et al. 1986), and the GC-content
// estimate for long sequences.
#ifndef KIV_NUMERICS_OLIGOTM_H
#define KIV_NUMERICS_OLIGOTM_H

// The result of every function for input it cannot use.
const double OLIGOTM_ERROR = -999999.9999;

// Sequences: NUL-terminated, over A, C, G, T and N (any base).
double oligotm(const char* seq, double dnaConc, double saltConc);
double oligodg(const char* seq);
double end_oligodg(const char* seq, int n);
double long_seq_tm(const char* seq, int start, int len, double saltConc);
double seqtm(const char* seq, double dnaConc, double saltConc, int nnMaxLen);

#endif
