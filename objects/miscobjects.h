// Small named values of the object model: folders, aliases and reserved
// words (ranges are values/rangevalues.h).
#ifndef KIV_OBJECTS_MISCOBJECTS_H
#define KIV_OBJECTS_MISCOBJECTS_H

#include <cstdint>

#include "values/rangevalues.h"
#include "values/variablevalues.h"

class IndexedKivObjects;

// A named object holding a list of named objects of its own.
class FolderValue : public KivObjectValue {
 public:
  bool listed;                 // shown in listings of the parent's objects
  FolderValue* parent;         // counted; null for the root folder
  IndexedKivObjects* objects;  // owned, unless taken over from listOwner
  FolderValue* listOwner;      // counted: the folder whose list this one uses, or null

  FolderValue(char const* name, FolderValue* parent, bool listed);
  // The root folder over the session's root list.
  FolderValue(char const* name, IndexedKivObjects* objects, IndexedKivObjects* owningList);
  FolderValue(char const* name, FolderValue* parent, IndexedKivObjects* objects, bool listed);
  ~FolderValue() override;

  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  int isTextWritable() override;
  bool showInList() override;

  // The object of a name from this folder outward; a dotted path from the root.
  KivObjectValue* getObj(char const* path);

 private:
  void dropList();
};

// A named piece of script text put in place of its name, with parameters.
class AliasValue : public KivObjectValue {
 public:
  KivString text;       // the declared text
  KivString work;       // the text of one use, parameters being substituted
  int nparams;
  int named;            // 1: parameters have names; 0: positional $1, $2 ...
  KivString* names;     // owned; null for positional parameters
  KivString* defaults;  // owned; null when the alias has none

  AliasValue(KivString const& name, KivString const& text, unsigned int flags = VF_DEFAULT);
  // Takes ownership of `names`, an array of n texts made with new[].
  AliasValue(KivString const& name, KivString const& text, int n, KivString* names,
             unsigned int flags = VF_DEFAULT);
  ~AliasValue() override;

  Value* makeCopy() override;
  int name2index(char const* name, int from) override;
  KivString asString(char const* format, char const* second) override;
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;

  // Substitutes one argument into the working text.
  int setParam(int index, KivString const& value);
  int setParam(KivString const& name, KivString const& value);
};

// A named word with an id: option words of built-ins and the compiler's markers.
class RWordValue : public KivObjectValue {
 public:
  int id;

  RWordValue(KivString const& name, int id, unsigned int flags = VF_DEFAULT);

  Value* makeDeepCopy() override;
  Value* eq(Value* v) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool showInList() override;
};

// A field of a script class read and written through handlers: a method
// of the class, or the number of another field of the instance. It acts on
// the instance on top of the interpreter's object stack; whoever uses it
// pushes the instance first, and its write and index operations take the
// entry off again.
class PropertyValue : public Value {
 public:
  Value* onRead;   // counted; a callable or an integer field number; null: not readable
  Value* onWrite;  // counted; likewise; null: read-only
  bool index;      // reading and writing take an index

  PropertyValue(Value* read, Value* write, bool index);
  ~PropertyValue() override;

  void setOnRead(Value* handler, bool keep);
  void setOnWrite(Value* handler, bool keep);
  // The handler's name as the class's text form needs it.
  KivString onReadName(UserClassValue* cls);
  KivString onWriteName(UserClassValue* cls);

  Value* makeCopy() override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  Value* getValue(Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* resolve_pointer(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  KivString asShortString(char* format) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
};

// Whether a value is a property that takes an index with each read and write.
bool isIndexPropertyValue(Value* v);

// A reference to another value: every operation goes to the target.
class LinkValue : public Value {
 public:
  Value* target;  // counted, never null

  explicit LinkValue(Value* target);
  ~LinkValue() override;

  int isSimple() override;
  Value* makeCopy() override;
  Value* makeEmpty() override;
  VType getType(int level) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  int getOptWord(char* word) override;
  int getOptWord(int id) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  Value* getValue(Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;
  Value* run(int count, Value** args, Interpreter* in) override;
  using Value::run;
  KivString asString(char const* format, char const* second) override;
  KivString asShortString(char* format) override;
  int show(char const* name, char const* format, char const* separator, bool header) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  // The target's, at the link's level: the packet is the target's.
  bool packetFault(PacketFault& fault, int level) override;
  int showExtraInList() override;
};

#endif
