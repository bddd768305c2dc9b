/*
 * Looks up classes and registry objects for a session, imports objects between folders as aliases,
 * loads modules and converts values between types. Conversions share one process-wide table, which
 * InitAutoConvertors must fill before ConvertValue can find an entry in it. ConvertValue is also
 * registered for the same type pairs, so other callers reach the table through it. Conversion to
 * user classes and from null values is handled outside the table, the former through the current
 * session.
 */
#include "objects/objectsession.h"

#include <cstring>

#include "foundation/collect.h"
#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "foundation/stringarray.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/modulevalues.h"
#include "objects/preferences.h"
#include "objects/userclassvalues.h"
#include "util/kivmap.h"
#include "values/nullvalues.h"

ObjectSession* Current_ObjectSession = nullptr;

namespace {

// A conversion operation of Value, chosen by (from << 16) | to.
typedef Value* (Value::*Convertor)(Interpreter*);
KivMap<unsigned, Convertor> AutoConvertors;

unsigned convKey(VType from, VType to) {
  // The source type fills the upper 16 bits and the target the lower: 'i' to 'r' gives 0x00690072.
  // The cast to uint16_t keeps a sign-extended target from overwriting the source half.
  return (static_cast<unsigned>(from) << 16) | static_cast<unsigned>(static_cast<uint16_t>(to));
}

}  // namespace

KivString ValueSession::getClassFormat(VType type) const {
  ClassValue* cls = classAt(type);
  return cls ? cls->getFormat() : KivString::null;
}

// Every session part is the session object's, so its registry part too.
IndexedKivObjects* rootListOf(ValueSession* session) {
  // The cast is unchecked and holds as long as sessions are created as ObjectSession or a class
  // derived from it.
  return session ? static_cast<ObjectSession*>(session)->rootList : nullptr;
}

FolderValue* currentFolderOf(ValueSession* session) {
  return session ? static_cast<ObjectSession*>(session)->currentFolder : nullptr;
}

ClassValue* ObjectSession::getClassByName(char const* n) const {
  // Slots may be empty and are skipped; with equal names the lowest slot wins.
  for (int c = 0; c < MAX_CLASSES; ++c)
    if (classes[c] && classes[c]->name == n) return classes[c];
  return nullptr;
}

ClassValue* ObjectSession::getClassByShortName(char const* prefix) const {
  for (int c = 0; c < MAX_CLASSES; ++c)
    if (classes[c] && strcmp(classes[c]->prefix, prefix) == 0) return classes[c];
  return nullptr;
}

// No script function runs yet: no locals.
TCollection* ObjectSession::LocalList() { return new TCollection(10, 5); }

void ObjectSession::import_symbols(StringArray const& patterns, FolderValue* from, FolderValue* to) {
  // Importing a folder into itself is refused, as it would put an alias beside each matching
  // object under the same name.
  if (!from || !to || from == to || !patterns.count || !from->objects || !to->objects) return;
  KivBitSet types(MAX_CLASSES, 1);
  for (int i = 0; i < patterns.count; ++i) {
    TCollection* found =
        from->objects->filter(types, patterns[i].c_str(), nullptr, 0, false, false, false);
    for (int k = 0; k < found->count; ++k) {
      auto* o = static_cast<KivObjectValue*>(found->items[k]);
      // The alias takes the object's own name and receives the full name as text to refer to it
      // by, not a pointer to the object.
      auto* alias = new AliasValue(o->name, o->obj_name(true), VF_DEFAULT);
      to->objects->Insert(alias);
    }
    delete found;
  }
}

int ObjectSession::readModule(char const* moduleName) {
  // For "abc" the root list is asked for "_ABC_". If that object exists, the call succeeds without
  // opening the library.
  KivString mark = Toupper(KivString("_") + moduleName + "_");
  if (rootList && rootList->atObj(mark.c_str(), false)) return 1;
  auto* module = new ModuleValue("", moduleName, rootList);
  // This reference keeps the module alive through the insertion and the flag change. On failure,
  // giving it back lets the destructor close a library that was opened.
  module->incRef();
  if (!module->readModule()) {
    kiv_wrer("can not read module '%s'\n", module->fileName.c_str());
    module->release();
    return 0;
  }
  rootList->Insert(module);
  module->flags = 8;
  module->release();
  return 1;
}

KivString ObjectSession::errorAction() {
  KivObjectValue* o = rootList ? rootList->existObject("error.action", true) : nullptr;
  Value* v = o ? o->getValue(nullptr) : nullptr;
  // A missing setting, a setting without a value and a value of type 0 all end as "none".
  return v && v->type != 0 ? choiceText(v) : KivString("none");
}

// ---------------------------------------------------------------------------
// Automatic conversions

void InitAutoConvertors() {
  struct Entry {
    VType from, to;
    Convertor op;
  };
  // Each row covers one direction, so a pair that converts both ways needs two rows. The 'y' rows
  // have no way back.
  static const Entry table[] = {
      {'i', 'r', &Value::asRealValue},       {'r', 'i', &Value::asIntValue},
      {'s', 'i', &Value::asIntValue},        {'i', 's', &Value::asStringValue},
      {'s', 'r', &Value::asRealValue},       {'r', 's', &Value::asStringValue},
      {'c', 'I', &Value::asIarrayValue},     {'c', 'R', &Value::asRarrayValue},
      {'c', 'S', &Value::asSarrayValue},     {'c', 'Y', &Value::asArrayValue_},
      {'I', 'c', &Value::asCollectionValue}, {'R', 'c', &Value::asCollectionValue},
      {'S', 'c', &Value::asCollectionValue}, {'Y', 'c', &Value::asCollectionValue},
      {'I', 'R', &Value::asRarrayValue},     {'R', 'I', &Value::asIarrayValue},
      {'y', 's', &Value::asStringValue},     {'y', 'i', &Value::asIntValue},
      {'y', 'r', &Value::asRealValue},       {'y', 'd', &Value::asDateValue}};
  // Typed variables and typed parameters convert through the same table.
  for (Entry const& e : table) {
    AutoConvertors.insert(convKey(e.from, e.to), e.op);
    RegisterConvertFunction(e.from, e.to, ConvertValue);
  }
}

int autoConvertorCount() { return AutoConvertors.size(); }

Value* ConvertValue(Value* value, VType type, Interpreter* in) {
  if (!value) return nullptr;
  Convertor const* op = AutoConvertors.find(convKey(value->type, type));
  // A table entry settles the matter: if its operation gives null, the cases below are not tried.
  if (op && *op) return (value->**op)(in);
  if (value->type == 'c' && Current_ObjectSession) {
    // A collection can also become an instance of a user class, with `type` as the class slot.
    // This needs a current session, as the classes are kept there.
    ClassValue* cls = Current_ObjectSession->classAt(type);
    if (cls && cls->isUser()) return value->asClassInstanceValue(reinterpret_cast<UserClassValue*>(cls), in);
  }
  // A null value converts to any remaining type by becoming a null of that type.
  if (value->type == '0') return new NULLValue(type, VF_DEFAULT);
  return nullptr;
}
