/*
 * Identifies the other end of a connected socket from what the Linux kernel reports under /proc,
 * through SO_PEERCRED and through netlink socket diagnostics. For TCP, tcpPeer searches the socket
 * tables for the row that holds the connection with its two ends swapped; for a Unix socket,
 * unixPeer takes the credentials from the socket itself and asks diagnostics for the inode. That
 * inode is the key by which processHolds and holderOf match a process's descriptor links. Nothing
 * is kept between calls, and a look-up that fails yields an "unknown" value.
 */
#include "db/local_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An IPv4 address, also in the IPv6 form of a dual-stack socket.
bool ipv4Of(sockaddr const* a, in_addr& out) {
  if (a->sa_family == AF_INET) {
    out = reinterpret_cast<sockaddr_in const*>(a)->sin_addr;
    return true;
  }
  // The cast alone reads nothing; the family is tested before the mapped check touches the IPv6
  // bytes.
  auto const* six = reinterpret_cast<sockaddr_in6 const*>(a);
  if (a->sa_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) return false;
  // A mapped address is ::ffff:a.b.c.d, so the last 4 of its 16 bytes are the IPv4 address,
  // already in network order.
  std::memcpy(&out, six->sin6_addr.s6_addr + 12, 4);
  return true;
}

// An address of a kernel's table ("0100007F:0CEA": the address's 32-bit
// words as the kernel holds them, then the port); false when malformed.
bool tableAddress(char const* text, sockaddr_storage& a) {
  char const* colon = std::strchr(text, ':');
  // 8 hex digits are one word (IPv4) and 32 are four (IPv6). Refusing other lengths also keeps the
  // loop within the 16 bytes.
  if (!colon || (colon - text != 8 && colon - text != 32)) return false;
  int words = int(colon - text) / 8;
  unsigned char bytes[16];
  for (int k = 0; k < words; ++k) {
    char word[9] = {};
    std::memcpy(word, text + 8 * k, 8);
    char* end = nullptr;
    uint32_t w = uint32_t(std::strtoul(word, &end, 16));
    if (end != word + 8) return false;
    // Each word was printed as a host integer, so storing the parsed integer restores the network
    // order: on a little-endian machine 0100007F becomes the bytes 7F 00 00 01, which is
    // 127.0.0.1.
    std::memcpy(bytes + 4 * k, &w, 4);
  }
  char* end = nullptr;
  long port = std::strtol(colon + 1, &end, 16);
  if (end == colon + 1 || port < 0 || port > 0xffff) return false;
  a = sockaddr_storage{};
  if (words == 1) {
    auto& four = reinterpret_cast<sockaddr_in&>(a);
    four.sin_family = AF_INET;
    std::memcpy(&four.sin_addr, bytes, 4);
    // Unlike the address, the port is printed as a plain number (0CEA is 3306), so it needs htons.
    four.sin_port = htons(uint16_t(port));
  } else {
    auto& six = reinterpret_cast<sockaddr_in6&>(a);
    six.sin6_family = AF_INET6;
    std::memcpy(six.sin6_addr.s6_addr, bytes, 16);
    six.sin6_port = htons(uint16_t(port));
  }
  return true;
}

// Compares port and host instead of whole structures, so an IPv4 end listed in the IPv6 table
// still equals its plain IPv4 form.
bool sameEnd(sockaddr_storage const& a, sockaddr_storage const& b) {
  return tcpPortOf(a) == tcpPortOf(b) &&
         sameHostAddress(reinterpret_cast<sockaddr const*>(&a), reinterpret_cast<sockaddr const*>(&b));
}

// The socket of one table whose own address is `near` and whose peer's is `far`.
bool findInTable(char const* path, sockaddr_storage const& near, sockaddr_storage const& far, SocketPeer& peer) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "r"), std::fclose);
  if (!f) return false;
  char line[512];
  for (int n = 0; n < MAX_SOCKET_LINES && std::fgets(line, sizeof line, f.get()); ++n) {
    char own[64], other[64];
    long uid = -1;
    unsigned long inode = 0;
    // The skipped fields are the state, queues, timer, retransmits and timeout. The heading line
    // has no row number, so it converts nothing and is passed over like a malformed row.
    if (std::sscanf(line, " %*d: %63s %63s %*x %*s %*s %*s %ld %*d %lu", own, other, &uid, &inode) != 4) continue;
    sockaddr_storage o{}, t{};
    if (!tableAddress(own, o) || !tableAddress(other, t) || !sameEnd(o, near) || !sameEnd(t, far)) continue;
    peer.onThisMachine = true;
    peer.uid = uid;
    peer.inode = inode;
    return true;
  }
  return false;
}

// The size of the kernel's answer about one Unix socket, with room to spare.
constexpr size_t DIAG_REPLY_SIZE = 8192;

// The inode of the other end of a Unix socket, by the kernel's socket
// diagnostics, which any user may ask; 0 when they are not there.
unsigned long unixPeerInode(int socket) {
  struct stat own {};
  if (fstat(socket, &own) != 0) return 0;
  int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return 0;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  // The inode fstat gives for a socket is also the number diagnostics know it by.
  ask.request.udiag_ino = uint32_t(own.st_ino);
  ask.request.udiag_show = UDIAG_SHOW_PEER;
  // A cookie would tie the request to one particular socket object; this value tells the kernel
  // not to compare it.
  ask.request.udiag_cookie[0] = ask.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
  unsigned long inode = 0;
  std::unique_ptr<char[]> reply(new char[DIAG_REPLY_SIZE]);
  // Without a dump flag the request concerns one socket, so a single recv takes the answer. An
  // error reply has another message type, and unixPeerInodeOf turns it into 0.
  if (send(diag, &ask, sizeof ask, 0) == ssize_t(sizeof ask)) {
    ssize_t n = recv(diag, reply.get(), DIAG_REPLY_SIZE, 0);
    if (n > 0) inode = unixPeerInodeOf(reply.get(), size_t(n));
  }
  close(diag);
  return inode;
}

}  // namespace

// Walks the messages and, inside a diagnostics message, its attributes. Headers are copied out
// because the buffer need not be aligned for them. A length below its own header size or beyond
// the bytes left ends the walk with 0; this keeps reads inside the reply and makes each step move
// forward.
unsigned long unixPeerInodeOf(void const* reply, size_t size) {
  auto const* bytes = static_cast<char const*>(reply);
  for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
    nlmsghdr header;
    std::memcpy(&header, bytes + at, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) return 0;
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
      // The attributes follow the message, each aligned to 4 bytes.
      size_t end = at + header.nlmsg_len;
      // Both nlmsghdr and unix_diag_msg take 16 bytes, so the attributes of a message at offset 0
      // start at 32. A peer attribute has length 8: a 4-byte header, then the inode.
      for (size_t a = at + NLMSG_LENGTH(sizeof(unix_diag_msg)); a + sizeof(nlattr) <= end;) {
        nlattr attribute;
        std::memcpy(&attribute, bytes + a, sizeof attribute);
        if (attribute.nla_len < sizeof attribute || attribute.nla_len > end - a) return 0;
        if (attribute.nla_type == UNIX_DIAG_PEER && attribute.nla_len >= NLA_HDRLEN + sizeof(uint32_t)) {
          uint32_t inode = 0;
          std::memcpy(&inode, bytes + a + NLA_HDRLEN, sizeof inode);
          return inode;
        }
        // The stored length leaves out the padding: an attribute of length 5 is followed by the
        // next one 8 bytes on.
        a += NLA_ALIGN(attribute.nla_len);
      }
    }
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return 0;
}

std::string unixPeerPath(int socket) {
  sockaddr_un a{};
  socklen_t n = sizeof a;
  // For an unnamed peer the returned length ends before sun_path. A name that starts with a zero
  // byte is in Linux's abstract namespace and is no file path, so it gives an empty string too.
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sun_family != AF_UNIX ||
      n <= offsetof(sockaddr_un, sun_path) || !a.sun_path[0])
    return "";
  return std::string(a.sun_path, strnlen(a.sun_path, n - offsetof(sockaddr_un, sun_path)));
}

bool sameHostAddress(sockaddr const* a, sockaddr const* b) {
  in_addr x{}, y{};
  if (ipv4Of(a, x) || ipv4Of(b, y)) return ipv4Of(a, x) && ipv4Of(b, y) && x.s_addr == y.s_addr;
  return a->sa_family == AF_INET6 && b->sa_family == AF_INET6 &&
         std::memcmp(&reinterpret_cast<sockaddr_in6 const*>(a)->sin6_addr,
                     &reinterpret_cast<sockaddr_in6 const*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
}

int tcpPortOf(sockaddr_storage const& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in const&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 const&>(a).sin6_port);
  return 0;
}

std::string hostText(sockaddr_storage const& a) {
  // Stays "?" for a family that is neither IPv4 nor IPv6.
  char text[INET6_ADDRSTRLEN] = "?";
  if (a.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in const&>(a).sin_addr, text, sizeof text);
  else if (a.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 const&>(a).sin6_addr, text, sizeof text);
  return text;
}

SocketPeer tcpPeer(sockaddr_storage const& own, sockaddr_storage const& peer, char const* const* tables) {
  static char const* const kernel[2] = {"/proc/net/tcp", "/proc/net/tcp6"};
  if (!tables) tables = kernel;
  SocketPeer other;
  // A dual-stack server's end of an IPv4 connection shows in the IPv6 table.
  for (int k = 0; k < 2 && !other.onThisMachine; ++k) findInTable(tables[k], peer, own, other);
  return other;
}

SocketPeer unixPeer(int socket) {
  SocketPeer peer;
  ucred cred{};
  socklen_t n = sizeof cred;
  // A pid of 0 names no process visible from here, so the answer stays wholly unknown.
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0 || cred.pid <= 0) return peer;
  peer.onThisMachine = true;
  peer.pid = cred.pid;
  peer.uid = long(cred.uid);
  peer.inode = unixPeerInode(socket);
  return peer;
}

// Compares link texts: a socket's entry in the fd directory points to "socket:[inode]". UNREADABLE
// means the directory could not be opened, which also happens when the process has ended.
Holding processHolds(long pid, unsigned long inode) {
  if (pid <= 0 || !inode) return Holding::NO;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return Holding::UNREADABLE;
  std::string want = "socket:[" + std::to_string(inode) + "]";
  int n = 0;
  while (dirent* e = readdir(d.get())) {
    if (++n > MAX_PROCESS_FDS) return Holding::NO;
    char target[64];
    // readlinkat adds no closing zero, so k sets the length. A target cut at 63 characters cannot
    // match by mistake, since `want` has at most 29.
    ssize_t k = readlinkat(dirfd(d.get()), e->d_name, target, sizeof target - 1);
    if (k > 0 && std::string(target, size_t(k)) == want) return Holding::YES;
  }
  return Holding::NO;
}

long holderOf(unsigned long inode) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/proc"), closedir);
  if (!d || !inode) return 0;
  int n = 0;
  while (dirent* e = readdir(d.get())) {
    if (++n > MAX_PROCESSES) return 0;
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // The name must be digits to its end, which passes over entries such as "self". The first
    // match in directory order wins, although processes can share a socket after a fork; an
    // UNREADABLE one is passed over.
    if (pid > 0 && *end == 0 && processHolds(pid, inode) == Holding::YES) return pid;
  }
  return 0;
}

bool processUids(long pid, long uids[4]) {
  if (pid <= 0) return false;
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
  if (!f) return false;
  char line[256];
  while (std::fgets(line, sizeof line, f.get()))
    if (std::sscanf(line, "Uid: %ld %ld %ld %ld", uids, uids + 1, uids + 2, uids + 3) == 4) return true;
  return false;
}

// Falls back to "uid N" also when the entry does not fit the buffer; the unknown owner -1 becomes
// "uid -1".
std::string userName(long uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (uid >= 0 && getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}
