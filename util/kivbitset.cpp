/*
 * Implements a copy-on-write bit set over reference-counted word storage, with its distances and
 * external forms. Copying a set only adds a reference, so methods that edit bits in place call
 * makePrivate first and then work through setBit or on whole words; qGrow and qResize skip that
 * step and rely on the caller holding the only reference. Comparison, counting and is_clear read
 * whole words, so code that may leave ones past the bit count ends with clearTail. Assignments and
 * readers that replace the whole content build fresh storage and hand it to adopt, which drops the
 * old reference.
 */
#include "util/kivbitset.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/ubinstream.h"
#include "util/ustream.h"
#include "util/uvector.h"

namespace {

// Being constexpr, it lets the nbits table below be filled at compile time, so popWord can use the
// table even during static initialization.
constexpr unsigned char pop(int v) {
    return static_cast<unsigned char>((v & 1) + (v >> 1 & 1) + (v >> 2 & 1) + (v >> 3 & 1) +
                                      (v >> 4 & 1) + (v >> 5 & 1) + (v >> 6 & 1) + (v >> 7 & 1));
}

// The sum is done in 64 bits because bits + 31 would overflow an int near INT_MAX. 32 bits need 1
// word, 33 need 2, and zero or negative counts need none.
inline int wordsFor(int bits) { return bits <= 0 ? 0 : static_cast<int>((int64_t(bits) + 31) / 32); }

// Four table lookups, one a byte. The last needs no mask, since shifting an unsigned 32-bit word
// by 24 leaves only its top byte.
inline int popWord(uint32_t w) {
    return nbits[w & 255] + nbits[w >> 8 & 255] + nbits[w >> 16 & 255] + nbits[w >> 24];
}

int popWords(uint32_t const* w, int n) {
    int c = 0;
    for (int i = 0; i < n; i++) c += popWord(w[i]);
    return c;
}

// calloc supplies zeroed words, which the constructors rely on when they set only the 1 bits. It
// must stay in the malloc family, because reallocate calls realloc on this block and the
// destructor calls free.
uint32_t* allocWords(int n) {
    if (n <= 0) return nullptr;
    void* p = std::calloc(static_cast<size_t>(n), sizeof(uint32_t));
    if (!p) throw EOutOfMemory();
    return static_cast<uint32_t*>(p);
}

// The caller owns the single reference the new storage starts with. words may exceed what bits
// needs; the surplus is spare room and stays 0.
BitSetDSO* newStorage(int bits, int words) {
    BitSetDSO* s = new BitSetDSO;
    s->words = allocWords(words);
    s->nbits = bits;
    s->nwords = words > 0 ? words : 0;
    return s;
}

// Built byte by byte, so the packet reads the same on any host byte order and needs no alignment.
// The unsigned char view keeps bytes of 0x80 and up from being sign-extended.
inline uint32_t load32(char const* p) {
    unsigned char const* u = reinterpret_cast<unsigned char const*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

inline void store32(char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<char>(v >> (8 * i));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One minus common bits over bits in either set. With a = 3, b = 2, c = 1 the union is 4 and the
// distance 0.75. As c is at most the smaller count, a + b == c happens only when both are empty;
// that case gives 0 and avoids dividing by zero.
double tanimoto(int a, int b, int c) { return a + b == c ? 0.0 : 1.0 - double(c) / (a + b - c); }

}  // namespace

// Each macro level repeats the one before it four times with a growing offset, so the four P64
// blocks cover 0 to 255 in index order.
unsigned char const nbits[256] = {
#define P4(v) pop(v), pop(v + 1), pop(v + 2), pop(v + 3)
#define P16(v) P4(v), P4(v + 4), P4(v + 8), P4(v + 12)
#define P64(v) P16(v), P16(v + 16), P16(v + 32), P16(v + 48)
    P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P16
#undef P4
};

// ---------------------------------------------------------------------------
// Storage

BitSetDSO::~BitSetDSO() { std::free(words); }

// Copies only the words the bit count needs, so spare room is dropped and wordCount() may be
// smaller after unsharing.
BitSetDSO* BitSetDSO::makeCopy() const {
    int n = wordsFor(nbits);
    BitSetDSO* s = newStorage(nbits, n);
    if (n) std::memcpy(s->words, words, sizeof(uint32_t) * n);
    return s;
}

// Leaves nbits alone; callers set it afterwards. From 4 words, a need of 5 gives 4 + 2 + 1 = 7,
// while a need of 10 gives exactly 10. Past INT_MAX / 4 words the extra room is given up and only
// the need is allocated.
void BitSetDSO::reallocate(int n) {
    int need = wordsFor(n);
    if (need <= nwords) return;
    int64_t grown = int64_t(nwords) + nwords / 2 + 1;
    int cap = grown > need ? static_cast<int>(grown > INT_MAX / 4 ? need : grown) : need;
    void* p = std::realloc(words, sizeof(uint32_t) * static_cast<size_t>(cap));
    if (!p) throw EOutOfMemory();
    words = static_cast<uint32_t*>(p);
    // realloc leaves the added part uninitialized. Zeroing it keeps the rule that bits past the
    // count are 0, which lets a set grow without clearing its new bits.
    std::memset(words + nwords, 0, sizeof(uint32_t) * static_cast<size_t>(cap - nwords));
    nwords = cap;
}

// ---------------------------------------------------------------------------
// Construction and assignment

KivBitSet::KivBitSet() : d(new BitSetDSO) {}

KivBitSet::KivBitSet(KivBitSet const& other) : d(other.d) { d->refs++; }

KivBitSet::KivBitSet(KivBitSet const* other) : d(other->d) { d->refs++; }

KivBitSet::KivBitSet(int n, int value) : d(newStorage(n > 0 ? n : 0, wordsFor(n))) {
    if (value) setConst(true);
}

// Keeps all the given words even when bits needs fewer, so wordCount() can exceed the need. With
// 40 bits and 3 words, clearTail then masks the second word to 8 bits and zeroes the third.
KivBitSet::KivBitSet(int bits, int words, unsigned int const* src)
    : d(newStorage(bits > 0 ? bits : 0, words > wordsFor(bits) ? words : wordsFor(bits))) {
    if (src && words > 0) std::memcpy(d->words, src, sizeof(uint32_t) * words);
    clearTail();
}

KivBitSet::KivBitSet(int n, bool const* flags) : d(newStorage(n > 0 ? n : 0, wordsFor(n))) {
    for (int i = 0; i < d->nbits; i++)
        if (flags[i]) setBit(i, true);
}

// Positions count from 0 here, unlike those of BitSetSubSet. Out-of-range ones are ignored,
// duplicates do no harm, and a null vector gives a clear set.
KivBitSet::KivBitSet(Vector<int> const* positions, int n) : d(newStorage(n > 0 ? n : 0, wordsFor(n))) {
    int count = positions ? positions->nof() : 0;
    for (int i = 0; i < count; i++) {
        int p = (*positions)[i];
        if (p >= 0 && p < d->nbits) setBit(p, true);
    }
}

// "101L" gives three bits with 0 and 2 set. The suffix is taken off before the storage is sized,
// so it does not add a bit.
KivBitSet::KivBitSet(KivString const& text) {
    int n = text.length();
    char const* s = text.c_str();
    if (n > 0 && s[n - 1] == 'L') n--;
    d = newStorage(n, wordsFor(n));
    for (int i = 0; i < n; i++)
        if (s[i] != '0') setBit(i, true);
}

KivBitSet::~KivBitSet() { release(); }

// Leaves d null, so the caller must assign new storage at once; only the destructor may stop here.
void KivBitSet::release() {
    if (--d->refs == 0) delete d;
    d = nullptr;
}

// Takes over the caller's reference without counting it again, so storage must not be released by
// the caller afterwards.
void KivBitSet::adopt(BitSetDSO* storage) {
    release();
    d = storage;
}

// The copy is made before the shared count is lowered, so if allocation throws, this set still
// holds its old storage and its reference.
void KivBitSet::makePrivate() {
    if (d->refs > 1) {
        BitSetDSO* copy = d->makeCopy();
        d->refs--;
        d = copy;
    }
}

// Checks neither range nor sharing: i must lie within the stored words and the storage must be
// private. Bit 37 is bit 5 of word 1.
void KivBitSet::setBit(int i, bool v) {
    if (v)
        d->words[i >> 5] |= 1u << (i & 31);
    else
        d->words[i >> 5] &= ~(1u << (i & 31));
}

// For 40 bits, word 1 is masked with 0xFF and words from 2 on are zeroed. When the count is a
// multiple of 32 there is no partial word, and the mask step is skipped so the last full word
// stays intact.
void KivBitSet::clearTail() {
    int full = d->nbits >> 5;
    if (full >= d->nwords) return;
    if (d->nbits & 31) d->words[full++] &= (1u << (d->nbits & 31)) - 1;
    for (int i = full; i < d->nwords; i++) d->words[i] = 0;
}

// n is clamped to 0..32. Reversal happens within the n bits: mask 3 with n = 4 becomes binary
// 1100. clearTail then removes mask bits at or above n, which the unreversed path still carries.
KivBitSet KivBitSet::fromMask(int mask, short n, bool reverse) {
    int bits = n == -1 ? 32 : n;
    if (bits < 0) bits = 0;
    if (bits > 32) bits = 32;
    uint32_t v = reverse ? rev_bits(static_cast<uint32_t>(mask), bits) : static_cast<uint32_t>(mask);
    KivBitSet s(bits, 0);
    if (bits) s.d->words[0] = v;
    s.clearTail();
    return s;
}

KivBitSet* KivBitSet::fromMaskNew(int mask, short n, bool reverse) {
    return new KivBitSet(fromMask(mask, n, reverse));
}

KivBitSet& KivBitSet::operator=(KivBitSet const& other) {
    BitSetDSO* shared = other.d;  // other may be this very set
    // Counted before release, since on self-assignment with one reference release would otherwise
    // delete the storage about to be used.
    shared->refs++;
    release();
    d = shared;
    return *this;
}

KivBitSet& KivBitSet::operator=(int mask) {
    adopt(newStorage(32, 1));
    d->words[0] = static_cast<uint32_t>(mask);
    return *this;
}

// Differs from the KivString constructor for bytes other than '0' and '1', and gives a last 'L' a
// bit of its own. Null text gives an empty set.
KivBitSet& KivBitSet::operator=(char const* text) {
    int n = text ? static_cast<int>(std::strlen(text)) : 0;
    adopt(newStorage(n, wordsFor(n)));
    for (int i = 0; i < n; i++)
        if (text[i] == '1') setBit(i, true);
    return *this;
}

// ---------------------------------------------------------------------------
// Reading

int KivBitSet::weight() const { return popWords(d->words, wordsFor(d->nbits)); }

// Returns 0 unless n equals the bit count, so the weights are never read for a set of another
// size.
double KivBitSet::weight(int n, double const* weights) const {
    if (n != d->nbits || n == 0 || !weights) return 0;
    double sum = 0;
    for (int i = 0; i < n; i++)
        if (bit(i)) sum += weights[i];
    return sum;
}

bool KivBitSet::is_clear() const {
    for (int i = 0; i < d->nwords; i++)
        if (d->words[i]) return false;
    return true;
}

bool KivBitSet::operator==(KivBitSet const& other) const {
    if (d == other.d) return true;
    if (d->nbits != other.d->nbits) return false;
    int n = wordsFor(d->nbits);
    // Comparing whole words is valid only because the tail bits are 0. Spare words are left out,
    // so sets with different capacity can be equal.
    return n == 0 || std::memcmp(d->words, other.d->words, sizeof(uint32_t) * n) == 0;
}

// True when every 1 bit of other is also set here. A longer other fails at once, even if its extra
// bits are all 0.
bool KivBitSet::test(KivBitSet const& other) const {
    if (d->nbits < other.d->nbits) return false;
    int n = wordsFor(other.d->nbits);
    for (int i = 0; i < n; i++)
        if ((other.d->words[i] & d->words[i]) != other.d->words[i]) return false;
    return true;
}

// Bit pos lands in bit 0 of the result. Positions outside the set read as 0, and at most 32 bits
// are taken, so callers may ask past either end.
int KivBitSet::intAt(int pos, int n) const {
    uint32_t v = 0;
    for (int k = 0; k < n && k < 32; k++)
        if (pos + k >= 0 && pos + k < d->nbits && bit(pos + k)) v |= 1u << k;
    return static_cast<int>(v);
}

// The search starts after *pos, so a loop begins with -1 and goes on while the result is true. A
// null pos only asks whether a set bit exists. On failure *pos is -1, and one more call would
// start again from bit 0.
bool KivBitSet::nextSetBit(int* pos) const {
    for (int i = pos ? *pos + 1 : 0; i < d->nbits; i++) {
        if (i < 0) i = 0;
        if (!(i & 31) && !d->words[i >> 5]) {  // skip an empty word at once
            // Together with the loop's own increment this moves on 32 bits, to the first bit of
            // the next word.
            i += 31;
            continue;
        }
        if (bit(i)) {
            if (pos) *pos = i;
            return true;
        }
    }
    if (pos) *pos = -1;
    return false;
}

bool KivBitSet::nextUnsetBit(int* pos) const {
    for (int i = pos ? *pos + 1 : 0; i < d->nbits; i++) {
        if (i < 0) i = 0;
        if (!bit(i)) {
            if (pos) *pos = i;
            return true;
        }
    }
    if (pos) *pos = -1;
    return false;
}

// n counts from 1 but the result counts from 0: with bits 2 and 5 set, n = 2 gives 5. n = 0 is a
// special case that gives 0 when bit 0 is clear and -1 when it is set.
int KivBitSet::findSetBit(int n) const {
    if (d->nbits == 0) return -1;
    if (n <= 0) return n == 0 && !bit(0) ? 0 : -1;
    int seen = 0;
    for (int i = 0; i < d->nbits; i++)
        if (bit(i) && ++seen == n) return i;
    return -1;
}

// The mirror of findSetBit: n = 0 gives 0 only when bit 0 is set.
int KivBitSet::findUnsetBit(int n) const {
    if (d->nbits == 0) return -1;
    if (n <= 0) return n == 0 && bit(0) ? 0 : -1;
    int seen = 0;
    for (int i = 0; i < d->nbits; i++)
        if (!bit(i) && ++seen == n) return i;
    return -1;
}

// The result has n bits whatever the overlap; those taken from outside this set stay 0.
KivBitSet KivBitSet::subSet(int pos, int n) const {
    KivBitSet s(n, 0);
    for (int k = 0; k < s.d->nbits; k++)
        if (pos + k >= 0 && pos + k < d->nbits && bit(pos + k)) s.setBit(k, true);
    return s;
}

// Positions are lowered by 1 for intAt, which reads 0 outside the set, so a position of 0 or past
// the end gives a clear bit. A null set gives a clear result of n bits.
KivBitSet BitSetSubSet(KivBitSet* set, int n, int const* positions) {
    KivBitSet s(n, 0);
    for (int k = 0; k < s.size(); k++)
        if (set && set->intAt(positions[k] - 1, 1)) s.setIntAt(k, 1, 1);
    return s;
}

// ---------------------------------------------------------------------------
// Changing

void KivBitSet::setConst(bool value) {
    makePrivate();
    int n = wordsFor(d->nbits);
    if (n) std::memset(d->words, value ? 0xFF : 0, sizeof(uint32_t) * n);  // no words: none stored
    clearTail();
}

void KivBitSet::nnot() {
    makePrivate();
    for (int i = 0, n = wordsFor(d->nbits); i < n; i++) d->words[i] = ~d->words[i];
    // The inversion also turned the zero bits past the count into ones.
    clearTail();
}

// Word by word over the words both sets store; keep holds the other set's
// storage while this one is made private (they may be the same).
#define KIV_BITSET_WORDWISE(op)                                            \
    KivBitSet keep(other);                                                 \
    makePrivate();                                                         \
    int n = d->nwords < keep.d->nwords ? d->nwords : keep.d->nwords;       \
    for (int i = 0; i < n; i++) d->words[i] = d->words[i] op keep.d->words[i]; \
    clearTail();                                                           \
    return *this;

// The left set keeps its size in all four operators. When 40 bits take in 64, both words are
// combined and clearTail drops bits 40 to 63.
KivBitSet& KivBitSet::operator|=(KivBitSet const& other) { KIV_BITSET_WORDWISE(|) }
KivBitSet& KivBitSet::operator&=(KivBitSet const& other) { KIV_BITSET_WORDWISE(&) }
KivBitSet& KivBitSet::operator^=(KivBitSet const& other) { KIV_BITSET_WORDWISE(^) }
KivBitSet& KivBitSet::operator-=(KivBitSet const& other) { KIV_BITSET_WORDWISE(&~) }
#undef KIV_BITSET_WORDWISE

KivBitSet KivBitSet::operator|(KivBitSet const& other) const {
    KivBitSet s(*this);
    s |= other;
    return s;
}

KivBitSet KivBitSet::operator&(KivBitSet const& other) const {
    KivBitSet s(*this);
    s &= other;
    return s;
}

KivBitSet KivBitSet::operator-(KivBitSet const& other) const {
    KivBitSet s(*this);
    s -= other;
    return s;
}

// Builds a new set of the smaller size instead of going through ^=, which would keep the left
// size. The mask is needed because the longer set may have ones in the last shared word.
KivBitSet KivBitSet::operator^(KivBitSet const& other) const {
    int bits = d->nbits < other.d->nbits ? d->nbits : other.d->nbits;
    KivBitSet s(bits, 0);
    for (int i = 0, n = wordsFor(bits); i < n; i++) s.d->words[i] = d->words[i] ^ other.d->words[i];
    s.clearTail();
    return s;
}

// The low bit of value goes to pos. Bits that would fall past the end are dropped; the set does
// not grow.
void KivBitSet::setIntAt(int pos, int value, int n) {
    if (pos < 0 || pos >= d->nbits) return;
    makePrivate();
    for (int k = 0; k < n && k < 32 && pos + k < d->nbits; k++)
        setBit(pos + k, static_cast<uint32_t>(value) >> k & 1);
}

// to is inclusive, and -1 stands for the last bit. On an empty set to ends up as -1, below from,
// so the call returns before unsharing anything.
void KivBitSet::setFromTo(bool value, int from, int to) {
    if (to == -1 || to >= d->nbits) to = d->nbits - 1;
    if (from < 0) from = 0;
    if (from > to) return;
    makePrivate();
    for (int i = from; i <= to; i++) setBit(i, value);
}

void KivBitSet::swap(int i, int j) {
    if (i < 0 || j < 0 || i >= d->nbits || j >= d->nbits) return;
    bool a = bit(i), b = bit(j);
    // Equal bits need no change, so shared storage is not copied for nothing.
    if (a == b) return;
    makePrivate();
    setBit(i, b);
    setBit(j, a);
}

// Opens a gap of n zero bits at pos by moving the bits from pos on upwards. The size grows by n,
// or up to pos + 1 if that is more, so a single bit inserted beyond the end has a place. The limit
// leaves room for rounding up to whole words.
void KivBitSet::qShr(int pos, int n) {
    if (n <= 0 || pos < 0) return;
    makePrivate();
    int old = d->nbits;
    int64_t grown = int64_t(old) + n;
    if (grown < int64_t(pos) + 1) grown = int64_t(pos) + 1;
    if (grown > INT_MAX - 31) throw EOutOfMemory();
    d->reallocate(static_cast<int>(grown));
    d->nbits = static_cast<int>(grown);
    // Runs from the top down because the ranges overlap; going upwards would overwrite bits not
    // yet moved.
    for (int i = old - 1; i >= pos; i--) setBit(i + n, bit(i));
    // Clears the old values left in the gap. Positions from old on that nothing was moved into are
    // already 0, so the loop can stop there.
    for (int i = pos; i < pos + n && i < old; i++) setBit(i, false);
}

void KivBitSet::insertAt(int pos, int b) {
    if (pos < 0) pos = d->nbits;
    qShr(pos, 1);
    setBit(pos, b != 0);
}

void KivBitSet::append(int b) { insertAt(d->nbits, b); }

// Here the top one of the n bits comes first, the opposite of setIntAt: value 6 with n = 3 writes
// 1, 1, 0 from pos on.
void KivBitSet::insertAt(int pos, int value, short n) {
    if (n <= 0) return;
    if (pos < 0) pos = d->nbits;
    qShr(pos, n);
    for (int k = 0; k < n; k++)
        setBit(pos + k, k < 32 && (static_cast<uint32_t>(value) >> (n - 1 - k) & 1));
}

void KivBitSet::append(int value, short n) { insertAt(d->nbits, value, n); }

// The extra reference in keep makes qShr copy the storage when both sets are the same, so the bits
// read below are the ones from before the shift.
void KivBitSet::insertAt(int pos, KivBitSet const& other) {
    KivBitSet keep(other);  // other may be this very set
    int n = keep.d->nbits;
    if (n <= 0) return;
    if (pos < 0) pos = d->nbits;
    qShr(pos, n);
    for (int k = 0; k < n; k++) setBit(pos + k, keep.bit(k));
}

void KivBitSet::append(KivBitSet const& other) { insertAt(d->nbits, other); }

// Removes n bits at pos and closes the gap. With 10 bits, pos 2 and n 3, bits 5 to 9 move to 2 to
// 6 and the size becomes 7. Moving upwards is right here, as each source lies above its target. n
// is cut to what is left after pos.
void KivBitSet::shl(int pos, int n) {
    if (pos < 0 || pos >= d->nbits || n <= 0) return;
    makePrivate();
    if (n > d->nbits - pos) n = d->nbits - pos;
    for (int i = pos; i + n < d->nbits; i++) setBit(i, bit(i + n));
    d->nbits -= n;
    clearTail();
}

// Only grows; a smaller n is ignored. Without fill nothing needs writing, because bits past the
// old count were already 0.
void KivBitSet::resizeDataSafe(int n, bool fill) {
    if (n <= d->nbits) return;
    makePrivate();
    int old = d->nbits;
    d->reallocate(n);
    d->nbits = n;
    if (fill)
        for (int i = old; i < n; i++) setBit(i, true);
}

// Returns the former size, and despite its name can also cut the set. It writes to the storage
// without unsharing, so any other set holding the same storage would change too.
int KivBitSet::qGrow(int n) {
    int old = d->nbits;
    if (n < 0) n = 0;
    d->reallocate(n);
    d->nbits = n;
    clearTail();
    return old;
}

void KivBitSet::qResize(int n) {
    if (n < 0) n = 0;
    d->reallocate(n);
    d->nbits = n;
    clearTail();
}

// ---------------------------------------------------------------------------
// Distances

unsigned int rev_bits(unsigned int value, int n) {
    unsigned int r = 0;
    for (int k = 0; k < n && k < 32; k++)
        if (value >> (n - 1 - k) & 1) r |= 1u << k;
    return r;
}

double TanimotoDistance(unsigned int a, unsigned int b, short) {
    return tanimoto(popWord(a), popWord(b), popWord(a & b));
}

double TanimotoDistance(int const* a, int const* b, int n) {
    int ca = 0, cb = 0, c = 0;
    for (int i = 0; i < n; i++) {
        uint32_t x = static_cast<uint32_t>(a[i]), y = static_cast<uint32_t>(b[i]);
        ca += popWord(x);
        cb += popWord(y);
        c += popWord(x & y);
    }
    return tanimoto(ca, cb, c);
}

double TanimotoDistance(KivBitSet const& a, KivBitSet const& b) {
    int n = a.wordCount() < b.wordCount() ? a.wordCount() : b.wordCount();
    int ca = 0, cb = 0, c = 0;
    for (int i = 0; i < n; i++) {
        uint32_t x = a.words()[i], y = b.words()[i];
        ca += popWord(x);
        cb += popWord(y);
        c += popWord(x & y);
    }
    return tanimoto(ca, cb, c);
}

// Each weight is 0 unless that set has exactly n bits. With weights 1, 2, 4, a = {0, 1} and b =
// {1, 2}, the sums are 3 and 6, the common weight 2, and the distance 1 - 2/7. A zero denominator
// counts as distance 0.
double TanimotoDistance(KivBitSet const& a, KivBitSet const& b, int n, double const* weights) {
    double wa = a.weight(n, weights), wb = b.weight(n, weights);
    double wab = (a & b).weight(n, weights);
    double den = wa + wb - wab;
    return den == 0 ? 0.0 : 1.0 - wab / den;
}

// The copy shares a's storage until ^= makes it private, so a is untouched. The copy keeps a's
// size, so bits of b past it do not count.
int XorDistance(KivBitSet const& a, KivBitSet const& b) {
    KivBitSet x(a);
    x ^= b;
    return x.weight();
}

// ---------------------------------------------------------------------------
// External forms

int KivBitSet::get_packet_size() const { return 8 + 4 * d->nwords; }

// out must have room for get_packet_size() bytes. Spare words are written too, so two equal sets
// can give packets of different length.
int KivBitSet::get_as_packet(char* out) const {
    store32(out, static_cast<uint32_t>(d->nbits));
    store32(out + 4, static_cast<uint32_t>(d->nwords));
    for (int i = 0; i < d->nwords; i++) store32(out + 8 + 4 * i, d->words[i]);
    return get_packet_size();
}

int KivBitSet::from_bin_packet(char const* in, int available) {
    if (!in || available < 8) return -1;
    int32_t bits = static_cast<int32_t>(load32(in));
    int32_t words = static_cast<int32_t>(load32(in + 4));
    // Dividing the available bytes, rather than multiplying words by 4, cannot overflow. 40 bits
    // need at least 2 words and so 16 bytes in all. Nothing in the set has been touched yet when
    // this rejects a packet.
    if (bits < 0 || words < 0 || words < wordsFor(bits) || words > (available - 8) / 4) return -1;
    BitSetDSO* s = newStorage(bits, words);
    for (int i = 0; i < words; i++) s->words[i] = load32(in + 8 + 4 * i);
    adopt(s);
    clearTail();
    return 8 + 4 * words;
}

bool KivBitSet::writeBinary(OBinStream* stream) const {
    if (!stream->write(static_cast<int>(d->nbits)) || !stream->write(static_cast<int>(d->nwords)))
        return false;
    for (int i = 0; i < d->nwords; i++)
        if (!stream->write4(static_cast<unsigned int>(d->words[i]))) return false;
    return true;
}

bool KivBitSet::readBinary(IBinStream* stream) {
    int bits, words;
    if (!stream->read(bits) || !stream->read(words)) return false;
    // Counts from outside are checked before anything is allocated.
    if (bits < 0 || words < 0 || words < wordsFor(bits) || words > stream->remaining() / 4)
        return false;
    // From here the old content is gone: a stream that fails during the words returns false with
    // the set already replaced, unlike from_bin_packet.
    adopt(newStorage(bits, words));
    for (int i = 0; i < words; i++) {
        unsigned int w;
        if (!stream->read(w)) return false;
        d->words[i] = w;
    }
    clearTail();
    return true;
}

// Three bits with 0 and 2 set print as "([3]00000005)", and as "00000005" with options "bs". Later
// option letters override earlier ones, and other letters are ignored.
bool KivBitSet::printTo(UOStream* stream, char const* separator, char const* options) const {
    bool brackets = true, sized = true;
    for (char const* o = options; o && *o; o++) {
        if (*o == 'B') brackets = true;
        else if (*o == 'b') brackets = false;
        else if (*o == 'S') sized = true;
        else if (*o == 's') sized = false;
    }
    if (!separator) separator = "";
    char buf[24];
    if (brackets) {
        stream->write("(");
        stream->write(separator);
    }
    if (sized) {
        std::snprintf(buf, sizeof buf, "[%d]", static_cast<int>(d->nbits));
        stream->write(buf);
        stream->write(separator);
    }
    for (int i = 0, n = wordsFor(d->nbits); i < n; i++) {
        std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned int>(d->words[i]));
        stream->write(buf);
        stream->write(separator);
    }
    if (brackets) stream->write(")");
    return true;
}

// Accepts what printTo writes if the separator is empty or blank. Brackets and count are optional,
// and input may end without ")". The new storage is adopted only after all digits are read, so a
// false return leaves the set unchanged.
bool KivBitSet::readFrom(UIStream* stream) {
    char c;
    auto nextNonBlank = [&](char& ch) {
        while (stream->get(ch))
            if (!isBlank(ch)) return true;
        return false;
    };
    if (!nextNonBlank(c)) return false;
    if (c == '(' && !nextNonBlank(c)) return false;
    int count = -1;
    if (c == '[') {
        if (!stream->read(count) || count < 0) return false;
        stream->get();  // the "]"
    } else {
        // This character is already the first digit or the ")", and the loop below has to see it.
        stream->putback(c);
    }
    // Hex digits, eight per word, the first digit the most significant.
    std::vector<uint32_t> words;
    uint32_t word = 0;
    int digits = 0;
    while (stream->get(c)) {
        if (isBlank(c)) continue;
        if (c == ')') break;
        int v = hexValue(c);
        if (v < 0) return false;
        word = word << 4 | static_cast<uint32_t>(v);
        if (++digits % 8 == 0) {
            words.push_back(word);
            word = 0;
        }
    }
    // "A5" becomes the word 0xA5, not padded on the right to 0xA5000000.
    if (digits % 8) words.push_back(word);  // a short last group, read as a number
    // Without a count the size follows from the digits, so a 3-bit set printed without its size
    // comes back with 32 bits. A given count wins: surplus words are dropped and missing ones stay
    // 0.
    int bits = count >= 0 ? count : 4 * digits;
    int n = wordsFor(bits);
    BitSetDSO* s = newStorage(bits, n);
    for (int i = 0; i < n && i < static_cast<int>(words.size()); i++) s->words[i] = words[i];
    adopt(s);
    clearTail();
    return true;
}

bool KivBitSet::fromString(KivString const& text) {
    UIStrStream in(text);
    return readFrom(&in);
}

KivString KivBitSet::toString(char const* separator, char const* options) const {
    UOStrStream out;
    printTo(&out, separator, options);
    return out.str();
}
