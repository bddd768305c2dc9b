/*
 * Checks the foundation layer's free functions group by group: text scanning, conversions between
 * numbers and text, random numbers, paths, files, host commands, time and URLs. Many tests walk a
 * table of inputs and expected results and stream the input on failure, so a broken row names
 * itself. Error and info texts are caught by swapping kivout.writeRoutine for a collector; the
 * hook is global, so the saved routine has to go back afterwards. Tests that need files create
 * them under unique names in /tmp and unlink them again.
 */
#include "foundation/misc.h"
#include "foundation/textcase.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <algorithm>

#include "foundation/stringarray.h"
#include "foundation/kivio.h"

namespace {

// ---- text helpers ------------------------------------------------------------------

TEST(TextHelpers, Escapes) {
  // `used` is how many characters the escape takes. In "x4G" the G is no hex digit, yet it is
  // consumed and counts as 0, giving 0x40. Digits are read as decimal, at most three: "101" is
  // 101, which is 'e', and "3001" takes 300, which wraps to 44 in a byte.
  struct Case {
    char const* at;
    int byte;
    int used;
  } const cases[] = {
      {"x4G", 0x40, 3}, {"7z", 7, 1}, {"q", 'q', 1},  {"101", 'e', 3}, {"3001", 44, 3},
      {"n", 10, 1},     {"t", 9, 1},  {"\"", 34, 1}, {"\\", 92, 1},   {"v", 11, 1},
  };
  for (auto const& c : cases) {
    // Reset for each row, so a count left from the row before cannot pass for a fresh one.
    int used = 0;
    EXPECT_EQ(static_cast<char>(c.byte), escape2special(c.at, used)) << c.at;
    EXPECT_EQ(c.used, used) << c.at;
  }
}

TEST(TextHelpers, HexDigits) {
  // Plain char may be signed, so 255 has to go through the same narrowing before the two sides can
  // be equal.
  EXPECT_EQ(static_cast<char>(255), hex2bin_("fF"));
  // A character that is no hex digit counts as 0, so "G1" is 0 * 16 + 1.
  EXPECT_EQ(1, hex2bin_("G1"));
  EXPECT_EQ(0x10, hex2bin_("1"));  // the terminator counts as 0
  char out[3] = {};
  EXPECT_STREQ("0A", bin2hex_(out, 10));
  EXPECT_STREQ("FF", bin2hex_(out, static_cast<char>(255)));
}

TEST(TextHelpers, QuotesAndWords) {
  char const* t1 = "a\\\"b\"c";
  // The quote at index 2 follows a backslash and is skipped; the first bare one is at index 4.
  EXPECT_EQ(t1 + 4, s_dquote_(t1));
  char const* t2 = "a\\\\\"b";
  // Two backslashes cancel each other, so the quote behind them at index 3 is a real one.
  EXPECT_EQ(t2 + 3, s_dquote_(t2));
  EXPECT_EQ(nullptr, s_dquote_("none\\\""));

  char words[] = "  foo bar";
  EXPECT_STREQ("bar", ptnxwd_(words));
  char single[] = "foo";
  // With no second word the result points at the terminator, not null, so callers can go on
  // reading from it.
  EXPECT_EQ(single + 3, ptnxwd_(single));
  char three[] = "a b  c d";
  // Words are numbered from 0 and a run of blanks separates just once: word 2 of "a b  c d" starts
  // at c.
  EXPECT_STREQ("c d", ptwd_(three, 2));
  EXPECT_STREQ(" b  c d", ptfsbk_(three));

  char s[] = "xabc";
  shstr(s);
  EXPECT_STREQ("abc", s);
  EXPECT_STREQ("ABC", sttoup_(s));
  char bytes[] = "a-b-c";
  // The result is the number of bytes replaced; the length 5 leaves the terminator out of the
  // range.
  EXPECT_EQ(2, memsbst(bytes, '-', '+', 5));
  EXPECT_STREQ("a+b+c", bytes);
}

TEST(TextHelpers, CopiesCountsAndHash) {
  char* a = newStr("abc");
  EXPECT_STREQ("abc", a);
  // newStr's copy is released with delete[], _newStr's with free; the two must not be mixed.
  delete[] a;
  char* b = _newStr("de");
  EXPECT_STREQ("de", b);
  free(b);
  EXPECT_EQ(nullptr, newStr(nullptr));

  int32_t ints[] = {5, 1, 5, 5};
  int32_t five = 5;
  // The arguments are the array, the bytes per value, the number of values and a pointer to the
  // value sought.
  EXPECT_EQ(3, n_occur_(ints, 4, 4, &five));
  char chars[] = "abca";
  EXPECT_EQ(2, n_occur_(chars, 1, 4, "a"));

  std::string out;
  KivOut::WriteRoutine saved = kivout.writeRoutine;
  // The lambda captures nothing, so it reaches the local string through this static pointer.
  static std::string* sink;
  sink = &out;
  kivout.writeRoutine = [](int, void const* d, int n) {
    sink->append(static_cast<char const*>(d), static_cast<size_t>(n));
    return n;
  };
  // A width that is not supported gives 0 and an error text instead of a count.
  EXPECT_EQ(0, n_occur_(ints, 8, 4, &five));
  kivout.writeRoutine = saved;
  EXPECT_EQ(" Error> assertion failed: n_occur_ can not handle 8-byte values", out);

  // Worked through: 'a' is 97, then 97 * 31 + 98 = 3105, and 3105 modulo 100 is 5.
  EXPECT_EQ(5, str_hash("ab", 100, 31));
  EXPECT_EQ(0, str_hash("", 100, 31));
  // Bytes above 127 and a negative multiplier could drive the sum below zero; the result must
  // still be usable as an index.
  EXPECT_GE(str_hash("\xff\xff\xff\xff\xff", 1000003, -7), 0);
}

TEST(TextHelpers, NumbersIntoBuffers) {
  // An empty or null format picks the default text, which keeps a decimal point even for whole
  // numbers: 100 becomes "100." and 1e7 "1.e+07". A format is used only when it suits one floating
  // value; "%d", "%s" and "%f %f" fall back to the default "2.5".
  struct Case {
    double x;
    char const* format;
    char const* text;
  } const cases[] = {
      {0.5, "", "0.5"},         {1e-06, "", "1.e-06"},     {123456.789, "", "123456.789"},
      {1.5, nullptr, "1.5"},    {100, "", "100."},         {0, "", "0."},
      {1.5e7, "", "1.5e+07"},   {1e7, "", "1.e+07"},       {-2.25, "", "-2.25"},
      {2.5, "%.3f", "2.500"},   {2.5, "x=%g!", "x=2.5!"},  {2.5, "%d", "2.5"},
      {2.5, "%f %f", "2.5"},    {2.5, "%s", "2.5"},        {NAN, "", "nan"},
  };
  for (auto const& c : cases) {
    char out[1024];
    EXPECT_STREQ(c.text, dtoa(c.x, out, sizeof out, c.format)) << c.x << " " << (c.format ? c.format : "");
  }
  // Six bytes hold five characters and the terminator, so "12345.678" is cut to "12345".
  char small[6];
  EXPECT_STREQ("12345", dtoa(12345.678, small, sizeof small, "%.3f"));

  // "-12" and its terminator fill the four bytes exactly, the longest text that fits.
  char buffer[4];
  EXPECT_STREQ("-12", iitoa_(-12, buffer, 4));
  std::string out;
  KivOut::WriteRoutine saved = kivout.writeRoutine;
  static std::string* sink;
  sink = &out;
  kivout.writeRoutine = [](int, void const* d, int n) {
    sink->append(static_cast<char const*>(d), static_cast<size_t>(n));
    return n;
  };
  // When the number is too long its leading digits are kept, three here, and an error is reported
  // as well.
  EXPECT_STREQ("123", iitoa_(12345, buffer, 4));
  kivout.writeRoutine = saved;
  EXPECT_EQ(" Error> ITOA: integer 12345 doesn't fit into a string of length 4", out);
}

// ---- random numbers ----------------------------------------------------------------

int seedSetting;
int infoSetting;
// Stands in for the program's settings reader; a setting other than the two used here reads as 0.
int settings(LinkSetting s) {
  if (s == LinkSetting::RandomSeed) return seedSetting;
  if (s == LinkSetting::Info) return infoSetting;
  return 0;
}
std::string messages;
// Returns the full length, as a writer does that took everything.
int collect(int, void const* d, int n) {
  messages.append(static_cast<char const*>(d), static_cast<size_t>(n));
  return n;
}

// Gives each test a known seed setting of 12345, the info setting on and an empty message log.
// __InitRandomSeed__ is global and not touched here, so each test sets it to true before its first
// draw.
class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    linkSettingReader = settings;
    saved = kivout.writeRoutine;
    kivout.writeRoutine = collect;
    messages.clear();
    seedSetting = 12345;
    infoSetting = 1;
  }
  void TearDown() override {
    linkSettingReader = nullptr;
    kivout.writeRoutine = saved;
  }
  // The upper bound is excluded: the values run from 1 to 6.
  std::vector<int> draw(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(iirnnu_(1, 7));
    return v;
  }
  KivOut::WriteRoutine saved;
};

TEST_F(RandomTest, ASeedRepeatsItsSequenceAndIsReportedOnce) {
  // The flag makes the next draw seed the generator from the setting; ten draws follow, but the
  // seed is reported once.
  __InitRandomSeed__ = true;
  std::vector<int> first = draw(10);
  EXPECT_EQ(" Info> randomSeed = 12345\n", messages);
  __InitRandomSeed__ = true;  // what assigning randomSeed does
  std::vector<int> second = draw(10);
  EXPECT_EQ(first, second);
  for (int v : first) {
    EXPECT_GE(v, 1);
    EXPECT_LT(v, 7);
  }
  // Rebuilds the expected values with the C library alone: the lower bound plus lrand48() modulo
  // the span, 7 - 1 = 6. This pins the sequence itself, not just its repeatability.
  srand48(12345);
  std::vector<int> direct;
  for (int i = 0; i < 10; ++i) direct.push_back(1 + static_cast<int>(lrand48() % 6));
  EXPECT_EQ(direct, first);
}

TEST_F(RandomTest, EqualBoundsDrawNothing) {
  __InitRandomSeed__ = true;
  // An empty range returns its bound before any seeding, so the flag stays set and no seed is
  // reported.
  EXPECT_EQ(5, iirnnu_(5, 5));
  EXPECT_TRUE(__InitRandomSeed__);
  EXPECT_EQ("", messages);
}

TEST_F(RandomTest, RangesAndDeviates) {
  __InitRandomSeed__ = true;
  for (int i = 0; i < 1000; ++i) {
    // The span is 3 - 10 = -7. lrand48() is not negative, so its remainder by -7 lies in 0 to 6
    // and the result in 10 to 16.
    int v = iirnnu_(10, 3);  // a reversed range: the remainder keeps its sign
    EXPECT_GE(v, 10);
    EXPECT_LT(v, 17);
    double d = dbrnnu_(-2, 2);
    EXPECT_GE(d, -2);
    EXPECT_LT(d, 2);
  }
  int v = iirnnu_(INT_MIN, INT_MAX);  // the span wraps to -1: always the lower bound
  EXPECT_EQ(INT_MIN, v);
  double sum = 0, squares = 0;
  // With 20000 draws the standard error is about 0.007 for the mean and 0.01 for the mean square,
  // so 0.05 leaves ample room. The fixed seed makes the outcome repeatable.
  int const n = 20000;
  for (int i = 0; i < n; ++i) {
    double g = gasdev_();
    sum += g;
    squares += g * g;
  }
  EXPECT_NEAR(0, sum / n, 0.05);
  EXPECT_NEAR(1, squares / n, 0.05);
}

TEST_F(RandomTest, ASeedOfZeroTakesTheClock) {
  seedSetting = 0;
  __InitRandomSeed__ = true;
  // The value does not matter; the draw is needed because seeding happens on first use.
  dbrnnu_(0, 1);
  // Position 0 means the report comes first in the log; the next check makes sure the seed
  // reported is not the 0 of the setting.
  EXPECT_EQ(0u, messages.find(" Info> randomSeed = "));
  EXPECT_EQ(std::string::npos, messages.find("= 0\n"));
}

// ---- paths ---------------------------------------------------------------------------

TEST(Paths, PartsOfAPath) {
  // The directory keeps its closing separator, so dir and name joined give the path again. Only a
  // dot in the last part counts ("a.b/c" has no extension), and the last dot splits "c.tar.gz"
  // into "c.tar" and "gz". A leading dot is special: ".profile" keeps its whole name as `file`,
  // yet has "profile" as `ext`.
  struct Case {
    char const* path;
    char const* dir;
    char const* name;
    char const* file;
    char const* ext;
  } const cases[] = {
      {"a/b/c.txt", "a/b/", "c.txt", "c", "txt"},
      {"c.txt", "", "c.txt", "c", "txt"},
      {"a/b/", "a/b/", "", "", ""},
      {"a/b/c.tar.gz", "a/b/", "c.tar.gz", "c.tar", "gz"},
      {"a/.profile", "a/", ".profile", ".profile", "profile"},
      {"a.b/c", "a.b/", "c", "c", ""},
      {"x\\y\\z.k", "x\\y\\", "z.k", "z", "k"},
      {"a//", "a//", "", "", ""},
  };
  for (auto const& c : cases) {
    KivString p(c.path);
    EXPECT_STREQ(c.dir, getPath(p).c_str()) << c.path;
    EXPECT_STREQ(c.name, getName(p).c_str()) << c.path;
    EXPECT_STREQ(c.file, getFileName(p).c_str()) << c.path;
    EXPECT_STREQ(c.ext, getFileExtension(p).c_str()) << c.path;
  }
  EXPECT_TRUE(isAbsolutePath("/x"));
  EXPECT_FALSE(isAbsolutePath("x/"));
}

TEST(Paths, Directories) {
  KivString cur = getCurDir();
  // Given a null buffer, getcwd allocates the text itself, hence the free below.
  char* real = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(real) + "/", cur.c_str());
  free(real);

  char const* tmp = getenv("TMP");
  // Copied before setenv, which may invalidate the text getenv pointed to; afterwards `tmp` only
  // tells whether the variable was set.
  std::string savedTmp = tmp ? tmp : "";
  setenv("TMP", "/var/tmp", 1);
  EXPECT_STREQ("/var/tmp/", getTmpPath().c_str());
  KivString name = getTmpFileName();
  // 12 is the length of "/var/tmp/kiv"; what follows differs from call to call.
  EXPECT_EQ(0, strncmp("/var/tmp/kiv", name.c_str(), 12));
  // The name is reserved by creating the file, which is why it must be unlinked here.
  EXPECT_TRUE(fileExist(name.c_str()));
  EXPECT_NE(std::string(name.c_str()), getTmpFileName().c_str());
  unlink(name.c_str());
  // A variable that was unset is removed again rather than left behind as an empty one.
  if (tmp) setenv("TMP", savedTmp.c_str(), 1);
  else unsetenv("TMP");
}

TEST(Paths, DirectoryListingByWildcard) {
  // A writable array, because mkdtemp replaces the six X in place.
  char dir[] = "/tmp/kivdir_testXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  for (char const* name : {"a.txt", "b.txt", "c.dat"}) {
    std::string path = std::string(dir) + "/" + name;
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  }
  StringArray names;
  EXPECT_TRUE(rdDir(KivString(dir), KivString("*.txt"), names));
  std::vector<std::string> found;
  for (int i = 0; i < names.count; ++i) found.push_back(names[i].c_str());
  // A directory is listed in no particular order, so the names are sorted before comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), found);

  StringArray all;
  EXPECT_TRUE(rdDir(KivString(dir), KivString("*"), all));
  // Three and not five: "*" does not bring in the entries "." and "..".
  EXPECT_EQ(3, all.count);
  EXPECT_FALSE(rdDir(KivString("/nonexistent/dir"), KivString("*"), all));
  // The files go first, since rmdir removes only an empty directory.
  for (char const* name : {"a.txt", "b.txt", "c.dat"}) unlink((std::string(dir) + "/" + name).c_str());
  rmdir(dir);
}

// ---- files ---------------------------------------------------------------------------

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kivmisc_testXXXXXX";
    int fd = mkstemp(name);
    // The zero byte in the middle (5 + 1 + 5 = 11) tells code that works by length from code that
    // stops at the end of a C string.
    EXPECT_EQ(11, write(fd, "hello\0world", 11));
    close(fd);
    path = name;
  }
  void TearDown() override { unlink(path.c_str()); }
  std::string path;
};

TEST_F(FileTest, ReadingWholeFiles) {
  EXPECT_TRUE(fileExist(path.c_str()));
  EXPECT_EQ(11, sizeofFile_(path.c_str()));
  EXPECT_EQ(-1, sizeofFile_("/nonexistent/x"));
  char* text = readFile(path.c_str());
  ASSERT_NE(nullptr, text);
  // Twelve bytes are compared: the eleven of the file and the terminator that readFile adds.
  EXPECT_EQ(0, memcmp("hello\0world", text, 12));
  free(text);
  EXPECT_EQ(nullptr, readFile("/nonexistent/x"));

  KivString dir(getPath(KivString(path.c_str())));
  KivString name(getName(KivString(path.c_str())));
  KivString foundIn("x");
  // The bare name is looked up in the given directory, and foundIn receives that directory as it
  // was passed, without a closing slash.
  text = readFile(name, KivString("/tmp"), foundIn);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("/tmp", foundIn.c_str());
  free(text);
  // A full path is opened as it stands although the search directory does not exist; foundIn is
  // emptied to show that no directory was used.
  text = readFile(KivString(path.c_str()), KivString("/nowhere"), foundIn);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("", foundIn.c_str());
  free(text);
  EXPECT_EQ(nullptr, readFile(KivString("missing"), KivString("/nowhere"), foundIn));

  EXPECT_STREQ("hello", readFileS(path.c_str()).c_str());
  EXPECT_STRNE("(?)", dateOfFile(path.c_str()));
  EXPECT_EQ(20u, strlen(dateOfFile(path.c_str())));
  EXPECT_STREQ("(?)", dateOfFile("/nonexistent/x"));
}

TEST_F(FileTest, CopyingAppendsNothingAndTruncatesNothing) {
  std::string target = path + ".copy";
  EXPECT_EQ(0, copyfile(path.c_str(), target.c_str()));
  // The whole size shows that the zero byte inside does not end the copy.
  EXPECT_EQ(11, sizeofFile_(target.c_str()));
  EXPECT_EQ(-1, copyfile("/nonexistent/x", target.c_str()));
  unlink(target.c_str());
}

TEST(Files, InputWaitingOnADescriptor) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The write end is open but nothing has been sent, so the check has to answer at once instead of
  // waiting.
  EXPECT_FALSE(checkForRead(fds[0]));
  ASSERT_EQ(1, write(fds[1], "x", 1));
  EXPECT_TRUE(checkForRead(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

TEST(HostCommand, OutputAndStatusAreCaptured) {
  int status = -1;
  // The old text must be replaced by the output, not extended.
  KivString out("old");
  // With the last argument true, error output is captured together with normal output. The call
  // succeeds even though the command exits with 3; the exit code is found in `status`.
  EXPECT_TRUE(System(KivString("sh -c 'echo hi; echo err >&2; exit 3'"), status, out, true));
  EXPECT_STREQ("hi\nerr\n", out.c_str());
  // `status` has the form wait() delivers, so the exit code must be unpacked from it.
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_TRUE(System(KivString("echo hi"), status, out, false));
  EXPECT_STREQ("hi\n", out.c_str());
}

// ---- time ------------------------------------------------------------------------------

TEST(Time, DifferencesAndClockTexts) {
  timeval a{10, 900000}, b{12, 100000};
  // 1.2 seconds pass from 10.9 to 12.1, yet whole seconds give 2, as 12 - 10 does. In microseconds
  // it is 2 * 1000000 + (100000 - 900000) = 1200000.
  EXPECT_EQ(2, time_diff(a, b, true));
  EXPECT_EQ(1200000, time_diff(a, b, false));
  char text[32];
  // 3725 is 1 * 3600 + 2 * 60 + 5.
  EXPECT_STREQ("01:02:05", convert_time_to_string(text, 3725, sizeof text));
  EXPECT_STREQ("00:00:00", convert_time_to_string(text, 0, sizeof text));
  char tiny[4];
  // Four bytes leave room for three characters, so the text is cut to "01:".
  EXPECT_STREQ("01:", convert_time_to_string(tiny, 3725, sizeof tiny));
  EXPECT_STREQ("07", leadZero(7).c_str());
  EXPECT_STREQ("12", leadZero(12).c_str());
  EXPECT_STREQ("-1", leadZero(-1).c_str());
  EXPECT_EQ(19, now().length());
}

// ---- numbers and text ------------------------------------------------------------------

TEST(NumbersAndText, DecimalTextsAsPrintfWritesThem) {
  // The values sit where the digit count changes and at the 32- and 64-bit limits. The lowest ones
  // are written as -max - 1 because the positive literal would not fit its type.
  const long long cases[] = {0, 1, -1, 9, 10, -10, 99, 100, 2147483647LL, -2147483647LL - 1,
                             4294967296LL, -9000000000LL, 9223372036854775807LL,
                             -9223372036854775807LL - 1};
  for (long long v : cases) {
    char expected[32];
    snprintf(expected, sizeof expected, "%lld", v);
    EXPECT_STREQ(expected, itoa(v).c_str());
    // The stored length is checked apart from the text, as it could be wrong while the characters
    // are right.
    EXPECT_EQ(int(strlen(expected)), itoa(v).length());
    if (v >= INT_MIN && v <= INT_MAX) {
      char buffer[16];
      EXPECT_STREQ(expected, iitoa_(int(v), buffer, sizeof buffer));
    }
  }
}

TEST(NumbersAndText, SixtyFourBitTexts) {
  EXPECT_STREQ("-9000000000", itoa(-9000000000LL).c_str());
  EXPECT_STREQ("   42", i64toa(42, "%5lld").c_str());
  // A format without exactly one 64-bit conversion, or a null one, gives the plain number; "%%" is
  // allowed beside the conversion and prints one percent sign.
  EXPECT_STREQ("42", i64toa(42, "%d").c_str());
  EXPECT_STREQ("42", i64toa(42, "%lld %lld").c_str());
  EXPECT_STREQ("42", i64toa(42, nullptr).c_str());
  EXPECT_STREQ("v=42%", i64toa(42, "v=%lld%%").c_str());
  // Only the digits at the end of the text count: "12ab" ends in none and gives 0, and "x-45"
  // gives 45 because the minus is not part of them.
  EXPECT_EQ(0, atoi64("12ab"));
  EXPECT_EQ(45, atoi64("x-45"));
  EXPECT_EQ(123, atoi64("abc123"));
  EXPECT_EQ(0, atoi64(""));
}

TEST(NumbersAndText, StrToInt) {
  // Halves round upwards, so 2.5 gives 3 and -2.5 gives -2. Reading stops at the first character
  // that does not fit ("12abc" is 12), and an empty text counts as an exact 0.
  struct Case {
    char const* text;
    short base;
    IntText read;
    int value;
  } const cases[] = {
      {"2.5", 10, IntText::EXACT, 3},  {"12abc", 10, IntText::EXACT, 12}, {"abc", 10, IntText::NONE, -1},
      {"ff", 16, IntText::EXACT, 255}, {"-2.5", 10, IntText::EXACT, -2},  {"", 10, IntText::EXACT, 0},
      {"0.49999999999999994", 10, IntText::EXACT, 0},  // rounded exactly, not through x + 0.5
      // Past 32 bits nothing is held at a limit.
      {"2147483648", 10, IntText::TOO_WIDE, -1}, {"1e20", 10, IntText::TOO_WIDE, -1},
  };
  for (auto const& c : cases) {
    // Starts at -1, so the rows expecting -1 prove that the output is left alone when nothing can
    // be stored.
    int value = -1;
    EXPECT_EQ(c.read, str_to_int(c.text, value, c.base)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
}

TEST(NumbersAndText, StrToInt64) {
  // The 64-bit limits must be read as integers: a double carries 53 bits and could not tell
  // 9223372036854775807 from its neighbours. A fraction still rounds, 5000000000.5 to 5000000001.
  struct Case {
    char const* text;
    IntText read;
    int64_t value;
  } const cases[] = {
      {"5000000000", IntText::EXACT, 5000000000LL},    {"-5000000000", IntText::EXACT, -5000000000LL},
      {"4294967297", IntText::EXACT, 4294967297LL},    {"9223372036854775807", IntText::EXACT, INT64_MAX},
      {"-9223372036854775808", IntText::EXACT, INT64_MIN},
      {"5000000000.5", IntText::EXACT, 5000000001LL},  {"12abc", IntText::EXACT, 12},
      {"abc", IntText::NONE, -1},
      // Past 64 bits nothing is held at a limit.
      {"99999999999999999999", IntText::TOO_WIDE, -1}, {"-9223372036854775809", IntText::TOO_WIDE, -1},
      {"-1e30", IntText::TOO_WIDE, -1},                {"9223372036854775808.0", IntText::TOO_WIDE, -1},
  };
  for (auto const& c : cases) {
    int64_t value = -1;
    EXPECT_EQ(c.read, str_to_int64(c.text, value, 10)) << c.text;
    // The value is compared for exact results only; in the other rows it is just a filler.
    if (c.read == IntText::EXACT) {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
}

TEST(NumbersAndText, LeadingInt64) {
  // `used` counts the leading blank and the sign, so " -42x" uses 4. Without digits the end goes
  // back to the start of the text, while a number that is too wide is still passed over whole, all
  // 19 digits.
  struct Case {
    char const* text;
    IntText read;
    int64_t value;
    int used;  // characters read
  } const cases[] = {
      {" -42x", IntText::EXACT, -42, 4}, {"x", IntText::NONE, 0, 0}, {"", IntText::NONE, 0, 0},
      {"9223372036854775807", IntText::EXACT, INT64_MAX, 19},
      {"9223372036854775808", IntText::TOO_WIDE, 0, 19},
  };
  for (auto const& c : cases) {
    int64_t value = 0;
    char const* end = nullptr;
    EXPECT_EQ(c.read, leadingInt64(c.text, value, &end, 10)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
    EXPECT_EQ(c.used, end - c.text) << c.text;
  }
}

TEST(NumbersAndText, NormsTrimAndCase) {
  // "L2X" and the empty text both expect 0, the same code for an unknown name and for none.
  struct Case {
    char const* name;
    int code;
  } const norms[] = {{"Euclidean", 4}, {"L2X", 0}, {"range", 1}, {"RMSD", 2}, {"cityblock", 3},
                     {"LInfinity", 5}, {"", 0}};
  for (auto const& c : norms) EXPECT_EQ(c.code, normTypeByName(KivString(c.name))) << c.name;

  KivString s(" b\tc\f\n");
  // Blanks, tabs and newlines go wherever they stand, even inside the text, but the form feed
  // stays. The argument itself is changed, as the next check shows.
  EXPECT_STREQ("bc\f", TrimSpaces(s).c_str());
  EXPECT_STREQ("bc\f", s.c_str());
  KivString t(" \r\n x y ");
  EXPECT_STREQ("x y ", TrimFirstSpaces(t).c_str());
  KivString u("a   b  c ");
  EXPECT_STREQ("a b c ", TrimSeveralSpacesToOne(u).c_str());
  // A lone 0xc0 is not valid UTF-8, so the text is cased as Latin-1, where the two cases lie 0x20
  // apart.
  EXPECT_STREQ("abc\xe0", Tolower(KivString("AbC\xc0")).c_str());
  EXPECT_STREQ("ABC\xc0", Toupper(KivString("abc\xe0")).c_str());
  // A UTF-8 text stays UTF-8; one character cased by a byte it holds.
  EXPECT_STREQ("caf\xc3\xa9", Tolower(KivString("CAF\xc3\x89")).c_str());
  EXPECT_STREQ("CAF\xc3\x89", Toupper(KivString("caf\xc3\xa9")).c_str());
  KivString one("caf\xc3\xa9");
  // The accented letter takes bytes 3 and 4. Index 4 points into its middle, and the character
  // must still be cased as a whole.
  caseCharAt(one, 4, true);
  EXPECT_STREQ("caf\xc3\x89", one.c_str());
  KivString latin("caf\xe9");
  caseCharAt(latin, 3, true);
  EXPECT_STREQ("caf\xc9", latin.c_str());
  EXPECT_STREQ("a\\nb", replaceEoln(KivString("a\nb")).c_str());
  EXPECT_STREQ("", moneyToStr(1.5, 2).c_str());
  EXPECT_EQ(-1, intcmp(1, 2));
  // 0x13 is 0x3 with the 1 placed at bit 4: 3 + 16 = 19.
  EXPECT_EQ(0x13, append(0x3, 4, 1, 0));
}

// ---- URLs --------------------------------------------------------------------------------

TEST(Urls, SplittingWithUserPortAndPath) {
  // The last @ ends the user part, so "a@b@h" has user "a@b". The port is read up to the first
  // character that is no digit ("1x" is 1) and is 0 when absent; a missing path becomes "/".
  struct Case {
    char const* url;
    char const* host;
    char const* path;
    int port;
    char const* user;
    char const* password;
  } const cases[] = {
      {"http://me:secret@h:8080/x/y", "h", "/x/y", 8080, "me", "secret"},
      {"http://me:secret@h:8080", "h", "/", 8080, "me", "secret"},
      {"http://host.org/a", "host.org", "/a", 0, "", ""},
      {"http://me@h/a", "h", "/a", 0, "me", ""},
      {"http://:pw@h/", "h", "/", 0, "", "pw"},
      {"http://a@b@h:1x/", "h", "/", 1, "a@b", ""},
      {"http://", "", "/", 0, "", ""},
  };
  for (auto const& c : cases) {
    // Filled with marks beforehand, so an output that is never written shows up even where empty
    // text is expected.
    KivString host("?"), path("?"), user("?"), password("?");
    int port = -1;
    EXPECT_TRUE(_splitURL(KivString(c.url), host, path, port, user, password));
    EXPECT_STREQ(c.host, host.c_str()) << c.url;
    EXPECT_STREQ(c.path, path.c_str()) << c.url;
    EXPECT_EQ(c.port, port) << c.url;
    EXPECT_STREQ(c.user, user.c_str()) << c.url;
    EXPECT_STREQ(c.password, password.c_str()) << c.url;
  }

  KivString host, path;
  EXPECT_TRUE(splitURL(KivString("ftp://h.org/pub/f"), host, path));
  EXPECT_STREQ("h.org", host.c_str());
  EXPECT_STREQ("/pub/f", path.c_str());
  EXPECT_TRUE(splitURL(KivString("http://h"), host, path));
  EXPECT_STREQ("h", host.c_str());
  // Unlike _splitURL, this form leaves a missing path empty.
  EXPECT_STREQ("", path.c_str());
  // A scheme that is refused also clears the host left by the call before.
  EXPECT_FALSE(splitURL(KivString("file://x/y"), host, path));
  EXPECT_STREQ("", host.c_str());
}

}  // namespace

// A pipe has no size: it is read to its end, across several buffers.
TEST(MiscFiles, ReadFileFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // 10003 bytes in all, small enough for a pipe to hold: nobody reads until the write has
  // returned, so a larger text could block here forever.
  std::string sent(10000, 'x');
  sent += "end";
  ASSERT_EQ(write(fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
  // The reader sees the end only when the write end is closed, so this has to come before
  // readFile.
  close(fds[1]);
  char* text = readFile(fds[0]);
  close(fds[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), sent);
  free(text);
}
