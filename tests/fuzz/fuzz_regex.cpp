// Regular expressions: the first line is the pattern, the rest the text.
#include <cstdint>
#include <cstring>

#include "foundation/kivregex.h"
#include "foundation/kivstring.h"

// Compiles the pattern once and uses it on the text twice, to match and to replace.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  char const* bytes = reinterpret_cast<char const*>(data);
  char const* newline = static_cast<char const*>(memchr(bytes, '\n', size));
  int patternLength = newline ? static_cast<int>(newline - bytes) : static_cast<int>(size);
  KivString text = newline ? KivString(newline + 1, static_cast<int>(size) - patternLength - 1)
                           : KivString("");
  KivRegex re(bytes, patternLength, true);
  int start = 0, length = 0, wholeStart = 0, wholeLength = 0, error = 0;
  // The length is passed too, since a NUL inside the text would end it early.
  re.match(text.c_str(), start, length, wholeStart, wholeLength, error, text.length());
  // Cleared so that the replacement does not start with an error left by the match.
  error = 0;
  re.replace(text, "<\\0>", error, true);
  return 0;
}
