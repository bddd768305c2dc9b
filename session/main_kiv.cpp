// The interactive interpreter: kiv [options] [script [arguments]].
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "session/exceptions.h"
#include "session/kivsh.h"

int main(int argc, char** argv) {
  KivInit();
  set_kiv_interrupt_handlers();
  auto* shell = new KIVShell(argc, argv, true, true, false);
  if (!shell->startup(true, false) && !QuitShell) shell->promptMode(true);
  int status = shell->exitValue;
  if (status == 0 && reportedErrors() > 0) status = 1;  // an error was reported
  delete shell;
  kivout.flush();
  KivDone();
  return status;
}
