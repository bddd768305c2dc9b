// printf formats over an integer, a real and a string, then over a real
// taken from the 8 bytes after the format's first NUL byte (zeros when
// fewer follow), whose 17 significant digits must read back to it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_session.h"
#include "io/kivprint.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  KivString format(reinterpret_cast<char const*>(data), static_cast<int>(size));
  double real = 0;
  if (auto* nul = static_cast<uint8_t const*>(memchr(data, 0, size))) {
    size_t after = size - static_cast<size_t>(nul + 1 - data);
    memcpy(&real, nul + 1, after < sizeof real ? after : sizeof real);
  }
  Value* args[5] = {new StringValue(format, VF_DEFAULT), new IntValue(-12345), new RealValue(3.25e7),
                    new StringValue(KivString("text"), VF_DEFAULT), new RealValue(real)};
  for (Value* a : args) a->incRef();
  KivString out;
  precPrintf(5, args, shell->interpreter, out, 0);
  char buffer[64];
  if (size + 3 <= sizeof buffer) {
    for (VType t : {VType('i'), VType('r'), VType('s')}) validFormat(format.c_str(), t, buffer);
  }
  if (std::isfinite(real)) {
    Value* exact[2] = {new StringValue(KivString("%.17g"), VF_DEFAULT), new RealValue(real)};
    for (Value* a : exact) a->incRef();
    KivString text;
    if (!precPrintf(2, exact, shell->interpreter, text, 0) || strtod(text.c_str(), nullptr) != real) abort();
    for (Value* a : exact) a->release();
  }
  for (Value* a : args) a->release();
  return 0;
}
