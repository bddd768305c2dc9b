// Archives of named values: the header, the directory and every packet.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_session.h"
#include "io/kivbinio.h"

// Writes the input to a temporary file, opens that as an archive and reads back each entry by its
// name.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  char path[] = "/tmp/kiv-fuzz-archive-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  bool written = write(fd, data, size) == static_cast<ssize_t>(size);
  close(fd);
  if (written) {
    KivBinaryFile archive(path, KVB_READ, shell->interpreter);
    if (archive.descriptor >= 0)
      for (int i = 0; i < archive.count(); ++i)
        if (Value* v = archive.readObject(archive.entryAt(i)->name)) {
          // The reference taken here is given back at once, so the loop keeps no object past its
          // turn.
          v->incRef();
          v->release();
        }
  }
  unlink(path);
  return 0;
}
