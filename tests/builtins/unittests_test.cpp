/*
 * Runs the built-in self tests and compares the text they print with what is expected, so both the
 * result and the report are checked. The binary stream test also runs with a deliberately faulty
 * writer, to show that it can fail. Compression is checked through its printed sizes, and the
 * mapping tests only through their return values.
 */
#include "builtins/unittests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed on because the printed table contains a zero byte, at which a plain C
// string would end.
std::string textOf(const UOStrStream& s) { return std::string(s.str().c_str(), size_t(s.str().length())); }

TEST(SelfTest, BinaryStreamsPrintTheTable) {
    UOStrStream out;
    ASSERT_TRUE(TestBinaryRW(&out));
    std::string expected =
        "8\n50517\n67305985\n8\n50517\n67305985\n201851904\nA\n410\n-500\n655500\n-1073741824\n";
    expected += std::string(1, '\0') + "\n11\n\nHello world!\n" + std::string(180, 'A') + "\n";
    expected += "Skip. (length=1028)\nSkip. (length=647)\nSkip. (length=65540)\n" + std::string(289, 'D') + "\n";
    expected += "( )\n( 1 1 1 1 1 1 1 1 1 1 )\nSkip. (length=2004)\nSkip. (length=804)\n(";
    // Forty numbers, from 0 to 117 in steps of 3.
    for (int v = 0; v < 120; v += 3) expected += " " + std::to_string(v);
    expected += " )\n";
    EXPECT_EQ(textOf(out), expected);
}

// A writer whose two-byte write of an unsigned short stores three bytes.
struct LongWrite2 : OBinStream {
    using OBinStream::write2;
    // The extra zero byte makes the written count grow by 3, so the check for 2 fails.
    bool write2(unsigned short v) { return OBinStream::write2(v) && write1(0); }
};

TEST(SelfTest, BrokenWriterStopsAtItsLine) {
    LongWrite2 writer;
    UOStrStream out;
    EXPECT_FALSE(TestBinaryRWWith(&writer, &out));
    // One line of output shows that the run stops at the first failed check.
    EXPECT_EQ(textOf(out),
              "Test assertion failed ((o->nofWrittenBytes()-fr)==(2)) : (Test/testbinstream_inc.cpp:25)\n");
}

TEST(SelfTest, CompressionRoundTrips) {
    UOStrStream out;
    ASSERT_TRUE(TestCompression(&out));
    std::string text = textOf(out);
    // Short input may grow, as 14 bytes from 13 show, and empty input reports 0.00% rather than
    // dividing by zero.
    const std::string first =
        "Compression: (0 from 0 = 0.00%).\n"
        "Compression: (3 from 12 = 25.00%).\n"
        "Compression: (14 from 13 = 107.69%).\n"
        "Compression: (12 from 16 = 75.00%).\n"
        "Compression: (0 from 0 = 0.00%).\n";
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_NE(text.find("CompressedVector: (3 from 200).\n"), std::string::npos);
    EXPECT_TRUE(TestCompressionString(KivString("ABRACADABRA ABRACADABRA"), &out));
}

TEST(SelfTest, MappingAndMap) {
    EXPECT_TRUE(TestMapping());
    EXPECT_TRUE(TestKivMap());
}

}  // namespace
