/*
 * Implements the value that stands for a class: it holds the class's methods and options, sits in
 * the session's class table under its type code, and reaches named objects of that type through
 * the registry. Calls, argument names and hints are forwarded to the constructor, which is simply
 * the method stored under the class's name. Each interpreter also has a current object per code,
 * and objects are chained through prevInstance and nextInstance; changeClassChain keeps this in
 * step when an object's value changes type. Indexing by name reaches both named objects and class
 * options.
 */
#include "objects/classvalues.h"
#include "objects/preferences.h"

#include <cstring>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/functionvalues.h"
#include "objects/objectsession.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "arrays/collectionvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "objects/kivobjects.h"
#include "objects/userclassvalues.h"
#include "foundation/kivregex.h"
#include "arrays/collectionvalues.h"
#include <vector>

ClassValue::ClassValue(KivString const& n, char const* p, VType c, ClassValue** t, unsigned int f,
                       ClassValue* parent)
    : KivObjectValue(n, 'x', f), code(c), table(t ? t : currentClassTable()), methods(nullptr) {
  size_t length = p ? strlen(p) : 0;
  // Room for three characters and the terminator; a longer prefix is cut.
  if (length > 3) length = 3;
  if (length) memcpy(prefix, p, length);
  prefix[length] = '\0';
  // The parent's methods are copied, so methods added to the parent later do not appear here.
  if (parent && parent->methods) methods = parent->methods->makeCopy();
  if (!methods) methods = newCollectionValue(VF_DEFAULT);
  if (methods) methods->incRef();
  options = newCollectionValue(VF_LIST_MARK);
  if (options) {
    options->flags = VF_LIST_MARK;
    options->incRef();
  }
  // The table holds a reference of its own on the class. A class already in the slot is reported
  // and loses the table's reference before this one takes its place. Codes outside 0 to
  // MAX_CLASSES - 1 are not entered.
  if (table && code >= 0 && code < MAX_CLASSES) {
    if (table[code]) {
      WRER("letter '%c' is already used\n", code);
      table[code]->release();
    }
    table[code] = this;
    incRef();
  }
}

// The table entry is cleared only while it still holds this class.
ClassValue::~ClassValue() {
  if (table && code >= 0 && code < MAX_CLASSES && table[code] == this) table[code] = nullptr;
  releaseValue(methods);
}

// Makes the empty value of the class, or returns null when there is none. Built-in codes are
// handled directly, with the subtype selecting the integer or string variant; other codes try a
// registered default constructor first and the class's own constructor after that.
Value* ClassValue::makeInstance(Interpreter* in, VType subtype, RWStyle style) {
  switch (code) {
    case 'P':
      return (in && in->voidValue) ? new PointerValue(in->voidValue) : nullptr;
    case 'i':
      switch (subtype) {
        case 0: return new IntValue(0);
        case ST_BIGINT: return new BigIntValue((int64_t)0);
        case ST_CHAR: return new CharValue(0);
        case ST_NOFINT: return new NofIntValue(2147483647);
        default: return nullptr;
      }
    case 'd':
      return new DateValue();
    case 'l':
      return new LogicalValue(1, 1);
    case 'r':
      return new RealValue(0.0);
    case 0:
      return new Value(VF_DEFAULT);
    case '0':
      return new NULLValue(0);
    case 's':
      return newStringValue(KivString(""), nullptr, subtype);
    case 'c':
      return newCollectionValue(VF_DEFAULT);
    case 'Y':
      return newArrayOfValues('0');
    case 'p':
      return new PreferenceValue("", 0);
    default: {
      DefaultConstructor make = findDefaultConstructor(code, style);
      if (make) return make(in);
      // The class's constructor makes the value; the reference that call
      // gave it is dropped without destroying it. Without a constructor
      // the caller reports the missing empty form.
      if (!getConstructor()) return nullptr;
      Value* v = run(0, nullptr, in);
      if (v && v->refcount > 0) --v->refcount;
      return v;
    }
  }
}

// The pointer is borrowed, with no reference added. A null interpreter gives null here; there is
// no fallback to the current one.
Value* ClassValue::getCurrent(Interpreter* in) {
  if (!in || code < 0 || code >= MAX_CLASSES) return nullptr;
  return in->currentObjects[code];
}

// Makes the object current for this class and links it behind the previous current one: with A
// current and C after it, inserting B gives A, B, C with B current. No reference is taken, so the
// object must leave through DeleteObj before it is destroyed.
void ClassValue::InsertObj(KivObjectValue* obj, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!obj || !in || code < 0 || code >= MAX_CLASSES) return;
  Value* current = in->currentObjects[code];
  // Inserting the object that is already current must not link it to itself, and a current value
  // that is not a named object has no links to join.
  if (current && current != obj && current->isNamedObject()) {
    auto* c = static_cast<KivObjectValue*>(current);
    obj->prevInstance = c;
    obj->nextInstance = c->nextInstance;
    if (c->nextInstance) c->nextInstance->prevInstance = obj;
    c->nextInstance = obj;
  }
  in->currentObjects[code] = obj;
}

void ClassValue::DeleteObj(KivObjectValue* obj, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!obj || !in || code < 0 || code >= MAX_CLASSES || !in->currentObjects[code]) return;
  // The predecessor becomes current, or nothing when there is none. This must come before the
  // links are cleared below.
  if (in->currentObjects[code] == obj) in->currentObjects[code] = obj->prevInstance;
  if (obj->prevInstance) obj->prevInstance->nextInstance = obj->nextInstance;
  if (obj->nextInstance) obj->nextInstance->prevInstance = obj->prevInstance;
  obj->prevInstance = obj->nextInstance = nullptr;
}

// Every built-in class has its entry under its capitalised name.
int ClassValue::hasPlurals() { return 3; }
// Classes with code 0 or 'w' are kept out of class listings.
bool ClassValue::showInList() { return code != 0 && code != 'w'; }

bool ClassValue::addOption(char const* name, Value* value) {
  if (!options || !value) return false;
  return static_cast<CollectionValue*>(options)->Insert(value, name, -1, true) != 0;
}

KivString ClassValue::getFormat() {
  if (!options) return KivString::null;
  Value* option = options->at("format");
  if (!option) return KivString::null;
  // The text is taken out before releaseTemp, which may destroy the option. A format option that
  // is not a string counts as no format.
  KivString text = option->type == 's' ? option->asString(nullptr, nullptr) : KivString::null;
  releaseTemp(option);
  return text;
}


// Three 16-bit fields, type, subtype and code, as get_as_packet writes them at offsets 0, 2 and 4;
// the two methods must change together.
int ClassValue::get_packet_size() { return 6; }

void ClassValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE16(out + 4, code);
}

namespace {

// The class table of the session of `in`, else of the current session.
ClassValue* classOfCode(VType code, Interpreter* in) {
  ValueSession* shell = valueSessionOf(in);
  return shell && shell->classes ? shell->classAt(code) : nullptr;
}

// Looks up a class in a given session and accepts a null session or a code out of range, so
// changeClassChain can pass a value's type unchecked.
ClassValue* classIn(ValueSession* shell, VType code) {
  if (!shell || !shell->classes || code < 0 || code >= MAX_CLASSES) return nullptr;
  return shell->classes[code];
}

}  // namespace

KivObjectValue* registeredClass(VType code, Interpreter* in) { return classOfCode(code, in); }

// The answer 0 stands both for a value that is not a class, null included, and for the class whose
// code is 0.
VType describedCode(Value* v) {
  ClassValue* cls = dynamic_cast<ClassValue*>(v);
  return cls ? cls->code : 0;
}

// cls must point to a ClassValue, since the cast is not checked.
Value* makeClassInstance(KivObjectValue* cls, VType subtype, Interpreter* in) {
  return static_cast<ClassValue*>(cls)->makeInstance(in, subtype, RW_DEFAULT);
}

// Moves the object from the chain of its old value's type to that of the new one. old may be null
// for an object that had no value, but now must not be. Removal comes first because both chains
// use the same two links of the object. Even when the type stays the same, the object ends up as
// the current one.
void KivObjectValue::changeClassChain(Value* old, Value* now, Interpreter* in) {
  ObjectSession* shell = session();
  if (old) {
    if (ClassValue* cls = classIn(shell, old->type)) cls->DeleteObj(this, in);
  }
  if (ClassValue* cls = classIn(shell, now->type)) cls->InsertObj(this, in);
}

// The method names of the class, without its constructor and destructor.
Value* Value::Name(char const* pattern, bool, Interpreter*) {
  // The value's type code selects the class, from the current session. A type without a class
  // gives an empty array.
  ClassValue* cls = classOfCode(type, nullptr);
  std::vector<KivString> names;
  if (cls && cls->methods) {
    KivString destructor = KivString("~") + cls->name;
    int n = cls->methods->size(0, -1);
    for (int i = 0; i < n; ++i) {
      char const* name = cls->methods->nameAt(i);
      if (!name) continue;
      // A null or empty pattern lets all names through.
      if (pattern && *pattern && !check_wldcard(name, pattern)) continue;
      if (strcmp(name, cls->name.c_str()) == 0 || strcmp(name, destructor.c_str()) == 0) continue;
      names.push_back(KivString(name));
    }
  }
  return newSarrayValue(names.empty() ? nullptr : names.data(), (int)names.size());
}

KivString getPtrToClassFormat(Value* v, Interpreter* in) {
  ValueSession* shell = valueSessionOf(in);
  if (!v || !shell) return KivString::null;
  ClassValue* cls = shell->classAt(v->type);
  return cls ? cls->getFormat() : KivString::null;
}

// ---------------------------------------------------------------------------
// Methods

Value* ClassValue::getMethod(char const* name) {
  if (!methods || !name) return nullptr;
  Value* m = methods->at(name);
  if (m) m->release();  // the collection keeps its own reference
  return m;
}

Value* ClassValue::getClassMethod(char const*) { return nullptr; }

// Remembers misses as well as hits: a null in the cache means the class has no such method. That
// is why addMethod has to announce a change through methodsChanged.
Value* ClassValue::ownMethod(KivString const& name) {
  if (Value* const* m = ownMethodCache.find(name)) return *m;
  Value* m = getMethod(name.c_str());
  ownMethodCache.add(name, m);
  return m;
}

// Looks among the methods first and then asks getClassMethod. Unlike ownMethod it stores hits
// only, so a name that was not found is looked up afresh next time.
Value* ClassValue::methodByName(KivString const& name) {
  if (Value* const* m = methodCache.find(name)) return *m;
  Value* m = getMethod(name.c_str());
  if (!m) m = getClassMethod(name.c_str());
  if (m) methodCache.add(name, m);
  return m;
}

// The name of the class now registered under this code, which need not be this class if another
// has taken the slot. The constructor and destructor are looked up by this name: Foo and ~Foo.
KivString ClassValue::InstanceType() {
  ClassValue* c = table && code >= 0 && code < MAX_CLASSES ? table[code] : nullptr;
  return c ? c->name : name;
}

Value* ClassValue::getConstructor() { return getMethod(InstanceType().c_str()); }

Value* ClassValue::getDestructor() {
  KivString n("~");
  n += InstanceType();
  return getMethod(n.c_str());
}

bool ClassValue::is_self_method(char const*) { return true; }
bool ClassValue::is_self_method(Value*) { return true; }

// Adds or replaces a method and returns 1 on success. Class methods go to addClassMethod, which
// refuses them in this class.
int ClassValue::addMethod(Value* function, char const* n, unsigned int f, bool classMethod,
                          bool isPrivate) {
  if (classMethod) return addClassMethod(function, n);
  if (!methods || !function || !n) return 0;
  methodsChanged();
  // The function's previous flags are overwritten. VF_NULL_FIRST lets a built-in method run on a
  // null value, where callHandler would otherwise return that value straight away.
  function->flags = f | VF_DEFAULT | VF_NULL_FIRST | (isPrivate ? uint32_t(VF_PRIVATE_METHOD) : 0u);
  auto* m = static_cast<CollectionValue*>(methods);
  auto* fn = dynamic_cast<RunableObjectValue*>(function);
  Value* existing = static_cast<Value*>(m->store->ValueAt(n));
  if (!existing) {
    if (!m->store->Insert(function, n, -1, false)) return 0;
  } else if (existing != function) {
    auto* nf = dynamic_cast<UserFunctionValue*>(function);
    auto* ef = dynamic_cast<UserFunctionValue*>(existing);
    // A bare declaration does not displace a method that already has a body; it counts as success
    // and the existing method stays.
    if (nf && ef && nf->bodyStart == NO_BODY && ef->bodyStart != NO_BODY) return 1;
    if (!m->store->Insert(function, n, -1, true)) return 0;
  }
  // The function takes the method's name.
  // (a registered object keeps the name it is listed under).
  if (function->isKivObject() && !static_cast<KivObjectValue*>(function)->ownerList)
    static_cast<KivObjectValue*>(function)->name = n;
  // Just functions of type 'f' in a user class learn their class.
  if (fn && function->type == 'f' && isUser()) fn->ownerClass = this;
  return 1;
}

int ClassValue::addClassMethod(Value*, char const*) { return 0; }
int ClassValue::addConstructor(Value* function) {
  return addMethod(function, InstanceType().c_str(), 0, false, false);
}



// ---------------------------------------------------------------------------
// Names, options and the named objects of the class

// Forwarded to the constructor: the argument names of a class call.
int ClassValue::name2index(char const* n, int from) {
  // The second argument is passed on as it is; for a built-in constructor it is the answer for a
  // name that stands at different positions in its templates.
  Value* c = getConstructor();
  return c ? c->name2index(n, from) : -1;
}

int ClassValue::isLocalRword(char const* word) {
  Value* c = getConstructor();
  return c ? c->isLocalRword(word) : -1;
}

int ClassValue::isInSearchPath(char const* n, Value*& found, int& pos, KivString* path, bool) {
  Value* c = getConstructor();
  return c ? c->isInSearchPath(n, found, pos, path, false) : -1;
}

int ClassValue::isOptionWord(char const* word) {
  return options && word ? options->name2index(word, -1) : -1;
}

namespace {

IndexedKivObjects* registryOf(Interpreter* in) {
  in = in ? in : Current_Interpreter;
  return in ? in->registry() : nullptr;
}

// The named object of that name in the registry, or null.
KivObjectValue* namedObject(char const* n) {
  IndexedKivObjects* r = registryOf(nullptr);
  return r && n ? r->atObj(n, false) : nullptr;
}

}  // namespace

// Looks in turn at the reserved word "options", a named object whose value has this class's type,
// and the class options. An object of another type does not end the search. The result carries a
// reference that the caller must release.
Value* ClassValue::at(char const* n) {
  if (!n) return nullptr;
  if (!std::strcmp(n, "options")) return options ? options->incRef() : nullptr;
  if (KivObjectValue* o = namedObject(n)) {
    Value* held = o->getValue(nullptr);
    if (held && held->type == code) {
      Value* v = o->getValue(Current_Interpreter);
      return v ? v->incRef() : nullptr;
    }
  }
  if (isOptionWord(n) >= 0) return options->at(n);
  return nullptr;
}

int ClassValue::set_at(char const* n, Value* v) {
  if (!n || !v) return 0;
  int k = isOptionWord(n);
  // isOptionWord counts from 0, the collection's set_at from 1.
  if (k >= 0) return options->set_at(k + 1, v);
  KivObjectValue* o = namedObject(n);
  if (o) {
    Value* held = o->getValue(nullptr);
    // An object holding a value of another class is not overwritten; type 0 marks one that has no
    // value yet.
    if (held && held->type != code && held->type != 0) return 0;
  }
  // Accepts values of this class or a null value. The check stands before the variable is created,
  // so a refused value leaves no new name in the registry.
  if (v->type != code && v->type != '0') return 0;
  if (!o) {
    IndexedKivObjects* r = registryOf(nullptr);
    if (!r) return 0;
    o = new GlobalVariableValue(n, new Value(VF_DEFAULT));
    r->Insert(o);
  }
  return o->setValue(v, Current_Interpreter);
}

Value* ClassValue::At(Value* index, Interpreter* in) {
  if (index && index->type == 's') return at(index->asString(nullptr, nullptr).c_str());
  // An array of names gives a collection keyed by those names. It is all or nothing: one unknown
  // name discards the collection and reports that name.
  if (index && index->type == 'S') {
    int n = index->size(0, 0);
    auto* out = static_cast<CollectionValue*>(newCollectionValue(VF_DEFAULT));
    out->incRef();
    for (int k = 1; k <= n; ++k) {
      Value* item = index->at(k, in);
      KivString key = item ? item->asString(nullptr, nullptr) : KivString("");
      releaseValue(item);
      Value* v = at(key.c_str());
      if (!v) {
        out->release();
        return kiv_wrer("class '%s' has no instance named '%s'\n", name.c_str(), key.c_str());
      }
      // The collection keeps its own reference, so the one that came from at is released right
      // after.
      out->Insert(v, key.c_str(), -1, false);
      v->release();
    }
    return out;
  }
  return kiv_wrer("type mismatch in index, use class['name'] or class[{'name1', 'name2', ...} ]\n");
}

Value* ClassValue::At(int count, Value** indices, Interpreter* in) {
  if (count <= 0 || !indices) return nullptr;
  if (count == 1) return At(indices[0], in);
  // The first index selects from the class and the remaining ones are applied to that value, which
  // is held until the inner lookup is done.
  Value* first = At(indices[0], in);
  if (!first) return nullptr;
  Value* r = first->At(count - 1, indices + 1, in);
  first->release();
  return r;
}

int ClassValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (index && index->type == 's') {
    // The object's own attributes take precedence; a name they do not accept goes to set_at as an
    // option or a named object.
    if (KivObjectValue::setIndValue(index, v, in)) return 1;
    return set_at(index->asString(nullptr, nullptr).c_str(), v);
  }
  if (index && index->type == 'S') {
    if (!v || !v->isArray()) return 0;
    int n = index->size(0, 0), have = v->size(0, 0);
    // Names and values are paired up to the shorter of the two: three names with two values leave
    // the third untouched. The first refused assignment ends the loop with 0, and those made
    // before it stay.
    for (int k = 1; k <= n && k <= have; ++k) {
      Value* item = v->at(k, in);
      if (!item) continue;
      Value* key = index->at(k, in);
      KivString text = key ? key->asString(nullptr, nullptr) : KivString("");
      releaseValue(key);
      int ok = set_at(text.c_str(), item);
      item->release();
      if (!ok) return 0;
    }
    return 1;
  }
  kiv_wrer("type mismatch in index, use class['name'] or class[{'name1', 'name2', ...} ]\n");
  return 0;
}

int ClassValue::setIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  if (count <= 0 || !indices) return 0;
  if (count == 1) return setIndValue(indices[0], v, in);
  Value* first = At(indices[0], in);
  if (!first) return 0;
  int r = first->setIndValue(count - 1, indices + 1, v, in);
  first->release();
  return r;
}

// ---------------------------------------------------------------------------
// The current object

int ClassValue::setCurrent(KivObjectValue* obj, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!in || code < 0 || code >= MAX_CLASSES) return 0;
  if (!obj) {
    in->currentObjects[code] = nullptr;
    return 1;
  }
  Value* v = obj->getValue(in);
  if (!v || v->type != code) return 0;
  if (obj->type == '%') InsertObj(obj, in);
  else in->currentObjects[code] = obj;
  return 1;
}

int ClassValue::setValue(Value* v, Interpreter* in) {
  // Assigning a variable to the class chooses the current object. The type test is what makes the
  // cast below valid.
  if (v && (v->type == '%' || v->type == '&'))
    return setCurrent(static_cast<KivObjectValue*>(v), in);
  kiv_wrer("can assign current object to a constant expression\n");
  return 0;
}

Value* ClassValue::makeSelection(int, Value** indices) {
  // Used without an index, the class stands for its current object, which is returned without an
  // added reference.
  if (indices) return nullptr;
  return getCurrent(Current_Interpreter);
}

// ---------------------------------------------------------------------------
// Listing the named objects of the class

Value* ClassValue::ForEach(Value* function, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  IndexedKivObjects* r = registryOf(in);
  if (!function || !r) return nullptr;
  Value* out = newArrayOfValues(0);
  if (!out) return nullptr;
  out->incRef();
  for (int i = 0; i < r->count; ++i) {
    KivObjectValue* o = r->atObj(i);
    Value* v = o ? o->getValue(in) : nullptr;
    if (!v || v->type != code) continue;
    // The object is held during the call, since the function might remove it from the registry.
    // For the same reason the loop reads count afresh on each round.
    o->incRef();
    // One argument is passed, but the array is larger because a template appends its defaults
    // behind the caller's arguments.
    Value* args[30] = {o};
    Value* res = function->run(1, args, in);
    o->release();
    if (!res) {
      out->release();
      return nullptr;
    }
    out->Insert(res, "", -1, false);
    res->release();
  }
  return out;
}

// Lists the named objects of the class, unlike Value::Name, which lists methods. The list the
// class is registered in is preferred to the interpreter's registry; with neither, the array is
// empty.
Value* ClassValue::Name(char const* pattern, bool, Interpreter* in) {
  IndexedKivObjects* r = ownerList ? ownerList : registryOf(in);
  std::vector<KivString> names;
  for (int i = 0; r && i < r->count; ++i) {
    KivObjectValue* o = r->atObj(i);
    Value* v = o ? o->getValue(in) : nullptr;
    if (!v || v->type != code) continue;
    if (pattern && *pattern && !check_wldcard(o->name.c_str(), pattern)) continue;
    names.push_back(o->name);
  }
  return newSarrayValue(names.data(), int(names.size()));
}

// Collects the values of the class's named objects under their names. The collection is returned
// without a reference added, unlike the one At builds.
Value* ClassValue::asCollectionValue(Interpreter* in) {
  in = in ? in : Current_Interpreter;
  IndexedKivObjects* r = registryOf(in);
  Value* out = newCollectionValue(VF_DEFAULT);
  for (int i = 0; out && r && i < r->count; ++i) {
    KivObjectValue* o = r->atObj(i);
    Value* v = o ? o->getValue(in) : nullptr;
    if (v && v->type == code) out->Insert(v, o->name.c_str(), -1, false);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Calls, comparison, copies, texts

Value* ClassValue::run(int argc, Value** argv, Interpreter* in) {
  Value* c = getConstructor();
  if (!c) return kiv_wrer("can not find any suitable constructor\n");
  return c->run(argc, argv, in);
}

char const* ClassValue::HintString() {
  Value* c = getConstructor();
  return c ? c->HintString() : "";
}

// A string is compared with the class name and another class by identity. For other types null
// says that no comparison is defined, which is not the same as false.
Value* ClassValue::eq(Value* v) {
  if (!v) return nullptr;
  if (v->type == 's') return sharedLogical(v->asString(nullptr, nullptr) == name);
  if (v->type == 'x') return sharedLogical(v == this);
  return nullptr;
}

// Tests membership by type code; a null value is not a member.
Value* ClassValue::in(Value* v) { return sharedLogical(v && v->type == code); }

// A class is shared, never copied.
Value* ClassValue::makeCopy() { return incRef(); }
Value* ClassValue::makeDeepCopy() { return makeCopy(); }
Value* ClassValue::makeEmpty() { return newCollectionValue(VF_DEFAULT); }

KivString ClassValue::asString(char const*, char const*) { return name; }
KivString ClassValue::asShortString(char*) { return name; }
void ClassValue::print() { kivout.write(name.c_str(), name.length()); }
Value* ClassValue::asStringValue(Interpreter*) { return newStringValue(name); }

int ClassValue::show(char const*, char const*, char const*, bool) {
  showing(true);
  return 1;
}

// ---------------------------------------------------------------------------
// Construction item by item

Value* constructEach(Value* source, KivObjectValue* object, Interpreter* in) {
  ClassValue* cls = static_cast<ClassValue*>(object);
  // Looked up under the class's own name, not through InstanceType, so the class registered under
  // the code plays no part here.
  Value* constructor = cls ? cls->getMethod(cls->name.c_str()) : nullptr;
  if (!constructor) return kiv_wrer("can not find any suitable constructor");
  ArrayValue* result = new ArrayValue(cls->code, VF_DEFAULT);
  // Held during the loop, so that release on a failure destroys the array together with the
  // elements already made.
  result->incRef();
  int n = source->size(0, -1);
  for (int k = 1; k <= n; ++k) {
    // The array has MAX_CALL_ARGS entries for one argument, since a constructor's template may
    // append defaults behind it.
    Value* args[Interpreter::MAX_CALL_ARGS] = {source->at(k, in)};
    Value* made = args[0] ? constructor->run(1, args, in) : nullptr;
    // callHandler may have replaced args[0] by the value it held and moved the reference along, so
    // the entry is released as it stands after the call.
    releaseValue(args[0]);
    if (!made) {
      result->release();
      return kiv_wrer("can not convert element number '%d'", k);
    }
    int stored = result->Insert(made, "", -1, false);
    made->release();  // the constructor's answer came with a reference
    if (!stored) {
      result->release();
      return kiv_wrer("can not add element number '%d'", k);
    }
  }
  --result->refcount;  // handed over with count 0
  return result;
}
