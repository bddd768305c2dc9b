// The part of the session the registry and the classes make: the root list
// and folders, the class lookups, the session's interpreter as the objects
// pass it on, and the automatic conversions through the class table.
#ifndef KIV_OBJECTS_OBJECTSESSION_H
#define KIV_OBJECTS_OBJECTSESSION_H

#include <cstdint>

#include "values/valuesession.h"

class FolderValue;
class IndexedKivObjects;
class KivObjectValue;
class StringArray;
class TCollection;

// Life-cycle states of a session.
enum ShellState { SHELL_BUILDING = 0, SHELL_READY = 1, SHELL_PEER_GONE = 4, SHELL_DESTROYING = 6 };

class ObjectSession : public ValueSession {
 public:
  int state = SHELL_BUILDING;
  Interpreter* interpreter = nullptr;  // the session's own, owned by the session

  // The registry: the root list and folder (made at start, never changed),
  // the current folder, the insertion mark (13 while the session is built,
  // 5 while the vocabulary is registered, 0 afterwards) and the unnamed
  // object that listings skip.
  IndexedKivObjects* rootList = nullptr;
  FolderValue* rootFolder = nullptr;
  FolderValue* currentFolder = nullptr;
  uint16_t insertMark = 0;
  KivObjectValue* emptyObject = nullptr;

  ClassValue* getClassByName(char const* name) const;
  ClassValue* getClassByShortName(char const* prefix) const;

  void setShellState(int s) { state = s; }
  int getShellState() const { return state; }

  // The parameters and locals of the running script functions, innermost
  // first; the caller deletes the collection, not the variables.
  TCollection* LocalList();

  // For each pattern, an alias in `to` of every matching object of `from`.
  void import_symbols(StringArray const& patterns, FolderValue* from, FolderValue* to);
  // Reads a module into the root list unless it is there; 0 after reporting.
  int readModule(char const* name);
  // The current choice of the setting error.action; "none" without it.
  KivString errorAction();

  // Compiles without running. session/ fills it: compiling needs the
  // session's compiler and code array.
  virtual int compileBuffer(char const* name, char const* text, bool reportLoaded) = 0;
};

// The running session's registry part; kept in step with Current_Shell.
extern ObjectSession* Current_ObjectSession;

// `value` converted to the type `type`, or null (the caller reports).
Value* ConvertValue(Value* value, VType type, Interpreter* in);
// Fills the table of automatic conversions at process start.
void InitAutoConvertors();
int autoConvertorCount();

#endif
