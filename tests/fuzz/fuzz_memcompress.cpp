// Packed texts of the item-array compressor. The first byte gives the item
// size (1 to 8), the next two the item count (1 to 4096); the rest is the
// packed text. What decodes must pack and unpack to the same items.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/memcompress.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 3) return 0;
  unsigned itemSize = data[0] % 8 + 1;
  int count = (data[1] | data[2] << 8) % 4096 + 1;
  unsigned stride = itemSize + (data[0] >> 7);  // sometimes a gap between items
  std::vector<unsigned char> out(size_t(count) * stride);
  if (!MemCompress::decompress(data + 3, count, out.data(), itemSize, stride, 1, unsigned(size - 3), nullptr))
    return 0;
  KivString packed = MemCompress::compress(count, out.data(), itemSize, stride, 1);
  if (packed.isNull()) abort();
  std::vector<unsigned char> back(out.size());
  if (!MemCompress::decompress(packed, count, back.data(), itemSize, stride, 1)) abort();
  for (int i = 0; i < count; ++i)
    if (memcmp(&out[size_t(i) * stride], &back[size_t(i) * stride], itemSize) != 0) abort();
  return 0;
}
