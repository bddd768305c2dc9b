// Script classes: classes with named fields, class fields, class methods,
// a chain of parents and initialisation code compiled from the class body.
// Their instances are ClassInstanceValue (objects/classvalues.h).
#ifndef KIV_OBJECTS_USERCLASSVALUES_H
#define KIV_OBJECTS_USERCLASSVALUES_H

#include <cstdint>
#include <vector>

#include "objects/classvalues.h"

class CollectionValue;

// Most classes of one first-parent chain whose initialisation code runs
// for a new instance (the class and nine ancestors).
const int MAX_INIT_CHAIN = 10;

// Init start of a class that is only declared.
const int32_t CLASS_DECLARED = 2147483647;

class UserClassValue : public ClassValue {
 public:
  CollectionValue* classMethods;  // owned; every class has IsParentOf and IsKidOf
  CollectionValue* classFields;   // owned; values shared by the class and its instances
  CollectionValue* fields;        // owned; initial values (or properties) in field order
  std::vector<int32_t> fieldSizes;  // parallel to `fields`; widths for native calls
  int32_t initStart = CLASS_DECLARED;  // code range of the initialisation code; -1 none
  int32_t initEnd = CLASS_DECLARED;
  KivString source;  // the definition text from after the word `class`
  bool plural = true;   // hasPlurals answers 3 while set
  bool members = true;  // the compiler resolves member names to field numbers
  bool native = true;   // built in code; classes defined by script text clear it
  UserClassValue* parent = nullptr;  // the first parent, counted
  std::vector<UserClassValue*> moreParents;  // further parents, counted
  std::vector<int32_t> parentOffsets;        // field count when each was added
  KivString dtorName;  // "~" and the name, made by destructorName

  // A code of 0 takes the highest free code of the table; `code` is -1
  // afterwards when none was free (the class is then not registered).
  UserClassValue(KivString const& name, UserClassValue* parent, ClassValue** table, VType code,
                 unsigned int flags = VF_DEFAULT);
  ~UserClassValue() override;

  // A new class of that name with this class as parent.
  virtual UserClassValue* make_new_subclass(char const* name, ClassValue** table);
  virtual bool require_make_new_subclass();
  virtual int addClassField(Value* value, char const* name);

  // The name of the class's destructor, "~" and the class name; made again
  // only when the name has changed, so destroying an instance builds no text.
  KivString const& destructorName();

  void setParent(UserClassValue* parent);
  void addParent(UserClassValue* parent);
  // 1; a name already present keeps its field.
  int addField(Value* value, char const* name, int32_t size, bool isPrivate);
  // 1, or 0 after a message when a handler does not exist.
  int addProperty(char const* readName, char const* writeName, char const* name, bool index);
  // Rebinds inherited properties to this class's methods of the same names.
  void correct_properties();
  bool isParentOf(UserClassValue* other);
  int32_t fieldSize(char const* name);
  // The 1-based field of that name, 0 for no field and FIELD_ATTLIST for
  // "attlist" (which an index reads as the attribute list); remembered
  // until the fields change.
  static const int32_t FIELD_ATTLIST = -1;
  int32_t fieldByName(KivString const& name);
  int fieldCount() const;
  char const* fieldName(int i) const;  // 0-based
  Value* fieldValue(int i) const;      // 0-based, not counted
  // Whether the member belongs to this class rather than to its parent.
  bool is_self_field(char const* name, Value* value);
  bool is_self_class_field(char const* name, Value* value);
  bool has_forwards();
  int defaultContructor(Value* instance, int argc, Value** argv, Interpreter* in,
                        bool propertyPass);

  UserClassValue* asUserClass() override { return this; }
  int isUser() override;
  int name2index(char const* name, int from) override;
  Value* at(char const* name) override;
  using ClassValue::at;
  Value* At(Value* index, Interpreter* in) override;
  using ClassValue::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using ClassValue::setIndValue;
  Value* in(Value* v) override;
  Value* run(int argc, Value** argv, Interpreter* in) override;
  using ClassValue::run;
  int initInstance(int argc, Value** argv, Interpreter* in, Value* constructor) override;
  KivString asString(char const* format, char const* second) override;
  char const* getTypePrefix() override;
  int isTextWritable() override;
  // A class defined by script text: its definition behind its header line.
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;  // in io/kivtextwrite.cpp
  // Compiles the text after the header as script text named "stdin".
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_definitions.cpp
  void showing(bool header) override;
  int hasPlurals() override;
  bool is_self_method(char const* name) override;
  bool is_self_method(Value* method) override;
  Value* getClassMethod(char const* name) override;
  int addClassMethod(Value* function, char const* name) override;
  Value* makeInstance(Interpreter* in, VType subtype, RWStyle style) override;

 private:
  MemberCache<int32_t> fieldCache;
  // Forgets remembered members; run whenever fields or methods change.
  void membersChanged();
};

// The empty class a text reader compiles a definition through: it takes no
// code and no place in the class table.
Value* emptyScriptClass(Interpreter* in);

// Whether a property has a write handler.
bool propertyWritable(Value* property);

// The script class of a value: its own class when it is a script class,
// the class of a script-class instance; null otherwise.
UserClassValue* userClassOf(Value* v);

#endif
