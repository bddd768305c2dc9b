// The framing of dode's requests and replies, their raw input and output,
// and the daemon's log.
#ifndef KIV_SESSION_DODEFRAME_H
#define KIV_SESSION_DODEFRAME_H

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdarg>
#include <cstdio>

#include "foundation/kivstring.h"

extern int debug_level;  // log lines above it are dropped
extern FILE* log_file;

// A decimal number as the C library reads a long, and a long cut to an int.
long read_long(char const* text);
int clamp_int(long v);

// A client's name or id as a one-line reply writes it, whole: one with a
// line break or a NUL is written as a script writes it between double
// quotes, so that the reply stays one line and shows every byte.
KivString reply_name(KivString const& name);

// Largest payload a session child accepts, and the largest first request
// the master reads; longer frames are refused.
const int MAX_REQUEST_LENGTH = 256 * 1024 * 1024;
const int MAX_FIRST_REQUEST = 1024;
const int MAX_HEADER = 12;  // digits of a length, blank included

// One data block with room for one passed descriptor, laid out as sendmsg
// and recvmsg take it. It points into itself: not copyable.
struct FdMessage {
  iovec io;
  msghdr msg;
  union {  // last: cmsghdr ends in a flexible array
    cmsghdr align;
    char buffer[CMSG_SPACE(sizeof(int))];
  } control;

  FdMessage(void* data, int length);
  FdMessage(FdMessage const&) = delete;
  FdMessage& operator=(FdMessage const&) = delete;
};

// Incremental reader of one frame: "<length> <payload>". It consumes no
// byte beyond the frame, so the connection can be handed on after it.
struct FrameReader {
  enum State { HEADER, PAYLOAD, DONE, FAILED, CLOSED };
  State state = HEADER;
  char header[MAX_HEADER + 1] = {};
  int headerFill = 0;
  int length = 0;  // declared payload length
  int fill = 0;    // payload bytes read
  int maxLength;
  KivString payload;

  explicit FrameReader(int maxLength) : maxLength(maxLength) {}
  // Reads what the socket has (one read); DONE, FAILED and CLOSED are final.
  // CLOSED: the peer closed before the first byte of the frame.
  State step(int fd);
};

// Reads one whole frame, blocking: the declared length (> 0) with the
// payload in `request`, 0 when the peer closed before the first byte, -1 on
// a failure or a refused frame.
int safe_read(int sock, KivString& request, int maxLength = MAX_REQUEST_LENGTH);
int safe_interrupt_read(int fd, void* buffer, int size);
int safe_write(int fd, void const* data, int n);

// "<code> " and the formatted text up to its first NUL; a text of any
// length is sent whole.
int send_srv_reply(int sock, int code, char const* format, ...) __attribute__((format(printf, 3, 4)));
// "0 length=<n>\n" followed by the n bytes and the trailer (another
// whole reply), all in one write.
int send_data_reply(int sock, char const* data, int n, char const* trailer = nullptr);

// One log line "[ <ctime>] <code> <message>" when level <= debug_level.
int vlog(int level, int code, char const* format, va_list args);
int log(int level, int code, char const* format, ...) __attribute__((format(printf, 3, 4)));
int system_log(int level, char const* format, ...) __attribute__((format(printf, 2, 3)));

// Printable bytes as they are, others as '\' and their signed decimal value.
KivString printable_request(char const* request, int length);

#endif
