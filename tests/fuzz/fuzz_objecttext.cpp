// Text object files, as read all=yes reads them: one "#>" header line per
// object, naming its class, then the object's text; every object read is
// released again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_session.h"
#include "foundation/exceptions.h"
#include "io/kivread.h"

namespace {

// Every object of the file, released as it comes; the reading stops at the
// end or at the first error, as the command does.
void readAll(KivIn& input, Interpreter* in) {
  try {
    for (;;) {
      KivString name;
      bool end;
      Value* v = readTextObject(input, " \t", name, end, in);
      if (!v) return;
      v->release();
    }
  } catch (ERunFunction&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  char path[] = "/tmp/kiv-fuzz-objecttext-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    KivIn input(path, 1, true);
    if (input.fd >= 0) readAll(input, shell->interpreter);
  }
  unlink(path);
  return 0;
}
