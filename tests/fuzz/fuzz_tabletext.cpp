// Tables, matrices and arrays read from text. The first byte chooses the
// reading: bits 0-1 the layout (delimited, by expression, csv, data), bit 2
// names first, bit 3 several objects, bits 4-5 the value read (table,
// matrix, logical array, integer array); the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/tablevalues.h"
#include "fuzz_session.h"
#include "foundation/exceptions.h"

namespace {

Value* valueFor(int kind) {
  switch (kind) {
    case 1: return new MatrixValue(1, 1, 0.0, VF_DEFAULT);
    case 2: return new LarrayValue((short)1);
    case 3: return new IarrayValue(static_cast<int const*>(nullptr), 0);
    default: return new TableValue();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  KIVShell* shell = fuzzSession();
  char path[] = "/tmp/kiv-fuzz-tabletext-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool written = write(fd, data + 1, size - 1) == static_cast<ssize_t>(size - 1);
  close(fd);
  if (written) {
    int mode = data[0];
    int layout = mode & 3;
    RWStyle style = layout == 2 ? RW_CSV : (layout == 3 ? RW_DATA : RW_DEFAULT);
    Value* v = valueFor((mode >> 4) & 3)->incRef();
    KivIn input(path, 1, false);
    KivString name;
    try {
      if (layout == 1)
        v->fromTextReg(shell->interpreter, input, name, " *[;,] *", mode & 8, style, mode & 4);
      else
        v->fromText(shell->interpreter, input, name, " \t", mode & 8, style, mode & 4);
    } catch (ERunFunction&) {
    } catch (ERegexError&) {
    }
    v->release();
  }
  unlink(path);
  return 0;
}
