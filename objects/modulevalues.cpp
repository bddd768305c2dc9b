/*
 * Loads shared libraries as modules: completes the name, opens the library, finds its exported
 * record and calls the start function in it. readModule drives this path through smartOpen and
 * tryOpen. The object keeps the library handle until its destructor, or a missing record, closes
 * it. A module takes its number from a process-wide counter before its start runs, so a failed
 * start uses up a number too.
 */
#include "objects/modulevalues.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "foundation/kivio.h"

int cur_module_index = 0;

namespace {

const char* const RECORD_SYMBOL = "InitModuleStruct";

bool regularFile(char const* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void* openLibrary(KivString const& path) {
  // Binding everything now: a missing symbol fails the load instead of
  // ending the session at its first use.
  void* h = dlopen(path.c_str(), RTLD_NOW);
  return h;
}

void reportLoader() {
  // dlerror clears the message as it returns it, so it is called once and the result kept.
  char const* reason = dlerror();
  kiv_wrer("%s\n", reason ? reason : "unknown loader error");
}

}  // namespace

void checkModuleName(KivString& name) {
  char const* text = name.c_str();
  char const* slash = strrchr(text, '/');
  char const* last = slash ? slash + 1 : text;
  // Dots in directories do not count: "dir.d/abc" becomes "dir.d/abc.so", while "abc.1" stays as
  // it is.
  if (!strchr(last, '.')) name += ".so";
  // dlopen searches the library path for a name without '/', and would not look here by itself.
  if (!strchr(name.c_str(), '/') && regularFile(name.c_str())) name = KivString("./") + name;
}

ModuleValue::ModuleValue(char const* n, char const* file, IndexedKivObjects* list)
    : KivObjectValue(KivString(n ? n : ""), 'u', VF_DEFAULT),
      fileName(file ? file : ""),
      handle(nullptr),
      moduleIndex(-1),
      objects(list) {}

ModuleValue::ModuleValue(char const* n, char const* file, void* h, IndexedKivObjects* list)
    : ModuleValue(n, file, list) {
  handle = h;
}

ModuleValue::~ModuleValue() {
  if (handle) dlclose(handle);
  handle = nullptr;
}

KivString ModuleValue::asString(char const*, char const*) { return name; }

void ModuleValue::closeHandle(void* h) {
  if (h) dlclose(h);
}

void* ModuleValue::tryOpen(KivString const& given) {
  if (!given.length() || given.length() > PATH_MAX) {
    kiv_wrer("wrong module name '%s'\n", given.c_str());
    return nullptr;
  }
  KivString name = given;
  checkModuleName(name);
  if (strchr(name.c_str(), '/')) {
    // A path names a file: only a regular one may load.
    if (!regularFile(name.c_str())) {
      kiv_wrer("%s: not a regular file\n", name.c_str());
      return nullptr;
    }
    void* h = openLibrary(name);
    if (!h) reportLoader();
    return h;
  }
  if (void* h = openLibrary(name)) return h;
  // Discards the message of the first attempt, so a later report concerns the "lib" name.
  dlerror();
  void* h = openLibrary(KivString("lib") + name);
  if (!h) reportLoader();
  return h;
}

KivModuleRecord* ModuleValue::smartOpen() {
  if (!handle) {
    handle = tryOpen(fileName);
    if (!handle) {
      kiv_wrer("can not open module '%s'\n", fileName.c_str());
      return nullptr;
    }
  }
  void* record = dlsym(handle, RECORD_SYMBOL);
  if (record) return static_cast<KivModuleRecord*>(record);
  dlclose(handle);
  // The null keeps the destructor from closing the library twice and lets a later call open it
  // again.
  handle = nullptr;
  kiv_wrer("cannot find external '%s'\n", RECORD_SYMBOL);
  return nullptr;
}

bool ModuleValue::readModule() {
  KivModuleRecord* record = smartOpen();
  if (!record) return false;
  name = record->name ? record->name : "";
  moduleIndex = cur_module_index++;
  if (record->init && record->init(moduleSession())) return true;
  kiv_wrer("error while loading module '%s'\n", name.c_str());
  return false;
}
