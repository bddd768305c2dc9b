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
  return n < 0 ? 0 : n;
}

}  // namespace

int tcpTransferTimeout(Interpreter* in) { return secondsSetting(in, "misc.tcp_transfer_timeout"); }
int mailTransferTimeout(Interpreter* in) { return secondsSetting(in, "misc.mail_transfer_timeout"); }

std::string resolveHostIp(char const* host) {
  KivString ip = get_host_ip(host ? host : "");
  return std::string(ip.c_str(), size_t(ip.length()));
}

int connectWithin(std::string const& ip, int port, int seconds) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return -1;
  if (connectSocket(fd, to, secondsToMs(seconds)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int waitSeconds(int fd, int seconds, bool write) {
  int ready = waitReady(fd, write, secondsToMs(seconds));
  return ready > 0 ? 1 : ready;
}

bool sendAll(int fd, char const* data, size_t n, int seconds) {
  while (n > 0) {
    if (waitSeconds(fd, seconds, true) != 1) return false;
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

bool hasLineBreak(char const* s, size_t n) {
  return memchr(s, '\r', n) != nullptr || memchr(s, '\n', n) != nullptr;
}

// ---- line-based replies -----------------------------------------------------------

int ReplyReader::readLine(std::string& line, int seconds) {
  return readLineBy(line, nowMs() + secondsToMs(seconds));
}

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

int codeOf(std::string const& line) {
  if (line.size() < 3) return 0;
  for (int i = 0; i < 3; ++i)
    if (line[i] < '0' || line[i] > '9') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}
}  // namespace

ReplyReader& repliesOf(int fd) {
  auto& slot = readers()[fd];
  if (!slot) slot.reset(new ReplyReader(fd));
  return *slot;
}

void closeReplies(int fd) {
  readers().erase(fd);
  close(fd);
}

int ReplyReader::readCodeReply(int seconds, std::string* last) {
  long long deadline = nowMs() + secondsToMs(seconds);
  std::string line;
  int rc = readLineBy(line, deadline);
  if (rc != OK) return rc;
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

// Longest header searched for a Content-Length; a longer one counts as none.
const size_t HTTP_HEADER_MAX = 65536;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The value of a Content-Length line: digits between blanks; -1 otherwise.
int64_t lengthValue(char const* at, char const* end) {
  while (at < end && isBlank(*at)) ++at;
  while (end > at && isBlank(end[-1])) --end;
  if (at == end) return -1;
  int64_t n = 0;
  for (; at < end; ++at) {
    if (*at < '0' || *at > '9') return -1;
    n = n > (INT64_MAX - 9) / 10 ? INT64_MAX / 2 : n * 10 + (*at - '0');  // held far past any cap
  }
  return n;
}

// A reply that stops (the close or a whole time-out of silence) is whole
// unless it stops inside its status line, its header or an announced body.
HttpReplyEnd stopped(HttpReply const& reply) {
  if (reply.bytes.empty()) return HTTP_REPLY_NONE;
  return reply.announced == -1 ? HTTP_REPLY_DONE : HTTP_REPLY_CUT;
}

}  // namespace

int64_t httpAnnouncedLength(std::string const& reply, size_t& bodyStart) {
  static char const STATUS[] = "HTTP/";
  size_t opening = std::min(reply.size(), sizeof STATUS - 1);
  if (reply.compare(0, opening, STATUS, opening) != 0) return -1;
  size_t crlf = reply.find("\n\r\n"), lf = reply.find("\n\n");
  size_t blank = std::min(crlf, lf);
  if (blank == std::string::npos) return reply.size() > HTTP_HEADER_MAX ? -1 : -2;
  if (blank > HTTP_HEADER_MAX) return -1;
  bodyStart = blank + (blank == crlf ? 3 : 2);
  static char const NAME[] = "content-length";
  int64_t length = -1;
  size_t line = reply.find('\n') + 1;  // after the status line
  while (line <= blank) {
    size_t eol = reply.find('\n', line);
    size_t colon = reply.find(':', line);
    if (colon < eol && colon - line == sizeof NAME - 1 &&
        strncasecmp(reply.data() + line, NAME, sizeof NAME - 1) == 0) {
      int64_t n = lengthValue(reply.data() + colon + 1, reply.data() + eol);
      if (n < 0 || (length >= 0 && n != length)) return -1;
      length = n;
    }
    line = eol + 1;
  }
  return length;
}

HttpReplyEnd receiveHttpReply(int fd, int seconds, HttpReply& reply) {
  reply.announced = -2;
  char chunk[RECEIVE_CHUNK];
  for (;;) {
    if (reply.announced == -2) reply.announced = httpAnnouncedLength(reply.bytes, reply.bodyStart);
    if (reply.announced >= 0) {
      if (reply.announced > MAX_DOWNLOAD - int64_t(reply.bodyStart)) return HTTP_REPLY_TOO_LONG;
      if (int64_t(reply.bytes.size() - reply.bodyStart) >= reply.announced) {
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
    if (int64_t(reply.bytes.size()) + got > MAX_DOWNLOAD) return HTTP_REPLY_TOO_LONG;
    reply.bytes.append(chunk, size_t(got));
  }
}

void invalidUrl(char const* url) { kiv_wrer("invalid URL '%s'\n", url); }

bool httpGetUrl(KivString url, KivString& out) {
  out = "";
  KivString host, path, user, password;
  int port = 0;
  _splitURL(url, host, path, port, user, password);
  if (port == 0) port = 80;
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
    else if (reply.announced >= 0)
      netError("reply cut short: %lld of %lld bytes\n", got - (long long)reply.bodyStart, (long long)reply.announced);
    else
      netError("reply cut short: header incomplete after %lld bytes\n", got);
    return false;
  }
  cls_socket(fd);
  out = KivString(reply.bytes.data(), int(reply.bytes.size()));
  return true;
}

int httpReplyStatus(char const* s, size_t length) {
  if (length < 12 || std::strncmp(s, "HTTP/", 5) != 0) return 0;
  char const* sp = static_cast<char const*>(memchr(s, ' ', 9));
  if (!sp) return 0;
  int code = 0;
  for (int k = 1; k <= 3; ++k) {
    if (sp[k] < '0' || sp[k] > '9') return 0;
    code = code * 10 + (sp[k] - '0');
  }
  return code;
}

bool httpGetFile(KivString url, char const* path) {
  KivString reply;
  if (!httpGetUrl(url, reply)) return false;
  // Errors and redirects are no page; every success is.
  int status = httpReplyStatus(reply.c_str(), size_t(reply.length()));
  if (status != 0 && status / 100 != 2) {
    kiv_wrer("server answered status %d for '%s'\n", status, url.c_str());
    return false;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    kiv_wrer("by creating of file '%s'\n", path);
    return false;
  }
  ssize_t written = reply.length() ? write(fd, reply.c_str(), size_t(reply.length())) : 0;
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
