/*
 * Keeps a set of integers as sorted boundary points plus one bit for each stretch between and
 * around them. The builders must run in order: initBegin or initBeginOpen, the points from left to
 * right, then initEnd or initEndOpen, which adds the closing bit. Lookup finds the first point not
 * below the value by binary search and, if that is no hit, reads the bit of the stretch before it.
 */
#include "util/uinstantiations.h"

#include <cstdint>

#include "util/utypedesc.h"

// Items before lo are smaller than key and items after hi are not, so lo is the answer once the
// range runs out. For 1 3 5 8 and key 4, mid 1 moves lo to 2, then mid 2 equals lo and 2 is
// returned.
int supremumSearch(const int* a, int lo, int hi, int key) {
    for (;;) {
        int mid = (lo + hi) >> 1;
        if (a[mid] < key) {
            bool last = mid == hi;
            lo = mid + 1;
            if (last) return lo;
        } else {
            bool first = mid == lo;
            hi = mid - 1;
            if (first) return lo;
        }
    }
}

template <class T>
RangeList<T> RangeList<T>::point(const T& a) {
    RangeList r;
    r.addPoint(a);
    return r;
}

template <class T>
RangeList<T> RangeList<T>::range(const T& a, const T& b) {
    RangeList r;
    r.addRange(a, b);
    return r;
}

template <class T>
bool RangeList<T>::addPoint(const T& a) {
    if (nPoints()) return false;
    initBegin();
    initAppendPoint(a);
    initEnd();
    return true;
}

template <class T>
bool RangeList<T>::addRange(const T& a, const T& b) {
    if (nPoints()) return false;
    initBegin();
    // Equal ends become one point, not two with a gap. Otherwise a must lie below b, since the
    // search relies on sorted points.
    if (b == a) initAppendPoint(a);
    else initAppendRange(a, b);
    initEnd();
    return true;
}

template <class T>
void RangeList<T>::initBegin() {
    // Starts with no gap bits at all, unlike clear, which leaves the single closing 0 of a
    // finished empty list.
    points_ = GVector<T>();
    gaps_ = KivBitSet(0, 0);
}

template <class T>
void RangeList<T>::initBeginOpen(const T& a) {
    initBegin();
    appendPoint(a, 1);
}

template <class T>
void RangeList<T>::initAppendPoint(const T& a) {
    appendPoint(a, 0);
}

template <class T>
void RangeList<T>::initAppendRange(const T& a, const T& b) {
    appendPoint(a, 0);
    appendPoint(b, 1);
}

template <class T>
void RangeList<T>::initEndOpen(const T& a) {
    appendPoint(a, 0);
    gaps_.append(1);
}

template <class T>
void RangeList<T>::initEnd() {
    gaps_.append(0);
}

template <class T>
void RangeList<T>::clear() {
    points_ = GVector<T>();
    gaps_ = KivBitSet(1, 0);
}

template <class T>
bool RangeList<T>::isContainedInSegment(const T& lo, const T& hi) const {
    int n = nPoints();
    return n == 0 || (!(points_[0] < lo) && !(hi < points_[n - 1]));
}

template <class T>
bool RangeList<T>::contains(const T& x) const {
    int n = nPoints();
    if (n == 0) return gap(0);
    // With 1,3:5,8: the value 4 gives i = 2, whose bit is set; 6 gives i = 3, whose bit is not; 9
    // gives i = 4, the open end.
    int i = supremumSearch(points_.getData(), 0, n - 1, x);
    if (i < n && points_[i] == x) return true;
    return gap(i);
}

template <class T>
KivString RangeList<T>::toString(const T& offset) const {
    KivString text("");
    for (int k = 0; k < nPoints(); ++k) {
        if (gap(k)) text += ":";
        else if (k) text += ",";
        text.appendf(16, "%d", int(int64_t(points_[k]) + int64_t(offset)));
    }
    if (gap(nPoints())) text += ":";
    return text;
}

template <class T>
bool RangeList<T>::fromString(const KivString& text, const T& offset) {
    initBegin();
    const char* s = text.c_str();
    int n = text.length(), pos = 0, k = 0;
    while (KivCharStream::eatWhite(s, n, &pos)) {
        if (s[pos] == ',') {
            ++pos;
            if (k == 0 || !KivCharStream::eatWhite(s, n, &pos)) return false;
        }
        int c = 0;
        if (s[pos] == ':') {
            if (k > 0 && gap(k - 1)) return false;  // 1:3:5
            ++pos;
            c = 1;
        }
        gaps_.append(c);
        int value;
        // A ':' with no number after it has already added the closing bit, so none is appended
        // here.
        if (!KivString::fromString(s, n, &pos, value)) return c == 1;
        T p = T(int64_t(value) - int64_t(offset));
        if (k > 0 && p < points_[k - 1]) return false;
        points_.resizeDataSafe(k + 1, p);
        ++k;
    }
    gaps_.append(0);
    return true;
}

template class RangeList<int>;
