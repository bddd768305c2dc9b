// Functions and macros defined in script text, and a function value as the
// replacement function of a regular-expression replace.
#ifndef KIV_OBJECTS_USERFUNCTIONS_H
#define KIV_OBJECTS_USERFUNCTIONS_H

#include <cstdint>
#include <vector>

#include "foundation/kivregex.h"
#include "objects/runablevalues.h"

// Body start of a script function without a body.
const int32_t NO_BODY = 2147483647;

class KivCode;
class UserFunctionValue;

// Runs a script function's body in the interpreter and gives the result it
// left (null when the body failed). The session's main loop installs it;
// without one a call fails.
typedef Value* (*BodyRunner)(Interpreter* in, UserFunctionValue* f, bool& failed);
// The body runner of the main loop, the default one; defined in
// interpreter/, which runs the code.
Value* runBody(Interpreter* in, UserFunctionValue* f, bool& failed);

// A function defined in script text, run by re-entering the interpreter on
// its range of the code array in a new frame of the local-variable stack.
class UserFunctionValue : public RunableObjectValue {
 public:
  int32_t bodyStart;
  int32_t bodyEnd = NO_BODY;
  std::vector<FunctionParam> locals;
  KivString source;                      // text from after the keyword `function`
  UserFunctionValue* parent = nullptr;   // enclosing function; null at top level or for a closure
  std::vector<UserFunctionValue*> children;  // nested functions with a name, held
  std::vector<Value*> captured;          // a closure's copies of its former parent's frame, counted
  // How many leading parameters have a prologue that a bound value makes a
  // no-op, found for the code array `prologueCode` at `prologueVersion`
  // with the body at `prologueStart` (the body runner's cache).
  KivCode const* prologueCode = nullptr;
  uint32_t prologueVersion = 0;
  int32_t prologueStart = -1;
  int32_t prologueShaped = 0;

  static BodyRunner bodyRunner;

  UserFunctionValue(int32_t start, KivString const& name, unsigned int flags = VF_DEFAULT,
                    VType type = 'f');
  ~UserFunctionValue() override;

  virtual int isExternal();
  virtual bool addLocal(KivString const& name, LocalVariableValue* variable, int32_t block);
  bool addParam(KivString const& name, LocalVariableValue* variable, uint16_t flags,
                VType type) override;
  void setParent(UserFunctionValue* p);
  void detachFromParent(Interpreter* in);
  void clearData(bool clearLocals, bool keepParams) override;
  int replaceWith(Value* other) override;
  Value* MakeCopy() override;
  Value* makeInstanceFieldCopy(ClassInstanceValue* instance) override;
  KivString full_name() override;

  LocalVariableValue* getVar(char const* name, int32_t block);
  LocalVariableValue* getBlockVar(char const* name, int32_t block);
  UserFunctionValue* getChild(char const* name);
  Value* getLocalValue(char const* name, Interpreter* in, bool variableOnly) override;
  int name2index(char const* name, int unused) override;

  Value* run(int argc, Value** argv, Interpreter* in) override;
  using Value::run;

  int isUser() override;
  int pushResult() override;
  Value* eq(Value* v) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* asLogicalValue(Interpreter* in) override;
  bool showInList() override;
  char const* getTypePrefix() override;
  KivString asString(char const* format, char const* second) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  int isBinWritable() override;
  int isTextWritable() override;
  // The definition (its type word and the text) behind its header line.
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;  // in io/kivtextwrite.cpp
  // Compiles the text after the header as script text named "stdin".
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread_definitions.cpp

 private:
  Value* call(int argc, Value** argv, Interpreter* in);
};

// A macro: a script function whose call reads its arguments to the end
// of the line and leaves no result.
class UserMacroValue : public UserFunctionValue {
 public:
  UserMacroValue(int32_t start, KivString const& name, unsigned int flags = VF_DEFAULT);
  ~UserMacroValue() override;

  int pushResult() override;
};

// A function value (script or built-in) as the replacement function of a
// regular-expression replace: the matched texts go in as strings, a string
// or a character comes out.
class FunctionRegexReplace : public RegexReplaceFunction {
 public:
  FunctionRegexReplace(Value* function, Interpreter* in) : function(function), in(in) {}
  ~FunctionRegexReplace() override { release(); }
  bool run(int argc, KivString const* args, RegexCallResult& result) override;
  void release() override;

 private:
  Value* function;  // borrowed from the caller
  Interpreter* in;
  Value* last = nullptr;
};

#endif
