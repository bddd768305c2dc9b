/*
 * Builds, inverts, composes and edits index mappings held as two vectors, one for each direction.
 * The init functions subtract the offset from the input to get A-to-B and then derive B-to-A
 * through fillBtoA, which also detects B positions used twice. filter chains a second mapping onto
 * both directions. The static helpers work on bare vectors, and the caller has to pass pairs that
 * belong together.
 */
#include "util/mapping.h"

const Mapping Mapping::null;

Mapping::Mapping(const GVector<int>& idx, int sizeB, bool allowNA, int offset)
    : Mapping(idx.getData(), idx.nof(), sizeB, allowNA, offset) {}

Mapping::Mapping(const int* idx, int n, int sizeB, bool allowNA, int offset)
    : aToB_(n > 0 ? n : 0), bToA_(sizeB > 0 ? sizeB : 0) {
    initByIndexVector(idx, n, sizeB, allowNA, offset);
}

Mapping::Mapping(const GVector<int>& idx, int offset) : Mapping(idx.getData(), idx.nof(), offset) {}

Mapping::Mapping(const int* idx, int n, int offset) : aToB_(n > 0 ? n : 0) {
    if (!initByIndexVector(idx, n, offset)) aToB_.nullify();
}

// For indices 1, 2, 5 with offset 1, sizeB 3 and allowNA, A-to-B becomes 0, 1, -1 and the result
// is false, although both directions are filled. An empty input is accepted only with allowNA.
bool Mapping::initByIndexVector(const int* idx, int n, int sizeB, bool allowNA, int offset) {
    if (n < 0 || (n == 0 && !allowNA)) return false;
    aToB_.uResize(n);
    bool ok = true;
    for (int k = 0; k < n; ++k) {
        // Unsigned subtraction wraps where signed overflow would be undefined.
        int b = int(unsigned(idx[k]) - unsigned(offset));
        if (b < 0 || b >= sizeB) {
            if (!allowNA) return false;
            b = -1;
            ok = false;
        }
        aToB_.qSetAt(k, b);
    }
    // The inverse is built first in this expression, so it exists even when ok is already false.
    return safeSetBtoA(sizeB, allowNA) && ok;
}

bool Mapping::initByIndexVector(const int* idx, int n, int offset) {
    if (n < 1) return false;
    aToB_.uResize(n);
    int lo = 0, hi = -1;
    for (int k = 0; k < n; ++k) {
        int b = int(unsigned(idx[k]) - unsigned(offset));
        aToB_.qSetAt(k, b);
        if (k == 0 || b < lo) lo = b;
        if (b > hi) hi = b;
    }
    // A value of offset - 1 becomes -1 and counts as unassigned; anything lower is rejected.
    if (lo < -1) return false;
    // Indices 3, 1 with offset 1 become 2, 0, so B gets three positions and B-to-A is 1, -1, 0. If
    // nothing is assigned, hi is -1 and B is empty.
    return safeSetBtoA(hi + 1, false);
}

// Shared by both inverters. For A-to-B 0, 0 and n = 1, the unsafe fill leaves 1 in B-to-A, while
// keepFirst leaves 0 and returns false. Safe without keepFirst stops at the clash with B-to-A
// partly filled.
bool Mapping::fillBtoA(int n, bool safe, bool keepFirst) {
    if (n < 0) n = 0;
    bToA_.resizeDataSafe(n, -1);
    // Entries of an earlier fill must go, since -1 is the test for a free position below.
    bToA_.setConst(-1);
    bool ok = true;
    for (int k = 0; k < aToB_.nof(); ++k) {
        int b = aToB_[k];
        if (b < 0 || b >= n) continue;  // unassigned (out of range is a caller's error)
        if (safe && bToA_[b] != -1) {
            if (!keepFirst) return false;
            ok = false;
            continue;
        }
        bToA_.qSetAt(b, k);
    }
    return ok;
}

void Mapping::setBtoA(int n) { fillBtoA(n, false, false); }

bool Mapping::safeSetBtoA(int n, bool keepFirst) { return fillBtoA(n, true, keepFirst); }

// B is taken to be as large as A; this is not verified.
void Mapping::setBijectiveBtoA() {
    int n = aToB_.nof();
    bToA_.uResize(n);
    bToA_.setConst(-1);
    for (int k = 0; k < n; ++k)
        if (aToB_[k] >= 0 && aToB_[k] < n) bToA_.qSetAt(aToB_[k], k);
}

// With A-to-B 1, 0 and m's A-to-B 2, 0 over three positions, the result is 0, 2 and its inverse 0,
// -1, 1. Nothing changes when the sizes do not fit.
bool Mapping::filter(const Mapping& m) {
    if (sizeB() != m.sizeA()) return false;
    Mapping keep(m);  // m may be this mapping
    GVector<int> aToC(sizeA());
    for (int k = 0; k < sizeA(); ++k) {
        int b = aToB_[k];
        aToC.qSetAt(k, b < 0 || b >= keep.sizeA() ? -1 : keep.aToB_[b]);
    }
    GVector<int> cToA(keep.sizeB());
    for (int k = 0; k < keep.sizeB(); ++k) {
        int b = keep.bToA_[k];
        cToA.qSetAt(k, b == -1 ? -1 : bToA_[b]);
    }
    // Both members are read by the loops above, so they are replaced only now.
    aToB_ = aToC;
    bToA_ = cToA;
    return true;
}

Vector<int> Mapping::composition(const Vector<int>& f, const Vector<int>& g) {
    Vector<int> h(f.nof());
    for (int k = 0; k < f.nof(); ++k) h.qSetAt(k, f[k] < 0 || f[k] >= g.nof() ? -1 : g[f[k]]);
    return h;
}

// Opens a gap of n unassigned A positions at pos. A-to-B 0, 1, 2 with pos 1 and n 2 becomes 0, -1,
// -1, 1, 2, and the inverse becomes 0, 3, 4.
void Mapping::insertNAat(GVector<int>& aToB, GVector<int>& bToA, int pos, int n) {
    int old = aToB.nof();
    aToB.resizeDataSafe(old + n, -1);
    aToB.unlink();
    bToA.unlink();
    // Runs downwards so that an entry is moved before its place is overwritten.
    for (int k = old - 1; k >= pos; --k) {
        int b = aToB[k];
        aToB.qSetAt(k + n, b);
        aToB.qSetAt(k, -1);
        if (b != -1) bToA.qRefAt(b) += n;
    }
}

// Closes the gaps in A and renumbers the inverse to match: 2, -1, 0 becomes 2, 0, and B-to-A
// changes from 2, -1, 0 to 1, -1, 0. Assigned values must be valid positions of bToA.
Vector<int> Mapping::removeNA(const Vector<int>& aToB, GVector<int>& bToA, int* removed) {
    int gone = aToB.count(-1);
    if (removed) *removed = gone;
    if (gone == 0) return aToB;
    Vector<int> kept(aToB.nof() - gone);
    bToA.unlink();
    int j = 0;
    for (int k = 0; k < aToB.nof(); ++k) {
        int b = aToB[k];
        if (b == -1) continue;
        kept.qSetAt(j, b);
        bToA.qSetAt(b, j);
        ++j;
    }
    return kept;
}

// Checks from the A side only; B entries that no A position names are not looked at.
bool Mapping::checkCorrectAtoB(const GVector<int>& aToB, const GVector<int>& bToA) {
    for (int k = 0; k < aToB.nof(); ++k) {
        int b = aToB[k];
        if (b == -1) continue;
        if (b < -1 || b >= bToA.nof() || bToA[b] != k) return false;
    }
    return true;
}

// With distinct entries, 1, 3, 2 gives k = 0 and l = 2; the swap makes 2, 3, 1 and reversing the
// tail makes 2, 1, 3. At the last permutation v is left as it is.
bool Mapping::nextPerm(GVector<int>& v) {
    int n = v.nof();
    if (n < 2) return false;
    int k = n - 2;
    while (k >= 0 && !(v[k] <= v[k + 1])) --k;
    if (k < 0) return false;
    int l = n - 1;
    while (!(v[l] >= v[k])) --l;
    v.swap(k, l);
    // The tail is still in decreasing order after the swap, so reversing it gives its smallest
    // arrangement.
    for (int i = k + 1, j = n - 1; i < j; ++i, --j) v.qSwap(i, j);
    return true;
}

bool Mapping::printTo(UOStream* stream, const char* sep, const char* opts) const {
    stream->write("{\n");
    aToB_.printTo(stream, sep, opts);
    stream->write("\n");
    bToA_.printTo(stream, sep, opts);
    stream->write("\n");
    stream->write("}");
    return true;
}

KivString Mapping::toString() const {
    UOStrStream s;
    printTo(&s, " ", "");
    return s.str();
}
