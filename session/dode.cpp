#include "session/dode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include "session/dodechild.h"
#include "session/dodeframe.h"

// ---- settings ----------------------------------------------------------------------------

// The stored default, taken modulo 65536: port 55681.
static const int DEFAULT_DODE_PORT = 121217;
int dode_port = DEFAULT_DODE_PORT;
int child_timeout = 600;
char const* DODE_LOG_FILE = "dode.log";
int daemonize = 1;
in_addr listen_address = {htonl(INADDR_LOOPBACK)};
int kiv_argc = 0;
char* kiv_argv[MAX_KIV_ARGS + 1];

int server_fd = -1;
int master_pid = 0;

int num_processes = 0;
child_process processes[MAX_PROCESSES];

static int master_sock = -1;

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
  fprintf(stderr, "  -Pport     listen on that TCP port (default %d)\n", DEFAULT_DODE_PORT & 0xFFFF);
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

// The children built ahead of new sessions, oldest first. They stand
// outside the process table until a client takes one, so the table reads as
// before. One is kept; sessions that follow each other closely raise the
// number kept, up to MAX_READY, and a quiet spell lowers it to one again.
const int MAX_READY = 8;
const int READY_QUIET_SECONDS = 10;
static child_process ready_records[MAX_READY];
static int ready_count = 0;
static int ready_wanted = 1;
static time_t ready_retry_at = 0;  // a ready child that ended unused delays the next
static time_t last_handed = 0;     // when a ready child last took a client

static void drop_ready(int k) {
  if (ready_records[k].pair_fd >= 0) close(ready_records[k].pair_fd);
  for (int i = k + 1; i < ready_count; ++i) ready_records[i - 1] = ready_records[i];
  --ready_count;
}

static void reap_ready_child(pid_t pid, int status) {
  if (!(WIFEXITED(status) || WIFSIGNALED(status))) return;
  for (int k = 0; k < ready_count; ++k) {
    if (ready_records[k].pid != pid) continue;
    drop_ready(k);
    ready_retry_at = time(nullptr) + 1;
    system_log(1, "dode: ready child(%d) ended unused\n", pid);
    return;
  }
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
  FdMessage m(const_cast<void*>(data), length);
  msghdr& msg = m.msg;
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
  for (int k = 0; k < ready_count; ++k) send_wake_up(ready_records[k], -1);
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
  for (int k = 0; k < ready_count; ++k)
    if (ready_records[k].pair_fd >= 0) close(ready_records[k].pair_fd);
  ready_count = 0;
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
  int master = static_cast<int>(getpid());
  pid_t pid = fork();
  if (pid < 0) {
    system_log(0, "fork: %s\n", strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return -100;
  }
  if (pid == 0) {
    master_pid = master;
    // A child asleep when the master ends is continued, finds the pair
    // closed and ends.
    prctl(PR_SET_PDEATHSIG, SIGCONT);
    close(pair[0]);
    close_inherited(sock);
    signal(SIGCHLD, SIG_DFL);
    install_handler(SIGINT, child_exit_handler);
    install_handler(SIGTERM, child_exit_handler);
    // SIGQUIT interrupts the running script; the session stays.
    install_handler(SIGQUIT, kiv_interrupt_handler);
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

static int live_sessions() {
  int live = 0;
  for (int i = 0; i < num_processes; ++i) live += !is_reusable(processes[i]);
  return live;
}

// Keeps children whose session is built and which wait for their client,
// so that a new session costs a descriptor pass, not a session start. The
// sessions and the ready children together stay within MAX_PROCESSES.
static void keep_ready_child() {
  time_t now = time(nullptr);
  if (ready_wanted > 1 && now - last_handed > READY_QUIET_SECONDS) {
    ready_wanted = 1;
    while (ready_count > ready_wanted) {
      send_wake_up(ready_records[ready_count - 1], -1);
      drop_ready(ready_count - 1);
    }
  }
  if (ready_count >= ready_wanted || now < ready_retry_at) return;
  int room = MAX_PROCESSES - live_sessions() - ready_count;
  sockaddr_in none;
  memset(&none, 0, sizeof none);
  while (ready_count < ready_wanted && room-- > 0) {
    if (spawn_child(-1, none, kiv_argc, kiv_argv, ready_records[ready_count]) <= 0) {
      ready_retry_at = now + 1;
      return;
    }
    ++ready_count;
  }
}

// Hands a new client to the oldest ready child, which takes its record in
// the table: false when there is no ready child or no free record. A
// session close on the heels of the last one asks for one more kept ready.
static bool hand_to_ready_child(int sock, sockaddr_in const& peer) {
  int slot = free_record();
  // It waits for the message without being stopped: no SIGCONT.
  if (ready_count == 0 || slot < 0 || send_wake_up(ready_records[0], sock) < 0) return false;
  child_process taken = ready_records[0];
  taken.client_address = peer;
  ready_records[0].pair_fd = -1;  // now the session's
  drop_ready(0);
  take_record(slot, taken);
  time_t now = time(nullptr);
  if (now - last_handed <= 1 && ready_wanted < MAX_READY) ++ready_wanted;
  last_handed = now;
  return true;
}

// ---- the administrative requests ---------------------------------------------------------------

// The process id of STATUS and KILL as the client gave it: the word after
// the request's first blank, for the reply that names it.
static KivString given_id(char const* text) {
  return reply_name(KivString(text, static_cast<int>(strcspn(text, " "))));
}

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
      send_srv_reply(c.fd, 1, "can not find process '%s'\n", given_id(blank + 1).c_str());
    else
      send_srv_reply(c.fd, 0, "%s", process_state(*p));
  }
  linger_and_close(c);
}

const int KILL_WAIT_MS = 5000;     // a told child that has not ended by then is reported
const int INTERRUPT_EVERY_MS = 100;

// Tells a child to exit and waits until it has: a running script is
// interrupted (again and again, as one interrupt may come before its run
// starts), and the child reads the exit message once the run has ended.
static bool stop_child(child_process& p) {
  bool running = !is_sleeping(p);
  if (wake_up_child(p, -1) < 0) return false;
  for (int waited = 0; waited < KILL_WAIT_MS; waited += INTERRUPT_EVERY_MS) {
    if (running) kill(p.pid, SIGQUIT);
    poll(nullptr, 0, INTERRUPT_EVERY_MS);
    reap_children();
    if (is_reusable(p)) return true;
  }
  system_log(0, "dode: child(%d) did not stop\n", p.pid);
  return false;
}

static void signal_process(PendingConnection& c, char const* request) {
  system_log(2, "dode: request for kill\n");
  reap_children();
  char const* blank = strchr(request, ' ');
  int pid = blank ? clamp_int(read_long(blank + 1)) : 0;
  child_process* p = blank ? record_of(pid) : nullptr;
  KivString id = blank ? given_id(blank + 1) : KivString("0");
  if (!p) {
    send_srv_reply(c.fd, 1, "can not find process '%s'\n", id.c_str());
  } else {
    bool sent;
    if (strchr(blank + 1, ' ')) {
      // A stopped child acts on SIGTERM only once it runs again.
      sent = kill(p->pid, SIGTERM) == 0;
      if (sent) kill(p->pid, SIGCONT);
    } else {
      sent = !is_reusable(*p) && stop_child(*p);
    }
    if (sent)
      send_srv_reply(c.fd, 0, "Ok");
    else
      send_srv_reply(c.fd, 1, "can not kill process '%s'\n", id.c_str());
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
  if (ready_wanted < MAX_READY) ++ready_wanted;  // sessions came faster than children were built
  last_handed = time(nullptr);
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
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &listen_address, host, sizeof host);
  system_log(0, "dode: listening on %s port %d\n", host, dode_port & 0xFFFF);
  keep_ready_child();
  main_loop();
}
