// Daemon request framing: the bytes a client sends, read as frames until
// the connection ends, each payload parsed as a session request.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "session/dodechild.h"
#include "session/dodeframe.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) < 0) return 0;
  // Small inputs fit the socket buffer: written whole, then the end.
  size_t n = size < 65536 ? size : 65536;
  if (write(pair[0], data, n) != static_cast<ssize_t>(n)) n = 0;
  close(pair[0]);
  for (;;) {
    FrameReader reader(MAX_FIRST_REQUEST * 64);
    FrameReader::State s;
    do s = reader.step(pair[1]);
    while (s == FrameReader::HEADER || s == FrameReader::PAYLOAD);
    if (s != FrameReader::DONE) break;
    char const* argument = nullptr;
    int length = 0;
    parse_request(reader.payload.c_str(), reader.payload.length(), argument, length);
  }
  close(pair[1]);
  return 0;
}
