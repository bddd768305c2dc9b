/*
 * Exercises a growing output buffer for binary data and the reader that takes the same values back
 * in the same order. Numbers are little-endian with fixed widths, and strings carry a length
 * prefix of one or four bytes. The tests compare literal bytes, so they pin the stored format and
 * not just the round trip. They also fix what a failed read leaves behind: a number that does not
 * fit moves nothing, while a cut string has already used up its prefix.
 */
#include "util/ubinstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const OBinStream& o) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(o.data());
    return std::vector<uint8_t>(p, p + o.nofWrittenBytes());
}

std::vector<uint8_t> prefixOf(int n) {
    OBinStream o;
    std::string text(size_t(n), 'x');
    o.writeString(KivString(text.data(), n));
    EXPECT_EQ(o.nofWrittenBytes(), OBinStream::sizeOf(KivString(text.data(), n)));
    // Cuts the n characters off the end again, so just the length prefix is left to compare.
    std::vector<uint8_t> all = bytesOf(o);
    all.resize(all.size() - size_t(n));
    return all;
}

}  // namespace

TEST(OBinStreamTest, FixedWidthNumbersAreLittleEndian) {
    OBinStream o;
    // 67305985 is 0x04030201 and 50517 is 0xC555, so the low bytes 1 and 0x55 come first.
    o.write4(67305985);
    o.write2(50517);
    o.write8(-1073741824);
    // A long takes four bytes whatever its width on the platform, which keeps the format the same
    // everywhere.
    o.write(long(-2));
    o.write(true);
    o.write((signed char)-1);
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{1, 2, 3, 4, 0x55, 0xC5, 0, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0xFF}));
    EXPECT_EQ(o.nofWrittenBytes(), 20);
}

TEST(OBinStreamTest, RealsKeepTheirBitPatterns) {
    OBinStream o;
    o.write(1.0);
    o.write(1.0f);
    // 1.0 is 0x3FF0000000000000 as a double and 0x3F800000 as a float, stored with the low byte
    // first.
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0x80, 0x3F}));
    IBinStream in(o.data(), o.nofWrittenBytes());
    double d = 0;
    float f = 0;
    EXPECT_TRUE(in.read(d));
    EXPECT_TRUE(in.read(f));
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(f, 1.0f);
}

TEST(OBinStreamTest, StringLengthPrefixes) {
    // Up to 127 the prefix is one byte, 0x80 plus the length: 12 gives 0x8C. Longer strings take
    // four bytes, the first of them below 0x80. The second holds bits 16 to 23, the third the low
    // byte and the fourth bits 8 to 15, so 1024 ends in 0, 4.
    struct Case {
        int n;
        std::vector<uint8_t> prefix;
    } cases[] = {
        {0, {0x80}},
        {12, {0x8C}},
        {127, {0xFF}},
        {128, {0, 0, 0x80, 0}},
        {180, {0, 0, 0xB4, 0}},
        {1024, {0, 0, 0, 4}},
        {65536, {0, 1, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(prefixOf(c.n), c.prefix) << c.n;
}

TEST(OBinStreamTest, NullStringIsOneByteAndReadsEmpty) {
    OBinStream o;
    o.writeString(KivString());
    // A null string is stored like an empty one, so the difference is lost on reading.
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{0x80}));
    EXPECT_EQ(OBinStream::sizeOf(KivString()), 1);
    KivString s("old");
    KivString bytes = o.str();
    IBinStream in2(bytes);
    EXPECT_TRUE(in2.readString(s));
    EXPECT_EQ(s.length(), 0);
}

TEST(OBinStreamTest, StringRoundTripKeepsZeroBytes) {
    OBinStream o;
    // The explicit length 3 keeps the zero byte inside. With 203 characters this string takes the
    // long prefix, and the next one the short.
    std::string text = std::string("a\0b", 3) + std::string(200, 'z');
    o.writeString(KivString(text.data(), int(text.size())));
    o.writeString(KivString("Hello world!"));
    KivString bytes = o.str();
    IBinStream in(bytes);
    KivString a, b;
    ASSERT_TRUE(in.readString(a));
    ASSERT_TRUE(in.readString(b));
    EXPECT_EQ(std::string(a.c_str(), size_t(a.length())), text);
    EXPECT_STREQ(b.c_str(), "Hello world!");
    EXPECT_EQ(in.nofReadBytes(), in.size());
}

TEST(OBinStreamTest, ModifyPatchesInPlace) {
    OBinStream o;
    o.write4(0);
    o.write4(0x11111111);
    EXPECT_TRUE(o.modify4(0, 0xAABBCCDD));
    // The arguments are offset and value; bytes 6 and 7 keep their old 0x11.
    EXPECT_TRUE(o.modify2(4, 0x0102));
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA, 2, 1, 0x11, 0x11}));
    // Eight bytes at offset 4 would end at 12, but 8 have been written; a patch never extends the
    // buffer.
    EXPECT_FALSE(o.modify8(4, 0));  // beyond what was written
}

TEST(OBinStreamTest, WriteBytesRejectsNullData) {
    OBinStream o;
    // Null data is refused unless the count is 0, and the refused call adds nothing to the size.
    EXPECT_FALSE(o.writeBytes(3, nullptr));
    EXPECT_TRUE(o.writeBytes(0, nullptr));
    EXPECT_TRUE(o.writeBytes(2, "ab"));
    EXPECT_EQ(o.nofWrittenBytes(), 2);
}

TEST(IBinStreamTest, ReadsSignedAndBool) {
    const char data[] = {0x55, char(0xC5), 0x02};
    IBinStream in(data, 3);
    short s = 0;
    bool b = false;
    EXPECT_TRUE(in.read(s));
    // 0xC555 is 50517 unsigned, minus 65536 as a short. The byte 2 after it reads as true, since
    // it is not zero.
    EXPECT_EQ(s, -15019);
    EXPECT_TRUE(in.read(b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(in.read(b));
}

TEST(IBinStreamTest, ShortReadLeavesCursor) {
    const char data[] = {1, 2, 3};
    IBinStream in(data, 3);
    int v = 77;
    EXPECT_FALSE(in.read(v));
    // A failed read changes neither the target nor the position, so a narrower read can still
    // follow.
    EXPECT_EQ(v, 77);
    EXPECT_EQ(in.nofReadBytes(), 0);
    char c = 0;
    EXPECT_TRUE(in.read1(c));
    EXPECT_EQ(c, 1);
    long long ll;
    EXPECT_FALSE(in.read8(ll));
}

TEST(IBinStreamTest, LongIsFourBytes) {
    const char data[] = {char(0xFE), char(0xFF), char(0xFF), char(0xFF)};
    IBinStream a(data, 4), b(data, 4);
    long l = 0;
    unsigned long ul = 0;
    EXPECT_TRUE(a.read(l));
    EXPECT_TRUE(b.read(ul));
    // The same four bytes are sign-extended for long and zero-extended for unsigned long.
    EXPECT_EQ(l, -2);
    EXPECT_EQ(ul, 0xFFFFFFFEul);
}

TEST(IBinStreamTest, TruncatedStringFailsAfterPrefix) {
    // 0x90 announces 16 characters, but 10 follow.
    std::string data(1, char(0x90));
    data += std::string(10, 'x');
    IBinStream in(data.data(), int(data.size()));
    KivString s("keep");
    EXPECT_FALSE(in.readString(s));
    EXPECT_STREQ(s.c_str(), "keep");
    // Unlike a failed number, the failed string has consumed its prefix byte; the target still
    // keeps its old text.
    EXPECT_EQ(in.nofReadBytes(), 1);

    // A first byte below 0x80 calls for a four-byte prefix, and two bytes are there.
    const char longPrefix[] = {0, 0};
    IBinStream in2(longPrefix, 2);
    EXPECT_FALSE(in2.readString(s));
}

TEST(IBinStreamTest, NullStringRangeFailsEverything) {
    KivString null;
    // A reader over a null string acts as an empty one.
    IBinStream in(null);
    char buf[4];
    bool b;
    KivString s;
    EXPECT_FALSE(in.read(b));
    EXPECT_FALSE(in.readString(s));
    EXPECT_EQ(in.sgetn(buf, 4), 0);
}

TEST(IBinStreamTest, SgetnCopiesWhatRemains) {
    IBinStream in("abcdef", 6);
    char buf[8] = {};
    EXPECT_EQ(in.sgetn(buf, 4), 4);
    // sgetn gives what is left and returns how much, where the typed reads would fail.
    EXPECT_EQ(in.sgetn(buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(in.nofReadBytes(), 6);
}

TEST(KivStringStreamsTest, BinaryAndTextForms) {
    OBinStream o;
    EXPECT_TRUE(KivString("abc").writeBinary(&o));
    KivString bytes = o.str();
    // One prefix byte and three characters.
    EXPECT_EQ(bytes.length(), 4);
    IBinStream in(bytes);
    KivString back;
    EXPECT_TRUE(back.readBinary(&in));
    EXPECT_EQ(back, KivString("abc"));
    EXPECT_FALSE(back.readBinary(&in));
}
