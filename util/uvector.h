// Copy-on-write vectors: a handle over a reference-counted storage that
// copies share; every change first makes a shared storage private. The
// q-operations act on the storage without unsharing. Indices are 0-based
// and unchecked.
#ifndef KIV_UTIL_UVECTOR_H
#define KIV_UTIL_UVECTOR_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "util/kivbitset.h"
#include "foundation/kivstring.h"
#include "foundation/misc.h"
#include "util/ubinstream.h"
#include "util/ustream.h"

template <class T>
class Matrix;

// Arithmetic of the integer instances wraps instead of overflowing.
namespace uvec {
template <class T>
using Wide = typename std::conditional<sizeof(T) <= 4, uint32_t, uint64_t>::type;

template <class T>
inline T add(const T& a, const T& b) {
    if constexpr (std::is_integral<T>::value) return T(Wide<T>(a) + Wide<T>(b));
    else return a + b;
}
template <class T>
inline T sub(const T& a, const T& b) {
    if constexpr (std::is_integral<T>::value) return T(Wide<T>(a) - Wide<T>(b));
    else return a - b;
}
template <class T>
inline T mul(const T& a, const T& b) {
    if constexpr (std::is_integral<T>::value) return T(Wide<T>(a) * Wide<T>(b));
    else return a * b;
}
template <class T>
inline T absolute(const T& a) {
    if constexpr (std::is_integral<T>::value && std::is_signed<T>::value) return a < 0 ? sub(T(0), a) : a;
    else if constexpr (std::is_floating_point<T>::value) return std::fabs(a);
    else return a;
}

// Item forms of the text and binary streams: bytes are numbers in text.
template <class T>
inline bool writeText(UOStream* s, const T& v) { return s->write(v); }
inline bool writeText(UOStream* s, const unsigned char& v) { return s->write(int(v)); }
inline bool writeText(UOStream* s, const signed char& v) { return s->write(int(v)); }
template <class T>
inline bool readText(UIStream* s, T& v) { return s->read(v); }
inline bool readText(UIStream* s, unsigned char& v) {
    int n;
    if (!s->read(n)) return false;
    v = (unsigned char)n;
    return true;
}
template <class T>
inline bool writeBin(OBinStream* s, const T& v) { return s->write(v); }
inline bool writeBin(OBinStream* s, const KivString& v) { return s->writeString(v); }
template <class T>
inline bool readBin(IBinStream* s, T& v) { return s->read(v); }
inline bool readBin(IBinStream* s, KivString& v) { return s->readString(v); }

// Next character that is not white space; false at the end of the input.
inline bool nextNonSpace(UIStream* s, char& c) {
    while (s->get(c))
        if (!isspace((unsigned char)c)) return true;
    return false;
}
}  // namespace uvec

template <class T>
class VectorDSO {
public:
    T* items;
    int count;
    int capacity;
    int references;

    explicit VectorDSO(int n) : items(n > 0 ? new T[n] : nullptr), count(n > 0 ? n : 0), capacity(count), references(1) {}
    // Adopts an array allocated with new[].
    VectorDSO(int n, T* adopted) : items(adopted), count(n), capacity(n), references(1) {}
    ~VectorDSO() { delete[] items; }
    VectorDSO(const VectorDSO&) = delete;
    VectorDSO& operator=(const VectorDSO&) = delete;

    // A private copy of the items in use (extra capacity is not copied).
    VectorDSO* makeCopy() const {
        std::unique_ptr<VectorDSO> c(new VectorDSO(count));
        std::copy(items, items + count, c->items);
        return c.release();
    }

    // Grows the capacity to at least n, by half again plus one.
    void reallocate(int n) {
        if (capacity >= n) return;
        int cap = std::max(n, capacity + capacity / 2 + 1);
        std::unique_ptr<T[]> a(new T[cap]);
        std::copy(items, items + count, a.get());
        delete[] items;
        items = a.release();
        capacity = cap;
    }
};

template <class T>
class Vector {
public:
    typedef T value_type;

    Vector() : d(new VectorDSO<T>(0)) {}
    explicit Vector(int n) : d(new VectorDSO<T>(n)) {}
    Vector(int n, const T& v) : d(new VectorDSO<T>(n)) { std::fill(d->items, d->items + d->count, v); }
    Vector(int n, const T* src) : d(new VectorDSO<T>(n)) { std::copy(src, src + d->count, d->items); }
    // copy false: the storage adopts src (allocated with new[]) and frees it.
    Vector(int n, T* src, bool copy) : d(copy ? new VectorDSO<T>(n) : new VectorDSO<T>(n, src)) {
        if (copy) std::copy(src, src + d->count, d->items);
    }
    // Gathers item k = src[idx[k]].
    Vector(const Vector<T>& src, const Vector<int>& idx) : d(new VectorDSO<T>(idx.nof())) {
        for (int k = 0; k < d->count; ++k) d->items[k] = src[idx[k]];
    }
    Vector(const T* src, const Vector<int>& idx) : d(new VectorDSO<T>(idx.nof())) {
        for (int k = 0; k < d->count; ++k) d->items[k] = src[idx[k]];
    }
    // The items src[k] for every set bit k of the mask, in increasing k.
    Vector(const T* src, const KivBitSet& mask) : d(new VectorDSO<T>(mask.weight())) {
        const uint32_t* w = mask.words();
        int j = 0;
        for (int k = 0; k < mask.size() && j < d->count; ++k)
            if (w[k >> 5] >> (k & 31) & 1) d->items[j++] = src[k];
    }
    Vector(const Vector<T>& o) : d(o.d) { ++d->references; }
    Vector& operator=(const Vector<T>& o) {
        ++o.d->references;
        release();
        d = o.d;
        return *this;
    }
    ~Vector() { destroy(); }

    // Releases the storage; only assignment, getData and destruction remain.
    void destroy() {
        release();
        d = nullptr;
    }

    // Size and position tests.
    int nof() const { return d->count; }
    int size() const { return d->count; }
    int dim() const { return d->count; }
    bool isEmpty() const { return d->count == 0; }
    bool isNull() const { return d->count == 0; }
    bool hasGoodSize() const { return d->count >= 0; }
    bool isGoodPos(int i) const { return i >= 0 && i < d->count; }
    bool hasSameSize(const Vector<T>& o) const { return d->count == o.d->count; }
    bool isUnlinked() const { return d && d->references == 1; }
    static bool isGoodSize(int n) { return n >= 0; }
    static bool isGoodPosIn(int i, int n) { return i >= 0 && i < n; }
    static bool haveSameSize(const Vector<T>& a, const Vector<T>& b) { return a.nof() == b.nof(); }

    // Item access.
    const T& at(int i) const { return d->items[i]; }
    const T& getAt(int i) const { return d->items[i]; }
    const T& operator[](int i) const { return d->items[i]; }
    const T* getData() const { return d ? d->items : nullptr; }
    T& qRefAt(int i) { return d->items[i]; }
    void qSetAt(int i, const T& v) { d->items[i] = v; }
    void qSwap(int i, int j) { std::swap(d->items[i], d->items[j]); }
    T& refAt(int i) {
        unlink();
        return d->items[i];
    }
    T& operator()(int i) { return refAt(i); }
    void setAt(int i, const T& v) { refAt(i) = v; }
    T* refData() {
        unlink();
        return d->items;
    }
    void swap(int i, int j) {
        unlink();
        qSwap(i, j);
    }
    void unlink() {
        if (d->references > 1) {
            VectorDSO<T>* c = d->makeCopy();
            --d->references;
            d = c;
        }
    }
    // Hands the item array (allocated with new[]) to the caller.
    T* drainData() {
        unlink();
        T* a = d->items;
        d->items = nullptr;
        d->count = d->capacity = 0;
        return a;
    }

    // Resizing; a new length gives a new storage of unset items.
    void resize(int n) {
        if (n == d->count) return;
        renew(n);
    }
    void uResize(int n) {
        if (n == d->count) unlink();
        else renew(n);
    }
    void resize(int n, const T& v) {
        resize(n);
        setConst(v);
    }
    void uResize(int n, const T& v) {
        uResize(n);
        setConst(v);
    }
    void nullify() {
        if (d->count != 0) renew(0);
    }
    // A new storage of exactly n items: the old ones kept, the rest v.
    void resizeDataSafe(int n, const T& v) {
        if (n == d->count) return;
        VectorDSO<T>* c = new VectorDSO<T>(n);
        int keep = std::min(d->count, c->count);
        std::copy(d->items, d->items + keep, c->items);
        std::fill(c->items + keep, c->items + c->count, v);
        release();
        d = c;
    }
    Vector<T> deleteRange(int pos, int n) const {
        Vector<T> r(d->count - n);
        std::copy(d->items, d->items + pos, r.d->items);
        std::copy(d->items + pos + n, d->items + d->count, r.d->items + pos);
        return r;
    }

    // Arithmetic; the loops run over this vector's count.
    Vector& operator+=(const Vector<T>& o) { return combine(o, uvec::add<T>); }
    Vector& operator-=(const Vector<T>& o) { return combine(o, uvec::sub<T>); }
    Vector& operator*=(const Vector<T>& o) { return combine(o, uvec::mul<T>); }
    Vector operator+(const Vector<T>& o) const { return Vector(*this) += o; }
    Vector operator-(const Vector<T>& o) const { return Vector(*this) -= o; }
    Vector operator*(const Vector<T>& o) const { return Vector(*this) *= o; }
    Vector& operator+=(const T& s) { return scale(s, uvec::add<T>); }
    Vector& operator-=(const T& s) { return scale(s, uvec::sub<T>); }
    Vector& operator*=(const T& s) { return scale(s, uvec::mul<T>); }
    Vector& operator/=(const T& s) {
        T* p = refData();
        for (int k = 0; k < d->count; ++k) p[k] = p[k] / s;
        return *this;
    }
    void setConst(const T& v) {
        T* p = refData();
        std::fill(p, p + d->count, v);
    }
    // Divides by the Euclidean norm (truncated for integers); nothing for 0.
    void normalize() {
        T s = sqrNorm();
        if (s == T(0)) return;
        if constexpr (std::is_integral<T>::value) {
            if (s < T(0)) return;  // wrapped: no meaningful norm
            *this /= T(std::sqrt(double(s)));
        } else {
            *this /= T(std::sqrt(s));
        }
    }

    // Reductions, last item first.
    T sum() const {
        T r = T(0);
        for (int k = d->count - 1; k >= 0; --k) r = uvec::add(r, d->items[k]);
        return r;
    }
    T norm1() const {
        T r = T(0);
        for (int k = d->count - 1; k >= 0; --k) r = uvec::add(r, uvec::absolute(d->items[k]));
        return r;
    }
    T sqrNorm() const {
        T r = T(0);
        for (int k = d->count - 1; k >= 0; --k) r = uvec::add(r, uvec::mul(d->items[k], d->items[k]));
        return r;
    }
    static T norm1(const Vector<T>& v) { return v.norm1(); }
    static T sqrNorm(const Vector<T>& v) { return v.sqrNorm(); }
    static T sqrNorm(const Vector<T>* v) { return v->sqrNorm(); }
    // Inner product and squared distance, first item first.
    static T ip(const Vector<T>& a, const Vector<T>& b) {
        T r = T(0);
        for (int k = 0; k < a.nof(); ++k) r = uvec::add(r, uvec::mul(a[k], b[k]));
        return r;
    }
    static T ip(const Vector<T>* a, const Vector<T>* b) { return ip(*a, *b); }
    static T sqrDist(const Vector<T>& a, const Vector<T>& b) {
        T r = T(0);
        for (int k = 0; k < a.nof(); ++k) {
            T x = uvec::sub(a[k], b[k]);
            r = uvec::add(r, uvec::mul(x, x));
        }
        return r;
    }
    static T sqrDist(const Vector<T>* a, const Vector<T>* b) { return sqrDist(*a, *b); }

    // Search and comparison.
    int find(const T& v, int start = 0) const {
        for (int k = std::max(start, 0); k < d->count; ++k)
            if (d->items[k] == v) return k;
        return -1;
    }
    int count(const T& v, int from = 0, int to = -1) const {
        if (to == -1 || to >= d->count) to = d->count - 1;
        int n = 0;
        for (int k = std::max(from, 0); k <= to; ++k)
            if (d->items[k] == v) ++n;
        return n;
    }
    T getMin(int* pos = nullptr) const;
    T getMax(int* pos = nullptr) const;
    bool operator==(const Vector<T>& o) const {
        if (d->count != o.d->count) return false;
        for (int k = 0; k < d->count; ++k)
            if (!(d->items[k] == o.d->items[k])) return false;
        return true;
    }
    bool operator!=(const Vector<T>& o) const { return !(*this == o); }

    // Reordering.
    void shuffle();
    Vector shuffled() const {
        Vector r(*this);
        r.shuffle();
        return r;
    }
    void sort(bool descending = false);
    Vector sorted(bool descending = false) const {
        Vector r(*this);
        r.sort(descending);
        return r;
    }

    // Products with matrices (defined with the matrix template).
    bool assignMul(const Vector<T>& v, const Matrix<T>& m);
    bool assignMul(const Matrix<T>& m, const Vector<T>& v);

    // Text form: "(", "[count]", the items, ")", each followed by sep.
    bool printTo(UOStream* stream, const char* sep = " ", const char* opts = "") const;
    KivString toString(const char* sep = " ", const char* opts = "") const {
        UOStrStream s;
        printTo(&s, sep, opts);
        return s.str();
    }
    bool readFrom(UIStream* stream);
    bool fromString(const KivString& text) {
        UIStrStream s(text);
        return readFrom(&s);
    }
    static Vector makeFromString(const KivString& text) {
        Vector r;
        if (!r.fromString(text)) r.nullify();
        return r;
    }

    // Binary form: the count (4 bytes) and the items.
    bool writeBinary(OBinStream* stream) const;
    bool readBinary(IBinStream* stream);

    // The storage, for inspection (reference count, capacity).
    const VectorDSO<T>* storage() const { return d; }

protected:
    explicit Vector(VectorDSO<T>* storage) : d(storage) {}
    void release() {
        if (d && --d->references == 0) delete d;
    }
    void renew(int n) {
        VectorDSO<T>* c = new VectorDSO<T>(n);
        release();
        d = c;
    }
    template <class Op>
    Vector& combine(const Vector<T>& o, Op op) {
        Vector<T> keep(o);  // o may share this storage
        T* p = refData();
        const T* q = keep.getData();
        for (int k = 0; k < d->count; ++k) p[k] = op(p[k], q[k]);
        return *this;
    }
    template <class Op>
    Vector& scale(const T& s, Op op) {
        T v = s;  // s may lie in this storage
        T* p = refData();
        for (int k = 0; k < d->count; ++k) p[k] = op(p[k], v);
        return *this;
    }

    VectorDSO<T>* d;
};

// A vector with capacity-aware growth.
template <class T>
class GVector : public Vector<T> {
public:
    GVector() {}
    explicit GVector(int n) : Vector<T>(n) {}
    GVector(int n, const T& v) : Vector<T>(n, v) {}
    GVector(int n, const T* src) : Vector<T>(n, src) {}
    GVector(const Vector<T>& o) : Vector<T>(o) {}
    GVector& operator=(const Vector<T>& o) {
        Vector<T>::operator=(o);
        return *this;
    }

    // Growing reallocates by half again plus one and sets the new items to
    // v; shrinking only lowers the count.
    void resizeDataSafe(int n, const T& v) {
        if (n == this->d->count) return;
        this->unlink();
        if (n > this->d->count) {
            this->d->reallocate(n);
            std::fill(this->d->items + this->d->count, this->d->items + n, v);
        }
        this->d->count = n;
    }
};

// The items of v whose mask bits are set; empty when the sizes differ.
template <class T>
GVector<T> subVector(const GVector<T>& v, const KivBitSet& mask) {
    if (mask.size() != v.nof()) return GVector<T>();
    return GVector<T>(Vector<T>(v.getData(), mask));
}

// Sorts items lo..hi in place; equal items are exchanged (not stable).
template <class V>
void QuickSort(V& v, int lo, int hi, bool descending = false) {
    while (hi - lo >= 1) {
        v.unlink();
        typename V::value_type pivot = v[(lo + hi) >> 1];
        int i = lo, j = hi;
        do {
            if (!descending) {
                while (v[i] < pivot) ++i;
                while (pivot < v[j]) --j;
            } else {
                while (pivot < v[i]) ++i;
                while (v[j] < pivot) --j;
            }
            if (i < j) {
                v.unlink();
                v.qSwap(i, j);
                ++i;
                --j;
            } else if (i == j) {
                ++i;
                --j;
            }
        } while (j >= i);
        if (j > lo) QuickSort(v, lo, j, descending);
        lo = i;
    }
}

// Smallest (largest) of p[0], p[step], ...; the first one wins ties.
template <class T>
T kivFindMin(int n, const T* p, int* pos, int step) {
    if (n <= 0) return T(0);
    T best = p[0];
    int at = 0;
    for (int k = 1; k < n; ++k)
        if (p[k * step] < best) {
            best = p[k * step];
            at = k;
        }
    if (pos) *pos = at;
    return best;
}

template <class T>
T kivFindMax(int n, const T* p, int* pos, int step) {
    if (n <= 0) return T(0);
    T best = p[0];
    int at = 0;
    for (int k = 1; k < n; ++k)
        if (best < p[k * step]) {
            best = p[k * step];
            at = k;
        }
    if (pos) *pos = at;
    return best;
}

template <class T>
T Vector<T>::getMin(int* pos) const {
    return kivFindMin(d->count, d->items, pos, 1);
}

template <class T>
T Vector<T>::getMax(int* pos) const {
    return kivFindMax(d->count, d->items, pos, 1);
}

// 5 x count exchanges of two independently drawn positions.
template <class T>
void Vector<T>::shuffle() {
    unlink();
    int n = d->count;
    for (int k = 0; k < 5 * n; ++k) {
        int i = iirnnu_(0, n);
        int j = iirnnu_(0, n);
        qSwap(i, j);
    }
}

template <class T>
void Vector<T>::sort(bool descending) {
    QuickSort(*this, 0, d->count - 1, descending);
}

template <class T>
bool Vector<T>::printTo(UOStream* stream, const char* sep, const char* opts) const {
    if (!sep) sep = "";
    bool brackets = true, withSize = false;
    for (const char* o = opts ? opts : ""; *o; ++o) {
        if (*o == 'B') brackets = true;
        else if (*o == 'b') brackets = false;
        else if (*o == 'S') withSize = true;
        else if (*o == 's') withSize = false;
    }
    if (brackets) {
        stream->write("(");
        stream->write(sep);
    }
    if (withSize) {
        stream->write("[");
        stream->write(d->count);
        stream->write("]");
        stream->write(sep);
    }
    for (int k = 0; k < d->count; ++k) {
        uvec::writeText(stream, d->items[k]);
        stream->write(sep);
    }
    if (brackets) stream->write(")");
    return true;
}

template <class T>
bool Vector<T>::readFrom(UIStream* stream) {
    std::vector<T> items;
    char c;
    if (uvec::nextNonSpace(stream, c)) {
        bool bracketed = c == '(';
        bool more = !bracketed || uvec::nextNonSpace(stream, c);
        if (more) {
            if (c == '[') {
                int hint;
                stream->read(hint);  // a size hint only
                stream->get(c);      // the closing bracket, unchecked
            } else {
                stream->putbackSame();
            }
            while (uvec::nextNonSpace(stream, c)) {
                if (bracketed && c == ')') break;
                stream->putbackSame();
                T item;
                stream->good = uvec::readText(stream, item);
                if (!stream->good) {
                    if (!stream->eof) return false;
                    break;
                }
                items.push_back(item);
            }
        }
    }
    uResize(int(items.size()));
    std::copy(items.begin(), items.end(), d->items);
    return true;
}

template <class T>
bool Vector<T>::writeBinary(OBinStream* stream) const {
    if (!stream->write4(d->count)) return false;
    for (int k = 0; k < d->count; ++k)
        if (!uvec::writeBin(stream, d->items[k])) return false;
    return true;
}

template <class T>
bool Vector<T>::readBinary(IBinStream* stream) {
    int n;
    if (!stream->read4(n)) return false;
    // Every item takes at least one byte: a larger count is corrupt data.
    if (n < 0 || n > stream->remaining()) return false;
    uResize(n);
    for (int k = 0; k < n; ++k)
        if (!uvec::readBin(stream, d->items[k])) return false;
    return true;
}

// A vector over the caller's array: written through, never freed.
template <class T>
class CVectorEnvelope : public Vector<T> {
public:
    CVectorEnvelope(int n, T* data) : Vector<T>(new VectorDSO<T>(n, data)), n_(n), data_(data) {}
    CVectorEnvelope(const CVectorEnvelope&) = delete;

    CVectorEnvelope& operator=(const Vector<T>& src) {
        Vector<T> keep(src);  // src may share this storage
        if (this->d->items == data_ && this->d->references > 1) {
            detachOthers();
            this->d = new VectorDSO<T>(n_, data_);
        } else if (this->d->items != data_) {
            this->release();
            this->d = new VectorDSO<T>(n_, data_);
        }
        std::copy(keep.getData(), keep.getData() + n_, data_);
        return *this;
    }
    ~CVectorEnvelope() {
        if (this->d && this->d->items == data_) {
            if (this->d->references > 1) {
                detachOthers();
            } else {
                this->d->items = nullptr;
                delete this->d;
            }
            this->d = nullptr;
        }
    }

private:
    // The other holders keep the shared storage, now over a copy.
    void detachOthers() {
        VectorDSO<T>* shared = this->d;
        T* copy = new T[shared->capacity > 0 ? shared->capacity : 1];
        std::copy(shared->items, shared->items + shared->count, copy);
        shared->items = copy;
        --shared->references;
        this->d = nullptr;
    }

    int n_;
    T* data_;
};

// Static builders of numeric vectors.
class NumVector {
public:
    template <class T>
    static Vector<double> asRVector(int n, const T* src) {
        Vector<double> r(n);
        for (int k = 0; k < n; ++k) r.qSetAt(k, double(src[k]));
        return r;
    }
    static Vector<int> offsetCopy(int n, const int* src, const int& offset) {
        Vector<int> r(n);
        for (int k = 0; k < n; ++k) r.qSetAt(k, uvec::add(src[k], offset));
        return r;
    }
    template <class T>
    static Vector<T> arProgression(const T& first, int n, const T& step) {
        Vector<T> r(n);
        T v = first;
        for (int k = 0; k < n; ++k) {
            r.qSetAt(k, v);
            v = uvec::add(v, step);
        }
        return r;
    }
    // n uniform integers in lo..hi inclusive; empty for n < 0.
    template <class T>
    static Vector<T> randomInRange(int n, const T& lo, const T& hi) {
        Vector<T> r(n > 0 ? n : 0);
        for (int k = 0; k < r.nof(); ++k) r.qSetAt(k, T(iirnnu_(int(lo), int(hi) + 1)));
        return r;
    }
    // The items strictly above the diagonal of an n x n table, row by row.
    static Vector<double> aboveDiag(int n, const double* const* rows) {
        Vector<double> r(n > 1 ? n * (n - 1) / 2 : 0);
        int k = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) r.qSetAt(k++, rows[i][j]);
        return r;
    }
};

// Vector of strings with the splitting of the type catalogue.
class KivStringVector : public GVector<KivString> {
public:
    KivStringVector() {}
    KivStringVector(const Vector<KivString>& o) : GVector<KivString>(o) {}

    // The pieces of text between occurrences of sep; an empty sep gives
    // one item per character.
    static GVector<KivString> split(const KivString& sep, const KivString& text);
    // base, or base followed by the first number that makes it unique.
    KivString getUniqueName(const char* base) const;
};

#endif
