// Texts of the SQL benchmarks.
#ifndef KIV_BENCH_SQLTEXTS_H
#define KIV_BENCH_SQLTEXTS_H

#include <cstdint>
#include <string>

// "a\a\..." of `length` bytes.
inline std::string backslashed(int64_t length) {
  std::string text;
  text.reserve(size_t(length));
  while (int64_t(text.size()) < length) text += text.size() % 2 ? '\\' : 'a';
  return text;
}

#endif
