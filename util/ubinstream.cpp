/*
 * Turns numbers, strings and raw bytes into a growing byte buffer and reads them back from memory
 * that the reader does not own. Multi-byte numbers pass through putN and getN, which build the
 * byte order with shifts, so the result does not depend on the host. The bytes carry no type
 * marks: a reader must ask for the same widths in the same order as they were written. Reads check
 * the remaining count before they touch the data.
 */
#include "util/ubinstream.h"

#include <cstring>

// ---------------------------------------------------------- OBinStream

bool OBinStream::putN(uint64_t v, int width) {
    // width may be at most 8, the size of buf. 0x1234 with width 2 becomes the bytes 34 12.
    char buf[8];
    for (int k = 0; k < width; ++k) buf[k] = char((v >> (8 * k)) & 0xFF);
    bytes_.append(buf, size_t(width));
    return true;
}

// Works only inside the bytes already written; a range that would run past the end changes nothing
// and gives false.
bool OBinStream::patch(int pos, uint64_t v, int width) {
    if (pos < 0 || size_t(pos) + size_t(width) > bytes_.size()) return false;
    for (int k = 0; k < width; ++k) bytes_[size_t(pos + k)] = char((v >> (8 * k)) & 0xFF);
    return true;
}

bool OBinStream::write(float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return putN(bits, 4);
}

bool OBinStream::write(double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    return putN(bits, 8);
}

bool OBinStream::writeString(const KivString& s) {
    uint32_t n = uint32_t(s.length());
    if (n < 128) {
        // A length of 5 gives the single prefix byte 0x85.
        put1(uint8_t(0x80 | n));
    } else {
        // Upper half high byte first, lower half little-endian.
        put1(uint8_t(n >> 24));
        // A length of 70000 (0x11170) gives 00 01 70 11. The first byte stays below 0x80 because
        // lengths fit in 31 bits, and readString tells the two forms apart by that bit.
        put1(uint8_t(n >> 16));
        putN(n & 0xFFFF, 2);
    }
    bytes_.append(s.c_str(), n);
    return true;
}

bool OBinStream::writeBytes(int n, const char* data) {
    if (n < 0 || (!data && n != 0)) return false;
    if (n) bytes_.append(data, size_t(n));
    return true;
}

// Must agree with writeString: 127 bytes take 128 in all, 128 bytes take 132.
int OBinStream::sizeOf(const KivString& s) {
    int n = s.length();
    return n <= 127 ? n + 1 : n + 4;
}

// ---------------------------------------------------------- IBinStream

IBinStream::IBinStream(const KivString& s) : start_(s.c_str()), cursor_(start_), size_(s.length()) {}

IBinStream::IBinStream(const char* data, int size)
    : start_(data), cursor_(data), size_(data && size > 0 ? size : 0) {}

bool IBinStream::get1(uint8_t* b) {
    if (remaining() < 1) return false;
    *b = uint8_t(*cursor_++);
    return true;
}

bool IBinStream::getN(uint64_t& v, int width) {
    if (remaining() < width) return false;
    uint64_t r = 0;
    // The cast to uint8_t stops a char of 0x80 or more from being sign-extended over the higher
    // bytes.
    for (int k = 0; k < width; ++k) r |= uint64_t(uint8_t(cursor_[k])) << (8 * k);
    cursor_ += width;
    v = r;
    return true;
}

bool IBinStream::read(bool& v) {
    uint8_t b;
    if (!get1(&b)) return false;
    v = b != 0;
    return true;
}

bool IBinStream::read(short& v) {
    uint64_t r;
    if (!getN(r, 2)) return false;
    v = int16_t(uint16_t(r));
    return true;
}

bool IBinStream::read(unsigned short& v) {
    uint64_t r;
    if (!getN(r, 2)) return false;
    v = uint16_t(r);
    return true;
}

bool IBinStream::read(int& v) {
    uint64_t r;
    if (!getN(r, 4)) return false;
    v = int32_t(uint32_t(r));
    return true;
}

bool IBinStream::read(unsigned int& v) {
    uint64_t r;
    if (!getN(r, 4)) return false;
    v = uint32_t(r);
    return true;
}

bool IBinStream::read(long& v) {
    uint64_t r;
    if (!getN(r, 4)) return false;
    // The step through int32_t restores the sign where long is wider than 4 bytes.
    v = int32_t(uint32_t(r));
    return true;
}

bool IBinStream::read(unsigned long& v) {
    uint64_t r;
    if (!getN(r, 4)) return false;
    v = uint32_t(r);
    return true;
}

bool IBinStream::read8(long long& v) {
    uint64_t r;
    if (!getN(r, 8)) return false;
    v = int64_t(r);
    return true;
}

bool IBinStream::read8(unsigned long long& v) {
    uint64_t r;
    if (!getN(r, 8)) return false;
    v = r;
    return true;
}

bool IBinStream::read(float& v) {
    uint64_t r;
    if (!getN(r, 4)) return false;
    uint32_t bits = uint32_t(r);
    memcpy(&v, &bits, 4);
    return true;
}

bool IBinStream::read(double& v) {
    uint64_t r;
    if (!getN(r, 8)) return false;
    memcpy(&v, &r, 8);
    return true;
}

bool IBinStream::readString(KivString& s) {
    uint8_t first;
    if (!get1(&first)) return false;
    int32_t n;
    if (first & 0x80) {
        n = first & 0x7F;
    } else {
        uint8_t second;
        uint64_t low;
        if (!get1(&second) || !getN(low, 2)) return false;
        n = int32_t(uint32_t(first) << 24 | uint32_t(second) << 16 | uint32_t(low));
    }
    // Tested before the copy, so a damaged length cannot read past the end. The cursor then stays
    // behind the prefix.
    if (n > remaining()) return false;
    s = KivString(cursor_, n);
    cursor_ += n;
    return true;
}

long IBinStream::sgetn(char* buf, long n) {
    long k = n < remaining() ? n : remaining();
    if (k <= 0) return 0;
    memcpy(buf, cursor_, size_t(k));
    cursor_ += k;
    return k;
}
