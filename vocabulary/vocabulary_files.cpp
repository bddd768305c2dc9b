// The script classes FILE and file.
#include <cstring>

#include "io/filevalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/preferences.h"
#include "session/kivsh.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"
#include "vocabulary/vocabulary.h"

namespace {

// Flags of the objects made while the vocabulary is registered.
const unsigned int REGISTERING = 5;
// Declared size of the field `open`.
const int32_t OPEN_FIELD_SIZE = 0x10000;

struct FileMethod {
  char const* name;
  NamedHandler handler;
  char const* first;   // template of a function made with its handler
  char const* second;  // a later template, tried first; or null
  NamedHandler secondHandler;
  bool openOptions;    // new, delete, append
  bool seekOptions;    // end, line
  bool errorPath;      // search path "shell" for the word error
};

// The methods of `file` in registration order.
const FileMethod fileMethods[] = {
    {"file", NAMED_HANDLER(fFile), "", "s_name [p_mode]", NAMED_HANDLER(fFile), true, false, true},
    {"Open", NAMED_HANDLER(fFileOpen), "[p_mode]", "s_name [p_mode]", NAMED_HANDLER(fFileOpen), true, false, true},
    {"Read", NAMED_HANDLER(fFile_ReadString), "[s_separator]", "i_size", NAMED_HANDLER(fFile_ReadBinary), false, false, true},
    {"Write", NAMED_HANDLER(fFile_Write), "_object", nullptr, nullptr, false, false, true},
    {"Seek", NAMED_HANDLER(fFile_Seek), "[i_pos]", nullptr, nullptr, false, true, true},
    {"Delete", NAMED_HANDLER(fFile_Delete), "", nullptr, nullptr, false, false, true},
    {"Close", NAMED_HANDLER(fFileClose), "", nullptr, nullptr, false, false, true},
    {"Time", NAMED_HANDLER(fFile_MTime), "", nullptr, nullptr, false, false, false},
    {"~", NAMED_HANDLER(fFile_Match), "s_pattern", nullptr, nullptr, false, false, false},
    {"!~", NAMED_HANDLER(fFile_nMatch), "s_pattern", nullptr, nullptr, false, false, false},
    {"Sarray", NAMED_HANDLER(fFile_sarray), "", nullptr, nullptr, false, false, false},
    {"Type", NAMED_HANDLER(fFile_Type), "", nullptr, nullptr, false, false, false},
    {"<", NAMED_HANDLER(fFile_Write), "_object", nullptr, nullptr, false, false, false},
    {">", NAMED_HANDLER(fFile_ReadObj), "_object", nullptr, nullptr, false, false, false},
    {"Position", NAMED_HANDLER(fFile_Pos), "", nullptr, nullptr, false, false, false},
    {"Size", NAMED_HANDLER(fFile_Length), "", nullptr, nullptr, false, false, false},
    {"~file", NAMED_HANDLER(f_File), "", nullptr, nullptr, false, false, false},
    {"Crypt", NAMED_HANDLER(fFile_Crypt), "", nullptr, nullptr, false, false, true},
};

// Methods made by the constructor with their first template: they take no
// options, search paths or further templates.
bool madeWithTemplate(FileMethod const& m) {
  return !m.second && !m.openOptions && !m.seekOptions && !m.errorPath;
}

BuildFunctionValue* methodFunction(KIVShell* shell, ClassValue* cls, FileMethod const& m) {
  ClassValue** t = shell->classes;
  if (madeWithTemplate(m)) return new BuildFunctionValue(KivString(), m.handler, m.first, t, nullptr, VF_DEFAULT);
  auto* f = new BuildFunctionValue(KivString(), nullptr, VF_DEFAULT);
  // A call of the class sets its options on the class: the constructor
  // reads its options from the class's own collection.
  if (m.handler.fn == fFile && cls->options) {
    releaseValue(f->options);
    f->options = cls->options->incRef();
  }
  if (m.openOptions) {
    f->addOptionalArg("new", sharedLogical(false));
    f->addOptionalArg("delete", sharedLogical(false));
    f->addOptionalArg("append", sharedLogical(true));
  }
  if (m.seekOptions) {
    f->addOptionalArg("end", sharedLogical(false));
    f->addOptionalArg("line", sharedLogical(false));
  }
  if (m.errorPath) f->addSearchPath("shell", "error");
  if (m.handler.fn == fFile) f->addSearchPath("file.options.mode", nullptr);
  f->addTemplate(m.handler, m.first, t, nullptr);
  if (m.second) f->addTemplate(m.secondHandler, m.second, t, nullptr);
  return f;
}

}  // namespace

void registerFileClasses(KIVShell* shell) {
  auto* proto = new NFileClassValue(KivString("FILE"), nullptr, true);
  FileClass = proto;
  shell->rootList->Insert(proto);

  auto* cls = new FileClassValue(KivString("file"), nullptr, shell->classes, 0, REGISTERING);
  vtFile = cls->code;
  std::strcpy(cls->prefix, "fil");
  cls->addOption("mode", new PreferenceValue("rw|r|w", 1, 8));
  shell->rootList->Insert(cls);

  cls->addField(new StringValue(""), "name", 0, false);
  cls->addField(sharedLogical(false), "ok", 0, false);
  cls->addField(sharedLogical(false), "open", OPEN_FIELD_SIZE, false);
  cls->addField(new PreferenceValue("unknown|f|d|l|c|p|stdin|stdout", 0, 8), "type", 0, false);
  cls->addField(new FileValue(-1), "fobj", 0, false);

  ClassValue** t = shell->classes;
  cls->addClassMethod(new BuildFunctionValue(KivString(), NAMED_HANDLER(fFileExist), "s_name", t, nullptr, VF_DEFAULT), "Exist");
  cls->addClassMethod(new BuildFunctionValue(KivString(), NAMED_HANDLER(fFileTouch), "s_name [d_date]", t, nullptr, VF_DEFAULT),
                      "Touch");
  for (FileMethod const& m : fileMethods) cls->addMethod(m.name, methodFunction(shell, cls, m));
}
