// LZH block coding with an 8 KB dictionary (-lh5-): blocks of a 16-bit
// code count, each with its code-length, literal/length and position codes;
// bits are read MSB first and the end of input reads as zero bits.
#include <cstring>

#include "io/kivgzip_int.h"

namespace gz {

namespace {

enum {
  DICBIT = 13,
  DICSIZ = 1 << DICBIT,
  MAXMATCH = 256,
  THRESHOLD = 3,
  NC = 255 + MAXMATCH + 2 - THRESHOLD,  // 510
  CBIT = 9,
  CODE_BIT = 16,
  NP = DICBIT + 1,
  NT = CODE_BIT + 3,
  PBIT = 4,
  TBIT = 5,
  NPT = NT,
  BITBUFSIZ = 16
};

struct Lzh {
  // bitbuf holds the next 16 bits of input; subbitbuf holds the bitcount bits of the last byte
  // read that did not fit.
  unsigned bitbuf, subbitbuf, bitcount;
  unsigned blocksize;
  // Children of the tree nodes of both tables. Nodes are numbered from the symbol count up, so
  // those of the small ptTable codes stay far below NC and do not overwrite the cTable tree.
  uint16_t left[2 * NC - 1], right[2 * NC - 1];
  unsigned char cLen[NC], ptLen[NPT];
  uint16_t cTable[4096], ptTable[256];
  int copyLeft;       // bytes of a match still to copy
  unsigned copyFrom;  // its source in the dictionary
  bool done;
  long long decoded;  // bytes decoded so far
};

Lzh z;

[[noreturn]] void badTable() { fail("Bad table\n"); }

void fillbuf(unsigned n) {
  // Drops n bits and refills from below. From an empty state, fillbuf(16) puts the first byte into
  // the high half and the second into the low half, leaving bitcount at 0.
  z.bitbuf = (z.bitbuf << n) & 0xffff;
  while (n > z.bitcount) {
    n -= z.bitcount;
    z.bitbuf |= (z.subbitbuf << n) & 0xffff;
    int c = tryByte();
    z.subbitbuf = c < 0 ? 0 : (unsigned)c;
    z.bitcount = 8;
  }
  z.bitcount -= n;
  z.bitbuf |= z.subbitbuf >> z.bitcount;
  z.subbitbuf &= (1u << z.bitcount) - 1;
}

unsigned getbits(unsigned n) {
  unsigned x = z.bitbuf >> (BITBUFSIZ - n);
  fillbuf(n);
  return x;
}

// Builds the lookup of `tablebits` bits and the tree beyond it from the
// code lengths; the code must use up its code space exactly.
void makeTable(int nchar, unsigned char const* bitlen, int tablebits, uint16_t* table) {
  unsigned count[17] = {0}, weight[17], start[18];
  for (int i = 0; i < nchar; ++i) {
    if (bitlen[i] > 16) badTable();
    count[bitlen[i]]++;
  }
  start[1] = 0;
  // start[i] is the first code of length i, left-justified in 16 bits. Lengths 1, 2, 2 give starts
  // 0 and 0x8000 and a total of 65536, as required; in an 8-bit lookup the symbols then fill
  // entries 0-127, 128-191 and 192-255.
  for (int i = 1; i <= 16; ++i) start[i + 1] = start[i] + (count[i] << (16 - i));
  if (start[17] != 1u << 16) badTable();
  unsigned jutbits = 16 - (unsigned)tablebits;
  int i = 1;
  for (; i <= tablebits; ++i) {
    start[i] >>= jutbits;
    weight[i] = 1u << (tablebits - i);
  }
  for (; i <= 16; ++i) weight[i] = 1u << (16 - i);
  unsigned tableSize = 1u << tablebits;
  unsigned k = start[tablebits + 1] >> jutbits;
  while (k < tableSize) table[k++] = 0;
  unsigned avail = (unsigned)nchar;
  unsigned mask = 1u << (15 - tablebits);
  for (int ch = 0; ch < nchar; ++ch) {
    unsigned len = bitlen[ch];
    if (len == 0) continue;
    unsigned nextcode = start[len] + weight[len];
    if (len <= (unsigned)tablebits) {
      if (nextcode > tableSize) badTable();
      for (unsigned j = start[len]; j < nextcode; ++j) table[j] = (uint16_t)ch;
    } else {
      unsigned code = start[len];
      if ((code >> jutbits) >= tableSize) badTable();
      uint16_t* p = &table[code >> jutbits];
      for (unsigned j = len - (unsigned)tablebits; j != 0; --j) {
        // 0 means no node yet. New nodes are numbered from nchar, which lets walk tell them from
        // symbols.
        if (*p == 0) {
          if (avail >= 2 * NC - 1) badTable();
          z.right[avail] = z.left[avail] = 0;
          *p = (uint16_t)avail++;
        }
        if (*p >= 2 * NC - 1) badTable();
        p = code & mask ? &z.right[*p] : &z.left[*p];
        code <<= 1;
      }
      *p = (uint16_t)ch;
    }
    start[len] = nextcode;
  }
}

// Follows the tree below a lookup entry; `bits` is the lookup's width.
unsigned walk(unsigned j, unsigned limit, unsigned bits) {
  unsigned mask = 1u << (BITBUFSIZ - 1 - bits);
  while (j >= limit) {
    // A zero mask means all 16 bits are used up without reaching a symbol. Nothing is consumed
    // here; the callers drop the code's length afterwards.
    if (mask == 0 || j >= 2 * NC - 1) badTable();
    j = z.bitbuf & mask ? z.right[j] : z.left[j];
    mask >>= 1;
  }
  return j;
}

void readPtLen(int nn, unsigned nbit, int special) {
  unsigned n = getbits(nbit);
  if (n == 0) {
    // A code of a single symbol: every lookup gives c, and the zero lengths make it cost no bits.
    unsigned c = getbits(nbit);
    if (c >= (unsigned)nn) badTable();
    for (int i = 0; i < nn; ++i) z.ptLen[i] = 0;
    for (int i = 0; i < 256; ++i) z.ptTable[i] = (uint16_t)c;
    return;
  }
  if (n > (unsigned)nn) badTable();
  unsigned i = 0;
  while (i < n) {
    // Lengths 0 to 6 take three bits; from 7 on, each further 1 bit adds one and a 0 ends it: 1110
    // is 7, 11110 is 8, so c - 3 bits are dropped.
    unsigned c = z.bitbuf >> (BITBUFSIZ - 3);
    if (c == 7) {
      unsigned mask = 1u << (BITBUFSIZ - 1 - 3);
      while (mask & z.bitbuf) {
        mask >>= 1;
        ++c;
      }
      if (c > 16) badTable();
    }
    fillbuf(c < 7 ? 3 : c - 3);
    z.ptLen[i++] = (unsigned char)c;
    if ((int)i == special) {
      int zeros = (int)getbits(2);
      if (i + (unsigned)zeros > (unsigned)nn) badTable();
      while (--zeros >= 0) z.ptLen[i++] = 0;
    }
  }
  while (i < (unsigned)nn) z.ptLen[i++] = 0;
  makeTable(nn, z.ptLen, 8, z.ptTable);
}

void readCLen() {
  unsigned n = getbits(CBIT);
  if (n == 0) {
    unsigned c = getbits(CBIT);
    if (c >= NC) badTable();
    for (int i = 0; i < NC; ++i) z.cLen[i] = 0;
    for (int i = 0; i < 4096; ++i) z.cTable[i] = (uint16_t)c;
    return;
  }
  if (n > NC) badTable();
  unsigned i = 0;
  while (i < n) {
    unsigned c = walk(z.ptTable[z.bitbuf >> (BITBUFSIZ - 8)], NT, 8);
    fillbuf(z.ptLen[c]);
    if (c <= 2) {
      // Symbols 0, 1 and 2 stand for runs of 1, 3 to 18, and 20 or more zero lengths; a larger c
      // means length c - 2.
      int run = c == 0 ? 1 : c == 1 ? (int)getbits(4) + 3 : (int)getbits(CBIT) + 20;
      if (i + (unsigned)run > NC) badTable();
      while (--run >= 0) z.cLen[i++] = 0;
    } else {
      z.cLen[i++] = (unsigned char)(c - 2);
    }
  }
  while (i < NC) z.cLen[i++] = 0;
  makeTable(NC, z.cLen, 12, z.cTable);
}

unsigned decodeC() {
  if (z.blocksize == 0) {
    z.blocksize = getbits(16);
    if (z.blocksize == 0) return NC;  // end of data
    // The order matters: the first code in ptTable serves only to read the lengths in readCLen,
    // then the position code replaces it.
    readPtLen(NT, TBIT, 3);
    readCLen();
    readPtLen(NP, PBIT, -1);
  }
  z.blocksize--;
  unsigned j = walk(z.cTable[z.bitbuf >> (BITBUFSIZ - 12)], NC, 12);
  fillbuf(z.cLen[j]);
  return j;
}

unsigned decodeP() {
  unsigned j = walk(z.ptTable[z.bitbuf >> (BITBUFSIZ - 8)], NP, 8);
  fillbuf(z.ptLen[j]);
  // j is the bit length of the distance: 0 and 1 stand for themselves, 2 gives 2 or 3, and 13
  // gives 4096 to 8191.
  if (j != 0) j = (1u << (j - 1)) + getbits(j - 1);
  return j;
}

// Decodes up to `count` bytes into the dictionary, from its start.
unsigned decode(unsigned count, unsigned char* buffer) {
  unsigned r = 0;
  // Finishes a match that the previous call had to cut off when the dictionary was full.
  while (z.copyLeft > 0) {
    --z.copyLeft;
    buffer[r] = buffer[z.copyFrom];
    z.copyFrom = (z.copyFrom + 1) & (DICSIZ - 1);
    if (++r == count) return r;
  }
  for (;;) {
    unsigned c = decodeC();
    if (c == NC) {
      z.done = true;
      return r;
    }
    if (c <= 255) {
      buffer[r] = (unsigned char)c;
      if (++r == count) return r;
      continue;
    }
    // Code 256 is a match of 3 bytes, 509 one of 256.
    z.copyLeft = (int)c - (255 + 1 - THRESHOLD);
    unsigned distance = decodeP();
    // Distance 0 means the byte just before, so it must be less than the number of bytes decoded
    // so far.
    if ((long long)distance >= z.decoded + r) fail("invalid compressed data--format violated");
    z.copyFrom = (r - distance - 1) & (DICSIZ - 1);
    while (z.copyLeft > 0) {
      --z.copyLeft;
      buffer[r] = buffer[z.copyFrom];
      z.copyFrom = (z.copyFrom + 1) & (DICSIZ - 1);
      if (++r == count) return r;
    }
  }
}

}  // namespace

int unlzh(int, int) {
  memset(&z, 0, sizeof z);
  // Fills bitbuf before the first code is looked up.
  fillbuf(BITBUFSIZ);
  while (!z.done) {
    unsigned n = decode(DICSIZ, st.window);
    writeOut(st.window, n);
    z.decoded += n;
  }
  return 0;
}

}  // namespace gz
