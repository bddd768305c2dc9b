// The line editor on the terminal of standard input: raw mode, the keys of
// edll, the cut buffer, hidden echo, single-key and restricted answers,
// block-word indentation, and the command history.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"

// Stays null until history() is first called, so the functions here reach the list through
// history() and not through this pointer.
HistoryList* HList = nullptr;
// Index of the history line on the screen. A value equal to the count means that the user's own
// line is shown and not a stored one.
int HInd = 0;
// True while the newest history entry is just a copy of the unfinished line, saved by
// updateHistory2() when the user went up. dropTemporary() takes that entry out again before a line
// is stored.
bool alreadyInserted = false;
// Filled by key 21 with the whole line and inserted by keys 16 and 25. readline() does not clear
// it, so text cut at one prompt can be put in at the next.
KivString clipBoard;
char hiddenChar = 0;
bool readlineEnded = false;
// When set, these move the cursor on the screen in place of bc(), fw() or putdtse(). edll() still
// updates the cursor index itself. Left and right get 0, home gets the old cursor, end gets the
// line length.
void (*vk_left_callback)(int) = nullptr;
void (*vk_right_callback)(int) = nullptr;
void (*vk_home_callback)(int) = nullptr;
void (*vk_end_callback)(int) = nullptr;
LineEditorHost lineEditorHost;

namespace {

// History made on first use: room for 10 lines, growing by 5.
const int HISTORY_ROOM = 10;
const int HISTORY_STEP = 5;
// Milliseconds one wait for a key lasts before the quit flag is looked at.
const int KEY_POLL_MS = 100;
// Columns a block word moves the line.
const int INDENT = 2;

bool ownQuitFlag = false;
// Block level read when readline() starts. At zero or below, blockIndent() does nothing.
int prevLevel = 0;
int indentShift = 0;        // the line stands INDENT columns further left
KivString currentPrompt;    // rewritten after a completion list
// Tells a quit typed at this prompt from one raised elsewhere: readline() keeps the typed text in
// the first case and returns an empty line in the second.
bool ctrlCTyped = false;

// Escape sequences: 0 none, 1 after ESC, 2 after ESC and one byte,
// 3 inside a longer sequence (dropped up to its final byte).
int escState = 0;
char escByte = 0;

// Returns a reference, so an assignment to it sets the host's own flag when there is one.
bool& quitFlag() { return lineEditorHost.quitFlag ? *lineEditorHost.quitFlag : ownQuitFlag; }

void out(char const* data, int n) {
  if (n > 0) kivout.write(data, n);
}

HistoryList& history() {
  if (!HList) {
    HList = new HistoryList(HISTORY_ROOM, HISTORY_STEP);
    HInd = 0;
  }
  return *HList;
}

// ---- raw mode ------------------------------------------------------------

struct termios savedModes;
// Read and cleared inside a signal handler by way of restoreTerminal(), hence the volatile
// sig_atomic_t.
volatile sig_atomic_t rawActive = 0;
struct sigaction savedTerm, savedHup;
bool exitHookSet = false;

void restoreOnExit() { restoreTerminal(); }

// A signal that ends the process while the terminal is raw: modes back, then
// the signal's previous action.
void endSignal(int sig) {
  restoreTerminal();
  // The signal is blocked while its handler runs, so the raise below stays pending and reaches the
  // reinstalled action once this handler returns.
  sigaction(sig, sig == SIGTERM ? &savedTerm : &savedHup, nullptr);
  raise(sig);
}

bool enterRaw() {
  struct termios modes;
  if (tcgetattr(0, &savedModes) != 0) return false;
  modes = savedModes;
  modes.c_lflag = 0;  // no echo, no line editing, no signals
  // Carriage return and line feed arrive unchanged, and Ctrl-S and Ctrl-Q arrive as keys and do
  // not stop the output.
  modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  // With a minimum of 0 and a timer of 1, a read gives up after a tenth of a second and does not
  // block without end.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 1;
  // The hook stays registered for the life of the process, so it is set once and not at each
  // prompt.
  if (!exitHookSet) {
    atexit(restoreOnExit);
    exitHookSet = true;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = endSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, &savedTerm);
  sigaction(SIGHUP, &action, &savedHup);
  // Set before the modes change: a signal arriving in between then still restores them, and
  // restoreTerminal() in the failure branch below does not return early.
  rawActive = 1;
  if (tcsetattr(0, TCSANOW, &modes) != 0) {
    restoreTerminal();
    return false;
  }
  return true;
}

void leaveRaw() {
  if (!rawActive) return;
  restoreTerminal();
  sigaction(SIGTERM, &savedTerm, nullptr);
  sigaction(SIGHUP, &savedHup, nullptr);
}

// One key: 1 a key, 0 none within the poll time, -1 end of input (hang-up,
// read error or end of file).
int nextKey(char& c) {
  // Bytes already in the input buffer are used up first; poll() knows nothing of them and could
  // wait although a key is there.
  if (kivin.bufferPos >= kivin.bufferFill) {
    kivout.flush();  // the echo so far shows before the wait
    struct pollfd p = {0, POLLIN, 0};
    int r = poll(&p, 1, KEY_POLL_MS);
    // An interrupted wait counts as no key, which sends the caller's loop back to its look at the
    // quit flag.
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (!(p.revents & POLLIN)) return -1;
  }
  return kivin.readChar(c, 1) ? 1 : -1;
}

// ---- screen helpers --------------------------------------------------------

void blanks(int n) {
  for (int i = 0; i < n; ++i) kivout.write(" ", 1);
}

// Needs 0 <= at <= length. With "abcd", at 2 and "XY" the result is "abXYcd".
KivString withInsert(KivString const& line, int at, KivString const& text) {
  KivString result(line.c_str(), at);
  result += text;
  result.append(line.c_str() + at, line.length() - at);
  return result;
}

// Needs at + n <= length, or the second part gets a negative count. "abcd" with at 1 and n 2 gives
// "ad".
KivString withErase(KivString const& line, int at, int n) {
  KivString result(line.c_str(), at);
  result.append(line.c_str() + at + n, line.length() - at - n);
  return result;
}

// Puts `text` on the screen in place of the line, cursor at its end.
void replaceLine(KivString* line, int& cursor, KivString const& text) {
  bc(cursor);
  // A shorter text must blank out the tail of the old line. Going from 7 bytes to 2 gives an extra
  // of 5: two bytes and five blanks are written, then the cursor goes back five.
  int extra = line->length() > text.length() ? line->length() - text.length() : 0;
  putdtse(text.c_str(), extra);
  bc(extra);
  *line = text;
  cursor = text.length();
}

void insertText(KivString* line, int& cursor, KivString const& text, bool cursorAfter) {
  *line = withInsert(*line, cursor, text);
  char const* rest = line->c_str() + cursor;
  putdtse(rest, 0);
  // The whole tail is redrawn, then the cursor returns. Inserting "c" at 2 into "abd" writes "cd";
  // back is 4 - 2 - 1 = 1 and the cursor becomes 3.
  int back = line->length() - cursor - (cursorAfter ? text.length() : 0);
  bc(back);
  if (cursorAfter) cursor += text.length();
}

void rewritePromptAndLine(KivString const& line, int cursor) {
  kivout.write(currentPrompt);
  putdtse(line.c_str(), 0);
  bc(line.length() - cursor);
}

// ---- keys ----------------------------------------------------------------

void historyUp(KivString* line, int& cursor) {
  HistoryList& h = history();
  // Leaving the user's own line saves it as a temporary entry, so that Down can bring it back.
  // With three stored lines it becomes entry 3, HInd is set to 3, and the decrement below shows
  // entry 2.
  if (HInd >= h.count) {
    updateHistory2(*line);
    // Dropping an older temporary entry may have lowered the count below HInd, and an empty line
    // adds no entry to make up for it.
    if (HInd > h.count) HInd = h.count;
    if (alreadyInserted) HInd = h.count - 1;
  }
  if (HInd <= 0 || h.count == 0) {
    ringBell();
    return;
  }
  --HInd;
  replaceLine(line, cursor, h.line(HInd));
}

void historyDown(KivString* line, int& cursor) {
  HistoryList& h = history();
  if (HInd + 1 < h.count) {
    ++HInd;
    replaceLine(line, cursor, h.line(HInd));
    return;
  }
  // Below the newest entry the line is cleared. HInd then equals the count, so the next Up starts
  // as from a fresh line.
  replaceLine(line, cursor, KivString(""));
  HInd = h.count;
  ringBell();
}

void complete(KivString* line, int& cursor) {
  if (!lineEditorHost.complete) {
    ringBell();
    return;
  }
  int back = 0;
  KivString text = lineEditorHost.complete(line, cursor, back);
  // The host's answer has three forms: "$" means no completion, an empty text calls for the prompt
  // and line to be drawn again, and other text is inserted. The back value then moves the cursor
  // left into the inserted text.
  if (text == "$") {
    ringBell();
  } else if (text.empty()) {
    rewritePromptAndLine(*line, cursor);
  } else {
    insertText(line, cursor, text, true);
    if (back > 0 && back <= cursor) {
      bc(back);
      cursor -= back;
    }
  }
}

// The arrows; anything else that ends a sequence is dropped.
bool escapeKey(char key, int& cursor, KivString* line, bool useHistory, bool arrowsAsText) {
  switch (key) {
    // With arrowsAsText the line itself becomes "[A" or "[B", which readline() recognizes after
    // edll() and takes as the answer.
    case 'A':
      if (arrowsAsText) replaceLine(line, cursor, KivString("[A"));
      else if (useHistory) historyUp(line, cursor);
      break;
    case 'B':
      if (arrowsAsText) replaceLine(line, cursor, KivString("[B"));
      else if (useHistory) historyDown(line, cursor);
      break;
    case 'C':
      if (cursor >= line->length()) {
        ringBell();
      } else {
        if (vk_right_callback) vk_right_callback(0);
        else fw(line->c_str()[cursor]);
        ++cursor;
      }
      break;
    case 'D':
      if (cursor <= 0) {
        ringBell();
      } else {
        if (vk_left_callback) vk_left_callback(0);
        else bc(1);
        --cursor;
      }
      break;
    default:
      break;
  }
  return true;
}

bool equalsAnswer(KivString const& line, StringArray* answers) {
  if (!answers) return false;
  for (int i = 0; i < answers->count; ++i)
    if (answers->items[i] == line) return true;
  return false;
}

bool isClosingWord(KivString const& line) {
  static char const* const words[] = {"endfor",      "endwhile", "endif",    "endfunction", "endmacro",
                                      "endswitch",   "endclass", "endremote", "endtry"};
  // A leading brace is enough, while the words must be the entire line: "endif" counts, but "endif
  // " with a space does not.
  if (line.length() && line.c_str()[0] == '}') return true;
  for (char const* w : words)
    if (line == w) return true;
  return false;
}

bool isMiddleWord(KivString const& line) { return line == "else" || line == "elseif" || line == "onError"; }

// Moves the line INDENT columns left or right on the screen.
void shiftLine(KivString const& line, int cursor, bool left) {
  if (left) {
    // Overwrites the last INDENT columns before the line and blanks the two freed at its end. For
    // "endif" with the cursor at 5 it goes back 7, writes 7 and goes back 2.
    bc(cursor + INDENT);
    putdtse(line.c_str(), INDENT);
    bc(line.length() + INDENT - cursor);
  } else {
    bc(cursor);
    blanks(INDENT);
    putdtse(line.c_str(), 0);
    bc(line.length() - cursor);
  }
}

void blockIndent(KivString const& line, int cursor) {
  if (prevLevel <= 0 || !lineEditorHost.blockLevel || !lineEditorHost.setBlockLevel) return;
  bool closing = isClosingWord(line);
  int shift = closing || isMiddleWord(line) ? 1 : 0;
  // Redraws when the state changes and not at each key. Typing on after "else" makes the shift 0
  // again and the line moves back right.
  if (shift != indentShift) {
    shiftLine(line, cursor, shift == 1);
    indentShift = shift;
  }
  // Middle words move the line but keep the level. At level 2, "endif" sets 1, and one more letter
  // sets 2 again.
  lineEditorHost.setBlockLevel(closing ? prevLevel - 1 : prevLevel);
}

// The cast makes bytes from 128 up count as printable, also where char is signed.
bool printable(char c) { return static_cast<unsigned char>(c) >= 32 && c != 127; }

// Without a terminal: one line from kivin, no echo, no terminal change.
KivString plainAnswer(KivString const& prompt, KivString const& initial, char const* allowed,
                      StringArray* answers, bool restrict, bool& ended) {
  for (;;) {
    kivout.write(prompt);
    kivout.flush();
    KivString line;
    char c;
    bool any = false;
    while (kivin.readChar(c, 1)) {
      any = true;
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    // No byte at all means end of input; an empty line has at least its line feed and goes on to
    // the tests below.
    if (!any) {
      ended = true;
      return KivString("");
    }
    // Single-key mode keeps the first byte of the line. The test for a zero byte is needed because
    // strchr() would find the terminator of allowed.
    if (allowed && allowed[0] && line.length() &&
        (allowed[0] == '*' || (line.c_str()[0] && strchr(allowed, line.c_str()[0]))))
      return KivString(line.c_str(), 1);
    if (line.empty() && initial.length() && !(allowed && allowed[0] == '*')) line = initial;
    // With restrict and a list, a line that is no answer starts the loop again and repeats the
    // prompt.
    if (!(restrict && answers) || equalsAnswer(line, answers)) return line;
  }
}

}  // namespace

// ---- history -------------------------------------------------------------------

HistoryList::~HistoryList() { FreeAll(); }

// The list owns its strings but holds them as void pointers; the cast is what makes the KivString
// destructor run.
void HistoryList::FreeItem(void* item) { delete static_cast<KivString*>(item); }

static bool isLineBreakOnly(KivString const& line) {
  return line.empty() || line == "\r" || line == "\n";
}

static void dropTemporary() {
  if (!alreadyInserted) return;
  HistoryList& h = history();
  if (h.count > 0) h.Free(h.count - 1);
  alreadyInserted = false;
}

void updateHistory(KivString line) {
  HistoryList& h = history();
  dropTemporary();
  if (!isLineBreakOnly(line)) h.Insert(new KivString(line));
  // Points behind the newest line, also when nothing was stored, so the next Up begins there.
  HInd = h.count;
}

void updateHistory2(KivString line) {
  HistoryList& h = history();
  dropTemporary();
  if (isLineBreakOnly(line)) return;
  h.Insert(new KivString(line));
  alreadyInserted = true;
}

void putInHistory(char const* text) {
  history();
  char const* p = text;
  while (p && *p) {
    char const* end = p;
    while (*end && *end != '\r' && *end != '\n') ++end;
    // Runs of line ends count as one separator: "a\r\n\nb" stores "a" and "b" and no empty line.
    if (end > p) updateHistory(KivString(p, static_cast<int>(end - p)));
    while (*end == '\r' || *end == '\n') ++end;
    p = end;
  }
}

// ---- screen --------------------------------------------------------------------

void bc(int n) {
  for (int i = 0; i < n; ++i) kivout.write("\b", 1);
}

void putdtse(char const* text, int count) {
  int n = static_cast<int>(strlen(text));
  // The mask is written once per byte, so the columns match the cursor arithmetic of the callers.
  if (hiddenChar) {
    for (int i = 0; i < n; ++i) kivout.write(&hiddenChar, 1);
  } else {
    out(text, n);
  }
  blanks(count);
}

void putdts(char const* text, int count) {
  putdtse(text, count);
  bc(static_cast<int>(strlen(text)) + count);
}

void fw(char c) { kivout.write(hiddenChar ? &hiddenChar : &c, 1); }

void ringBell() {
  (void)!write(2, "\a", 1);
}

void restoreTerminal() {
  if (!rawActive) return;
  // Cleared first, so the exit hook, a signal and leaveRaw() may each call this and just one of
  // them writes the modes.
  rawActive = 0;
  tcsetattr(0, TCSANOW, &savedModes);
}

// ---- keys ----------------------------------------------------------------------

bool is_ok_char(char key, char const* allowed, StringArray* answers, KivString const& line) {
  if (line.empty() && allowed && (allowed[0] == '*' || (key && strchr(allowed, key)))) return true;
  if (!answers) return false;
  // The line plus the new key is tried as a pattern that may match anywhere in an answer. With
  // "yes" in the list and "y" typed, "e" gives "ye" and passes, while "x" is refused. A key that
  // makes the pattern invalid is refused too.
  KivString pattern = line;
  pattern += key;
  KivRegex regex(pattern.c_str(), pattern.length(), false);
  if (regex.compile(0) != 0) return false;
  for (int i = 0; i < answers->count; ++i) {
    int start = 0, length = 0, wholeStart = 0, wholeLength = 0, error = 0;
    if (regex.match(answers->items[i].c_str(), start, length, wholeStart, wholeLength, error) && !error)
      return true;
  }
  return false;
}

// Returns false while an escape sequence is still incomplete and true once the key has been dealt
// with. The cursor is a byte index from 0 to the line length.
bool edll(char key, int& cursor, KivString* line, bool useHistory, bool arrowsAsText) {
  if (escState == 1) {
    escByte = key;
    escState = 2;
    return false;
  }
  if (escState == 2) {
    escState = 0;
    if (escByte != '[' && escByte != 'O') return true;
    if (key >= '@' && key <= '~') return escapeKey(key, cursor, line, useHistory, arrowsAsText);
    // For ESC [ 3 ~ the digit leads here, and the tilde then ends the sequence without any effect.
    escState = 3;  // parameters follow: drop the sequence whole
    return false;
  }
  if (escState == 3) {
    if (key >= '@' && key <= '~') escState = 0;
    return escState == 0;
  }
  int length = line->length();
  switch (key) {
    case 27:
      escState = 1;
      return false;
    case 1:
      if (vk_home_callback) vk_home_callback(cursor);
      else bc(cursor);
      cursor = 0;
      return true;
    case 3:
      ctrlCTyped = true;
      quitFlag() = true;
      return true;
    case 4:
      // This key has three meanings: quit on an empty line, erase the byte under the cursor inside
      // a line, and ring the bell at its end.
      if (length == 0) {
        kivout.write("\n", 1);
        if (lineEditorHost.quit) lineEditorHost.quit();
        else quitFlag() = true;
      } else if (cursor < length) {
        *line = withErase(*line, cursor, 1);
        putdts(line->c_str() + cursor, 1);
      } else {
        ringBell();
      }
      return true;
    case 5:
      if (vk_end_callback) vk_end_callback(length);
      else putdtse(line->c_str() + cursor, 0);
      cursor = length;
      return true;
    case 8:
    case 127:
      if (cursor == 0) {
        ringBell();
        return true;
      }
      *line = withErase(*line, cursor - 1, 1);
      --cursor;
      bc(1);
      putdts(line->c_str() + cursor, 1);
      return true;
    case 9:
      complete(line, cursor);
      return true;
    case 11:
      putdts("", length - cursor);
      *line = KivString(line->c_str(), cursor);
      return true;
    case 16:
    case 25:
      // The cursor stays in front of the inserted text, unlike with typed keys.
      if (clipBoard.length()) insertText(line, cursor, clipBoard, false);
      return true;
    case 21:
      clipBoard = *line;
      bc(cursor);
      putdts("", length);
      *line = KivString("");
      cursor = 0;
      return true;
    default:
      break;
  }
  if (!printable(key)) return true;
  // Keeps the place of the byte before insertText() moves the cursor, as openCall gets the index
  // of the parenthesis itself.
  int at = cursor;
  insertText(line, cursor, KivString(key), true);
  if (key == '(' && lineEditorHost.openCall) lineEditorHost.openCall(*line, at);
  if (key == ')' && lineEditorHost.closeCall) lineEditorHost.closeCall();
  return true;
}

// ---- readline ------------------------------------------------------------------

KivString readline(char const* prompt, char hidden, KivString const& initial, char const* allowed,
                   bool useHistory, StringArray* answers, bool restrict, bool newlineAtEnd,
                   bool arrowsAsText) {
  history();
  if (lineEditorHost.resetCalls) lineEditorHost.resetCalls();
  hiddenChar = hidden;
  prevLevel = lineEditorHost.blockLevel ? lineEditorHost.blockLevel() : 0;
  indentShift = 0;
  ctrlCTyped = false;
  readlineEnded = false;
  escState = 0;
  currentPrompt = prompt && *prompt ? KivString(prompt)
                  : lineEditorHost.prompt ? lineEditorHost.prompt() : KivString("");
  if (!isatty(0)) {
    KivString line = plainAnswer(currentPrompt, initial, allowed, answers, restrict, readlineEnded);
    hiddenChar = 0;
    if (useHistory) updateHistory(line);
    return line;
  }
  // Raw before the prompt shows: keys typed on seeing it never meet the
  // terminal's own line editing.
  bool raw = enterRaw();
  kivout.write(currentPrompt);
  KivString line = initial;
  putdtse(line.c_str(), 0);
  int cursor = line.length();
  kivout.flush();
  bool ended = false;  // end of input on the terminal
  bool singleKeys = allowed && allowed[0];
  while (!quitFlag()) {
    char c = 0;
    int got = nextKey(c);
    if (got == 0) continue;
    if (got < 0) {
      ended = true;
      break;
    }
    // Control keys and the bytes of escape sequences pass this filter, so editing keeps working in
    // restricted input.
    if (restrict && printable(c) && escState == 0 && !is_ok_char(c, allowed, answers, line)) continue;
    bool anyKey = singleKeys && allowed[0] == '*';
    // With "*" the bytes of an escape sequence count as well. edll() returns false until the
    // sequence is complete, so an arrow key ends the prompt as one key and leaves no bytes behind.
    if (singleKeys && line.empty() && (anyKey || (escState == 0 && c && strchr(allowed, c)))) {
      if (edll(c, cursor, &line, useHistory, arrowsAsText)) break;
      continue;
    }
    if ((c == '\n' || c == '\r') && escState == 0) {
      if (restrict && answers && !equalsAnswer(line, answers)) continue;
      break;
    }
    edll(c, cursor, &line, useHistory, arrowsAsText);
    if (quitFlag()) break;
    // A complete answer ends the input without Enter, so an answer that begins with another one in
    // the list cannot be typed to its end.
    if (equalsAnswer(line, answers)) break;
    if (arrowsAsText && (line == "[A" || line == "[B")) break;
    blockIndent(line, cursor);
  }
  if (newlineAtEnd) kivout.write("\n", 1);
  kivout.flush();
  // Comes after the flush, so the echo is out before the modes and signal actions change back.
  if (raw) leaveRaw();
  hiddenChar = 0;
  readlineEnded = ended;
  if (ended || (quitFlag() && !ctrlCTyped)) line = KivString("");
  if (useHistory) updateHistory(line);
  return line;
}

KivString pagerReadline(KivOut&, char const* prompt, char const* allowed) {
  return readline(prompt, 0, KivString(""), allowed, false, nullptr, false, false, true);
}
