#include "objects/classvalues.h"
#include "objects/preferences.h"

#include <cstring>

#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/functionvalues.h"
#include "session/kivsh.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "arrays/collectionvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"

ClassValue::ClassValue(KivString const& n, char const* p, VType c, ClassValue** t, unsigned int f,
                       ClassValue* parent)
    : KivObjectValue(n, 'x', f), code(c), table(t ? t : currentClassTable()), methods(nullptr) {
  size_t length = p ? strlen(p) : 0;
  if (length > 3) length = 3;
  if (length) memcpy(prefix, p, length);
  prefix[length] = '\0';
  if (parent && parent->methods) methods = parent->methods->makeCopy();
  if (!methods) methods = newCollectionValue(VF_DEFAULT);
  if (methods) methods->incRef();
  options = newCollectionValue(VF_LIST_MARK);
  if (options) {
    options->flags = VF_LIST_MARK;
    options->incRef();
  }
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

Value* ClassValue::makeInstance(Interpreter* in, VType subtype, RWStyle) {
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
    case 'p':
      return new PreferenceValue("", 0);
    default: {
      DefaultConstructor make = findDefaultConstructor(code);
      if (make) return make(in);
      // The class's constructor makes the value; the reference that call
      // gave it is dropped without destroying it.
      Value* v = run(0, nullptr, in);
      if (v && v->refcount > 0) --v->refcount;
      return v;
    }
  }
}

Value* ClassValue::getCurrent(Interpreter* in) {
  if (!in || code < 0 || code >= MAX_CLASSES) return nullptr;
  return in->currentObjects[code];
}

void ClassValue::InsertObj(KivObjectValue* obj, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!obj || !in || code < 0 || code >= MAX_CLASSES) return;
  Value* current = in->currentObjects[code];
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
  if (in->currentObjects[code] == obj) in->currentObjects[code] = obj->prevInstance;
  if (obj->prevInstance) obj->prevInstance->nextInstance = obj->nextInstance;
  if (obj->nextInstance) obj->nextInstance->prevInstance = obj->prevInstance;
  obj->prevInstance = obj->nextInstance = nullptr;
}

// Every built-in class has its entry under its capitalised name.
int ClassValue::hasPlurals() { return 3; }
bool ClassValue::showInList() { return code != 0 && code != 'w'; }

// Methods and options live in collections keyed by name.
bool ClassValue::addMethod(char const* name, Value* function, unsigned int, bool, bool) {
  if (!methods || !function || !name) return false;
  auto* m = static_cast<CollectionValue*>(methods);
  if (m->store->ValueAt(name)) return false;
  function->flags = 0x400d;
  // An unnamed function takes the method's name.
  if (function->isKivObject() && static_cast<KivObjectValue*>(function)->name.length() == 0)
    static_cast<KivObjectValue*>(function)->name = name;
  return m->Insert(function, name, -1, false) != 0;
}

bool ClassValue::addOption(char const* name, Value* value) {
  if (!options || !value) return false;
  return static_cast<CollectionValue*>(options)->Insert(value, name, -1, true) != 0;
}

KivString ClassValue::getFormat() {
  if (!options) return KivString::null;
  Value* option = options->at("format");
  if (!option) return KivString::null;
  KivString text = option->type == 's' ? option->asString(nullptr, nullptr) : KivString::null;
  releaseTemp(option);
  return text;
}

// A class is shared, never copied.
Value* ClassValue::makeCopy() { return incRef(); }

Value* ClassValue::eq(Value* v) {
  if (!v) return nullptr;
  if (v->type == 's') return sharedLogical(v->asString(nullptr, nullptr) == name);
  if (v->type == 'x') return sharedLogical(v == this);
  return nullptr;
}

Value* ClassValue::in(Value* v) { return sharedLogical(v && v->type == code); }
KivString ClassValue::asString(char const*, char const*) { return name; }
int ClassValue::get_packet_size() { return 6; }

void ClassValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE16(out + 4, code);
}

KivString getPtrToClassFormat(Value* v, Interpreter* in) {
  KIVShell* shell = (in && in->shell) ? in->shell : Current_Shell;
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

// ---------------------------------------------------------------------------
// ClassInstanceValue

ClassInstanceValue::ClassInstanceValue(ClassValue* c, int n, unsigned int f)
    : Value(c ? c->code : 0, f | VF_INSTANCE), cls(c) {
  if (cls) cls->incRef();
  Value* none = Current_Interpreter ? Current_Interpreter->voidValue : nullptr;
  fields.assign(size_t(n > 0 ? n : 0), nullptr);
  for (Value*& v : fields) v = none ? none->incRef() : nullptr;
}

// Whatever still points here is detached first: pointers turn to the null
// value, bound functions lose their object.
ClassInstanceValue::~ClassInstanceValue() {
  Interpreter* in = Current_Interpreter;
  std::vector<Value*> pointers;
  pointers.swap(safePointers);
  for (Value* p : pointers) {
    if (p->type == 'P' && in && in->nullValue) {
      p->flags &= ~uint32_t(VF_OWNS_TARGET);
      static_cast<PointerValue*>(p)->setLinkedValue(in->nullValue, false);
    } else if (auto* f = dynamic_cast<RunableObjectValue*>(p)) {
      f->setLinkedValue(nullptr, false);
    }
  }
  for (Value* v : fields) {
    if (v && (v->flags & VF_COLUMN)) detachFromTable(v);
    releaseValue(v);
  }
  releaseValue(cls);
}

Value* ClassInstanceValue::getMethod(char const* name) { return cls ? cls->getMethod(name) : nullptr; }
Value* ClassInstanceValue::getClassMethod(char const* name) {
  return cls ? cls->getClassMethod(name) : nullptr;
}

int ClassInstanceValue::isSimple() { return 0; }
int ClassInstanceValue::isArray() { return 0; }
int ClassInstanceValue::isClassInstance() { return 1; }

void ClassInstanceValue::addSafePointer(Value* p) {
  if (p) safePointers.push_back(p);
}

void ClassInstanceValue::delSafePointer(Value* p) {
  for (size_t i = 0; i < safePointers.size(); ++i) {
    if (safePointers[i] == p) {
      safePointers.erase(safePointers.begin() + long(i));
      return;
    }
  }
}

int ClassInstanceValue::size(int, int) { return int(fields.size()); }

int ClassInstanceValue::fieldIndex(int k) const {
  int n = int(fields.size());
  if (k == 2147483647)
    k = n;
  else if (k > 0 && (k & 0x40000000))
    k = n + (k & ~0x40000000);
  else if (k < 0)
    k += n;
  return k >= 1 && k <= n ? k - 1 : -1;
}

Value* ClassInstanceValue::at(int k, Interpreter*) {
  int i = fieldIndex(k);
  if (i < 0) return rangeError(k, false);
  Value* v = fields[size_t(i)];
  return v ? v->incRef() : nullptr;
}

Value* ClassInstanceValue::at(char const* name) {
  Value* m = getMethod(name);
  return m ? m->incRef() : nullptr;
}

int ClassInstanceValue::set_at(int k, Value* v) {
  int i = fieldIndex(k);
  if (i < 0 || !v) return 0;
  Value*& slot = fields[size_t(i)];
  if (slot == v) return 1;
  v->flags &= ~uint32_t(VF_CONSTANT);
  v->incRef();
  if (slot && (slot->flags & VF_COLUMN)) detachFromTable(slot);
  releaseValue(slot);
  slot = v;
  return 1;
}

KivString ClassInstanceValue::obj_name(bool) { return cls ? cls->name : KivString(""); }
