// Compressed input: gzip, zip, pack, compress and LZH files, as reading a
// file unpacks them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_session.h"
#include "io/kivgzip.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  char path[] = "/tmp/kiv-fuzz-unzip-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    KivString copy;
    int got = checkUnzip(path, fd, copy, shell->interpreter);
    if (got >= 0) close(got);
    if (!copy.empty()) unlink(copy.c_str());
  } else {
    close(fd);
  }
  unlink(path);
  return 0;
}
