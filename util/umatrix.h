// Copy-on-write matrices: the items lie row after row in one block reached
// through a table of row pointers; copies share the storage until a change.
// Indices are 0-based and unchecked.
#ifndef KIV_UTIL_UMATRIX_H
#define KIV_UTIL_UMATRIX_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "util/uvector.h"

// Storage that several Matrix handles can share: a row table plus one block of items. The class
// only sets the count to 1; Matrix raises and lowers it and deletes the object at zero. A null
// table means that there is no block either, and the methods test for that.
template <class T>
class MatrixDSO {
public:
    T** table;  // null when rows x cols is 0; table[0] is the block
    int rows;
    int cols;
    // Starts at 1 for the handle that creates the object, so the result of makeCopy() needs no
    // increment. It is a plain int: handles on the same storage must not be copied or released by
    // several threads at once.
    int references;

    MatrixDSO(int r, int c) : table(nullptr), rows(r), cols(c), references(1) { allocate(); }
    // Adopts a table and block allocated with new[] (row k at block + k * c).
    MatrixDSO(int r, int c, T** adopted) : table(adopted), rows(r), cols(c), references(1) {}
    ~MatrixDSO() { free(); }
    MatrixDSO(const MatrixDSO&) = delete;
    MatrixDSO& operator=(const MatrixDSO&) = delete;

    int items() const { return rows * cols; }
    T* block() const { return table ? table[0] : nullptr; }

    MatrixDSO* makeCopy() const {
        MatrixDSO* m = new MatrixDSO(rows, cols);
        if (table) std::copy(block(), block() + items(), m->block());
        return m;
    }

    // A new block of rows x c items (unset); the old one is freed.
    void reshape(int c) {
        // After the swap, fresh holds the old table, and its destructor frees it when the method
        // ends. If the allocation throws, this object is still unchanged.
        MatrixDSO fresh(rows, c);
        std::swap(table, fresh.table);
        cols = c;
    }

    // Takes data (allocated with new[]) as the block.
    void adoptBlock(T* data) {
        if (!table) {
            delete[] data;  // no items to hold
            return;
        }
        // The row table is kept and only repointed, so data must hold rows x cols items laid out
        // for the current cols.
        delete[] table[0];
        setRows(data);
    }

    // Hands the table (and its block) over; the storage becomes 0 x 0.
    T** drain() {
        T** t = table;
        // A null table turns the destructor's free() into a no-op. The caller becomes the sole
        // owner and must delete[] t[0] before t.
        table = nullptr;
        rows = cols = 0;
        return t;
    }

private:
    void allocate() {
        // A shape such as 3 x 0 keeps its rows and cols but gets no table.
        if (rows <= 0 || cols <= 0) return;
        // The unique_ptr owns the block while the table is allocated, so a throw there does not
        // leak it.
        std::unique_ptr<T[]> b(new T[size_t(rows) * size_t(cols)]);
        table = new T*[rows];
        setRows(b.release());
    }
    void setRows(T* b) {
        // With 2 x 3 items the rows start at b and b + 3. The row length is taken from cols, which
        // must be right before this runs.
        for (int k = 0; k < rows; ++k) table[k] = b + size_t(k) * size_t(cols);
    }
    void free() {
        if (!table) return;
        // The block goes first, because its address is read from the table.
        delete[] table[0];
        delete[] table;
        table = nullptr;
    }
};

// A handle on one MatrixDSO. Public methods that change items call unlink() first or take new
// storage through renew(); the q forms and assignData() do neither, so their writes show in every
// matrix sharing the storage. d is null only after destroy(), and the matrix must then get new
// storage, for example by assignment, before any other use.
template <class T>
class Matrix {
public:
    typedef T value_type;

    Matrix() : d(new MatrixDSO<T>(0, 0)) {}
    Matrix(int r, int c) : d(new MatrixDSO<T>(r, c)) {}
    Matrix(int r, int c, T v) : d(new MatrixDSO<T>(r, c)) { fill(v); }
    // copy true: r x c items read from the block at rows[0]; copy false:
    // the storage adopts the caller's table and block (new[]).
    Matrix(int r, int c, T** rows, bool copy) : d(copy ? new MatrixDSO<T>(r, c) : new MatrixDSO<T>(r, c, rows)) {
        if (copy && d->table) std::copy(rows[0], rows[0] + d->items(), d->block());
    }
    Matrix(const Matrix& o) : d(o.d) { ++d->references; }
    Matrix& operator=(const Matrix& o) {
        // The count of o goes up before the old storage is released. In m = m it would otherwise
        // reach zero and delete the storage being assigned.
        ++o.d->references;
        release();
        d = o.d;
        return *this;
    }
    ~Matrix() { destroy(); }
    void destroy() {
        release();
        // With d null, release() does nothing, so destroy() may be called by hand and again by the
        // destructor.
        d = nullptr;
    }

    static Matrix idMatrix(int n) {
        Matrix m(n, n);
        m.setIdMatrix();
        return m;
    }

    // Shape and position tests.
    int rows() const { return d->rows; }
    int nofRows() const { return d->rows; }
    int cols() const { return d->cols; }
    int nofCols() const { return d->cols; }
    int nofElements() const { return d->rows * d->cols; }
    // A 3 x 0 matrix is empty although rows() gives 3. Its table is null, so the item and row
    // accessors must not be used on it.
    bool isEmpty() const { return nofElements() == 0; }
    bool isNull() const { return nofElements() == 0; }
    int maxRank() const { return std::min(d->rows, d->cols); }
    bool isSquare() const { return d->rows == d->cols; }
    bool hasSize(int r, int c) const { return d->rows == r && d->cols == c; }
    bool hasSameSize(const Matrix& o) const { return hasSize(o.d->rows, o.d->cols); }
    bool hasGoodSize() const { return d->rows >= 0 && d->cols >= 0; }
    bool isGoodPos(int r, int c) const { return isGoodRowIndex(r) && isGoodColIndex(c); }
    bool isGoodRowIndex(int r) const { return r >= 0 && r < d->rows; }
    bool isGoodColIndex(int c) const { return c >= 0 && c < d->cols; }
    static bool isGoodSize(int r, int c) { return r >= 0 && c >= 0; }

    // Item access.
    T at(int r, int c) const { return d->table[r][c]; }
    T getAt(int r, int c) const { return d->table[r][c]; }
    const T& operator()(int r, int c) const { return d->table[r][c]; }
    const T* operator[](int r) const { return d->table[r]; }
    const T* getRow(int r) const { return d->table[r]; }
    T* const* getVectors() const { return d->table; }
    const T* getData() const { return d->block(); }
    // Skips unlink(). Use it where the storage is known to be unshared, for example after
    // refData().
    T& qRefAt(int r, int c) { return d->table[r][c]; }
    void qSetAt(int r, int c, T v) { d->table[r][c] = v; }
    // Unshares, then returns a reference into the storage. A copy made while that reference is in
    // use shares the same storage, so later writes through it reach the copy too. On a non-const
    // matrix operator() comes here even for a plain read, which can cost a full copy.
    T& refAt(int r, int c) {
        unlink();
        return d->table[r][c];
    }
    T& operator()(int r, int c) { return refAt(r, c); }
    void setAt(int r, int c, T v) { refAt(r, c) = v; }
    T* refRow(int r) {
        unlink();
        return d->table[r];
    }
    T** refVectors() {
        unlink();
        return d->table;
    }
    T* refData() {
        unlink();
        return d->block();
    }
    // The copy is built before the count drops, so a throwing allocation leaves the handles as
    // they were. Pointers and references taken before the split still point at the old storage,
    // which the other handles keep.
    void unlink() {
        if (d->references > 1) {
            MatrixDSO<T>* c = d->makeCopy();
            --d->references;
            d = c;
        }
    }
    // Hands the row table (new[], block at [0]) to the caller.
    T** drainVectors() {
        // Other handles must keep their items, so the storage is made private before it is
        // emptied. An empty matrix returns null.
        unlink();
        return d->drain();
    }

    // Rows and columns.
    Vector<T> getRowVector(int r) const { return Vector<T>(d->cols, d->table[r]); }
    Vector<T> getColVector(int c) const {
        Vector<T> v(d->rows);
        for (int r = 0; r < d->rows; ++r) v.qSetAt(r, d->table[r][c]);
        return v;
    }
    void setRow(int r, const T* src) { std::copy(src, src + d->cols, refRow(r)); }
    void setCol(int c, const T* src) {
        unlink();
        for (int r = 0; r < d->rows; ++r) d->table[r][c] = src[r];
    }
    void swapRows(int r1, int r2) {
        if (r1 == r2) return;
        unlink();
        // Items are exchanged, not row pointers: table[0] has to stay the start of the block,
        // since block() and free() take the address from there.
        std::swap_ranges(d->table[r1], d->table[r1] + d->cols, d->table[r2]);
    }
    void swapCols(int c1, int c2) {
        if (c1 == c2) return;
        unlink();
        for (int r = 0; r < d->rows; ++r) std::swap(d->table[r][c1], d->table[r][c2]);
    }
    void swap(int r1, int c1, int r2, int c2) {
        unlink();
        std::swap(d->table[r1][c1], d->table[r2][c2]);
    }

    // Filling and reshaping; a changed shape leaves the items unset.
    void setConst(T v) {
        unlink();
        fill(v);
    }
    void setIdMatrix() {
        unlink();
        fill(T(0));
        // A non-square matrix gets ones up to its shorter side: 2 x 3 becomes the rows 1 0 0 and 0
        // 1 0.
        for (int k = 0; k < maxRank(); ++k) d->table[k][k] = T(1);
    }
    // An unchanged shape keeps the items and the sharing. A new row count needs a new table, so
    // renew() replaces the whole storage object. With equal rows the block is replaced inside the
    // existing object, which other handles would notice unless unlink() came first.
    void resize(int r, int c) {
        if (r != d->rows) {
            renew(r, c);
        } else if (c != d->cols) {
            unlink();
            d->reshape(c);
        }
    }
    void resize(int r, int c, T v) {
        resize(r, c);
        setConst(v);
    }
    // Takes new storage even when the shape is the same, so the items are lost in each case.
    void uResize(int r, int c) { renew(r, c); }
    void setNofRows(int r) {
        if (r != d->rows) renew(r, d->cols);
    }
    void setNofCols(int c) {
        if (c == d->cols) return;
        unlink();
        d->reshape(c);
    }
    void nullify() { renew(0, 0); }
    void assignRow(const Vector<T>& v) {
        Vector<T> keep(v);
        renew(1, keep.nof());
        // An empty v gives a 1 x 0 matrix, which has no table and nothing to copy.
        if (d->table) std::copy(keep.getData(), keep.getData() + keep.nof(), d->block());
    }
    void assignCol(const Vector<T>& v) {
        Vector<T> keep(v);
        renew(keep.nof(), 1);
        if (d->table) std::copy(keep.getData(), keep.getData() + keep.nof(), d->block());
    }
    bool assignOuterProduct(const Vector<T>& a, const Vector<T>& b) {
        Vector<T> ka(a), kb(b);
        renew(ka.nof(), kb.nof());
        // For plain numbers, (1, 2) and (3, 4, 5) give the rows 3 4 5 and 6 8 10.
        for (int k = 0; k < ka.nof(); ++k)
            for (int l = 0; l < kb.nof(); ++l) d->table[k][l] = uvec::mul(ka[k], kb[l]);
        return true;
    }
    // Acts on the storage without unsharing. copy false: takes data (new[])
    // as the block.
    void assignData(T* data, bool copy) {
        if (copy) {
            // data must hold rows x cols items, as the current shape decides how many are read.
            if (d->table) std::copy(data, data + d->items(), d->block());
        } else {
            d->adoptBlock(data);
        }
    }

    // Arithmetic over this matrix's rows x cols.
    Matrix& operator+=(const Matrix& o) { return combine(o, uvec::add<T>); }
    Matrix& operator-=(const Matrix& o) { return combine(o, uvec::sub<T>); }
    // The temporary shares this storage at first, and combine() unshares it before writing, so
    // this matrix is not changed. The operators below that return a matrix for a scalar work the
    // same way through scale().
    Matrix operator+(const Matrix& o) const { return Matrix(*this) += o; }
    Matrix operator-(const Matrix& o) const { return Matrix(*this) -= o; }
    Matrix& operator+=(T s) { return scale(s, uvec::add<T>); }
    Matrix& operator-=(T s) { return scale(s, uvec::sub<T>); }
    Matrix& operator*=(T s) { return scale(s, uvec::mul<T>); }
    Matrix& operator/=(T s) {
        // T(...) brings the quotient back to the item type after promotion, as with short. Integer
        // items are truncated, and s must not be 0 for them.
        return scale(s, [](const T& a, const T& b) { return T(a / b); });
    }
    Matrix operator+(T s) const { return Matrix(*this) += s; }
    Matrix operator-(T s) const { return Matrix(*this) -= s; }
    Matrix operator*(T s) const { return Matrix(*this) *= s; }
    Matrix operator/(T s) const { return Matrix(*this) /= s; }
    // a.cols() must equal b.rows(), which is not checked. For plain numbers, the rows 1 2 and 3 4
    // multiplied by themselves give 7 10 and 15 22. When a has no columns, the sums stay 0.
    static Matrix mul(const Matrix& a, const Matrix& b) {
        Matrix m(a.rows(), b.cols(), T(0));
        for (int i = 0; i < a.rows(); ++i)
            for (int j = 0; j < b.cols(); ++j) {
                T s = T(0);
                for (int l = 0; l < a.cols(); ++l) s = uvec::add(s, uvec::mul(a.at(i, l), b.at(l, j)));
                m.d->table[i][j] = s;
            }
        return m;
    }
    Matrix operator*(const Matrix& b) const { return mul(*this, b); }
    // The product is complete in a new matrix before the assignment, so b may be this matrix.
    Matrix& operator*=(const Matrix& b) { return *this = mul(*this, b); }
    T trace() const {
        T s = T(0);
        for (int k = 0; k < maxRank(); ++k) s = uvec::add(s, d->table[k][k]);
        return s;
    }

    // Extremes of a row; the highest column wins ties.
    T getRowMin(int r, int& c) const {
        c = d->cols - 1;
        for (int k = d->cols - 2; k >= 0; --k)
            if (d->table[r][k] < d->table[r][c]) c = k;
        return d->table[r][c];
    }
    T getRowMax(int r, int& c) const {
        c = d->cols - 1;
        for (int k = d->cols - 2; k >= 0; --k)
            if (d->table[r][c] < d->table[r][k]) c = k;
        return d->table[r][c];
    }
    bool operator==(const Matrix& o) const {
        // 0 x 3 and 3 x 0 differ although neither has items. Equal shapes allow both blocks to be
        // walked with one index.
        if (!hasSameSize(o)) return false;
        for (int k = 0; k < nofElements(); ++k)
            if (!(d->block()[k] == o.d->block()[k])) return false;
        return true;
    }
    bool operator!=(const Matrix& o) const { return !(*this == o); }

    // Text form shaped by a bracket string of six markers (blank: none):
    // open, row open, item separator, row close, row separator, close.
    bool printTo(UOStream* stream, int width, const char* br, const char* sep, const char* rowSep) const;
    // With the defaults, the rows 1 2 and 3 4 become four lines: "(", " 1 2 |", " 3 4 " and ")".
    // fromString() uses the same markers.
    KivString toString(int width = 0, const char* br = "(   |)", const char* sep = " ",
                       const char* rowSep = "\n") const {
        UOStrStream s;
        printTo(&s, width, br, sep, rowSep);
        return s.str();
    }
    bool readFrom(UIStream* stream, const char* br);
    bool fromString(const KivString& text) {
        UIStrStream s(text);
        return readFrom(&s, "(   |)");
    }

    // Binary form: rows and cols (4 bytes each), then the items row by row.
    bool writeBinary(OBinStream* stream) const;
    bool readBinary(IBinStream* stream);

    // The storage, for inspection (reference count).
    const MatrixDSO<T>* storage() const { return d; }

private:
    void release() {
        if (d && --d->references == 0) delete d;
    }
    // The new storage is allocated before the old is released, so a throw leaves the matrix
    // intact.
    void renew(int r, int c) {
        MatrixDSO<T>* m = new MatrixDSO<T>(r, c);
        release();
        d = m;
    }
    // Does not unshare: a caller must have called unlink() or just created the storage.
    void fill(T v) {
        if (d->table) std::fill(d->block(), d->block() + d->items(), v);
    }
    // Shapes are not compared, so o needs at least as many rows and columns as this matrix.
    template <class Op>
    Matrix& combine(const Matrix& o, Op op) {
        Matrix keep(o);  // o may share this storage
        unlink();
        for (int r = 0; r < d->rows; ++r)
            for (int c = 0; c < d->cols; ++c) d->table[r][c] = op(d->table[r][c], keep.d->table[r][c]);
        return *this;
    }
    template <class Op>
    Matrix& scale(T s, Op op) {
        unlink();
        T* p = d->block();
        for (int k = 0; k < d->items(); ++k) p[k] = op(p[k], s);
        return *this;
    }

    MatrixDSO<T>* d;
};

// Treats v as a row. For plain numbers, (1, 2) times the rows 1 2 and 3 4 gives 1*1 + 2*3 = 7 and
// 1*2 + 2*4 = 10. A length mismatch empties this vector and returns false.
template <class T>
bool Vector<T>::assignMul(const Vector<T>& v, const Matrix<T>& m) {
    if (v.nof() != m.rows()) {
        nullify();
        return false;
    }
    Vector<T> src(v);  // v may be this vector
    uResize(m.cols());
    for (int k = 0; k < m.cols(); ++k) {
        T s = T(0);
        for (int l = 0; l < m.rows(); ++l) s = uvec::add(s, uvec::mul(m.at(l, k), src[l]));
        d->items[k] = s;
    }
    return true;
}

// Treats v as a column: the rows 1 2 and 3 4 times (1, 2) give 5 and 11.
template <class T>
bool Vector<T>::assignMul(const Matrix<T>& m, const Vector<T>& v) {
    if (m.cols() != v.nof()) {
        nullify();
        return false;
    }
    Vector<T> src(v);
    uResize(m.rows());
    for (int k = 0; k < m.rows(); ++k) {
        T s = T(0);
        for (int l = 0; l < m.cols(); ++l) s = uvec::add(s, uvec::mul(m.at(k, l), src[l]));
        d->items[k] = s;
    }
    return true;
}

template <class T>
bool Matrix<T>::printTo(UOStream* stream, int width, const char* br, const char* sep, const char* rowSep) const {
    if (!sep) sep = "";
    if (!rowSep) rowSep = "";
    // Steps through the string up to k, so a short one is not read beyond its terminator. Missing
    // markers count as blank.
    auto marker = [br](int k) -> char {
        if (!br) return ' ';
        for (int i = 0; i < k; ++i)
            if (!br[i]) return ' ';
        return br[k] ? br[k] : ' ';
    };
    auto piece = [stream, &marker](int k, const char* tail) {
        char m = marker(k);
        if (m != ' ') stream->write(m);
        if (tail) stream->write(tail);
    };
    piece(0, marker(0) != ' ' ? rowSep : nullptr);
    for (int r = 0; r < d->rows; ++r) {
        piece(1, sep);
        for (int c = 0; c < d->cols; ++c) {
            // Set again for each item, because building a format uses the width up.
            stream->width = width;
            uvec::writeText(stream, d->table[r][c]);
            if (c + 1 < d->cols) piece(2, sep);
            else stream->write(sep);
        }
        piece(3, nullptr);
        if (r + 1 < d->rows) piece(4, rowSep);
        else stream->write(rowSep);
    }
    piece(5, nullptr);
    return true;
}

// Rows are collected in rowsRead and stored only once the text has parsed, so a false return
// leaves the matrix as it was, although the stream has moved on. Short rows are padded: with the
// markers of fromString(), "(1 2 | 3)" gives the rows 1 2 and 3 0.
template <class T>
bool Matrix<T>::readFrom(UIStream* stream, const char* br) {
    if (!br || strlen(br) < 5) return false;
    // With only five markers this is the string's terminator.
    const char close = br[5];
    std::vector<std::vector<T>> rowsRead;
    size_t width = 0;
    char c;
    bool bracketed = false;
    if (uvec::nextNonSpace(stream, c)) {
        if (c == br[0]) bracketed = true;
        else stream->putbackSame();
    }
    while (uvec::nextNonSpace(stream, c)) {
        if (c == close) {
            if (bracketed) break;
            return false;  // would end every row without consuming anything
        }
        if (c != br[1]) stream->putbackSame();
        std::vector<T> row;
        for (;;) {
            if (!uvec::nextNonSpace(stream, c)) return false;
            if (c == br[2] && !uvec::nextNonSpace(stream, c)) return false;
            if (c == br[3]) {
                if (!uvec::nextNonSpace(stream, c)) return false;
                if (c != br[4]) stream->putbackSame();
                break;
            }
            if (c == br[4]) break;
            if (c == close) {
                // The closing marker goes back so that the outer loop meets it and ends the
                // matrix.
                stream->putbackSame();
                break;
            }
            stream->putbackSame();
            T item;
            stream->good = uvec::readText(stream, item);
            if (!stream->good) {
                if (!stream->eof) return false;
                continue;
            }
            row.push_back(item);
        }
        width = std::max(width, row.size());
        rowsRead.push_back(std::move(row));
    }
    renew(int(rowsRead.size()), int(width));
    for (size_t r = 0; r < rowsRead.size(); ++r) {
        T* dst = d->table ? d->table[r] : nullptr;
        // dst is null only if width is 0, and then this loop does not run.
        for (size_t k = 0; k < width; ++k) dst[k] = k < rowsRead[r].size() ? rowsRead[r][k] : T();
    }
    return true;
}

template <class T>
bool Matrix<T>::writeBinary(OBinStream* stream) const {
    if (!stream->write((unsigned int)d->rows) || !stream->write((unsigned int)d->cols)) return false;
    for (int k = 0; k < nofElements(); ++k)
        if (!uvec::writeBin(stream, d->block()[k])) return false;
    return true;
}

template <class T>
bool Matrix<T>::readBinary(IBinStream* stream) {
    int r, c;
    if (!stream->read(r) || !stream->read(c)) return false;
    // Every item takes at least one byte: a larger shape is corrupt data.
    if (r < 0 || c < 0 || int64_t(r) * c > stream->remaining()) return false;
    // The old items are gone from here on. If an item fails, the matrix keeps the new shape with
    // the remaining items unset.
    renew(r, c);
    for (int k = 0; k < r * c; ++k)
        if (!uvec::readBin(stream, d->block()[k])) return false;
    return true;
}

#endif
