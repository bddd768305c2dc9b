// Texts of the SQL benchmarks.
#ifndef KIV_BENCH_SQLTEXTS_H
#define KIV_BENCH_SQLTEXTS_H

#include <cstdint>
#include <string>

#include "db/db_int.h"

// "a\a\..." of `length` bytes.
inline std::string backslashed(int64_t length) {
  std::string text;
  text.reserve(size_t(length));
  while (int64_t(text.size()) < length) text += text.size() % 2 ? '\\' : 'a';
  return text;
}

// The parameter `$v` holding `value` as a text.
inline TParam textParam(std::string const& value) {
  TParam param;
  param.kind = ftString;
  param.name = KivString("v");
  param.text = KivString(value.data(), int(value.size()));
  return param;
}

#endif
