// The edit command: a variable's value written as text into a temporary
// file, changed by the session's editor and read back into the variable.
// What the text would not carry is refused by the write command's own check
// before the editor runs; a text that does not read back fails the command
// and leaves the old value in place.
#include <cstdio>

#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/commands_io.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "session/commands.h"
#include "session/kivsh.h"

namespace {

bool isVariable(Value* v) { return v && (v->type == '%' || v->type == '&'); }

// A script function or class: its text defines it again as it is read.
bool isDefinition(Value* v) { return (v->type == 'f' || v->type == 'x') && v->isUser(); }

// The delimiter the text is written and read back with: a blank between the
// cells of a table's row and the elements of a matrix's row, each row a
// line; a line feed between the items of anything else.
char const* editDelimiter(Value* v) { return v->type == 'T' || v->type == 'M' ? " " : "\n"; }

// The temporary file, removed on every path, a reader's throw included.
struct EditFile {
  KivString path = getTmpFileName();
  ~EditFile() {
    if (path.length()) remove(path.c_str());
  }
};

KivString editorCommand(KIVShell* shell, Interpreter* in) {
  KivString editor("vi");
  Value* e = shell->editorVar ? shell->editorVar->getValue(in) : nullptr;
  if (e && e->type == 's') editor = e->asString(nullptr, nullptr);
  return editor;
}

Value* notEdited(Value* v, KivString const& name) {
  return kiv_wrer("edit: %s '%s' can not be edited; it is left as it was\n", v->Type(0).c_str(), name.c_str());
}

}  // namespace

Value* cmdEdit(int argc, Value** argv, Interpreter* in) {
  KIVShell* shell = Current_Shell;
  if (argc != 1 || !shell || !argv[0]) return wrarer("edit");
  Value* target = argv[0];
  Value* v = target->getValue(in);
  if (!v || v->type == 0) return wrarer("edit");
  KivString name = target->obj_name(false);
  ClassValue* cls = shell->classAt(v->type);
  if (!cls || v->type == 'F') return notEdited(v, name);
  bool definition = isDefinition(v);
  // The value read back replaces the variable's: a member, a column or an
  // item of another value has no variable to take it.
  if (!definition && !isVariable(target))
    return kiv_wrer("edit: only a variable can be edited, not a member, column or item of a value\n");
  // Refused before the editor runs, by the write command's check: the text
  // it would write does not read back as the value.
  if (!writableAsText(v, name, KivString(""), true)) return notEdited(v, name);
  EditFile file;
  if (!file.path.length()) return in->kiv_wrer("can not make a temporary file\n");
  char const* delimiter = editDelimiter(v);
  bool written;
  {
    ExactReals exact;  // the edited text is read back
    KivOut out(file.path.c_str(), 1);
    written = out.fd >= 0 && v->write(out, name.c_str(), "", delimiter, true, RW_TEXT);
    out.flush();
  }
  if (!written) return in->kiv_wrer("can not write '%s' for editing\n", name.c_str());
  runShellCommand(editorCommand(shell, in) + " " + shellQuoted(file.path));
  cls->flags |= VF_READ_SEVERAL;
  ValueHold old(v);  // its columns' kinds serve the read
  Value* edited = readEditedText(cls, file.path, delimiter, v, in);
  if (!edited) return in->kiv_wrer("edit: the edited text does not read back; '%s' is left as it was\n", name.c_str());
  ValueHold hold(edited);
  edited->release();
  // A definition's text defined it again as it was compiled.
  if (definition) return in->voidValue;
  if (!target->setValue(edited, in)) return nullptr;
  in->wrin("%s '%s' %s is loaded\n", cls->name.c_str(), name.c_str(), edited->objInfo().c_str());
  return in->voidValue;
}
