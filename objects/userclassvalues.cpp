/*
 * Implements classes defined in scripts and their instances. A class keeps collections of fields,
 * methods, class fields and class methods by name; setParent fills them from one parent, and
 * addParent appends what further parents bring. A field's position in its collection is also its
 * slot in an instance. Calling a class normally makes an instance, puts it on the interpreter's
 * object stack, runs the classes' init code from the root down and then the constructor. Instances
 * answer operators and conversions by looking for a method with the matching name, and script code
 * run for an instance finds it on the object stack.
 */
#include "objects/userclassvalues.h"

#include <cstring>

#include "arrays/basearrayvalues.h"
#include "arrays/collectionvalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "values/elementchange.h"
#include "values/interpreterstate.h"
#include "objects/argaccess.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"

namespace {

// The result already carries one reference, so the caller stores it as it is.
CollectionValue* newMembers() {
  auto* c = new CollectionValue(0, nullptr, VF_DEFAULT);
  c->incRef();
  return c;
}

CollectionValue* copyMembers(CollectionValue* from) {
  // A null source or a failed copy ends in an empty collection, so the class can use its member
  // collections without a null test after setParent.
  CollectionValue* c = from ? from->makeIncRefCopy() : nullptr;
  if (!c) return newMembers();
  c->incRef();
  return c;
}

// The entry is borrowed: a caller that hands it on must add a reference.
Value* member(CollectionValue* c, char const* name) {
  return c && name ? static_cast<Value*>(c->store->ValueAt(name)) : nullptr;
}

// This test and isForward are both false for a callable that is not a UserFunctionValue, so a
// built-in function counts neither as a forward nor as one with a body.
bool hasBody(Value* f) {
  auto* u = dynamic_cast<UserFunctionValue*>(f);
  return u && u->bodyStart != NO_BODY;
}

bool isForward(Value* f) {
  auto* u = dynamic_cast<UserFunctionValue*>(f);
  return u && u->bodyStart == NO_BODY;
}

// Appends the entries of `from` that `to` has not got.
void appendMissing(CollectionValue* to, CollectionValue* from) {
  for (int i = 0; from && i < from->store->count; ++i) {
    char const* n = from->store->KeyAt(i);
    // The entry already present wins, so members of an earlier parent hide those of a later one
    // with the same name.
    if (to->store->ValueAt(n)) continue;
    to->store->Insert(from->store->getAt(i), n, -1, false);
  }
}

bool isTrue(Value* r) {
  return r && r->type == 'l' && static_cast<LogicalValue*>(r)->value != 0;
}

// The type a field converts what is assigned to it to; 0 for any.
VType fieldType(Value* f) {
  if (!f || f->type == 0) return 0;
  // A field that holds the null value still knows its declared type through `wanted`, so a later
  // assignment is converted to that type. A `wanted` of '0' sets no type.
  if (f->type == '0') return static_cast<NULLValue*>(f)->wanted == '0' ? 0 : static_cast<NULLValue*>(f)->wanted;
  return f->type;
}

// An empty text stands in when there is no session or no class with this code, so the result can
// go straight into a "%s".
char const* className(VType t) {
  ClassValue* c = Current_ObjectSession ? Current_ObjectSession->classAt(t) : nullptr;
  return c ? c->name.c_str() : "";
}

// The receiver of a class method: the class or instance on top of the
// scope stack; its class.
UserClassValue* receiverClass(Interpreter* in) {
  KivStack<Value*>* s = in ? in->scopeStack : nullptr;
  Value* r = s && s->count ? s->items[s->count - 1] : nullptr;
  return userClassOf(r);
}

Value* fClassIsParentOf(int argc, Value** argv, Interpreter* in) {
  UserClassValue* self = receiverClass(in);
  Value* a = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  UserClassValue* other = userClassOf(a);
  if (!self || !other) return wrarer("");
  return sharedLogical(self->isParentOf(other));
}

Value* fClassIsKidOf(int argc, Value** argv, Interpreter* in) {
  UserClassValue* self = receiverClass(in);
  Value* a = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  UserClassValue* other = userClassOf(a);
  if (!self || !other) return wrarer("");
  // For a class argument equality counts too, for an instance only a true ancestor does. Asked of
  // class B, the answer is true for B itself but false for an instance of B.
  if (a->type == 'x') return sharedLogical(other == self || other->isParentOf(self));
  return sharedLogical(other->isParentOf(self));
}

Value* classMethodFunction(NamedHandler handler, ClassValue** table) {
  return new BuildFunctionValue(KivString(""), handler, "_class", table, nullptr);
}

}  // namespace

// Takes a class or an instance. The letter 'x' alone is not proof of a script class, hence the
// dynamic cast, which gives null for another kind. The class is borrowed, without a reference.
UserClassValue* userClassOf(Value* v) {
  if (!v) return nullptr;
  if (v->type == 'x') return dynamic_cast<UserClassValue*>(v);
  if (v->isClassInstance()) return static_cast<ClassInstanceValue*>(v)->userClass();
  return nullptr;
}

namespace {

// A collection assigned to a variable declared with a script class becomes
// an instance of that class.
Value* collectionToInstance(Value* v, VType want, Interpreter* in) {
  ValueSession* shell = valueSessionOf(in);
  ClassValue* cls = shell ? shell->classAt(want) : nullptr;
  // The code is looked up in the session at hand, where it may name no class or one that is not a
  // script class. Null then tells that no conversion was made.
  if (!v || !cls || !cls->isUser()) return nullptr;
  return v->asClassInstanceValue(static_cast<UserClassValue*>(cls), in);
}

}  // namespace

// ---------------------------------------------------------------------------
// The class

UserClassValue::UserClassValue(KivString const& n, UserClassValue* p, ClassValue** t, VType c,
                               unsigned int f)
    : ClassValue(n, "", c ? c : genvtype(0, t), t, f, nullptr),
      classMethods(nullptr), classFields(nullptr), fields(nullptr) {
  // setParent has to come first: it creates the member collections, and addClassMethod gives up
  // while classMethods is null.
  setParent(p);
  if (code > 0) RegisterConvertFunction('c', code, collectionToInstance);
  addClassMethod(classMethodFunction(NAMED_HANDLER(fClassIsParentOf), table), "IsParentOf");
  addClassMethod(classMethodFunction(NAMED_HANDLER(fClassIsKidOf), table), "IsKidOf");
}

UserClassValue::~UserClassValue() {
  releaseValue(fields);
  releaseValue(classMethods);
  releaseValue(classFields);
  // These references were taken by addParent, and the one on `parent` by setParent.
  for (UserClassValue* p : moreParents) releaseValue(p);
  releaseValue(parent);
}

UserClassValue* UserClassValue::make_new_subclass(char const* n, ClassValue** t) {
  return new UserClassValue(KivString(n), this, t, 0, VF_DEFAULT);
}

bool UserClassValue::require_make_new_subclass() { return false; }

void UserClassValue::membersChanged() {
  // fieldCache remembers misses as well as positions. Left uncleared, a name once cached as 0
  // would stay unknown after a field of that name is added.
  methodsChanged();
  fieldCache.clear();
}

void UserClassValue::setParent(UserClassValue* p) {
  membersChanged();
  // Counting the new parent before releasing the old one keeps it alive when both are the same
  // class.
  if (p) p->incRef();
  releaseValue(parent);
  parent = p;
  // The old collections are released at the very end, so the members do not point at released
  // collections while the new ones are being copied.
  CollectionValue* old[3] = {fields, classMethods, classFields};
  if (p) {
    fields = copyMembers(p->fields);
    fieldSizes = p->fieldSizes;
    // `methods` is handled apart from the other three: the present collection stays unless the
    // parent has one and copying it succeeds.
    Value* m = p->methods ? static_cast<CollectionValue*>(p->methods)->makeIncRefCopy() : nullptr;
    if (m) {
      m->incRef();
      releaseValue(methods);
      methods = m;
    }
    classMethods = copyMembers(p->classMethods);
    classFields = copyMembers(p->classFields);
  } else {
    fields = newMembers();
    fieldSizes.clear();
    fieldSizes.reserve(10);
    classMethods = newMembers();
    classFields = newMembers();
  }
  for (CollectionValue* c : old) releaseValue(c);
}

void UserClassValue::addParent(UserClassValue* p) {
  if (!p) return;
  membersChanged();
  p->incRef();
  moreParents.push_back(p);
  // Records where this parent's fields begin. With 3 fields so far the offset is 3 and the first
  // field it adds gets position 4. A field whose name is already taken is not added and keeps its
  // earlier position.
  parentOffsets.push_back(fieldCount());
  for (int i = 0; i < p->fieldCount(); ++i) {
    char const* n = p->fieldName(i);
    if (fields->store->ValueAt(n)) continue;
    fields->store->Insert(p->fieldValue(i), n, -1, false);
    // fieldSizes runs parallel to the field collection, so an inserted field needs exactly one
    // entry here, 0 where the parent has no size for it.
    fieldSizes.push_back(size_t(i) < p->fieldSizes.size() ? p->fieldSizes[size_t(i)] : 0);
  }
  appendMissing(static_cast<CollectionValue*>(methods), static_cast<CollectionValue*>(p->methods));
  appendMissing(classFields, p->classFields);
  appendMissing(classMethods, p->classMethods);
}

int UserClassValue::addField(Value* value, char const* n, int32_t size, bool isPrivate) {
  // A null value, a null name or a name already in use leaves the class as it was and still gives
  // 1. An inherited field is therefore not replaced from here.
  if (!value || !n || fields->store->ValueAt(n)) return 1;
  membersChanged();
  fieldSizes.push_back(size);
  if (isPrivate) value->flags |= VF_PRIVATE_METHOD;
  fields->store->Insert(value, n, -1, false);
  return 1;
}

int UserClassValue::addClassField(Value* value, char const* n) {
  // No cache is cleared, unlike in addField, because fieldCache covers instance fields and not
  // class fields. The first value stored under a name stays.
  if (value && n && !classFields->store->ValueAt(n)) classFields->store->Insert(value, n, -1, false);
  return 1;
}

int UserClassValue::addClassMethod(Value* function, char const* n) {
  if (!function || !n || !classMethods) return 0;
  methodsChanged();
  function->flags = VF_DEFAULT;
  Value* existing = member(classMethods, n);
  if (existing && existing != function && isForward(function) && hasBody(existing)) {
    // A forward declaration never replaces a body; it goes if nobody holds it.
    if (function->refcount <= 0) delete function;
    return 1;
  }
  // Adding the very object that is already stored skips the insertion but still renews its name
  // and owner below, which full_name uses to build "Class&name".
  if (existing != function && !classMethods->store->Insert(function, n, -1, true)) return 0;
  if (auto* fn = dynamic_cast<RunableObjectValue*>(function)) {
    fn->name = n;
    fn->classMethod = true;
    fn->ownerClass = this;
  }
  return 1;
}

Value* UserClassValue::getClassMethod(char const* n) { return member(classMethods, n); }

bool UserClassValue::is_self_method(char const* n) {
  // The method counts as the class's own when the lookups here and in the parent end at different
  // objects. A name unknown to both gives null twice and thus false; without a parent the answer
  // is true for whatever name is asked.
  return !parent || parent->getMethod(n) != getMethod(n);
}

bool UserClassValue::is_self_method(Value* m) {
  if (!parent || !m) return true;
  KivString n = m->isKivObject() ? static_cast<KivObjectValue*>(m)->name : KivString("");
  return parent->getMethod(n.c_str()) != m;
}

bool UserClassValue::is_self_field(char const* n, Value* value) {
  if (!parent) return true;
  // The test goes by identity, not by equal content: an entry that is the same object in both
  // classes is inherited. A caller that has the value at hand can pass it and spare the lookup.
  Value* mine = value ? value : member(fields, n);
  return member(parent->fields, n) != mine;
}

bool UserClassValue::is_self_class_field(char const* n, Value* value) {
  if (!parent) return true;
  Value* mine = value ? value : member(classFields, n);
  return member(parent->classFields, n) != mine;
}

bool UserClassValue::has_forwards() {
  // Methods copied from the parent are in this collection too, so an inherited forward without a
  // body also counts.
  auto* m = static_cast<CollectionValue*>(methods);
  for (int i = 0; m && i < m->store->count; ++i)
    if (isForward(m->store->getAt(i))) return true;
  return false;
}

bool UserClassValue::isParentOf(UserClassValue* other) {
  // The walk begins at the other class's parent, so a class is not its own parent. It follows
  // `parent` and leaves out the classes added by addParent.
  for (UserClassValue* p = other ? other->parent : nullptr; p; p = p->parent)
    if (p == this) return true;
  return false;
}

int32_t UserClassValue::fieldSize(char const* n) {
  int k = fields->store->KeyIndex(n);
  return k >= 0 && size_t(k) < fieldSizes.size() ? fieldSizes[size_t(k)] : 0;
}

int32_t UserClassValue::fieldByName(KivString const& name) {
  // The answer is a pointer to the cached number, so a cached 0, meaning no such field, is still a
  // hit. At asks for method names here as well, and remembering misses saves those a search of the
  // collection.
  if (int32_t const* k = fieldCache.find(name)) return *k;
  int32_t k = FIELD_ATTLIST;
  if (name != "attlist") {
    // "attlist" gets its own marker and skips this search, even if a field has that name;
    // setIndValue of an instance therefore looks for such a field again.
    k = name2index(name.c_str(), -1);
    if (k < 1) k = 0;
  }
  fieldCache.add(name, k);
  return k;
}

int UserClassValue::fieldCount() const { return fields ? fields->store->count : 0; }
char const* UserClassValue::fieldName(int i) const { return fields->store->KeyAt(i); }
Value* UserClassValue::fieldValue(int i) const { return fields->store->getAt(i); }

int UserClassValue::isUser() { return 1; }

int UserClassValue::name2index(char const* n, int) {
  // KeyIndex counts from 0 and script positions from 1, so the first field gives 1. A missing name
  // gives -1.
  int k = n && fields ? fields->store->KeyIndex(n) : -1;
  return k >= 0 ? k + 1 : -1;
}

Value* UserClassValue::at(char const* n) {
  if (Value* m = getClassMethod(n)) return m->incRef();
  return ClassValue::at(n);
}

Value* UserClassValue::At(Value* index, Interpreter* in) {
  if (!index || index->type != 's') return ClassValue::At(index, in);
  KivString n = index->asString(nullptr, nullptr);
  // The order of these tests decides which meaning a name has: "options" and "attlist" come before
  // class fields, class fields before class methods, and entries of the options last. A class
  // field called "options" can thus be set but not read by this route.
  if (n == "options") return options ? options->incRef() : nullptr;
  if (n == "attlist") return Value::at("attlist");
  if (Value* v = member(classFields, n.c_str())) return v->incRef();
  if (Value* m = getClassMethod(n.c_str())) return m->incRef();
  return options ? options->At(index, in) : nullptr;
}

int UserClassValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (index && index->type == 's') {
    // An existing class field is assigned here, at its 0-based index plus 1; other names go to the
    // base class.
    int k = classFields->store->KeyIndex(index->asString(nullptr, nullptr).c_str());
    if (k >= 0) return classFields->set_at(k + 1, v);
  }
  return ClassValue::setIndValue(index, v, in);
}

Value* UserClassValue::in(Value* v) {
  if (!v || v->type == 'x') return sharedLogical(false);
  if (v->type == code) return sharedLogical(true);
  // An instance with another code may still belong to a subclass, so its own walk up the parents
  // decides.
  if (v->isClassInstance()) return v->in(this);
  return sharedLogical(false);
}

Value* UserClassValue::makeInstance(Interpreter*, VType, RWStyle) {
  return new ClassInstanceValue(this, VF_DEFAULT);
}

Value* UserClassValue::run(int argc, Value** argv, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!in) return nullptr;
  // A single argument can stand for a whole object: an instance of this very class is copied, and
  // a collection fills the fields by name. For a class with fewer than two fields a collection is
  // passed on as an ordinary argument.
  if (argc == 1) {
    Value* v = argv[0] ? argv[0]->getValue(in) : nullptr;
    if (!v) return nullptr;
    if (v->type == code && v->isClassInstance()) {
      Value* c = v->makeCopy();
      return c ? c->incRef() : nullptr;
    }
    if (v->type == 'c' && fieldCount() >= 2) {
      Value* c = v->asClassInstanceValue(this, in);
      return c ? c->incRef() : nullptr;
    }
  }
  Value* inst = makeInstance(in, 0, RW_DEFAULT);
  if (!inst) return nullptr;
  // This one reference serves the stack entry and the result alike. That is why the pops below
  // release nothing: on success the reference goes to the caller, on failure it is given back.
  inst->incRef();
  try {
    in->objectStack->push(inst);
  } catch (...) {
    inst->release();
    throw;
  }
  int ok = 0;
  try {
    // The constructor is the method named like the instance's type. Without one, initInstance gets
    // null and the arguments fill the fields in order.
    ok = initInstance(argc, argv, in, ownMethod(inst->Type(0)));
  } catch (...) {
    in->objectStack->pop();
    inst->release();
    throw;
  }
  in->objectStack->pop();
  if (ok) return inst;
  inst->release();  // a failed construction leaves nothing behind
  return nullptr;
}

int UserClassValue::initInstance(int argc, Value** argv, Interpreter* in, Value* constructor) {
  in = in ? in : Current_Interpreter;
  KivStack<Value*>* objects = in ? in->objectStack : nullptr;
  if (!objects || !objects->count) return 0;
  // The instance is the one the caller has put on top of the object stack, so nothing may be
  // pushed between that and this line.
  Value* inst = objects->items[objects->count - 1];
  if (!inst) return 0;
  // Without a constructor the arguments are used in two passes: plain fields here, before the init
  // code, which can then see them, and properties after it.
  if (!constructor && !defaultContructor(inst, argc, argv, in, false)) return 0;
  UserClassValue* chain[MAX_INIT_CHAIN];
  int n = 0;
  // The chain is gathered from this class upwards and run backwards, so base classes are set up
  // first. For C under B under A it holds C, B, A, and the init code runs for A, then B, then C.
  for (UserClassValue* c = this; c && n < MAX_INIT_CHAIN; c = c->parent) chain[n++] = c;
  for (int k = n - 1; k >= 0; --k) {
    UserClassValue* c = chain[k];
    if (c->initStart == -1 || c->initStart == CLASS_DECLARED) continue;
    // This entry has its own reference, unlike the one pushed by run, so it is released when
    // popped. The interpreter's position is put back on success and on an exception, so the
    // calling code goes on where it was.
    objects->push(inst->incRef());
    int savedIndex = in->index;
    int stop = -1;
    int ok = 0;
    try {
      ok = in->runSubCode(c->initStart, -1, stop);
    } catch (...) {
      in->jumpTo(savedIndex);
      releaseValue(objects->pop());
      throw;
    }
    in->jumpTo(savedIndex);
    releaseValue(objects->pop());
    if (!ok) return 0;
  }
  if (!constructor) return defaultContructor(inst, argc, argv, in, true);
  KivStack<Value*>* running = in->runningStack;
  running->push(constructor);
  constructor->incRef();  // alive while it runs, whatever the class does
  Value* r;
  try {
    r = constructor->run(argc, argv, in);
  } catch (...) {
    running->pop();
    constructor->release();
    throw;
  }
  running->pop();
  constructor->release();
  // Just the presence of a result matters: null means the constructor failed, and any value is
  // released unread.
  if (!r) return 0;
  r->release();
  return 1;
}

int UserClassValue::defaultContructor(Value* instance, int argc, Value** argv, Interpreter* in,
                                      bool propertyPass) {
  auto* inst = static_cast<ClassInstanceValue*>(instance);
  for (int k = 0; k < argc; ++k) {
    Value* v = argv[k] ? argv[k]->getValue(in) : nullptr;
    if (!v) v = argv[k];
    // A null argument or one of type 0 is passed over, and its field keeps the initial value. This
    // lets a caller leave gaps: the arguments (void, 5) set the second field alone.
    if (!v || v->type == 0) continue;
    if (k >= int(inst->fields.size()) || !inst->fields[size_t(k)]) {
      wrarer("");
      return 0;
    }
    Value* f = inst->fields[size_t(k)];
    if (f->type == 'E') {
      // Properties wait for the second pass, when the init code that their handlers may rely on
      // has run. The line after this block makes that pass skip the plain fields.
      if (!propertyPass) continue;
      in->objectStack->push(inst->incRef());
      if (!f->setValue(v, in)) return 0;
      continue;
    }
    if (propertyPass) continue;
    VType want = fieldType(f);
    Value* w = v;
    // A value of the field's own type, or one for a field without a type, goes in as it is.
    // Another type must convert, or the whole construction fails with a message.
    if (want && want != v->type) {
      w = ConvertValue(v, want, in);
      if (!w) {
        kiv_wrer("wrong argument type '%s' vs '%s'\n", className(v->type), className(want));
        return 0;
      }
    }
    // The reference keeps w alive during set_at, and giving it back frees a converted value that
    // the field did not take and nobody else holds.
    w->incRef();
    int ok = inst->set_at(k + 1, w);
    w->release();
    if (!ok) return 0;
  }
  return 1;
}

KivString UserClassValue::asString(char const*, char const*) {
  KivString s = Type(0);
  s += source;
  return s;
}

// A class's text is a definition under its own type letter; the letter
// 'u' belongs to the module class.
char const* UserClassValue::getTypePrefix() { return "#>x"; }

Value* emptyScriptClass(Interpreter*) {
  // The code -1 is not 0, so the constructor takes no new type code from genvtype, and as it is
  // not above 0 no conversion from collections is registered.
  return new UserClassValue(KivString(""), nullptr, nullptr, -1, VF_DEFAULT);
}

int UserClassValue::isTextWritable() { return 1; }
int UserClassValue::hasPlurals() { return plural ? 3 : 0; }

// Every inherited property's handlers become this class's methods of the
// same names, so that a subclass overrides them.
void UserClassValue::correct_properties() {
  for (int i = 0; i < fieldCount(); ++i) {
    Value* f = fieldValue(i);
    if (!f || f->type != 'E') continue;
    auto* old = static_cast<PropertyValue*>(f);
    auto rebind = [&](Value* h) -> Value* {
      // A handler of type 'i' is the position of a field, as addProperty makes it, and not a
      // method that a subclass could override.
      if (!h || h->type == 'i') return h;
      Value* m = getMethod(h->obj_name(false).c_str());
      // The lookup starts from this class, so its own method of that name is found instead of the
      // inherited one. If there is none, the old handler stays.
      return m ? m : h;
    };
    auto* p = new PropertyValue(rebind(old->onRead), rebind(old->onWrite), old->index);
    p->incRef();
    fields->store->setValueAt(i, p);  // the collection's reference moves to p
    old->release();
  }
}

int UserClassValue::addProperty(char const* readName, char const* writeName, char const* n,
                                bool index) {
  Value* read = getMethod(readName);
  Value* field = nullptr;
  // Reading may go through a method or straight to a field, which is then kept as its position in
  // an IntValue: the second field becomes 2. Writing needs a method, and without a write name the
  // property has no write handler.
  if (!read) {
    int k = name2index(readName, -1);
    if (k < 1) {
      kiv_wrer("class '%s' has no member '%s'\n", name.c_str(), readName);
      return 0;
    }
    read = field = new IntValue(k);
  }
  Value* write = nullptr;
  if (writeName && *writeName) {
    write = getMethod(writeName);
    if (!write) {
      // Nobody holds the new IntValue yet, so it is deleted directly. A method found for reading
      // belongs to the class and must stay.
      if (field) delete field;
      kiv_wrer("class '%s' has no method '%s'\n", name.c_str(), writeName);
      return 0;
    }
    write->flags |= VF_NULL_FIRST;
  }
  return addField(new PropertyValue(read, write, index), n, 0, false);
}

// ---------------------------------------------------------------------------
// Instances

ClassInstanceValue::ClassInstanceValue(UserClassValue* c, unsigned int f)
    : Value(c ? c->code : 0, f | VF_INSTANCE), cls(c) {
  if (!c) return;
  c->incRef();
  int n = c->fieldCount();
  fields.assign(size_t(n), nullptr);
  // Each slot gets its own copy of the class's initial value, or a null value when there is
  // nothing to copy, so no slot is left empty. VF_UNSET marks it as not yet assigned until set_at
  // stores something.
  for (int i = 0; i < n; ++i) {
    Value* init = c->fieldValue(i);
    Value* v = init ? init->makeCopy() : nullptr;
    if (!v) v = new NULLValue(0);
    v->incRef();
    v->flags |= VF_UNSET;
    fields[size_t(i)] = v;
  }
}

ClassInstanceValue::ClassInstanceValue(ClassValue* c, int n, unsigned int f)
    : Value(c ? c->code : 0, f | VF_INSTANCE), cls(c) {
  if (cls) cls->incRef();
  // Here the slots share the interpreter's one void value, with a reference for each slot, instead
  // of copies from a class. Without a current interpreter they stay null, so readers must expect
  // null slots.
  Value* none = Current_Interpreter ? Current_Interpreter->voidValue : nullptr;
  fields.assign(size_t(n > 0 ? n : 0), nullptr);
  for (Value*& v : fields) v = none ? none->incRef() : nullptr;
}

Interpreter* ClassInstanceValue::interpreter() {
  // The interpreter that is current at the first call is remembered, and later methods of this
  // instance run in it even if another has become current.
  if (!interp) interp = Current_Interpreter;
  return interp;
}

KivString const& UserClassValue::destructorName() {
  int n = name.length();
  // The text is built again just when the class name has changed. For "Shape" the cached "~Shape"
  // has length 6, which is 5 + 1; testing the length first keeps memcmp within both texts.
  if (dtorName.length() != n + 1 || std::memcmp(dtorName.c_str() + 1, name.c_str(), size_t(n)) != 0) {
    dtorName = KivString("~");
    dtorName += name;
  }
  return dtorName;
}

// The destructors run from the most derived class up; then whatever still
// points here is detached: pointers turn to the null value, bound
// functions lose their object.
ClassInstanceValue::~ClassInstanceValue() {
  Interpreter* in = interpreter();
  UserClassValue* uc = userClass();
  // Script destructors need an interpreter with code and a session that is not being torn down.
  // Otherwise they are skipped and the detaching and releasing below still happen.
  if (in && uc && Current_ObjectSession && Current_ObjectSession->state != SHELL_DESTROYING && in->code) {
    for (UserClassValue* c = uc; c; c = c->parent) {
      Value* d = c->ownMethod(c->destructorName());
      if (!d) continue;
      Value* r = nullptr;
      // runMethod adds a reference and releases it again. Without this extra count that release
      // would reach 0 and destroy the object a second time.
      ++refcount;  // alive while its destructor runs
      try {
        if (auto* b = dynamic_cast<BuildFunctionValue*>(d)) {
          // A built-in destructor takes the instance as its argument and is called through its
          // handler, without the two stacks that runMethod uses.
          Value* args[30] = {this};
          r = !b->templates.empty() && b->templates[0]->handler
                  ? b->templates[0]->handler(1, args, nullptr)
                  : nullptr;
          // A result of runMethod comes with a reference. The handler's result gets one as well,
          // so the common release below suits both.
          if (r) r->incRef();
        } else {
          r = runMethod(d, 0, nullptr);
        }
      } catch (...) {
        // An exception leaving a C++ destructor would end the program, so it stops here and the
        // destructors further up still run.
        r = nullptr;
      }
      --refcount;
      releaseValue(r);
    }
  }
  std::vector<Value*> pointers;
  // The list is moved aside so that a delSafePointer call arriving during the loop cannot change
  // the vector being walked.
  pointers.swap(safePointers);
  for (Value* p : pointers) {
    if (p->type == 'P' && in && in->nullValue) {
      // From here on the pointer refers to the interpreter's shared null value, which it must not
      // treat as its own. Passing false keeps it from signing off at this dying instance.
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
  // The class goes last, because uc and the destructors above were borrowed through this
  // reference.
  releaseValue(cls);
}

UserClassValue* ClassInstanceValue::userClass() const {
  return cls ? cls->asUserClass() : nullptr;
}

Value* ClassInstanceValue::getMethod(char const* name) { return cls ? cls->getMethod(name) : nullptr; }
Value* ClassInstanceValue::getClassMethod(char const* name) {
  return cls ? cls->getClassMethod(name) : nullptr;
}

Value* ClassInstanceValue::runMethod(Value* method, int argc, Value** argv) {
  Interpreter* in = interpreter();
  if (!method || !in) return nullptr;
  // The method goes on the running stack and the instance, with a reference, on the object stack.
  // Both entries are taken off in reverse order, on success and on an exception. The result comes
  // with a reference for the caller.
  in->runningStack->push(method);
  try {
    in->objectStack->push(incRef());
  } catch (...) {
    // The failed push left no entry, so the reference meant for it is taken back by hand. A plain
    // decrement cannot destroy the object inside its own method.
    --refcount;
    in->runningStack->pop();
    throw;
  }
  Value* r;
  try {
    r = method->run(argc, argv, in);
  } catch (...) {
    releaseValue(in->objectStack->pop());
    in->runningStack->pop();
    throw;
  }
  releaseValue(in->objectStack->pop());
  in->runningStack->pop();
  return r;
}

Value* ClassInstanceValue::runMethod(char const* name, int argc, Value** argv) {
  Value* m = getMethod(name);
  return m ? runMethod(m, argc, argv) : nullptr;
}

Value* ClassInstanceValue::byMethod(char const* name, Value* arg, bool& found) {
  Value* m = getMethod(name);
  // `found` tells a missing method from one that returned null, so that callers fall back to a
  // default just in the first case.
  found = m != nullptr;
  if (!m) return nullptr;
  Value* args[30] = {arg};
  Value* r = runMethod(m, arg ? 1 : 0, args);
  // Operators and conversions hand out results without a reference for the caller. A value the
  // method has just made goes from 1 to 0 here and stays alive, where release would destroy it.
  if (r && r->refcount > 0) --r->refcount;
  return r;
}

Value* ClassInstanceValue::getAt(char const* name) {
  UserClassValue* uc = userClass();
  int k = uc ? uc->name2index(name, -1) : -1;
  // The position is checked against the instance's own slots, since the class may have gained
  // fields after this instance was made. The value is borrowed, unlike the result of at.
  return k >= 1 && size_t(k) <= fields.size() ? fields[size_t(k - 1)] : nullptr;
}

int ClassInstanceValue::isSimple() { return 0; }
int ClassInstanceValue::isArray() { return 0; }
int ClassInstanceValue::isClassInstance() { return 1; }

int ClassInstanceValue::name2index(char const* name, int from) {
  UserClassValue* uc = userClass();
  return uc ? uc->name2index(name, from) : -1;
}

char const* ClassInstanceValue::nameAt(int index) {
  UserClassValue* uc = userClass();
  // The index counts from 0 here, while name2index gives positions from 1.
  return uc && index >= 0 && index < uc->fieldCount() ? uc->fieldName(index) : nullptr;
}

void ClassInstanceValue::addSafePointer(Value* p) {
  // The list holds no references, so whoever is entered must sign off with delSafePointer before
  // it is destroyed, as RunableObjectValue does.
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
  // Positions count from 1 and slots from 0: with 3 fields a resolved position of 3 is slot 2,
  // while 0 or 4 gives -1.
  k = resolvePosition(k, n);
  return k >= 1 && k <= n ? k - 1 : -1;
}

namespace {

// A field about to change that another holder holds too gets a value of its
// own; instances, and properties and links, are shared. Out of line, so
// that the plain field read stays small.
__attribute__((noinline)) Value* ownField(Value*& slot, Interpreter* in) {
  Value* v = slot;
  if (v->flags & (VF_INSTANCE | VF_ASSIGN_THROUGH)) return v;
  Value* copy = privateElement(v, in);
  if (!copy) return sigQuit ? nullptr : v;  // a stopped copy: nothing changes
  copy->incRef();
  // The copy is made for a change, so the field no longer counts as unset.
  copy->flags &= ~VF_UNSET;
  if (v->flags & VF_COLUMN) detachFromTable(v);
  v->release();
  // `slot` refers into the instance's own field list, so the copy takes the field's place there
  // and the reference added above belongs to it.
  return slot = copy;
}

}  // namespace

Value* ClassInstanceValue::at(int k, Interpreter* in) {
  int i = fieldIndex(k);
  if (i < 0) return rangeError(k, false);
  Value* v = fields[size_t(i)];
  // The cheap test first: field reads are hot.
  if (v && v->refcount > 1 && changesElement(in)) v = ownField(fields[size_t(i)], in);
  return v ? v->incRef() : nullptr;
}

Value* ClassInstanceValue::at(char const* name) {
  int k = name2index(name, -1);
  // Fields come before methods, so a field hides a method of the same name.
  if (k >= 1) return at(k, nullptr);
  Value* m = getMethod(name);
  return m ? m->incRef() : nullptr;
}

int ClassInstanceValue::set_field_at(int i, Value* v) {
  Value*& slot = fields[size_t(i)];
  // A slot of this kind keeps its object and passes the assigned value on to it instead of being
  // replaced.
  if (slot && (slot->flags & VF_ASSIGN_THROUGH) && (slot->type == 'E' || slot->type == 'k'))
    return slot->setValue(v, interpreter());
  if (slot == v) return 1;
  // The new value is counted before the old one is released, because the old one may be its last
  // holder, as when a field gets an element of its own value.
  v->incRef();
  if (slot && (slot->flags & VF_COLUMN)) detachFromTable(slot);
  releaseValue(slot);
  slot = v;
  return 1;
}

int ClassInstanceValue::collection_set_at(int k, Value* v) {
  int i = fieldIndex(k);
  if (i < 0 || !v) return 0;
  // The value is stored in the type it has; set_at, in contrast, converts it to the field's type
  // first.
  return set_field_at(i, v);
}

int ClassInstanceValue::set_at(int k, Value* v) {
  int i = fieldIndex(k);
  if (i < 0 || !v) return 0;
  Interpreter* in = interpreter();
  Value* f = fields[size_t(i)];
  if (f && (f->flags & VF_ASSIGN_THROUGH) && (f->type == 'E' || f->type == 'k')) {
    if (f->type == 'E' && in) in->objectStack->push(incRef());
    return f->setValue(v, in);
  }
  VType want = fieldType(f);
  Value* w = v;
  // The null value goes into a field of whatever type unconverted. Later assignments then take the
  // field's type from the `wanted` of that null value.
  if (want && want != v->type && v->type != '0') {
    w = ConvertValue(v, want, in);
    if (!w) return 0;
  }
  // Held across the store, so that a converted value is freed below if the field did not keep it.
  w->incRef();
  w->flags &= ~VF_UNSET;
  int ok = set_field_at(i, w);
  w->release();
  return ok;
}

int ClassInstanceValue::set_at(char const* name, Value* v) {
  int k = name2index(name, -1);
  return k >= 1 ? set_at(k, v) : 0;
}

Value* ClassInstanceValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  if (index->type == 'i') return at(scriptPosition(index, int(fields.size())), in);
  if (index->type != 's') return nullptr;
  UserClassValue* uc = userClass();
  KivString spare;
  KivString const& n = nameText(index, spare);
  int k = uc ? uc->fieldByName(n) : 0;
  // FIELD_ATTLIST has to be a number below 1 and other than 0, since field positions are tested
  // first and 0 means no such field. After these come class fields and then methods.
  if (k >= 1) return at(k, in);
  if (k == UserClassValue::FIELD_ATTLIST || (!uc && n == "attlist")) return Value::at("attlist");
  if (uc) {
    if (Value* cf = static_cast<Value*>(uc->classFields->store->ValueAt(n.c_str()))) return cf->incRef();
  }
  Value* m = getMethod(n.c_str());
  return m ? m->incRef() : nullptr;
}

int ClassInstanceValue::setIndValue(Value* index, Value* v, Interpreter*) {
  if (!index) return 0;
  if (index->type == 'i') return set_at(scriptPosition(index, int(fields.size())), v);
  if (index->type != 's') return 0;
  UserClassValue* uc = userClass();
  KivString spare;
  KivString const& n = nameText(index, spare);
  int k = uc ? uc->fieldByName(n) : 0;
  if (k >= 1) return set_at(k, v);
  // Assignment has no attribute-list form: "attlist" may name a field.
  if (k == UserClassValue::FIELD_ATTLIST && (k = name2index(n.c_str(), -1)) >= 1) return set_at(k, v);
  int c = uc ? uc->classFields->store->KeyIndex(n.c_str()) : -1;
  // The class field lives in the class's own collection, so its other instances see the new value
  // as well.
  if (c >= 0) return uc->classFields->set_at(c + 1, v);
  kiv_wrer("class '%s' has no field '%s'\n", obj_name(false).c_str(), n.c_str());
  return 0;
}

Value* ClassInstanceValue::Name(char const* pattern, bool, Interpreter*) {
  std::vector<KivString> names;
  UserClassValue* uc = userClass();
  for (int i = 0; uc && i < uc->fieldCount(); ++i) {
    char const* n = uc->fieldName(i);
    // A null or empty pattern takes all the names; fields are listed before methods.
    if (!pattern || !*pattern || check_wldcard(n, pattern)) names.push_back(KivString(n));
  }
  auto* m = cls ? static_cast<CollectionValue*>(cls->methods) : nullptr;
  KivString ctor = cls ? cls->name : KivString("");
  KivString dtor("~");
  dtor += ctor;
  for (int i = 0; m && i < m->store->count; ++i) {
    KivString n(m->store->KeyAt(i));
    // The constructor and destructor are recognised by this class's own name, so for `Shape` the
    // entries "Shape" and "~Shape" are left out.
    if (n == ctor || n == dtor) continue;
    if (!pattern || !*pattern || check_wldcard(n.c_str(), pattern)) names.push_back(n);
  }
  return newSarrayValue(names.data(), int(names.size()));
}

KivString ClassInstanceValue::obj_name(bool) { return cls ? cls->name : KivString(""); }

// --- Copies

Value* ClassInstanceValue::makeEmpty() {
  UserClassValue* uc = userClass();
  return uc ? new ClassInstanceValue(uc, VF_DEFAULT) : nullptr;
}

Value* ClassInstanceValue::makeCopy() {
  UserClassValue* uc = userClass();
  if (!uc) return nullptr;
  // The new instance starts with the class's initial values, so a field that gives no copy below
  // keeps its initial value.
  auto* c = new ClassInstanceValue(uc, VF_DEFAULT);
  c->interp = interp;
  for (size_t i = 0; i < fields.size() && i < c->fields.size(); ++i) {
    Value* v = fields[i];
    // A property is not copied, as the new instance has already got its own from the class.
    if (!v || v->type == 'E') continue;
    Value* copy = v->makeInstanceFieldCopy(c);
    if (!copy) continue;
    copy->incRef();
    c->set_field_at(int(i), copy);
    copy->release();
  }
  // makeInstanceFieldCopy of a function gives a held copy; the copy above
  // took its own reference, so counts stay balanced for other values.
  c->attlist = copyAttList();
  return c;
}

// --- Operators and conversions by method name

Value* ClassInstanceValue::add(Value* v) { bool f; return byMethod("+", v, f); }
Value* ClassInstanceValue::sub(Value* v) { bool f; return byMethod("-", v, f); }
Value* ClassInstanceValue::mul(Value* v) { bool f; return byMethod("*", v, f); }
Value* ClassInstanceValue::div(Value* v) { bool f; return byMethod("/", v, f); }
Value* ClassInstanceValue::match(Value* v) { bool f; return byMethod("~", v, f); }
Value* ClassInstanceValue::nmatch(Value* v) { bool f; return byMethod("!~", v, f); }
Value* ClassInstanceValue::power(Value* v) { bool f; return byMethod("**", v, f); }
Value* ClassInstanceValue::length() { return new IntValue(int(fields.size())); }

// Operators made by this macro fall back to Value's version when the class has no such method,
// while the arithmetic ones above give null. A method that is found has the last word, even with a
// null result.
#define KIV_DEFAULT_OP(method, text)            \
  Value* ClassInstanceValue::method(Value* v) { \
    bool found;                                 \
    Value* r = byMethod(text, v, found);        \
    return found ? r : Value::method(v);        \
  }
KIV_DEFAULT_OP(append, "//")
KIV_DEFAULT_OP(lor, "|")
KIV_DEFAULT_OP(land, "&")
KIV_DEFAULT_OP(lse, "<=")
KIV_DEFAULT_OP(gte, ">=")
KIV_DEFAULT_OP(ls, "<")
KIV_DEFAULT_OP(gt, ">")
#undef KIV_DEFAULT_OP

bool ClassInstanceValue::sameFields(Value* v) {
  // The type codes must agree, so an instance of a subclass with its own code does not equal one
  // of its parent class here.
  if (!v || v->type != type || !v->isClassInstance() || v->size(0, 0) != size(0, 0)) return false;
  for (int k = 1; k <= int(fields.size()); ++k) {
    Value* a = at(k, nullptr);
    Value* b = v->at(k, nullptr);
    // The fields compare by their own eq, so a field that is itself an instance uses its "=="
    // method if it has one. A missing value on either side counts as a difference.
    Value* r = a && b ? a->eq(b) : nullptr;
    bool same = isTrue(r);
    // The result of eq comes without a reference and goes as a temporary, while at has added a
    // reference to each of the two fields.
    releaseTemp(r);
    releaseValue(a);
    releaseValue(b);
    if (!same) return false;
  }
  return true;
}

Value* ClassInstanceValue::eq(Value* v) {
  bool found;
  Value* r = byMethod("==", v, found);
  return found ? r : sharedLogical(sameFields(v));
}

Value* ClassInstanceValue::neq(Value* v) {
  bool found;
  Value* r = byMethod("!=", v, found);
  if (found) return r;
  // Without a "!=" method the answer is the opposite of eq, which may itself come from a "=="
  // method. A null result or one that is not logical counts as unequal.
  Value* e = eq(v);
  if (!e || e->type != 'l') {
    releaseTemp(e);
    return sharedLogical(true);
  }
  bool t = isTrue(e);
  releaseTemp(e);
  return sharedLogical(!t);
}

Value* ClassInstanceValue::nof(Value*) {
  bool found;
  Value* r = byMethod("Nof", nullptr, found);
  return found ? r : new IntValue(int32_t(fields.size()));
}

Value* ClassInstanceValue::in(Value* c) {
  UserClassValue* target = c && c->type == 'x' ? dynamic_cast<UserClassValue*>(c) : nullptr;
  // An instance is in its own class and in the classes up the `parent` chain; those added by
  // addParent are not followed.
  for (UserClassValue* k = userClass(); target && k; k = k->parent)
    if (k == target) return sharedLogical(true);
  return sharedLogical(false);
}

// A missing method gives null here, with no fallback to Value, so an instance converts to these
// types just where its class defines how.
#define KIV_CONVERSION(method, text)                         \
  Value* ClassInstanceValue::method(Interpreter*) {          \
    bool found;                                              \
    return byMethod(text, nullptr, found);                   \
  }
KIV_CONVERSION(asIntValue, "Integer")
KIV_CONVERSION(asRealValue, "Real")
KIV_CONVERSION(asStringValue, "String")
KIV_CONVERSION(asLogicalValue, "Logical")
KIV_CONVERSION(asDateValue, "Date")
KIV_CONVERSION(asIarrayValue, "Iarray")
KIV_CONVERSION(asRarrayValue, "Rarray")
KIV_CONVERSION(asSarrayValue, "Sarray")
KIV_CONVERSION(asLarrayValue, "Larray")
#undef KIV_CONVERSION

Value* ClassInstanceValue::asArrayValue_(Interpreter*) { return nullptr; }
// The instance itself stands for its fields, with a reference for the caller
// as every conversion that hands out an existing value adds.
Value* ClassInstanceValue::asCollectionValue(Interpreter*) { return incRef(); }
Value* ClassInstanceValue::asMatrixValue(Interpreter* in) { return Value::asMatrixValue(in); }
Value* ClassInstanceValue::asTableValue(Interpreter* in) { return Value::asTableValue(in); }
Value* ClassInstanceValue::asFolderValue(Interpreter*) { return nullptr; }
Value* ClassInstanceValue::getFirstItem(Interpreter*) { return nullptr; }
Value* ClassInstanceValue::getNextItem(Interpreter*) { return nullptr; }
Value* ClassInstanceValue::getCurrentItem(Interpreter*) { return nullptr; }

// --- Texts

KivString ClassInstanceValue::asString(char const*, char const*) {
  Interpreter* in = interpreter();
  bool pushed = false;
  // On a full object stack the text is made without the push instead of failing, and `pushed`
  // keeps the pop below in step.
  if (in && !in->objectStack->full()) {
    in->objectStack->push(incRef());
    pushed = true;
  }
  KivString s("{");
  UserClassValue* uc = userClass();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) s += ",";
    // Fields x and y holding 1 and 2 give "{x = 1,y = 2}". A slot beyond the class's fields gets
    // an empty name, and a null slot an empty value.
    s += uc && int(i) < uc->fieldCount() ? uc->fieldName(int(i)) : "";
    s += " = ";
    if (fields[i]) s += fields[i]->asString(nullptr, nullptr);
  }
  s += "}";
  if (pushed) releaseValue(in->objectStack->pop());
  return s;
}

void ClassInstanceValue::print() {
  // A script method called print replaces the default text, and its result is released unread.
  Value* m = getMethod("print");
  if (m) {
    releaseValue(runMethod(m, 0, nullptr));
    return;
  }
  KivString s = asString(nullptr, nullptr);
  kivout.write(s.c_str(), s.length());
}

int ClassInstanceValue::show(char const*, char const*, char const*, bool) {
  Value* m = getMethod("show");
  if (m) {
    releaseValue(runMethod(m, 0, nullptr));
    return 1;
  }
  // print looks for a method of its own, so a class that defines print but not show is shown by
  // its print.
  print();
  return 1;
}

// --- Packets

// The count is checked against the bytes left (a record takes at least a
// NUL and a packet frame); a name must end inside the packet.
bool ClassInstanceValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  int32_t n = in.i32();
  if (!in.ok()) return false;
  // Ten records need at least 60 bytes. The product is formed in 64 bits, so a huge count cannot
  // overflow and slip past the test.
  if (n > 0 && !in.has(int64_t(n) * 6)) return in.fail();
  for (int32_t k = 0; k < n; ++k) {
    int length = 0;
    char const* name = in.text(length);
    if (!name) return in.fail();
    KivString field(name, length);
    Value* v = value_from_packet(in);
    if (!v) return false;
    v->incRef();
    // A name the class has no field for is passed over, and reading goes on with the next record.
    // The reference held around the call frees a value that was not stored.
    set_at(field.c_str(), v);
    v->release();
  }
  return true;
}

// ---------------------------------------------------------------------------
// A collection as an instance of a script class

// The class's constructor called with the items named like its fields, each
// at its field's position; the other positions up to the last one filled
// get the void value. One slot per field of the class.
Value* CollectionValue::asClassInstanceValue(UserClassValue* cls, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!cls || !in) return nullptr;
  std::vector<Value*> slots(size_t(cls->fieldCount()), nullptr);
  int m = 0;
  for (int i = 0; i < store->count; ++i) {
    char const* name = store->KeyAt(i);
    int p = name && *name ? cls->name2index(name, 0) : -1;
    if (p < 1 || p > int(slots.size())) continue;
    Value* copy = store->getAt(i)->makeCopy();
    if (!copy) continue;
    // When a name occurs twice the later item wins, and the copy of the earlier one is released.
    releaseValue(slots[size_t(p - 1)]);
    slots[size_t(p - 1)] = copy->incRef();
    // m ends as the highest position filled, which is the number of arguments. With fields a, b, c
    // and items for a and c it is 3, and b gets the void value below; with an item for a alone it
    // is 1.
    if (p > m) m = p;
  }
  for (int k = 0; k < m; ++k)
    if (!slots[size_t(k)]) slots[size_t(k)] = in->voidValue->incRef();
  Value* instance = nullptr;
  try {
    instance = cls->run(m, slots.data(), in);
  } catch (...) {
    // The copies stay with this method whether or not run throws, so both paths release them.
    for (Value* v : slots) releaseValue(v);
    throw;
  }
  for (Value* v : slots) releaseValue(v);
  if (instance && instance->refcount > 0) --instance->refcount;  // handed over with count 0
  return instance;
}
