// The numeric reference of the matrix tests: data/matrix_reference.txt,
// written once by data/make_matrix_reference.py with numpy. Each line is a
// key, the row and column counts and the elements as hexadecimal floats.
#ifndef KIV_TESTS_ARRAYS_MATRIX_REFERENCE_H
#define KIV_TESTS_ARRAYS_MATRIX_REFERENCE_H

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct RefMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<double> items;
  std::vector<double*> table;  // row pointers into items

  double operator()(int i, int j) const { return items[size_t(i) * cols + j]; }
  double** rowPtrs() {
    table.clear();
    for (int i = 0; i < rows; ++i) table.push_back(items.data() + size_t(i) * cols);
    return table.data();
  }
  double maxAbs() const {
    double m = 0;
    for (double x : items) m = std::fmax(m, std::fabs(x));
    return m;
  }
};

inline std::map<std::string, RefMatrix> const& matrixReference() {
  static std::map<std::string, RefMatrix> table = [] {
    std::map<std::string, RefMatrix> t;
    char const* dir = getenv("KIV_TEST_DATA");
    std::ifstream in(std::string(dir ? dir : "tests/arrays/data") + "/matrix_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key, word;
      RefMatrix m;
      words >> key >> m.rows >> m.cols;
      while (words >> word) m.items.push_back(strtod(word.c_str(), nullptr));
      t[key] = m;
    }
    return t;
  }();
  return table;
}

// A copy of one reference matrix; fails the test when it is missing.
inline RefMatrix refMatrix(std::string const& key) {
  auto const& t = matrixReference();
  auto it = t.find(key);
  // A missing or short reference ends the test (gtest reports the throw).
  if (it == t.end()) throw std::runtime_error("no reference " + key);
  RefMatrix m = it->second;
  if (int64_t(m.rows) * m.cols != int64_t(m.items.size())) throw std::runtime_error("bad reference " + key);
  return m;
}

// Every element within rel * max(|expected|) of the reference.
inline void expectNear(RefMatrix const& want, double const* const* got, int rows, int cols, double rel,
                       std::string const& what) {
  ASSERT_EQ(want.rows, rows) << what;
  ASSERT_EQ(want.cols, cols) << what;
  double scale = std::fmax(want.maxAbs(), 1e-300);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      EXPECT_LE(std::fabs(got[i][j] - want(i, j)), rel * scale) << what << " at " << i << "," << j;
}

#endif
