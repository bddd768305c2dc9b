// String values: one text of any bytes, indexed as an array of characters.
// Fast strings come from an interpreter's pool; regular-expression strings
// carry their compiled pattern; blobs are strings of raw bytes.
#ifndef KIV_ARRAYS_STRINGVALUES_H
#define KIV_ARRAYS_STRINGVALUES_H

#include <cstddef>

#include "arrays/basearrayvalues.h"
#include "foundation/kivstring.h"

class KivRegex;

class StringValue : public BaseArrayValue {
 public:
  KivString text;
  uint8_t singleQuoted;  // the literal was written in single quotes

  StringValue(KivString const& text, unsigned int flags = VF_DEFAULT);
  StringValue(char const* text, unsigned int flags = VF_DEFAULT);

  virtual bool isRegexp();

  // --- Life and copies
  Value* makeCopy() override;
  Value* makeFastCopy(Interpreter* in) override;
  Value* makeEmpty() override;
  int isArray() override;
  int size(int dim, int index) override;
  Value* length() override;

  // --- Text and type information
  KivString asString(char const* format, char const* second) override;  // in io/kivshow.cpp
  KivString asShortString(char* format) override;                        // in io/kivshow.cpp
  void print() override;                                                 // in io/kivshow.cpp
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;  // in io/kivtextwrite.cpp
  KivString objInfo() override;
  char const* getDefName() override;
  char const* getDefFileName() override;
  char const* getTypePrefix() override;
  int isBinWritable() override;
  int isTextWritable() override;

  // --- Indexing and changes of the bytes
  Value* at(int p, Interpreter* in) override;
  using Value::at;
  Value* At(Value* index, Interpreter* in) override;
  using BaseArrayValue::At;
  int set_at(int p, Value* v) override;
  using Value::set_at;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using BaseArrayValue::setIndValue;
  int Insert(Value* v, char const* name, int pos, bool flag) override;
  int Delete(int pos, int count, int rows) override;
  int compareKey(int pos, Value* key) override;
  using BaseArrayValue::compareKey;

  // --- Operators
  Value* add(Value* v) override;
  // The text in front of every string of a string array.
  Value* prefixItems(Value* v);
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* mul(Value* v) override;
  Value* mulAssign(Value* v, Interpreter* in) override;
  Value* match(Value* v) override;
  Value* matchAssign(Value* v, Interpreter* in) override;
  Value* nmatch(Value* v) override;
  Value* in(Value* v) override;
  Value* nof(Value* v) override;
  Value* append(Value* v) override;
  Value* sub(Value* v) override;
  Value* div(Value* v) override;
  Value* power(Value* v) override;
  Value* lor(Value* v) override;
  Value* _add(Value* v) override;
  Value* _mul(Value* v) override;
  Value* subAssign(Value* v, Interpreter* in) override;
  Value* divAssign(Value* v, Interpreter* in) override;
  Value* andAssign(Value* v, Interpreter* in) override;
  Value* orAssign(Value* v, Interpreter* in) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;

  // --- Comparisons
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* ls(Value* v) override;
  Value* lse(Value* v) override;
  Value* gt(Value* v) override;
  Value* gte(Value* v) override;

  // --- Conversions
  Value* asStringValue(Interpreter* in) override;
  Value* asLogicalValue(Interpreter* in) override;
  Value* asSmartLogicalValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asBigIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* asDateValue(Interpreter* in) override;
  Value* asPointerValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asArray() override;
  Value* asEmptyArray() override;

  // --- Packets: class id, subtype, byte count (u32), the bytes
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread.cpp

 protected:
  // This value when nobody else holds it, else a copy: the value to change.
  StringValue* unshared();
  Value* compareWith(Value* v, int relation);
};

// A string whose block comes from an interpreter's pool and returns there.
class FastStringValue : public StringValue {
 public:
  Interpreter* interpreter;

  FastStringValue(Interpreter* in, KivString const& text, unsigned int flags = VF_DEFAULT);

  static void* operator new(size_t size, Interpreter* in);
  static void operator delete(void* p, Interpreter* in);
  static void operator delete(void* p);

  Value* makeCopy() override;
  Value* makeEmpty() override;
};

// A regular-expression literal with its compiled pattern. Its flags also
// travel in the text's header, so that plain copies match alike.
class RegexpStringValue : public StringValue {
 public:
  KivRegex* regex;    // owned
  int compileResult;  // 0 compiled, else an error code of the engine
  int regexFlags;

  RegexpStringValue(KivString const& text, int flags, unsigned int valueFlags = VF_DEFAULT);
  RegexpStringValue(char const* text, int flags, unsigned int valueFlags = VF_DEFAULT);
  ~RegexpStringValue() override;

  bool isRegexp() override;
  // A copy is a plain string (StringValue::makeCopy); the flags travel in its text.
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;

 private:
  void compilePattern(bool keepFlagsInText);
};

// A string of raw bytes, subtype 111.
class BlobValue : public StringValue {
 public:
  explicit BlobValue(KivString const& text, unsigned int flags = VF_DEFAULT);

  Value* makeCopy() override;
  Value* makeEmpty() override;
  KivString asPrintString(char const* format, char const* second) override;
  // A one-bit logical array of the bytes' bits.
  Value* asLarrayValue(Interpreter* in) override;
};

// The compiled pattern of a string: a regular-expression literal's own (not
// owned), or a new one from the text with its header's flags (the whole text
// literally with `literal`), which the caller deletes when `owned` is set.
// Null after "error in regular expression: '%s'\n" when it does not compile.
KivRegex* getPattern(StringValue* s, bool& owned, int& error, bool literal);

#endif
