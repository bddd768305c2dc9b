#include "session/dodechild.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/variablevalues.h"
#if __has_include("values/packets.h")
#include "values/packets.h"
#define DODE_HAVE_PACKETS 1
#endif
#include "session/dode.h"
#include "session/dodeframe.h"

// ---- the session child -------------------------------------------------------------------------

static KivString out_buffer;  // everything the session prints

// The output one request may capture: a reply is no longer than a request.
const int MAX_CAPTURED_OUTPUT = MAX_REQUEST_LENGTH;
static bool output_full = false;  // the request's run was stopped for its output

static int stub_process_write(int, void const* data, int n) {
  if (n <= 0) return n < 0 ? 0 : n;
  if (output_full) return n;
  if (n > MAX_CAPTURED_OUTPUT - out_buffer.length()) {
    // The run stops at its next step, as an interrupt stops it.
    output_full = true;
    sigQuit = 1;
    return n;
  }
  int old = out_buffer.length();
  out_buffer.resize(old + n);
  memcpy(out_buffer.data() + old, data, static_cast<size_t>(n));
  return n;
}

// Commands may point kivout elsewhere for a while; the child's capture is
// put back before and after every request.
static void capture_output() { kivout.writeRoutine = stub_process_write; }

static void start_capture() {
  out_buffer = "";
  output_full = false;
}

// After a run stopped for its output: the message ends what was captured.
static void end_capture() {
  if (!output_full) return;
  sigQuit = 0;
  char message[80];
  snprintf(message, sizeof message, " Error> output passes %d bytes: the run is stopped\n", MAX_CAPTURED_OUTPUT);
  out_buffer += message;
}

static void ignore_pipe() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

static int read_fd(int fd, void* data, int n, int& passed) {
  passed = -1;
  FdMessage m(data, n);
  msghdr& msg = m.msg;
  ssize_t got;
  // A passed client socket is closed in programs the session runs.
  do got = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return static_cast<int>(got);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) {
      system_log(0, "control level != SOL_SOCKET\n");
      return -1;
    }
    if (c->cmsg_type != SCM_RIGHTS) {
      system_log(0, "control type != SCM_RIGHTS\n");
      return -1;
    }
    if (c->cmsg_len >= CMSG_LEN(sizeof(int))) memcpy(&passed, CMSG_DATA(c), sizeof(int));
  }
  return static_cast<int>(got);
}

// The wake-up message: true with a new connection in sock.
static bool get_new_descriptor(int& sock) {
  char byte = 1;
  int passed = -1;
  int n = read_fd(server_fd, &byte, 1, passed);
  if (n < 0) {
    system_log(0, "read_fd: %s\n", strerror(errno));
    return false;
  }
  if (n == 0) return false;
  if (byte != 0 || passed < 0) {
    if (passed >= 0) close(passed);
    if (byte == 1) log(1, 0, "child %d: timeout expired, exiting\n", static_cast<int>(getpid()));
    return false;
  }
  sock = passed;
  return true;
}

int parse_request(char const* request, int length, char const*& argument, int& argLength) {
  struct Keyword {
    char const* text;
    int size;
    int code;
    int skip;
  };
  static const Keyword keywords[] = {
      {"Q\r\n", 3, REQ_QUIT, 3},         {"E\r\n", 3, REQ_END, 3},
      {"RUNCODE", 7, REQ_RUNCODE, 7},    {"CALLFILE", 8, REQ_CALLFILE, 9},
      {"GETVAR", 6, REQ_GETVAR, 7},      {"SETVAR", 6, REQ_SETVAR, 7},
      {"CALLFUNCBG", 10, REQ_CALLFUNCBG, 11}, {"CALLFUNC", 8, REQ_CALLFUNC, 9},
      {"SETPATH", 7, REQ_SETPATH, 8},    {"WRITELOG", 8, REQ_WRITELOG, 9},
      {"DUMMY", 5, REQ_DUMMY, 5}};
  for (Keyword const& k : keywords) {
    if (length < k.size || memcmp(request, k.text, static_cast<size_t>(k.size)) != 0) continue;
    // A payload that ends at its keyword has an empty argument.
    int skip = k.skip < length ? k.skip : length;
    argument = request + skip;
    argLength = length - skip;
    return k.code;
  }
  argument = request + length;
  argLength = 0;
  return REQ_UNKNOWN;
}

namespace {

// The state of one session child.
struct Child {
  int sock;
  int pid;
  KIVShell* shell = nullptr;

  void reply(int code, char const* text) { send_srv_reply(sock, code, "%s", text); }

  [[noreturn]] void end() {
    log(0, 0, "child %d: exiting\n", pid);
    delete shell;
    shell = nullptr;
    KivDone();
    if (sock >= 0) close(sock);
    exit(0);
  }

  // Stops until the master wakes the child: false when it is told to exit,
  // and at once when the master is gone, as no one could wake it then.
  bool stopAndWake() {
    if (getppid() != master_pid) {
      sock = -1;
      return false;
    }
    raise(SIGSTOP);
    log(1, 0, "child %d: woke up\n", pid);
    if (!get_new_descriptor(sock)) {
      sock = -1;
      return false;
    }
    log(2, 0, "child %d: got new desciptor %d\n", pid, sock);
    return true;
  }

  // A message of the master while the client is connected: only the exit
  // byte is expected; a connection passed now is not taken.
  // False when the master is gone: the client is served on.
  bool takeMessage() {
    char byte = 0;
    int passed = -1;
    int n = read_fd(server_fd, &byte, 1, passed);
    if (passed >= 0) close(passed);
    if (n == 1 && byte == 1) {
      log(1, 0, "child %d: told to exit\n", pid);
      end();
    }
    return n > 0 || (n < 0 && errno == EINTR);
  }

  void sleep() {
    close(sock);
    sock = -1;
    log(1, 0, "child %d: going to sleep\n", pid);
    bool woken = stopAndWake();
    log(2, 0, "child %d: request ok\n", pid);
    if (!woken) end();
  }

  void serve(int code, KivString const& request, int length, char const* argument, int argLength);
  void writeLog(char const* argument, int argLength);
  void getVar(KivString const& name);
  void setVar(char const* argument, char const* end);
  bool callFunc(char const* argument, char const* end, bool background);
  void runText(KivString const& request, int offset);
  void runFile(char const* name);
};

void Child::writeLog(char const* argument, int argLength) {
  char const* end = argument + argLength;
  char const* first = static_cast<char const*>(memchr(argument, ':', static_cast<size_t>(argLength)));
  if (!first) return reply(1, "Unknown command\n");
  int level = clamp_int(read_long(argument));
  int code = clamp_int(read_long(first + 1));
  char const* second = static_cast<char const*>(memchr(first + 1, ':', static_cast<size_t>(end - first - 1)));
  char const* message = second ? second + 1 : end;
  log(level, code, "child %d: %.*s\n", pid, static_cast<int>(end - message), message);
  send_srv_reply(sock, 0, "length=0\n");
}

void Child::runText(KivString const& request, int offset) {
  start_capture();
  if (!dode_session::canRun()) return reply(1, "the session can not run script text\n");
  // Errors of the text are part of its output: the reply is its data.
  dode_session::runText(request, offset);
  end_capture();
  send_data_reply(sock, out_buffer.c_str(), out_buffer.length());
}

void Child::runFile(char const* name) {
  output_full = false;  // what is captured stays until a run empties it
  if (!dode_session::canRun()) return reply(1, "the session can not run script files\n");
  int failed = dode_session::runFile(name);
  end_capture();
  if (!failed) return reply(0, "Ok\n");
  send_srv_reply(sock, 1, "%s\n", out_buffer.c_str());
}

void Child::getVar(KivString const& name) {
  char* packet = nullptr;
  bool found = false;
  int size = dode_session::getVar(name, packet, found);
  if (!found) {
    send_srv_reply(sock, 1, "unknown variable '%s'\n", reply_name(name).c_str());
  } else if (size <= 0) {
    send_srv_reply(sock, 1, "can not serialize '%s'\n", reply_name(name).c_str());
  } else {
    send_data_reply(sock, packet, size);
  }
  delete[] packet;
}

void Child::setVar(char const* argument, char const* end) {
  char const* equal = static_cast<char const*>(memchr(argument, '=', static_cast<size_t>(end - argument)));
  if (!equal) return reply(1, "Unknown command\n");
  KivString name(argument, static_cast<int>(equal - argument));
  int size = static_cast<int>(end - equal - 1);
  switch (dode_session::setVar(name, equal + 1, size)) {
    case dode_session::SET_OK:
      return reply(0, "Ok\n");
    case dode_session::SET_BAD_PACKET:
      return reply(1, "Unknown command\n");
    case dode_session::SET_NO_PACKETS:
      return reply(1, "value packets are not available in this version\n");
    default:
      send_srv_reply(sock, 1, "can not set variable '%s'\n", reply_name(name).c_str());
  }
}

void Child::serve(int code, KivString const& request, int length, char const* argument, int argLength) {
  char const* argEnd = argument + argLength;
  switch (code) {
    case REQ_QUIT:
      end();
    case REQ_END:
      return sleep();
    case REQ_RUNCODE:
      return runText(request, static_cast<int>(argument - request.c_str()));
    case REQ_CALLFILE:
      return runFile(argument);
    case REQ_GETVAR:
      return getVar(KivString(argument, argLength));
    case REQ_SETVAR:
      return setVar(argument, argEnd);
    case REQ_CALLFUNC:
    case REQ_CALLFUNCBG:
      if (!callFunc(argument, argEnd, code == REQ_CALLFUNCBG)) end();
      return;
    case REQ_SETPATH:
      if (!dode_session::addSearchPath(argument)) return reply(1, "the session has no search path\n");
      return reply(0, "Ok\n");
    case REQ_WRITELOG:
      return writeLog(argument, argLength);
    case REQ_DUMMY:
      return reply(0, "Ok\n");
    default:
      reply(1, "Unknown command\n");
      log(1, 0, "child %d: unknown request '%.*s'\n", pid, length, request.c_str());
  }
}

bool Child::callFunc(char const* argument, char const* argEnd, bool background) {
  using namespace dode_session;
  start_capture();
  char const* equal = static_cast<char const*>(memchr(argument, '=', static_cast<size_t>(argEnd - argument)));
  if (!equal) return reply(1, "Unknown command\n"), true;
  KivString name(argument, static_cast<int>(equal - argument));
  FunctionCall call;
  switch (prepareCall(name, equal + 1, static_cast<int>(argEnd - equal - 1), call)) {
    case CALL_READY:
      break;
    case CALL_BAD_PACKET:
      return reply(1, "Unknown command\n"), true;
    case CALL_NO_PACKETS:
      return reply(1, "value packets are not available in this version\n"), true;
    case CALL_NO_FUNCTION:
      return send_srv_reply(sock, 1, "can not find function '%s'\n", reply_name(name).c_str()), true;
    case CALL_TOO_MANY:
      send_srv_reply(sock, 1, "too many arguments for function '%s' (at most %d)\n", reply_name(name).c_str(),
                     MAX_CALL_ARGS);
      return true;
  }
  if (background) {
    close(sock);
    sock = -1;
    log(1, 0, "child %d: going to background\n", pid);
  }
  char* packet = nullptr;
  int size = finishCall(call, packet);
  end_capture();
  if (background && !stopAndWake()) {
    log(2, 0, "child %d: request ok\n", pid);
    delete[] packet;
    return false;
  }
  if (size < 0) {
    send_srv_reply(sock, 1, "error in function '%s'. result='%s'\n", reply_name(name).c_str(), out_buffer.c_str());
  } else if (size == 0) {
    reply(1, "can not serialize result\n");
  } else {
    send_data_reply(sock, packet, size, "0 Ok\n");
  }
  delete[] packet;
  return true;
}

}  // namespace

[[noreturn]] void run_child(int sock, int argc, char** argv) {
  ignore_pipe();
  Child child;
  child.sock = sock;
  child.pid = static_cast<int>(getpid());
  log(0, 0, "child %d: started\n", child.pid);
  out_buffer = "";
  KivInit();
  child.shell = new KIVShell(argc, argv, true, true, true);
  capture_output();
  // The options counted while the session was built; a daemon session is
  // a batch session (no pager).
  child.shell->flags = SH_BATCH | (child.shell->flags & SH_STRICT);
  // A child built ahead waits here for its client.
  if (child.sock < 0 && !get_new_descriptor(child.sock)) child.end();
  send_srv_reply(child.sock, 0, "session=%d\n", child.pid);
  KivString request;
  bool masterGone = false;
  for (;;) {
    // The master's exit message may come while a client is connected (KILL).
    pollfd p[2] = {{child.sock, POLLIN, 0}, {masterGone ? -1 : server_fd, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      system_log(0, "select: %s\n", strerror(errno));
      child.end();
    }
    if (p[1].revents && !child.takeMessage()) masterGone = true;
    if (!(p[0].revents)) continue;
    int length = safe_read(child.sock, request);
    if (length < 0) {
      system_log(0, "read from socket: %s\n", errno ? strerror(errno) : "bad request frame");
      child.sleep();
      continue;
    }
    if (length == 0) {
      system_log(0, "connection was closed from the client side\n");
      child.sleep();
      continue;
    }
    int size = request.length();
    log(4, 0, "child %d: got request '%s'\n", child.pid, printable_request(request.c_str(), size).c_str());
    char const* argument = nullptr;
    int argLength = 0;
    int code = parse_request(request.c_str(), size, argument, argLength);
    log(2, 0, "child %d: processing request '%d'\n", child.pid, code);
    capture_output();
    child.serve(code, request, size, argument, argLength);
    capture_output();
    if (code != REQ_END) log(2, 0, "child %d: request ok\n", child.pid);
    // A script's quit ends the session once its reply is out.
    if (dode_session::quitRequested()) child.end();
  }
}

// ---- the session operations ------------------------------------------------------------------

namespace dode_session {

static Interpreter* interpreter() { return Current_Shell ? Current_Shell->interpreter : nullptr; }

// The object of a name among the root folder's own objects; a name holding
// a NUL names none.
static KivObjectValue* rootObject(KivString const& name) {
  if (!Current_Shell || !Current_Shell->rootList) return nullptr;
  if (memchr(name.c_str(), 0, static_cast<size_t>(name.length()))) return nullptr;
  return Current_Shell->rootList->atObj(name.c_str(), false);
}

bool canRun() { return Current_Shell != nullptr; }

int runText(KivString const& request, int offset) {
  return Current_Shell->runSharedText(interpreter(), "sock", request, offset, request.length() - offset, true);
}

int runFile(char const* name) { return Current_Shell->runScript(name, true, false, true); }

bool quitRequested() { return QuitShell; }

bool addSearchPath(char const* directories) {
  if (!Current_Shell) return false;
  Current_Shell->add_search_path(directories);
  return true;
}

// Decodes a packet into a held value; null when it does not decode.
static Value* decode(char const* packet, int size) {
#ifdef DODE_HAVE_PACKETS
  if (size <= 0) return nullptr;
  int used = 0;
  Value* v = value_from_packet(packet, size, used, interpreter(), PACKET_FORMAT, PACKET_VERSION);
  return v ? v->incRef() : nullptr;
#else
  (void)packet;
  (void)size;
  return nullptr;
#endif
}

// A value without a packet form at some depth gives 0: its attribute
// section alone, or a collection cut short at such an item, is no value a
// client could read.
static int encode(Value* v, char*& packet) {
  packet = nullptr;
#ifdef DODE_HAVE_PACKETS
  PacketFault fault;
  if (!v || !hasBinaryForm(v, fault)) return 0;
  return packet_from_value(packet, v, true);
#else
  (void)v;
  return 0;
#endif
}

#ifdef DODE_HAVE_PACKETS
static bool havePackets() { return true; }
#else
static bool havePackets() { return false; }
#endif

int getVar(KivString const& name, char*& packet, bool& found) {
  packet = nullptr;
  KivObjectValue* o = rootObject(name);
  found = o != nullptr;
  if (!o) return 0;
  Value* v = (o->type == '&' || o->type == '%') ? o->getValue(interpreter()) : o;
  return encode(v, packet);
}

SetResult setVar(KivString const& name, char const* packet, int size) {
  if (!havePackets()) return SET_NO_PACKETS;
  Value* v = decode(packet, size);
  if (!v) return SET_BAD_PACKET;
  if (!isAssignableName(name.c_str(), name.length())) {
    v->release();
    return SET_REFUSED;
  }
  KivObjectValue* stored =
      Current_Shell->rootList->addUpdateVariable(interpreter(), name.c_str(), v, false, false, true);
  v->release();
  return stored ? SET_OK : SET_REFUSED;
}

void dropCall(FunctionCall& call) {
  for (int i = 0; i < call.count; ++i) releaseValue(call.args[i]);
  call.count = 0;
  releaseValue(call.decoded);
  call.decoded = nullptr;
}

CallSetup prepareCall(KivString const& name, char const* packet, int size, FunctionCall& call) {
  if (!havePackets()) return CALL_NO_PACKETS;
  call.decoded = decode(packet, size);
  if (!call.decoded) return CALL_BAD_PACKET;
  call.function = rootObject(name);
  if (!call.function) {
    dropCall(call);
    return CALL_NO_FUNCTION;
  }
  Value* d = call.decoded;
  if (d->type != 'c') {
    call.args[call.count++] = d->incRef();
    return CALL_READY;
  }
  int n = d->size(0, -1);  // the item count
  if (n > MAX_CALL_ARGS) {
    dropCall(call);
    return CALL_TOO_MANY;
  }
  // A collection's at gives each item with a reference for the call.
  for (int i = 1; i <= n; ++i) {
    Value* item = d->at(i, interpreter());
    if (item) call.args[call.count++] = item;
  }
  return CALL_READY;
}

int finishCall(FunctionCall& call, char*& packet) {
  packet = nullptr;
  Value* result = call.function->run(call.count, call.args, interpreter());
  dropCall(call);
  if (!result) return -1;  // the answer comes with a reference for the caller
  int size = encode(result, packet);
  result->release();
  return size;
}

}  // namespace dode_session
