// Deflate data (RFC 1951) into the 32 KB window of the decoding state.
#include <cstdio>
#include <cstring>

#include "io/kivgzip_int.h"

namespace gz {

namespace {

enum {
  MAXBITS = 15,
  MAXLCODES = 286,
  MAXDCODES = 30,
  FIXLCODES = 288,
  LBITS = 9,  // lookup bits of the literal/length table
  DBITS = 6,  // lookup bits of the distance table
};

// Results of a table build and of the decoder.
enum { OK = 0, INCOMPLETE = 1, BAD = 2 };

// A canonical Huffman code: counts per length and symbols in code order,
// with a lookup of the first `bits` bits (length << 9 | symbol, 0 = none).
struct Huffman {
  uint16_t count[MAXBITS + 1];
  uint16_t symbol[FIXLCODES];
  uint16_t fast[1 << LBITS];
  int bits;
};

// LSB-first bit buffer over the input.
uint32_t bb;
unsigned bk;
unsigned wp;           // fill of the window
long long produced;    // bytes decoded, to check distances

void needBits(unsigned n) {
  while (bk < n) {
    bb |= (uint32_t)getByte() << bk;
    bk += 8;
  }
}

void tryBits(unsigned n) {
  while (bk < n) {
    int c = tryByte();
    if (c < 0) return;
    bb |= (uint32_t)c << bk;
    bk += 8;
  }
}

unsigned getBits(unsigned n) {
  needBits(n);
  unsigned v = bb & ((1u << n) - 1);
  bb >>= n;
  bk -= n;
  return v;
}

// Builds h from n code lengths: OK, INCOMPLETE (a code with unused code
// space; one code of one bit is allowed) or BAD (over-subscribed).
int build(Huffman& h, unsigned char const* length, int n, int bits) {
  memset(h.count, 0, sizeof h.count);
  memset(h.fast, 0, sizeof h.fast);
  h.bits = bits;
  for (int s = 0; s < n; ++s) h.count[length[s]]++;
  if (h.count[0] == n) return OK;  // no codes: any use is a format error
  int left = 1, maxLength = 0;
  for (int len = 1; len <= MAXBITS; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return BAD;
    if (h.count[len]) maxLength = len;
  }
  uint16_t offset[MAXBITS + 2];
  offset[1] = 0;
  for (int len = 1; len < MAXBITS; ++len) offset[len + 1] = offset[len] + h.count[len];
  for (int s = 0; s < n; ++s)
    if (length[s]) h.symbol[offset[length[s]]++] = (uint16_t)s;
  // Canonical codes, reversed for the LSB-first lookup.
  unsigned code = 0;
  uint16_t next[MAXBITS + 2];
  for (int len = 1; len <= MAXBITS; ++len) {
    code = (code + h.count[len - 1] * (len > 1)) << 1;
    next[len] = (uint16_t)code;
  }
  for (int s = 0; s < n; ++s) {
    int len = length[s];
    if (len == 0 || len > bits) continue;
    unsigned c = next[len]++;
    unsigned reversed = 0;
    for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1) << (len - 1 - i);
    for (unsigned e = reversed; e < (1u << bits); e += 1u << len) h.fast[e] = (uint16_t)(len << 9 | s);
  }
  return left > 0 && maxLength != 1 ? INCOMPLETE : OK;
}

// The next symbol, or -1 for a code the table does not hold.
int decode(Huffman const& h) {
  tryBits((unsigned)h.bits);
  uint16_t entry = h.fast[bb & ((1u << h.bits) - 1)];
  if (entry && (unsigned)(entry >> 9) <= bk) {
    bb >>= entry >> 9;
    bk -= entry >> 9;
    return entry & 511;
  }
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= MAXBITS; ++len) {
    code |= (int)getBits(1);
    int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

void flushWindow() {
  writeOut(st.window, wp);
  wp = 0;
}

void put(unsigned char c) {
  st.window[wp++] = c;
  ++produced;
  if (wp == WSIZE) flushWindow();
}

uint16_t const lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
uint8_t const lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
uint16_t const distBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
uint8_t const distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

int codes(Huffman const& lit, Huffman const& dist) {
  for (;;) {
    int sym = decode(lit);
    if (sym < 0) return BAD;
    if (sym < 256) {
      put((unsigned char)sym);
      continue;
    }
    if (sym == 256) return OK;
    sym -= 257;
    if (sym >= 29) return BAD;
    unsigned len = lengthBase[sym] + getBits(lengthExtra[sym]);
    int dsym = decode(dist);
    if (dsym < 0 || dsym >= MAXDCODES) return BAD;
    unsigned d = distBase[dsym] + getBits(distExtra[dsym]);
    if ((long long)d > produced) return BAD;
    while (len--) put(st.window[(wp - d) & (WSIZE - 1)]);
  }
}

int stored() {
  bb >>= bk & 7;
  bk -= bk & 7;
  unsigned n = getBits(16);
  unsigned complement = getBits(16);
  if (n != (~complement & 0xffff)) return BAD;
  while (n--) put((unsigned char)getBits(8));
  return OK;
}

Huffman lit, dist;

int fixed() {
  static Huffman fixedLit, fixedDist;
  static bool made = false;
  if (!made) {
    unsigned char length[FIXLCODES];
    int s = 0;
    for (; s < 144; ++s) length[s] = 8;
    for (; s < 256; ++s) length[s] = 9;
    for (; s < 280; ++s) length[s] = 7;
    for (; s < FIXLCODES; ++s) length[s] = 8;
    build(fixedLit, length, FIXLCODES, LBITS);
    for (s = 0; s < MAXDCODES; ++s) length[s] = 5;
    build(fixedDist, length, MAXDCODES, DBITS);  // incomplete by design
    made = true;
  }
  return codes(fixedLit, fixedDist);
}

int dynamic() {
  static uint8_t const order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  unsigned nlen = getBits(5) + 257;
  unsigned ndist = getBits(5) + 1;
  unsigned ncode = getBits(4) + 4;
  if (nlen > MAXLCODES || ndist > MAXDCODES) return BAD;
  unsigned char length[MAXLCODES + MAXDCODES];
  memset(length, 0, sizeof length);
  for (unsigned i = 0; i < ncode; ++i) length[order[i]] = (unsigned char)getBits(3);
  Huffman lengthCode;
  if (build(lengthCode, length, 19, 7) != OK) return BAD;
  unsigned index = 0;
  while (index < nlen + ndist) {
    int sym = decode(lengthCode);
    if (sym < 0) return BAD;
    if (sym < 16) {
      length[index++] = (unsigned char)sym;
      continue;
    }
    unsigned char repeated = 0;
    unsigned count;
    if (sym == 16) {
      if (index == 0) return BAD;
      repeated = length[index - 1];
      count = 3 + getBits(2);
    } else if (sym == 17) {
      count = 3 + getBits(3);
    } else {
      count = 11 + getBits(7);
    }
    if (index + count > nlen + ndist) return BAD;
    while (count--) length[index++] = repeated;
  }
  if (length[256] == 0) return BAD;
  int r = build(lit, length, (int)nlen, LBITS);
  if (r == INCOMPLETE) fprintf(stderr, " incomplete literal tree\n");
  if (r != OK) return BAD;
  r = build(dist, length + nlen, (int)ndist, DBITS);
  if (r == INCOMPLETE) fprintf(stderr, " incomplete distance tree\n");
  if (r != OK) return BAD;
  return codes(lit, dist);
}

}  // namespace

int inflate() {
  bb = 0;
  bk = 0;
  wp = 0;
  produced = 0;
  int last;
  do {
    last = (int)getBits(1);
    unsigned type = getBits(2);
    int r = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : BAD;
    if (r != OK) return r;
  } while (!last);
  // Whole bytes taken ahead belong to the trailer.
  while (bk >= 8 && st.inptr > 0) {
    bk -= 8;
    st.inptr--;
  }
  flushWindow();
  return OK;
}

}  // namespace gz
