/*
 * Supplies socket calls with time-outs, a reader of numbered text replies, and the HTTP download.
 * httpGetUrl sends one request and receiveHttpReply gathers the answer in an HttpReply, which
 * remembers how far header and chunks have been followed, so parsing resumes after each receive.
 * The header must be complete before the end of the body can be judged, by its chunks, its length
 * or the close. Unread bytes of a line-based connection live in a ReplyReader found by descriptor,
 * so such a socket must be closed through closeReplies. fetchUrl chooses between FTP and HTTP.
 */
#include "net/http_int.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/commands_io.h"
#include "net/ftp_int.h"
#include "net/socket.h"
#include "net/tcp_comm.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"

namespace {

// The integer setting at `path`, or 30 when it is missing or no integer.
int secondsSetting(Interpreter* in, char const* path) {
  int n = intSetting(path, in, 30);
  // A negative setting counts as 0.
  return n < 0 ? 0 : n;
}

}  // namespace

int tcpTransferTimeout(Interpreter* in) { return secondsSetting(in, "misc.tcp_transfer_timeout"); }
int mailTransferTimeout(Interpreter* in) { return secondsSetting(in, "misc.mail_transfer_timeout"); }

// A null host is looked up as an empty name. Callers take an empty result as a failed lookup.
std::string resolveHostIp(char const* host) {
  KivString ip = get_host_ip(host ? host : "");
  return std::string(ip.c_str(), size_t(ip.length()));
}

int connectWithin(std::string const& ip, int port, int seconds) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  // The address must be numeric, since inet_pton resolves no names. Port and address are checked
  // before the socket exists, so this return has nothing to close.
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return -1;
  if (connectSocket(fd, to, secondsToMs(seconds)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Gives 1 when ready, 0 when the time ran out and a negative value on failure; callers tell the
// last two apart.
int waitSeconds(int fd, int seconds, bool write) {
  int ready = waitReady(fd, write, secondsToMs(seconds));
  return ready > 0 ? 1 : ready;
}

// send may take only part of the bytes, so the loop moves on by what was sent. Each round may wait
// the full seconds, which makes the limit one on silence and not on the whole send.
bool sendAll(int fd, char const* data, size_t n, int seconds) {
  while (n > 0) {
    if (waitSeconds(fd, seconds, true) != 1) return false;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // could end the process.
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += sent;
    n -= size_t(sent);
  }
  return true;
}

char const LINE_BREAK_MESSAGE[] = "line break in mail header or command\n";

// Either character counts by itself. Callers use this on text that goes into a command line, where
// a break would end the command and begin another.
bool hasLineBreak(char const* s, size_t n) {
  return memchr(s, '\r', n) != nullptr || memchr(s, '\n', n) != nullptr;
}

// ---- line-based replies -----------------------------------------------------------

int ReplyReader::readLine(std::string& line, int seconds) {
  return readLineBy(line, nowMs() + secondsToMs(seconds));
}

// Buffered bytes are searched before any wait, because one receive may bring several lines: with
// "220 a\r\n331 b\r\n" pending, the first call gives "220 a" and the second "331 b" without
// touching the socket. The deadline is a point in time, so slow single bytes cannot stretch it.
// After a time-out the partial line stays in pending.
int ReplyReader::readLineBy(std::string& line, long long deadline) {
  for (;;) {
    size_t end = pending.find('\n');
    if (end != std::string::npos) {
      if (end > size_t(MAX_REPLY_LINE)) return TOO_LONG;
      line.assign(pending, 0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, end + 1);
      return OK;
    }
    // Without this check a peer that sends no line end would make pending grow without bound.
    if (pending.size() > size_t(MAX_REPLY_LINE)) return TOO_LONG;
    int rc = waitReady(fd, false, msLeft(deadline));
    if (rc == 0) return TIMEOUT;
    if (rc < 0) return FAILED;
    char chunk[RECEIVE_CHUNK];
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got == 0) return CLOSED;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return FAILED;
    }
    pending.append(chunk, size_t(got));
  }
}

namespace {
std::map<int, std::unique_ptr<ReplyReader>>& readers() {
  static std::map<int, std::unique_ptr<ReplyReader>> all;
  return all;
}

// Gives 0 when the line does not begin with three digits, so 0 means no code to the callers.
int codeOf(std::string const& line) {
  if (line.size() < 3) return 0;
  for (int i = 0; i < 3; ++i)
    if (line[i] < '0' || line[i] > '9') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}
}  // namespace

// The same reader must serve a descriptor for the whole connection, since it may hold bytes
// received past the last reply. The reference is valid until closeReplies.
ReplyReader& repliesOf(int fd) {
  auto& slot = readers()[fd];
  if (!slot) slot.reset(new ReplyReader(fd));
  return *slot;
}

void closeReplies(int fd) {
  // Erased before the close: once closed, the number can be given to a new socket, which would
  // then find the old connection's bytes.
  readers().erase(fd);
  close(fd);
}

int ReplyReader::readCodeReply(int seconds, std::string* last) {
  // One deadline covers all lines of the reply.
  long long deadline = nowMs() + secondsToMs(seconds);
  std::string line;
  int rc = readLineBy(line, deadline);
  if (rc != OK) return rc;
  // "230-Hello" opens a reply of several lines that ends only at a line beginning "230 ". Lines
  // between may hold anything, other codes included. The caller gets just the closing line in
  // *last.
  if (line.size() > 3 && line[3] == '-' && codeOf(line)) {
    std::string end = line.substr(0, 3) + ' ';
    do {
      rc = readLineBy(line, deadline);
      if (rc != OK) return rc;
    } while (line.compare(0, 4, end) != 0);
  }
  if (last) *last = line;
  return codeOf(line);
}

// Applies the rules of readCodeReply to bytes already gathered. It gives the offset just past the
// first whole reply, 0 when more bytes are needed and -1 when a line is too long. "250-a\r\n250
// b\r\nX" gives 14 with code 250 and leaves the X. A whole reply holds at least its line end, so 0
// cannot be mistaken for one.
int64_t numberedReplyEnd(std::string const& data, int& code, std::string* last) {
  size_t at = 0;
  std::string end;
  for (;;) {
    size_t eol = data.find('\n', at);
    if (eol == std::string::npos) return data.size() - at > size_t(MAX_REPLY_LINE) ? -1 : 0;
    if (eol - at > size_t(MAX_REPLY_LINE)) return -1;
    std::string line(data, at, eol - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = eol + 1;
    // Only the first line may open a longer reply; once end is set, further lines with a dash are
    // passed over as text.
    if (end.empty() && line.size() > 3 && line[3] == '-' && codeOf(line)) {
      end = line.substr(0, 3) + ' ';
      continue;
    }
    if (end.empty() || line.compare(0, 4, end) == 0) {
      code = codeOf(line);
      if (last) *last = line;
      return int64_t(at);
    }
  }
}

// ---- HTTP -------------------------------------------------------------------------

void cls_socket(int fd) {
  if (close(fd) != 0) kiv_wrer("error while closing socket\n");
}

namespace {

// Longest size line of a chunk, or line of the trailer after the last one.
const size_t CHUNK_LINE_MAX = 4096;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a Content-Length line: digits between blanks; -1 otherwise.
int64_t lengthValue(char const* at, char const* end) {
  while (at < end && isBlank(*at)) ++at;
  while (end > at && isBlank(end[-1])) --end;
  if (at == end) return -1;
  int64_t n = 0;
  for (; at < end; ++at) {
    if (*at < '0' || *at > '9') return -1;
    // INT64_MAX / 2 is itself above the limit tested, so once reached it stays, however many
    // digits follow.
    n = n > (INT64_MAX - 9) / 10 ? INT64_MAX / 2 : n * 10 + (*at - '0');  // held far past any cap
  }
  return n;
}

// A Transfer-Encoding value whose last coding is chunked.
bool endsChunked(char const* at, char const* end) {
  static char const CHUNKED[] = "chunked";
  while (end > at && isBlank(end[-1])) --end;
  // Steps back to the last comma: "gzip, chunked" is accepted, "chunked, gzip" is not.
  char const* last = end;
  while (last > at && last[-1] != ',') --last;
  while (last < end && isBlank(*last)) ++last;
  return size_t(end - last) == sizeof CHUNKED - 1 && strncasecmp(last, CHUNKED, sizeof CHUNKED - 1) == 0;
}

// The status of a whole status line of n bytes: "HTTP/", a version of
// digits around a dot, a blank and three digits, then a blank or the end;
// -1 when the line gives no status.
int statusOf(char const* s, size_t n) {
  // The caller must have matched the 5 characters of "HTTP/". In "HTTP/1.1 200 OK" the digits and
  // the dot bring i to 8, the blank to 9, and the status is read from 9 to 11.
  size_t i = 5;
  auto digits = [&] {
    size_t first = i;
    while (i < n && isDigit(s[i])) ++i;
    return i > first;
  };
  // The tests move i as they go, so their order matters. "HTTP/2 200" fails for want of a dot.
  if (!digits() || i >= n || s[i++] != '.' || !digits() || i >= n || s[i++] != ' ') return -1;
  if (n - i < 3 || !isDigit(s[i]) || !isDigit(s[i + 1]) || !isDigit(s[i + 2])) return -1;
  if (n - i > 3 && !isBlank(s[i + 3])) return -1;
  return (s[i] - '0') * 100 + (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
}

// A reply that stops (the close or a whole time-out of silence) is whole
// unless it stops inside its status line, its header, an announced body or
// a chunked body before its last chunk.
HttpReplyEnd stopped(HttpReply const& reply) {
  if (reply.bytes.empty()) return HTTP_REPLY_NONE;
  // An announced value of -1 without chunks means that nothing but the close marks the end. With
  // -2 the header is unfinished, and from 0 up a known length has not been reached.
  return reply.announced == -1 && !reply.chunked ? HTTP_REPLY_DONE : HTTP_REPLY_CUT;
}

// Follows the chunks of a chunked body from reply.chunkAt: DONE once the
// last chunk and the empty line after its trailer have come (bytes past it
// dropped), CUT while more is to come, MALFORMED for a chunk without its
// size line or its line break, TOO_LONG for a chunk past the cap.
HttpReplyEnd followChunks(HttpReply& reply) {
  // chunkAt moves only past whole chunks, so after CUT the next call reads the same size line
  // again. For "5\r\nhello\r\n" at offset 0, eol is 2, dataEnd is 3 + 5 = 8, and chunkAt becomes
  // 10.
  std::string& b = reply.bytes;
  for (;;) {
    size_t line = reply.chunkAt;
    size_t eol = b.find('\n', line);
    if (eol == std::string::npos) return b.size() - line > CHUNK_LINE_MAX ? HTTP_REPLY_MALFORMED : HTTP_REPLY_CUT;
    if (eol - line > CHUNK_LINE_MAX) return HTTP_REPLY_MALFORMED;
    size_t lineEnd = eol > line && b[eol - 1] == '\r' ? eol - 1 : eol;
    if (reply.trailer) {
      reply.chunkAt = eol + 1;
      if (lineEnd == line) {
        b.resize(reply.chunkAt);
        return HTTP_REPLY_DONE;
      }
      continue;
    }
    int64_t size = 0;
    size_t i = line;
    for (; i < lineEnd && isxdigit(static_cast<unsigned char>(b[i])); ++i) {
      char c = b[i];
      // c | 0x20 turns a capital letter into a small one, so "1A" and "1a" both give 16 + 10 = 26.
      // Testing the cap after each digit keeps size from overflowing.
      size = size * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      if (size > MAX_DOWNLOAD) return HTTP_REPLY_TOO_LONG;
    }
    // At least one digit is needed, and only an extension after ";" or a blank may follow the
    // digits.
    if (i == line || (i < lineEnd && b[i] != ';' && !isBlank(b[i]))) return HTTP_REPLY_MALFORMED;
    if (size == 0) {
      // Kept in the reply, so that a later call goes on within the trailer and does not read its
      // lines as chunk sizes.
      reply.trailer = true;
      reply.chunkAt = eol + 1;
      continue;
    }
    size_t dataEnd = eol + 1 + size_t(size);
    // The byte after the data must be there too, as the line break that closes the chunk is
    // checked next.
    if (b.size() <= dataEnd) return HTTP_REPLY_CUT;
    if (b[dataEnd] == '\r') {
      if (b.size() <= dataEnd + 1) return HTTP_REPLY_CUT;
      ++dataEnd;
    }
    if (b[dataEnd] != '\n') return HTTP_REPLY_MALFORMED;
    reply.chunkAt = dataEnd + 1;
  }
}

}  // namespace

namespace {

char const STATUS_OPENING[] = "HTTP/";

// One whole header line [line, eol): a Content-Length or Transfer-Encoding
// line sets what it names; other lines, and lines without a colon, are
// passed over. The line is looked at once, up to its colon and after it.
void headerLine(HttpReply& reply, size_t line, size_t eol) {
  static char const LENGTH[] = "content-length";
  static char const ENCODING[] = "transfer-encoding";
  char const* at = reply.bytes.data() + line;
  char const* end = reply.bytes.data() + eol;
  reply.scanned += eol - line;
  auto const* colon = static_cast<char const*>(memchr(at, ':', eol - line));
  if (!colon) return;
  size_t nameLength = size_t(colon - at);
  if (nameLength == sizeof LENGTH - 1 && strncasecmp(at, LENGTH, nameLength) == 0) {
    int64_t n = lengthValue(colon + 1, end);
    // Two lengths that differ, or one that is no number, make the length unusable for good;
    // scanHttpHeader then announces -1 and the body runs to the close. The same length given twice
    // does no harm.
    if (n < 0 || (reply.length >= 0 && n != reply.length)) reply.lengthValid = false;
    reply.length = n;
  } else if (nameLength == sizeof ENCODING - 1 && strncasecmp(at, ENCODING, nameLength) == 0) {
    reply.namesChunks = endsChunked(colon + 1, end);
  }
}

}  // namespace

// Sets announced once and then returns at once on later calls: -2 means still reading, -3 a bad
// status line, -1 no usable length, and 0 or more the length of the body.
void scanHttpHeader(HttpReply& reply) {
  if (reply.announced != -2) return;
  std::string const& b = reply.bytes;
  if (!reply.statusRead) {
    // Compares only what has come so far, so "HT" is still a possible status line and waits for
    // more, while "<h" settles at once that there is none.
    size_t opening = std::min(b.size(), sizeof STATUS_OPENING - 1);
    if (b.compare(0, opening, STATUS_OPENING, opening) != 0) {
      reply.announced = -1;  // no status line: a reply to a request without a version
      return;
    }
  }
  // Each byte is searched for a line end once: the search goes on where
  // the last one stopped, whatever each receive brought.
  for (;;) {
    size_t from = reply.searched;
    auto const* found = static_cast<char const*>(memchr(b.data() + from, '\n', b.size() - from));
    size_t eol = found ? size_t(found - b.data()) : b.size();
    reply.scanned += eol - from;
    // When no line end was found this is the end of the bytes, where the next receive will append.
    reply.searched = eol;
    if (!found) return;
    size_t line = reply.lineAt;
    if (!reply.statusRead) {
      reply.scanned += eol;
      if (statusOf(b.data(), eol) < 0) {
        reply.announced = -3;
        return;
      }
      reply.statusRead = true;
    } else if (eol == line || (eol == line + 1 && b[line] == '\r')) {
      reply.bodyStart = eol + 1;
      reply.announced = reply.lengthValid ? reply.length : -1;
      reply.chunked = reply.namesChunks;
      return;
    } else {
      headerLine(reply, line, eol);
    }
    reply.lineAt = reply.searched = eol + 1;
  }
}

HttpReplyEnd receiveHttpReply(int fd, int seconds, HttpReply& reply) {
  // Parsing comes before waiting in each round, so a reply that is already whole is given back
  // without another wait on a server that keeps the connection open.
  reply.announced = -2;
  char chunk[RECEIVE_CHUNK];
  for (;;) {
    if (reply.announced == -2) {
      scanHttpHeader(reply);
      if (reply.announced == -3) return HTTP_REPLY_MALFORMED;
      // A chunked body ends at its last chunk, whatever length is named.
      if (reply.announced != -2 && reply.chunked) {
        reply.announced = -1;
        reply.chunkAt = reply.bodyStart;
      }
    }
    if (reply.chunked) {
      HttpReplyEnd end = followChunks(reply);
      if (end != HTTP_REPLY_CUT) return end;
    } else if (reply.announced >= 0) {
      // The cap covers header and body together, so a body announced as too long is refused before
      // it is received.
      if (reply.announced > MAX_DOWNLOAD - int64_t(reply.bodyStart)) return HTTP_REPLY_TOO_LONG;
      if (int64_t(reply.bytes.size() - reply.bodyStart) >= reply.announced) {
        // Bytes past the announced length are no part of the reply and are dropped.
        reply.bytes.resize(reply.bodyStart + size_t(reply.announced));
        return HTTP_REPLY_DONE;
      }
    }
    int ready = waitSeconds(fd, seconds);
    if (ready == 0) return stopped(reply);
    if (ready < 0) return HTTP_REPLY_FAILED;
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got == 0) return stopped(reply);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return HTTP_REPLY_FAILED;
    }
    // Checked before the append, so the bytes held here do not pass MAX_DOWNLOAD.
    if (int64_t(reply.bytes.size()) + got > MAX_DOWNLOAD) return HTTP_REPLY_TOO_LONG;
    reply.bytes.append(chunk, size_t(got));
  }
}

void invalidUrl(char const* url) { kiv_wrer("invalid URL '%s'\n", url); }

bool httpGetUrl(KivString url, KivString& out) {
  // Emptied first, so that out is empty after a failure.
  out = "";
  KivString host, path, user, password;
  int port = 0;
  _splitURL(url, host, path, port, user, password);
  if (port == 0) port = 80;
  // A blank or line break in the path would end it early within the request line.
  if (hasLineBreak(path) || path.index(' ') >= 0) {
    invalidUrl(url.c_str());
    return false;
  }
  std::string ip = resolveHostIp(host.c_str());
  if (ip.empty()) {
    kiv_wrer("cannot get ip for host '%s'\n", host.c_str());
    return false;
  }
  int seconds = tcpTransferTimeout(nullptr);
  int fd = connectWithin(ip, port, seconds);
  if (fd < 0) {
    netError("cannot connect to server '%s'\n", host.c_str());
    return false;
  }
  std::string request = "GET ";
  request += path.empty() ? "/" : path.c_str();
  // The request names no version, so a server may answer with the bare body; scanHttpHeader allows
  // for that.
  request += " \r\n\r\n";
  HttpReply reply;
  HttpReplyEnd end = sendAll(fd, request, seconds) ? receiveHttpReply(fd, seconds, reply) : HTTP_REPLY_FAILED;
  if (end != HTTP_REPLY_DONE) {
    close(fd);
    long long got = (long long)reply.bytes.size();
    // An interrupt drops the reply without a word: the run it ends says so.
    if (end == HTTP_REPLY_FAILED) netError("Cannot get data from the server\n");
    else if (end == HTTP_REPLY_NONE) netError("no reply from the server\n");
    else if (end == HTTP_REPLY_TOO_LONG) netError("reply too long: more than %lld bytes\n", (long long)MAX_DOWNLOAD);
    else if (end == HTTP_REPLY_MALFORMED && reply.chunked)
      netError("malformed reply: a chunk of the body has no valid size line or line break\n");
    else if (end == HTTP_REPLY_MALFORMED)
      netError("malformed reply: the status line '%.60s' gives no status\n",
               reply.bytes.substr(0, reply.bytes.find_first_of("\r\n")).c_str());
    else if (reply.chunked)
      netError("reply cut short: chunked body incomplete after %lld bytes\n", got);
    else if (reply.announced >= 0)
      netError("reply cut short: %lld of %lld bytes\n", got - (long long)reply.bodyStart, (long long)reply.announced);
    else
      netError("reply cut short: header incomplete after %lld bytes\n", got);
    return false;
  }
  cls_socket(fd);
  // Holds the reply as received, including any status line and header; httpGetFile reads the
  // status from it.
  out = KivString(reply.bytes.data(), int(reply.bytes.size()));
  return true;
}

// Gives 0 when there is no status line and -1 when there is one that cannot be read.
int httpReplyStatus(char const* s, size_t length) {
  if (length < 5 || std::strncmp(s, "HTTP/", 5) != 0) return 0;
  auto const* eol = static_cast<char const*>(memchr(s, '\n', length));
  return statusOf(s, eol ? size_t(eol - s) : length);
}

bool httpGetFile(KivString url, char const* path) {
  KivString reply;
  if (!httpGetUrl(url, reply)) return false;
  // Errors and redirects are no page; every success is.
  int status = httpReplyStatus(reply.c_str(), size_t(reply.length()));
  // Dividing by 100 leaves the class: 204 gives 2 and passes, 301 gives 3 and is refused. A reply
  // without a status line passes as well.
  if (status != 0 && status / 100 != 2) {
    kiv_wrer("server answered status %d for '%s'\n", status, url.c_str());
    return false;
  }
  // Opened only once the whole reply is held and accepted, so a failed download leaves an existing
  // file untouched.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    kiv_wrer("by creating of file '%s'\n", path);
    return false;
  }
  ssize_t written = reply.length() ? write(fd, reply.c_str(), size_t(reply.length())) : 0;
  // A short write, as on a full disk, counts as a failure.
  if (written != ssize_t(reply.length())) {
    if (close(fd) != 0) kiv_wrer("by closing of file '%s'\n", path);
    kiv_wrer("by writing to file'%s'\n", path);
    return false;
  }
  if (close(fd) != 0) {
    kiv_wrer("by closing of file '%s'\n", path);
    return false;
  }
  wrin("'%d' bytes loaded from '%s'\n", reply.length(), url.c_str());
  return true;
}

bool fetchUrl(KivString const& url, char const* into) {
  return url.startsWith(6, "ftp://") ? urlGetFile(url.c_str(), into) == 1 : httpGetFile(url, into);
}
