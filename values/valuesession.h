// The part of the session the values read: the class table and the
// session's parsed date format. The session object (session/kivsh.h) is
// built on it through the parts of the layers between.
#ifndef KIV_VALUES_VALUESESSION_H
#define KIV_VALUES_VALUESESSION_H

#include "values/date_misc.h"
#include "values/values.h"

class FolderValue;
class IndexedKivObjects;

// Made only as a part of the session object.
class ValueSession {
 public:
  ClassValue** classes = nullptr;  // MAX_CLASSES slots indexed by type code, each held once
  // The date class's "format" parsed once: dates read from and written as
  // text without a format of their own use it.
  TDateFormatItem dateFormat[MAX_DATE_FORMAT_ITEMS];
  int dateFormatCount = 0;

  // The class registered under a code, or null.
  ClassValue* classAt(VType code) const {
    return (code >= 0 && code < MAX_CLASSES) ? classes[code] : nullptr;
  }
  // The text of the option "format" of the class of `type`; a null string
  // when the class has none. Defined in objects/: a class's options are objects.
  KivString getClassFormat(VType type) const;
  // Parses a new "format" of the date class into dateFormat.
  void setDateFormat(char const* format);

 protected:
  ValueSession() = default;
  ~ValueSession() = default;
};

// The running session's value part; kept in step with Current_Shell.
extern ValueSession* Current_ValueSession;

// The session of `in`, else (when `orCurrent`) the running one; null
// without a session. Defined in interpreter/: the interpreter holds its
// session.
ValueSession* valueSessionOf(Interpreter* in, bool orCurrent = true);

// The root list and the current folder of a session's registry; null
// without a session. Defined in objects/: the registry is objects.
IndexedKivObjects* rootListOf(ValueSession* session);
FolderValue* currentFolderOf(ValueSession* session);

#endif
