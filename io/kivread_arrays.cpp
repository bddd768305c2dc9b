// Text readers of typed arrays, collections and matrices.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/kivmatrix.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "io/kivread.h"

namespace {

// The widest item of a logical array read from text.
const int MAX_TEXT_BITS = 32767;

// One item per line up to the end of input (or, with several objects, the
// next header); `add` takes each line. False when there was no line; a
// header without lines is an array without items.
template <class Add>
bool readLines(Value* array, KivIn& input, KivString& name, bool several, Add add) {
  KivString line;
  bool empty;
  if (!checkArrayHeader(array, input, name, line, several, nullptr, empty)) return false;
  if (empty) return true;
  do add(line);
  while (input.readString(line, several));
  return endCheck(several, line);
}

// The line the writers give a null item.
bool nullItem(KivString const& line) { return line == "null"; }

// Marks the null items once all are read, so that the mask covers the
// whole array.
void markNulls(BaseArrayValue* array, std::vector<int> const& nulls) {
  for (int i : nulls) array->setNull(i);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The numbers of a matrix line: blank-separated words beginning with a
// digit, '+', '-' or '.', and the words that are wholly a real, such as
// nan and inf; other words are labels.
void lineNumbers(KivString const& line, std::vector<double>& numbers) {
  numbers.clear();
  char const* p = line.c_str();
  for (;;) {
    while (*p && isSpace(*p)) ++p;
    if (!*p) return;
    char const* word = p;
    while (*p && !isSpace(*p)) ++p;
    KivString text(word, int(p - word));
    char* end = nullptr;
    double x = strtod(text.c_str(), &end);
    char c = *word;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || *end == '\0') numbers.push_back(x);
  }
}

bool matrixComment(KivString const& line) {
  char c = line.length() ? line[0] : 0;
  return c == '#' || c == '!' || c == '*' || c == '>';
}

// The line shapes a matrix may have: every line as long as the one before,
// one shorter (an upper triangle) or one longer (a lower triangle).
struct Shape {
  bool equal = true, shrinking = true, growing = true;
  bool follow(size_t before, size_t now) {
    equal = equal && now == before;
    shrinking = shrinking && now + 1 == before;
    growing = growing && now == before + 1;
    return equal || shrinking || growing;
  }
};

}  // namespace

bool IarrayValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  bool fits = true;
  std::vector<int> nulls;
  bool read = readLines(this, input, name, several, [this, &fits, &nulls](KivString const& line) {
    int64_t v = 0;
    if (nullItem(line))
      nulls.push_back(items->count);
    else
      fits = fits && nulFree(line, "an integer") && textToInteger(line.c_str(), 32, v);
    items->insertAt(items->count, (int32_t)v);
  });
  markNulls(this, nulls);
  return fits && read;
}

bool RarrayValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  bool fits = true;
  std::vector<int> nulls;
  bool read = readLines(this, input, name, several, [this, &fits, &nulls](KivString const& line) {
    double v = 0.0;
    if (nullItem(line))
      nulls.push_back(items->count);
    else
      fits = fits && nulFree(line, "a real") && textToReal(line.c_str(), v);
    items->insertAt(items->count, v);
  });
  markNulls(this, nulls);
  return fits && read;
}

// Each line is one item of '0' and '1' characters; a single line gives its
// characters as one-bit items.
bool LarrayValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  KivString line;
  RWStyle style = RW_DEFAULT;
  if (!checkHeader(this, input, name, line, several, &style, nullptr, true)) return false;
  clear();
  delete nullMask;
  nullMask = nullptr;
  int lines = 0;
  int bits = bitCount;
  while (line.length() > 0) {
    if (!nulFree(line, "a logical item")) return false;
    KivBitSet* set = new KivBitSet(line);
    bitSets->insertAt(bitSets->count, set);
    bits = set->size();
    ++lines;
    if (!input.readString(line, several)) break;
  }
  if (lines == 1) bits = 1;
  if (bits > MAX_TEXT_BITS) {
    kiv_wrer("logical array item of %d bits: at most %d bits can be read\n", bits, MAX_TEXT_BITS);
    clear();
    return false;
  }
  bitCount = (int16_t)bits;
  return true;
}

bool CollectionValue::fromText(Interpreter*, KivIn&, KivString&, char const*, bool, RWStyle, bool) {
  return false;
}

// Lines of numbers: a rectangle, or a triangle made symmetric.
bool MatrixValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                           bool) {
  input.dropComments = true;
  KivString line;
  if (!checkHeader(this, input, name, line, several, nullptr, nullptr, true)) return false;
  std::vector<std::vector<double>> rowsRead;
  std::vector<double> numbers;
  Shape shape;
  bool more = true;
  while (more && line.length() > 0) {
    if (!matrixComment(line)) {
      if (!nulFree(line, "a row of numbers")) return false;
      lineNumbers(line, numbers);
      if (!rowsRead.empty() && !shape.follow(rowsRead.back().size(), numbers.size())) return false;
      rowsRead.push_back(numbers);
    }
    more = input.readString(line, several);
  }
  int rowCount = (int)rowsRead.size();
  if (rowCount == 0) return false;
  size_t width = shape.shrinking ? rowsRead.front().size() : rowsRead.back().size();
  if (width == 0 || !matrixShapeFits(rowCount, (int64_t)width)) return false;
  int colCount = (int)width;
  FloatMatrix* fresh = new FloatMatrix(rowCount, colCount, true);
  for (int i = 0; i < rowCount; ++i) {
    int j = shape.shrinking ? i : 0;
    for (double x : rowsRead[i]) {
      if (j < colCount) {
        fresh->rowPtrs[i][j] = x;
        if (!shape.equal && i != j && j < rowCount && i < colCount) fresh->rowPtrs[j][i] = x;
      }
      ++j;
    }
  }
  delete elements;
  elements = fresh;
  return endCheck(several, line);
}
