// The size and the end of files open on a descriptor: what readers and
// appending writers look at before they touch a file's bytes.
#ifndef KIV_FOUNDATION_FILEENDS_H
#define KIV_FOUNDATION_FILEENDS_H

#include <cstdint>

// The size of the regular file open on `fd`; -1 for a pipe, a terminal or
// a descriptor that is not open.
int64_t regularFileSize(int fd);

// Before text is appended to the file open on `fd` (for reading too): a
// file that holds bytes gets `lineBreak` until it ends in `breaks` line
// breaks, so that the text begins a line of its own (1), or a record after
// a blank line (2); none is owed for 0. A carriage return at the end is
// first given its line feed. A file whose end can not be read gets nothing.
// False when a write failed.
bool beginAppendOnNewLine(int fd, char const* lineBreak, int breaks);

#endif
