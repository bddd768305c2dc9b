// Vector and pattern sets: numbered sets of patterns of one kind (real or
// integer vectors, strings, bit sets, sparse vectors) with the measures
// that clustering needs, their text and binary forms, and weighted mixtures
// of several sets over the same items.
#ifndef KIV_NUMERICS_VECTORSET_H
#define KIV_NUMERICS_VECTORSET_H

#include <cstdint>
#include <vector>

#include "util/kivbitset.h"
#include "foundation/kivstring.h"
#include "numerics/sparsevectorvalue.h"
#include "numerics/subset.h"
#include "util/ubinstream.h"
#include "util/ustream.h"
#include "util/uvector.h"

class Value;

// Deepest nesting of mixtures inside mixtures a reader accepts.
const int VECTORSET_MAX_NESTING = 16;

extern const char* const PatternTypeName[8];

class VectorSet {
 public:
  enum PatternType : int32_t {
    Unknown = 0, SparseRVector, SparseIVector, BitVector, RVector, IVector, CharVector, MixedVector
  };
  enum CopyMode : int32_t { View = 0, Copy = 1 };

  int32_t n = 0;
  int32_t refCount = 0;

  VectorSet() {}
  virtual ~VectorSet() {}
  VectorSet(const VectorSet&) = delete;
  VectorSet& operator=(const VectorSet&) = delete;

  virtual bool isEmpty() const { return n == 0; }
  virtual PatternType type() const = 0;
  virtual int vectorDim() const = 0;
  virtual bool asRVector(int i, double* out, int capacity) const = 0;
  virtual double ip(int i, int j) const = 0;
  virtual double ip(int i, VectorSet* other, int j) const = 0;
  virtual double sqrNorm(int i) const = 0;
  virtual double sqrDist(int i, int j) const = 0;
  virtual double sqrDist(int i, VectorSet* other, int j) const = 0;
  virtual double siml(int i, int j) const { return ip(i, j); }
  virtual double siml(int i, VectorSet* other, int j) const { return ip(i, other, j); }
  virtual double diss(int i, int j) const { return sqrDist(i, j); }
  // The medoid of the listed patterns, -1 for an empty list.
  virtual int findMean(const int* list, int count) const;
  virtual VectorSet* makeCopy() const = 0;
  // Mode 1: a copy of the listed patterns; mode 0: a view of them.
  virtual VectorSet* makeSubSet(const SubSet& subset, CopyMode mode) const = 0;
  virtual bool write(UOStream*) const { return false; }
  virtual bool writeBinary(OBinStream*) const { return false; }
  virtual void calculateNormSquares(bool) {}
  virtual bool compatibleWith(VectorSet* other) const { return other && other->type() == type(); }
  // A string array of the patterns' texts (a null value for a mixture).
  virtual Value* asValue() = 0;

  void addRef() { ++refCount; }
  void dropRef() {
    if (--refCount <= 0) delete this;
  }

  static const char* writePatternType(int type);
  // The text form of n patterns of one of the types 4..6 and 3.
  static VectorSet* create(UIStream* s, PatternType type, int n);
  static VectorSet* readBinary(IBinStream* s);
};

// A set of patterns of type T, with an optional cache of squared norms.
template <class T>
class PatternSet : public VectorSet {
 public:
  virtual const T& getVector(int i) const = 0;

  PatternType type() const override;
  int vectorDim() const override;
  bool asRVector(int i, double* out, int capacity) const override;
  double ip(int i, int j) const override;
  double ip(int i, VectorSet* other, int j) const override;
  double sqrNorm(int i) const override;
  double sqrDist(int i, int j) const override;
  double sqrDist(int i, VectorSet* other, int j) const override;
  VectorSet* makeCopy() const override;
  VectorSet* makeSubSet(const SubSet& subset, CopyMode mode) const override;
  bool write(UOStream* s) const override;
  bool writeBinary(OBinStream* s) const override;
  void calculateNormSquares(bool on) override;
  Value* asValue() override;

  bool hasCache() const { return hasCache_; }
  double cachedNorm(int i) const { return cache_[size_t(i)]; }

 protected:
  std::vector<double> cache_;
  bool hasCache_ = false;
};

// A view of chosen patterns of another set, which it keeps alive.
template <class T>
class PatternSubSet : public PatternSet<T> {
 public:
  PatternSubSet(PatternSet<T>* base, const SubSet& subset);
  ~PatternSubSet() override { base_->dropRef(); }
  const T& getVector(int i) const override { return base_->getVector(subset_.list[i]); }

 private:
  PatternSet<T>* base_;
  SubSet subset_;
};

// A set that owns its patterns.
template <class T>
class CArrayPatternSet : public PatternSet<T> {
 public:
  std::vector<T> patterns;

  explicit CArrayPatternSet(int count) : patterns(size_t(count > 0 ? count : 0)) { this->n = int32_t(patterns.size()); }
  const T& getVector(int i) const override { return patterns[size_t(i)]; }
};

// One weighted member of a mixture; holds a reference to its set.
struct VS_Element {
  VectorSet* set = nullptr;
  double weight = 1;
  int32_t dimension = 0;

  VS_Element() {}
  VS_Element(VectorSet* s, double w);
  VS_Element(const VS_Element& o);
  VS_Element& operator=(const VS_Element& o);
  ~VS_Element();
};

class MixedVectorSet : public VectorSet {
 public:
  std::vector<VS_Element> elements;

  PatternType type() const override { return MixedVector; }
  int vectorDim() const override;
  bool asRVector(int i, double* out, int capacity) const override;
  double ip(int i, int j) const override;
  double ip(int i, VectorSet* other, int j) const override;
  double sqrNorm(int i) const override;
  double sqrDist(int i, int j) const override;
  double sqrDist(int i, VectorSet* other, int j) const override;
  double siml(int i, int j) const override;
  double siml(int i, VectorSet* other, int j) const override;
  double diss(int i, int j) const override;
  VectorSet* makeCopy() const override;
  VectorSet* makeSubSet(const SubSet& subset, CopyMode mode) const override;
  bool writeBinary(OBinStream* s) const override;
  void calculateNormSquares(bool on) override;
  bool compatibleWith(VectorSet* other) const override;
  Value* asValue() override;

  // Reads the form after its type byte.
  static MixedVectorSet* createFromBinary(IBinStream* s);
};

#endif
