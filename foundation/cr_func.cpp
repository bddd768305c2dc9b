/*
 * Runs a 32-round block cipher and its chaining modes, converts between hex and bytes, and
 * scrambles printable text. Cipher calls end in f, which reads four byte-wide tables that stay
 * zero until kboxinit fills them; with zero tables a block would only have its two words
 * exchanged. The mode functions turn bytes into words, and all but gostmac go through gostcrypt.
 * The scrambler uses none of this: crit derives its tables, start offset and step from a password,
 * and crbf applies them.
 */
#include "foundation/cr_func.h"

#include <cstdlib>

namespace {

// Substitution boxes of the GOST R 34.11-94 test parameter set; k1 acts on
// the lowest nibble of the round value, k8 on the highest.
unsigned char const k1[16] = {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3};
unsigned char const k2[16] = {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9};
unsigned char const k3[16] = {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11};
unsigned char const k4[16] = {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3};
unsigned char const k5[16] = {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2};
unsigned char const k6[16] = {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14};
unsigned char const k7[16] = {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12};
unsigned char const k8[16] = {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12};

// One table per byte of the round value, two boxes per entry.
unsigned char k87[256], k65[256], k43[256], k21[256];

// Constants of the output-feedback counter.
uint32_t const C1 = 0x01010104u;
uint32_t const C2 = 0x01010101u;

inline uint32_t f(uint32_t x) {
  x = uint32_t(k87[x >> 24 & 255]) << 24 | uint32_t(k65[x >> 16 & 255]) << 16 |
      uint32_t(k43[x >> 8 & 255]) << 8 | k21[x & 255];
  return x << 11 | x >> (32 - 11);
}

inline uint32_t load32(unsigned char const* p) {
  // Assembling the word byte by byte gives the same result on any host byte order. The casts come
  // before the shifts because a byte of 128 or more shifted by 24 would not fit a signed int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Addition modulo 2^32 - 1: a wrap past 2^32 adds one more.
inline uint32_t addMod1(uint32_t a, uint32_t c) {
  // The sum is below c only when it wrapped: 0xFFFFFFFF + 0x01010101 gives 0x01010100, corrected
  // to 0x01010101. A sum of exactly 0xFFFFFFFF is kept, not reduced to 0.
  uint32_t s = a + c;
  return s < c ? s + 1 : s;
}

// Eight rounds with key words 0..7 (or 7..0); the halves swap roles each
// round instead of being exchanged.
#define GOST_UP(n1, n2, key)            \
  n2 ^= f(n1 + key[0]);                 \
  n1 ^= f(n2 + key[1]);                 \
  n2 ^= f(n1 + key[2]);                 \
  n1 ^= f(n2 + key[3]);                 \
  n2 ^= f(n1 + key[4]);                 \
  n1 ^= f(n2 + key[5]);                 \
  n2 ^= f(n1 + key[6]);                 \
  n1 ^= f(n2 + key[7]);

#define GOST_DOWN(n1, n2, key)          \
  n2 ^= f(n1 + key[7]);                 \
  n1 ^= f(n2 + key[6]);                 \
  n2 ^= f(n1 + key[5]);                 \
  n1 ^= f(n2 + key[4]);                 \
  n2 ^= f(n1 + key[3]);                 \
  n1 ^= f(n2 + key[2]);                 \
  n2 ^= f(n1 + key[1]);                 \
  n1 ^= f(n2 + key[0]);

unsigned int const kHashModulus = 1000003;  // prime; keeps the hash positive

}  // namespace

void kboxinit() {
  for (int i = 0; i < 256; i++) {
    // The high nibble of i picks from the even box and the low nibble from the odd one, so i =
    // 0x3A joins entry 3 of k8 with entry 10 of k7.
    k87[i] = static_cast<unsigned char>(k8[i >> 4] << 4 | k7[i & 15]);
    k65[i] = static_cast<unsigned char>(k6[i >> 4] << 4 | k5[i & 15]);
    k43[i] = static_cast<unsigned char>(k4[i >> 4] << 4 | k3[i & 15]);
    k21[i] = static_cast<unsigned char>(k2[i >> 4] << 4 | k1[i & 15]);
  }
}

void gostcrypt(uint32_t const* in, uint32_t* out, uint32_t const* key) {
  // Both words are read before out is written, which lets the feedback modes pass iv as input and
  // output.
  uint32_t n1 = in[0], n2 = in[1];
  GOST_UP(n1, n2, key)
  GOST_UP(n1, n2, key)
  GOST_UP(n1, n2, key)
  GOST_DOWN(n1, n2, key)
  // No swap after the last round.
  out[0] = n2;
  out[1] = n1;
}

void gostdecrypt(uint32_t const* in, uint32_t* out, uint32_t const* key) {
  uint32_t n1 = in[0], n2 = in[1];
  // The key order is that of gostcrypt read backwards, so each round cancels its counterpart.
  GOST_UP(n1, n2, key)
  GOST_DOWN(n1, n2, key)
  GOST_DOWN(n1, n2, key)
  GOST_DOWN(n1, n2, key)
  out[0] = n2;
  out[1] = n1;
}

void gostofb(void const* in, void* out, int blocks, uint32_t const* iv,
             uint32_t const* key) {
  auto src = static_cast<unsigned char const*>(in);
  auto dst = static_cast<unsigned char*>(out);
  uint32_t counter[2], gamma[2];
  // The counter starts from the enciphered iv and is stepped before each block. Since iv is left
  // unchanged, a second call with it repeats the same gamma instead of continuing.
  gostcrypt(iv, counter, key);
  for (int b = 0; b < blocks; b++, src += 8, dst += 8) {
    counter[0] = addMod1(counter[0], C2);
    counter[1] = addMod1(counter[1], C1);
    gostcrypt(counter, gamma, key);
    store32(dst, load32(src) ^ gamma[0]);
    store32(dst + 4, load32(src + 4) ^ gamma[1]);
  }
}

void gostcfbencrypt(void const*, void* data, int blocks, uint32_t* iv,
                    uint32_t const* key) {
  auto p = static_cast<unsigned char*>(data);
  for (int b = 0; b < blocks; b++, p += 8) {
    gostcrypt(iv, iv, key);
    // After the XOR iv holds the ciphertext, which is both stored and enciphered for the next
    // block.
    iv[0] ^= load32(p);
    iv[1] ^= load32(p + 4);
    store32(p, iv[0]);
    store32(p + 4, iv[1]);
  }
}

void gostcfbdecrypt(void const*, void* data, int blocks, uint32_t* iv,
                    uint32_t const* key) {
  auto p = static_cast<unsigned char*>(data);
  for (int b = 0; b < blocks; b++, p += 8) {
    gostcrypt(iv, iv, key);
    // The ciphertext is saved first because the stores overwrite it in place, and it is the next
    // feedback.
    uint32_t c0 = load32(p), c1 = load32(p + 4);
    store32(p, c0 ^ iv[0]);
    store32(p + 4, c1 ^ iv[1]);
    iv[0] = c0;
    iv[1] = c1;
  }
}

void gostmac(void const* data, int blocks, uint32_t* mac, uint32_t const* key) {
  auto p = static_cast<unsigned char const*>(data);
  uint32_t n1 = 0, n2 = 0;
  for (int b = 0; b < blocks; b++, p += 8) {
    n1 ^= load32(p);
    n2 ^= load32(p + 4);
    // The state carries from block to block, so block order matters; zero blocks give a zero mac.
    GOST_UP(n1, n2, key)
    GOST_UP(n1, n2, key)
  }
  mac[0] = n1;
  mac[1] = n2;
}

char get_int_from_char(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<char>(digit - '0');
  if (digit >= 'A' && digit <= 'F') return static_cast<char>(digit - 'A' + 10);
  if (digit >= 'a' && digit <= 'f') return static_cast<char>(digit - 'a' + 10);
  // The result 0 does not tell a bad digit from '0'.
  return 0;
}

char get_char_from_int(char value) {
  return "0123456789ABCDEF"[value & 15];
}

void hex_to_bin(char const* hex, int length, char* out, bool reversed) {
  // An odd last digit is dropped: length 5 yields 2 bytes. Reversed, "0A1B" becomes 1B 0A.
  int n = length / 2;
  for (int i = 0; i < n; i++) {
    char byte = static_cast<char>(get_int_from_char(hex[2 * i]) << 4 |
                                  get_int_from_char(hex[2 * i + 1]));
    out[reversed ? n - 1 - i : i] = byte;
  }
}

void bin_to_hex(char const* data, int length, char* out) {
  for (int i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Writes 2 * length bytes; out must not be data itself, or the second byte would be
    // overwritten before it is read.
    out[2 * i] = get_char_from_int(static_cast<char>(c >> 4));
    out[2 * i + 1] = get_char_from_int(static_cast<char>(c & 15));
  }
}

char const* defaultPassPhrase() {
  char const* set = getenv("KIVPASSPHRASE");
  return set && *set ? set : "quimpet";
}

bool crit(unsigned char* mask, unsigned char* pairs, char const* password,
          int& startOffset, int& step) {
  // Defaults for an empty password.
  int d = 5, e = 7;
  startOffset = 11;
  step = 16;
  if (password && *password) {
    // h stays below kHashModulus, so h * 31 + 255 fits easily. For "a", h is 7 * 31 + 97 = 314,
    // giving d = 32, e = 8, startOffset = 0 and step = 10.
    unsigned int h = 7;
    for (char const* p = password; *p; p++)
      h = (h * 31u + static_cast<unsigned char>(*p)) % kHashModulus;
    d = static_cast<int>(h % 47);
    e = 2 + static_cast<int>(h / 47 % 44);
    startOffset = static_cast<int>(h / 2068 % 47);
    step = 4 + 2 * static_cast<int>(h / 97 % 44);
  }
  for (int c = 0; c < 256; c++)
    mask[c] = (c >= 32 && c <= 125) || (c >= 160 && c <= 253);
  // Even position 2j pairs with odd position 2g+1; 47 is prime and e is no
  // multiple of it, so every odd position is used once.
  for (int j = 0; j < 47; j++) {
    int g = (d + j * e) % 47;
    // The added 94 keeps the difference in crbf from going negative, and the largest entry, 187,
    // still fits a byte.
    pairs[2 * j] = static_cast<unsigned char>(2 * g + 1 + 94);
    pairs[2 * g + 1] = static_cast<unsigned char>(2 * j + 94);
  }
  return true;
}

void crbf(char* text, int length, int& offset, int step,
          unsigned char const* mask, unsigned char const* pairs) {
  for (int i = 0; i < length; i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Skipped bytes do not advance the offset. Masked bytes map to masked bytes, so a second run
    // steps at the same places.
    if (!mask[b]) continue;
    offset = (offset + step) % 94;
    int x = (b & 127) - 32;
    // Pairing works both ways, so repeating it restores x. With the empty-password defaults, 'A'
    // has x = 33 and offset 27; position 60 pairs with 55, y is 28 and '<' results. Next time 28 +
    // 27 = 55 leads back to 60 and 33.
    int y = (pairs[(x + offset) % 94] - offset) % 94;
    text[i] = static_cast<char>((b & 128) + 32 + y);
  }
}
