// Index mappings between the positions of two sets A and B, kept in both
// directions; -1 marks a position without partner.
#ifndef KIV_UTIL_MAPPING_H
#define KIV_UTIL_MAPPING_H

#include "util/uvector.h"

class Mapping {
public:
    Mapping() {}
    // Index values minus offset are B positions below sizeB; with allowNA an
    // out-of-range value becomes -1. A failure keeps what was filled.
    Mapping(const GVector<int>& idx, int sizeB, bool allowNA, int offset);
    Mapping(const int* idx, int n, int sizeB, bool allowNA, int offset);
    // B is sized by the largest position; a failure empties A-to-B.
    Mapping(const GVector<int>& idx, int offset);
    Mapping(const int* idx, int n, int offset);

    bool initByIndexVector(const int* idx, int n, int sizeB, bool allowNA, int offset);
    bool initByIndexVector(const int* idx, int n, int offset);
    // B-to-A from A-to-B over n positions of B; a later A position wins.
    void setBtoA(int n);
    // As setBtoA, but a B position reached twice fails (keepFirst: keeps the
    // first and goes on, the result still false).
    bool safeSetBtoA(int n, bool keepFirst);
    // A-to-B must be a permutation.
    void setBijectiveBtoA();

    // Composes with m (this B is m's A): becomes A to m's B.
    bool filter(const Mapping& m);
    static Vector<int> composition(const Vector<int>& f, const Vector<int>& g);

    static void insertNAat(GVector<int>& aToB, GVector<int>& bToA, int pos, int n);
    static Vector<int> removeNA(const Vector<int>& aToB, GVector<int>& bToA, int* removed);
    static bool checkCorrectAtoB(const GVector<int>& aToB, const GVector<int>& bToA);

    // Next permutation in increasing lexicographic order; false at the last.
    static bool nextPerm(GVector<int>& v);

    bool printTo(UOStream* stream, const char* sep, const char* opts) const;
    KivString toString() const;

    const GVector<int>& aToB() const { return aToB_; }
    const GVector<int>& bToA() const { return bToA_; }
    int sizeA() const { return aToB_.nof(); }
    int sizeB() const { return bToA_.nof(); }

    static const Mapping null;

private:
    bool fillBtoA(int n, bool safe, bool keepFirst);

    GVector<int> aToB_;
    GVector<int> bToA_;
};

#endif
