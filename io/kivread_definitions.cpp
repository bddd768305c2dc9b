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
// when more objects may follow, else to the end of the input.
bool definitionText(Value* v, KivIn& input, KivString& name, bool several, KivString& text) {
  KivString line;
  if (!checkHeader(v, input, name, line, several, nullptr, nullptr, true)) return false;
  text = line;
  text += "\n";
  while (input.readString(line, several)) {
    text += line;
    text += "\n";
  }
  return true;
}

// Compiles a definition read under `name` as script text named "stdin".
// A dotted name puts it in the folder its path names from the current
// folder, where the other values of a written folder are read back too.
bool compileDefinition(KivString const& name, KivString const& text) {
  KIVShell* shell = Current_Shell;
  if (!shell || !shell->rootList) return false;
  FolderValue* current = shell->currentFolder;
  FolderValue* target = current;
  if (strchr(name.c_str(), '.')) {
    KivString last;
    KivObjects* list = nullptr;
    if (!shell->rootList->create_folders(name.c_str(), last, list, false)) return false;
    auto* indexed = dynamic_cast<IndexedKivObjects*>(list);
    if (indexed && indexed->folder) target = indexed->folder;
  }
  shell->currentFolder = target;
  int error = shell->compileBuffer("stdin", text.c_str(), true);
  shell->currentFolder = current;
  return error == 0;
}

}  // namespace

bool UserFunctionValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                                 bool) {
  KivString text;
  return definitionText(this, input, name, several, text) && compileDefinition(name, text);
}

bool UserClassValue::fromText(Interpreter*, KivIn& input, KivString& name, char const*, bool several, RWStyle,
                              bool) {
  KivString text;
  return definitionText(this, input, name, several, text) && compileDefinition(name, text);
}
