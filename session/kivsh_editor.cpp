// The shell's side of the line editor: its prompt, block level and quit
// command, the stack of functions whose "(" is open, and Tab completion of
// names, members and file names with the argument help.
#include <cctype>
#include <cstring>
#include <memory>

#include "foundation/stringarray.h"
#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "interpreter/liteparser.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/commands.h"
#include "session/kivsh.h"
#include "session/kivsh_editor.h"

namespace {

// Functions whose "(" is open, innermost last; further "(" are only counted.
const int MAX_OPEN_CALLS = 100;
// An entry may be null: openCall pushes whatever lookup finds, so an unknown name still takes its
// place in the stack.
Value* last_func[MAX_OPEN_CALLS];
int last_count = 0;  // entries held
// last_count is always the smaller of numb and MAX_OPEN_CALLS; pushCall and closeCall keep the two
// in step.
int numb = 0;        // "(" open, counted past the room too

// isalnum is undefined for negative values, which a plain char can give for bytes above 127; hence
// the cast.
bool isNameByte(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

IndexedKivObjects* registry() {
  return Current_Shell && Current_Shell->currentFolder ? Current_Shell->currentFolder->objects : nullptr;
}

// The object named `name`, through getObj; null when unknown.
Value* lookup(KivString const& name) {
  IndexedKivObjects* list = registry();
  if (!list || name.empty()) return nullptr;
  KivObjectValue* o = list->atObj(name.c_str(), true);
  return o ? getObj(o) : nullptr;
}

// The letters and digits that end just before `at`.
KivString nameBefore(KivString const& line, int at) {
  // Gives an empty string when the byte before `at` is no name byte; callers use that to tell that
  // nothing is named there.
  int start = at;
  while (start > 0 && isNameByte(line.c_str()[start - 1])) --start;
  return KivString(line.c_str() + start, at - start);
}

void writeBetweenLineFeeds(KivString const& text) {
  kivout.write("\n");
  kivout.write(text);
  kivout.write("\n");
}

// True only when something was written. Null values and empty hints give false, so callers can
// pass a failed lookup straight in and try the next source.
bool writeHint(Value* v) {
  char const* hint = v ? v->HintString() : nullptr;
  if (!hint || !*hint) return false;
  writeBetweenLineFeeds(KivString(hint));
  return true;
}

// The argument help for the name before a "(" at `paren`.
KivString argumentHelp(KivString const& line, int paren) {
  KivString name = nameBefore(line, paren);
  int start = paren - name.length();
  // A plain name wins over a member. For `a.read(` the registry is asked for `read` first, and
  // only without a hint there is `read` looked up in `a`. Just one owner level is tried: in
  // `a.b.read(` the owner is `b`.
  if (writeHint(lookup(name))) return KivString("");
  if (start > 0 && line.c_str()[start - 1] == '.') {
    KivString owner = nameBefore(line, start - 1);
    Value* v = lookup(owner);
    if (v) {
      Value* member = v->at(name.c_str());
      bool shown = writeHint(member);
      // Released only after writeHint, since the hint text may belong to the member.
      releaseValue(member);
      if (shown) return KivString("");
    }
  }
  return KivString("$");
}

// The texts of a list of names: one extension, "$" or a list written.
KivString chooseName(StringArray const& names, KivString const& word) {
  // The names are taken to begin with `word`, so cutting off word.length() bytes leaves the part
  // still to type. With `re` typed, `read` and `ready` give `ad`; `read` and `reset` share no more
  // than `re`, so both are listed.
  if (names.count == 0) return KivString("$");
  if (names.count == 1) {
    KivString const& n = names.items[0];
    return n.length() > word.length() ? KivString(n.c_str() + word.length()) : KivString("$");
  }
  KivString common = commonNames(names);
  if (common.length() > word.length()) return KivString(common.c_str() + word.length());
  writeBetweenLineFeeds(names.sumSep(false, " "));
  return KivString("");
}

// Completes a member by evaluating the text before the dot and asking the result for names that
// match. In `a.b[2].na` the expression is `a.b[2]`. A parenthesis ends the walk back, so `f(1).na`
// has an empty expression and gives "$".
KivString memberCompletion(KivString const& line, int dot, KivString const& word) {
  int start = dot;
  while (start > 0) {
    char c = line.c_str()[start - 1];
    if (!isNameByte(c) && c != '.' && c != '[' && c != ']') break;
    --start;
  }
  if (start == dot || !Current_Interpreter) return KivString("$");
  KivString expression(line.c_str() + start, dot - start);
  LiteParser parser(expression, Current_Interpreter, false, nullptr);
  Value** values = parser.eval();
  Value* owner = values ? values[0] : nullptr;
  KivString pattern = word + "*";
  Value* names = owner ? owner->Name(pattern.c_str(), false, Current_Interpreter) : nullptr;
  // The owner is one of these values, so its Name call must come before this loop; afterwards the
  // pointer is only tested for null. A null entry ends the array.
  for (int i = 0; values && values[i]; ++i) releaseValue(values[i]);  // the caller's to release
  if (!owner) return KivString("$");
  StringArray list;
  int n = names ? names->size(0, 0) : 0;
  for (int i = 0; i < n; ++i) {
    // Elements are numbered from 1, while the loop counts from 0.
    Value* item = names->at(i + 1, Current_Interpreter);
    if (item) list.insertAt(list.count, item->asString(nullptr, nullptr));
    releaseValue(item);
  }
  releaseValue(names);
  return chooseName(list, word);
}

// The object named before the quote, blanks between them skipped, decides which files are offered.
// A class narrows the mask by its prefix: for `mod` and the typed `ab` it becomes `ab*so`. Another
// known object gives `ab*`, and an unknown name offers nothing.
KivString fileCompletion(KivString const& line, int quote, KivString const& word) {
  KivString name = nameBefore(line, quote);
  while (name.empty() && quote > 0 && line.c_str()[quote - 1] == ' ') name = nameBefore(line, --quote);
  Value* v = lookup(name);
  if (!v) return KivString("$");
  KivString suffix("*");
  if (v->type == 'x') {
    auto* cls = static_cast<ClassValue*>(v);
    suffix += strcmp(cls->prefix, "mod") == 0 ? "so" : cls->prefix;
  }
  return showHintDir(word.c_str(), suffix.c_str());
}

KivString nameCompletion(KivString const& word, int& back) {
  IndexedKivObjects* list = registry();
  if (!list) return KivString("$");
  KivBitSet types(MAX_CLASSES, 1);
  types.setFromTo(false, 0, 0);
  KivString pattern = word + "*";
  std::unique_ptr<TCollection> found(list->filter(types, pattern.c_str(), nullptr, 0, false, true, false));
  if (found->count == 0) return KivString("$");
  if (found->count > 1) {
    KivString common = commonPart(found.get());
    if (common.length() > word.length()) return KivString(common.c_str() + word.length());
    StringArray names;
    for (int i = 0; i < found->count; ++i)
      names.insertAt(names.count, static_cast<KivObjectValue*>(found->items[i])->name);
    writeBetweenLineFeeds(names.sumSep(false, " "));
    return KivString("");
  }
  auto* o = static_cast<KivObjectValue*>(found->items[0]);
  KivString rest(o->name.c_str() + word.length());
  Value* v = getObj(o);
  // A function gets its parentheses too. Stepping back 2 columns from the end of `( )` leaves the
  // cursor just after the "(", and the call is pushed here because its "(" comes from the
  // completion.
  if (v && v->type == 'f') {
    rest += "( )";
    back = 2;
    pushCall(v);
    return rest;
  }
  return rest.empty() ? KivString("$") : rest;
}

KivString shellPrompt() { return Current_Shell ? Current_Shell->kivPrompt() : KivString(""); }
int shellLevel() { return Current_Shell ? Current_Shell->openDepth : 0; }
void setShellLevel(int level) {
  if (Current_Shell) Current_Shell->openDepth = level;
}
void shellQuit() { cmdQuit(0, nullptr, Current_Interpreter); }

// Pushes even when the name is unknown, so that the matching closeCall takes off this entry and
// not an outer one.
void openCall(KivString const& line, int position) { pushCall(lookup(nameBefore(line, position))); }

// A ")" without an open call is ignored. With 102 calls open and 100 held, the first two closes
// lower only numb; the third also drops an entry.
void closeCall() {
  if (numb == 0) return;
  if (numb <= last_count) --last_count;
  --numb;
}

void resetCalls() { last_count = numb = 0; }

KivString stepAnswer(char const* prompt, char const* initial, char const* answers) {
  return readline(prompt, 0, KivString(initial), answers, false, nullptr, false, true, false);
}

}  // namespace

bool lineAnswer(char const* prompt, char const* allowed, bool newline, KivString& answer) {
  // An empty prompt asks nothing: the shell's prompt is not shown for it.
  KivString (*shellPrompt)() = lineEditorHost.prompt;
  // The hook is a shared global, so the saved one is put back right after the read; otherwise
  // later reads would run without a prompt.
  if (!*prompt) lineEditorHost.prompt = nullptr;
  answer = readline(prompt, 0, KivString(""), allowed, false, nullptr, false, newline, false);
  lineEditorHost.prompt = shellPrompt;
  return !readlineEnded && !QuitShell;
}

// Falls back to `v` itself when it yields no value, so the result is null only for a null
// argument.
Value* getObj(Value* v) {
  if (!v) return nullptr;
  Value* target = v->getValue(Current_Interpreter);
  return target ? target : v;
}

void pushCall(Value* function) {
  if (numb < MAX_OPEN_CALLS) last_func[last_count++] = function;
  ++numb;
}

int openCallCount() { return numb; }

// The length n can only shrink from name to name: `read`, `ready`, `rest` take it from 4 to 4 to
// 2, giving `re`. The comparison also stops at the end of the shorter name.
KivString commonNames(StringArray const& names) {
  if (names.count == 0) return KivString("");
  int n = names.items[0].length();
  for (int i = 1; i < names.count; ++i) {
    char const* a = names.items[0].c_str();
    char const* b = names.items[i].c_str();
    int k = 0;
    while (k < n && a[k] && a[k] == b[k]) ++k;
    n = k;
  }
  return KivString(names.items[0].c_str(), n);
}

KivString commonPart(TCollection* objects) {
  StringArray names;
  for (int i = 0; objects && i < objects->count; ++i)
    names.insertAt(names.count, static_cast<KivObjectValue*>(objects->items[i])->name);
  return commonNames(names);
}

// A single match is completed with its closing quote: prefix `ab`, suffix `*so` and the file
// `abc.so` give `c.so"`. Several matches are listed at once, without first inserting their common
// beginning.
KivString showHintDir(char const* prefix, char const* suffix) {
  KivString mask = KivString(prefix) + suffix;
  StringArray names;
  if (!rdDir(KivString("."), mask, names) || names.count == 0) return KivString("$");
  if (names.count > 1) {
    writeBetweenLineFeeds(names.sumSep(false, " "));
    return KivString("");
  }
  int skip = static_cast<int>(strlen(prefix));
  KivString rest(names.items[0].c_str() + skip);
  if (rest.empty()) return KivString("$");
  rest += "\"";
  return rest;
}

// Splits the line into the word at the cursor and the byte before it, and that byte picks the kind
// of help. Only nameCompletion changes `back`; on the other paths it stays 0.
KivString showHint(KivString* line, int cursor, int& back) {
  back = 0;
  char const* text = line->c_str();
  int start = cursor;
  while (start > 0 && isNameByte(text[start - 1])) --start;
  KivString word(text + start, cursor - start);
  char stop = start > 0 ? text[start - 1] : 0;
  // The byte before the word decides; a blank before the cursor counts as "(".
  if (stop == '(' || (word.empty() && stop == ' ')) {
    // A blank after something that names nothing: the open call's help.
    if (stop == '(' || nameBefore(*line, start - 1).length()) return argumentHelp(*line, start - 1);
    // In `f(a, ` a comma stands before the blank, so no name is found there and the innermost open
    // call, `f`, is explained.
    if (last_count > 0) writeHint(last_func[last_count - 1]);
    return KivString("");
  }
  if (stop == '.') return memberCompletion(*line, start - 1, word);
  if (stop == '"') return fileCompletion(*line, start - 1, word);
  if (word.empty()) {
    if (last_count > 0) writeHint(last_func[last_count - 1]);
    return KivString("");
  }
  return nameCompletion(word, back);
}

// The session hooks look up Current_Shell at each call, so they follow whichever session is
// running and do nothing much without one.
void installEditorHooks() {
  lineEditorHost.prompt = shellPrompt;
  lineEditorHost.blockLevel = shellLevel;
  lineEditorHost.setBlockLevel = setShellLevel;
  lineEditorHost.quitFlag = &QuitShell;
  lineEditorHost.quit = shellQuit;
  lineEditorHost.complete = showHint;
  lineEditorHost.openCall = openCall;
  lineEditorHost.closeCall = closeCall;
  lineEditorHost.resetCalls = resetCalls;
  stepReader = stepAnswer;
}
