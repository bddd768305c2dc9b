// Range lists: sets of integers written as points and closed or open-ended
// ranges, as in "1,3:5,8:"; and the search for the first item not smaller
// than a key. Only the int instance exists.
#ifndef KIV_UTIL_UINSTANTIATIONS_H
#define KIV_UTIL_UINSTANTIATIONS_H

#include "util/kivbitset.h"
#include "foundation/kivstring.h"
#include "util/uvector.h"

// The smallest index in lo..hi (lo <= hi) whose item is not smaller than
// key, or hi + 1; a must be non-decreasing over lo..hi.
int supremumSearch(const int* a, int lo, int hi, int key);

// Boundary points p0..p(n-1) (non-decreasing) and n + 1 gap bits: bit k
// set means the stretch before point k (k = n: above the last point)
// belongs to the set. The points themselves always belong to it.
template <class T>
class RangeList {
public:
    RangeList() : gaps_(1, 0) {}

    static RangeList point(const T& a);
    static RangeList range(const T& a, const T& b);
    // On a list without points: it becomes the point a, or the range a..b,
    // and the result is true. A list with points stays unchanged: false.
    bool addPoint(const T& a);
    bool addRange(const T& a, const T& b);

    // Building from left to right; one gap bit per point until the end.
    void initBegin();
    void initBeginOpen(const T& a);
    void initAppendPoint(const T& a);
    void initAppendRange(const T& a, const T& b);
    void initEndOpen(const T& a);
    void initEnd();
    void clear();

    int nPoints() const { return points_.nof(); }
    bool isLeftOpen() const { return gap(0); }
    bool isRightOpen() const { return gap(nPoints()); }
    bool isOpen() const { return isLeftOpen() || isRightOpen(); }
    bool isContainedInSegment(const T& lo, const T& hi) const;
    bool contains(const T& x) const;

    KivString toString(const T& offset) const;
    // False for malformed text (the list is then partly built).
    bool fromString(const KivString& text, const T& offset);

    const GVector<T>& points() const { return points_; }
    const KivBitSet& gaps() const { return gaps_; }

private:
    bool gap(int k) const { return k < gaps_.size() && gaps_.intAt(k, 1) != 0; }
    void appendPoint(const T& a, int bit) {
        points_.resizeDataSafe(points_.nof() + 1, a);
        gaps_.append(bit);
    }

    GVector<T> points_;
    KivBitSet gaps_;
};

extern template class RangeList<int>;

#endif
