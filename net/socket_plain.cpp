// The script class socket: a plain TCP client for text protocols. The
// fields socket, connected, host, port and timeout hold all its state.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "net/socket.h"
#include "net/tcp_comm.h"
#include "objects/argaccess.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Outcome of a wait or a send: a result, or null after a message (or the
// interrupt); a wait may also find that the peer has closed.
enum Outcome { OUT_NULL = -1, OUT_FALSE = 0, OUT_TRUE = 1, OUT_CLOSED = 2 };

const int DEFAULT_TIMEOUT = 30;

// A time-out and a close by the peer both become false; callers that must tell them apart look at
// the Outcome itself.
Value* outcome(Outcome o) { return o == OUT_NULL ? nullptr : sharedLogical(o == OUT_TRUE); }

// The open descriptor of a connected instance; 0 after "Not connected to
// the server\n". Standard input (0) is never taken for a connection.
int connectedSocket(Value* inst, Interpreter* in) {
  int fd = intField(inst, "socket", in);
  // Both are needed: the flag and the number are fields a script can write, while the table knows
  // what is really open.
  if (logField(inst, "connected", in) && isSocketDescriptor(fd)) return fd;
  kiv_wrer("Not connected to the server\n");
  return 0;
}

// An argument that is not a function counts as no progress function and is not an error.
Value* function(Value* v) { return v && v->type == 'f' ? v : nullptr; }

// Waits until bytes are pending, at most the instance's time-out. A socket
// readable with none pending has reached the peer's close: nothing can
// come any more.
Outcome waitForData(Value* inst, Interpreter* in) {
  int fd = connectedSocket(inst, in);
  if (!fd) return OUT_NULL;
  // A negative time-out field is raised to 0, which makes this an immediate check.
  int r = waitReady(fd, false, std::max(0, secondsToMs(intField(inst, "timeout", in))));
  if (r == 0) return OUT_FALSE;
  if (r < 0) {
    netError("Error in socket ( wait )\n");
    return OUT_NULL;
  }
  return pendingBytes(fd) > 0 ? OUT_TRUE : OUT_CLOSED;
}

Outcome sendText(Value* inst, KivString const& text, Value* progress, Interpreter* in) {
  int fd = connectedSocket(inst, in);
  if (!fd) return OUT_NULL;
  // One deadline covers the whole text, however many chunks it takes. The product is formed in 64
  // bits because 3000000 seconds are already 3000000000 milliseconds, more than an int holds.
  long long deadline = nowMs() + (long long)intField(inst, "timeout", in) * 1000;
  int sent = 0;
  while (sent < text.length()) {
    long long left = deadline - nowMs();
    if (left < 0) return OUT_FALSE;
    // The wait takes an int, so a longer remainder is capped.
    int r = waitReady(fd, true, int(std::min<long long>(left, INT32_MAX)));
    if (r == 0) return OUT_FALSE;
    if (r < 0) {
      netError("Error in socket (check for write)\n");
      return OUT_NULL;
    }
    ssize_t n = send(fd, text.c_str() + sent, size_t(text.length() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      kiv_wrer("Error while communicating\n");
      return OUT_NULL;
    }
    sent += int(n);
    // The progress function gets the running total, not the size of the last chunk.
    runProgress(progress, sent, in);
  }
  return OUT_TRUE;
}

Value* receiveText(Value* inst, bool useTimeout, Value* progress, Interpreter* in) {
  int fd = connectedSocket(inst, in);
  if (!fd) return nullptr;
  // The same limit applies to each wait, so the reply ends at the first silence of this length.
  // Without useTimeout only the short pause is allowed, which suits data that is already arriving.
  int ms = TCP_PAUSE_MS + (useTimeout ? std::max(0, secondsToMs(intField(inst, "timeout", in))) : 0);
  KivString text("");
  char chunk[TCP_RECEIVE_CHUNK];
  for (;;) {
    int r = waitReady(fd, false, ms);
    if (r < 0) return netError("Socket error (receive)\n");  // an interrupt drops what came
    if (r == 0 || pendingBytes(fd) == 0) break;  // silence, or the peer closed
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kiv_wrer("error reading from socket '%s'\n", strerror(errno));
    if (n == 0) break;
    // Tested before appending, and by subtraction, so the sum of the two lengths is never formed
    // and cannot overflow.
    if (text.length() > TCP_TEXT_MAX - int(n)) return kiv_wrer("error reading from socket '%s'\n", "reply too long");
    text.append(chunk, int(n));
    runProgress(progress, text.length(), in);
  }
  // Silence or a close before any byte gives an empty text, not null, so the script sees null only
  // for a failure or an interrupt.
  return newStringValue(text);
}

// Closes the instance's open descriptor and marks it unconnected.
void closeHeld(Value* inst, Interpreter* in) {
  // Read before the field is overwritten. closeDescriptor ignores a number that is not listed, so
  // a stale one does no harm.
  int fd = intField(inst, "socket", in);
  setIntField(inst, "socket", 0);
  setLogField(inst, "connected", false);
  closeDescriptor(fd, false);
}

bool isString(Value* v) { return v && v->type == 's'; }

}  // namespace

Value* fSocket(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  // The setting, or 30 seconds without one, holds unless a third argument replaces it below.
  int32_t timeout = intSetting("misc.mail_transfer_timeout", in, DEFAULT_TIMEOUT);
  KivString host("");
  int32_t port = 0;
  if (argc > 0) {
    Value* h = socketArg(argc, argv, 0, in);
    Value* p = socketArg(argc, argv, 1, in);
    Value* t = socketArg(argc, argv, 2, in);
    // Either no arguments, or host and port with an optional time-out; a host alone is refused
    // because p is then null.
    if (argc > 3 || !isString(h) || !p || p->type != 'i' || (argc == 3 && (!t || t->type != 'i'))) return wrarer("");
    host = h->asString(nullptr, nullptr);
    if (!int32Checked(p, port) || (argc == 3 && !int32Checked(t, timeout))) return nullptr;
  }
  // Written only after every argument has passed, so a refused call leaves the fields as they
  // were.
  setStrField(inst, "host", host);
  setIntField(inst, "port", port);
  setIntField(inst, "timeout", timeout);
  setIntField(inst, "socket", 0);
  setLogField(inst, "connected", false);
  return in->voidValue;
}

Value* f_Socket(int argc, Value** argv, Interpreter* in) {
  Value* inst = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  int fd = inst ? intField(inst, "socket", in) : 0;
  // A copy of the instance has the same fields but is not the listed opener, so its end leaves the
  // connection open.
  if (inst && logField(inst, "connected", in) && ownsDescriptor(inst, fd)) closeDescriptor(fd, false);
  return in ? in->voidValue : nullptr;
}

Value* fSocket_Connect(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  Value* w = socketArg(argc, argv, 0, in);
  if (w && w->type != 'l') return wrarer("");
  // The type test above makes this cast valid; a missing argument means no wait.
  bool wait = w && static_cast<LogicalValue*>(w)->value;
  // The old connection is closed even if the new one then fails, and the instance is left marked
  // unconnected.
  if (isSocketDescriptor(intField(inst, "socket", in))) closeHeld(inst, in);
  int fd = connectTcp(strField(inst, "host", in).c_str(), intField(inst, "port", in));
  if (fd < 0) return nullptr;
  adoptDescriptor(inst, fd);
  setIntField(inst, "socket", fd);
  setLogField(inst, "connected", true);
  // The outcome is not used: the connection is already made, so the result is true even when
  // nothing arrives in time.
  if (wait) waitForData(inst, in);
  return netResult(sharedLogical(true), in);
}

Value* fSocket_Disconnect(int, Value**, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  if (!connectedSocket(inst, in)) return nullptr;
  closeHeld(inst, in);
  return sharedLogical(true);
}

Value* fSocket_Wait(int, Value**, Interpreter* in) {
  Value* inst = socketInstance(in);
  if (!inst) return wrarer("");
  return netResult(outcome(waitForData(inst, in)), in);
}

Value* fSocket_Send(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  Value* text = socketArg(argc, argv, 0, in);
  if (!inst || argc > 2 || !isString(text)) return wrarer("");
  return netResult(outcome(sendText(inst, text->asString(nullptr, nullptr), function(socketArg(argc, argv, 1, in)), in)),
                   in);
}

Value* fSocket_SendAndWait(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  Value* text = socketArg(argc, argv, 0, in);
  if (!inst || argc > 2 || !isString(text)) return wrarer("");
  sendText(inst, text->asString(nullptr, nullptr), function(socketArg(argc, argv, 1, in)), in);
  waitForData(inst, in);
  return sharedLogical(true);
}

Value* fSocket_Receive(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  Value* use = socketArg(argc, argv, 0, in);
  if (!inst || argc > 2 || (use && use->type != 'l')) return wrarer("");
  bool useTimeout = use && static_cast<LogicalValue*>(use)->value;
  return netResult(receiveText(inst, useTimeout, function(socketArg(argc, argv, 1, in)), in), in);
}

Value* fSocket_SendAndReceive(int argc, Value** argv, Interpreter* in) {
  Value* inst = socketInstance(in);
  Value* text = socketArg(argc, argv, 0, in);
  if (!inst || argc > 3 || !isString(text)) return wrarer("");
  sendText(inst, text->asString(nullptr, nullptr), function(socketArg(argc, argv, 1, in)), in);
  Outcome waited = waitForData(inst, in);
  if (waited == OUT_FALSE) return kiv_wrer("Timeout expired. \"SendAndReceive\"\n");
  if (waited == OUT_CLOSED) return kiv_wrer("Connection closed by the server. \"SendAndReceive\"\n");
  // Bytes are already pending when the wait found data, so the short pause between chunks is
  // enough and the time-out is not spent again at the end of the reply.
  return netResult(receiveText(inst, false, function(socketArg(argc, argv, 2, in)), in), in);
}
