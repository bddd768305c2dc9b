// Class objects: one per slot of the session's class table, describing the
// values of one type code.
#ifndef KIV_OBJECTS_CLASSVALUES_H
#define KIV_OBJECTS_CLASSVALUES_H

#include <cstring>
#include <vector>

#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

// Members of a class found by name, for the look-ups that run on every
// call or field read. The owner empties it whenever its members change.
template <typename Found>
class MemberCache {
 public:
  static const int SIZE = 8;

  // The entry of that name, or null. A name that shares the text it was
  // remembered with (the same call site) is found by the text's address.
  Found const* find(KivString const& name) const {
    char const* text = name.c_str();
    int n = name.length();
    for (int i = 0; i < used; ++i)
      if (slots[i].text == text && slots[i].name.length() == n) return &slots[i].found;
    for (int i = 0; i < used; ++i) {
      KivString const& s = slots[i].name;
      if (s.length() == n && std::memcmp(s.c_str(), text, size_t(n)) == 0) return &slots[i].found;
    }
    return nullptr;
  }
  void add(KivString const& name, Found found) {
    Slot& s = slots[next];
    next = (next + 1) % SIZE;
    if (used < SIZE) ++used;
    s.name = name;
    s.text = s.name.c_str();
    s.found = found;
  }
  void clear() {
    for (Slot& s : slots) {
      s.name = KivString();
      s.text = nullptr;
    }
    used = next = 0;
  }

 private:
  struct Slot {
    KivString name;              // held, so its text stays where it is
    char const* text = nullptr;  // name.c_str()
    Found found{};
  };
  Slot slots[SIZE];
  int used = 0;
  int next = 0;
};

// The text of a name value: a plain string's own text, without a copy;
// any other value's text made into `spare`.
inline KivString const& nameText(Value* v, KivString& spare) {
  if (v->type == 's' && v->subtype == 0) return static_cast<StringValue*>(v)->text;
  spare = v->asString(nullptr, nullptr);
  return spare;
}

class ClassValue : public KivObjectValue {
 public:
  char prefix[4];        // at most three characters
  VType code;            // the type code described; the class's slot in `table`
  ClassValue** table;    // the class table it registered in
  Value* methods;        // methods by name (a collection), or null

  // Registers the class in `table` (the current session's when none is
  // given) under `code`, holding one reference there.
  ClassValue(KivString const& name, char const* prefix, VType code, ClassValue** table = nullptr,
             unsigned int flags = VF_DEFAULT, ClassValue* parent = nullptr);
  ~ClassValue() override;

  // A new empty value of the class (count 0), or null.
  virtual Value* makeInstance(Interpreter* in, VType subtype, RWStyle style);

  // The method of that name (no reference added), or null.
  virtual Value* getMethod(char const* name);
  // The method, else the class method, of that name (no reference
  // added), or null; remembered until the methods change.
  Value* methodByName(KivString const& name);
  // getMethod of that name, remembered (also when there is none).
  Value* ownMethod(KivString const& name);
  // Forgets the methods remembered; run whenever methods change.
  void methodsChanged() {
    methodCache.clear();
    ownMethodCache.clear();
  }
  // The class method of that name; a built-in class has none.
  virtual Value* getClassMethod(char const* name);
  // This class as a script class, or null.
  virtual UserClassValue* asUserClass() { return nullptr; }
  // The name of the class registered under this class's code.
  virtual KivString InstanceType();
  virtual Value* getConstructor();
  virtual Value* getDestructor();
  // Whether a method belongs to this class itself (always for built-ins).
  virtual bool is_self_method(char const* name);
  virtual bool is_self_method(Value* method);

  // Adds or replaces a method; its flags word becomes `flags` | VF_DEFAULT | VF_NULL_FIRST
  // (the private mark kept when private). 1 also when a forward
  // declaration leaves an existing body in place; 0 when refused.
  virtual int addMethod(Value* function, char const* name, unsigned int flags, bool classMethod,
                        bool isPrivate);
  // A built-in class has no class methods.
  virtual int addClassMethod(Value* function, char const* name);
  int addConstructor(Value* function);
  bool addMethod(char const* name, Value* function) { return addMethod(function, name, 0, false, false) != 0; }
  // Sets the class option `name` (the options collection holds the value).
  bool addOption(char const* name, Value* value);
  bool addOptionalArg(char const* name, Value* value) { return addOption(name, value); }

  // The current object of the class in `in`, or null.
  Value* getCurrent(Interpreter* in);
  // The current object becomes `obj` (null clears it); 0 when its value is
  // of another class.
  int setCurrent(KivObjectValue* obj, Interpreter* in);

  // The chain of the named objects of the class: `obj` becomes current,
  // linked in after the previous current object; or leaves the chain.
  void InsertObj(KivObjectValue* obj, Interpreter* in);
  void DeleteObj(KivObjectValue* obj, Interpreter* in);

  int hasPlurals() override;
  bool showInList() override;

  // The text of the option "format"; a null string when there is none.
  KivString getFormat();

  Value* makeCopy() override;
  Value* makeDeepCopy() override;
  Value* makeEmpty() override;
  int name2index(char const* name, int from) override;
  int isLocalRword(char const* word) override;
  int isOptionWord(char const* word) override;
  int isInSearchPath(char const* name, Value*& found, int& pos, KivString* path, bool flag) override;
  // Options, then named objects of the class, by name (held).
  Value* at(char const* name) override;
  using Value::at;
  int set_at(char const* name, Value* v) override;
  using Value::set_at;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  Value* makeSelection(int count, Value** indices) override;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* eq(Value* v) override;
  Value* in(Value* v) override;
  Value* run(int argc, Value** argv, Interpreter* in) override;
  using Value::run;
  Value* ForEach(Value* function, Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  KivString asShortString(char* format) override;
  void print() override;
  int show(char const* name, char const* format, char const* separator, bool header) override;
  // The kiv style writes the class name, the others the class as a
  // collection (io/kivtextwrite.cpp).
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;
  char const* HintString() override;
  Value* asStringValue(Interpreter* in) override;
  Value* asCollectionValue(Interpreter* in) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  // The class description of `show class`.
  void showing(bool header) override;

 private:
  MemberCache<Value*> methodCache;     // methods or class methods found, not held
  MemberCache<Value*> ownMethodCache;  // getMethod's answers, null ones too
};

// An instance of a script class: one value per field of its class. Its
// operators and conversions run the class's methods of fixed names.
class ClassInstanceValue : public Value {
 public:
  ClassValue* cls;                  // held
  std::vector<Value*> fields;       // each held
  std::vector<Value*> safePointers; // bound functions and pointers; not counted
  Interpreter* interp = nullptr;    // set on first need

  // An instance of a script class: each field a copy of the class's
  // initial value, marked as not yet set (0x100).
  ClassInstanceValue(UserClassValue* cls, unsigned int flags);
  // `fieldCount` void fields.
  ClassInstanceValue(ClassValue* cls, int fieldCount, unsigned int flags = VF_DEFAULT);
  ~ClassInstanceValue() override;

  // The class's method or class method of that name (no reference added).
  virtual Value* getMethod(char const* name);
  virtual Value* getClassMethod(char const* name);
  UserClassValue* userClass() const;

  // Runs a method with the instance as the current object; its result
  // (one reference for the caller).
  Value* runMethod(Value* method, int argc, Value** argv);
  // The method of that name, or null without one.
  Value* runMethod(char const* name, int argc, Value** argv);
  // The field's value without a reference, or null.
  Value* getAt(char const* name);
  int set_field_at(int i, Value* v);
  int collection_set_at(int k, Value* v);

  int isSimple() override;
  Value* makeCopy() override;
  Value* makeEmpty() override;
  int isArray() override;
  int isClassInstance() override;
  int name2index(char const* name, int from) override;
  void addSafePointer(Value* pointer) override;
  void delSafePointer(Value* pointer) override;
  int size(int dim, int index) override;
  // Field k (1-based; negative counts from the end), held; a range error
  // outside the fields.
  Value* at(int k, Interpreter* in) override;
  // A field, else a method, by name, held; null without one.
  Value* at(char const* name) override;
  int set_at(int k, Value* v) override;
  int set_at(char const* name, Value* v) override;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using Value::setIndValue;
  char const* nameAt(int index) override;
  Value* length() override;
  Value* nof(Value* v) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  KivString obj_name(bool full) override;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* gte(Value* v) override;
  Value* lse(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* mul(Value* v) override;
  Value* div(Value* v) override;
  Value* land(Value* v) override;
  Value* in(Value* v) override;
  Value* lor(Value* v) override;
  Value* append(Value* v) override;
  Value* match(Value* v) override;
  Value* nmatch(Value* v) override;
  Value* power(Value* v) override;
  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  int show(char const* name, char const* format, char const* separator, bool header) override;
  Value* asStringValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asLogicalValue(Interpreter* in) override;
  Value* asDateValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asLarrayValue(Interpreter* in) override;
  Value* asArrayValue_(Interpreter* in) override;
  Value* asCollectionValue(Interpreter* in) override;
  Value* asMatrixValue(Interpreter* in) override;
  Value* asTableValue(Interpreter* in) override;
  Value* asFolderValue(Interpreter* in) override;
  bool from_bin_packet(PacketReader& in) override;

  // The 0-based field of a script field number; -1 outside the fields.
  int fieldIndex(int k) const;

 private:
  // The method of that name run with 0 or 1 argument; its result with the
  // reference the run gave it dropped. `found` tells whether there was one.
  Value* byMethod(char const* name, Value* arg, bool& found);
  // Field-by-field equality.
  bool sameFields(Value* v);
  Interpreter* interpreter();
};

#endif
