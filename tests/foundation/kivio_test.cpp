/*
 * Checks the message writers, the buffered output stream with its batches and pager, and the input
 * stream. Output is followed by replacing a stream's write routine with one that records the bytes
 * and the size of the calls; where real descriptors matter, temporary files, a pipe or a
 * pseudo-terminal take the place of standard input and output. Input tests put bytes in a
 * temporary file and read them back through KivIn. Hooks, kivout and descriptors belong to the
 * whole process, so the fixtures restore or clear what they change. Derived output fixtures run
 * the base SetUp first and the base TearDown last.
 */
#include "foundation/kivio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/pendingwrites.h"

namespace {

// Everything handed to a write routine, and the size of every call.
std::string captured;
// One entry per call, which lets a test tell buffered output from direct output even when the
// bytes are the same.
std::vector<int> calls;

// Reports the full length as written, so the caller sees no short write.
int capture(int, void const* data, int length) {
  captured.append(static_cast<char const*>(data), static_cast<size_t>(length));
  calls.push_back(length);
  return length;
}

// Switches of a fake session.
int infoOn, warnOn, bugOn;
// Reads the variables at the time of the call, so a test can turn a switch on between two
// messages.
int fakeSettings(LinkSetting s) {
  switch (s) {
    case LinkSetting::Info: return infoOn;
    case LinkSetting::Warn: return warnOn;
    case LinkSetting::Bug: return bugOn;
    default: return 0;
  }
}

// Restores the process-wide hooks that a test changes.
class KivIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured.clear();
    calls.clear();
    // kivout outlives the test; without the saved routine, later output would still go into
    // captured.
    savedRoutine = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    infoOn = warnOn = bugOn = 0;
  }
  void TearDown() override {
    kivout.writeRoutine = savedRoutine;
    linkSettingReader = nullptr;
    errorReporter = nullptr;
  }
  KivOut::WriteRoutine savedRoutine;
};

// ---- message writers -------------------------------------------------------------

TEST_F(KivIoTest, GatedWritersFollowTheirSwitchOnEveryMessage) {
  linkSettingReader = fakeSettings;
  // A suppressed message returns 1 as well, so the result does not tell whether anything was
  // shown.
  EXPECT_EQ(1, wrin("x=%d\n", 5));
  EXPECT_EQ(1, warn("w\n"));
  EXPECT_EQ(1, wrbug("b\n"));
  EXPECT_EQ("", captured);

  infoOn = warnOn = bugOn = 1;
  EXPECT_EQ(1, wrin("x=%d\n", 5));
  EXPECT_EQ(1, warn("w%s\n", "1"));
  EXPECT_EQ(1, wrbug("b\n"));
  EXPECT_EQ(" Info> x=5\n Warning> w1\n Bug> b\n", captured);
}

TEST_F(KivIoTest, WithoutASessionWarningsShowAndInfoAndBugDoNot) {
  // No setting reader is installed here, so the writers use their defaults: warnings on, info and
  // bug off.
  wrin("i\n");
  warn("w\n");
  wrbug("b\n");
  EXPECT_EQ(" Warning> w\n", captured);
}

TEST_F(KivIoTest, ErrorAndPlainWritersIgnoreTheSwitches) {
  linkSettingReader = fakeSettings;
  EXPECT_EQ(0, WRER("bad %s\n", "q"));
  EXPECT_EQ(1, wrou("plain %d", 7));
  EXPECT_EQ(" Error> bad q\nplain 7", captured);
}

TEST_F(KivIoTest, LongMessagesAreCutToTheirBuffers) {
  std::string long1200(1200, 'x');
  wrou("%s", long1200.c_str());
  // The cut at 999 characters fits a 1000-byte buffer with its terminating zero.
  EXPECT_EQ(std::string(999, 'x'), captured);

  captured.clear();
  WRER("%s", long1200.c_str());
  // The limit of 499 applies to the message alone; the prefix comes on top of it.
  EXPECT_EQ(" Error> " + std::string(499, 'x'), captured);
}

TEST_F(KivIoTest, KivWrerWithoutInterpreterWritesThePlainErrorForm) {
  EXPECT_EQ(nullptr, kiv_wrer("no %s\n", "way"));
  EXPECT_EQ(" Error> no way\n", captured);
}

std::string reported;
void fakeReporter(char const* format, va_list args) {
  // The reporter gets the format and arguments still separate and has to format them itself, here
  // cut to 99 characters.
  char text[100];
  vsnprintf(text, sizeof text, format, args);
  reported = text;
}

TEST_F(KivIoTest, KivWrerHandsTheMessageToTheInterpreterAndReturnsNull) {
  errorReporter = fakeReporter;
  EXPECT_EQ(nullptr, kiv_wrer("index %d out of range\n", 4));
  EXPECT_EQ("index 4 out of range\n", reported);
  EXPECT_EQ("", captured);  // the interpreter decides what is written
}

// ---- output stream -----------------------------------------------------------------

TEST_F(KivIoTest, FileStreamBuffersUpTo32767Bytes) {
  {
    KivOut out(-1);
    out.writeRoutine = capture;
    std::string chunk(4000, 'a');
    for (int i = 0; i < 8; ++i) EXPECT_EQ(4000, out.write(chunk.data(), 4000));
    EXPECT_TRUE(calls.empty());
    // Eight chunks make 32000 bytes. The ninth would bring 36000, more than 32767, so the 32000 go
    // out first. The ninth and tenth wait as 8000 bytes until the inner scope destroys the stream.
    out.write(chunk.data(), 4000);
    out.write(chunk.data(), 4000);
    EXPECT_EQ(std::vector<int>{32000}, calls);
  }
  EXPECT_EQ((std::vector<int>{32000, 8000}), calls);  // the rest at destruction
}

TEST_F(KivIoTest, LargeWriteSendsPendingBytesFirst) {
  KivOut out(-1);
  out.writeRoutine = capture;
  std::string small(100, 's'), large(40000, 'L');
  out.write(small.data(), 100);
  // Too large for the buffer, so it goes out directly in one call. The 100 pending bytes must
  // leave before it, or the output would change its order.
  EXPECT_EQ(40000, out.write(large.data(), 40000));
  EXPECT_EQ((std::vector<int>{100, 40000}), calls);
  EXPECT_EQ(small + large, captured);
}

TEST_F(KivIoTest, ConsoleWritesAreNeverBuffered) {
  kivout.write("a", 1);
  kivout.write(std::string(5000, 'b').c_str());
  EXPECT_EQ((std::vector<int>{1, 5000}), calls);
  EXPECT_TRUE(kivout.isStdOut());
}

// ---- console batches ---------------------------------------------------------------

// Descriptor 1 (and 0 when given input) on files of their own while a test
// runs, the real write routine on kivout.
class ConsoleBatchTest : public KivIoTest {
 protected:
  void SetUp() override {
    KivIoTest::SetUp();
    kivout.writeRoutine = stub_write;
    // Text still in stdio's buffer has to leave before descriptor 1 is redirected, or it would end
    // up in the test's file.
    fflush(stdout);
    savedOut = dup(1);
    outFd = mkstemp(outPath);
    ASSERT_GE(outFd, 0);
    ASSERT_EQ(1, dup2(outFd, 1));
  }
  void TearDown() override {
    while (kivout.batchDepth > 0) kivout.endBatch();
    // Held bytes must go out while descriptor 1 still points at the file; after the dup2 below
    // they would appear on the real output.
    kivout.flush();
    fflush(stdout);
    // A failure's report went to the file: its end shows on standard error.
    if (HasFailure()) {
      std::string text = shown();
      if (text.size() > 2000) text = text.substr(text.size() - 2000);
      fprintf(stderr, "%s\n", text.c_str());
    }
    dup2(savedOut, 1);
    close(savedOut);
    close(outFd);
    unlink(outPath);
    // Set by giveInput; -1 means that standard input was left as it was.
    if (savedIn >= 0) {
      dup2(savedIn, 0);
      close(savedIn);
    }
    KivIoTest::TearDown();
  }
  // What reached descriptor 1 so far.
  std::string shown() {
    std::string text;
    char block[4096];
    ssize_t n;
    // pread leaves the file offset alone. outFd and descriptor 1 share one offset after dup2, so
    // seeking back to read would make later writes land in the wrong place.
    for (off_t at = 0; (n = pread(outFd, block, sizeof block, at)) > 0; at += n) text.append(block, size_t(n));
    return text;
  }
  void giveInput(char const* text) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // Nobody reads yet, so the text must be short enough for the pipe to hold. Closing the write
    // end afterwards lets the reader meet the end of input behind the text.
    ASSERT_EQ(ssize_t(strlen(text)), ::write(p[1], text, strlen(text)));
    close(p[1]);
    savedIn = dup(0);
    dup2(p[0], 0);
    close(p[0]);
  }
  // mkstemp overwrites the X characters with the name it chose, so this has to be a writable
  // array.
  char outPath[32] = "/tmp/kivout_consoleXXXXXX";
  int savedOut = -1, outFd = -1, savedIn = -1;
};

// The write system calls of this process so far.
long writeCalls() {
  // Linux counts the write system calls of the process in the syscw line. If the file or the line
  // is absent the result is -1, on which the batch test is skipped.
  FILE* f = fopen("/proc/self/io", "r");
  if (!f) return -1;
  char line[128];
  long n = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "syscw: %ld", &n) == 1) break;
  fclose(f);
  return n;
}

TEST_F(ConsoleBatchTest, ABatchLeavesInFewWriteCallsAndOutsideOneCallPerWrite) {
  if (writeCalls() < 0) GTEST_SKIP() << "no /proc/self/io";
  const int items = 20000;  // 6 bytes each: 120,000 bytes
  std::string expected;
  for (int i = 0; i < items; ++i) expected += "12345,";

  long before = writeCalls();
  kivout.startBatch();
  for (int i = 0; i < items; ++i) {
    kivout.write("12345", 5);
    kivout.write(',');
  }
  kivout.endBatch();
  long batched = writeCalls() - before;
  EXPECT_EQ(expected, shown());
  // Four flushes and a few writes of the sanitizers' own, against 40,000 pieces.
  EXPECT_LT(batched, 20);

  // Taken anew, so that calls made since the first measurement do not count.
  before = writeCalls();
  for (int i = 0; i < 100; ++i) kivout.write("x", 1);
  EXPECT_GE(writeCalls() - before, 100);
  EXPECT_EQ(expected + std::string(100, 'x'), shown());
}

TEST_F(ConsoleBatchTest, HeldBytesShowAtEveryPointThatMustSeeThem) {
  // The outermost end of nested batches.
  kivout.startBatch();
  // The inner endBatch lowers the depth without writing; the outer one sends the held byte.
  kivout.startBatch();
  kivout.write("a");
  kivout.endBatch();
  EXPECT_EQ("", shown());
  kivout.endBatch();
  EXPECT_EQ("a", shown());

  // What outside programs and readers of files see first.
  kivout.startBatch();
  kivout.write("b");
  // The batch stays open after this flush, so the "c" below is held again until the read.
  flushPendingWrites();
  EXPECT_EQ("ab", shown());

  // A read of standard input.
  kivout.write("c");
  giveInput("k");
  KivIn in(0, 0, false);
  char key;
  // Reading standard input pushes out held output first, so a prompt is visible before the program
  // waits for its answer.
  EXPECT_TRUE(in.readChar(key));
  EXPECT_EQ("abc", shown());

  // A write longer than the buffer goes after the held bytes.
  kivout.write("d");
  std::string large(KivOut::BufferSize, 'L');
  kivout.write(large.data(), int(large.size()));
  EXPECT_EQ("abcd" + large, shown());
  kivout.endBatch();
}

TEST_F(ConsoleBatchTest, HeldBytesGoToTheConsoleEvenWhenTheRoutineChanges) {
  kivout.startBatch();
  kivout.write("held ");
  // The bytes held so far belong to the old routine and must leave through it before the new one
  // is used; otherwise "held " would land in captured.
  kivout.writeRoutine = capture;  // a capture set without a flush first
  kivout.write("captured");
  EXPECT_EQ("held ", shown());
  EXPECT_EQ("captured", captured);
  kivout.endBatch();
}

TEST_F(KivIoTest, CapturedConsoleOutputIsNotHeldByABatch) {
  // The Pager batches kivout for its lifetime, as the listing test below shows, but captured
  // output passes straight through: two calls of one byte.
  Pager listing(false);
  kivout.write("a", 1);
  kivout.write('b');
  EXPECT_EQ((std::vector<int>{1, 1}), calls);
}

TEST_F(ConsoleBatchTest, AListingBatchesUntilItEnds) {
  {
    Pager listing(false);
    kivout.write("one ");
    kivout.write("two");
    EXPECT_EQ("", shown());
  }
  EXPECT_EQ("one two", shown());
}

TEST_F(KivIoTest, SingleByteWriteKeepsTheOrderOfPendingBytes) {
  KivOut out(-1);
  out.writeRoutine = capture;
  out.write("ab", 2);
  // The single-byte overload has to use the same buffer; written directly, "c" would overtake
  // "ab".
  out.write('c');
  out.write("d", 1);
  out.flush();
  EXPECT_EQ("abcd", captured);
}

TEST(KivOutFile, WritesANewFileTruncatingAnOldOne) {
  char path[] = "/tmp/kivout_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Nine old bytes against three new ones: without truncation the file would read "new stuff".
  ASSERT_EQ(9, write(fd, "old stuff", 9));
  close(fd);
  {
    KivOut out(path, 1);
    EXPECT_GE(out.fd, 0);
    out.write("new");
  }
  char text[20] = {};
  fd = open(path, O_RDONLY);
  EXPECT_EQ(3, read(fd, text, sizeof text));
  close(fd);
  EXPECT_STREQ("new", text);
  unlink(path);

  KivOut bad("/nonexistent/dir/file", 1);
  EXPECT_EQ(-1, bad.fd);
}

TEST(KivOutFile, PagingIsRefusedWhenOutputIsCapturedOrNotATerminal) {
  KivOut out(-1);
  // Descriptor -1 is no terminal, so this attempt is refused even before the output is captured.
  out.startMore();
  EXPECT_EQ(0, out.moreOn);
  out.writeRoutine = capture;
  out.startMore();
  EXPECT_EQ(0, out.moreOn);
}

// ---- pager -------------------------------------------------------------------------

std::vector<std::string> answers;
size_t nextAnswer;

// Takes the answers from the script and sends the prompt, in brackets, straight to the write
// routine, so questions appear in captured among the lines. When the script runs out it answers
// with a space, which lets the output go on instead of asking without end.
KivString scriptedAnswer(KivOut& out, char const* prompt, char const*) {
  std::string mark = std::string("[") + prompt + "]";
  out.writeRoutine(out.fd, mark.data(), static_cast<int>(mark.size()));
  std::string a = nextAnswer < answers.size() ? answers[nextAnswer++] : " ";
  return KivString(a.c_str());
}

// With 24 rows the pager asks after 23 lines, and with 80 columns it breaks lines at 75
// characters. The expected texts below rest on both numbers.
void screen80x24(int& columns, int& rows) {
  columns = 80;
  rows = 24;
}

// ask_and_clear's erasing of prompt plus answer.
std::string erased(size_t n) { return std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'); }

std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    char line[16];
    snprintf(line, sizeof line, "line %04d\n", i);
    text += line;
  }
  return text;
}

class PagerTest : public KivIoTest {
 protected:
  void SetUp() override {
    KivIoTest::SetUp();
    answers.clear();
    nextAnswer = 0;
    savedQuestion = pagerQuestion;
    pagerQuestion = scriptedAnswer;
    get_scr_size = screen80x24;
    out.writeRoutine = capture;
    out.moreOn = 1;  // a terminal is not at hand: paging is switched on directly
  }
  void TearDown() override {
    pagerQuestion = savedQuestion;
    get_scr_size = get_scr_size_console;
    KivIoTest::TearDown();
  }
  int write(std::string const& text) { return out.write(text.data(), static_cast<int>(text.size())); }
  KivOut out{-1};
  PagerQuestion savedQuestion;
};

TEST_F(PagerTest, AFullScreenAsksAndSpaceShowsTheNextScreen) {
  answers = {" "};
  EXPECT_EQ(1, write(lines(1, 30)));
  // The 11 positions erased are the prompt's 10 characters plus the answer of one.
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11) + lines(24, 30), captured);
}

TEST_F(PagerTest, ReturnShowsOneMoreLineThenAsksAgain) {
  answers = {"", " "};
  // Return is an empty answer, so 10 positions are erased. It lets one line through, 24, before
  // the next question; the space then releases 25 to 30.
  write(lines(1, 30));
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(10) + lines(24, 24) + "[---more---]" + erased(11) +
                lines(25, 30),
            captured);
}

TEST_F(PagerTest, HelpIsShownAndTheQuestionRepeated) {
  answers = {"h", " "};
  write(lines(1, 24));
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11) + helpmore + "[---more---]" + erased(11) +
                lines(24, 24),
            captured);
}

TEST_F(PagerTest, QuitDropsTheRestUntilPagingRestarts) {
  answers = {"q"};
  // The write during which the user quits still returns 1; the one after it returns 0 and prints
  // nothing.
  EXPECT_EQ(1, write(lines(1, 30)));
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11), captured);
  captured.clear();
  EXPECT_EQ(0, write("more\n"));
  EXPECT_EQ("", captured);
}

TEST_F(PagerTest, LongLinesWrapAtTheMargin) {
  // 200 characters break into 75, 75 and 50, and none is lost.
  write(std::string(200, 'x') + "\n");
  EXPECT_EQ(std::string(75, 'x') + "\n" + std::string(75, 'x') + "\n" + std::string(50, 'x') + "\n", captured);
}

TEST_F(PagerTest, ChoppedLinesAreCutAndTheRestSkippedAcrossWrites) {
  out.chopLines = true;
  // This write ends without a line break, so the stream has to remember that it is inside a line
  // already cut. Skipping goes on in the next write up to its line break.
  write(std::string(100, 'y'));
  write(std::string(100, 'y') + "\nnext\n");
  EXPECT_EQ(std::string(75, 'y') + " ...\nnext\n", captured);
}

TEST_F(PagerTest, ASearchShowsTheFirstMatchingLineThenAsks) {
  answers = {"/", "abc", " "};
  write(lines(1, 26) + "has abc here\n" + lines(28, 30));
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11) + "[Search: ]" + erased(11) + "has \x1b[7mabc\x1b[m here\n" +
                "[---more---]" + erased(11) + lines(28, 30),
            captured);
  // The search is over, but the compiled expression stays for a later "n".
  EXPECT_FALSE(out.moreSearching);
  ASSERT_NE(nullptr, out.moreRegex);
}

TEST_F(PagerTest, NextSearchesAgainWithTheSameExpression) {
  answers = {"/", "7", "n", " "};
  write(lines(1, 40));
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11) + "[Search: ]" + erased(9) + "line 002\x1b[7m7\x1b[m\n" +
                "[---more---]" + erased(11) + "line 003\x1b[7m7\x1b[m\n" + "[---more---]" + erased(11) + lines(38, 40),
            captured);
}

TEST_F(PagerTest, AnExpressionThatDoesNotCompileIsDroppedSilently) {
  // The unclosed parenthesis does not compile. Output goes on as after a space, without a further
  // question, so the last answer is left over.
  answers = {"/", "a(", " "};
  write(lines(1, 30));
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11) + "[Search: ]" + erased(10) + lines(24, 30), captured);
  EXPECT_EQ(nullptr, out.moreRegex);
  EXPECT_FALSE(out.moreSearching);
}

TEST_F(PagerTest, AChoppedMatchingLineShowsItsMatchOrMarksTheCut) {
  out.chopLines = true;
  answers = {"/", "zz", "n"};
  write(lines(1, 23));
  write("a" + std::string(100, 'y') + "zz\n");  // the match lies beyond the margin
  write("zz" + std::string(100, 'y') + "\n");
  // The match in the first line lies past the 75 characters shown, so its dots are highlighted
  // instead. In the second line the match is visible and the dots stay plain; "zz" and 73 more
  // characters make 75, since escape sequences do not count toward the margin.
  std::string cut = "a" + std::string(74, 'y');
  EXPECT_EQ(lines(1, 23) + "[---more---]" + erased(11) + "[Search: ]" + erased(10) + cut + " \x1b[7m...\x1b[m\n" +
                "[---more---]" + erased(11) + "\x1b[7mzz\x1b[m" + std::string(73, 'y') +
                " ...\n",
            captured);
}

// ---- input stream ------------------------------------------------------------------

// A stream over the bytes of a temporary file.
class KivInTest : public ::testing::Test {
 protected:
  // Replaces an earlier stream but does not remove its file, so a test that opens several has to
  // call TearDown in between.
  KivIn* open(std::string const& bytes) {
    char name[] = "/tmp/kivin_testXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
    close(fd);
    path = name;
    in.reset(new KivIn(name, 1, false));
    return in.get();
  }
  void TearDown() override {
    in.reset();
    if (!path.empty()) unlink(path.c_str());
  }
  std::vector<std::string> readAll(bool stopAtHeader = false, bool skipBlank = false, bool multiLine = false) {
    std::vector<std::string> result;
    // The loop ends at the first false, which can mean a header line as well as the end of input.
    KivString line;
    while (in->readString(line, stopAtHeader, skipBlank, multiLine)) result.push_back(line.c_str());
    return result;
  }
  std::unique_ptr<KivIn> in;
  std::string path;
};

TEST_F(KivInTest, LineBreaksOfEveryKind) {
  // A carriage return with its line feed is one break, and either alone is a break too. A break at
  // the very end adds no empty line, and a last line without one is still returned.
  struct Case {
    char const* bytes;
    std::vector<std::string> lines;
  } const cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"\rx", {"", "x"}},
      {"one\rtwo\n\nthree", {"one", "two", "", "three"}},
  };
  for (auto const& c : cases) {
    open(c.bytes);
    EXPECT_EQ(c.lines, readAll()) << c.bytes;
    // Removes this case's file. The framework calls TearDown once more at the end, where unlink
    // finds nothing and its result is not looked at.
    TearDown();
  }
}

TEST_F(KivInTest, BlankLinesAreSkippedOnRequest) {
  open(" \t\nc\n");
  EXPECT_EQ(std::vector<std::string>{"c"}, readAll(false, true));
}

TEST_F(KivInTest, AHeaderLineStopsTheReaderAndIsReadNextTime) {
  open("1 2\n#>i x\n");
  KivString line;
  EXPECT_TRUE(in->readString(line, true));
  EXPECT_STREQ("1 2", line.c_str());
  // False comes with "#>i" in line, which tells a header from the end of input. The header itself
  // stays unread, so the next plain read returns it whole.
  EXPECT_FALSE(in->readString(line, true));
  EXPECT_STREQ("#>i", line.c_str());
  EXPECT_TRUE(in->readString(line));
  EXPECT_STREQ("#>i x", line.c_str());
}

TEST_F(KivInTest, AHeaderSplitBetweenTwoBlocksIsStillSeen) {
  // The letters and the line break take BufferSize - 1 bytes, which leaves "#" as the last byte of
  // the block and ">" as the first of the next. The reader must fetch more before it can judge.
  std::string text(KivIn::BufferSize - 2, 'a');
  text += "\n#>i x\n";  // the "#" is the last byte of the first block
  open(text);
  KivString line;
  EXPECT_TRUE(in->readString(line, true));
  EXPECT_EQ(KivIn::BufferSize - 2, line.length());
  EXPECT_FALSE(in->readString(line, true));
  EXPECT_STREQ("#>i", line.c_str());
  EXPECT_TRUE(in->readString(line));
  EXPECT_STREQ("#>i x", line.c_str());
}

TEST_F(KivInTest, MultiLineKeepsLineBreaksInsideQuotes) {
  // The two empty lines in front are dropped in this mode, and the break between the quotes
  // becomes part of the first result.
  open("\n\nx \"a\nb\" y\nz");
  EXPECT_EQ((std::vector<std::string>{"x \"a\nb\" y", "z"}), readAll(false, false, true));
}

TEST_F(KivInTest, CommentsAreDroppedOutsideQuotes) {
  // A comment behind data leaves the blank before it in place, while a line that is all comment
  // yields nothing, not even an empty line. "#" inside quotes is data and "#>" starts a header, so
  // both survive.
  open("1 2 # note\n# whole line\n3 \"#4\"\n#>h\n");
  in->dropComments = true;
  EXPECT_EQ((std::vector<std::string>{"1 2 ", "3 \"#4\"", "#>h"}), readAll());
}

TEST_F(KivInTest, ReadChAndReadIntoStringDropComments) {
  // The comment goes together with its line break, so "a" and "b" join.
  open("a#x\nb#>c");
  in->dropComments = true;
  KivString text;
  EXPECT_TRUE(in->readIntoString(text));
  EXPECT_STREQ("ab#>c", text.c_str());
  EXPECT_FALSE(in->readIntoString(text));
}

TEST_F(KivInTest, EndOfTransmissionEndsNonRawReads) {
  // Two literals, because in a single one the escape would take the b as a further hex digit. A
  // non-raw read stops at byte 4 and leaves it in place, so repeating it fails again; the raw read
  // then fetches it.
  open("a\x04" "b");
  char c;
  EXPECT_TRUE(in->readChar(c));
  EXPECT_EQ('a', c);
  EXPECT_FALSE(in->readChar(c));
  EXPECT_FALSE(in->readChar(c));  // not consumed
  EXPECT_TRUE(in->readChar(c, 1));
  EXPECT_EQ(4, c);
}

TEST_F(KivInTest, DelimitedAndZeroTerminatedReads) {
  // The length is given because the text contains a zero byte, at which the constructor would
  // otherwise stop. The ";" is consumed without being returned, so the next read starts at "c".
  open(std::string("ab;cd\0ef", 8));
  KivString text;
  EXPECT_TRUE(in->readString(";", text));
  EXPECT_STREQ("ab", text.c_str());
  text = "";
  EXPECT_TRUE(in->readString0(text));
  EXPECT_STREQ("cd", text.c_str());
}

// A source of endless bytes without a line break; the interrupt comes
// once `interruptAfter` bytes were read. It ends at `cap` bytes, so that a
// reader that never looks at the interrupt still stops.
struct EndlessLine {
  static long delivered, interruptAfter, cap;
  static int read(int, void* buffer, int count) {
    if (delivered >= cap) return 0;
    memset(buffer, 'x', static_cast<size_t>(count));
    delivered += count;
    // Raised from inside the read, so its arrival depends on the byte count and not on timing.
    if (delivered >= interruptAfter) sigQuit = 1;
    return count;
  }
};
long EndlessLine::delivered, EndlessLine::interruptAfter, EndlessLine::cap;

TEST(KivInEndless, AnInterruptEndsALineThatNeverEnds) {
  for (bool multiLine : {false, true}) {
    KivIn in(-1, 0, false);
    in.readRoutine = EndlessLine::read;
    EndlessLine::delivered = 0;
    EndlessLine::interruptAfter = 1 << 20;
    EndlessLine::cap = 64 << 20;
    KivString line;
    bool read = in.readString(line, false, true, multiLine);
    // The flag is process-wide and is cleared before the checks, so that it does not cut later
    // reads short.
    sigQuit = 0;
    EXPECT_FALSE(read) << multiLine;
    EXPECT_EQ(0, line.length()) << multiLine;
    // The reader may look at the flag at intervals, so it gets 65536 bytes and one buffer beyond
    // the first 1 << 20. Ignoring the flag would run on to the cap of 64 << 20.
    EXPECT_LE(EndlessLine::delivered, EndlessLine::interruptAfter + 65536 + KivIn::BufferSize) << multiLine;
  }
}

TEST(KivInFile, AMissingFileEndsAtOnce) {
  KivIn in("/nonexistent/file", 1, true);
  EXPECT_EQ(-1, in.fd);
  KivString line;
  EXPECT_FALSE(in.readString(line));
}

// An unpacker that hands over a temporary file of its own.
std::string madeTemp;
// Takes over the descriptor it is given: it closes that one and returns another, rewound so that
// reading begins at the first byte. The name goes back through tempName, and the stream is
// expected to remove that file.
int fakeUnzip(char const*, int fd, KivString& tempName, Interpreter*) {
  char name[] = "/tmp/kiv_tmp_files_XXXXXX";
  int out = mkstemp(name);
  EXPECT_EQ(8, write(out, "unpacked", 8));
  lseek(out, 0, SEEK_SET);
  close(fd);
  madeTemp = name;
  tempName = name;
  return out;
}

TEST(KivInFile, UnpackedInputIsReadAndItsTemporaryFileRemoved) {
  char path[] = "/tmp/kivin_zipXXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(2, write(fd, "\x1f\x8b", 2));
  close(fd);
  UnzipRoutine saved = checkUnzipRoutine;
  checkUnzipRoutine = fakeUnzip;
  {
    KivIn in(path, 0, true);
    KivString line;
    EXPECT_TRUE(in.readString(line));
    EXPECT_STREQ("unpacked", line.c_str());
    // Set after unpacking although 0 was passed above, because the stream now holds the unpacker's
    // descriptor.
    EXPECT_EQ(1, in.closeOnDestroy);
    EXPECT_EQ(0, access(madeTemp.c_str(), F_OK));
  }
  checkUnzipRoutine = checkUnzipPassThrough;
  // The stream was destroyed at the end of the scope, and its temporary file must be gone with it.
  EXPECT_NE(0, access(madeTemp.c_str(), F_OK));
  {
    KivIn in(path, 1, true);  // the pass-through reads the file itself
    KivString line;
    EXPECT_TRUE(in.readString(line));
    EXPECT_EQ(2, line.length());
    EXPECT_EQ(0, in.tempFile.length());
  }
  checkUnzipRoutine = saved;
  unlink(path);
}

}  // namespace

namespace {

// A pseudo-terminal in raw mode: the pager's terminal test passes on the
// slave side and what was written can be read back from the master side.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw;
    tcgetattr(slave, &raw);
    // Without raw mode the terminal would turn a line feed into carriage return and line feed on
    // output, and the text read from the master side would not match.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // Questions are answered on standard input: the terminal stands there too.
    savedIn = dup(0);
    dup2(slave, 0);
  }
  void TearDown() override {
    sessionOptionFlags = nullptr;
    dup2(savedIn, 0);
    close(savedIn);
    close(slave);
    close(master);
  }
  std::string shown() {
    std::string text;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    // Waits up to 50 ms for a further piece and takes silence as the end, since a plain read on
    // the open terminal would block.
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  int master = -1, slave = -1, savedIn = -1;
};

int batchSession() { return SessionBatch; }

TEST_F(TerminalTest, PagingStartsOnlyOnAnUncapturedTerminalWithoutOptions) {
  KivOut out(slave);
  out.startMore();
  EXPECT_EQ(1, out.moreOn);
  out.stopMore();
  EXPECT_EQ(0, out.moreOn);

  sessionOptionFlags = batchSession;
  // The batch option alone refuses paging, although the terminal is the same one that was accepted
  // above.
  out.startMore();
  EXPECT_EQ(0, out.moreOn);
  sessionOptionFlags = nullptr;

  // Nobody could answer the questions without a terminal on standard input.
  int null = open("/dev/null", O_RDONLY);
  // Replaces standard input for the rest of this test; TearDown brings back the saved descriptor.
  dup2(null, 0);
  close(null);
  out.startMore();
  EXPECT_EQ(0, out.moreOn);
}

TEST_F(TerminalTest, APendingSearchIsReportedWhenPagingStops) {
  KivOut out(slave);
  out.startMore();
  // Set directly to mark a search still under way; stopMore must end it and tell the user on the
  // terminal that nothing was found.
  out.moreSearching = true;
  out.stopMore();
  EXPECT_FALSE(out.moreSearching);
  EXPECT_EQ("Pattern not found\n", shown());
}

}  // namespace
