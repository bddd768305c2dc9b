/*
 * Implements a byte string whose objects each hold one pointer to a pooled, reference-counted
 * StrData header; the header holds the buffer, capacity, length and flag byte. Copying shares the
 * header, so editing code first calls makePrivate() or builds its result in a new one. Buffers
 * keep a zero after the last byte, but the text may hold zeros itself, so most operations go by
 * length and a few, built on strlen or strstr, stop at the first zero. Searches, substrings, case
 * mapping, splitting and pattern matching sit on top of appendBytes(), at(), strnstr() and
 * KivRegex. The free list of headers is a plain global without a lock, so threads must not create
 * or destroy strings at the same time.
 */
#include "foundation/kivstring.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/stringarray.h"
#include "foundation/kivregex.h"
#include "foundation/textcase.h"

// ---------------------------------------------------------------------------
// Header pool

namespace {

// Unused headers, linked through next. The counter below changes together with the list in
// operator new and operator delete.
StrData* str_data_list = nullptr;
int str_data_free = 0;

// Room for n bytes plus half again and the terminator, within 32 bits.
int capacityFor(int64_t n)
{
    // For n = 10 this is 10 + 5 + 1 = 16. The sum is done in 64 bits so that a length near INT_MAX
    // reaches the comparison below instead of wrapping.
    int64_t cap = n + n / 2 + 1;
    if (n < 0 || cap > INT_MAX)
        throw EOutOfMemory();
    return static_cast<int>(cap);
}

// Form feed (12) is not in the set, so trimming stops at it.
bool isBlank(char c)
{
    return c == 9 || c == 10 || c == 11 || c == 13 || c == 32;
}

// Any other byte counts as 0, so decodeURL() turns "%G1" into the byte 1.
int hexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

bool isWordByte(char c)
{
    // isalnum() is undefined for negative values, which a plain char above 127 may have, hence the
    // cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

// Takes the first free header, after refilling an empty list with one malloc of PoolBlock headers.
// The size argument is ignored, so this serves objects of exactly StrData's size. Blocks are not
// given back to malloc; their headers circulate through the list.
void* StrData::operator new(size_t size)
{
    if (!str_data_list) {
        StrData* block = static_cast<StrData*>(std::malloc(sizeof(StrData) * PoolBlock));
        if (!block)
            throw EOutOfMemory();
        for (int i = 0; i < PoolBlock - 1; i++)
            block[i].next = &block[i + 1];
        block[PoolBlock - 1].next = nullptr;
        str_data_list = block;
        str_data_free = PoolBlock;
    }
    StrData* h = str_data_list;
    str_data_list = h->next;
    str_data_free--;
    return h;
}

void StrData::operator delete(void* ptr)
{
    if (!ptr)
        return;
    StrData* h = static_cast<StrData*>(ptr);
    // next is overwritten here, so a header must have left use before it is deleted. The one freed
    // last is handed out first.
    h->next = str_data_list;
    str_data_list = h;
    str_data_free++;
}

int StrData::freeCount()
{
    return str_data_free;
}

// ---------------------------------------------------------------------------
// Storage

KivString const KivString::null;
char const KivString::emptyStr[1] = {0};

// Pool memory is recycled without being cleared, so every field is set here. The count of 1
// belongs to the caller, who stores the pointer in p without raising it.
StrData* KivString::newHeader()
{
    StrData* h = new StrData;
    h->next = nullptr;
    h->buffer = nullptr;
    h->refs = 1;
    h->capacity = 0;
    h->length = 0;
    h->flags = 0;
    return h;
}

// The bytes are uninitialized. Buffers must come from malloc because release() frees them and
// grow() reallocates them.
char* KivString::allocBuffer(int capacity)
{
    char* b = static_cast<char*>(std::malloc(capacity));
    if (!b)
        throw EOutOfMemory();
    return b;
}

// Gives up this string's share. The last holder frees the buffer, unless NotOwnedFlag says it
// belongs to someone else, and returns the header to the pool in either case. p ends up null, so a
// second call does nothing.
void KivString::release() noexcept
{
    if (!p)
        return;
    if (--p->refs <= 0) {
        if (!(p->flags & StrData::NotOwnedFlag))
            std::free(p->buffer);
        delete p;
    }
    p = nullptr;
}

KivString::KivString(KivString const& other) noexcept : p(other.p)
{
    if (p)
        p->refs++;
}

// Adds a share of its own: a caller that passes a header from newHeader() still holds its first
// reference afterwards.
KivString::KivString(StrData* data) noexcept : p(data)
{
    if (p)
        p->refs++;
}

// Null text gives an empty string that has a header, whereas assigning null text leaves the string
// without one.
KivString::KivString(char const* text) : p(nullptr)
{
    setText(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
}

KivString::KivString(char const* bytes, int n) : p(nullptr)
{
    setText(bytes, n < 0 ? 0 : n);
}

KivString::KivString(int n, char const* bytes) : KivString(bytes, n) {}

KivString::KivString(char c) : p(nullptr)
{
    StrData* h = newHeader();
    // The destructor does not run for a constructor that throws, so the header has to go back to
    // the pool by hand.
    try {
        h->buffer = allocBuffer(10);
    } catch (...) {
        delete h;
        throw;
    }
    h->capacity = 10;
    h->length = 1;
    h->buffer[0] = c;
    h->buffer[1] = 0;
    p = h;
}

// Makes a buffer for the caller to fill, with 2048 bytes of slack. A len of -1 means n:
// KivString(100, -1) gets capacity 2148 and length 100. Only the first byte and the terminator are
// set; the bytes between are uninitialized.
KivString::KivString(int n, int len) : p(nullptr)
{
    int64_t cap = int64_t(n) + 2048;
    if (cap <= 1)
        cap = 256;
    if (cap > INT_MAX)
        throw EOutOfMemory();
    if (len == -1)
        len = n;
    if (len < 0)
        len = 0;
    // Keeps the terminator written at buffer[len] inside the buffer.
    if (len >= cap)
        len = static_cast<int>(cap - 1);
    StrData* h = newHeader();
    try {
        h->buffer = allocBuffer(static_cast<int>(cap));
    } catch (...) {
        delete h;
        throw;
    }
    h->capacity = static_cast<int>(cap);
    h->length = len;
    h->buffer[0] = 0;
    h->buffer[len] = 0;
    p = h;
}

// Replaces the text with n bytes; a private header is reused with its flag
// byte, a shared or missing one is replaced by a new header.
void KivString::setText(char const* bytes, int n, int cap)
{
    // A caller's own cap must exceed n, since the terminator goes to b[n]. Without one, an empty
    // text yields 1 here, which the next test raises to 10.
    if (cap <= 0)
        cap = capacityFor(n);
    if (cap <= 1)
        cap = 10;
    // The new buffer is filled before the old one is freed, so bytes may point into this string's
    // own text.
    char* b = allocBuffer(cap);
    if (n > 0)
        std::memcpy(b, bytes, n);
    b[n] = 0;
    if (p && p->refs == 1) {
        if (!(p->flags & StrData::NotOwnedFlag))
            std::free(p->buffer);
        // The buffer stored below comes from malloc. If the flag stayed, release() would not free
        // it.
        p->flags &= ~StrData::NotOwnedFlag;
    } else {
        StrData* h;
        try {
            h = newHeader();
        } catch (...) {
            // No header owns b yet, so it has to be freed before the exception goes on.
            std::free(b);
            throw;
        }
        // The header is shared here, so the count stays above zero and the other holders keep the
        // old text. The new header starts with flags 0.
        if (p)
            p->refs--;
        p = h;
    }
    p->buffer = b;
    p->capacity = cap;
    p->length = n;
}

// The other side's count rises before release() runs. In the reverse order, assigning a sole
// holder to itself would free the text it is about to take.
KivString& KivString::operator=(KivString const& other) noexcept
{
    StrData* o = other.p;
    if (o)
        o->refs++;
    release();
    p = o;
    return *this;
}

// Takes over the pointer without touching the count and leaves other without a header. A self-move
// would otherwise release the text it wants to keep.
KivString& KivString::operator=(KivString&& other) noexcept
{
    if (this != &other) {
        release();
        p = other.p;
        other.p = nullptr;
    }
    return *this;
}

KivString& KivString::operator=(char const* text)
{
    if (!text)
        release();
    else
        setText(text, static_cast<int>(std::strlen(text)));
    return *this;
}

KivString& KivString::operator=(char c)
{
    setText(&c, 1, 10);
    return *this;
}

// The step before any write: afterwards p is set and no other string shares the header. The buffer
// can still be null if there was no text, so writers also compare capacity or call grow(). A sole
// holder of a borrowed buffer keeps that buffer until grow() or setText() replaces it.
void KivString::makePrivate()
{
    if (!p) {
        p = newHeader();
        return;
    }
    if (p->refs == 1)
        return;
    StrData* h = newHeader();
    if (p->buffer && p->capacity > 0) {
        try {
            h->buffer = allocBuffer(p->capacity);
        } catch (...) {
            delete h;
            throw;
        }
        // Only length bytes are copied, but the whole capacity is kept, so room reserved earlier
        // survives the split.
        std::memcpy(h->buffer, p->buffer, p->length);
        h->buffer[p->length] = 0;
        h->capacity = p->capacity;
        h->length = p->length;
    }
    // The copy's buffer is its own, so the borrowed mark is dropped while the other flag bits
    // carry over.
    h->flags = p->flags & ~StrData::NotOwnedFlag;
    p->refs--;
    p = h;
}

// The pointer holds until the string next grows, is reassigned or is released. A copy made later
// shares this buffer, so writes through an old pointer would show in it too.
char* KivString::data()
{
    makePrivate();
    if (!p->buffer)
        grow(0);
    return p->buffer;
}

// Ownership of the buffer is not the caller's to change, so that bit keeps its value whatever f
// holds. The flags sit in the header and are therefore seen by each string sharing it.
void KivString::setFlags(uint8_t f)
{
    if (!p)
        p = newHeader();
    p->flags = static_cast<uint8_t>((p->flags & StrData::NotOwnedFlag) | (f & ~StrData::NotOwnedFlag));
}

// Sets capacity from n and leaves length alone. The text is never cut: with 20 bytes stored,
// grow(4) gives 4 + 2 + 1 = 7, too small, so room is worked out from the length instead, 20 + 10 +
// 1 = 31.
void KivString::grow(int n)
{
    makePrivate();
    int cap = capacityFor(n < 0 ? 0 : n);
    if (cap <= p->length)
        cap = capacityFor(p->length);
    char* b;
    if (p->flags & StrData::NotOwnedFlag) {
        // A borrowed buffer is copied, never reallocated.
        b = allocBuffer(cap);
        if (p->buffer)
            std::memcpy(b, p->buffer, p->length);
        p->flags &= ~StrData::NotOwnedFlag;
    } else {
        // A null buffer makes realloc act as malloc. On failure the old buffer is still in p, so
        // the string is intact when the exception leaves.
        b = static_cast<char*>(std::realloc(p->buffer, cap));
        if (!b)
            throw EOutOfMemory();
    }
    p->buffer = b;
    p->capacity = cap;
    // The borrowed copy above leaves out the terminator, and a first allocation has none.
    p->buffer[p->length] = 0;
}

// Bytes between the old length and n are left unset. The test is >= because the terminator needs
// one byte beyond n, and it also gives a fresh header with capacity 0 its first buffer.
void KivString::resize(int n)
{
    if (n < 0)
        n = 0;
    makePrivate();
    if (n >= p->capacity)
        grow(n);
    p->length = n;
    p->buffer[n] = 0;
}

// Fills the whole text, old bytes included; resizeDataSafe() fills only what was added.
void KivString::resize(int n, char fill)
{
    resize(n);
    std::memset(p->buffer, fill, p->length);
}

void KivString::resizeDataSafe(int n, char fill)
{
    // Read first, because resize() overwrites the length.
    int old = length();
    resize(n);
    if (p->length > old)
        std::memset(p->buffer + old, fill, p->length - old);
}

// ---------------------------------------------------------------------------
// Appending and concatenation

void KivString::appendBytes(char const* bytes, int n)
{
    makePrivate();
    int64_t total = int64_t(p->length) + n;
    // One less than INT_MAX, so that the terminator still has an index that fits an int.
    if (total > INT_MAX - 1)
        throw EOutOfMemory();
    int newLength = static_cast<int>(total);
    if (newLength >= p->capacity) {
        // The source may lie in our own buffer, which grow() may move.
        char* old = p->buffer;
        bool inside = old && bytes >= old && bytes < old + p->capacity;
        std::ptrdiff_t offset = inside ? bytes - old : 0;
        grow(newLength);
        if (inside)
            bytes = p->buffer + offset;
    }
    if (n > 0)
        std::memmove(p->buffer + p->length, bytes, n);
    p->length = newLength;
    p->buffer[newLength] = 0;
}

KivString& KivString::operator+=(char c)
{
    appendBytes(&c, 1);
    return *this;
}

KivString& KivString::operator+=(char const* text)
{
    appendBytes(text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
    return *this;
}

KivString& KivString::operator+=(KivString const& other)
{
    if (other.p == p && p) {
        // keep raises the count to at least 2, so appendBytes() moves this string to a buffer of
        // its own while the source bytes stay put.
        KivString keep(other); // appending to itself: append the old text once
        appendBytes(keep.c_str(), keep.length());
    } else {
        appendBytes(other.c_str(), other.length());
    }
    return *this;
}

// A new string of two byte runs, capacity L + L/2 + 1 for the total L.
KivString KivString::concat(char const* a, int an, char const* b, int bn)
{
    int64_t total = int64_t(an) + bn;
    int cap = capacityFor(total);
    KivString r;
    // The header goes into r at once, so r's destructor returns it to the pool if the buffer
    // allocation throws.
    r.p = newHeader();
    r.p->buffer = allocBuffer(cap);
    r.p->capacity = cap;
    std::memcpy(r.p->buffer, a, an);
    std::memcpy(r.p->buffer + an, b, bn);
    r.p->length = static_cast<int>(total);
    r.p->buffer[total] = 0;
    return r;
}

KivString KivString::operator+(KivString const& other) const
{
    return concat(c_str(), length(), other.c_str(), other.length());
}

KivString KivString::operator+(char const* text) const
{
    return concat(c_str(), length(), text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
}

KivString KivString::operator+(char c) const
{
    int total = length() + 1;
    // An empty string gets 4 bytes: the character, the terminator and room for two more.
    // capacityFor(1) would leave none.
    int cap = length() == 0 ? 4 : capacityFor(total);
    KivString r;
    r.p = newHeader();
    r.p->buffer = allocBuffer(cap);
    r.p->capacity = cap;
    std::memcpy(r.p->buffer, c_str(), length());
    r.p->buffer[total - 1] = c;
    r.p->buffer[total] = 0;
    r.p->length = total;
    return r;
}

bool KivString::operator==(KivString const& other) const
{
    // Strings sharing a header are equal without a look at their bytes.
    if (p == other.p)
        return true;
    return length() == other.length() && std::memcmp(c_str(), other.c_str(), length()) == 0;
}

bool KivString::operator==(char const* text) const
{
    if (!text)
        text = "";
    size_t n = std::strlen(text);
    return size_t(length()) == n && std::memcmp(c_str(), text, n) == 0;
}

// ---------------------------------------------------------------------------
// Byte search

char const* strnstr(char const* text, int textLength, char const* needle, int needleLength)
{
    // An empty needle is found at the very start of the text.
    if (needleLength <= 0)
        return text;
    if (!text || textLength < needleLength)
        return nullptr;
    // Skip distances for a search that compares each window from its right end. For "abcab" they
    // are a = 1, b = 3, c = 2 and 5 for other bytes. The needle's last byte is left out of the
    // loop below: entering it would give distance 0 and the search would never move on.
    int shift[256];
    for (int& s : shift)
        s = needleLength;
    for (int k = 1; k < needleLength; k++)
        shift[static_cast<unsigned char>(needle[k - 1])] = needleLength - k;
    int last = needleLength - 1;
    while (last < textLength) {
        int i = last, j = needleLength - 1;
        while (j >= 0 && text[i] == needle[j]) {
            i--;
            j--;
        }
        if (j < 0)
            return text + i + 1;
        // The byte under the window's right end decides the move. Searching "xxabcab" for "abcab",
        // the first window ends at the c, moves by 2 and matches at position 2.
        last += shift[static_cast<unsigned char>(text[last])];
    }
    return nullptr;
}

char const* strnistr(char const* text, int textLength, char const* needle, int needleLength)
{
    if (needleLength <= 0)
        return text;
    if (!text || textLength < needleLength)
        return nullptr;
    // Both the comparison and the skip table use this folding. If they differed, a skip could jump
    // over a match. It follows the C locale, unlike UpcaseChar().
    auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    int shift[256];
    for (int& s : shift)
        s = needleLength;
    for (int k = 1; k < needleLength; k++)
        shift[up(needle[k - 1]) & 255] = needleLength - k;
    int last = needleLength - 1;
    while (last < textLength) {
        int i = last, j = needleLength - 1;
        while (j >= 0 && up(text[i]) == up(needle[j])) {
            i--;
            j--;
        }
        if (j < 0)
            return text + i + 1;
        last += shift[up(text[last]) & 255];
    }
    return nullptr;
}

namespace {

// The Latin-1 letters that have a letter of the other case 32 code points
// away: U+00C0-U+00DE and U+00E0-U+00FE, but for the signs U+00D7 and
// U+00F7 (multiplication and division); U+00DF and U+00FF (sharp s, y with
// diaeresis) have none in Latin-1.
const unsigned LATIN1_UPPER_FIRST = 0xC0, LATIN1_UPPER_LAST = 0xDE, LATIN1_TIMES = 0xD7;
const unsigned LATIN1_LOWER_FIRST = 0xE0, LATIN1_LOWER_LAST = 0xFE, LATIN1_DIVISION = 0xF7;
const unsigned LATIN1_CASE_DISTANCE = 32;

inline bool latin1Upper(unsigned c)
{
    return c >= LATIN1_UPPER_FIRST && c <= LATIN1_UPPER_LAST && c != LATIN1_TIMES;
}

inline bool latin1Lower(unsigned c)
{
    return c >= LATIN1_LOWER_FIRST && c <= LATIN1_LOWER_LAST && c != LATIN1_DIVISION;
}

}  // namespace

// Takes the byte as one Latin-1 character: 0xE9 becomes 0xC9, while 0xF7 and 0xFF stay. Bytes of a
// multibyte UTF-8 character need caseUtf8Char() instead.
char UpcaseChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || latin1Lower(u))
        return static_cast<char>(u - LATIN1_CASE_DISTANCE);
    return c;
}

char LowcaseChar(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || latin1Upper(u))
        return static_cast<char>(u + LATIN1_CASE_DISTANCE);
    return c;
}

// Returns the character's size, 1 to 4, or 0 for a malformed or cut-off one, in which case c may
// hold a partial value. n must be at least 1, as the first byte is read unchecked. For C3 A9 the
// lead gives 3, then 3 * 64 + 0x29 = 0xE9, size 2.
int utf8Decode(char const* p, int n, uint32_t& c)
{
    auto const* u = reinterpret_cast<unsigned char const*>(p);
    unsigned char b = u[0];
    if (b < 0x80) {
        c = b;
        return 1;
    }
    // The smallest code point that needs this many bytes. It rules out overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    uint32_t least;
    int size;
    if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F, size = 2, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F, size = 3, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07, size = 4, least = 0x10000;
    } else {
        return 0;
    }
    if (size > n) return 0;
    for (int k = 1; k < size; k++) {
        if ((u[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (u[k] & 0x3F);
    }
    // Surrogates and values past U+10FFFF fit the bit layout but are not characters.
    bool sound = c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    return sound ? size : 0;
}

int utf8CharSize(char const* p, int n)
{
    uint32_t c;
    return utf8Decode(p, n, c);
}

// Empty text counts as UTF-8.
bool isUtf8Text(char const* bytes, int n)
{
    for (int i = 0; i < n;) {
        int size = utf8CharSize(bytes + i, n - i);
        if (!size) return false;
        i += size;
    }
    return true;
}

namespace {

// U+00C0-U+00FF are the two bytes 0xC3 and 0x80 + (code point - 0xC0).
const unsigned char LATIN1_LEAD = 0xC3;
const unsigned LATIN1_LEAD_FIRST = 0xC0 - 0x80;  // code point minus the second byte

}  // namespace

// Cases one character in place without changing its size; size must be its true byte count. C3 A9
// has code 0xA9 + 0x40 = 0xE9, so upper case turns the second byte into 0x89, which is U+00C9.
// Characters outside ASCII and Latin-1 stay as they are, and so does a single byte from 0x80 up.
void caseUtf8Char(char* p, int size, bool upper)
{
    if (size == 1) {
        if (static_cast<unsigned char>(*p) < 0x80) *p = upper ? UpcaseChar(*p) : LowcaseChar(*p);
        return;
    }
    if (size != 2 || static_cast<unsigned char>(p[0]) != LATIN1_LEAD) return;
    unsigned char b = static_cast<unsigned char>(p[1]);
    unsigned code = b + LATIN1_LEAD_FIRST;
    if (upper && latin1Lower(code))
        p[1] = static_cast<char>(b - LATIN1_CASE_DISTANCE);
    else if (!upper && latin1Upper(code))
        p[1] = static_cast<char>(b + LATIN1_CASE_DISTANCE);
}

namespace {

// Casing eight bytes at a time: every byte of a word below 0x80 is a whole
// character, so a letter's high bit sums stay within their byte.
const uint64_t EACH_BYTE = 0x0101010101010101ULL;
const uint64_t HIGH_BITS = 0x8080808080808080ULL;
const int WORD_BYTES = 8;

inline uint64_t loadWord(unsigned char const* p)
{
    // memcpy allows any alignment, which a cast to a uint64_t pointer would not.
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void storeWord(char* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// The word of ASCII bytes w with its letters of the other case cased:
// 0x20 tells the cases apart.
template <bool upper>
inline uint64_t caseAsciiWord(uint64_t w)
{
    const uint64_t first = upper ? 'a' : 'A', last = upper ? 'z' : 'Z';
    // Each sum sets a byte's high bit once the byte reaches a limit. For upper case, 'a' + 0x1F =
    // 0x80 marks the start, and '{' + 5 = 0x80 marks what lies past 'z'. Bytes with only the first
    // mark are letters; shifting 0x80 right by 2 gives the 0x20 that the exclusive or flips.
    uint64_t fromFirst = w + EACH_BYTE * (0x80 - first);
    uint64_t pastLast = w + EACH_BYTE * (0x80 - last - 1);
    return w ^ (((fromFirst & ~pastLast) & HIGH_BITS) >> 2);
}

template <bool upper>
inline char caseAscii(unsigned char b)
{
    const unsigned first = upper ? 'a' : 'A';
    // A byte below first wraps to a large unsigned number, so one comparison checks both ends of
    // the range.
    return static_cast<char>(unsigned(b) - first < 26 ? b ^ 0x20 : b);
}

inline bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The place in its word of the first byte whose high bit is set in `high`.
inline int firstHighByte(uint64_t high)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_clzll(high) >> 3;
#else
    // The first byte in memory is the lowest of the word here. A mark in byte 2 is bit 23, and 23
    // >> 3 = 2. high must not be zero, for which the builtin is undefined.
    return __builtin_ctzll(high) >> 3;
#endif
}

// Cases src into dst as UTF-8 characters; false at the first byte that is
// none (dst then holds a part of the text). A word with a byte outside ASCII
// is cased up to that byte: the sums of the bytes before it stay within
// their bytes, and the bytes from it on are written again.
template <bool upper>
bool caseUtf8Into(unsigned char const* src, char* dst, int n)
{
    int i = 0;
    for (;;) {
        while (n - i >= WORD_BYTES) {
            uint64_t w = loadWord(src + i);
            uint64_t high = w & HIGH_BITS;
            // The whole word is stored even if only its first bytes count: i moves just to the
            // first non-ASCII byte, and later steps write over the rest. This is why dst must not
            // be src.
            storeWord(dst + i, caseAsciiWord<upper>(w));
            if (high) {
                i += firstHighByte(high);
                break;
            }
            i += WORD_BYTES;
        }
        // Handles the last bytes that do not fill a word. After a break above, it ends at once on
        // the non-ASCII byte.
        while (i < n && src[i] < 0x80) {
            dst[i] = caseAscii<upper>(src[i]);
            ++i;
        }
        if (i >= n)
            return true;
        unsigned char b = src[i];
        // A short way for two-byte characters. Leads C0 and C1 are left out because they begin
        // only overlong forms, which the general check below rejects.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && isContinuation(src[i + 1])) {
            dst[i] = static_cast<char>(b);
            dst[i + 1] = static_cast<char>(src[i + 1]);
            if (b == LATIN1_LEAD)
                caseUtf8Char(dst + i, 2, upper);
            i += 2;
            continue;
        }
        int size = utf8CharSize(reinterpret_cast<char const*>(src) + i, n - i);
        if (!size)
            return false;
        // Three- and four-byte characters are copied without casing.
        std::memcpy(dst + i, src + i, size_t(size));
        i += size;
    }
}

}  // namespace

// Writes exactly n bytes and no terminator; the two ranges must not overlap. One malformed
// character makes the whole text count as Latin-1, so the two encodings are never mixed in a
// result. "caf" followed by a lone E9 fails as UTF-8, is copied afresh and ends in C9 when raised.
void caseText(char const* src, char* dst, int n, bool upper)
{
    auto const* bytes = reinterpret_cast<unsigned char const*>(src);
    if (upper ? caseUtf8Into<true>(bytes, dst, n) : caseUtf8Into<false>(bytes, dst, n))
        return;
    std::memcpy(dst, src, size_t(n));
    if (upper)
        KivString::makeUpper(dst, n);
    else
        KivString::makeLower(dst, n);
}

// ---------------------------------------------------------------------------
// Searching

int KivString::index(char c, int offset) const
{
    // A negative offset means the start. The search goes by length, so a zero byte can be found as
    // well.
    if (offset < 0)
        offset = 0;
    if (offset >= length())
        return npos;
    void const* hit = std::memchr(c_str() + offset, c, length() - offset);
    return hit ? static_cast<int>(static_cast<char const*>(hit) - c_str()) : npos;
}

int KivString::index(char const* needle, int offset, bool exact) const
{
    if (!needle)
        return npos;
    if (offset < 0)
        offset = 0;
    if (offset > length())
        return npos;
    if (exact) {
        // strstr ends at the first zero byte of either side. Text or needles with zeros need the
        // overload that takes a length.
        char const* hit = std::strstr(c_str() + offset, needle);
        return hit ? static_cast<int>(hit - c_str()) : npos;
    }
    return index(static_cast<int>(std::strlen(needle)), needle, offset, false);
}

// Positions count from the start of the string, not from offset. An empty needle is found at
// offset itself, even when that is the end of the text.
int KivString::index(int needleLength, char const* needle, int offset, bool exact) const
{
    if (offset < 0)
        offset = 0;
    if (offset > length() || (!needle && needleLength > 0))
        return npos;
    char const* from = c_str() + offset;
    char const* hit = exact ? strnstr(from, length() - offset, needle, needleLength)
                            : strnistr(from, length() - offset, needle, needleLength);
    return hit ? static_cast<int>(hit - c_str()) : npos;
}

int KivString::find_first_of(KivString const& set, int start) const
{
    if (start < 0)
        start = 0;
    // p is not checked: the loop body runs only when there is text, and so a header.
    for (int i = start; i < length(); i++)
        if (std::memchr(set.c_str(), p->buffer[i], set.length()))
            return i;
    return npos;
}

int KivString::find_first_not_of(KivString const& set, int start) const
{
    if (start < 0)
        start = 0;
    for (int i = start; i < length(); i++)
        if (!std::memchr(set.c_str(), p->buffer[i], set.length()))
            return i;
    return npos;
}

int KivString::rfind(char c, int start) const
{
    if (length() == 0)
        return npos;
    // A start outside the text, such as -1, means the last byte.
    if (start < 0 || start >= length())
        start = length() - 1;
    for (int i = start; i >= 0; i--)
        if (p->buffer[i] == c)
            return i;
    return npos;
}

// Scans from start for a byte of `what` (anyOf) or for the whole of `what`.
// Returns the 1-based position of the stop, or -1; `before` receives the
// text from start up to the stop, or to the end when nothing was found.
int KivString::Index(KivString const& what, int start, KivString* before, bool anyOf) const
{
    // start is 0-based but the result is 1-based, so a result can be passed back as the next
    // start. In "a,b,c" a search for "," from 0 returns 2 with "a" in before, and from 2 it
    // returns 4 with "b". A negative start leaves before untouched.
    if (start < 0)
        return npos;
    int stop = npos;
    if (start <= length()) {
        if (anyOf)
            stop = what.length() ? find_first_of(what, start) : npos;
        else
            stop = index(what.length(), what.c_str(), start, true);
    }
    if (before) {
        int end = stop == npos ? length() : stop;
        *before = start < end ? at(start, end - start) : KivString("");
    }
    return stop == npos ? npos : stop + 1;
}

bool KivString::startsWith(int n, char const* prefix, bool exact) const
{
    if (length() < n || !prefix)
        return false;
    char const* s = c_str();
    for (int i = 0; i < n; i++) {
        int a = static_cast<unsigned char>(s[i]);
        int b = static_cast<unsigned char>(prefix[i]);
        if (!exact) {
            a = std::toupper(a);
            b = std::toupper(b);
        }
        if (a != b)
            return false;
        // Both bytes are zero here: the prefix ends at its first zero even if n is larger.
        if (b == 0)
            return true;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Counting

int KivString::freq(char c) const
{
    // The loop below ends at the first zero byte, so zeros cannot be counted.
    if (c == 0)
        return 0;
    int n = 0;
    for (char const* s = c_str(); *s; s++)
        if (*s == c)
            n++;
    return n;
}

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". An empty pattern gives the
// length of the text.
int KivString::freq(char const* pattern, int patternLength) const
{
    if (!pattern || patternLength <= 0 || !*pattern)
        return length();
    char const* text = c_str();
    char const* end = text + std::strlen(text);
    int n = 0;
    for (char const* s = std::strstr(text, pattern); s; s = std::strstr(s + patternLength, pattern)) {
        n++;
        if (end - s < patternLength) // a counted pattern longer than its text part
            break;
    }
    return n;
}

int KivString::freq(char const* pattern) const
{
    return freq(pattern, pattern ? static_cast<int>(std::strlen(pattern)) : 0);
}

int KivString::freq(KivString const& pattern) const
{
    return freq(pattern.c_str(), pattern.length());
}

// ---------------------------------------------------------------------------
// Searching and counting with a compiled pattern

int KivString::index(KivRegex& pattern, int& matchLength, int offset) const
{
    if (offset < 0)
        offset = 0;
    if (offset > length())
        return npos;
    int start, len, wholeStart, wholeLength, error;
    // The pattern is handed only the text from offset on, and start counts from there, hence the
    // sum on return. matchLength keeps its old value when nothing matches.
    if (!pattern.match(c_str() + offset, start, len, wholeStart, wholeLength, error,
                       length() - offset, 0))
        return npos;
    matchLength = len;
    return offset + start;
}

// Compiles the pattern anew on each call. A result of npos with error 0 means no match; with
// another value the pattern did not compile.
int KivString::match(char* pattern, int& matchLength, int& error, int offset) const
{
    KivRegex compiled(static_cast<char const*>(pattern), false);
    error = compiled.compile(0);
    if (error)
        return npos;
    return index(compiled, matchLength, offset);
}

// Successive matches, each search starting at the end of the previous
// match; an empty match moves the search one byte on so that it ends.
int KivString::freq(KivRegex& pattern) const
{
    int n = 0, pos = 0, matchLength = 0;
    while (pos < length()) {
        int at = index(pattern, matchLength, pos);
        if (at == npos)
            break;
        n++;
        pos = at + (matchLength > 0 ? matchLength : 1);
    }
    return n;
}

// True means the run reported no error, not that anything was replaced.
bool KivString::replace(KivRegex& pattern, char const* replacement, bool global)
{
    int error = 0;
    KivString replaced = pattern.replace(*this, replacement, error, global);
    *this = replaced;
    return error == 0;
}

// The 0-based n-th field between matches of separator, counted from after
// the first occurrence of prefix (when given); one leading separator is
// skipped.
KivString KivString::field(int n, KivRegex& separator, char const* prefix) const
{
    // In "k=1,2,3" with prefix "k=" and a comma as separator, counting starts at 2. For n = 2 the
    // loop steps past the commas at 3 and 5, start becomes 6, and with no further separator the
    // rest, "3", is the field.
    if (n < 0)
        return KivString("");
    int start = 0;
    if (prefix && *prefix) {
        int at = index(prefix, 0, true);
        if (at == npos)
            return KivString("");
        start = at + static_cast<int>(std::strlen(prefix));
    }
    int matchLength = 0;
    auto rest = [&] { return at(start, length() - start); };
    int hit = index(separator, matchLength, start);
    // Without a separator the text is a single field, number 0.
    if (hit == npos)
        return n == 0 ? rest() : KivString("");
    if (hit == start)
        start = hit + matchLength;
    for (int i = 0; i < n; i++) {
        hit = index(separator, matchLength, start);
        if (hit == npos)
            return KivString("");
        start = hit + matchLength;
    }
    hit = index(separator, matchLength, start);
    if (hit == npos)
        return rest();
    if (hit == start) {
        start = hit + matchLength;
        hit = index(separator, matchLength, start);
        if (hit == npos)
            return rest();
    }
    return at(start, hit - start);
}

// The numbers are 1-based here, so 1 is the first field and 0 or less gives an empty string. Each
// field is searched for from the start again, so order and repeats do not matter. The caller gets
// an array made with new.
StringArray* KivString::field(int* numbers, int count, KivRegex& separator,
                              char const* prefix) const
{
    StringArray* out = new StringArray(0);
    for (int k = 0; k < count; k++)
        out->insertAt(out->count, field(numbers[k] - 1, separator, prefix));
    return out;
}

// ---------------------------------------------------------------------------
// Substrings

KivString KivString::at(int pos, int n) const
{
    if (pos < 0 || n < 0 || pos >= length())
        return KivString("");
    // Compares against the remaining length, because pos + n could overflow.
    if (n > length() - pos)
        n = length() - pos;
    return KivString(c_str() + pos, n);
}

// Positions are 1-based and inclusive; 0 is the last byte and -1 the one before it. In "abcde",
// (2, 4) gives "bcd", (4, 2) the same span reversed, "dcb", and (0, 1) the whole text reversed.
KivString KivString::substrSophisticated(int from, int to) const
{
    int len = length();
    if (from == 0)
        from = len;
    else if (from < 0)
        from += len;
    if (to == 0)
        to = len;
    else if (to < 0)
        to += len;
    if (to < from)
        return at(to - 1, from - to + 1).invert();
    return at(from - 1, to - from + 1);
}

// The result equals the length when the line break is the last byte, so it need not point at text.
int KivString::nextLine(int pos) const
{
    if (pos < 0)
        pos = 0;
    int nl = index('\n', pos);
    return nl == npos ? npos : nl + 1;
}

namespace {

// Start of the last path component ('/' or '\' separate components).
int lastComponent(char const* s, int len)
{
    for (int i = len - 1; i >= 0; i--)
        if (s[i] == '/' || s[i] == '\\')
            return i + 1;
    return 0;
}

// Position of the last '.' of the last component, or -1.
int extensionDot(char const* s, int len)
{
    // A dot in a directory name does not count: "a.b/c" has no extension.
    int start = lastComponent(s, len);
    for (int i = len - 1; i >= start; i--)
        if (s[i] == '.')
            return i;
    return -1;
}

} // namespace

KivString KivString::getFileExtension() const
{
    int dot = extensionDot(c_str(), length());
    if (dot < 0)
        return KivString("");
    return at(dot + 1, length() - dot - 1);
}

// "dir/x.tar.gz" gives "x.tar", and the extension is "gz". When the only dot leads the name, as in
// ".profile", the name is empty and the extension is "profile".
KivString KivString::getFileName() const
{
    int start = lastComponent(c_str(), length());
    int dot = extensionDot(c_str(), length());
    int end = dot < 0 ? length() : dot;
    if (end <= start)
        return KivString("");
    return at(start, end - start);
}

// True exactly when the text holds no "=="; nothing else is looked at.
bool KivString::checkURL() const
{
    return index(2, "==", 0, true) == npos;
}

// ---------------------------------------------------------------------------
// Editing in place

void KivString::ins(int pos, char c)
{
    ins(pos, &c, 1);
}

void KivString::ins(int pos, char const* bytes, int n)
{
    // Arguments out of range leave the string unchanged. A pos equal to the length is allowed and
    // appends.
    if (pos < 0 || pos > length() || n <= 0 || !bytes)
        return;
    // The inserted bytes may come from our own buffer: keep a copy.
    if (p && p->buffer && bytes >= p->buffer && bytes < p->buffer + p->capacity) {
        KivString copy(bytes, n);
        ins(pos, copy.c_str(), n);
        return;
    }
    makePrivate();
    int64_t total = int64_t(p->length) + n;
    if (total > INT_MAX - 1)
        throw EOutOfMemory();
    if (total >= p->capacity)
        grow(static_cast<int>(total));
    // The tail moves first, to make room before the new bytes overwrite it. The ranges may
    // overlap, hence memmove.
    std::memmove(p->buffer + pos + n, p->buffer + pos, p->length - pos);
    std::memcpy(p->buffer + pos, bytes, n);
    p->length = static_cast<int>(total);
    p->buffer[p->length] = 0;
}

void KivString::ins(int pos, char const* text)
{
    if (text)
        ins(pos, text, static_cast<int>(std::strlen(text)));
}

void KivString::ins(int pos, KivString const& s)
{
    if (s.p == p && p) {
        KivString keep(s);
        ins(pos, keep.c_str(), keep.length());
        return;
    }
    ins(pos, s.c_str(), s.length());
}

void KivString::del(int start, int n)
{
    if (start < 0 || start >= length() || n <= 0)
        return;
    makePrivate();
    // The 64-bit sum lets a very large n mean "to the end". Capacity stays as it was in both
    // branches.
    if (int64_t(start) + n >= p->length) {
        p->length = start;
    } else {
        std::memmove(p->buffer + start, p->buffer + start + n, p->length - start - n);
        p->length -= n;
    }
    p->buffer[p->length] = 0;
}

void KivString::del(char c)
{
    // Without a match, a shared string is not copied.
    if (index(c) == npos)
        return;
    makePrivate();
    int k = 0;
    // k never passes i, so kept bytes move down within the same buffer without overwriting unread
    // ones.
    for (int i = 0; i < p->length; i++)
        if (p->buffer[i] != c)
            p->buffer[k++] = p->buffer[i];
    p->length = k;
    p->buffer[k] = 0;
}

// Searches the old text while building the new one in out, so replacements are not searched again.
// Returns the number made; at 0 the string is not touched.
int KivString::replace(char const* find, char const* replacement, bool global, bool wholeWords)
{
    if (!find || !*find)
        return 0;
    if (!replacement)
        replacement = "";
    int findLength = static_cast<int>(std::strlen(find));
    int replLength = static_cast<int>(std::strlen(replacement));
    char const* s = c_str();
    int len = length();
    KivString out;
    int done = 0, copied = 0, from = 0;
    while (from <= len - findLength) {
        char const* hit = strnstr(s + from, len - from, find, findLength);
        if (!hit)
            break;
        int at = static_cast<int>(hit - s);
        if (wholeWords && ((at > 0 && isWordByte(s[at - 1])) ||
                           (at + findLength < len && isWordByte(s[at + findLength])))) {
            // Only the search position moves, so the passed-over bytes are copied later. For whole
            // words, "cat" in "cat concat" is taken at 0 and refused at 7, after the n.
            from = at + 1;
            continue;
        }
        out.appendBytes(s + copied, at - copied);
        out.appendBytes(replacement, replLength);
        copied = from = at + findLength;
        done++;
        if (!global)
            break;
    }
    if (done) {
        out.appendBytes(s + copied, len - copied);
        // The result is written back into this string's own header to keep its flag byte. resize()
        // may move or drop the buffer s points into, so the last copy from s comes before it.
        resize(out.length());
        std::memcpy(p->buffer, out.c_str(), out.length());
    }
    return done;
}

void KivString::TrimRight()
{
    int n = length();
    while (n > 0 && isBlank(p->buffer[n - 1]))
        n--;
    // The test spares a shared string a private copy when there is nothing to trim.
    if (n < length())
        resize(n);
}

void KivString::TrimLeft()
{
    int n = 0;
    while (n < length() && isBlank(p->buffer[n]))
        n++;
    if (n > 0)
        del(0, n);
}

void KivString::Trim(int both)
{
    // The right end goes first, so TrimLeft() has fewer bytes to move.
    TrimRight();
    if (both)
        TrimLeft();
}

// Works in place, since the output is never longer than the input. With twice, the first result is
// decoded again: "%2541" becomes "%41" and then "A".
void KivString::decodeURL(int twice)
{
    for (int pass = 0; pass < (twice ? 2 : 1); pass++) {
        if (length() == 0)
            return;
        makePrivate();
        char* b = p->buffer;
        int len = p->length, k = 0;
        for (int i = 0; i < len; i++) {
            if (b[i] == '+') {
                b[k++] = ' ';
            } else if (b[i] == '%') {
                // Digits cut off by the end count as 0: a final "%4" gives the byte 0x40. The step
                // after it then moves i by at most the bytes that are left.
                int hi = i + 1 < len ? hexNibble(b[i + 1]) : 0;
                int lo = i + 2 < len ? hexNibble(b[i + 2]) : 0;
                b[k++] = static_cast<char>(hi * 16 + lo);
                i += (len - i - 1 < 2) ? len - i - 1 : 2;
            } else {
                b[k++] = b[i];
            }
        }
        p->length = k;
        b[k] = 0;
    }
}

// Goes byte by byte as Latin-1 and would alter UTF-8 lead bytes, such as E2 to C2. caseText()
// therefore uses it only once the text has proved not to be UTF-8.
void KivString::makeUpper(char* bytes, int n)
{
    for (int i = 0; i < n; i++)
        bytes[i] = UpcaseChar(bytes[i]);
}

void KivString::makeLower(char* bytes, int n)
{
    for (int i = 0; i < n; i++)
        bytes[i] = LowcaseChar(bytes[i]);
}

// ---------------------------------------------------------------------------
// New strings built from others

// repeat hears the interrupt between blocks of about this many bytes (at
// least one copy each).
const int REPEAT_BLOCK_BYTES = 1 << 20;

KivString KivString::repeat(int n) const
{
    KivString r("");
    if (n < 1 || length() == 0)
        return r;
    if (int64_t(length()) * n > INT_MAX - 1)
        throw EOutOfMemory();
    // Reserving the full size up front saves the appends below from reallocating.
    r.grow(length() * n);
    // A text of 300000 bytes gives 1048576 / 300000 = 3 copies per block.
    int perBlock = std::max(1, REPEAT_BLOCK_BYTES / length());
    for (int i = 0; i < n;) {
        // An interrupted run returns the null string rather than a partial text.
        if (sigQuit)
            return KivString(null);
        for (int end = n - i < perBlock ? n : i + perBlock; i < end; i++)
            r.appendBytes(c_str(), length());
    }
    return r;
}

KivString KivString::times(int n) const
{
    // A negative count gives the null string, while 0 gives an empty one.
    return n < 0 ? KivString(null) : repeat(n);
}

KivString times(char c, int n)
{
    KivString r("");
    if (n > 0)
        r.resize(n, c);
    return r;
}

// Reverses bytes, not characters.
KivString KivString::invert() const
{
    KivString r(c_str(), length());
    char* b = r.data();
    for (int i = 0, j = r.length() - 1; i < j; i++, j--) {
        char t = b[i];
        b[i] = b[j];
        b[j] = t;
    }
    return r;
}

// Letters are escaped too: "a b1" becomes "%61+%621". decodeURL() reverses this in one pass.
KivString KivString::encodeURL() const
{
    static char const hex[] = "0123456789ABCDEF";
    KivString r("");
    for (int i = 0; i < length(); i++) {
        unsigned char c = static_cast<unsigned char>(p->buffer[i]);
        if (c == ' ') {
            r += '+';
        } else if (c >= '0' && c <= '9') {
            r += static_cast<char>(c);
        } else {
            char e[3] = {'%', hex[c >> 4], hex[c & 15]};
            r.appendBytes(e, 3);
        }
    }
    return r;
}

KivString KivString::join(KivString const* items, int count, KivString const& separator)
{
    KivString r("");
    for (int i = 0; i < count; i++) {
        if (i)
            r += separator;
        r += items[i];
    }
    return r;
}

KivString KivString::join(char const** items, int count, KivString const& separator)
{
    KivString r("");
    for (int i = 0; i < count; i++) {
        if (i)
            r += separator;
        // A null item adds nothing, because += takes null text as empty, but its separator is
        // still written.
        r += items[i];
    }
    return r;
}

// Reads up to the first zero byte. Backslashes and double quotes are escaped along with control
// characters, so an escape in the result can be told from the same bytes in the text.
KivString KivString::dress(char const* text, bool quote)
{
    KivString r("");
    if (quote)
        r += '"';
    for (char const* s = text ? text : ""; *s; s++) {
        char e = 0;
        switch (*s) {
        case '\a': e = 'a'; break;
        case '\b': e = 'b'; break;
        case '\t': e = 't'; break;
        case '\n': e = 'n'; break;
        case '\v': e = 'v'; break;
        case '\f': e = 'f'; break;
        case '\r': e = 'r'; break;
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        }
        if (e) {
            r += '\\';
            r += e;
        } else {
            r += *s;
        }
    }
    if (quote)
        r += '"';
    return r;
}

// Wraps the text in double quotes and doubles each single quote: it's becomes "it''s". Other bytes
// pass unchanged.
KivString KivString::dressSingleQuote(KivString const& s)
{
    KivString r("\"");
    for (int i = 0; i < s.length(); i++) {
        char c = s.c_str()[i];
        r += c;
        if (c == '\'')
            r += c;
    }
    r += '"';
    return r;
}

// ---------------------------------------------------------------------------
// Splitting at a delimiter

namespace {

// Calls store(bytes, n) for each field of s, at most limit of them (limit
// < 0: no limit). Quoted stretches (with quotes) do not split. Returns the
// number of fields.
template <class Store>
int splitAt(KivString const& s, char const* delim, int delimLength, bool quotes, int limit,
            Store store)
{
    char const* text = s.c_str();
    int len = s.length(), stored = 0;
    // An empty delimiter makes each byte a field. A negative limit never equals stored and so does
    // not stop the loops.
    if (delimLength <= 0) {
        for (int i = 0; i < len && stored != limit; i++, stored++)
            store(text + i, 1);
        return stored;
    }
    // fieldStart is where the field begins, pos where the search goes on; they part when a
    // delimiter lies in quotes. In a,"b,c",d the comma at 4 is passed over, and the one at 7 ends
    // the field "b,c", which keeps its quotes.
    int fieldStart = 0, pos = 0;
    bool inQuotes = false;
    while (pos < len && stored != limit) {
        char const* hit = strnstr(text + pos, len - pos, delim, delimLength);
        if (!hit) {
            // The rest, from the field start so that an open quote keeps its text.
            store(text + fieldStart, len - fieldStart);
            return stored + 1;
        }
        int at = static_cast<int>(hit - text);
        if (quotes) {
            // Only the bytes since the last search position are scanned, so each quote switches
            // the state once.
            for (int i = pos; i < at; i++)
                if (text[i] == '"')
                    inQuotes = !inQuotes;
            if (inQuotes) {
                pos = at + delimLength;
                continue;
            }
        }
        store(text + fieldStart, at - fieldStart);
        stored++;
        fieldStart = pos = at + delimLength;
    }
    return stored;
}

} // namespace

// Fills at most n entries and returns how many; entries past that are untouched, and text beyond
// the nth field is dropped. A delimiter at the very end adds no empty field.
int KivString::split(KivString const& s, KivString* out, int n, char const* delimiter, bool quotes)
{
    if (!out || n <= 0)
        return 0;
    int k = 0;
    return splitAt(s, delimiter, delimiter ? static_cast<int>(std::strlen(delimiter)) : 0, quotes, n,
                   [&](char const* b, int len) { out[k++] = KivString(b, len); });
}

int KivString::split(KivString const& s, KivString* out, int n, char delimiter, bool quotes)
{
    if (!out || n <= 0)
        return 0;
    int k = 0;
    return splitAt(s, &delimiter, 1, quotes, n,
                   [&](char const* b, int len) { out[k++] = KivString(b, len); });
}

int split(KivString const& s, StringArray* out, char const* delimiter, bool quotes)
{
    if (!out)
        return 0;
    // New fields go after those already in out. The result counts only the new ones.
    return splitAt(s, delimiter, delimiter ? static_cast<int>(std::strlen(delimiter)) : 0, quotes, -1,
                   [&](char const* b, int len) { out->insertAt(out->count, KivString(b, len)); });
}

// ---------------------------------------------------------------------------
// Strings as byte vectors

double KivString::sqrNorm(KivString const& a)
{
    return a.length();
}

double KivString::ip(KivString const& a, KivString const& b)
{
    int n = a.length() < b.length() ? a.length() : b.length();
    int same = 0;
    for (int i = 0; i < n; i++)
        if (a.c_str()[i] == b.c_str()[i])
            same++;
    return same;
}

double KivString::sqrDist(KivString const& a, KivString const& b)
{
    // sqrNorm() is the length and ip() the number of positions with equal bytes, so equal strings
    // have distance 0. "abc" and "abd" give 3 + 3 - 2 * 2 = 2: each differing position adds 2 and
    // each surplus byte 1.
    return sqrNorm(a) + sqrNorm(b) - 2 * ip(a, b);
}

// ---------------------------------------------------------------------------
// Splitting at pattern matches

int KivString::split(KivString const& s, KivString* out, int n, KivRegex& separator)
{
    if (!out || n <= 0)
        return 0;
    int len = s.length(), stored = 0, pos = 0, m = 0;
    while (pos < len && stored < n) {
        // No further separator, or one that matches the empty text (which
        // would not advance): the rest is the last field.
        int at = s.index(separator, m, pos);
        if (at == npos || m == 0) {
            out[stored] = KivString(s.c_str() + pos, len - pos);
            return stored + 1;
        }
        out[stored++] = KivString(s.c_str() + pos, at - pos);
        // m is above zero here, so the search always advances. A separator that ends the text
        // leaves pos at len and adds no empty field.
        pos = at + m;
    }
    return stored;
}

int split(KivString const& s, StringArray* out, KivRegex& separator, bool keepEmpty, int group)
{
    if (!out)
        return 0;
    char const* text = s.c_str();
    int len = s.length();
    auto store = [&](int from, int n) { out->insertAt(out->count, KivString(text + from, n)); };
    if (len == 0) {
        if (keepEmpty)
            store(0, 0);
        return 0;
    }
    // If the pattern lacks the requested group, the whole match serves as separator. With the
    // group, only its part is cut out: a(,)b splits "a,b" into "a" and "b".
    bool byGroup = group > 0 && separator.groupCount() >= group;
    // d is where the current field begins and from where the next search begins. They differ only
    // after an empty group.
    int d = 0, from = 0, lastGroup = -1;
    bool firstField = true;
    for (;;) {
        int st, l, ws, wl, err;
        if (!separator.match(text + from, st, l, ws, wl, err, len - from, byGroup ? group : 0)) {
            if (d < len || (byGroup && lastGroup >= 0 && lastGroup < len))
                store(d, len - d);
            break;
        }
        if (wl == 0)
            break; // a separator that matches the empty text ends the split
        int sepStart = from + (byGroup ? st : ws);
        int sepLength = byGroup ? l : wl;
        if (sepStart < d)
            sepStart = d;
        // Without keepEmpty only an empty first field is dropped; later ones stay. ",a,,b" gives
        // "a", "", "b", and with keepEmpty an empty field comes first as well.
        if (keepEmpty || !firstField || sepStart != d)
            store(d, sepStart - d);
        firstField = false;
        d = sepStart + sepLength;
        from = d;
        if (byGroup) {
            lastGroup = sepStart;
            // An empty group would be found at the same place again, so the search moves on one
            // byte. d stays, which keeps that byte in the next field.
            if (sepLength == 0)
                from = d + 1;
        }
        if (d >= len || from > len)
            break;
    }
    // The text ended with a separator, so an empty field follows it.
    if (keepEmpty && d == len)
        store(len, 0);
    // The result is 0 in every case; the number of fields shows only in the growth of out->count.
    return 0;
}
