// The readers of sparse vectors: the binary form of each instance, the
// text form and the packed entry list of a blob given to sparseRVector.
// The first byte chooses the reader; the rest is its input.
#include <cstdint>

#include "fuzz_session.h"
#include "numerics/sparsevectorvalue.h"
#include "values/values.h"

namespace {

template <class V>
void binaryForm(char const* data, int size) {
  IBinStream in(data, size);
  SparseVector<int, V> v;
  if (!v.readBinary(&in)) {
    if (!v.isValid() || v.count() != 0) __builtin_trap();  // a failed read leaves an empty vector
    return;
  }
  OBinStream out;
  v.writeBinary(&out);
  v.toString(":", " ", "");
}

template <class V>
void textForm(char const* data, int size) {
  SparseVector<int, V> v;
  if (v.fromString(KivString(data, size))) v.toString(":", " ", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  char const* rest = reinterpret_cast<char const*>(data + 1);
  int n = static_cast<int>(size - 1);
  switch (data[0] % 5) {
    case 0: binaryForm<int>(rest, n); break;
    case 1: binaryForm<double>(rest, n); break;
    case 2: textForm<int>(rest, n); break;
    case 3: textForm<double>(rest, n); break;
    default: {
      KIVShell* shell = fuzzSession();
      Value* blob = newStringValue(KivString(rest, n), nullptr, ST_BLOB);
      blob->incRef();
      Value* args[1] = {blob};
      Value* v = fSparseRVector(1, args, shell->interpreter);
      if (v) {
        v->incRef();
        v->release();
      }
      blob->release();
      break;
    }
  }
  return 0;
}
