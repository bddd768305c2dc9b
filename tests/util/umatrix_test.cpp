/*
 * Checks Matrix<int> and Matrix<double> against literal row-major data. make() fills a matrix from
 * a flat list and items() flattens one again, so a test can compare a whole matrix with one
 * vector. The cases follow the storage through sharing, detaching, resizing and changes of owner,
 * then the arithmetic, the text form and the binary form. Several of them compare raw row
 * pointers, because rows must lie one after another in a single block.
 */
#include "util/umatrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Value k goes to row k / c, column k % c: with c = 3, k = 4 lands at (1, 1). xs must hold at
// least r * c values.
Matrix<int> make(int r, int c, std::vector<int> xs) {
    Matrix<int> m(r, c);
    for (int k = 0; k < r * c; ++k) m.qSetAt(k / c, k % c, xs[size_t(k)]);
    return m;
}

// Reads nofElements() values in one run from getData(), which works only while the rows are
// contiguous.
std::vector<int> items(const Matrix<int>& m) {
    return std::vector<int>(m.getData(), m.getData() + m.nofElements());
}

std::string str(const KivString& s) { return std::string(s.c_str(), size_t(s.length())); }

}  // namespace

TEST(MatrixTest, IdentityAndTrace) {
    EXPECT_EQ(Matrix<int>::idMatrix(3).trace(), 3);
    Matrix<int> m(2, 3, 7);
    // Overwrites the sevens off the diagonal too, and accepts a matrix that is not square: ones go
    // to (0, 0) and (1, 1) only.
    m.setIdMatrix();
    EXPECT_EQ(items(m), (std::vector<int>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(Matrix<int>(0, 4).trace(), 0);
}

TEST(MatrixTest, RowExtremesPreferHighestColumn) {
    Matrix<int> m = make(2, 3, {5, 2, 2, 7, 7, 1});
    int c = -1;
    // The minimum 2 stands in columns 1 and 2 and the later one is reported. Vector::getMin
    // settles ties the other way, with the first index.
    EXPECT_EQ(m.getRowMin(0, c), 2);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(m.getRowMax(1, c), 7);
    EXPECT_EQ(c, 1);
}

TEST(MatrixTest, CopyOnWrite) {
    Matrix<int> a = make(2, 2, {1, 2, 3, 4});
    Matrix<int> b = a;
    EXPECT_EQ(a.storage(), b.storage());
    // setAt detaches b before it writes, so a keeps its 1 and its reference count drops back to 1.
    b.setAt(0, 0, 9);
    EXPECT_EQ(a.at(0, 0), 1);
    EXPECT_EQ(b.at(0, 0), 9);
    EXPECT_EQ(a.storage()->references, 1);

    Matrix<int> empty(3, 0);
    Matrix<int> e2 = empty;
    // Without columns there is no row table; detaching must cope with the null pointer and still
    // keep the three rows.
    e2.unlink();
    EXPECT_EQ(e2.getVectors(), nullptr);
    EXPECT_EQ(empty.getVectors(), nullptr);
    EXPECT_EQ(e2.rows(), 3);

    // Self-assignment must neither free the storage nor leave an extra reference behind.
    a = a;
    EXPECT_EQ(a.storage()->references, 1);
}

TEST(MatrixTest, ResizeKeepsRowInvariant) {
    Matrix<int> m = make(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix<int> shared = m;
    m.resize(2, 5);
    EXPECT_EQ(m.cols(), 5);
    // The row pointers have to follow the new width: row 1 now starts five elements after row 0,
    // not three.
    EXPECT_EQ(m.getRow(1), m.getRow(0) + 5);
    EXPECT_EQ(items(shared), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    m.setNofRows(4);
    EXPECT_TRUE(m.hasSize(4, 5));
    m.nullify();
    EXPECT_TRUE(m.isNull());
}

TEST(MatrixTest, RowsColumnsAndSwaps) {
    Matrix<int> m = make(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m.getColVector(1).nof(), 2);
    EXPECT_EQ(m.getColVector(1)[1], 5);
    EXPECT_EQ(m.getRowVector(1)[2], 6);
    m.swapRows(0, 1);
    // After swapRows the rows are 4 5 6 and 1 2 3; exchanging columns 0 and 2 gives 6 5 4 and 3 2
    // 1.
    m.swapCols(0, 2);
    EXPECT_EQ(items(m), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    const int col[] = {8, 9};
    m.setCol(0, col);
    const int row[] = {0, 0, 0};
    m.setRow(1, row);
    EXPECT_EQ(items(m), (std::vector<int>{8, 5, 4, 0, 0, 0}));
    m.assignOuterProduct(Vector<int>(2, 2), Vector<int>(3, 3));
    EXPECT_EQ(items(m), (std::vector<int>{6, 6, 6, 6, 6, 6}));
    m.assignCol(Vector<int>(3, 1));
    EXPECT_TRUE(m.hasSize(3, 1));
}

TEST(MatrixTest, ArithmeticAndProducts) {
    Matrix<int> a = make(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix<int> b = make(3, 2, {1, 0, 0, 1, 1, 1});
    Matrix<int> p = Matrix<int>::mul(a, b);
    EXPECT_TRUE(p.hasSize(2, 2));
    // First item: row 1 2 3 of a times column 1 0 1 of b is 1 + 3 = 4.
    EXPECT_EQ(items(p), (std::vector<int>{4, 5, 10, 11}));
    EXPECT_EQ(items((a + a) - a), items(a));
    EXPECT_EQ(items(a * 2), (std::vector<int>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(items(a / 4), (std::vector<int>{0, 0, 0, 1, 1, 1}));
    // The product changes the shape of a from 2 x 3 to 2 x 2.
    a *= b;
    EXPECT_EQ(a, p);

    Vector<int> v(2, 1);
    Vector<int> out;
    EXPECT_TRUE(out.assignMul(v, make(2, 3, {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(out.nof(), 3);
    EXPECT_EQ(out[2], 9);
    // v is operand and target at once, so both sums, 1 + 2 and 3 + 4, must be formed from the old
    // values.
    EXPECT_TRUE(v.assignMul(make(2, 2, {1, 2, 3, 4}), v));
    EXPECT_EQ(v[1], 7);
    Vector<int> three(3, 1);
    // Three items do not fit two rows: the call fails and empties its target.
    EXPECT_FALSE(three.assignMul(three, Matrix<int>(2, 4, 0)));
    EXPECT_EQ(three.nof(), 0);
}

TEST(MatrixTest, Equality) {
    EXPECT_EQ(Matrix<int>(2, 0), Matrix<int>(2, 0));
    EXPECT_NE(Matrix<int>(2, 0), Matrix<int>(0, 2));
    Matrix<double> n(1, 1, NAN);
    // NaN differs from itself, so equality has to compare items and cannot stop at finding the
    // same storage.
    EXPECT_NE(n, n);
}

TEST(MatrixTest, TextForm) {
    Matrix<int> m = make(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(str(m.toString()), "(\n 1 2 |\n 3 4 \n)");
    // Of the six bracket characters the outer pair encloses the matrix, the braces each row, the
    // comma parts items and the semicolon parts rows. Width 3 pads each number on the left.
    EXPECT_EQ(str(m.toString(3, "[{,};]", " ", "\n")), "[\n{   1,   2 };\n{   3,   4 }\n]");

    struct Case {
        const char* text;
        bool ok;
        int rows, cols;
    } cases[] = {
        {"( 1 2 | 3 4 )", true, 2, 2},
        {"1 2 | 3 4", false, 0, 0},
        {"1 2 | 3 4 |", true, 2, 2},
        {"", true, 0, 0},
        {"( )", true, 0, 0},
        {"( 1 | 2 3 )", true, 2, 2},
        {"( 1 x )", false, 0, 0},
        {"1 2 | )", false, 0, 0},
    };
    // Without outer brackets the last row needs its own bar, hence the failure of "1 2 | 3 4". In
    // "( 1 | 2 3 )" the longer second row sets the column count. A failed parse leaves the 1 x 1
    // target's size alone.
    for (const Case& c : cases) {
        Matrix<int> r(1, 1, 5);
        EXPECT_EQ(r.fromString(KivString(c.text)), c.ok) << c.text;
        int rows = c.ok ? c.rows : 1, cols = c.ok ? c.cols : 1;
        EXPECT_TRUE(r.hasSize(rows, cols)) << c.text;
    }
    Matrix<int> back;
    EXPECT_TRUE(back.fromString(m.toString()));
    EXPECT_EQ(back, m);
    UIStrStream s("[{1,2};{3,4}]");
    EXPECT_TRUE(back.readFrom(&s, "[{,};]"));
    EXPECT_EQ(back, m);
    UIStrStream shortBr("1");
    EXPECT_FALSE(back.readFrom(&shortBr, "(  |"));

    Matrix<double> real(1, 2, 0.5);
    Matrix<double> realBack;
    EXPECT_TRUE(realBack.fromString(real.toString()));
    EXPECT_EQ(realBack, real);
}

TEST(MatrixTest, BinaryForm) {
    OBinStream o;
    make(1, 2, {1, -1}).writeBinary(&o);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(o.data());
    // Two little-endian 32-bit sizes, rows then columns, come before the items.
    EXPECT_EQ(std::vector<uint8_t>(p, p + o.nofWrittenBytes()),
              (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    Matrix<double> r(2, 2, 1.25);
    OBinStream rd;
    r.writeBinary(&rd);
    KivString bytes = rd.str();
    IBinStream in(bytes);
    Matrix<double> back;
    EXPECT_TRUE(back.readBinary(&in));
    EXPECT_EQ(back, r);

    // The header promises 2 x 2 but only three items follow. The read fails, yet the matrix keeps
    // the announced size.
    const char partial[] = {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    IBinStream pin(partial, sizeof partial);
    Matrix<int> m;
    EXPECT_FALSE(m.readBinary(&pin));
    EXPECT_TRUE(m.hasSize(2, 2));
}

TEST(MatrixTest, AdoptionAndDraining) {
    int** table = new int*[2];
    table[0] = new int[4]{1, 2, 3, 4};
    table[1] = table[0] + 2;
    // With false the matrix takes over the table and the block behind table[0]; both must come
    // from new[], and the test must not delete them. With true, below, it copies.
    Matrix<int> adopted(2, 2, table, false);
    EXPECT_EQ(adopted.getVectors(), table);
    Matrix<int> copied(2, 2, table, true);
    EXPECT_EQ(copied, adopted);
    adopted.assignData(new int[4]{0, 0, 0, 1}, false);
    EXPECT_EQ(adopted.at(1, 1), 1);
    EXPECT_EQ(adopted.getRow(1), adopted.getRow(0) + 2);
    int** drained = copied.drainVectors();
    EXPECT_TRUE(copied.isNull());
    EXPECT_EQ(drained[1][1], 4);
    // drainVectors hands ownership to the caller: free the block through the first row pointer,
    // then the table.
    delete[] drained[0];
    delete[] drained;
}
