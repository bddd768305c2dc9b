// Texts the Oracle driver reads: statement text with parameter markers,
// and column values as the client layer leaves them in the driver's
// receiving buffers (decimal text of a NUMBER(38), a 7-byte date, a
// string with its returned length).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/oracle.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string sql(reinterpret_cast<char const*>(data), size);
  std::string text;
  std::vector<OracleMarker> markers;
  oracle_placeholders(sql.c_str(), text, markers);

  OracleDefines defines;
  FieldType const kinds[] = {ftInt64, ftDateTime, ftString, ftRaw};
  int32_t const sizes[] = {ORACLE_NUMBER_TEXT, 8, 16, 16};
  for (int k = 0; k < 4; ++k) {
    auto* buffer = new char[size_t(sizes[k])]();
    std::memcpy(buffer, data, size < size_t(sizes[k]) ? size : size_t(sizes[k]));
    defines.buffers[k] = buffer;
    defines.kinds[k] = kinds[k];
    defines.sizes[k] = sizes[k];
    defines.lengths[k] = uint16_t(size > 1 ? data[0] | data[1] << 8 : size);
    defines.count = k + 1;
  }
  volatile int64_t n = defines.int64At(0);
  volatile int year = defines.dateAt(1).year;
  volatile int a = defines.byteCount(2) + defines.byteCount(3);
  (void)n, (void)year, (void)a;
  return 0;
}
