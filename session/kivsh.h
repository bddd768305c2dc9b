// The session object: the class table, the interpreter, and the process
// start and end of the value model.
#ifndef KIV_SESSION_KIVSH_H
#define KIV_SESSION_KIVSH_H

#include "values/date_misc.h"
#include "values/values.h"

class FolderValue;
class IndexedKivObjects;
class KivObjectValue;
class TCollection;

class KIVShell {
 public:
  ClassValue** classes;      // MAX_CLASSES slots indexed by type code, each held once
  Interpreter* interpreter;  // owned
  // The date class's "format" parsed once: dates read from and written as
  // text without a format of their own use it.
  TDateFormatItem dateFormat[MAX_DATE_FORMAT_ITEMS];
  int dateFormatCount;

  // The registry: the root list and folder (made at start, never changed),
  // the current folder, the insertion mark (13 while the session is built,
  // 5 while the vocabulary is registered, 0 afterwards) and the unnamed
  // object that listings skip.
  IndexedKivObjects* rootList = nullptr;
  FolderValue* rootFolder = nullptr;
  FolderValue* currentFolder = nullptr;
  uint16_t insertMark = 0;
  KivObjectValue* emptyObject = nullptr;

  // Makes the class table and the interpreter; the session and its
  // interpreter become the process's current ones.
  KIVShell();
  ~KIVShell();
  KIVShell(KIVShell const&) = delete;
  KIVShell& operator=(KIVShell const&) = delete;

  // The parameters and locals of the running script functions, innermost
  // first; the caller deletes the collection, not the variables.
  TCollection* LocalList();

  // The class registered under a code, or null.
  ClassValue* classAt(VType code) const;

  // The text of the option "format" of the class of `type`; a null string
  // when the class has none.
  KivString getClassFormat(VType type) const;

  // Parses a new "format" of the date class into dateFormat.
  void setDateFormat(char const* format);
};

// The running session.
extern KIVShell* Current_Shell;

// Process start, before the first session: the shared logical values and
// the conversion table. Process end: the shared values go.
void KivInit();
void KivDone();

#endif
