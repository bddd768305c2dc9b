// The line editor on a real pseudo-terminal standing as standard input, and
// on plain input; the history list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/stringarray.h"
#include "foundation/kivio.h"

namespace {

// Collects what is written through kivout; tests clear it before checking a certain stretch of
// output.
std::string screen;

int captureScreen(int, void const* data, int length) {
  screen.append(static_cast<char const*>(data), static_cast<size_t>(length));
  return length;
}

// The list, its index and the flag for a provisional entry describe one state and are reset
// together. The list may not exist yet, hence the check.
void clearHistory() {
  if (HList) HList->FreeAll();
  HInd = 0;
  alreadyInserted = false;
}

std::vector<std::string> historyLines() {
  std::vector<std::string> lines;
  for (int i = 0; HList && i < HList->count; ++i) lines.emplace_back(HList->line(i).c_str());
  return lines;
}

// Line-wise input being switched off is taken as the sign that readline has set up the terminal.
bool rawOn(int fd) {
  struct termios t;
  return tcgetattr(fd, &t) == 0 && !(t.c_lflag & ICANON);
}

// Standard input replaced by something else for one test; kivout captured.
class EditorTest : public ::testing::Test {
 protected:
  // Descriptor 0 is kept as a duplicate so it can be put back. The editor host starts blank apart
  // from the quit flag, so a test has just the callbacks it installs, and bytes still buffered in
  // kivin are dropped because they belong to another input.
  void SetUp() override {
    savedIn = dup(0);
    savedHost = lineEditorHost;
    lineEditorHost = LineEditorHost();
    lineEditorHost.quitFlag = &quit;
    kivout.writeRoutine = captureScreen;
    kivin.bufferPos = kivin.bufferFill = 0;
    screen.clear();
    clipBoard = KivString("");
    clearHistory();
  }
  // Standard input is restored before the pseudo-terminal closes, and the buffer is emptied again
  // so that no unread key reaches the next test.
  void TearDown() override {
    dup2(savedIn, 0);
    close(savedIn);
    if (master >= 0) close(master);
    kivout.writeRoutine = stub_write;
    kivin.bufferPos = kivin.bufferFill = 0;
    lineEditorHost = savedHost;
  }

  // A new pseudo-terminal whose slave becomes standard input.
  void openTerminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Descriptor 0 now refers to the slave, so the extra descriptor can be closed.
    dup2(slave, 0);
    close(slave);
    // Taken before any readline call; sameModes compares against this state.
    ASSERT_EQ(0, tcgetattr(0, &before));
  }

  // Types `keys` once readline has put the terminal into raw mode (keys
  // typed earlier would meet the cooked line discipline), runs `read`.
  template <class F>
  KivString typed(std::string const& keys, F read) {
    // Copied for the thread, since a test may change the member while the typist is running.
    int fd = master;
    std::thread typist([fd, keys] {
      // The wait is limited to five seconds, after which the keys are sent anyway, so a terminal
      // that never turns raw does not block the typist for good.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!rawOn(0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!keys.empty()) (void)!write(fd, keys.data(), keys.size());
    });
    // Runs on the test's own thread while the typist waits for raw mode; the join ensures no
    // thread outlives the call.
    KivString line = read();
    typist.join();
    return line;
  }

  // `allowed` lists keys that answer at once, with "*" standing for any key; `hidden` is the
  // character echoed in place of the typed ones.
  KivString line(std::string const& keys, char const* allowed = nullptr, bool history = false,
                 bool arrowsAsText = false, char hidden = 0) {
    return typed(keys, [&] {
      return readline("> ", hidden, KivString(""), allowed, history, nullptr, false, false, arrowsAsText);
    });
  }

  // Compares only the flags and the two read limits that switching to raw mode usually alters.
  bool sameModes() {
    struct termios now;
    tcgetattr(0, &now);
    return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
           now.c_cc[VMIN] == before.c_cc[VMIN] && now.c_cc[VTIME] == before.c_cc[VTIME];
  }

  int savedIn = -1;
  int master = -1;
  bool quit = false;
  struct termios before;
  LineEditorHost savedHost;
};

TEST_F(EditorTest, KeysEditTheLineInRawModeAndTheModesComeBack) {
  openTerminal();
  // "ab", Left, "X" puts X before the b. The Delete key sends ESC [ 3 ~, and a sequence that is
  // not handled must vanish as a whole; otherwise its tail would land in the line as text.
  struct Case {
    char const* keys;
    char const* expected;
  } cases[] = {
      {"ab\x1b[DX\r", "aXb"},
      {"abc\x01Z\x05!\r", "Zabc!"},           // Ctrl-A, Ctrl-E
      {"abcd\x1b[D\x1b[D\x0b\r", "ab"},       // Ctrl-K
      {"abc\x7f\x08x\r", "ax"},               // Delete and Backspace
      {"abc\x01\x04\r", "bc"},                // Ctrl-D under the cursor
      {"ab\x1b[3~c\r", "abc"},                // the Delete key: dropped whole
      {"ab\x1b[1;5Cc\r", "abc"},              // a modified arrow: dropped whole
      {"a\tb\x02\r", "ab"},                   // Tab without completion, Ctrl-B ignored
      {"a\x1b[C\x1b[D\x1b[D\x1b[Cb\r", "ab"},  // right at the end, left at the start: bell
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.expected, std::string(line(c.keys).c_str())) << c.keys;
    EXPECT_TRUE(sameModes()) << c.keys;
  }
  EXPECT_FALSE(quit);
}

TEST_F(EditorTest, CutBufferTakesTheLineAndPastesItBeforeTheCursor) {
  openTerminal();
  // Ctrl-U moves the line to clipBoard and Ctrl-Y puts it back with the cursor staying in front,
  // so the Z typed next comes first.
  EXPECT_EQ("Zhello", std::string(line("hello\x15\x19Z\r").c_str()));
  EXPECT_EQ("hello", std::string(clipBoard.c_str()));
  // clipBoard is global, so the text cut in the call before can still be pasted here.
  EXPECT_EQ("hello", std::string(line("\x10\r").c_str()));  // Ctrl-P pastes too
}

TEST_F(EditorTest, SingleKeysEndTheAnswerOnAnEmptyLineOnly) {
  openTerminal();
  // No Return is sent: a listed key on an empty line is the whole answer. Once "q" has been typed
  // the line is not empty, and the y in "qy" is ordinary text.
  EXPECT_EQ("y", std::string(line("y", "yn").c_str()));
  EXPECT_EQ("q", std::string(line("q\r", "yn").c_str()));
  EXPECT_EQ("qy", std::string(line("qy\r", "yn").c_str()));
  EXPECT_EQ("k", std::string(line("k", "*").c_str()));
  EXPECT_EQ("", std::string(line("\r", "*").c_str()));
  // With arrowsAsText an arrow comes back as its sequence without the escape character.
  EXPECT_EQ("[A", std::string(line("\x1b[A", "*", false, true).c_str()));
  EXPECT_EQ("[B", std::string(line("\x1b[B", "*", false, true).c_str()));
  // An arrow's final byte is no single key.
  EXPECT_EQ("N", std::string(line("\x1b[CN", "NSC").c_str()));
  EXPECT_TRUE(sameModes());
}

TEST_F(EditorTest, HiddenEchoShowsStarsOnly) {
  openTerminal();
  EXPECT_EQ("secret", std::string(line("secrex\x7ft\r", nullptr, false, false, '*').c_str()));
  EXPECT_EQ(std::string::npos, screen.find("sec"));
  EXPECT_NE(std::string::npos, screen.find("******"));
  // The echo character is global and must be back at 0, or the next prompt would hide its input as
  // well.
  EXPECT_EQ(0, hiddenChar);
}

TEST_F(EditorTest, HistoryBrowsingKeepsTheUnfinishedLine) {
  openTerminal();
  line("abc\r", nullptr, true);
  line("def\r", nullptr, true);
  // Two steps up reach "abc"; two down pass "def" and return to the unfinished "x", which is then
  // entered.
  EXPECT_EQ("x", std::string(line("x\x1b[A\x1b[A\x1b[B\x1b[B\r", nullptr, true).c_str()));
  EXPECT_EQ((std::vector<std::string>{"abc", "def", "x"}), historyLines());
  // The list now ends with the entered "x", so three steps up are needed: "x", "def", "abc".
  // Entering a recalled line appends it again and leaves the older entry in place.
  EXPECT_EQ("abc", std::string(line("x\x1b[A\x1b[A\x1b[A\r", nullptr, true).c_str()));
  EXPECT_EQ((std::vector<std::string>{"abc", "def", "x", "abc"}), historyLines());
  // Down past the end empties the line.
  EXPECT_EQ("z", std::string(line("q\x1b[Bz\r", nullptr, true).c_str()));
}

TEST_F(EditorTest, RestrictedAnswersRefuseOtherKeys) {
  openTerminal();
  StringArray answers;
  answers.insertAt(0, KivString("apple"));
  answers.insertAt(1, KivString("banana"));
  // x, q and the early Return are refused because no answer continues that way or is complete yet.
  // The accepted keys spell "banana", and the call ends there without a Return.
  KivString got = typed("xbq\ranana", [&] {
    return readline("? ", 0, KivString(""), nullptr, false, &answers, true, true, false);
  });
  EXPECT_EQ("banana", std::string(got.c_str()));
}

TEST_F(EditorTest, CtrlCAndCtrlDEndTheLineAndSetTheQuitFlag) {
  openTerminal();
  // Ctrl-C hands back what was typed so far; the quit flag tells the caller that it was not a
  // normal end.
  EXPECT_EQ("half", std::string(line("half\x03").c_str()));
  EXPECT_TRUE(quit);
  EXPECT_TRUE(sameModes());
  // Must be cleared, since readline returns at once while the flag is set.
  quit = false;
  EXPECT_EQ("", std::string(line("\x04").c_str()));
  EXPECT_TRUE(quit);
  // With the quit flag already set, nothing is read.
  EXPECT_EQ("", std::string(readline("> ", 0, KivString(""), nullptr, false, nullptr, false, false,
                                     false)
                                .c_str()));
  quit = false;
}

TEST_F(EditorTest, AHangUpEndsTheInputLikeItsEnd) {
  openTerminal();
  KivString got = typed("abc", [&] {
    // The delay gives the three keys time to arrive, so the hang-up meets a line already begun;
    // that text is dropped and the result is empty.
    std::thread closer([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      close(master);
      // Keeps TearDown from closing the same descriptor a second time; closer is joined before
      // that point.
      master = -1;
    });
    KivString l = readline("> ", 0, KivString(""), nullptr, false, nullptr, false, false, false);
    closer.join();
    return l;
  });
  EXPECT_EQ("", std::string(got.c_str()));
}

int level = 1;
int getLevel() { return level; }
void setLevel(int l) { level = l; }

TEST_F(EditorTest, BlockWordsMoveTheLineLeftAndBack) {
  openTerminal();
  lineEditorHost.blockLevel = getLevel;
  lineEditorHost.setBlockLevel = setLevel;
  level = 1;
  EXPECT_EQ("endif", std::string(line("endif\r").c_str()));
  EXPECT_EQ(0, level);
  level = 1;
  // The level falls when "endif" stands complete and has to rise again when the x makes it another
  // word.
  EXPECT_EQ("endifx", std::string(line("endifx\r").c_str()));
  EXPECT_EQ(1, level);
  level = 1;
  screen.clear();
  // "else" is shown further left but opens a block again, so the level stays at 1.
  EXPECT_EQ("else", std::string(line("else\r").c_str()));
  EXPECT_EQ(1, level);
  // Two columns left: back over the word and two more, then the word again.
  EXPECT_NE(std::string::npos, screen.find("\b\b\b\b\b\belse  "));
}

TEST_F(EditorTest, CompletionInsertsTheHostsTextAndStepsBack) {
  openTerminal();
  // The returned text goes in at the cursor, which then steps `back` places: "sq" becomes "sqrt(
  // )", and two steps back put the 2 right after the bracket. The answer "$" leaves the line as it
  // was.
  lineEditorHost.complete = [](KivString* line, int, int& back) {
    if (*line == "sq") {
      back = 2;
      return KivString("rt( )");
    }
    return KivString("$");
  };
  EXPECT_EQ("sqrt(2 )", std::string(line("sq\t2\r").c_str()));
  EXPECT_EQ("zz", std::string(line("zz\t\r").c_str()));
}

// ---- without a terminal ---------------------------------------------------------

class PlainInputTest : public EditorTest {
 protected:
  void feed(std::string const& text) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    (void)!write(fds[1], text.data(), text.size());
    // Without this close the reader would wait after the last line instead of meeting the end of
    // input.
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  KivString ask(char const* allowed, StringArray* answers = nullptr, bool restrict = false) {
    return readline("? ", 0, KivString(""), allowed, false, answers, restrict, true, false);
  }
};

TEST_F(PlainInputTest, LinesAreReadWithoutEchoOrTerminalChanges) {
  feed("hello\r\nyes\n\nmaybe\nno\n");
  EXPECT_EQ("hello", std::string(ask(nullptr).c_str()));
  // Only the first letter of "yes" is taken and the rest of its line is dropped, so the next call
  // finds the empty line.
  EXPECT_EQ("y", std::string(ask("yn").c_str()));
  EXPECT_EQ("", std::string(ask("*").c_str()));
  StringArray answers;
  answers.insertAt(0, KivString("no"));
  // "maybe" is not among the answers and is refused; the prompt is shown again and "no" is
  // accepted.
  EXPECT_EQ("no", std::string(ask(nullptr, &answers, true).c_str()));
  EXPECT_EQ("", std::string(ask(nullptr).c_str()));  // end of input
  // Six prompts for five calls, the extra one coming from the refused "maybe".
  EXPECT_EQ("? ? ? ? ? ? ", screen);
}

TEST_F(PlainInputTest, DevNullAnswersAtOnce) {
  int fd = open("/dev/null", O_RDONLY);
  dup2(fd, 0);
  close(fd);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("", std::string(ask("*").c_str()));
  EXPECT_EQ("", std::string(ask(nullptr).c_str()));
  // A generous limit that catches waiting or asking over and over at the end of input.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// ---- the history list -------------------------------------------------------------

TEST_F(EditorTest, HistoryKeepsEnteredLinesOnly) {
  updateHistory(KivString("a"));
  updateHistory(KivString(""));
  updateHistory(KivString("\r"));
  updateHistory(KivString("\n"));
  updateHistory(KivString("b"));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), historyLines());
  EXPECT_EQ(2, HInd);
  // Puts a provisional line behind the entered ones without moving HInd. A second one replaces the
  // first, and an empty one removes it.
  updateHistory2(KivString("tmp"));
  updateHistory2(KivString("tmp2"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "tmp2"}), historyLines());
  EXPECT_EQ(2, HInd);
  updateHistory2(KivString(""));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), historyLines());
  updateHistory2(KivString("tmp"));
  // Entering a real line takes the place of the provisional "tmp" and clears the flag.
  updateHistory(KivString("c"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), historyLines());
  EXPECT_FALSE(alreadyInserted);
  // Splits at \r and \n alike and skips the empty pieces between them, so three lines are added
  // and HInd becomes 6.
  putInHistory("d\r\n\ne\rf");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d", "e", "f"}), historyLines());
  EXPECT_EQ(6, HInd);
}

}  // namespace
