// Crypt, Decrypt and Transform called through their handlers.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "builtins/kdfu.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

class TransformTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({});
  }

  // Calls a handler with held arguments; the result held once, or null.
  Value* call(BuildFunction handler, std::vector<Value*> args) {
    // Each argument is held for the length of the call and released only after the result is held,
    // so a result that is also an argument survives.
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), shell->interpreter);
    if (r) r->incRef();
    for (Value* a : args) a->release();
    return r;
  }
  // The bytes of a string result (released), or "<null>".
  std::string text(Value* r) {
    if (!r) return "<null>";
    // The text is copied out before the release, and the std::string is built with an explicit
    // length because cipher bytes may include zeros.
    KivString s = r->asString(nullptr, nullptr);
    r->release();
    return std::string(s.c_str(), size_t(s.length()));
  }
  static Value* str(const std::string& s) { return new StringValue(KivString(s.data(), int(s.size()))); }
  // Every word has the same text, "w", so the id alone tells the handlers which transform is
  // wanted.
  static Value* word(int id) { return new RWordValue(KivString("w"), id); }
  std::string crypt(const std::string& t, const std::string& key) {
    return text(call(fCrypt, {str(t), str(key), word(472)}));
  }
  std::string decrypt(const std::string& t, const std::string& key) {
    return text(call(fDecrypt, {str(t), str(key), word(472)}));
  }
};

// Two digits make one byte. The vector file writes "-" for an empty text, because reading fields
// by blanks cannot deliver an empty one.
std::string fromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Vectors made by data/make_crypt_vectors.py, an independent
// implementation of the cipher with the fixed initialisation vector.
TEST_F(TransformTest, CipherMatchesReferenceVectors) {
  std::ifstream in(std::string(getenv("KIV_TEST_DATA")) + "/crypt_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string key, line;
  // The first line of the file is the key; each later line is a pair of plain text and cipher in
  // hex.
  std::getline(in, key);
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string plainHex, cipherHex;
    fields >> plainHex >> cipherHex;
    std::string plain = fromHex(plainHex), cipher = fromHex(cipherHex);
    SCOPED_TRACE(plainHex);
    EXPECT_EQ(crypt(plain, key), cipher);
    // The cipher is one leading byte plus whole blocks of 8: 9 bytes of text give 1 + 16 = 17, 8
    // give 9, and empty text gives the leading byte alone.
    EXPECT_EQ(cipher.size(), 1 + (plain.size() + 7) / 8 * 8);
    EXPECT_EQ(decrypt(cipher, key), plain);
    ++cases;
  }
  // Guards against a shortened file, which would otherwise pass with fewer cases.
  EXPECT_EQ(cases, 6);
  // Input without even the leading byte is accepted and gives empty text, not an error.
  EXPECT_EQ(decrypt("", key), "");
}

TEST_F(TransformTest, CipherErrors) {
  std::string key(64, 'a');
  std::string cipher = crypt("abcdefghi", key);  // padding 7, two blocks
  ASSERT_EQ(cipher.size(), 17u);
  // The leading byte is the number of padding bytes: two blocks hold 16, the text takes 9, and 7
  // remain.
  EXPECT_EQ(cipher[0], 7);

  // The key must be exactly 64 characters: one fewer is refused when encrypting, one more when
  // decrypting, with the same message.
  EXPECT_EQ(crypt("text", std::string(63, 'a')), "<null>");
  EXPECT_NE(output().find("GOST: key len should be 32b"), std::string::npos);
  EXPECT_EQ(decrypt(cipher, std::string(65, 'a')), "<null>");
  EXPECT_NE(output().find("GOST: key len should be 32b"), std::string::npos);

  for (char pad : {char(17), char(-1)}) {  // above 8 x blocks, or negative
    std::string bad = cipher;
    bad[0] = pad;
    EXPECT_EQ(decrypt(bad, key), "<null>");
    EXPECT_NE(output().find("GOST: wrong ecripted data on input"), std::string::npos);
  }
  std::string full = cipher;
  full[0] = 16;  // the whole of both blocks is padding
  EXPECT_EQ(decrypt(full, key), "");
  // Another key of the right length decrypts to other bytes, silently.
  EXPECT_NE(decrypt(cipher, std::string(64, 'b')), "abcdefghi");
}

// Under id 404 both handlers do the same operation, so applying it twice with one key restores the
// text. No key, an empty key and "quimpet" give the same bytes, which makes "quimpet" the default
// key.
TEST_F(TransformTest, ScramblerIsItsOwnInverse) {
  std::string plain = "Hello, World";
  std::string once = text(call(fCrypt, {str(plain), word(404)}));
  EXPECT_NE(once, plain);
  EXPECT_EQ(once, text(call(fCrypt, {str(plain), str("quimpet"), word(404)})));
  EXPECT_EQ(once, text(call(fDecrypt, {str(plain), str(""), word(404)})));
  EXPECT_EQ(text(call(fDecrypt, {str(once), str("quimpet"), word(404)})), plain);
  std::string keyed = text(call(fCrypt, {str(plain), str("secret"), word(404)}));
  EXPECT_NE(keyed, once);
  EXPECT_EQ(text(call(fDecrypt, {str(keyed), str("secret"), word(404)})), plain);
  // The text ends at its first zero byte.
  EXPECT_EQ(text(call(fCrypt, {str(std::string("ab\0cd", 5)), word(404)})).size(), 2u);
}

TEST_F(TransformTest, HexForms) {
  // Output digits are upper case, while input may be lower case. A last digit without a partner is
  // dropped, so "abc" gives the single byte AB, and a pair that is not hex becomes a zero byte.
  EXPECT_EQ(text(call(fTRANSDataToHex, {word(446), str("\x01\xAB")})), "01AB");
  EXPECT_EQ(text(call(fTRANSHexToData, {word(447), str("01ab")})), "\x01\xAB");
  EXPECT_EQ(text(call(fTRANSHexToData, {word(447), str("abc")})), "\xAB");
  EXPECT_EQ(text(call(fTRANSHexToData, {word(447), str("0041zz")})), std::string("\0A\0", 3));
}

TEST_F(TransformTest, CompressionErrors) {
  // Ten bytes cannot be cut into items of 4, and an item size of 0 has its own message.
  EXPECT_EQ(text(call(fTRANScompress, {word(488), str("0123456789"), new IntValue(4)})), "<null>");
  EXPECT_NE(output().find("source string's length should contain integer number of items"), std::string::npos);
  EXPECT_EQ(text(call(fTRANScompress, {word(488), str("0123"), new IntValue(0)})), "<null>");
  EXPECT_NE(output().find("items should have positive size"), std::string::npos);

  // Twelve bytes in items of 2 are six items. The caller has to remember both numbers, since
  // decompression takes the size 2 and the count 6 as arguments.
  std::string packed = text(call(fTRANScompress, {word(488), str("ABABABABCDCD"), new IntValue(2)}));
  EXPECT_EQ(text(call(fTRANSdecompress, {word(489), str(packed), new IntValue(2), new IntValue(6)})),
            "ABABABABCDCD");
  EXPECT_EQ(text(call(fTRANSdecompress, {word(489), str(packed), new IntValue(2), new IntValue(0)})), "<null>");
  EXPECT_NE(output().find("items should have positive size and number"), std::string::npos);
  EXPECT_EQ(text(call(fTRANSdecompress, {word(489), str("\x07"), new IntValue(2), new IntValue(6)})), "<null>");
  EXPECT_NE(output().find("unable to decompress. wrong source or parameters"), std::string::npos);
  // Size and count are each valid alone, but their product is 2 to the 40th bytes; the handler
  // must report this instead of letting the product wrap in 32 bits.
  EXPECT_EQ(text(call(fTRANSdecompress, {word(489), str(packed), new IntValue(1 << 20), new IntValue(1 << 20)})),
            "<null>");
  EXPECT_NE(output().find("out of memory in 'Transform'"), std::string::npos);
}

TEST_F(TransformTest, UnreachedHandlers) {
  EXPECT_EQ(text(call(fTRANSfromHtml, {word(462), str("x")})), "<null>");
  // text() keeps failure and emptiness apart: the unknown code 999 gives null with a message,
  // while 840 gives an empty string.
  EXPECT_EQ(text(call(fTRANSMoneyToStr, {word(454), new RealValue(1.5), new IntValue(999)})), "<null>");
  EXPECT_NE(output().find("Invalid currency code"), std::string::npos);
  EXPECT_EQ(text(call(fTRANSMoneyToStr, {word(454), new RealValue(1.5), new IntValue(840)})), "");
}

}  // namespace
