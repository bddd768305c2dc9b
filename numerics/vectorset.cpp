/*
 * Stores patterns of one type in a set and computes their products, norms and distances, and reads
 * and writes them as text or binary. The set template leaves the work to small overloads chosen by
 * pattern type, so a new type needs one in each family, a case in both readers and an
 * instantiation. Squared norms can be cached, which reduces a distance to one inner product.
 * Subset views refer to a base set through a counted reference. Mixtures hold several sets over
 * the same pattern numbers and add up their measures by weight.
 */
#include "numerics/vectorset.h"

#include <algorithm>

#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "values/nullvalues.h"

// Indexed by the numeric pattern type, so the order here must follow the enumeration.
const char* const PatternTypeName[8] = {"Unknown", "SparseRVector", "SparseIVector", "BitVector",
                                        "RVector", "IVector",       "CharVector",    "MixedVector"};

namespace {

typedef SparseVector<int, double> SparseR;
typedef SparseVector<int, int> SparseI;

// ---- the measures of each pattern type

VectorSet::PatternType typeOf(const SparseR*) { return VectorSet::SparseRVector; }
VectorSet::PatternType typeOf(const SparseI*) { return VectorSet::SparseIVector; }
VectorSet::PatternType typeOf(const KivBitSet*) { return VectorSet::BitVector; }
VectorSet::PatternType typeOf(const Vector<double>*) { return VectorSet::RVector; }
VectorSet::PatternType typeOf(const Vector<int>*) { return VectorSet::IVector; }
VectorSet::PatternType typeOf(const KivString*) { return VectorSet::CharVector; }

int dimOf(const Vector<double>& v) { return v.nof(); }
int dimOf(const Vector<int>& v) { return v.nof(); }
int dimOf(const KivString& s) { return s.length(); }
int dimOf(const KivBitSet& b) { return b.size(); }
template <class V>
int dimOf(const SparseVector<int, V>& v) {
  // An unbounded vector has no length to report; the resulting 0 also keeps a set that starts with
  // one out of a mixture being read or copied.
  return v.unbounded ? 0 : v.dimension;
}

double normOf(const Vector<double>& v) {
  double s = 0;
  for (int k = 0; k < v.nof(); ++k) s += v[k] * v[k];
  return s;
}
// Integer vectors in 32-bit arithmetic, wrapping without undefined behaviour.
double normOf(const Vector<int>& v) {
  // A large sum can come out negative: the single element 50000 gives 2500000000, which wraps to
  // -1794967296.
  uint32_t s = 0;
  for (int k = 0; k < v.nof(); ++k) s += uint32_t(v[k]) * uint32_t(v[k]);
  return double(int32_t(s));
}
double normOf(const KivString& s) { return KivString::sqrNorm(s); }
// A bit equals its own square, so the squared norm is the number of set bits.
double normOf(const KivBitSet& b) { return b.weight(); }
template <class V>
double normOf(const SparseVector<int, V>& v) {
  return double(v.sqrNorm());
}

// Products and differences run over the first pattern's length (within
// the second's).
double ipOf(const Vector<double>& a, const Vector<double>& b) {
  double s = 0;
  for (int k = 0; k < std::min(a.nof(), b.nof()); ++k) s += a[k] * b[k];
  return s;
}
double ipOf(const Vector<int>& a, const Vector<int>& b) {
  uint32_t s = 0;
  for (int k = 0; k < std::min(a.nof(), b.nof()); ++k) s += uint32_t(a[k]) * uint32_t(b[k]);
  return double(int32_t(s));
}
double ipOf(const KivString& a, const KivString& b) { return KivString::ip(a, b); }
// A product of bits is 1 only where both are set.
double ipOf(const KivBitSet& a, const KivBitSet& b) { return (a & b).weight(); }
template <class V>
double ipOf(const SparseVector<int, V>& a, const SparseVector<int, V>& b) {
  return double(SparseVector<int, V>::ip(a, b));
}

double distOf(const Vector<double>& a, const Vector<double>& b) {
  double s = 0;
  for (int k = 0; k < std::min(a.nof(), b.nof()); ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}
double distOf(const Vector<int>& a, const Vector<int>& b) {
  uint32_t s = 0;
  for (int k = 0; k < std::min(a.nof(), b.nof()); ++k) {
    // A negative difference wraps, but its square is still right: 3 - 5 becomes 2^32 - 2, whose
    // square is 4 in 32 bits.
    uint32_t d = uint32_t(a[k]) - uint32_t(b[k]);
    s += d * d;
  }
  return double(int32_t(s));
}
double distOf(const KivString& a, const KivString& b) { return KivString::sqrDist(a, b); }
// Each differing bit adds 1 to the squared distance.
double distOf(const KivBitSet& a, const KivBitSet& b) { return (a ^ b).weight(); }
template <class V>
double distOf(const SparseVector<int, V>& a, const SparseVector<int, V>& b) {
  return double(SparseVector<int, V>::sqrDist(a, b));
}

double realAt(const Vector<double>& v, int k) { return v[k]; }
double realAt(const Vector<int>& v, int k) { return v[k]; }
// The cast fixes the range to -128..127 whether or not plain char is signed on the platform; byte
// 200 reads as -56.
double realAt(const KivString& s, int k) { return double((signed char)s.c_str()[k]); }
// Words hold 32 bits: bit 37 is bit 5 of word 1.
double realAt(const KivBitSet& b, int k) { return (b.words()[k >> 5] >> (k & 31)) & 1 ? 1 : 0; }
template <class V>
double realAt(const SparseVector<int, V>& v, int k) {
  // Sparse positions count from 1, those of the other patterns from 0.
  return double(v.at(k + 1));
}

KivString textOf(const Vector<double>& v) {
  UOStrStream s;
  v.printTo(&s, " ", "");
  return s.str();
}
KivString textOf(const Vector<int>& v) {
  UOStrStream s;
  v.printTo(&s, " ", "");
  return s.str();
}
KivString textOf(const KivString& s) { return s; }
KivString textOf(const KivBitSet& b) {
  UOStrStream s;
  b.printTo(&s, "", "");
  return s.str();
}
template <class V>
KivString textOf(const SparseVector<int, V>& v) {
  // The colon fits the reader, which takes exactly one nonblank character between index and value.
  return v.toString(":", " ", "");
}

bool writeOne(OBinStream* s, const Vector<double>& v) { return v.writeBinary(s); }
bool writeOne(OBinStream* s, const Vector<int>& v) { return v.writeBinary(s); }
bool writeOne(OBinStream* s, const KivString& v) { return s->writeString(v); }
bool writeOne(OBinStream* s, const KivBitSet& v) { return v.writeBinary(s); }
template <class V>
bool writeOne(OBinStream* s, const SparseVector<int, V>& v) {
  return v.writeBinary(s);
}

bool readOne(IBinStream* s, Vector<double>& v) { return v.readBinary(s); }
bool readOne(IBinStream* s, Vector<int>& v) { return v.readBinary(s); }
bool readOne(IBinStream* s, KivString& v) { return s->readString(v); }
bool readOne(IBinStream* s, KivBitSet& v) { return v.readBinary(s); }
template <class V>
bool readOne(IBinStream* s, SparseVector<int, V>& v) {
  return v.readBinary(s);
}

template <class T>
VectorSet* readPatterns(IBinStream* s, int count) {
  // The patterns exist in their default state and are filled in place. One failure discards the
  // whole set, so a caller gets a complete set or null.
  auto* set = new CArrayPatternSet<T>(count);
  for (T& p : set->patterns)
    if (!readOne(s, p)) {
      delete set;
      return nullptr;
    }
  return set;
}

// Skips to and past the next '|'; false at the end of the input.
bool skipToBar(UIStream* s) {
  for (;;) {
    int c = s->get();
    if (c < 0) {
      // Recorded in the stream as well, so a caller can see that the input ran out.
      s->good = false;
      return false;
    }
    if (c == '|') return true;
  }
}

bool readText(UIStream* s, Vector<double>& v) { return v.readFrom(s); }
bool readText(UIStream* s, Vector<int>& v) { return v.readFrom(s); }
bool readText(UIStream* s, KivBitSet& v) { return v.readFrom(s); }
bool readText(UIStream* s, KivString& v) { return s->read(v); }
bool readText(UIStream* s, SparseR& v) { return v.readFrom(s); }
bool readText(UIStream* s, SparseI& v) { return v.readFrom(s); }

template <class T>
VectorSet* readTexts(UIStream* s, int count) {
  // Whatever stands before each bar is skipped, such as the line end that PatternSet::write puts
  // after the previous pattern.
  auto* set = new CArrayPatternSet<T>(count);
  for (T& p : set->patterns)
    if (!skipToBar(s) || !readText(s, p)) {
      delete set;
      return nullptr;
    }
  return set;
}

}  // namespace

// ---------------------------------------------------------------------------
// VectorSet

const char* VectorSet::writePatternType(int t) { return t >= 0 && t <= 7 ? PatternTypeName[t] : "Error"; }

// Finds the listed pattern with the smallest sum of dissimilarities to the listed patterns,
// calling diss count * count times. The result is a pattern number taken from the list and not a
// place in it; for an empty list it is -1.
int VectorSet::findMean(const int* list, int count) const {
  int best = -1;
  double bestSum = 0;
  for (int a = 0; a < count; ++a) {
    double sum = 0;
    for (int b = 0; b < count; ++b) sum += diss(list[a], list[b]);
    // best < 0 marks the first candidate, for which bestSum means nothing yet. The strict
    // comparison keeps the earlier of two equal sums: 7, 5, 5 selects the second.
    if (best < 0 || sum < bestSum) best = list[a], bestSum = sum;
  }
  return best;
}

VectorSet* VectorSet::create(UIStream* s, PatternType t, int count) {
  // A count of 0 gives an empty set. Mixtures have no text form here and end in the default case.
  if (count < 0) return nullptr;
  switch (t) {
    case BitVector: return readTexts<KivBitSet>(s, count);
    case RVector: return readTexts<Vector<double>>(s, count);
    case IVector: return readTexts<Vector<int>>(s, count);
    case CharVector: return readTexts<KivString>(s, count);
    case SparseRVector: return readTexts<SparseR>(s, count);
    case SparseIVector: return readTexts<SparseI>(s, count);
    default: return nullptr;
  }
}

VectorSet* VectorSet::readBinary(IBinStream* s) {
  unsigned char t = 0;
  if (!s->read1(t)) return nullptr;
  // Branches off before the count is read, because a mixture continues with a version byte
  // instead.
  if (t == MixedVector) return MixedVectorSet::createFromBinary(s);
  unsigned int count = 0;
  // Every pattern takes at least one byte.
  if (!s->read4(count) || count == 0 || count > unsigned(s->remaining())) return nullptr;
  switch (t) {
    case SparseRVector: return readPatterns<SparseR>(s, int(count));
    case SparseIVector: return readPatterns<SparseI>(s, int(count));
    case BitVector: return readPatterns<KivBitSet>(s, int(count));
    case RVector: return readPatterns<Vector<double>>(s, int(count));
    case IVector: return readPatterns<Vector<int>>(s, int(count));
    case CharVector: return readPatterns<KivString>(s, int(count));
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// PatternSet

template <class T>
VectorSet::PatternType PatternSet<T>::type() const {
  // A null pointer is enough, since only its static type selects the overload and no overload
  // reads it.
  return typeOf(static_cast<const T*>(nullptr));
}

template <class T>
int PatternSet<T>::vectorDim() const {
  // The first pattern speaks for the whole set; an empty set reports 0.
  return this->n > 0 ? dimOf(getVector(0)) : 0;
}

template <class T>
bool PatternSet<T>::asRVector(int i, double* out, int capacity) const {
  const T& p = getVector(i);
  int d = dimOf(p);
  // The capacity must match this pattern's own length exactly. A mixture passes the length of the
  // first pattern, so a pattern of another length is refused.
  if (capacity != d) return false;
  for (int k = 0; k < d; ++k) out[k] = realAt(p, k);
  return true;
}

template <class T>
double PatternSet<T>::ip(int i, int j) const {
  return ipOf(getVector(i), getVector(j));
}

template <class T>
double PatternSet<T>::ip(int i, VectorSet* other, int j) const {
  // The cast is not checked, so other must hold patterns of the same type.
  return ipOf(getVector(i), static_cast<PatternSet<T>*>(other)->getVector(j));
}

template <class T>
double PatternSet<T>::sqrNorm(int i) const {
  return hasCache_ ? cache_[size_t(i)] : normOf(getVector(i));
}

template <class T>
double PatternSet<T>::sqrDist(int i, int j) const {
  // Uses |a - b|^2 = |a|^2 + |b|^2 - 2ab: for (1, 2) and (3, 4) this is 5 + 25 - 2 * 11 = 8. With
  // reals, rounding can make it differ slightly from the direct sum.
  if (hasCache_) return cache_[size_t(i)] + cache_[size_t(j)] - 2 * ip(i, j);
  return distOf(getVector(i), getVector(j));
}

template <class T>
double PatternSet<T>::sqrDist(int i, VectorSet* other, int j) const {
  auto* o = static_cast<PatternSet<T>*>(other);
  // Both caches are needed; with just one, the distance is computed directly.
  if (hasCache_ && o->hasCache_) return cache_[size_t(i)] + o->cache_[size_t(j)] - 2 * ip(i, other, j);
  return distOf(getVector(i), o->getVector(j));
}

template <class T>
VectorSet* PatternSet<T>::makeCopy() const {
  // The copy owns its patterns, so copying a subset view yields a set independent of the base.
  // Cached norms are not carried over.
  auto* copy = new CArrayPatternSet<T>(this->n);
  for (int i = 0; i < this->n; ++i) copy->patterns[size_t(i)] = getVector(i);
  return copy;
}

template <class T>
VectorSet* PatternSet<T>::makeSubSet(const SubSet& subset, CopyMode mode) const {
  // Listed members must be patterns of this set.
  for (int k = 0; k < subset.list.nof(); ++k)
    if (subset.list[k] < 0 || subset.list[k] >= this->n) return nullptr;
  if (mode == Copy) {
    // The bit set must have been built for as many elements as this set has patterns; otherwise
    // the copy is empty rather than null.
    bool same = subset.set.size() == this->n;
    auto* copy = new CArrayPatternSet<T>(same ? subset.list.nof() : 0);
    for (int k = 0; same && k < subset.list.nof(); ++k) copy->patterns[size_t(k)] = getVector(subset.list[k]);
    return copy;
  }
  // The const is cast away because the view holds a counted reference to this set, which must then
  // be managed by reference count.
  if (mode == View) return new PatternSubSet<T>(const_cast<PatternSet<T>*>(this), subset);
  return nullptr;
}

// A view stores the member numbers and no patterns. The reference taken here keeps the base alive
// while the view uses it.
template <class T>
PatternSubSet<T>::PatternSubSet(PatternSet<T>* base, const SubSet& subset) : base_(base), subset_(subset) {
  base_->addRef();
  this->n = subset_.list.nof();
  if (!base_->hasCache()) return;
  this->cache_.resize(size_t(this->n));
  // Norms are taken over in list order, since pattern k of the view is pattern list[k] of the
  // base. They are copies, so recomputing the norms of the base later does not reach the view.
  for (int k = 0; k < this->n; ++k) this->cache_[size_t(k)] = base_->cachedNorm(subset_.list[k]);
  this->hasCache_ = true;
}

template <class T>
bool PatternSet<T>::write(UOStream* s) const {
  for (int i = 0; i < this->n; ++i) {
    s->printf("|%s\n", textOf(getVector(i)).c_str());
  }
  return s->good;
}

template <class T>
bool PatternSet<T>::writeBinary(OBinStream* s) const {
  // The type byte and the count form the header that VectorSet::readBinary expects.
  if (!s->write1(int(type())) || !s->write4(this->n)) return false;
  for (int i = 0; i < this->n; ++i)
    if (!writeOne(s, getVector(i))) return false;
  return true;
}

template <class T>
void PatternSet<T>::calculateNormSquares(bool on) {
  if (!on) {
    cache_.clear();
    hasCache_ = false;
    return;
  }
  // An existing cache is kept as it is. After patterns have changed, switch the norms off and on
  // again to recompute them.
  if (hasCache_) return;
  cache_.resize(size_t(this->n));
  for (int i = 0; i < this->n; ++i) cache_[size_t(i)] = normOf(getVector(i));
  hasCache_ = true;
}

template <class T>
Value* PatternSet<T>::asValue() {
  StringArray texts;
  for (int i = 0; i < this->n; ++i) texts.insertAt(texts.count, textOf(getVector(i)));
  return new SarrayValue(texts, nullptr);
}

// The template members are defined in this source file, so other sources can link only against the
// types instantiated here.
template class PatternSubSet<SparseR>;
template class PatternSubSet<SparseI>;
template class PatternSubSet<KivBitSet>;
template class PatternSubSet<Vector<double>>;
template class PatternSubSet<Vector<int>>;
template class PatternSubSet<KivString>;
template class PatternSet<SparseR>;
template class PatternSet<SparseI>;
template class PatternSet<KivBitSet>;
template class PatternSet<Vector<double>>;
template class PatternSet<Vector<int>>;
template class PatternSet<KivString>;

// ---------------------------------------------------------------------------
// Mixtures

VS_Element::VS_Element(VectorSet* s, double w) : set(s), weight(w), dimension(s ? s->vectorDim() : 0) {
  // Each element holds one counted reference of its own. The dimension is noted once at
  // construction and does not follow later changes of the set.
  if (set) set->addRef();
}

VS_Element::VS_Element(const VS_Element& o) : set(o.set), weight(o.weight), dimension(o.dimension) {
  if (set) set->addRef();
}

VS_Element& VS_Element::operator=(const VS_Element& o) {
  // The new reference is taken before the old one is dropped, so assigning an element to itself,
  // or one with the same set, cannot release the set in between.
  if (o.set) o.set->addRef();
  if (set) set->dropRef();
  set = o.set;
  weight = o.weight;
  dimension = o.dimension;
  return *this;
}

VS_Element::~VS_Element() {
  if (set) set->dropRef();
}

int MixedVectorSet::vectorDim() const {
  int d = 0;
  for (const VS_Element& e : elements) d += e.dimension;
  return d;
}

bool MixedVectorSet::asRVector(int i, double* out, int capacity) const {
  // The elements' patterns are laid end to end: with dimensions 3 and 2 they fill places 0..2 and
  // 3..4. A larger capacity is accepted, and after a failure out may be partly filled.
  int used = 0;
  for (const VS_Element& e : elements) {
    if (used + e.dimension > capacity || !e.set->asRVector(i, out + used, e.dimension)) return false;
    used += e.dimension;
  }
  return true;
}

namespace {

// The weighted sum of one measure over the elements (of two mixtures).
template <class F>
double weighted(const std::vector<VS_Element>& elements, F measure) {
  // The measure also receives the element's place k, so that it can find its partner in a second
  // mixture. Weights 0.5 and 2 with measures 4 and 3 give 2 + 6 = 8.
  double s = 0;
  for (size_t k = 0; k < elements.size(); ++k) s += elements[k].weight * measure(k, elements[k].set);
  return s;
}

VectorSet* elementOf(VectorSet* other, size_t k) {
  // Neither the cast nor the index is checked: other must be a mixture with at least k + 1
  // elements, which compatibleWith establishes beforehand.
  auto* m = static_cast<MixedVectorSet*>(other);
  return m->elements[k].set;
}

}  // namespace

double MixedVectorSet::ip(int i, int j) const {
  return weighted(elements, [&](size_t, VectorSet* s) { return s->ip(i, j); });
}
double MixedVectorSet::ip(int i, VectorSet* other, int j) const {
  return weighted(elements, [&](size_t k, VectorSet* s) { return s->ip(i, elementOf(other, k), j); });
}
double MixedVectorSet::sqrNorm(int i) const {
  return weighted(elements, [&](size_t, VectorSet* s) { return s->sqrNorm(i); });
}
double MixedVectorSet::sqrDist(int i, int j) const {
  return weighted(elements, [&](size_t, VectorSet* s) { return s->sqrDist(i, j); });
}
double MixedVectorSet::sqrDist(int i, VectorSet* other, int j) const {
  return weighted(elements, [&](size_t k, VectorSet* s) { return s->sqrDist(i, elementOf(other, k), j); });
}
double MixedVectorSet::siml(int i, int j) const {
  return weighted(elements, [&](size_t, VectorSet* s) { return s->siml(i, j); });
}
double MixedVectorSet::siml(int i, VectorSet* other, int j) const {
  return weighted(elements, [&](size_t k, VectorSet* s) { return s->siml(i, elementOf(other, k), j); });
}
double MixedVectorSet::diss(int i, int j) const {
  return weighted(elements, [&](size_t, VectorSet* s) { return s->diss(i, j); });
}

VectorSet* MixedVectorSet::makeCopy() const {
  auto* copy = new MixedVectorSet();
  copy->n = n;
  for (const VS_Element& e : elements) {
    VectorSet* s = e.set->makeCopy();
    // s belongs to no element yet and is deleted by hand; deleting the copy drops the references
    // of the elements already added.
    if (!s || s->vectorDim() <= 0) {
      delete s;
      delete copy;
      return nullptr;
    }
    copy->elements.emplace_back(s, e.weight);
  }
  return copy;
}

VectorSet* MixedVectorSet::makeSubSet(const SubSet& subset, CopyMode mode) const {
  auto* part = new MixedVectorSet();
  for (size_t k = 0; k < elements.size(); ++k) {
    // The same subset is applied to each element, so pattern i still means the same member across
    // the parts.
    VectorSet* s = elements[k].set->makeSubSet(subset, mode);
    // An empty selection has dimension 0 and ends here, so a mixture with elements has no empty
    // subset.
    if (!s || s->vectorDim() <= 0) {
      delete s;
      delete part;
      return nullptr;
    }
    // The first part sets the number of patterns.
    if (k == 0) part->n = s->n;
    part->elements.emplace_back(s, elements[k].weight);
  }
  return part;
}

bool MixedVectorSet::writeBinary(OBinStream* s) const {
  if (!s->write1(int(MixedVector)) || !s->write1(1)) return false;
  // The length is not known before the elements are written, so 0 is put here and replaced at the
  // end.
  int lengthAt = s->nofWrittenBytes();
  if (!s->write8((unsigned long long)0) || !s->write4(int(elements.size()))) return false;
  for (const VS_Element& e : elements)
    if (!s->write(e.weight) || !e.set->writeBinary(s)) return false;
  // Counts the bytes after the 8-byte length field itself. A mixture without elements has just the
  // 4-byte count there, so its length is 4.
  return s->modify8(lengthAt, (unsigned long long)(s->nofWrittenBytes() - lengthAt - 8));
}

void MixedVectorSet::calculateNormSquares(bool on) {
  for (VS_Element& e : elements) e.set->calculateNormSquares(on);
}

bool MixedVectorSet::compatibleWith(VectorSet* other) const {
  if (!other || other->type() != MixedVector) return false;
  auto* o = static_cast<MixedVectorSet*>(other);
  // The other mixture may have more elements; those beyond this one's are ignored, as the measures
  // also run over this one's elements. The relation is therefore not symmetric.
  if (o->elements.size() < elements.size()) return false;
  for (size_t k = 0; k < elements.size(); ++k)
    if (!elements[k].set->compatibleWith(o->elements[k].set)) return false;
  return true;
}

Value* MixedVectorSet::asValue() { return new NULLValue('0'); }

MixedVectorSet* MixedVectorSet::createFromBinary(IBinStream* s) {
  // Mixtures inside mixtures: each level recurses once.
  static int depth = 0;
  // Counts the level down on each way out, including the early returns, so a failed read does not
  // use up nesting depth for later ones.
  struct Level {
    Level() { ++depth; }
    ~Level() { --depth; }
  } level;
  if (depth > VECTORSET_MAX_NESTING) return nullptr;
  unsigned char version = 0;
  if (!s->read1(version)) return nullptr;
  // Version 0 is the type and version byte alone, without a length.
  if (version == 0) return new MixedVectorSet();
  unsigned long long length = 0;
  if (!s->read8(length)) return nullptr;
  // The place just after this mixture. The length comes from the input, so it is capped at 2^40 to
  // keep the sum from overflowing.
  long long end = (long long)s->nofReadBytes() + (long long)std::min<unsigned long long>(length, 1ull << 40);
  MixedVectorSet* set = nullptr;
  // For an unknown version the result stays null, but the length still allows the block to be
  // skipped.
  if (version == 1) {
    int count = 0;
    set = new MixedVectorSet();
    // Every element takes at least its weight.
    bool good = s->read4(count) && count >= 0 && (long long)count * 8 <= s->remaining();
    for (int k = 0; good && k < count; ++k) {
      double w = 0;
      // The weight precedes its set. The set may be a mixture again, which leads back into this
      // function one level deeper.
      VectorSet* e = s->read(w) ? VectorSet::readBinary(s) : nullptr;
      // Each element must have a positive dimension and as many patterns as the first, since one
      // pattern number addresses all of them.
      good = e && e->vectorDim() > 0 && (k == 0 || e->n == set->n);
      if (!good) {
        delete e;
        break;
      }
      if (k == 0) set->n = e->n;
      set->elements.emplace_back(e, w);
    }
    if (!good) {
      delete set;
      set = nullptr;
    }
  }
  // Moves past whatever was not read, after a failure too, so that the stream stands behind the
  // block. Nothing is skipped if the block would reach the end of the input or go beyond it.
  if (end < s->size()) s->skip(end - s->nofReadBytes());
  return set;
}
