// The script classes kivsocket (values exchanged as packets with a remote
// session, optionally enciphered) and socket (a plain TCP client). Both
// keep all their state in the instance's script-visible fields.
#ifndef KIV_NET_SOCKET_H
#define KIV_NET_SOCKET_H

#include <cstdint>

#include "foundation/kivstring.h"

class Value;
class Interpreter;

// ---- The packet protocol of kivsocket

// The connect request: the kind byte and a 50-byte session id field.
const int PACKET_REQUEST_SIZE = 51;
const int PACKET_SESSION_ID_MAX = 49;  // characters before the NUL
enum PacketRequestKind { REQUEST_CONNECT = 1, REQUEST_RECONNECT = 2 };
// Most bytes of the connect reply.
const int PACKET_REPLY_MAX = 1024;
// Packet header: type, 32-bit length, three zero bytes.
const int PACKET_HEADER_SIZE = 8;
enum PacketType { PACKET_DATA = 0, PACKET_LOGOUT = 3, PACKET_GOODBYE = 4 };
// Largest body length accepted from a peer.
const int32_t PACKET_BODY_MAX = 64 << 20;
// Cipher blocks are 8 bytes; the key is 64 hexadecimal digits.
const int PACKET_BLOCK = 8;
const int PACKET_KEY_DIGITS = 64;
// The initial vector of every enciphered body, both ways (the peer must
// use the same one).
extern uint32_t const PACKET_IV[2];

// The eight key words of a hexadecimal key text (pairs in text order, any
// other character counts as 0, missing digits as 0).
void packetKey(KivString const& hex, uint32_t key[8]);
// The 51-byte request: kind, then the id and zeros.
void packetRequest(char out[PACKET_REQUEST_SIZE], int kind, KivString const& sessionId);

// How a connect reply ended.
enum ConnectReplyEnd {
  CONNECT_REPLY_WHOLE,      // byte 0 and the identifier up to its NUL or the reply's end, or a refusal
  CONNECT_REPLY_NONE,       // nothing came, or a wait or a receive failed
  CONNECT_REPLY_CLOSED,     // the peer closed before the NUL
  CONNECT_REPLY_TIMED_OUT   // the time-out passed before the NUL
};
// Reads the connect reply: byte 0, then the identifier up to its NUL, all
// within `timeout` seconds and at most PACKET_REPLY_MAX bytes; a NUL byte 0
// (a refusal) ends it at once, and so do PACKET_REPLY_MAX bytes without a
// NUL (the identifier is then the rest of them). Whatever follows the
// reply, a packet sent in the same write, stays in the socket for the
// packet reader. `got` counts the bytes read (reply gets a NUL after
// them). A reply cut before its NUL by the close or the time-out is no
// reply: the rest of it would be read as a packet.
ConnectReplyEnd readConnectReply(int fd, char reply[PACKET_REPLY_MAX + 1], int timeout, int& got);

// What one receive brought.
enum PacketEvent {
  EVENT_VALUE,        // a data packet; `value` holds it, or null when it did not parse
  EVENT_GOODBYE,      // a goodbye header
  EVENT_LOGOUT,       // a logout header
  EVENT_HEADER_LOST,  // the header did not arrive whole
  EVENT_BAD_LENGTH,   // an announced length outside 1..PACKET_BODY_MAX
  EVENT_FAILED,       // a failed wait, no memory, or the body did not arrive
  EVENT_INTERRUPTED,  // the interrupt came before the packet began
  EVENT_CUT           // the interrupt came inside a packet: its bytes are dropped
};
struct PacketResult {
  PacketEvent event;
  Value* value;  // count 0
};
// Reads one packet: the header's first bytes within `timeout` seconds, the
// rest within `timeout` seconds of the last bytes; the body deciphered when
// a key is given and parsed as a full value packet. Failures are reported
// here (an interrupt is not); the caller changes the fields and closes the
// connection.
PacketResult receivePacket(int sock, uint32_t const* key, int timeout, Interpreter* in);

// ---- Handlers of kivsocket
Value* fSOCKET(int argc, Value** argv, Interpreter* in);
Value* f_SOCKET(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_Connect(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_Reconnect(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_Disconnect(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_Goodbye(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_Send(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_Receive(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_State(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_WaitReceive(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_SetEncryptionOn(int argc, Value** argv, Interpreter* in);
Value* fSOCKET_SetEncryptionOff(int argc, Value** argv, Interpreter* in);

// ---- Handlers of socket
Value* fSocket(int argc, Value** argv, Interpreter* in);
Value* f_Socket(int argc, Value** argv, Interpreter* in);
Value* fSocket_Connect(int argc, Value** argv, Interpreter* in);
Value* fSocket_Disconnect(int argc, Value** argv, Interpreter* in);
Value* fSocket_Wait(int argc, Value** argv, Interpreter* in);
Value* fSocket_Send(int argc, Value** argv, Interpreter* in);
Value* fSocket_SendAndWait(int argc, Value** argv, Interpreter* in);
Value* fSocket_Receive(int argc, Value** argv, Interpreter* in);
Value* fSocket_SendAndReceive(int argc, Value** argv, Interpreter* in);

// ---- Shared by both classes

// The instance a method runs on (the top of the object stack), or null.
Value* socketInstance(Interpreter* in);
// Typed field access by name; a missing field or one of another type
// gives the default.
int intField(Value* inst, char const* name, Interpreter* in, int dflt = 0);
bool logField(Value* inst, char const* name, Interpreter* in);
KivString strField(Value* inst, char const* name, Interpreter* in);
void setIntField(Value* inst, char const* name, int v);
void setLogField(Value* inst, char const* name, bool v);
void setStrField(Value* inst, char const* name, KivString const& v);
// The descriptors the socket classes opened, each with the instance that
// opened it. Fields are script-visible and instances are copied, so a
// descriptor is used only while it is listed (never once closed, nor a
// number a script wrote), and only the opening instance's destructor
// closes it (a copy going away leaves the connection alone).
void adoptDescriptor(Value* inst, int fd);
bool isSocketDescriptor(int fd);
bool ownsDescriptor(Value* inst, int fd);
// Unlists and closes a listed descriptor (shut down first when asked);
// false when it was not listed or the close failed.
bool closeDescriptor(int fd, bool shut);

// Argument k as a value (a variable gives what it holds); null when absent
// or void.
Value* socketArg(int argc, Value** argv, int k, Interpreter* in);
// An integer setting such as misc.tcp_transfer_timeout, or the default;
// one past 32 bits is taken as the nearest 32-bit value.
int intSetting(char const* path, Interpreter* in, int dflt);

#endif
