// The interactive interpreter: kiv [options] [script [arguments]].
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "foundation/exceptions.h"
#include "session/kivsh.h"

int main(int argc, char** argv) {
  KivInit();
  set_kiv_interrupt_handlers();
  auto* shell = new KIVShell(argc, argv, true, true, false);
  bool ran = shell->startup(true, false);
  // A script, text or standard input that reported an error fails; what is
  // typed at the prompt is answered there and leaves the status alone.
  int scriptErrors = reportedErrors();
  if (!ran && !QuitShell) shell->promptMode(true);
  int status = shell->exitValue;
  if (status == 0 && scriptErrors > 0) status = 1;
  delete shell;
  kivout.flush();
  KivDone();
  return status;
}
