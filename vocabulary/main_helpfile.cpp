// Writes the help file man/kiv.htm from the registry of a new session: one
// section per function, command and class, opened by the anchor
// name="NAME" that `help NAME` looks for and ended by <hr>.
#include <cstdio>
#include <string>

#include "foundation/kivio.h"
#include "objects/buildfunctions.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"

namespace {

char const* kindOf(VType t) {
  switch (t) {
  case 'f': return "function";
  case '#': return "command";
  case 'x': return "class";
  default: return nullptr;
  }
}

// The help reader turns tags into layout and knows no entities: a '<' or
// '>' of a hint would be taken for a tag, so it is written as a bracket.
std::string plain(char const* text) {
  std::string out;
  for (char const* p = text; p && *p; ++p) {
    if (*p == '<') out += '[';
    else if (*p == '>') out += ']';
    else out += *p;
  }
  return out;
}

void writeSection(std::FILE* out, KivObjectValue* o, char const* kind) {
  // The templates' help text is made on demand (the prompt makes it at start).
  Value* callable = o->type == 'x' ? static_cast<ClassValue*>(o)->getConstructor() : o;
  if (auto* f = dynamic_cast<BuildFunctionValue*>(callable)) f->buildPromptHelp();
  std::string name = plain(o->name.c_str());
  std::string hint = plain(o->HintString());
  while (!hint.empty() && hint.back() == '\n') hint.pop_back();
  std::fprintf(out, "<a name=\"%s\">%s</a> (%s)<pre>\n%s\n</pre>\n<hr>\n", name.c_str(), name.c_str(),
               kind, hint.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argc > 0 ? argv[0] : "helpfile");
    return 2;
  }
  KivInit();
  char* args[] = {const_cast<char*>("kiv"), nullptr};
  auto* shell = new KIVShell(1, args, true, true, false);
  std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) {
    std::perror(tmp.c_str());
    return 1;
  }
  std::fprintf(out, "<html><head><title>KIV functions, commands and classes</title></head><body>\n");
  for (int i = 0; i < shell->rootList->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(shell->rootList->items[i]);
    char const* kind = o->isPlural() ? nullptr : kindOf(o->type);
    if (kind && o->name.length()) writeSection(out, o, kind);
  }
  std::fprintf(out, "</body></html>\n");
  bool ok = std::fclose(out) == 0 && std::rename(tmp.c_str(), argv[1]) == 0;
  if (!ok) std::perror(argv[1]);
  delete shell;
  kivout.flush();
  KivDone();
  return ok ? 0 : 1;
}
