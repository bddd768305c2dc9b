/*
 * Checks compression, binary streams, permutations, bit sets and the map container by small
 * built-in cases. Most of the compression cases are round trips: data is packed, unpacked and
 * compared with the original. A test returns true when it passes and stops at its first failure;
 * those given a stream also print sizes or messages to it.
 */
#include "builtins/unittests.h"

#include "util/kivmap.h"
#include "numerics/setsplit.h"
#include "numerics/subset.h"
#include "util/mapping.h"

namespace unittests {

// The result is false in every case, so a check can report and fail in one return statement.
bool failed(UOStream* out, const KivString& check, int line) {
    out->printf("Test assertion failed (%s) : (%s:%d)\n", check.c_str(), SOURCE_NAME, line);
    return false;
}

// Builds the text of a failed size check: stream "o" and size "8" give "(o-fr)==(8)".
KivString sizeCheck(const char* stream, const char* sizeText) {
    KivString text("(");
    text += stream;
    text += "-fr)==(";
    text += sizeText;
    text += ")";
    return text;
}

// A size equal to the limit is still printed; a larger one leaves a note with its length instead.
bool fitsPrint(UOStream* out, int size) {
    if (size <= TEST_PRINT_LIMIT) return true;
    out->printf("Skip. (length=%d)\n", size);
    return false;
}

}  // namespace unittests

bool TestBinaryRW(UOStream* out) {
    OBinStream o;
    return TestBinaryRWWith(&o, out);
}

bool TestCompressionString(const KivString& s, UOStream* out) {
    KivString packed = MemCompress::compress(s.length(), s.c_str(), 1, 0, 1);
    if (packed.isNull()) return false;
    // An empty string is a valid case, so the ratio must not divide by its length.
    out->printf("Compression: (%d from %d = %.2f%%).\n", packed.length(), s.length(),
                s.length() ? 100.0 * packed.length() / s.length() : 0.0);
    // decompress writes through a raw pointer, so the buffer needs its full size beforehand. Item
    // size and count have to repeat those given to compress.
    KivString back(s.length(), -1);
    back.resize(s.length());
    return MemCompress::decompress(packed, s.length(), back.data(), 1, 0, 1) && back == s;
}

bool TestCompressedVectorBinary(const GVector<unsigned char>& v, UOStream* out) {
    CompressedVector<unsigned char> c = CompressedVector<unsigned char>::compress(v, 1);
    out->printf("CompressedVector: (%d from %d).\n", c.packed().length(), v.nof());
    OBinStream o;
    if (!c.writeBinary(&o)) return false;
    KivString bytes = o.str();
    IBinStream i(bytes);
    CompressedVector<unsigned char> back;
    if (!back.readBinary(&i)) return false;
    // Compares after packing, writing, reading and unpacking, so a loss in any of these steps
    // shows up here.
    return CompressedVector<unsigned char>::decompress(back, 1) == v;
}

namespace {

// Numbers first..last as a vector of T.
template <class T>
Vector<T> counting(int first, int last) {
    // Both ends are included: 0 to 254 gives 255 numbers.
    return NumVector::arProgression(T(first), last - first + 1, T(1));
}

}  // namespace

bool TestCompression(UOStream* out) {
    typedef unsigned char uchar;
    typedef unsigned short ushort;
    for (const char* s : {"", "AAAAAAAAAAAA", "ABBCCA0DE0000", "ABBCCAAADDDDCCBB"})
        if (!TestCompressionString(KivString(s), out)) return false;

    if (!TestCompressionVector(Vector<uchar>(), out)) return false;
    if (!TestCompressionVector(Vector<uchar>(200, uchar(1)), out)) return false;
    // All 256 byte values once, with no repeats; the next case stops one value short.
    if (!TestCompressionVector(counting<uchar>(0, 255), out)) return false;
    if (!TestCompressionVector(counting<uchar>(0, 254), out)) return false;

    if (!TestCompressionVector(Vector<double>(200, 1.0), out)) return false;
    if (!TestCompressionVector(NumVector::arProgression(0.0, 255, 1.0), out)) return false;

    for (int k = 0; k < 10; ++k)
        if (!TestCompressionVector(NumVector::randomInRange<uchar>(256, 0, 255), out)) return false;
    // Only 30 different values, so repeats are certain, unlike in the full range above.
    for (int k = 0; k < 10; ++k)
        if (!TestCompressionVector(NumVector::randomInRange<uchar>(256, 101, 130), out)) return false;

    if (!TestCompressionVector(counting<ushort>(0, 4999), out)) return false;
    for (int k = 0; k < 10; ++k) {
        if (!TestCompressionVector(NumVector::randomInRange<ushort>(5000, 101, 130), out)) return false;
        if (!TestCompressionVector(NumVector::randomInRange<int>(5000, 101, 130), out)) return false;
    }

    if (!TestCompressedVectorBinary(GVector<uchar>(counting<uchar>(0, 254)), out)) return false;
    return TestCompressedVectorBinary(GVector<uchar>(200, uchar(1)), out);
}

bool TestMapping() {
    Mapping m;
    if (!m.aToB().isEmpty()) return false;
    m = Mapping::null;
    if (!m.aToB().isEmpty()) return false;

    GVector<int> perm(counting<int>(0, 3));
    int steps = 0;
    while (Mapping::nextPerm(perm)) ++steps;
    // Four items have 24 permutations. Starting from the ascending one, 23 steps lead to the last.
    if (steps != 23) return false;

    SubSet sub;
    sub.set = KivBitSet(KivString("1001001"));
    sub.set.nnot();
    // The list is rebuilt after the set has been inverted: "1001001" becomes "0110110", which has
    // four members.
    sub.rebuildList();
    if (!(sub.set == KivBitSet(KivString("0110110"))) || sub.list.nof() != 4) return false;

    SetSplit split(100);
    // A new split of 100 elements has a table entry for each and puts them all in one group.
    return split.table.nof() == 100 && split.groups.nof() == 1;
}

bool TestKivMap() {
    KivMap<double, char> map;
    // The keys arrive out of order, so insertion cannot rely on appending.
    for (double key : {0.89, 0.6, 0.11, 0.32, 0.77}) map[key] = 1;
    return true;
}
