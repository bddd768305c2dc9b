// printf formats over an integer, a real and a string.
#include <cstdint>

#include "fuzz_session.h"
#include "io/kivprint.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  KivString format(reinterpret_cast<char const*>(data), static_cast<int>(size));
  Value* args[4] = {new StringValue(format, VF_DEFAULT), new IntValue(-12345),
                    new RealValue(3.25e7), new StringValue(KivString("text"), VF_DEFAULT)};
  for (Value* a : args) a->incRef();
  KivString out;
  precPrintf(4, args, shell->interpreter, out, 0);
  char buffer[64];
  if (size + 3 <= sizeof buffer) {
    for (VType t : {VType('i'), VType('r'), VType('s')}) validFormat(format.c_str(), t, buffer);
  }
  for (Value* a : args) a->release();
  return 0;
}
