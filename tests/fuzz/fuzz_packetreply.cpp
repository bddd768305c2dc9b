// Replies of a packet-socket peer: bit 0 of the first byte switches the
// cipher on, bit 1 makes a connect reply come first (read as Connect reads
// it; a packet is read only after a whole one); the rest arrives on the
// socket, followed by the peer's close.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz_session.h"
#include "foundation/cr_func.h"
#include "net/socket.h"
#include "values/values.h"

namespace {
// Kept below the socket buffer, so that the whole reply is written before
// it is read.
const size_t REPLY_MAX = 32768;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  if (size < 1 || size > REPLY_MAX) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int buffer = int(2 * REPLY_MAX);
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (write(pair[1], data + 1, size - 1) == ssize_t(size - 1)) {
    shutdown(pair[1], SHUT_WR);
    uint32_t key[8];
    packetKey(KivString("00112233445566778899AABBCCDDEEFF0123456789abcdef0123456789ABCDEF"), key);
    char reply[PACKET_REPLY_MAX + 1];
    int got = 0;
    if (!(data[0] & 2) || readConnectReply(pair[0], reply, 1, got) == CONNECT_REPLY_WHOLE) {
      PacketResult r = receivePacket(pair[0], (data[0] & 1) ? key : nullptr, 1, shell->interpreter);
      if (r.value) {
        r.value->incRef();
        r.value->release();
      }
    }
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
