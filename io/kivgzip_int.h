// The decoding state shared by the decoders of compressed input. One per
// process: every checkUnzip resets it.
#ifndef KIV_IO_KIVGZIP_INT_H
#define KIV_IO_KIVGZIP_INT_H

#include <cstdint>

#include "foundation/kivstring.h"
#include "io/kivgzip.h"

namespace gz {

enum {
  INBUFSIZ = 32768,
  INBUF_EXTRA = 64,
  OUTBUFSIZ = 16384,
  OUTBUF_EXTRA = 2048,
  WSIZE = 32768,
  // Bytes kept before a refill, so that the deflate bit reader can give
  // back what it took ahead of the trailer.
  INBUF_KEEP = 8
};

// Thrown after a decoder wrote its message: decoding stops there.
struct DecodeError {};

using Decoder = int (*)(int in, int out);

struct State {
  int ifd = -1;
  int ofd = -1;
  KivString name;
  unsigned char inbuf[INBUFSIZ + INBUF_EXTRA];
  unsigned insize = 0;
  unsigned inptr = 0;
  long long bytesIn = 0;
  bool inputEnded = false;
  unsigned char outbuf[OUTBUFSIZ + OUTBUF_EXTRA];
  unsigned outcnt = 0;
  unsigned char window[2 * WSIZE];
  unsigned char dbuf[65536];
  uint16_t prev[65536];
  long long bytesOut = 0;
  long long maxOut = GZ_MAX_OUTPUT;  // what this input may unpack to (unpackLimit)
  uint32_t crc = 0xffffffffu;
  int method = -1;
  Decoder decoder = nullptr;
  bool pkzip = false;    // the input is a zip entry
  bool extHeader = false;  // the entry ends with a data descriptor
  bool zip64 = false;      // its sizes are 64-bit (a descriptor of 24 bytes)
  uint32_t zipCrc = 0;
  uint32_t zipLength = 0;
  long long headerBytes = 0;
  bool verbose = false;
};

extern State& st;

// The next input byte; at the end of input -1 when endOk, else the end is
// reported and DecodeError thrown.
int fillInbuf(bool endOk);
inline int getByte() { return st.inptr < st.insize ? st.inbuf[st.inptr++] : fillInbuf(false); }
inline int tryByte() { return st.inptr < st.insize ? st.inbuf[st.inptr++] : fillInbuf(true); }

// Writes n bytes to the copy, adding them to the CRC and the count.
void writeOut(unsigned char const* data, unsigned n);
// The output buffer of the LZW and pack decoders.
inline void putByte(int c) {
  st.outbuf[st.outcnt++] = (unsigned char)c;
  if (st.outcnt == OUTBUFSIZ) {
    writeOut(st.outbuf, st.outcnt);
    st.outcnt = 0;
  }
}
void flushOutbuf();

// "%s: %s" with the input name, then DecodeError.
[[noreturn]] void fail(char const* text);

uint32_t updcrc(unsigned char const* data, unsigned n, uint32_t crc);

int unzip(int in, int out);
int unlzw(int in, int out);
int unpack(int in, int out);
int unlzh(int in, int out);
// Deflate data at the input's position: 0, 1 or 2 for a format error, 3
// out of memory.
int inflate();

}  // namespace gz

#endif
