// Texts the SQLite back end of the Oracle client layer reads from a
// database file: a declared column type and a stored date.
#include <cstdint>
#include <string>

#ifdef KIV_ORACLE_SQLITE
#include "db/db_int_o_lite.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
#ifdef KIV_ORACLE_SQLITE
  std::string text(reinterpret_cast<char const*>(data), size);
  uint16_t type = 0;
  int16_t precision = 0;
  liteDeclaredType(text.c_str(), &type, &precision);
  uint8_t date[7];
  liteParseDate(text.data(), text.size(), date);
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
