// Binary streams: the compact little-endian form of the utility types.
// Every multi-byte number is written least significant byte first with an
// explicit width; a long is 4 bytes in this format.
#ifndef KIV_UTIL_UBINSTREAM_H
#define KIV_UTIL_UBINSTREAM_H

#include <cstdint>
#include <string>

#include "foundation/kivstring.h"

class OBinStream {
public:
    OBinStream() {}

    bool write(bool v) { return put1(v ? 1 : 0); }
    bool write(char v) { return put1(uint8_t(v)); }
    bool write(signed char v) { return put1(uint8_t(v)); }
    bool write(unsigned char v) { return put1(v); }
    bool write1(char v) { return put1(uint8_t(v)); }
    bool write1(signed char v) { return put1(uint8_t(v)); }
    bool write1(unsigned char v) { return put1(v); }
    bool write1(int v) { return put1(uint8_t(v)); }
    bool write(short v) { return putN(uint16_t(v), 2); }
    bool write(unsigned short v) { return putN(v, 2); }
    bool write2(short v) { return putN(uint16_t(v), 2); }
    bool write2(unsigned short v) { return putN(v, 2); }
    bool write2(int v) { return putN(uint16_t(v), 2); }
    bool write(int v) { return putN(uint32_t(v), 4); }
    bool write(unsigned int v) { return putN(v, 4); }
    bool write4(int v) { return putN(uint32_t(v), 4); }
    bool write4(unsigned int v) { return putN(v, 4); }
    bool write(long v) { return putN(uint32_t(v), 4); }
    bool write(unsigned long v) { return putN(uint32_t(v), 4); }
    bool write8(long long v) { return putN(uint64_t(v), 8); }
    bool write8(unsigned long long v) { return putN(v, 8); }
    bool write8(int v) { return putN(uint64_t(int64_t(v)), 8); }
    bool write8(long v) { return putN(uint64_t(int64_t(v)), 8); }
    bool write8(unsigned long v) { return putN(uint64_t(v), 8); }
    bool write(float v);
    bool write(double v);

    // Length prefix (one byte below 128, else four bytes), then the bytes.
    bool writeString(const KivString& s);
    // False, nothing written, for null data with a non-zero count.
    bool writeBytes(int n, const char* data);

    // Overwrite already written bytes at pos, little-endian.
    bool modify1(int pos, unsigned char v) { return patch(pos, v, 1); }
    bool modify2(int pos, unsigned short v) { return patch(pos, v, 2); }
    bool modify4(int pos, unsigned int v) { return patch(pos, v, 4); }
    bool modify8(int pos, unsigned long long v) { return patch(pos, v, 8); }

    int nofWrittenBytes() const { return int(bytes_.size()); }
    static int sizeOf(const KivString& s);

    // The bytes written so far.
    KivString str() const { return KivString(bytes_.data(), int(bytes_.size())); }
    const char* data() const { return bytes_.data(); }

private:
    bool put1(uint8_t b) {
        bytes_ += char(b);
        return true;
    }
    bool putN(uint64_t v, int width);
    bool patch(int pos, uint64_t v, int width);

    std::string bytes_;
};

class IBinStream {
public:
    // The string or buffer must outlive the stream.
    explicit IBinStream(const KivString& s);
    explicit IBinStream(KivString&&) = delete;  // would outlive its bytes
    IBinStream(const char* data, int size);

    bool read(bool& v);
    bool read(char& v) { return get1(reinterpret_cast<uint8_t*>(&v)); }
    bool read(signed char& v) { return get1(reinterpret_cast<uint8_t*>(&v)); }
    bool read(unsigned char& v) { return get1(&v); }
    bool read1(char& v) { return get1(reinterpret_cast<uint8_t*>(&v)); }
    bool read1(signed char& v) { return get1(reinterpret_cast<uint8_t*>(&v)); }
    bool read1(unsigned char& v) { return get1(&v); }
    bool read(short& v);
    bool read(unsigned short& v);
    bool read2(short& v) { return read(v); }
    bool read2(unsigned short& v) { return read(v); }
    bool read(int& v);
    bool read(unsigned int& v);
    bool read4(int& v) { return read(v); }
    bool read4(unsigned int& v) { return read(v); }
    bool read(long& v);
    bool read(unsigned long& v);
    bool read8(long long& v);
    bool read8(unsigned long long& v);
    bool read(float& v);
    bool read(double& v);

    // False, target unchanged, when the prefix or the bytes are missing.
    bool readString(KivString& s);
    // Copies up to n bytes; returns the count copied.
    long sgetn(char* buf, long n);
    // Passes over n bytes; false, cursor unchanged, when fewer remain.
    bool skip(long long n) {
        if (n < 0 || n > remaining()) return false;
        cursor_ += n;
        return true;
    }

    int nofReadBytes() const { return int(cursor_ - start_); }
    int size() const { return size_; }
    int remaining() const { return size_ - nofReadBytes(); }

private:
    bool get1(uint8_t* b);
    bool getN(uint64_t& v, int width);

    const char* start_;
    const char* cursor_;
    int32_t size_;
};

#endif
