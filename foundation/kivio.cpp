#include "foundation/kivio.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/errorcount.h"
#include "foundation/exceptions.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"

// ---- hooks -------------------------------------------------------------------

LinkSettingReader linkSettingReader = nullptr;
ErrorReporter errorReporter = nullptr;
OptionFlagsReader sessionOptionFlags = nullptr;
UnzipRoutine checkUnzipRoutine = checkUnzipPassThrough;

int readLinkSetting(LinkSetting setting) {
  if (linkSettingReader) return linkSettingReader(setting);
  return setting == LinkSetting::Warn ? 1 : 0;
}

int checkUnzipPassThrough(char const*, int fd, KivString& tempName, Interpreter*) {
  tempName = "";
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// ---- input stream ------------------------------------------------------------

int stub_read(int fd, void* buffer, int count) {
  ssize_t n;
  do n = ::read(fd, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

KivIn kivin(0, 0, true);

KivIn::KivIn() : fd(0), unzip(true) {}

KivIn::KivIn(int fd_, int closeOnDestroy_, bool unzip_)
    : closeOnDestroy(closeOnDestroy_), fd(fd_), blockRead(fd_ != 0), unzip(unzip_) {}

KivIn::KivIn(char const* path, int closeOnDestroy_, bool unzip_)
    : closeOnDestroy(closeOnDestroy_), unzip(unzip_), name(path) {
  if (path && strcmp(path, "stdin") == 0) {
    fd = 0;
    closeOnDestroy = 0;
    blockRead = false;
    return;
  }
  fd = path ? open(path, O_RDONLY) : -1;
  if (unzip && fd > 0 && sizeofFile_(fd) >= 2) {
    KivString temp;
    fd = checkUnzipRoutine(path, fd, temp, nullptr);
    unpackFailed = fd < 0;
    if (temp.length() > 0) {
      tempFile = temp;
      closeOnDestroy = 1;
    }
  }
}

KivIn::~KivIn() {
  if (closeOnDestroy && fd >= 0) close(fd);
  if (tempFile.length() > 0) unlink(tempFile.c_str());
}

static bool isBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

int KivIn::read(void* data, int count) {
  if (fd == 0) kivout.flush();  // what a batch holds shows before input is awaited
  return readRoutine(fd, data, count);
}

bool KivIn::refill() {
  int keep = 0;
  if (bufferFill > 0) {
    keep = bufferFill < Keep ? bufferFill : Keep;
    memmove(buffer, buffer + bufferFill - keep, static_cast<size_t>(keep));
  }
  int n = read(buffer + keep, blockRead ? BufferSize - keep : 1);
  bufferPos = keep;
  if (n <= 0) {
    bufferFill = keep > 0 ? keep : n;
    return false;
  }
  bufferFill = keep + n;
  return true;
}

bool KivIn::readChar(char& c, int raw) {
  if (bufferPos >= bufferFill && !refill()) return false;
  c = buffer[bufferPos];
  if (!raw && c == 4) return false;  // end of transmission, left in place
  ++bufferPos;
  return true;
}

bool KivIn::unreadChar() {
  if (bufferPos > 0) --bufferPos;
  return true;
}

bool KivIn::peekChar(char& c) {
  if (!readChar(c, 1)) return false;
  unreadChar();
  return true;
}

// After a carriage return: consumes a following line feed. Returns true
// when `c` was a line break.
bool KivIn::nextLineBreak(char c) {
  countBreak(c);
  if (c == '\r') {
    char next;
    if (readChar(next, 1)) {
      if (next != '\n')
        unreadChar();
      else
        countBreak(next);
    }
    return true;
  }
  return c == '\n';
}

void KivIn::countBreak(char c) {
  char next;
  if (c == '\n' || (c == '\r' && !(peekChar(next) && next == '\n'))) ++lineBreaks;
}

// Bytes of one line read between two looks at the interrupt flag: a line
// that never ends (a device of endless bytes) stops at an interrupt.
const int INTERRUPT_CHECK_BYTES = 65536;

// A byte that ends a line or a comment, opens or closes quotes or escapes.
bool KivIn::changesState(char c) const {
  return c == '\r' || c == '\n' || c == '"' || (dropComments && (c == '\\' || c == '#'));
}

// Reads the rest of a line whose first byte `first` is already in `line`;
// true when the line is blank. An interrupt cuts the line where it is and
// sets `interrupted`.
bool KivIn::readLine(KivString& line, char first, bool multiLine, bool& interrupted) {
  bool blank = isBlank(first);
  bool inQuotes = first == '"';
  bool comment = false;
  // Where comments are dropped, the field cutter takes a backslash and the
  // character after it as one: an escaped quote neither opens nor closes
  // quotes, and an escaped '#' starts no comment.
  bool escaped = dropComments && first == '\\';
  int unchecked = 0;
  for (;;) {
    if (bufferPos >= bufferFill && !refill()) break;
    if (unchecked >= INTERRUPT_CHECK_BYTES) {
      interrupted = sigQuit != 0;
      if (interrupted) break;
      unchecked = 0;
    }
    // A run of bytes that change no state goes into the line at once.
    int end = bufferPos;
    if (!escaped)
      while (end < bufferFill && !changesState(buffer[end])) ++end;
    if (end > bufferPos) {
      int n = end - bufferPos;
      if (!comment) {
        line.append(buffer + bufferPos, n);
        for (int k = bufferPos; blank && k < end; ++k) blank = isBlank(buffer[k]);
      }
      bufferPos = end;
      unchecked += n;
      continue;
    }
    char c = buffer[bufferPos++];
    ++unchecked;
    if (c == '\r' || c == '\n') {
      if (!multiLine) {
        nextLineBreak(c);
        return blank;
      }
      countBreak(c);
      if (!inQuotes) return blank;
    }
    if (comment) continue;
    if (escaped)
      escaped = false;
    else if (dropComments && c == '\\')
      escaped = true;
    else if (c == '"')
      inQuotes = !inQuotes;
    else if (dropComments && c == '#' && !inQuotes) {
      comment = true;
      continue;
    }
    line += c;
    if (!isBlank(c)) blank = false;
  }
  return blank;
}

bool KivIn::readString(KivString& line, bool stopAtHeader, bool skipBlank, bool multiLine) {
  for (;;) {
    line = "";
    char c;
    if (!readChar(c, 1)) return false;
    if (!multiLine) {
      if (nextLineBreak(c)) return true;
    } else {
      while (c == '\r' || c == '\n') {
        countBreak(c);
        if (!readChar(c, 1)) return false;
      }
    }
    line += c;
    char next;
    if (!multiLine && stopAtHeader && c == '#' && peekChar(next) && next == '>') {
      // A header line: show its first bytes and leave it for the next read.
      int back = 1;
      readChar(next, 1);
      line += next;
      ++back;
      if (readChar(next, 1)) {
        line += next;
        ++back;
      }
      while (back-- > 0) unreadChar();
      return false;
    }
    bool interrupted = false;
    bool blank = readLine(line, c, multiLine, interrupted);
    if (interrupted) {
      // A line cut by an interrupt ends the input.
      line = "";
      return false;
    }
    char const* text = line.c_str();
    bool commentLine = dropComments && text[0] == '#' && text[1] != '>';
    if ((blank && skipBlank) || commentLine) {
      multiLine = false;
      continue;
    }
    return true;
  }
}

bool KivIn::readCh(char& c) {
  for (;;) {
    if (!readChar(c, 0)) return false;
    if (!dropComments || c != '#') return true;
    char next;
    if (peekChar(next) && next == '>') return true;
    // A comment: drop up to and including the line feed.
    do
      if (!readChar(next, 0)) return false;
    while (next != '\n');
  }
}

bool KivIn::readIntoString(KivString& text) {
  char c;
  if (!readCh(c)) return false;
  do text += c;
  while (readCh(c));
  return true;
}

bool KivIn::readStrings(KivString& text, char const* endLine) {
  KivString line;
  bool any = false;
  while (readString(line)) {
    any = true;
    if (line.length() == 0 || (endLine && line == endLine)) break;
    text += '\n';
    text += line;
  }
  return any;
}

bool KivIn::readString(char const* delimiters, KivString& text) {
  char c;
  bool any = false;
  while (readCh(c)) {
    any = true;
    if (c && strchr(delimiters, c)) break;
    text += c;
  }
  return any;
}

bool KivIn::readStringBinary(KivString& text) {
  char c;
  if (!readChar(c, 1)) return false;
  if (c == '\n') return true;
  text += c;
  while (readChar(c, 1)) text += c;
  return true;
}

bool KivIn::readString0(KivString& text) {
  char c;
  bool any = false;
  while (readChar(c, 1)) {
    any = true;
    if (c == 0) break;
    text += c;
  }
  return any;
}

// ---- output stream -------------------------------------------------------------

int stub_write(int fd, void const* data, int length) {
  char const* p = static_cast<char const*>(data);
  int done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, p + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : static_cast<int>(n);
    done += static_cast<int>(n);
  }
  return done;
}

KivOut kivout(1);

void (*get_scr_size)(int& columns, int& rows) = get_scr_size_console;

void get_scr_size_console(int& columns, int& rows) {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    columns = 80;
    rows = 24;
    return;
  }
  columns = ws.ws_col;
  rows = ws.ws_row;
}

char const* helpmore =
    " \n-------------------------------------------------------------------------------\n"
    "<space>                 Display next lines of text [current screen size]\n"
    "<return>                Display next line of text\n"
    "q or Q                  Exit from more\n"
    "/<regular expression>   Search for occurrence of regular expression\n"
    "n or N                  Search for next occurrence\n"
    "h                       Show the text\n"
    "-------------------------------------------------------------------------------\n\n";

KivOut::KivOut(int fd_, bool closeOnDestroy_) : fd(fd_), closeOnDestroy(closeOnDestroy_) {}

KivOut::KivOut(char const* path, int closeOnDestroy_)
    : fd(path ? open(path, O_RDWR | O_CREAT | O_TRUNC, 0664) : -1),
      closeOnDestroy(closeOnDestroy_ != 0) {}

KivOut::~KivOut() {
  flush();
  delete moreRegex;
  if (closeOnDestroy && fd >= 0) close(fd);
}

void KivOut::flush() {
  held.clearPending();
  if (bufferFill <= 0) return;
  int n = bufferFill;
  bufferFill = 0;  // first: an exit from an interrupt while they go out does not send them twice
  // Descriptor 1 holds bytes only while its routine is stub_write
  // (holdsConsole): they go there even when the routine changed since.
  (fd == 1 ? stub_write : writeRoutine)(fd, buffer, n);
}

void KivOut::endBatch() {
  if (batchDepth > 0 && --batchDepth == 0) flush();
}

bool HeldConsole::flushPending() {
  out.flush();
  return true;
}

void KivOut::send(KivString const& text) {
  if (text.length() > 0) writeRoutine(fd, text.c_str(), text.length());
}

int KivOut::write(void const* data, int length) {
  if (length < 0) return 0;
  if (moreOn) return pagedWrite(static_cast<char const*>(data), length);
  bool console = fd == 1;
  if ((console && !holdsConsole()) || length > BufferSize - 1) {
    flush();
    return writeRoutine(fd, data, length);
  }
  if (bufferFill + length > BufferSize - 1 && bufferFill > 0) flush();
  memcpy(buffer + bufferFill, data, static_cast<size_t>(length));
  bufferFill += length;
  if (console) held.markPending();
  return length;
}

int KivOut::write(char c) {
  if (!moreOn && fd == 1 && holdsConsole()) return write(&c, 1);
  flush();  // keep the order of a buffered stream
  return writeRoutine(fd, &c, 1);
}

int KivOut::write(char const* text) { return write(text, static_cast<int>(strlen(text))); }

bool KivOut::isTerminal() const { return writeRoutine == stub_write && isatty(fd); }

bool KivOut::pagingAllowed() const {
  int options = sessionOptionFlags ? sessionOptionFlags() : 0;
  return !(options & (SessionSilent | SessionNoWarn | SessionBatch)) && isTerminal() &&
         isatty(0);  // questions need a terminal to answer them
}

void KivOut::startMore() {
  if (!pagingAllowed()) return;
  flush();  // the pager writes straight through
  moreOn = 1;
  moreQuit = 0;
  moreStep = false;
  moreSearching = false;
  moreLine = "";
  moreColumn = 0;
  moreLines = 0;
}

void KivOut::stopMore() {
  if (!pagingAllowed()) return;
  moreOn = 0;
  moreQuit = 0;
  moreStep = false;
  moreColumn = 0;
  moreLines = 0;
  if (moreSearching) {
    send(KivString("Pattern not found\n"));
    moreSearching = false;
  }
}

// ---- pager -----------------------------------------------------------------------

static char const boldOn[] = "\x1b[7m";
static char const boldOff[] = "\x1b[m";

void addWithBold(KivString& out, char const* line, int position, int length) {
  out += KivString(line, position);
  out += boldOn;
  out += KivString(line + position, length);
  out += boldOff;
  out += line + position + length;
}

// Matches the collected line against the search expression; a matching line
// is shown with the match in reverse video and the next prompt follows.
void KivOut::matchCollected(KivString& page, int columns, int rows, bool chopped) {
  if (!moreRegex) return;
  char const* line = moreLine.c_str();
  int start = 0, length = 0, wholeStart, wholeLength, error = 0;
  if (!moreRegex->match(line, start, length, wholeStart, wholeLength, error, -1, 0) || error) return;
  if (!chopped) {
    addWithBold(page, line, start, length);
    page += '\n';
  } else {
    int margin = columns - 5;
    int shownLength = static_cast<int>(strnlen(line, static_cast<size_t>(margin)));
    KivString shown(line, shownLength);
    if (start + length < margin) {
      addWithBold(page, shown.c_str(), start, length);
      page += " ...\n";
    } else {
      page += shown;
      page += " ";
      page += boldOn;
      page += "...";
      page += boldOff;
      page += '\n';
    }
  }
  moreSearching = false;
  moreStep = true;
  moreLines = rows;
}

// Replaces the search expression by `text` compiled with no flags; a text
// that does not compile drops the expression without a message.
void KivOut::newSearch(KivString const& text) {
  delete moreRegex;
  moreRegex = new KivRegex(text.c_str(), text.length(), false);
  if (moreRegex->compile(0) != 0) {
    delete moreRegex;
    moreRegex = nullptr;
    return;
  }
  moreSearching = true;
}

// Asks the pager question; false when the user quit.
bool KivOut::prompt(KivString& page) {
  send(page);
  page = "";
  for (;;) {
    KivString answer = ask_and_clear(*this, KivString("---more---"), "*");
    moreLines = 0;
    moreColumn = 0;
    moreStep = false;
    moreSearching = false;
    if (answer == "h" || answer == "H") {
      send(KivString(helpmore));
      continue;
    }
    if (answer == "q" || answer == "Q") {
      moreQuit = 1;
      return false;
    }
    if (answer == "" || answer == "[B" || answer == "[A") moreStep = true;
    else if (answer == "/") {
      KivString text = ask_and_clear(*this, KivString("Search: "), nullptr);
      if (text.length() > 0) newSearch(text);
    } else if (answer[0] == 'n' || answer[0] == 'N') {
      if (moreRegex) moreSearching = true;
    }
    return true;
  }
}

int KivOut::pagedWrite(char const* data, int length) {
  if (moreQuit) return 0;
  int columns = 80, rows = 24;
  get_scr_size(columns, rows);
  // A screen too small to page sensibly still shows one line per question.
  if (columns < 10) columns = 10;
  if (rows < 2) rows = 2;
  int margin = columns - 5;
  KivString page(length, 0);
  for (int i = 0; i < length; ++i) {
    char c = data[i];
    bool lineBreak = c == '\n';
    if (moreColumn >= margin) {
      if (chopLines) {
        for (; i < length && data[i] != '\n'; ++i)
          if (moreSearching) moreLine += data[i];
        if (i == length) break;  // the next write goes on skipping
        moreColumn = 0;
        if (moreStep) moreLines = rows;
        if (moreSearching) {
          matchCollected(page, columns, rows, true);
          moreLine = "";
        } else {
          ++moreLines;
          page += " ...\n";
        }
        continue;
      }
      lineBreak = true;  // wrap
    }
    if (lineBreak) {
      moreColumn = 0;
      if (moreStep) moreLines = rows;
      if (moreSearching) {
        matchCollected(page, columns, rows, false);
        moreLine = "";
      } else {
        page += '\n';
        ++moreLines;
      }
    }
    if (moreLines >= rows - 1 && !prompt(page)) return 1;
    if (c == '\n') continue;
    if (moreSearching) moreLine += c;
    else page += c;
    ++moreColumn;
  }
  send(page);
  return 1;
}

PagerQuestion pagerQuestion = pagerReadline;

KivString ask_and_clear(KivOut& out, KivString const& prompt, char const* allowed) {
  out.stopMore();
  KivString answer = pagerQuestion(out, prompt.c_str(), allowed);
  int n = prompt.length() + answer.length();
  KivString erase;
  erase.resize(n, '\b');
  out.writeRoutine(out.fd, erase.c_str(), n);
  erase.resize(n, ' ');
  out.writeRoutine(out.fd, erase.c_str(), n);
  erase.resize(n, '\b');
  out.writeRoutine(out.fd, erase.c_str(), n);
  out.startMore();
  return answer;
}

// ---- message writers ---------------------------------------------------------------

namespace {

int errorsReported = 0;
int quietDepth = 0;
unsigned messagesHeld = 0;

// The WRER form: " Error> " and the message cut to 499 bytes.
void writeError(char const* format, va_list args) {
  if (holdMessageBack()) return;
  countRaisedError();
  countReportedError();
  char message[500];
  vsnprintf(message, sizeof message, format, args);
  char line[sizeof message + 8];
  int n = snprintf(line, sizeof line, " Error> %s", message);
  kivout.write(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
}

// Writes the prefix and the message cut to 999 bytes.
int writeMessage(char const* prefix, char const* format, va_list args) {
  if (prefix) kivout.write(prefix);
  char message[1000];
  vsnprintf(message, sizeof message, format, args);
  kivout.write(message);
  return 1;
}

}  // namespace

void countReportedError() {
  if (errorsReported < INT_MAX) ++errorsReported;
}

int reportedErrors() { return errorsReported; }

unsigned raisedErrorCount = 0;

unsigned integerOverflowCount = 0;
unsigned raisedOverflowCount = 0;
unsigned scriptFailureCount = 0;

void reportIntegerOverflow() {
  ++integerOverflowCount;  // wraps harmlessly: only compared for a change
  if (!quietDepth) ++raisedOverflowCount;
  kiv_wrer("integer overflow\n");
}

QuietMessages::QuietMessages() : heldBefore(messagesHeld) { ++quietDepth; }

QuietMessages::~QuietMessages() { --quietDepth; }

bool QuietMessages::held() const { return messagesHeld != heldBefore; }

bool holdMessageBack() {
  if (!quietDepth) return false;
  ++messagesHeld;  // wraps harmlessly: only compared for a change
  return true;
}

bool noticeShown(LinkSetting gate) { return !holdMessageBack() && readLinkSetting(gate); }

Value* kiv_wrer(char const* format, ...) {
  if (holdMessageBack()) return nullptr;
  va_list args;
  va_start(args, format);
  if (errorReporter) errorReporter(format, args);
  else writeError(format, args);
  va_end(args);
  return nullptr;
}

int WRER(char const* format, ...) {
  va_list args;
  va_start(args, format);
  writeError(format, args);
  va_end(args);
  return 0;
}

int wrou(char const* format, ...) {
  va_list args;
  va_start(args, format);
  writeMessage(nullptr, format, args);
  va_end(args);
  return 1;
}

int wrin(char const* format, ...) {
  if (!noticeShown(LinkSetting::Info)) return 1;
  va_list args;
  va_start(args, format);
  writeMessage(" Info> ", format, args);
  va_end(args);
  return 1;
}

int warn(char const* format, ...) {
  if (!noticeShown(LinkSetting::Warn)) return 1;
  va_list args;
  va_start(args, format);
  writeMessage(" Warning> ", format, args);
  va_end(args);
  return 1;
}

int wrbug(char const* format, ...) {
  if (!noticeShown(LinkSetting::Bug)) return 1;
  va_list args;
  va_start(args, format);
  writeMessage(" Bug> ", format, args);
  va_end(args);
  return 1;
}
