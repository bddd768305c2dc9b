// Writes the help file man/kiv.htm from the registry of a new session: one
// section per function, command and class, opened by the anchor
// name="NAME" that `help NAME` looks for and ended by <hr>.
#include <cstdio>
#include <cstring>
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

// What the templates do not tell, by name; lines within the help reader's
// 80 columns, and no '<' or '>', which the reader would take for a tag.
char const* const DEGREES =
    "  Angles are in degrees: Sin(90.0) is 1;\n"
    "  for x in radians write Sin(x * 180.0 / Pi()).";
char const* const GIVES_DEGREES = "  Gives degrees: Asin(1.0) is 90.";
struct Note {
  char const* name;
  char const* text;
};
Note const NOTES[] = {
    {"Sin", DEGREES},
    {"Cos", DEGREES},
    {"Tan", DEGREES},
    {"Asin", GIVES_DEGREES},
    {"Acos", GIVES_DEGREES},
    {"Atan", GIVES_DEGREES},
    {"Atan2", GIVES_DEGREES},
    {"Quantile", "  The k-th smallest item, k from 1 to Nof(a): Quantile({5, 1, 4}, 1) is 1."},
    {"Trim",
     "  Trim(a, p) clips the outliers of a real array to limits set around its\n"
     "  (1 - p) and p quantiles; p lies from 0.5 to 1, or is a percentage above\n"
     "  50 up to 100 (0.9 and 90 are the same); three items or fewer stay."},
    {"Index",
     "  Index(a == 3.0) gives the positions of the items a condition on an array\n"
     "  selects; the condition alone gives the items."},
    {"printf",
     "  %d, %i, %u, %x, %X and %o also print a real that holds a whole number;\n"
     "  a real with a fraction is refused."},
    {"date",
     "  Format directives: %D %DD day, %M %MM month, %m Mar, %mm March, %Y year,\n"
     "  %YY %y two-digit year, %W Monday, %w Mon, %H %HH hour, %h %hh hour of 12,\n"
     "  %pm am or pm, %U %UU minute, %S %SS second, %Z time zone; a format with\n"
     "  any other directive is refused."},
};

char const* noteOf(char const* name) {
  for (Note const& n : NOTES)
    if (std::strcmp(n.name, name) == 0) return n.text;
  return nullptr;
}

void writeSection(std::FILE* out, KivObjectValue* o, char const* kind) {
  // The templates' help text is made on demand (the prompt makes it at start).
  Value* callable = o->type == 'x' ? static_cast<ClassValue*>(o)->getConstructor() : o;
  if (auto* f = dynamic_cast<BuildFunctionValue*>(callable)) f->buildPromptHelp();
  std::string name = plain(o->name.c_str());
  std::string hint = plain(o->HintString());
  while (!hint.empty() && hint.back() == '\n') hint.pop_back();
  if (char const* note = noteOf(o->name.c_str())) hint += "\n" + plain(note);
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
