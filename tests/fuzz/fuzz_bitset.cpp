// Bit-set text.
#include <cstdint>

#include "util/kivbitset.h"
#include "foundation/kivstring.h"

// Hands the input over with its length, so it needs no closing NUL.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KivBitSet set;
  set.fromString(KivString(reinterpret_cast<char const*>(data), static_cast<int>(size)));
  return 0;
}
