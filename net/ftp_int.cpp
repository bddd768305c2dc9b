#include "net/ftp_int.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "foundation/kivio.h"
#include "net/http_int.h"

int RPMVAR_FTPPORT = 21;

namespace {

struct CachedPassword {
  std::string host, user, password;
};
// Passwords asked for in this process, by host and user.
std::vector<CachedPassword>& passwordCache() {
  // Built on first use and kept until the process ends; getFtpPassword holds it to one entry for
  // each host and user.
  static std::vector<CachedPassword> cache;
  return cache;
}

}  // namespace

bool ftpPeerAddress(int sock, std::string& ip) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN];
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text))
    return false;
  ip = text;
  return true;
}

namespace {

// The address of a host: a name beginning with a digit is taken as a
// number, any other goes to the system resolver. 0, -4 or -5.
int getHostAddress(char const* host, std::string& ip) {
  if (host[0] >= '0' && host[0] <= '9') {
    // inet_aton also takes short forms of an address; inet_ntoa writes all four parts, the form
    // inet_pton in connectWithin asks for. A name that begins with a digit but is no address gives
    // -4 without a lookup.
    in_addr a;
    if (!inet_aton(host, &a)) return FTPERR_BAD_HOST_ADDR;
    ip = inet_ntoa(a);
    return 0;
  }
  ip = resolveHostIp(host);
  return ip.empty() ? FTPERR_BAD_HOSTNAME : 0;
}

std::string defaultPassword() {
  if (getuid() == 0) return "wexa@";
  // getpwuid gives null for a user without a passwd entry; the password is then just "@".
  passwd* me = getpwuid(getuid());
  return std::string(me && me->pw_name ? me->pw_name : "") + "@";
}

// Seconds that a reply, a connect or the next bytes of a transfer may take.
int ftpSeconds() { return tcpTransferTimeout(nullptr); }

// The final reply after a transfer; 0 when it is good.
int ftpGetFileDone(int sock) {
  // The end of the data does not prove a whole file, since a transfer that breaks off ends the
  // same way; only the final reply tells. A refusal such as 426 becomes -1 here.
  int rc = ftpCheckResponse(sock, nullptr);
  return rc == 0 || rc == FTPERR_SERVER_TIMEOUT ? rc : FTPERR_BAD_SERVER_RESPONSE;
}

}  // namespace

// Replies 100 to 399 are good, so the 150 that opens a transfer and the 331 that asks for a
// password both give 0. 530 gives -530, and 0, which stands for a line without a code, gives -1.
// Negated codes start at -400, clear of the FtpCode values.
int ftpCodeResult(int code) {
  if (code < 400 || code > 599) return code < 100 ? FTPERR_BAD_SERVER_RESPONSE : 0;
  return code == 550 ? FTPERR_FILE_NOT_FOUND : -code;
}

// "213 1500" gives 1500. "213 " without a digit gives -1 and not 0, so that an unknown size is not
// taken for an empty file.
int64_t ftpSizeReply(std::string const& line) {
  if (line.compare(0, 4, "213 ") != 0) return -1;
  int64_t n = 0;
  size_t k = 4;
  for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k)
    n = n > MAX_DOWNLOAD ? n : n * 10 + (line[k] - '0');  // held just past the bound
  return k > 4 ? n : -1;
}

int ftpPasvPort(std::string const& line) {
  size_t open = line.find('(');
  size_t close = open == std::string::npos ? open : line.find(')', open);
  if (close == std::string::npos) return -1;
  int n[6];
  char tail;
  std::string inside = line.substr(open + 1, close - open - 1);
  // The final %c catches text after the sixth number: a plain group converts 6 items,
  // "1,2,3,4,5,6x" converts 7 and is refused.
  if (sscanf(inside.c_str(), "%d,%d,%d,%d,%d,%d%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &tail) != 6)
    return -1;
  for (int v : n)
    if (v < 0 || v > 255) return -1;
  // The port comes as two bytes, the high one first: 19 and 137 give 19 * 256 + 137 = 5001.
  int port = n[4] * 256 + n[5];
  return port > 0 ? port : -1;
}

bool urlIsURL(char const* text) { return strncmp(text, "ftp://", 6) == 0; }

char const* ftpStrerror(int code) {
  switch (code) {
    case -550: return "FTP: File not found or not accessible";
    case -532: return "FTP: Need account for storing files";
    case -530: return "FTP: Couldn't log in";
    case -503: return "FTP: Bad sequence of commands";
    case -501: return "FTP: Syntax error in parameters or arguments";
    case FTPERR_NIC_ABORT_IN_PROGRESS: return "interrupted by user";
    case FTPERR_FILE_NOT_FOUND: return "file not found on server";
    case FTPERR_TOO_LONG: {
      // Static, so that the pointer stays valid after the return.
      static std::string const text = "file too long: more than " + std::to_string(MAX_DOWNLOAD) + " bytes";
      return text.c_str();
    }
    case FTPERR_FAILED_DATA_CONNECT: return "failed to establish data connection to FTP server";
    case FTPERR_PASSIVE_ERROR: return "setting remote server to passive mode";
    case FTPERR_FILE_IO_ERROR: return "IO error to local file";
    case FTPERR_FAILED_CONNECT: return "failed to connect to FTP server";
    case FTPERR_BAD_HOSTNAME: return "unable to lookup FTP server host name";
    case FTPERR_BAD_HOST_ADDR: return "unable to lookup FTP server host address";
    case FTPERR_SERVER_TIMEOUT: return "FTP server timeout";
    case FTPERR_SERVER_IO_ERROR: return "FTP IO error";
    case FTPERR_BAD_SERVER_RESPONSE: return "bad FTP server response";
    default: return "FTP unknown or unexpected error";
  }
}

void ftpClose(int sock) { closeReplies(sock); }

int ftpCheckResponse(int sock, std::string* last) {
  std::string line;
  int code = repliesOf(sock).readCodeReply(ftpSeconds(), &line);
  if (code == ReplyReader::TIMEOUT) return FTPERR_SERVER_TIMEOUT;
  if (code < 0) return FTPERR_BAD_SERVER_RESPONSE;
  if (last) *last = line;
  return ftpCodeResult(code);
}

int ftpCommand(int sock, std::string const& line, std::string* last) {
  std::string text = line + "\r\n";
  if (!sendAll(sock, text, ftpSeconds())) return FTPERR_SERVER_IO_ERROR;
  return ftpCheckResponse(sock, last);
}

std::string getFtpPassword(char const* host, char const* user, bool force) {
  auto& cache = passwordCache();
  // With force the stored password is passed over and asked for again; the second loop then
  // overwrites the entry instead of adding another.
  for (auto& entry : cache)
    if (!force && entry.host == host && entry.user == user) return entry.password;
  // Without a terminal nobody can answer: an empty password goes out.
  if (!isatty(0)) return "";
  std::string prompt = std::string(" Password for ") + user + "@" + host + ": ";
  char const* typed = getpass(prompt.c_str());
  std::string password = typed ? typed : "";
  for (auto& entry : cache)
    if (entry.host == host && entry.user == user) return entry.password = password;
  cache.push_back({host, user, password});
  return password;
}

int ftpOpen(char const* host, char const* user, char const* password, char const* proxy, int port) {
  if (port < 0) port = 21;
  std::string login = user && *user ? user : "anonymous";
  std::string secret = password ? password : defaultPassword();
  if (proxy && *proxy) {
    // The proxy is told the real target in the user name: user "u" for host "h" logs in as "u@h",
    // and only the proxy's own name is resolved.
    login += std::string("@") + host;
    host = proxy;
  }
  std::string ip;
  int rc = getHostAddress(host, ip);
  if (rc) return rc;
  int sock = connectWithin(ip, port, ftpSeconds());
  if (sock < 0) return FTPERR_FAILED_CONNECT;
  if ((rc = ftpCheckResponse(sock, nullptr)) != 0 || (rc = ftpCommand(sock, "USER " + login)) != 0 ||
      (rc = ftpCommand(sock, "PASS " + secret)) != 0 || (rc = ftpCommand(sock, "TYPE I")) != 0) {
    ftpClose(sock);
    return rc;
  }
  return sock;
}

int urlFtpLogin(char const* url, std::string& serverPath) {
  std::string rest = url + 6;
  size_t slash = rest.find('/');
  std::string hostPart = rest.substr(0, slash);
  serverPath = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string user, password;
  bool havePassword = false;
  size_t at = hostPart.rfind('@');
  if (at != std::string::npos && at > 0) {
    std::string info = hostPart.substr(0, at);
    hostPart = hostPart.substr(at + 1);
    size_t colon = info.find(':');
    user = info.substr(0, colon);
    if (colon != std::string::npos) {
      password = info.substr(colon + 1);
      havePassword = true;
    }
  }
  // Without a user the password stays null, and ftpOpen puts in its default one.
  if (!user.empty() && !havePassword) {
    password = getFtpPassword(hostPart.c_str(), user.c_str(), false);
    havePassword = true;
  }
  return ftpOpen(hostPart.c_str(), user.c_str(), havePassword ? password.c_str() : nullptr, nullptr,
                 RPMVAR_FTPPORT);
}

int ftpGetFileDesc(int sock, char const* path) {
  std::string last, ip;
  if (ftpCommand(sock, "PASV", &last) != 0) return FTPERR_PASSIVE_ERROR;
  // The data connection goes to the control peer, never to the address
  // the reply names.
  int port = ftpPasvPort(last);
  if (port < 0 || !ftpPeerAddress(sock, ip)) return FTPERR_PASSIVE_ERROR;
  std::string retr = std::string("RETR ") + path + "\r\n";
  std::string size;
  // SIZE only serves to refuse early. A server that does not know the command answers with an
  // error and the transfer goes on, bounded by the count in ftpGetFile.
  int rc = ftpCommand(sock, std::string("SIZE ") + path, &size);
  if (rc == FTPERR_SERVER_IO_ERROR) return rc;
  if (rc == 0 && ftpSizeReply(size) > MAX_DOWNLOAD) return FTPERR_TOO_LONG;
  if (!sendAll(sock, retr, ftpSeconds())) return FTPERR_SERVER_IO_ERROR;
  // The reply to RETR is read after the connect, because a server may hold it back until the data
  // connection stands.
  int data = connectWithin(ip, port, ftpSeconds());
  if (data < 0) return FTPERR_FAILED_DATA_CONNECT;
  rc = ftpCheckResponse(sock, nullptr);
  if (rc) {
    close(data);
    return rc;
  }
  return data;
}

int ftpGetFile(int sock, char const* path, int fd) {
  int data = ftpGetFileDesc(sock, path);
  if (data < 0) return data;
  char buffer[4096];
  int seconds = ftpSeconds();
  int64_t total = 0;
  for (;;) {
    int ready = waitSeconds(data, seconds);
    int rc = ready == 0 ? FTPERR_SERVER_TIMEOUT : ready < 0 ? FTPERR_UNKNOWN : 0;
    ssize_t got = rc ? 0 : read(data, buffer, sizeof buffer);
    // The value 1 is no result code; it marks a read broken off by a signal, which is tried again.
    if (!rc && got < 0) rc = errno == EINTR ? 1 : FTPERR_BAD_SERVER_RESPONSE;
    if (rc == 1) continue;
    if (rc) {
      close(data);
      return rc;
    }
    if (got == 0) {
      close(data);
      return ftpGetFileDone(sock);
    }
    total += got;
    // Checked before the write, so the local file stays within MAX_DOWNLOAD even when SIZE told
    // nothing.
    if (total > MAX_DOWNLOAD) {
      close(data);
      return FTPERR_TOO_LONG;
    }
    if (write(fd, buffer, size_t(got)) != got) {
      close(data);
      return FTPERR_FILE_IO_ERROR;
    }
  }
}

int urlGetFile(char const* url, char const* path) {
  if (!urlIsURL(url)) {
    kiv_wrer("only FTP URL's are supported, e.g. \"ftp://...\"\n");
    return 0;
  }
  if (hasLineBreak(url, strlen(url))) {
    invalidUrl(url);
    return 0;
  }
  std::string serverPath;
  int sock = urlFtpLogin(url, serverPath);
  if (sock < 0) {
    netError("%s\n", ftpStrerror(sock));
    return 0;
  }
  // Opened only after the login, so a failed login leaves an existing file as it was. From here on
  // its old content is gone, and a failed transfer removes it.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    ftpClose(sock);
    kiv_wrer("failed to create %s\n", path);
    return 0;
  }
  int rc = ftpGetFile(sock, serverPath.c_str(), fd);
  if (rc) {
    unlink(path);
    close(fd);
    ftpClose(sock);
    netError("%s [%s]\n", ftpStrerror(rc), url);  // an interrupt drops the file without a word
    return 0;
  }
  close(fd);
  ftpClose(sock);
  return 1;
}
