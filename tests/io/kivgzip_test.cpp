// Compressed input: files made at test time by gzip, zip and compress, and
// the committed pack and LZH fixtures, unpacked through checkUnzip and
// KivIn; every format cut at every byte and with corrupted bytes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kivio.h"
#include "io/kivgzip.h"
#include "io_fixture.h"

namespace {

std::string& captured() {
  static std::string text;
  return text;
}

int capture(int, void const* data, int length) {
  captured().append(static_cast<char const*>(data), static_cast<size_t>(length));
  return length;
}

// Deterministic text of about `size` bytes: words and numbers in lines.
std::string sampleText(size_t size, unsigned seed = 7) {
  static char const* const words[] = {"alpha", "beta",   "gamma", "delta", "table", "column", "value",
                                      "kiv",   "stream", "null",  "date",  "real",  "archive"};
  std::string text;
  unsigned x = seed;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 13];
    text += (x >> 8) % 7 == 0 ? "\n" : " ";
    if ((x >> 4) % 5 == 0) text += std::to_string((x >> 10) % 100000);
  }
  return text;
}

struct Unpacked {
  bool opened = false;  // a descriptor was given
  bool copied = false;  // it was a temporary copy
  std::string data;
  std::string messages;
};

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedWrite = kivout.writeRoutine;
    kivout.writeRoutine = capture;
    savedReporter = errorReporter;
    errorReporter = nullptr;
    captured().clear();
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    home = here;
    scratch = home + "/scratch_unzip_" + std::to_string(getpid());
    mkdir(scratch.c_str(), 0700);
    ASSERT_EQ(0, chdir(scratch.c_str()));
  }

  void TearDown() override {
    kivout.flush();
    kivout.writeRoutine = savedWrite;
    errorReporter = savedReporter;
    EXPECT_EQ(0, chdir(home.c_str()));
    std::string rm = "rm -rf '" + scratch + "'";
    EXPECT_EQ(0, system(rm.c_str()));
  }

  std::string messages() {
    kivout.flush();
    std::string text = captured();
    captured().clear();
    return text;
  }

  static void run(std::string const& command) { ASSERT_EQ(0, system(command.c_str())) << command; }

  // Temporary copies left in the current directory.
  static int leftCopies() {
    int n = 0;
    DIR* dir = opendir(".");
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name).rfind("kiv_tmp_files_", 0) == 0) ++n;
    closedir(dir);
    return n;
  }

  Unpacked unpack(std::string const& path) { return unpackFrom(path, open(path.c_str(), O_RDONLY)); }

  // The bytes given as a file in memory: the torture loops stay off the disk.
  Unpacked unpackBytes(std::string const& name, std::string const& bytes) {
    int fd = memfd_create(name.c_str(), 0);
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    return unpackFrom(name, fd);
  }

  Unpacked unpackFrom(std::string const& path, int fd) {
    Unpacked result;
    EXPECT_GT(fd, 0);
    KivString temp;
    int got = checkUnzip(path.c_str(), fd, temp, nullptr);
    result.messages = messages();
    result.opened = got >= 0;
    result.copied = temp.length() > 0;
    if (got >= 0) {
      char buffer[65536];
      ssize_t n;
      while ((n = read(got, buffer, sizeof buffer)) > 0) result.data.append(buffer, static_cast<size_t>(n));
      close(got);
    }
    if (result.copied) unlink(temp.c_str());
    EXPECT_EQ(0, leftCopies()) << path;
    return result;
  }

  // Checks that the text unpacks from `path` without a message.
  void expectUnpacks(std::string const& path, std::string const& text) {
    Unpacked u = unpack(path);
    EXPECT_TRUE(u.opened) << path;
    EXPECT_TRUE(u.copied) << path;
    EXPECT_EQ(text, u.data) << path;
    EXPECT_EQ("", u.messages) << path;
  }

  // Checks that the file is read unchanged, with a message containing `message`.
  void expectReadRaw(std::string const& path, std::string const& message) {
    Unpacked u = unpack(path);
    EXPECT_TRUE(u.opened) << path;
    EXPECT_FALSE(u.copied) << path;
    EXPECT_EQ(readAll(path), u.data) << path;
    EXPECT_NE(std::string::npos, u.messages.find(message)) << path << ": " << u.messages;
  }

  void expectFails(std::string const& path, std::string const& message) {
    Unpacked u = unpack(path);
    EXPECT_FALSE(u.opened) << path;
    EXPECT_NE(std::string::npos, u.messages.find(message)) << path << ": " << u.messages;
  }

  // Cuts the file at every byte from `from` and flips every byte from
  // `from`: never a crash; a failure always has a message. A format that
  // knows its length fails on every cut; one with a CRC gives the whole
  // text or fails.
  void tortureFile(std::string const& path, std::string const& text, size_t from, bool length, bool crc) {
    std::string bytes = readAll(path);
    for (size_t cut = from; cut < bytes.size(); ++cut) {
      Unpacked u = unpackBytes("cut", bytes.substr(0, cut));
      if (length) {
        EXPECT_FALSE(u.opened) << path << " cut at " << cut;
      }
      if (!u.opened) {
        EXPECT_NE("", u.messages) << path << " cut at " << cut;
      }
    }
    for (size_t at = from; at < bytes.size(); ++at) {
      std::string bad = bytes;
      bad[at] = static_cast<char>(bad[at] ^ 0x5a);
      Unpacked u = unpackBytes("bad", bad);
      if (!u.opened) {
        EXPECT_NE("", u.messages) << path << " flipped at " << at;
      }
      if (crc && u.opened && u.copied) {
        EXPECT_EQ(text, u.data) << path << " flipped at " << at;
      }
    }
  }

  std::string home, scratch;
  KivOut::WriteRoutine savedWrite;
  ErrorReporter savedReporter;
};

TEST_F(UnzipTest, PlainFileIsReadUnchanged) {
  writeAll("plain.txt", "just text\nand more\n");
  Unpacked u = unpack("plain.txt");
  EXPECT_TRUE(u.opened);
  EXPECT_FALSE(u.copied);
  EXPECT_EQ("just text\nand more\n", u.data);
  EXPECT_EQ("", u.messages);
}

TEST_F(UnzipTest, ShortFileReportsTheEndAndIsReadUnchanged) {
  writeAll("one", "\x1f");
  Unpacked u = unpack("one");
  EXPECT_TRUE(u.opened);
  EXPECT_EQ("\x1f", u.data);
  EXPECT_NE(std::string::npos, u.messages.find("one: unexpected end of file"));
}

TEST_F(UnzipTest, StandardInputIsNeverExamined) {
  KivString temp = "x";
  EXPECT_EQ(0, checkUnzip("stdin", 0, temp, nullptr));
  EXPECT_EQ(0, temp.length());
  EXPECT_EQ("", messages());
}

TEST_F(UnzipTest, GzipWithAndWithoutNameCommentAndExtraField) {
  std::string text = sampleText(5000);
  writeAll("t.txt", text);
  run("gzip -c t.txt > named.gz");
  run("gzip -n -c t.txt > bare.gz");
  expectUnpacks("named.gz", text);
  expectUnpacks("bare.gz", text);
  // Extra field and comment added to the header by hand.
  std::string bare = readAll("bare.gz");
  std::string edited = bare.substr(0, 10);
  edited[3] = static_cast<char>(edited[3] | 0x04 | 0x10);
  edited += std::string("\x05\x00" "ABCDE", 7);
  edited += std::string("a comment\0", 10);
  edited += bare.substr(10);
  writeAll("edited.gz", edited);
  Unpacked u = unpack("edited.gz");
  EXPECT_EQ(text, u.data);
  EXPECT_NE(std::string::npos, u.messages.find("edited.gz: extra field of 5 bytes ignored"));
}

TEST_F(UnzipTest, OnlyTheFirstGzipMemberIsRead) {
  writeAll("a.txt", "first member\n");
  writeAll("b.txt", "second member\n");
  run("gzip -c a.txt > two.gz && gzip -c b.txt >> two.gz");
  Unpacked u = unpack("two.gz");
  EXPECT_TRUE(u.opened);
  EXPECT_EQ("first member\n", u.data);
  EXPECT_NE(std::string::npos, u.messages.find("two.gz has more than one member--rest ignored"));
}

TEST_F(UnzipTest, GzipHeadersThatAreRefusedAreReadRaw) {
  writeAll("t.txt", "refused\n");
  run("gzip -n -c t.txt > base.gz");
  std::string base = readAll("base.gz");
  struct {
    int flags;
    char const* message;
  } const cases[] = {
      {0x20, "f20.gz is encrypted. Hint: find appropriate gunzip and set  FILTER.gz=\"gunzip -c %s\""},
      {0x02, "f02.gz is a a multi-part gzip file. Hint:"},
      {0x40, "f40.gz has flags 0x40. Hint:"},
      {0x80, "f80.gz has flags 0x80. Hint:"},
  };
  for (auto const& c : cases) {
    char name[16];
    snprintf(name, sizeof name, "f%02x.gz", c.flags);
    std::string bytes = base;
    bytes[3] = static_cast<char>(c.flags);
    writeAll(name, bytes);
    expectReadRaw(name, c.message);
  }
  std::string other = base;
  other[2] = 7;  // a method other than deflate: raw, without a message
  writeAll("m7.gz", other);
  Unpacked u = unpack("m7.gz");
  EXPECT_EQ(other, u.data);
  EXPECT_EQ("", u.messages);
}

TEST_F(UnzipTest, GzipCutAndCorrupted) {
  std::string text = sampleText(600, 3);
  writeAll("t.txt", text);
  run("gzip -n -c t.txt > t.gz");
  tortureFile("t.gz", text, 2, true, true);
  writeAll("cut", readAll("t.gz").substr(0, 40));
  expectFails("cut", "cut: unexpected end of file");
  std::string bad = readAll("t.gz");
  bad[bad.size() - 6] ^= 1;  // the CRC
  writeAll("crc.gz", bad);
  expectFails("crc.gz", "crc.gz: invalid compressed data--crc error");
  bad = readAll("t.gz");
  bad[bad.size() - 3] ^= 1;  // the length
  writeAll("len.gz", bad);
  expectFails("len.gz", "len.gz: invalid compressed data--length error");
}

TEST_F(UnzipTest, DeflateStoredAndFixedBlocks) {
  // gzip -1 of incompressible bytes stores them; a short text takes the
  // fixed code.
  std::string noise;
  unsigned x = 1;
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  writeAll("noise", noise);
  run("gzip -1 -n -c noise > noise.gz");
  expectUnpacks("noise.gz", noise);
  writeAll("short", "abcabcabcabc\n");
  run("gzip -n -c short > short.gz");
  expectUnpacks("short.gz", "abcabcabcabc\n");
}

TEST_F(UnzipTest, ZipEntries) {
  std::string text = sampleText(4000);
  writeAll("t.txt", text);
  writeAll("u.txt", "second entry\n");
  run("zip -q deflated.zip t.txt");
  run("zip -q -0 stored.zip t.txt");
  run("zip -q -P secret crypt.zip t.txt");
  run("zip -q two.zip t.txt u.txt");
  run("zip -q - - < t.txt | cat > piped.zip");
  expectUnpacks("deflated.zip", text);
  expectUnpacks("piped.zip", text);
  Unpacked stored = unpack("stored.zip");
  EXPECT_FALSE(stored.copied);
  EXPECT_EQ(readAll("stored.zip"), stored.data);
  EXPECT_EQ("", stored.messages);
  expectReadRaw("crypt.zip",
                "crypt.zip: encrypted file. Hint: set FILTER.gz=\"unzip -p %s\" [and find appropriate unzip]");
  Unpacked two = unpack("two.zip");
  EXPECT_EQ(text, two.data);
  EXPECT_NE(std::string::npos, two.messages.find("two.zip has more than one entry--rest ignored"));
  std::string other = readAll("deflated.zip");
  other[8] = 12;  // bzip2 inside zip
  writeAll("other.zip", other);
  expectReadRaw("other.zip", "other.zip: first entry not deflated or stored. Hint: set FILTER.gz=\"unzip -p %s\"");
  std::string longName = readAll("deflated.zip").substr(0, 30);
  longName[26] = static_cast<char>(0xff);
  longName[27] = static_cast<char>(0x7f);
  writeAll("long.zip", longName);
  expectReadRaw("long.zip", "long.zip: not a valid zip file");
}

// Where the data of a zip archive's first entry begins: a cut before it
// leaves no valid header, and the archive is read raw.
size_t dataStart(std::string const& zip) {
  auto le16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(zip[at]) |
                                                          static_cast<unsigned char>(zip[at + 1]) << 8); };
  return 30 + le16(26) + le16(28);
}

TEST_F(UnzipTest, ZipCutAndCorrupted) {
  std::string text = sampleText(600, 5);
  writeAll("t.txt", text);
  run("zip -q -X t.zip t.txt");
  run("zip -q -X - - < t.txt | cat > p.zip");
  std::string zipped = readAll("t.zip");
  // The central directory after the entry is not read: cut inside the entry.
  size_t end = zipped.find("PK\x01\x02");
  ASSERT_NE(std::string::npos, end);
  writeAll("entry.zip", zipped.substr(0, end));
  tortureFile("entry.zip", text, dataStart(zipped), true, true);
  std::string piped = readAll("p.zip");
  end = piped.find("PK\x01\x02");
  ASSERT_NE(std::string::npos, end);
  writeAll("pentry.zip", piped.substr(0, end));
  tortureFile("pentry.zip", text, dataStart(piped), true, true);
}

TEST_F(UnzipTest, Bzip2FailsWithInvalidMethod) {
  writeAll("b.bz2", "BZh91AY&SY some bytes");
  expectFails("b.bz2", "b.bz2: internal error, invalid method");
}

TEST_F(UnzipTest, CompressFrom10To16Bits) {
  std::string text = sampleText(300000, 11);
  writeAll("t.txt", text);
  // ncompress's own uncompress cannot read what its compress -b 9 writes
  // once the table nears its end; such a file is refused, as there.
  run("compress -c -b 9 < t.txt > t9.Z");
  expectFails("t9.Z", "t9.Z: corrupt input.");
  for (int bits = 10; bits <= 16; ++bits) {
    std::string name = "t" + std::to_string(bits) + ".Z";
    run("compress -c -b " + std::to_string(bits) + " < t.txt > " + name);
    expectUnpacks(name, text);
  }
  std::string wide = readAll("t16.Z");
  wide[2] = static_cast<char>((wide[2] & ~0x1f) | 17);
  writeAll("t17.Z", wide);
  Unpacked u = unpack("t17.Z");
  EXPECT_FALSE(u.opened);
}

TEST_F(UnzipTest, CompressCutAndCorrupted) {
  std::string text = sampleText(900, 13);
  writeAll("t.txt", text);
  run("compress -c -b 12 < t.txt > t.Z");
  std::string bytes = readAll("t.Z");
  for (size_t cut = 3; cut < bytes.size(); ++cut) {
    Unpacked u = unpackBytes("cut", bytes.substr(0, cut));
    // No length in the format: a cut file gives a beginning of the text.
    ASSERT_TRUE(u.opened) << cut;
    EXPECT_EQ(text.substr(0, u.data.size()), u.data) << cut;
  }
  tortureFile("t.Z", text, 3, false, false);
  std::string bad = bytes;
  bad[3] = static_cast<char>(0xff);  // a first code above 255
  bad[4] = static_cast<char>(0xff);
  writeAll("bad.Z", bad);
  expectFails("bad.Z", "bad.Z: corrupt input.");
}

TEST_F(UnzipTest, PackFixture) {
  std::string text = readAll(dataDir() + "/sample.txt");
  ASSERT_FALSE(text.empty());
  std::string packed = dataDir() + "/sample_pack.z";
  run("gzip -dc < " + packed + " > bygzip");
  EXPECT_EQ(text, readAll("bygzip"));
  run("cp " + packed + " p.z && cp " + dataDir() + "/sample_pack_wronglen.z w.z");
  expectUnpacks("p.z", text);
  expectFails("w.z", "w.z: invalid compressed data--length error");
  // Torture on a small file packed by the same script.
  run("python3 " + dataDir() + "/make_pack.py " + dataDir() + "/small.txt small.z");
  tortureFile("small.z", readAll(dataDir() + "/small.txt"), 2, true, false);
  std::string bad = readAll("p.z");
  bad[6] = 30;  // longest code
  writeAll("long.z", bad);
  expectFails("long.z", "long.z: invalid compressed data -- Huffman code > 32 bits");
  bad = readAll("p.z");
  bad[7] = static_cast<char>(200);  // leaves of one bit
  writeAll("many.z", bad);
  expectFails("many.z", "many.z: too many leaves in Huffman tree");
}

TEST_F(UnzipTest, LzhFixture) {
  std::string text = readAll(dataDir() + "/sample.txt");
  ASSERT_FALSE(text.empty());
  run("lhasa -pq " + dataDir() + "/sample.lzh > bylhasa");
  EXPECT_EQ(text, readAll("bylhasa"));
  std::string packed = dataDir() + "/sample_lh5.z";
  run("gzip -dc < " + packed + " > bygzip");
  EXPECT_EQ(text, readAll("bygzip"));
  run("cp " + packed + " l.z");
  expectUnpacks("l.z", text);
  run("lhasa -pq " + dataDir() + "/small.lzh > small");
  run("gzip -dc < " + dataDir() + "/small_lh5.z > smallbygzip");
  std::string small = readAll(dataDir() + "/small.txt");
  EXPECT_EQ(small, readAll("small"));
  EXPECT_EQ(small, readAll("smallbygzip"));
  run("cp " + dataDir() + "/small_lh5.z s.z");
  expectUnpacks("s.z", small);
  tortureFile("s.z", small, 2, false, false);
}

TEST_F(UnzipTest, KivInReadsTheCopyAndRemovesIt) {
  writeAll("t.txt", "line one\nline two\n");
  run("gzip -c t.txt > t.gz");
  {
    KivIn in("t.gz", 0, true);
    ASSERT_GT(in.fd, 0);
    EXPECT_EQ(1, leftCopies());
    KivString line;
    EXPECT_TRUE(in.readString(line));
    EXPECT_STREQ("line one", line.c_str());
  }
  EXPECT_EQ(0, leftCopies());
  writeAll("bad.gz", readAll("t.gz").substr(0, 15));
  {
    KivIn in("bad.gz", 0, true);
    EXPECT_LT(in.fd, 0);
  }
  EXPECT_NE(std::string::npos, messages().find("bad.gz: unexpected end of file"));
  EXPECT_EQ(0, leftCopies());
}

// Every format made by its own tool, with the command that makes it from
// the file "in".
struct Maker {
  char const* name;
  char const* command;
};
const Maker makers[] = {
    {"z.gz", "gzip -c in > z.gz"},
    {"z.zip", "zip -q z.zip in"},
    {"z.Z", "compress -c in > z.Z"},
    {"z.lzh", "cp DATA/sample_lh5.z z.lzh"},  // no LZH packer is at hand: the fixture, of sample.txt
    {"z.pack", "python3 DATA/make_pack.py in z.pack"},
};

std::string withData(std::string command, std::string const& data) {
  for (size_t at; (at = command.find("DATA")) != std::string::npos;) command.replace(at, 4, data);
  return command;
}

// Zeros packed small: every format that can reach the ratio stops at its
// bound, with the message and no copy left behind.
TEST_F(UnzipTest, PackedZerosStopAtTheRatioBound) {
  const size_t zeros = size_t(GZ_RATIO_FREE) + (4 << 20);
  writeAll("in", std::string(zeros, '\0'));
  for (Maker const& m : makers) {
    // Pack gives at most 8 to 1, never near the ratio. No LZH packer is at
    // hand: the zeros are coded by a script, and gzip checks its coding.
    if (std::string(m.name) == "z.pack") continue;
    if (std::string(m.name) == "z.lzh") {
      run("python3 " + dataDir() + "/make_lh5_zeros.py " + std::to_string(zeros) + " z.lzh");
      run("gzip -dc < z.lzh | cmp -s - in");
    } else {
      run(withData(m.command, dataDir()));
    }
    struct stat packed;
    ASSERT_EQ(0, stat(m.name, &packed));
    ASSERT_LT(packed.st_size * GZ_MAX_RATIO, GZ_RATIO_FREE) << m.name;
    expectFails(m.name, std::string(m.name) + ": unpacked data longer than " + std::to_string(GZ_RATIO_FREE) +
                            " bytes");
  }
}

// Under a file-size limit the copy stops at the limit with a message; it
// is not killed by SIGXFSZ. Each format is tried in a child process.
TEST_F(UnzipTest, CopyStopsAtTheFileSizeLimit) {
  const long long limit = 4096;
  run("cp " + dataDir() + "/sample.txt in");
  ASSERT_GT(readAll("in").size(), size_t(limit));
  for (Maker const& m : makers) {
    run(withData(m.command, dataDir()));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit fileSize = {rlim_t(limit), rlim_t(limit)};
      setrlimit(RLIMIT_FSIZE, &fileSize);
      Unpacked u = unpack(m.name);
      std::string expected = std::string(m.name) + ": unpacked data longer than " + std::to_string(limit) + " bytes";
      _exit(!u.opened && u.messages.find(expected) != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << m.name << " status " << status;
  }
}

TEST_F(UnzipTest, NoCopyInAVanishedDirectoryFailsTheRead) {
  writeAll("t.txt", "text\n");
  run("gzip -c t.txt > t.gz");
  int fd = open("t.gz", O_RDONLY);
  ASSERT_EQ(0, mkdir("gone", 0700));
  ASSERT_EQ(0, chdir("gone"));
  ASSERT_EQ(0, rmdir("../gone"));
  KivString temp;
  EXPECT_EQ(-1, checkUnzip("t.gz", fd, temp, nullptr));
  EXPECT_EQ(0, temp.length());
  EXPECT_NE(std::string::npos, messages().find("can not unpack 't.gz'"));
  ASSERT_EQ(0, chdir(scratch.c_str()));
}

}  // namespace
