#include "builtins/kdfu_arrays.h"

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

bool isVoid(Value* a) { return !a || a->type == 0; }

// The value an argument stands for (a variable's value).
Value* valueOf(Value* a, Interpreter* in) { return a ? a->getValue(in) : nullptr; }

// A conversion answer fit to hand back: the argument itself comes back as
// a copy, so the call's result never aliases the caller's value.
Value* ownResult(Value* r, Value* source) {
  if (r != source || !r) return r;
  --r->refcount;
  return r->makeCopy();
}

ClassValue* classOf(Value* v) { return v && v->type == 'x' ? dynamic_cast<ClassValue*>(v) : nullptr; }

// A value held until it is handed over; let go on any other way out, an
// exception included.
class Held {
 public:
  explicit Held(Value* v) : v(v->incRef()) {}
  ~Held() {
    if (v) v->release();
  }
  Held(Held const&) = delete;
  Held& operator=(Held const&) = delete;
  Value* get() const { return v; }
  Value* handOver() {  // with count 0
    Value* r = v;
    v = nullptr;
    --r->refcount;
    return r;
  }

 private:
  Value* v;
};

// The held collection with n copies of fill appended (null values when
// fill is null), handed over; null when an interrupt stopped the filling.
// A count beyond what memory holds is refused before anything is made.
Value* filled(Held& c, int n, Value* fill) {
  CollectionValue* items = static_cast<CollectionValue*>(c.get());
  checkGrowth(n, items->itemBytes());
  return items->appendCopies(n, fill) ? c.handOver() : nullptr;
}

// n instances of the class, the first new and the others its copies; null
// after a message when the class makes none.
Value* instances(ClassValue* cls, int n, Interpreter* in) {
  Held result(new ArrayValue(cls->code, VF_DEFAULT));
  if (n <= 0) return result.handOver();
  checkGrowth(n, static_cast<ArrayValue*>(result.get())->itemBytes());
  Value* made = cls->makeInstance(in, 0, RW_DEFAULT);
  if (!made) return kiv_wrer("can not create instance of '%s'\n", cls->name.c_str());
  Held first(made);
  static_cast<ArrayValue*>(result.get())->Insert(made, "", -1, false);
  return filled(result, n - 1, made);
}

}  // namespace

// ---------------------------------------------------------------------------
// sarray

Value* fSarray_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new SarrayValue(0, "", VF_DEFAULT);
  if (argc != 1 || isVoid(argv[0])) return wrarer("");
  Value* v = valueOf(argv[0], in);
  return ownResult(v->asSarrayValue(in), v);
}

Value* fSarray_is(int argc, Value** argv, Interpreter* in) {
  int n = 0;
  KivString text("");
  if (!gefuar(0, argv, argc, in, "is", &n, &text) || n < 0) return wrarer("");
  checkGrowth(n, SarrayValue::ItemBytes + text.length());
  return new SarrayValue(n, text.c_str(), VF_DEFAULT);
}

// ---------------------------------------------------------------------------
// larray

Value* fLarray(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new LarrayValue((short)1, VF_DEFAULT);
  Value* first = valueOf(argv[0], in);
  Value* second = argc > 1 ? valueOf(argv[1], in) : nullptr;
  if (argc > 2 || isVoid(first)) return wrarer("");
  if (argc == 2 || first->type == 'i' || first->type == 'r') {
    int size = 0;
    if (!gefuar(0, argv, 1, in, "i", &size) || size < 0) return wrarer("");
    checkGrowth(size, LarrayValue::ItemBytes);
    if (isVoid(second)) return new LarrayValue(size, 0, (short)1, VF_DEFAULT);
    if (second->type == 'l') {
      LogicalValue* l = static_cast<LogicalValue*>(second);
      if (l->count <= 0) return wrarer("");
      return new LarrayValue(size, l, VF_DEFAULT);
    }
    int bits = 0;
    if (!gefuar(1, argv, 2, in, "i", &bits) || bits <= 0 || bits > 32767) return wrarer("");
    return new LarrayValue(size, 0, (short)bits, VF_DEFAULT);
  }
  if (first->type == 's' && first->subtype != ST_BLOB)
    return new LarrayValue(first->asString(nullptr, nullptr), (short)1, VF_DEFAULT);
  // A conversion that fails has said why.
  return ownResult(first->asLarrayValue(in), first);
}

// ---------------------------------------------------------------------------
// array

Value* fArray_(int argc, Value**, Interpreter*) {
  if (argc != 0) return wrarer("");
  return new ArrayValue('0', VF_DEFAULT);
}

Value* fArray_v(int argc, Value** argv, Interpreter* in) {
  if (argc != 1 || isVoid(argv[0])) return wrarer("");
  Value* v = valueOf(argv[0], in);
  Value* r = ownResult(v->asArrayValue(in, 0), v);
  return r ? r : wrcnver(v);
}

Value* fArray_vi(int argc, Value** argv, Interpreter* in) {
  int n = 0;
  Value* v = nullptr;
  if (!gefuar(0, argv, argc, in, "_i", &v, &n) || isVoid(v) || n < 0) return wrarer("");
  if (ClassValue* cls = classOf(v)) return instances(cls, n, in);
  // Each count is refused, as the class's own constructor refuses it,
  // before anything is made.
  switch (v->type) {
    case 'i':
      if (v->subtype == ST_BIGINT) break;
      checkGrowth(n, IarrayValue::ItemBytes);
      return new IarrayValue(n, int32Of(v), VF_DEFAULT);
    case 'l':
      checkGrowth(n, LarrayValue::ItemBytes);
      return new LarrayValue(n, static_cast<LogicalValue*>(v), VF_DEFAULT);
    case 'r':
      checkGrowth(n, RarrayValue::ItemBytes);
      return new RarrayValue(n, static_cast<RealValue*>(v)->value, VF_DEFAULT);
    case 's': {
      KivString text = v->asString(nullptr, nullptr);
      checkGrowth(n, SarrayValue::ItemBytes + text.length());
      return new SarrayValue(n, text.c_str(), VF_DEFAULT);
    }
    default: break;
  }
  Held result(new ArrayValue(v->type, VF_DEFAULT));
  return filled(result, n, v);
}

Value* fArray_c_(int argc, Value** argv, Interpreter* in) {
  Value* type = nullptr;
  Value* source = nullptr;
  if (!gefuar(0, argv, argc, in, "__", &type, &source)) return wrarer("");
  ClassValue* cls = classOf(type);
  if (!cls || isVoid(source) || !source->isArray()) return wrarer("");
  return constructEach(source, cls, in);
}

Value* fArray_ci(int argc, Value** argv, Interpreter* in) {
  Value* type = nullptr;
  int n = 0;
  if (!gefuar(0, argv, argc, in, "_i", &type, &n)) return wrarer("");
  ClassValue* cls = classOf(type);
  if (!cls) return wrarer("");
  return instances(cls, n, in);
}

// ---------------------------------------------------------------------------
// collection

Value* fCollection(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  if (argc != 1 || isVoid(argv[0])) return wrarer("");
  Value* v = valueOf(argv[0], in);
  Value* r = ownResult(v->asCollectionValue(in), v);
  if (r && r->type != '0') return r;
  releaseTemp(r);
  return wrcnver(v);
}

Value* fCollection_i(int argc, Value** argv, Interpreter* in) {
  int n = 0;
  if (!gefuar(0, argv, argc, in, "i", &n) || n < 0) return wrarer("");
  Held c(new CollectionValue());
  return filled(c, n, nullptr);
}

// With a word (crypt) the keys and values are decoded twice.
Value* fCollection_s(int argc, Value** argv, Interpreter* in) {
  KivString query("");
  int word = 0;
  if (!gefuar(0, argv, argc, in, "sw", &query, &word)) return wrarer("");
  bool twice = argc > 1 && !isVoid(argv[1]);
  return new CollectionValue(query.c_str(), twice, VF_DEFAULT);
}

// ---------------------------------------------------------------------------
// table and selection

Value* fTable(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new TableValue(VF_DEFAULT);
  if (argc != 1 || isVoid(argv[0])) return wrarer("");
  Value* v = valueOf(argv[0], in);
  return ownResult(v->asTableValue(in), v);
}

// With a word (crypt) the names and values are decoded twice.
Value* fTable_s(int argc, Value** argv, Interpreter* in) {
  KivString query("");
  int word = 0;
  if (!gefuar(0, argv, argc, in, "sw", &query, &word)) return wrarer("");
  bool twice = argc > 1 && !isVoid(argv[1]);
  return new TableValue(query.c_str(), twice ? 1 : 0, VF_DEFAULT);
}

Value* fSelection(int argc, Value** argv, Interpreter*) {
  if (argc != 1 || !argv[0] || argv[0]->type != 'y') return wrarer("selection");
  return argv[0];
}
