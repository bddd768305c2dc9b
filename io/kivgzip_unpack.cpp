// The static Huffman coding of pack: the tree is sent as leaf counts per
// code length and the literals in order; codes are read MSB first.
#include <cstring>

#include "io/kivgzip_int.h"

namespace gz {

namespace {

enum { MAX_BITLEN = 25, LITERALS = 256, MAX_PEEK = 12 };

struct PackTree {
  unsigned long origLen;
  int maxLen;
  int leaves[MAX_BITLEN + 1];
  int parents[MAX_BITLEN + 1];
  int litBase[MAX_BITLEN + 1];
  int litCount;  // literals read, the end code's included
  unsigned char literal[LITERALS + 2];
  int peekBits;
  unsigned char prefixLen[1 << MAX_PEEK];
};

PackTree tree;

// MSB-first bit buffer.
uint64_t bitbuf;
unsigned valid;

unsigned lookBits(unsigned n) {
  while (valid < n) {
    bitbuf = bitbuf << 8 | (unsigned)getByte();
    valid += 8;
  }
  return (unsigned)(bitbuf >> (valid - n)) & ((1u << n) - 1);
}

void readTree() {
  tree.origLen = 0;
  for (int n = 0; n < 4; ++n) tree.origLen = tree.origLen << 8 | (unsigned)getByte();
  tree.maxLen = getByte();
  if (tree.maxLen > MAX_BITLEN) fail("invalid compressed data -- Huffman code > 32 bits");
  if (tree.maxLen == 0) fail("invalid compressed data--format violated");
  int total = 0;
  long room = 1;  // codes still free at this length
  memset(tree.leaves, 0, sizeof tree.leaves);
  for (int len = 1; len <= tree.maxLen; ++len) {
    room *= 2;
    tree.leaves[len] = getByte();
    total += tree.leaves[len];
    // The last count leaves out the two codes of the end of data.
    long used = tree.leaves[len] + (len == tree.maxLen ? 2 : 0);
    if (used > room) fail("too many leaves in Huffman tree");
    room -= used;
  }
  if (total > LITERALS) fail("too many leaves in Huffman tree");
  tree.leaves[tree.maxLen]++;
  int base = 0;
  for (int len = 1; len <= tree.maxLen; ++len) {
    tree.litBase[len] = base;
    for (int n = tree.leaves[len]; n > 0; --n) tree.literal[base++] = (unsigned char)getByte();
  }
  tree.litCount = base;
  tree.leaves[tree.maxLen]++;  // the end code
}

void buildTree() {
  int nodes = 0;
  for (int len = tree.maxLen; len >= 1; --len) {
    nodes >>= 1;
    tree.parents[len] = nodes;
    tree.litBase[len] -= nodes;
    nodes += tree.leaves[len];
  }
  // The shortest codes are all ones: fill the lookup from its end.
  tree.peekBits = tree.maxLen < MAX_PEEK ? tree.maxLen : MAX_PEEK;
  int p = 1 << tree.peekBits;
  for (int len = 1; len <= tree.peekBits; ++len) {
    int prefixes = tree.leaves[len] << (tree.peekBits - len);
    if (prefixes > p) fail("too many leaves in Huffman tree");
    while (prefixes--) tree.prefixLen[--p] = (unsigned char)len;
  }
  while (p > 0) tree.prefixLen[--p] = 0;
}

}  // namespace

int unpack(int, int) {
  readTree();
  buildTree();
  bitbuf = 0;
  valid = 0;
  unsigned eob = (unsigned)tree.leaves[tree.maxLen] - 1;
  for (;;) {
    unsigned peek = lookBits((unsigned)tree.peekBits);
    int len = tree.prefixLen[peek];
    if (len > 0) {
      peek >>= tree.peekBits - len;
    } else {
      len = tree.peekBits;
      do {
        if (++len > tree.maxLen) fail("invalid compressed data--format violated");
        peek = lookBits((unsigned)len);
      } while (peek < (unsigned)tree.parents[len]);
    }
    if (peek == eob && len == tree.maxLen) break;
    long index = (long)peek + tree.litBase[len];
    long first = tree.litBase[len] + tree.parents[len];
    if (index < first || index >= first + tree.leaves[len] || index >= tree.litCount)
      fail("invalid compressed data--format violated");
    putByte(tree.literal[index]);
    valid -= (unsigned)len;
  }
  flushOutbuf();
  if (tree.origLen != ((unsigned long)st.bytesOut & 0xffffffffUL)) fail("invalid compressed data--length error");
  return 0;
}

}  // namespace gz
