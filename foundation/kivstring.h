// KivString: the copy-on-write byte string used everywhere.
//
// A handle is one pointer to a shared, reference-counted header StrData.
// Copying shares the header; every change first makes the header private.
// A null handle (and a zero-filled one) is a valid empty string.
#ifndef KIV_FOUNDATION_KIVSTRING_H
#define KIV_FOUNDATION_KIVSTRING_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "foundation/exceptions.h"

static_assert(sizeof(int) == 4, "counts and lengths are 32-bit");

class KivRegex;
class StringArray;
class OBinStream;
class IBinStream;
class UOStream;
class UIStream;

// The shared header. Headers come from a pool refilled 416 at a time and
// never returned to the system.
struct StrData {
    StrData* next;    // next free header, only while on the free list
    char* buffer;     // malloc'ed text, or null before any text was given
    int32_t refs;     // handles pointing here
    int32_t capacity; // bytes allocated for buffer
    int32_t length;   // text bytes, terminator not counted
    // bit 7: buffer not owned (never freed here);
    // low bits: regular-expression compile flags of a pattern text.
    uint8_t flags;

    enum { NotOwnedFlag = 0x80, PoolBlock = 416 };

    static void* operator new(size_t size);
    static void operator delete(void* p);

    // Headers currently on the free list (for diagnostics and tests).
    static int freeCount();
};

class KivString {
public:
    static KivString const null;   // null handle; "no text" from conversions
    static char const emptyStr[1]; // the text read through a null handle
    static constexpr int npos = -1;

    // Construction.
    KivString() noexcept : p(nullptr) {}
    KivString(KivString const& other) noexcept;
    KivString(KivString&& other) noexcept : p(other.p) { other.p = nullptr; }
    explicit KivString(StrData* data) noexcept;
    KivString(char const* text);
    KivString(char const* bytes, int n);
    KivString(int n, char const* bytes);
    explicit KivString(char c);
    // Working buffer: capacity n + 2048, length len (n when len is -1);
    // the caller writes the text and then sets the length with resize().
    KivString(int n, int len);
    ~KivString() {
        if (p)  // most handles destroyed are empty
            release();
    }

    // Assignment.
    KivString& operator=(KivString const& other) noexcept;
    KivString& operator=(KivString&& other) noexcept;
    KivString& operator=(char const* text);
    KivString& operator=(char c);

    // Appending in place.
    KivString& operator+=(char c);
    KivString& operator+=(char const* text);
    KivString& operator+=(KivString const& other);
    void append(char const* bytes, int n) { appendBytes(bytes, n); }  // n bytes, zeros included

    // Concatenation into a new string.
    KivString operator+(KivString const& other) const;
    KivString operator+(char const* text) const;
    KivString operator+(char c) const;

    // Reading.
    int length() const { return p ? p->length : 0; }
    char const* c_str() const { return (p && p->buffer) ? p->buffer : emptyStr; }
    bool isNull() const { return p == nullptr; }
    bool empty() const { return length() == 0; }
    int capacity() const { return p ? p->capacity : 0; }
    int refCount() const { return p ? p->refs : 0; }
    StrData* getData() const { return p; }
    // Byte i, or 0 outside the text.
    char operator[](int i) const { return (i >= 0 && i < length()) ? p->buffer[i] : 0; }

    // Equal length and bytes (NUL bytes included).
    bool operator==(KivString const& other) const;
    bool operator==(char const* text) const;
    bool operator!=(KivString const& other) const { return !(*this == other); }
    bool operator!=(char const* text) const { return !(*this == text); }

    // Flag byte of the header: regular-expression compile flags in the low
    // bits. setFlags changes the shared header, so that the flags travel
    // with every copy of the text; a null handle first gets a header.
    uint8_t flags() const { return p ? p->flags : 0; }
    void setFlags(uint8_t f);

    // Makes the header private (and present); data() also guarantees a
    // buffer and returns it for writing.
    void makePrivate();
    char* data();

    // Length and capacity.
    void grow(int n);
    void resize(int n);
    void resize(int n, char fill);
    void resizeDataSafe(int n, char fill);

    // Searching; positions are 0-based, npos when not found.
    int index(char c, int offset = 0) const;
    int index(char const* needle, int offset = 0, bool exact = true) const;
    int index(int needleLength, char const* needle, int offset, bool exact) const;
    int index(KivRegex& pattern, int& matchLength, int offset = 0) const;
    int match(char* pattern, int& matchLength, int& error, int offset = 0) const;
    int find_first_of(KivString const& set, int start = 0) const;
    int find_first_not_of(KivString const& set, int start = 0) const;
    int rfind(char c, int start = -1) const;
    // 1-based position of the stop, or -1; see the source for `before`.
    int Index(KivString const& what, int start, KivString* before, bool anyOf) const;
    bool startsWith(int n, char const* prefix, bool exact = true) const;

    // Counting.
    int freq(char c) const;
    int freq(char const* pattern, int patternLength) const;
    int freq(char const* pattern) const;
    int freq(KivString const& pattern) const;
    int freq(KivRegex& pattern) const;

    // Substrings.
    KivString at(int pos, int n) const;
    KivString substrSophisticated(int from, int to) const;
    KivString field(int n, KivRegex& separator, char const* prefix) const;
    StringArray* field(int* numbers, int count, KivRegex& separator, char const* prefix) const;
    int nextLine(int pos) const;
    KivString getFileExtension() const;
    KivString getFileName() const;
    bool checkURL() const;

    // Editing in place.
    void ins(int pos, char c);
    void ins(int pos, char const* bytes, int n);
    void ins(int pos, char const* text);
    void ins(int pos, KivString const& s);
    void del(int start, int n);
    void del(char c);
    int replace(char const* find, char const* replacement, bool global = true,
                bool wholeWords = false);
    bool replace(KivRegex& pattern, char const* replacement, bool global);
    void TrimRight();
    void TrimLeft();
    void Trim(int both = 1);
    void decodeURL(int twice = 0);
    static void makeUpper(char* bytes, int n);
    static void makeLower(char* bytes, int n);

    // New strings built from others. repeat and times hear the interrupt
    // (sigQuit) between blocks of copies: an interrupted one gives the null
    // string, no part of the text.
    KivString repeat(int n) const;
    KivString times(int n) const;
    KivString invert() const;
    KivString encodeURL() const;
    static KivString join(KivString const* items, int count, KivString const& separator);
    static KivString join(char const** items, int count, KivString const& separator);
    static KivString dress(char const* text, bool quote);
    static KivString dressSingleQuote(KivString const& s);

    // Splitting into a caller's array of n strings; returns the fields stored.
    static int split(KivString const& s, KivString* out, int n, char const* delimiter,
                     bool quotes = false);
    static int split(KivString const& s, KivString* out, int n, char delimiter,
                     bool quotes = false);
    // The same with the matches of a pattern as separators.
    static int split(KivString const& s, KivString* out, int n, KivRegex& separator);

    // Formatting and number reading (foundation/kivts.cpp). The engine of
    // vsprintf takes one 32-bit int for every integer directive, whatever
    // its length modifier, and supports no %n; appendf is standard printf
    // (its arguments must not point into this string).
    bool vsprintf(char const* format, va_list args);
    bool sprintf(char const* format, ...);
    static KivString printf(char const* format, ...);
    bool appendf(int bound, char const* format, ...) __attribute__((format(printf, 3, 4)));
    bool vappendf(int bound, char const* format, va_list args);
    int toInt(bool* ok = nullptr) const;
    double toDouble(bool* ok = nullptr) const;
    static bool fromString(char const* text, int length, int* cursor, int& value);
    static bool fromString(char const* text, int length, int* cursor, double& value);

    // Strings as byte vectors (clustering).
    static double sqrNorm(KivString const& a);
    static double ip(KivString const& a, KivString const& b);
    static double sqrDist(KivString const& a, KivString const& b);

    // Binary stream form (length prefix and bytes) and text stream form;
    // each returns the stream's success.
    bool writeBinary(OBinStream* stream) const;
    bool readBinary(IBinStream* stream);
    bool printTo(UOStream* stream, char const* separator = nullptr, char const* options = nullptr) const;
    bool readFrom(UIStream* stream);

private:
    StrData* p;

    void release() noexcept;
    void appendBytes(char const* bytes, int n);
    void setText(char const* bytes, int n, int cap = 0);
    static StrData* newHeader();
    static KivString concat(char const* a, int an, char const* b, int bn);
    static char* allocBuffer(int capacity);
};

// Byte search in counted texts (Boyer-Moore-Horspool); null when absent.
char const* strnstr(char const* text, int textLength, char const* needle, int needleLength);
char const* strnistr(char const* text, int textLength, char const* needle, int needleLength);

// Single-byte case mapping: ASCII letters and the Latin-1 letter pairs
// (0xC0-0xDE with 0xE0-0xFE); the signs 0xD7 and 0xF7, and 0xDF and 0xFF,
// which have no letter of the other case, stay.
char UpcaseChar(char c);
char LowcaseChar(char c);

// n copies of one byte.
KivString times(char c, int n);

// Appends the fields of s to out without a limit; returns their number.
int split(KivString const& s, StringArray* out, char const* delimiter, bool quotes = false);
// Appends the fields between matches of separator (or of its group number
// `group`) to out; returns 0.
int split(KivString const& s, StringArray* out, KivRegex& separator, bool keepEmpty,
          int group = 0);

#endif
