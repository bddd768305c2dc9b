// The TCP request helpers.
#include "net/tcp_comm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "values/intvalues.h"
#include "values/logvalues.h"

namespace {

// Opens IPv4 TCP connections and moves bytes over them under time limits. connectTcp resolves the
// host and hands a new descriptor to connectSocket; the exchange helpers then work on a connected
// descriptor and leave closing it to the caller. They wait through waitReady, which polls in
// slices and gives a negative result once sigQuit is set, so a pending interrupt ends a transfer
// early. Limits come in two kinds: one deadline for a whole phase, as in sendAll and sendAndWait,
// or a fresh time-out for each wait, as in Socket_Send and receiveStream.
const int MS_PER_SECOND = 1000;

// Sends every byte, each chunk within `timeout` seconds of the previous
// one: true when all went out.
bool sendAll(int sock, char const* data, int length, int timeout) {
  int sent = 0;
  // One deadline covers the whole loop: with a time-out of 5, later chunks share what the first
  // left of the 5000 ms.
  long long deadline = nowMs() + (long long)timeout * MS_PER_SECOND;
  while (sent < length) {
    if (waitReady(sock, true, msLeft(deadline)) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error result; SIGPIPE would by default
    // end the process.
    ssize_t n = send(sock, data + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += int(n);
  }
  return true;
}

bool isDottedQuad(char const* name) {
  if (!*name) return false;
  int dots = 0;
  for (char const* c = name; *c; ++c) {
    if (*c == '.') ++dots;
    else if (*c < '0' || *c > '9') return false;
  }
  return dots == 3;
}

bool receiveStream(int sock, int timeout, KivString& text, int& status, bool progress, Value* function,
                   Interpreter* in, bool silenceIsFailure) {
  text = "";
  status = 0;
  char chunk[TCP_RECEIVE_CHUNK];
  for (;;) {
    // The time-out starts afresh for each chunk, so a peer that keeps sending can hold the call
    // far longer than one time-out.
    status = waitReady(sock, false, secondsToMs(timeout));
    if (status == 0) return !silenceIsFailure;
    if (status < 0) return false;
    if (pendingBytes(sock) == 0) return true;  // readable with nothing to read: the peer closed
    ssize_t n = recv(sock, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      kiv_wrer("error reading from socket '%s'\n", strerror(errno));
      return false;
    }
    if (n == 0) return true;
    // Tested before appending, so text never exceeds TCP_TEXT_MAX: a full chunk of 2048 fits only
    // while the length is at most 268433408.
    if (text.length() > TCP_TEXT_MAX - int(n)) {
      kiv_wrer("error reading from socket '%s'\n", "reply too long");
      return false;
    }
    text.append(chunk, int(n));
    if (progress) runProgress(function, text.length(), in);
  }
}

}  // namespace

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int msLeft(long long deadline) {
  long long left = deadline - nowMs();
  // The cap keeps the cast from wrapping; a passed deadline gives 0, which makes poll look once
  // without sleeping.
  return left > 0 ? int(std::min<long long>(left, INT32_MAX)) : 0;
}

bool netInterrupted() { return sigQuit != 0; }

Value* netError(char const* format, ...) {
  if (netInterrupted()) return nullptr;
  char message[1000];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Handing the finished text over as an argument keeps a percent sign in it from being read as a
  // format.
  return kiv_wrer("%s", message);
}

int secondsToMs(long long seconds) {
  // The limit is 2147483 seconds, applied before multiplying so that the product fits an int. A
  // negative time-out stays negative, which waitReady takes as no limit.
  long long const limit = INT32_MAX / MS_PER_SECOND;
  return int(std::max(-limit, std::min(seconds, limit)) * MS_PER_SECOND);
}

Value* netResult(Value* result, Interpreter* in) {
  return result || !netInterrupted() || !in ? result : in->voidValue;
}

// Polls in slices: a signal that comes just before a poll begins does not
// make that poll sleep out the whole time-out.
int waitReady(int sock, bool write, int ms) {
  if (sock < 0) return -1;
  pollfd p{sock, short(write ? POLLOUT : POLLIN), 0};
  long long deadline = ms < 0 ? 0 : nowMs() + ms;
  for (;;) {
    // Looked at before each poll, so a pending interrupt wins even over data that is already
    // there.
    if (netInterrupted()) return WAIT_INTERRUPTED;
    // A wait of 250 ms is polled as about 100, 100 and 50 ms.
    int slice = ms < 0 ? WAIT_SLICE_MS : std::min(msLeft(deadline), WAIT_SLICE_MS);
    int r = poll(&p, 1, slice);
    if (r < 0 && errno == EINTR) continue;
    // poll counts a descriptor that is not open as ready, so that case is turned into a failure
    // here.
    if (r > 0 && (p.revents & POLLNVAL)) return -1;
    if (r != 0) return r;
    if (ms >= 0 && nowMs() >= deadline) return 0;
  }
}

int connectSocket(int sock, sockaddr_in const& to, int ms) {
  int flags = fcntl(sock, F_GETFL, 0);
  // Non-blocking mode lets connect return at once, so that waitReady can apply the limit and
  // notice the interrupt.
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int r = connect(sock, reinterpret_cast<sockaddr const*>(&to), sizeof to);
  if (r < 0 && (errno == EINPROGRESS || errno == EINTR)) {
    r = waitReady(sock, true, ms);
    if (r == WAIT_INTERRUPTED) return r;
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connection also makes the socket writable; only SO_ERROR tells success from
    // failure. A time-out (r is 0) becomes -1 as well.
    r = r > 0 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
  }
  if (r < 0) return -1;
  // The saved flags come back only on success; connectTcp closes the socket after any other
  // result.
  return fcntl(sock, F_SETFL, flags) < 0 ? -1 : 0;
}

int pendingBytes(int sock) {
  int n = 0;
  return ioctl(sock, FIONREAD, &n) < 0 ? -1 : n;
}

void runProgress(Value* function, int count, Interpreter* in) {
  if (!function || function->type != 'f' || !in) return;
  // The reference taken here keeps the argument alive during the call and is given up after it.
  Value* args[Interpreter::MAX_CALL_ARGS] = {(new IntValue(count))->incRef()};
  Value* r = function->run(1, args, in);
  releaseValue(args[0]);
  releaseTemp(r);
}

KivString get_host_ip(char const* name) {
  if (!name) return KivString("");
  if (isDottedQuad(name)) return KivString(name);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (!*name || getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return KivString("");
  // The address is stored in network byte order, so b[0] is the first number of the dotted text on
  // any machine. The AF_INET hint makes the cast to sockaddr_in valid.
  auto const* b = reinterpret_cast<unsigned char const*>(
      &reinterpret_cast<sockaddr_in const*>(found->ai_addr)->sin_addr);
  char text[16];
  snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  freeaddrinfo(found);
  return KivString(text);
}

bool hostAddress(char const* host, in_addr& address) {
  KivString ip = get_host_ip(host);
  return !ip.empty() && inet_pton(AF_INET, ip.c_str(), &address) == 1;
}

int connectTcp(char const* host, int port) {
  int sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock < 1) {
    if (sock == 0) close(sock);  // never use standard input as a connection
    kiv_wrer("Error creating socket\n");
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  int r = -1;
  // The port is tested before use because the uint16_t cast above would turn 65616 into 80.
  if (port > 0 && port < 65536 && hostAddress(host, to.sin_addr)) r = connectSocket(sock, to, -1);
  if (r < 0) {
    close(sock);
    netError("Cannot connect to the server\n");
    return -2;
  }
  return sock;
}

int sendAndReceive(int sock, char const* data, int length, char* reply, int replySize, int timeout) {
  if (length > 0 && !sendAll(sock, data, length, timeout)) return -1;
  if (replySize <= 0) return 0;
  int count = 0;
  for (;;) {
    int r = waitReady(sock, false, secondsToMs(timeout));
    if (r < 0) return -1;
    // Silence leaves count at 0, the same result as a peer that closed.
    if (r == 0) break;
    ssize_t n = recv(sock, reply, size_t(replySize), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    count = int(n);
    break;
  }
  reply[count] = 0;
  return count;
}

int sendAndWait(int sock, char const* data, int length, char const* expected, int timeout) {
  if (length > 0 && !sendAll(sock, data, length, timeout)) return -1;
  // The deadline is taken after the send, so sending and waiting can each use up a full time-out.
  long long deadline = nowMs() + (long long)timeout * MS_PER_SECOND;
  KivString text;
  char chunk[TCP_RECEIVE_CHUNK];
  for (;;) {
    int r = waitReady(sock, false, msLeft(deadline));
    if (r < 0) return -1;
    if (r > 0) {
      ssize_t n = recv(sock, chunk, sizeof chunk, 0);
      if (n < 0 && errno != EINTR) return -1;
      if (n > 0) {
        text.append(chunk, int(n));
        int need = int(std::strlen(expected));
        if (text.index(need, expected, 0, true) >= 0) return 1;
        // Only a tail shorter than the expected text can still begin a match.
        if (text.length() >= need && need > 0) text.del(0, text.length() - need + 1);
      } else if (n == 0) {
        // The peer closed: nothing more can come before the deadline.
        return -1;
      }
    }
    // Tested after each chunk too, so a peer that keeps sending other text cannot prolong the
    // wait.
    if (nowMs() >= deadline) return -1;
  }
}

bool Socket_Send(int sock, int timeout, KivString const& text, int& status, bool progress, Value* function,
                 Interpreter* in) {
  status = 0;
  int sent = 0;
  while (sent < text.length()) {
    // Each wait gets the full time-out again. An empty text never comes here and succeeds with
    // status 0.
    status = waitReady(sock, true, secondsToMs(timeout));
    if (status <= 0) return false;
    ssize_t n = send(sock, text.c_str() + sent, size_t(text.length() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      kiv_wrer("Error while communicating\n");
      return false;
    }
    sent += int(n);
    if (progress) runProgress(function, sent, in);
  }
  return true;
}

bool Socket_Wait(int sock, int timeout, int& status) {
  status = 0;
  long long deadline = nowMs() + (long long)timeout * MS_PER_SECOND;
  for (;;) {
    if (nowMs() > deadline) return false;
    // The pause comes before the poll, so even a socket that is writable at once costs about 6 ms.
    usleep(TCP_PAUSE_MS * 1000);
    status = waitReady(sock, true, TCP_PAUSE_MS);
    if (status > 0) return true;
    if (status < 0) return false;
  }
}

bool Socket_Receive(int sock, int timeout, KivString& text, int& status, bool progress, Value* function,
                    Interpreter* in) {
  return receiveStream(sock, timeout, text, status, progress, function, in, false);
}

bool Socket_Long_Receive(int sock, int timeout, KivString& text, int& status, bool progress, Value* function,
                         Interpreter* in) {
  return receiveStream(sock, timeout, text, status, progress, function, in, true);
}

int sendAndReceive(int sock, KivString const& request, KivString& reply, int timeout) {
  int status = 0;
  if (!Socket_Send(sock, timeout, request, status, false, nullptr, nullptr)) return -1;
  if (!Socket_Wait(sock, timeout, status)) return -1;
  // The reply ends at a close or at silence, so a peer that keeps the connection open costs one
  // whole time-out after its last byte.
  if (!Socket_Receive(sock, timeout, reply, status, false, nullptr, nullptr)) return -1;
  return reply.length();
}
