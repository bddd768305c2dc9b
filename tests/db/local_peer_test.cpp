// The other end of a TCP connection read from tables of sockets in the
// kernel's form; the other end of a Unix socket as the kernel tells it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/local_peer.h"

namespace {

sockaddr_storage address(char const* host, int port) {
  sockaddr_storage a{};
  if (std::string(host).find(':') == std::string::npos) {
    auto& four = reinterpret_cast<sockaddr_in&>(a);
    four.sin_family = AF_INET;
    four.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &four.sin_addr);
  } else {
    auto& six = reinterpret_cast<sockaddr_in6&>(a);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(uint16_t(port));
    inet_pton(AF_INET6, host, &six.sin6_addr);
  }
  return a;
}

class TcpTables : public ::testing::Test {
 protected:
  // Index 0 is the IPv4 table and index 1 the IPv6 one. The pointers in `tables` point into these
  // strings, so they hold only until a path is assigned again; write() sets both together.
  std::string paths[2];
  char const* tables[2] = {};

  void write(std::string const& four, std::string const& six) {
    std::string const* texts[2] = {&four, &six};
    for (int k = 0; k < 2; ++k) {
      // mkstemp fills in the X's in place, so the template must be a writable array, and it is
      // declared inside the loop to give the second file a fresh one.
      char name[] = "/tmp/kiv-tcptable-XXXXXX";
      int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      std::string text =
          "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" +
          *texts[k];
      // The leading :: is needed because the fixture's own write() hides the system call of that
      // name.
      ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
      close(fd);
      paths[k] = name;
      tables[k] = paths[k].c_str();
    }
  }
  void TearDown() override {
    for (auto& p : paths)
      if (!p.empty()) unlink(p.c_str());
  }
};

// The client's own socket 127.0.0.1:50000 and the server's end
// 127.0.0.1:3306 (0x0CEA) owned by uid 102, inode 4242.
char const CLIENT_LINE[] =
    "   0: 0100007F:C350 0100007F:0CEA 01 00000000:00000000 00:00000000 00000000     0        0 1111 1 0 20 4 30 10 -1\n";
char const SERVER_LINE[] =
    "   1: 0100007F:0CEA 0100007F:C350 01 00000000:00000000 00:00000000 00000000   102        0 4242 1 0 20 4 30 10 -1\n";

TEST_F(TcpTables, TheOtherEndIsTheLineWithTheAddressesTurned) {
  write(std::string(CLIENT_LINE) + SERVER_LINE, "");
  // The caller's own end goes first and the other end second. The matching line has them the other
  // way round, so uid 102 and inode 4242 must come from SERVER_LINE, although CLIENT_LINE, with
  // uid 0 and inode 1111, stands before it.
  SocketPeer peer = tcpPeer(address("127.0.0.1", 50000), address("127.0.0.1", 3306), tables);
  EXPECT_TRUE(peer.onThisMachine);
  EXPECT_EQ(peer.uid, 102);
  EXPECT_EQ(peer.inode, 4242u);
}

TEST_F(TcpTables, AnEndInNeitherTableIsAnotherMachines) {
  // Only the client's own socket shows: the server is elsewhere.
  write(CLIENT_LINE, "");
  SocketPeer peer = tcpPeer(address("127.0.0.1", 50000), address("127.0.0.1", 3306), tables);
  EXPECT_FALSE(peer.onThisMachine);
  // Another port of the same address is another socket.
  write(std::string(CLIENT_LINE) + SERVER_LINE, "");
  EXPECT_FALSE(tcpPeer(address("127.0.0.1", 50001), address("127.0.0.1", 3306), tables).onThisMachine);
  EXPECT_FALSE(tcpPeer(address("127.0.0.2", 50000), address("127.0.0.1", 3306), tables).onThisMachine);
}

TEST_F(TcpTables, ADualStackServersEndShowsInTheIpv6Table) {
  // ::ffff:127.0.0.1 as the kernel writes it.
  write(CLIENT_LINE,
        "   0: 0000000000000000FFFF00000100007F:0CEA 0000000000000000FFFF00000100007F:C350 01 "
        "00000000:00000000 00:00000000 00000000   103        0 5151 1 0 20 4 30 10 -1\n");
  // The caller asks with plain IPv4 addresses, and the answer is in the second table. There the
  // mapped address is four words, each byte-reversed: 00000000, 00000000, FFFF0000, 0100007F.
  SocketPeer peer = tcpPeer(address("127.0.0.1", 50000), address("127.0.0.1", 3306), tables);
  EXPECT_TRUE(peer.onThisMachine);
  EXPECT_EQ(peer.uid, 103);
  EXPECT_EQ(peer.inode, 5151u);
}

TEST_F(TcpTables, Ipv6Loopback) {
  write("",
        "   0: 00000000000000000000000001000000:0CEA 00000000000000000000000001000000:C350 01 "
        "00000000:00000000 00:00000000 00000000   104        0 6161 1 0 20 4 30 10 -1\n");
  SocketPeer peer = tcpPeer(address("::1", 50000), address("::1", 3306), tables);
  EXPECT_TRUE(peer.onThisMachine);
  EXPECT_EQ(peer.uid, 104);
  // The ports are the same as in the ::1 line, so this shows that the address is compared too and
  // that IPv4 loopback is not taken for IPv6 loopback.
  EXPECT_FALSE(tcpPeer(address("127.0.0.1", 50000), address("127.0.0.1", 3306), tables).onThisMachine);
}

// The first line has the right addresses but ends before uid and inode, and the second has a Z
// among the hex digits of its local address. The lookup must pass over both and still reach the
// good third line.
TEST_F(TcpTables, MalformedLinesAreSkipped) {
  write("   0: 0100007F:0CEA 0100007F:C350 01\n   1: 0100007Z:0CEA 0100007F:C350 01 00000000:00000000 "
        "00:00000000 00000000   102        0 4242\n" + std::string(SERVER_LINE),
        "");
  SocketPeer peer = tcpPeer(address("127.0.0.1", 50000), address("127.0.0.1", 3306), tables);
  EXPECT_TRUE(peer.onThisMachine);
  EXPECT_EQ(peer.inode, 4242u);
}

// A connected pair of Unix sockets, the listening one bound at a path.
class UnixPair : public ::testing::Test {
 protected:
  std::string path;
  // -1 marks a descriptor not opened yet, so TearDown can close just what SetUp got as far as
  // opening.
  int listener = -1, client = -1, server = -1;

  void SetUp() override {
    char dir[] = "/tmp/kiv-unixpeer-XXXXXX";
    // bind creates the socket file itself and fails if the path exists, so the fixture makes a
    // fresh directory rather than a fresh file. The resulting path is 31 characters, well within
    // sun_path.
    ASSERT_NE(mkdtemp(dir), nullptr);
    path = std::string(dir) + "/s.sock";
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    client = socket(AF_UNIX, SOCK_STREAM, 0);
    // One thread can play both ends because connect on a Unix stream socket finishes once the
    // connection is queued at the listener, before accept takes it.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
  }
  void TearDown() override {
    for (int fd : {client, server, listener})
      if (fd >= 0) close(fd);
    unlink(path.c_str());
    // rmdir removes only an empty directory, so the socket file has to be unlinked first. The part
    // of the path before its last slash is the directory.
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};

TEST_F(UnixPair, TheOtherEndIsTheAcceptedSocket) {
  SocketPeer peer = unixPeer(client);
  EXPECT_TRUE(peer.onThisMachine);
  // This process holds both ends, so the peer's pid and effective uid are its own. The inode tells
  // the ends apart: it must be the accepted socket's, not the client's.
  EXPECT_EQ(peer.pid, long(getpid()));
  EXPECT_EQ(peer.uid, long(geteuid()));
  struct stat accepted {};
  ASSERT_EQ(fstat(server, &accepted), 0);
  EXPECT_EQ(peer.inode, (unsigned long)accepted.st_ino);
  EXPECT_EQ(processHolds(getpid(), peer.inode), Holding::YES);
  // The accepted socket carries the path its listener was bound to, while the client was never
  // bound.
  EXPECT_EQ(unixPeerPath(client), path);
  // The accepting end's peer has no name.
  EXPECT_EQ(unixPeerPath(server), "");
}

// A kernel's answer: one message about a socket, with `attributes` after it.
std::vector<char> diagReply(std::vector<std::pair<int, uint32_t>> const& attributes, int type = SOCK_DIAG_BY_FAMILY) {
  // The vector starts with zeroed room for the netlink header and the socket message; attributes
  // are appended behind them.
  std::vector<char> reply(NLMSG_LENGTH(sizeof(unix_diag_msg)));
  for (auto const& [kind, value] : attributes) {
    // nla_len counts the attribute's header and value without padding, 4 + 4 = 8 here, while the
    // buffer grows by the aligned size.
    nlattr a{uint16_t(NLA_HDRLEN + sizeof value), uint16_t(kind)};
    size_t at = reply.size();
    reply.resize(at + NLA_ALIGN(a.nla_len));
    std::memcpy(reply.data() + at, &a, sizeof a);
    std::memcpy(reply.data() + at + NLA_HDRLEN, &value, sizeof value);
  }
  // The header is written last because it holds the total length, known only once the attributes
  // are in place.
  nlmsghdr header{uint32_t(reply.size()), uint16_t(type), 0, 0, 0};
  std::memcpy(reply.data(), &header, sizeof header);
  return reply;
}

TEST(UnixDiag, ThePeerAttributeGivesTheInode) {
  // The queue-length attribute comes first, so the reader must step over a kind it does not want
  // instead of taking the first value.
  std::vector<char> reply = diagReply({{UNIX_DIAG_RQLEN, 7}, {UNIX_DIAG_PEER, 4242}});
  EXPECT_EQ(unixPeerInodeOf(reply.data(), reply.size()), 4242u);
  // No peer, an error message, a cut or overlong length: none.
  reply = diagReply({{UNIX_DIAG_RQLEN, 7}});
  EXPECT_EQ(unixPeerInodeOf(reply.data(), reply.size()), 0u);
  reply = diagReply({{UNIX_DIAG_PEER, 4242}}, NLMSG_ERROR);
  EXPECT_EQ(unixPeerInodeOf(reply.data(), reply.size()), 0u);
  reply = diagReply({{UNIX_DIAG_PEER, 4242}});
  // The header still states the full length, but one byte less is handed over, so the message
  // claims more than the buffer holds.
  EXPECT_EQ(unixPeerInodeOf(reply.data(), reply.size() - 1), 0u);
  uint16_t overlong = 0xfff0;
  // This overwrites nla_len, the first field of the attribute, with 65520, far beyond the end of
  // the reply.
  std::memcpy(reply.data() + NLMSG_LENGTH(sizeof(unix_diag_msg)), &overlong, sizeof overlong);
  EXPECT_EQ(unixPeerInodeOf(reply.data(), reply.size()), 0u);
}

TEST(LocalPeer, UserNames) {
  EXPECT_EQ(userName(0), "root");
  // A uid without an account falls back to its number as text; the test relies on the machine
  // having no user 987654.
  EXPECT_EQ(userName(987654), "uid 987654");
}

}  // namespace
