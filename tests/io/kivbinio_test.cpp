// Archives of named values: written by kiv and checked by a Python reader
// field by field, written by Python (current and older format) and read by
// kiv; refusals, adding to an archive, a failed write that leaves the old
// archive in place, compressed archives, and cut or corrupted archives.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "io_fixture.h"
#include "vocabulary/vocabulary.h"
#include "arrays/indexvalues.h"
#include "arrays/tablevalues.h"
#include "io/kivbinio.h"
#include "values/logvalues.h"

namespace {

// Writes named values to archives through KivBinaryFile and reads them back, both with kiv and
// with Python scripts that know the format on their own. Each test runs inside a scratch directory
// of its own, so archives go by bare names, which also appear in the expected messages. Most
// archive objects live in an inner block because the directory may be written as late as their
// destruction; only after that may another reader look at the file. Damaged and refused files are
// made by editing the bytes directly.
class ArchiveTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    registerClasses(shell);
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    home = here;
    // The process number keeps test programs that run at the same time from sharing a directory.
    scratch = home + "/scratch_kvb_" + std::to_string(getpid());
    mkdir(scratch.c_str(), 0700);
    ASSERT_EQ(0, chdir(scratch.c_str()));
  }

  void TearDown() override {
    // The process leaves the scratch directory before deleting it, so that later tests do not
    // start in a directory that is gone.
    EXPECT_EQ(0, chdir(home.c_str()));
    std::string rm = "rm -rf '" + scratch + "'";
    EXPECT_EQ(0, system(rm.c_str()));
    IoTest::TearDown();
  }

  static int run(std::string const& command) { return system(command.c_str()); }

  // Runs the Python reader on an archive; its faults, or "".
  std::string check(std::string const& path, std::string const& expected) {
    // Each expected entry reads name:number:type, with numbers counting the packets in the order
    // written, so "b:0:i" is the first one. The command runs in the scratch directory, so a
    // relative data folder would be looked up from there.
    std::string command = "python3 " + dataDir() + "/kvb_check.py " + path + " " + expected + " > check.out";
    int status = run(command);
    std::string faults = readAll("check.out");
    // A script that dies without printing anything would look like a clean result, so a non-zero
    // status always adds a text.
    return status == 0 ? faults : faults + "(failed)";
  }

  Value* read(KivBinaryFile& file, char const* name) {
    Value* v = file.readObject(name);
    return v ? keep(v) : nullptr;
  }

  std::string home, scratch;
};

TEST_F(ArchiveTest, NewEmptyArchiveIsTheHeaderAlone) {
  {
    KivBinaryFile file("empty.kvb", KVB_CREATE, in);
    ASSERT_GE(file.descriptor, 0);
  }
  // The last four bytes give the directory's offset, lowest byte first: 0x0c is 12, just behind
  // the header, as there are no packets. The length is passed because the literal contains NUL
  // bytes, at which a plain C string would end.
  EXPECT_EQ(std::string("\xa0\x7f\xc0\x03\x04\x00\x00\x00\x0c\x00\x00\x00", 12), readAll("empty.kvb"));
  EXPECT_EQ("", check("empty.kvb", ""));
}

TEST_F(ArchiveTest, EntriesStandInDescendingNameOrder) {
  {
    KivBinaryFile file("bac.kvb", KVB_CREATE, in);
    EXPECT_EQ(1, file.writeObject(I(1), "b"));
    EXPECT_EQ(1, file.writeObject(R(2.5), "a"));
    EXPECT_EQ(1, file.writeObject(S("third"), "c"));
    // A second value under an existing name is refused and the first one stays: "a" still reads as
    // 2.5 further down.
    EXPECT_EQ(0, file.writeObject(I(9), "a"));
    EXPECT_TRUE(file.flush());
  }
  EXPECT_EQ(" Error> object with name 'a' already exists in the file\n", output());
  EXPECT_EQ("", check("bac.kvb", "b:0:i a:1:r c:2:s"));
  KivBinaryFile file("bac.kvb", KVB_READ, in);
  ASSERT_GE(file.descriptor, 0);
  ASSERT_EQ(3, file.count());
  // The values were written as b, a, c, so the directory follows the names and not the order of
  // writing, and a position in it says nothing about where a packet lies.
  EXPECT_STREQ("c", file.entryAt(0)->name);
  EXPECT_STREQ("b", file.entryAt(1)->name);
  EXPECT_STREQ("a", file.entryAt(2)->name);
  Value* b = read(file, "b");
  Value* a = read(file, "a");
  Value* c = read(file, "c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(1, static_cast<IntValue*>(b)->value);
  EXPECT_EQ(2.5, static_cast<RealValue*>(a)->value);
  EXPECT_STREQ("third", c->asString(nullptr, nullptr).c_str());
  EXPECT_EQ(nullptr, file.readObject("d"));
  EXPECT_EQ(" Error> object 'd' not found in file 'bac.kvb'\n", output());
}

TEST_F(ArchiveTest, AddingPutsTheNewPacketWhereTheDirectoryBegan) {
  {
    KivBinaryFile file("add.kvb", KVB_ADD, in);  // made when missing
    EXPECT_EQ(1, file.writeObject(I(7), "first"));
  }
  int32_t oldDirectory;
  {
    KivBinaryFile file("add.kvb", KVB_ADD, in);
    ASSERT_GE(file.descriptor, 0);
    // Noted before the write, because the new packet goes to this place and the directory has to
    // move behind it. The packets already there stay where they are.
    oldDirectory = file.dirOffset;
    EXPECT_EQ(1, file.writeObject(R(0.25), "second"));
    EXPECT_EQ(oldDirectory, file.entryAt(0)->offset);  // "second" sorts first
  }
  EXPECT_EQ("", check("add.kvb", "first:0:i second:1:r"));
  KivBinaryFile file("add.kvb", KVB_READ, in);
  Value* first = read(file, "first");
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(7, static_cast<IntValue*>(first)->value);
}

TEST_F(ArchiveTest, ArchivesWrittenByPythonInBothFormats) {
  ASSERT_EQ(0, run("python3 " + dataDir() + "/kvb_write.py cur.kvb"));
  ASSERT_EQ(0, run("python3 " + dataDir() + "/kvb_write.py old.kvb --old"));
  for (char const* path : {"cur.kvb", "old.kvb"}) {
    SCOPED_TRACE(path);
    KivBinaryFile file(path, KVB_READ, in);
    ASSERT_GE(file.descriptor, 0);
    ASSERT_EQ(5, file.count());
    char const* names[] = {"ratio", "none", "neg", "flags", "count"};
    char const types[] = {'r', '0', 'i', 'l', 'i'};
    for (int i = 0; i < 5; ++i) {
      EXPECT_STREQ(names[i], file.entryAt(i)->name);
      EXPECT_EQ(types[i], file.entryAt(i)->type);
    }
    Value* count = read(file, "count");
    Value* neg = read(file, "neg");
    Value* ratio = read(file, "ratio");
    Value* flags = read(file, "flags");
    Value* none = read(file, "none");
    ASSERT_TRUE(count && neg && ratio && flags && none) << output();
    EXPECT_EQ(5, static_cast<IntValue*>(count)->value);
    EXPECT_EQ(-2, static_cast<IntValue*>(neg)->value);
    EXPECT_EQ(1.5, static_cast<RealValue*>(ratio)->value);
    EXPECT_EQ('l', flags->type);
    EXPECT_EQ('0', none->type);
    EXPECT_EQ("", output());
  }
  // The older format can be read but not extended: opening it for adding leaves no descriptor.
  KivBinaryFile adding("old.kvb", KVB_ADD, in);
  EXPECT_LT(adding.descriptor, 0);
  EXPECT_NE(std::string::npos, output().find("older format"));
}

TEST_F(ArchiveTest, FilesThatAreNoArchive) {
  writeAll("text.kvb", "not an archive at all\n");
  // This equals the header of an empty archive except for its fifth byte, 5 instead of 4, and that
  // alone is enough for a refusal.
  std::string newer = std::string("\xa0\x7f\xc0\x03\x05\x00\x00\x00\x0c\x00\x00\x00", 12);
  writeAll("newer.kvb", newer);
  // One byte less than the 12 of a full header.
  writeAll("short.kvb", newer.substr(0, 11));
  for (char const* path : {"text.kvb", "newer.kvb", "short.kvb"}) {
    {
      KivBinaryFile file(path, KVB_READ, in);
      EXPECT_LT(file.descriptor, 0);
    }
    // Messages are compared exactly: the one for reading has two blanks after "Error>", the one
    // for adding has a single blank.
    EXPECT_EQ(std::string(" Error>  '") + path + "' is not a kiv binary file\n", output());
    {
      KivBinaryFile file(path, KVB_ADD, in);
      EXPECT_LT(file.descriptor, 0);
    }
    EXPECT_EQ(std::string(" Error> '") + path + "' is not a kiv binary file\n", output());
  }
  KivBinaryFile missing("missing.kvb", KVB_READ, in);
  EXPECT_LT(missing.descriptor, 0);
  EXPECT_EQ(" Error> file 'missing.kvb' not found\n", output());
}

TEST_F(ArchiveTest, NamesOfFiftyBytesAreRefused) {
  KivBinaryFile file("names.kvb", KVB_CREATE, in);
  // 49 bytes is the longest name accepted. The refused one leaves no entry, so the count stays at
  // 1.
  std::string name49(49, 'n'), name50(50, 'n');
  EXPECT_EQ(1, file.writeObject(I(1), name49.c_str()));
  EXPECT_EQ(0, file.writeObject(I(2), name50.c_str()));
  EXPECT_NE(std::string::npos, output().find("too long"));
  EXPECT_EQ(1, file.count());
}

TEST_F(ArchiveTest, PacketOutsideThePacketAreaIsRefused) {
  ASSERT_EQ(0, run("python3 " + dataDir() + "/kvb_write.py cur.kvb"));
  KivBinaryFile file("cur.kvb", KVB_READ, in);
  // Pairs of offset and size. Offsets 0 and 11 lie inside the 12-byte header, sizes 0 and -1 hold
  // nothing, and 8 bytes from 4 before the directory would run 4 bytes into it. In the last pair
  // 12 + 0x7fffffff exceeds 32 bits, so a plain sum could wrap to a negative end and pass a check.
  int32_t cases[][2] = {{0, 8}, {11, 8}, {12, 0}, {12, -1}, {file.dirOffset - 4, 8}, {12, 0x7fffffff}};
  for (auto const& c : cases) {
    EXPECT_EQ(nullptr, file.readObject(c[0], c[1]));
    EXPECT_EQ(" Error> IO error\n", output()) << c[0] << " " << c[1];
  }
}

TEST_F(ArchiveTest, GzippedArchiveIsReadFromATemporaryCopy) {
  {
    KivBinaryFile file("z.kvb", KVB_CREATE, in);
    file.writeObject(I(42), "answer");
  }
  ASSERT_EQ(0, run("gzip z.kvb"));
  {
    KivBinaryFile file("z.kvb.gz", KVB_READ, in);
    ASSERT_GE(file.descriptor, 0);
    ASSERT_GT(file.tempName.length(), 0);
    // The unpacked copy must exist while the archive object lives and be gone after the block,
    // which the listing below confirms.
    EXPECT_EQ(0, access(file.tempName.c_str(), F_OK));
    Value* answer = read(file, "answer");
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, static_cast<IntValue*>(answer)->value);
  }
  EXPECT_EQ(0, run("test -z \"$(ls | grep kiv_tmp_files_)\""));
}

TEST_F(ArchiveTest, FailedWriteLeavesTheOldArchive) {
  {
    KivBinaryFile file("keep.kvb", KVB_CREATE, in);
    file.writeObject(I(1), "one");
    file.writeObject(R(2), "two");
  }
  std::string before = readAll("keep.kvb");
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  auto savedSignal = signal(SIGXFSZ, SIG_IGN);
  {
    KivBinaryFile file("keep.kvb", KVB_ADD, in);
    ASSERT_GE(file.descriptor, 0);
    struct rlimit small = saved;
    // Leaves room for only 20 more bytes, so the string of 500 cannot be written in full and the
    // write fails on the way.
    small.rlim_cur = before.size() + 20;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_EQ(0, file.writeObject(S(std::string(500, 'x').c_str()), "big"));
    // The limit is lifted while the archive object still exists, so its destruction could write
    // freely. Even then it must leave the old bytes as they were.
    setrlimit(RLIMIT_FSIZE, &saved);
  }
  signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(" Error> IO error\n", output());
  EXPECT_EQ(before, readAll("keep.kvb"));
}

// The text of row r (0-based) of column c.
KivString cell(TableValue* t, int c, int r) {
  // Columns are counted from 1 here, while nameAt in the listing test counts them from 0.
  return static_cast<OrdinaryArrayValue*>(t->AtCol(c))->itemAsString(r, nullptr, RW_TEXT);
}

TEST_F(ArchiveTest, ListingGivesNameSizeAndTypeOfEachEntry) {
  {
    KivBinaryFile file("list.kvb", KVB_CREATE, in);
    file.writeObject(I(1), "b");
    file.writeObject(R(2.5), "a");
    file.writeObject(S("third"), "c");
  }
  {
    KivBinaryFile file("list.kvb", KVB_READ, in);
    Value* listed = file.list("");
    ASSERT_NE(nullptr, listed);
    keep(listed);
    TableValue* t = asTable(listed);
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(3, t->numCols());
    EXPECT_STREQ("name", t->nameAt(0));
    EXPECT_STREQ("size", t->nameAt(1));
    EXPECT_STREQ("type", t->nameAt(2));
    ASSERT_EQ(3, t->numRows());
    std::string rows;
    for (int r = 0; r < 3; ++r) {
      for (int c = 1; c <= 3; ++c) rows += std::string(cell(t, c, r).c_str()) + " ";
      EXPECT_EQ(file.entryAt(r)->size, atoi(cell(t, 2, r).c_str()));
    }
    // The type names are taken from sample values and not spelled out, so the test holds whatever
    // texts the vocabulary supplies.
    std::string expected = std::string("c ") + std::to_string(file.entryAt(0)->size) + " " +
                           S("")->Type(0).c_str() + " b " + std::to_string(file.entryAt(1)->size) + " " +
                           I(0)->Type(0).c_str() + " a " + std::to_string(file.entryAt(2)->size) + " " +
                           R(0)->Type(0).c_str() + " ";
    EXPECT_EQ(expected, rows);
  }
  {
    KivBinaryFile empty("none.kvb", KVB_CREATE, in);
    // An archive without entries gives a table with its three columns and no rows, not a null
    // pointer.
    Value* listed = keep(empty.list(""));
    EXPECT_EQ(3, asTable(listed)->numCols());
    EXPECT_EQ(0, asTable(listed)->numRows());
  }
  // A type code without a class stops the listing.
  std::string bytes = readAll("list.kvb");
  // The header keeps the offset lowest byte first. Without the casts to uint8_t, a byte above 0x7f
  // could be extended with its sign and spoil the higher bits.
  uint32_t dir = (uint8_t)bytes[8] | (uint8_t)bytes[9] << 8 | (uint8_t)bytes[10] << 16 | (uint32_t)(uint8_t)bytes[11] << 24;
  // A directory entry takes 72 bytes with its type code at byte 60, so dir + 72 + 60 is in the
  // second entry. The bytes 0xe7 and 0x03 make 0x03e7, which is 999.
  bytes[dir + 72 + 60] = (char)0xe7;  // the second entry's type: 999
  bytes[dir + 72 + 61] = 0x03;
  writeAll("list.kvb", bytes);
  output();
  KivBinaryFile file("list.kvb", KVB_READ, in);
  EXPECT_EQ(nullptr, file.list(""));
  EXPECT_EQ(" Error> unknown object id 999\n", output());
}

TEST_F(ArchiveTest, CutAndCorruptedArchives) {
  ASSERT_EQ(0, run("python3 " + dataDir() + "/kvb_write.py cur.kvb"));
  ASSERT_EQ(0, run("python3 " + dataDir() + "/kvb_write.py old.kvb --old"));
  for (char const* path : {"cur.kvb", "old.kvb"}) {
    std::string bytes = readAll(path);
    // Opens the given bytes and reads whatever entries the directory claims to have. No result is
    // compared: damaged input may be refused or give some value, but it must not crash or hang the
    // program.
    auto readEverything = [&](std::string const& content) {
      writeAll("t.kvb", content);
      KivBinaryFile file("t.kvb", KVB_READ, in);
      if (file.descriptor < 0) return;
      for (int i = 0; i < file.count(); ++i) {
        Value* v = file.readObject(file.entryAt(i)->name);
        if (v) v->release();
      }
    };
    // Tries every length from 0 to one byte short of the whole file, so the cut falls once at each
    // place in the header, the packets and the directory.
    for (size_t cut = 0; cut < bytes.size(); ++cut) readEverything(bytes.substr(0, cut));
    for (size_t at = 0; at < bytes.size(); ++at) {
      std::string bad = bytes;
      // The exclusive or with a value other than zero changes the byte in every case; 0x0c, for
      // example, becomes 0xa9. Just one byte differs from the good archive each time, since bad is
      // copied anew.
      bad[at] = static_cast<char>(bad[at] ^ 0xa5);
      readEverything(bad);
    }
    output();
  }
}

}  // namespace
