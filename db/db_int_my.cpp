#include "db/db_int_my.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/databasevalues.h"
#include "foundation/exceptions.h"
#include "foundation/misc.h"
#include "db/mariadb_client.h"
#include "foundation/kivstring.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/values.h"

namespace {

// The longest connect time-out taken: its milliseconds fit every wait.
constexpr long long MAX_TRANSFER_SECONDS = 1000000;

// Seconds a connect may take: the setting misc.tcp_transfer_timeout, a
// whole number from 1 to MAX_TRANSFER_SECONDS; 0 after a message for any
// other value. A session without the setting takes 30.
unsigned int transferTimeout() {
  Interpreter* in = Current_Interpreter;
  RunSession* shell = in ? in->shell : nullptr;
  KivObjectValue* o = shell && shell->rootList ? shell->rootList->existObject("misc.tcp_transfer_timeout", true)
                                               : nullptr;
  Value* v = o ? o->getValue(in) : nullptr;
  if (!v) return 30;
  long long n = v->type == 'i' ? std::atoll(v->asString(nullptr, nullptr).c_str()) : 0;
  if (n >= 1 && n <= MAX_TRANSFER_SECONDS) return (unsigned int)n;
  kiv_wrer("MySQL connection error: misc.tcp_transfer_timeout is %s: it takes a whole number of seconds "
           "from 1 to %lld\n",
           v->asString(nullptr, nullptr).c_str(), MAX_TRANSFER_SECONDS);
  return 0;
}

// The longest the interrupt waits to be seen by a wait of the client library.
constexpr int INTERRUPT_SLICE_MS = 200;

// The longest the cancel of an interrupted statement may take, its connect
// included: a server that does not answer it leaves the statement as is.
constexpr int CANCEL_MS = 1000;

char const* const NOT_CANCELLED_TEXT =
    "the interrupted statement could not be cancelled on the server: it may still complete\n";
char const* const ENDED_TEXT =
    "the interrupted statement was not running on the server: it may have completed\n";

// How often the cancel looks for the statement: a CALL runs one statement
// after another, and one that ends before its kill comes is followed by the
// next.
constexpr int CANCEL_LOOKS = 3;

// MariaDB's error of a KILL QUERY ID whose statement runs no more.
constexpr unsigned int UNKNOWN_QUERY_ID = 1957;

using Clock = std::chrono::steady_clock;

// A wait of the client library for its socket, made in slices so that it
// ends at the interrupt when `interruptible`, and by `limit` when one is
// given. `timeoutMs` below 0: the library sets no limit of its own. Above
// 0 when ready, 0 at a time-out, -1 on failure or the interrupt.
int waitInSlices(my_socket socket, my_bool forRead, int timeoutMs, bool interruptible, Clock::time_point const* limit) {
  using std::chrono::milliseconds;
  Clock::time_point deadline = Clock::now() + milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  if (limit && (timeoutMs < 0 || *limit < deadline)) deadline = *limit;
  bool bounded = timeoutMs >= 0 || limit;
  pollfd p{socket, short(forRead ? POLLIN : POLLOUT), 0};
  for (;;) {
    if (interruptible && sigQuit) {
      errno = EINTR;
      return -1;
    }
    int slice = INTERRUPT_SLICE_MS;
    if (bounded) {
      // Ends only once the deadline has passed, so that the caller can
      // tell which deadline ended the wait.
      Clock::time_point now = Clock::now();
      if (now >= deadline) {
        errno = ETIMEDOUT;
        return 0;
      }
      auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
      if (left < slice) slice = int(left);
    }
    int r = poll(&p, 1, slice);
    if (r > 0) return r;
    if (r < 0 && errno != EINTR) return -1;
  }
}

// While a connect runs: the moment by which it must be done, and whether
// that moment ended a wait. The connection carries no read time-out, so
// the statements after the login (the database selection, the session's
// settings) would otherwise wait for a stalled server until the interrupt.
Clock::time_point const* connectLimit = nullptr;
bool connectTimedOut = false;

// Every wait of a connection (connect, reads, writes): the library retries
// its own waits after EINTR, so they are made here, ending at the interrupt.
int waitForSocket(my_socket socket, my_bool forRead, int timeoutMs) {
  int r = waitInSlices(socket, forRead, timeoutMs, true, connectLimit);
  if (r == 0 && connectLimit && Clock::now() >= *connectLimit) connectTimedOut = true;
  return r;
}

// Bounds every wait of the connect by `seconds` from now, until it goes.
class ConnectBound {
 public:
  explicit ConnectBound(unsigned int seconds) : limit(Clock::now() + std::chrono::seconds(seconds)) {
    connectLimit = &limit;
    connectTimedOut = false;
  }
  ~ConnectBound() { connectLimit = nullptr; }
  ConnectBound(ConnectBound const&) = delete;
  ConnectBound& operator=(ConnectBound const&) = delete;

 private:
  Clock::time_point limit;
};

// The waits of the connection that cancels an interrupted statement: the
// interrupt is already set, so they end only at the cancel's deadline.
Clock::time_point cancelDeadline;
int waitForCancel(my_socket socket, my_bool forRead, int timeoutMs) {
  return waitInSlices(socket, forRead, timeoutMs, false, &cancelDeadline);
}

// A key that no other connection draws: from the system's random source,
// else from the time, the process and the address of `salt`.
uint64_t randomKey(void const* salt) {
  uint64_t key = 0;
  if (getrandom(&key, sizeof key, GRND_NONBLOCK) == (ssize_t)sizeof key && key) return key;
  key = uint64_t(Clock::now().time_since_epoch().count()) ^ (uint64_t(getpid()) << 40) ^
        uint64_t(reinterpret_cast<uintptr_t>(salt));
  return key ? key : 1;
}

// The local address of a socket.
sockaddr_storage localAddressOf(my_socket socket) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &n) != 0) a.ss_family = AF_UNSPEC;
  return a;
}

// The port of a TCP address; 0 for any other.
int portOf(sockaddr_storage const& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in const&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 const&>(a).sin6_port);
  return 0;
}

// An IPv4 address in the IPv6 form of a dual-stack socket taken as IPv4.
bool ipv4Of(sockaddr const* a, in_addr& out) {
  if (a->sa_family == AF_INET) {
    out = reinterpret_cast<sockaddr_in const*>(a)->sin_addr;
    return true;
  }
  auto const* six = reinterpret_cast<sockaddr_in6 const*>(a);
  if (a->sa_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) return false;
  std::memcpy(&out, six->sin6_addr.s6_addr + 12, 4);
  return true;
}

bool sameAddress(sockaddr const* a, sockaddr const* b) {
  in_addr x{}, y{};
  if (ipv4Of(a, x) || ipv4Of(b, y)) return ipv4Of(a, x) && ipv4Of(b, y) && x.s_addr == y.s_addr;
  return a->sa_family == AF_INET6 && b->sa_family == AF_INET6 &&
         std::memcmp(&reinterpret_cast<sockaddr_in6 const*>(a)->sin6_addr,
                     &reinterpret_cast<sockaddr_in6 const*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
}

// Whether the processlist's host of a client, "address:port" (the
// address as a name where the server resolves names), is `local`.
bool isOwnHost(std::string const& host, sockaddr_storage const& local) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string port = host.substr(colon + 1);
  if (port != std::to_string(portOf(local))) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.substr(0, colon).c_str(), nullptr, &hints, &found) != 0) return false;
  bool same = false;
  for (addrinfo* f = found; f && !same; f = f->ai_next)
    same = sameAddress(f->ai_addr, reinterpret_cast<sockaddr const*>(&local));
  freeaddrinfo(found);
  return same;
}

// The process at the other end of a Unix socket; 0 when unknown.
pid_t peerProcessOf(my_socket socket) {
  ucred peer{};
  socklen_t n = sizeof peer;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &n) != 0) return 0;
  return peer.pid;
}

// The number that a pid file holds; 0 when it cannot be read.
long pidInFile(std::string const& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  long pid = 0;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  return pid;
}

// Bounds of the look-up of the process at the other end of a loopback
// TCP socket: the kernel's table of TCP sockets, and the server's
// descriptors.
constexpr int MAX_SOCKET_LINES = 1 << 20;
constexpr int MAX_SERVER_FDS = 1 << 20;

bool isLoopback(sockaddr_storage const& a) {
  in_addr four{};
  if (ipv4Of(reinterpret_cast<sockaddr const*>(&a), four)) return (ntohl(four.s_addr) >> 24) == 127;
  return a.ss_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 const&>(a).sin6_addr);
}

// Whether an address of the kernel's TCP table ("0100007F:0CEA": the
// address's 32-bit words as the kernel holds them, then the port) is `a`.
bool isTableAddress(char const* text, sockaddr_storage const& a) {
  char const* colon = std::strchr(text, ':');
  if (!colon) return false;
  uint32_t words[4] = {};
  int count = int(colon - text) / 8;
  unsigned char const* bytes = nullptr;
  if (a.ss_family == AF_INET && count == 1) bytes = reinterpret_cast<unsigned char const*>(&reinterpret_cast<sockaddr_in const&>(a).sin_addr);
  else if (a.ss_family == AF_INET6 && count == 4) bytes = reinterpret_cast<sockaddr_in6 const&>(a).sin6_addr.s6_addr;
  if (!bytes || colon - text != count * 8) return false;
  for (int k = 0; k < count; ++k) {
    char word[9] = {};
    std::memcpy(word, text + 8 * k, 8);
    words[k] = uint32_t(std::strtoul(word, nullptr, 16));
    uint32_t own = 0;
    std::memcpy(&own, bytes + 4 * k, 4);
    if (words[k] != own) return false;
  }
  return std::strtol(colon + 1, nullptr, 16) == portOf(a);
}

// The inode of the socket whose own end is `near` and whose other end is
// `far`, from the kernel's TCP table; 0 when none shows.
unsigned long socketInode(sockaddr_storage const& near, sockaddr_storage const& far) {
  FILE* f = std::fopen(near.ss_family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp", "r");
  if (!f) return 0;
  char line[512];
  unsigned long inode = 0;
  for (int n = 0; !inode && n < MAX_SOCKET_LINES && std::fgets(line, sizeof line, f); ++n) {
    char own[64], other[64];
    unsigned long node = 0;
    if (std::sscanf(line, " %*d: %63s %63s %*x %*s %*s %*s %*d %*d %lu", own, other, &node) != 3) continue;
    if (isTableAddress(own, near) && isTableAddress(other, far)) inode = node;
  }
  std::fclose(f);
  return inode;
}

// Whether the process holds the socket of that inode among its descriptors.
bool holdsSocket(long pid, unsigned long inode) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d || !inode) return false;
  std::string want = "socket:[" + std::to_string(inode) + "]";
  int n = 0;
  while (dirent* e = readdir(d.get())) {
    if (++n > MAX_SERVER_FDS) return false;
    char target[64];
    ssize_t k = readlinkat(dirfd(d.get()), e->d_name, target, sizeof target - 1);
    if (k > 0 && std::string(target, size_t(k)) == want) return true;
  }
  return false;
}

// Whether the other end of a loopback TCP socket is held by the process
// `pid`: the kernel's own answer, which no proxy in between can give for
// the server, whatever address it makes the server show.
bool loopbackPeerIs(my_socket socket, long pid, sockaddr_storage const& local) {
  sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  if (pid <= 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return false;
  if (!isLoopback(peer) || peer.ss_family != local.ss_family) return false;
  return holdsSocket(pid, socketInode(peer, local));
}

// A host name of a processlist row as it may stand in SQL between apostrophes.
bool plainHost(std::string const& host) {
  for (char c : host)
    if (!std::isalnum((unsigned char)c) && !std::strchr(".:-_", c)) return false;
  return !host.empty();
}

// Whether the text holds only the blanks of SQL and semicolons, or
// nothing: the server finds no statement there.
bool isBlank(char const* text, int length) {
  for (int k = 0; k < length; ++k)
    if (!std::strchr(" \t\n\r\f\v;", text[k]) || !text[k]) return false;
  return true;
}

// A decimal integer of a row value; the client library gives well-formed text.
int64_t decimalOf(char const* text) { return std::strtoll(text, nullptr, 10); }

// The value of a 64-bit column: false, with the value saturated, when an
// unsigned one lies past the signed range.
bool int64Of(char const* text, bool isUnsigned, int64_t& value) {
  if (!isUnsigned) {
    value = decimalOf(text);
    return true;
  }
  uint64_t u = 0;
  std::from_chars(text, text + std::strlen(text), u);
  value = u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
  return u <= uint64_t(INT64_MAX);
}

Tdatetime datetimeOf(char const* text, bool dateOnly) {
  Tdatetime d = str_to_dt(text);
  if (dateOnly) d.hour = d.minute = d.second = 0;
  return d;
}

}  // namespace

TMySQLdatabase::TMySQLdatabase(char const* alias, int p) : TDatabase(alias), port(p) {}

TMySQLdatabase::~TMySQLdatabase() {
  free_results();
  disconnect();
}

void TMySQLdatabase::free_results() {
  for (int h = 1; h < MAX_HANDLES; ++h) close_query(h);
}

FieldType TMySQLdatabase::kind_of_type(int t, bool isUnsigned) {
  switch (t) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_NEWDECIMAL:
      return ftReal;
    case MYSQL_TYPE_LONG:
      // An int unsigned reaches 2^32 - 1.
      return isUnsigned ? ftInt64 : ftInteger;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
      return ftInteger;
    case MYSQL_TYPE_LONGLONG:
      return ftInt64;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_NEWDATE:
      return ftDateTime;
    case MYSQL_TYPE_DATE:
      return ftDate;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return ftBlob;
    default:
      // TIME, VARCHAR, ENUM, SET, JSON, GEOMETRY and the rest read as text.
      return ftString;
  }
}

int TMySQLdatabase::connect(char const* server, char const* database, char const* user,
                            char const* password) {
  disconnect();
  char const* why = nullptr;
  client = mariadbClient(&why);
  if (!client) {
    kiv_wrer("MySQL connection error: %s\n", why);
    return 0;
  }
  unsigned int timeout = transferTimeout();
  if (!timeout) return 0;
  mysql = client->init(nullptr);
  if (!mysql) return 0;
  // The setting bounds the whole connect, the statements after the login
  // included, and nothing after it: a statement may compute for as long as
  // the server allows before its first row. A server that stops answering
  // then is ended by the interrupt (waitForSocket ends any wait).
  client->options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  client->options(mysql, MARIADB_OPT_IO_WAIT, reinterpret_cast<void const*>(&waitForSocket));
  ConnectBound bound(timeout);
  if (!client->real_connect(mysql, server, user, password, nullptr, (unsigned int)port, nullptr, 0))
    return connectFailed(timeout);
  if (client->select_db(mysql, database ? database : "") != 0) return connectFailed(timeout);
  // The session begins in the mode that the scripts' own literals expect.
  static char const sqlMode[] =
      "set session sql_mode = replace(@@session.sql_mode, 'NO_BACKSLASH_ESCAPES', '')";
  if (client->real_query(mysql, sqlMode, sizeof sqlMode - 1) != 0) return connectFailed(timeout);
  this->server = KivString(server ? server : "");
  this->user = KivString(user ? user : "");
  this->password = KivString(password ? password : "");
  threadId = client->thread_id(mysql);
  modeKnown = modeFailed = false;
  direct = servesOwnSocket();
  tagKey = randomKey(this);
  connected = true;
  return 1;
}

int TMySQLdatabase::connectFailed(unsigned int seconds) {
  // An interrupted connect says nothing more: the session reports the interrupt.
  if (connectTimedOut)
    kiv_wrer("MySQL connection error: no answer from the server within %u second%s\n", seconds,
             seconds == 1 ? "" : "s");
  else if (!sigQuit)
    kiv_wrer("MySQL connection error: %s\n", client->error(mysql));
  client->close(mysql);
  mysql = nullptr;
  return 0;
}

void TMySQLdatabase::disconnect() {
  if (mysql) {
    free_results();
    client->close(mysql);
    mysql = nullptr;
  }
  connected = false;
}

bool TMySQLdatabase::send(KivString const& sql) {
  if (!mysql) return false;
  KivString text;
  do_query_stuff(sql, text);
  // The mode asked for this statement goes with it: the statement may
  // change it. A statement made without knowing it is not sent.
  bool unread = modeFailed;
  modeKnown = modeFailed = false;
  if (unread) return false;
  // The tag leads, so that the processlist's cut of a long text and its
  // conversion to another character set leave it whole. A text of blanks
  // and semicolons goes as it is: the tag would make it a statement that
  // does nothing, where the server refuses an empty one.
  int n = std::snprintf(tag, sizeof tag, "/*kiv:%016llx:%llu*/", (unsigned long long)tagKey,
                        (unsigned long long)++statementCount);
  std::string tagged;
  if (!isBlank(text.c_str(), text.length())) {
    tagged.reserve(size_t(n) + 1 + size_t(text.length()));
    tagged.append(tag, size_t(n)).append(1, ' ');
  }
  tagged.append(text.c_str(), size_t(text.length()));
  if (client->real_query(mysql, tagged.data(), (unsigned long)tagged.size()) == 0) return true;
  statementFailed();
  return false;
}

void TMySQLdatabase::statementFailed() {
  if (!sigQuit || !threadId) return;
  switch (cancelOnServer()) {
    case Cancel::CANCELLED: break;
    case Cancel::ENDED: kiv_wrer("%s", ENDED_TEXT); break;
    case Cancel::FAILED: kiv_wrer("%s", NOT_CANCELLED_TEXT); break;
  }
}

TMySQLdatabase::Cancel TMySQLdatabase::cancelOnServer() {
  MYSQL* second = client->init(nullptr);
  if (!second) return Cancel::FAILED;
  cancelDeadline = Clock::now() + std::chrono::milliseconds(CANCEL_MS);
  client->options(second, MARIADB_OPT_IO_WAIT, reinterpret_cast<void const*>(&waitForCancel));
  Cancel result = Cancel::FAILED;
  if (client->real_connect(second, server.c_str(), user.c_str(), password.c_str(), nullptr, (unsigned int)port,
                           nullptr, 0)) {
    for (int look = 0; look < CANCEL_LOOKS; ++look) {
      long long queryId = runningQueryId(second);
      if (queryId <= 0) {
        if (queryId == 0) result = Cancel::ENDED;
        break;
      }
      // By the statement's own id: one that has ended meanwhile is unknown,
      // and no later statement of its thread is touched.
      char kill[48];
      int n = std::snprintf(kill, sizeof kill, "KILL QUERY ID %lld", queryId);
      if (client->real_query(second, kill, (unsigned long)n) == 0) {
        result = Cancel::CANCELLED;
        break;
      }
      if (client->error_number(second) != UNKNOWN_QUERY_ID) break;
    }
  }
  client->close(second);
  return result;
}

long long TMySQLdatabase::runningQueryId(MYSQL* second) {
  // Only a match is ever killed. The thread of this very socket runs only
  // this connection's statements; through a pool or a router another
  // client's statement may show the tag too (copied, or its bytes
  // replayed), and then neither is killed. A reply that came late was sent
  // by a statement that had ended: killing then would report as cancelled
  // what may have committed.
  int tagLength = int(std::strlen(tag));
  if (!tagLength) return 0;
  char ownThread[160] = "false";
  if (direct)
    std::snprintf(ownThread, sizeof ownThread, "id = %lu and host = '%s'", threadId, ownHost.c_str());
  char ask[640];
  int n = std::snprintf(ask, sizeof ask,
                        "select query_id, command = 'Query', %s from information_schema.processlist "
                        "where id <> connection_id() and (%s or (command = 'Query' and left(info_binary, %d) = '%s')) "
                        "order by 3 desc limit 2",
                        ownThread, ownThread, tagLength, tag);
  if (client->real_query(second, ask, (unsigned long)n) != 0) return -1;
  MYSQL_RES* r = client->store_result(second);
  if (!r) return -1;
  long long queryId = 0;
  MYSQL_ROW first = client->fetch_row(r);
  bool own = first && first[2] && std::strcmp(first[2], "1") == 0;
  bool running = first && first[1] && std::strcmp(first[1], "1") == 0;
  if (first && running && first[0] && (own || !client->fetch_row(r))) queryId = decimalOf(first[0]);
  client->free_result(r);
  return queryId;
}

bool TMySQLdatabase::drainResults() {
  for (;;) {
    int next = client->next_result(mysql);
    if (next < 0) return true;
    if (next > 0) return false;
    MYSQL_RES* r = client->store_result(mysql);
    if (r) client->free_result(r);
    else if (client->error_number(mysql) != 0) return false;
  }
}

int TMySQLdatabase::exec_query(KivString const& sql) {
  if (!send(sql)) return 0;
  // A statement that gave rows anyway: nothing may stay unread; a server
  // that failed while sending them has failed the statement.
  MYSQL_RES* r = client->store_result(mysql);
  if (!r && client->error_number(mysql) != 0) {
    statementFailed();
    return 0;
  }
  if (r) client->free_result(r);
  if (drainResults()) return 1;
  statementFailed();
  return 0;
}

int TMySQLdatabase::open_query(KivString const& sql, void*, bool) {
  if (!send(sql)) return 0;
  int h = 1;
  while (h < MAX_HANDLES && results[h]) ++h;
  MYSQL_RES* r = client->store_result(mysql);
  // No result: a statement without rows, or a failure after the rows began.
  if (!r && client->error_number(mysql) != 0) {
    statementFailed();
    return 0;
  }
  // A CALL's further result sets are read and dropped: its first gives the rows.
  if (!drainResults()) {
    if (r) client->free_result(r);
    statementFailed();
    return 0;
  }
  if (!r) return -1;
  if (h == MAX_HANDLES) {
    client->free_result(r);
    return 0;
  }
  results[h] = r;
  rows[h] = client->fetch_row(r);
  return h;
}

void TMySQLdatabase::close_query(int h) {
  if (!valid(h)) return;
  client->free_result(results[h]);
  results[h] = nullptr;
  rows[h] = nullptr;
}

int TMySQLdatabase::fetch_query(int h) {
  if (!valid(h)) return 0;
  rows[h] = client->fetch_row(results[h]);
  return rows[h] != nullptr;
}

int TMySQLdatabase::get_at(int h, int row) {
  if (!valid(h)) return 0;
  client->data_seek(results[h], (my_ulonglong)(int64_t)row);
  fetch_query(h);
  return 1;
}

void TMySQLdatabase::first(int h) { get_at(h, 0); }

void TMySQLdatabase::last(int h) {
  if (valid(h)) get_at(h, records_count(h) - 1);
}

bool TMySQLdatabase::eof(int h) { return !valid(h) || rows[h] == nullptr; }

int TMySQLdatabase::records_count(int h) {
  return valid(h) ? (int)(uint32_t)client->num_rows(results[h]) : 0;
}

int TMySQLdatabase::fields_count(int h) { return valid(h) ? (int)client->num_fields(results[h]) : 0; }

FieldType TMySQLdatabase::field_type(int h, int column) {
  if (!valid(h) || column < 0 || column >= fields_count(h)) return ftUnknown;
  MYSQL_FIELD* f = client->fetch_field_direct(results[h], (unsigned int)column);
  return kind_of_type(f->type, (f->flags & UNSIGNED_FLAG) != 0);
}

KivString TMySQLdatabase::field_name(int h, int column) {
  if (!valid(h) || column < 0 || column >= fields_count(h)) return KivString("");
  MYSQL_FIELD* f = client->fetch_field_direct(results[h], (unsigned int)column);
  return KivString(f->name, (int)f->name_length);
}

int TMySQLdatabase::field_size(int h, int column) {
  if (!valid(h) || column < 0 || column >= fields_count(h)) return 0;
  return (int)client->fetch_field_direct(results[h], (unsigned int)column)->length;
}

TField* TMySQLdatabase::get_field(int h, int column, TField* field) {
  if (!valid(h) || column < 0 || column >= fields_count(h)) return field;
  FieldType kind = field_type(h, column);
  if (eof(h)) return field ? field : new TField(field_name(h, column), kind);
  char const* value = rows[h][column];
  if (!field) field = new TField(field_name(h, column), kind);
  if (!value) {
    field->isNull = true;
    return field;
  }
  field->isNull = false;
  field->type = kind;
  switch (kind) {
    case ftString:
    case ftBlob: {
      unsigned long* lengths = client->fetch_lengths(results[h]);
      field->text = KivString(value, (int)lengths[column]);
      break;
    }
    case ftInteger: {
      int64_t n = decimalOf(value);
      field->integer = saturate32(n);
      break;
    }
    case ftInt64: {
      MYSQL_FIELD* f = client->fetch_field_direct(results[h], (unsigned int)column);
      bool isUnsigned = (f->flags & UNSIGNED_FLAG) != 0;
      field->outOfRange = !int64Of(value, isUnsigned, field->int64);
      if (field->outOfRange) field->text = KivString(value);
      break;
    }
    case ftDateTime:
    case ftDate:
      field->datetime = datetimeOf(value, kind == ftDate);
      break;
    case ftReal:
      field->real = std::strtod(value, nullptr);
      break;
    default:
      break;
  }
  return field;
}

KivString TMySQLdatabase::last_error() { return KivString(mysql ? client->error(mysql) : ""); }

int TMySQLdatabase::start_transaction() { return 0; }
int TMySQLdatabase::commit_transaction() { return 0; }
int TMySQLdatabase::rollback_transaction() { return 0; }

KivString TMySQLdatabase::driver_name() { return KivString("MySQL"); }

namespace {

// Whether the comma-separated modes of @@sql_mode hold `word`.
bool hasMode(std::string const& modes, char const* word) {
  size_t n = std::strlen(word);
  for (size_t from = 0; from <= modes.size();) {
    size_t comma = modes.find(',', from);
    if (comma == std::string::npos) comma = modes.size();
    if (comma - from == n && modes.compare(from, n, word) == 0) return true;
    from = comma + 1;
  }
  return false;
}

}  // namespace

bool TMySQLdatabase::servesOwnSocket() {
  ownHost = KivString("");
  my_socket socket = client->get_socket(mysql);
  sockaddr_storage local = localAddressOf(socket);
  bool unix = local.ss_family == AF_UNIX;
  if (!unix && !portOf(local)) return false;
  char ask[160];
  int n = std::snprintf(ask, sizeof ask,
                        "select host, @@global.pid_file, @@global.datadir from information_schema.processlist "
                        "where id = connection_id() and id = %lu",
                        threadId);
  if (client->real_query(mysql, ask, (unsigned long)n) != 0) return false;
  MYSQL_RES* r = client->store_result(mysql);
  if (!r) return false;
  MYSQL_ROW row = client->fetch_row(r);
  std::string host = row && row[0] ? row[0] : "", pidFile = row && row[1] ? row[1] : "",
              dataDir = row && row[2] ? row[2] : "";
  client->free_result(r);
  if (!row || !plainHost(host)) return false;
  bool yes = false;
  // The process at the other end is the server that writes that pid file:
  // a proxy between would be another process. The host that the server
  // shows a proxy may set (a PROXY protocol header), so it proves nothing.
  if (!pidFile.empty() && pidFile[0] != '/') pidFile = dataDir + pidFile;
  long serverPid = pidInFile(pidFile);
  if (unix) {
    pid_t peer = peerProcessOf(socket);
    yes = host == "localhost" && peer > 0 && serverPid == long(peer);
  } else {
    yes = isOwnHost(host, local) && loopbackPeerIs(socket, serverPid, local);
  }
  if (yes) ownHost = KivString(host.c_str());
  return yes;
}

bool TMySQLdatabase::sure_of_session() { return direct; }

void TMySQLdatabase::readSessionMode() {
  modeKnown = true;
  modeFailed = true;
  static char const ask[] = "select @@session.sql_mode, @@session.character_set_client";
  if (!mysql || client->real_query(mysql, ask, sizeof ask - 1) != 0) return;
  MYSQL_RES* r = client->store_result(mysql);
  if (!r) return;
  if (MYSQL_ROW row = client->fetch_row(r)) {
    unsigned long* lengths = client->fetch_lengths(r);
    std::string modes(row[0] ? row[0] : "", row[0] ? lengths[0] : 0);
    noBackslashEscapes = hasMode(modes, "NO_BACKSLASH_ESCAPES");
    ansiQuotes = hasMode(modes, "ANSI_QUOTES");
    bracketNames = hasMode(modes, "MSSQL");
    charsetName = KivString(row[1] ? row[1] : "", row[1] ? int(lengths[1]) : 0);
    // An introducer is made of it: a name of letters, digits and "_" only.
    bool name = charsetName.length() > 0;
    for (int k = 0; k < charsetName.length(); ++k)
      name = name && (std::isalnum((unsigned char)charsetName[k]) || charsetName[k] == '_');
    modeFailed = !name;
  }
  client->free_result(r);
}

bool TMySQLdatabase::backslash_escapes(char quote) {
  if (quote == '`') return false;
  if (!mysql) return true;
  if (!modeKnown) readSessionMode();
  return !noBackslashEscapes && (quote != '"' || !ansiQuotes);
}

bool TMySQLdatabase::bracket_quotes() {
  if (!mysql) return false;
  if (!modeKnown) readSessionMode();
  return bracketNames;
}

bool TMySQLdatabase::ansi_quotes() {
  if (!mysql) return false;
  if (!modeKnown) readSessionMode();
  return ansiQuotes;
}

KivString TMySQLdatabase::sql_charset_name() {
  if (!mysql) return TDatabase::sql_charset_name();
  if (!modeKnown) readSessionMode();
  return modeFailed ? TDatabase::sql_charset_name() : charsetName;
}

int make_MySQLconnection(Interpreter* in, char const* alias, char const* server, char const* database,
                         char const* user, char const* password, int port) {
  free_database_alias(in, KivString(alias));
  if (!database_list_has_room(in)) {
    kiv_wrer("MySQL connection error: %d databases are open already\n", Interpreter::MAX_DATABASES);
    return 0;
  }
  auto* db = new TMySQLdatabase(alias, port);
  if (!db->connect(server, database, user, password)) {
    delete db;
    return 0;
  }
  add_database_to_list(in, db);
  return 1;
}
