// Console and file streams (KivIn, KivOut with its pager) and the message
// writers that carry every user-visible message to kivout.
#pragma once

#include <cstdarg>

#include "foundation/collect.h"
#include "foundation/hooks.h"
#include "foundation/kivstring.h"
#include "foundation/pendingwrites.h"

class Interpreter;
class KivRegex;
class StringArray;
class Value;

// ---- what the hooks of the session give by default (foundation/hooks.h) ----

// A link setting's value: the reader's, else info no, warn yes, bug no, seed 0.
int readLinkSetting(LinkSetting setting);

// An unzip routine that unpacks nothing: rewinds fd, empties tempName and
// returns fd.
int checkUnzipPassThrough(char const* path, int fd, KivString& tempName, Interpreter*);

// ---- input stream ----------------------------------------------------------

int stub_read(int fd, void* buffer, int count);

class KivIn {
 public:
  using ReadRoutine = int (*)(int fd, void* buffer, int count);
  enum { BufferSize = 32768 };

  KivIn();
  KivIn(int fd, int closeOnDestroy, bool unzip);
  KivIn(char const* path, int closeOnDestroy, bool unzip);
  virtual ~KivIn();
  KivIn(KivIn const&) = delete;
  KivIn& operator=(KivIn const&) = delete;

  virtual int read(void* buffer, int count);

  bool readChar(char& c, int raw = 0);
  bool unreadChar();
  bool readString(KivString& line, bool stopAtHeader = false, bool skipBlank = false,
                  bool multiLine = false);
  bool readCh(char& c);
  bool readIntoString(KivString& text);
  bool readStrings(KivString& text, char const* endLine);
  bool readString(char const* delimiters, KivString& text);
  bool readStringBinary(KivString& text);
  bool readString0(KivString& text);

  ReadRoutine readRoutine = stub_read;
  int closeOnDestroy = 0;
  int fd = -1;
  char buffer[BufferSize];
  int bufferPos = 0;
  int bufferFill = 0;
  bool blockRead = true;
  bool dropComments = false;
  KivString tempFile;
  bool unzip = false;
  // The file opened but its unpacking failed, after the unpacker's message.
  bool unpackFailed = false;
  KivString name;
  // Line breaks that the line readers consumed: a line feed, or a carriage
  // return not followed by one.
  long lineBreaks = 0;

 private:
  // Bytes kept before the refill point so that stepping back works across
  // a refill (a "#>" header split between two blocks).
  enum { Keep = 4 };
  bool refill();
  bool peekChar(char& c);
  bool nextLineBreak(char c);
  void countBreak(char c);
  bool readLine(KivString& line, char first, bool multiLine, bool& interrupted);
  bool changesState(char c) const;
};

extern KivIn kivin;

// ---- output stream and pager -------------------------------------------------

int stub_write(int fd, void const* data, int length);

class KivOut;

// Console bytes held by a batch, linked into flushPendingWrites so that an
// outside program, a read or the exit finds them written first.
class HeldConsole : public PendingWriter {
 public:
  explicit HeldConsole(KivOut& out) : out(out) {}
  ~HeldConsole() override = default;
  bool flushPending() override;

 private:
  KivOut& out;
};

class KivOut {
 public:
  using WriteRoutine = int (*)(int fd, void const* data, int length);
  enum { BufferSize = 32768 };

  explicit KivOut(int fd, bool closeOnDestroy = false);
  KivOut(char const* path, int closeOnDestroy);
  virtual ~KivOut();
  KivOut(KivOut const&) = delete;
  KivOut& operator=(KivOut const&) = delete;

  virtual int write(void const* data, int length);
  virtual int write(char c);
  virtual void startMore();
  virtual void stopMore();

  int write(char const* text);  // a zero-terminated text
  int write(KivString const& text) { return write(text.c_str(), text.length()); }
  bool isStdOut() const { return fd == 1; }
  // The bytes go straight to a terminal (not to a file, a pipe or a capture).
  bool isTerminal() const;
  void flush();  // hands the pending bytes of a buffered stream on
  // Between these the console (descriptor 1 through stub_write) is
  // buffered like a file: one listing leaves in few system calls. Nested
  // batches flush when the outermost ends.
  void startBatch() { ++batchDepth; }
  void endBatch();

  int moreOn = 0;
  int moreLines = 0;
  int moreColumn = 0;
  bool moreStep = false;
  bool moreSearching = false;
  KivString moreLine;
  int moreQuit = 0;
  KivRegex* moreRegex = nullptr;
  char buffer[BufferSize];
  int bufferFill = 0;
  bool chopLines = false;
  WriteRoutine writeRoutine = stub_write;
  HeldConsole held{*this};
  int fd = -1;
  bool closeOnDestroy = false;
  int batchDepth = 0;

 private:
  bool holdsConsole() const { return batchDepth > 0 && writeRoutine == stub_write; }
  bool pagingAllowed() const;
  int pagedWrite(char const* data, int length);
  bool prompt(KivString& page);
  void matchCollected(KivString& page, int columns, int rows, bool chopped);
  void newSearch(KivString const& text);
  void send(KivString const& text);
};

extern KivOut kivout;

// Brackets one listing: pages what the process writes for as long as it
// lives when `more` is on, else batches the console output.
struct Pager {
  bool on;
  bool batched;
  explicit Pager(bool more) : on(more) {
    if (on) kivout.startMore();
    batched = !kivout.moreOn;
    if (batched) kivout.startBatch();
  }
  ~Pager() {
    if (batched) kivout.endBatch();
    if (on) kivout.stopMore();
  }
  Pager(Pager const&) = delete;
  Pager& operator=(Pager const&) = delete;
};

// The console's size as (columns, rows), the default of get_scr_size.
void get_scr_size_console(int& columns, int& rows);

extern char const* helpmore;

KivString ask_and_clear(KivOut& out, KivString const& prompt, char const* allowed);
void addWithBold(KivString& out, char const* line, int position, int length);

// ---- message writers ---------------------------------------------------------

Value* kiv_wrer(char const* format, ...) __attribute__((format(printf, 1, 2)));
// Errors reported to the user so far in this process (not those caught by a
// try block): the exit status of a run tells whether there were any.
void countReportedError();
int reportedErrors();
// Error messages raised so far, shown or not (caught by a try block, or a
// silent interpreter): whether a failure said anything at all. Read around
// operations, so inline; the count wraps harmlessly, being only compared for
// a change.
extern unsigned raisedErrorCount;
inline void countRaisedError() { ++raisedErrorCount; }
inline int raisedErrors() { return int(raisedErrorCount); }
// Messages held back: while a QuietMessages lives, the error and notice
// writers write and count nothing. For an attempt made again where its
// failure is reported (an operation on constants tried while compiling).
class QuietMessages {
 public:
  QuietMessages();
  ~QuietMessages();
  QuietMessages(QuietMessages const&) = delete;
  QuietMessages& operator=(QuietMessages const&) = delete;
  bool held() const;  // something had a message to give
 private:
  unsigned heldBefore;
};
// True inside a QuietMessages, noting the message held back: the writer
// then writes nothing.
bool holdMessageBack();
// Whether a notice (info, warning, bug) under its switch is written: not
// while messages are held back, whatever the switch, nor with it off.
bool noticeShown(LinkSetting gate);
int WRER(char const* format, ...) __attribute__((format(printf, 1, 2)));
int wrou(char const* format, ...) __attribute__((format(printf, 1, 2)));
int wrin(char const* format, ...) __attribute__((format(printf, 1, 2)));
int warn(char const* format, ...) __attribute__((format(printf, 1, 2)));
int wrbug(char const* format, ...) __attribute__((format(printf, 1, 2)));

// ---- line editor and history -------------------------------------------------

// The command history: owned KivString lines.
class HistoryList : public TCollection {
 public:
  HistoryList(int limit, int delta) : TCollection(limit, delta) {}
  ~HistoryList() override;
  void FreeItem(void* item) override;
  KivString const& line(int index) { return *static_cast<KivString*>(*At(index)); }
};

extern HistoryList* HList;     // made at the first readline or putInHistory
extern int HInd;               // browsing position; the line count otherwise
extern bool alreadyInserted;   // the unfinished line sits at the history's end
extern KivString clipBoard;    // the cut text
extern char hiddenChar;        // echoed for every byte when not zero
extern bool readlineEnded;     // the last readline met end of input (or a read error)

KivString readline(char const* prompt, char hidden, KivString const& initial, char const* allowed,
                   bool useHistory, StringArray* answers, bool restrict, bool newlineAtEnd,
                   bool arrowsAsText);
bool edll(char key, int& cursor, KivString* line, bool useHistory, bool arrowsAsText);
void bc(int n);
void putdtse(char const* text, int blanks);
void putdts(char const* text, int blanks);
void fw(char c);
void ringBell();
bool is_ok_char(char key, char const* allowed, StringArray* answers, KivString const& line);
void updateHistory(KivString line);
void updateHistory2(KivString line);
void putInHistory(char const* text);
// The terminal settings kept by readline put back (safe in a signal
// handler); nothing when the terminal is not in raw mode.
void restoreTerminal();
// The readline answer of a pager question (installed as pagerQuestion).
KivString pagerReadline(KivOut& out, char const* prompt, char const* allowed);
