// The LZW coding of compress: codes of 9 up to 16 bits, LSB first, read in
// groups of eight codes; a width change or a clear skips the rest of the
// current group.
#include <cstdio>

#include "io/kivgzip_int.h"

namespace gz {

namespace {

enum { BITS = 16, INIT_BITS = 9, CLEAR = 256, FIRST = 257, BIT_MASK = 0x1f, BLOCK_MODE = 0x80 };

struct CodeReader {
  uint32_t buffer = 0;
  unsigned count = 0;     // bits in buffer
  long long position = 0;  // bits taken since the first code of this width

  // The next code of `width` bits; false at the end of input.
  bool next(unsigned width, unsigned& code) {
    while (count < width) {
      int c = tryByte();
      if (c < 0) return false;
      buffer |= (uint32_t)c << count;
      count += 8;
    }
    code = buffer & ((1u << width) - 1);
    buffer >>= width;
    count -= width;
    position += width;
    return true;
  }

  // Skips to the end of the current group of eight codes of `width` bits;
  // the groups of the next width start there.
  void realign(unsigned width) {
    long long group = 8LL * width;
    long long skip = (group - position % group) % group;
    while (skip > 0) {
      if (count == 0) {
        int c = tryByte();
        if (c < 0) return;
        buffer = (uint32_t)c;
        count = 8;
      }
      unsigned n = skip < count ? (unsigned)skip : count;
      buffer = n >= 32 ? 0 : buffer >> n;
      count -= n;
      position += n;
      skip -= n;
    }
    position = 0;
  }
};

void output(unsigned char const* data, unsigned n) {
  for (unsigned i = 0; i < n; ++i) putByte(data[i]);
}

}  // namespace

int unlzw(int, int) {
  int flags = getByte();
  int maxbits = flags & BIT_MASK;
  bool blockMode = (flags & BLOCK_MODE) != 0;
  if (flags & 0x60) fprintf(stderr, "\n Warning> unknown flags 0x%x\n", flags & 0x60);
  if (maxbits > BITS) {
    fprintf(stderr, "\ncompressed with %d bits, can only handle %d bits\n", maxbits, BITS);
    return 1;
  }
  long maxmaxcode = 1L << maxbits;
  uint16_t* prefix = st.prev;
  unsigned char* suffix = st.window;
  for (int code = 0; code < 256; ++code) {
    prefix[code] = 0;
    suffix[code] = (unsigned char)code;
  }
  unsigned char* stackEnd = st.dbuf + sizeof st.dbuf;
  unsigned width = INIT_BITS;
  long maxcode = (1L << width) - 1;
  long freeEnt = blockMode ? FIRST : 256;
  long oldcode = -1;
  int finchar = 0;
  CodeReader in;
  for (;;) {
    if (freeEnt > maxcode) {
      in.realign(width);
      ++width;
      maxcode = width == (unsigned)maxbits ? maxmaxcode : (1L << width) - 1;
      if (width > BITS) fail("corrupt input.");
    }
    unsigned code;
    if (!in.next(width, code)) break;
    if (oldcode == -1) {
      if (code >= 256) fail("corrupt input.");
      oldcode = code;
      finchar = (int)code;
      putByte(finchar);
      continue;
    }
    if (code == CLEAR && blockMode) {
      for (int c = 0; c < 256; ++c) prefix[c] = 0;
      freeEnt = FIRST - 1;
      in.realign(width);
      width = INIT_BITS;
      maxcode = (1L << width) - 1;
      continue;
    }
    long incode = code;
    unsigned char* sp = stackEnd;
    long c = code;
    if (c >= freeEnt) {
      if (c > freeEnt) fail("corrupt input.");
      *--sp = (unsigned char)finchar;
      c = oldcode;
    }
    while (c >= 256) {
      // A chain longer than the table can only come from a corrupt input.
      if (sp == st.dbuf) fail("corrupt input.");
      *--sp = suffix[c];
      c = prefix[c];
    }
    if (sp == st.dbuf) fail("corrupt input.");
    finchar = suffix[c];
    *--sp = (unsigned char)finchar;
    output(sp, (unsigned)(stackEnd - sp));
    if (freeEnt < maxmaxcode) {
      prefix[freeEnt] = (uint16_t)oldcode;
      suffix[freeEnt] = (unsigned char)finchar;
      ++freeEnt;
    }
    oldcode = incode;
  }
  flushOutbuf();
  return 0;
}

}  // namespace gz
