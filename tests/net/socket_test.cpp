// The socket helpers and the packet-socket handlers: the packet bytes over a
// local stream pair, the bounded reply reader against hostile replies, and
// the request helpers against the Python peers on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cr_func.h"
#include "net/tcp_comm.h"
#include "socket_fixture.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Appends one char at a time, so zero bytes survive; building the string from a C literal would
// stop at the first of them.
std::string bytes(std::vector<int> const& v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

// Loops because a stream may hand over fewer bytes than asked for. It blocks until n bytes have
// come or the stream ends, so while the other end is open a caller must ask for no more than it
// expects.
std::string readAvailable(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, &s[got], n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  s.resize(got);
  return s;
}

// The ASSERT returns from this helper only, so after a failed or partial write the calling test
// goes on. It also forces the void return type.
void writeAll(int fd, std::string const& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }

// Packs the type in byte 0 and the length in bytes 1 to 4, lowest byte first, leaving bytes 5 to 7
// zero. A length of 16 gives 10 00 00 00, and -1 gives four FF bytes.
std::string header(int type, int32_t length) {
  std::string h(8, '\0');
  h[0] = char(type);
  for (int i = 0; i < 4; ++i) h[1 + i] = char((uint32_t(length) >> (8 * i)) & 0xFF);
  return h;
}

// Sixty-four hex digits, eight for each of the eight words packetKey fills, in both upper and
// lower case.
char const* const KEY = "00112233445566778899AABBCCDDEEFF0123456789abcdef0123456789ABCDEF";

TEST(PacketFormTest, RequestAndKey) {
  char request[PACKET_REQUEST_SIZE];
  // The filler makes sure that the zeros checked below were written by packetRequest and were not
  // in the buffer by chance.
  std::memset(request, 0x55, sizeof request);
  packetRequest(request, REQUEST_RECONNECT, KivString("S42"));
  EXPECT_EQ(std::string(request, 5), bytes({2, 'S', '4', '2', 0}));
  for (int i = 5; i < PACKET_REQUEST_SIZE; ++i) EXPECT_EQ(request[i], 0) << i;
  // The buffer still holds "S42" from the reconnect, so this also checks that an empty id wipes
  // older text.
  packetRequest(request, REQUEST_CONNECT, KivString(""));
  for (int i = 1; i < PACKET_REQUEST_SIZE; ++i) EXPECT_EQ(request[i], 0) << i;
  EXPECT_EQ(request[0], 1);

  uint32_t key[8];
  // Digits pair into bytes and the first byte is the lowest: "0a" gives 0x0A, "1B" gives 0x1B,
  // "zz" gives 0, which makes 0x00001B0A.
  packetKey(KivString("0a1Bzz"), key);  // other characters and missing digits count as 0
  EXPECT_EQ(key[0], 0x00001B0Au);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(key[i], 0u);
  packetKey(KivString(KEY), key);
  EXPECT_EQ(key[0], 0x33221100u);
  // The last eight digits, 89ABCDEF, are the bytes 89 AB CD EF, read with the lowest first.
  EXPECT_EQ(key[7], 0xEFCDAB89u);
}

class PacketSocketTest : public SocketTest {
 protected:
  // Connects the instance to fds[0] while the test plays the peer on fds[1]. The three steps go
  // together: the descriptor is adopted, and the fields name it and say that it is connected. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    SocketTest::SetUp();
    kboxinit();
    k = instance("kivsocket");
    ASSERT_NE(k, nullptr);
    pair(fds);
    adoptDescriptor(k, fds[0]);
    setIntField(k, "socket", fds[0]);
    setLogField(k, "connected", true);
    output();
  }
  Value* k = nullptr;
  int fds[2];
};

TEST_F(PacketSocketTest, SendPadsClassPacketsToWholeBlocks) {
  // An integer's class packet is 8 bytes: no padding.
  EXPECT_EQ(call(k, fSOCKET_Send, {keep(new IntValue(7))}), sharedLogical(true));
  // The header announces 8 bytes. The body is the type letter 'i' (0x69) padded to four bytes,
  // then the value 7, lowest byte first.
  EXPECT_EQ(readAvailable(fds[1], 16), header(0, 8) + bytes({0x69, 0, 0, 0, 7, 0, 0, 0}));
  // A string of five characters makes 13 bytes, sent as 16 with zeros.
  Value* text = keep(new StringValue("abcde"));
  // Eight bytes of type and length plus the five characters.
  ASSERT_EQ(text->get_packet_size(), 13);
  // The check compares pointers, so it holds only because the handler returns the shared logical
  // itself and not a new value that is also true.
  EXPECT_EQ(call(k, fSOCKET_Send, {text}), sharedLogical(true));
  // 0x73 is 's' and the 5 is the true text length. The header below announces the padded 16, so
  // the reader needs this inner length to drop the three zeros.
  std::string plain = bytes({0x73, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0});
  EXPECT_EQ(readAvailable(fds[1], 24), header(0, 16) + plain);

  // Enciphered: the header stays in clear, the body is the OFB of the plain.
  EXPECT_EQ(call(k, fSOCKET_SetEncryptionOn, {keep(new StringValue("gostofb")), keep(new StringValue(KEY))}),
            in->voidValue);
  EXPECT_EQ(call(k, fSOCKET_Send, {text}), sharedLogical(true));
  uint32_t key[8];
  packetKey(KivString(KEY), key);
  // The expected bytes are worked out apart from the handler: two blocks of 8 bytes cover the 16,
  // starting from PACKET_IV.
  std::string wire(16, '\0');
  gostofb(plain.data(), &wire[0], 2, PACKET_IV, key);
  // Without this, a cipher that left the bytes unchanged would let the next check pass.
  EXPECT_NE(wire, plain);
  EXPECT_EQ(readAvailable(fds[1], 24), header(0, 16) + wire);

  // A value without a packet form, and no value at all.
  EXPECT_EQ(call(k, fSOCKET_Send, {}), nullptr);
  // A handler that refuses its arguments returns nullptr and prints the reason, so the tests check
  // both.
  EXPECT_NE(output().find("Invalid params for SOCKET.Send"), std::string::npos);
}

TEST_F(PacketSocketTest, ReceiveDecipherAndState) {
  // State gives 1 when connected with nothing waiting, 2 once bytes have arrived, and 0 after the
  // connection is gone, as the logout test shows.
  EXPECT_EQ(int32Of(keep(call(k, fSOCKET_State, {}))), 1);
  // Unlike the body that Send writes, this one has a byte ahead of the class packet: 'i' stands at
  // offset 1 and the 42 at offset 5. Zeros fill it up to 16.
  std::string full = bytes({0, 0x69, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  writeAll(fds[1], header(0, 16) + full);
  EXPECT_EQ(int32Of(keep(call(k, fSOCKET_State, {}))), 2);
  Value* v = keep(call(k, fSOCKET_Receive, {keep(new IntValue(5))}));
  EXPECT_EQ(v->type, 'i');
  EXPECT_EQ(int32Of(v), 42);

  call(k, fSOCKET_SetEncryptionOn, {keep(new StringValue("gostofb")), keep(new StringValue(KEY))});
  uint32_t key[8];
  packetKey(KivString(KEY), key);
  std::string wire = full + "xyz";  // a tail shorter than a block stays as it is
  // OFB uses the same operation both ways, so gostofb can play the sending peer here. It covers
  // two blocks, 16 of the 19 bytes, and leaves "xyz" in clear.
  gostofb(full.data(), &wire[0], 2, PACKET_IV, key);
  writeAll(fds[1], header(0, 19) + wire);
  v = keep(call(k, fSOCKET_Receive, {}));
  EXPECT_EQ(int32Of(v), 42);
}

TEST_F(PacketSocketTest, LogoutAndGoodbyeCloseTheDescriptor) {
  // A logout packet has no body. Its zero length is accepted, while the same length with type 0 is
  // refused as a bad length in the table of hostile replies.
  writeAll(fds[1], header(PACKET_LOGOUT, 0));
  EXPECT_EQ(call(k, fSOCKET_Receive, {}), in->voidValue);
  // The handler has closed fds[0]. Left in the list, the number would be closed again in TearDown,
  // when it might belong to another open file.
  opened.erase(std::find(opened.begin(), opened.end(), fds[0]));
  EXPECT_FALSE(logField(k, "connected", in));
  EXPECT_EQ(intField(k, "socket", in), 0);
  EXPECT_EQ(call(k, fSOCKET_Send, {keep(new IntValue(1))}), nullptr);
  EXPECT_NE(output().find("Not connected"), std::string::npos);
  EXPECT_EQ(int32Of(keep(call(k, fSOCKET_State, {}))), 0);

  int other[2];
  pair(other);
  // The first descriptor is gone, so the instance is wired to a new pair by the same three steps
  // as in SetUp.
  adoptDescriptor(k, other[0]);
  setIntField(k, "socket", other[0]);
  setLogField(k, "connected", true);
  writeAll(other[1], header(PACKET_GOODBYE, 0));
  EXPECT_EQ(call(k, fSOCKET_Receive, {}), in->voidValue);
  EXPECT_NE(output().find("Goodbye packet received\n"), std::string::npos);
  // A received goodbye differs from a logout: connected stays true and just_resumed is set,
  // although socket is already 0. So connected alone does not prove that there is a descriptor to
  // use.
  EXPECT_TRUE(logField(k, "connected", in));
  EXPECT_TRUE(logField(k, "just_resumed", in));
  EXPECT_EQ(intField(k, "socket", in), 0);
  EXPECT_EQ(shell->state, SHELL_PEER_GONE);
  // The descriptor was closed: the peer sees the end of the stream.
  char c;
  // A result of 0 means end of stream. If the handler had left its end open, this read would block
  // and the test would hang.
  EXPECT_EQ(read(other[1], &c, 1), 0);
  opened.erase(std::find(opened.begin(), opened.end(), other[0]));
}

// Hostile replies: each ends with its message, never reading past what came.
TEST_F(SocketTest, ReplyReaderRefusesHostileReplies) {
  // One row holds the raw bytes the peer sends, the event the reader must report and a piece of
  // the message it must print.
  struct Case {
    char const* name;
    std::string reply;
    PacketEvent event;
    char const* message;
  };
  // The four bad lengths come without a body, so the header alone must decide. The short body
  // announces 64 bytes and brings 10. The garbage row has a correct length, so it gets past the
  // framing and fails only when the value is built.
  Case const cases[] = {
      {"length -1", header(0, -1), EVENT_BAD_LENGTH, "Invalid packet length -1\n"},
      {"length 0", header(0, 0), EVENT_BAD_LENGTH, "Invalid packet length 0\n"},
      {"length 2^31-1", header(0, 2147483647), EVENT_BAD_LENGTH, "Invalid packet length 2147483647\n"},
      {"above 64 MiB", header(0, PACKET_BODY_MAX + 1), EVENT_BAD_LENGTH, "Invalid packet length 67108865\n"},
      {"short body", header(0, 64) + std::string(10, '\0'), EVENT_FAILED, "Time out while receiving packet data\n"},
      {"half a header", std::string(3, '\0'), EVENT_HEADER_LOST, "Time out while receiving packet header\n"},
      {"nothing", "", EVENT_HEADER_LOST, "Time out while receiving packet header\n"},
      {"garbage body", header(0, 8) + std::string(8, '\x7f'), EVENT_VALUE, "malformed"},
  };
  for (Case const& c : cases) {
    int fds[2];
    // Each row gets a fresh pair, so bytes left unread by one case cannot reach the next. The
    // pairs stay open until TearDown.
    pair(fds);
    writeAll(fds[1], c.reply);
    // Ending the write side lets the reader meet the end of the stream right after the bytes it
    // was given, so nothing can complete a truncated reply.
    shutdown(fds[1], SHUT_WR);
    PacketResult r = receivePacket(fds[0], nullptr, 1, in);
    EXPECT_EQ(r.event, c.event) << c.name;
    // The value is null in the EVENT_VALUE row too, so a caller must check the value as well as
    // the event.
    EXPECT_EQ(r.value, nullptr) << c.name;
    EXPECT_NE(output().find(c.message), std::string::npos) << c.name;
  }
}

TEST_F(SocketTest, ClassesStartWithTheirFields) {
  // The short names name the classes in argument templates.
  ClassValue* soc = shell->getClassByShortName("soc");
  ClassValue* sct = shell->getClassByShortName("sct");
  ASSERT_TRUE(soc && sct);
  EXPECT_EQ(soc->name, KivString("kivsocket"));
  EXPECT_EQ(sct->name, KivString("socket"));
  Value* k = instance("kivsocket");
  char const* const packetFields[] = {"socket", "connected", "just_resumed", "encrypted",
                                      "crypt_method", "key", "remote_shell_id"};
  auto* ki = static_cast<ClassInstanceValue*>(k);
  ASSERT_EQ(ki->fields.size(), 7u);
  // The order is checked along with the names, since nameAt goes by position.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(ki->nameAt(i), packetFields[i]) << i;
  EXPECT_EQ(shell->state, SHELL_READY);
  Value* s = instance("socket");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(intField(s, "timeout", in, -1), 0);
  EXPECT_EQ(strField(s, "host", in), KivString(""));
  // The timeout is 0 in a new instance and becomes 30 only when fSocket runs without arguments.
  // With three arguments the given 5 is used instead.
  EXPECT_EQ(call(s, fSocket, {}), in->voidValue);
  EXPECT_EQ(intField(s, "timeout", in), 30);
  EXPECT_EQ(call(s, fSocket, {keep(new StringValue("h")), keep(new IntValue(80)), keep(new IntValue(5))}),
            in->voidValue);
  EXPECT_EQ(intField(s, "timeout", in), 5);
  EXPECT_EQ(intField(s, "port", in), 80);
  // A host without a port is refused.
  EXPECT_EQ(call(s, fSocket, {keep(new StringValue("h"))}), nullptr);
  for (BuildFunction h : {fSocket_Disconnect, fSocket_Wait, fSocket_Receive}) {
    EXPECT_EQ(call(s, h, {}), nullptr);
    EXPECT_NE(output().find("Not connected to the server\n"), std::string::npos);
  }
  // A descriptor the class did not open (0, or a number a script wrote) is
  // never used.
  setLogField(s, "connected", true);
  EXPECT_EQ(call(s, fSocket_Send, {keep(new StringValue("x"))}), nullptr);
  EXPECT_NE(output().find("Not connected to the server\n"), std::string::npos);
  int fds[2];
  pair(fds);
  // The descriptor is open and the fields look connected, but adoptDescriptor was not called. That
  // is the difference from PacketSocketTest, and it must be enough to refuse the send.
  setIntField(s, "socket", fds[0]);
  EXPECT_EQ(call(s, fSocket_Send, {keep(new StringValue("x"))}), nullptr);
  EXPECT_NE(output().find("Not connected to the server\n"), std::string::npos);
  Value* arg = s;
  // The destructor must follow the same rule: it may not close a number that the class did not
  // open.
  f_Socket(1, &arg, in);
  // F_GETFD gives the descriptor flags, or -1 for a closed number. Zero means open, without
  // close-on-exec.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), 0);  // still open
}

TEST_F(PacketSocketTest, DestructorSendsLogoutAndCloses) {
  // The destructor gets the instance as its first argument, whereas call() pushes it on the object
  // stack for a method.
  Value* arg = k;
  EXPECT_EQ(f_SOCKET(1, &arg, in), in->voidValue);
  opened.erase(std::find(opened.begin(), opened.end(), fds[0]));
  // Asks for 16 bytes though only 8 are expected. The read can end short only because the
  // descriptor was closed, so one check covers both the packet and the closing.
  EXPECT_EQ(readAvailable(fds[1], 16), header(PACKET_LOGOUT, 0));
}

TEST_F(SocketTest, PacketSocketAgainstThePeer) {
  PeerProcess peer("packet");
  // PeerProcess leaves the port at 0 when the child did not start or printed no number.
  ASSERT_GT(peer.port, 0);
  Value* k = instance("kivsocket");
  Value* host = keep(new StringValue("127.0.0.1"));
  Value* port = keep(new IntValue(peer.port));
  EXPECT_EQ(call(k, fSOCKET, {}), in->voidValue);
  EXPECT_EQ(call(k, fSOCKET_Connect, {host}), nullptr);
  EXPECT_NE(output().find("Invalid params for SOCKET.Connect\n"), std::string::npos);
  // An id of 50 characters is refused as a bad parameter, with the same message as missing
  // arguments.
  EXPECT_EQ(call(k, fSOCKET_Reconnect, {host, port, keep(new StringValue(std::string(50, 'x').c_str()))}), nullptr);
  EXPECT_NE(output().find("Invalid params for SOCKET.Reconnect\n"), std::string::npos);
  EXPECT_EQ(call(k, fSOCKET_Reconnect, {host, port, keep(new StringValue("reject"))}), nullptr);
  EXPECT_NE(output().find("Server had rejected your request\n"), std::string::npos);
  // A refused reconnect must not leave the instance marked as connected.
  EXPECT_FALSE(logField(k, "connected", in));

  EXPECT_EQ(call(k, fSOCKET_Connect, {host, port}), in->voidValue);
  EXPECT_TRUE(logField(k, "connected", in));
  // The id comes from the peer during the connect; the reconnect below hands it back.
  EXPECT_EQ(strField(k, "remote_shell_id", in), KivString("S1"));
  int first = intField(k, "socket", in);
  EXPECT_GT(first, 0);
  EXPECT_EQ(call(k, fSOCKET_Send, {keep(new IntValue(9))}), sharedLogical(true));
  EXPECT_EQ(int32Of(keep(call(k, fSOCKET_Receive, {}))), 9);
  // A second connect closes the first descriptor before it opens another.
  EXPECT_EQ(call(k, fSOCKET_Reconnect, {host, port, keep(new StringValue("S1"))}), in->voidValue);
  EXPECT_GT(intField(k, "socket", in), 0);

  call(k, fSOCKET_SetEncryptionOn, {keep(new StringValue("gostofb")), keep(new StringValue(KEY))});
  EXPECT_TRUE(logField(k, "encrypted", in));
  EXPECT_EQ(call(k, fSOCKET_SetEncryptionOff, {}), in->voidValue);
  EXPECT_FALSE(logField(k, "encrypted", in));
  // Switching encryption off wipes the key as well as the flag.
  EXPECT_EQ(strField(k, "key", in), KivString(""));
  // Switched on again so that Goodbye has an encrypted state to clear.
  call(k, fSOCKET_SetEncryptionOn, {keep(new StringValue("gostofb")), keep(new StringValue(KEY))});
  EXPECT_EQ(call(k, fSOCKET_Goodbye, {}), sharedLogical(true));
  // Saying goodbye from this side clears connected, while receiving a goodbye packet leaves it
  // true.
  EXPECT_FALSE(logField(k, "connected", in));
  EXPECT_FALSE(logField(k, "encrypted", in));
  EXPECT_EQ(intField(k, "socket", in), 0);
  EXPECT_EQ(call(k, fSOCKET_Disconnect, {}), nullptr);
  EXPECT_NE(output().find("Not connected\n"), std::string::npos);
  // The same instance can connect again after a goodbye.
  EXPECT_EQ(call(k, fSOCKET_Connect, {host, port}), in->voidValue);
  EXPECT_EQ(call(k, fSOCKET_Disconnect, {}), sharedLogical(true));
}

TEST_F(SocketTest, PlainSocketAgainstAnEchoPeer) {
  PeerProcess echo("echo");
  ASSERT_GT(echo.port, 0);
  Value* s = instance("socket");
  // The timeout of one second also bounds the later Wait that is meant to find nothing.
  call(s, fSocket, {keep(new StringValue("127.0.0.1")), keep(new IntValue(echo.port)), keep(new IntValue(1))});
  EXPECT_EQ(call(s, fSocket_Connect, {sharedLogical(false)}), sharedLogical(true));
  int fd = intField(s, "socket", in);
  EXPECT_GT(fd, 0);
  Value* hello = keep(new StringValue("hello"));
  EXPECT_EQ(call(s, fSocket_Send, {hello}), sharedLogical(true));
  EXPECT_EQ(call(s, fSocket_Wait, {}), sharedLogical(true));
  Value* r = keep(call(s, fSocket_Receive, {}));
  EXPECT_EQ(r->asString(nullptr, nullptr), KivString("hello"));
  EXPECT_EQ(call(s, fSocket_SendAndWait, {hello}), sharedLogical(true));
  r = keep(call(s, fSocket_Receive, {sharedLogical(true)}));
  EXPECT_EQ(r->asString(nullptr, nullptr), KivString("hello"));
  r = keep(call(s, fSocket_SendAndReceive, {keep(new StringValue("ping"))}));
  EXPECT_EQ(r->asString(nullptr, nullptr), KivString("ping"));
  // The receives above have taken every echoed byte, so this Wait runs its full second.
  EXPECT_EQ(call(s, fSocket_Wait, {}), sharedLogical(false));  // nothing comes within a second
  EXPECT_EQ(call(s, fSocket_Disconnect, {}), sharedLogical(true));
  EXPECT_EQ(intField(s, "socket", in), 0);
  EXPECT_EQ(call(s, fSocket_Disconnect, {}), nullptr);

  // A copy going away leaves the connection alone; the destructor of the
  // instance that connected closes it.
  call(s, fSocket_Connect, {});
  // The second connect may get another number, so the descriptor is read again before the checks
  // on it.
  fd = intField(s, "socket", in);
  Value* copy = keep(s->makeCopy());
  Value* arg = copy;
  EXPECT_EQ(f_Socket(1, &arg, in), in->voidValue);
  EXPECT_EQ(fcntl(fd, F_GETFD), 0);
  // The copy shares the live connection and can send on it, even after its own destructor has run.
  EXPECT_EQ(call(copy, fSocket_Send, {hello}), sharedLogical(true));
  arg = s;
  EXPECT_EQ(f_Socket(1, &arg, in), in->voidValue);
  EXPECT_LT(fcntl(fd, F_GETFD), 0);
  EXPECT_EQ(call(copy, fSocket_Send, {hello}), nullptr);  // never a closed descriptor
}

// ---- The request helpers against the Python peers

std::vector<int>& progressCalls() {
  // A handler is a plain function with no room for test state, so the list is static. It outlives
  // a test and must be cleared before each use.
  static std::vector<int> calls;
  return calls;
}

Value* recordProgress(int argc, Value** argv, Interpreter* in) {
  if (argc == 1) progressCalls().push_back(int32Of(argv[0]->getValue(in)));
  return in->voidValue;
}

class HelperTest : public SocketTest {
 protected:
  // Lists only a real descriptor for closing, but returns a failure code as well, so the caller
  // has to check the result.
  int connectTo(PeerProcess const& peer) {
    int fd = connectTcp("127.0.0.1", peer.port);
    if (fd > 0) opened.push_back(fd);
    return fd;
  }
};

TEST_F(HelperTest, HostNames) {
  EXPECT_EQ(get_host_ip("10.1.2.3"), KivString("10.1.2.3"));
  // Four numeric parts come back as written, even with 999 out of range; hostAddress below is what
  // refuses such a text. Three or five parts are not passed through unchanged.
  EXPECT_EQ(get_host_ip("999.1.1.1"), KivString("999.1.1.1"));
  EXPECT_EQ(get_host_ip("localhost"), KivString("127.0.0.1"));
  EXPECT_NE(get_host_ip("10.1.2"), KivString("10.1.2"));
  EXPECT_NE(get_host_ip("10.1.2.3.4"), KivString("10.1.2.3.4"));
  EXPECT_EQ(get_host_ip(""), KivString(""));
  in_addr a;
  EXPECT_FALSE(hostAddress("999.1.1.1", a));
  EXPECT_FALSE(hostAddress("no-such-host.invalid", a));
  EXPECT_TRUE(hostAddress("10.1.2.3", a));
  // An address that cannot be resolved gives -2 and the usual message.
  EXPECT_EQ(connectTcp("999.1.1.1", 80), -2);
  EXPECT_NE(output().find("Cannot connect to the server\n"), std::string::npos);
}

TEST_F(HelperTest, BufferRequests) {
  PeerProcess chunks("chunks"), split("split");
  ASSERT_GT(chunks.port, 0);
  int fd = connectTo(chunks);
  ASSERT_GT(fd, 0);
  char reply[64];
  // With a reply size of 0 the call returns after sending, so the peer's answer stays in the
  // stream for the next call.
  EXPECT_EQ(sendAndReceive(fd, "go", 2, reply, 0, 1), 0);  // send only
  EXPECT_EQ(sendAndReceive(fd, nullptr, 0, reply, sizeof reply - 1, 2), 5);  // only the first chunk
  EXPECT_STREQ(reply, "first");
  // Nothing is sent here. The second chunk is read by a call of its own, and the size passed
  // leaves room for the terminating zero that EXPECT_STREQ needs.
  EXPECT_EQ(sendAndReceive(fd, nullptr, 0, reply, sizeof reply - 1, 2), 6);
  EXPECT_STREQ(reply, "second");
  EXPECT_EQ(sendAndReceive(fd, nullptr, 0, reply, sizeof reply - 1, 1), 0);  // nothing more

  int s = connectTo(split);
  ASSERT_GT(s, 0);
  EXPECT_EQ(sendAndWait(s, "x", 1, "250", 2), 1);  // "25" and "0 OK" in two chunks
  // The reply has no space between "25" and "0", so the text is not found and the result is -1.
  EXPECT_EQ(sendAndWait(s, "x", 1, "25 0", 1), -1);
}

TEST_F(HelperTest, StreamRequests) {
  PeerProcess bulk("bulk"), echo("echo"), silent("silent");
  ASSERT_GT(bulk.port, 0);
  // Wraps recordProgress as a function value, the form in which the stream helpers take their
  // progress callback.
  auto* progress = static_cast<BuildFunctionValue*>(
      keep(new BuildFunctionValue(KivString("p"), recordProgress, "i_n", shell->classes, nullptr)));
  int fd = connectTo(bulk);
  int status = -5;
  // Wait until the peer has sent everything and closed.
  while (pendingBytes(fd) < 5000) usleep(10000);
  KivString text;
  progressCalls().clear();
  EXPECT_TRUE(Socket_Receive(fd, 2, text, status, true, progress, in));
  EXPECT_EQ(text.length(), 5000);
  // The callback gets running totals, not chunk sizes: two reads of 2048 bytes, then the remaining
  // 904.
  EXPECT_EQ(progressCalls(), (std::vector<int>{2048, 4096, 5000}));

  int e = connectTo(echo);
  // Sending an empty text succeeds with status 0.
  EXPECT_TRUE(Socket_Send(e, 1, KivString(""), status, true, progress, in));
  EXPECT_EQ(status, 0);
  progressCalls().clear();
  EXPECT_TRUE(Socket_Send(e, 1, KivString("hello"), status, true, progress, in));
  EXPECT_EQ(progressCalls(), (std::vector<int>{5}));
  EXPECT_TRUE(Socket_Wait(e, 1, status));
  // A positive status means that bytes are waiting.
  EXPECT_GT(status, 0);
  EXPECT_TRUE(Socket_Receive(e, 1, text, status, false, nullptr, in));
  EXPECT_EQ(text, KivString("hello"));
  KivString reply;
  EXPECT_EQ(sendAndReceive(e, KivString("ping"), reply, 1), 4);
  EXPECT_EQ(reply, KivString("ping"));

  int q = connectTo(silent);
  EXPECT_TRUE(Socket_Receive(q, 1, text, status, false, nullptr, in));
  // Silence is no error for Socket_Receive, which returns true with status 0, so its caller must
  // look at the status. Socket_Long_Receive returns false for the same silence.
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Socket_Long_Receive(q, 1, text, status, false, nullptr, in));
}

// A peer that has closed gives a failed send, never SIGPIPE.
TEST_F(SocketTest, SendToAClosedPeerFails) {
  int fds[2];
  pair(fds);
  close(fds[1]);
  // pair() lists fds[1] last, so this drops the end just closed and spares it a second close in
  // TearDown.
  opened.pop_back();
  int status = 0;
  KivString big(std::string(100000, 'x').c_str());
  // The default action of SIGPIPE would end the whole test program, so reaching the result is part
  // of the check.
  EXPECT_FALSE(Socket_Send(fds[0], 1, big, status, false, nullptr, in));
  char reply[8];
  EXPECT_EQ(sendAndReceive(fds[0], "abc", 3, reply, 4, 1), -1);
}

}  // namespace
