// The class descriptions that `show class` prints: name and parents,
// fields, options, and the methods grouped into constructors, functions,
// operators and destructors.
#include <cstring>

#include "arrays/collectionvalues.h"
#include "foundation/kivio.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/userclassvalues.h"

namespace {

void out(KivString const& text) { kivout.write(text.c_str(), text.length()); }
void out(char const* text) { kivout.write(text, int(std::strlen(text))); }

// The text of one template slot's value.
KivString slotValueText(Value* v) {
  if (!v) return KivString("");
  // A 'w' value appears bare and a class as its short prefix; everything else is put in single
  // quotes, numbers as well as strings.
  if (v->type == 'w') return v->asString(nullptr, nullptr);
  if (v->type == 'x') return KivString(static_cast<ClassValue*>(v)->prefix);
  KivString s("'");
  s += v->asString(nullptr, nullptr);
  s += "'";
  return s;
}

// Two options a and b with the short texts 1 and 2 give "[a=1] [b=2]". Options that are null or
// not a collection give an empty text.
KivString optionsText(Value* options) {
  KivString s;
  auto* c = dynamic_cast<CollectionValue*>(options);
  if (!c) return s;
  for (int i = 0; i < c->store->count; ++i) {
    if (i) s += " ";
    s += "[";
    s += c->store->KeyAt(i);
    s += "=";
    Value* v = c->store->getAt(i);
    if (v) s += v->asShortString(nullptr);
    s += "]";
  }
  return s;
}

// The index k is shared: file picks it, and writeSection prints text[k] under a heading chosen by
// count[k].
struct Sections {
  KivString text[4];  // constructors, functions, operators, destructors
  int count[4] = {0, 0, 0, 0};
};

// Sorts one finished line by the method's name, testing for an operator character first, then the
// class name, then '~'. An empty line is dropped without being counted.
void file(Sections& sections, KivString const& method, KivString const& className,
          KivString const& line) {
  if (!line.length()) return;
  char first = method.length() ? method.c_str()[0] : '\0';
  int k;
  KivString entry("    ");
  // The test of `first` is needed because strchr also finds the terminating zero, so an empty name
  // would count as an operator.
  if (first && std::strchr("+-*/=!^&[<>%|,(", first)) {
    k = 2;
    entry += "operator";
  } else if (method == className) {
    k = 0;
  } else if (first == '~') {
    k = 3;
  } else {
    k = 1;
  }
  entry += line;
  entry += "\n";
  sections.text[k] += entry;
  ++sections.count[k];
}

// Builds the signature lines of one method and hands them to file. The object's own name wins over
// the collection key, which serves values that are no KivObject.
void describeMethod(Sections& sections, Value* m, KivString const& key, KivString const& cls) {
  KivString line;
  if (m->flags & VF_PRIVATE_METHOD) line += "private ";
  KivString mname = m->isKivObject() ? static_cast<KivObjectValue*>(m)->name : key;
  if (!mname.length() || mname.c_str()[0] == ' ') {
    file(sections, key, cls, line);
    return;
  }
  auto* built = dynamic_cast<BuildFunctionValue*>(m);
  // Anything but a built-in with templates gets a single line: a script function with parameters a
  // and b gives "f( a b );", one without parameters "f();".
  if (m->type != 'f' || !built) {
    line += mname;
    if (auto* user = dynamic_cast<UserFunctionValue*>(m)) {
      line += "(";
      for (auto& p : user->params) {
        line += " ";
        line += p.name;
      }
      if (!user->params.empty()) line += " ";
      line += ");";
    }
    file(sections, mname, cls, line);
    return;
  }
  // Keeps the private mark, since each template starts its line afresh from it.
  KivString start = line;
  bool firstTemplate = true;
  // Every template is filed as an entry of its own, so one function with two templates already
  // gets the plural heading. They are listed in stored order, while searchTemplate tries them from
  // the last back.
  for (FuncTemplate* t : built->templates) {
    line = start;
    line += mname;
    line += "(";
    for (int s = 0; s < t->count; ++s) {
      // An optional slot named n whose class has the prefix "int" adds " [n=int]"; as the only
      // slot of f it gives "f( [n=int] );".
      bool optional = t->flags[s] & SLOT_OPTIONAL;
      line += " ";
      if (optional) line += "[";
      Value* v = t->values[s];
      if (t->names[s].length()) {
        line += t->names[s];
        line += "=";
        if (!v || v->type != 'w') line += slotValueText(v);
      } else {
        line += slotValueText(v);
      }
      if (optional) line += "]";
    }
    if (t->count) line += " ";
    line += ");";
    // The options belong to the function, not to a template, so only its first line carries them.
    if (firstTemplate && built->options && built->options->size(0, 0) > 0) {
      line += " # Options: ";
      line += optionsText(built->options);
    }
    firstTemplate = false;
    file(sections, mname, cls, line);
  }
}

void writeSection(Sections const& s, int k, char const* one, char const* many) {
  if (!s.count[k]) return;
  out(s.count[k] == 1 ? one : many);
  out(s.text[k]);
}

}  // namespace

void ClassValue::showing(bool header) {
  auto* m = dynamic_cast<CollectionValue*>(methods);
  // Without methods nothing is printed, not even the header or the options.
  if (!m || m->store->count == 0) return;
  if (header) {
    out("Class: ");
    out(name);
    out("\n");
    auto* o = dynamic_cast<CollectionValue*>(options);
    if (o && o->store->count) {
      out("  Options:\n    { ");
      for (int i = 0; i < o->store->count; ++i) {
        out(o->store->KeyAt(i));
        out("=");
        Value* v = o->store->getAt(i);
        if (v) out(v->asShortString(nullptr));
        out(" ");
      }
      out("}\n");
    }
  }
  // All methods are sorted before any is printed, because the collection mixes the kinds and a
  // heading needs the final count.
  Sections sections;
  for (int i = 0; i < m->store->count; ++i) {
    Value* method = m->store->getAt(i);
    if (!method || !is_self_method(method)) continue;
    describeMethod(sections, method, KivString(m->store->KeyAt(i)), name);
  }
  writeSection(sections, 0, "  Constructor:\n", "  Constructors:\n");
  writeSection(sections, 1, "  Function:\n", "  Functions:\n");
  writeSection(sections, 2, "  Operator:\n", "  Operators:\n");
  writeSection(sections, 3, "  Destructor:\n", "  Destructors:\n");
}

void UserClassValue::showing(bool header) {
  if (header) {
    KivString chain;
    // For class A with parent B, whose parent is C, the chain is "<-B<-C" and the header reads
    // "Class: A ( id=U, type=A<-B<-C )".
    for (UserClassValue* p = parent; p; p = p->parent) {
      chain += "<-";
      chain += p->name;
    }
    out("Class: ");
    out(name);
    out(" ( id=U");
    if (chain.length()) {
      out(", type=");
      out(name);
      out(chain);
    }
    out(" )\n");
  }
  int n = fieldCount();
  if (n == 1) out("  Member: ");
  else if (n > 1) out("  Members: \n");
  for (int i = 0; i < n; ++i) {
    Value* v = fieldValue(i);
    char const* fname = fieldName(i);
    if (!is_self_field(fname, v)) continue;
    KivString line;
    // A missing value counts as void, type 0, which decides the layout below.
    VType t = v ? v->type : 0;
    if (v && (v->flags & VF_PRIVATE_METHOD)) line += "private ";
    if (t == 'E') {
      line += "property ";
    } else if (v && t != 0) {
      // A typed null names the type it waits for.
      VType want = t == '0' ? v->getType(0) : t;
      // Falls back to the value's own type name when the class table is null or has no class under
      // that code.
      ClassValue* c = want != '0' && table ? table[want] : nullptr;
      line += c ? c->name : v->Type(0);
      line += " ";
    }
    if (fname && *fname && *fname != ' ') line += fname;
    // Void fields and typed nulls hold nothing to show after the name.
    if (v && t != 0 && t != '0') {
      line += " = ";
      line += v->asShortString(nullptr);
    }
    if (!line.length()) continue;
    // A field with a type ends its own line. Void fields run on, separated by blanks, until the
    // last index ends the line: three of them, a, b and c, give "    a b c ".
    if (t != 0) {
      if (n > 1) out("    ");
      out(line);
      out("\n");
    } else {
      if (i == 0 && n > 1) out("    ");
      out(line);
      out(" ");
      if (i == n - 1) out("\n");
    }
  }
  // Adds the methods; false because the header is dealt with above, which also leaves out the
  // options block.
  ClassValue::showing(false);
}
