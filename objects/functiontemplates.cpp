#include "objects/functiontemplates.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/buildfunctions.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "foundation/exceptions.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/realvalues.h"

namespace {

Interpreter* interp(Interpreter* in) { return in ? in : Current_Interpreter; }

Value* voidValueOf(Interpreter* in) {
  in = interp(in);
  return in ? in->voidValue : nullptr;
}

bool isOmitted(Value* v) { return !v || v->type == 0; }

// The class registered under a short name (at most three letters).
ClassValue* classByShortName(ClassValue** table, KivString const& prefix) {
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

bool truthOf(Value* v) {
  Value* r = v ? v->asLogicalValue(nullptr) : nullptr;
  if (!r) return false;
  bool t = r->type == 'l' && static_cast<LogicalValue*>(r)->value != 0;
  if (r != v) {
    r->incRef();
    r->release();
  }
  return t;
}

}  // namespace

char const* skipBlanks(char const* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

bool endsToken(char c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == ']' ||
         c == '=';
}

bool nextSlot(char const*& p, bool& optional) {
  for (;;) {
    p = skipBlanks(p);
    if (*p != ']') break;
    ++p;
  }
  if (!*p) return false;
  optional = *p == '[';
  if (optional) p = skipBlanks(p + 1);
  return true;
}

// ---------------------------------------------------------------------------
// FuncTemplate

FuncTemplate::~FuncTemplate() {
  for (int i = 0; i < count; ++i)
    if (flags[i] & SLOT_VALUE) releaseValue(values[i]);
  for (int i = 0; i < room; ++i) {
    names[i].~KivString();
    types[i].~KivString();
  }
  ::operator delete(static_cast<void*>(values));
}

void FuncTemplate::makeRoom(int n) {
  if (n <= 0 || values) return;
  // values, names, types, flags in this order: alignment falls from 8 to 2.
  size_t bytes = size_t(n) * (sizeof(Value*) + 2 * sizeof(KivString) + sizeof(uint16_t));
  char* block = static_cast<char*>(::operator new(bytes));
  values = reinterpret_cast<Value**>(block);
  names = reinterpret_cast<KivString*>(values + n);
  types = names + n;
  flags = reinterpret_cast<uint16_t*>(types + n);
  for (int i = 0; i < n; ++i) {
    values[i] = nullptr;
    new (&names[i]) KivString();
    new (&types[i]) KivString();
    flags[i] = 0;
  }
  room = n;
}

// ---------------------------------------------------------------------------
// Expansion of alternative groups

bool get_next_alt(int* indices, int const* counts, int groups) {
  for (int g = 0; g < groups; ++g) {
    if (++indices[g] < counts[g]) return true;
    indices[g] = 0;
  }
  return false;
}

bool splitTemplate(KivString const& t, std::vector<KivString>& out, KivString& error) {
  out.clear();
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
    for (int j = i + 1; j <= close; ++j) {
      if (s[j] != '|' && j != close) continue;
      if (int(g.alts.size()) < MAX_GROUP_ALTERNATIVES)
        g.alts.push_back(KivString(s + start, j - start));
      start = j + 1;
    }
    groups.push_back(g);
    i = close;
  }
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
  do {
    KivString r;
    int at = 0;
    for (int g = 0; g < k; ++g) {
      Group& gr = groups[size_t(g)];
      r += KivString(s + at, gr.from - at);
      r += gr.alts[size_t(idx[size_t(g)])];
      at = gr.to + 1;
    }
    r += KivString(s + at, n - at);
    out.push_back(r);
  } while (get_next_alt(idx.data(), counts.data(), k));
  return true;
}

// ---------------------------------------------------------------------------
// BuildFunctionValue: templates

namespace {
// The template room a built-in gets with its first template.
const size_t INITIAL_TEMPLATES = 4;
}  // namespace

bool BuildFunctionValue::addTemplate(NamedHandler handler, char const* text, ClassValue** table,
                                     IndexedKivObjects* objects, bool fixedCount, bool intReal) {
  return addTemplateAt(int(templates.size()), handler, text, table, objects, fixedCount,
                       intReal);
}

bool BuildFunctionValue::addTemplateAt(int position, NamedHandler handler, char const* text,
                                       ClassValue** table, IndexedKivObjects* objects,
                                       bool fixedCount, bool intReal) {
  if (!text) text = "";
  if (!table) table = classTable ? classTable : currentClassTable();
  KivString whole(text);
  std::vector<KivString> texts;
  KivString error;
  if (!splitTemplate(whole, texts, error)) {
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
    made.push_back(t);
    if (!parseTemplate(one.c_str(), t, table, objects)) {
      for (FuncTemplate* m : made) delete m;
      return false;
    }
  }
  // Most built-ins have a few templates: room for them at once.
  if (templates.empty()) templates.reserve(INITIAL_TEMPLATES);
  if (templateTexts.empty()) templateTexts.reserve(INITIAL_TEMPLATES);
  templateTexts.push_back(whole);
  made.back()->text = templateTexts.back().c_str();
  if (position < 0 || position > int(templates.size())) position = int(templates.size());
  // Each expansion goes in at `position`, so they end up last first.
  templates.insert(templates.begin() + position, made.rbegin(), made.rend());
  return true;
}

bool BuildFunctionValue::parseTemplate(char const* text, FuncTemplate* t, ClassValue** table,
                                       IndexedKivObjects* objects) {
  // Every slot's token holds an underscore: their number bounds the slots.
  int bound = 0;
  for (char const* c = std::strchr(text, '_'); c && bound < MAX_TEMPLATE_SLOTS; c = std::strchr(c + 1, '_'))
    ++bound;
  t->makeRoom(bound);
  char const* p = text;
  int i = 0;
  bool optional;
  while (nextSlot(p, optional)) {
    char const* start = p;
    while (!endsToken(*p)) ++p;
    auto underscore = static_cast<char const*>(std::memchr(start, '_', size_t(p - start)));
    if (!underscore) {
      kiv_wrer("assertion failed: wrong template format in '%s'\n", text);
      return false;
    }
    if (i == MAX_TEMPLATE_SLOTS) {
      kiv_wrer("assertion failed: more than %d arguments in template '%s'\n", MAX_TEMPLATE_SLOTS,
               text);
      return false;
    }
    KivString type(start, int(underscore - start));
    t->types[i] = type;
    t->names[i] = KivString(underscore + 1, int(p - underscore - 1));
    t->flags[i] = optional ? SLOT_OPTIONAL : 0;
    t->count = i + 1;  // the slot's value is released with the template from here on
    ClassValue* cls = nullptr;
    if (type.length() <= 1) {
      cls = table ? table[type.length() ? static_cast<unsigned char>(type.c_str()[0]) : 0]
                  : nullptr;
      if (!cls && type.length())
        warn("assertion failed: function refers to an undefined class in '%s'\n", text);
    } else {
      cls = classByShortName(table, type);
      if (!cls) {
        warn("assertion failed: wrong type specification in '%s'\n", text);
        warn("assertion failed: function refers to an undefined class in '%s'\n", text);
      }
    }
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
  bool counted = true;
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
    if (word.length() && (std::isdigit(static_cast<unsigned char>(w[0])) ||
                          ((w[0] == '-' || w[0] == '+' || w[0] == '.') && word.length() > 1))) {
      long iv = std::strtol(w, &end, 10);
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
      if (isInSearchPath(w, root, count, names, false) >= 0 && root) {
        ObjectSession* sh = session();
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
  if (!v) {
    kiv_wrer("assertion failed: wrong default argument in template '%s'\n", text);
    return false;
  }
  t->values[i] = v;
  t->flags[i] |= SLOT_DEFAULT;
  if (counted) {
    v->incRef();
    t->flags[i] |= SLOT_VALUE;
  }
  return true;
}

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
  bool isValue = (flags & SLOT_VALUE) || (slot && slot->type == 'w');
  if (!isValue && slot && static_cast<ClassValue*>(slot)->code == 0) return true;
  if (!slot && typeText.length() == 0) return true;  // any value
  Value* v = argument ? argument->getValue(in) : nullptr;
  if (v && v->type == 'y') v = v->getValue(in);  // a selection stands for its container
  if (!v) return false;
  if (isValue) {
    if (v->type == slot->type || (intReal && numericPair(v->type, slot->type))) {
      if (flags & SLOT_OPTIONAL) return true;
      Value* r = v->eq(slot);
      bool same = truthOf(r);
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
  if (code == 'N') return v->isArray() != 0;
  if (v->type == code || (intReal && numericPair(v->type, code))) return true;
  return isClassObject(v) && static_cast<ClassValue*>(v)->code == code;
}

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

// Matching appends up to a template's slot count in the caller's array.
static_assert(MAX_TEMPLATE_SLOTS <= Interpreter::MAX_CALL_ARGS, "argument arrays too small for a template");

namespace {

// Puts `v` into entry i of the caller's array with one reference; an entry
// within the caller's count gives its old reference up. Appended entries
// are released by run after the handler (the caller releases its own only).
void placeArg(Value** argv, int i, int callerCount, Value* v) {
  if (i < callerCount && argv[i] == v) return;
  if (v) v->incRef();
  if (i < callerCount) releaseValue(argv[i]);
  argv[i] = v;
}

// Which argument each constrained slot of a template takes, asked once per
// pair: takes[s][a] for slots s < count and arguments a < n.
struct SlotTable {
  int count = 0, n = 0;
  bool takes[MAX_TEMPLATE_SLOTS][MAX_TEMPLATE_SLOTS];
};

// Kuhn's augmenting path from slot s over the arguments not yet tried and
// not given away for good (`fixed`).
bool augment(SlotTable const& t, int s, bool const* fixed, bool* tried, int* holder) {
  for (int a = 0; a < t.n; ++a) {
    if (!t.takes[s][a] || fixed[a] || tried[a]) continue;
    tried[a] = true;
    if (holder[a] < 0 || augment(t, holder[a], fixed, tried, holder)) {
      holder[a] = s;
      return true;
    }
  }
  return false;
}

// Whether slots from..count-1 can each get their own argument among those
// not fixed. The slots past count take anything, so they never block.
bool servable(SlotTable const& t, int from, bool const* fixed) {
  int holder[MAX_TEMPLATE_SLOTS];
  for (int a = 0; a < t.n; ++a) holder[a] = -1;
  for (int s = from; s < t.count; ++s) {
    bool tried[MAX_TEMPLATE_SLOTS] = {};
    if (!augment(t, s, fixed, tried, holder)) return false;
  }
  return true;
}

// The first order of the arguments, in the order of permutations, under
// which every constrained slot takes its argument: slot by slot, the
// smallest free argument that leaves the other slots servable. Polynomial
// where trying the permutations one by one is factorial.
bool firstOrder(SlotTable const& t, int* order) {
  bool fixed[MAX_TEMPLATE_SLOTS] = {};
  if (!servable(t, 0, fixed)) return false;
  for (int s = 0; s < t.n; ++s) {
    int chosen = -1;
    for (int a = 0; a < t.n && chosen < 0; ++a) {
      if (fixed[a] || (s < t.count && !t.takes[s][a])) continue;
      fixed[a] = true;
      if (servable(t, s + 1, fixed)) chosen = a;
      else fixed[a] = false;
    }
    if (chosen < 0) return false;  // not reached: servability was checked
    order[s] = chosen;
  }
  return true;
}

}  // namespace

BuildFunction BuildFunctionValue::searchTemplate(int& argc, Value** argv, Interpreter* in) {
  Value* omitted = voidValueOf(in);
  // Each template is checked without touching the array; only the one
  // that matches fills in defaults, so a failed one leaves it as it was.
  for (int ti = int(templates.size()) - 1; ti >= 0; --ti) {
    FuncTemplate* t = templates[size_t(ti)];
    if (t->fixedCount && t->count > 0 && argc > t->count) continue;
    if (t->count == 0) return t->handler;
    bool ok = true;
    bool defaults[MAX_TEMPLATE_SLOTS] = {};
    for (int i = 0; i < t->count && ok; ++i) {
      if (i < argc) {
        ok = argsMatch(t->values[i], argv[i], t->flags[i], defaults[i], in, t->intReal,
                       t->types[i]);
      } else {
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
    if (n > MAX_TEMPLATE_SLOTS) continue;
    Value* work[MAX_TEMPLATE_SLOTS];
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
    auto takes = [&](int s, int a) {
      bool useDefault;
      return argsMatch(t->values[s], work[a], t->flags[s], useDefault, in, true, t->types[s]) ||
             (isOmitted(work[a]) && (t->flags[s] & SLOT_OPTIONAL));
    };
    int order[MAX_TEMPLATE_SLOTS];
    for (int i = 0; i < n; ++i) order[i] = i;
    // The order as given comes first: most calls stop there.
    bool given = true;
    for (int s = 0; s < t->count && given; ++s) given = takes(s, s);
    if (!given) {
      SlotTable table;
      table.count = t->count;
      table.n = n;
      for (int s = 0; s < t->count; ++s)
        for (int a = 0; a < n; ++a) table.takes[s][a] = takes(s, a);
      if (!firstOrder(table, order)) continue;
    }
    Value* ordered[MAX_TEMPLATE_SLOTS];
    for (int i = 0; i < n; ++i) ordered[i] = work[order[i]];
    // Every entry gets its own reference before the old ones go: an
    // argument may move beyond the caller's count.
    for (int i = 0; i < n; ++i) ordered[i]->incRef();
    for (int i = 0; i < argc; ++i) releaseValue(argv[i]);
    for (int i = 0; i < n; ++i) argv[i] = ordered[i];
    argc = n;
    return t->handler;
  }
  return nullptr;
}
