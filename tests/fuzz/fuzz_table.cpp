// Table packet bodies (a class part of type 'T'), as archives, sockets and
// the daemon's variable requests carry them.
#include <cstdint>
#include <vector>

#include "fuzz_session.h"
#include "values/packets.h"
#include "values/values.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  // The frame: no attribute list, then the input as the class part.
  std::vector<char> packet(size + 1, 0);
  for (size_t k = 0; k < size; ++k) packet[k + 1] = static_cast<char>(data[k]);
  int used = 0;
  Value* v = value_from_packet(packet.data(), static_cast<int>(packet.size()), used, shell->interpreter);
  if (v) {
    v->incRef();
    char* out = nullptr;
    packet_from_value(out, v);  // what was read can be written back
    delete[] out;
    v->release();
  }
  return 0;
}
