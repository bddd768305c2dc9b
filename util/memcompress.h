// Item-array compressor: packs an array of fixed-size items into a string
// with a canonical minimum-redundancy (Huffman) code over the distinct
// items, or stores them as they are when that is not larger. The packed
// text carries neither the item count nor the item size: both directions
// take the same values from the caller.
//
// Stored form: 0x00, then the items. Coded form: 0x01, the maximum code
// length L, the number of codes of each length from L down to 1 (1 byte
// for lengths up to 7, 2 up to 15, else 4; little-endian), the distinct
// items in code order, then the codes of all items, most significant bit
// first.
#ifndef KIV_UTIL_MEMCOMPRESS_H
#define KIV_UTIL_MEMCOMPRESS_H

#include <cstdint>
#include <cstring>

#include "foundation/kivstring.h"
#include "util/kivmap.h"
#include "util/ubinstream.h"
#include "util/uvector.h"

// Most distinct items of one packed array, and the longest code.
const int MEMCOMPRESS_MAX_UNIQS = 20000;
const int MEMCOMPRESS_MAX_CODE_LENGTH = 24;

// Key of the map of distinct items: the item's bytes, compared unsigned.
struct MemorySegment {
    const unsigned char* data;
    unsigned length;

    bool operator<(const MemorySegment& o) const {
        unsigned n = length < o.length ? length : o.length;
        int c = memcmp(data, o.data, n);
        return c < 0 || (c == 0 && length < o.length);
    }
};

// One distinct item: its first occurrence, frequency and code.
struct UniqRecord {
    const unsigned char* first;
    int count;
    uint32_t code;
    int codeLength;
};

// A distinct item in the code order; sorted by ascending frequency.
struct HuffNode {
    int index;
    int frequency;

    bool operator<(const HuffNode& o) const { return frequency < o.frequency; }
};

// Minimum-redundancy code lengths, in place: n weights in non-decreasing
// order become the lengths (longest first). n = 1 gives length 0.
void calcCodeLengths(int n, int* a);

// One count of the header, in the width its code length gives.
bool writeBinaryLengthStat(OBinStream* stream, int length, int count);
bool readBinaryLengthStat(IBinStream* stream, int length, int& count);

class MemCompress {
public:
    enum { OPT_ENTROPY = 1 };

    MemCompress() : analysis_(nullptr), options_(0), headerAndUniqsSize_(0), packedSize_(0), maxCodeLength_(0) {}
    ~MemCompress() { clear(); }
    MemCompress(const MemCompress&) = delete;
    MemCompress& operator=(const MemCompress&) = delete;

    // The packed string; empty for count 0; the null string for a unit
    // other than 1, 2, 4 or 8, an item size of 0, a negative count, too
    // many distinct items or too long codes.
    static KivString compress(int count, const void* data, unsigned itemSize, unsigned stride, unsigned unit);
    // Unpacks count items to dst (item i at dst + i * stride; stride 0 is
    // itemSize). True at once for count 0. False for malformed or short
    // packed bytes; dst may then be partly written.
    static bool decompress(const KivString& packed, int count, void* dst, unsigned itemSize, unsigned stride,
                           unsigned unit);
    // The decoder over srcLength bytes; false for count <= 0. The last
    // argument is not used.
    static bool decompress(const unsigned char* src, int count, void* dst, unsigned itemSize, unsigned stride,
                           unsigned unit, unsigned srcLength, void* unused);

    // Analyses the input, which must stay unchanged until packing is done.
    bool setData(int count, const void* data, unsigned itemSize, unsigned stride, unsigned unit);
    // count * itemSize + 1, or 0 without analysis.
    int64_t uncompressedSize() const;
    // Size of the coded form, or 0 without analysis.
    int64_t compressedSize() const { return analysis_ ? packedSize_ : 0; }
    // Write the coded or stored form into a buffer of exactly that size.
    bool writeCompressed(unsigned char* dst);
    bool writeUncompressed(unsigned char* dst);
    // A report on the last analysis; the null string without one.
    KivString statistics() const;
    void clear();

    // Header size (marker, L and the counts) for the maximum length L.
    static int sizeBinaryLengthHeaderUniqs24(int maxLength);

    void setOptions(unsigned char o) { options_ = o; }
    int maxCodeLength() const { return maxCodeLength_; }

private:
    struct Analysis;

    Analysis* analysis_;
    unsigned char options_;
    int headerAndUniqsSize_;
    int64_t packedSize_;
    int maxCodeLength_;
};

// The packed form of a vector: its item count and the packed bytes.
template <class T>
class CompressedVector {
public:
    CompressedVector() : count_(0), packed_("") {}

    // Packs v as items of itemSize elements; a count that is no multiple
    // of itemSize gives count 0 and no bytes.
    static CompressedVector compress(const GVector<T>& v, int itemSize) {
        CompressedVector c;
        if (itemSize < 1 || v.nof() % itemSize != 0) return c;
        c.count_ = v.nof();
        c.packed_ = MemCompress::compress(v.nof() / itemSize, v.getData(), unsigned(itemSize * sizeof(T)), 0, 1);
        return c;
    }
    // The unpacked vector; empty when the count or the bytes do not fit.
    static GVector<T> decompress(const CompressedVector& c, int itemSize) {
        if (itemSize < 1 || c.count_ % itemSize != 0 || c.count_ < 0) return GVector<T>();
        GVector<T> v(c.count_);
        if (!MemCompress::decompress(c.packed_, c.count_ / itemSize, v.refData(), unsigned(itemSize * sizeof(T)), 0,
                                     1))
            return GVector<T>();
        return v;
    }

    bool writeBinary(OBinStream* stream) const { return stream->write4(count_) && stream->writeString(packed_); }
    bool readBinary(IBinStream* stream) {
        int n;
        KivString bytes;
        if (!stream->read4(n) || !stream->readString(bytes)) return false;
        count_ = n;
        packed_ = bytes;
        return true;
    }

    int count() const { return count_; }
    const KivString& packed() const { return packed_; }

private:
    int count_;
    KivString packed_;
};

#endif
