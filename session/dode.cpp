#include "session/dode.h"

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

// ---- settings ----------------------------------------------------------------------------

int dode_port = 121217;
int debug_level = 1;
int child_timeout = 600;
char const* DODE_LOG_FILE = "dode.log";
int daemonize = 1;
in_addr listen_address = {htonl(INADDR_LOOPBACK)};
int kiv_argc = 0;
char* kiv_argv[MAX_KIV_ARGS + 1];

FILE* log_file = nullptr;
int server_fd = -1;

int num_processes = 0;
child_process processes[MAX_PROCESSES];

static int master_sock = -1;

// ---- numbers as the C library reads a decimal long ---------------------------------------

static long read_long(char const* text) { return strtol(text, nullptr, 10); }

static int clamp_int(long v) {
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
  for (char* c = stamp; *c; ++c)
    if (*c == '\n') *c = ' ';
  fprintf(out, "[ %s] %d ", stamp, code);
  int n = vfprintf(out, format, args);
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
    if (value > INT_MAX) return 0;
  }
  return value;
}

FrameReader::State FrameReader::step(int fd) {
  if (state == HEADER) {
    // Peek first, so that no byte past the blank is taken from the socket.
    char peek[MAX_HEADER + 1];
    int room = MAX_HEADER - headerFill;
    ssize_t n = recv(fd, peek, static_cast<size_t>(room), MSG_PEEK);
    if (n < 0) return (errno == EINTR || errno == EAGAIN) ? state : (state = FAILED);
    if (n == 0) return state = headerFill == 0 ? CLOSED : FAILED;
    char const* blank = static_cast<char const*>(memchr(peek, ' ', static_cast<size_t>(n)));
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
    if (declared <= 0 || declared > maxLength) {
      errno = EPROTO;
      return state = FAILED;
    }
    length = static_cast<int>(declared);
    payload.resize(0);
    return state = PAYLOAD;
  }
  if (state == PAYLOAD) {
    char chunk[65536];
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

int safe_read(int sock, KivString& request, int maxLength) {
  request = "";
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

// ---- process table ---------------------------------------------------------------------------

char const* process_state(child_process const& p) {
  if (!p.status_known) return "RUNING";
  if (WIFSTOPPED(p.wait_status)) return "SLEEPING";
  if (WIFSIGNALED(p.wait_status)) return "TERMINATED";
  return "EXITED";
}

int process_code(child_process const& p) {
  if (!p.status_known) return 0;
  if (WIFSTOPPED(p.wait_status)) return WSTOPSIG(p.wait_status);
  if (WIFSIGNALED(p.wait_status)) return WTERMSIG(p.wait_status);
  return WEXITSTATUS(p.wait_status);
}

static bool is_reusable(child_process const& p) {
  return p.status_known && (WIFEXITED(p.wait_status) || WIFSIGNALED(p.wait_status));
}

static bool is_sleeping(child_process const& p) { return p.status_known && WIFSTOPPED(p.wait_status); }

void print_processes(int sock, int pid) {
  char line[128];
  snprintf(line, sizeof line, "%-10s%-20s%-15s%-5s\n", "PID", "HOST", "STATUS", "CODE");
  if (safe_write(sock, line, static_cast<int>(strlen(line))) < 0) return;
  for (int i = 0; i < num_processes; ++i) {
    child_process const& p = processes[i];
    if (pid != -1 && p.pid != pid) continue;
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &p.client_address.sin_addr, host, sizeof host);
    snprintf(line, sizeof line, "%-10d%-20s%-15s%-5d\n", p.pid, host, process_state(p), process_code(p));
    if (safe_write(sock, line, static_cast<int>(strlen(line))) < 0) return;
  }
}

void show_help(char const* program) {
  fprintf(stderr, "KIV Daemon v. %s  (based on KIV core version %d.%d)\n", "1.03", 1, 70);
  fprintf(stderr,
          "usage: %s [-Ddebug_level] [-Llog_file] [-Tchild_timeout] [-Pport] [-Aaddress] [-nodaemon] [-h] "
          "[-kivargs ...]\n",
          program);
  fprintf(stderr, "  -Aaddress  listen on that IPv4 address (default 127.0.0.1; 0.0.0.0 for all)\n");
  exit(0);
}

// ---- command line ----------------------------------------------------------------------------

static void add_kiv_arg(char* arg) {
  if (kiv_argc < MAX_KIV_ARGS) kiv_argv[kiv_argc++] = arg;
}

bool parse_command_line(int argc, char** argv) {
  bool passOn = false;
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (passOn) {
      add_kiv_arg(a);
    } else if (strcmp(a, "-h") == 0) {
      show_help(argv[0]);
    } else if (strcmp(a, "-nodaemon") == 0) {
      daemonize = 0;
    } else if (strncmp(a, "-D", 2) == 0) {
      debug_level = clamp_int(read_long(a + 2));
    } else if (strncmp(a, "-P", 2) == 0) {
      dode_port = clamp_int(read_long(a + 2));
    } else if (strncmp(a, "-L", 2) == 0) {
      DODE_LOG_FILE = a + 2;
    } else if (strncmp(a, "-T", 2) == 0) {
      child_timeout = clamp_int(read_long(a + 2));
    } else if (strncmp(a, "-A", 2) == 0) {
      if (inet_pton(AF_INET, a + 2, &listen_address) != 1) {
        fprintf(stderr, "dode: bad listen address '%s'\n", a + 2);
        return false;
      }
    } else if (strcmp(a, "-kivargs") == 0) {
      passOn = true;
    } else {
      add_kiv_arg(a);
    }
  }
  return true;
}

// ---- signals of the master -------------------------------------------------------------------

// The handlers only write a byte to this pipe; the main loop does the work,
// so the process table is never changed behind its back.
static int signal_pipe[2] = {-1, -1};
static volatile sig_atomic_t stop_requested = 0;

static void notify_main_loop() {
  int saved = errno;
  char byte = 0;
  if (signal_pipe[1] >= 0) (void)!write(signal_pipe[1], &byte, 1);
  errno = saved;
}

static void catch_exit_child(int) { notify_main_loop(); }

static void exit_handler(int) {
  stop_requested = 1;
  notify_main_loop();
}

static bool install_handler(int sig, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr) == 0;
}

static child_process* record_of(int pid) {
  // A live record first: a reused pid may also stand in an ended one.
  child_process* ended = nullptr;
  for (int i = 0; i < num_processes; ++i) {
    if (processes[i].pid != pid) continue;
    if (!is_reusable(processes[i])) return &processes[i];
    if (!ended) ended = &processes[i];
  }
  return ended;
}

// The child built ahead of the next new session. It stands outside the
// process table until a client takes it, so the table reads as before.
static child_process ready_record;
static bool have_ready = false;
static time_t ready_retry_at = 0;  // a ready child that ended unused delays the next

static void reap_ready_child(pid_t pid, int status) {
  if (!have_ready || ready_record.pid != pid || !(WIFEXITED(status) || WIFSIGNALED(status))) return;
  if (ready_record.pair_fd >= 0) close(ready_record.pair_fd);
  ready_record.pair_fd = -1;
  have_ready = false;
  ready_retry_at = time(nullptr) + 1;
  system_log(1, "dode: ready child(%d) ended unused\n", pid);
}

// Records every status change the children reported.
static void reap_children() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return;
    reap_ready_child(pid, status);
    for (int i = 0; i < num_processes; ++i) {
      child_process& p = processes[i];
      if (p.pid != pid || is_reusable(p)) continue;
      p.status_known = 1;
      p.spare = 0;
      p.wait_status = status;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (p.pair_fd >= 0) close(p.pair_fd);
        p.pair_fd = -1;
      }
      system_log(1, "dode: catch SIGCHLD for pid = %d\n", pid);
      if (WIFSIGNALED(status))
        system_log(1, "dode: child(%d) terminated. signal=%d\n", pid, WTERMSIG(status));
      if (WIFSTOPPED(status)) p.stop_time = static_cast<int>(time(nullptr));
    }
  }
}

// ---- waking children ---------------------------------------------------------------------------

static int write_fd(int sock, void const* data, int length, int fd) {
  iovec io;
  io.iov_base = const_cast<void*>(data);
  io.iov_len = static_cast<size_t>(length);
  union {
    cmsghdr align;
    char buffer[CMSG_SPACE(sizeof(int))];
  } control;
  memset(&control, 0, sizeof control);
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buffer;
  msg.msg_controllen = sizeof control.buffer;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof(int));
  for (;;) {
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}

// The wake-up message: byte 0 with a connection, byte 1 (sock -1) telling
// the child to exit.
static int send_wake_up(child_process& p, int sock) {
  if (p.pair_fd < 0) {
    system_log(0, "write_fd: %s\n", "no connection to the child");
    return -1;
  }
  char byte = sock >= 0 ? 0 : 1;
  if (write_fd(p.pair_fd, &byte, 1, sock >= 0 ? sock : 0) < 0) {
    system_log(0, "write_fd: %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

// A sleeping child is stopped: it gets SIGCONT before the message.
static int wake_up_child(child_process& p, int sock) {
  if (p.pair_fd < 0) return send_wake_up(p, sock);
  p.status_known = 0;
  kill(p.pid, SIGCONT);
  return send_wake_up(p, sock);
}

static int kill_children(bool only_idle) {
  int count = 0;
  time_t now = time(nullptr);
  for (int i = 0; i < num_processes; ++i) {
    child_process& p = processes[i];
    if (!is_sleeping(p)) continue;
    if (only_idle && !(now - p.stop_time > child_timeout)) continue;
    if (wake_up_child(p, -1) < 0)
      system_log(0, "can not kill child(%d) by timeout\n", p.pid);
    else
      ++count;
  }
  return count;
}

[[noreturn]] static void exit_dode(int status) {
  system_log(0, "dode: sending kill signal to children...\n");
  reap_children();
  kill_children(false);
  if (have_ready) send_wake_up(ready_record, -1);
  if (master_sock >= 0) close(master_sock);
  master_sock = -1;
  system_log(0, "dode: stoped ...\n");
  if (log_file && log_file != stderr) fclose(log_file);
  log_file = stderr;
  exit(status);
}

// ---- connections waiting for their first request ----------------------------------------------

const int MAX_PENDING = 256;
const int FIRST_REQUEST_SECONDS = 10;  // a client that sends no whole request by then is dropped
const int EVICT_AFTER_SECONDS = 2;     // a full table gives up only connections silent this long
const int LISTEN_BACKLOG = 1024;       // a burst of new clients waits here, not reset

struct PendingConnection {
  int fd = -1;
  sockaddr_in peer;
  time_t deadline = 0;
  long order = 0;  // when accepted, in accepted connections
  FrameReader reader{MAX_FIRST_REQUEST};
  int retryPid = 0;    // a reconnect waiting for its child to stop
  time_t retryAt = 0;
};

static PendingConnection pending[MAX_PENDING];

static void drop_pending(PendingConnection& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.retryPid = 0;
  c.reader = FrameReader(MAX_FIRST_REQUEST);
}

// Gives the client a moment to read the answer before the connection closes.
static void linger_and_close(PendingConnection& c) {
  for (int i = 0; i < 4; ++i) {
    pollfd p = {c.fd, POLLIN, 0};
    if (poll(&p, 1, 1) != 0) break;
  }
  drop_pending(c);
}

// ---- new sessions ----------------------------------------------------------------------------

static void close_inherited(int keep) {
  if (master_sock >= 0) close(master_sock);
  master_sock = -1;
  if (have_ready && ready_record.pair_fd >= 0) close(ready_record.pair_fd);
  have_ready = false;
  for (int i = 0; i < 2; ++i) {
    if (signal_pipe[i] >= 0) close(signal_pipe[i]);
    signal_pipe[i] = -1;
  }
  for (int i = 0; i < num_processes; ++i) {
    if (processes[i].pair_fd >= 0) close(processes[i].pair_fd);
    processes[i].pair_fd = -1;
  }
  for (PendingConnection& c : pending)
    if (c.fd >= 0 && c.fd != keep) close(c.fd);
}

static void child_exit_handler(int) { _exit(0); }

// The record a new session takes: the first free one, else a new one at
// the end; -1 when the table is full.
static int free_record() {
  for (int i = 0; i < num_processes; ++i)
    if (is_reusable(processes[i])) return i;
  return num_processes < MAX_PROCESSES ? num_processes : -1;
}

static void take_record(int slot, child_process const& p) {
  processes[slot] = p;
  if (slot == num_processes) ++num_processes;
}

// Forks a session child serving sock; with sock -1 the child builds its
// session and then waits for its connection over the pair.
static int spawn_child(int sock, sockaddr_in const& address, int argc, char** argv, child_process& p) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
    system_log(0, "scoket_pair: %s\n", strerror(errno));
    return -300;
  }
  pid_t pid = fork();
  if (pid < 0) {
    system_log(0, "fork: %s\n", strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return -100;
  }
  if (pid == 0) {
    close(pair[0]);
    close_inherited(sock);
    signal(SIGCHLD, SIG_DFL);
    install_handler(SIGINT, child_exit_handler);
    install_handler(SIGTERM, child_exit_handler);
    install_handler(SIGQUIT, child_exit_handler);
    // A session never reads the operator's terminal, also under -nodaemon.
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != 0) {
      dup2(devNull, 0);
      close(devNull);
    }
    server_fd = pair[1];
    run_child(sock, argc, argv);
  }
  close(pair[1]);
  p.pid = pid;
  p.status_known = 0;
  p.wait_status = 0;
  p.spare = 0;
  p.pair_fd = pair[0];
  p.stop_time = 0;
  p.client_address = address;
  return pid;
}

static int create_child_process(int sock, sockaddr_in const& address, int argc, char** argv) {
  int slot = free_record();
  if (slot < 0) {
    system_log(0, "dode: maximum number of processes exeeded\n");
    return -200;
  }
  child_process p;
  int pid = spawn_child(sock, address, argc, argv, p);
  if (pid > 0) take_record(slot, p);
  return pid;
}

// Keeps one child whose session is built and which waits for its client,
// so that a new session costs a descriptor pass, not a session start.
static void keep_ready_child() {
  if (have_ready || time(nullptr) < ready_retry_at) return;
  sockaddr_in none;
  memset(&none, 0, sizeof none);
  if (spawn_child(-1, none, kiv_argc, kiv_argv, ready_record) > 0)
    have_ready = true;
  else
    ready_retry_at = time(nullptr) + 1;
}

// Hands a new client to the ready child, which takes its record in the
// table: false when there is no ready child or no free record.
static bool hand_to_ready_child(int sock, sockaddr_in const& peer) {
  int slot = free_record();
  // It waits for the message without being stopped: no SIGCONT.
  if (!have_ready || slot < 0 || send_wake_up(ready_record, sock) < 0) return false;
  ready_record.client_address = peer;
  take_record(slot, ready_record);
  have_ready = false;
  return true;
}

// ---- the administrative requests ---------------------------------------------------------------

static void process_get_status(PendingConnection& c, char const* request) {
  system_log(2, "dode: request for status\n");
  reap_children();
  char const* blank = strchr(request, ' ');
  if (!blank) {
    print_processes(c.fd, -1);
  } else {
    int pid = clamp_int(read_long(blank + 1));
    child_process* p = record_of(pid);
    if (!p)
      send_srv_reply(c.fd, 1, "can not find process '%d'\n", pid);
    else
      send_srv_reply(c.fd, 0, "%s", process_state(*p));
  }
  linger_and_close(c);
}

static void signal_process(PendingConnection& c, char const* request) {
  system_log(2, "dode: request for kill\n");
  reap_children();
  char const* blank = strchr(request, ' ');
  int pid = blank ? clamp_int(read_long(blank + 1)) : 0;
  child_process* p = blank ? record_of(pid) : nullptr;
  if (!p) {
    send_srv_reply(c.fd, 1, "can not find process '%d'\n", pid);
  } else {
    bool sent;
    if (strchr(blank + 1, ' ')) {
      // A stopped child acts on SIGTERM only once it runs again.
      sent = kill(p->pid, SIGTERM) == 0;
      if (sent) kill(p->pid, SIGCONT);
    } else {
      sent = !is_reusable(*p) && wake_up_child(*p, -1) == 0;
    }
    if (sent)
      send_srv_reply(c.fd, 0, "Ok");
    else
      send_srv_reply(c.fd, 1, "can not kill process '%d'\n", pid);
  }
  linger_and_close(c);
}

// A reconnect: the session's child gets the connection when it sleeps and
// the client comes from the address that made the session. A child that
// has not stopped yet is looked for once more a second later.
static void reconnect(PendingConnection& c, int pid, bool retried) {
  reap_children();
  child_process* p = record_of(pid);
  bool sameHost = p && p->client_address.sin_addr.s_addr == c.peer.sin_addr.s_addr;
  if (p && sameHost && !is_sleeping(*p) && !is_reusable(*p) && !retried) {
    system_log(1, "dode: trying to reconnect to the process %d which is not sleeping\n", pid);
    c.retryPid = pid;
    c.retryAt = time(nullptr) + 1;
    return;
  }
  if (!p || !sameHost || !is_sleeping(*p)) {
    system_log(0, "dode: bad session id = %d\n", pid);
    send_srv_reply(c.fd, 1, "Can not find session\n");
    drop_pending(c);
    return;
  }
  send_srv_reply(c.fd, 0, "Ok\n");
  system_log(1, "dode: reconnecting to pid= %d\n", pid);
  wake_up_child(*p, c.fd);
  drop_pending(c);
}

static void dispatch(PendingConnection& c) {
  char const* request = c.reader.payload.c_str();
  if (strncmp(request, "STATUS", 6) == 0) return process_get_status(c, request);
  if (strncmp(request, "KILL", 4) == 0) return signal_process(c, request);
  long id = read_long(request);
  if (id > 0) return reconnect(c, clamp_int(id), false);
  if (hand_to_ready_child(c.fd, c.peer)) {
    drop_pending(c);
    keep_ready_child();
    return;
  }
  int r = create_child_process(c.fd, c.peer, kiv_argc, kiv_argv);
  if (r > 0) {
    close(c.fd);
    c.fd = -1;
    drop_pending(c);
    return;
  }
  char const* message = r == -200 ? "maximum number of processes exeeded\n"
                        : r == -300 ? "can not establish IPC conection\n"
                                    : "can not create new processes\n";
  send_srv_reply(c.fd, 1, "%s", message);
  drop_pending(c);
}

// ---- start-up and the main loop ----------------------------------------------------------------

static int make_socket() {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sock < 0) {
    system_log(0, "socket: %s\n", strerror(errno));
    exit_dode(1);
  }
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr = listen_address;
  address.sin_port = htons(static_cast<uint16_t>(dode_port & 0xFFFF));
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    system_log(0, "bind: %s\n", strerror(errno));
    close(sock);
    exit_dode(1);
  }
  return sock;
}

static void detach() {
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(1);
  }
  if (pid > 0) exit(0);
  close(0);
  open("/dev/null", O_RDWR);
  if (isatty(2)) dup2(isatty(1) ? 0 : 1, 2);
  dup2(0, 1);
  for (int fd = 3; fd <= 9; ++fd) close(fd);
  setpgid(0, 0);
  log_file = fopen(DODE_LOG_FILE, "ae");  // programs the sessions run do not inherit it
  if (!log_file) exit(1);
}

// A free slot; when none is left, the oldest connection that has not sent
// its whole first request for a while gives up its slot, so that silent or
// slow clients cannot hold back new ones. A connection just accepted, or
// one with bytes not read yet, is never given up: its request may be
// waiting while the master was busy, and closing it would reset the
// client; new clients wait in the listen queue instead.
// Still reading its first request (a reconnect waiting for its child is not).
static bool is_silent(PendingConnection const& c, time_t now) {
  return c.fd >= 0 && c.retryPid == 0 && now - (c.deadline - FIRST_REQUEST_SECONDS) >= EVICT_AFTER_SECONDS;
}

static bool has_unread(PendingConnection const& c) {
  pollfd p = {c.fd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;
}

static PendingConnection* free_pending() {
  time_t now = time(nullptr);
  PendingConnection* oldest = nullptr;
  for (PendingConnection& c : pending) {
    if (c.fd < 0) return &c;
    if (is_silent(c, now) && (!oldest || c.order < oldest->order) && !has_unread(c)) oldest = &c;
  }
  if (!oldest) return nullptr;
  system_log(1, "dode: client broke connection\n");
  drop_pending(*oldest);
  return oldest;
}

// Accepts until the queue is empty (the listening socket does not block).
static void accept_connections() {
  static long accepted = 0;
  for (;;) {
    PendingConnection* free = free_pending();
    if (!free) return;
    sockaddr_in peer;
    socklen_t size = sizeof peer;
    int fd = accept(master_sock, reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) system_log(0, "accept: %s\n", strerror(errno));
      return;
    }
    // Replies are whole writes: nothing gains from waiting to merge them.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
    system_log(0, "dode: connect from host %s, port %hu.\n", host, ntohs(peer.sin_port));
    free->fd = fd;
    free->peer = peer;
    free->deadline = time(nullptr) + FIRST_REQUEST_SECONDS;
    free->order = ++accepted;
    free->retryPid = 0;
    free->reader = FrameReader(MAX_FIRST_REQUEST);
  }
}

static void serve_pending(PendingConnection& c, short revents, time_t now) {
  if (c.retryPid > 0) {
    if (now >= c.retryAt) reconnect(c, c.retryPid, true);
    return;
  }
  if (revents) {
    FrameReader::State s = c.reader.step(c.fd);
    if (s == FrameReader::DONE) return dispatch(c);
    if (s == FrameReader::FAILED || s == FrameReader::CLOSED) {
      system_log(1, "dode: client broke connection\n");
      return drop_pending(c);
    }
  }
  if (now >= c.deadline) {
    system_log(1, "dode: client broke connection\n");
    drop_pending(c);
  }
}

[[noreturn]] static void main_loop() {
  time_t lastIdleCheck = time(nullptr);
  pollfd fds[MAX_PENDING + 2];
  int owner[MAX_PENDING + 2];
  for (;;) {
    if (stop_requested) exit_dode(0);
    int n = 0;
    fds[n] = {signal_pipe[0], POLLIN, 0};
    owner[n++] = -1;
    // A full table still accepts when a silent client can make room.
    bool room = false;
    time_t before = time(nullptr);
    for (int i = 0; i < MAX_PENDING; ++i) {
      if (pending[i].fd < 0 || is_silent(pending[i], before)) room = true;
      if (pending[i].fd < 0 || pending[i].retryPid > 0) continue;
      fds[n] = {pending[i].fd, POLLIN, 0};
      owner[n++] = i;
    }
    int listenIndex = -1;
    if (room) {
      listenIndex = n;
      fds[n] = {master_sock, POLLIN, 0};
      owner[n++] = -2;
    }
    int r = poll(fds, static_cast<nfds_t>(n), 1000);
    if (r < 0 && errno != EINTR) {
      system_log(0, "select: %s\n", strerror(errno));
      exit_dode(1);
    }
    if (r > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      while (read(signal_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    reap_children();
    if (stop_requested) exit_dode(0);
    time_t now = time(nullptr);
    if (now - lastIdleCheck >= 1) {
      lastIdleCheck = now;
      kill_children(true);
    }
    short ready[MAX_PENDING] = {};
    for (int k = 1; r > 0 && k < n; ++k)
      if (owner[k] >= 0) ready[owner[k]] = fds[k].revents;
    for (int i = 0; i < MAX_PENDING; ++i)
      if (pending[i].fd >= 0) serve_pending(pending[i], ready[i], now);
    if (r > 0 && listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) accept_connections();
    keep_ready_child();
  }
}

int dode_main(int argc, char** argv) {
  log_file = stderr;
  if (!parse_command_line(argc, argv)) return 1;
  FILE* check = fopen(DODE_LOG_FILE, "a");
  if (!check) {
    perror("can not open log file");
    return 1;
  }
  fclose(check);
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  if (daemonize) detach();
  system_log(0, "dode: started \n");
  if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) < 0 || !install_handler(SIGCHLD, catch_exit_child)) {
    system_log(0, "sigaction: %s\n", strerror(errno));
    exit_dode(1);
  }
  install_handler(SIGQUIT, exit_handler);
  install_handler(SIGINT, exit_handler);
  install_handler(SIGTERM, exit_handler);
  num_processes = 0;
  master_sock = make_socket();
  fcntl(master_sock, F_SETFL, fcntl(master_sock, F_GETFL) | O_NONBLOCK);
  if (listen(master_sock, LISTEN_BACKLOG) < 0) {
    system_log(0, "listen: %s\n", strerror(errno));
    exit_dode(1);
  }
  keep_ready_child();
  main_loop();
}

// ---- the session child -------------------------------------------------------------------------

static KivString out_buffer;  // everything the session prints

static int stub_process_write(int, void const* data, int n) {
  if (n <= 0) return n < 0 ? 0 : n;
  int old = out_buffer.length();
  out_buffer.resize(old + n);
  memcpy(out_buffer.data() + old, data, static_cast<size_t>(n));
  return n;
}

// Commands may point kivout elsewhere for a while; the child's capture is
// put back before and after every request.
static void capture_output() { kivout.writeRoutine = stub_process_write; }

static void ignore_pipe() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

static int read_fd(int fd, void* data, int n, int& passed) {
  passed = -1;
  iovec io;
  io.iov_base = data;
  io.iov_len = static_cast<size_t>(n);
  union {
    cmsghdr align;
    char buffer[CMSG_SPACE(sizeof(int))];
  } control;
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buffer;
  msg.msg_controllen = sizeof control.buffer;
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

  // Stops until the master wakes the child: false when it is told to exit.
  bool stopAndWake() {
    raise(SIGSTOP);
    log(1, 0, "child %d: woke up\n", pid);
    if (!get_new_descriptor(sock)) {
      sock = -1;
      return false;
    }
    log(2, 0, "child %d: got new desciptor %d\n", pid, sock);
    return true;
  }

  void sleep() {
    close(sock);
    sock = -1;
    log(1, 0, "child %d: going to sleep\n", pid);
    bool woken = stopAndWake();
    log(2, 0, "child %d: request ok\n", pid);
    if (!woken) end();
  }

  void serve(int code, char const* request, int length, char const* argument, int argLength);
  void writeLog(char const* argument, int argLength);
  void getVar(char const* name);
  void setVar(char const* argument, char const* end);
  bool callFunc(char const* argument, char const* end, bool background);
  void runText(char const* text);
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

void Child::runText(char const* text) {
  out_buffer = "";
  if (!dode_session::canRun()) return reply(1, "the session can not run script text\n");
  // Errors of the text are part of its output: the reply is its data.
  dode_session::runText(text);
  send_data_reply(sock, out_buffer.c_str(), out_buffer.length());
}

void Child::runFile(char const* name) {
  if (!dode_session::canRun()) return reply(1, "the session can not run script files\n");
  if (dode_session::runFile(name) == 0) return reply(0, "Ok\n");
  send_srv_reply(sock, 1, "%s\n", out_buffer.c_str());
}

void Child::getVar(char const* name) {
  char* packet = nullptr;
  bool found = false;
  int size = dode_session::getVar(name, packet, found);
  if (!found) {
    send_srv_reply(sock, 1, "unknown variable '%s'\n", name);
  } else if (size <= 0) {
    send_srv_reply(sock, 1, "can not serialize '%s'\n", name);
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
  switch (dode_session::setVar(name.c_str(), equal + 1, size)) {
    case dode_session::SET_OK:
      return reply(0, "Ok\n");
    case dode_session::SET_BAD_PACKET:
      return reply(1, "Unknown command\n");
    case dode_session::SET_NO_PACKETS:
      return reply(1, "value packets are not available in this version\n");
    default:
      send_srv_reply(sock, 1, "can not set variable '%s'\n", name.c_str());
  }
}

void Child::serve(int code, char const* request, int length, char const* argument, int argLength) {
  char const* argEnd = argument + argLength;
  switch (code) {
    case REQ_QUIT:
      end();
    case REQ_END:
      return sleep();
    case REQ_RUNCODE:
      return runText(argument);
    case REQ_CALLFILE:
      return runFile(argument);
    case REQ_GETVAR:
      return getVar(argument);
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
      log(1, 0, "child %d: unknown request '%.*s'\n", pid, length, request);
  }
}

bool Child::callFunc(char const* argument, char const* argEnd, bool background) {
  using namespace dode_session;
  out_buffer = "";
  char const* equal = static_cast<char const*>(memchr(argument, '=', static_cast<size_t>(argEnd - argument)));
  if (!equal) return reply(1, "Unknown command\n"), true;
  KivString name(argument, static_cast<int>(equal - argument));
  FunctionCall call;
  switch (prepareCall(name.c_str(), equal + 1, static_cast<int>(argEnd - equal - 1), call)) {
    case CALL_READY:
      break;
    case CALL_BAD_PACKET:
      return reply(1, "Unknown command\n"), true;
    case CALL_NO_PACKETS:
      return reply(1, "value packets are not available in this version\n"), true;
    case CALL_NO_FUNCTION:
      return send_srv_reply(sock, 1, "can not find function '%s'\n", name.c_str()), true;
    case CALL_TOO_MANY:
      send_srv_reply(sock, 1, "too many arguments for function '%s' (at most %d)\n", name.c_str(), MAX_CALL_ARGS);
      return true;
  }
  if (background) {
    close(sock);
    sock = -1;
    log(1, 0, "child %d: going to background\n", pid);
  }
  char* packet = nullptr;
  int size = finishCall(call, packet);
  if (background && !stopAndWake()) {
    log(2, 0, "child %d: request ok\n", pid);
    delete[] packet;
    return false;
  }
  if (size < 0) {
    send_srv_reply(sock, 1, "error in function '%s'. result='%s'\n", name.c_str(), out_buffer.c_str());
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
  for (;;) {
    pollfd p = {child.sock, POLLIN, 0};
    int r = poll(&p, 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      system_log(0, "select: %s\n", strerror(errno));
      child.end();
    }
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
    child.serve(code, request.c_str(), size, argument, argLength);
    capture_output();
    if (code != REQ_END) log(2, 0, "child %d: request ok\n", child.pid);
    // A script's quit ends the session once its reply is out.
    if (dode_session::quitRequested()) child.end();
  }
}

// ---- the session operations ------------------------------------------------------------------

namespace dode_session {

static Interpreter* interpreter() { return Current_Shell ? Current_Shell->interpreter : nullptr; }

// The object of a name among the root folder's own objects.
static KivObjectValue* rootObject(char const* name) {
  if (!Current_Shell || !Current_Shell->rootList) return nullptr;
  return Current_Shell->rootList->atObj(name, false);
}

bool canRun() { return Current_Shell != nullptr; }

int runText(char const* text) {
  return Current_Shell->runBuffer(interpreter(), nullptr, "sock", text, -1, true, nullptr);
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

static int encode(Value* v, char*& packet) {
  packet = nullptr;
#ifdef DODE_HAVE_PACKETS
  if (!v) return 0;
  return packet_from_value(packet, v);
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

int getVar(char const* name, char*& packet, bool& found) {
  packet = nullptr;
  KivObjectValue* o = rootObject(name);
  found = o != nullptr;
  if (!o) return 0;
  Value* v = (o->type == '&' || o->type == '%') ? o->getValue(interpreter()) : o;
  return encode(v, packet);
}

SetResult setVar(char const* name, char const* packet, int size) {
  if (!havePackets()) return SET_NO_PACKETS;
  Value* v = decode(packet, size);
  if (!v) return SET_BAD_PACKET;
  KivObjectValue* stored = Current_Shell->rootList->addUpdateVariable(interpreter(), name, v, false, false, true);
  v->release();
  return stored ? SET_OK : SET_REFUSED;
}

void dropCall(FunctionCall& call) {
  for (int i = 0; i < call.count; ++i) releaseValue(call.args[i]);
  call.count = 0;
  releaseValue(call.decoded);
  call.decoded = nullptr;
}

CallSetup prepareCall(char const* name, char const* packet, int size, FunctionCall& call) {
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
