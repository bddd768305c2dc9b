// Date formats: the first line is the format, the rest a date to read with it.
#include <cstdint>
#include <cstring>

#include "foundation/kivstring.h"
#include "values/date_misc.h"

// Splits the input at its first newline, parses the format into items, and uses the same items
// first to print a default date and then to read the text.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  char const* bytes = reinterpret_cast<char const*>(data);
  char const* newline = static_cast<char const*>(memchr(bytes, '\n', size));
  int formatLength = newline ? static_cast<int>(newline - bytes) : static_cast<int>(size);
  KivString format(bytes, formatLength);
  // The newline belongs to neither part: 10 bytes with it at index 4 give a format of 4 and a text
  // of 5.
  KivString text = newline ? KivString(newline + 1, static_cast<int>(size) - formatLength - 1)
                           : KivString("");
  TDateFormatItem items[MAX_DATE_FORMAT_ITEMS];
  int count = 0;
  parse_date_format(items, count, format.c_str());
  char out[256];
  date_to_string(Tdatetime(), out, sizeof out, items, count);
  Tdatetime date;
  string_to_date_by_format(text.c_str(), &date, items, count);
  return 0;
}
