// MatrixValue: the script value of a dense real matrix ('M'). It owns one
// FloatMatrix; arithmetic works on the value itself when it has at most one
// holder and on a deep copy otherwise. Indexing and indexed assignment take
// elements, parts of rows and columns and sub-matrices (1-based positions).
#ifndef KIV_ARRAYS_MATRIXVALUES_H
#define KIV_ARRAYS_MATRIXVALUES_H

#include <new>

#include "arrays/kivmatrix.h"
#include "values/values.h"

class RarrayValue;
template <class T>
class Matrix;

class MatrixValue : public Value {
 public:
  FloatMatrix* elements;  // owned, never shared

  // The constructors throw EOutOfMemory when the shape does not fit or
  // storage is not had; the make functions below report that instead.
  MatrixValue(int rows, int cols, unsigned int flags);
  MatrixValue(int rows, int cols, double fill, unsigned int flags);
  // The outer product: element (k, l) = a[k] . b[l]; null marks not used.
  MatrixValue(RarrayValue* a, RarrayValue* b, unsigned int flags);
  // mode 0: one row holding a; mode 1: one column.
  MatrixValue(Array<double> const& a, int mode, unsigned int flags);
  MatrixValue(FloatMatrix* adopted, unsigned int flags);
  MatrixValue(FloatMatrix const& m, unsigned int flags);
  MatrixValue(Matrix<double> const& m, unsigned int flags);
  ~MatrixValue() override;

  // The n x n identity, and rows x cols filled with `fill`; null after
  // "not enougth memory\n" when the shape does not fit.
  static MatrixValue* identity(int n);
  static MatrixValue* make(int rows, int cols, double fill = 0.0);

  int rows() const { return elements->rows; }
  int cols() const { return elements->cols; }
  double** table() const { return elements->rowPtrs; }
  // True when the matrix has element storage (rows and columns).
  bool hasElements() const { return elements->rowPtrs != nullptr; }
  // The matrix an arithmetic result goes into: this one when it has at
  // most one holder, else a deep copy (null after a message). Unless
  // `copied`, a new matrix gets no elements: the operation writes each one,
  // row by row, and the interrupt may end it between rows.
  // x + each element, or x - each element, as `add` does with a number.
  Value* scalarFirst(double x, bool subtract);
  MatrixValue* target(bool copied = true);
  // A new matrix, the transpose of this one, with its attribute list; null
  // after a message when storage is not had, and when the interrupt came.
  MatrixValue* transposed();

  // --- Overrides of Value
  Value* makeCopy() override;
  Value* makeEmpty() override;
  VType getType(int level) override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int numInd() override;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  Value* length() override;
  Value* nof(Value* v) override;
  Value* eq(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  // No reflected product: v's own mul(this) is another product (a row
  // vector times this matrix) or repeats this one's message.
  Value* _mul(Value* v) override;
  Value* append(Value* v) override;
  // One real column per matrix column, named A, B, ... (arrays/tablevalues.cpp).
  Value* asTableValue(Interpreter* in) override;
  Value* appendCol(Value* v, char const* name, char const* format) override;
  Value* power(Value* v) override;
  Value* neg() override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;
  // Text forms, in io/kivshow.cpp.
  KivString asString(char const* format, char const* delimiter) override;
  KivString asShortString(char* format) override;
  void print() override;
  int show(char const* name, char const* format, char const* delimiter, bool header) override;
  // Rows of elements, each followed by the delimiter (io/kivtextwrite.cpp).
  int write(KivOut& out, char const* name, char const* format, char const* delimiter, bool header,
            RWStyle style) override;
  KivString objInfo() override;
  char const* getTypePrefix() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_arrays.cpp
  char const* getDefFileName() override;
  char const* getDefName() override;
  Value* rangeError(int index, bool isRow) override;
  int isBinWritable() override;
  int isTextWritable() override;
  int showExtraInList() override;

  // --- Operations of matrices
  virtual int sizeRow();
  virtual int sizeCol();
  // "row index %d out of range [1:%d]\n" (without the index for -1); null.
  virtual Value* rangeRowError(int i);
  virtual Value* rangeColError(int j);
  // Column minima and maxima as a new real array; null for an empty matrix.
  virtual Value* Min();
  virtual Value* Max();
  // Every element becomes its absolute value, in this matrix itself.
  virtual Value* Abs();

  // A picture: one character of the alphabet per element, lowest to
  // highest, rows joined by "\n"; the empty text for an empty matrix.
  static Value* convertToString(MatrixValue* m, KivString const& alphabet);
  Matrix<double> asMatrix();

 private:
  // A new r x c matrix whose elements are still to be written, with a copy
  // of this one's attribute list; null after a message.
  MatrixValue* unwritten(int r, int c);
  // Indexing and assignment by the kind of the index pair.
  Value* At_item(int i, int j);
  Value* At_row(Value* first, Value* second);
  Value* At_matrix(Value* first, Value* second);
  int setAt_item(int i, int j, Value* v);
  int setAt_row(Value* first, Value* second, Value* v);
  int setAt_matrix(Value* first, Value* second, Value* v);
  Value* columnStatistic(int (*statistic)(double**, double*, int, int));
};

// The row vector r times m: one item per column of m; null after
// "Non-matching vector-matrix dimensions\n" when r's length is not m's rows.
Value* rowVectorTimesMatrix(RarrayValue* r, MatrixValue* m);

// A new matrix value, or null after "not enougth memory\n" when `build`
// throws EOutOfMemory.
template <class Build>
Value* newMatrixOrReport(Build build);

// The reporting of storage not had, shared by the builders of matrices.
Value* matrixMemoryError();

template <class Build>
Value* newMatrixOrReport(Build build) {
  try {
    return build();
  } catch (EOutOfMemory&) {
    return matrixMemoryError();
  } catch (std::bad_alloc&) {
    return matrixMemoryError();
  }
}

#endif
