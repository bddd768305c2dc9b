#include "db/db_int_my.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "db/local_peer.h"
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
// Room for a loaded machine and a router between: the connection stays
// open meanwhile, so the statement waits to be found.
constexpr int CANCEL_MS = 3000;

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

// A second descriptor of a connection's socket while a statement runs.
// When the interrupt ends a wait, the client library closes its own at
// once; a server that saw the connection go could end the statement
// before the cancel finds it (one waiting on a lock does), which the
// script would then be told may have completed. The socket stays open
// until the cancel is done.
class HeldSocket {
 public:
  explicit HeldSocket(int socket) : held(socket >= 0 ? fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1) {}
  ~HeldSocket() {
    if (held >= 0) close(held);
  }
  HeldSocket(HeldSocket const&) = delete;
  HeldSocket& operator=(HeldSocket const&) = delete;

 private:
  int held;
};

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

// Whether the processlist's host of a client, "address:port" (the
// address as a name where the server resolves names), is `local`.
bool isOwnHost(std::string const& host, sockaddr_storage const& local) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string port = host.substr(colon + 1);
  if (port != std::to_string(tcpPortOf(local))) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.substr(0, colon).c_str(), nullptr, &hints, &found) != 0) return false;
  bool same = false;
  for (addrinfo* f = found; f && !same; f = f->ai_next)
    same = sameHostAddress(f->ai_addr, reinterpret_cast<sockaddr const*>(&local));
  freeaddrinfo(found);
  return same;
}

// The server's process as its pid file shows it: the process and its
// user ids, or, where the file cannot be read, only its owner, who is
// the server's user.
struct ServerProcess {
  bool known = false;
  bool gone = false;  // the file names a process that does not run
  long pid = 0;       // 0: only the owner is known
  long uids[4] = {-1, -1, -1, -1};
  int error = 0;  // why the file could not be read
};

ServerProcess serverOf(std::string const& pidFile) {
  ServerProcess server;
  if (pidFile.empty()) return server;
  if (FILE* f = std::fopen(pidFile.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &server.pid) != 1) server.pid = 0;
    std::fclose(f);
    // A process that another user owns shows as not permitted, not as gone.
    if (server.pid > 0 && kill(pid_t(server.pid), 0) != 0 && errno == ESRCH) {
      server.known = server.gone = true;
      return server;
    }
    server.known = server.pid > 0 && processUids(server.pid, server.uids);
    if (server.known) return server;
  }
  server.error = errno;
  server.pid = 0;
  struct stat file {};
  if (stat(pidFile.c_str(), &file) != 0) {
    server.error = errno;
    return server;
  }
  for (long& uid : server.uids) uid = long(file.st_uid);
  server.known = true;
  return server;
}

// Whether the server, bound to `bindAddress` (@@bind_address: addresses
// or names, comma-separated; empty, "*", "0.0.0.0" or "::" for all of
// them), listens on the address `a`. While it listens on all, no other
// socket may take its port on any one.
bool listensOn(std::string const& bindAddress, sockaddr_storage const& a) {
  for (size_t from = 0; from <= bindAddress.size();) {
    size_t comma = bindAddress.find(',', from);
    if (comma == std::string::npos) comma = bindAddress.size();
    std::string name = bindAddress.substr(from, comma - from);
    from = comma + 1;
    if (name.empty() || name == "*" || name == "0.0.0.0" || name == "::") return true;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) continue;
    bool same = false;
    for (addrinfo* f = found; f && !same; f = f->ai_next)
      same = sameHostAddress(f->ai_addr, reinterpret_cast<sockaddr const*>(&a));
    freeaddrinfo(found);
    if (same) return true;
  }
  return false;
}

// The endpoint the connection went to beside the server's own (its
// @@port on an address of its @@bind_address, or its @@socket): a pool or
// a router listens on one of its own, and only the server holds the
// server's. Empty when they are the same.
std::string endpointFault(my_socket socket, bool unix, int serverPort, std::string const& bindAddress,
                          std::string const& serverSocket) {
  if (!unix) {
    sockaddr_storage far{};
    socklen_t n = sizeof far;
    int port = getpeername(socket, reinterpret_cast<sockaddr*>(&far), &n) == 0 ? tcpPortOf(far) : 0;
    if (!port || port != serverPort)
      return "the connection goes to port " + std::to_string(port) + ", not to the server's port " +
             std::to_string(serverPort);
    if (listensOn(bindAddress, far)) return "";
    return "the connection goes to the address " + hostText(far) + ", not to one the server listens on (" +
           bindAddress + ")";
  }
  std::string path = unixPeerPath(socket);
  struct stat a {}, b {};
  if (!path.empty() && (path == serverSocket || (stat(path.c_str(), &a) == 0 && stat(serverSocket.c_str(), &b) == 0 &&
                                                 a.st_dev == b.st_dev && a.st_ino == b.st_ino)))
    return "";
  return "the connection goes to " + (path.empty() ? std::string("an unnamed socket") : "the socket " + path) +
         ", not to the server's socket " + serverSocket;
}

// Whether the server holds the other end, when that can be seen: its
// process (over a Unix socket, also the one that made the socket), or,
// where its descriptors or its pid file are out of sight, a process of
// the server's user that is no other process of this user.
Holding serverHolds(SocketPeer const& peer, ServerProcess const& server, bool unix) {
  bool serversUser = false;
  for (long uid : server.uids) serversUser = serversUser || (peer.uid >= 0 && peer.uid == uid);
  if (unix && server.pid && peer.pid == server.pid) return Holding::YES;
  // Without the kernel's socket diagnostics the other end's socket is unknown.
  if (unix && server.pid && !peer.inode) return Holding::UNREADABLE;
  Holding holds = server.pid ? processHolds(server.pid, peer.inode) : Holding::UNREADABLE;
  if (holds != Holding::UNREADABLE) return holds;
  // SO_PEERCRED names the process that made the listening socket.
  if (unix && !server.pid) return serversUser ? Holding::YES : Holding::NO;
  if (unix) return Holding::UNREADABLE;
  // Over TCP the other end's owner made that socket: the server's process
  // owns every socket it accepts.
  if (!serversUser) return server.pid ? Holding::NO : Holding::UNREADABLE;
  return peer.uid != long(geteuid()) || holderOf(peer.inode) == 0 ? Holding::YES : Holding::UNREADABLE;
}

// Why the process at the other end of the connection is not known to be
// the server whose pid file is `pidFile`; empty when it is. The kernel
// tells, whichever local user asks; no address that the server shows can
// (a pool's PROXY header sets it). `ownEndpoint`: the connection goes to
// the server's own port or socket, so that a process other than the
// server at its other end speaks of the pid file or of who made the socket.
std::string otherEndFault(my_socket socket, sockaddr_storage const& own, std::string const& pidFile,
                          bool ownEndpoint) {
  bool unix = own.ss_family == AF_UNIX;
  SocketPeer peer;
  if (unix) {
    peer = unixPeer(socket);
  } else {
    sockaddr_storage far{};
    socklen_t n = sizeof far;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&far), &n) != 0) far.ss_family = AF_UNSPEC;
    else peer = tcpPeer(own, far);
    if (!peer.onThisMachine) return "the server's address " + hostText(far) + " is not one of this machine's";
  }
  if (!peer.onThisMachine) return "the process at the other end of the socket is not known";
  if (pidFile.empty()) return "the server names no pid file";
  ServerProcess server = serverOf(pidFile);
  if (!server.known)
    return "the server's pid file " + pidFile + " could not be read: " + std::strerror(server.error);
  if (server.gone) return "the server's pid file " + pidFile + " names no running process";
  Holding holds = serverHolds(peer, server, unix);
  if (holds == Holding::YES) return "";
  long pid = peer.pid ? peer.pid : holderOf(peer.inode);
  std::string who = pid ? "process " + std::to_string(pid) : std::string("a process");
  if (ownEndpoint && holds == Holding::NO && server.pid)
    return "the server's pid file " + pidFile + " names process " + std::to_string(server.pid) +
           ", which does not hold the connection";
  if (ownEndpoint && unix)
    return "the server's socket was made by " + who + " of user " + userName(peer.uid) + ", and " +
           (!server.pid   ? "the server's pid file " + pidFile + " cannot be read"
            : peer.inode ? "the descriptors of the server's process " + std::to_string(server.pid) + " cannot be read"
                         : "the kernel does not name the socket at the other end") +
           " to tell whether the server holds the connection";
  return "the other end of the connection is " + who + " of user " + userName(peer.uid) + ", not the server";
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
  HeldSocket held(mysql ? int(client->get_socket(mysql)) : -1);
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
  HeldSocket held(mysql ? int(client->get_socket(mysql)) : -1);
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
  unsureCause = KivString("the server did not tell which of its threads serves the connection");
  my_socket socket = client->get_socket(mysql);
  sockaddr_storage local = localAddressOf(socket);
  bool unix = local.ss_family == AF_UNIX;
  if (!unix && !tcpPortOf(local)) {
    unsureCause = KivString("the connection goes neither over TCP nor over a Unix socket");
    return false;
  }
  static char const ask[] =
      "select connection_id(), host, @@global.pid_file, @@global.datadir, @@global.port, @@global.socket, "
      "@@global.bind_address "
      "from information_schema.processlist "
      "where id = connection_id()";
  if (client->real_query(mysql, ask, sizeof ask - 1) != 0) return false;
  MYSQL_RES* r = client->store_result(mysql);
  if (!r) return false;
  MYSQL_ROW row = client->fetch_row(r);
  unsigned long id = row && row[0] ? std::strtoul(row[0], nullptr, 10) : 0;
  std::string host = row && row[1] ? row[1] : "", pidFile = row && row[2] ? row[2] : "",
              dataDir = row && row[3] ? row[3] : "", serverSocket = row && row[5] ? row[5] : "",
              bindAddress = row && row[6] ? row[6] : "";
  int serverPort = row && row[4] ? int(std::strtol(row[4], nullptr, 10)) : 0;
  client->free_result(r);
  if (!row) return false;
  if (!pidFile.empty() && pidFile[0] != '/') pidFile = dataDir + pidFile;
  std::string endpoint = endpointFault(socket, unix, serverPort, bindAddress, serverSocket);
  std::string fault = otherEndFault(socket, local, pidFile, endpoint.empty());
  if (fault.empty()) fault = endpoint;
  // The thread that answers serves this very socket: the one the greeting
  // named, beside this socket's address and port.
  bool ownThread = id == threadId && plainHost(host) && (unix ? host == "localhost" : isOwnHost(host, local));
  if (fault.empty() && !ownThread) fault = "through a pool or a router";
  unsureCause = KivString(fault.c_str());
  if (!fault.empty()) return false;
  ownHost = KivString(host.c_str());
  return true;
}

KivString TMySQLdatabase::unsure_cause() { return unsureCause; }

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
