// kivcompile SCRIPT OUTPUT: compiles a script as `kiv SCRIPT` would, in a
// session of its own, and writes the session's code as a compiled-code
// file with source names and positions. What the compilation printed goes
// to the standard output, as it would before the script ran. Exit status:
// 0 written, 2 the script does not compile, 1 anything else.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/kivio.h"
#include "frontend/compilesession.h"
#include "frontend/kivcode.h"
#include "frontend/parser.h"
#include "session/kivsh.h"

namespace {

bool readText(char const* path, std::string& text) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivcompile SCRIPT OUTPUT\n");
    return 1;
  }
  std::string text;
  if (!readText(argv[1], text)) {
    std::fprintf(stderr, "kivcompile: can not read '%s'\n", argv[1]);
    return 1;
  }
  KivInit();
  char* args[] = {const_cast<char*>("kiv"), const_cast<char*>("-n")};
  auto* shell = new KIVShell(2, args, true, true, false);
  shell->flags |= SH_POSITIONS;
  int status = 0;
  if (shell->compileBuffer(argv[1], text.c_str(), false) != 0) status = 2;
  else if (shell->code->write(argv[2], shell->interpreter) <= 0) status = 1;
  kivout.flush();
  delete shell;
  KivDone();
  return status;
}
