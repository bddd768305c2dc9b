/*
 * Exercises a lossless packer for arrays of equally sized items that gives frequent items shorter
 * bit codes and falls back to a plain copy when coding saves nothing. The tests compare packed
 * texts byte by byte, so they fix the format and the order of equal frequencies as well as the
 * round trip. The number of items is not part of the packed text and has to be passed again when
 * unpacking. Damaged, cut or mismatched input must make unpacking fail. The parts underneath, code
 * lengths, length counts and the vector wrapper, have tests of their own.
 */
#include "util/memcompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hexOf(const KivString& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < s.length(); ++i) {
        // Without the cast, bytes from 0x80 up could be negative and index outside the digit
        // table.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (i) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

KivString packText(const std::string& text) {
    // Item size 1, stride 0 for items lying side by side, and unit 1.
    return MemCompress::compress(int(text.size()), text.data(), 1, 0, 1);
}

std::string unpackText(const KivString& packed, int count, bool* ok) {
    std::string out(size_t(count), '\0');
    *ok = MemCompress::decompress(packed, count, &out[0], 1, 0, 1);
    return out;
}

TEST(MemCompressTest, ExampleFixtures) {
    // A packed text starts with a marker. After 00 come the plain items. After 01 come the longest
    // code length, the number of codes of each length from the longest down to 1, the distinct
    // items in that same order, and the code bits from the high end of each byte.
    struct Case {
        const char* text;
        const char* packed;
    } const cases[] = {
        {"AAAAAAAAAAAA", "01 00 41"},
        {"ABBCCA0DE0000", "00 41 42 42 43 43 41 30 44 45 30 30 30 30"},
        // Equal frequencies: the quicksort leaves them as C, D, A, B.
        {"ABBCCAAADDDDCCBB", "01 02 04 00 43 44 41 42 BC 2A 55 0F"},
        {"ABRACADABRA ABRACADABRA",
         "01 04 02 03 00 01 20 44 43 52 42 41 B5 31 B5 0B 53 1B 50"},
        {"Z", "00 5A"},
    };
    // In the third case C, D, A and B get the codes 00, 01, 10 and 11, so "ABBC" becomes 10111100,
    // the byte BC. In the first case a single distinct item needs no code bits: marker, length 0
    // and the item say it all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KivString packed = packText(c.text);
        EXPECT_EQ(hexOf(packed), c.packed);
        bool ok = false;
        EXPECT_EQ(unpackText(packed, int(strlen(c.text)), &ok), c.text);
        EXPECT_TRUE(ok);
    }
}

TEST(MemCompressTest, EmptyInputAndBadParameters) {
    KivString empty = MemCompress::compress(0, "", 1, 0, 1);
    // An empty array packs to an empty text, which is not the same as the null string that reports
    // failure.
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.length(), 0);
    EXPECT_TRUE(MemCompress::decompress(empty, 0, nullptr, 1, 0, 1));
    // With no items expected, even a lone marker byte is too much.
    EXPECT_FALSE(MemCompress::decompress(reinterpret_cast<const unsigned char*>("\0"), 0, nullptr, 1, 0, 1, 1,
                                         nullptr));

    const char data[8] = "abcdefg";
    EXPECT_TRUE(MemCompress::compress(4, data, 2, 0, 3).isNull());  // unit
    EXPECT_TRUE(MemCompress::compress(4, data, 0, 0, 1).isNull());  // item size
    EXPECT_TRUE(MemCompress::compress(-1, data, 1, 0, 1).isNull());
    char out[4];
    EXPECT_FALSE(MemCompress::decompress(KivString("\x01"), -1, out, 1, 0, 1));
}

TEST(MemCompressTest, StoredFormWhenCodedIsNotSmaller) {
    // Two distinct bytes, one each: coded size 2 + 1 + 2 + 1 = 6 > 3.
    EXPECT_EQ(hexOf(packText("AB")), "00 41 42");
    MemCompress mc;
    std::string text = "ABABABAB";  // coded: 01 01 02 41 42 and one code byte
    ASSERT_TRUE(mc.setData(int(text.size()), text.data(), 1, 0, 1));
    // Eight one-bit codes fit one byte: marker, longest length, one count, two items and the code
    // byte make 6. The plain form would take the marker and 8 bytes, 9 in all.
    EXPECT_EQ(mc.compressedSize(), 6);
    EXPECT_EQ(mc.uncompressedSize(), 9);
    std::string tie = "ABABA";  // coded 6 bytes, stored 6 bytes: stored wins
    EXPECT_EQ(hexOf(packText(tie)), "00 41 42 41 42 41");
}

TEST(MemCompressTest, DistinctItemLimit) {
    for (int n : {20000, 20001}) {
        std::vector<int32_t> items(static_cast<size_t>(n));
        // Multiplying by 7 keeps the values distinct, so n is also the number of distinct items.
        for (int i = 0; i < n; ++i) items[size_t(i)] = i * 7;
        KivString packed = MemCompress::compress(n, items.data(), 4, 0, 4);
        if (n > MEMCOMPRESS_MAX_UNIQS) {
            // Above the limit the result is null; there is no fallback to the plain form.
            EXPECT_TRUE(packed.isNull());
            continue;
        }
        ASSERT_FALSE(packed.isNull());
        std::vector<int32_t> back(static_cast<size_t>(n));
        ASSERT_TRUE(MemCompress::decompress(packed, n, back.data(), 4, 0, 4));
        EXPECT_EQ(back, items);
    }
}

TEST(MemCompressTest, RoundTripsForUnitsAndStrides) {
    // Records of 8 bytes drawn from a few values, read with every unit, and
    // spread with a stride of 12 bytes.
    const int n = 300;
    // Different fillers for the gaps in source and target, so a gap byte copied by mistake would
    // show.
    std::vector<unsigned char> src(size_t(n) * 12, 0xEE), dst(size_t(n) * 12, 0x55);
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) src[size_t(i) * 12 + size_t(b)] = static_cast<unsigned char>((i % 5) * 17 + b);
    for (unsigned unit : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(unit);
        KivString packed = MemCompress::compress(n, src.data(), 8, 12, unit);
        ASSERT_FALSE(packed.isNull());
        // Five distinct records among 300 make the coded form far smaller, so this loop runs
        // through the coder and not the plain copy.
        EXPECT_EQ(packed[0], 1);
        // Refilled for each unit, or the previous unit's output could hide a failed write.
        std::fill(dst.begin(), dst.end(), 0x55);
        ASSERT_TRUE(MemCompress::decompress(packed, n, dst.data(), 8, 12, unit));
        for (int i = 0; i < n; ++i) {
            for (int b = 0; b < 8; ++b) ASSERT_EQ(dst[size_t(i) * 12 + size_t(b)], src[size_t(i) * 12 + size_t(b)]);
            for (int b = 8; b < 12; ++b) ASSERT_EQ(dst[size_t(i) * 12 + size_t(b)], 0x55);  // gaps untouched
        }
    }
    // The same records packed densely give the same bytes.
    std::vector<unsigned char> dense(size_t(n) * 8);
    for (int i = 0; i < n; ++i) std::copy_n(&src[size_t(i) * 12], 8, &dense[size_t(i) * 8]);
    // The stride only says where items are read; it leaves no trace in the packed text.
    EXPECT_EQ(MemCompress::compress(n, dense.data(), 8, 0, 1), MemCompress::compress(n, src.data(), 8, 12, 1));
}

TEST(MemCompressTest, SkewedFrequenciesUseLongCodes) {
    // Fibonacci-like frequencies give a long code; all lengths round-trip.
    std::string text;
    // With counts 1, 1, 2, 3, 5 and so on, the sum of the two rarest is again among the two
    // rarest. The code tree thus becomes a chain, and 18 letters need codes of up to 17 bits.
    int f0 = 1, f1 = 1;
    for (int k = 0; k < 18; ++k) {
        text.append(size_t(f0), char('a' + k));
        int f2 = f0 + f1;
        f0 = f1;
        f1 = f2;
    }
    MemCompress mc;
    ASSERT_TRUE(mc.setData(int(text.size()), text.data(), 1, 0, 1));
    EXPECT_GE(mc.maxCodeLength(), 16);  // four-byte counts in the header
    KivString packed = packText(text);
    bool ok = false;
    EXPECT_EQ(unpackText(packed, int(text.size()), &ok), text);
    EXPECT_TRUE(ok);
}

TEST(MemCompressTest, ShorterCountAndTooFewItems) {
    KivString packed = packText("ABBCCAAADDDDCCBB");
    bool ok = false;
    // Codes are decoded from the front, so a smaller count yields the leading items. It must still
    // be at least 4, the number of distinct items, which is why 3 fails below.
    EXPECT_EQ(unpackText(packed, 5, &ok), "ABBCC");
    EXPECT_TRUE(ok);
    unpackText(packed, 3, &ok);  // fewer items than distinct ones
    EXPECT_FALSE(ok);
}

TEST(MemCompressTest, TruncatedAndCorruptTextsFail) {
    const std::string text = "ABRACADABRA ABRACADABRA";
    // One sample packs in coded form and the other in plain form, so both decoders see cut input.
    for (const std::string& sample : {text, std::string("ABBCA0DE0000Q")}) {
        KivString packed = packText(sample);
        // Runs over every proper prefix, the empty one included; none may pass as a shorter but
        // valid text.
        for (int len = 0; len < packed.length(); ++len) {
            bool ok = true;
            unpackText(KivString(packed.c_str(), len), int(sample.size()), &ok);
            EXPECT_FALSE(ok) << "length " << len;
        }
    }
    KivString packed = packText(text);
    // The offsets refer to the coded sample: 0 is the marker, 1 the longest length, and 2 to 5 the
    // numbers of codes of length 4, 3, 2 and 1, originally 2, 3, 0 and 1.
    struct Corruption {
        int at;
        unsigned char byte;
    } const corruptions[] = {
        {0, 2},     // marker
        {1, 25},    // maximum length above 24
        {2, 0xFF},  // more codes of length 4 than items
        {5, 0},     // no code of length 1: too few distinct items
        {5, 9},     // more distinct items than the count allows
    };
    for (const Corruption& c : corruptions) {
        std::string bytes(packed.c_str(), size_t(packed.length()));
        bytes[size_t(c.at)] = char(c.byte);
        bool ok = true;
        unpackText(KivString(bytes.data(), int(bytes.size())), int(text.size()), &ok);
        EXPECT_FALSE(ok) << "byte " << c.at;
    }
    // Codes that index past the distinct items: lengths 2 and 1 declared
    // with too few items for the code space.
    const unsigned char bad[] = {1, 2, 1, 0, 'x', 0xFF};
    char out[4];
    EXPECT_FALSE(MemCompress::decompress(bad, 1, out, 1, 0, 1, sizeof bad, nullptr));
}

TEST(MemCompressTest, CodeLengths) {
    int a[] = {1, 2, 2, 4, 4, 10};
    // Takes frequencies in ascending order and overwrites them with code lengths. The merges are
    // 1+2=3, 2+3=5, 4+4=8, 5+8=13 and 10+13=23, which leave 10 one step below the root and the
    // first two entries four steps below.
    calcCodeLengths(6, a);
    EXPECT_EQ(std::vector<int>(a, a + 6), (std::vector<int>{4, 4, 3, 3, 3, 1}));
    int one[] = {7};
    calcCodeLengths(1, one);
    EXPECT_EQ(one[0], 0);
    int two[] = {3, 9};
    calcCodeLengths(2, two);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 1);
    // Marker and longest length take 2 bytes. Counts take one byte for lengths up to 7, two for 8
    // to 15 and four from 16. Length 16 thus gives 2 + 7 + 16 + 4 = 29.
    EXPECT_EQ(MemCompress::sizeBinaryLengthHeaderUniqs24(4), 6);
    EXPECT_EQ(MemCompress::sizeBinaryLengthHeaderUniqs24(8), 11);
    EXPECT_EQ(MemCompress::sizeBinaryLengthHeaderUniqs24(16), 29);
}

TEST(MemCompressTest, LengthStatWidths) {
    OBinStream o;
    EXPECT_TRUE(writeBinaryLengthStat(&o, 7, 100));
    EXPECT_TRUE(writeBinaryLengthStat(&o, 8, 300));
    EXPECT_TRUE(writeBinaryLengthStat(&o, 16, 70000));
    EXPECT_EQ(o.nofWrittenBytes(), 7);
    KivString bytes = o.str();
    IBinStream i(bytes);
    int a, b, c, d;
    // The width of a count follows from the code length and is not stored, so reading must pass
    // the same lengths as writing.
    EXPECT_TRUE(readBinaryLengthStat(&i, 7, a));
    EXPECT_TRUE(readBinaryLengthStat(&i, 8, b));
    EXPECT_TRUE(readBinaryLengthStat(&i, 16, c));
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 300);
    EXPECT_EQ(c, 70000);
    EXPECT_FALSE(readBinaryLengthStat(&i, 1, d));
}

TEST(MemCompressTest, Statistics) {
    MemCompress mc;
    EXPECT_TRUE(mc.statistics().isNull());
    // Entropy is worked out only on request; without the option the text below says it is unknown.
    mc.setOptions(MemCompress::OPT_ENTROPY);
    std::string text = "ABBCCAAADDDDCCBB";
    ASSERT_TRUE(mc.setData(int(text.size()), text.data(), 1, 0, 1));
    // Four letters occur four times each, so the entropy is 2 bits, just what the two-bit codes
    // use.
    EXPECT_STREQ(mc.statistics().c_str(),
                 "Entropy                 = 2.00 bits.\n"
                 "Minimum-redundancy code = 2.00 bits.\n"
                 "Inefficency             =  0.00%.\n");
    MemCompress plain;
    ASSERT_TRUE(plain.setData(int(text.size()), text.data(), 1, 0, 1));
    EXPECT_STREQ(plain.statistics().c_str(), "Entropy unknown.\nMinimum-redundancy code = 2.00 bits.\n");
    // A refused call also drops the earlier data, so the size falls to 0.
    EXPECT_FALSE(plain.setData(0, text.data(), 1, 0, 1));
    EXPECT_EQ(plain.uncompressedSize(), 0);
}

TEST(CompressedVectorTest, PackUnpackAndBinaryForm) {
    GVector<unsigned char> v(2000);
    for (int i = 0; i < v.nof(); ++i) v.qSetAt(i, static_cast<unsigned char>(i % 3));
    // Groups 2000 bytes into 500 items of 4. The pattern repeats every 12 bytes, which leaves
    // three distinct items. count() still gives bytes, not items.
    CompressedVector<unsigned char> c = CompressedVector<unsigned char>::compress(v, 4);
    EXPECT_EQ(c.count(), 2000);
    EXPECT_LT(c.packed().length(), 2000);
    OBinStream o;
    ASSERT_TRUE(c.writeBinary(&o));
    KivString bytes = o.str();
    IBinStream i(bytes);
    CompressedVector<unsigned char> back;
    ASSERT_TRUE(back.readBinary(&i));
    EXPECT_TRUE(CompressedVector<unsigned char>::decompress(back, 4) == v);
    // Wrong item sizes and missing bytes.
    EXPECT_EQ(CompressedVector<unsigned char>::decompress(back, 3).nof(), 0);
    IBinStream shortStream(bytes.c_str(), 6);
    EXPECT_FALSE(back.readBinary(&shortStream));

    GVector<unsigned char> ten(10, 1);
    // Ten bytes do not divide into items of 4, which gives an empty object instead of a shortened
    // one.
    CompressedVector<unsigned char> odd = CompressedVector<unsigned char>::compress(ten, 4);
    EXPECT_EQ(odd.count(), 0);
    EXPECT_EQ(odd.packed().length(), 0);
    EXPECT_EQ(CompressedVector<unsigned char>::decompress(odd, 4).nof(), 0);
}

}  // namespace
