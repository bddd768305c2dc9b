// Script text through the compiler and the interpreter.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  // The session's source list keeps every text, as it does for requests.
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  shell->runBuffer(shell->interpreter, nullptr, "fuzz", text, -1, true, nullptr);
  free(text);
  return 0;
}
