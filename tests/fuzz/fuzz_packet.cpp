// Value packets, as GETVAR, SETVAR and CALLFUNC receive them.
#include <cstdint>

#include "fuzz_session.h"
#include "values/packets.h"
#include "values/values.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  int used = 0;
  Value* v = value_from_packet(reinterpret_cast<char const*>(data), static_cast<int>(size), used,
                               shell->interpreter);
  if (v) {
    v->incRef();
    char* packet = nullptr;
    packet_from_value(packet, v);  // what was read can be written back
    delete[] packet;
    v->release();
  }
  return 0;
}
