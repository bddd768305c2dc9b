/*
 * Checks how colours and pens are packed into bytes and read back, and how the colour setters
 * limit their input. A colour takes four bytes, alpha code first, and some alpha codes change how
 * the rest is read; a negative pen word likewise announces a length and extra bytes. The cases
 * compare exact bytes and also the number of bytes consumed, since a wrong count would misplace
 * whatever follows in the stream.
 */
#include "util/kivcolor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const OBinStream& o) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(o.data());
    return std::vector<uint8_t>(p, p + o.nofWrittenBytes());
}

}  // namespace

TEST(KivColorTest, PackedWord) {
    struct Case {
        KivColor color;
        std::vector<uint8_t> bytes;  // alpha code, blue, green, red
    } cases[] = {
        {KivColor(), {0xFA, 0xFF, 0xFF, 0xFF}},
        {KivColor(0.5, 0.0, 1.0, 0.5), {125, 255, 0, 128}},
        {KivColor(0, 0, 0, 0), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        OBinStream o;
        EXPECT_TRUE(c.color.writeBinary(&o));
        EXPECT_EQ(bytesOf(o), c.bytes);
    }
    KivColor raw;
    raw.setData(1.7, -0.2, 0.002, 2.0);  // unchecked: the packing limits
    OBinStream o;
    raw.writeBinary(&o);
    // Blue 0.002 * 255 = 0.51 rounds up to 1; the values out of range end at 0, 255 and 250.
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{250, 1, 0, 255}));
}

TEST(KivColorTest, ReadAlphaCodes) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        // Expected red and alpha; a negative alpha means it is not checked.
        double r, a;
        int consumed;
    } cases[] = {
        {{125, 0, 0, 255}, true, 1.0, 0.5, 4},
        {{251, 0, 0, 0}, true, 1.0, 1.0, 4},
        {{253, 0, 0, 0}, true, 0.0, 1.0, 4},
        {{252, 0, 0, 51, 3, 0, 0, 0, 9, 9, 9}, true, 0.2, 1.0, 11},
        {{252, 0, 0, 51, 3, 0, 0, 0, 9, 9}, false, 0.2, -1, 8},
        {{252, 0, 0, 51, 3, 0}, false, 0.2, -1, 4},
        {{1, 2, 3}, false, 1.0, 1.0, 0},
    };
    // Code 251 gives the default colour despite its zero bytes. After 252 come a four-byte length
    // and that many bytes to skip: 4 + 4 + 3 = 11. If those are cut short the read fails, but red
    // is already set; with fewer than four bytes nothing is consumed.
    for (const Case& c : cases) {
        IBinStream in(reinterpret_cast<const char*>(c.bytes.data()), int(c.bytes.size()));
        KivColor color;
        EXPECT_EQ(color.readBinary(&in), c.ok);
        EXPECT_DOUBLE_EQ(color.r(), c.r);
        if (c.a >= 0) {
            EXPECT_DOUBLE_EQ(color.a(), c.a);
        }
        EXPECT_EQ(in.nofReadBytes(), c.consumed);
    }
}

TEST(KivColorTest, RoundTrip) {
    KivColor c(0.2, 0.4, 0.6, 0.8);
    OBinStream o;
    c.writeBinary(&o);
    KivString bytes = o.str();
    IBinStream in(bytes);
    KivColor back;
    EXPECT_TRUE(back.readBinary(&in));
    EXPECT_DOUBLE_EQ(back.g(), 0.4);
    EXPECT_DOUBLE_EQ(back.a(), 0.8);
}

TEST(KivColorTest, CheckedSetters) {
    KivColor c(0.1, 0.1, 0.1, 0.3);
    const double v[] = {1.2, 0.5, -0.1};
    // Values out of range are clamped and reported by false; with three values alpha stays. Five
    // values are refused outright and change nothing.
    EXPECT_FALSE(c.safeSetData(v, 3));
    EXPECT_EQ(c.r(), 1.0);
    EXPECT_EQ(c.g(), 0.5);
    EXPECT_EQ(c.b(), 0.0);
    EXPECT_EQ(c.a(), 0.3);
    const double five[] = {0, 0, 0, 0, 0};
    EXPECT_FALSE(c.safeSetData(five, 5));
    EXPECT_EQ(c.r(), 1.0);
    EXPECT_TRUE(c.safeSetIntData(0, 51, 255, 255));
    EXPECT_DOUBLE_EQ(c.g(), 0.2);
    KivColor fromInts(255, 0, 0, 255);
    EXPECT_EQ(fromInts.r(), 1.0);
    EXPECT_EQ(KivColor::getColorCHAR(0), 'R');
    EXPECT_EQ(KivColor::getColorCHAR(3), 'A');
    EXPECT_EQ(KivColor::getColorCHAR(4), '?');
    EXPECT_EQ(c.newDoubleVec(2), nullptr);
    // The caller owns the array.
    std::unique_ptr<double[]> vec(c.newDoubleVec(3));
    EXPECT_DOUBLE_EQ(vec[1], 0.2);
}

TEST(KivPenTest, BinaryForm) {
    OBinStream o;
    KivPen(-2).writeBinary(&o);
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));

    // A negative word is followed by a length, here 0, so eight bytes are read.
    const char neg[] = {-1, -1, -1, -1, 0, 0, 0, 0};
    IBinStream a(neg, 8);
    KivPen p;
    EXPECT_TRUE(p.readBinary(&a));
    EXPECT_EQ(p.word(), -1);
    EXPECT_EQ(a.nofReadBytes(), 8);

    const char pos[] = {7, 0, 0, 0, 5};
    IBinStream b(pos, 5);
    EXPECT_TRUE(p.readBinary(&b));
    EXPECT_EQ(p.word(), 7);
    // No length follows a word of 7, so the fifth byte stays unread.
    EXPECT_EQ(b.nofReadBytes(), 4);

    const char cut[] = {-1, -1, -1, -1, 4, 0, 0, 0, 1};
    IBinStream c(cut, 9);
    EXPECT_FALSE(p.readBinary(&c));
    // The length asks for four bytes and one is there: the read fails, yet the word has already
    // replaced 7.
    EXPECT_EQ(p.word(), -1);
}
