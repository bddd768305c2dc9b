// Non-local failures, thrown by value. They carry no data (ERegexError only
// its code): the code that
// catches them (the interpreter's built-in call step, the run routine)
// knows which call failed and writes the message itself.
#ifndef KIV_FOUNDATION_EXCEPTIONS_H
#define KIV_FOUNDATION_EXCEPTIONS_H

#include <csignal>
#include <cstdint>

class EOutOfMemory {};
// Items one array or collection may grow to in one step, and the bytes
// those items may cost; beyond either the growth fails with EOutOfMemory
// and changes nothing.
const int MAX_GROWTH_ITEMS = 100000000;
const int64_t MAX_GROWTH_BYTES = int64_t(1) << 31;
// Throws EOutOfMemory unless `items` of `itemBytes` each are within both bounds.
inline void checkGrowth(int64_t items, int64_t itemBytes) {
  if (items > MAX_GROWTH_ITEMS || items * itemBytes > MAX_GROWTH_BYTES) throw EOutOfMemory();
}
class EStackOverflow {};
class EAssert {};
class EUnknownFunction {};
class ERunFunction {};
class ERegexError {
 public:
  int code;  // the regular expression's error code, -1 when not known
  explicit ERegexError(int code = -1) : code(code) {}
};

// Numeric libraries.
class ESparseVectorRTError {};
class EInfIntRTError {};
class EBadMinimizeFuncResult {};
class EBadMinimizeGradientFuncResult {};
class EBadGradient {};

// ---- fatal signals and the crash report ------------------------------------------

// The command line recorded for the crash report (none unless
// set_kiv_signal_handler was called), and the interrupt flag that ends the
// current run.
extern int numProgArgs;
extern char** progArgs;
extern volatile sig_atomic_t sigQuit;

// Records the command line; installs the crash handler for SIGILL, SIGSEGV,
// SIGFPE, SIGTRAP and SIGBUS and the two below.
void set_kiv_signal_handler(int argc, char** argv);
// The quit handler for SIGINT and the interrupt handler for SIGQUIT.
void set_kiv_interrupt_handlers();
// "\n...kiv interrupt...\n" to kivout, once the interrupted run has ended.
void writeInterruptMessage();
void kiv_exception_handler(int signal);
void kiv_quit_handler(int signal);
void kiv_interrupt_handler(int signal);

// "Exception> <text>\n" on standard output.
void writeMess(char const* text);
void writeSorryMess(char const* text);

// Writes "crashlog.kiv" in the directory ".kiv" under HOME.
void writeCrashLog(int signal);
// The report's pieces, each written with write() on fd; line feeds become
// "<br>" while the session writes html (option flag 0x8).
void addToReport(int fd, char const* text, int length = -1);
void addToReportf(int fd, char const* format, ...) __attribute__((format(printf, 2, 3)));
// The source text with the 0-based line of the current instruction marked:
// plain for replay, else numbered.
void addSourseToReport(int fd, char const* source, int line, bool plain);

#endif
