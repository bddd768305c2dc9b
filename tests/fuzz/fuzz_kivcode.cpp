// Compiled-code images: every input is decoded into the session's code
// (with the magic in front when it lacks one), never run.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_session.h"
#include "frontend/kivcode.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  std::string image(reinterpret_cast<char const*>(data), size);
  if (image.compare(0, 5, "QVX10") != 0) image = std::string("QVX107") + image;
  if (image.size() > (1 << 20)) return 0;
  shell->code->read(image.data(), int(image.size()), image[5], shell->rootFolder, nullptr, false);
  return 0;
}
