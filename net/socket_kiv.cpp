// The script class kivsocket: the client side of the packet protocol. A
// connect (or reconnect) request opens the conversation; each packet is an
// 8-byte header and a body holding one value, enciphered with GOST in
// output-feedback mode while encryption is on.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/cr_func.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "net/http_int.h"
#include "net/socket.h"
#include "net/tcp_comm.h"
#include "objects/argaccess.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

// "KIVSOCKV" read as two little-endian words.
uint32_t const PACKET_IV[2] = {0x5356494Bu, 0x564B434Fu};

namespace {

char const* const CIPHER_NAME = "gostofb";

int transferTimeout(Interpreter* in) { return tcpTransferTimeout(in); }

// Low byte first whatever the host's byte order: 16 is written as 10 00 00 00 in hexadecimal.
void putInt32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = char((v >> (8 * i)) & 0xFF);
}

int32_t getInt32(char const* at) {
  uint32_t v = 0;
  // Each byte passes through uint8_t, since a negative char such as 0x80 would otherwise be
  // sign-extended and set all the higher bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(at[i])) << (8 * i);
  return int32_t(v);
}

// The key words when the instance enciphers, else null.
uint32_t const* instanceKey(Value* inst, Interpreter* in, uint32_t key[8]) {
  // The words are filled whether or not encryption is on; only the returned pointer tells. It
  // points into the caller's array, which must live as long as the pointer is used.
  packetKey(strField(inst, "key", in), key);
  return logField(inst, "encrypted", in) ? key : nullptr;
}

// Sends every byte, each chunk within the time-out of the previous one.
// 1 sent, 0 a failed send, -1 after a message.
int sendPacket(int fd, char const* data, int length, int timeout) {
  int sent = 0;
  while (sent < length) {
    int r = waitReady(fd, true, secondsToMs(timeout));
    if (r < 0) {
      netError("Error in socket (check for write)\n");
      return -1;
    }
    if (r == 0) {
      kiv_wrer("Error in socket - write\n");
      return -1;
    }
    // With MSG_NOSIGNAL a connection the peer has closed shows up as an error return; without it
    // the SIGPIPE signal could end the process.
    ssize_t n = send(fd, data + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // No message here: fSOCKET_Send turns this 0 into a logical false, while -1 becomes null.
    if (n <= 0) return 0;
    sent += int(n);
  }
  return 1;
}

// Reads exactly n bytes, the first and each next chunk within `timeout`
// seconds: 1; 0 when the peer closes, a receive fails or the peer stays
// silent; -1 when a wait fails; WAIT_INTERRUPTED. `got` counts the bytes
// taken from the stream.
int readExactly(int fd, char* out, int n, int timeout, int& got) {
  // Kept current even when the read fails, so receivePacket can tell a packet that never began
  // from one cut in the middle.
  got = 0;
  while (got < n) {
    int ready = waitReady(fd, false, secondsToMs(timeout));
    if (ready <= 0) return ready;
    // Asks only for the bytes still missing, so the start of a following packet stays in the
    // socket.
    ssize_t r = recv(fd, out + got, size_t(n - got), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    got += int(r);
  }
  return 1;
}

// The open descriptor of the instance, or 0 ("Not connected\n" written).
int openSocket(Value* inst, Interpreter* in) {
  int fd = intField(inst, "socket", in);
  if (isSocketDescriptor(fd)) return fd;
  kiv_wrer("Not connected\n");
  return 0;
}

void encryptionOff(Value* inst) {
  setLogField(inst, "encrypted", false);
  setStrField(inst, "crypt_method", "");
  setStrField(inst, "key", "");
}

// The message of a connect whose reply is no acceptance; null.
Value* connectFailed(ConnectReplyEnd ended) {
  switch (ended) {
    case CONNECT_REPLY_CLOSED:
      return netError("Connection closed while receiving connect reply\n");
    case CONNECT_REPLY_TIMED_OUT:
      return netError("Time out while receiving connect reply\n");
    // Covers both a refusal (a reply whose first byte is NUL) and a reply that never came.
    default:
      return netError("Server had rejected your request\n");
  }
}

Value* connectWith(int argc, Value** argv, Interpreter* in, bool resume) {
  Value* inst = socketInstance(in);
  char const* refusal = resume ? "Invalid params for SOCKET.Reconnect\n" : "Invalid params for SOCKET.Connect\n";
  Value* host = socketArg(argc, argv, 0, in);
  Value* port = socketArg(argc, argv, 1, in);
  Value* id = resume ? socketArg(argc, argv, 2, in) : nullptr;
  // Connect takes exactly host and port; Reconnect takes the session id as a third argument. All
  // checks come before the held connection is touched, so a refused call leaves it open.
  if (!inst || argc != (resume ? 3 : 2) || !host || host->type != 's' || !port || port->type != 'i' ||
      (resume && (!id || id->type != 's')))
    return kiv_wrer("%s", refusal);
  KivString session = resume ? id->asString(nullptr, nullptr) : KivString("");
  // A longer id is refused here, as packetRequest would silently cut it. With 49 characters and
  // the NUL the 50-byte field is full.
  if (session.length() > PACKET_SESSION_ID_MAX) return kiv_wrer("%s", refusal);
  int32_t portNumber;
  if (!int32Checked(port, portNumber)) return nullptr;
  int held = intField(inst, "socket", in);
  // An instance holds one connection at a time. The fields are cleared before the new attempt, so
  // a failed connect leaves the instance unconnected instead of pointing at a closed descriptor.
  if (isSocketDescriptor(held)) {
    setIntField(inst, "socket", 0);
    setLogField(inst, "connected", false);
    closeDescriptor(held, false);
  }
  int fd = connectTcp(host->asString(nullptr, nullptr).c_str(), portNumber);
  if (fd < 0) return nullptr;
  char request[PACKET_REQUEST_SIZE];
  packetRequest(request, resume ? REQUEST_RECONNECT : REQUEST_CONNECT, session);
  char reply[PACKET_REPLY_MAX + 1];
  int timeout = transferTimeout(in);
  int n = 0;
  // The reply is read only when the request went out, and by readConnectReply, which knows where
  // it ends.
  ConnectReplyEnd ended = sendAndReceive(fd, request, PACKET_REQUEST_SIZE, reply, 0, timeout) == 0
                              ? readConnectReply(fd, reply, timeout, n)
                              : CONNECT_REPLY_NONE;
  // The order of the tests matters: when the send fails, reply has not been written, and its first
  // byte may be read only once the reply is known to be whole.
  if (ended != CONNECT_REPLY_WHOLE || reply[0] == 0) {
    // A plain close, because the descriptor is not listed yet and closeDescriptor would refuse it.
    close(fd);
    return connectFailed(ended);
  }
  adoptDescriptor(inst, fd);
  setIntField(inst, "socket", fd);
  setLogField(inst, "connected", true);
  // Byte 0 is the verdict, so the identifier starts at byte 1. The bound n - 1 covers a reply that
  // filled the buffer without a NUL. For the six bytes 1, a, b, c, d, NUL the search covers five
  // bytes and gives the four characters abcd.
  setStrField(inst, "remote_shell_id", KivString(reply + 1, int(strnlen(reply + 1, size_t(n - 1)))));
  return in->voidValue;
}

Value* disconnectWith(Interpreter* in, char type) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  // The flag decides here, not the descriptor: an instance marked connected whose descriptor is no
  // longer listed still gets its fields reset, and the result is then false.
  if (!logField(inst, "connected", in)) return kiv_wrer("Not connected\n");
  int fd = intField(inst, "socket", in);
  bool open = isSocketDescriptor(fd);
  if (open) {
    // Only the type byte is given; the initialiser sets the other seven to zero. The send is a
    // courtesy to the peer: its result is ignored, and MSG_DONTWAIT keeps a full send buffer from
    // holding up the close.
    char header[PACKET_HEADER_SIZE] = {type};
    (void)!send(fd, header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  setIntField(inst, "socket", 0);
  setLogField(inst, "connected", false);
  // Disconnecting also drops the key, so the script must call SetEncryptionOn again to encipher
  // the next connection.
  encryptionOff(inst);
  return sharedLogical(open && closeDescriptor(fd, true));
}

// One Receive on the instance with its fields brought up to date: the
// value, the void value, or null after a message.
Value* receiveOn(Value* inst, Interpreter* in) {
  int fd = openSocket(inst, in);
  if (!fd) return nullptr;
  uint32_t key[8];
  PacketResult r = receivePacket(fd, instanceKey(inst, in, key), transferTimeout(in), in);
  switch (r.event) {
    case EVENT_VALUE:
      // A body that did not parse gives the void value, because null means a failure already
      // reported or an interrupt.
      return r.value ? r.value : in->voidValue;
    case EVENT_GOODBYE:
      kivout.write("Goodbye packet received\n");
      closeDescriptor(fd, true);
      setIntField(inst, "socket", 0);
      if (in->shell) in->shell->setShellState(SHELL_PEER_GONE);
      // WaitReceive reads and clears this flag; the void value alone would not tell it that no
      // data came.
      setLogField(inst, "just_resumed", true);
      return in->voidValue;
    case EVENT_LOGOUT:
      wrin("Logout packet received\n");
      setLogField(inst, "connected", false);
      setIntField(inst, "socket", 0);
      closeDescriptor(fd, true);
      return in->voidValue;
    case EVENT_HEADER_LOST:
      setLogField(inst, "connected", false);
      return in->voidValue;
    case EVENT_BAD_LENGTH:
    case EVENT_CUT:
      // The stream cannot be resynchronised: the connection ends.
      setLogField(inst, "connected", false);
      setIntField(inst, "socket", 0);
      closeDescriptor(fd, true);
      return nullptr;
    case EVENT_FAILED:
    // No byte of a packet was taken yet, so the fields stay as they are and a later Receive starts
    // cleanly at a header.
    case EVENT_INTERRUPTED:
      return nullptr;
  }
  return nullptr;
}

// 2 readable, 1 nothing pending, 0 a failure or no connection.
int socketState(Value* inst, Interpreter* in) {
  int fd = intField(inst, "socket", in);
  if (!isSocketDescriptor(fd)) return 0;
  int r = waitReady(fd, false, 0);
  // A socket whose peer has closed is readable too, so 2 does not promise that a packet is there.
  return r < 0 ? 0 : r == 0 ? 1 : 2;
}

}  // namespace

ConnectReplyEnd readConnectReply(int fd, char reply[PACKET_REPLY_MAX + 1], int timeout, int& got) {
  // The deadline is fixed once for the whole reply. A peer sending one byte at a time cannot
  // extend it, unlike in readExactly, where each chunk starts the time-out anew.
  long long deadline = nowMs() + secondsToMs(timeout);
  got = 0;
  reply[0] = 0;
  for (;;) {
    // The array has one byte more than this limit, which leaves room for the NUL written after the
    // last byte read.
    if (got == PACKET_REPLY_MAX) return CONNECT_REPLY_WHOLE;
    int ready = waitReady(fd, false, msLeft(deadline));
    if (ready < 0) return CONNECT_REPLY_NONE;
    if (ready == 0) return got ? CONNECT_REPLY_TIMED_OUT : CONNECT_REPLY_NONE;
    // MSG_PEEK shows the pending bytes without taking them, so the end of the reply can be found
    // first and only the reply removed.
    ssize_t seen = recv(fd, reply + got, size_t(PACKET_REPLY_MAX - got), MSG_PEEK);
    if (seen < 0 && errno == EINTR) continue;
    if (seen < 0) return CONNECT_REPLY_NONE;
    if (seen == 0) return got ? CONNECT_REPLY_CLOSED : CONNECT_REPLY_NONE;
    // Bytes up to the first NUL: the verdict's own when it is a refusal,
    // else the identifier's end.
    void const* nul = std::memchr(reply + got, 0, size_t(seen));
    // The NUL itself is taken too. If 1, a, b, NUL and an 8-byte packet header are pending, seen
    // is 12, the NUL is at offset 3 and take is 4, which leaves the header for receivePacket. A
    // refusal has its NUL at offset 0, so take is 1.
    int take = nul ? int(static_cast<char const*>(nul) - (reply + got)) + 1 : int(seen);
    ssize_t n = recv(fd, reply + got, size_t(take), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CONNECT_REPLY_NONE;
    got += int(n);
    reply[got] = 0;
    // After a short read the NUL is still in the socket, so the loop goes round and peeks again.
    if (nul && n == take) return CONNECT_REPLY_WHOLE;
  }
}

void packetKey(KivString const& hex, uint32_t key[8]) {
  char digits[PACKET_KEY_DIGITS];
  // Filling with the digit 0 first makes a short text count as if zeros followed it. The text
  // 0100000002 therefore gives key[0] = 1, key[1] = 2 and zero for the other six words.
  std::memset(digits, '0', sizeof digits);
  std::memcpy(digits, hex.c_str(), size_t(hex.length() < PACKET_KEY_DIGITS ? hex.length() : PACKET_KEY_DIGITS));
  char bytes[PACKET_KEY_DIGITS / 2];
  hex_to_bin(digits, PACKET_KEY_DIGITS, bytes, false);
  // The 64 digits make 32 bytes, four to a word, low byte first.
  for (int i = 0; i < 8; ++i) key[i] = uint32_t(getInt32(bytes + 4 * i));
}

void packetRequest(char out[PACKET_REQUEST_SIZE], int kind, KivString const& sessionId) {
  // Zeroing the whole request also ends the id: the kind and at most 49 characters fill 50 bytes,
  // so the last one stays NUL.
  std::memset(out, 0, PACKET_REQUEST_SIZE);
  out[0] = char(kind);
  int n = sessionId.length() < PACKET_SESSION_ID_MAX ? sessionId.length() : PACKET_SESSION_ID_MAX;
  std::memcpy(out + 1, sessionId.c_str(), size_t(n));
}

PacketResult receivePacket(int sock, uint32_t const* key, int timeout, Interpreter* in) {
  char header[PACKET_HEADER_SIZE];
  int got = 0;
  int r = readExactly(sock, header, PACKET_HEADER_SIZE, timeout, got);
  // An interrupt before the first byte costs nothing, but after some bytes the position in the
  // stream is lost and receiveOn has to end the connection.
  if (r == WAIT_INTERRUPTED) return {got ? EVENT_CUT : EVENT_INTERRUPTED, nullptr};
  if (r < 0 && got == 0) {
    kiv_wrer("Error in socket (check read)\n");
    return {EVENT_FAILED, nullptr};
  }
  // Silence, a close by the peer and a failed receive all end here under one message, as does a
  // wait that fails after part of the header came.
  if (r <= 0) {
    kiv_wrer("Time out while receiving packet header\n");
    return {EVENT_HEADER_LOST, nullptr};
  }
  // The type is tested before the length because goodbye and logout headers carry a length of 0,
  // which the check below would reject.
  if (header[0] == PACKET_GOODBYE) return {EVENT_GOODBYE, nullptr};
  if (header[0] == PACKET_LOGOUT) return {EVENT_LOGOUT, nullptr};
  // The length lies unaligned in bytes 1 to 4, hence the reading byte by byte; bytes 5 to 7 are
  // not looked at.
  int32_t length = getInt32(header + 1);
  // The length comes from the peer and decides the allocation, so it is bounded first. Values from
  // 0x80000000 up read as negative and fail the first test.
  if (length <= 0 || length > PACKET_BODY_MAX) {
    kiv_wrer("Invalid packet length %d\n", length);
    return {EVENT_BAD_LENGTH, nullptr};
  }
  // The nothrow form turns a lack of memory into a message instead of an exception, and the
  // unique_ptr frees the body on each return below.
  std::unique_ptr<char[]> body(new (std::nothrow) char[size_t(length)]);
  if (!body) {
    kiv_wrer("Not enough memory to allocate buffer\n");
    return {EVENT_FAILED, nullptr};
  }
  r = readExactly(sock, body.get(), length, timeout, got);
  if (r == WAIT_INTERRUPTED) return {EVENT_CUT, nullptr};
  if (r <= 0) {
    kiv_wrer("Time out while receiving packet data\n");
    return {EVENT_FAILED, nullptr};
  }
  // Output feedback combines the data with a key stream, so the call that enciphers also
  // deciphers, here in place. Bodies from fSOCKET_Send are padded to whole 8-byte blocks, so for
  // them the division leaves no remainder.
  if (key) gostofb(body.get(), body.get(), length / PACKET_BLOCK, PACKET_IV, key);
  int used = 0;
  Value* v = value_from_packet(body.get(), length, used, in, PACKET_FORMAT, PACKET_VERSION);
  return {EVENT_VALUE, v};
}

// Sets no fields: the getters answer 0, false or an empty text for missing ones, which reads as
// unconnected and not enciphered.
Value* fSOCKET(int, Value**, Interpreter* in) { return in->voidValue; }

Value* f_SOCKET(int argc, Value** argv, Interpreter* in) {
  // The instance comes from the first argument here, not from the object stack as in the other
  // methods.
  Value* inst = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  int fd = inst ? intField(inst, "socket", in) : 0;
  Value* done = in ? in->voidValue : nullptr;
  // A copy of the instance carries the same number in its socket field but is not the listed
  // opener, so it stops here and sends no logout.
  if (!ownsDescriptor(inst, fd)) return done;
  if (logField(inst, "connected", in)) {
    char header[PACKET_HEADER_SIZE] = {PACKET_LOGOUT};
    (void)!send(fd, header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  closeDescriptor(fd, true);
  return done;
}

Value* fSOCKET_Connect(int argc, Value** argv, Interpreter* in) {
  return netResult(connectWith(argc, argv, in, false), in);
}
Value* fSOCKET_Reconnect(int argc, Value** argv, Interpreter* in) {
  return netResult(connectWith(argc, argv, in, true), in);
}
Value* fSOCKET_Disconnect(int, Value**, Interpreter* in) { return disconnectWith(in, PACKET_LOGOUT); }
Value* fSOCKET_Goodbye(int, Value**, Interpreter* in) { return disconnectWith(in, PACKET_GOODBYE); }

Value* fSOCKET_Send(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  Value* v = socketArg(argc, argv, 0, in);
  if (argc < 1 || !v) return kiv_wrer("Invalid params for SOCKET.Send\n");
  int fd = openSocket(inst, in);
  if (!fd) return nullptr;
  uint32_t key[8];
  uint32_t const* cipher = instanceKey(inst, in, key);
  // A part without a packet form, at any depth, is named first.
  PacketFault fault;
  // Checked before the size is asked for, so a value that cannot be sent is refused before any
  // byte goes out and the stream stays in step.
  bool whole = hasBinaryForm(v, fault);
  if (!whole && !fault.path.empty())
    kiv_wrer("can not send %s: it %s\n", fault.what(argv[0], v).c_str(), fault.reason().c_str());
  if (!whole) return kiv_wrer("Invalid params for SocSend\n");
  int size = v->get_packet_size();
  // The bound leaves room for rounding up to a block and for the header, so the int sums below
  // cannot overflow.
  if (size <= 0 || size > INT32_MAX - PACKET_HEADER_SIZE - PACKET_BLOCK)
    return kiv_wrer("Invalid params for SocSend\n");
  // Rounds up to whole cipher blocks: a size of 13 gives (13 + 7) / 8 * 8 = 16, and 16 stays 16.
  int length = (size + PACKET_BLOCK - 1) / PACKET_BLOCK * PACKET_BLOCK;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(PACKET_HEADER_SIZE + length)]);
  if (!buffer) return kiv_wrer("Not enough memory to allocate buffer\n");
  char* p = buffer.get();
  // The padding and the last three header bytes are never written again, so without this, leftover
  // heap contents would go to the peer.
  std::memset(p, 0, size_t(PACKET_HEADER_SIZE + length));
  p[0] = PACKET_DATA;
  // The padded length is announced, since that is how many body bytes the peer has to read.
  putInt32(p + 1, uint32_t(length));
  v->get_as_packet(p + PACKET_HEADER_SIZE);
  // Only the body is enciphered; the header stays readable so that the receiver can learn the type
  // and length first.
  if (cipher) gostofb(p + PACKET_HEADER_SIZE, p + PACKET_HEADER_SIZE, length / PACKET_BLOCK, PACKET_IV, cipher);
  int r = sendPacket(fd, p, PACKET_HEADER_SIZE + length, transferTimeout(in));
  return netResult(r < 0 ? nullptr : sharedLogical(r > 0), in);
}

Value* fSOCKET_Receive(int, Value**, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  return netResult(receiveOn(inst, in), in);
}

Value* fSOCKET_State(int, Value**, Interpreter* in) {
  Value* inst = socketInstance(in);
  return new IntValue(inst ? socketState(inst, in) : 0);
}

Value* fSOCKET_WaitReceive(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  if (!logField(inst, "connected", in)) {
    kiv_wrer("Not connected\n");
    return sharedLogical(false);
  }
  // The argument is taken unresolved, because socketArg would give what the variable holds and not
  // the place to store into.
  Value* target = argc == 1 ? argv[0] : nullptr;
  if (!target || (target->type != '&' && target->type != '%')) {
    wrarer("");
    return sharedLogical(false);
  }
  if (!isSocketDescriptor(intField(inst, "socket", in))) {
    kiv_wrer("Not connected\n");
    return sharedLogical(false);
  }
  for (;;) {
    // Receive waits for the packet, at most the time-out.
    if (!isSocketDescriptor(intField(inst, "socket", in))) return sharedLogical(false);
    Value* v = receiveOn(inst, in);
    if (!v) return sharedLogical(false);
    // A received value arrives with count 0. This reference keeps it alive while the fields are
    // examined, and each way out below gives it back through releaseTemp.
    v->incRef();
    if (logField(inst, "just_resumed", in)) {
      setLogField(inst, "just_resumed", false);
      releaseTemp(v);
      continue;
    }
    // A logout or a lost header yields the void value, not null, so the cleared flag is what tells
    // them from received data; the target is then left unchanged.
    if (!logField(inst, "connected", in)) {
      releaseTemp(v);
      return sharedLogical(false);
    }
    target->setValue(v, in);
    releaseTemp(v);
    return sharedLogical(true);
  }
}

Value* fSOCKET_SetEncryptionOn(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  Value* method = socketArg(argc, argv, 0, in);
  Value* key = socketArg(argc, argv, 1, in);
  if (argc != 2 || !method || method->type != 's' || !key || key->type != 's')
    return kiv_wrer("Invalid args for SetEncyptionOn\n");
  KivString name = method->asString(nullptr, nullptr);
  if (name != CIPHER_NAME) return kiv_wrer("Can only use gostofb for communication security\n");
  KivString text = key->asString(nullptr, nullptr);
  // The exact length is required here because packetKey would pad a short key with zeros or cut a
  // long one without a word.
  if (text.length() != PACKET_KEY_DIGITS) return kiv_wrer("Key length should be 32b (%d)\n", text.length());
  // The fields change only after all checks, so a refused call keeps the earlier setting. Send and
  // Receive read them afresh for each packet, so the change holds from the next one on.
  setLogField(inst, "encrypted", true);
  setStrField(inst, "crypt_method", name);
  setStrField(inst, "key", text);
  return in->voidValue;
}

Value* fSOCKET_SetEncryptionOff(int, Value**, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  encryptionOff(inst);
  return in->voidValue;
}
