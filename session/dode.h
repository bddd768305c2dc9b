// The request daemon dode: the master process with its pool of session
// children, the framing of requests and replies, the log, and the session
// child's request loop.
#ifndef KIV_SESSION_DODE_H
#define KIV_SESSION_DODE_H

#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>

#include "foundation/kivstring.h"

class Value;

// ---- settings of the master (from the command line) -----------------------------

const int MAX_PROCESSES = 200;
const int MAX_KIV_ARGS = 49;  // pass-on arguments stored; kiv_argv[kiv_argc] stays null

extern int dode_port;      // only the low 16 bits are used (default 55681)
extern int debug_level;    // log lines above it are dropped
extern int child_timeout;  // seconds a child may sleep before it is told to exit
extern char const* DODE_LOG_FILE;
extern int daemonize;
extern in_addr listen_address;  // loopback unless -A names another
extern int kiv_argc;
extern char* kiv_argv[MAX_KIV_ARGS + 1];

extern FILE* log_file;
extern int server_fd;  // in a child: its end of the socket pair to the master

// ---- the process table --------------------------------------------------------------

struct child_process {
  int pid;
  int status_known;  // wait_status was reported since the record was filled or woken
  int wait_status;   // as waitpid gives it
  sockaddr_in client_address;
  int pair_fd;    // the master's end of the socket pair, -1 once closed
  int stop_time;  // when the child was last reported stopped
  int spare;
};

extern int num_processes;
extern child_process processes[MAX_PROCESSES];

// "RUNING", "SLEEPING", "TERMINATED" or "EXITED", and the code the table shows.
char const* process_state(child_process const& p);
int process_code(child_process const& p);

// ---- framing, replies and log ---------------------------------------------------------

// Largest payload a session child accepts, and the largest first request
// the master reads; longer frames are refused.
const int MAX_REQUEST_LENGTH = 256 * 1024 * 1024;
const int MAX_FIRST_REQUEST = 1024;
const int MAX_HEADER = 12;  // digits of a length, blank included

// Incremental reader of one frame: "<length> <payload>". It consumes no
// byte beyond the frame, so the connection can be handed on after it.
struct FrameReader {
  enum State { HEADER, PAYLOAD, DONE, FAILED, CLOSED };
  State state = HEADER;
  char header[MAX_HEADER + 1] = {};
  int headerFill = 0;
  int length = 0;  // declared payload length
  int fill = 0;    // payload bytes read
  int maxLength;
  KivString payload;

  explicit FrameReader(int maxLength) : maxLength(maxLength) {}
  // Reads what the socket has (one read); DONE, FAILED and CLOSED are final.
  // CLOSED: the peer closed before the first byte of the frame.
  State step(int fd);
};

// Reads one whole frame, blocking: the declared length (> 0) with the
// payload in `request`, 0 when the peer closed before the first byte, -1 on
// a failure or a refused frame.
int safe_read(int sock, KivString& request, int maxLength = MAX_REQUEST_LENGTH);
int safe_interrupt_read(int fd, void* buffer, int size);
int safe_write(int fd, void const* data, int n);

// "<code> " and the formatted text up to its first NUL; a text of any
// length is sent whole.
int send_srv_reply(int sock, int code, char const* format, ...) __attribute__((format(printf, 3, 4)));
// "0 length=<n>\n" followed by the n bytes and the trailer (another
// whole reply), all in one write.
int send_data_reply(int sock, char const* data, int n, char const* trailer = nullptr);

// One log line "[ <ctime>] <code> <message>" when level <= debug_level.
int vlog(int level, int code, char const* format, va_list args);
int log(int level, int code, char const* format, ...) __attribute__((format(printf, 3, 4)));
int system_log(int level, char const* format, ...) __attribute__((format(printf, 2, 3)));

// Printable bytes as they are, others as '\' and their signed decimal value.
KivString printable_request(char const* request, int length);

// The process table of every record (pid -1) or of one pid.
void print_processes(int sock, int pid);

void show_help(char const* program);

// ---- the master --------------------------------------------------------------------------

// Reads the command line into the settings; false after writing a message
// when an argument cannot be used. "-h" shows the help and exits.
bool parse_command_line(int argc, char** argv);
// Start-up and the main loop; returns only through exit.
int dode_main(int argc, char** argv);

// ---- the session child -------------------------------------------------------------------

enum RequestCode {
  REQ_UNKNOWN = -1, REQ_QUIT = 1, REQ_END = 2, REQ_RUNCODE = 3, REQ_CALLFILE = 4, REQ_GETVAR = 5,
  REQ_SETVAR = 6, REQ_CALLFUNC = 7, REQ_SETPATH = 8, REQ_WRITELOG = 9, REQ_CALLFUNCBG = 10,
  REQ_DUMMY = 11
};

// The request code of a payload, with its argument and the argument's length.
int parse_request(char const* request, int length, char const*& argument, int& argLength);

// Serves the connection `sock` and every later one; never returns.
[[noreturn]] void run_child(int sock, int argc, char** argv);

// The session operations that the requests use, over the child's session.
// Output goes to the captured buffer.
namespace dode_session {
// A session is there to run requests (RUNCODE, CALLFILE).
bool canRun();
// Compiles and runs script text under the source name "sock"; 0 on
// success. The text is copied into the session's source list.
int runText(char const* text);
// Runs a script file found along the search path in its own directory; 0
// on success.
int runFile(char const* name);
// A script asked the session to stop (its quit command, or an error with
// the action "quit").
bool quitRequested();
// The packet of a name of the root folder (a variable gives its value): a
// new[] buffer and its size, 0 when it gives no packet; `found` false when
// the name is unknown.
int getVar(char const* name, char*& packet, bool& found);
// Decodes a packet of at most `size` bytes and stores it under a (dotted) name.
enum SetResult { SET_OK, SET_BAD_PACKET, SET_REFUSED, SET_NO_PACKETS };
SetResult setVar(char const* name, char const* packet, int size);
// Appends ";"-separated directories to the search path; false without one.
bool addSearchPath(char const* directories);

// A function call in two steps, so that the connection can be let go in between.
const int MAX_CALL_ARGS = 30;
struct FunctionCall {
  Value* decoded = nullptr;   // held
  Value* function = nullptr;  // borrowed from the registry
  int count = 0;
  Value* args[MAX_CALL_ARGS];  // each held
};
enum CallSetup { CALL_READY, CALL_BAD_PACKET, CALL_NO_FUNCTION, CALL_TOO_MANY, CALL_NO_PACKETS };
// Decodes the argument packet and finds the function in the root folder.
CallSetup prepareCall(char const* name, char const* packet, int size, FunctionCall& call);
// Runs the call and releases its values: the result's packet (new[]) and
// size; 0 when the result gives no packet, -1 when the call gave no result.
int finishCall(FunctionCall& call, char*& packet);
// Releases the values of a call that is not run.
void dropCall(FunctionCall& call);
}  // namespace dode_session

#endif
