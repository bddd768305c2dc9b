/*
 * Carries out calls of functions, commands and macros for the interpreter. A built-in turns its
 * template texts into slot lists when they are added; on a call it tries those templates against
 * the arguments, fills in defaults and passes the array to the handler of the one that fits. A
 * user function instead lays captured values, arguments and locals on the interpreter's local
 * stack, runs its body there, and then writes marked arguments back to the caller's variables.
 * Both hand the caller a counted result, or null on failure, and undo what they pushed on the
 * shared stacks.
 */
#include "objects/functionvalues.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "foundation/kivio.h"
#include "frontend/scaner.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/exceptions.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

namespace {

// Falls back to the global interpreter when the caller passes none. The result can still be null,
// so code that needs an interpreter has to test it again.
Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

// The value is borrowed: whoever stores it takes a reference first. It is null when there is
// neither a passed nor a current interpreter.
Value* voidValueOf(Interpreter* in) {
  in = interp(in);
  return in ? in->voidValue : nullptr;
}

// A null pointer and an object of type 0 both count as an argument left out, so matching treats
// `f(,2)` and a short argument list alike.
bool isOmitted(Value* v) { return !v || v->type == 0; }

bool isVariable(Value* v) { return v && (v->type == '&' || v->type == '%'); }

// The class registered under a short name (at most three letters).
ClassValue* classByShortName(ClassValue** table, KivString const& prefix) {
  // The table is indexed by class code and has gaps, hence the null test on each entry. Without a
  // table nothing is found, which the template reader reports as an undefined class.
  if (!table || prefix.length() > 3) return nullptr;
  for (int code = 0; code < MAX_CLASSES; ++code)
    if (table[code] && std::strcmp(table[code]->prefix, prefix.c_str()) == 0) return table[code];
  return nullptr;
}

ClassValue* classByName(ClassValue** table, char const* name) {
  if (!table) return nullptr;
  for (int code = 0; code < MAX_CLASSES; ++code)
    if (table[code] && table[code]->name == name) return table[code];
  return nullptr;
}

bool isClassObject(Value* v) { return v && v->type == 'x'; }

bool numericPair(VType a, VType b) {
  return (a == 'i' || a == 'r') && (b == 'i' || b == 'r');
}

// Reads the first truth value of whatever `v` converts to; null, and a conversion that gives no
// logical, count as false.
bool truthOf(Value* v) {
  Value* r = v ? v->asLogicalValue(nullptr) : nullptr;
  if (!r) return false;
  bool t = r->type == 'l' && static_cast<LogicalValue*>(r)->value != 0;
  // The conversion may return `v` itself or another object with no owner. Taking and dropping one
  // reference frees such an object and leaves a shared one with the count it had.
  if (r != v) {
    r->incRef();
    r->release();
  }
  return t;
}

char const* skipBlanks(char const* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// The terminating zero ends a token too, so scanning loops stop at the end of the text. Because
// '=' is in the set, `i_n=5` is read as the token `i_n`, and the default after it is read
// separately.
bool endsToken(char c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == ']' ||
         c == '=';
}

}  // namespace

// ---------------------------------------------------------------------------
// FunctionParam

FunctionParam::FunctionParam(KivString const& n, LocalVariableValue* v, uint16_t f, VType t,
                             int32_t b)
    : name(n), variable(v), flags(f), type(t), block(b) {
  if (variable) variable->incRef();
}

FunctionParam::FunctionParam(FunctionParam const& o)
    : name(o.name), variable(o.variable), flags(o.flags), type(o.type), block(o.block) {
  // Parameters live in vectors that copy them when they grow, so each copy holds its own reference
  // to the variable and the destructor drops it again.
  if (variable) variable->incRef();
}

FunctionParam& FunctionParam::operator=(FunctionParam const& o) {
  if (this == &o) return *this;
  // The new variable is counted before the old one is released. If both parameters share one
  // variable, the other order could drop its last reference in between.
  if (o.variable) o.variable->incRef();
  releaseValue(variable);
  name = o.name;
  variable = o.variable;
  flags = o.flags;
  type = o.type;
  block = o.block;
  return *this;
}

FunctionParam::~FunctionParam() { releaseValue(variable); }

// ---------------------------------------------------------------------------
// RunableObjectValue

RunableObjectValue::RunableObjectValue(KivString const& n, unsigned int f, VType t)
    : KivObjectValue(n, t, f) {}

RunableObjectValue::~RunableObjectValue() {
  // The owner is not counted here; it merely has this object registered. Withdrawing the entry
  // keeps the owner from holding a pointer to a destroyed function.
  if (owner) owner->delSafePointer(this);
}

KivString RunableObjectValue::full_name() {
  // Class `C` and function `f` give `C&f`; without a class the name still starts with the
  // separator, as `&f`.
  KivString s = ownerClass ? ownerClass->name : KivString("");
  s += "&";
  s += name;
  return s;
}

void RunableObjectValue::clearData(bool, bool keepParams) {
  if (!keepParams) params.clear();
}

Value* RunableObjectValue::MakeCopy() { return makeCopy(); }

// This index counts from 0, whereas name2index answers from 1, so a position found by name needs 1
// taken off before it is used here.
FunctionParam* RunableObjectValue::getParam(int i) {
  if (i < 0 || i >= int(params.size())) return nullptr;
  return &params[size_t(i)];
}

FunctionParam* RunableObjectValue::getParam(char const* n, int) {
  for (auto& p : params)
    if (p.name == n) return &p;
  return nullptr;
}

bool RunableObjectValue::addParam(KivString const& n, LocalVariableValue* v, uint16_t f,
                                  VType t) {
  // The call is qualified on purpose: it searches this object's parameter list even when a derived
  // class overrides name2index, as built-ins do to search their templates instead.
  if (RunableObjectValue::name2index(n.c_str(), -1) != -1) return false;
  params.emplace_back(n, v, f, t, 0);
  return true;
}

void RunableObjectValue::setLinkedValue(Value* newOwner, bool unregister) {
  // Setting the same owner again does nothing, so the object is not registered twice. With
  // `unregister` false the old owner keeps its entry, and the caller has to have dealt with that.
  if (newOwner == owner) return;
  if (owner && unregister) owner->delSafePointer(this);
  owner = newOwner;
  if (owner) owner->addSafePointer(this);
}

int RunableObjectValue::pushResult() { return 0; }

int RunableObjectValue::name2index(char const* n, int) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == n) return int(i) + 1;
  return -1;
}

int RunableObjectValue::size(int, int) { return int(params.size()); }

int RunableObjectValue::numArgs() { return int(params.size()); }

// ---------------------------------------------------------------------------
// FuncTemplate

FuncTemplate::~FuncTemplate() {
  // Only slots marked SLOT_VALUE own a reference. Class objects and option words in `values` are
  // borrowed, and releasing them here would take away references this template never had.
  for (int i = 0; i < count; ++i)
    if (flags[i] & SLOT_VALUE) releaseValue(values[i]);
}

// ---------------------------------------------------------------------------
// Expansion of alternative groups

bool get_next_alt(int* indices, int const* counts, int groups) {
  // Works like a counter with the lowest digit first. Counts of 2 and 3 give (0,0), (1,0), (0,1),
  // (1,1), (0,2), (1,2); the next step carries out of the last group, leaves the indices at zero
  // and returns false.
  for (int g = 0; g < groups; ++g) {
    if (++indices[g] < counts[g]) return true;
    indices[g] = 0;
  }
  return false;
}

bool splitTemplate(char const* text, std::vector<KivString>& out, KivString& error) {
  out.clear();
  KivString t(text);
  // Text without an opening brace is passed through unchanged as the single result, so the
  // grouping limits do not concern it.
  if (t.index('{') < 0) {
    out.push_back(t);
    return true;
  }
  struct Group {
    int from, to;  // positions of '{' and '}'
    std::vector<KivString> alts;
  };
  std::vector<Group> groups;
  int n = t.length();
  char const* s = t.c_str();
  for (int i = 0; i < n; ++i) {
    if (s[i] != '{') continue;
    // Groups do not nest: the first closing brace ends the group, and `i` then jumps behind it, so
    // an opening brace inside belongs to an alternative's text.
    int close = t.index('}', i + 1);
    if (close < 0) {
      error = "wrong template format";
      return false;
    }
    if (int(groups.size()) == MAX_TEMPLATE_GROUPS) {
      error = "too many alternative groups";
      return false;
    }
    Group g{i, close, {}};
    int start = i + 1;
    // The loop includes the closing brace so that the last alternative is cut off like the others.
    // Empty alternatives are kept: `{a|}` yields `a` and an empty text, which lets a group be left
    // out altogether.
    for (int j = i + 1; j <= close; ++j) {
      if (s[j] != '|' && j != close) continue;
      if (int(g.alts.size()) < MAX_GROUP_ALTERNATIVES)
        g.alts.push_back(KivString(s + start, j - start));
      start = j + 1;
    }
    groups.push_back(g);
    i = close;
  }
  // The number of results is the product of the group sizes. Groups of 2 and 3 give 6 texts and
  // pass; three groups of 3 would give 27, beyond the limit of 10, and the whole text is refused
  // rather than cut.
  long product = 1;
  for (auto& g : groups) product *= long(g.alts.size());
  if (product > MAX_EXPANDED_TEMPLATES) {
    error = "too many templates";
    return false;
  }
  int k = int(groups.size());
  std::vector<int> idx(size_t(k), 0);
  std::vector<int> counts(size_t(k), 0);
  for (int g = 0; g < k; ++g) counts[size_t(g)] = int(groups[size_t(g)].alts.size());
  // Each round joins the plain text between the groups with the chosen alternatives. `{i|r}_x
  // {s|c}_y` becomes `i_x s_y`, `r_x s_y`, `i_x c_y`, `r_x c_y`.
  do {
    KivString r;
    int at = 0;
    for (int g = 0; g < k; ++g) {
      Group& gr = groups[size_t(g)];
      r += KivString(s + at, gr.from - at);
      r += gr.alts[size_t(idx[size_t(g)])];
      at = gr.to + 1;
    }
    // The text behind the last group is added once per result; `at` has been moved past that
    // group's closing brace.
    r += KivString(s + at, n - at);
    out.push_back(r);
  } while (get_next_alt(idx.data(), counts.data(), k));
  return true;
}

// ---------------------------------------------------------------------------
// BuildFunctionValue: construction and templates

BuildFunctionValue::BuildFunctionValue(KivString const& n, NamedHandler handler,
                                       char const* templ, ClassValue** table,
                                       IndexedKivObjects* objects, unsigned int f, VType t)
    : RunableObjectValue(n, f, t), classTable(table) {
  // The result of adding the template is not passed on: after a refused text the function exists
  // but has no template, and calls end with the message about a missing one. Integers and reals
  // are interchangeable for templates added here.
  addTemplate(handler, templ, table, objects, false, true);
  options = newCollectionValue(VF_DEFAULT);
  if (options) options->incRef();
}

BuildFunctionValue::BuildFunctionValue(KivString const& n, NamedHandler handler, unsigned int f,
                                       VType t)
    : RunableObjectValue(n, f, t) {
  // With a null handler no template is made, and templates have to be added before the function
  // can be called. With a handler, the empty text gives a template without slots, which accepts
  // any arguments.
  if (handler.fn) addTemplate(handler, "", nullptr, nullptr, false, true);
  options = newCollectionValue(VF_DEFAULT);
  if (options) options->incRef();
}

BuildFunctionValue::~BuildFunctionValue() {
  for (FuncTemplate* t : templates) delete t;
}

bool BuildFunctionValue::addTemplate(NamedHandler handler, char const* text, ClassValue** table,
                                     IndexedKivObjects* objects, bool fixedCount, bool intReal) {
  // Adding at the end gives the new template precedence, because both searches run from the last
  // template to the first.
  return addTemplateAt(int(templates.size()), handler, text, table, objects, fixedCount,
                       intReal);
}

bool BuildFunctionValue::addTemplateAt(int position, NamedHandler handler, char const* text,
                                       ClassValue** table, IndexedKivObjects* objects,
                                       bool fixedCount, bool intReal) {
  if (!text) text = "";
  // An explicit table wins, then the one given at construction, then the current one. The class
  // pointers taken from it are stored in the slots without a reference, so the classes have to
  // outlive the templates.
  if (!table) table = classTable ? classTable : currentClassTable();
  std::vector<KivString> texts;
  KivString error;
  if (!splitTemplate(text, texts, error)) {
    kiv_wrer("assertion failed: %s in '%s'\n", error.c_str(), text);
    return false;
  }
  // Every expansion is read before any is added: a refused text leaves
  // nothing behind that could be matched as if complete.
  std::vector<FuncTemplate*> made;
  for (KivString const& one : texts) {
    FuncTemplate* t = new FuncTemplate;
    t->handler = handler.fn;
    t->handlerName = handler.name;
    t->inRegistry = objects != nullptr;
    t->fixedCount = fixedCount;
    t->intReal = intReal;
    // The template joins `made` before it is read, so that a failed reading frees it together with
    // the finished ones.
    made.push_back(t);
    if (!parseTemplate(one.c_str(), t, table, objects)) {
      for (FuncTemplate* m : made) delete m;
      return false;
    }
  }
  // The template keeps a pointer into this stored copy, not into the caller's text. The copy
  // therefore has to stay unchanged and in place for as long as the template lives.
  templateTexts.push_back(KivString(text));
  // One text may have produced several templates. Marking a single one lets buildPromptHelp print
  // the text with its alternatives once.
  made.back()->text = templateTexts.back().c_str();
  // A position outside the list means the end; addTemplate relies on the size itself being
  // accepted.
  if (position < 0 || position > int(templates.size())) position = int(templates.size());
  // All expansions go in at the same position, so they end up reversed: A, B are stored as B, A.
  // As the searches start from the end, A, the first alternative written, is tried first.
  for (FuncTemplate* t : made) templates.insert(templates.begin() + position, t);
  return true;
}

// Reads slots of the form type_name with an optional default after '='. A failure returns at once
// with the template half filled; addTemplateAt then deletes it.
bool BuildFunctionValue::parseTemplate(char const* text, FuncTemplate* t, ClassValue** table,
                                       IndexedKivObjects* objects) {
  char const* p = text;
  int i = 0;
  for (;;) {
    p = skipBlanks(p);
    // Closing brackets are skipped like blanks. An opening bracket marks just the slot that
    // follows it, so in `[i_a i_b]` the slot `a` is optional and `b` is not.
    if (*p == ']') {
      ++p;
      continue;
    }
    if (!*p) break;
    bool optional = false;
    if (*p == '[') {
      optional = true;
      p = skipBlanks(p + 1);
    }
    char const* start = p;
    while (!endsToken(*p)) ++p;
    KivString token(start, int(p - start));
    // The first underscore separates type and name: `i_max_len` has type `i` and name `max_len`.
    // An empty type, as in `_x`, stands for any value, but the underscore itself is required.
    int underscore = token.index('_');
    if (underscore < 0) {
      kiv_wrer("assertion failed: wrong template format in '%s'\n", text);
      return false;
    }
    // Refusing further slots here also protects searchTemplate, which keeps its per-slot notes in
    // an array of exactly this size.
    if (i == MAX_TEMPLATE_SLOTS) {
      kiv_wrer("assertion failed: more than %d arguments in template '%s'\n", MAX_TEMPLATE_SLOTS,
               text);
      return false;
    }
    KivString type(token.c_str(), underscore);
    t->types[i] = type;
    t->names[i] = KivString(token.c_str() + underscore + 1);
    t->flags[i] = optional ? SLOT_OPTIONAL : 0;
    t->count = i + 1;  // the slot's value is released with the template from here on
    ClassValue* cls = nullptr;
    // A one-letter type is used directly as the index into the class table, an empty one as index
    // 0. Longer types are looked up by the short name of a class.
    if (type.length() <= 1) {
      cls = table ? table[type.length() ? static_cast<unsigned char>(type.c_str()[0]) : 0]
                  : nullptr;
      // An unknown class is a warning, not an error: the slot stays without a class and argsMatch
      // compares the written type. One letter can still match that way; a longer unknown type
      // matches no supplied argument.
      if (!cls && type.length())
        warn("assertion failed: function refers to an undefined class in '%s'\n", text);
    } else {
      cls = classByShortName(table, type);
      if (!cls) {
        warn("assertion failed: wrong type specification in '%s'\n", text);
        warn("assertion failed: function refers to an undefined class in '%s'\n", text);
      }
    }
    // The class is stored first and a default then takes its place. From there on such a slot is
    // matched by the default's own type, no longer by the type written in front of the name.
    t->values[i] = cls;
    if (*p == '=') {
      ++p;
      if (!readDefault(text, p, t, i, table, objects)) return false;
    }
    ++i;
  }
  t->count = i;
  return true;
}

// One lexeme after '=': a constant, a class word, a local option word, or a
// variable found through the search paths.
bool BuildFunctionValue::readDefault(char const* text, char const*& p, FuncTemplate* t, int i,
                                     ClassValue** table, IndexedKivObjects* objects) {
  Value* v = nullptr;
  // Tells whether the slot takes a reference of its own. It is cleared for option words and
  // classes, which are borrowed from their lists.
  bool counted = true;
  // Quoted text has no escapes and runs to the same quote character, or to the end of the text.
  // Single quotes make a string of the regular expression subtype, double quotes a plain one.
  if (*p == '\'' || *p == '"') {
    char q = *p;
    char const* start = ++p;
    while (*p && *p != q) ++p;
    KivString s(start, int(p - start));
    if (*p) ++p;
    v = newStringValue(s, nullptr, q == '\'' ? ST_REGEXP : 0);
  } else {
    char const* start = p;
    while (!endsToken(*p)) ++p;
    KivString word(start, int(p - start));
    char const* w = word.c_str();
    char* end = nullptr;
    // A sign or point counts as the start of a number only when more follows, so a lone `-` may
    // still be an option word. Text such as `12ab` enters this branch, converts to nothing and is
    // refused below.
    if (word.length() && (std::isdigit(static_cast<unsigned char>(w[0])) ||
                          ((w[0] == '-' || w[0] == '+' || w[0] == '.') && word.length() > 1))) {
      long iv = std::strtol(w, &end, 10);
      // An integer is accepted if it uses up the whole word and fits 32 bits; otherwise the word
      // is read as a real. `12` gives an integer, while `1.5` stops the first conversion at the
      // point and gives a real.
      if (*end == 0 && iv >= INT32_MIN && iv <= INT32_MAX) {
        v = new IntValue(int32_t(iv));
      } else {
        double d = std::strtod(w, &end);
        if (*end == 0) v = new RealValue(d);
      }
    } else if (word == "yes" || word == "no") {
      v = sharedLogical(word == "yes");
    } else if (int id = isLocalRword(w); id >= 0 && word.length()) {
      for (RWordValue* r : localRwords)
        if (r->id == id) v = r;
      counted = false;
    } else if (ClassValue* cls = classByName(table, w)) {
      v = cls;
      counted = false;
    } else if (word.length()) {
      Value* root = nullptr;
      int count = 0;
      KivString names[MAX_TEMPLATE_SLOTS + 1];
      // The variable is looked up while the template is read, and the value found then is kept as
      // the default. A path that leads to it later does not change this template.
      if (isInSearchPath(w, root, count, names, false) >= 0 && root) {
        KIVShell* sh = session();
        IndexedKivObjects* list = objects;
        if (sh && sh->rootList) list = sh->rootList;
        if (list) {
          Value* found = list->atVar(static_cast<KivObjectValue*>(root)->name.c_str(), count,
                                     names);
          if (found && count < 0) found->incRef();
          if (found) {
            t->values[i] = found;  // already holds one reference
            t->flags[i] |= SLOT_DEFAULT | SLOT_VALUE;
            return true;
          }
        }
      }
    }
  }
  // Everything unresolved ends here: an empty default, a malformed number, an unknown word. The
  // whole template text is then refused.
  if (!v) {
    kiv_wrer("assertion failed: wrong default argument in template '%s'\n", text);
    return false;
  }
  t->values[i] = v;
  t->flags[i] |= SLOT_DEFAULT;
  // A shared logical is counted as well, so the destructor can release every SLOT_VALUE slot in
  // the same way.
  if (counted) {
    v->incRef();
    t->flags[i] |= SLOT_VALUE;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Option words, options, search paths

int BuildFunctionValue::numLocalRwords() { return int(localRwords.size()); }

RWordValue* BuildFunctionValue::addLocalRword(char const* word, int id) {
  if (!rwords) rwords = new Rwords();
  int got = rwords->addRword(word, id, true);
  RWordValue* entry = rwords->getRWord(word);
  if (got < 0 || !entry) return nullptr;
  // A word added twice returns its existing entry and is listed once, so numLocalRwords counts
  // entries, not calls.
  for (RWordValue* r : localRwords)
    if (r == entry) return entry;
  localRwords.push_back(entry);
  return entry;
}

void BuildFunctionValue::addLocalRwords(char const* text) { _addLocalRwords_(text, {}); }

void BuildFunctionValue::_addLocalRwords_(char const* text, std::initializer_list<int> ids) {
  // Ids are handed out in the order of the words, and words beyond the end of the list get -1.
  // `left right both` with the ids 1 and 2 registers them with 1, 2 and -1.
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
  // Being known to the word table is not enough; the id must belong to an entry listed for this
  // function. As ids are compared and not entries, a second word with the same id is accepted too.
  for (RWordValue* r : localRwords)
    if (r->id == entry->id) return entry->id;
  return -1;
}

bool BuildFunctionValue::addOptionalArg(char const* n, Value* value) {
  // The constructors already try to make the collection; this second attempt covers the case where
  // they got none.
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
  // Paths are separated by blanks, names by '|', because names may contain blanks. An empty piece
  // keeps its place: with the paths `a b`, the names `|Second` leave `a` unnamed and give `b` the
  // name Second.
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

int BuildFunctionValue::isInSearchPath(char const* word, Value*& root, int& count,
                                       KivString* names, bool) {
  // Finds the first path under which `word` exists and returns its index. On success `names` holds
  // the steps of that path followed by the word itself, so the caller's array needs room for one
  // entry more than the path has.
  if (searchPaths.empty()) return -1;
  KIVShell* sh = session();
  if (!sh || !sh->rootList) return -1;
  for (size_t k = 0; k < searchPaths.size(); ++k) {
    int before = count;
    Value* found = nullptr;
    // The steps are written behind those already in `names`, and the count that comes back covers
    // the new ones alone; adding `before` makes it a total again.
    Value* reached = sh->rootList->atVar(searchPaths[k].c_str(), found, count, names + before);
    count += before;
    if (reached && found) {
      bool has = reached->name2index(word, -1) > 0;
      if (!has) {
        // When the word is not a direct member it is tried as a name pattern. The list that comes
        // back is counted for the time of the test, so that the release frees it if nobody else
        // holds it.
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
    // A path that did not lead to the word gives its steps back, so the next one starts from the
    // caller's count.
    count = before;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Help texts

KivString BuildFunctionValue::template2helpString(char const* text) {
  // Works on the text as registered, with its groups unexpanded. For a function `f`, `i_n
  // [r_x=1.5]` becomes `f( n=i [x=1.5] )`, indented by two blanks; a command has a blank in place
  // of the parentheses.
  bool command = type == '#';
  KivString line("  ");
  line += name;
  line += command ? " " : "( ";
  char const* p = text ? text : "";
  for (;;) {
    p = skipBlanks(p);
    if (*p == ']') {
      ++p;
      continue;
    }
    if (!*p) break;
    bool optional = false;
    if (*p == '[') {
      optional = true;
      p = skipBlanks(p + 1);
    }
    KivString out;
    if (*p == '{') {
      char const* close = std::strchr(p, '}');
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
      // The name of the first alternative stands for the whole group, and the alternatives are
      // shown by default or else by type. `{i_n|r_n}` prints `n={i|r}`, and `{w_=on|w_=off}`
      // prints `{on|off}`.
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
        // The quotes stay part of the printed default, so a blank or bracket between them does not
        // end it.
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
      // A slot of type `w` does not show its type: `w_=all` prints just `all`.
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

// The help text is a stored copy. HintString prints what the last call here left, so this has to
// be called again after templates were added.
void BuildFunctionValue::buildPromptHelp() {
  help = "";
  bool first = true;
  for (FuncTemplate* t : templates) {
    if (!t->text) continue;
    if (!first) help += "\n";
    help += template2helpString(t->text);
    first = false;
  }
}

// The returned pointer leads into `hint` and is good until the next call, which rebuilds the text.
char const* BuildFunctionValue::HintString() {
  hint = "";
  int n = options ? options->size(0, -1) : 0;
  if (n > 0) {
    hint += "  Options: [";
    for (int i = 0; i < n; ++i) {
      if (i) hint += ",";
      hint += options->nameAt(i);
      hint += "=";
      // Values are fetched by a position from 1, names by one from 0. The value arrives with a
      // reference, which is given back after its text was added.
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
    // A path whose text contains the function's own name is left out of the list; `listed`
    // therefore counts the printed ones, and no heading appears if all were skipped.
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

// Gives the slot position, from 1, that all templates containing the name agree on. If `x` is slot
// 1 in one template and slot 2 in another, the caller's `ambiguous` value comes back instead.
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
  // The two reserved keys are tested before the option collection, so an option of the same name
  // cannot be read by this index. The collection itself is returned with a reference.
  if (key == "options") return options ? options->incRef() : nullptr;
  if (key == "attlist") return Value::at("attlist");
  return options ? options->At(index, in) : nullptr;
}

int BuildFunctionValue::setIndValue(Value* index, Value* v, Interpreter* in) {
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

// Passes no handler, so the command starts without a template and needs addTemplate before it can
// run.
CommandValue::CommandValue(KivString const& n, unsigned int f)
    : BuildFunctionValue(n, nullptr, f, '#') {}

int CommandValue::pushResult() { return 0; }

// ---------------------------------------------------------------------------
// Matching

bool argsMatch(Value* slot, Value* argument, uint16_t flags, bool& useDefault, Interpreter* in,
               bool intReal, KivString const& typeText) {
  useDefault = false;
  if (isOmitted(argument)) {
    if (!(flags & SLOT_OPTIONAL)) return false;
    if ((flags & SLOT_DEFAULT) && slot) useDefault = true;
    // Left out in an optional slot: the handler keeps its own default.
    return true;
  }
  // This has to be settled before the casts to ClassValue: a slot holds either a value to compare
  // with or a class, and only the latter has a class code.
  bool isValue = (flags & SLOT_VALUE) || (slot && slot->type == 'w');
  // Class code 0 takes any supplied argument, and so does a slot with neither class nor written
  // type. The argument is not evaluated in either case.
  if (!isValue && slot && static_cast<ClassValue*>(slot)->code == 0) return true;
  if (!slot && typeText.length() == 0) return true;  // any value
  Value* v = argument ? argument->getValue(in) : nullptr;
  if (v && v->type == 'y') v = v->getValue(in);  // a selection stands for its container
  if (!v) return false;
  if (isValue) {
    if (v->type == slot->type || (intReal && numericPair(v->type, slot->type))) {
      // In an optional slot the value is just a default, and the type alone has to fit. In a
      // required slot it is a condition: `i_mode=5` without brackets matches when the argument
      // equals 5, which lets templates select a handler by value.
      if (flags & SLOT_OPTIONAL) return true;
      Value* r = v->eq(slot);
      bool same = truthOf(r);
      // The comparison may return an object nobody owns yet; it is freed here, unless it is one of
      // the two operands.
      if (r && r != v && r != slot && r->refcount == 0) {
        r->incRef();
        r->release();
      }
      return same;
    }
    return (flags & SLOT_OPTIONAL) && isOmitted(argument);
  }
  // A slot whose class is not registered compares the written type code.
  VType code = slot ? static_cast<ClassValue*>(slot)->code
                    : (typeText.length() == 1 ? VType(static_cast<unsigned char>(typeText.c_str()[0]))
                                              : -1);
  if (code < 0) return false;
  // Code 'N' accepts whatever calls itself an array, whatever its own type is.
  if (code == 'N') return v->isArray() != 0;
  if (v->type == code || (intReal && numericPair(v->type, code))) return true;
  // The class object itself also fits a slot of its class, so a handler for such a slot has to be
  // ready for the class in place of one of its values.
  return isClassObject(v) && static_cast<ClassValue*>(v)->code == code;
}

// The positions must be distinct and within 1..n. From {1,3} with n = 3, the last place has
// nothing larger free, so the first moves to 2 and the rest is filled with the smallest free
// number: {2,1}. At the end the array is left unchanged.
bool next_disposition(int* positions, int k, int n) {
  std::vector<char> used(size_t(n) + 1, 0);
  for (int i = 0; i < k; ++i) used[size_t(positions[i])] = 1;
  for (int i = k - 1; i >= 0; --i) {
    used[size_t(positions[i])] = 0;
    int next = positions[i] + 1;
    while (next <= n && used[size_t(next)]) ++next;
    if (next > n) continue;
    positions[i] = next;
    used[size_t(next)] = 1;
    int fill = 1;
    for (int j = i + 1; j < k; ++j) {
      while (used[size_t(fill)]) ++fill;
      positions[j] = fill;
      used[size_t(fill)] = 1;
    }
    return true;
  }
  return false;
}

namespace {

// Puts `v` into entry i of the caller's array with one reference; an entry
// within the caller's count gives its old reference up. Appended entries
// are released by run after the handler (the caller releases its own only).
void placeArg(Value** argv, int i, int callerCount, Value* v) {
  if (i < callerCount && argv[i] == v) return;
  // An omitted value may be null here when no interpreter exists; the entry is then stored as
  // null.
  if (v) v->incRef();
  if (i < callerCount) releaseValue(argv[i]);
  argv[i] = v;
}

}  // namespace

BuildFunction BuildFunctionValue::searchTemplate(int& argc, Value** argv, Interpreter* in) {
  Value* omitted = voidValueOf(in);
  // Each template is checked without touching the array; only the one
  // that matches fills in defaults, so a failed one leaves it as it was.
  for (int ti = int(templates.size()) - 1; ti >= 0; --ti) {
    FuncTemplate* t = templates[size_t(ti)];
    // Without `fixedCount`, surplus arguments are neither checked nor removed and reach the
    // handler behind the slots.
    if (t->fixedCount && t->count > 0 && argc > t->count) continue;
    // A template without slots takes any call, so templates at lower positions are never tried. A
    // catch-all therefore belongs at the front of the list.
    if (t->count == 0) return t->handler;
    bool ok = true;
    bool defaults[MAX_TEMPLATE_SLOTS] = {};
    for (int i = 0; i < t->count && ok; ++i) {
      if (i < argc) {
        ok = argsMatch(t->values[i], argv[i], t->flags[i], defaults[i], in, t->intReal,
                       t->types[i]);
      } else {
        // Slots beyond the supplied arguments must be optional. Their default or the void value is
        // put in later, once the whole template has matched.
        ok = (t->flags[i] & SLOT_OPTIONAL) != 0;
      }
    }
    if (!ok) continue;
    int callerCount = argc;
    for (int i = 0; i < t->count; ++i) {
      if (i < callerCount) {
        if (defaults[i]) placeArg(argv, i, callerCount, t->values[i]);
      } else {
        placeArg(argv, i, callerCount,
                 (t->flags[i] & SLOT_DEFAULT) ? t->values[i] : omitted);
        // The count grows together with the entries, as the guard in callHandler releases exactly
        // those up to it, even if an exception cuts the call short.
        ++argc;
      }
    }
    return t->handler;
  }
  return nullptr;
}

BuildFunction BuildFunctionValue::searchTemplateReorder(int& argc, Value** argv,
                                                        Interpreter* in) {
  Value* omitted = voidValueOf(in);
  for (int ti = int(templates.size()) - 1; ti >= 0; --ti) {
    FuncTemplate* t = templates[size_t(ti)];
    if (t->fixedCount && t->count > 0 && argc > t->count) continue;
    int n = argc > t->count ? argc : t->count;
    // The local arrays hold this many entries, so longer calls cannot be tried against the
    // template.
    if (n > MAX_TEMPLATE_SLOTS) continue;
    Value* work[MAX_TEMPLATE_SLOTS];
    // Matching works on this copy, and a template that fails leaves the caller's array untouched.
    // The pointers are borrowed until the final step.
    for (int i = 0; i < n; ++i) work[i] = i < argc ? argv[i] : omitted;
    for (int i = n - 1; i >= 0; --i) {
      if (i >= t->count || work[i] != omitted) continue;
      uint16_t f = t->flags[i];
      if (!(f & SLOT_OPTIONAL) || !(f & SLOT_DEFAULT)) continue;
      Value* def = t->values[i];
      if (i > 0 && (t->flags[i - 1] & SLOT_DEFAULT) && work[i - 1] &&
          work[i - 1]->type == def->type)
        def = t->values[i - 1];
      work[i] = def;
    }
    if (t->count == 0) return t->handler;
    int pos[MAX_TEMPLATE_SLOTS];
    for (int i = 0; i < n; ++i) pos[i] = i + 1;
    // Starts with the arguments as given, so a call already in order stays so; other orders follow
    // until one fits. Up to n! orders are tried per template, which makes long argument lists
    // expensive.
    do {
      bool ok = true;
      for (int s = 0; s < t->count && ok; ++s) {
        Value* a = work[pos[s] - 1];
        bool useDefault;
        // Integers and reals are interchangeable here whatever the template's own `intReal` says.
        ok = argsMatch(t->values[s], a, t->flags[s], useDefault, in, true, t->types[s]) ||
             (isOmitted(a) && (t->flags[s] & SLOT_OPTIONAL));
      }
      // In this loop form, `continue` goes on to the condition at the bottom and so to the next
      // arrangement.
      if (!ok) continue;
      Value* ordered[MAX_TEMPLATE_SLOTS];
      for (int i = 0; i < n; ++i) ordered[i] = work[pos[i] - 1];
      // Every entry gets its own reference before the old ones go: an
      // argument may move beyond the caller's count.
      for (int i = 0; i < n; ++i) ordered[i]->incRef();
      // Only the caller's entries held references; the places behind them are overwritten. After
      // this the array has `n` counted entries, and the guard in callHandler drops those past the
      // original count.
      for (int i = 0; i < argc; ++i) releaseValue(argv[i]);
      for (int i = 0; i < n; ++i) argv[i] = ordered[i];
      argc = n;
      return t->handler;
    } while (next_disposition(pos, n, n));
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Interpreter state

KivStack<Value*>* objectStackOf(Interpreter* in) { return in ? in->objectStack : nullptr; }
KivStack<Value*>* runningStackOf(Interpreter* in) { return in ? in->runningStack : nullptr; }
// Without an interpreter there is nothing to reset, and the answer is yes, so that such a call can
// go on.
bool resetArena(Interpreter* in) { return in ? in->breset() : true; }

// Returns null in both branches, so a caller can report and fail in one statement. Without an
// interpreter the message is cut to the size of the local buffer.
Value* interpreterError(Interpreter* in, char const* format, ...) {
  va_list args;
  va_start(args, format);
  if (in) {
    in->vwrer(nullptr, format, args);
    va_end(args);
    return nullptr;
  }
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text is passed as an argument, not as the format, so percent signs in it are not
  // interpreted a second time.
  return kiv_wrer("%s", text);
}

// ---------------------------------------------------------------------------
// The call

namespace {

// The owner object of a method becomes the current object for the call.
bool pushOwner(Interpreter* in, Value* owner) {
  // Tells whether an entry was pushed, and run pops only in that case. An owner already on top is
  // not pushed again, and the overflow is thrown before anything has changed.
  KivStack<Value*>* stack = in ? objectStackOf(in) : nullptr;
  if (!owner || !stack) return false;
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
  // A reference, because the guard is set up before the search and the count grows during it.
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
  // The owner comes off the object stack when a handler throws as well; otherwise later code would
  // run with the wrong current object.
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
  if (!(flags & FN_RAW_ARGS)) {
    for (int i = 0; i < argc; ++i) {
      Value* a = argv[i];
      Value* v = isVariable(a) ? a->getValue(in) : a;
      // A selection is replaced by its container right in the caller's array. The new value is
      // counted before the old entry is released, so the array keeps one reference per entry.
      if (!v || v->type != 'y') continue;
      Value* items = v->getValue(in);
      if (!items) return nullptr;
      items->incRef();
      releaseValue(argv[i]);
      argv[i] = items;
    }
  }
  if (!(flags & FN_NULL_FIRST) && argc > 0) {
    // A null as first argument makes the whole call null without looking for a template, unless
    // the function is flagged to handle it. An argument without any value fails the call.
    Value* first = argv[0] ? argv[0]->getValue(in) : nullptr;
    if (!first) return nullptr;
    if (first->type == '0') return first->incRef();
  }
  int count = argc;
  // Has to stand before the search, which may append defaults, and is destroyed after the result
  // has been counted.
  AppendedArgs appended{argv, argc, count};
  BuildFunction handler = reorderByType ? searchTemplateReorder(count, argv, in)
                                        : searchTemplate(count, argv, in);
  if (!handler) return kiv_wrer("can not find suitable function template\n");
  if (!resetArena(in)) return kiv_wrer("buffer allocation failed\n");
  Value* result = handler(count, argv, in);
  // Handlers return an uncounted value. Counting it now, before `appended` is destroyed, keeps a
  // result alive that is itself one of the appended defaults, and gives the caller one reference.
  if (result) result->incRef();
  return result;
}

// ---------------------------------------------------------------------------
// UserFunctionValue

namespace {

// Runs the body in the interpreter from its first instruction until its
// return; the caller's place in the code and its handler state come back.
Value* runBody(Interpreter* in, UserFunctionValue* f, bool& failed) {
  KivStack<Value*>* stack = in->valueStack;
  // The depth before the run tells afterwards whether the body left a value: only an entry above
  // it is taken as the result, so values of the surrounding expression stay in place.
  int depth = stack ? stack->count : 0;
  int savedIndex = in->index;
  bool savedHandler = in->inHandler;
  int stop = -1;
  int ok;
  try {
    ok = in->runSubCode(f->bodyStart, -1, stop);
  } catch (...) {
    // The place in the code is restored for exceptions too, since a handler further out continues
    // in this same interpreter.
    in->jumpTo(savedIndex);
    in->inHandler = savedHandler;
    throw;
  }
  Value* result = nullptr;
  // A run cut off by `aborted` counts as successful with a void result. A null result without
  // `failed` means that the body returned nothing.
  if (ok && in->aborted) result = voidValueOf(in)->incRef();
  else if (ok && stack && stack->count > depth) result = stack->pop();  // the stack's reference
  in->jumpTo(savedIndex);
  in->inHandler = savedHandler;
  failed = !ok;
  return result;
}

// The session compiles a function's text anew.
bool compileText(char const* text, int length) {
  if (!Current_Shell || !text || length < 0) return false;
  // The text is given with a length and need not end there, so a terminated copy goes to the
  // compiler.
  KivString copy(text, length);
  return Current_Shell->compileBuffer("stdin", copy.c_str(), false) == 0;
}

}  // namespace

// Both pointers can be exchanged. Setting them to null is allowed: `call` then reports a failed
// body, and from_bin_packet returns false.
BodyRunner UserFunctionValue::bodyRunner = runBody;
bool (*UserFunctionValue::compileFunctionText)(char const* text, int length) = compileText;

UserFunctionValue::UserFunctionValue(int32_t start, KivString const& n, unsigned int f, VType t)
    : RunableObjectValue(n, f, t), bodyStart(start) {
  params.reserve(10);
  locals.reserve(10);
}

UserFunctionValue::~UserFunctionValue() {
  for (Value* v : captured) releaseValue(v);
}

int UserFunctionValue::isExternal() { return 0; }

bool UserFunctionValue::addLocal(KivString const& n, LocalVariableValue* v, int32_t block) {
  // Unlike parameters, locals may repeat a name, because each belongs to a block and the lookups
  // below choose among them.
  locals.emplace_back(n, v, 0, 0, block);
  return true;
}

bool UserFunctionValue::addParam(KivString const& n, LocalVariableValue* v, uint16_t f, VType t) {
  // This class's name2index also covers locals, so a parameter cannot take the name of a local
  // that already exists.
  if (name2index(n.c_str(), -1) != -1) return false;
  params.emplace_back(n, v, f, t, 0);
  return true;
}

void UserFunctionValue::setParent(UserFunctionValue* p) {
  parent = p;
  // The child is entered by a plain pointer without a reference. Unnamed functions are not
  // entered, as getChild could not find them.
  if (p && name.length()) p->children.push_back(this);
}

void UserFunctionValue::clearData(bool clearLocals, bool keepParams) {
  if (!keepParams) params.clear();
  if (clearLocals) locals.clear();
}

int UserFunctionValue::replaceWith(Value* other) {
  // Accepts plain user functions only; macros have another type and are refused. Name, owner,
  // captured values and children stay those of this function.
  if (!other || !other->isUser() || other->type != 'f') return 0;
  auto* o = static_cast<UserFunctionValue*>(other);
  if (o == this) return 1;
  bodyStart = o->bodyStart;
  bodyEnd = o->bodyEnd;
  source = o->source;
  params = o->params;
  locals = o->locals;
  parent = o->parent;
  return 1;
}

// The copy shares the variable objects of parameters and locals but has no owner, captured values
// or children. It comes back uncounted, and callers take the reference.
Value* UserFunctionValue::MakeCopy() {
  auto* f = new UserFunctionValue(bodyStart, name, flags, type);
  f->bodyEnd = bodyEnd;
  f->source = source;
  f->params = params;
  f->locals = locals;
  f->parent = parent;
  return f;
}

Value* UserFunctionValue::makeInstanceFieldCopy(ClassInstanceValue* instance) {
  Value* inst = reinterpret_cast<Value*>(instance);
  // A method linked to another instance is copied and the copy linked to this one. A method
  // without owner, or already linked here, is shared. Either way the caller receives a reference.
  if (owner && owner != inst) {
    auto* f = static_cast<UserFunctionValue*>(MakeCopy());
    f->ownerClass = ownerClass;
    f->setLinkedValue(inst, true);
    return f->incRef();
  }
  return incRef();
}

// Climbs from the function outwards and takes the class from the outermost one. A function `g`
// inside `f` of class `C` gives `C&f&g`.
KivString UserFunctionValue::full_name() {
  KivString path;
  UserFunctionValue* outer = this;
  for (UserFunctionValue* p = parent; p; p = p->parent) {
    KivString s = p->name;
    s += "&";
    s += path;
    path = s;
    outer = p;
  }
  if (outer->ownerClass) {
    KivString s = outer->ownerClass->name;
    s += "&";
    s += path;
    path = s;
  }
  path += name;
  return path;
}

// Searching backwards lets the latest declaration win among the blocks up to the given number.
// With `x` in blocks 0 and 2, block 1 gets the first and block 2 the second. Parameters come last,
// so a local hides one of the same name.
LocalVariableValue* UserFunctionValue::getVar(char const* n, int32_t block) {
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (it->name == n && it->block <= block) return it->variable;
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->name == n && it->block <= block) return it->variable;
  return nullptr;
}

LocalVariableValue* UserFunctionValue::getBlockVar(char const* n, int32_t block) {
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (it->name == n && it->block == block) return it->variable;
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->name == n && it->block == block) return it->variable;
  return nullptr;
}

UserFunctionValue* UserFunctionValue::getChild(char const* n) {
  for (UserFunctionValue* c : children)
    if (c->name == n) return c;
  return nullptr;
}

// Takes the first declaration of the name and ignores blocks. The result is borrowed from the
// current frame and is good only while that frame stands.
Value* UserFunctionValue::getLocalValue(char const* n, Interpreter* in, bool variableOnly) {
  LocalVariableValue* v = nullptr;
  for (auto& l : locals)
    if (l.name == n) {
      v = l.variable;
      break;
    }
  if (!v)
    for (auto& p : params)
      if (p.name == n) {
        v = p.variable;
        break;
      }
  if (!v) return nullptr;
  if (variableOnly) return v;
  Value** slot = v->slotPtr(in);
  return slot ? *slot : nullptr;
}

int UserFunctionValue::name2index(char const* n, int) {
  for (size_t k = 0; k < params.size(); ++k)
    if (params[k].name == n) return int(k) + 1;
  for (size_t k = 0; k < locals.size(); ++k)
    if (locals[k].name == n) return int(k);
  return -1;
}

// Makes a nested function independent of its parent's frame by copying what the frame holds now,
// parameters first and then locals. `call` pushes the copies in this same order in place of the
// parent's frame, so the order must not change.
void UserFunctionValue::detachFromParent(Interpreter* in) {
  for (Value* v : captured) releaseValue(v);
  captured.clear();
  if (parent) {
    auto copyOf = [&](FunctionParam& p) {
      Value** slot = p.variable ? p.variable->slotPtr(in) : nullptr;
      // A variable without a value is captured as void instead of being skipped, since leaving it
      // out would shift the positions of those behind it.
      Value* v = slot && *slot ? (*slot)->makeCopy() : voidValueOf(in);
      if (v) v->incRef();
      captured.push_back(v);
    };
    for (auto& p : parent->params) copyOf(p);
    for (auto& l : parent->locals) copyOf(l);
  }
  parent = nullptr;
  // The function is bound to the object current at this moment, or to none if the object stack is
  // empty.
  KivStack<Value*>* objects = objectStackOf(interp(in));
  setLinkedValue(objects && objects->count ? objects->items[objects->count - 1] : nullptr, true);
}

int UserFunctionValue::isUser() { return 1; }
int UserFunctionValue::pushResult() { return 1; }

// Functions are equal when they share the body's start, so a copy equals its original. A null
// equals a function without a body.
Value* UserFunctionValue::eq(Value* v) {
  bool same = false;
  if (v && v->type == '0') same = bodyStart == NO_BODY;
  else if (v && v->isUser() && v->type == 'f')
    same = static_cast<UserFunctionValue*>(v)->bodyStart == bodyStart;
  return sharedLogical(same);
}

int UserFunctionValue::setValue(Value* v, Interpreter*) {
  if (v && v->type == '0') {
    // Assigning null takes the body away: the function then counts as false, equals null, and a
    // call to it ends with a message.
    bodyStart = NO_BODY;
    return 1;
  }
  return v && v->type == 'f' ? 1 : 0;
}

Value* UserFunctionValue::asLogicalValue(Interpreter*) { return sharedLogical(bodyStart != NO_BODY); }

bool UserFunctionValue::showInList() {
  return !parent && !(name.length() && std::isdigit(static_cast<unsigned char>(name.c_str()[0])));
}

char const* UserFunctionValue::getTypePrefix() { return "#>f"; }

KivString UserFunctionValue::asString(char const*, char const*) { return source; }

// The 21 fixed bytes are type 2, subtype 2, length 4, the word `function` 8, a zero 1 and the name
// length 4. A source of 10 characters and a name of 3 make 34.
int UserFunctionValue::get_packet_size() { return source.length() + name.length() + 21; }

void UserFunctionValue::get_as_packet(char* out) {
  int l = source.length(), n = name.length();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  // This length covers the word `function`, the source and its closing zero, hence source length
  // plus 9. It must stay in step with the offsets below and with from_bin_packet.
  putLE32(out + 4, uint32_t(l + 9));
  std::memcpy(out + 8, "function", 8);
  std::memcpy(out + 16, source.c_str(), size_t(l));
  out[16 + l] = 0;
  putLE32(out + 17 + l, uint32_t(n));
  std::memcpy(out + 21 + l, name.c_str(), size_t(n));
}

// The body is checked and its name taken; defining the function anew means
// compiling "function" and the text, which the session's compiler does.
bool UserFunctionValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  uint32_t length = in.u32();
  // The smallest valid length is 9: the word and the zero with an empty source. The 4 bytes added
  // in the test are the name length that follows the text.
  if (length < 9 || !in.has(int64_t(length) + 4)) return false;
  char const* text = in.bytes(int64_t(length) - 1);
  if (!text || std::memcmp(text, "function", 8) != 0 || in.u8() != 0) return false;
  uint32_t n = in.u32();
  // The name length comes from the packet as well, so it is tested against the remaining bytes
  // before it is used.
  char const* bytes = in.has(n) ? in.bytes(n) : nullptr;
  if (!bytes) return false;
  name = KivString(bytes, int(n));
  // The source is kept without the leading word: length 19 leaves 10 characters behind the 8 of
  // `function`, the last byte being the zero. The compiler gets the text with the word.
  source = KivString(text + 8, int(length) - 9);
  return compileFunctionText ? compileFunctionText(text, int(length) - 1) : false;
}

int UserFunctionValue::isBinWritable() { return 1; }
int UserFunctionValue::isTextWritable() { return 1; }

// --- The call

namespace {

// Grows a stack by half its capacity (at least `need` more entries).
template <class T>
void growStack(KivStack<T>* s, int need) {
  // The entries move to a new array, so code that may cause growth keeps positions as counts and
  // not as pointers. A capacity of 100 with a need of 3 grows to 150, one of 4 with a need of 10
  // to 14.
  int cap = s->capacity + (s->capacity / 2 > need ? s->capacity / 2 : need);
  T* items = new (std::nothrow) T[size_t(cap)];
  if (!items) throw EOutOfMemory();
  for (int k = 0; k < s->count; ++k) items[k] = s->items[k];
  delete[] s->items;
  s->items = items;
  s->capacity = cap;
}

void pushFrameBase(KivStack<int>* bases, int base) {
  // Two entries are kept in reserve, and a missing stack is reported like a full one. The
  // exception comes before the push, so the caller has no base to take back.
  if (!bases || bases->capacity - bases->count <= 2) throw EStackOverflow();
  bases->push(base);
}

bool sharedKind(Value* v, uint16_t paramFlags) {
  // Decides whether `call` marks the argument's value with 0x22. A by-reference parameter is
  // always marked; otherwise the value's own flags and type decide.
  if ((v->flags & 0x20400) || (paramFlags & PARAM_BYREF)) return true;
  if (v->type == 'M' || v->type == 'T' || v->type == 'k' || v->type == 'y') return true;
  return v->type == 'l' && static_cast<LogicalValue*>(v)->count > 1;
}

char const* className(KIVShell* shell, VType t) {
  ClassValue* c = shell ? shell->classAt(t) : nullptr;
  return c ? c->name.c_str() : "";
}

}  // namespace

Value* UserFunctionValue::run(int argc, Value** argv, Interpreter* in) {
  in = interp(in);
  if (!in) return nullptr;
  return call(argc, argv, in);
}

Value* UserFunctionValue::call(int argc, Value** argv, Interpreter* in) {
  // The call's own messages carry no location: the call step that failed
  // writes its own line with one.
  struct Unlocated {
    Interpreter* in;
    int index;
    ~Unlocated() { in->index = index; }
  } unlocated{in, in->index};
  // From here until just before the body runs, messages carry no location; the guard above
  // restores the index on every return.
  in->index = -1;
  if (bodyStart == NO_BODY) return interpreterError(in, "function '%s' has no body\n", name.c_str());
  KivStack<Value*>* ls = in->localStack;
  if (!ls) return interpreterError(in, "function '%s' has no body\n", name.c_str());
  // Space for the whole frame is made in advance, because the pushes below do not test the
  // capacity. One entry is needed per captured value, parameter and local.
  int need = int(captured.size() + params.size() + locals.size());
  if (ls->count + need > ls->capacity) growStack(ls, need);
  KivStack<Value*>* running = runningStackOf(in);
  if (running && running->capacity - running->count <= 2) growStack(running, 3);
  if (argc > int(params.size()))
    return interpreterError(in, "wrong arguments in '%s()'\n", name.c_str());

  // Everything pushed below is undone on every way out.
  struct Pushed {
    Interpreter* in;
    KivStack<Value*>* ls;
    KivStack<Value*>* running = nullptr;
    KivStack<Value*>* objects = nullptr;
    bool base = false;
    int capturedFrom = -1;  // local-stack count before the captured values
    int bindFrom = -1;      // local-stack count before the arguments
    int savedBase = 0, savedMark = 0;
    ~Pushed() {
      // The parts are undone in the reverse order of pushing, and each only if it was reached,
      // which the -1 and null starting values record.
      if (bindFrom >= 0) {
        while (ls->count > bindFrom) releaseValue(ls->pop());
        ls->base = savedBase;
        ls->mark = savedMark;
      }
      if (capturedFrom >= 0)
        while (ls->count > capturedFrom) releaseValue(ls->pop());
      if (base) in->frameBases->pop();
      if (objects) releaseValue(objects->pop());
      if (running) running->pop();
    }
  } pushed{in, ls};

  // A function that calls itself directly is already on top and is not entered again. The entry is
  // not counted, so it is popped without a release.
  if (running && !(running->count && running->items[running->count - 1] == this)) {
    running->push(this);
    pushed.running = running;
  }
  // A nested function needs its parent's frame. The nearest user function below it is examined; if
  // that is the parent, compared by body start since copies share it, the current base is the
  // parent's frame.
  if (parent && running) {
    for (int k = running->count - 2; k >= 0; --k) {
      Value* f = running->items[k];
      if (!f || !f->isUser()) continue;
      if (static_cast<UserFunctionValue*>(f)->bodyStart == parent->bodyStart) {
        pushFrameBase(in->frameBases, ls->base);
        pushed.base = true;
      }
      break;
    }
  }
  if (!captured.empty()) {
    // For a detached function the captured copies stand in for the parent's frame, so the base is
    // the position where they begin. detachFromParent has cleared `parent`, so the step above does
    // not apply to it.
    pushFrameBase(in->frameBases, ls->count);
    pushed.base = true;
    pushed.capturedFrom = ls->count;
    for (Value* v : captured) ls->push(v->incRef());
  }
  KivStack<Value*>* objects = objectStackOf(in);
  if (owner && objects && !(objects->count && objects->items[objects->count - 1] == owner)) {
    if (objects->count >= objects->capacity) throw EStackOverflow();
    objects->push(owner->incRef());
    pushed.objects = objects;
  }

  // Arguments are read in the caller's frame.
  int heldBase = 0;
  // The base just pushed belongs to the new call. It is taken off while the arguments are
  // evaluated, because their variables are looked up from the caller's frame, and put back
  // afterwards.
  if (pushed.base) heldBase = in->frameBases->pop();
  pushed.savedBase = ls->base;
  pushed.savedMark = ls->mark;
  pushed.bindFrom = ls->count;
  Value* failure = nullptr;
  bool failed = false;
  for (int k = 0; k < argc && !failed; ++k) {
    FunctionParam& p = params[size_t(k)];
    Value* a = argv[k];
    Value* v = a;
    if (isVariable(a)) {
      Value* held = a->getValue(in);
      if (held && !(held->flags & 0x200020) && held->type != 'P') a->Unlink(in);
      v = a->getValue(in);
      // Marks the value as one that may be changed for the caller. The write-back at the end tests
      // the 0x2 bit of what the frame then holds.
      if (v && sharedKind(v, p.flags)) v->flags |= 0x22;
    }
    if (!v) v = voidValueOf(in);
    // This reference passes to the local stack with the push below. Until then each failing path
    // has to release it itself.
    v->incRef();
    // A void argument is accepted only where the parameter has a default or is taken by reference.
    if (v->type == 0 && !(p.flags & (PARAM_DEFAULT | PARAM_BYREF))) {
      v->release();
      failure = interpreterError(in, "mandatory argument '%s' is missed in function '%s()' call\n",
                                 p.name.c_str(), name.c_str());
      failed = true;
      break;
    }
    // An untyped parameter takes any argument as it is.
    if (p.type && v->type != p.type && v->type != '0' && v->getType(0) != 0) {
      ConvertFunction conv = findConvertFunction(v->type, p.type);
      Value* c = conv ? conv(v, p.type, in) : nullptr;
      if (c && c != v && c->type == '0') {  // a typed null: the text did not convert
        if (c->refcount == 0) c->release();
        c = nullptr;
      }
      if (!c) {
        failure = interpreterError(in, "wrong argument '%s' type ['%s' vs '%s'] in function '%s()' call\n",
                                   p.name.c_str(), className(in->shell, v->type),
                                   className(in->shell, p.type), name.c_str());
        v->release();
        failed = true;
        break;
      }
      // The converter may hand back the same object. Only a different one is counted and takes the
      // place of the original.
      if (c != v) {
        c->incRef();
        v->release();
        v = c;
      }
    }
    ls->push(v);
    if (p.variable) {
      // The variable object is shared by all calls of the function, so the flag is set or cleared
      // anew each time; otherwise it would carry over from an earlier argument.
      if (v->flags & VF_ASSIGN_THROUGH) p.variable->flags |= VF_ASSIGN_THROUGH;
      else p.variable->flags &= ~uint32_t(VF_ASSIGN_THROUGH);
    }
  }
  if (pushed.base) in->frameBases->push(heldBase);
  if (failed) return failure;
  // Parameters not supplied, and then the locals, start as void. The frame thus always has
  // parameters followed by locals, which the loops after the body index by position.
  for (size_t k = size_t(argc); k < params.size(); ++k) ls->push(voidValueOf(in)->incRef());
  for (auto& l : locals) {
    ls->push(voidValueOf(in)->incRef());
    if (l.variable) l.variable->flags &= ~uint32_t(VF_ASSIGN_THROUGH);
  }

  // The new frame runs the body.
  in->index = unlocated.index;
  // Only now does the frame become current: base at its first parameter, mark behind its last
  // local. Moving this up would make the arguments resolve in the new frame.
  ls->base = pushed.bindFrom;
  ls->mark = ls->count;
  bool bodyFailed = !bodyRunner;
  Value* result = bodyRunner ? bodyRunner(in, this, bodyFailed) : nullptr;
  if (bodyFailed) {
    releaseValue(result);
    result = nullptr;
  } else {
    // A body without a return value gives a new Value, so that null remains the sign of failure
    // for the caller.
    if (!result) result = (new Value(VF_DEFAULT))->incRef();
    // A returned variable is replaced by its content while the frame still stands, since its place
    // is gone after the return. The content is counted before the variable is released.
    if (result->type == '%') {
      Value* content = result->getValue(in);
      if (content) content->incRef();
      result->release();
      result = content ? content : (new Value(VF_DEFAULT))->incRef();
    }
    // A nested function that outlives this call would lose its parent's frame. A copy takes the
    // values along; this must happen before the base is reset below, while the variables still
    // resolve to this frame.
    if (result->type == 'f' && result->isUser() && static_cast<UserFunctionValue*>(result)->parent) {
      auto* copy = static_cast<UserFunctionValue*>(
          static_cast<UserFunctionValue*>(result)->MakeCopy());
      copy->incRef();
      copy->detachFromParent(in);
      result->release();
      result = copy;
    }
  }

  // Write-back, from the last supplied parameter to the first, then the
  // frame goes with the destructor of `pushed`.
  int frame = pushed.bindFrom;
  ls->base = pushed.savedBase;
  int total = int(params.size() + locals.size());
  for (int k = total - 1; k >= 0; --k) {
    Value* v = ls->items[frame + k];
    // The index runs over parameters and then locals: with 2 parameters and 3 locals, `k` = 4 is
    // the last local and `k` = 1 the second parameter.
    FunctionParam& p = k < int(params.size()) ? params[size_t(k)] : locals[size_t(k) - params.size()];
    if (v && p.variable)
      if (ClassValue* c = in->shell ? in->shell->classAt(v->type) : nullptr)
        c->DeleteObj(p.variable, in);
  }
  for (int k = argc - 1; k >= 0; --k) {
    Value* v = ls->items[frame + k];
    Value* a = argv[k];
    if (!v || !a) continue;
    // By-reference parameters are written back whatever their flags or type. This loop runs after
    // a failed body too, so changes made before the failure reach the caller.
    if (params[size_t(k)].flags & PARAM_BYREF) {
      a->setValue(v, in);
      continue;
    }
    // Other parameters go back only if the value is marked and the argument is a variable. An
    // unchanged object needs no assignment, and one of another type is dropped unless it is null:
    // an integer variable does not become a string this way.
    if (!(v->flags & 0x2) || !isVariable(a)) continue;
    Value* held = a->getValue(in);
    if (v == held) continue;
    if (held && v->type != held->type && v->type != '0') continue;
    a->setValue(v, in);
    v->flags &= ~uint32_t(VF_SHARED_IN_PLACE);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Macros

UserMacroValue::UserMacroValue(int32_t start, KivString const& n, unsigned int f)
    : UserFunctionValue(start, n, f, 'f') {
  // The type is changed after construction, so tests for 'f', as in replaceWith and the
  // comparison, do not take a macro for a function.
  type = 'z';
}

UserMacroValue::~UserMacroValue() = default;

int UserMacroValue::pushResult() { return 0; }

// ---------------------------------------------------------------------------
// Replacement function of regular expressions

bool FunctionRegexReplace::run(int argc, KivString const* args, RegexCallResult& result) {
  // The result of the previous run is held until here, so one object serves many replacements
  // without keeping more than one value.
  release();
  result = RegexCallResult();
  if (argc < 0 || argc > MAX_TEMPLATE_SLOTS) return false;
  // Starts with nulls so that the release loop can cover all `argc` entries even when creating a
  // string failed halfway.
  Value* argv[MAX_TEMPLATE_SLOTS] = {};
  bool made = true;
  for (int k = 0; k < argc && made; ++k) {
    argv[k] = newStringValue(args[k]);
    if (argv[k]) argv[k]->incRef();
    else made = false;
  }
  Value* r = made ? function->run(argc, argv, in) : nullptr;
  for (int k = 0; k < argc; ++k) releaseValue(argv[k]);
  if (!r) return false;
  // Takes over the reference that run returned; release drops it.
  last = r;
  Value* v = r->getValue(in);
  // Strings and single characters are passed on. Any other value leaves the result as it was
  // initialised but still counts as a successful call, while false means that the function gave
  // none.
  if (v && v->type == 's') {
    result.kind = RegexCallResult::String;
    result.text = v->asString(nullptr, nullptr);
  } else if (v && v->type == 'i' && v->subtype == ST_CHAR) {
    result.kind = RegexCallResult::Char;
    result.ch = char(static_cast<IntValue*>(v)->value);
  }
  return true;
}

void FunctionRegexReplace::release() {
  releaseValue(last);
  last = nullptr;
}
