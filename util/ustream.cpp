/*
 * Converts between text and values for streams over strings and C files. The UIStream helpers are
 * built on get(c) and putbackSame(), and the string stream overrides some of them to work on its
 * cursor directly. Integer reads go through one signed and one unsigned scanner per stream kind,
 * which limit values to 32 bits before they are narrowed. For formatted output, a format_ method
 * turns flags, fill and width into a printf format, which is then applied to the value. That
 * format sits in one static buffer for all streams, so it must be used before the next is built,
 * and by one thread at a time. The last part reports failed assertions and aborts.
 */
#include "util/ustream.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// ---------------------------------------------------------------- UIOS

int UIOS::getMask(int flags) {
    // One bit is enough to select its whole group: flags with a single radix bit give all of
    // radixMask, so a caller can clear the old choice before setting the new one.
    static const int groups[] = {radixMask, uppercase, boolalpha, floatMask, upperExp, own, adjustMask};
    int mask = 0;
    for (int g : groups)
        if (flags & g) mask |= g;
    return mask;
}

// ------------------------------------------------------------ UIStream

bool UIStream::get(char* buf, int n, char delim) {
    char c;
    // One character is read whatever n is, so with n below 2 it is consumed and not stored.
    if (!get(c)) {
        if (n > 0) buf[0] = '\0';
        return false;
    }
    int k = 0;
    if (n >= 2) {
        // The character after n - 1 stored ones is consumed as well.
        while (c != delim && k < n - 1) {
            buf[k++] = c;
            // Input that ends here gives false although buf is filled and terminated: "ab" with n
            // = 4 stores "ab" and returns false.
            if (!get(c)) {
                buf[k] = '\0';
                return false;
            }
        }
    }
    if (n > 0) buf[k] = '\0';
    return true;
}

// Stores at most n - 1 characters. The one for which stop() is true is consumed but not stored; if
// the buffer fills first, nothing further is read.
bool UIStream::get(char* buf, int n, bool (*stop)(char)) {
    int k = 0;
    char c;
    bool ok = true;
    while (k < n - 1) {
        if (!get(c)) {
            ok = false;
            break;
        }
        if (stop(c)) break;
        buf[k++] = c;
    }
    if (n > 0) buf[k] = '\0';
    return ok;
}

// The delimiter is consumed but not stored. False means that the input ended without one, and s
// then holds everything up to the end.
bool UIStream::get(KivString& s, char delim) {
    std::string text;
    char c;
    bool found = false;
    while (get(c)) {
        if (c == delim) {
            found = true;
            break;
        }
        text += c;
    }
    s = KivString(text.data(), int(text.size()));
    return found;
}

bool UIStream::ignoreN(int n) {
    char c;
    for (int k = 0; k < n; ++k)
        if (!get(c)) return false;
    return true;
}

// Returns true even if no characters were left.
bool UIStream::getAll(KivString& s) {
    std::string text;
    char c;
    while (get(c)) text += c;
    s = KivString(text.data(), int(text.size()));
    return true;
}

// Skips characters that occur in chars; a negative n means up to its terminator. The first other
// character is put back for the next read. False means that the input ended while skipping.
bool UIStream::eatChars(const char* chars, int n) {
    if (n < 0) n = int(strlen(chars));
    char c;
    for (;;) {
        if (!get(c)) {
            eof = true;
            return false;
        }
        if (!memchr(chars, c, size_t(n))) {
            putbackSame();
            return true;
        }
    }
}

// --------------------------------------------------------- UIStrStream

UIStrStream::UIStrStream(const KivString& s) : UIStrStream(s.c_str()) {}

// Only pointers are kept, so the text must outlive the stream and stay in place. Null is read as
// an empty text. end_ receives the stop position of each number conversion.
UIStrStream::UIStrStream(const char* text)
    : start_(text ? text : ""), cursor_(start_), end_(const_cast<char*>(start_)) {}

// Integer conversion as the C library does it with a 32-bit long: values
// beyond the 32-bit range saturate.
bool UIStrStream::readSigned(long long& v) {
    if (atEnd()) {
        eof = true;
        return false;
    }
    // Base 0 follows the prefix: "0x1F" is 31 and "010" is 8. If no number is found, end_ equals
    // cursor_, and both the cursor and v stay as they were.
    long long r = strtoll(cursor_, &end_, 0);
    if (end_ == cursor_) return false;
    if (r > INT32_MAX) r = INT32_MAX;
    if (r < INT32_MIN) r = INT32_MIN;
    cursor_ = end_;
    v = r;
    return true;
}

bool UIStrStream::readUnsigned(unsigned long long& v) {
    if (atEnd()) {
        eof = true;
        return false;
    }
    const char* p = cursor_;
    while (isspace((unsigned char)*p)) ++p;
    // strtoull() accepts a minus sign and returns the negated value in 64 bits, so the sign has to
    // be found beforehand to recover the magnitude.
    bool negative = *p == '-';
    // strtoull() sets errno on overflow but does not clear it on success.
    errno = 0;
    unsigned long long r = strtoull(cursor_, &end_, 0);
    if (end_ == cursor_) return false;
    // "-5" arrives as 2^64 - 5. Its magnitude 5 fits, and the result wraps in 32 bits to
    // 4294967291. "5000000000" does not fit and becomes 4294967295.
    unsigned long long magnitude = negative ? 0ULL - r : r;
    if (errno == ERANGE || magnitude > UINT32_MAX)
        r = UINT32_MAX;
    else
        r = negative ? uint32_t(0u - uint32_t(magnitude)) : magnitude;
    cursor_ = end_;
    v = r;
    return true;
}

bool UIStrStream::read(bool& v) {
    long long r;
    if (!readSigned(r)) return false;
    // Only numbers are accepted; the word "true", which boolalpha output writes, fails in
    // readSigned().
    v = r != 0;
    return true;
}

bool UIStrStream::read(int& v) {
    long long r;
    if (!readSigned(r)) return false;
    v = int(r);
    return true;
}

bool UIStrStream::read(short& v) {
    long long r;
    if (!readSigned(r)) return false;
    // Keeps the low 16 bits and does not saturate: 40000 becomes -25536 and 70000 becomes 4464.
    v = short(uint16_t(uint32_t(int32_t(r))));
    return true;
}

bool UIStrStream::read(long& v) {
    long long r;
    if (!readSigned(r)) return false;
    // Already limited to the 32-bit range, even where long is wider.
    v = long(r);
    return true;
}

bool UIStrStream::read(void*& v) {
    long long r;
    if (!readSigned(r)) return false;
    v = reinterpret_cast<void*>(intptr_t(r));
    return true;
}

bool UIStrStream::read(unsigned int& v) {
    unsigned long long r;
    if (!readUnsigned(r)) return false;
    v = unsigned(r);
    return true;
}

bool UIStrStream::read(unsigned short& v) {
    unsigned long long r;
    if (!readUnsigned(r)) return false;
    // The low 16 bits again: 65537 gives 1 and "-1" gives 65535.
    v = (unsigned short)(r & 0xFFFF);
    return true;
}

bool UIStrStream::read(unsigned long& v) {
    unsigned long long r;
    if (!readUnsigned(r)) return false;
    v = (unsigned long)r;
    return true;
}

bool UIStrStream::read(double& v) {
    if (atEnd()) {
        eof = true;
        return false;
    }
    // The decimal point follows the current C locale, and words such as "inf" and "nan" are
    // numbers here.
    double r = strtod(cursor_, &end_);
    if (end_ == cursor_) return false;
    cursor_ = end_;
    v = r;
    return true;
}

bool UIStrStream::read(float& v) {
    double r;
    if (!read(r)) return false;
    v = float(r);
    return true;
}

bool UIStrStream::read(char& v) {
    if (atEnd()) {
        eof = true;
        return false;
    }
    // White space is not skipped, unlike in the numeric reads, so a blank is returned as a
    // character.
    v = *cursor_++;
    return true;
}

bool UIStrStream::read(unsigned char& v) {
    char c;
    if (!read(c)) return false;
    v = (unsigned char)c;
    return true;
}

// The argument is ignored: the cursor steps back over the previous character of the text, which is
// not modified. At the start there is nothing to step over.
bool UIStrStream::putback(char) {
    if (cursor_ == start_) return false;
    --cursor_;
    return true;
}

void UIStrStream::putbackSame() {
    if (cursor_ != start_) --cursor_;
}

int UIStrStream::get() {
    if (atEnd()) {
        eof = true;
        return -1;
    }
    // The byte is sign-extended: 0xE9 comes back as -23. A negative result alone therefore does
    // not mean the end of the text.
    return (signed char)*cursor_++;
}

bool UIStrStream::get(char& c) {
    if (atEnd()) {
        eof = true;
        c = '\0';
        return false;
    }
    c = *cursor_++;
    return true;
}

// Unlike get(), this does not set eof at the end.
int UIStrStream::peek() { return atEnd() ? -1 : (signed char)*cursor_; }

// Unlike the UIStream form, this leaves the delimiter unread and returns true at the end of the
// text as well. "ab;cd" with ';' stores "ab" and leaves the cursor on ';'.
bool UIStrStream::get(char* buf, int n, char delim) {
    if (n <= 0) return true;
    int k = 0;
    while (k < n - 1 && !atEnd() && *cursor_ != delim) buf[k++] = *cursor_++;
    buf[k] = '\0';
    return true;
}

// The character that satisfies stop() stays unread, whereas the UIStream form consumes it.
bool UIStrStream::get(char* buf, int n, bool (*stop)(char)) {
    if (n <= 0) return true;
    int k = 0;
    while (k < n - 1 && !atEnd() && !stop(*cursor_)) buf[k++] = *cursor_++;
    buf[k] = '\0';
    return true;
}

bool UIStrStream::get(KivString& s, char delim) {
    // For a zero delimiter strchr() would find the terminator, and the cursor would be set one
    // past it. Such a call takes the rest of the text instead.
    const char* hit = delim ? strchr(cursor_, delim) : nullptr;
    if (!hit) {
        // No delimiter: the rest of the text, as the character-wise form does.
        size_t n = strlen(cursor_);
        s = KivString(cursor_, int(n));
        cursor_ += n;
        return false;
    }
    s = KivString(cursor_, int(hit - cursor_));
    cursor_ = hit + 1;
    return true;
}

bool UIStrStream::getAll(KivString& s) {
    s = KivString(cursor_, int(strlen(cursor_)));
    return true;
}

// Reads a double-quoted literal that starts exactly at the cursor, without skipping blanks. The
// scan moves only p, so a missing quote leaves both the cursor and s unchanged.
bool UIStrStream::readCString(KivString& s) {
    if (*cursor_ != '"') return false;
    std::string text;
    const char* p = cursor_ + 1;
    for (;;) {
        char c = *p++;
        if (c == '\0') return false;
        if (c == '"') break;
        if (c != '\\') {
            text += c;
            continue;
        }
        c = *p++;
        switch (c) {
        // The text ended right after a backslash, and p is already past the terminator.
        case '\0': return false;
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'v': text += '\v'; break;
        default: break;  // an unknown escape drops both characters
        }
    }
    s = KivString(text.data(), int(text.size()));
    cursor_ = p;
    return true;
}

// Returns the position within chars of the character that ended the run, or -1 at the end of the
// text. That character stays unread: "ab,cd" with ";," gives "ab" and 1.
int UIStrStream::readUntilChars(KivString& s, const char* chars, int n) {
    if (n < 0) n = int(strlen(chars));
    const char* p = cursor_;
    while (*p && !memchr(chars, *p, size_t(n))) ++p;
    s = KivString(cursor_, int(p - cursor_));
    cursor_ = p;
    if (!*p) return -1;
    return int(static_cast<const char*>(memchr(chars, *p, size_t(n))) - chars);
}

// -------------------------------------------------------- UIFileStream

UIFileStream::~UIFileStream() {
    // A file that the stream does not own stays open.
    if (owns_ && file_) good = fclose(file_) == 0;
}

bool UIFileStream::scanSigned(long long& v) {
    if (!file_) return false;
    long long r;
    // %lld reads decimal only: "0x10" gives 0 here and leaves "x10" unread, while the string
    // stream reads 16. A mismatch yields 0 and not EOF, so eof is not set for it.
    int got = fscanf(file_, "%lld", &r);
    if (got == EOF) eof = true;
    if (got != 1) return false;
    if (r > INT32_MAX) r = INT32_MAX;
    if (r < INT32_MIN) r = INT32_MIN;
    v = r;
    return true;
}

bool UIFileStream::scanUnsigned(unsigned long long& v) {
    if (!file_) return false;
    // White space has to go first, so that the getc() below can see a minus sign.
    if (fscanf(file_, " ") == EOF) {
        eof = true;
        return false;
    }
    // Only a look ahead: the character goes back, because fscanf() must read the sign itself.
    int c = getc(file_);
    if (c != EOF) ungetc(c, file_);
    bool negative = c == '-';
    errno = 0;
    unsigned long long r;
    int got = fscanf(file_, "%llu", &r);
    if (got == EOF) eof = true;
    if (got != 1) return false;
    // The same recovery of the magnitude as in UIStrStream::readUnsigned(), since %llu also
    // accepts a minus sign.
    unsigned long long magnitude = negative ? 0ULL - r : r;
    if (errno == ERANGE || magnitude > UINT32_MAX)
        r = UINT32_MAX;
    else
        r = negative ? uint32_t(0u - uint32_t(magnitude)) : magnitude;
    v = r;
    return true;
}

bool UIFileStream::read(bool& v) {
    long long r;
    if (!scanSigned(r)) return false;
    v = r != 0;
    return true;
}

bool UIFileStream::read(int& v) {
    long long r;
    if (!scanSigned(r)) return false;
    v = int(r);
    return true;
}

bool UIFileStream::read(short& v) {
    long long r;
    if (!scanSigned(r)) return false;
    v = short(uint16_t(uint32_t(int32_t(r))));
    return true;
}

bool UIFileStream::read(long& v) {
    long long r;
    if (!scanSigned(r)) return false;
    v = long(r);
    return true;
}

bool UIFileStream::read(unsigned int& v) {
    unsigned long long r;
    if (!scanUnsigned(r)) return false;
    v = unsigned(r);
    return true;
}

bool UIFileStream::read(unsigned short& v) {
    unsigned long long r;
    if (!scanUnsigned(r)) return false;
    v = (unsigned short)(r & 0xFFFF);
    return true;
}

bool UIFileStream::read(unsigned long& v) {
    unsigned long long r;
    if (!scanUnsigned(r)) return false;
    v = (unsigned long)r;
    return true;
}

bool UIFileStream::read(float& v) {
    if (!file_) return false;
    int got = fscanf(file_, "%g", &v);
    if (got == EOF) eof = true;
    return got == 1;
}

bool UIFileStream::read(double& v) {
    if (!file_) return false;
    int got = fscanf(file_, "%lg", &v);
    if (got == EOF) eof = true;
    return got == 1;
}

bool UIFileStream::read(char& v) {
    if (!file_) return false;
    // %c skips no white space, unlike the number formats.
    int got = fscanf(file_, "%c", &v);
    if (got == EOF) eof = true;
    return got == 1;
}

int UIFileStream::get() {
    // last_ remembers the character for putbackSame(); the formatted reads do not set it.
    last_ = file_ ? getc(file_) : EOF;
    return last_;
}

// Clearing last_ allows each character to go back once; C guarantees only a single pushed-back
// character. After the end of the file there is nothing to put back.
void UIFileStream::putbackSame() {
    if (file_ && last_ != EOF) ungetc(last_, file_);
    last_ = EOF;
}

bool UIFileStream::get(char& c) {
    int r = last_ = file_ ? getc(file_) : EOF;
    if (r == EOF) {
        eof = true;
        c = '\0';
        return false;
    }
    c = char(r);
    return true;
}

int UIFileStream::sgetn(char* buf, int n) {
    if (!file_ || n <= 0) return 0;
    // A short count at the end of the file is no error, so good depends on ferror() alone. buf
    // gets no terminator.
    size_t got = fread(buf, 1, size_t(n), file_);
    good = !ferror(file_);
    return int(got);
}

bool UIFileStream::seekg(long offset, UIOS::Cursor origin) {
    // origin is passed on as it is, so UIOS::Cursor needs the values of SEEK_SET, SEEK_CUR and
    // SEEK_END.
    good = file_ && fseek(file_, offset, origin) == 0;
    return good;
}

// ------------------------------------------------------------ UOStream

char UOStream::fmtStr_[48];

// Puts flags, width, modifier and letter in the order printf requires: the left flag, width 5 and
// format_l() in decimal give "%-5ld". With the short modifiers used here the result stays well
// within the buffer.
const char* UOStream::build(const char* modifier, char letter) {
    char* p = fmtStr_;
    *p++ = '%';
    if (flags & UIOS::left) *p++ = '-';
    // Only a '0' fill has a printf flag; other fill characters have no effect here.
    if (fill == '0') *p++ = '0';
    if (width != 0) p += snprintf(p, 16, "%d", width);
    while (*modifier) *p++ = *modifier++;
    *p++ = letter;
    *p = '\0';
    // The width counts for one item and must be set again for the next.
    width = 0;
    return fmtStr_;
}

// The octal and hexadecimal letters do not depend on isSigned, so negative values print as their
// bits: an int of -1 gives ffffffff.
char UOStream::radixLetter(bool isSigned) const {
    switch (flags & UIOS::radixMask) {
    case 0: return isSigned ? 'd' : 'u';
    case 2: return 'o';
    default: return (flags & UIOS::uppercase) ? 'X' : 'x';
    }
}

char UOStream::floatLetter() const {
    bool upper = flags & UIOS::upperExp;
    switch (flags & UIOS::floatMask) {
    // The upperExp flag plays no part in fixed notation.
    case UIOS::fixed: return 'f';
    case UIOS::scientific: return upper ? 'E' : 'e';
    default: return upper ? 'G' : 'g';
    }
}

// Each modifier must match the type that write() passes, because a variadic call cannot check or
// convert it. The width is used up by the call itself, whether or not the format is then used.
const char* UOStream::format_i() { return build("", radixLetter(true)); }
const char* UOStream::format_ui() { return build("", radixLetter(false)); }
const char* UOStream::format_h() { return build("h", radixLetter(true)); }
const char* UOStream::format_uh() { return build("h", radixLetter(false)); }
const char* UOStream::format_l() { return build("l", radixLetter(true)); }
const char* UOStream::format_ul() { return build("l", radixLetter(false)); }
const char* UOStream::format_L() { return build("ll", radixLetter(true)); }
const char* UOStream::format_uL() { return build("ll", radixLetter(false)); }
const char* UOStream::format_f() { return build("", floatLetter()); }
const char* UOStream::format_d() { return build("", floatLetter()); }
const char* UOStream::format_ld() { return build("L", floatLetter()); }
const char* UOStream::format_c() { return build("", 'c'); }
const char* UOStream::format_s() { return build("", 's'); }
const char* UOStream::format_p() { return build("", 'p'); }

// Returns the finished text and not a format. The width can only shorten it: "false" at width 2
// gives "fa", while width 8 adds no blanks.
const char* UOStream::format_b(bool v) {
    const char* text = (flags & UIOS::boolalpha) ? (v ? "true" : "false") : (v ? "1" : "0");
    size_t n = strlen(text);
    if (width > 0 && size_t(width) < n) n = size_t(width);
    memcpy(fmtStr_, text, n);
    fmtStr_[n] = '\0';
    width = 0;
    return fmtStr_;
}

// --------------------------------------------------------- UOStrStream

bool UOStrStream::printf(const char* fmt, ...) {
    // The string's own printf engine, into a temporary that is then appended.
    KivString text;
    va_list args;
    va_start(args, fmt);
    text.vsprintf(fmt, args);
    va_end(args);
    str_ += text;
    return true;
}

bool UOStrStream::write(bool v) {
    str_ += format_b(v);
    return true;
}
bool UOStrStream::write(int v) { return str_.appendf(30, format_i(), v); }
bool UOStrStream::write(short v) { return str_.appendf(30, format_h(), v); }
bool UOStrStream::write(long v) { return str_.appendf(30, format_l(), v); }
bool UOStrStream::write(unsigned int v) { return str_.appendf(30, format_ui(), v); }
bool UOStrStream::write(unsigned short v) { return str_.appendf(30, format_uh(), v); }
bool UOStrStream::write(unsigned long v) { return str_.appendf(30, format_ul(), v); }
bool UOStrStream::write(long long v) { return str_.appendf(30, format_L(), v); }
bool UOStrStream::write(unsigned long long v) { return str_.appendf(30, format_uL(), v); }
bool UOStrStream::write(float v) { return str_.appendf(30, format_f(), double(v)); }
bool UOStrStream::write(double v) { return str_.appendf(30, format_d(), v); }
bool UOStrStream::write(char v) { return str_.appendf(30, format_c(), v); }
// %s must not receive a null pointer, so null prints as an empty text.
bool UOStrStream::write(const char* v) { return str_.appendf(30, format_s(), v ? v : ""); }
bool UOStrStream::write(const void* v) { return str_.appendf(30, format_p(), v); }

// No format is built, so the width is not applied and stays set for the next formatted write.
bool UOStrStream::write(const KivString& v) {
    str_ += v;
    return true;
}

bool UOStrStream::writeBytes(int n, const char* data) {
    // Zero bytes succeed even with null data; a negative count fails.
    if (n <= 0) return n == 0;
    if (!data) return false;
    str_ += KivString(data, n);
    return true;
}

// -------------------------------------------------------- UOFileStream

UOFileStream::~UOFileStream() {
    if (owns_ && file_) good = fclose(file_) == 0;
}

bool UOFileStream::vprintf(const char* fmt, va_list args) {
    if (!file_) return false;
    vfprintf(file_, fmt, args);
    return true;
}

// Without a file this returns false. A write() has built its format before getting here, so the
// width is spent even then.
bool UOFileStream::printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    bool ok = vprintf(fmt, args);
    va_end(args);
    return ok;
}

bool UOFileStream::write(bool v) {
    if (!file_) return false;
    fputs(format_b(v), file_);
    return true;
}
bool UOFileStream::write(int v) { return printf(format_i(), v); }
bool UOFileStream::write(short v) { return printf(format_h(), v); }
bool UOFileStream::write(long v) { return printf(format_l(), v); }
bool UOFileStream::write(unsigned int v) { return printf(format_ui(), v); }
bool UOFileStream::write(unsigned short v) { return printf(format_uh(), v); }
bool UOFileStream::write(unsigned long v) { return printf(format_ul(), v); }
bool UOFileStream::write(long long v) { return printf(format_L(), v); }
bool UOFileStream::write(unsigned long long v) { return printf(format_uL(), v); }
bool UOFileStream::write(float v) { return printf(format_f(), double(v)); }
bool UOFileStream::write(double v) { return printf(format_d(), v); }
bool UOFileStream::write(char v) { return printf(format_c(), v); }
bool UOFileStream::write(const char* v) { return printf(format_s(), v ? v : ""); }
bool UOFileStream::write(const void* v) { return printf(format_p(), v); }

// Goes by length and without a format: percent signs in v are written as they are, and the width
// stays set.
bool UOFileStream::write(const KivString& v) { return writeBytes(v.length(), v.c_str()); }

bool UOFileStream::writeBytes(int n, const char* data) {
    if (n <= 0) return n == 0;
    if (!file_ || !data) return false;
    fwrite(data, 1, size_t(n), file_);
    return true;
}

// Static initialisers in other source files must not count on these two objects being constructed
// already.
UOFileStream Ucout(stdout);
UOFileStream Ucerr(stderr);

// ----------------------------------------------------- assertion hooks

static void (*KIV_errorStream)(const void*) = nullptr;
// While the first byte is zero, TraceAssertionFailed() writes no report file.
static char KIV_homeDir[1024];

// Replaces the earlier hook; null switches the call off.
extern "C" void debug_env_SetErrorStream(void (*hook)(const void*)) { KIV_errorStream = hook; }

extern "C" bool debug_env_SetExecHome(const char* dir) {
    // The limit guarantees that the path and its terminator fit the buffer. A refused path leaves
    // the earlier one in place.
    if (!dir || strlen(dir) > 900) return false;
    strcpy(KIV_homeDir, dir);
    return true;
}

// Sends the message to stderr, then to the hook, then to a file, and does not return. The argument
// list is started anew for each output, because it cannot be reused after a v...printf call.
extern "C" void TraceAssertionFailed(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    if (KIV_errorStream) {
        // Longer messages are cut to 1024 characters. The hook receives a pointer to this local
        // buffer, so it must copy the text if it needs it after returning.
        char buf[1025];
        va_start(args, fmt);
        vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        KIV_errorStream(buf);
    }
    if (KIV_homeDir[0]) {
        std::string path(KIV_homeDir);
        // back() requires a non-empty path, which the test above ensures.
        if (path.back() != '/') path += '/';
        path += "assertioncrash";
        // Append mode keeps earlier reports. If the file cannot be opened, this output is left out
        // and the abort still follows.
        if (FILE* f = fopen(path.c_str(), "ab")) {
            // __DATE__ is the day this source was compiled, not the day of the failure.
            fputs(__DATE__ " :", f);
            va_start(args, fmt);
            vfprintf(f, fmt, args);
            va_end(args);
            fclose(f);
        }
    }
    // abort() need not flush open streams, so this has to come before it.
    fflush(stderr);
    abort();
}
