/*
 * Carries out the shell's print, show, quit and mkdir commands and can gather shown text into a
 * variable. Text goes out through kivout, with a pager opened according to the shell's more
 * switch. A show that has the option output does its work between setKivout and resetKivout, which
 * swap kivout's write routine and share one buffer, so the two must run as a pair with the same
 * output value. The options of the table class supply the default write style and the csv
 * delimiter.
 */
#include "session/commands.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "objects/userclassvalues.h"
#include "session/kivsh.h"
#include "values/logvalues.h"

namespace {

// State of the innermost capture: tmp_buf holds the text gathered so far, and savedRoutine is the
// routine that was in use before the outermost capture began, null while none runs.
KivString tmp_buf;
KivOut::WriteRoutine savedRoutine = nullptr;
// Captures in progress outside the current one: each keeps the text it
// had gathered; the innermost's routine is the buffer's.
std::vector<KivString> outerCaptures;

// Stands in for a real write routine during a capture. It returns the full count, so the caller
// sees every byte as written.
int stub_write_to_buffer(int, void const* bytes, int count) {
  tmp_buf += KivString(static_cast<char const*>(bytes), count);
  return count;
}

bool isVariable(Value* v) { return v && (v->type == '%' || v->type == '&'); }

KivString nameOf(Value* v) {
  return v && v->isKivObject() ? static_cast<KivObjectValue*>(v)->name : KivString("");
}

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

// The text of an option when it holds a string; empty otherwise.
KivString optionText(char const* name, Interpreter* in) {
  Value* v = geoptar(name, in);
  if (v) v = v->getValue(in);
  return v && v->type == 's' ? v->asString(nullptr, nullptr) : KivString("");
}

// A class option of the table class (a reference is not kept).
Value* tableOption(char const* name) {
  ClassValue* table = Current_Shell ? Current_Shell->classAt('T') : nullptr;
  if (!table || !table->options) return nullptr;
  Value* v = table->options->at(name);
  if (!v) return nullptr;
  v->release();  // the options collection keeps it
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Write styles

PreferenceValue* tableStylePreference() { return dynamic_cast<PreferenceValue*>(tableOption("style")); }

// Without a table class, a shell or a preference under that option the style falls back to text,
// so callers need no null check.
RWStyle currentTableStyle() {
  PreferenceValue* p = tableStylePreference();
  return p ? (RWStyle)p->defaultIndex : RW_TEXT;
}

// The kind is compared by pointer, so a choice that belongs to some other preference gives -1 and
// is treated as an ordinary argument.
int styleOfArgument(Value* a, Interpreter* in) {
  Value* v = a ? a->getValue(in) : nullptr;
  if (!v || !v->isPreferenceInstance()) return -1;
  auto* choice = static_cast<PreferenceInstanceValue*>(v);
  return choice->kind == tableStylePreference() ? choice->chosen : -1;
}

KivString csvDelimiter() {
  Value* v = tableOption("csv_delimiter");
  return v && v->type == 's' ? v->asString(nullptr, nullptr) : KivString();
}

// ---------------------------------------------------------------------------
// Shell switches and output capture

bool shellSwitch(int slot) {
  // A missing shell, a missing folder or a negative slot counts as off. On means the link's value
  // is the TrueLogicalValue object itself; another value that merely looks true does not count.
  KIVShell* sh = Current_Shell;
  if (!sh || !sh->shellFolder || slot < 0) return false;
  VariableValue* v = sh->shellFolder->objects->linkAt(slot);
  return v && v->getValue(nullptr) == TrueLogicalValue;
}

// Starts a capture, possibly inside another one. If show A is capturing and script code run by it
// starts show B with its own output, A's text so far is pushed on outerCaptures and B begins with
// an empty buffer.
void setKivout(Value* output) {
  if (!output || output->type != 's') return;
  // Text still pending in kivout belongs to the earlier destination, so it must leave before the
  // routine changes.
  kivout.flush();
  if (kivout.writeRoutine != stub_write_to_buffer)
    savedRoutine = kivout.writeRoutine;
  else
    outerCaptures.push_back(tmp_buf);
  kivout.writeRoutine = stub_write_to_buffer;
  tmp_buf = "";
}

// Ends the innermost capture and stores its text in the variable that output names. The test on
// output mirrors the one in setKivout, so a call that started nothing ends nothing.
void resetKivout(Value* output, Interpreter* in) {
  if (!output || output->type != 's') return;
  // Moves the last pending text into tmp_buf before the string value is made from it; later it
  // would reach the outer destination instead.
  kivout.flush();
  Value* text = newStringValue(tmp_buf);
  // An outer capture gets its text back and the routine stays the buffer's. Only when the stack is
  // empty does the saved routine return.
  if (!outerCaptures.empty()) {
    tmp_buf = outerCaptures.back();
    outerCaptures.pop_back();
  } else {
    if (savedRoutine) kivout.writeRoutine = savedRoutine;
    savedRoutine = nullptr;
    tmp_buf = "";
  }
  // kivout is already switched back here, so leaving without storing the text does not leave
  // output stuck in the buffer.
  if (!text || !Current_Shell) return;
  text->incRef();
  KivString name = output->asString(nullptr, nullptr);
  Current_Shell->rootList->addUpdateVariableLocal(in, name.c_str(), text, false, false, false);
  text->release();
}

// Writes each value followed by a blank, so values A and B give "A B " and then the newline. An
// unknown variable is reported and the loop goes on with the next argument; other arguments
// without a value are passed over.
Value* cmdPrint(int argc, Value** argv, Interpreter* in) {
  Pager pager(Current_Shell && shellSwitch(Current_Shell->moreSlot));
  for (int i = 0; i < argc; ++i) {
    Value* a = argv[i];
    Value* v = a ? a->getValue(in) : nullptr;
    if (v && v->type != 0) {
      // Printing may run script code (formulas, print methods, property
      // readers) that reassigns or empties the variable.
      ValueHold held(v);
      v->print();
      if (overflowInHandler()) {  // a value refused: the line ends there, the call fails
        kivout.write("\n");
        return nullptr;
      }
      kivout.write(" ");
    } else if (isVariable(a)) {
      kiv_wrer("unknown word '%s'\n", nameOf(a).c_str());
    }
  }
  kivout.write("\n");
  return voidOf(in);
}

// Takes the function from argv[1], since argv[0] is the class word in front of it. A string there
// is taken as a name and looked up in the root list before the type is checked.
Value* cmdShowFunction(int argc, Value** argv, Interpreter* in) {
  if (argc < 2) return kiv_wrer("function name missed\n");
  Value* f = argv[1] ? argv[1]->getValue(in) : nullptr;
  if (f && f->type == 's') {
    KivString name = f->asString(nullptr, nullptr);
    f = Current_Shell ? Current_Shell->rootList->atObj(name.c_str(), false) : nullptr;
  }
  if (!f || f->type != 'f') return wrarer("");
  kivout.write(f->HintString());
  kivout.write("\n");
  return voidOf(in);
}

Value* cmdShow(int argc, Value** argv, Interpreter* in) {
  bool header = geoptlar("header", in);
  KivString format = optionText("format", in);
  Value* output = geoptar("output", in);
  if (output) output = output->getValue(in);
  setKivout(output);
  // From here on the code must reach resetKivout at the end, so failures inside the block leave
  // the loop rather than return.
  Value* result = voidOf(in);
  {
    // The enclosing block ends the pager's life before resetKivout runs, while kivout still has
    // the routine the pager was created under.
    Pager pager(Current_Shell && shellSwitch(Current_Shell->moreSlot));
    RWStyle style = currentTableStyle();
    Value* styleOption = geoptar("style", in);
    if (styleOption && styleOption->getValue(in) && styleOption->getValue(in)->isPreferenceInstance())
      style = (RWStyle)static_cast<PreferenceInstanceValue*>(styleOption->getValue(in))->chosen;
    int counted = 0;
    // First pass: style arguments may stand anywhere and the last one wins over the option and the
    // default. The others are counted, to tell a leading class word from a class that is itself to
    // be shown.
    for (int i = 0; i < argc; ++i) {
      int s = styleOfArgument(argv[i], in);
      if (s >= 0)
        style = (RWStyle)s;
      else
        ++counted;
    }
    int first = 0;
    VType expected = -1;
    // A class in front of another argument is a type prefix. With arguments class, value, csv
    // style, counted is 2 and showing starts at index 1; with only class and style, counted is 1
    // and the class itself is shown.
    if (counted >= 2 && argv[0] && argv[0]->type == 'x') {
      auto* cls = static_cast<ClassValue*>(argv[0]);
      if (cls->code == 'f') {
        result = cmdShowFunction(argc, argv, in);
        // Skips the loop below, as the function has been shown already.
        first = argc;
      } else {
        expected = cls->code;
        first = 1;
      }
    }
    KivString delimiter = optionText("delimiter", in);
    if (style == RW_CSV) delimiter = csvDelimiter();
    for (int i = first; i < argc; ++i) {
      Value* a = argv[i];
      if (styleOfArgument(a, in) >= 0) continue;
      Value* v = a ? a->getValue(in) : nullptr;
      ValueHold held(v);  // as in print
      // The class format is asked for only while no format is set, so the option format takes
      // precedence over it.
      if (v && !format.length() && Current_Shell) {
        KivString f = Current_Shell->getClassFormat(v->type);
        if (!f.isNull() && f.length()) format = f;
      }
      KivString name = a ? a->obj_name(false) : KivString("");
      if (v && v->type != 0) {
        // A mismatch with the class prefix only warns; the value is still written. An expected of
        // -1 means there was no prefix.
        if (expected != -1 && v->type != expected && Current_Shell) {
          ClassValue* want = Current_Shell->classAt(expected);
          ClassValue* got = Current_Shell->classAt(v->type);
          warn("argument type mismatch ['%s' vs '%s']\n", want ? want->name.c_str() : "",
               got ? got->name.c_str() : "");
        }
        if (style == RW_DEFAULT) style = v->default_style();
        TableValue* table = v->type == 'T' ? static_cast<TableValue*>(v) : nullptr;
        if (table) {
          // Column names and field formats are lent to the table for this one write and count only
          // when the option holds a string array.
          Value* names = geoptar("names", in);
          if (names && (names = names->getValue(in)) && names->type == 'S')
            table->initNewColNames(static_cast<SarrayValue*>(names));
          Value* formats = geoptar("format", in);
          if (formats && (formats = formats->getValue(in)) && formats->type == 'S')
            table->initFieldFmt(static_cast<SarrayValue*>(formats));
        }
        bool ok = v->write(kivout, name.c_str(), format.length() ? format.c_str() : nullptr,
                           delimiter.c_str(), header, style);
        // Freed before the result of write is looked at, so the table does not keep the borrowed
        // names and formats after a failed write.
        if (table) {
          table->freeNewColNames();
          table->freeFieldFmt();
        }
        if (!ok) break;
        kivout.write("\n");
      } else if (isVariable(a)) {
        kivout.write("\n");
        kiv_wrer("unknown word '%s'\n", nameOf(a).c_str());
        kivout.write("\n");
      } else {
        kivout.write("\n");
      }
    }
  }
  resetKivout(output, in);
  return result;
}

namespace {

// The walk of show class all: the script classes derived from one class,
// found in every folder; a folder is entered once per walk, and a class
// already on the chain above is not shown again (a parent loop).
struct ChildWalk {
  // The registry is the root list where each search starts. The chain holds the script classes
  // from the starting class down to the one whose children are being listed.
  IndexedKivObjects* registry;
  Interpreter* in;
  std::vector<UserClassValue*> chain;

  void show(KivObjects* objects, KivString const& className, KivString const& path, bool& headerDone,
            KivString const& indent, std::set<KivObjects*>& entered);
  // `cls` is null for a class that is no script class.
  void children(KivString const& name, UserClassValue* cls, bool& headerDone, KivString const& indent) {
    // Every level searches all folders afresh, because a grandchild may sit in a folder already
    // visited for its parent. The set therefore stops folder loops only; class loops are stopped
    // by the chain.
    std::set<KivObjects*> entered;
    if (cls) chain.push_back(cls);
    show(registry, name, KivString(""), headerDone, indent, entered);
    if (cls) chain.pop_back();
  }
};

void ChildWalk::show(KivObjects* objects, KivString const& className, KivString const& path, bool& headerDone,
                     KivString const& indent, std::set<KivObjects*>& entered) {
  // Insert reports false for a folder already entered in this walk, which ends the recursion when
  // folders contain one another.
  if (!objects || !entered.insert(objects).second) return;
  for (int i = 0; i < objects->count; ++i) {
    KivObjectValue* o = objects->atObj(i);
    Value* v = o ? o->getValue(in) : nullptr;
    if (!v) continue;
    if (v->type == 'F') {
      auto* folder = static_cast<FolderValue*>(v);
      // Builds the dotted path: folder b inside folder a gives "a.b", and a class c found there is
      // listed as "a.b.c".
      KivString inner = path.length() ? path + "." + folder->name : folder->name;
      show(folder->objects, className, inner, headerDone, indent, entered);
      continue;
    }
    if (v->type != 'x' || !v->isUser()) continue;
    auto* cls = static_cast<UserClassValue*>(v);
    // Parents are matched by name, not by pointer.
    if (!cls->parent || !(cls->parent->name == className)) continue;
    // If A derives from B and B from A, showing A lists B, then finds A again among B's children
    // and stops here.
    if (std::find(chain.begin(), chain.end(), cls) != chain.end()) continue;
    // The heading waits for the first child, so a class without children prints none.
    if (!headerDone) {
      kivout.write("  Children: \n");
      headerDone = true;
    }
    KivString line(indent);
    if (path.length()) line += path + ".";
    line += cls->name;
    line += "\n";
    kivout.write(line);
    // Marked as done beforehand, so deeper levels add only indented lines under the one heading.
    bool grandHeader = true;
    children(cls->name, cls, grandHeader, indent + "  ");
  }
}

}  // namespace

// All checks that can fail come before setKivout, so an error return leaves no capture open.
Value* cmdShowClass(int argc, Value** argv, Interpreter* in) {
  bool all = geoptlar("all", in);
  if (argc < 2) return kiv_wrer("class name missed\n");
  Value* c = argv[1] ? argv[1]->getValue(in) : nullptr;
  if (c && c->type == 's') {
    KivString name = c->asString(nullptr, nullptr);
    c = Current_Shell ? Current_Shell->rootList->atObj(name.c_str(), false) : nullptr;
  }
  if (!c || c->type != 'x') return wrarer("");
  Value* output = geoptar("output", in);
  if (output) output = output->getValue(in);
  setKivout(output);
  {
    Pager pager(Current_Shell && shellSwitch(Current_Shell->moreSlot));
    c->showing(true);
    if (all && Current_Shell) {
      ChildWalk walk{Current_Shell->rootList, in, {}};
      bool headerDone = false;
      // A built-in class is passed as null, which keeps it off the chain of script classes; its
      // children are still found by its name.
      walk.children(static_cast<ClassValue*>(c)->name, c->isUser() ? static_cast<UserClassValue*>(c) : nullptr,
                    headerDone, KivString("    "));
    }
  }
  resetKivout(output, in);
  return voidOf(in);
}

Value* cmdShow_ver(int, Value**, Interpreter* in) {
  kivout.write("KIV version 1.70 built May 20 2009 16:38:25\n");
  return voidOf(in);
}

Value* cmdShowDir(int, Value**, Interpreter* in) {
  if (Current_Shell) kivout.write(Current_Shell->currentDir);
  kivout.write("\n");
  return voidOf(in);
}

// Does not end the process: it raises QuitShell, stops the interpreter and leaves the exit value
// in the shell for whoever ends the session.
Value* cmdQuit(int argc, Value** argv, Interpreter* in) {
  QuitShell = true;
  if (in) {
    // Nothing after the quit runs, in this text or a later one.
    in->aborted = true;
  }
  KivString message;
  int value = 0;
  if (argc > 0 && argv[0]) {
    Value* m = argv[0]->getValue(in);
    if (m && m->type == 's') message = m->asString(nullptr, nullptr);
  }
  if (argc > 1 && argv[1]) {
    Value* r = argv[1]->getValue(in);
    // Anything but an integer leaves the exit value at 0, as does a missing second argument.
    if (r && r->type == 'i') value = r->asString(nullptr, nullptr).toInt();
  }
  if (message.length()) {
    // Pending output goes first, so the message on stderr does not overtake it.
    kivout.flush();
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stderr);
  }
  if (Current_Shell) Current_Shell->exitValue = value;
  return voidOf(in);
}

// The folder the compiler made for the name: entered into its parent's
// list when missing there (code read from a compiled file), and listed.
Value* cmdMkdir(int argc, Value** argv, Interpreter* in) {
  // The argument is taken as it stands, without getValue, so it must be the folder object itself.
  Value* v = argc > 0 && argv[0] ? argv[0] : nullptr;
  if (!v || v->type != 'F') {
    kiv_wrer("wrong arguments in 'mkdir'\n");
    return nullptr;
  }
  auto* folder = static_cast<FolderValue*>(v);
  // A folder without a parent belongs in the root list.
  IndexedKivObjects* list = folder->parent ? folder->parent->objects : nullptr;
  if (!list && Current_Shell) list = Current_Shell->rootList;
  // The lookup goes by name, so running the same mkdir twice does not insert a second entry.
  if (list && !list->atObj(folder->name.c_str(), false)) list->Insert(folder);
  folder->listed = true;
  return voidOf(in);
}
