// Matrix values: construction, arithmetic with copy on share, appends,
// comparison, statistics, the picture, packets, text forms and indexing.
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "objects/miscobjects.h"
#include "tests/values/value_fixture.h"
#include "values/operators.h"
#include "arrays/stringvalues.h"

namespace {

typedef std::vector<std::vector<double>> Rows;

// Operands come from mat, reals, ints, i and range, all of which go through keep. A value so
// starts with one holder, and a test that needs sharing adds an incRef. Indices count from 1 in
// read and write, from 0 in table().
class MatrixTest : public ValueTest {
 protected:
  // Holds a value until the end of the test.
  template <class V>
  V* keep(V* v) {
    // A null passes through untouched, so a call that may fail can be wrapped directly and its
    // result still compared with nullptr.
    if (v) kept.push_back(hold(v));
    return v;
  }

  void TearDown() override {
    for (Value* v : kept) v->release();
    kept.clear();
    ValueTest::TearDown();
  }

  std::vector<Value*> kept;

  // The messages written since the last call, without the error prefix.
  std::string messages() {
    std::string text = output();
    for (size_t at; (at = text.find(" Error> ")) != std::string::npos;) text.erase(at, 8);
    return text;
  }

  // A held matrix of the rows given.
  MatrixValue* mat(Rows const& rows) {
    int r = int(rows.size());
    // The width is that of the first row, so no later row may be longer: the loop below writes as
    // many items as each row has. No rows give a 0 by 0 matrix.
    MatrixValue* m = keep(new MatrixValue(r, r ? int(rows[0].size()) : 0, VF_DEFAULT));
    for (int i = 0; i < r; ++i)
      for (size_t j = 0; j < rows[i].size(); ++j) m->table()[i][j] = rows[i][j];
    return m;
  }

  RarrayValue* reals(std::initializer_list<double> items) {
    std::vector<double> v(items);
    // The vector ends with this call, so the array must not go on pointing into it; the tests read
    // the items after that.
    return keep(new RarrayValue(static_cast<double const*>(v.data()), int(v.size())));
  }

  IarrayValue* ints(std::initializer_list<int> items) {
    std::vector<int> v(items);
    return keep(new IarrayValue(static_cast<int const*>(v.data()), int(v.size())));
  }

  // The cast is unchecked, so v must be a non-null matrix. hasElements is asked before the table
  // is touched, and an empty matrix gives empty Rows.
  static Rows rowsOf(Value* v) {
    Rows out;
    MatrixValue* m = static_cast<MatrixValue*>(v);
    for (int i = 0; m->hasElements() && i < m->rows(); ++i)
      out.emplace_back(m->table()[i], m->table()[i] + m->cols());
    return out;
  }

  static std::vector<double> itemsOf(Value* v) {
    RarrayValue* r = static_cast<RarrayValue*>(v);
    return std::vector<double>(r->items->items, r->items->items + r->count());
  }

  // The result of an index read, or "" after the message it wrote.
  Value* read(MatrixValue* m, Value* first, Value* second = nullptr) {
    Value* idx[2] = {first, second};
    return m->At(second ? 2 : 1, idx, in);
  }

  int write(MatrixValue* m, Value* v, Value* first, Value* second = nullptr) {
    Value* idx[2] = {first, second};
    return m->setIndValue(second ? 2 : 1, idx, v, in);
  }

  IntValue* i(int v) { return keep(new IntValue(v)); }
  RangeValue* range(int from, int to) { return keep(new RangeValue(from, to)); }
};

}  // namespace

TEST_F(MatrixTest, Constructors) {
  MatrixValue* id = keep(MatrixValue::identity(3));
  EXPECT_EQ(rowsOf(id), (Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  MatrixValue* filled = keep(MatrixValue::make(2, 3, 1.5));
  EXPECT_EQ(rowsOf(filled), (Rows{{1.5, 1.5, 1.5}, {1.5, 1.5, 1.5}}));
  // Outer product: item i of the first array times item j of the second, so row 2, column 2 is 2 *
  // 4 = 8.
  MatrixValue* outer = keep(new MatrixValue(reals({1, 2}), reals({3, 4, 5}), VF_DEFAULT));
  EXPECT_EQ(rowsOf(outer), (Rows{{3, 4, 5}, {6, 8, 10}}));
  Array<double> a(2);
  a.items[0] = 7, a.items[1] = 8;
  MatrixValue* row = keep(new MatrixValue(a, 0, VF_DEFAULT));
  MatrixValue* col = keep(new MatrixValue(a, 1, VF_DEFAULT));
  EXPECT_EQ(rowsOf(row), (Rows{{7, 8}}));
  EXPECT_EQ(rowsOf(col), (Rows{{7}, {8}}));

  // 2^14 by 2^14 is 2^28 numbers of 8 bytes, 2^31 bytes in all, one more than a signed 32-bit int
  // can hold. The result is null with a message.
  EXPECT_EQ(MatrixValue::make(1 << 14, 1 << 14), nullptr);
  EXPECT_EQ(messages(), "not enougth memory\n");
}

TEST_F(MatrixTest, ScalarArithmeticCopiesOnlyWhenShared) {
  MatrixValue* m = mat({{1, 2}});
  EXPECT_EQ(m->add(i(1)), m);  // one holder: changed itself
  EXPECT_EQ(rowsOf(m), (Rows{{2, 3}}));

  m->incRef();  // a second holder
  Value* r = keep(m->mul(keep(new RealValue(2.0))));
  EXPECT_NE(r, m);
  EXPECT_EQ(rowsOf(r), (Rows{{4, 6}}));
  EXPECT_EQ(rowsOf(m), (Rows{{2, 3}}));
  m->refcount--;

  EXPECT_EQ(m->div(i(0)), nullptr);
  // Negative zero counts as zero too. Neither failed division may change m, since the last check
  // in this test still starts from {2, 3}.
  EXPECT_EQ(m->divAssign(keep(new RealValue(-0.0)), in), nullptr);
  EXPECT_EQ(messages(), "division by zero\ndivision by zero\n");
  EXPECT_EQ(m->sub(keep(new StringValue("x"))), nullptr);
  EXPECT_EQ(messages(), "");

  MatrixValue* z = mat({{0, -1}});
  EXPECT_EQ(z->neg(), z);
  // 0 and -0 compare equal, so the sign bit is what shows that neg turned 0 into -0 and that Abs
  // turned it back.
  EXPECT_TRUE(std::signbit(z->table()[0][0]));
  EXPECT_EQ(z->table()[0][1], 1);
  EXPECT_EQ(z->Abs(), z);
  EXPECT_FALSE(std::signbit(z->table()[0][0]));

  m->incRef();
  EXPECT_EQ(m->mulAssign(i(10), in), m);  // compound assignment: always itself
  EXPECT_EQ(rowsOf(m), (Rows{{20, 30}}));
  m->refcount--;
}

TEST_F(MatrixTest, MatrixSumsChooseTheirTarget) {
  MatrixValue* a = mat({{1, 2}, {3, 4}});
  MatrixValue* b = mat({{10, 20}, {30, 40}});
  a->incRef();  // shared a, unshared b: b receives the sum
  // The sum is b itself, already kept above, so it is not kept again. The results below start from
  // this new b: 1 + 11 = 12 and 1 - 11 = -10.
  EXPECT_EQ(a->add(b), b);
  EXPECT_EQ(rowsOf(b), (Rows{{11, 22}, {33, 44}}));
  EXPECT_EQ(rowsOf(a), (Rows{{1, 2}, {3, 4}}));
  b->incRef();  // both shared: a new matrix
  Value* sum = keep(a->add(b));
  EXPECT_NE(sum, a);
  EXPECT_NE(sum, b);
  EXPECT_EQ(rowsOf(sum), (Rows{{12, 24}, {36, 48}}));
  Value* diff = keep(a->sub(b));
  EXPECT_EQ(rowsOf(diff), (Rows{{-10, -20}, {-30, -40}}));
  EXPECT_EQ(a->add(mat({{1, 2}})), nullptr);  // shapes differ: no result, no message
  EXPECT_EQ(messages(), "");
  a->refcount--;
  b->refcount--;
}

TEST_F(MatrixTest, ProductsAndPowers) {
  MatrixValue* a = mat({{1, 2, 3}, {4, 5, 6}});
  MatrixValue* b = mat({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
  Value* p = keep(a->mul(b));
  EXPECT_EQ(rowsOf(p), (Rows{{1, 2, 3, 6}, {4, 5, 6, 15}}));
  EXPECT_EQ(a->mul(a), nullptr);
  Value* v = keep(a->mul(reals({1, 1, 1})));
  EXPECT_EQ(itemsOf(v), (std::vector<double>{6, 15}));
  // a has 3 columns, the array 2 items. As a row vector on the left, the 2 items would fit the 2
  // rows of a, so the operator call below has a fallback it must not take.
  EXPECT_EQ(a->mul(reals({1, 1})), nullptr);
  EXPECT_EQ(messages(), "wrong dimensions\nwrong dimensions\n");
  // The operator does not fall back to the row vector times the matrix.
  EXPECT_EQ(::mul(a, reals({1, 1}), in), nullptr);
  EXPECT_EQ(messages(), "wrong dimensions\n");

  EXPECT_EQ(a->power(i(2)), nullptr);
  EXPECT_EQ(messages(), "Matrix is not square\n");
  MatrixValue* s = mat({{2, 1}, {1, 1}});
  Value* k0 = keep(s->power(i(0)));
  Value* k1 = keep(s->power(i(1)));
  Value* k3 = keep(s->power(i(3)));
  // The determinant of s is 1, so the inverse is {1, -1}, {-1, 2}, and its square is {2, -3}, {-3,
  // 5}.
  Value* km2 = keep(s->power(i(-2)));
  EXPECT_EQ(rowsOf(k0), (Rows{{1, 0}, {0, 1}}));
  EXPECT_EQ(rowsOf(k1), (Rows{{2, 1}, {1, 1}}));
  EXPECT_EQ(rowsOf(k3), (Rows{{13, 8}, {8, 5}}));
  EXPECT_EQ(rowsOf(km2), (Rows{{2, -3}, {-3, 5}}));  // (A^-1)^2
  // Three calls fail here: a real exponent, even a whole one; a singular matrix (1 * 4 - 2 * 2 =
  // 0), which has no inverse; and an empty one. They write two messages in all, read together at
  // the end.
  EXPECT_EQ(s->power(keep(new RealValue(2.0))), nullptr);
  EXPECT_EQ(mat({{1, 2}, {2, 4}})->power(i(-1)), nullptr);
  EXPECT_EQ(mat({})->power(i(2)), nullptr);
  EXPECT_EQ(messages(), "Error in Power\nError in Power\n");
}

TEST_F(MatrixTest, EqualityCountsAndStatistics) {
  MatrixValue* a = mat({{1, 0}, {0, 1}});
  // eq allows a small difference: 1e-15 still passes as equal, 1e-14 does not.
  MatrixValue* near = mat({{1, 1e-15}, {0, 1}});
  MatrixValue* far = mat({{1, 1e-14}, {0, 1}});
  EXPECT_TRUE(isTrue(a->eq(near)));
  EXPECT_TRUE(isFalse(a->eq(far)));
  EXPECT_TRUE(isFalse(a->eq(reals({1, 0}))));
  EXPECT_TRUE(isFalse(a->eq(mat({{1, 0}}))));

  Value* n0 = keep(a->nof(i(0)));
  Value* rows = keep(a->nof(nullptr));
  Value* text = keep(a->nof(keep(new StringValue("1"))));
  EXPECT_EQ(intOf(n0), 2);
  EXPECT_EQ(intOf(rows), 2);
  EXPECT_EQ(intOf(text), 2);
  EXPECT_EQ(intOf(keep(a->length())), 2);

  MatrixValue* m = mat({{1, 5}, {3, 2}});
  // Min and Max work by column: {1, 3} gives 1 and 3, {5, 2} gives 2 and 5. An empty matrix gives
  // null.
  Value* lo = keep(m->Min());
  Value* hi = keep(m->Max());
  EXPECT_EQ(itemsOf(lo), (std::vector<double>{1, 2}));
  EXPECT_EQ(itemsOf(hi), (std::vector<double>{3, 5}));
  EXPECT_EQ(mat({})->Min(), nullptr);
  EXPECT_EQ(m->objInfo(), "(2 rows, 2 columns)");
}

TEST_F(MatrixTest, AppendsAndTheirMessages) {
  MatrixValue* m = mat({{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(m->appendAssign(mat({{1, 2, 3, 4}}), false, in), nullptr);
  EXPECT_EQ(messages(), "wrong column dimensions [3 vs 4]\n");
  EXPECT_EQ(m->appendAssignCol(reals({1, 2, 3}), nullptr, nullptr, in), nullptr);
  EXPECT_EQ(messages(), "wrong row dimensions [2 vs 3]\n");
  EXPECT_EQ(m->appendAssign(ints({7, 8, 9}), false, in), m);
  // This needs the row appended just before: m now has 3 rows, so the 3 by 1 matrix fits, while a
  // column of three was refused when m had 2.
  EXPECT_EQ(m->appendAssignCol(mat({{0}, {0}, {1}}), nullptr, nullptr, in), m);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 1}}));

  MatrixValue* empty = mat({});
  EXPECT_EQ(empty->appendAssign(reals({1, 2, 3}), false, in), empty);
  EXPECT_EQ(rowsOf(empty), (Rows{{1, 2, 3}}));

  m->incRef();  // shared: append works on a copy
  Value* r = keep(m->append(reals({1, 1, 1, 1})));
  EXPECT_NE(r, m);
  EXPECT_EQ(static_cast<MatrixValue*>(r)->rows(), 4);
  EXPECT_EQ(m->rows(), 3);
  m->refcount--;
}

TEST_F(MatrixTest, Picture) {
  MatrixValue* m = mat({{0, 1}, {2, 3}});
  // The characters are spread from the smallest element to the largest, so 0, 1, 2 and 3 take one
  // each, in order. Rows are parted by a line break, with none after the last.
  Value* s = keep(MatrixValue::convertToString(m, ".:*#"));
  EXPECT_EQ(s->asString(nullptr, nullptr), ".:\n*#");
  Value* flat = keep(MatrixValue::convertToString(mat({{4, 4, 4}}), "ab"));
  EXPECT_EQ(flat->asString(nullptr, nullptr), "aaa");
  Value* none = keep(MatrixValue::convertToString(mat({}), "ab"));
  EXPECT_EQ(none->asString(nullptr, nullptr), "");
  // Just the length is checked: NAN and infinity must still give one character each, whichever it
  // is.
  Value* odd = keep(MatrixValue::convertToString(mat({{0, NAN, INFINITY, 1}}), "ab"));
  EXPECT_EQ(odd->asString(nullptr, nullptr).length(), 4);
  EXPECT_EQ(MatrixValue::convertToString(m, ""), nullptr);
  EXPECT_EQ(messages(), "empty s_translateString\n");
}

TEST_F(MatrixTest, TextForms) {
  MatrixValue* m = mat({{1, 2}, {3, 4}});
  // asString goes by columns, so the first group is 1 and 3, while print and show below go by
  // rows. Null arguments give six decimals and commas.
  EXPECT_EQ(m->asString(nullptr, nullptr), "{1.000000,3.000000}///{2.000000,4.000000}");
  EXPECT_EQ(m->asString("%.0f", ";"), "{1;3}///{2;4}");
  EXPECT_EQ(m->asShortString(nullptr), "matrix(2,2)");
  m->print();
  EXPECT_EQ(output(), "1.000000 2.000000\n3.000000 4.000000");
  m->show("m", "%.1f", ",", true);
  EXPECT_EQ(output(), "#>M m\n1.0,2.0\n3.0,4.0");
  EXPECT_EQ(mat({{5, 6, 7}})->asString("%g", nullptr), "{5}///{6}///{7}");
}

TEST_F(MatrixTest, PacketRoundTripAndMalformedPackets) {
  MatrixValue* m = mat({{1.5, -2}, {0, 1e300}});
  // 12 bytes of header and 4 numbers of 8 bytes make 44. An ASSERT, because get_as_packet is not
  // told how long the buffer below is.
  ASSERT_EQ(m->get_packet_size(), 44);
  std::vector<char> bytes(44);
  m->get_as_packet(bytes.data());
  EXPECT_EQ(bytes[0], 'M');
  MatrixValue back(0, 0, VF_DEFAULT);
  EXPECT_EQ(readClassPart(back, bytes.data(), 44), 44);
  EXPECT_TRUE(isTrue(m->eq(&back)));

  // readClassPart returns the bytes it used, or 0 when it refuses. A 2 by 2 matrix needs 44 bytes,
  // so 43 is one too few. 65536 * 65536 is 2^32, which is 0 in 32-bit arithmetic and would then
  // seem to fit a bare 12-byte header.
  struct Case {
    int32_t rows, cols;
    int size;
  } bad[] = {{-1, 2, 12},
             {2, -1, 12},
             {2, 2, 43},
             {65536, 65536, 12},
             {0x6b9d1264, 0x6500d133, 13}};  // rows × columns × 8 passes 64 bits
  for (Case const& c : bad) {
    std::vector<char> p(size_t(c.size) > bytes.size() ? size_t(c.size) : bytes.size());
    memcpy(p.data(), bytes.data(), 4);
    putLE32(p.data() + 4, uint32_t(c.rows));
    putLE32(p.data() + 8, uint32_t(c.cols));
    MatrixValue v(0, 0, VF_DEFAULT);
    EXPECT_EQ(readClassPart(v, p.data(), c.size), 0) << c.rows << "x" << c.cols;
    EXPECT_EQ(v.rows(), 0);
  }
  messages();
}

TEST_F(MatrixTest, ReadingElementsRowsColumnsAndParts) {
  MatrixValue* m = mat({{11, 12, 13, 14}, {21, 22, 23, 24}, {31, 32, 33, 34}});
  // A case expects a real array if items is filled, a matrix if rows is filled, and null if both
  // are empty. One plain number as index gives an array, two sets of indices a matrix. A list
  // keeps its own order, as {4, 1} shows. The range 3:10 is cut to 3:4, but 6:8, wholly outside,
  // is an error.
  struct Case {
    Value* first;
    Value* second;
    std::vector<double> items;  // a real array result
    Rows rows;                  // a matrix result
    std::string message;
  } cases[] = {
      {i(2), nullptr, {21, 22, 23, 24}, {}, ""},
      {ints({1, 3}), i(2), {12, 32}, {}, ""},
      {i(2), range(3, 10), {23, 24}, {}, ""},
      {range(1, 2), ints({1, 3}), {}, {{11, 13}, {21, 23}}, ""},
      {range(2, 3), nullptr, {}, {{21, 22, 23, 24}, {31, 32, 33, 34}}, ""},
      {keep(new LarrayValue(KivString("101"), 1)), i(4), {14, 34}, {}, ""},
      {keep(new LarrayValue(KivString("011"), 1)), ints({4, 1}), {}, {{24, 21}, {34, 31}}, ""},
      {i(4), i(1), {}, {}, "row index 4 out of range [1:3]\n"},
      {i(1), i(5), {}, {}, "column index 5 out of range [1:4]\n"},
      {i(1), ints({2, 9}), {}, {}, "column index 9 out of range [1:4]\n"},
      {ints({1, 0}), range(1, 2), {}, {}, "row index 0 out of range [1:3]\n"},
      {i(1), range(6, 8), {}, {}, "column index out of range [1:4]\n"},
      {keep(new StringValue("other")), nullptr, {}, {}, ""},
  };
  for (Case& c : cases) {
    Value* r = read(m, c.first, c.second);
    if (!c.items.empty()) {
      ASSERT_NE(r, nullptr) << c.message;
      EXPECT_EQ(itemsOf(r), c.items);
    } else if (!c.rows.empty()) {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(rowsOf(r), c.rows);
    } else {
      EXPECT_EQ(r, nullptr);
    }
    EXPECT_EQ(messages(), c.message);
    // A read hands over a reference the caller must give back, so these results do not go through
    // keep; r is null in the failing cases.
    releaseValue(r);
  }
  Value* e = read(m, i(2), i(3));
  EXPECT_EQ(realOf(e), 23);
  EXPECT_EQ(e->refcount, 1);
  e->release();
  Value* att = read(m, keep(new StringValue("attlist")));
  EXPECT_EQ(att, m->attlist);
  att->release();
}

TEST_F(MatrixTest, AssigningElementsRowsColumnsAndParts) {
  MatrixValue* m = mat({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  EXPECT_EQ(write(m, i(7), i(2), i(3)), 1);
  EXPECT_EQ(m->table()[1][2], 7);
  EXPECT_EQ(write(m, keep(new StringValue("x")), i(2), i(3)), 0);
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(write(m, reals({1, 2, 3, 4, 5}), i(1)), 1);  // longer: the rest unused
  EXPECT_EQ(write(m, reals({9}), i(3)), 1);              // shorter: the rest kept
  EXPECT_EQ(write(m, reals({5, 6}), ints({2, 3}), i(1)), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2, 3, 4}, {5, 0, 7, 0}, {6, 0, 0, 0}}));
  // The columns of a row take a range cyclically: 2:6 on 4 columns is 2:2.
  EXPECT_EQ(write(m, reals({8, 8, 8}), i(1), range(2, 6)), 1);
  // By the same rule 10 becomes 2, and 3:2 is empty: nothing is written, yet the result is 1. A
  // read cuts 3:10 to 3:4 instead.
  EXPECT_EQ(write(m, reals({8, 8, 8}), i(1), range(3, 10)), 1);
  EXPECT_EQ(rowsOf(m)[0], (std::vector<double>{1, 8, 3, 4}));

  // The source is larger than the chosen part, so its upper left 2 by 2 corner is used; the 7 in
  // row 2, column 3 stays.
  EXPECT_EQ(write(m, mat({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), ints({1, 2}), ints({1, 2})), 1);
  EXPECT_EQ(rowsOf(m), (Rows{{1, 2, 3, 4}, {4, 5, 7, 0}, {6, 0, 0, 0}}));

  // The texts are compared exactly, and the first differs in form from the others: no "column" and
  // no space before the bracket. The last two cases, a number for a whole row and an array for a
  // part of several rows and columns, are refused in silence.
  struct Failure {
    Value* v;
    Value* first;
    Value* second;
    std::string message;
  } failures[] = {
      {reals({1}), ints({1, 2}), i(9), "index 9 out of range[1:4]\n"},
      {i(1), i(4), i(1), "row index 4 out of range [1:3]\n"},
      {i(1), i(1), i(0), "column index 0 out of range [1:4]\n"},
      {mat({{1}}), ints({1, 5}), nullptr, "row index 5 out of range [1:3]\n"},
      {mat({{1}}), range(1, 2), ints({7}), "column index 7 out of range [1:4]\n"},
      {reals({1}), i(1), ints({5}), "column index 5 out of range [1:4]\n"},
      {i(3), i(1), nullptr, ""},
      {reals({1}), range(1, 2), range(1, 2), ""},
  };
  for (Failure& f : failures) {
    EXPECT_EQ(write(m, f.v, f.first, f.second), 0) << f.message;
    EXPECT_EQ(messages(), f.message);
  }
}

TEST_F(MatrixTest, WhatOtherValuesDoWithMatrices) {
  MatrixValue* m = mat({{1, 0, 2}, {0, 1, 3}});
  // The array on the left acts as a row, with one item per row of m; the last column gives 1 * 2 +
  // 2 * 3 = 8.
  Value* row = keep(reals({1, 2})->mul(m));
  EXPECT_EQ(itemsOf(row), (std::vector<double>{1, 2, 8}));
  EXPECT_EQ(reals({1, 2, 3})->mul(m), nullptr);
  EXPECT_EQ(messages(), "Non-matching vector-matrix dimensions\n");

  Value* asRow = keep(reals({4, 5})->asMatrixValue(in));
  EXPECT_EQ(rowsOf(asRow), (Rows{{4, 5}}));
  // The array becomes the first column, with m to its right.
  Value* joined = keep(reals({7, 8})->appendCol(m, nullptr, nullptr));
  EXPECT_EQ(rowsOf(joined), (Rows{{7, 1, 0, 2}, {8, 0, 1, 3}}));
  EXPECT_EQ(reals({7})->appendCol(m, nullptr, nullptr), nullptr);
  EXPECT_EQ(messages(), "wrong dimension\n");

  // Two rows of three bits. items[1] is the second row and position 2 counts from 0, so the bit
  // set is the last one.
  LarrayValue* wide = keep(new LarrayValue(2, 0, 3));
  wide->bitSets->items[1]->setIntAt(2, 1, 1);
  Value* bits = keep(wide->asMatrixValue(in));
  EXPECT_EQ(rowsOf(bits), (Rows{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(keep(new LarrayValue(KivString("101"), 1))->asMatrixValue(in), nullptr);
  EXPECT_EQ(messages(), "can not transform one-dimesional larray to the matrix\n");

  // Each array becomes a row, integers turned into reals, so the lengths must agree.
  CollectionValue* rows = keep(new CollectionValue());
  rows->Insert(reals({1, 2, 3}), "", -1, false);
  rows->Insert(ints({4, 5, 6}), "", -1, false);
  Value* fromRows = keep(rows->asMatrixValue(in));
  EXPECT_EQ(rowsOf(fromRows), (Rows{{1, 2, 3}, {4, 5, 6}}));
  rows->Insert(reals({1}), "", -1, false);
  EXPECT_EQ(rows->asMatrixValue(in), nullptr);
  EXPECT_EQ(messages(), "can not convert collection to a matrix: non-matching array sizes (3 vs. 1)\n");
  CollectionValue* scalars = keep(new CollectionValue());
  scalars->Insert(i(5), "", -1, false);
  scalars->Insert(i(6), "", -1, false);
  Value* numbers = keep(scalars->asMatrixValue(in));  // one row, as the real array of them
  EXPECT_EQ(rowsOf(numbers), (Rows{{5, 6}}));
  EXPECT_EQ(rowsOf(keep(ints({7, 8})->asMatrixValue(in))), (Rows{{7, 8}}));
  scalars->Insert(reals({9}), "", -1, false);  // among arrays a number is a row of itself
  EXPECT_EQ(rowsOf(keep(scalars->asMatrixValue(in))), (Rows{{5}, {6}, {9}}));
  Value* none = keep(keep(new CollectionValue())->asMatrixValue(in));
  EXPECT_EQ(static_cast<MatrixValue*>(none)->rows(), 0);

  RealValue* two = keep(new RealValue(2.0));
  m->incRef();  // shared: the power goes into a copy
  // The power is taken element by element, with 2 as the base: 0 gives 1 and 3 gives 8.
  Value* p = keep(two->power(m));
  EXPECT_NE(p, m);
  EXPECT_EQ(rowsOf(p), (Rows{{2, 1, 4}, {1, 2, 8}}));
  m->refcount--;
  RarrayValue* r = reals({0, 3});
  EXPECT_EQ(two->power(r), r);
  EXPECT_EQ(itemsOf(r), (std::vector<double>{1, 8}));
}
