/*
 * Checks the text the crash report writers put on a file descriptor and the report that
 * writeCrashLog leaves under HOME. The first tests send single writers through a pipe and compare
 * the exact text. The later ones point HOME at a fresh directory, write a report for a signal
 * number, read it back and search it for the expected parts. HList is shared: the replay test
 * fills and empties it, and the header test expects it empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/kivio.h"
#include "foundation/exceptions.h"

namespace {

// Runs a writer on a pipe and gives what it wrote.
template <class F>
std::string captured(F write) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // The pipe is read only after the writer returns, so the text has to fit the pipe's own buffer;
  // a longer one would block here.
  write(fds[1]);
  // With the write end closed, read returns 0 once the pipe is drained; left open, the loop below
  // would wait forever.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(CrashReportSource, PlainAndNumberedForms) {
  // The line index counts from 0, so 1 marks "b = 2", while the numbered form shows index 0 as
  // #001. A final newline yields one more, empty line, #003 here.
  struct Case {
    char const* source;
    int line;
    bool plain;
    char const* expected;
  } cases[] = {
      {"a = 1\nb = 2\nc", 1, true, "a = 1\nb = 2 # LAST EXECUTED\nc\n"},
      {"a = 1\nb = 2\n", 0, false,
       "\n# Source of CurInstr details ==============\n#001>>\ta = 1\n#002\tb = 2\n#003\t\n"},
      {"x\r\ny", 0, true, "x\r # LAST EXECUTED\ny\n"},
      {"", 0, true, "# Source=NULL\n # LAST EXECUTED\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(captured([&](int fd) { addSourseToReport(fd, c.source, c.line, c.plain); }), c.expected);
  }
}

TEST(CrashReportSource, LongFormattedTextsAreCut) {
  std::string big(5000, 'x');
  std::string out = captured([&](int fd) { addToReportf(fd, "%s", big.c_str()); });
  EXPECT_EQ(out, std::string(999, 'x'));
}

// The report written into a fresh HOME.
std::string reportFor(int sig) {
  char dir[] = "/tmp/kivcrashXXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  char const* oldHome = getenv("HOME");
  // Copied because a later setenv may overwrite the storage getenv points to; afterwards oldHome
  // only tells whether HOME was set.
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir, 1);
  writeCrashLog(sig);
  std::string path = std::string(dir) + "/.kiv/crashlog.kiv";
  std::string report;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) report.append(buffer, n);
    fclose(f);
  }
  // rmdir takes only empty directories, so the file goes first, then .kiv, then its parent.
  remove(path.c_str());
  rmdir((std::string(dir) + "/.kiv").c_str());
  rmdir(dir);
  if (oldHome) setenv("HOME", saved.c_str(), 1);
  return report;
}

TEST(CrashReport, ReplaysTheHistoryUpToTheLastCommand) {
  struct Case {
    char const* lines;
    char const* expected;
  } cases[] = {
      {"x = 1\ny = 2\n", "# HList->count=2\n\nx = 1\ny = 2 # LAST EXECUTED\n"},
      {"x = 1\ncall \"s.kiv\"\n", "# HList->count=2\n\nx = 1\n# call \"s.kiv\"\n"},
  };
  for (Case const& c : cases) {
    // HList can be null before the first putInHistory; emptying it lets each case count its own 2
    // lines.
    if (HList) HList->FreeAll();
    putInHistory(c.lines);
    EXPECT_NE(reportFor(11).find(c.expected), std::string::npos) << c.lines;
  }
  HList->FreeAll();
  EXPECT_NE(reportFor(11).find("# History of commands empty\n\n"), std::string::npos);
}

TEST(CrashReport, WritesHeaderLinesIntoHome) {
  char dir[] = "/tmp/kivcrashXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char const* oldHome = getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir, 1);
  writeCrashLog(8);
  std::string path = std::string(dir) + "/.kiv/crashlog.kiv";
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string report;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) report.append(buffer, n);
  fclose(f);
  // rfind from position 0 can match only at the very start.
  EXPECT_EQ(report.rfind("KIV version 1.70 built ", 0), 0u);
  EXPECT_NE(report.find("\n#FATAL> command line damaged\n# KIV3 Crash report created \""), std::string::npos);
  EXPECT_NE(report.find("# Signal=SIGFPE Ver=\"1.70/i386\" OS=\"linux\" Defines=\"mysql,oracle,int64,fast_alloc\"\n"),
            std::string::npos);
  EXPECT_NE(report.find("# History of commands empty\n\n"), std::string::npos);
  EXPECT_NE(report.find("\n#Please attach the file to your mail to "), std::string::npos);
  remove(path.c_str());
  rmdir((std::string(dir) + "/.kiv").c_str());
  rmdir(dir);
  if (oldHome) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
