#include "session/kivsh.h"

#include "foundation/collect.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "objects/classvalues.h"
#include "values/logvalues.h"

KIVShell* Current_Shell = nullptr;

KIVShell::KIVShell() : classes(new ClassValue*[MAX_CLASSES]()), interpreter(nullptr), dateFormatCount(0) {
  setDateFormat(DEFAULT_DATE_FORMAT);
  interpreter = new Interpreter(this);
  Current_Shell = this;
  Current_Interpreter = interpreter;
  makeRegistry(this);
}

// Values held by the classes go while the interpreter's pools still exist.
KIVShell::~KIVShell() {
  freeRegistry(this);
  for (int code = 0; code < MAX_CLASSES; ++code) {
    ClassValue* cls = classes[code];
    classes[code] = nullptr;
    releaseValue(cls);
  }
  delete[] classes;
  delete interpreter;
  if (Current_Shell == this) Current_Shell = nullptr;
}

void KIVShell::setDateFormat(char const* format) { parse_date_format(dateFormat, dateFormatCount, format); }

// No script function runs yet: no locals.
TCollection* KIVShell::LocalList() { return new TCollection(10, 5); }

ClassValue* KIVShell::classAt(VType code) const {
  return (code >= 0 && code < MAX_CLASSES) ? classes[code] : nullptr;
}

KivString KIVShell::getClassFormat(VType type) const {
  ClassValue* cls = classAt(type);
  return cls ? cls->getFormat() : KivString::null;
}

void KivInit() {
  makeSharedLogicals();
  InitConvertTable();
}

void KivDone() { freeSharedLogicals(); }
