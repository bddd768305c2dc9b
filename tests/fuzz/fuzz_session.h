// The one session that the fuzz targets run their input in, built on first
// use; everything it prints is dropped.
#ifndef KIV_TESTS_FUZZ_SESSION_H
#define KIV_TESTS_FUZZ_SESSION_H

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "session/kivsh.h"

inline int dropOutput(int, void const*, int length) { return length; }

inline KIVShell* fuzzSession() {
  static KIVShell* shell = nullptr;
  if (!shell) {
    KivInit();
    char program[] = "kiv";
    char batch[] = "-n";
    char* argv[] = {program, batch, nullptr};
    shell = new KIVShell(2, argv, true, true, true);
    kivout.writeRoutine = dropOutput;
  }
  QuitShell = false;
  shell->interpreter->aborted = false;
  return shell;
}

#endif
