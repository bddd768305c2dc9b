// A loadable module for the tests: its start defines _KIVTESTMOD_ and the
// variable testModuleAnswer = 42 in the session that loads it.
#include "objects/kivobjects.h"
#include "objects/modulevalues.h"
#include "session/kivsh.h"
#include "values/intvalues.h"

static bool startTestModule(KIVShell* shell) {
  if (!shell || !shell->rootList) return false;
  shell->rootList->add_define(KivString("_KIVTESTMOD_"), KivString("1"));
  shell->rootList->addVariable("testModuleAnswer", shell->interpreter, new IntValue(42));
  return true;
}

extern "C" {
KivModuleRecord InitModuleStruct = {"kivtestmod", startTestModule};
}
