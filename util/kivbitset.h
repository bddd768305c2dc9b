// KivBitSet: a copy-on-write set of bits numbered from 0, the storage of
// logical arrays, null masks, selection masks and bit-vector patterns.
#ifndef KIV_UTIL_KIVBITSET_H
#define KIV_UTIL_KIVBITSET_H

#include <cstdint>

#include "foundation/kivstring.h"

template <class T>
class Vector;
class OBinStream;
class IBinStream;
class UOStream;
class UIStream;

// The shared storage. Bits at or past the bit count are 0 in every stored
// word; storage with more than one reference is never changed.
struct BitSetDSO {
    uint32_t* words;  // malloc'ed, or null when no word is stored
    int32_t nbits;
    int32_t nwords;   // words allocated, at least ceil(nbits / 32)
    int32_t refs;

    BitSetDSO() : words(nullptr), nbits(0), nwords(0), refs(1) {}
    ~BitSetDSO();
    BitSetDSO(BitSetDSO const&) = delete;
    BitSetDSO& operator=(BitSetDSO const&) = delete;

    // New storage with the same bits in exactly ceil(nbits / 32) words.
    BitSetDSO* makeCopy() const;
    // Room for n bits; grows by half again, never shrinks; new words are 0.
    void reallocate(int n);
};

class KivBitSet {
public:
    KivBitSet();
    KivBitSet(KivBitSet const& other);
    explicit KivBitSet(KivBitSet const* other);
    KivBitSet(int n, int value);
    KivBitSet(int nbits, int nwords, unsigned int const* words);
    KivBitSet(int n, bool const* flags);
    KivBitSet(Vector<int> const* positions, int n);
    // One bit per byte: '0' is 0, any other byte 1; a last 'L' is no bit.
    explicit KivBitSet(KivString const& text);
    ~KivBitSet();

    // n bits (32 for -1) holding the low n bits of mask, reversed on demand.
    static KivBitSet fromMask(int mask, short n, bool reverse);
    static KivBitSet* fromMaskNew(int mask, short n, bool reverse);

    KivBitSet& operator=(KivBitSet const& other);
    KivBitSet& operator=(int mask);          // 32 bits
    KivBitSet& operator=(char const* text);  // '1' is 1, any other byte 0

    // Reading.
    int size() const { return d->nbits; }
    int wordCount() const { return d->nwords; }
    uint32_t const* words() const { return d->words; }
    int weight() const;
    double weight(int n, double const* weights) const;
    bool is_clear() const;
    bool operator==(KivBitSet const& other) const;
    bool operator!=(KivBitSet const& other) const { return !(*this == other); }
    int cmp(KivBitSet const& other) const { return *this == other ? 0 : 1; }
    bool test(KivBitSet const& other) const;
    int intAt(int pos, int n) const;
    bool nextSetBit(int* pos) const;
    bool nextUnsetBit(int* pos) const;
    int findSetBit(int n) const;
    int findUnsetBit(int n) const;
    KivBitSet subSet(int pos, int n) const;
    KivString toString(char const* separator, char const* options) const;

    // Changing (the storage is made private first).
    void setConst(bool value);
    void nnot();
    KivBitSet& operator|=(KivBitSet const& other);
    KivBitSet& operator&=(KivBitSet const& other);
    KivBitSet& operator^=(KivBitSet const& other);
    KivBitSet& operator-=(KivBitSet const& other);
    KivBitSet operator|(KivBitSet const& other) const;
    KivBitSet operator&(KivBitSet const& other) const;
    KivBitSet operator-(KivBitSet const& other) const;
    // The smaller bit count of the two.
    KivBitSet operator^(KivBitSet const& other) const;
    void setIntAt(int pos, int value, int n);
    void setFromTo(bool value, int from, int to);
    void swap(int i, int j);
    void insertAt(int pos, int bit);
    void append(int bit);
    void insertAt(int pos, int value, short n);  // most significant bit first
    void append(int value, short n);
    void insertAt(int pos, KivBitSet const& other);
    void append(KivBitSet const& other);
    void shl(int pos, int n);
    void qShr(int pos, int n);
    void resizeDataSafe(int n, bool fill);

    // Sizing without unsharing, for callers that own the storage.
    int qGrow(int n);
    void qResize(int n);

    // External forms. The packet: bit count, word count W (4 bytes each,
    // little-endian), then W words.
    int get_packet_size() const;
    int get_as_packet(char* out) const;
    // Reads a packet from at most `available` bytes; the bytes read, or -1
    // (set unchanged) for a short or inconsistent packet.
    int from_bin_packet(char const* in, int available);
    bool writeBinary(OBinStream* stream) const;
    bool readBinary(IBinStream* stream);
    bool printTo(UOStream* stream, char const* separator, char const* options) const;
    bool readFrom(UIStream* stream);
    bool fromString(KivString const& text);

private:
    BitSetDSO* d;

    explicit KivBitSet(BitSetDSO* storage) : d(storage) {}
    void makePrivate();
    void release();
    void clearTail();  // zero every stored bit at or past the count
    bool bit(int i) const { return d->words[i >> 5] >> (i & 31) & 1; }
    void setBit(int i, bool v);
    void adopt(BitSetDSO* storage);
};

// Bit k of the result is the bit of set at the 1-based position positions[k].
KivBitSet BitSetSubSet(KivBitSet* set, int n, int const* positions);

double TanimotoDistance(unsigned int a, unsigned int b, short unused);
double TanimotoDistance(int const* a, int const* b, int n);
double TanimotoDistance(KivBitSet const& a, KivBitSet const& b);
double TanimotoDistance(KivBitSet const& a, KivBitSet const& b, int n, double const* weights);
int XorDistance(KivBitSet const& a, KivBitSet const& b);
unsigned int rev_bits(unsigned int value, int n);

// Population count of each byte value.
extern unsigned char const nbits[256];

#endif
