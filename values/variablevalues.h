// Named objects of the registry and the variables that hold values.
#ifndef KIV_VALUES_VARIABLEVALUES_H
#define KIV_VALUES_VARIABLEVALUES_H

#include "values/operators.h"
#include "values/values.h"

class FolderValue;
class IndexedKivObjects;
class ObjectSession;
class ValueSession;

// Base of every object a session keeps under a name: variables, functions,
// classes, folders, aliases, modules, reserved words.
class KivObjectValue : public Value {
 public:
  KivString name;
  FolderValue* folder;           // folder whose list holds the object; not counted
  IndexedKivObjects* ownerList;  // list that holds the object; not counted
  Value* header;                 // header collection, counted; made on first headerSetAt
  KivObjectValue* prevInstance;  // chain of the named objects of one class; not counted
  KivObjectValue* nextInstance;
  bool classMethod;              // added to a script class as a class method
  Value* options;                // option collection of functions and classes, counted
  Value* changeHandler;          // attached under "onChange", counted
  Value* itemChangeHandler;      // attached under "onItemChange", counted

  KivObjectValue(KivString const& name, VType type, unsigned int flags = VF_DEFAULT);
  ~KivObjectValue() override;

  int isSimple() override;
  Value* makeCopy() override;
  int isKivObject() override;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using Value::setIndValue;
  Value* headerAt(Value* index) override;
  int headerSetAt(Value* index, Value* v) override;
  int isNamedObject() override;
  KivString obj_name(bool full) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  KivString asString(char const* format, char const* second) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  int OnChange(Value* newValue, void* op) override;
  int OnItemChange(Value* index, Value* newValue, void* op) override;
  int OnDelete() override;

  // The option value stored under a word, or at a 0-based position; null
  // when absent. Only objects made with options are asked.
  Value* optionValue(char const* word);
  Value* optionValue(int position);

  virtual int hasPlurals();
  virtual int isPlural();
  virtual bool showInList();
  virtual int isCurrent();

  // The session of the list that holds the object, else the current one.
  // Defined in objects/: the lists are objects.
  ObjectSession* session() const;
  ValueSession* valueSession() const;
  // Leaves the chain of named objects of old's class (when old is given) and
  // joins that of now's class (objects/classvalues.cpp: the chains are the
  // class objects').
  void changeClassChain(Value* old, Value* now, Interpreter* in);
};

// The class object registered under `code` in the session of `in` (the
// current session without one), or null. Defined in objects/classvalues.cpp:
// the class objects lie above the values.
KivObjectValue* registeredClass(VType code, Interpreter* in = nullptr);
// The type code a class object describes; 0 for any other value
// (objects/classvalues.cpp).
VType describedCode(Value* v);

// Order of two names: first bytes as signed characters, then the common
// bytes unsigned, then the shorter first. Negative, 0 or positive.
int compareObjectNames(KivString const& a, KivString const& b);

// What global and local variables share.
class VariableValue : public KivObjectValue {
 public:
  int linkIndex;          // slot in the root list's link slots, -1 when none
  VariableValue* linked;  // for a local linked to a shell variable: that variable
  VType knownVType;       // type known at compile time; 0 when none
  VType declaredVType;    // declared type; 0 when none

  VariableValue(KivString const& name, VType type, unsigned int flags);

  char const* declaredType() override;
  VType getType(int level) override;
  KivString FullType() override;
  Value* resolve_pointer(Interpreter* in) override;
  Value* Name(char const* pattern, bool withHandlers, Interpreter* in) override;

  // Points the link slot at this local while its function runs, and back.
  void setLink(Interpreter* in);      // in objects/kivobjects.cpp
  void restoreLink(Interpreter* in);  // in objects/kivobjects.cpp

  // The held value, made private when it is shared; `fast` copies come
  // from the interpreter's pools.
  virtual void unlink(Interpreter* in) = 0;
  virtual Value* heldValue(Interpreter* in) = 0;

 protected:
  // Compound assignment through the variable (copy on write first).
  Value* compound(Value* (Value::*op)(Value*, Interpreter*), Value* v, Interpreter* in);
  // Converts w to the declared type when the variable asks for it; w itself
  // when no conversion is due; null when the conversion fails.
  Value* convertToDeclared(Value* w, Value* held, Interpreter* in);
  bool acceptsHandlerKey(Value* index, Value* v, Interpreter* in);
};

// A variable of a folder, owning its value (type '&').
class GlobalVariableValue : public VariableValue {
 public:
  Value* value;  // counted; null only before the first assignment

  GlobalVariableValue(KivString const& name, Value* value, unsigned int flags = VF_DEFAULT);
  GlobalVariableValue(char const* name, Value* value, unsigned int flags = VF_DEFAULT);
  explicit GlobalVariableValue(unsigned int flags);
  ~GlobalVariableValue() override;

  Value* getValue(Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* matchAssign(Value* v, Interpreter* in) override;
  Value* bit_andAssign(Value* v, Interpreter* in) override;
  Value* bit_orAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;
  Value* inc(Interpreter* in) override;
  void Unlink(Interpreter* in) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  Value* makeDeepCopy() override;
  KivString asString(char const* format, char const* second) override;
  bool showInList() override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  // The held value's whole packet, one level down.
  bool packetFault(PacketFault& fault, int level) override;

  int SetIndValue(Value* index, Value* v, Interpreter* in);
  int SetIndValue(int count, Value** indices, Value* v, Interpreter* in);

  void unlink(Interpreter* in) override;
  Value* heldValue(Interpreter*) override { return value; }

 private:
  void holdFrom(Value* v);
};

// A parameter or local of a script function: names a slot of a frame of the
// interpreter's local-variable stack (type '%').
class LocalVariableValue : public VariableValue {
 public:
  int slot;   // 0-based index within the frame
  int depth;  // -1 the current frame, else frames below the top frame base

  LocalVariableValue(KivString const& name, int slot, int depth, unsigned int flags = VF_DEFAULT);
  LocalVariableValue(char const* name, int slot, int depth, unsigned int flags = VF_DEFAULT);

  Value* getValue(Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* matchAssign(Value* v, Interpreter* in) override;
  Value* bit_andAssign(Value* v, Interpreter* in) override;
  Value* bit_orAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;
  Value* inc(Interpreter* in) override;
  void Unlink(Interpreter* in) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  Value* makeDeepCopy() override;
  KivString asString(char const* format, char const* second) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;

  int SetIndValue(Value* index, Value* v, Interpreter* in);
  int SetIndValue(int count, Value** indices, Value* v, Interpreter* in);

  void unlink(Interpreter* in) override;
  Value* heldValue(Interpreter* in) override { return getValue(in); }

  // The frame slot of the variable in an interpreter (the current one when
  // none is given); null without a running frame.
  Value** slotPtr(Interpreter* in);

 private:
  void unshareForAccess(Interpreter* in);
};

#endif
