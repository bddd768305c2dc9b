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

// How a reply ended.
enum ReplyEnd { REPLY_DONE, REPLY_FAILED, REPLY_NONE, REPLY_CUT, REPLY_TOO_LONG };

// Collects a reply: until the peer closes, or until the body has the length
// its header announces (bytes past it are dropped). No bytes at all, a
// body shorter than announced and a pause of a whole time-out end it early.
ReplyEnd receiveReply(int fd, int seconds, std::string& out, int64_t& announced, size_t& bodyStart) {
  announced = -2;
  char chunk[RECEIVE_CHUNK];
  for (;;) {
    if (announced == -2) announced = httpAnnouncedLength(out, bodyStart);
    if (announced >= 0) {
      if (announced > MAX_HTTP_REPLY - int64_t(bodyStart)) return REPLY_TOO_LONG;
      if (int64_t(out.size() - bodyStart) >= announced) {
        out.resize(bodyStart + size_t(announced));
        return REPLY_DONE;
      }
    }
    int ready = waitSeconds(fd, seconds);
    if (ready == 0) return out.empty() ? REPLY_NONE : REPLY_CUT;
    if (ready < 0) return REPLY_FAILED;
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got == 0) return out.empty() ? REPLY_NONE : announced >= 0 ? REPLY_CUT : REPLY_DONE;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return REPLY_FAILED;
    }
    if (int64_t(out.size()) + got > MAX_HTTP_REPLY) return REPLY_TOO_LONG;
    out.append(chunk, size_t(got));
  }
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

bool httpGetUrl(KivString url, KivString& reply) {
  reply = "";
  KivString host, path, user, password;
  int port = 0;
  _splitURL(url, host, path, port, user, password);
  if (port == 0) port = 80;
  if (hasLineBreak(path) || path.index(' ') >= 0) {
    kiv_wrer("invalid URL '%s'\n", url.c_str());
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
  std::string body;
  int64_t announced = -1;
  size_t bodyStart = 0;
  ReplyEnd end = sendAll(fd, request, seconds) ? receiveReply(fd, seconds, body, announced, bodyStart) : REPLY_FAILED;
  if (end != REPLY_DONE) {
    close(fd);
    // An interrupt drops the reply without a word: the run it ends says so.
    if (end == REPLY_FAILED) netError("Cannot get data from the server\n");
    else if (end == REPLY_NONE) netError("no reply from the server\n");
    else if (end == REPLY_TOO_LONG) netError("reply too long: more than %lld bytes\n", (long long)MAX_HTTP_REPLY);
    else if (announced >= 0)
      netError("reply cut short: %lld of %lld bytes\n", (long long)(body.size() - bodyStart), (long long)announced);
    else
      netError("reply cut short: time out after %lld bytes\n", (long long)body.size());
    return false;
  }
  cls_socket(fd);
  reply = KivString(body.data(), int(body.size()));
  return true;
}

// The status of a reply that opens with a status line ("HTTP/1.0 404 ..."),
// else 0: a reply to a request without a version may have none.
static int replyStatus(KivString const& reply) {
  char const* s = reply.c_str();
  if (reply.length() < 12 || std::strncmp(s, "HTTP/", 5) != 0) return 0;
  char const* sp = std::strchr(s, ' ');
  if (!sp || sp - s > 8) return 0;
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
  int status = replyStatus(reply);
  if (status != 0 && status != 200) {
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
