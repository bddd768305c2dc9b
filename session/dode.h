// The request daemon dode: the master process with its pool of session
// children, its settings and its process table.
#ifndef KIV_SESSION_DODE_H
#define KIV_SESSION_DODE_H

#include <netinet/in.h>

// ---- settings of the master (from the command line) -----------------------------

const int MAX_PROCESSES = 200;
const int MAX_KIV_ARGS = 49;  // pass-on arguments stored; kiv_argv[kiv_argc] stays null

extern int dode_port;      // only the low 16 bits are used (default 55681)
extern int child_timeout;  // seconds a child may sleep before it is told to exit
extern char const* DODE_LOG_FILE;
extern int daemonize;
extern in_addr listen_address;  // loopback unless -A names another
extern int kiv_argc;
extern char* kiv_argv[MAX_KIV_ARGS + 1];

extern int server_fd;   // in a child: its end of the socket pair to the master
extern int master_pid;  // in a child: the master that made it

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

// The process table of every record (pid -1) or of one pid.
void print_processes(int sock, int pid);

void show_help(char const* program);

// ---- the master --------------------------------------------------------------------------

// Reads the command line into the settings; false after writing a message
// when an argument cannot be used. "-h" shows the help and exits.
bool parse_command_line(int argc, char** argv);
// Start-up and the main loop; returns only through exit.
int dode_main(int argc, char** argv);

#endif
