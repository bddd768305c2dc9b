// Class objects: one per slot of the session's class table, describing the
// values of one type code.
#ifndef KIV_OBJECTS_CLASSVALUES_H
#define KIV_OBJECTS_CLASSVALUES_H

#include <vector>

#include "values/variablevalues.h"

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
  // The class method of that name; a built-in class has none.
  virtual Value* getClassMethod(char const* name);

  // The current object of the class in `in`, or null.
  Value* getCurrent(Interpreter* in);

  // The chain of the named objects of the class: `obj` becomes current,
  // linked in after the previous current object; or leaves the chain.
  void InsertObj(KivObjectValue* obj, Interpreter* in);
  void DeleteObj(KivObjectValue* obj, Interpreter* in);

  int hasPlurals() override;
  bool showInList() override;

  // Adds `function` to the methods under `name` (the dictionary holds it);
  // its flags word becomes 0x400d. False when the name is taken.
  bool addMethod(char const* name, Value* function, unsigned int flags = 0, bool classMethod = false,
                 bool isPrivate = false);
  // Sets the class option `name` (the options collection holds the value).
  bool addOption(char const* name, Value* value);

  // The text of the option "format"; a null string when there is none.
  KivString getFormat();

  Value* makeCopy() override;
  Value* eq(Value* v) override;
  Value* in(Value* v) override;
  // A call of the class runs its constructor.
  Value* run(int argc, Value** argv, Interpreter* in) override;
  using Value::run;
  KivString asString(char const* format, char const* second) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
};

// An instance of a class defined by a script: one value per field. Only
// what the interpreter's method, field and scope operations need so far:
// fields by number, methods through the class, and the safe-pointer list
// of functions bound to the instance.
class ClassInstanceValue : public Value {
 public:
  ClassValue* cls;                  // held
  std::vector<Value*> fields;       // each held; void until assigned
  std::vector<Value*> safePointers; // bound functions and pointers; not counted

  ClassInstanceValue(ClassValue* cls, int fieldCount, unsigned int flags = VF_DEFAULT);
  ~ClassInstanceValue() override;

  // The class's method or class method of that name (no reference added).
  virtual Value* getMethod(char const* name);
  virtual Value* getClassMethod(char const* name);

  int isSimple() override;
  int isArray() override;
  int isClassInstance() override;
  void addSafePointer(Value* pointer) override;
  void delSafePointer(Value* pointer) override;
  int size(int dim, int index) override;
  // Field k (1-based; negative counts from the end, INT_MAX is the last),
  // held; a range error outside the fields.
  Value* at(int k, Interpreter* in) override;
  // A method by name, held; null without one.
  Value* at(char const* name) override;
  int set_at(int k, Value* v) override;
  using Value::set_at;
  KivString obj_name(bool full) override;

  // The 0-based field of a script field number; -1 outside the fields.
  int fieldIndex(int k) const;
};

// The "format" option of the class of a value; a null string when none.
KivString getPtrToClassFormat(Value* v, Interpreter* in);

#endif
