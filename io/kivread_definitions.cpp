// Text readers of script functions and classes: their text is a definition,
// which the session's compiler reads back into the registry.
#include <cstring>

#include "foundation/kivio.h"
#include "io/kivread.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/userclassvalues.h"
#include "objects/userfunctions.h"
#include "session/kivsh.h"

namespace {

// The definition's text: the lines after its header up to the next header
// when more objects may follow, else to the end of the input. The header's
// name, when it gives one, is the name that the text must define.
bool definitionText(Value* v, KivIn& input, KivString& name, bool several, KivString& text,
                    KivString& headerName) {
  KivString line;
  if (!checkHeader(v, input, headerName, line, several, nullptr, nullptr, true)) return false;
  if (!name.length()) name = headerName;
  text = line;
  text += "\n";
  while (input.readString(line, several)) {
    text += line;
    text += "\n";
  }
  return true;
}

// The name that a definition text defines after its opening word
// (`function` or `class`); empty when the text opens otherwise. Blank
// lines and comment lines before the definition are passed over.
KivString definedName(KivString const& text, char const* word) {
  char const* p = text.c_str();
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p != '#') break;
    while (*p && *p != '\n') ++p;
  }
  size_t n = strlen(word);
  if (strncmp(p, word, n) != 0 || (p[n] != ' ' && p[n] != '\t')) return KivString("");
  p += n;
  while (*p == ' ' || *p == '\t') ++p;
  char const* end = p + strcspn(p, " \t\r\n(;");
  return KivString(p, int(end - p));
}

// A definition read under a header name must define that name: compiling
// it would otherwise enter (or replace) an object the header does not name.
bool definesHeaderName(Value* v, KivString const& name, KivString const& text) {
  char const* word = v->type == 'x' ? "class" : "function";
  KivString defined = definedName(text, word);
  if (defined.length() && (!name.length() || defined == getVarName(name.c_str()))) return true;
  KivString what = KivString(word) + (name.length() ? KivString(" '") + name + "'" : KivString(""));
  if (!defined.length())
    kiv_wrer("can not read %s: its text defines no %s\n", what.c_str(), word);
  else
    kiv_wrer("can not read %s: its text defines %s '%s'\n", what.c_str(), word, defined.c_str());
  return false;
}

// Compiles a definition read under `name` as script text named "stdin",
// in the folder that a dotted name's path names.
bool compileDefinition(KivString const& name, KivString const& text) {
  KIVShell* shell = Current_Shell;
  if (!shell || !shell->rootList) return false;
  DefinitionFolder folder(name);
  return folder.made && shell->compileBuffer("stdin", text.c_str(), true) == 0;
}

}  // namespace

DefinitionFolder::DefinitionFolder(KivString const& name) {
  KIVShell* shell = Current_Shell;
  if (!shell || !shell->rootList) return;
  saved = shell->currentFolder;
  if (!strchr(name.c_str(), '.')) {
    made = true;
    return;
  }
  KivString last;
  KivObjects* list = nullptr;
  if (!shell->rootList->create_folders(name.c_str(), last, list, false)) return;
  auto* indexed = dynamic_cast<IndexedKivObjects*>(list);
  if (indexed && indexed->folder) shell->currentFolder = indexed->folder;
  made = true;
}

DefinitionFolder::~DefinitionFolder() {
  if (saved && Current_Shell) Current_Shell->currentFolder = saved;
}

bool UserFunctionValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                                 bool) {
  KivString text, headerName;
  return definitionText(this, input, name, several, text, headerName) &&
         definesHeaderName(this, headerName, text) && compileDefinition(name, text);
}

bool UserClassValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                              bool) {
  KivString text, headerName;
  return definitionText(this, input, name, several, text, headerName) &&
         definesHeaderName(this, headerName, text) && compileDefinition(name, text);
}
