// The process at the other end of a connection to this machine, as the
// kernel tells it to any local user: over TCP its tables of sockets give
// the other end's owner and inode, over a Unix socket SO_PEERCRED gives its
// process and owner. A process's descriptors are read only where the
// system lets this user read them.
#ifndef KIV_DB_LOCAL_PEER_H
#define KIV_DB_LOCAL_PEER_H

#include <sys/socket.h>

#include <cstddef>
#include <string>

// Whether two addresses name the same host; an IPv4 address in the IPv6
// form of a dual-stack socket counts as that IPv4 address.
bool sameHostAddress(sockaddr const* a, sockaddr const* b);
// The port of a TCP address; 0 for any other.
int tcpPortOf(sockaddr_storage const& a);
// The host part of an address as text ("127.0.0.1", "::1").
std::string hostText(sockaddr_storage const& a);

// The other end of a connected socket.
struct SocketPeer {
  bool onThisMachine = false;  // the kernel of this machine holds it
  unsigned long inode = 0;     // the other end's socket; 0 when unknown
  long pid = 0;                // the process at the other end; 0 when unknown
  long uid = -1;               // the other end's owner; -1 when unknown
};

// Bounds of the look-ups: lines of a table of sockets, descriptors of one
// process, processes looked at for a socket's holder.
constexpr int MAX_SOCKET_LINES = 1 << 20;
constexpr int MAX_PROCESS_FDS = 1 << 20;
constexpr int MAX_PROCESSES = 1 << 16;

// The other end of a TCP socket whose own address is `own` and whose
// peer's is `peer`, from the kernel's tables (`tables`: the IPv4 and the
// IPv6 table; /proc/net/tcp and /proc/net/tcp6 unless given). An end in
// neither is on another machine (or in another network namespace).
SocketPeer tcpPeer(sockaddr_storage const& own, sockaddr_storage const& peer, char const* const* tables = nullptr);
// The process at the other end of a Unix socket: the one that made the
// listening socket, and the inode of the other end's own socket where the
// kernel's socket diagnostics tell it.
SocketPeer unixPeer(int socket);
// The other end's inode in the kernel's answer (netlink messages) to a
// socket diagnostics request for a Unix socket's peer; 0 when it names none.
unsigned long unixPeerInodeOf(void const* reply, size_t size);
// The path of the Unix socket that `socket` is connected to; empty when unnamed.
std::string unixPeerPath(int socket);

enum class Holding { YES, NO, UNREADABLE };
// Whether the process holds the socket of that inode among its descriptors.
Holding processHolds(long pid, unsigned long inode);
// A process whose descriptors this user may read that holds the socket;
// 0 when none.
long holderOf(unsigned long inode);
// The user ids of a running process (real, effective, saved, file
// system); false when no such process shows.
bool processUids(long pid, long uids[4]);
// A user's name, or "uid N" when it has none.
std::string userName(long uid);

#endif
