#include "foundation/fileends.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int64_t regularFileSize(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

namespace {

// The line breaks ("\n" or "\r\n") that end the `n` bytes, up to `most`.
// A lone carriage return ends no line: the readers split at line feeds.
int breaksAtEnd(char const* bytes, int n, int most) {
  int count = 0;
  while (n > 0 && count < most && bytes[n - 1] == '\n') {
    --n;
    if (n > 0 && bytes[n - 1] == '\r') --n;
    ++count;
  }
  return count;
}

bool writeAll(int fd, char const* bytes) {
  size_t length = strlen(bytes);
  return write(fd, bytes, length) == ssize_t(length);
}

}  // namespace

bool beginAppendOnNewLine(int fd, char const* lineBreak, int breaks) {
  int64_t size = regularFileSize(fd);
  if (size <= 0 || breaks <= 0) return true;
  char tail[9];  // the last bytes, and room for a line feed after them
  int n = size < 8 ? int(size) : 8;
  if (pread(fd, tail, size_t(n), off_t(size - n)) != n) return true;
  // A carriage return at the end becomes a line break with its line feed,
  // which suits files of either kind of line break.
  if (tail[n - 1] == '\r') {
    if (!writeAll(fd, "\n")) return false;
    tail[n++] = '\n';
  }
  for (int owed = breaks - breaksAtEnd(tail, n, breaks); owed > 0; --owed)
    if (!writeAll(fd, lineBreak)) return false;
  return true;
}
