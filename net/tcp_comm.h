// TCP request helpers shared by the network clients: name resolution, one
// buffer out and one reply chunk back, a command and a wait for a reply
// text, and the stream family that sends a whole text and collects what the
// peer sends until it falls silent or closes. They work on a connected
// descriptor, keep no state and never close it. Time-outs are whole
// seconds; every wait of the network clients is waitReady, which ends at
// the session's interrupt as well as at its deadline.
#ifndef KIV_NET_TCP_COMM_H
#define KIV_NET_TCP_COMM_H

#include <netinet/in.h>

#include "foundation/kivstring.h"

class Value;
class Interpreter;

// Bytes taken by one receive of the stream helpers and of sendAndWait.
const int TCP_RECEIVE_CHUNK = 2048;
// Most bytes a stream receive collects; more ends it as a failed read.
const int TCP_TEXT_MAX = 256 << 20;
// The pause of Socket_Wait and of the plain socket's waits, in ms.
const int TCP_PAUSE_MS = 6;

// A dotted IPv4 text (exactly three dots, otherwise digits) unchanged;
// otherwise the first IPv4 address the resolver gives, or "".
KivString get_host_ip(char const* name);
// The address of a host for connect: false when the name does not resolve
// or the text is no valid dotted IPv4 address (999.1.1.1 is refused).
bool hostAddress(char const* host, in_addr& address);
// A new TCP descriptor connected to host:port; -1 after "Error creating
// socket\n", -2 after "Cannot connect to the server\n" or an interrupt
// (nothing is sent). The connect has no time-out of its own.
int connectTcp(char const* host, int port);

// What a wait gives when the session's interrupt (SIGQUIT) ended it.
const int WAIT_INTERRUPTED = -2;
// The longest single poll of a wait: the interrupt is looked at least this
// often, whichever way the signal came.
const int WAIT_SLICE_MS = 100;
// True while the session's interrupt is pending. A transfer it ends drops
// what it had and reports nothing itself: the run that the interrupt stops
// writes the interrupt's message.
bool netInterrupted();
// kiv_wrer, except while the interrupt is pending; null either way.
Value* netError(char const* format, ...) __attribute__((format(printf, 1, 2)));
// A handler's result: a failure (null) that the interrupt caused becomes
// the void value, so that the run ends with the interrupt's message alone
// (no "error while running").
Value* netResult(Value* result, Interpreter* in);

// Waits until the descriptor is readable (or writable) for at most ms
// milliseconds (-1 without limit): >0 ready, 0 timed out, -1 failed, or
// WAIT_INTERRUPTED.
int waitReady(int sock, bool write, int ms);
// Connects a TCP socket to an address, waiting at most ms milliseconds (-1
// without limit): 0, -1 on a failure, or WAIT_INTERRUPTED. The socket is
// left blocking.
int connectSocket(int sock, sockaddr_in const& to, int ms);
// Bytes pending for reading, or -1.
int pendingBytes(int sock);
// Milliseconds of a monotonic clock.
long long nowMs();
// Milliseconds left until a deadline of nowMs(), never negative.
int msLeft(long long deadline);
// A time-out of `seconds` in milliseconds, held within 32 bits.
int secondsToMs(long long seconds);

// Sends `length` bytes (none when not positive) and takes one reply chunk
// of at most replySize bytes into reply, which holds replySize + 1 bytes
// and gets a NUL after the chunk. The count; 0 when replySize is 0 or
// nothing came within the time-out; -1 on a failure. The send is bounded
// by the same time-out.
int sendAndReceive(int sock, char const* data, int length, char* reply, int replySize, int timeout);
// Sends the data, then reads until `expected` occurs in what arrived since
// the call began: 1, or -1 on a failure or at the deadline.
int sendAndWait(int sock, char const* data, int length, char const* expected, int timeout);

// Sends the whole text; with `progress` the function gets the running total
// after each send. status: the last readiness wait (0 before the first).
bool Socket_Send(int sock, int timeout, KivString const& text, int& status, bool progress, Value* function,
                 Interpreter* in);
// Waits (6 ms steps) until the socket is writable, within the time-out.
bool Socket_Wait(int sock, int timeout, int& status);
// Collects what arrives until a whole time-out passes silently or the peer
// closes (true), or a failure (false); with `progress` the function gets
// the length received so far after each chunk.
bool Socket_Receive(int sock, int timeout, KivString& text, int& status, bool progress, Value* function,
                    Interpreter* in);
// As Socket_Receive, but a silent time-out gives false.
bool Socket_Long_Receive(int sock, int timeout, KivString& text, int& status, bool progress, Value* function,
                         Interpreter* in);
// Socket_Send, Socket_Wait and Socket_Receive with one time-out: the length
// of the reply, or -1.
int sendAndReceive(int sock, KivString const& request, KivString& reply, int timeout);

// Runs a progress function with one integer; its result is dropped.
void runProgress(Value* function, int count, Interpreter* in);

#endif
