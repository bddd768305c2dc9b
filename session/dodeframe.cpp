/*
 * Carries the bytes between a session child and its client, and writes the log. A request is a
 * decimal length, one blank and that many payload bytes; safe_read waits in poll and drives
 * FrameReader::step until the frame is done, closed or failed. Replies go out either as one line
 * of text behind a code, or as a length line followed by raw data. The log functions meet in vlog,
 * which filters by debug_level and writes to log_file.
 */
#include "session/dodeframe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/kivio.h"

// Messages of this level or lower are written: 1 lets levels 0 and 1 through.
int debug_level = 1;
// While null, vlog writes to stderr.
FILE* log_file = nullptr;

// ---- numbers as the C library reads a decimal long ---------------------------------------

FdMessage::FdMessage(void* data, int length) {
  // msg points into this object and at the caller's data, so the object must stay where it was
  // built, and the data alive, until the call on the socket is over.
  io.iov_base = data;
  io.iov_len = static_cast<size_t>(length);
  memset(&control, 0, sizeof control);
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buffer;
  msg.msg_controllen = sizeof control.buffer;
}

// Conversion stops at the first character that cannot continue the number, so writeLog can pass
// "2:5:text" uncut and get 2. Text without digits gives 0.
long read_long(char const* text) { return strtol(text, nullptr, 10); }

KivString reply_name(KivString const& name) {
  char const* text = name.c_str();
  int length = name.length();
  // The NUL test comes first because strpbrk stops at a NUL and would miss a line break behind it.
  if (!memchr(text, 0, static_cast<size_t>(length)) && !strpbrk(text, "\r\n")) return name;
  KivString written("");
  for (int start = 0;;) {
    void const* nul = memchr(text + start, 0, static_cast<size_t>(length - start));
    int end = nul ? static_cast<int>(static_cast<char const*>(nul) - text) : length;
    written += KivString::dress(KivString(text + start, end - start).c_str(), false);
    // A name that ends in a NUL gets here with an empty last piece.
    if (!nul) return written;
    written += "\\x00";  // not "\\0", which a digit after it would lengthen
    start = end + 1;
  }
}

// Saturates instead of wrapping: where long has 64 bits, 4294967297 gives INT_MAX, while a plain
// cast would give 1.
int clamp_int(long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// ---- log -------------------------------------------------------------------------------------

int vlog(int level, int code, char const* format, va_list args) {
  if (level > debug_level) return 0;
  FILE* out = log_file ? log_file : stderr;
  time_t now = time(nullptr);
  char stamp[64];
  if (!ctime_r(&now, stamp)) strcpy(stamp, "unknown");
  // ctime_r ends its text with a newline, which would split the log line.
  for (char* c = stamp; *c; ++c)
    if (*c == '\n') *c = ' ';
  // One write per line: the master and its children share the log, and a
  // line written in pieces interleaves with theirs.
  char head[96];
  // The longest head is far below 96 bytes, so h is also the number of characters really stored in
  // it.
  int h = snprintf(head, sizeof head, "[ %s] %d ", stamp, code);
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0 || h < 0) return n;
  std::string line(head, static_cast<size_t>(h));
  // The extra byte takes the NUL that vsnprintf writes; the resize after it cuts that byte off
  // again.
  line.resize(static_cast<size_t>(h + n + 1));
  vsnprintf(&line[static_cast<size_t>(h)], static_cast<size_t>(n + 1), format, args);
  line.resize(static_cast<size_t>(h + n));
  fwrite(line.data(), 1, line.size(), out);
  // Text left in the buffer would reach the log late, and a fork would duplicate it.
  fflush(out);
  return n;
}

int log(int level, int code, char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vlog(level, code, format, args);
  va_end(args);
  return n;
}

int system_log(int level, char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vlog(level, 0, format, args);
  va_end(args);
  return n;
}

KivString printable_request(char const* request, int length) {
  KivString out;
  char buffer[8];
  for (int i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(request[i]);
    if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
    } else {
      // The byte is shown as a signed number: a newline becomes \10, byte 255 becomes \-1. The
      // longest form, \-128, fits the buffer with its NUL.
      snprintf(buffer, sizeof buffer, "\\%d", static_cast<int>(static_cast<signed char>(c)));
      out += buffer;
    }
  }
  return out;
}

// ---- raw input and output --------------------------------------------------------------------

int safe_interrupt_read(int fd, void* buffer, int size) {
  for (;;) {
    ssize_t n = read(fd, buffer, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}

// Gives n once everything is out, or -1, when part of the data may already have been sent.
int safe_write(int fd, void const* data, int n) {
  char const* p = static_cast<char const*>(data);
  int done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, static_cast<size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += static_cast<int>(w);
  }
  return n;
}

// Writes the pieces as one: a reply that leaves in two writes meets the
// client's delayed acknowledgement and waits for it.
static int write_all(int fd, iovec* pieces, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<int>(pieces[i].iov_len);
  int done = 0;
  while (done < total) {
    ssize_t w = writev(fd, pieces, count);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += static_cast<int>(w);
    // Past a short write: skip what went out.
    size_t left = static_cast<size_t>(w);
    // With pieces of 13, 100 and 5 bytes and 50 written, the first is dropped and the second moves
    // on by 37, leaving 63. The caller's array is changed in the process.
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return total;
}

int send_srv_reply(int sock, int code, char const* format, ...) {
  KivString text;
  text.appendf(16, "%d ", code);
  va_list args;
  va_start(args, format);
  text.vappendf(256, format, args);
  va_end(args);
  // A reply text ends at its first NUL.
  return safe_write(sock, text.c_str(), static_cast<int>(strlen(text.c_str())));
}

// The length line counts only the data, not the trailer, and the data may hold NULs. Success
// returns n rather than the bytes written.
int send_data_reply(int sock, char const* data, int n, char const* trailer) {
  char header[32];
  int h = snprintf(header, sizeof header, "0 length=%d\n", n);
  iovec pieces[3] = {{header, static_cast<size_t>(h)},
                     {const_cast<char*>(data), static_cast<size_t>(n > 0 ? n : 0)},
                     {const_cast<char*>(trailer ? trailer : ""), trailer ? strlen(trailer) : 0}};
  return write_all(sock, pieces, 3) < 0 ? -1 : n;
}

// ---- framing ----------------------------------------------------------------------------------

// The declared length of a complete header "<digits> ": 0 when it is no
// positive decimal number.
static long header_length(char const* header, int n) {
  if (n < 2 || header[n - 1] != ' ') return 0;
  long value = 0;
  for (int i = 0; i < n - 1; ++i) {
    if (header[i] < '0' || header[i] > '9') return 0;
    value = value * 10 + (header[i] - '0');
    // Testing after each digit keeps the value small enough for the next multiplication in a
    // 64-bit long, and for the cast to int in step.
    if (value > INT_MAX) return 0;
  }
  return value;
}

// Call it when fd is readable, as a blocking socket would otherwise hold it here. Each call makes
// limited progress; HEADER or PAYLOAD as the result means call again.
FrameReader::State FrameReader::step(int fd) {
  if (state == HEADER) {
    // Peek first, so that no byte past the blank is taken from the socket.
    char peek[MAX_HEADER + 1];
    // At least 1, since a full header without a blank has already failed below; a peek of 0 bytes
    // would look like a closed connection.
    int room = MAX_HEADER - headerFill;
    ssize_t n = recv(fd, peek, static_cast<size_t>(room), MSG_PEEK);
    if (n < 0) return (errno == EINTR || errno == EAGAIN) ? state : (state = FAILED);
    // An end of stream between requests is an orderly close; inside a header it is a failure.
    if (n == 0) return state = headerFill == 0 ? CLOSED : FAILED;
    char const* blank = static_cast<char const*>(memchr(peek, ' ', static_cast<size_t>(n)));
    // For "5 hello" this takes 2 bytes and leaves "hello" to the payload reads.
    int take = blank ? static_cast<int>(blank - peek) + 1 : static_cast<int>(n);
    int got = safe_interrupt_read(fd, header + headerFill, take);
    if (got <= 0) return state = FAILED;
    // Only digits may come before the blank: anything else is refused at once.
    for (int i = headerFill; i < headerFill + got; ++i)
      if ((header[i] < '0' || header[i] > '9') && !(header[i] == ' ' && i == headerFill + got - 1)) {
        errno = EPROTO;
        return state = FAILED;
      }
    headerFill += got;
    if (header[headerFill - 1] != ' ') return state = headerFill >= MAX_HEADER ? FAILED : HEADER;
    long declared = header_length(header, headerFill);
    // Tested before the payload is allocated. As 0 is refused too, the payload state has at least
    // one byte to wait for.
    if (declared <= 0 || declared > maxLength) {
      errno = EPROTO;
      return state = FAILED;
    }
    length = static_cast<int>(declared);
    // Room for the whole payload at once: no growth, no slack.
    payload = KivString(length, 0);
    return state = PAYLOAD;
  }
  if (state == PAYLOAD) {
    char chunk[65536];
    // Limited to this frame, so bytes of a following request stay in the socket. A payload of
    // 100000 asks for at most 65536 bytes first.
    int want = length - fill < static_cast<int>(sizeof chunk) ? length - fill : static_cast<int>(sizeof chunk);
    ssize_t n = read(fd, chunk, static_cast<size_t>(want));
    if (n < 0) return (errno == EINTR || errno == EAGAIN) ? state : (state = FAILED);
    if (n == 0) return state = FAILED;
    payload.resize(fill + static_cast<int>(n));
    memcpy(payload.data() + fill, chunk, static_cast<size_t>(n));
    fill += static_cast<int>(n);
    if (fill == length) state = DONE;
  }
  return state;
}

// Returns the payload length, 0 when the client closed between requests, or -1 on failure; request
// is empty in the last two cases. It waits without a time limit.
int safe_read(int sock, KivString& request, int maxLength) {
  request = "";
  // An early end of the stream sets no errno, and run_child then logs "bad request frame" instead
  // of a system error.
  errno = 0;
  FrameReader reader(maxLength);
  for (;;) {
    pollfd p = {sock, POLLIN, 0};
    int r = poll(&p, 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    switch (reader.step(sock)) {
      case FrameReader::DONE:
        request = reader.payload;
        return reader.length;
      case FrameReader::CLOSED:
        return 0;
      case FrameReader::FAILED:
        return -1;
      default:
        break;
    }
  }
}
