/*
 * Pins the exact output of the block cipher routines, the hex conversions, the printable-text
 * scrambler and the default pass phrase. The cipher tests share a fixture that sets up the tables,
 * key and 24-byte plaintext before each test. Fixed byte vectors guard compatibility, and round
 * trips show that the reverse operation undoes the forward one. For the scrambler, crit derives
 * tables and parameters from a password, and crbf applies them with a running offset that the
 * caller keeps.
 */
#include "foundation/cr_func.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class GostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kboxinit();
    for (uint32_t i = 0; i < 8; i++) key[i] = 0x01020304u * (i + 1) + 0x11111111u * i;
    for (int i = 0; i < 24; i++) plain[i] = static_cast<unsigned char>(i);
  }
  uint32_t key[8];
  uint32_t const iv[2] = {0x11223344u, 0x55667788u};
  unsigned char plain[24];
};

// Fixed vectors computed once with this key, vector and the counting 0..23
// plaintext; peers depend on these exact bytes.
TEST_F(GostTest, BlockFixture) {
  uint32_t in[2] = {0x04030201u, 0x08070605u}, out[2];
  gostcrypt(in, out, key);
  EXPECT_EQ(out[0], 0x327A6F6Cu);
  EXPECT_EQ(out[1], 0x0B8C90F8u);
  uint32_t back[2];
  gostdecrypt(out, back, key);
  EXPECT_EQ(back[0], in[0]);
  EXPECT_EQ(back[1], in[1]);
  gostcrypt(in, in, key);  // in place
  EXPECT_EQ(in[0], 0x327A6F6Cu);
}

TEST_F(GostTest, OfbFixtureAndRoundTrip) {
  unsigned char const expected[24] = {
      0x84, 0x81, 0xB0, 0xD8, 0xC6, 0x18, 0x05, 0x59, 0xAE, 0x8A, 0x48, 0x43,
      0xDA, 0xF8, 0x8D, 0xB4, 0x73, 0xB2, 0xEA, 0xC5, 0xF0, 0x0C, 0xED, 0x7E};
  unsigned char out[24], back[24];
  // The length counts blocks of 8 bytes, so 3 covers the 24-byte buffers.
  gostofb(plain, out, 3, iv, key);
  EXPECT_EQ(0, std::memcmp(out, expected, 24));
  // The same call decrypts, because the cipher stream is combined with the data by XOR.
  gostofb(out, back, 3, iv, key);
  EXPECT_EQ(0, std::memcmp(back, plain, 24));

  // Unaligned buffers give the same bytes.
  std::vector<unsigned char> odd(25), oddOut(25);
  std::memcpy(odd.data() + 1, plain, 24);
  gostofb(odd.data() + 1, oddOut.data() + 1, 3, iv, key);
  EXPECT_EQ(0, std::memcmp(oddOut.data() + 1, expected, 24));

  unsigned char untouched[8];
  std::memset(untouched, 0xAA, 8);
  gostofb(plain, untouched, 0, iv, key);
  for (unsigned char c : untouched) EXPECT_EQ(c, 0xAA);
}

TEST_F(GostTest, OfbCounterAddsModuloTwoPow32Minus1) {
  // Choose the vector so that the starting counter is near the top of both
  // words: each step must then wrap and add one more.
  uint32_t const counter[2] = {0xFFFFFFFEu, 0xFFFFFFF0u};
  uint32_t start[2];
  // The mode encrypts the vector to get its starting counter, so decrypting the wanted counter
  // yields the vector to pass in.
  gostdecrypt(counter, start, key);
  // The first word fits a step of 0x01010101: 0xFFFFFFFE plus that overflows to 0x010100FF, and
  // the carry added back gives 0x01010100. The second fits 0x01010104: 0x010100F4 plus the carry
  // is 0x010100F5.
  uint32_t const next[2] = {0x01010100u, 0x010100F5u};
  uint32_t gamma[2];
  gostcrypt(next, gamma, key);
  // Zero plaintext exposes the cipher stream itself; the loop then checks that its words are laid
  // out lowest byte first.
  unsigned char zero[8] = {0}, out[8];
  gostofb(zero, out, 1, start, key);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out[i], static_cast<unsigned char>(gamma[0] >> (8 * i)));
    EXPECT_EQ(out[4 + i], static_cast<unsigned char>(gamma[1] >> (8 * i)));
  }
}

TEST_F(GostTest, CfbFixtureAndRoundTrip) {
  unsigned char const expected[24] = {
      0x2B, 0x16, 0xD3, 0x0E, 0x06, 0x21, 0x7F, 0xB9, 0x90, 0x1E, 0x6E, 0x56,
      0x0C, 0x25, 0x8E, 0x94, 0x19, 0xA1, 0x7B, 0x0C, 0x16, 0x05, 0xB4, 0x81};
  unsigned char data[24];
  std::memcpy(data, plain, 24);
  uint32_t v[2] = {iv[0], iv[1]};
  // Two calls carry the feedback through iv: same bytes as one call.
  gostcfbencrypt(nullptr, data, 1, v, key);
  gostcfbencrypt(nullptr, data + 8, 2, v, key);
  EXPECT_EQ(0, std::memcmp(data, expected, 24));
  // Encryption has changed v, so decryption starts from a new copy of the vector.
  uint32_t w[2] = {iv[0], iv[1]};
  gostcfbdecrypt(nullptr, data, 3, w, key);
  EXPECT_EQ(0, std::memcmp(data, plain, 24));
}

TEST_F(GostTest, MacFixture) {
  uint32_t mac[2];
  gostmac(plain, 3, mac, key);
  EXPECT_EQ(mac[0], 0xF422ECBAu);
  EXPECT_EQ(mac[1], 0x423B7856u);
  plain[23] ^= 1;
  gostmac(plain, 3, mac, key);
  EXPECT_NE(mac[0], 0xF422ECBAu);
}

TEST(HexTest, Conversions) {
  char out[2];
  hex_to_bin("0a1B", 4, out, false);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 27);
  // The flag reverses the byte order, so 0A 1B comes out as 27, 10.
  hex_to_bin("0a1B", 4, out, true);
  EXPECT_EQ(out[0], 27);
  EXPECT_EQ(out[1], 10);
  char hex[5] = {0};
  char const bytes[2] = {10, 27};
  bin_to_hex(bytes, 2, hex);
  EXPECT_STREQ(hex, "0A1B");
  // Where char is signed this byte is negative, and its high half must not be sign-extended on the
  // way to a digit.
  char const high[1] = {static_cast<char>(0xF0)};
  bin_to_hex(high, 1, hex);
  EXPECT_EQ(std::string(hex, 2), "F0");
  hex_to_bin("zz", 2, out, false);  // non-digits count as 0
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(get_char_from_int(11), 'B');
  EXPECT_EQ(get_int_from_char('f'), 15);
  EXPECT_EQ(get_int_from_char('g'), 0);
}

TEST(ScramblerTest, PrintableInvolution) {
  unsigned char mask[256], pairs[94];
  for (char const* password : {"", "secret", "another password"}) {
    SCOPED_TRACE(password);
    int start = -1, step = -1;
    EXPECT_TRUE(crit(mask, pairs, password, start, step));
    EXPECT_GE(start, 0);
    EXPECT_LE(start, 46);
    EXPECT_GE(step, 4);
    EXPECT_LE(step, 90);
    EXPECT_EQ(step % 2, 0);
    // The pairing is an involution without fixed points.
    for (int p = 0; p < 94; p++) {
      // Table entries are stored with 94 added, so valid ones run from 94 to 187.
      int partner = pairs[p] - 94;
      ASSERT_GE(partner, 0);
      ASSERT_LT(partner, 94);
      EXPECT_NE(partner, p);
      EXPECT_EQ(pairs[partner] - 94, p);
    }

    std::string text;
    // Covers the whole byte range, zero included, which is why lengths are passed explicitly.
    for (int c = 0; c < 256; c++) text += static_cast<char>(c);
    text += "The quick brown fox";
    std::string scrambled = text;
    int offset = start;
    // crbf advances offset, so the second call goes on where the first stopped.
    crbf(&scrambled[0], 100, offset, step, mask, pairs);  // two calls
    crbf(&scrambled[100], static_cast<int>(text.size()) - 100, offset, step, mask, pairs);
    EXPECT_NE(scrambled, text);
    for (size_t i = 0; i < text.size(); i++) {
      unsigned char a = static_cast<unsigned char>(text[i]);
      unsigned char b = static_cast<unsigned char>(scrambled[i]);
      // Masked bytes stay within the 94 codes 32 to 125 and keep bit 7; the others pass unchanged.
      if (mask[a]) {
        EXPECT_EQ(a & 128, b & 128);
        EXPECT_TRUE((b & 127) >= 32 && (b & 127) <= 125) << i;
      } else {
        EXPECT_EQ(a, b) << i;
      }
    }
    // With offset back at start, the same call restores the text, since the pairing is its own
    // inverse.
    offset = start;
    crbf(&scrambled[0], static_cast<int>(scrambled.size()), offset, step, mask, pairs);
    EXPECT_EQ(scrambled, text);
  }
}

TEST(ScramblerTest, Fixture) {
  unsigned char mask[256], pairs[94];
  int start, step;
  crit(mask, pairs, "secret", start, step);
  EXPECT_EQ(start, 43);
  EXPECT_EQ(step, 76);
  char text[] = "Hello, World! ~{}";
  int offset = start;
  crbf(text, static_cast<int>(std::strlen(text)), offset, step, mask, pairs);
  EXPECT_STREQ(text, "yd?] 'M>vQswVc~X$");  // '~' is not scrambled
}

}  // namespace

// The scrambler's default pass phrase is a setting whose default keeps old
// texts decoding.
TEST(PassPhraseTest, DefaultAndEnvironment) {
  unsetenv("KIVPASSPHRASE");
  EXPECT_STREQ(defaultPassPhrase(), "quimpet");
  // An empty variable counts as unset.
  setenv("KIVPASSPHRASE", "", 1);
  EXPECT_STREQ(defaultPassPhrase(), "quimpet");
  setenv("KIVPASSPHRASE", "other words", 1);
  EXPECT_STREQ(defaultPassPhrase(), "other words");
  // The environment is process-wide, so the variable is removed before other tests run.
  unsetenv("KIVPASSPHRASE");
}
