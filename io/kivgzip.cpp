/*
 * Decides whether an input descriptor holds compressed data and, if so, hands back a descriptor on
 * an unpacked temporary copy. checkUnzip resets the shared state, getMethod reads the leading
 * bytes and picks a decoder, and readOrGunzip runs it; bytes read ahead during recognition stay in
 * the input buffer, so these steps must follow one another on the same descriptor. Decoders take
 * bytes through getByte and tryByte, refilled by fillInbuf, and deliver them through writeOut,
 * which keeps the CRC, the count and the size limit. Errors print a message and throw DecodeError,
 * caught by readOrGunzip or checkUnzip.
 */
#include "io/kivgzip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/kivio.h"
#include "io/kivgzip_int.h"

namespace gz {

static State state;
State& st = state;

static char const* const gzipHint = "Hint: find appropriate gunzip and set  FILTER.gz=\"gunzip -c %s\"";

// ---- input -------------------------------------------------------------------

static void readError() {
  // An errno of 0 stands for the end of input, which is why fillInbuf clears it before reading and
  // again before reporting the end.
  if (errno == 0) {
    kiv_wrer("%s: unexpected end of file\n", st.name.c_str());
  } else if (errno == EINTR) {
    warn("%s: reading interrupted\n", st.name.c_str());
    errno = 0;
  } else {
    int saved = errno;
    kiv_wrer("read error in file %s : $", st.name.c_str());
    fprintf(stderr, "%s\n", strerror(saved));
  }
  throw DecodeError();
}

int fillInbuf(bool endOk) {
  // Up to INBUF_KEEP used bytes move to the front and new data lands behind them, so inflate can
  // step inptr back even right after a refill. INBUF_EXTRA leaves the room for them.
  unsigned keep = st.insize < (unsigned)INBUF_KEEP ? st.insize : (unsigned)INBUF_KEEP;
  memmove(st.inbuf, st.inbuf + st.insize - keep, keep);
  st.insize = st.inptr = keep;
  errno = 0;
  // One read may return less than asked. checkZipfile relies on the first fill being a whole
  // buffer, or all of a shorter file.
  while (!st.inputEnded && st.insize < keep + INBUFSIZ) {
    ssize_t n = ::read(st.ifd, st.inbuf + st.insize, keep + INBUFSIZ - st.insize);
    if (n < 0) {
      st.inputEnded = true;
      readError();
    }
    if (n == 0) {
      st.inputEnded = true;
      break;
    }
    st.insize += (unsigned)n;
    st.bytesIn += n;
  }
  // Nothing new arrived; insize still equals inptr, so a later tryByte comes back here and gets -1
  // again.
  if (st.insize == keep) {
    if (endOk) return -1;
    errno = 0;
    readError();
  }
  return st.inbuf[st.inptr++];
}

// ---- output ------------------------------------------------------------------

void writeOut(unsigned char const* data, unsigned n) {
  // Tested before the write, so the copy cannot grow past maxOut.
  if (st.bytesOut + n > st.maxOut) {
    kiv_wrer("%s: unpacked data longer than %lld bytes\n", st.name.c_str(), st.maxOut);
    throw DecodeError();
  }
  st.crc = updcrc(data, n, st.crc);
  st.bytesOut += n;
  unsigned done = 0;
  while (done < n) {
    ssize_t w = ::write(st.ofd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int saved = w < 0 ? errno : ENOSPC;
      kiv_wrer("write error processing file %s : $", st.name.c_str());
      fprintf(stderr, "%s\n", strerror(saved));
      throw DecodeError();
    }
    done += (unsigned)w;
  }
}

void flushOutbuf() {
  if (st.outcnt == 0) return;
  writeOut(st.outbuf, st.outcnt);
  st.outcnt = 0;
}

void fail(char const* text) {
  kiv_wrer("%s: %s", st.name.c_str(), text);
  throw DecodeError();
}

// ---- CRC-32 ------------------------------------------------------------------

static uint32_t const* crcTable() {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    // Each entry is the CRC step for one byte value, worked out bit by bit with the reflected
    // polynomial: for 128, seven shifts leave 1 and the eighth gives 0xedb88320.
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  return table;
}

uint32_t updcrc(unsigned char const* data, unsigned n, uint32_t crc) {
  uint32_t const* table = crcTable();
  // Nothing is inverted here, so data can be fed in pieces; unzip starts from 0xffffffff and
  // inverts the final value itself.
  for (unsigned i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc;
}

// ---- state ---------------------------------------------------------------------

static void initGzip() {
  // The state outlives each file: a leftover inputEnded or pkzip would spoil the next one. The
  // name and maxOut are set by the callers.
  st.ifd = st.ofd = -1;
  st.insize = st.inptr = 0;
  st.bytesIn = st.bytesOut = 0;
  st.inputEnded = false;
  st.outcnt = 0;
  st.crc = 0xffffffffu;
  st.method = GZ_UNKNOWN;
  st.decoder = unzip;
  st.pkzip = st.extHeader = st.zip64 = false;
  st.zipCrc = st.zipLength = 0;
  st.headerBytes = 0;
  st.verbose = readLinkSetting(LinkSetting::Warn) != 0;
}

// ---- recognition -------------------------------------------------------------

static uint32_t le32(unsigned char const* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void skipText() {
  while (getByte() != 0) {
  }
}

static int gzipHeader() {
  // The two magic bytes are already consumed by recognise. A refusal returns GZ_UNKNOWN, after
  // which checkUnzip rewinds and the file is read as it is.
  if (getByte() != GZ_DEFLATED) return GZ_UNKNOWN;
  int flags = getByte();
  if (flags & 0x20) {
    kiv_wrer("%s is encrypted. %s", st.name.c_str(), gzipHint);
    return GZ_UNKNOWN;
  }
  if (flags & 0x02) {
    kiv_wrer("%s is a a multi-part gzip file. %s", st.name.c_str(), gzipHint);
    return GZ_UNKNOWN;
  }
  if (flags & 0xC0) {
    kiv_wrer("%s has flags 0x%x. %s", st.name.c_str(), flags, gzipHint);
    return GZ_UNKNOWN;
  }
  for (int i = 0; i < 6; ++i) getByte();  // time stamp, extra flags, system
  if (flags & 0x04) {
    unsigned length = (unsigned)getByte();
    length |= (unsigned)getByte() << 8;
    if (st.verbose) kiv_wrer("%s: extra field of %u bytes ignored", st.name.c_str(), length);
    while (length--) getByte();
  }
  if (flags & 0x08) skipText();
  if (flags & 0x10) skipText();
  // bytesIn less the unread part of the buffer is the length of the header; the 8 adds the
  // trailer. A header without optional fields has 10 bytes and gives 18.
  st.headerBytes = st.bytesIn - (st.insize - st.inptr) + 8;
  return GZ_DEFLATED;
}

// Joined into the format string, hence the doubled percent sign; gzipHint is passed as an argument
// and keeps a single one.
static char const* const zipHint = "Hint: set FILTER.gz=\"unzip -p %%s\" [and find appropriate unzip]";

static int checkZipfile() {
  enum { LOCHDR = 30, LOCFLG = 6, LOCHOW = 8, LOCCRC = 14, LOCLEN = 22, LOCFIL = 26, LOCEXT = 28 };
  unsigned char const* h = st.inbuf;
  unsigned start = LOCHDR;
  // Both lengths are 16-bit little-endian: a 5-byte name without extra field puts the data at 35.
  // The whole header must lie in the buffer, as it is indexed directly.
  if (st.insize >= LOCHDR) start += (h[LOCFIL] | h[LOCFIL + 1] << 8) + (h[LOCEXT] | h[LOCEXT + 1] << 8);
  if (st.insize < LOCHDR || start > st.insize || le32(h) != 0x04034b50u) {
    kiv_wrer("%s: not a valid zip file", st.name.c_str());
    return GZ_UNKNOWN;
  }
  int method = h[LOCHOW];
  if (method != GZ_STORED && method != GZ_DEFLATED) {
    kiv_wrer((KivString("%s: first entry not deflated or stored. ") + zipHint).c_str(), st.name.c_str());
    return GZ_UNKNOWN;
  }
  if (h[LOCFLG] & 1) {
    kiv_wrer((KivString("%s: encrypted file. ") + zipHint).c_str(), st.name.c_str());
    return GZ_UNKNOWN;
  }
  // With this bit set the CRC and sizes follow the data, and unzip takes them from there instead
  // of the header values kept below.
  st.extHeader = (h[LOCFLG] & 8) != 0;
  st.pkzip = true;
  st.zipCrc = le32(h + LOCCRC);
  st.zipLength = le32(h + LOCLEN);
  // A zip64 extra field (id 1) holds the sizes, and makes the descriptor
  // 64-bit: zip writes it when it packs a pipe.
  unsigned extra = LOCHDR + (h[LOCFIL] | h[LOCFIL + 1] << 8);
  while (extra + 4 <= start) {
    unsigned id = h[extra] | h[extra + 1] << 8, size = h[extra + 2] | h[extra + 3] << 8;
    if (extra + 4 + size > start) break;
    if (id == 1) {
      st.zip64 = true;
      if (size >= 8) st.zipLength = le32(h + extra + 4);
    }
    extra += 4 + size;
  }
  st.inptr = start;
  return method;
}

static int recognise() {
  int first = getByte();
  int second = getByte();
  st.decoder = unzip;
  if (first == 0x1f && (second == 0x8b || second == 0x9e)) return gzipHeader();
  if (first == 'P' && second == 'K' && st.insize >= 4 && st.inbuf[2] == 3 && st.inbuf[3] == 4) {
    st.inptr = 0;
    return checkZipfile();
  }
  if (first == 0x1f && second == 0x1e) {
    st.decoder = unpack;
    return GZ_PACKED;
  }
  if (first == 0x1f && second == 0x9d) {
    st.decoder = unlzw;
    return GZ_COMPRESSED;
  }
  if (first == 0x1f && second == 0xa0) {
    st.decoder = unlzh;
    return GZ_LZHED;
  }
  if (first == 'B' && second == 'Z' && st.insize >= 3 && st.inbuf[2] == 'h') {
    st.inptr = 0;
    return GZ_BZIP2;
  }
  return GZ_UNKNOWN;
}

// ---- the unpacking of deflate data -----------------------------------------

int unzip(int, int) {
  st.crc = 0xffffffffu;
  if (st.method != GZ_DEFLATED) fail("internal error, invalid method");
  int result = inflate();
  if (result == 3) fail("out of memory");
  if (result != 0) fail("invalid compressed data--format violated");
  uint32_t crc = st.zipCrc, length = st.zipLength;
  if (!st.pkzip || st.extHeader) {
    unsigned char trailer[24];
    // A gzip trailer is the CRC and the length, 8 bytes. A zip descriptor is a signature, the CRC,
    // the packed and the unpacked size: 16 bytes, or 24 with 64-bit sizes. The length therefore
    // starts at 4, 12 or 16.
    int size = !st.pkzip ? 8 : st.zip64 ? 24 : 16;
    for (int i = 0; i < size; ++i) trailer[i] = (unsigned char)getByte();
    crc = le32(st.pkzip ? trailer + 4 : trailer);
    length = le32(trailer + size - (st.zip64 ? 8 : 4));
    if (st.zip64 && le32(trailer + 20) != 0) fail("invalid compressed data--length error");
  }
  if (crc != (st.crc ^ 0xffffffffu)) fail("invalid compressed data--crc error");
  if (length != (uint32_t)st.bytesOut) fail("invalid compressed data--length error");
  if (st.pkzip) {
    if (st.inptr + 4 <= st.insize && le32(st.inbuf + st.inptr) == 0x04034b50u)
      warn("%s has more than one entry--rest ignored\n", st.name.c_str());
  } else {
    // The input may rightly end here, so tryByte is used; getByte would turn a complete file into
    // an error.
    int a = tryByte();
    int b = a < 0 ? -1 : tryByte();
    if (a == 0x1f && (b == 0x8b || b == 0x9e)) warn("%s has more than one member--rest ignored\n", st.name.c_str());
  }
  return 0;
}

}  // namespace gz

using namespace gz;

int getMethod(int descriptor) {
  st.ifd = descriptor;
  lseek(descriptor, 0, SEEK_SET);
  st.method = recognise();
  return st.method;
}

static void displayRatio() {
  long long packed = st.bytesIn - st.headerBytes;
  long long written = st.bytesOut;
  long long r = 0;
  // r is the saving in tenths of a percent: 250 bytes unpacked to 1000 give 750, printed as 75.0%.
  // Output smaller than the input gives a minus sign.
  if (written > 2147482) r = (written - packed) / (written / 1000);
  else if (written > 0) r = (written - packed) * 1000 / written;
  long long a = r < 0 ? -r : r;
  fprintf(stderr, "%c%2lld.%1lld%%\n", r < 0 ? '-' : ' ', a / 10, a % 10);
}

long long unpackLimit(long long packedSize) {
  long long limit = GZ_MAX_OUTPUT;
  // A packed size of 100000 gives 10000000 by ratio, so the 16 MB floor applies; 1000000 gives
  // 100000000. Above 21474836 the product would pass GZ_MAX_OUTPUT, which then stays the limit.
  if (packedSize >= 0 && packedSize <= GZ_MAX_OUTPUT / GZ_MAX_RATIO) {
    long long byRatio = packedSize * GZ_MAX_RATIO;
    limit = byRatio > GZ_RATIO_FREE ? byRatio : GZ_RATIO_FREE;
  }
  struct rlimit fileSize;
  if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY &&
      static_cast<unsigned long long>(fileSize.rlim_cur) < static_cast<unsigned long long>(limit))
    limit = static_cast<long long>(fileSize.rlim_cur);
  return limit;
}

int readOrGunzip(char const* name, int in, int out, Interpreter*) {
  st.name = name ? name : "";
  struct stat info;
  if (fstat(in, &info) != 0) {
    kiv_wrer("could not stat file %s : $", st.name.c_str());
    return 0;
  }
  st.ifd = in;
  st.ofd = out;
  st.maxOut = unpackLimit(info.st_size);
  int result;
  try {
    result = st.decoder(in, out);
    // Stays inside the try, since writing the last bytes can also throw.
    if (result == 0) flushOutbuf();
  } catch (DecodeError&) {
    result = 1;
  }
  if (result != 0) {
    st.method = GZ_UNKNOWN;
    return 0;
  }
  if (readLinkSetting(LinkSetting::Bug)) displayRatio();
  return 1;
}

// KivIn unpacks through this routine wherever it is linked (the foundation's
// default reads compressed files raw); constant initialization of the hook
// comes before this.
[[maybe_unused]] static bool const unzipInstalled = (checkUnzipRoutine = checkUnzip, true);

int checkUnzip(char const* name, int descriptor, KivString& tempName, Interpreter* in) {
  tempName = "";
  initGzip();
  st.name = name ? name : "";
  if (descriptor <= 0) return descriptor;
  int method;
  bool recognised = false;
  try {
    method = getMethod(descriptor);
    recognised = true;
  } catch (DecodeError&) {
    // The end of input inside the first two bytes: not a compressed file.
    method = st.bytesIn >= 2 ? -2 : GZ_UNKNOWN;
  }
  // The input gave at least two bytes but failed while its header was being read; the message is
  // already out.
  if (method == -2) {
    close(descriptor);
    return -1;
  }
  // Recognition has read up to a buffer ahead, so the position must go back before the caller
  // reads.
  if (!recognised || method <= 0) {
    lseek(descriptor, 0, SEEK_SET);
    return descriptor;
  }
  char temp[] = "kiv_tmp_files_XXXXXX";
  int out = mkstemp(temp);
  if (out < 0) {
    kiv_wrer("can not unpack '%s': no temporary file in the current directory: %s\n", st.name.c_str(),
             strerror(errno));
    close(descriptor);
    return -1;
  }
  int ok = readOrGunzip(name, descriptor, out, in);
  close(descriptor);
  // A delayed write error may show only at close, so the copy counts as good only when this
  // succeeds too.
  int closed = close(out);
  int copy = ok && closed == 0 ? open(temp, O_RDONLY) : -1;
  if (copy < 0) {
    if (ok) kiv_wrer("can not read the unpacked copy of '%s': %s\n", st.name.c_str(), strerror(errno));
    unlink(temp);
    return -1;
  }
  tempName = temp;
  return copy;
}
