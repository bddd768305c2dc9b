/*
 * Checks how the text streams format and parse values, over strings in memory and over temporary
 * files. Output is steered by the public flags, fill and width fields; flags and fill stay in
 * force, while width serves a single write. Input calls report success through their result, and
 * the cases pin down what a failed or partial read leaves in the target, in the position and in
 * eof. The last tests cover the assertion hook, which writes its message to a file in a directory
 * set beforehand and then ends the process.
 */
#include "util/ustream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <string>

#include <unistd.h>

namespace {

// Builds the string from pointer and length so that zero bytes inside the output survive.
std::string text(const UOStrStream& o) { return std::string(o.str().c_str(), size_t(o.str().length())); }

}  // namespace

// A flag widens to all bits of its group, so 0x2000 gives 0x6000, and 0x0100 | 0x0400 gains
// 0x0200.
TEST(UIOSTest, MaskCoversWholeGroups) {
    EXPECT_EQ(UIOS::getMask(0x0001), 0x0003);
    EXPECT_EQ(UIOS::getMask(0x2000), 0x6000);
    EXPECT_EQ(UIOS::getMask(0x0007), 0x0007);
    EXPECT_EQ(UIOS::getMask(0x0100 | 0x0400), 0x0700);
    EXPECT_EQ(UIOS::getMask(0), 0);
}

TEST(UOStrStreamTest, IntegerFormatsFollowFlagsFillAndWidth) {
    UOStrStream o;
    o.flags = 0x0007;
    o.fill = '0';
    o.width = 8;
    o.write(255);
    o.write(' ');
    o.write(255);  // the width was used up
    EXPECT_EQ(text(o), "000000FF FF");

    UOStrStream p;
    // 0x2000 moves the padding behind the number: -5 in width 4 is followed by two blanks.
    p.flags = 0x2000;
    p.width = 4;
    p.write(-5);
    p.write("|");
    p.write(4000000000u);
    // 0x0002 selects octal, so 8 comes out as 10.
    p.flags = 0x0002;
    p.write(" ");
    p.write(8);
    EXPECT_EQ(text(p), "-5  |4000000000 10");
}

TEST(UOStrStreamTest, BoolForms) {
    UOStrStream o;
    o.write(true);
    o.flags = 0x0008;
    o.write(true);
    // For the word form width also cuts: 2 leaves "tr". It is used up by that write, so false
    // appears in full.
    o.width = 2;
    o.write(true);
    o.write(false);
    EXPECT_EQ(text(o), "1truetrfalse");
}

TEST(UOStrStreamTest, RealForms) {
    struct Case {
        int flags;
        std::string out;
    } cases[] = {{0, "0.1"}, {0x0100, "0.100000"}, {0x0600, "1.000000E-01"}, {0x0200, "1.000000e-01"}};
    for (const Case& c : cases) {
        UOStrStream o;
        o.flags = c.flags;
        o.write(0.1);
        EXPECT_EQ(text(o), c.out) << c.flags;
    }
}

TEST(UOStrStreamTest, UnsignedCharWritesNothing) {
    UOStrStream o;
    // The cast selects the unsigned char overload, which reports false and adds no byte; a plain
    // char, as in the tests above, is written as a character.
    EXPECT_FALSE(o.write((unsigned char)65));
    EXPECT_EQ(o.nofWrittenBytes(), 0);
    EXPECT_FALSE(Ucout.write((unsigned char)65));
}

TEST(UOStrStreamTest, BytesAndPrintfAppend) {
    UOStrStream o;
    o.writeBytes(3, "a\0b");
    o.write(KivString("cd"));
    o.printf("[%d:%s]", 7, "x");
    o.write('\0');
    EXPECT_EQ(text(o), std::string("a\0bcd[7:x]\0", 11));
}

TEST(UIStrStreamTest, IntegerReads) {
    UIStrStream a(" 0x1F,");
    int v = 0;
    // Skips the blank, takes the 0x prefix as hexadecimal (16 + 15 = 31) and leaves the comma
    // unread.
    EXPECT_TRUE(a.read(v));
    EXPECT_EQ(v, 31);
    EXPECT_EQ(a.peek(), ',');

    // A leading zero means octal: 8 + 7 = 15.
    UIStrStream b("017");
    EXPECT_TRUE(b.read(v));
    EXPECT_EQ(v, 15);

    UIStrStream c("abc");
    v = 5;
    // With no digits the target, the position and eof all stay as they were.
    EXPECT_FALSE(c.read(v));
    EXPECT_EQ(v, 5);
    EXPECT_EQ(c.nofReadBytes(), 0);
    EXPECT_FALSE(c.eof);

    UIStrStream d("");
    EXPECT_FALSE(d.read(v));
    EXPECT_TRUE(d.eof);
}

TEST(UIStrStreamTest, IntegerReadsSaturateAt32Bits) {
    struct Case {
        const char* in;
        long long asInt;
        unsigned long long asUnsigned;
    } cases[] = {
        {"2147483648", INT_MAX, 2147483648u},
        {"-2147483649", INT_MIN, 2147483647u},  // as 32-bit strtoul: the negated magnitude
        {"99999999999", INT_MAX, UINT_MAX},
        {"-1", -1, UINT_MAX},
        {"-99999999999", INT_MIN, UINT_MAX},
        {"4294967295", INT_MAX, UINT_MAX},
    };
    // Out-of-range input still counts as a successful read and is clamped. long and unsigned long
    // obey the same 32-bit limits even where the type is wider, so 99999999999 gives INT_MAX in a
    // long.
    for (const Case& c : cases) {
        int i = 0;
        long l = 0;
        unsigned u = 0;
        unsigned long ul = 0;
        UIStrStream s1(c.in), s2(c.in), s3(c.in), s4(c.in);
        EXPECT_TRUE(s1.read(i));
        EXPECT_TRUE(s2.read(l));
        EXPECT_TRUE(s3.read(u));
        EXPECT_TRUE(s4.read(ul));
        EXPECT_EQ(i, c.asInt) << c.in;
        EXPECT_EQ(l, c.asInt) << c.in;
        EXPECT_EQ(u, c.asUnsigned) << c.in;
        EXPECT_EQ(ul, c.asUnsigned) << c.in;
    }
}

TEST(UIStrStreamTest, ShortAndRealReads) {
    UIStrStream a("70000 0.1 0.1 5");
    short s = 0;
    double d = 0;
    float f = 0;
    bool b = false;
    EXPECT_TRUE(a.read(s));
    // short keeps the low 16 bits instead of saturating: 70000 - 65536 = 4464.
    EXPECT_EQ(s, 4464);
    EXPECT_TRUE(a.read(d));
    EXPECT_EQ(d, 0.1);
    EXPECT_TRUE(a.read(f));
    EXPECT_EQ(f, 0.1f);
    EXPECT_TRUE(a.read(b));
    EXPECT_TRUE(b);
}

TEST(UIStrStreamTest, CharacterAccess) {
    UIStrStream s("a\xff");
    // Nothing has been read yet, so there is no position to step back to.
    EXPECT_FALSE(s.putback('x'));
    EXPECT_EQ(s.get(), 'a');
    EXPECT_TRUE(s.putback('a'));
    char c;
    EXPECT_TRUE(s.read(c));
    EXPECT_EQ(s.peek(), -1);  // 0xFF reads as a signed byte
    // get() returns -1 both for this byte and at the end; only get(c) with its result, or eof,
    // tells them apart.
    EXPECT_EQ(s.get(), -1);
    EXPECT_EQ(s.peek(), -1);
    EXPECT_FALSE(s.get(c));
    EXPECT_EQ(c, '\0');
    EXPECT_TRUE(s.eof);
}

TEST(UIStrStreamTest, DelimitedGets) {
    UIStrStream s("key=value;rest");
    char buf[16];
    EXPECT_TRUE(s.get(buf, 16, '='));
    EXPECT_STREQ(buf, "key");
    EXPECT_EQ(s.peek(), '=');
    // The buffer form stops in front of the delimiter, so it must be stepped over by hand.
    s.get();
    KivString v;
    // The KivString form consumes the delimiter: the next read starts at "rest", not at the
    // semicolon.
    EXPECT_TRUE(s.get(v, ';'));
    EXPECT_STREQ(v.c_str(), "value");
    // Size 3 leaves room for two characters and the terminator.
    EXPECT_TRUE(s.get(buf, 3, 'x'));
    EXPECT_STREQ(buf, "re");
    KivString rest;
    // getAll copies the remainder without advancing, as the peek below shows.
    EXPECT_TRUE(s.getAll(rest));
    EXPECT_STREQ(rest.c_str(), "st");
    EXPECT_EQ(s.peek(), 's');
    // A missing delimiter gives false, but the remaining text is still delivered.
    EXPECT_FALSE(s.get(v, ';'));
    EXPECT_STREQ(v.c_str(), "st");

    UIStrStream t("ab cd");
    EXPECT_TRUE(t.get(buf, 16, [](char c) { return c == ' '; }));
    EXPECT_STREQ(buf, "ab");
    EXPECT_TRUE(t.get(buf, 0, 'x'));
}

TEST(UIStrStreamTest, EatCharsAndIgnore) {
    UIStrStream s(" \t x");
    // True means that a character is left after the skipped ones; running into the end gives false
    // and sets eof.
    EXPECT_TRUE(s.eatChars(" \t"));
    EXPECT_EQ(s.peek(), 'x');
    EXPECT_TRUE(s.ignoreN(1));
    EXPECT_FALSE(s.ignoreN(1));
    UIStrStream t("   ");
    EXPECT_FALSE(t.eatChars(" "));
    EXPECT_TRUE(t.eof);
}

TEST(UIStrStreamTest, ReadCString) {
    UIStrStream s("\"a\\tb\"x");
    KivString out;
    EXPECT_TRUE(s.readCString(out));
    EXPECT_STREQ(out.c_str(), "a\tb");
    EXPECT_EQ(s.peek(), 'x');
    EXPECT_FALSE(s.readCString(out));

    UIStrStream open("\"abc\\");
    // The quote is never closed, so the read fails and the position returns to the start.
    EXPECT_FALSE(open.readCString(out));
    EXPECT_EQ(open.nofReadBytes(), 0);
}

TEST(UIStrStreamTest, ReadUntilChars) {
    UIStrStream s("key=value");
    KivString out;
    // The result is the index of the stopping character within the set, here 0 for '='. It is -1
    // when the input ends first, and the text is delivered either way.
    EXPECT_EQ(s.readUntilChars(out, "=:"), 0);
    EXPECT_STREQ(out.c_str(), "key");
    EXPECT_EQ(s.peek(), '=');
    s.get();
    EXPECT_EQ(s.readUntilChars(out, "=:"), -1);
    EXPECT_STREQ(out.c_str(), "value");
    EXPECT_EQ(s.peek(), -1);
}

TEST(UIStreamTest, BaseGetForms) {
    // The character-wise forms shared by the streams, run over a string stream
    // through the base class.
    UIStrStream s("abcdef|gh");
    char buf[8];
    EXPECT_TRUE(s.UIStream::get(buf, 4, 'x'));
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(s.peek(), 'e');  // the character after n - 1 is consumed too
    // Unlike the string stream's own buffer form, the base form consumes the delimiter it stops
    // at.
    EXPECT_TRUE(s.UIStream::get(buf, 8, '|'));
    EXPECT_STREQ(buf, "ef");
    KivString rest;
    EXPECT_FALSE(s.UIStream::get(rest, '|'));
    EXPECT_STREQ(rest.c_str(), "gh");
}

TEST(UFileStreamTest, WriteThenReadFile) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // The inner scope ends this stream before the file is read. The FILE is used afterwards,
        // so the stream must leave it open.
        UOFileStream o(f);
        o.write(-12);
        o.write(' ');
        o.write(2.5);
        o.write(" 99999999999 x");
    }
    rewind(f);
    UIFileStream in(f, true);
    int i = 0, big = 0;
    double d = 0;
    EXPECT_TRUE(in.read(i));
    EXPECT_TRUE(in.read(d));
    EXPECT_TRUE(in.read(big));
    EXPECT_EQ(i, -12);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(big, INT_MAX);
    EXPECT_FALSE(in.read(i));
    char c;
    EXPECT_TRUE(in.get(c));  // the failed number read skipped the blank
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(in.get(), -1);
    EXPECT_FALSE(in.get(c));
    EXPECT_TRUE(in.eof);
}

TEST(KivStringStreamsTest, TextForm) {
    UOStrStream o;
    EXPECT_TRUE(KivString("x y").printTo(&o));
    EXPECT_EQ(text(o), "x y");
    UIStrStream in("abc");
    KivString s;
    EXPECT_FALSE(s.readFrom(&in));  // no text stream reads whole strings
}

TEST(UOFileStreamTest, FormatsToFile) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    UOFileStream o(f, true);
    o.flags = UIOS::hex;
    o.write(255);
    o.flags = 0;
    o.fill = '0';
    o.width = 3;
    o.write(7u);
    o.write(true);
    o.printf("|%s|", "p");
    o.writeBytes(2, "\0z");
    // The byte count stays 0 for a file stream, so it cannot serve as the file size.
    EXPECT_EQ(o.nofWrittenBytes(), 0);
    // Buffered output must reach the file before the same handle reads it back.
    fflush(f);
    rewind(f);
    char buf[32] = {};
    size_t n = fread(buf, 1, sizeof buf, f);
    EXPECT_EQ(std::string(buf, n), std::string("ff0071|p|\0z", 11));
}

TEST(AssertionHookTest, HomeDirectoryLimits) {
    EXPECT_FALSE(debug_env_SetExecHome(nullptr));
    EXPECT_FALSE(debug_env_SetExecHome(std::string(901, 'd').c_str()));
}

TEST(AssertionHookDeathTest, WritesMessageAndStops) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/kivassertXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The statement runs in a child process. The directory set there does not carry over to this
    // one, but the file it writes does.
    EXPECT_DEATH(
        {
            debug_env_SetExecHome(dir);
            TraceAssertionFailed("bad %d\n", 42);
        },
        "bad 42");
    std::string path = std::string(dir) + "/assertioncrash";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string text(buf, n);
    ASSERT_GT(text.size(), 9u);
    // Only the last nine characters are compared, as the text in front of them is not fixed here.
    EXPECT_EQ(text.substr(text.size() - 9), " :bad 42\n");
    // rmdir removes only an empty directory, so the file goes first.
    remove(path.c_str());
    rmdir(dir);
}
