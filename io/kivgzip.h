// Compressed input: files made by gzip, zip (first entry), pack, compress
// and an LZH packer are unpacked into a temporary file in the current
// directory, which the caller reads instead of the original.
#ifndef KIV_IO_KIVGZIP_H
#define KIV_IO_KIVGZIP_H

#include "foundation/kivstring.h"

class Interpreter;

// Methods found by getMethod.
enum {
  GZ_UNKNOWN = -1,
  GZ_STORED = 0,
  GZ_COMPRESSED = 1,  // compress (LZW)
  GZ_PACKED = 2,
  GZ_LZHED = 3,
  GZ_DEFLATED = 8,
  GZ_BZIP2 = 1001  // recognised only
};

// Largest unpacked size: positions in the copy stay 32-bit.
const long long GZ_MAX_OUTPUT = 2147483647LL;
// Beyond GZ_RATIO_FREE bytes, the copy may be at most GZ_MAX_RATIO times
// the packed file: a small file of zeros must not fill the disk.
const long long GZ_RATIO_FREE = 16LL << 20;
const int GZ_MAX_RATIO = 100;

// What a packed file of `packedSize` bytes may unpack to: the bounds
// above, and the process's file-size limit, which the copy must not meet.
long long unpackLimit(long long packedSize);

// Gives the descriptor to read: `descriptor` itself rewound to byte 0 when
// the file is not compressed (or is refused), else a new read-only
// descriptor on the unpacked copy, whose name goes to tempName (the given
// descriptor is then closed). A failed unpacking, or a copy that cannot be
// made, closes `descriptor`, removes the copy and gives -1 after a message.
// The caller closes what it gets and removes tempName when it is not empty.
int checkUnzip(char const* name, int descriptor, KivString& tempName, Interpreter* in);

// Recognises the format of the file at `descriptor` (read from byte 0) and
// remembers it for readOrGunzip; the method, or GZ_UNKNOWN.
int getMethod(int descriptor);

// Runs the decoder getMethod chose from `in` to `out`: 1 on success, 0
// after a message.
int readOrGunzip(char const* name, int in, int out, Interpreter* interp);

#endif
