// File types and directory masks: the classification of a path into the
// file type index of the class `file`, wildcard masks and the listing of
// the directory entries that match one.
#ifndef KIV_IO_KIVFILE_H
#define KIV_IO_KIVFILE_H

#include "foundation/kivstring.h"
#include "values/values.h"

// File type index, as held by the field `type` of a file instance.
enum FileTypeIndex {
  FT_UNKNOWN = 0,
  FT_FILE = 1,
  FT_DIRECTORY = 2,
  FT_LINK = 3,
  FT_CHARDEVICE = 4,
  FT_FIFO = 5,
  FT_STDIN = 6,
  FT_STDOUT = 7,
  FT_STDERR = 8
};

// The index of a path; "stdin", "stdout" and "stderr" name the standard
// streams. Links are followed; a path that cannot be examined is 0.
int getFileType(char const* path);
// The index held by the field `type` of a file instance; 0 without one.
int get_filetype(Value* instance);
// Whether a name holds wildcard characters ('*', '?', or '[' closed later).
bool isMask(char const* name);
// Splits a path into a directory and a mask ("*" when the last component is
// no mask); false only for an empty path.
bool splitDirWithMask(KivString path, KivString& dir, KivString& mask);
// Whether the path is a directory, or a directory followed by a mask.
bool isDirWithMask(KivString path);
// A new string array of the entries of the directory that match the mask
// ("." and ".." never), or null after "dir not found".
Value* ReadDirectory(KivString dir, KivString mask, Interpreter* in);

#endif
