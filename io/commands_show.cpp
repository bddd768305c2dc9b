// The listing command, the show forms beside the plain one (stack, index)
// and help with the terminal form of the help file's html.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arrays/tablevalues.h"
#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "io/commands_io.h"
#include "io/kivbinio.h"
#include "frontend/scaner.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "objects/userclassvalues.h"
#include "session/commands.h"
#include "session/kivsh.h"

namespace {

const int TYPE_BITS = 900;       // one bit per type code in the class filter
const int MAX_STACK_ARGS = 30;   // arguments shown per line of show stack
const int WORD_MUTE = 410;       // list object <file> mute: no table

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

bool isVariable(Value* v) { return v && (v->type == '%' || v->type == '&'); }

bool moreOn() { return Current_Shell && shellSwitch(Current_Shell->moreSlot); }

}  // namespace

// ---------------------------------------------------------------------------
// show stack, show index

Value* cmdShow_stk(int, Value**, Interpreter* in) {
  if (!in || !in->runningStack) return voidOf(in);
  Value* output = geoptar("output", in);
  if (output) output = output->getValue(in);
  setKivout(output);
  // Frames are found from the top of the local stack downward, since a frame records no start of
  // its own here. Each script function takes its parameters and locals off the base, and its
  // arguments then begin there. With a depth of 7, a top function with 2 parameters and 1 local
  // gives base 4: its arguments are items 4 and 5, and the caller's frame ends at 4.
  int base = in->localDepth();
  KivStack<Value*>* running = in->runningStack;
  for (int k = running->count - 1, n = 1; k >= 0; --k, ++n) {
    Value* e = running->items[k];
    int np = 0;
    Value** args = nullptr;
    if (e && e->type == 'f' && e->isUser()) {
      auto* f = static_cast<UserFunctionValue*>(e);
      np = (int)f->params.size();
      base -= np + (int)f->locals.size();
      // A frame that does not lie within the local stack is shown with empty parentheses instead
      // of reading outside the items.
      if (base >= 0 && base + np <= in->localStack->count)
        args = in->localStack->items + base;
      else
        np = 0;
    }
    // The cut comes after the base has moved by the full count, so it shortens the shown line
    // without shifting the outer frames.
    if (np > MAX_STACK_ARGS) np = MAX_STACK_ARGS;
    KivString line("#");
    line += itoa(n);
    line += " ";
    line += func_name(e);
    line += " (";
    line += index2str(np, args);
    line += ")\n";
    kivout.write(line);
  }
  resetKivout(output, in);
  return voidOf(in);
}

Value* cmdShow_ind(int argc, Value** argv, Interpreter* in) {
  // The table is the second argument; the first slot is not looked at.
  Value* t = argc == 2 && argv[1] ? argv[1]->getValue(in) : nullptr;
  if (!t || t->type != 'T') return kiv_wrer("wrong arguments in 'show index'\n");
  auto* table = static_cast<TableValue*>(t);
  if (table->indexes) {
    for (int k = 0; k < table->indexes->count; ++k) {
      char const* name = table->nameAt(table->indexes->indexAt(k)->column);
      kivout.write(name ? name : "");
      kivout.write(" ");
    }
  }
  // The line is ended even for a table without indexes, which gives an empty line.
  kivout.write("\n");
  return voidOf(in);
}

// ---------------------------------------------------------------------------
// list

namespace {

struct ListFilter {
  KivBitSet types{TYPE_BITS, 1};
  bool classChosen = false;
  KivString pattern;
  // Plain pointers without a reference taken, so the filter must not outlive the command's
  // arguments.
  std::vector<KivObjectValue*> chosen;

  void chooseType(VType code) {
    // The first class chosen clears the whole set and later ones add to it: codes 115 and then 83
    // leave both chosen. Without the flag the second class would wipe out the first.
    if (!classChosen) types.setConst(false);
    classChosen = true;
    if (code >= 0 && code < TYPE_BITS) types.setIntAt(code, 1, 1);
  }
  void list(IndexedKivObjects* objects) {
    // An empty pattern is handed over as null, which keeps "no pattern" apart from a text to
    // match.
    objects->list(types, pattern.length() ? pattern.c_str() : nullptr, chosen.data(), (int)chosen.size());
  }
};

}  // namespace

Value* cmdListFolder(int argc, Value** argv, Interpreter* in) {
  // The cast is unchecked: the first argument must have a folder as its value, which cmdList tests
  // before it calls here.
  auto* folder = static_cast<FolderValue*>(argv[0]->getValue(in));
  if (!folder->listed) return voidOf(in);
  ListFilter filter;
  for (int i = 1; i < argc; ++i) {
    Value* a = argv[i];
    if (!a) continue;
    // A variable is taken as it is, whether or not it has a value; the search for a plural class
    // name is made in cmdList only.
    if (isVariable(a))
      filter.chosen.push_back(static_cast<KivObjectValue*>(a));
    else if (a->type == 's')
      filter.pattern = a->asString(nullptr, nullptr);
    else if (a->type == 'x')
      filter.chooseType(static_cast<ClassValue*>(a)->code);
  }
  Pager pager(moreOn());
  filter.list(folder->objects);
  return voidOf(in);
}

Value* cmdList(int argc, Value** argv, Interpreter* in) {
  if (argc > 0 && argv[0]) {
    Value* first = argv[0]->getValue(in);
    // The test is on the value, so a variable that holds a folder counts too. All arguments are
    // passed on, and the folder form reads its filters from the second.
    if (first && first->type == 'F') return cmdListFolder(argc, argv, in);
  }
  ListFilter filter;
  for (int i = 0; i < argc; ++i) {
    Value* a = argv[i];
    if (!a) continue;
    if (isVariable(a)) {
      Value* v = a->getValue(in);
      // A variable with a value is listed itself. One without a value may be a class's plural name
      // that was read as a new variable, so the name is looked up among the classes before the
      // warning.
      if (v && v->type != 0) {
        filter.chosen.push_back(static_cast<KivObjectValue*>(a));
        continue;
      }
      KivString name = static_cast<KivObjectValue*>(a)->name;
      ClassValue* found = nullptr;
      if (Current_Shell && isClassPlural(name, Current_Shell->classes, found) && found)
        filter.chooseType(found->code);
      else
        in->warn("unknown object '%s'\n", name.c_str());
    } else if (a->type == 's') {
      // There is one pattern only: a later text or function name replaces an earlier one.
      filter.pattern = a->asString(nullptr, nullptr);
    } else if (a->type == 'f') {
      // A word that names a function arrives as that function, so its name serves as the pattern.
      filter.pattern = static_cast<KivObjectValue*>(a)->name;
    } else if (a->type == 'x') {
      filter.chooseType(static_cast<ClassValue*>(a)->code);
    }
  }
  Value* output = geoptar("output", in);
  if (output) output = output->getValue(in);
  setKivout(output);
  {
    // The inner block ends the pager while the output is still redirected; resetKivout must come
    // after it.
    Pager pager(moreOn());
    IndexedKivObjects* objects = Current_Shell && Current_Shell->currentFolder
                                     ? Current_Shell->currentFolder->objects
                                     : (Current_Shell ? Current_Shell->rootList : nullptr);
    if (objects) filter.list(objects);
  }
  resetKivout(output, in);
  return voidOf(in);
}

// list object, show object: the values an archive holds.
Value* cmdListObjects(int argc, Value** argv, Interpreter* in) {
  Value* file = argc >= 2 && argc <= 3 && argv[1] ? argv[1]->getValue(in) : nullptr;
  if (!file || file->type != 's') return wrarer("");
  bool mute = false;
  if (argc == 3) {
    Value* w = argv[2] ? argv[2]->getValue(in) : nullptr;
    // A word may yield no value of its own; the argument itself is then tested for being one.
    if (!w) w = argv[2];
    if (!w || w->type != 'w') return wrarer("");
    mute = static_cast<RWordValue*>(w)->id == WORD_MUTE;
  }
  KivString name = file->asString(nullptr, nullptr);
  KivBinaryFile archive(name.c_str(), KVB_READ, in);
  if (archive.descriptor == -1) return nullptr;
  Value* table = archive.list("");
  if (!table) return nullptr;
  // The reference keeps the table alive while it is written and is given back by the release
  // below; a return added between them must release it too.
  table->incRef();
  {
    Pager pager(moreOn());
    // The table's own write form (its show keeps the brace form of
    // expression statements).
    if (!mute) table->write(kivout, "", "", "", false, table->default_style());
    // With mute the archive has still been opened and listed, so a failure shows as a null result;
    // only this line end is written.
    kivout.write("\n");
  }
  table->release();
  return voidOf(in);
}

namespace {

// Writes the script classes of the root list whose first parent is
// `parent`, each followed by its own subclasses; `chain` holds the classes
// above, so that a parent loop ends.
void list_classes(IndexedKivObjects* root, UserClassValue* parent, int indent,
                  std::vector<UserClassValue*>& chain) {
  for (int i = 0; i < root->count; ++i) {
    KivObjectValue* o = root->atObj(i);
    // Both tests are needed before the cast: a class that is not a script's own has type 'x' as
    // well.
    if (!o || o->type != 'x' || !o->isUser()) continue;
    auto* cls = static_cast<UserClassValue*>(o);
    // The first call passes a null parent, which picks the classes without one. Each level scans
    // the whole root list again.
    if (cls->parent != parent) continue;
    if (std::find(chain.begin(), chain.end(), cls) != chain.end()) continue;
    KivString line(std::string(indent, ' ').c_str());
    line += cls->name;
    line += " id=";
    line += itoa((int)cls->code);
    line += "\n";
    kivout.write(line);
    // The class is on the chain only while its subclasses are written, so the chain is the path
    // from the top and not a list of all classes seen.
    chain.push_back(cls);
    list_classes(root, cls, indent + 2, chain);
    chain.pop_back();
  }
}

}  // namespace

Value* cmdListClassTree(int, Value**, Interpreter* in) {
  Value* output = geoptar("output", in);
  if (output) output = output->getValue(in);
  setKivout(output);
  if (Current_Shell && Current_Shell->rootList) {
    std::vector<UserClassValue*> chain;
    list_classes(Current_Shell->rootList, nullptr, 0, chain);
  }
  resetKivout(output, in);
  return voidOf(in);
}

// ---------------------------------------------------------------------------
// help

namespace {

char const* const QUICK_HELP =
    "--- QUICK HELP ------------------\n"
    "\tUse: TAB for prompting, Up and Down arrows for previous commands\n"
    "--- KIV-Interrupt and quit ---------------\n"
    "\tCtrl\\         # (control-backslash) interrupts long loops\n"
    "\tquit (or Ctrl-D)         # quit KIV\n"
    "--- Scripts ---------------------\n"
    "\tcall _script  # invoke _script file containing KIV-commands.\n"
    "--- Unix> Commands from pipe  ---\n"
    "\tkiv -n somefile.kiv  # execute somefile\n"
    "\tcat _script | kiv -n > script.ou & # execute _script\n"
    "\techo \"aaa=1\\n bbb=2.\" | cat - _script | kiv -n # enter parameters aaa and bbb used in _script\n";

const int HELP_LINE_COLUMNS = 80;

// Null until the first successful read; after that the path given to kivHelp is no longer used,
// and a failed read is tried again at the next call.
KivString helpBuf;  // the help file, read once
char const* const HELP_FILE = "man/kiv.htm";  // under the session's home

bool startsWith(char const* p, char const* prefix) { return strncmp(p, prefix, strlen(prefix)) == 0; }

}  // namespace

// Tags only set flags; the terminal codes are written just before the next shown character. With
// codes on, "<b>a</b>b" becomes the bold code, a, the reset code, b and a line end.
KivString outHtml(char const* text, bool codes) {
  std::string r;
  bool pre = false, bold = false, underline = false, reset = false;
  bool styled = false;   // a code is in force that a reset would end
  int column = 0;        // characters shown on the current line
  bool canBreak = false;  // the current line has a blank to break after
  size_t breakPos = 0;   // just after that blank
  int breakColumn = 0;   // the column there
  auto newLine = [&] {
    column = 0;
    canBreak = false;
  };
  auto show = [&](char ch) {
    r += ch;
    // Only shown characters are counted. The codes go straight into the result, so they take no
    // width.
    ++column;
    if (ch != ' ') return;
    canBreak = true;
    breakPos = r.size();
    breakColumn = column;
  };
  char const* p = text;
  while (*p) {
    char c = *p;
    if (c == '<') {
      if (startsWith(p, "<br>")) {
        r += '\n';
        newLine();
      } else if (startsWith(p, "<pre>")) {
        pre = true;
      } else if (startsWith(p, "</pre>")) {
        pre = false;
      } else if (startsWith(p, "<b>")) {
        bold = true;
      } else if (startsWith(p, "</b>") || startsWith(p, "</a>")) {
        // The terminal's reset ends bold and underline together, so either closing tag clears both
        // flags.
        bold = underline = false;
        reset = true;
      } else if (startsWith(p, "<a href")) {
        underline = true;
      }
      // Tags not known above are dropped up to their '>'. A '<' that is never closed ends the text
      // there.
      char const* end = strchr(p, '>');
      if (!end) break;
      p = end + 1;
      continue;
    }
    if (c == '\n' && pre) {
      r += '\n';
      newLine();
    } else if (c == '\n') {
      // Outside a pre block a line end is a blank, and so also a place to break.
      show(' ');
    } else {
      // A reset ends codes in force only; codes set after it stay.
      if (codes && reset && styled) {
        r += "\033[m";
        styled = false;
      }
      if (codes && (bold || underline)) {
        if (bold) r += "\033[1m";
        if (underline) r += "\033[4m";
        styled = true;
      }
      reset = false;
      show(c);
    }
    // A line past the width breaks after its last blank; a word longer
    // than the width runs on to the blank after it.
    if (column > HELP_LINE_COLUMNS && canBreak) {
      // If the last blank was character 76, the break is put in when column 81 is reached, and the
      // 5 characters after the blank begin the new line, so the column becomes 5.
      r.insert(breakPos, 1, '\n');
      column -= breakColumn;
      canBreak = false;
    }
    ++p;
  }
  r += '\n';
  return KivString(r.c_str(), (int)r.size());
}

int kivHelp(char const* topic, char const* path) {
  char first = *topic;
  if (!first || strchr("* \t\n\r\v", first)) wrou("%s", QUICK_HELP);
  if (helpBuf.isNull()) {
    char* text = readFile(path);
    if (!text) {
      kiv_wrer("can not open help file\n");
      return 0;
    }
    helpBuf = KivString(text);
    free(text);
  }
  // The test stands after the read, so help without a topic also returns 0 when the help file can
  // not be opened.
  if (!first) return 1;
  KivString pattern("name=\"");
  pattern += topic;
  pattern += "\"";
  char const* at = strstr(helpBuf.c_str(), pattern.c_str());
  if (!at) {
    kiv_wrer("not found\n");
    return 0;
  }
  // A section runs to the next rule, or to the end of the file when none follows.
  char const* end = strstr(at, "<hr>");
  KivString part = end ? KivString(at, (int)(end - at)) : KivString(at);
  KivString shown = outHtml(part.c_str(), kivout.isTerminal());
  // The section starts inside its anchor tag, so the attribute comes out as plain text. For the
  // topic list, name="list" has 11 characters and the closing '>' makes 12 to leave out.
  int skip = pattern.length() + 1;
  if (shown.length() > skip) kivout.write(shown.c_str() + skip, shown.length() - skip);
  return 1;
}

// man/kiv.htm under the session's home; when that has none, the one
// installed beside the running program.
static KivString helpFilePath() {
  // The file name is appended directly, so the home must end with a slash. Without a session the
  // path is relative to the working directory.
  KivString path = Current_Shell ? Current_Shell->home : KivString("");
  path += HELP_FILE;
  if (access(path.c_str(), R_OK) == 0) return path;
  char exe[PATH_MAX];
  // readlink adds no NUL, so the search for the slash is bounded by the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  char const* slash = n > 0 ? static_cast<char const*>(memrchr(exe, '/', size_t(n))) : nullptr;
  if (!slash) return path;
  // The length includes the slash: "/opt/bin/kiv" gives "/opt/bin/".
  KivString beside(exe, int(slash - exe) + 1);
  beside += HELP_FILE;
  // When neither file can be read the home path is returned, and kivHelp reports the failure.
  return access(beside.c_str(), R_OK) == 0 ? beside : path;
}

Value* cmdHelp(int argc, Value** argv, Interpreter* in) {
  KivString topic("");
  if (argc > 0 && argv[0]) {
    Value* t = argv[0]->getValue(in);
    if (t && t->type == 's') topic = t->asString(nullptr, nullptr);
  }
  // The compiler hands over the rest of the line: blanks around the topic,
  // the quotes of a quoted one and what follows a ';' (as `kiv -e` adds)
  // are not part of it.
  char const* p = topic.c_str();
  while (*p && strchr(" \t\n\v\r", *p)) ++p;
  int n = (int)strcspn(p, ";");
  while (n > 0 && strchr(" \t\n\v\r", p[n - 1])) --n;
  // The quotes go last, once the blanks outside them are gone: "list" in quotes has n = 6 and
  // leaves 4 characters. Blanks inside the quotes stay.
  if (n >= 2 && p[0] == '"' && p[n - 1] == '"') ++p, n -= 2;
  // The span is copied because it has no NUL at its end, which kivHelp needs.
  KivString trimmed(p, n);
  p = trimmed.c_str();
  kivHelp(p, helpFilePath().c_str());
  return voidOf(in);
}
