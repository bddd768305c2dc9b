/*
 * Makes sparse vectors usable from scripts: the value class with its operators, text and packet
 * forms, then the constructor functions and the method handlers. The operators translate
 * ESparseVectorRTError from the underlying vector into the script error of wrarer, and a null
 * result tells the caller that the operation failed. Both constructor functions try commonForms
 * first and then the argument patterns of their own kind. The method handlers find their object on
 * top of the interpreter's object stack through receiver, and one macro generates them for integer
 * and real vectors from shared templates.
 */
#include "numerics/sparsevectorvalue.h"

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "objects/argaccess.h"
#include "objects/runablevalues.h"
#include "session/results.h"
#include "util/kivbitset.h"
#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace nsSVec {

// The overloads let the templates below create the script scalar that fits the element type
// without a branch on V.
Value* newScalarOf(int v) { return new IntValue(v); }
Value* newScalarOf(double v) { return new RealValue(v); }

namespace {

// Big integers are left out because At converts the index with int32Of.
bool isInt(Value* v) { return isIntType(v) && !isBigInt(v); }

// A scalar operand of value type V: integers always (an integer vector
// refuses one past 32 bits), reals for the real vectors.
bool scalarOf(Value* v, int& out) { return isIntType(v) && int32Checked(v, out); }
bool scalarOf(Value* v, double& out) { return realOperand(v, out); }

// As with newScalarOf, the overload picks the script array class from the element type.
Value* newDense(const std::vector<int>& d) { return new IarrayValue(d.data(), int(d.size())); }
Value* newDense(const std::vector<double>& d) { return new RarrayValue(d.data(), int(d.size())); }

}  // namespace

// make receives just the vector, so the attribute list has to be copied separately.
template <class V>
Value* SparseVectorValue<V>::makeCopy() {
  SparseVectorValue<V>* copy = make(*vector);
  copy->attlist = copyAttList();
  return copy;
}

// The dimension, not the number of stored entries; both arguments are ignored.
template <class V>
int SparseVectorValue<V>::size(int, int) {
  return vector->dimension;
}

// The index may be an expression value, so it is resolved with getValue first. Reals and big
// integers are refused, and an index that the vector rejects by exception ends as a script error.
template <class V>
Value* SparseVectorValue<V>::At(Value* index, Interpreter*) {
  Value* i = index ? index->getValue(nullptr) : nullptr;
  if (!isInt(i)) return wrarer("");
  try {
    return newScalarOf(vector->at(int32Of(i)));
  } catch (ESparseVectorRTError const&) {
    return wrarer("");
  }
}

// Null means that there is nothing to compare with; a value of another type, including the other
// kind of sparse vector, is simply unequal.
template <class V>
Value* SparseVectorValue<V>::eq(Value* v) {
  if (!v || v->type == 0) return nullptr;
  if (v->type != type) return sharedLogical(false);
  return sharedLogical(SparseVector<int, V>::eq(*vector, *static_cast<SparseVectorValue<V>*>(v)->vector));
}

template <class V>
Value* SparseVectorValue<V>::neq(Value* v) {
  Value* r = eq(v);
  if (!r) return nullptr;
  // Compares addresses, not contents: this relies on sharedLogical handing out the same object for
  // the same truth value.
  return sharedLogical(r == sharedLogical(false));
}

// Builds a new vector and leaves both operands unchanged. The sizes are checked before the result
// is allocated, so a mismatch has nothing to free.
template <class V>
Value* SparseVectorValue<V>::elementWise(Value* v, typename SparseVector<int, V>::Op op) {
  if (!v || v->type != type) return wrarer("");
  const SparseVector<int, V>& other = *static_cast<SparseVectorValue<V>*>(v)->vector;
  try {
    SparseVector<int, V>::checkSizesMatch(*vector, other);
  } catch (ESparseVectorRTError const&) {
    return wrarer("");
  }
  SparseVectorValue<V>* r = make(SparseVector<int, V>());
  SparseVector<int, V>::helper(*vector, other, *r->vector, op);
  return r;
}

// The three binary operators take a vector of the same type; a scalar operand is refused here and
// handled by the assigning forms below.
template <class V>
Value* SparseVectorValue<V>::add(Value* v) {
  return elementWise(v, SparseVector<int, V>::ADD);
}
template <class V>
Value* SparseVectorValue<V>::sub(Value* v) {
  return elementWise(v, SparseVector<int, V>::SUB);
}
template <class V>
Value* SparseVectorValue<V>::mul(Value* v) {
  return elementWise(v, SparseVector<int, V>::MUL);
}

// Changes the vector in place and returns this. With a scalar the choice is just between MUL and
// adding, so a subtraction must come in as ADD with negate: v -= 3 runs as v += -3. SUB is meant
// for a vector operand.
template <class V>
Value* SparseVectorValue<V>::scalarOrVector(Value* v, typename SparseVector<int, V>::Op op, bool negate) {
  V x;
  try {
    if (v && v->type == type) {
      const SparseVector<int, V>& other = *static_cast<SparseVectorValue<V>*>(v)->vector;
      if (op == SparseVector<int, V>::ADD) *vector += other;
      else if (op == SparseVector<int, V>::SUB) *vector -= other;
      else *vector *= other;
      return this;
    }
    if (!scalarOf(v, x)) return wrarer("");
    if (negate) x = V(0) - x;
    if (op == SparseVector<int, V>::MUL) *vector *= x;
    else *vector += x;
  } catch (ESparseVectorRTError const&) {
    return wrarer("");
  }
  return this;
}

template <class V>
Value* SparseVectorValue<V>::addAssign(Value* v, Interpreter*) {
  return scalarOrVector(v, SparseVector<int, V>::ADD, false);
}
// A vector operand is subtracted directly; a scalar goes the way of addition with its sign
// changed.
template <class V>
Value* SparseVectorValue<V>::subAssign(Value* v, Interpreter*) {
  if (v && v->type == type) return scalarOrVector(v, SparseVector<int, V>::SUB, false);
  if (isIntType(v) && int64Of(v) == INT32_MIN) return wrarer("");  // its negation does not exist
  return scalarOrVector(v, SparseVector<int, V>::ADD, true);
}
template <class V>
Value* SparseVectorValue<V>::mulAssign(Value* v, Interpreter*) {
  return scalarOrVector(v, SparseVector<int, V>::MUL, false);
}

// Takes a scalar divisor only, converted to the element type first; an error raised by the
// division becomes a script error.
template <class V>
Value* SparseVectorValue<V>::divAssign(Value* v, Interpreter*) {
  V x;
  if (!scalarOf(v, x)) return wrarer("");
  try {
    *vector /= x;
  } catch (ESparseVectorRTError const&) {
    return wrarer("");
  }
  return this;
}

// Works on a copy, attributes included, so that this vector stays as it is. A null result of
// divAssign means failure, and the copy, still owned here, is deleted.
template <class V>
Value* SparseVectorValue<V>::div(Value* v) {
  Value* copy = makeCopy();
  if (copy->divAssign(v, nullptr)) return copy;
  delete copy;
  return nullptr;
}

template <class V>
Value* SparseVectorValue<V>::appendAssign(Value* v, bool, Interpreter*) {
  bool ok = false;
  // Both branches are compiled for either element type, which is why the casts are needed. The
  // test of the type code makes sure that the branch taken at run time is the one where V is the
  // item type of the array: ',' goes with an integer array, ';' with a real one. Any other pairing
  // is an error.
  if (type == ',' && v && v->type == 'I') {
    auto* a = static_cast<IarrayValue*>(v);
    ok = vector->appendArray(a->count(), reinterpret_cast<const V*>(a->items->items));
  } else if (type == ';' && v && v->type == 'R') {
    auto* a = static_cast<RarrayValue*>(v);
    ok = vector->appendArray(a->count(), reinterpret_cast<const V*>(a->items->items));
  }
  return ok ? this : wrarer("");
}

// A null or empty delimiter becomes a blank, and null letters become an empty string, so print and
// asStringValue can pass either.
template <class V>
KivString SparseVectorValue<V>::asString(char const* letters, char const* delimiter) {
  return vector->toString(":", delimiter && *delimiter ? delimiter : " ", letters ? letters : "");
}

template <class V>
void SparseVectorValue<V>::print() {
  show("", "", "", false);
}

template <class V>
Value* SparseVectorValue<V>::asStringValue(Interpreter*) {
  return new StringValue(asString(nullptr, nullptr));
}

// An unbounded vector has no definite length and a dimension of 0 gives no array, so both are
// argument errors. A dimension above SPARSE_MAX_DENSE is reported as a memory error before
// anything is allocated.
template <class V>
Value* SparseVectorValue<V>::denseArray() {
  if (vector->unbounded || vector->dimension == 0) return wrarer("");
  if (vector->dimension > SPARSE_MAX_DENSE) return wrmemer("");
  return newDense(vector->dense());
}

// Two 16-bit fields, type and subtype, make up the 4 bytes before the body. This must agree with
// what get_as_packet writes.
template <class V>
int SparseVectorValue<V>::get_packet_size() {
  return 4 + vector->sizeBinary();
}

// out must have room for get_packet_size() bytes. The body is written to a stream of its own and
// then copied behind the header.
template <class V>
void SparseVectorValue<V>::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  OBinStream body;
  vector->writeBinary(&body);
  memcpy(out + 4, body.data(), size_t(body.nofWrittenBytes()));
}

// Reads into a local vector and hands it over only on success, so a damaged packet leaves this
// value empty, not half filled. The 4 header bytes are skipped without being looked at.
template <class V>
bool SparseVectorValue<V>::from_bin_packet(PacketReader& in) {
  vector->clear();
  in.skip(4);
  if (!in.ok()) return in.fail();
  IBinStream body(in.position(), in.remaining());
  SparseVector<int, V> v;
  if (!v.readBinary(&body)) return in.fail();
  // The body was read through a second stream on the same bytes, so the packet reader has to be
  // moved past them by hand.
  in.skip(body.nofReadBytes());
  vector->drainData(v);
  return in.ok();
}

// The second parameter goes to asString as its letters and the third as its delimiter; the first
// and the last are ignored.
int SparseIVectorValue::show(char const*, char const* format, char const* separator, bool) {
  kivout.write(asString(format, separator));
  return 1;
}

// The member templates are defined in this source file, so they are instantiated here for the two
// element types to be available to other files.
template class SparseVectorValue<int>;
template class SparseVectorValue<double>;

}  // namespace nsSVec

using nsSVec::SparseIVectorValue;
using nsSVec::SparseRVectorValue;

namespace {

// The type codes of the integer and the real vector value, the same characters that appendAssign
// tests. The handlers compare them before each cast.
const char SIV = ',';
const char SRV = ';';

bool isNumber(Value* v) { return isIntType(v) || (v && v->type == 'r'); }

// A number argument as an index, size or item of an integer vector: a real
// is truncated; a number past 32 bits is refused with "integer overflow".
bool intArg(Value* v, int& out) {
  // The caller must have tested v with isNumber: whatever is not an integer is cast to RealValue.
  if (isIntType(v)) return int32Checked(v, out);
  if (!truncatesToInt32(static_cast<RealValue*>(v)->value, out)) return reportIntegerOverflow(), false;
  return true;
}
// A number argument as an item of a vector of V; a real vector takes all
// 64 bits of an integer.
bool numberArg(Value* v, int& out) { return intArg(v, out); }
bool numberArg(Value* v, double& out) { return realOperand(v, out); }

// The value a call argument stands for.
Value* valueOf(Value* v, Interpreter* in) { return v ? v->getValue(in) : nullptr; }

// A logical array of one bit per item, as a vector with value 1 at every
// true item; an empty unbounded vector for any other layout.
template <class V>
SparseVector<int, V> fromBits(Value* v) {
  SparseVector<int, V> r;
  auto* l = static_cast<LarrayValue*>(v);
  if (l->bitCount != 1) return r;
  KivBitSet* set = l->oneBitSet();
  int n = set->size();
  r.init(0, n, 0);
  for (int k = 0; k < n; ++k)
    if (set->intAt(k, 1)) r.addElement(k + 1, V(1));
  return r;
}

// Index and value arrays (equal lengths), made bounded with dim and zero
// when dim is given; refused unless the indices keep the order.
template <class V>
bool fromArrays(Value* idx, const V* values, int nValues, SparseVector<int, V>& r, int dim, V zero, bool bounded) {
  auto* ia = static_cast<IarrayValue*>(idx);
  if (ia->count() != nValues || (bounded && dim <= 0)) return false;
  r = SparseVector<int, V>(ia->count(), ia->items->items, values);
  // Dimension, zero and bound are set before isValid is called, so that the check sees the
  // finished vector.
  if (bounded) {
    r.dimension = dim;
    r.zero = zero;
    r.unbounded = false;
  }
  return r.isValid();
}

template <class V, class ValueClass>
Value* result(const SparseVector<int, V>& v) {
  return new ValueClass(v);
}

// The parts that both constructors share: none, a capacity, bits, text.
template <class V, class ValueClass>
bool commonForms(int argc, Value** argv, Interpreter* in, Value*& out) {
  // Returns true when the form was recognised, which is not the same as success: out is then the
  // new value or, after an error, null. False means that no error was raised and the caller should
  // try its own forms.
  if (argc == 0) {
    out = result<V, ValueClass>(SparseVector<int, V>(1));
    return true;
  }
  if (argc != 1) return false;
  Value* a = valueOf(argv[0], in);
  if (isNumber(a)) {
    int n = 0;
    // intArg has raised the error already, so out stays null.
    if (!intArg(a, n)) return true;
    // A number is just a capacity, so one above SPARSE_MAX_DIMENSION is cut down to it, while 0 or
    // less is an error.
    out = n > 0 ? result<V, ValueClass>(SparseVector<int, V>(std::min(n, SPARSE_MAX_DIMENSION))) : wrarer("");
    return true;
  }
  if (a && a->type == 'L') {
    out = result<V, ValueClass>(fromBits<V>(a));
    return true;
  }
  // A blob is left to the caller, because fSparseRVector reads it as a packed entry list.
  if (a && a->type == 's' && a->subtype != ST_BLOB) {
    SparseVector<int, V> v;
    out = v.fromString(a->asString(nullptr, nullptr)) ? result<V, ValueClass>(v) : wrarer("");
    return true;
  }
  return false;
}

// The packed entry list of a blob: count, then int32 index and int16 value.
bool fromPacked(const KivString& bytes, SparseRVector& r) {
  IBinStream in(bytes);
  int n;
  // Each entry takes 4 + 2 = 6 bytes, so a count of 3 needs 18 bytes after it. Testing this first
  // keeps a wrong count from driving the loop, and the 64-bit product cannot overflow.
  if (!in.read4(n) || n < 0 || int64_t(n) * 6 > in.remaining()) return false;
  for (int k = 0; k < n; ++k) {
    int index;
    short value;
    if (!in.read4(index) || !in.read2(value)) return false;
    r.indices.push_back(index);
    r.values.push_back(double(value));
  }
  return r.isValid();
}

// The receiver of a method call: the current object.
template <class ValueClass>
ValueClass* receiver(Interpreter* in, char code) {
  // The object whose method runs is on top of the stack. Null results for an empty stack or a
  // value of another type, so each handler tests for it before use.
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  Value* v = stack->items[stack->count - 1];
  return v && v->type == code ? static_cast<ValueClass*>(v) : nullptr;
}


}  // namespace

// After the common forms, the number of arguments and the type of the second decide: an integer
// array with a number is the dense form, two integer arrays are indices and values, and four
// arguments add dimension and zero. Three arguments match nothing and end in the error at the
// bottom.
Value* fSparseIVector(int argc, Value** argv, Interpreter* in) {
  Value* out = nullptr;
  if (commonForms<int, SparseIVectorValue>(argc, argv, in, out)) return out;
  Value* a = argc > 0 ? valueOf(argv[0], in) : nullptr;
  Value* b = argc > 1 ? valueOf(argv[1], in) : nullptr;
  if (!a || a->type != 'I' || !b) return wrarer("");
  auto* ia = static_cast<IarrayValue*>(a);
  SparseIVector v;
  if (argc == 2 && isNumber(b)) {
    // The dense form: entries equal to the zero are not stored.
    int zero = 0;
    if (!intArg(b, zero)) return nullptr;
    // The zero must be in place before the items are appended, since it decides which of them are
    // stored.
    v.init(0, 0, zero);
    if (!v.appendArray(ia->count(), ia->items->items)) return wrarer("");
    return new SparseIVectorValue(v);
  }
  if (b->type != 'I') return wrarer("");
  auto* vb = static_cast<IarrayValue*>(b);
  if (argc == 2) return fromArrays<int>(a, vb->items->items, vb->count(), v, 0, 0, false) ? new SparseIVectorValue(v) : wrarer("");
  if (argc == 4) {
    Value* d = valueOf(argv[2], in);
    Value* z = valueOf(argv[3], in);
    if (!isNumber(d) || !isNumber(z)) return wrarer("");
    int dim = 0, zero = 0;
    // The failed conversion has reported its own error, so null is returned without a second one.
    if (!intArg(d, dim) || !intArg(z, zero)) return nullptr;
    if (fromArrays<int>(a, vb->items->items, vb->count(), v, dim, zero, true)) return new SparseIVectorValue(v);
  }
  return wrarer("");
}

// Differs from the integer constructor in that it also takes an integer vector to convert and a
// blob of packed entries. The second argument must be a real array; there is no dense form with a
// number.
Value* fSparseRVector(int argc, Value** argv, Interpreter* in) {
  Value* out = nullptr;
  if (commonForms<double, SparseRVectorValue>(argc, argv, in, out)) return out;
  Value* a = argc > 0 ? valueOf(argv[0], in) : nullptr;
  if (argc == 1 && a && a->type == SIV) {
    SparseRVector r;
    convertSparseVectorType(*static_cast<SparseIVectorValue*>(a)->vector, r);
    return new SparseRVectorValue(r);
  }
  // Ordinary text has been dealt with by commonForms, so a string that arrives here is a blob.
  if (argc == 1 && a && a->type == 's') {
    SparseRVector r;
    return fromPacked(a->asString(nullptr, nullptr), r) ? new SparseRVectorValue(r) : wrarer("");
  }
  Value* b = argc > 1 ? valueOf(argv[1], in) : nullptr;
  if (!a || a->type != 'I' || !b || b->type != 'R') return wrarer("");
  auto* rb = static_cast<RarrayValue*>(b);
  SparseRVector v;
  if (argc == 2) return fromArrays<double>(a, rb->items->items, rb->count(), v, 0, 0, false) ? new SparseRVectorValue(v) : wrarer("");
  if (argc == 4) {
    Value* d = valueOf(argv[2], in);
    Value* z = valueOf(argv[3], in);
    if (!isNumber(d) || !isNumber(z)) return wrarer("");
    int dim = 0;
    double zero = 0;
    if (!intArg(d, dim) || !numberArg(z, zero)) return nullptr;
    if (fromArrays<double>(a, rb->items->items, rb->count(), v, dim, zero, true)) return new SparseRVectorValue(v);
  }
  return wrarer("");
}

namespace {

// The value is converted to the element type and the index to 32 bits, and nothing is added unless
// both succeed. The vector itself may still refuse the entry, which gives an argument error.
template <class V, class ValueClass>
Value* addElement(int argc, Value** argv, Interpreter* in, char code) {
  ValueClass* self = receiver<ValueClass>(in, code);
  if (!self || argc != 2) return wrarer("");
  Value* i = valueOf(argv[0], in);
  Value* x = valueOf(argv[1], in);
  if (!isNumber(i) || !isNumber(x)) return wrarer("");
  V value;
  int index = 0;
  if (!numberArg(x, value) || !intArg(i, index)) return nullptr;
  if (!self->vector->addElement(index, value)) return wrarer("");
  return voidResult(in);
}

// Goes through appendAssign, so the method accepts the same arrays as the operator; a null from
// there is passed on because the error is already raised.
template <class V, class ValueClass>
Value* appendArray(int argc, Value** argv, Interpreter* in, char code) {
  ValueClass* self = receiver<ValueClass>(in, code);
  if (!self || argc != 1) return wrarer("");
  if (!self->appendAssign(valueOf(argv[0], in), false, in)) return nullptr;
  return voidResult(in);
}

// Selects the function that pairwise calls.
enum Pairwise { IP, DIST1, SQRDIST, TANIMOTO };

// Receiver and argument must be of the same kind, as no conversion between integer and real
// vectors takes place. The class of the result follows the return type of the vector function,
// except for the Tanimoto distance, which is a real for both kinds.
template <class V, class ValueClass>
Value* pairwise(int argc, Value** argv, Interpreter* in, char code, Pairwise what) {
  ValueClass* self = receiver<ValueClass>(in, code);
  Value* other = argc == 1 ? valueOf(argv[0], in) : nullptr;
  if (!self || !other || other->type != code) return wrarer("");
  const SparseVector<int, V>& a = *self->vector;
  const SparseVector<int, V>& b = *static_cast<ValueClass*>(other)->vector;
  try {
    switch (what) {
      case IP: return nsSVec::newScalarOf(SparseVector<int, V>::ip(a, b));
      case DIST1: return nsSVec::newScalarOf(SparseVector<int, V>::dist1(a, b));
      case SQRDIST: return nsSVec::newScalarOf(SparseVector<int, V>::sqrDist(a, b));
      default: return new RealValue(SparseVector<int, V>::tanimotoDist(a, b));
    }
  } catch (ESparseVectorRTError const&) {
    return wrarer("");
  }
}

// Shared by the two norm handlers, squared choosing between sqrNorm and norm1; errors from the
// vector become script errors.
template <class V, class ValueClass>
Value* norm(int argc, Interpreter* in, char code, bool squared) {
  ValueClass* self = receiver<ValueClass>(in, code);
  if (!self || argc != 0) return wrarer("");
  try {
    return nsSVec::newScalarOf(squared ? self->vector->sqrNorm() : self->vector->norm1());
  } catch (ESparseVectorRTError const&) {
    return wrarer("");
  }
}

// The number of arguments is not looked at, unlike in the other handlers.
template <class V, class ValueClass>
Value* getZero(Interpreter* in, char code) {
  ValueClass* self = receiver<ValueClass>(in, code);
  if (!self) return wrarer("");
  return nsSVec::newScalarOf(self->vector->zero);
}

// Replaces the zero field alone; the entries already stored are not touched or compared with the
// new zero.
template <class V, class ValueClass>
Value* setZero(int argc, Value** argv, Interpreter* in, char code) {
  ValueClass* self = receiver<ValueClass>(in, code);
  Value* z = argc == 1 ? valueOf(argv[0], in) : nullptr;
  if (!self || !isNumber(z)) return wrarer("");
  V zero;
  if (!numberArg(z, zero)) return nullptr;
  self->vector->zero = zero;
  return voidResult(in);
}

}  // namespace

// Defines the ten method handlers of one kind. Kind goes into the function and class names, V is
// the element type, and Code is the type code that receiver checks, so the three arguments must
// belong together. A new method needs its template above and one wrapper here.
#define KIV_SPARSE_METHODS(Kind, V, Code)                                                            \
  Value* fSparse##Kind##VectorAddElement(int argc, Value** argv, Interpreter* in) {                  \
    return addElement<V, Sparse##Kind##VectorValue>(argc, argv, in, Code);                           \
  }                                                                                                  \
  Value* fSparse##Kind##VectorAppendArray(int argc, Value** argv, Interpreter* in) {                 \
    return appendArray<V, Sparse##Kind##VectorValue>(argc, argv, in, Code);                          \
  }                                                                                                  \
  Value* fSparse##Kind##VectorIP(int argc, Value** argv, Interpreter* in) {                          \
    return pairwise<V, Sparse##Kind##VectorValue>(argc, argv, in, Code, IP);                         \
  }                                                                                                  \
  Value* fSparse##Kind##VectorDist1(int argc, Value** argv, Interpreter* in) {                       \
    return pairwise<V, Sparse##Kind##VectorValue>(argc, argv, in, Code, DIST1);                      \
  }                                                                                                  \
  Value* fSparse##Kind##VectorSqrDist2(int argc, Value** argv, Interpreter* in) {                    \
    return pairwise<V, Sparse##Kind##VectorValue>(argc, argv, in, Code, SQRDIST);                    \
  }                                                                                                  \
  Value* fSparse##Kind##VectorTanimotoDist(int argc, Value** argv, Interpreter* in) {                \
    return pairwise<V, Sparse##Kind##VectorValue>(argc, argv, in, Code, TANIMOTO);                   \
  }                                                                                                  \
  Value* fSparse##Kind##VectorNorm1(int argc, Value**, Interpreter* in) {                            \
    return norm<V, Sparse##Kind##VectorValue>(argc, in, Code, false);                                \
  }                                                                                                  \
  Value* fSparse##Kind##VectorSqrNorm2(int argc, Value**, Interpreter* in) {                         \
    return norm<V, Sparse##Kind##VectorValue>(argc, in, Code, true);                                 \
  }                                                                                                  \
  Value* fSparse##Kind##VectorGetZero(int, Value**, Interpreter* in) {                               \
    return getZero<V, Sparse##Kind##VectorValue>(in, Code);                                          \
  }                                                                                                  \
  Value* fSparse##Kind##VectorSetZero(int argc, Value** argv, Interpreter* in) {                     \
    return setZero<V, Sparse##Kind##VectorValue>(argc, argv, in, Code);                              \
  }

// The first line produces names such as fSparseIVectorAddElement, the second the same set with R.
KIV_SPARSE_METHODS(I, int, SIV)
KIV_SPARSE_METHODS(R, double, SRV)
