// HTTP retrieval of http:// names, and the socket primitives that the mail,
// FTP and POP3 clients share with it: bounded waits, whole sends, and a
// reader of line-based server replies.
#ifndef KIV_NET_HTTP_INT_H
#define KIV_NET_HTTP_INT_H

#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/kivstring.h"
#include "net/tcp_comm.h"

class Interpreter;

// Longest reply line of a line-based server (SMTP, FTP, POP3).
const int MAX_REPLY_LINE = 4096;
// Most bytes one download keeps: an http:// reply, an ftp:// file, a file
// or listing of the FTP client class.
const int64_t MAX_DOWNLOAD = int64_t(256) << 20;
// Bytes taken from a socket at a time.
const int RECEIVE_CHUNK = 2048;

// Whole seconds of the setting `misc.tcp_transfer_timeout` or
// `misc.mail_transfer_timeout` (30 when missing, never below 0).
int tcpTransferTimeout(Interpreter* in);
int mailTransferTimeout(Interpreter* in);

// Dotted IPv4 address of a host (get_host_ip), or "".
std::string resolveHostIp(char const* host);
// A TCP connection to address:port within `seconds`; -1 on failure.
int connectWithin(std::string const& ip, int port, int seconds);
// 1 when fd is readable (writable with `write`) within `seconds`, 0 after
// the time-out, -1 on a failed wait, WAIT_INTERRUPTED (waitReady).
int waitSeconds(int fd, int seconds, bool write = false);
// Sends all bytes, waiting at most `seconds` for room each time; false on a
// failure or a time-out.
bool sendAll(int fd, char const* data, size_t n, int seconds);
inline bool sendAll(int fd, std::string const& s, int seconds) {
  return sendAll(fd, s.data(), s.size(), seconds);
}

// The refusal of a mail header, command, name, user, password or id that
// holds a line break.
extern char const LINE_BREAK_MESSAGE[];
// True when `s` holds a CR or LF (a header or command would be split).
bool hasLineBreak(char const* s, size_t n);
inline bool hasLineBreak(KivString const& s) { return hasLineBreak(s.c_str(), size_t(s.length())); }

// Reads the replies of a line-based server from one socket. Lines end in
// LF (a CR before it is dropped) and hold at most MAX_REPLY_LINE bytes.
class ReplyReader {
 public:
  // FAILED also for a wait that the interrupt ended.
  enum { OK = 1, FAILED = -1, TOO_LONG = -2, CLOSED = -3, TIMEOUT = -4 };

  explicit ReplyReader(int fd) : fd(fd) {}
  // One line without its end; OK or one of the failures.
  int readLine(std::string& line, int seconds);
  // One numbered reply (SMTP, FTP): a first line "NNN-" goes on to the line
  // that begins "NNN ", all within `seconds`. Gives the code of the last
  // line (0 when it does not begin with three digits) or a negative failure
  // (TIMEOUT when it did not come in time); `last` gets that line.
  int readCodeReply(int seconds, std::string* last = nullptr);
  // Bytes read past the last line handed out.
  std::string& pendingBytes() { return pending; }

 private:
  // `deadline` in nowMs() milliseconds.
  int readLineBy(std::string& line, long long deadline);

  int fd;
  std::string pending;
};

// The reader of an open connection's replies, made on first use.
ReplyReader& repliesOf(int fd);
// Forgets the connection's reader and closes the socket.
void closeReplies(int fd);

// The lines of a numbered reply complete in `data`: the end offset of the
// reply and its code as above, or 0 when more bytes are needed; -1 when a
// line is longer than MAX_REPLY_LINE.
int64_t numberedReplyEnd(std::string const& data, int& code, std::string* last);

// How the reception of an HTTP reply ended.
enum HttpReplyEnd {
  HTTP_REPLY_DONE,      // closed, silent for a time-out, or the announced body is whole
  HTTP_REPLY_FAILED,    // a wait or a receive failed, or the interrupt came
  HTTP_REPLY_NONE,      // no bytes at all
  HTTP_REPLY_CUT,       // closed or silent inside the status line, the header or an announced body
  HTTP_REPLY_TOO_LONG,  // more than MAX_DOWNLOAD bytes, or a length announcing that
  HTTP_REPLY_MALFORMED  // a status line without a status, or a chunk without its size line
};
struct HttpReply {
  std::string bytes;
  // What the header announces: the body's Content-Length, -1 when it names
  // none (or no valid one) or the reply has no status line, -2 while the
  // status line or the header is incomplete, -3 for a status line that
  // gives no status.
  int64_t announced = -2;
  size_t bodyStart = 0;    // where the body begins, once the header is whole
  bool chunked = false;    // the body comes in chunks (Transfer-Encoding)
  size_t chunkAt = 0;      // the next chunk's size line
  bool trailer = false;    // past the last chunk: its trailer lines
  // The header read so far: where the line being read begins, how far the
  // search for its end has gone, and what the whole lines named.
  bool statusRead = false;
  size_t lineAt = 0;
  size_t searched = 0;
  int64_t length = -1;
  bool lengthValid = true;
  bool namesChunks = false;
  // Bytes of the status line and the header looked at, by the search for
  // line ends and by the reading of each whole line: at most twice the
  // header's size, however the bytes came.
  size_t scanned = 0;
};
// Reads on in the status line and the header of `reply.bytes` from where
// the last call stopped, and sets `announced` (with `bodyStart` and
// `chunked`) once they are whole.
void scanHttpHeader(HttpReply& reply);
// Collects a reply: until the peer closes or stays silent for `seconds`,
// until the body has the length its header announces, or until the last
// chunk of a chunked body (bytes past either are dropped).
HttpReplyEnd receiveHttpReply(int fd, int seconds, HttpReply& reply);
// The status of a reply that opens with a status line ("HTTP/1.0 404 ..."),
// else 0: a reply to a request without a version may have none; -1 for a
// status line that gives no status ("HTTP/1.1 20x OK").
int httpReplyStatus(char const* reply, size_t length);

// Fetches an http:// URL with a bare GET; true with the reply kept exactly
// as received, false after a message. The reply ends at the close, after
// a whole time-out of silence, or once the announced Content-Length has
// come; no bytes at all, a reply cut inside its status line or header, and
// a body shorter than announced are failures.
bool httpGetUrl(KivString url, KivString& reply);
// The refusal of a URL that no request may carry (a line break, a blank).
void invalidUrl(char const* url);
// Fetches an http:// URL into a local file (created or truncated, 0600).
bool httpGetFile(KivString url, char const* path);
// Closes a socket; "error while closing socket\n" when that fails.
void cls_socket(int fd);

#endif
