/*
 * Turns fatal signals into a message and a crash report, and interrupts into either an exit or a
 * flag. set_kiv_signal_handler keeps the command line and installs the handlers; on a fatal signal
 * kiv_exception_handler flushes the output, writes a message, restores the terminal, lets
 * writeCrashLog fill the report and ends the process. The report goes piece by piece through
 * addToReport, straight to a descriptor. The interrupt handler only raises sigQuit, which the
 * session's run routine reads and clears.
 */
#include "foundation/exceptions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <ctime>

#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "session/kivsh.h"

// Filled by set_kiv_signal_handler. While the count is still 0, writeCommandLine reports a damaged
// command line instead of reading progArgs.
int numProgArgs = 0;
char** progArgs = nullptr;
volatile sig_atomic_t sigQuit = 0;

static char const SUPPORT_ADDRESS[] = "the maintainers of this installation";

// The function itself is tested before the call, so a report can also be written where no options
// function is set; it is then plain text.
static bool htmlReport() {
  return sessionOptionFlags && (sessionOptionFlags() & 0x8);
}

void addToReport(int fd, char const* text, int length) {
  if (!text) return;
  size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
  if (!htmlReport()) {
    (void)!write(fd, text, n);
    return;
  }
  // A newline is replaced, not kept: "a\nb" goes out as "a", "<br>", "b". start is the first byte
  // not yet written, so the rest after the last newline follows the loop.
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != '\n') continue;
    (void)!write(fd, text + start, i - start);
    (void)!write(fd, "<br>", 4);
    start = i + 1;
  }
  (void)!write(fd, text + start, n - start);
}

// Longer texts are cut at the 1000-byte buffer.
void addToReportf(int fd, char const* format, ...) {
  char buffer[1000];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf answers the length the whole text would have had, not what it stored. A text of 1500
  // bytes gives n = 1500, and 999 bytes are written; without the cut the write would run past the
  // buffer.
  addToReport(fd, buffer, n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1);
}

void addSourseToReport(int fd, char const* source, int line, bool plain) {
  // A null source ends here; an empty one goes on and is listed as a single empty line.
  if (!source || !*source) {
    addToReport(fd, "# Source=NULL\n");
    if (!source) return;
  }
  if (!plain) addToReport(fd, "\n# Source of CurInstr details ==============\n");
  char const* p = source;
  for (int i = 1;; ++i) {
    char const* end = p;
    while (*end && *end != '\n') ++end;
    // The length is passed along because a line inside the source has no NUL of its own. An empty
    // line gives 0, which addToReport keeps apart from the negative "measure it yourself".
    int length = static_cast<int>(end - p);
    if (plain) {
      addToReport(fd, p, length);
      if (i == line + 1) addToReport(fd, " # LAST EXECUTED");
      addToReport(fd, "\n");
    } else {
      addToReportf(fd, "#%03d", i);
      addToReport(fd, i == line + 1 ? ">>\t" : "\t");
      addToReport(fd, p, length);
      addToReport(fd, "\n");
    }
    if (!*end) break;
    p = end + 1;
  }
}

// The answer may point into the caller's buffer, which must therefore outlive its use.
static char const* signalName(int sig, char* buffer, size_t size) {
  switch (sig) {
    case 0:
    case 11:
      return "SIGSEGV";
    case 4:
      return "SIGILL";
    case 5:
      return "SIGTRAP";
    case 7:
      return "SIGBUS";
    case 8:
      return "SIGFPE";
    default:
      snprintf(buffer, size, "UNKNOWN (%d)", sig);
      return buffer;
  }
}

// The report file, its directory made when missing; -1 when it can not be opened.
static int openReport() {
  KivString dir = getHomeDir();
  if (dir.empty()) return -1;
  dir += "/.kiv";
  // The result is not looked at, since mkdir also fails when the directory is already there; the
  // open below decides. O_TRUNC lets a new report replace the previous one.
  mkdir(dir.c_str(), 0754);
  dir += "/crashlog.kiv";
  return open(dir.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

static void writeCommandLine(int fd, char const* reportName) {
  if (numProgArgs < 1 || numProgArgs > 99 || !progArgs) {
    addToReport(fd, "#FATAL> command line damaged\n");
    return;
  }
  addToReport(fd, "#!");
  for (int i = 0; i < numProgArgs; ++i) {
    if (!progArgs[i]) continue;
    // The test for an empty name is needed: strstr finds "" in every string, so without it no
    // argument would be written.
    if (*reportName && strstr(progArgs[i], reportName)) continue;
    addToReport(fd, progArgs[i]);
    addToReport(fd, " ");
  }
  addToReport(fd, "\n");
}

// The command history as replayable lines; true when it ends in a "call".
static bool writeHistory(int fd) {
  if (!HList || HList->count == 0) {
    addToReport(fd, "# History of commands empty\n\n");
    return false;
  }
  addToReportf(fd, "# HList->count=%d\n\n", HList->count);
  int last = HList->count - 1;
  for (int i = 0; i < last; ++i) {
    addToReport(fd, HList->line(i).c_str(), HList->line(i).length());
    addToReport(fd, "\n");
  }
  KivString const& line = HList->line(last);
  // "call" counts anywhere in the last line, inside a longer word too. Such a line is written as a
  // comment, so replaying the report does not run it again.
  bool endsInCall = strstr(line.c_str(), "call") != nullptr;
  if (endsInCall) addToReport(fd, "# ");
  addToReport(fd, line.c_str(), line.length());
  if (!endsInCall) addToReport(fd, " # LAST EXECUTED");
  addToReport(fd, "\n");
  return endsInCall;
}

void writeCrashLog(int sig) {
  // The session records neither its script name nor the source of the
  // current instruction yet: the report name stays empty.
  char const* reportName = "";
  if (strstr(reportName, "crashlog")) {
    writeMess("crashlog.kiv runned. Recreation skipped ...");
    return;
  }
  int fd = openReport();
  if (fd < 0) return;
  addToReportf(fd, "KIV version %d.%d built %s %s\n", 1, 70, __DATE__, __TIME__);
  writeCommandLine(fd, reportName);
  static time_t reportTime = time(nullptr);
  char stamp[32];
  // ctime_r ends its 24 characters with a newline; cutting at index 24 keeps the closing quote on
  // the same line.
  if (ctime_r(&reportTime, stamp))
    stamp[24] = 0;
  else
    strcpy(stamp, "unknown");
  addToReportf(fd, "# KIV3 Crash report created \"%s\"\n", stamp);
  char unknown[32];
  addToReportf(fd, "# Signal=%s Ver=\"%d.%d/%s\" OS=\"linux\" Defines=\"mysql,oracle,int64,fast_alloc\"\n",
               signalName(sig, unknown, sizeof unknown), 1, 70, "i386");
  if (Current_Interpreter) {
    addToReport(fd, "# Shell Options={ ");
    if (Current_Shell) {
      KivString cwd = getCurDir();
      addToReportf(fd, "kivHome=\"NULL\" curDir=\"%s\" inputFile=\"NULL\"", cwd.empty() ? "NULL" : cwd.c_str());
    } else {
      addToReport(fd, "NULL");
    }
    addToReport(fd, " }\n");
    addToReport(fd, "# CurInstr={ NULL }\n");
  }
  addToReport(fd, "NULL ");
  writeHistory(fd);
  addToReportf(fd, "\n#Please attach the file to your mail to %s\n", SUPPORT_ADDRESS);
  close(fd);
}

void writeMess(char const* text) {
  printf("Exception> %s\n", text);
  fflush(stdout);
}

void writeSorryMess(char const* text) { writeMess(text); }

void kiv_exception_handler(int sig) {
  kivout.flush();  // what a batch held comes before the message
  switch (sig) {
    case 0:
    case 11:
      writeSorryMess("Sorry - segmentation violation occurred");
      break;
    case 7:
      writeSorryMess("Sorry - bus error occurred");
      break;
    case 8:
      writeSorryMess("Sorry - floating point exception: illegal arithmetic operation or NaN value encountered");
      break;
    default:
      writeSorryMess("Sorry - assertion failed");
  }
  restoreTerminal();
  writeCrashLog(sig);
  // The handler must not return, as the faulting instruction would run again. _exit also skips the
  // exit handlers and static destructors, which would work on the broken state.
  _exit(3);
}

void kiv_quit_handler(int sig) {
  // From here on a repeat of the signal only sets sigQuit, so it does not start a second exit
  // while this one runs.
  signal(sig, kiv_interrupt_handler);
  restoreTerminal();
  kivout.write("\n...kiv quit...\n", 16);
  exit(1);
}

// Only the flag: the handler may break into kivout's own writing, so the
// run that the flag ends writes the message (writeInterruptMessage).
void kiv_interrupt_handler(int sig) {
  // Where signal() installs a handler for one delivery only, the next signal would otherwise take
  // its default action and end the process.
  signal(sig, kiv_interrupt_handler);
  sigQuit = 1;
}

void writeInterruptMessage() { kivout.write("\n...kiv interrupt...\n", 21); }

void set_kiv_interrupt_handlers() {
  signal(SIGINT, kiv_quit_handler);
  signal(SIGQUIT, kiv_interrupt_handler);
}

void set_kiv_signal_handler(int argc, char** argv) {
  numProgArgs = argc;
  // The pointer is kept, not the strings: argv must stay valid until the process ends, as main's
  // does.
  progArgs = argv;
  for (int sig : {SIGILL, SIGSEGV, SIGFPE, SIGTRAP, SIGBUS}) signal(sig, kiv_exception_handler);
  set_kiv_interrupt_handlers();
}
