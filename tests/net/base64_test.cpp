#include "net/mail_int.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fromHex(const std::string& hex) {
    if (hex == "-") return "";
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Vectors made by data/make_base64_vectors.py with Python's base64.
TEST(Base64Test, MatchesReferenceVectors) {
    std::ifstream in(std::string(getenv("KIV_TEST_DATA")) + "/base64_vectors.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dataHex, textHex;
        fields >> dataHex >> textHex;
        std::string data = fromHex(dataHex), text = fromHex(textHex);
        SCOPED_TRACE(data.size());
        KivString encoded("x");
        ConvertToBase64(data.data(), int(data.size()), encoded);
        EXPECT_EQ(std::string(encoded.c_str(), size_t(encoded.length())), text);
        KivString decoded("x");
        Base64ToStr(KivString(text.data(), int(text.size())), decoded);
        EXPECT_EQ(std::string(decoded.c_str(), size_t(decoded.length())), data);
        ++cases;
    }
    EXPECT_EQ(cases, 6);
}

TEST(Base64Test, DecodingStopsAtPaddingAndSkipsLineBreaks) {
    struct Case {
        const char* text;
        const char* bytes;
    } const cases[] = {
        {"aGVs\r\nbG8=", "hello"},
        {"aGVsbG8=IGlnbm9yZWQ=", "hello ignored"},  // a padded group goes on
        {"aGVsbG8=", "hello"},
        {"=aGVs", ""},  // stops at a group that begins with '='
        {"aGVsbA==\r\n", "hell"},
        {"aGVsbA\r\n", "hell"},  // missing padding adds no byte
        {"\r\n\r\n", ""},
        {"", ""},
        {"QQ", "A"},
        {"Q", ""},  // a lone character is no byte
        {"====", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KivString out;
        Base64ToStr(KivString(c.text), out);
        EXPECT_EQ(std::string(out.c_str(), size_t(out.length())), c.bytes);
    }
}

TEST(Base64Test, CharacterValues) {
    EXPECT_EQ(base64CharToInt('A'), 0);
    EXPECT_EQ(base64CharToInt('z'), 51);
    EXPECT_EQ(base64CharToInt('9'), 61);
    EXPECT_EQ(base64CharToInt('+'), 62);
    EXPECT_EQ(base64CharToInt('/'), 63);
    EXPECT_EQ(base64CharToInt('*'), 0);
    KivString text("\r\nab\nc");
    int pos = 0;
    EXPECT_EQ(get_char(text, pos), 'a');
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(get_char(text, pos), 'b');
    EXPECT_EQ(get_char(text, pos), 'c');
    EXPECT_EQ(get_char(text, pos), 0);
}

}  // namespace
