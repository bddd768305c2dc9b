/*
 * Packs an array of equal-sized items with a minimum-redundancy prefix code, and unpacks it.
 * compress has setData count the distinct items and compute code lengths and sizes, then writes
 * whichever of the coded and plain forms is smaller. The first byte tells them apart: 0 is
 * followed by the plain items; 1 by the longest code length, the number of codes of each length,
 * the distinct items in code order and the bit stream. Codes are canonical, so the decoder
 * rebuilds them from those counts alone. Writer and reader must therefore agree on the order of
 * lengths and the width of each count.
 */
#include "util/memcompress.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

bool goodUnit(unsigned unit) { return unit == 1 || unit == 2 || unit == 4 || unit == 8; }

// Appends codes most significant bit first and emits whole bytes; at most
// 7 bits stay pending, so a 24-bit code fits the 32-bit accumulator.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : out_(out), acc_(0), pending_(0) {}
    void put(uint32_t code, int length) {
        // The code must fit in length bits, or it would corrupt the bits already pending.
        acc_ = acc_ << length | code;
        pending_ += length;
        while (pending_ >= 8) {
            pending_ -= 8;
            *out_++ = static_cast<unsigned char>(acc_ >> pending_);
        }
        acc_ &= (1u << pending_) - 1;
    }
    // Call once after the last code. The final byte is padded with zeros on the right: pending
    // bits 101 become 10100000.
    void finish() {
        if (pending_ > 0) *out_++ = static_cast<unsigned char>(acc_ << (8 - pending_));
    }

private:
    unsigned char* out_;
    uint32_t acc_;
    int pending_;
};

// Reads codes from a 32-bit window of upcoming bits, left-aligned.
class BitReader {
public:
    BitReader(const unsigned char* p, const unsigned char* end) : p_(p), end_(end), window_(0), loaded_(0) {}
    // Loads bytes while a whole one fits into the window.
    void fill() {
        // Afterwards at least 25 bits are loaded unless the input has run out. Bits beyond loaded_
        // are zero.
        while (loaded_ <= 24 && p_ < end_) {
            window_ |= uint32_t(*p_++) << (24 - loaded_);
            loaded_ += 8;
        }
    }
    uint32_t window() const { return window_; }
    int loaded() const { return loaded_; }
    void drop(int n) {
        // Shifting a 32-bit value by 32 would be undefined.
        window_ = n >= 32 ? 0 : window_ << n;
        loaded_ -= n;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    uint32_t window_;
    int loaded_;
};

}  // namespace

// Result of setData, owned through analysis_ and freed by clear(). It refers to the caller's
// array, which must stay alive and unchanged until the output is written.
struct MemCompress::Analysis {
    // Maps an item to its index in uniqs.
    KivMap<MemorySegment, int> map;
    GVector<UniqRecord> uniqs;  // in order of first occurrence
    GVector<HuffNode> nodes;    // in code order
    Vector<int> lengths;        // code length of each node
    unsigned stride;
    unsigned unit;
    int count;
    unsigned itemSize;
    const unsigned char* data;
    double entropy;
    int64_t bits;
};

// Turns ascending frequencies into code lengths in the same array, using no extra memory.
// Frequencies 1, 1, 2 become lengths 2, 2, 1, so the result never increases along the array.
void calcCodeLengths(int n, int* a) {
    if (n < 1) return;
    // A single symbol needs no bits at all.
    if (n == 1) {
        a[0] = 0;
        return;
    }
    // Pass 1: the tree, internal nodes in place of the leaves they join.
    a[0] += a[1];
    // root is the oldest internal node not yet joined and leaf the next unused frequency; the two
    // smallest weights are always found at these two places.
    int root = 0, leaf = 2;
    for (int next = 1; next < n - 1; next++) {
        // On a tie the leaf is taken before the internal node, which keeps the longest code as
        // short as possible.
        if (leaf < n && a[root] >= a[leaf]) {
            a[next] = a[leaf++];
        } else {
            a[next] = a[root];
            // Once joined, a node's weight is no longer needed, so its slot takes the index of its
            // parent for pass 2.
            a[root++] = next;
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    // Pass 2: depths of the internal nodes.
    a[n - 2] = 0;
    // A parent has a higher index than its children, so going downwards its depth is already
    // known.
    for (int next = n - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
    // Pass 3: depths of the leaves.
    int available = 1, used = 0, depth = 0;
    root = n - 2;
    int next = n - 1;
    // At each depth, available counts the tree positions and used those taken by internal nodes;
    // the rest are leaves. Each internal node opens two positions one level down. Lengths are
    // filled in from the end, so the most frequent symbols get the shortest.
    while (available > 0) {
        while (root >= 0 && a[root] == depth) {
            used++;
            root--;
        }
        while (available > used) {
            a[next--] = depth;
            available--;
        }
        available = 2 * used;
        depth++;
        used = 0;
    }
}

// There are at most 2^length codes of one length: up to 128 for length 7, which fits a byte, and
// up to 32768 for length 15, which fits two. Length 8 could need 256, hence the switch there.
bool writeBinaryLengthStat(OBinStream* stream, int length, int count) {
    if (length <= 7) return stream->write1(count);
    if (length <= 15) return stream->write2(count);
    return stream->write4(count);
}

// The thresholds must stay the same as in writeBinaryLengthStat, or the rest of the header is read
// out of step.
bool readBinaryLengthStat(IBinStream* stream, int length, int& count) {
    if (length <= 7) {
        unsigned char c;
        if (!stream->read1(c)) return false;
        count = c;
        return true;
    }
    if (length <= 15) {
        unsigned short c;
        if (!stream->read2(c)) return false;
        count = c;
        return true;
    }
    return stream->read4(count);
}

// Two leading bytes plus the counts, by the widths in writeBinaryLengthStat. For a longest length
// of 9 that is 2 + 7 * 1 + 2 * 2 = 13, the same as 2 * 9 - 5. The output buffer is sized from
// this, so it must match what writeCompressed emits.
int MemCompress::sizeBinaryLengthHeaderUniqs24(int maxLength) {
    if (maxLength <= 7) return 2 + maxLength;
    if (maxLength <= 15) return 2 * maxLength - 5;
    return 4 * maxLength - 35;
}

void MemCompress::clear() {
    delete analysis_;
    analysis_ = nullptr;
}

// One marker byte plus the items, multiplied in 64 bits so that large arrays do not overflow.
int64_t MemCompress::uncompressedSize() const {
    return analysis_ ? int64_t(analysis_->count) * analysis_->itemSize + 1 : 0;
}

// A stride of 0 means the items are packed without gaps. Fails for an empty array, too many
// distinct items or too long a code; no analysis remains then, and the writers must not be called.
bool MemCompress::setData(int count, const void* data, unsigned itemSize, unsigned stride, unsigned unit) {
    clear();
    if (stride == 0) stride = itemSize;
    if (count <= 0) return false;
    Analysis* a = new Analysis;
    analysis_ = a;
    a->stride = stride;
    a->unit = unit;
    a->count = count;
    a->itemSize = itemSize;
    a->data = static_cast<const unsigned char*>(data);
    a->entropy = 0;
    a->bits = 0;

    const unsigned char* p = a->data;
    for (int i = 0; i < count; i++, p += stride) {
        MemorySegment key{p, itemSize};
        if (const int* known = a->map.find(key)) {
            a->uniqs.qRefAt(*known).count++;
            continue;
        }
        // Checked only for an item not seen before, so the array itself may be much longer than
        // this limit.
        if (a->map.size() >= MEMCOMPRESS_MAX_UNIQS) {
            clear();
            return false;
        }
        int index = a->uniqs.nof();
        a->map.insert(key, index);
        a->uniqs.resizeDataSafe(index + 1, UniqRecord{p, 1, 0, 0});
    }

    int uniqs = a->uniqs.nof();
    a->nodes.resize(uniqs);
    int k = 0;
    for (auto it = a->map.begin(); it != a->map.end(); ++it, ++k)
        a->nodes.qSetAt(k, HuffNode{it.value(), a->uniqs[it.value()].count});
    // calcCodeLengths needs ascending frequencies.
    QuickSort(a->nodes, 0, uniqs - 1);

    a->lengths.resize(uniqs);
    int* lengths = a->lengths.refData();
    for (k = 0; k < uniqs; k++) lengths[k] = a->nodes[k].frequency;
    calcCodeLengths(uniqs, lengths);
    // The rarest item comes first and has the longest code.
    maxCodeLength_ = lengths[0];
    if (maxCodeLength_ > MEMCOMPRESS_MAX_CODE_LENGTH) {
        clear();
        return false;
    }

    if (options_ & OPT_ENTROPY) {
        for (k = 0; k < uniqs; k++) {
            // Counts 1, 1, 2 out of 4 give 0.25 * 2 + 0.25 * 2 + 0.5 * 1 = 1.5 bits per item.
            double prob = double(a->nodes[k].frequency) / count;
            a->entropy -= prob * std::log2(prob);
        }
    }
    for (k = 0; k < uniqs; k++) a->bits += int64_t(lengths[k]) * a->nodes[k].frequency;
    headerAndUniqsSize_ = sizeBinaryLengthHeaderUniqs24(maxCodeLength_) + int(uniqs * itemSize);
    // Rounds the bit stream up to whole bytes: 6 bits take 1 byte.
    packedSize_ = headerAndUniqsSize_ + (a->bits + 7) / 8;
    return true;
}

bool MemCompress::writeUncompressed(unsigned char* dst) {
    Analysis* a = analysis_;
    *dst++ = 0;
    const unsigned char* p = a->data;
    for (int i = 0; i < a->count; i++, p += a->stride, dst += a->itemSize) memcpy(dst, p, a->itemSize);
    return true;
}

// Needs a successful setData and room for packedSize_ bytes at dst.
bool MemCompress::writeCompressed(unsigned char* dst) {
    Analysis* a = analysis_;
    int uniqs = a->nodes.nof();
    int L = maxCodeLength_;
    const int* lengths = a->lengths.getData();

    // Canonical codes: the first node gets 0 with length L, each next one
    // the previous code plus one, shortened to its own length.
    int countOf[MEMCOMPRESS_MAX_CODE_LENGTH + 1] = {};
    uint32_t code = 0;
    for (int k = 0; k < uniqs; k++) {
        // Lengths 2, 2, 1 give the codes 00, 01 and then (1 + 1) >> 1 = 1, so no code is the
        // beginning of another.
        if (k > 0) code = (code + 1) >> (lengths[k - 1] - lengths[k]);
        UniqRecord& r = a->uniqs.qRefAt(a->nodes[k].index);
        r.code = code;
        r.codeLength = lengths[k];
        countOf[lengths[k]]++;
    }

    OBinStream header;
    header.write1(1);
    header.write1(L);
    // Longest length first, the order in which decompress rebuilds the codes.
    for (int l = L; l >= 1; l--) writeBinaryLengthStat(&header, l, countOf[l]);
    memcpy(dst, header.data(), size_t(header.nofWrittenBytes()));
    dst += header.nofWrittenBytes();

    // The items follow in code order, which lets the decoder turn a code into a table index by
    // arithmetic.
    for (int k = 0; k < uniqs; k++, dst += a->itemSize)
        memcpy(dst, a->uniqs[a->nodes[k].index].first, a->itemSize);

    // With one distinct item the count alone describes the data, so no bit stream follows.
    if (L == 0) return true;
    BitWriter bits(dst);
    const unsigned char* p = a->data;
    for (int i = 0; i < a->count; i++, p += a->stride) {
        // The lookup cannot fail, because setData entered every item of this same array.
        const UniqRecord& r = a->uniqs[*a->map.find(MemorySegment{p, a->itemSize})];
        bits.put(r.code, r.codeLength);
    }
    bits.finish();
    return true;
}

KivString MemCompress::compress(int count, const void* data, unsigned itemSize, unsigned stride, unsigned unit) {
    if (!goodUnit(unit) || itemSize == 0 || count < 0) return KivString::null;
    // An empty array gives an empty string, which differs from the null string returned on
    // failure.
    if (count == 0) return KivString("");
    MemCompress mc;
    mc.options_ = OPT_ENTROPY;
    if (!mc.setData(count, data, itemSize, stride, unit)) return KivString::null;
    int64_t stored = mc.uncompressedSize();
    // Coding must save at least one byte. Four 4-byte items with counts 1, 1, 2 take 4 + 12 + 1 =
    // 17 bytes coded and 16 + 1 = 17 plain, so they are stored plain.
    bool coded = mc.packedSize_ < stored;
    int64_t size = coded ? mc.packedSize_ : stored;
    if (size > INT_MAX / 2) return KivString::null;  // beyond what a string holds
    KivString out(int(size), -1);
    unsigned char* dst = reinterpret_cast<unsigned char*>(out.data());
    if (coded) mc.writeCompressed(dst);
    else mc.writeUncompressed(dst);
    out.resize(int(size));
    return out;
}

bool MemCompress::decompress(const KivString& packed, int count, void* dst, unsigned itemSize, unsigned stride,
                             unsigned unit) {
    // Nothing is read from packed here, matching the empty string compress returns for no items.
    if (count == 0) return true;
    return decompress(reinterpret_cast<const unsigned char*>(packed.c_str()), count, dst, itemSize, stride, unit,
                      unsigned(packed.length()), nullptr);
}

// count and itemSize are not part of the packed data, so the caller must pass the values used for
// packing and provide room at dst. After a failure, part of dst may already be written.
bool MemCompress::decompress(const unsigned char* src, int count, void* dst, unsigned itemSize, unsigned stride,
                             unsigned, unsigned srcLength, void*) {
    if (count <= 0) return false;
    if (stride == 0) stride = itemSize;
    unsigned char* out = static_cast<unsigned char*>(dst);
    IBinStream in(reinterpret_cast<const char*>(src), int(srcLength));
    unsigned char marker;
    if (!in.read1(marker)) return false;
    if (marker == 0) {
        // The 64-bit product is compared with what follows the marker before anything is copied.
        if (int64_t(count) * itemSize > in.remaining()) return false;
        const unsigned char* p = src + 1;
        for (int i = 0; i < count; i++, p += itemSize, out += stride) memcpy(out, p, itemSize);
        return true;
    }
    if (marker != 1) return false;

    unsigned char maxLength;
    if (!in.read1(maxLength) || maxLength > MEMCOMPRESS_MAX_CODE_LENGTH) return false;
    int L = maxLength;
    // limit[e]: the first code of length L - e, left-aligned in 32 bits;
    // a length whose codes are used up gets 2^32, above every window.
    uint64_t limit[MEMCOMPRESS_MAX_CODE_LENGTH + 1];
    int64_t first[MEMCOMPRESS_MAX_CODE_LENGTH + 1];
    first[0] = 0;
    int64_t uniqs = 1;
    if (L > 0) {
        uint64_t fc = 0;
        for (int e = 0; e < L; e++) {
            int l = L - e, c;
            if (!readBinaryLengthStat(&in, l, c) || c < 0) return false;
            limit[e] = fc << (32 - l);
            // first[e] is the table index of the first item with length L - e.
            first[e + 1] = first[e] + c;
            // The first code of the next shorter length, as the writer's shift produces it. With
            // two codes of length 2 and one of length 1, fc goes from 0 to (0 + 2) / 2 = 1, so
            // limit[1] is 2^31 and first is 0, 2, 3.
            fc = (fc + uint64_t(c)) / 2;
        }
        limit[L] = uint64_t(1) << 32;
        uniqs = first[L];
    }
    // There cannot be more distinct items than items, so such a header is rejected.
    if (uniqs < 1 || uniqs > count) return false;
    // The item table must lie inside the input before pointers into it are formed.
    if (uniqs * itemSize > in.remaining()) return false;
    const unsigned char* items = src + in.nofReadBytes();
    const unsigned char* codes = items + uniqs * itemSize;

    if (L == 0) {
        for (int i = 0; i < count; i++, out += stride) memcpy(out, items, itemSize);
        return true;
    }
    BitReader bits(codes, src + srcLength);
    for (int i = 0; i < count; i++, out += stride) {
        bits.fill();
        uint64_t w = bits.window();
        // The last entry whose limit does not exceed the window.
        int lo = 0, hi = L - 1;
        // The midpoint is rounded up so that lo = mid always makes progress when the range has two
        // entries.
        while (lo < hi) {
            int mid = (lo + hi + 1) / 2;
            if (limit[mid] <= w) lo = mid;
            else hi = mid - 1;
        }
        int length = L - lo;
        // The window is padded with zeros past the end of the input, and those could look like a
        // valid code.
        if (length > bits.loaded()) return false;  // the code stream ends early
        // The distance from the first code of this length is the offset into its items. In the
        // example with lengths 2, 2, 1, a window starting with 01 gives length 2 and index 0 + 1,
        // and one starting with 1 gives length 1 and index 2 + 0.
        int64_t index = first[lo] + int64_t((w - limit[lo]) >> (32 - length));
        // Counts that do not describe a full code can lead past the item table.
        if (index >= uniqs) return false;
        memcpy(out, items + index * itemSize, itemSize);
        bits.drop(length);
    }
    return true;
}

KivString MemCompress::statistics() const {
    if (!analysis_) return KivString::null;
    char line[96];
    KivString report("");
    // count is positive here, since setData keeps no analysis for an empty array.
    double perItem = double(analysis_->bits) / analysis_->count;
    // The entropy is computed in setData under the same option, so the option must not change in
    // between.
    if (options_ & OPT_ENTROPY) {
        snprintf(line, sizeof line, "Entropy                 = %.2f bits.\n", analysis_->entropy);
        report += line;
        snprintf(line, sizeof line, "Minimum-redundancy code = %.2f bits.\n", perItem);
        report += line;
        // With one distinct item the entropy is 0 and the ratio below would divide by it.
        if (analysis_->entropy > 1e-10) {
            snprintf(line, sizeof line, "Inefficency             = %5.2f%%.\n",
                     (perItem / analysis_->entropy - 1) * 100);
            report += line;
        }
    } else {
        report += "Entropy unknown.\n";
        snprintf(line, sizeof line, "Minimum-redundancy code = %.2f bits.\n", perItem);
        report += line;
    }
    return report;
}
