// Text streams of the utility library: formatted output to a string or a
// C FILE, and parsing input from a string or a C FILE.
#ifndef KIV_UTIL_USTREAM_H
#define KIV_UTIL_USTREAM_H

#include <cstdarg>
#include <cstdio>

#include "foundation/kivstring.h"

// Format-flag constants of the output streams and the seek origins.
class UIOS {
public:
    enum {
        dec = 0x0000,
        hex = 0x0001,
        oct = 0x0002,
        radixMask = 0x0003,
        uppercase = 0x0004,
        boolalpha = 0x0008,
        fixed = 0x0100,
        scientific = 0x0200,
        floatMask = 0x0300,
        upperExp = 0x0400,
        own = 0x1000,
        left = 0x2000,
        adjustOther = 0x4000,
        adjustMask = 0x6000
    };
    enum Cursor { beg = SEEK_SET, cur = SEEK_CUR, end = SEEK_END };

    // The union of every flag group that flags touches.
    static int getMask(int flags);
};

class UIStream {
public:
    UIStream() : good(true), eof(false) {}
    virtual ~UIStream() {}

    virtual bool read(bool&) { return false; }
    virtual bool read(int&) { return false; }
    virtual bool read(short&) { return false; }
    virtual bool read(long&) { return false; }
    virtual bool read(unsigned int&) { return false; }
    virtual bool read(unsigned short&) { return false; }
    virtual bool read(unsigned long&) { return false; }
    virtual bool read(float&) { return false; }
    virtual bool read(double&) { return false; }
    virtual bool read(unsigned char&) { return false; }
    virtual bool read(char&) { return false; }
    virtual bool read(char*&) { return false; }
    virtual bool read(void*&) { return false; }
    virtual bool read(KivString&) { return false; }
    virtual bool read1(char&) { return false; }
    virtual bool read2(short&) { return false; }
    virtual bool read4(int&) { return false; }
    virtual bool read8(long long&) { return false; }
    virtual bool read1(unsigned char&) { return false; }
    virtual bool read2(unsigned short&) { return false; }
    virtual bool read4(unsigned int&) { return false; }
    virtual bool read8(unsigned long long&) { return false; }
    virtual int nofReadBytes() const { return 0; }
    virtual bool putback(char) { return false; }
    virtual void putbackSame() {}
    // Next character as a signed byte value, -1 at the end of the input.
    virtual int get() = 0;
    virtual bool get(char&) { return false; }
    virtual bool get(char* buf, int n, char delim);
    virtual bool get(char* buf, int n, bool (*stop)(char));
    virtual bool get(KivString& s, char delim);
    virtual int sgetn(char*, int) { return 0; }
    virtual bool seekg(long, UIOS::Cursor) { return false; }
    virtual bool ignoreN(int n);
    virtual bool getAll(KivString& s);
    virtual int peek() { return -1; }

    // Skips characters among the first n of chars (n = -1: all of them).
    bool eatChars(const char* chars, int n = -1);

    bool good;
    bool eof;
};

// Reads a zero-terminated text that the stream does not own.
class UIStrStream : public UIStream {
public:
    explicit UIStrStream(const KivString& s);
    explicit UIStrStream(KivString&&) = delete;  // would outlive its text
    explicit UIStrStream(const char* text);
    using UIStream::get;
    using UIStream::read;

    bool read(bool& v) override;
    bool read(int& v) override;
    bool read(short& v) override;
    bool read(long& v) override;
    bool read(unsigned int& v) override;
    bool read(unsigned short& v) override;
    bool read(unsigned long& v) override;
    bool read(float& v) override;
    bool read(double& v) override;
    bool read(unsigned char& v) override;
    bool read(char& v) override;
    bool read(void*& v) override;
    int nofReadBytes() const override { return int(cursor_ - start_); }
    bool putback(char c) override;
    void putbackSame() override;
    int get() override;
    bool get(char& c) override;
    bool get(char* buf, int n, char delim) override;
    bool get(char* buf, int n, bool (*stop)(char)) override;
    bool get(KivString& s, char delim) override;
    bool getAll(KivString& s) override;
    int peek() override;

    // A double-quoted text with C escapes; false unless the cursor is at '"'.
    bool readCString(KivString& s);
    // Text up to the first of the first n chars; its index in chars, or -1.
    int readUntilChars(KivString& s, const char* chars, int n = -1);

private:
    bool readSigned(long long& v);
    bool readUnsigned(unsigned long long& v);
    bool atEnd() const { return *cursor_ == '\0'; }

    const char* start_;
    const char* cursor_;
    char* end_;  // where the last number conversion stopped
};

// Reads a C FILE.
class UIFileStream : public UIStream {
public:
    explicit UIFileStream(FILE* f, bool ownsFile = false) : file_(f), owns_(ownsFile) {}
    ~UIFileStream() override;
    using UIStream::get;
    using UIStream::read;

    bool read(bool& v) override;
    bool read(int& v) override;
    bool read(short& v) override;
    bool read(long& v) override;
    bool read(unsigned int& v) override;
    bool read(unsigned short& v) override;
    bool read(unsigned long& v) override;
    bool read(float& v) override;
    bool read(double& v) override;
    bool read(char& v) override;
    int get() override;
    bool get(char& c) override;
    // Gives back the last character read, so that skipping white space
    // loses nothing.
    void putbackSame() override;
    int sgetn(char* buf, int n) override;
    bool seekg(long offset, UIOS::Cursor origin) override;

private:
    bool scanSigned(long long& v);
    bool scanUnsigned(unsigned long long& v);

    FILE* file_;
    bool owns_;
    int last_ = EOF;  // the last character read, for putbackSame
};

class UOStream {
public:
    UOStream() : good(true), flags(0), savedFlags(0), fill(' '), savedFill(' '), width(0) {}
    virtual ~UOStream() {}

    virtual bool printf(const char*, ...) { return false; }
    virtual bool write(bool) { return false; }
    virtual bool write(int) { return false; }
    virtual bool write(short) { return false; }
    virtual bool write(long) { return false; }
    virtual bool write(unsigned int) { return false; }
    virtual bool write(unsigned short) { return false; }
    virtual bool write(unsigned long) { return false; }
    virtual bool write(long long) { return false; }
    virtual bool write(unsigned long long) { return false; }
    virtual bool write(float) { return false; }
    virtual bool write(double) { return false; }
    virtual bool write(unsigned char) { return false; }
    virtual bool write(char) { return false; }
    virtual bool write(const char*) { return false; }
    virtual bool write(const void*) { return false; }
    virtual bool write(const KivString&) { return false; }
    virtual bool writeBytes(int, const char*) { return false; }
    virtual bool modify1(int, unsigned char) { return false; }
    virtual bool modify2(int, unsigned short) { return false; }
    virtual bool modify4(int, unsigned int) { return false; }
    virtual bool modify8(int, unsigned long long) { return false; }
    virtual int nofWrittenBytes() const { return 0; }

    // Conversion builders: each leaves its printf directive in fmtStr_,
    // returns it and uses up the width.
    const char* format_i();
    const char* format_ui();
    const char* format_h();
    const char* format_uh();
    const char* format_l();
    const char* format_ul();
    const char* format_L();
    const char* format_uL();
    const char* format_f();
    const char* format_d();
    const char* format_ld();
    const char* format_c();
    const char* format_s();
    const char* format_p();
    // The text of a bool itself, cut to the width.
    const char* format_b(bool v);

    bool good;
    int flags;
    int savedFlags;
    char fill;
    char savedFill;
    int width;

    static char fmtStr_[48];

private:
    const char* build(const char* modifier, char letter);
    char radixLetter(bool isSigned) const;
    char floatLetter() const;
};

// Appends to a string it owns.
class UOStrStream : public UOStream {
public:
    UOStrStream() : str_("") {}
    using UOStream::write;

    bool printf(const char* fmt, ...) override;
    bool write(bool v) override;
    bool write(int v) override;
    bool write(short v) override;
    bool write(long v) override;
    bool write(unsigned int v) override;
    bool write(unsigned short v) override;
    bool write(unsigned long v) override;
    bool write(long long v) override;
    bool write(unsigned long long v) override;
    bool write(float v) override;
    bool write(double v) override;
    bool write(char v) override;
    bool write(const char* v) override;
    bool write(const void* v) override;
    bool write(const KivString& v) override;
    bool writeBytes(int n, const char* data) override;
    int nofWrittenBytes() const override { return str_.length(); }

    const KivString& str() const { return str_; }

private:
    KivString str_;
};

// Writes to a C FILE.
class UOFileStream : public UOStream {
public:
    explicit UOFileStream(FILE* f, bool ownsFile = false) : file_(f), owns_(ownsFile) { good = f != nullptr; }
    ~UOFileStream() override;
    using UOStream::write;

    bool printf(const char* fmt, ...) override;
    bool write(bool v) override;
    bool write(int v) override;
    bool write(short v) override;
    bool write(long v) override;
    bool write(unsigned int v) override;
    bool write(unsigned short v) override;
    bool write(unsigned long v) override;
    bool write(long long v) override;
    bool write(unsigned long long v) override;
    bool write(float v) override;
    bool write(double v) override;
    bool write(char v) override;
    bool write(const char* v) override;
    bool write(const void* v) override;
    bool write(const KivString& v) override;
    bool writeBytes(int n, const char* data) override;
    virtual bool vprintf(const char* fmt, va_list args);

    FILE* file() const { return file_; }

private:
    FILE* file_;
    bool owns_;
};

extern UOFileStream Ucout;
extern UOFileStream Ucerr;

// Assertion hooks of the utility library.
extern "C" {
void debug_env_SetErrorStream(void (*hook)(const void*));
bool debug_env_SetExecHome(const char* dir);
[[noreturn]] void TraceAssertionFailed(const char* fmt, ...);
}

#endif
