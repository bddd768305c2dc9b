// Worksheets in the BIFF2 format, as read table excel reads them.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "arrays/tablevalues.h"
#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzzSession();
  char path[] = "/tmp/kiv-fuzz-excel-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    auto* table = new TableValue();
    table->incRef();
    table->fromExcel("", path);
    table->release();
  }
  unlink(path);
  return 0;
}
