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

// The line breaks ("\n", "\r\n" or "\r") that end the `n` bytes, up to
// `most`.
int breaksAtEnd(char const* bytes, int n, int most) {
  int count = 0;
  while (n > 0 && count < most) {
    if (bytes[n - 1] == '\n') {
      --n;
      if (n > 0 && bytes[n - 1] == '\r') --n;
    } else if (bytes[n - 1] == '\r') {
      --n;
    } else {
      break;
    }
    ++count;
  }
  return count;
}

}  // namespace

bool beginAppendOnNewLine(int fd, char const* lineBreak, int breaks) {
  int64_t size = regularFileSize(fd);
  if (size <= 0) return true;
  char tail[8];
  int n = size < int64_t(sizeof tail) ? int(size) : int(sizeof tail);
  if (pread(fd, tail, size_t(n), off_t(size - n)) != n) return true;
  size_t length = strlen(lineBreak);
  for (int owed = breaks - breaksAtEnd(tail, n, breaks); owed > 0; --owed)
    if (write(fd, lineBreak, length) != ssize_t(length)) return false;
  return true;
}
