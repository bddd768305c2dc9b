/*
 * Classifies paths and lists directories by wildcard. One pair of functions yields FT_ codes, from
 * a path string or from the "type" field of a class instance. The others divide a path into
 * directory and mask, test that the directory exists, and collect the entry names that match. They
 * share no state; the listing takes its directory and mask as separate arguments.
 */
#include "io/kivfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "arrays/sarrayvalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "objects/preferences.h"
#include "objects/classvalues.h"

// The three stream names are compared before stat, so a file called "stdin" in the current
// directory still counts as the stream.
int getFileType(char const* path) {
  if (!path) return FT_UNKNOWN;
  if (std::strcmp(path, "stdin") == 0) return FT_STDIN;
  if (std::strcmp(path, "stdout") == 0) return FT_STDOUT;
  if (std::strcmp(path, "stderr") == 0) return FT_STDERR;
  struct stat st;
  if (stat(path, &st) != 0) return FT_UNKNOWN;
  if (S_ISREG(st.st_mode)) return FT_FILE;
  if (S_ISDIR(st.st_mode)) return FT_DIRECTORY;
  if (S_ISLNK(st.st_mode)) return FT_LINK;
  if (S_ISCHR(st.st_mode)) return FT_CHARDEVICE;
  if (S_ISFIFO(st.st_mode)) return FT_FIFO;
  return FT_UNKNOWN;
}

int get_filetype(Value* instance) {
  if (!instance || !instance->isClassInstance()) return FT_UNKNOWN;
  Value* t = static_cast<ClassInstanceValue*>(instance)->getAt("type");
  if (!t) return FT_UNKNOWN;
  // The preference's index is returned directly as the FT_ code, so the order of its choices must
  // agree with those constants.
  if (t->isPreferenceInstance()) return static_cast<PreferenceInstanceValue*>(t)->chosen;
  if (t->type == 'p') return static_cast<PreferenceValue*>(t)->defaultIndex;
  return FT_UNKNOWN;
}

bool isMask(char const* name) {
  for (char const* p = name; p && *p; ++p) {
    if (*p == '*' || *p == '?') return true;
    if (*p == '[') return std::strchr(p + 1, ']') != nullptr;
  }
  return false;
}

bool splitDirWithMask(KivString path, KivString& dir, KivString& mask) {
  dir = "";
  mask = "";
  int n = path.length();
  if (n == 0) return false;
  KivString last = getName(path);
  mask = last;
  int k = last.length();
  // A trailing slash: "/tmp/" gives "/tmp" and "*", while "/" alone stays whole.
  if (k == 0) {
    dir = n == 1 ? path : path.at(0, n - 1);
    mask = "*";
  } else if (k == n) {
    if (isMask(last.c_str())) {
      dir = ".";
    } else {
      dir = path;
      mask = "*";
    }
  } else if (k == n - 1) {
    if (isMask(last.c_str())) {
      dir = path.at(0, 1);
    } else {
      dir = path;
      mask = "*";
    }
  } else if (isMask(last.c_str())) {
    dir = path.at(0, n - k - 1);
  } else {
    dir = path;
    mask = "*";
  }
  return true;
}

bool isDirWithMask(KivString path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  KivString dir, mask;
  if (!splitDirWithMask(path, dir, mask) || stat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

Value* ReadDirectory(KivString dir, KivString mask, Interpreter*) {
  KivString open = dir.length() == 1 ? dir : dir + "/";
  DIR* d = opendir(open.c_str());
  if (!d) {
    kiv_wrer("dir not found");
    return nullptr;
  }
  auto* list = new StringArray(0);
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (check_wldcard(e->d_name, mask.c_str())) list->insertAt(list->count, KivString(e->d_name));
  }
  closedir(d);
  return new SarrayValue(list, nullptr, VF_DEFAULT);
}
