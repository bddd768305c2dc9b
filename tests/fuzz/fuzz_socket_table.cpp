// The kernel's tables of TCP sockets as the MySQL driver reads them to find
// the other end of its connection: the input is the IPv4 table, its first
// half also the IPv6 one; and the whole input as the kernel's answer about
// the other end of a Unix socket.
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "db/local_peer.h"

namespace {

std::string tableFile(uint8_t const* data, size_t size) {
  char name[] = "/tmp/kiv-fuzz-tcp-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  ssize_t written = size ? write(fd, data, size) : 0;
  close(fd);
  return written == ssize_t(size) ? name : "";
}

sockaddr_storage loopback(int port) {
  sockaddr_storage a{};
  auto& four = reinterpret_cast<sockaddr_in&>(a);
  four.sin_family = AF_INET;
  four.sin_port = htons(uint16_t(port));
  four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string four = tableFile(data, size), six = tableFile(data, size / 2);
  if (!four.empty() && !six.empty()) {
    char const* tables[2] = {four.c_str(), six.c_str()};
    SocketPeer peer = tcpPeer(loopback(50000), loopback(3306), tables);
    volatile long seen = peer.uid + long(peer.inode);
    (void)seen;
  }
  volatile unsigned long inode = unixPeerInodeOf(data, size);
  (void)inode;
  if (!four.empty()) unlink(four.c_str());
  if (!six.empty()) unlink(six.c_str());
  return 0;
}
