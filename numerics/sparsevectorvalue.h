// Sparse vectors and their script values: the entries of a vector that differ from one common value
// (its zero), kept as strictly increasing 1-based indices with their values.
// A vector is bounded (positions 1..dimension) or unbounded. Every pairwise
// operation is one merge of the two index lists.
#ifndef KIV_NUMERICS_SPARSEVECTORVALUE_H
#define KIV_NUMERICS_SPARSEVECTORVALUE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/kivstring.h"
#include "foundation/exceptions.h"
#include "util/ubinstream.h"
#include "util/ustream.h"
#include "values/values.h"

class KivBitSet;

// The largest dimension and index accepted from outside input.
const int SPARSE_MAX_DIMENSION = 1 << 30;
// The longest text form read from a stream for one vector.
const int SPARSE_MAX_TEXT = 64 << 20;

// Entry k is indices[k] with values[k], so both arrays must grow and shrink together. A position
// not listed has the value zero, which need not be 0. An entry may itself hold a value equal to
// zero, so count() is the number of stored entries and not of differing positions. The fields are
// public, and code that fills them directly has to keep what isValid tests, since bisection and
// merging rely on the order.
template <class I, class V>
class SparseVector {
 public:
  std::vector<I> indices;
  std::vector<V> values;
  V zero = 0;
  int dimension = 0;
  // While this is true, dimension stays 0 and positions have no upper end.
  bool unbounded = true;

  SparseVector() {}
  explicit SparseVector(int capacity) { reserve(capacity); }
  // Copies n pairs without testing them and leaves the vector unbounded with zero 0; isValid tells
  // whether the indices are in order.
  SparseVector(int n, const I* idx, const V* val) : indices(idx, idx + n), values(val, val + n) {}

  int count() const { return int(indices.size()); }
  int capacity() const { return int(indices.capacity()); }
  void reserve(int n) {
    // A negative count would turn into a huge size_t, so it is ignored like 0.
    if (n > 0) {
      indices.reserve(size_t(n));
      values.reserve(size_t(n));
    }
  }
  void clear() {
    indices.clear();
    values.clear();
    zero = 0;
    dimension = 0;
    unbounded = true;
  }
  void init(int cap, int dim, V z) {
    // Must come before the assignments, because clear resets dimension, zero and unbounded as well
    // as the entries.
    clear();
    reserve(cap);
    dimension = dim;
    zero = z;
    unbounded = false;
  }
  // Takes over every field of src, which is left empty.
  void drainData(SparseVector& src) {
    // Swapping moves the entries without copying them; src briefly holds the old ones until the
    // clear below. Draining a vector into itself would therefore empty it.
    indices.swap(src.indices);
    values.swap(src.values);
    zero = src.zero;
    dimension = src.dimension;
    unbounded = src.unbounded;
    src.clear();
  }

  // The indices are strictly increasing, at least 1 and, when bounded,
  // within the dimension; the dimension within the accepted range.
  bool isValid() const {
    // An unbounded vector has to carry dimension 0, so that equal shapes also have equal dimension
    // fields.
    if (dimension < 0 || dimension > SPARSE_MAX_DIMENSION || (unbounded && dimension != 0)) return false;
    // Starting from 0 lets one comparison refuse both a first index below 1 and an index that
    // repeats or falls back.
    int64_t last = 0;
    for (I i : indices) {
      if (int64_t(i) <= last || int64_t(i) > SPARSE_MAX_DIMENSION) return false;
      if (!unbounded && int64_t(i) > dimension) return false;
      last = i;
    }
    return true;
  }

  // Entries can be added at the end only, which keeps the order without a search. With indices 2
  // and 5 in a vector of dimension 8, index 7 is accepted while 5 and 9 are refused; a refusal
  // changes nothing.
  bool addElement(int index, V value) {
    if ((count() > 0 && index <= indices.back()) || index < 1 || (!unbounded && index > dimension)) return false;
    if (unbounded && index > SPARSE_MAX_DIMENSION) return false;
    indices.push_back(I(index));
    values.push_back(value);
    return true;
  }

  // Lengthens the vector by n positions, storing those that differ from zero. With dimension 3,
  // zero 0 and the array 0, 4, the entry 5:4 is added and the dimension becomes 5. An unbounded
  // vector has dimension 0, so the first test admits it only while it has no entries, and it is
  // bounded afterwards.
  bool appendArray(int n, const V* dense) {
    if (dimension < count() || n < 0 || int64_t(dimension) + n > SPARSE_MAX_DIMENSION) return false;
    for (int k = 1; k <= n; ++k)
      if (!(dense[k - 1] == zero)) {
        // A NaN compares unequal even to a NaN zero, so it is stored as an entry.
        indices.push_back(I(dimension + k));
        values.push_back(dense[k - 1]);
      }
    dimension += n;
    unbounded = false;
    return true;
  }

  // The dense form, positions 1..dimension; empty for an unbounded vector.
  std::vector<V> dense() const {
    std::vector<V> out;
    if (unbounded || dimension == 0) return out;
    // Indices are used below without a range test, so each must lie in 1..dimension.
    out.assign(size_t(dimension), zero);
    for (int k = 0; k < count(); ++k) out[size_t(indices[k] - 1)] = values[k];
    return out;
  }

  // The value at a 1-based position (bisection).
  V at(int64_t position) const {
    // In an unbounded vector a position past the last index is legal and yields zero.
    if (position < 1 || (!unbounded && position > dimension)) throw ESparseVectorRTError();
    int low = 0, high = count() - 1;
    // The position, if listed, lies between low and high; when that range becomes empty it is
    // unlisted.
    while (low <= high) {
      int mid = (low + high) / 2;
      if (indices[mid] == position) return values[mid];
      if (indices[mid] < position) low = mid + 1;
      else high = mid - 1;
    }
    return zero;
  }

  // Changing zero shifts the unlisted positions together, so the cost depends on the entries and
  // not on the dimension. With zero 0 and the entry 3:5, adding 2 gives zero 2 and the entry 3:7.
  SparseVector& operator+=(V x) {
    zero = apply(zero, x, ADD);
    for (V& v : values) v = apply(v, x, ADD);
    return *this;
  }
  // A factor of 0 makes the entries equal to zero, but they stay stored.
  SparseVector& operator*=(V x) {
    zero = apply(zero, x, MUL);
    for (V& v : values) v = apply(v, x, MUL);
    return *this;
  }
  SparseVector& operator/=(V x) {
    // Tested before the first assignment, so a refused division leaves the vector as it was; this
    // holds for reals too.
    if (x == 0) throw ESparseVectorRTError();
    zero = quotient(zero, x);
    for (V& v : values) v = quotient(v, x);
    return *this;
  }
  SparseVector& operator+=(const SparseVector& o) { return combine(o, ADD); }
  SparseVector& operator-=(const SparseVector& o) { return combine(o, SUB); }
  SparseVector& operator*=(const SparseVector& o) { return combine(o, MUL); }

  static void checkSizesMatch(const SparseVector& a, const SparseVector& b) {
    if (a.unbounded != b.unbounded) throw ESparseVectorRTError();
    if (!a.unbounded && a.dimension != b.dimension) throw ESparseVectorRTError();
  }
  // For measures that sum over all positions. An unbounded vector has infinitely many unlisted
  // ones, so the sum is finite only if they contribute nothing, hence both zeros must be 0.
  static void checkSizesMatchAndFinite(const SparseVector& a, const SparseVector& b) {
    checkSizesMatch(a, b);
    if (a.unbounded && (isNonZero(a.zero) || isNonZero(b.zero)))
      throw ESparseVectorRTError();
  }

  static int nofPosIntersections(const SparseVector& a, const SparseVector& b) {
    int common = 0;
    merge(a, b, [](V, V) {}, [](V, V) {}, [&](V, V) { ++common; });
    return common;
  }

  enum Op { ADD, SUB, MUL };
  // The element-wise result: one entry for every index stored in either.
  static void helper(const SparseVector& a, const SparseVector& b, SparseVector& r, Op op) {
    // r is emptied before a and b are read, so it must be a different object from both; combine
    // passes a fresh one.
    r.clear();
    // The size of the union of the index lists: indices 1, 4 and 4, 6 share one, giving 2 + 2 - 1
    // = 3 entries.
    r.reserve(a.count() + b.count() - nofPosIntersections(a, b));
    r.dimension = a.dimension;
    r.unbounded = a.unbounded;
    r.zero = apply(a.zero, b.zero, op);
    size_t i = 0, j = 0;
    while (i < a.indices.size() || j < b.indices.size()) {
      bool inA = i < a.indices.size(), inB = j < b.indices.size();
      if (inA && (!inB || a.indices[i] < b.indices[j])) {
        r.indices.push_back(a.indices[i]);
        // The other vector contributes its zero here, and a stays the left operand because
        // subtraction depends on the order. A result equal to r.zero is stored all the same.
        r.values.push_back(apply(a.values[i++], b.zero, op));
      } else if (inB && (!inA || b.indices[j] < a.indices[i])) {
        r.indices.push_back(b.indices[j]);
        r.values.push_back(apply(a.zero, b.values[j++], op));
      } else {
        r.indices.push_back(a.indices[i]);
        r.values.push_back(apply(a.values[i++], b.values[j++], op));
      }
    }
  }

  // Compares the values at the positions and not the way they are stored, so an entry equal to
  // zero matches an unlisted position. Vectors with different zeros can be equal as well.
  static bool eq(const SparseVector& a, const SparseVector& b) {
    if (a.unbounded != b.unbounded) return false;
    if (!a.unbounded && a.dimension != b.dimension) return false;
    // Two unbounded vectors always share unlisted positions, where different zeros would show.
    if (a.unbounded && !(a.zero == b.zero)) return false;
    bool same = true;
    int common = 0;
    merge(a, b, [&](V x, V) { same = same && x == b.zero; }, [&](V, V y) { same = same && y == a.zero; },
          [&](V x, V y) {
            ++common;
            same = same && x == y;
          });
    if (!same) return false;
    if (a.zero == b.zero) return true;
    // With different zeros the vectors are equal only if no position is unlisted in both. For
    // dimension 2, let a have zero 0 and entries 1:5, 2:6, and b zero 5 and entry 2:6: the merge
    // finds no difference and 2 + 1 - 2 - 1 = 0, so they are equal.
    return int64_t(a.dimension) + common - a.count() - b.count() < 1;
  }

  // Adds the products at listed positions during the merge, then the product of the two zeros once
  // for each remaining position. For dimension 5, a with zero 1 and entry 2:3, b with zero 2 and
  // entry 4:5, the merge gives 3 * 2 + 1 * 5 = 11 and the other 3 positions give 6, together 17.
  static V ip(const SparseVector& a, const SparseVector& b) {
    checkSizesMatchAndFinite(a, b);
    V sum = 0;
    int common = 0;
    merge(a, b, [&](V x, V) { sum = apply(sum, apply(x, b.zero, MUL), ADD); },
          [&](V, V y) { sum = apply(sum, apply(a.zero, y, MUL), ADD); },
          [&](V x, V y) {
            ++common;
            sum = apply(sum, apply(x, y, MUL), ADD);
          });
    // For unbounded vectors this number means nothing and can be negative, but it is multiplied by
    // zeros that the check above has forced to 0.
    V rest = V(neither(a, b, common));
    return apply(sum, apply(apply(a.zero, b.zero, MUL), rest, MUL), ADD);
  }

  static V sqrDist(const SparseVector& a, const SparseVector& b) {
    checkSizesMatchAndFinite(a, b);
    return distance(a, b, [](V d) { return apply(d, d, MUL); });
  }
  static V dist1(const SparseVector& a, const SparseVector& b) {
    checkSizesMatchAndFinite(a, b);
    return distance(a, b, [](V d) { return absOf(d); });
  }

  // One minus the share of positions where both are not 0 among those where at least one is. If a
  // is not 0 at 1, 2, 3 and b at 2, 3, 4, the counts are 3, 3 and 2, and the distance is 1 - 2 / 4
  // = 0.5.
  static double tanimotoDist(const SparseVector& a, const SparseVector& b) {
    checkSizesMatchAndFinite(a, b);
    int64_t nA = 0, nB = 0, nAB = 0, common = 0;
    auto count = [&](V x, V y) {
      nA += isNonZero(x);
      nB += isNonZero(y);
      nAB += isNonZero(x) && isNonZero(y);
    };
    merge(a, b, count, count, [&](V x, V y) {
      ++common;
      count(x, y);
    });
    // Positions unlisted in both have no merge step, so they are counted together wherever a zero
    // is itself not 0.
    int64_t rest = neither(a, b, int(common));
    nA += isNonZero(a.zero) ? rest : 0;
    nB += isNonZero(b.zero) ? rest : 0;
    nAB += isNonZero(a.zero) && isNonZero(b.zero) ? rest : 0;
    // nAB exceeds neither nA nor nB, so this holds only when both are 0; it avoids dividing 0 by
    // 0.
    if (nAB == nA + nB) return 0;
    return 1 - double(nAB) / double(nA + nB - nAB);
  }

  V sqrNorm() const {
    if (unbounded && isNonZero(zero)) throw ESparseVectorRTError();
    // The first term stands for the unlisted positions. In the unbounded case the difference is 0
    // or negative, but zero is then 0 and the term vanishes.
    V sum = apply(apply(zero, zero, MUL), V(dimension - count()), MUL);
    for (V v : values) sum = apply(sum, apply(v, v, MUL), ADD);
    return sum;
  }
  V norm1() const {
    if (unbounded && isNonZero(zero)) throw ESparseVectorRTError();
    // With dimension 4, zero -1 and the entry 2:3, the three unlisted positions give 3 and the
    // entry 3, in total 6.
    V sum = apply(absOf(zero), V(dimension - count()), MUL);
    for (V v : values) sum = apply(sum, absOf(v), ADD);
    return sum;
  }

  // Binary form: count, shape (0 unbounded, else dimension + 1), zero, then
  // the entries; little-endian.
  int sizeBinary() const { return 8 + int(sizeof(V)) + count() * (4 + int(sizeof(V))); }
  bool writeBinary(OBinStream* out) const {
    // Adding 1 to the dimension keeps a bounded vector of dimension 0, written as 1, apart from an
    // unbounded one, written as 0.
    if (!out->write4(count()) || !out->write4(unbounded ? 0 : dimension + 1) || !writeValue(out, zero)) return false;
    for (int k = 0; k < count(); ++k)
      if (!out->write4(int(indices[k])) || !writeValue(out, values[k])) return false;
    return true;
  }
  // Refuses a count beyond the bytes left and entries that break the
  // ordering; a failed read leaves an empty vector.
  bool readBinary(IBinStream* in) {
    // The vector is emptied at once and the entries go into r, so an early return never leaves it
    // partly filled.
    clear();
    int n, shape;
    V z;
    if (!in->read4(n) || !in->read4(shape) || !readValue(in, z)) return false;
    // The count is checked before memory is reserved for it, and in 64 bits because the product
    // could overflow an int.
    if (n < 0 || int64_t(n) * (4 + int64_t(sizeof(V))) > in->remaining() || shape < 0 ||
        shape > SPARSE_MAX_DIMENSION + 1)
      return false;
    SparseVector r;
    r.zero = z;
    r.unbounded = shape == 0;
    r.dimension = shape == 0 ? 0 : shape - 1;
    r.reserve(n);
    for (int k = 0; k < n; ++k) {
      int index;
      V v;
      if (!in->read4(index) || !readValue(in, v)) return false;
      r.indices.push_back(I(index));
      r.values.push_back(v);
    }
    if (!r.isValid()) return false;
    drainData(r);
    return true;
  }

  // Text form: "(", "<zero>", "[dimension]" or "[inf]", then index,
  // separator, value for each entry, ")"; each part followed by the
  // delimiter. The letters b/B, z/Z and s/S switch the parts off and on.
  KivString toString(const char* separator, const char* delimiter, const char* letters) const {
    // The parts start switched on and the letters are applied from left to right, so the last
    // letter for a part decides. With separator ":" and delimiter " ", dimension 5, zero 0 and the
    // entry 2:7 give "( <0> [5] 2:7 )".
    bool brackets = true, zeroPart = true, sizePart = true;
    for (const char* p = letters ? letters : ""; *p; ++p) {
      switch (*p) {
        case 'b': brackets = false; break;
        case 'B': brackets = true; break;
        case 'z': zeroPart = false; break;
        case 'Z': zeroPart = true; break;
        case 's': sizePart = false; break;
        case 'S': sizePart = true; break;
        default: break;
      }
    }
    KivString out;
    if (brackets) out += KivString("(") + delimiter;
    if (zeroPart) out += KivString("<") + number(zero) + ">" + delimiter;
    if (sizePart) out += KivString("[") + (unbounded ? KivString("inf") : number(dimension)) + "]" + delimiter;
    for (int k = 0; k < count(); ++k) out += number(int(indices[k])) + separator + number(values[k]) + delimiter;
    if (brackets) out += ")";
    return out;
  }

  // Reads one vector in the text form from a stream: a bracketed vector up
  // to and including its ")", otherwise the rest of the input. The same
  // checks as fromString.
  bool readFrom(UIStream* in) {
    std::string text;
    int c = in->get();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = in->get();
    // The first character that is not blank decides where reading ends, so several bracketed
    // vectors can follow one another in a stream, while an unbracketed one takes what is left.
    bool bracketed = c == '(';
    for (; c >= 0; c = in->get()) {
      // Limits the memory that an endless or unclosed text can use.
      if (text.size() >= size_t(SPARSE_MAX_TEXT)) return clear(), false;
      text += char(c);
      if (bracketed && c == ')') break;
    }
    return fromString(KivString(text.c_str(), int(text.size())));
  }

  // Reads the text form; false, leaving an empty vector, for a malformed
  // text, one ending inside an entry, or indices out of order or range.
  bool fromString(const KivString& text) {
    // Brackets, zero part and size part are each optional but must come in this order; without
    // them the vector has zero 0 and is unbounded. An empty text thus gives an empty unbounded
    // vector and true.
    clear();
    SparseVector r;
    TextCursor c{text.c_str()};
    bool bracketed = false;
    c.skipSpace();
    if (c.peek() == '(') {
      bracketed = true;
      ++c.p;
      c.skipSpace();
    }
    if (c.peek() == '<') {
      ++c.p;
      if (!c.readNumber(r.zero)) return false;
      c.skipSpace();
      if (c.peek() != '>') return false;
      ++c.p;
      c.skipSpace();
    }
    if (c.peek() == '[') {
      ++c.p;
      c.skipSpace();
      if (c.startsWith("inf")) {
        c.p += 3;
      } else {
        int dim;
        if (!c.readNumber(dim)) return false;
        // A negative or too large dimension passes here and is refused by isValid at the end.
        r.dimension = dim;
        r.unbounded = false;
      }
      c.skipSpace();
      if (c.peek() != ']') return false;
      ++c.p;
    }
    for (;;) {
      c.skipSpace();
      // The null character ends the text, which is an error while a bracket is open.
      if (!c.peek()) {
        if (bracketed) return false;
        break;
      }
      if (bracketed && c.peek() == ')') {
        ++c.p;
        c.skipSpace();
        // After the closing bracket nothing but blanks may follow.
        if (c.peek()) return false;
        break;
      }
      int index;
      V v;
      if (!c.readNumber(index)) return false;
      c.skipSpace();
      if (!c.peek()) return false;
      // One character of whatever kind is skipped; blanks before it are already gone, so a blank
      // cannot serve as the separator.
      ++c.p;  // the separator
      if (!c.readNumber(v)) return false;
      r.indices.push_back(I(index));
      r.values.push_back(v);
    }
    if (!r.isValid()) return false;
    drainData(r);
    return true;
  }

 private:
  // A reading position in a null-terminated text that it does not own, so the text must outlive
  // it. A failed readNumber consumes no more than leading blanks.
  struct TextCursor {
    const char* p;
    char peek() const { return *p; }
    void skipSpace() {
      while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    }
    bool startsWith(const char* w) const {
      // A shorter text differs at its null character, so the loop stops before reading past the
      // end.
      for (const char* q = p; *w; ++w, ++q)
        if (*q != *w) return false;
      return true;
    }
    bool readNumber(int& out) {
      skipSpace();
      char* end;
      // A number too long for 64 bits is returned by strtoll as its largest or smallest value,
      // which the range test then refuses. Reading stops at a decimal point, so for integer
      // vectors the value 7.5 leaves ".5", which fails as the next index.
      long long v = std::strtoll(p, &end, 10);
      if (end == p || v < INT32_MIN || v > INT32_MAX) return false;
      p = end;
      out = int(v);
      return true;
    }
    bool readNumber(double& out) {
      skipSpace();
      char* end;
      // strtod also accepts forms such as "inf" and "nan", so those can become values.
      double v = std::strtod(p, &end);
      if (end == p) return false;
      p = end;
      out = v;
      return true;
    }
  };

  static KivString number(int v) {
    // The longest result, -2147483648, takes 11 characters and the null.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", v);
    return KivString(buf);
  }
  static KivString number(double v) {
    char buf[32];
    // %g keeps six significant digits: 0.1234567 becomes 0.123457. A real vector may therefore
    // change on its way through text.
    std::snprintf(buf, sizeof buf, "%g", v);
    return KivString(buf);
  }
  static bool writeValue(OBinStream* out, int v) { return out->write4(v); }
  static bool writeValue(OBinStream* out, double v) { return out->write(v); }
  static bool readValue(IBinStream* in, int& v) { return in->read4(v); }
  static bool readValue(IBinStream* in, double& v) { return in->read(v); }

  // A real that is not a number counts as not 0.
  static bool isNonZero(V v) { return !(v == 0); }
  // For integers the smallest value has no positive counterpart; the wrapping subtraction returns
  // it unchanged, still negative.
  static V absOf(V v) { return v < 0 ? apply(V(0), v, SUB) : v; }
  // The one integer quotient that overflows is answered with its wrapped result. A divisor of 0
  // must be excluded by the caller, as operator/= does.
  static int quotient(int a, int b) { return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b; }
  static double quotient(double a, double b) { return a / b; }
  // Integer arithmetic wraps in 32 bits.
  static int apply(int x, int y, Op op) {
    // Overflow is undefined for signed integers but wraps for unsigned ones: 2147483647 + 1 gives
    // -2147483648.
    uint32_t ux = uint32_t(x), uy = uint32_t(y);
    return int32_t(op == ADD ? ux + uy : op == SUB ? ux - uy : ux * uy);
  }
  static double apply(double x, double y, Op op) { return op == ADD ? x + y : op == SUB ? x - y : x * y; }

  // The number of positions unlisted in both: the dimension less the union of the lists. Dimension
  // 10 with 3 and 4 entries, 2 of them common, leaves 10 + 2 - 3 - 4 = 5. It has a meaning for
  // bounded vectors only.
  static int64_t neither(const SparseVector& a, const SparseVector& b, int common) {
    return int64_t(a.dimension) + common - a.count() - b.count();
  }

  // Walks both lists once in ascending order and hands each index to exactly one callback, filling
  // in the zero of the side that lacks it. The arguments are always in the order a, b. Both lists
  // must be strictly increasing, or common indices would be missed.
  template <class OnlyA, class OnlyB, class Both>
  static void merge(const SparseVector& a, const SparseVector& b, OnlyA onlyA, OnlyB onlyB, Both both) {
    size_t i = 0, j = 0;
    while (i < a.indices.size() && j < b.indices.size()) {
      if (a.indices[i] < b.indices[j]) onlyA(a.values[i++], b.zero);
      else if (b.indices[j] < a.indices[i]) onlyB(a.zero, b.values[j++]);
      else {
        both(a.values[i], b.values[j]);
        ++i;
        ++j;
      }
    }
    // At most one of these two loops has anything left to do.
    for (; i < a.indices.size(); ++i) onlyA(a.values[i], b.zero);
    for (; j < b.indices.size(); ++j) onlyB(a.zero, b.values[j]);
  }

  // Sums f over the differences at all positions. Where only b has an entry the difference is
  // taken as b minus a, so f must give the same for d and -d, as the square and the absolute value
  // do. For dimension 4, a with zero 0 and entry 1:3 and b with zero 1 and no entries, the squares
  // give 4 + 3 * 1 = 7.
  template <class F>
  static V distance(const SparseVector& a, const SparseVector& b, F f) {
    V sum = 0;
    int common = 0;
    merge(a, b, [&](V x, V z) { sum = apply(sum, f(apply(x, z, SUB)), ADD); },
          [&](V z, V y) { sum = apply(sum, f(apply(y, z, SUB)), ADD); },
          [&](V x, V y) {
            ++common;
            sum = apply(sum, f(apply(x, y, SUB)), ADD);
          });
    V rest = V(neither(a, b, common));
    return apply(sum, apply(f(apply(a.zero, b.zero, SUB)), rest, MUL), ADD);
  }

  // Builds the result aside, since helper clears its target before reading. This also lets o be
  // the vector itself, and a size mismatch throws before anything has changed.
  SparseVector& combine(const SparseVector& o, Op op) {
    checkSizesMatch(*this, o);
    SparseVector r;
    helper(*this, o, r, op);
    drainData(r);
    return *this;
  }
};

typedef SparseVector<int, int> SparseIVector;
typedef SparseVector<int, double> SparseRVector;

// The real copy of an integer vector.
inline void convertSparseVectorType(const SparseIVector& src, SparseRVector& dst) {
  dst.clear();
  dst.indices = src.indices;
  // A double holds each 32-bit integer exactly, so nothing is rounded.
  dst.values.assign(src.values.begin(), src.values.end());
  dst.zero = src.zero;
  dst.dimension = src.dimension;
  dst.unbounded = src.unbounded;
}

// ---------------------------------------------------------------------------
// Script values of the types ',' (sparseIVector) and ';' (sparseRVector).

class Interpreter;
class PacketReader;

// The largest dense array a vector converts into.
const int SPARSE_MAX_DENSE = 1 << 27;

namespace nsSVec {

// What the integer and the real script value have in common. Each object owns one heap vector,
// allocated by the constructors and deleted with the value. Subclasses supply the type code and
// make, through which shared code can create a result of the right class.
template <class V>
class SparseVectorValue : public Value {
 public:
  SparseVector<int, V>* vector;

  explicit SparseVectorValue(VType code) : Value(code, VF_DEFAULT), vector(new SparseVector<int, V>()) {}
  // Copies v, so the caller's vector stays independent of the value.
  SparseVectorValue(VType code, const SparseVector<int, V>& v)
      : Value(code, VF_DEFAULT), vector(new SparseVector<int, V>(v)) {}
  ~SparseVectorValue() override { delete vector; }

  Value* makeCopy() override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  KivString asString(char const* letters, char const* delimiter) override;
  void print() override;
  Value* asStringValue(Interpreter* in) override;
  int isBinWritable() override { return 1; }
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;

  // A new value of this type holding v.
  virtual SparseVectorValue* make(const SparseVector<int, V>& v) const = 0;
  // The dense form as a new array value; null after the message.
  Value* denseArray();

 private:
  Value* elementWise(Value* v, typename SparseVector<int, V>::Op op);
  Value* scalarOrVector(Value* v, typename SparseVector<int, V>::Op op, bool negate);
};

// Binds the shared code to integers; its dense form is offered as an integer array.
class SparseIVectorValue : public SparseVectorValue<int> {
 public:
  SparseIVectorValue() : SparseVectorValue<int>(',') {}
  explicit SparseIVectorValue(const SparseIVector& v) : SparseVectorValue<int>(',', v) {}
  SparseVectorValue<int>* make(const SparseIVector& v) const override { return new SparseIVectorValue(v); }
  int show(char const* name, char const* format, char const* separator, bool header) override;
  Value* asIarrayValue(Interpreter*) override { return denseArray(); }
};

// The counterpart for reals, whose dense form is offered as a real array.
class SparseRVectorValue : public SparseVectorValue<double> {
 public:
  SparseRVectorValue() : SparseVectorValue<double>(';') {}
  explicit SparseRVectorValue(const SparseRVector& v) : SparseVectorValue<double>(';', v) {}
  SparseVectorValue<double>* make(const SparseRVector& v) const override { return new SparseRVectorValue(v); }
  Value* asRarrayValue(Interpreter*) override { return denseArray(); }
};

// A new integer or real value.
Value* newScalarOf(int v);
Value* newScalarOf(double v);

}  // namespace nsSVec

Value* fSparseIVector(int argc, Value** argv, Interpreter* in);
Value* fSparseRVector(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorAddElement(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorAddElement(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorAppendArray(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorAppendArray(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorIP(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorIP(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorNorm1(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorNorm1(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorSqrNorm2(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorSqrNorm2(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorDist1(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorDist1(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorSqrDist2(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorSqrDist2(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorTanimotoDist(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorTanimotoDist(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorGetZero(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorGetZero(int argc, Value** argv, Interpreter* in);
Value* fSparseIVectorSetZero(int argc, Value** argv, Interpreter* in);
Value* fSparseRVectorSetZero(int argc, Value** argv, Interpreter* in);

#endif
