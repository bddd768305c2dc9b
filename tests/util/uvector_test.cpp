/*
 * Checks the copy-on-write vectors and the helpers around them. Copies share one reference-counted
 * storage until a changing call detaches them; the q-operations skip that step, so several cases
 * compare storage pointers and counts as well as values. Further tests cover searching,
 * arithmetic, sorting, the text and binary forms, and the builders, envelope, string and mask
 * helpers. ints(), items() and bytesOf() convert to and from standard vectors, which keeps the
 * expected data literal.
 */
#include "util/uvector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Copies the elements out, so that comparisons do not depend on the vector's own operator==.
template <class T>
std::vector<T> items(const Vector<T>& v) {
    return std::vector<T>(v.getData(), v.getData() + v.nof());
}

Vector<int> ints(std::vector<int> xs) { return Vector<int>(int(xs.size()), xs.data()); }

std::string str(const KivString& s) { return std::string(s.c_str(), size_t(s.length())); }

// Reads the bytes as unsigned, so that values above 0x7F compare as written, such as 0x82.
std::vector<uint8_t> bytesOf(const OBinStream& o) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(o.data());
    return std::vector<uint8_t>(p, p + o.nofWrittenBytes());
}

}  // namespace

TEST(VectorTest, GrowthCapacities) {
    GVector<int> g;
    std::vector<int> caps;
    for (int n = 1; n <= 20; ++n) {
        g.resizeDataSafe(n, n);
        // Records a capacity only when it changes. Each step is old + old / 2 + 1: 7 gives 7 + 3 +
        // 1 = 11, and 17 gives 26.
        if (caps.empty() || caps.back() != g.storage()->capacity) caps.push_back(g.storage()->capacity);
    }
    EXPECT_EQ(caps, (std::vector<int>{1, 2, 4, 7, 11, 17, 26}));
    EXPECT_EQ(g[19], 20);

    VectorDSO<int> a(10), b(40);
    // The request wins when it exceeds the growth step: from 10 the step is only 16, so the
    // capacity is 50. From 40 the step is 61, which is more than the 50 asked for.
    a.reallocate(50);
    b.reallocate(50);
    EXPECT_EQ(a.capacity, 50);
    EXPECT_EQ(b.capacity, 61);

    g.resizeDataSafe(3, 0);  // shrinking keeps the capacity
    EXPECT_EQ(g.nof(), 3);
    EXPECT_EQ(g.storage()->capacity, 26);
    // makeCopy hands over a new object that the caller must delete. It is trimmed to the three
    // items in use.
    std::unique_ptr<VectorDSO<int>> c(g.storage()->makeCopy());
    EXPECT_EQ(c->capacity, 3);
}

TEST(VectorTest, CopyOnWrite) {
    Vector<int> a = ints({1, 2, 3});
    Vector<int> b = a;
    EXPECT_EQ(a.storage(), b.storage());
    EXPECT_EQ(a.storage()->references, 2);
    b.setAt(0, 9);
    EXPECT_EQ(items(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(items(b), (std::vector<int>{9, 2, 3}));
    EXPECT_EQ(a.storage()->references, 1);
    EXPECT_EQ(b.storage()->references, 1);

    Vector<int> c = a;
    c.qSetAt(0, 7);  // q-operations write the shared storage
    EXPECT_EQ(a[0], 7);

    // a and c still share, so the count must stay 2 across the self-assignment.
    a = a;
    EXPECT_EQ(a.storage()->references, 2);

    Vector<int> d = a;
    // A resize to the current length does nothing and leaves the storage shared; uResize below
    // detaches even though the length is the same.
    d.resize(3);
    EXPECT_EQ(d.storage(), a.storage());
    d.uResize(3);
    EXPECT_NE(d.storage(), a.storage());
    EXPECT_EQ(items(d), items(a));
}

TEST(VectorTest, NestedVectorsShareInnerStorage) {
    Vector<Vector<double>> outer(2);
    outer.qRefAt(0) = Vector<double>(3, 1.5);
    Vector<Vector<double>> copy = outer;
    // Detaching copies the outer items only. Each copied inner vector goes on sharing its own
    // storage with the original.
    copy.unlink();
    EXPECT_NE(copy.storage(), outer.storage());
    EXPECT_EQ(copy[0].storage(), outer[0].storage());
    EXPECT_EQ(copy[1].nof(), 0);
}

TEST(VectorTest, ConstructionForms) {
    Vector<int> src = ints({10, 20, 30, 40});
    Vector<int> idx = ints({3, 0, 0});
    // The result follows the index list, in its order and with repeats: positions 3, 0, 0 give 40,
    // 10, 10.
    EXPECT_EQ(items(Vector<int>(src, idx)), (std::vector<int>{40, 10, 10}));
    EXPECT_EQ(items(Vector<int>(src.getData(), idx)), (std::vector<int>{40, 10, 10}));
    EXPECT_EQ(items(Vector<int>(2, 5)), (std::vector<int>{5, 5}));
    int* owned = new int[2]{4, 5};
    // With false the vector adopts the array, which must come from new[] and must not be deleted
    // here.
    Vector<int> adopted(2, owned, false);
    EXPECT_EQ(adopted.getData(), owned);
    Vector<KivString> strs(2);
    EXPECT_EQ(strs[1].length(), 0);
    Vector<int> gone = src;
    gone.destroy();
    EXPECT_EQ(gone.getData(), nullptr);
    // A destroyed vector has a null data pointer but can still be assigned to.
    gone = src;
    EXPECT_EQ(gone.nof(), 4);
}

TEST(VectorTest, DeleteRangeFindCount) {
    Vector<int> v = ints({5, 6, 7, 8});
    // Items 1 and 2 go, and the 8 behind them moves up.
    EXPECT_EQ(items(v.deleteRange(1, 2)), (std::vector<int>{5, 8}));
    Vector<int> w = ints({1, 2, 1, 1});
    // The second argument is the index to start from, so the match at 0 is passed over. A start at
    // the length finds nothing.
    EXPECT_EQ(w.find(1, 1), 2);
    EXPECT_EQ(w.find(1, 4), -1);
    EXPECT_EQ(w.find(3), -1);
    // An end of -1 means up to the last item. The range 3 to 2 in the next line is empty and
    // counts 0.
    EXPECT_EQ(w.count(1, 2, -1), 2);
    EXPECT_EQ(w.count(1, 3, 2), 0);
    Vector<KivString> s(2);
    s.qSetAt(1, KivString("b"));
    EXPECT_EQ(s.find(KivString("b")), 1);
}

TEST(VectorTest, MinMax) {
    int pos = -5;
    Vector<int> empty;
    // An empty vector yields 0 and does not touch the position, so the caller's old value remains.
    EXPECT_EQ(empty.getMin(&pos), 0);
    EXPECT_EQ(pos, -5);
    // Of two equal minima the first index is reported.
    EXPECT_EQ(ints({3, 1, 1}).getMin(&pos), 1);
    EXPECT_EQ(pos, 1);
    const int a[] = {4, 9, 9};
    EXPECT_EQ(kivFindMax(3, a, &pos, 1), 9);
    EXPECT_EQ(pos, 1);
    const int block[] = {1, 8, 8, 5, 0, 0};  // 2 x 3, first column 1, 5
    // The last argument is the step between items: a step of 3 reads block[0] and block[3], one
    // column of a row-major block. The position counts steps, not array elements.
    EXPECT_EQ(kivFindMax(2, block, &pos, 3), 5);
    EXPECT_EQ(pos, 1);
    const double withNan[] = {NAN, 1.0};
    // Comparisons with NaN are false, so a NaN in first place is never replaced.
    EXPECT_TRUE(std::isnan(kivFindMin(2, withNan, &pos, 1)));
}

TEST(VectorTest, ArithmeticAndReductions) {
    Vector<int> a = ints({1, 2, 3});
    Vector<int> b = ints({4, 5, 6});
    EXPECT_EQ(items(a + b), (std::vector<int>{5, 7, 9}));
    EXPECT_EQ(items(b - a), (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(items(a * b), (std::vector<int>{4, 10, 18}));
    EXPECT_EQ(items(a), (std::vector<int>{1, 2, 3}));
    Vector<int> c = ints({-7, 7});
    c /= 2;
    // Integer division truncates toward zero, so -7 / 2 is -3, not -4.
    EXPECT_EQ(items(c), (std::vector<int>{-3, 3}));
    EXPECT_EQ(ints({-1, 2, -3}).norm1(), 6);
    EXPECT_EQ(a.sqrNorm(), 14);
    EXPECT_EQ(Vector<int>::ip(a, b), 32);
    EXPECT_EQ(Vector<int>::sqrDist(a, b), 27);
    EXPECT_EQ(ints({INT32_MAX, 1}).sum(), INT32_MIN);  // wraps

    Vector<int> n = ints({3, 4});
    n.normalize();
    // The length is 5, and 0.6 and 0.8 both truncate to 0 in an int vector.
    EXPECT_EQ(items(n), (std::vector<int>{0, 0}));
    Vector<double> r(2, 0.0);
    // A zero vector has to stay zero; dividing by its length would give NaN.
    r.normalize();
    EXPECT_EQ(r[0], 0.0);
    r.setAt(0, 3.0);
    r.setAt(1, 4.0);
    r.normalize();
    EXPECT_DOUBLE_EQ(r[1], 0.8);

    Vector<double> x(1, NAN);
    EXPECT_FALSE(x == x);
}

TEST(VectorTest, QuickSort) {
    Vector<int> v = ints({3, 1, 2, 3, 1});
    Vector<int> shared = v;
    // sort detaches first, so shared keeps the old order.
    v.sort();
    EXPECT_EQ(items(v), (std::vector<int>{1, 1, 2, 3, 3}));
    EXPECT_EQ(items(shared), (std::vector<int>{3, 1, 2, 3, 1}));
    EXPECT_EQ(items(shared.sorted(true)), (std::vector<int>{3, 3, 2, 1, 1}));

    // Equal keys are exchanged: the order of equal items shows the algorithm.
    struct Item {
        int key, tag;
        bool operator<(const Item& o) const { return key < o.key; }
    };
    Item raw[] = {{1, 0}, {1, 1}, {1, 2}};
    Vector<Item> tagged(3, raw);
    // Both bounds are inclusive: 0 and 2 cover all three items. The sort is not stable, as the
    // equal keys come out reversed.
    QuickSort(tagged, 0, 2, false);
    EXPECT_EQ(tagged[0].tag, 2);
    EXPECT_EQ(tagged[1].tag, 1);
    EXPECT_EQ(tagged[2].tag, 0);

    std::vector<int> big;
    // 503 is prime and does not divide 7919, so these 500 keys are all different and appear in
    // scattered order.
    for (int k = 0; k < 500; ++k) big.push_back((k * 7919) % 503);
    Vector<int> b = ints(big);
    b.sort();
    for (int k = 1; k < 500; ++k) ASSERT_LE(b[k - 1], b[k]);
}

TEST(VectorTest, TextForm) {
    Vector<int> v = ints({1, 2, 3});
    EXPECT_EQ(str(v.toString()), "( 1 2 3 )");
    // "S" puts the item count in front and "b" drops the parentheses. With "b" a separator follows
    // every item, including the last.
    EXPECT_EQ(str(v.toString(" ", "S")), "( [3] 1 2 3 )");
    EXPECT_EQ(str(v.toString(" ", "b")), "1 2 3 ");
    EXPECT_EQ(str(Vector<int>().toString()), "( )");
    EXPECT_EQ(str(ints({7, 9}).toString(", ", "bS")), "[2], 7, 9, ");
    unsigned char raw[] = {65, 200};
    EXPECT_EQ(str(Vector<unsigned char>(2, raw).toString()), "( 65 200 )");
}

TEST(VectorTest, ReadTextForm) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> out;
    } cases[] = {
        {"( [5] 1 2 3 )", true, {1, 2, 3}},
        {"1 2 3", true, {1, 2, 3}},
        {"( 1 x )", false, {9}},
        {"", true, {}},
        {"(", true, {}},
        {"( 4 5", true, {4, 5}},
        {"1 2 )", false, {9}},
        {"  (-1\t0x10\n)", true, {-1, 16}},
    };
    // The count in brackets does not bind the reader: [5] with three numbers gives three items. A
    // missing closing parenthesis is accepted, but one without an opening is not. Failed reads
    // leave the 9 in place.
    for (const Case& c : cases) {
        Vector<int> v = ints({9});
        EXPECT_EQ(v.fromString(KivString(c.text)), c.ok) << c.text;
        EXPECT_EQ(items(v), c.out) << c.text;
    }
    // Here a failed parse shows up only as an empty vector.
    EXPECT_EQ(Vector<int>::makeFromString(KivString("( 1 x )")).nof(), 0);

    Vector<double> d;
    d.fromString(Vector<double>(2, 0.25).toString(" ", "S"));
    EXPECT_EQ(items(d), (std::vector<double>{0.25, 0.25}));
    Vector<unsigned char> bytes;
    EXPECT_TRUE(bytes.fromString(KivString("( 65 200 )")));
    EXPECT_EQ(bytes[1], 200);
}

TEST(VectorTest, BinaryForm) {
    OBinStream o;
    ints({1, -1}).writeBinary(&o);
    EXPECT_EQ(bytesOf(o), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    Vector<KivString> names(2);
    names.qSetAt(0, KivString("ab"));
    OBinStream s;
    names.writeBinary(&s);
    // Each string starts with a length byte: 0x82 for two characters, 0x80 for none.
    EXPECT_EQ(bytesOf(s), (std::vector<uint8_t>{2, 0, 0, 0, 0x82, 'a', 'b', 0x80}));
    KivString sb = s.str();
    IBinStream in(sb);
    Vector<KivString> back;
    EXPECT_TRUE(back.readBinary(&in));
    EXPECT_TRUE(back == names);

    Vector<double> r(2, 0.5);
    OBinStream rd;
    r.writeBinary(&rd);
    // Four bytes of count and two doubles of eight bytes each make 20.
    EXPECT_EQ(rd.nofWrittenBytes(), 20);
    KivString rb = rd.str();
    IBinStream rin(rb);
    Vector<double> rback;
    EXPECT_TRUE(rback.readBinary(&rin));
    EXPECT_TRUE(rback == r);

    const char shortData[] = {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    IBinStream sin(shortData, 12);
    Vector<int> part;
    // The count promises three items and the data ends after two. The read fails, but the vector
    // already has its full length and holds what was read.
    EXPECT_FALSE(part.readBinary(&sin));
    EXPECT_EQ(part.nof(), 3);
    EXPECT_EQ(part[1], 2);

    const char noCount[] = {1, 0};
    IBinStream nin(noCount, 2);
    Vector<int> keep = ints({4});
    // If the count itself is cut short, the target is left alone.
    EXPECT_FALSE(keep.readBinary(&nin));
    EXPECT_EQ(items(keep), (std::vector<int>{4}));
}

TEST(NumVectorTest, Builders) {
    const int src[] = {1, 2};
    EXPECT_EQ(items(NumVector::asRVector(2, src)), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(items(NumVector::offsetCopy(2, src, 10)), (std::vector<int>{11, 12}));
    // The arguments are start, count and step.
    EXPECT_EQ(items(NumVector::arProgression(5, 3, -2)), (std::vector<int>{5, 3, 1}));
    Vector<unsigned char> wrap = NumVector::arProgression<unsigned char>(250, 3, 5);
    // 250 + 2 * 5 = 260 does not fit an unsigned char and wraps to 4.
    EXPECT_EQ(wrap[2], 4);
    double r0[] = {0, 1, 2}, r1[] = {3, 4, 5}, r2[] = {6, 7, 8};
    const double* rows[] = {r0, r1, r2};
    EXPECT_EQ(NumVector::aboveDiag(1, rows).nof(), 0);
    // Takes the items right of the diagonal row by row: r0[1], r0[2], r1[2].
    EXPECT_EQ(items(NumVector::aboveDiag(3, rows)), (std::vector<double>{1, 2, 5}));
}

TEST(CVectorEnvelopeTest, WritesThroughAndKeepsSharedCopies) {
    double a[2] = {1, 2};
    Vector<double> w;
    {
        CVectorEnvelope<double> env(2, a);
        // w now shares the envelope's storage, which is the array a itself and not a copy.
        w = env;
        EXPECT_EQ(w.getData(), a);
        // Assigning to the envelope writes into a. w must first get its own copy of the old
        // values, or it would change to 9 as well.
        env = Vector<double>(2, 9.0);
        EXPECT_EQ(a[0], 9.0);
        EXPECT_EQ(items(w), (std::vector<double>{1, 2}));
        EXPECT_NE(w.getData(), a);
        Vector<double> x = env;
    }
    EXPECT_EQ(a[1], 9.0);  // the array outlives the envelope
    EXPECT_EQ(items(w), (std::vector<double>{1, 2}));
}

TEST(KivStringVectorTest, SplitAndUniqueNames) {
    auto pieces = [](const char* sep, const char* text) {
        GVector<KivString> v = KivStringVector::split(KivString(sep), KivString(text));
        std::vector<std::string> out;
        for (int k = 0; k < v.nof(); ++k) out.push_back(str(v[k]));
        return out;
    };
    // A doubled separator gives an empty piece, but one at the end of the text does not.
    EXPECT_EQ(pieces(",", "a,,b,"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(pieces(",", ",a"), (std::vector<std::string>{"", "a"}));
    EXPECT_EQ(pieces("", "abc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(pieces(",", ""), (std::vector<std::string>{}));
    EXPECT_EQ(pieces("::", "x::y"), (std::vector<std::string>{"x", "y"}));

    KivStringVector names;
    names.resizeDataSafe(2, KivString("x"));
    names.setAt(1, KivString("x1"));
    // The name x is taken, so numbers are tried after it: x1 is taken too and x2 is free. A name
    // not in use comes back unchanged.
    EXPECT_EQ(str(names.getUniqueName("x")), "x2");
    EXPECT_EQ(str(names.getUniqueName("y")), "y");
}

TEST(NumVectorTest, RandomAndShuffle) {
    EXPECT_EQ(NumVector::randomInRange(-1, 0, 9).nof(), 0);
    // Both bounds belong to the range, so 2 to 2 can only give 2.
    EXPECT_EQ(items(NumVector::randomInRange(4, 2, 2)), (std::vector<int>{2, 2, 2, 2}));
    Vector<unsigned char> r = NumVector::randomInRange<unsigned char>(50, 3, 5);
    for (int k = 0; k < r.nof(); ++k) {
        EXPECT_GE(r[k], 3);
        EXPECT_LE(r[k], 5);
    }
    Vector<int> v = NumVector::arProgression(0, 20, 1);
    Vector<int> before = v;
    // Shuffling detaches from before. Sorting the result must give the old sequence again, which
    // shows that no item was lost or doubled.
    v.shuffle();
    EXPECT_EQ(items(before), items(NumVector::arProgression(0, 20, 1)));
    EXPECT_EQ(items(v.sorted()), items(before));
    Vector<int> empty;
    empty.shuffle();
    EXPECT_EQ(empty.nof(), 0);
}

TEST(VectorTest, MaskSelection) {
    const int src[] = {10, 11, 12, 13};
    // The first character is bit 0, so "0101" selects positions 1 and 3.
    KivBitSet mask(KivString("0101"));
    EXPECT_EQ(items(Vector<int>(src, mask)), (std::vector<int>{11, 13}));
    GVector<int> g(4, src);
    EXPECT_EQ(items(subVector(g, mask)), (std::vector<int>{11, 13}));
    // A mask whose size differs from the vector's selects nothing.
    EXPECT_EQ(subVector(g, KivBitSet(3, 1)).nof(), 0);
    GVector<KivString> names(4, KivString("n"));
    EXPECT_EQ(subVector(names, mask).nof(), 2);
}
