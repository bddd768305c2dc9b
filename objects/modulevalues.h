// Loadable modules: shared libraries that add functions and classes to a
// session through the record they export, and the registry object that
// stands for a loaded one.
#ifndef KIV_OBJECTS_MODULEVALUES_H
#define KIV_OBJECTS_MODULEVALUES_H

#include "values/variablevalues.h"

class IndexedKivObjects;
class KIVShell;

// The record a module exports under the data symbol "InitModuleStruct":
// its name and its start function, called with the session.
extern "C" {
struct KivModuleRecord {
  char const* name;
  bool (*init)(KIVShell* shell);
};
}

// The running session as a module's start receives it. session/ defines
// it: the record names the session object.
KIVShell* moduleSession();

// Completes a module file name in place: ".so" when the last component
// has no '.', "./" in front of a bare name whose file exists here.
void checkModuleName(KivString& name);

class ModuleValue : public KivObjectValue {
 public:
  KivString fileName;          // as given
  void* handle;                // from dlopen; null while closed
  int moduleIndex;             // -1 until read, then its number in the process
  IndexedKivObjects* objects;  // recorded only

  ModuleValue(char const* name, char const* fileName, IndexedKivObjects* objects);
  ModuleValue(char const* name, char const* fileName, void* handle, IndexedKivObjects* objects);
  ~ModuleValue() override;

  KivString asString(char const* format, char const* second) override;

  // Opens a library by a module name, also with "lib" in front of a bare
  // name; null after reporting the loader's error.
  static void* tryOpen(KivString const& name);
  static void closeHandle(void* handle);
  // The module's record, the library opened first when needed; null
  // after reporting.
  KivModuleRecord* smartOpen();
  // Opens the module, takes its name and number and runs its start.
  bool readModule();
};

// Modules read in this process so far; numbers are never reused.
extern int cur_module_index;

#endif
