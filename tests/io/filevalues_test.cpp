// File types and directory masks, file values and the scrambling of files.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "arrays/sarrayvalues.h"
#include "foundation/cr_func.h"
#include "foundation/exceptions.h"
#include "foundation/pendingwrites.h"
#include "io/filevalues.h"
#include "io_fixture.h"
#include "io/kivfile.h"
#include "objects/functionvalues.h"
#include "values/logvalues.h"
#include "vocabulary/vocabulary.h"

namespace {

// Checks file values against real files: each test works in its own new directory under /tmp,
// wraps open descriptors in reference-counted FileValues, and compares what the value reports with
// the bytes that readAll finds through a separate stream. The fixture holds one reference to each
// value in files and drops it before the directory is removed and before the session ends. Bytes
// written through a value may still be held in memory, so a test that reads the file back first
// passes a point that hands them over. The later handler fixture adds a class instance and puts it
// on the object stack for each call.
class FileTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    char tmpl[] = "/tmp/kiv_filetest_XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl has to be a writable array and dir may
    // be copied from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Releasing a value can still write held bytes and close its descriptor, so this comes before
    // the directory is deleted and before the base class deletes the shell.
    for (FileValue* f : files) f->release();
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    IoTest::TearDown();
  }
  std::string path(char const* name) { return dir + "/" + name; }
  // A file value on a new file holding the bytes, read and written.
  FileValue* fileWith(std::string const& bytes, char const* name = "f") {
    // The stream is closed when writeAll returns, so the descriptor opened next starts at offset 0
    // of a complete file. Reusing a name cuts the existing file short, also for an earlier value
    // still open on it.
    writeAll(path(name), bytes);
    auto* f = new FileValue(open(path(name).c_str(), O_RDWR));
    // This reference belongs to the files list. A test that releases the value itself must first
    // take it off the list.
    f->incRef();
    files.push_back(f);
    return f;
  }
  std::string dir;
  std::vector<FileValue*> files;
};

// Lines read up to a delimiter until the end, each shown as "text|".
std::string readAllBy(FileValue* f, std::string const& delimiter) {
  std::string out;
  for (;;) {
    KivString text;
    // Only a negative result ends the loop. An empty line gives 0 and still adds its bar, so
    // "one\n\nlast" comes out as "one||last|".
    if (f->Read(KivString(delimiter.data(), int(delimiter.size())), text) < 0) break;
    out += std::string(text.c_str(), size_t(text.length())) + "|";
  }
  return out;
}

TEST_F(FileTest, Masks) {
  // An opening bracket makes a mask only when a closing one follows: "x[ab]" is a mask and "x[ab"
  // is not. In "x[a*b" the star stands behind an unclosed bracket and does not count either.
  struct Case {
    char const* name;
    bool mask;
  } const cases[] = {{"*.c", true},  {"a?c", true},    {"x[ab]", true}, {"plain", false},
                     {"x[ab", false}, {"x[a*b", false}, {"", false}};
  for (Case const& c : cases) EXPECT_EQ(isMask(c.name), c.mask) << c.name;
}

TEST_F(FileTest, SplitDirWithMask) {
  struct Case {
    char const *path, *dir, *mask;
    bool ok;
  } const cases[] = {{"*.c", ".", "*.c", true},         {"src", "src", "*", true},
                     {"/*.c", "/", "*.c", true},        {"/usr", "/usr", "*", true},
                     {"/usr/lib", "/usr/lib", "*", true}, {"/usr/lib/", "/usr/lib", "*", true},
                     {"/", "/", "*", true},             {"/usr/include/*.h", "/usr/include", "*.h", true},
                     {"", "", "", false}};
  for (Case const& c : cases) {
    KivString d, m;
    EXPECT_EQ(splitDirWithMask(KivString(c.path), d, m), c.ok) << c.path;
    EXPECT_STREQ(d.c_str(), c.dir) << c.path;
    EXPECT_STREQ(m.c_str(), c.mask) << c.path;
  }
}

TEST_F(FileTest, FileTypes) {
  writeAll(path("plain"), "x");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  // The link points to a directory and is expected to be reported as one, so the type is that of
  // the target and not of the link.
  ASSERT_EQ(symlink(path("sub").c_str(), path("link").c_str()), 0);
  struct Case {
    std::string path;
    int type;
  } const cases[] = {{path("plain"), FT_FILE},   {path("sub"), FT_DIRECTORY}, {path("link"), FT_DIRECTORY},
                     {path("fifo"), FT_FIFO},    {"/dev/null", FT_CHARDEVICE}, {path("missing"), FT_UNKNOWN},
                     {"stdout", FT_STDOUT},      {"stderr", FT_STDERR}};
  for (Case const& c : cases) EXPECT_EQ(getFileType(c.path.c_str()), c.type) << c.path;
  // "stdin" names standard input even while a file of that name exists.
  char saved[4096];
  // The bare name "stdin" can only meet a real file in the current directory, so the test moves
  // there. The current directory belongs to the whole process and is put back before TearDown
  // removes the folder.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  writeAll("stdin", "a file");
  EXPECT_EQ(getFileType("stdin"), FT_STDIN);
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(FileTest, DirectoriesWithMasks) {
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  for (char const* n : {"a.txt", "b.txt", "c.dat"}) writeAll(path("d/") + n, "x");
  EXPECT_TRUE(isDirWithMask(KivString(path("d").c_str())));
  EXPECT_TRUE(isDirWithMask(KivString(path("d/*.none").c_str())));
  EXPECT_FALSE(isDirWithMask(KivString(path("nodir/*.txt").c_str())));
  EXPECT_FALSE(isDirWithMask(KivString(path("d/a.txt").c_str())));
  EXPECT_FALSE(isDirWithMask(KivString("")));

  struct Case {
    char const* mask;
    std::set<std::string> names;
  } const cases[] = {{"*", {"a.txt", "b.txt", "c.dat"}}, {"*.txt", {"a.txt", "b.txt"}}, {"*.none", {}}};
  for (Case const& c : cases) {
    // An existing directory with no fitting name gives an empty list, while a missing directory
    // gives null and a message, so callers can tell the two apart.
    Value* list = ReadDirectory(KivString(path("d").c_str()), KivString(c.mask), in);
    ASSERT_NE(list, nullptr);
    keep(list);
    auto* s = static_cast<SarrayValue*>(list);
    // Directory entries come in no fixed order, so the names are compared as a set.
    std::set<std::string> got;
    for (int i = 0; i < s->count(); ++i) got.insert(s->item(i).c_str());
    EXPECT_EQ(got, c.names) << c.mask;
  }
  EXPECT_EQ(ReadDirectory(KivString(path("nodir").c_str()), KivString("*"), in), nullptr);
  EXPECT_NE(output().find("dir not found"), std::string::npos);
}

TEST_F(FileTest, ReadUpToDelimiters) {
  std::string across(FILE_BUFFER_SIZE - 2, 'x');
  // For "aaab" and "aab" the third 'a' breaks the match after two bytes, yet the last two 'a's
  // already begin a new one that 'b' completes, leaving "a". A search that restarted from nothing
  // at the mismatch would miss it. A delimiter at the very end adds no empty line, and a partial
  // delimiter there stays in the text.
  struct Case {
    std::string bytes, delimiter, lines;
  } const cases[] = {
      {"one\n\nlast", "\n", "one||last|"},
      {"one\n", "\n", "one|"},
      {"a\r\nb", "\r\n", "a|b|"},
      {"aaab", "aab", "a|"},             // found after an overlapping beginning
      {"xyzab", "abc", "xyzab|"},         // the beginning ends the file
      {"abc", "", "a|b|c|"},             // one byte at a time
      {across + "\r\nrest", "\r\n", across + "|rest|"},  // across a refill
      {"", "\n", ""},
  };
  // Each case rewrites the same file "f" under the values of earlier cases. That is harmless here
  // because those were read to their end before the next case starts.
  for (Case const& c : cases) EXPECT_EQ(readAllBy(fileWith(c.bytes), c.delimiter), c.lines) << c.delimiter;

  FileValue* f = fileWith("text");
  KivString text;
  // A delimiter one byte over the limit is refused with -1 and a message, and nothing is consumed:
  // the next read, with a delimiter of just the permitted length that never occurs, still returns
  // all 4 bytes of "text".
  EXPECT_EQ(f->Read(KivString(std::string(MAX_FILE_DELIMITER + 1, 'd').c_str()), text), -1);
  EXPECT_NE(output().find("delimiter"), std::string::npos);
  EXPECT_EQ(f->Read(KivString(std::string(MAX_FILE_DELIMITER, 'd').c_str()), text), 4);
}

TEST_F(FileTest, ReadByCount) {
  FileValue* f = fileWith("0123456789");
  KivString text;
  // Counts of zero or less are refused before anything is read, which the position of 0 confirms.
  EXPECT_EQ(f->Read(text, 0), -1);
  EXPECT_EQ(f->Read(text, -3), -1);
  EXPECT_EQ(f->Position(), 0);
  EXPECT_EQ(f->Read(text, 7), 7);
  KivString rest;
  // After 7 of 10 bytes, a request for 5 returns the 3 that are left. Only the next read, with
  // nothing left at all, gives -1, so a short count alone does not signal the end.
  EXPECT_EQ(f->Read(rest, 5), 3);
  EXPECT_STREQ(rest.c_str(), "789");
  EXPECT_EQ(f->Read(rest = KivString(), 5), -1);
}

// An interrupt ends a line at the end of the block in hand.
TEST_F(FileTest, AnInterruptEndsALineAtTheBlockInHand) {
  FileValue* f = fileWith(std::string(4 * FILE_BUFFER_SIZE, 'x'));
  KivString first, rest;
  // Reading one byte brings the first block into the buffer and leaves FILE_BUFFER_SIZE - 1 bytes
  // in hand, which is what the interrupted read below has to return.
  ASSERT_EQ(f->Read(first, 1), 1);
  sigQuit = 1;
  int n = f->Read('\n', rest);
  // The flag is global and would cut later reads short as well. Once it is cleared, the next read
  // runs over the other three blocks to the end of the file, so the interrupt lost no bytes.
  sigQuit = 0;
  EXPECT_EQ(n, FILE_BUFFER_SIZE - 1);
  EXPECT_EQ(f->Read('\n', rest = KivString()), 3 * FILE_BUFFER_SIZE);
}

TEST_F(FileTest, Seeks) {
  struct Case {
    int64_t offset;
    fSeekType origin;
    int64_t result;
  } const cases[] = {{0, FSEEK_LINE, 0}, {1, FSEEK_LINE, 0}, {2, FSEEK_LINE, 2}, {3, FSEEK_LINE, 4},
                     {4, FSEEK_LINE, -1}, {0, FSEEK_END, 4},  {-1, FSEEK_END, 3}, {2, FSEEK_START, 2}};
  FileValue* f = fileWith("a\nb\n");
  // All cases run on one value in turn, so a result must not depend on where the previous seek,
  // even the failed one, left the file.
  for (Case const& c : cases) EXPECT_EQ(f->Seek(c.offset, c.origin), c.result) << c.offset << " " << c.origin;
  EXPECT_NE(output().find("Seek: string not found"), std::string::npos);
  EXPECT_EQ(f->Seek(0, fSeekType(7)), -1);
}

TEST_F(FileTest, WritesGoToTheLogicalPosition) {
  FileValue* f = fileWith("first\nsecond\nthird\n");
  KivString line;
  // Filling the buffer moves the system's offset past the 6 bytes of "first\n" that the caller has
  // consumed. The write has to land at 6, the place the caller sees, and not where the system
  // stopped reading.
  ASSERT_EQ(f->Read(KivString("\n"), line), 5);
  EXPECT_EQ(f->Position(), 6);
  EXPECT_EQ(f->Write("SECOND", 6), 6);
  // The size stays 6 + 7 + 6 = 19 because "SECOND" replaces as many bytes as it has. Asking for
  // the length also hands the held bytes to the system, which the comparison below relies on.
  EXPECT_EQ(f->Length(), 19);
  EXPECT_EQ(readAll(path("f")), "first\nSECOND\nthird\n");
}

TEST_F(FileTest, CopyRunsInBlocks) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += char('a' + i % 26);
  FileValue* source = fileWith("head\n" + big, "source");
  FileValue* target = fileWith("", "target");
  KivString line;
  // Reading the first line leaves later bytes of the source in its buffer. The copy must start
  // with those and then go on from the descriptor, or the beginning of big would be missing.
  source->Read(KivString("\n"), line);
  EXPECT_EQ(target->Write(source), int64_t(big.size()));
  // The target may still hold the tail of the copy, and readAll sees only what the system has.
  flushPendingWrites();
  EXPECT_EQ(readAll(path("target")), big);
}

// Writes to a regular file may be held; every point where the file or
// another reader could look hands them to the system first.
TEST_F(FileTest, HeldWritesReachTheFileAtEachFlushPoint) {
  struct Case {
    char const* name;
    std::function<void(FileValue*)> look;
  };
  // The file has 10 + 1 + 2 = 13 bytes, and "ABC" overwrites the first three, so the position is 3
  // and the size stays 13. Each action must first hand over the held bytes and then give its own
  // result; the read, for example, asks for 100 bytes and gets the 10 that follow position 3.
  Case const cases[] = {
      {"seek", [](FileValue* f) { EXPECT_EQ(f->Seek(0, FSEEK_END), 13); }},
      {"position", [](FileValue* f) { EXPECT_EQ(f->Position(), 3); }},
      {"size", [](FileValue* f) { EXPECT_EQ(f->Length(), 13); }},
      {"date", [](FileValue* f) { releaseValue(f->FileDate()->incRef()); }},
      {"read", [](FileValue* f) {
         KivString rest;
         EXPECT_EQ(f->Read(rest, 100), 10);
         EXPECT_STREQ(rest.c_str(), "3456789\nab");
       }},
      {"sync", [](FileValue* f) { EXPECT_TRUE(f->Sync("Write")); }},
      {"copy", [](FileValue* f) { releaseValue(f->makeCopy()->incRef()); }},
      {"close", [](FileValue* f) { EXPECT_EQ(f->Close(), 0); }},
      {"flushPendingWrites", [](FileValue*) { flushPendingWrites(); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    FileValue* f = fileWith("0123456789\nab", c.name);
    ASSERT_EQ(f->Write("ABC", 3), 3);
    // Nothing else stands between the write and readAll, so if the bytes arrive, it is this one
    // action that sent them.
    c.look(f);
    EXPECT_EQ(readAll(path(c.name)), "ABC3456789\nab");
  }
}

TEST_F(FileTest, HeldWritesReachTheFileWhenTheValueGoes) {
  FileValue* f = fileWith("", "gone");
  ASSERT_EQ(f->Write("kept\n", 5), 5);
  // The value was pushed last, so this takes it off the list; otherwise TearDown would release it
  // a second time. The release that follows drops its only reference.
  files.pop_back();
  f->release();
  EXPECT_EQ(readAll(path("gone")), "kept\n");
}

// A process that ends without closing its files leaves their bytes behind.
TEST_F(FileTest, HeldWritesReachTheFileAtProcessExit) {
  std::string name = path("exit");
  // The child opens the file without O_CREAT, so it must exist before the fork.
  writeAll(name, "");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto* f = new FileValue(open(name.c_str(), O_WRONLY));
    f->incRef();
    f->Write("at exit\n", 8);
    // std::exit runs exit handlers and static destructors, which _exit would skip, and the held
    // bytes have no other way out because the value is neither closed nor released. It also keeps
    // the child from running on into the remaining tests.
    std::exit(0);
  }
  int status = 0;
  // Waiting for the child makes sure its exit work is finished before the file is read.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(readAll(name), "at exit\n");
}

// Large writes, pipes and read-only files are never held: a pipe's reader
// sees each write at once, and a write to a read-only file fails at once.
TEST_F(FileTest, WritesThatAreNotHeld) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto* p = new FileValue(ends[1]);
  p->incRef();
  files.push_back(p);
  ASSERT_EQ(p->Write("now", 3), 3);
  char got[4] = {};
  // This read blocks until bytes arrive, so a write that was held back would show as a hang here
  // and not as a failed comparison.
  ASSERT_EQ(::read(ends[0], got, 3), 3);
  EXPECT_STREQ(got, "now");
  // Only the reading end is the test's to close; the value owns the writing end and goes in
  // TearDown. By then nothing may be waiting for the pipe, since writing to a pipe without a
  // reader raises SIGPIPE.
  close(ends[0]);

  writeAll(path("ro"), "x");
  auto* r = new FileValue(open(path("ro").c_str(), O_RDONLY));
  r->incRef();
  files.push_back(r);
  r->report = false;
  EXPECT_EQ(r->Write("no", 2), -1);

  FileValue* big = fileWith("", "big");
  // A write of exactly one buffer size already counts as large: it is in the file without any
  // flush.
  std::string block(size_t(FILE_BUFFER_SIZE), 'b');
  ASSERT_EQ(big->Write(block.data(), int64_t(block.size())), int64_t(block.size()));
  EXPECT_EQ(readAll(path("big")), block);
}

// Many small writes, then reads and writes in turn on one value.
TEST_F(FileTest, HeldWritesMixWithReadsAndSeeks) {
  FileValue* f = fileWith("", "mix");
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    ASSERT_EQ(f->Write(line.data(), int64_t(line.size())), int64_t(line.size()));
    expected += line;
  }
  ASSERT_EQ(f->Seek(0, FSEEK_START), 0);
  KivString first;
  // The first line takes 7 bytes with its newline, so the next write covers bytes 7 to 10, the
  // word "line" of the second line. The read after it continues at 11 and finds " 1".
  ASSERT_EQ(f->Read(KivString("\n"), first), 6);
  EXPECT_STREQ(first.c_str(), "line 0");
  ASSERT_EQ(f->Write("LINE", 4), 4);
  KivString second;
  ASSERT_EQ(f->Read(KivString("\n"), second), 2);
  EXPECT_STREQ(second.c_str(), " 1");
  // The overwriting kept the length, so the end is still where the appended lines left it.
  ASSERT_EQ(f->Seek(0, FSEEK_END), int64_t(expected.size()));
  ASSERT_EQ(f->Write("end\n", 4), 4);
  expected.replace(7, 4, "LINE");
  // Close has to write out the held "end\n" before it closes, so its result also covers that last
  // write.
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(readAll(path("mix")), expected + "end\n");
}

TEST_F(FileTest, CloseDatesTextsAndCopies) {
  for (int fd = 0; fd <= 2; ++fd) {
    FileValue standard(fd);
    // Closing a value on descriptor 0, 1 or 2 reports success but leaves the descriptor open, as
    // fcntl confirms; it would fail with -1 on a closed one. Otherwise a script could cut off the
    // input and output of the whole process.
    EXPECT_EQ(standard.Close(), 0);
    EXPECT_EQ(standard.descriptor, fd);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  // A value without a file can still be closed and asked for its date: closing succeeds, no buffer
  // is made and the date is a null value.
  FileValue none(-1);
  EXPECT_EQ(none.Close(), 0);
  EXPECT_EQ(none.buffer, nullptr);
  Value* date = keep(none.FileDate());
  EXPECT_EQ(date->type, '0');
  EXPECT_STREQ(none.asString(nullptr, nullptr).c_str(), "\"private member\"");
  EXPECT_TRUE(none.WrongDescriptor("Read"));
  EXPECT_NE(output().find("Read: bad file descriptor"), std::string::npos);

  FileValue* f = fileWith("abc");
  Value* copy = keep(f->makeCopy());
  auto* c = static_cast<FileValue*>(copy);
  EXPECT_NE(c->descriptor, f->descriptor);
  KivString one;
  c->Read(one, 1);
  c->Seek(2, FSEEK_START);
  EXPECT_EQ(f->Position(), 2);  // both share one offset
  // Closing the copy closes only its own descriptor. The original still works, which its date of
  // type 'd' shows; a closed file would give the null type seen above.
  EXPECT_EQ(c->Close(), 0);
  EXPECT_EQ(keep(f->FileDate())->type, 'd');
}

// The scrambler over a whole text in the blocks Crypt uses.
std::string scrambled(std::string text, char const* pass) {
  unsigned char table[256], pairs[94];
  int offset = 0, step = 0;
  // The tables and the starting state are made once for the whole text. Setting them up again for
  // each block would start the sequence over and give other bytes than one run through the file.
  crit(table, pairs, pass, offset, step);
  for (size_t at = 0; at < text.size(); at += CRYPT_BLOCK) {
    int n = int(std::min(text.size() - at, size_t(CRYPT_BLOCK)));
    crbf(&text[at], n, offset, step, table, pairs);
  }
  return text;
}

TEST_F(FileTest, CryptMatchesTheScramblerAndRestores) {
  std::string text;
  // Since 7 and 95 have no common factor, the text runs through all 95 printable characters, from
  // 32 to 126, before it repeats.
  for (int i = 0; i < 25000; ++i) text += char(32 + (i * 7) % 95);
  FileValue* f = fileWith(text, "plain");
  KivString skipped;
  f->Read(skipped, 100);  // the whole file is scrambled, not the rest
  int error = 0;
  ASSERT_EQ(cryptFile(f, KivString(path("plain.e").c_str()), "phrase", error), CRYPT_DONE);
  std::string once = readAll(path("plain.e"));
  EXPECT_EQ(once, scrambled(text, "phrase"));
  EXPECT_NE(once, text);
  // Scrambling has no separate reverse: the same phrase applied to the scrambled bytes gives back
  // the text.
  FileValue* g = fileWith(once, "again.e");
  ASSERT_EQ(cryptFile(g, KivString(path("again").c_str()), "phrase", error), CRYPT_DONE);
  EXPECT_EQ(readAll(path("again")), text);
  struct stat st;
  ASSERT_EQ(stat(path("again").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022, for example, the new file is expected to have mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0664 & ~mask);
}

// Only the files named remain in the test directory.
void expectOnly(std::string const& dir, std::set<std::string> const& names) {
  std::set<std::string> found;
  for (std::string const& n : names) (void)n;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) found.insert(e->d_name);
  closedir(d);
  EXPECT_EQ(found, names);
}

TEST_F(FileTest, CryptFailuresKeepTheSource) {
  writeAll(path("src"), "source text");
  // Reading a directory descriptor fails.
  auto* unreadable = new FileValue(open(dir.c_str(), O_RDONLY));
  files.push_back(static_cast<FileValue*>(unreadable->incRef()));
  int error = 0;
  EXPECT_EQ(cryptFile(unreadable, KivString(path("src.e").c_str()), "p", error), CRYPT_READ);
  EXPECT_EQ(error, EISDIR);
  // A failed run must leave neither an unfinished target nor a temporary file behind.
  expectOnly(dir, {"src"});

  // A file size limit makes the writing fail.
  std::string big(3 * CRYPT_BLOCK, 'q');
  FileValue* f = fileWith(big, "big");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered, so the process may raise it again afterwards. With room for
  // one block out of three, a later block fails to be written.
  struct rlimit small = saved;
  small.rlim_cur = CRYPT_BLOCK;
  // The default action of SIGXFSZ ends the process. When it is ignored, the write fails with
  // EFBIG, which cryptFile can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  CryptResult r = cryptFile(f, KivString(path("big.e").c_str()), "p", error);
  // The limit holds for every file the process writes, so it is lifted before the checks run.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(r, CRYPT_WRITE);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(readAll(path("big")), big);
  expectOnly(dir, {"src", "big"});

  EXPECT_EQ(cryptFile(f, KivString(path("nodir/x.e").c_str()), "p", error), CRYPT_CREATE);
}

TEST_F(FileTest, Geinar) {
  registerFileClasses(shell);
  ClassValue* cls = shell->classAt(vtFile);
  ASSERT_NE(cls, nullptr);
  Value* inst = keep(cls->makeInstance(in, 0, RW_DEFAULT));
  // The outputs start with values that the instance does not hold, so the checks below show
  // whether geinar really stored something.
  KivString name("unchanged");
  int flag = -1;
  Value* v = nullptr;
  double d = 0;
  // The letter states the type the caller expects. The result is 0, with the output untouched,
  // when the member has another type, and it is 0 too when there is no such member or no instance.
  EXPECT_EQ(geinar(inst, "name", in, "s", &name), 1);
  EXPECT_STREQ(name.c_str(), "");
  EXPECT_EQ(geinar(inst, "ok", in, "l", &flag), 1);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(geinar(inst, "ok", in, "s", &name), 0);  // wrong type: left alone
  EXPECT_EQ(geinar(inst, "fobj", in, "F", &v), 1);
  EXPECT_NE(dynamic_cast<FileValue*>(v), nullptr);
  EXPECT_EQ(geinar(inst, "type", in, "p", &v), 1);
  EXPECT_EQ(geinar(inst, "name", in, "d", &d), 0);
  EXPECT_EQ(geinar(inst, "name", in, "x", &v), 1);  // outside the table
  EXPECT_EQ(geinar(inst, "missing", in, "s", &name), 0);
  EXPECT_EQ(geinar(nullptr, "name", in, "s", &name), 0);
}

}  // namespace

namespace {

// The handlers of the class file called directly, with an instance on top
// of the object stack as a method call leaves it.
class FileHandlerTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    registerFileClasses(shell);
    inst = keep(shell->classAt(vtFile)->makeInstance(in, 0, RW_DEFAULT));
    // Drops whatever the set-up printed, so that a test sees only the output of its own calls.
    output();
  }
  Value* call(BuildFunction handler, std::vector<Value*> args) {
    // The stack gets a reference of its own, which is given back after the call, so inst survives
    // any number of calls. The result is returned as the handler left it; tests that go on using
    // it pass it to keep.
    in->objectStack->push(inst->incRef());
    Value* r = handler(int(args.size()), args.data(), in);
    releaseValue(in->objectStack->pop());
    return r;
  }
  bool field(char const* name) {
    // A member that is missing or not logical also reads as false, so only a true result proves
    // that the member exists.
    Value* v = static_cast<ClassInstanceValue*>(inst)->getAt(name);
    return v && v->type == 'l' && static_cast<LogicalValue*>(v)->value;
  }
  Value* inst = nullptr;
};

TEST_F(FileHandlerTest, RefusedWithoutAnInstance) {
  BuildFunction const handlers[] = {fFile, fFileOpen, fFile_ReadString, fFile_ReadBinary, fFile_Write,
                                    fFile_Seek, fFile_Delete, fFileClose, fFile_MTime, fFile_Match,
                                    fFile_nMatch, fFile_sarray, fFile_Type, fFile_ReadObj, fFile_Pos,
                                    fFile_Length, fFile_Crypt};
  for (BuildFunction h : handlers) {
    // The object stack holds no instance here, and the arguments are a null pointer, so each
    // handler must notice the missing instance before it looks at them. Output is emptied on each
    // round, so every handler has to print its own message.
    EXPECT_EQ(h(0, nullptr, in), in->voidValue);
    EXPECT_NE(output().find("wrong instance of a file"), std::string::npos);
  }
}

TEST_F(FileHandlerTest, ConstructorAndWrongArguments) {
  // A void result means the call was carried out and its success stands in "ok"; a null pointer
  // means the arguments themselves were refused.
  EXPECT_EQ(call(fFile, {}), in->voidValue);
  EXPECT_FALSE(field("ok"));
  EXPECT_EQ(call(fFile, {S("")}), nullptr);  // an empty name: wrong arguments
  EXPECT_FALSE(field("open"));
  std::string name = path("data");
  writeAll(name, "12345678");
  EXPECT_EQ(call(fFile, {S(name.c_str())}), in->voidValue);
  EXPECT_TRUE(field("ok"));
  EXPECT_TRUE(field("open"));
  EXPECT_EQ(call(fFile_Write, {I(3)}), nullptr);
  EXPECT_EQ(call(fFile_ReadString, {I(3)}), nullptr);
  EXPECT_EQ(call(fFile_Match, {I(3)}), nullptr);
  EXPECT_EQ(call(fFile_ReadObj, {S("x")}), nullptr);
  // The four refused calls above consumed nothing, so reading starts at the first byte. Of the 8
  // bytes the reads give 5, then 3 with "ok" still true, and then a null value with "ok" false.
  Value* five = keep(call(fFile_ReadBinary, {I(5)}));
  EXPECT_STREQ(five->asString(nullptr, nullptr).c_str(), "12345");
  Value* rest = keep(call(fFile_ReadBinary, {I(5)}));
  EXPECT_STREQ(rest->asString(nullptr, nullptr).c_str(), "678");
  EXPECT_TRUE(field("ok"));
  Value* none = keep(call(fFile_ReadBinary, {I(5)}));
  EXPECT_EQ(none->type, '0');
  EXPECT_FALSE(field("ok"));
  // A path holding a NUL byte names no file.
  Value* cut = keep(new StringValue(KivString((name + std::string(1, '\0') + "x").c_str(), int(name.size()) + 2)));
  // Taken as a C string, this path would end at the NUL byte and open the existing file "data".
  // The whole length has to be looked at to refuse it.
  EXPECT_EQ(call(fFile, {cut}), in->voidValue);
  EXPECT_FALSE(field("open"));
  EXPECT_FALSE(field("ok"));
}

// Lines handed out by an iteration keep their text while anyone holds
// them, however the caller mixes keeping and dropping them.
TEST_F(FileHandlerTest, IteratedLinesStayAsRead) {
  std::string name = path("lines");
  // Longer than one buffer, so this line has to be put together from more than one block.
  std::string longLine(FILE_BUFFER_SIZE + 10, 'x');
  writeAll(name, "one\ntwo\n\nfour\r\n" + longLine + "\nlast");
  EXPECT_EQ(call(fFile, {S(name.c_str())}), in->voidValue);
  auto text = [](Value* v) { return std::string(static_cast<StringValue*>(v)->text.c_str(),
                                                size_t(static_cast<StringValue*>(v)->text.length())); };
  std::vector<Value*> held;
  Value* item = inst->getFirstItem(in);
  std::vector<std::string> seen;
  for (int k = 0; item; ++k) {
    ASSERT_EQ(item->type, 's');
    seen.push_back(text(item));
    Value* current = inst->getCurrentItem(in);
    EXPECT_EQ(text(current), seen.back());
    current->release();
    if (k % 3 == 0) held.push_back(item);  // kept by the caller
    else item->release();                  // dropped, as a loop variable drops it
    item = inst->getNextItem(in);
  }
  std::vector<std::string> const lines = {"one", "two", "", "four\r", longLine, "last"};
  EXPECT_EQ(seen, lines);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(text(held[0]), "one");
  EXPECT_EQ(text(held[1]), "four\r");
  // Past the end, the current item is an empty text and not null, while asking for the next item
  // goes on giving null.
  Value* after = inst->getCurrentItem(in);
  EXPECT_EQ(text(after), "");
  after->release();
  for (Value* v : held) v->release();
  EXPECT_EQ(inst->getNextItem(in), nullptr);
}

}  // namespace

namespace {

TEST_F(FileTest, FilePrototypeSharesItsRecord) {
  auto* cls = new NFileClassValue(KivString("FILEtest"), nullptr, true);
  keep(cls);
  auto* first = static_cast<FileClassInstance*>(keep(cls->makeInstance(in, 0, RW_DEFAULT)));
  EXPECT_EQ(first->data->refs, 1);
  EXPECT_EQ(first->data->descriptor, -1);
  EXPECT_EQ(first->data->buffer, nullptr);
  // A copy shares the record of the original and counts itself in refs; releasing the copy takes
  // the count back from 2 to 1 and leaves the record to the original.
  Value* copy = first->makeCopy();
  copy->incRef();
  EXPECT_EQ(static_cast<FileClassInstance*>(copy)->data, first->data);
  EXPECT_EQ(first->data->refs, 2);
  copy->release();
  EXPECT_EQ(first->data->refs, 1);
  UserClassValue* kid = cls->make_new_subclass("FILEkid", shell->classes);
  keep(kid);
  EXPECT_TRUE(cls->require_make_new_subclass());
  // An instance of the derived class is still a FileClassInstance but gets a record of its own, so
  // two instances do not share one open file.
  auto* derived = dynamic_cast<FileClassInstance*>(keep(kid->makeInstance(in, 0, RW_DEFAULT)));
  ASSERT_NE(derived, nullptr);
  EXPECT_NE(derived->data, first->data);
  EXPECT_NE(kid->getMethod("Open"), nullptr);  // inherited, not its own
  EXPECT_FALSE(kid->is_self_method("Open"));
}

}  // namespace
