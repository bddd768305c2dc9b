// Self tests of the utility library, run from a session by the built-in
// `Test`: binary streams, the item-array compressor, mappings and the
// ordered map. They print to the given stream (standard output by
// default), not to the session's output.
#ifndef KIV_BUILTINS_UNITTESTS_H
#define KIV_BUILTINS_UNITTESTS_H

#include "foundation/kivstring.h"
#include "util/memcompress.h"
#include "util/ubinstream.h"
#include "util/ustream.h"
#include "util/uvector.h"

// Binary sizes above this are reported as skipped instead of printed.
const int TEST_PRINT_LIMIT = 299;

// Writes the 26 items of the binary-stream table with the writer, reads
// them back and prints them; the first failed check prints its assertion
// line and ends the test with false.
template <class Writer>
bool TestBinaryRWWith(Writer* o, UOStream* out);

bool TestBinaryRW(UOStream* out = &Ucout);
bool TestCompression(UOStream* out = &Ucout);
bool TestMapping();
bool TestKivMap();

bool TestCompressionString(const KivString& s, UOStream* out = &Ucout);
template <class T>
bool TestCompressionVector(const Vector<T>& v, UOStream* out = &Ucout);
bool TestCompressedVectorBinary(const GVector<unsigned char>& v, UOStream* out = &Ucout);

// ---- Binary streams

namespace unittests {

const char* const SOURCE_NAME = "Test/testbinstream_inc.cpp";

// One row of the table: its line number and the texts of its checks.
struct BinItem {
    // Passed to failed() with the check's text. The table numbers its rows 21 to 46, the index
    // plus 21, so item 14 carries 35.
    int line;
    // These three texts only serve the failure message. Nothing ties them to the calls made or to
    // the size compared, so a change there has to be repeated here by hand.
    const char* writeText;
    const char* readText;
    const char* sizeText;
};

bool failed(UOStream* out, const KivString& check, int line);
KivString sizeCheck(const char* stream, const char* sizeText);
// True when a string or vector of this binary size is to be printed;
// otherwise prints the skip line.
bool fitsPrint(UOStream* out, int size);
// A value read back, then a line end.
template <class V>
void printLine(UOStream* out, const V& v) {
    out->write(v);
    out->write("\n");
}

// Writes one value through the given callable and compares the growth of the writer's byte count
// with the expected size. Taking the call as a parameter lets one function serve the overloaded
// write, the methods named by width and the vectors' own writeBinary.
template <class Writer, class V, class F>
bool writeItem(Writer* o, UOStream* out, const BinItem& it, const V& v, int size, F write) {
    // The stream already holds the earlier items, so only the difference counts: if the count goes
    // from 3 to 7, the item took 7 - 3 = 4 bytes.
    int fr = o->nofWrittenBytes();
    if (!write(o, v)) return failed(out, it.writeText, it.line);
    if (o->nofWrittenBytes() - fr != size) return failed(out, sizeCheck("o->nofWrittenBytes()", it.sizeText), it.line);
    return true;
}

// Mirror of writeItem: reads into a new variable, then checks the result, the value and the number
// of bytes consumed, in that order. The value is printed only once all three hold.
template <class V, class F, class P>
bool readItem(IBinStream* i, UOStream* out, const BinItem& it, const V& v, int size, F read, P print) {
    // V() sets numbers to zero, so a read that reports success without storing anything does not
    // compare leftover memory. For item 12, whose value is 0, the comparison would still pass, and
    // the byte count below is what catches it.
    V v1 = V();
    int fr = i->nofReadBytes();
    if (!read(i, v1)) return failed(out, it.readText, it.line);
    if (!(v == v1)) return failed(out, "v==v1", it.line);
    if (i->nofReadBytes() - fr != size) return failed(out, sizeCheck("i->nofReadBytes()", it.sizeText), it.line);
    print(v1);
    return true;
}

}  // namespace unittests

// Runs two passes over one table: the first writes the items to o, the second reads o's contents
// back. This code puts no separators between items, so both passes must use the same order, values
// and widths; an item added to one needs its counterpart in the other and a row in the table.
template <class Writer>
bool TestBinaryRWWith(Writer* o, UOStream* out) {
    using namespace unittests;
    // One-word names are needed for conversions such as uchar(8), as the language does not accept
    // unsigned char(8).
    typedef unsigned char uchar;
    typedef unsigned short ushort;
    typedef unsigned int uint;
    typedef unsigned long long ullong;
    // Rows stand in stream order and are picked by index: 0 to 13 are single numbers and
    // characters, 14 to 20 strings, 21 to 23 byte vectors, 24 and 25 int vectors. Inserting a row
    // shifts the bases 14, 21 and 24 used in the loops.
    const BinItem items[] = {
        {21, "::writeBinary( o, v )", "::readBinary( i, v1 )", "1"},
        {22, "::writeBinary( o, v )", "::readBinary( i, v1 )", "2"},
        {23, "::writeBinary( o, v )", "::readBinary( i, v1 )", "4"},
        {24, "::writeBinary( o, v )", "::readBinary( i, v1 )", "1"},
        {25, "::writeBinary2( o, v )", "::readBinary2( i, v1 )", "2"},
        {26, "::writeBinary4( o, v )", "::readBinary4( i, v1 )", "4"},
        {27, "::writeBinary8( o, v )", "::readBinary8( i, v1 )", "8"},
        {28, "::writeBinary1( o, v )", "::readBinary1( i, v1 )", "1"},
        {29, "::writeBinary2( o, v )", "::readBinary2( i, v1 )", "2"},
        {30, "::writeBinary4( o, v )", "::readBinary4( i, v1 )", "4"},
        {31, "::writeBinary4( o, v )", "::readBinary4( i, v1 )", "4"},
        {32, "::writeBinary8( o, v )", "::readBinary8( i, v1 )", "8"},
        {33, "::writeBinary( o, v )", "::readBinary( i, v1 )", "1"},
        {34, "::writeBinary( o, v )", "::readBinary( i, v1 )", "1"},
        {35, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {36, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {37, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {38, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {39, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {40, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {41, "::writeBinary( o, v )", "::readBinary( i, v1 )", "o->sizeOf(v)"},
        {42, "::writeBinary( o, v )", "::readBinary( i, v1 )", "4"},
        {43, "::writeBinary( o, v )", "::readBinary( i, v1 )", "4 + 10"},
        {44, "::writeBinary( o, v )", "::readBinary( i, v1 )", "4 + 2000"},
        {45, "::writeBinary( o, v )", "::readBinary( i, v1 )", "4 + 200*4"},
        {46, "::writeBinary( o, v )", "::readBinary( i, v1 )", "4 + 4*v.size()"},
    };
    // The longest string has 65536 characters, one more than 16 bits can count, so a length stored
    // that narrowly would not survive the round trip.
    const KivString strings[] = {KivString::null,       KivString("Hello world!"), KivString("A").repeat(180),
                                 KivString("B").repeat(1024), KivString("C").repeat(643), KivString("D").repeat(65536),
                                 KivString("D").repeat(289)};
    // With the 4 bytes expected besides the elements, these take 4, 14 and 2004 bytes; the last is
    // over TEST_PRINT_LIMIT and gets the skip line instead of its contents.
    Vector<uchar> bytes0, bytes10(10, uchar(1)), bytes2000(2000, uchar(2));
    Vector<int> ints200(200, -10), ints40 = NumVector::arProgression(0, 40, 3);
    const Vector<uchar>* byteVectors[] = {&bytes0, &bytes10, &bytes2000};
    const Vector<int>* intVectors[] = {&ints200, &ints40};

    // Write pass.
    if (!writeItem(o, out, items[0], uchar(8), 1, [](Writer* w, uchar v) { return w->write(v); })) return false;
    if (!writeItem(o, out, items[1], ushort(50517), 2, [](Writer* w, ushort v) { return w->write(v); })) return false;
    if (!writeItem(o, out, items[2], uint(67305985), 4, [](Writer* w, uint v) { return w->write(v); })) return false;
    if (!writeItem(o, out, items[3], uchar(8), 1, [](Writer* w, uchar v) { return w->write(v); })) return false;
    if (!writeItem(o, out, items[4], ushort(50517), 2, [](Writer* w, ushort v) { return w->write2(v); })) return false;
    if (!writeItem(o, out, items[5], uint(67305985), 4, [](Writer* w, uint v) { return w->write4(v); })) return false;
    if (!writeItem(o, out, items[6], ullong(201851904), 8, [](Writer* w, ullong v) { return w->write8(v); }))
        return false;
    if (!writeItem(o, out, items[7], 'A', 1, [](Writer* w, char v) { return w->write1(v); })) return false;
    // 410 does not fit in one byte, and the negative values of items 9 and 11 show whether the
    // sign survives in 4 and 8 bytes.
    if (!writeItem(o, out, items[8], short(410), 2, [](Writer* w, short v) { return w->write2(v); })) return false;
    if (!writeItem(o, out, items[9], -500, 4, [](Writer* w, int v) { return w->write4(v); })) return false;
    if (!writeItem(o, out, items[10], 655500, 4, [](Writer* w, int v) { return w->write4(v); })) return false;
    if (!writeItem(o, out, items[11], -1073741824LL, 8, [](Writer* w, long long v) { return w->write8(v); }))
        return false;
    if (!writeItem(o, out, items[12], char(0), 1, [](Writer* w, char v) { return w->write(v); })) return false;
    if (!writeItem(o, out, items[13], uchar(11), 1, [](Writer* w, uchar v) { return w->write(v); })) return false;
    // Expected sizes come from OBinStream::sizeOf whatever Writer is, so a writer tested here has
    // to store strings in that same size.
    for (int k = 0; k < 7; ++k)
        if (!writeItem(o, out, items[14 + k], strings[k], OBinStream::sizeOf(strings[k]),
                       [](Writer* w, const KivString& v) { return w->writeString(v); }))
            return false;
    for (int k = 0; k < 3; ++k)
        if (!writeItem(o, out, items[21 + k], *byteVectors[k], 4 + byteVectors[k]->nof(),
                       [](Writer* w, const Vector<uchar>& v) { return v.writeBinary(w); }))
            return false;
    for (int k = 0; k < 2; ++k)
        if (!writeItem(o, out, items[24 + k], *intVectors[k], 4 + 4 * intVectors[k]->nof(),
                       [](Writer* w, const Vector<int>& v) { return v.writeBinary(w); }))
            return false;

    // Read pass.
    KivString written = o->str();
    // Reads the text taken after the write pass is complete. The string is declared before the
    // stream and so outlives it.
    IBinStream in(written);
    IBinStream* i = &in;
    // Converts unsigned char to int, so that printLine hands the stream a number and not a
    // character type.
    auto asInt = [out](int v) { printLine(out, v); };
    if (!readItem(i, out, items[0], uchar(8), 1, [](IBinStream* s, uchar& v) { return s->read(v); }, asInt))
        return false;
    if (!readItem(i, out, items[1], ushort(50517), 2, [](IBinStream* s, ushort& v) { return s->read(v); },
                  [out](ushort v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[2], uint(67305985), 4, [](IBinStream* s, uint& v) { return s->read(v); },
                  [out](uint v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[3], uchar(8), 1, [](IBinStream* s, uchar& v) { return s->read(v); }, asInt))
        return false;
    if (!readItem(i, out, items[4], ushort(50517), 2, [](IBinStream* s, ushort& v) { return s->read2(v); },
                  [out](ushort v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[5], uint(67305985), 4, [](IBinStream* s, uint& v) { return s->read4(v); },
                  [out](uint v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[6], ullong(201851904), 8, [](IBinStream* s, ullong& v) { return s->read8(v); },
                  [out](ullong v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[7], 'A', 1, [](IBinStream* s, char& v) { return s->read1(v); },
                  [out](char v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[8], short(410), 2, [](IBinStream* s, short& v) { return s->read2(v); },
                  [out](short v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[9], -500, 4, [](IBinStream* s, int& v) { return s->read4(v); }, asInt)) return false;
    if (!readItem(i, out, items[10], 655500, 4, [](IBinStream* s, int& v) { return s->read4(v); }, asInt))
        return false;
    if (!readItem(i, out, items[11], -1073741824LL, 8, [](IBinStream* s, long long& v) { return s->read8(v); },
                  [out](long long v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[12], char(0), 1, [](IBinStream* s, char& v) { return s->read(v); },
                  [out](char v) { printLine(out, v); }))
        return false;
    if (!readItem(i, out, items[13], uchar(11), 1, [](IBinStream* s, uchar& v) { return s->read(v); }, asInt))
        return false;
    for (int k = 0; k < 7; ++k) {
        // Captured by value below, because the print callable receives only the string, while the
        // limit applies to the binary size and not to the character count.
        int size = OBinStream::sizeOf(strings[k]);
        if (!readItem(i, out, items[14 + k], strings[k], size,
                      [](IBinStream* s, KivString& v) { return s->readString(v); },
                      [out, size](const KivString& v) {
                          if (fitsPrint(out, size)) printLine(out, v);
                      }))
            return false;
    }
    for (int k = 0; k < 3; ++k) {
        int size = 4 + byteVectors[k]->nof();
        if (!readItem(i, out, items[21 + k], *byteVectors[k], size,
                      [](IBinStream* s, Vector<uchar>& v) { return v.readBinary(s); },
                      [out, size](const Vector<uchar>& v) {
                          if (!fitsPrint(out, size)) return;
                          v.printTo(out, " ", "");
                          out->write("\n");
                      }))
            return false;
    }
    for (int k = 0; k < 2; ++k) {
        // The 200 ints give 4 + 4 * 200 = 804, which is over the print limit.
        int size = 4 + 4 * intVectors[k]->nof();
        if (!readItem(i, out, items[24 + k], *intVectors[k], size,
                      [](IBinStream* s, Vector<int>& v) { return v.readBinary(s); },
                      [out, size](const Vector<int>& v) {
                          if (!fitsPrint(out, size)) return;
                          v.printTo(out, " ", "");
                          out->write("\n");
                      }))
            return false;
    }
    return true;
}

// Packs the items, prints the ratio, unpacks into a vector of the same length and compares. The
// ratio line comes before unpacking, so it appears even when the round trip then fails. The
// default for out stands on the declaration above and may not be repeated here.
template <class T>
bool TestCompressionVector(const Vector<T>& v, UOStream* out) {
    int n = v.nof();
    unsigned b = sizeof(T);
    // The trailing arguments b, 0 and b are given to decompress in the same way below; the two
    // calls have to agree on them.
    KivString packed = MemCompress::compress(n, v.getData(), b, 0, b);
    if (packed.isNull()) return false;
    // Packing 40 bytes into 10 prints 25.00%. For an empty vector n * b is 0, so the division is
    // skipped and 0.00% is printed.
    out->printf("Compression: (%d from %d = %.2f%%).\n", packed.length(), int(n * b),
                n ? 100.0 * packed.length() / (n * b) : 0.0);
    Vector<T> back(n);
    return MemCompress::decompress(packed, n, back.refData(), b, 0, b) && back == v;
}

#endif
