/*
 * Implements built-in functions and commands as values that carry argument templates, local option
 * words, options and search paths. A call enters through run, which makes a method's owner the
 * current object, and continues in callHandler, which unpacks the arguments, lets a matching
 * template choose the handler and fill in defaults, and then runs that handler. The template texts
 * also feed the help: buildPromptHelp has to run after templates are added, because HintString
 * shows the text it stored. Reading and assigning by name go to the options collection, apart from
 * a few reserved names.
 */
#include "objects/buildfunctions.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/rwords.h"
#include "foundation/exceptions.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

namespace {

Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

bool isVariable(Value* v) { return v && (v->type == '&' || v->type == '%'); }

}  // namespace

// ---------------------------------------------------------------------------
// BuildFunctionValue: construction

BuildFunctionValue::BuildFunctionValue(KivString const& n, NamedHandler handler,
                                       char const* templ, ClassValue** table,
                                       IndexedKivObjects* objects, unsigned int f, VType t)
    : RunableObjectValue(n, f, t), classTable(table) {
  addTemplate(handler, templ, table, objects, false, true);
  // The function takes its own reference on the new collection. If none could be made, options
  // stays null, which the methods below test for before using it.
  options = newCollectionValue(VF_DEFAULT);
  if (options) options->incRef();
}

BuildFunctionValue::BuildFunctionValue(KivString const& n, NamedHandler handler, unsigned int f,
                                       VType t)
    : RunableObjectValue(n, f, t) {
  // A null handler leaves the function without templates, which is how the short CommandValue
  // constructor starts; they can be added later with addTemplate.
  if (handler.fn) addTemplate(handler, "", nullptr, nullptr, false, true);
  options = newCollectionValue(VF_DEFAULT);
  if (options) options->incRef();
}

BuildFunctionValue::~BuildFunctionValue() {
  // The function owns its templates, so a pointer taken from this list must not outlive it.
  for (FuncTemplate* t : templates) delete t;
}
// ---------------------------------------------------------------------------
// Option words, options, search paths

int BuildFunctionValue::numLocalRwords() { return int(localRwords.size()); }

// Registers a word in the option-word table, which is created on first use, and lists its entry as
// local to this function. A word that is already listed gets its existing entry back, so
// localRwords holds no duplicates. Null means the table refused the word.
RWordValue* BuildFunctionValue::addLocalRword(char const* word, int id) {
  if (!rwords) rwords = new Rwords();
  int got = rwords->addRword(word, id, true);
  RWordValue* entry = rwords->getRWord(word);
  if (got < 0 || !entry) return nullptr;
  for (RWordValue* r : localRwords)
    if (r == entry) return entry;
  localRwords.push_back(entry);
  return entry;
}

void BuildFunctionValue::addLocalRwords(char const* text) { _addLocalRwords_(text, {}); }

// Splits the text at blanks and tabs and pairs the words with the ids in order; words beyond the
// last id are passed on with -1. With "a b c" and ids {5, 6}, a gets 5, b gets 6 and c gets -1. A
// null text adds nothing.
void BuildFunctionValue::_addLocalRwords_(char const* text, std::initializer_list<int> ids) {
  auto id = ids.begin();
  char const* p = skipBlanks(text ? text : "");
  while (*p) {
    char const* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    KivString word(start, int(p - start));
    addLocalRword(word.c_str(), id != ids.end() ? *id++ : -1);
    p = skipBlanks(p);
  }
}

int BuildFunctionValue::isLocalRword(char const* word) {
  if (!rwords) return -1;
  RWordValue* entry = rwords->getRWord(word);
  if (!entry) return -1;
  // The table may know words that are not local to this function, so the entry must also match the
  // id of a listed one. The comparison is by id, so two words sharing an id count as the same
  // local word.
  for (RWordValue* r : localRwords)
    if (r->id == entry->id) return entry->id;
  return -1;
}

bool BuildFunctionValue::addOptionalArg(char const* n, Value* value) {
  if (!options) {
    options = newCollectionValue(VF_DEFAULT);
    if (!options) return false;
    options->incRef();
  }
  return options->Insert(value, n, -1, false) >= 0;
}

int BuildFunctionValue::isOptionWord(char const* word) {
  return options ? options->name2index(word, -1) : -1;
}

Value* BuildFunctionValue::getDefArg(int) { return nullptr; }

// Appends paths separated by blanks and names separated by '|', so a name may contain blanks.
// Empty names are kept to hold their place: "|B" for two paths leaves the first unnamed and names
// the second B.
bool BuildFunctionValue::addSearchPath(char const* paths, char const* names) {
  // Names stay aligned with their paths: a path added without one has none.
  searchNames.resize(searchPaths.size());
  char const* p = skipBlanks(paths ? paths : "");
  while (*p) {
    char const* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    searchPaths.push_back(KivString(start, int(p - start)));
    p = skipBlanks(p);
  }
  if (names) {
    char const* q = names;
    for (;;) {
      char const* start = q;
      while (*q && *q != '|') ++q;
      searchNames.push_back(KivString(start, int(q - start)));
      if (!*q) break;
      ++q;
    }
  }
  return true;
}

// Looks for the word below each search path in order and returns the 0-based number of the first
// path that has it, or -1. On success root is the variable the path starts from, and names and
// count have grown by the path's parts and the word itself.
int BuildFunctionValue::isInSearchPath(char const* word, Value*& root, int& count,
                                       KivString* names, bool) {
  if (searchPaths.empty()) return -1;
  ObjectSession* sh = session();
  if (!sh || !sh->rootList) return -1;
  for (size_t k = 0; k < searchPaths.size(); ++k) {
    // atVar fills names from this offset and reports a count of its own, so the earlier count is
    // added back. With 2 names present and 1 found, count becomes 3 and the word lands in
    // names[3].
    int before = count;
    Value* found = nullptr;
    Value* reached = sh->rootList->atVar(searchPaths[k].c_str(), found, count, names + before);
    count += before;
    if (reached && found) {
      bool has = reached->name2index(word, -1) > 0;
      // An object that does not resolve the word by index may still list it among its names, so a
      // non-empty answer from Name counts as a hit too.
      if (!has) {
        Value* list = reached->Name(word, false, nullptr);
        if (list) {
          list->incRef();
          has = list->size(0, -1) > 0;
          list->release();
        }
      }
      if (has) {
        root = found;
        names[count++] = word;
        return int(k);
      }
    }
    // Drops the parts this path contributed, so that the next path starts from the caller's count.
    count = before;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Help texts

KivString BuildFunctionValue::template2helpString(char const* text) {
  bool command = type == '#';
  KivString line("  ");
  line += name;
  line += command ? " " : "( ";
  char const* p = text ? text : "";
  bool optional;
  while (nextSlot(p, optional)) {
    KivString out;
    if (*p == '{') {
      char const* close = std::strchr(p, '}');
      // A group without its closing brace ends the line here; the slots read so far are kept.
      if (!close) break;
      KivString group(p + 1, int(close - p - 1));
      p = close + 1;
      std::vector<KivString> alts;
      int at = 0;
      for (;;) {
        int bar = group.index('|', at);
        int end = bar < 0 ? group.length() : bar;
        alts.push_back(KivString(group.c_str() + at, end - at));
        if (bar < 0) break;
        at = bar + 1;
      }
      // The group is labelled with the name of its first alternative, and an alternative with a
      // default shows the default instead of its type. So {i_n=5|r_n} becomes n={5|r}.
      int u = alts[0].index('_');
      KivString first = u < 0 ? KivString("") : KivString(alts[0].c_str() + u + 1);
      int eq = first.index('=');
      if (eq >= 0) first = KivString(first.c_str(), eq);
      if (first.length()) {
        out += first;
        out += "=";
      }
      out += "{";
      for (size_t a = 0; a < alts.size(); ++a) {
        if (a) out += "|";
        KivString const& alt = alts[a];
        int e = alt.index('=');
        int us = alt.index('_');
        if (e >= 0) out += KivString(alt.c_str() + e + 1);
        else out += KivString(alt.c_str(), us < 0 ? alt.length() : us);
      }
      out += "}";
    } else {
      char const* start = p;
      while (!endsToken(*p)) ++p;
      KivString token(start, int(p - start));
      KivString def;
      bool hasDefault = false;
      if (*p == '=') {
        hasDefault = true;
        char const* d = ++p;
        // A quoted default runs to its closing quote, since it may contain characters that would
        // otherwise end the token. The quotes stay part of the shown text.
        if (*p == '\'' || *p == '"') {
          char q = *p++;
          while (*p && *p != q) ++p;
          if (*p) ++p;
        } else {
          while (!endsToken(*p)) ++p;
        }
        def = KivString(d, int(p - d));
      }
      int u = token.index('_');
      KivString ty = u < 0 ? token : KivString(token.c_str(), u);
      KivString nm = u < 0 ? KivString("") : KivString(token.c_str() + u + 1);
      // A slot of type w shows just its name, without a type. For other types, i_n shows n=i and
      // i_n=5 shows n=5, the default taking the place of the type.
      bool word = ty == "w";
      if (nm.length()) {
        out += nm;
        if (ty.length() && !word) out += "=";
      }
      if (hasDefault) out += def;
      else if (!word) out += ty;
    }
    if (optional) {
      line += "[";
      line += out;
      line += "]";
    } else {
      line += out;
    }
    line += " ";
  }
  if (!command) line += ")";
  return line;
}

void BuildFunctionValue::buildPromptHelp() {
  help = "";
  bool first = true;
  for (FuncTemplate* t : templates) {
    // Templates without a text give no line. The newline depends on first rather than on the
    // position, so a skipped leading template leaves no blank line.
    if (!t->text) continue;
    if (!first) help += "\n";
    help += template2helpString(t->text);
    first = false;
  }
}

// Puts together options, stored help and search paths. The answer points into the member hint, so
// it is valid until the next call or until the function is destroyed.
char const* BuildFunctionValue::HintString() {
  hint = "";
  int n = options ? options->size(0, -1) : 0;
  if (n > 0) {
    hint += "  Options: [";
    for (int i = 0; i < n; ++i) {
      if (i) hint += ",";
      hint += options->nameAt(i);
      hint += "=";
      // nameAt counts from 0 but at counts from 1. The value comes with a reference that has to be
      // released.
      Value* v = options->at(i + 1, nullptr);
      if (v) {
        hint += v->asShortString(nullptr);
        v->release();
      }
    }
    hint += "]\n";
  }
  hint += help;
  KivString list;
  int listed = 0;
  for (size_t k = 0; k < searchPaths.size(); ++k) {
    // Paths containing this function's own name are left out of the list, and listed counts just
    // those shown, so the heading is absent when none remain.
    if (searchPaths[k].index(name.c_str()) >= 0) continue;
    if (listed++) list += "\n";
    list += "  ";
    if (k < searchNames.size() && searchNames[k].length()) {
      list += "'";
      list += searchNames[k];
      list += "' from ";
    }
    list += searchPaths[k];
  }
  if (listed) {
    hint += "\nRedefinition:\n";
    hint += list;
  }
  return hint.c_str();
}

int BuildFunctionValue::show(char const*, char const*, char const*, bool) {
  char const* h = HintString();
  kivout.write(h, int(std::strlen(h)));
  return 1;
}

// ---------------------------------------------------------------------------
// Value behaviour

int BuildFunctionValue::ReorderByType() { return reorderByType; }

int BuildFunctionValue::pushResult() { return 1; }

// Finds the 1-based position of an argument name across all templates. The same position in
// several templates is fine, but positions 1 and 2 for one name give the caller's ambiguous value;
// an unknown name gives -1.
int BuildFunctionValue::name2index(char const* n, int ambiguous) {
  int found = -1;
  for (FuncTemplate* t : templates)
    for (int i = 0; i < t->count; ++i) {
      if (!(t->names[i] == n)) continue;
      if (found == -1) found = i + 1;
      else if (found != i + 1) return ambiguous;
    }
  return found;
}

int BuildFunctionValue::size(int, int) { return -1; }

Value* BuildFunctionValue::At(Value* index, Interpreter* in) {
  if (!index || index->type != 's') return nullptr;
  KivString key = index->asString(nullptr, nullptr);
  // Hands out the collection itself with an added reference, not a copy, so changes made through
  // it alter the function's options.
  if (key == "options") return options ? options->incRef() : nullptr;
  if (key == "attlist") return Value::at("attlist");
  return options ? options->At(index, in) : nullptr;
}

int BuildFunctionValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  // Unlike At, this does not treat "options" as reserved: it is passed on as an ordinary option
  // name.
  if (index && index->type == 's' && index->asString(nullptr, nullptr) == "attlist")
    return Value::set_at("attlist", v);
  return options ? options->setIndValue(index, v, in) : 0;
}

Value* BuildFunctionValue::Name(char const* pattern, bool flag, Interpreter* in) {
  return options ? options->Name(pattern, flag, in) : nullptr;
}

// ---------------------------------------------------------------------------
// CommandValue

CommandValue::CommandValue(KivString const& n, NamedHandler handler, char const* templ,
                           ClassValue** table, IndexedKivObjects* objects, unsigned int f)
    : BuildFunctionValue(n, handler, templ, table, objects, f, '#') {}

CommandValue::CommandValue(KivString const& n, unsigned int f)
    : BuildFunctionValue(n, nullptr, f, '#') {}

int CommandValue::pushResult() { return 0; }

// ---------------------------------------------------------------------------
// The call

namespace {

// The owner object of a method becomes the current object for the call.
bool pushOwner(Interpreter* in, Value* owner) {
  KivStack<Value*>* stack = in ? objectStackOf(in) : nullptr;
  if (!owner || !stack) return false;
  // An owner already on top is not pushed again. The false answer tells run not to pop, which
  // keeps pushes and pops paired.
  if (stack->count > 0 && stack->items[stack->count - 1] == owner) return false;
  if (stack->count >= stack->capacity) throw EStackOverflow();
  stack->push(owner->incRef());
  return true;
}

void popOwner(Interpreter* in) { releaseValue(objectStackOf(in)->pop()); }

// Releases the entries a template appended beyond the caller's count.
struct AppendedArgs {
  Value** argv;
  int from;
  int& to;
  ~AppendedArgs() {
    for (int i = from; i < to; ++i) releaseValue(argv[i]);
    to = from;
  }
};

}  // namespace

Value* BuildFunctionValue::run(int argc, Value** argv, Interpreter* in) {
  in = interp(in);
  bool pushed = pushOwner(in, owner);
  Value* result;
  // The owner must leave the stack on the exception path as well, or later calls would run with
  // the wrong current object.
  try {
    result = callHandler(argc, argv, in);
  } catch (...) {
    if (pushed) popOwner(in);
    throw;
  }
  if (pushed) popOwner(in);
  return result;
}

Value* BuildFunctionValue::callHandler(int argc, Value** argv, Interpreter* in) {
  if (!(flags & VF_RAW_ARGS)) {
    for (int i = 0; i < argc; ++i) {
      Value* a = argv[i];
      // An argument of type 'y', given directly or through a variable, is replaced in argv by the
      // value it holds. The new entry gets a reference and the old one loses its own, so the
      // array's owner still releases one reference per entry.
      Value* v = isVariable(a) ? a->getValue(in) : a;
      if (!v || v->type != 'y') continue;
      Value* items = v->getValue(in);
      if (!items) return nullptr;
      items->incRef();
      releaseValue(argv[i]);
      argv[i] = items;
    }
  }
  if (!(flags & VF_NULL_FIRST) && argc > 0) {
    Value* first = argv[0] ? argv[0]->getValue(in) : nullptr;
    if (!first) return nullptr;
    // Without VF_NULL_FIRST, a null value as first argument becomes the result and the handler is
    // not run.
    if (first->type == '0') return first->incRef();
  }
  // A template appends its defaults behind the caller's arguments: a caller
  // that passes no array gets room for them here.
  Value* room[MAX_TEMPLATE_SLOTS];
  if (!argv) {
    argc = 0;
    argv = room;
  }
  int count = argc;
  // Matching by type puts the arguments in the template's order in an array
  // of its own: the caller's keeps them as written, for the failure line
  // that names them.
  Value* ordered[MAX_TEMPLATE_SLOTS];
  if (reorderByType) {
    if (argc > MAX_TEMPLATE_SLOTS) return kiv_wrer("can not find suitable function template\n");
    for (int i = 0; i < argc; ++i) ordered[i] = argv[i] ? argv[i]->incRef() : nullptr;
    argv = ordered;
  }
  // Releases on every return below. The reordered array holds references of its own from entry 0,
  // whereas in the caller's array just the entries from argc on were added by the template.
  AppendedArgs appended{argv, reorderByType ? 0 : argc, count};
  BuildFunction handler = reorderByType ? searchTemplateReorder(count, argv, in)
                                        : searchTemplate(count, argv, in);
  if (!handler) return kiv_wrer("can not find suitable function template\n");
  if (!resetArena(in)) return kiv_wrer("buffer allocation failed\n");
  HandlerRun run;
  Value* result = handler(count, argv, in);
  // The reference must be taken before appended is destroyed, since the result may be one of the
  // arguments it releases.
  if (result) result->incRef();
  return result;
}
