// Callable named objects: the common base, built-in functions with their
// argument templates, shell commands and script functions.
#ifndef KIV_OBJECTS_FUNCTIONVALUES_H
#define KIV_OBJECTS_FUNCTIONVALUES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/kivregex.h"
#include "values/variablevalues.h"

class RWordValue;
template <class T>
struct KivStack;

// The handler of one template of a built-in: argument count, arguments in
// template order, the running interpreter; the result or null after a message.
typedef Value* (*BuildFunction)(int argc, Value** argv, Interpreter* in);

// A handler with the identifier it is registered under: listings show the
// name, calls use only the pointer.
struct NamedHandler {
  BuildFunction fn = nullptr;
  char const* name = nullptr;
  NamedHandler(BuildFunction f = nullptr, char const* n = nullptr) : fn(f), name(n) {}
};
#define NAMED_HANDLER(h) NamedHandler(h, #h)

// Limits of the template grammar; texts beyond them are refused.
const int MAX_TEMPLATE_SLOTS = 30;
const int MAX_TEMPLATE_GROUPS = 10;
const int MAX_GROUP_ALTERNATIVES = 10;  // further alternatives are ignored
const int MAX_EXPANDED_TEMPLATES = 10;

// Body start of a script function without a body.
const int32_t NO_BODY = 2147483647;

// Flags of a declared parameter.
enum ParamFlag : uint16_t { PARAM_DEFAULT = 1, PARAM_BYREF = 2 };

// Flags of a template slot.
enum SlotFlag : uint16_t { SLOT_OPTIONAL = 1, SLOT_VALUE = 2, SLOT_DEFAULT = 4 };

// Flags-word bits of a built-in that steer its call.
const uint32_t FN_RAW_ARGS = 0x2000;    // selections and variables reach the handler as written
const uint32_t FN_NULL_FIRST = 0x4000;  // the handler runs even on a null first argument

// One declared parameter or local of a callable. The variable is counted.
class FunctionParam {
 public:
  KivString name;
  LocalVariableValue* variable = nullptr;
  uint16_t flags = 0;
  VType type = 0;
  int32_t block = 0;

  FunctionParam() = default;
  FunctionParam(KivString const& name, LocalVariableValue* variable, uint16_t flags, VType type,
                int32_t block);
  FunctionParam(FunctionParam const& other);
  FunctionParam& operator=(FunctionParam const& other);
  ~FunctionParam();
};

// Base of every callable: parameters, owning class, owner instance.
class RunableObjectValue : public KivObjectValue {
 public:
  std::vector<FunctionParam> params;
  ClassValue* ownerClass = nullptr;  // class whose method this is; null for a free function
  Value* owner = nullptr;            // instance bound as `this`; not counted (safe pointer)

  RunableObjectValue(KivString const& name, unsigned int flags, VType type);
  ~RunableObjectValue() override;

  virtual KivString full_name();
  virtual void clearData(bool clearLocals, bool keepParams);
  virtual Value* MakeCopy();
  virtual FunctionParam* getParam(int i);
  virtual FunctionParam* getParam(char const* name, int unused);

  // Appends a parameter; false when the name is already declared.
  virtual bool addParam(KivString const& name, LocalVariableValue* variable, uint16_t flags,
                        VType type);
  // Binds to an owner instance through its safe-pointer list.
  void setLinkedValue(Value* newOwner, bool unregister);

  int pushResult() override;
  int name2index(char const* name, int unused) override;
  int size(int dim, int index) override;
  int numArgs() override;
};

// One argument template of a built-in.
struct FuncTemplate {
  BuildFunction handler = nullptr;
  char const* handlerName = nullptr;       // the identifier it was registered under, if given
  int count = 0;
  bool inRegistry = false;                 // names in the text were read in an object list
  bool fixedCount = false;
  bool intReal = false;
  Value* values[MAX_TEMPLATE_SLOTS] = {};  // class, or default (counted when SLOT_VALUE)
  KivString names[MAX_TEMPLATE_SLOTS];
  KivString types[MAX_TEMPLATE_SLOTS];     // the type as written
  uint16_t flags[MAX_TEMPLATE_SLOTS] = {};
  char const* text = nullptr;              // set on the last template of a text only

  FuncTemplate() = default;
  FuncTemplate(FuncTemplate const&) = delete;
  FuncTemplate& operator=(FuncTemplate const&) = delete;
  ~FuncTemplate();
};

class BuildFunctionValue : public RunableObjectValue {
 public:
  bool reorderByType = false;
  std::vector<FuncTemplate*> templates;
  std::vector<RWordValue*> localRwords;  // shared entries of the option-word table
  std::vector<KivString> searchPaths;
  std::vector<KivString> searchNames;    // entry k names the option of search path k
  KivString help;
  KivString hereDocOption;
  ClassValue** classTable = nullptr;     // table the templates were read against
  std::vector<KivString> templateTexts;  // the registered texts the templates point to

  BuildFunctionValue(KivString const& name, NamedHandler handler, char const* templ,
                     ClassValue** classTable, IndexedKivObjects* objects,
                     unsigned int flags = VF_DEFAULT, VType type = 'f');
  BuildFunctionValue(KivString const& name, NamedHandler handler,
                     unsigned int flags = VF_DEFAULT, VType type = 'f');
  ~BuildFunctionValue() override;

  // Templates of a text, appended at the end or inserted at a position; the
  // templates of one text stand in the reverse order of their expansion.
  // False, adding nothing, when the text is malformed or beyond the limits.
  bool addTemplate(NamedHandler handler, char const* text, ClassValue** table,
                   IndexedKivObjects* objects, bool fixedCount = false, bool intReal = true);
  bool addTemplateAt(int position, NamedHandler handler, char const* text, ClassValue** table,
                     IndexedKivObjects* objects, bool fixedCount = false, bool intReal = true);

  // Local option words.
  virtual int numLocalRwords();
  virtual RWordValue* addLocalRword(char const* word, int id);
  virtual void addLocalRwords(char const* text);
  virtual void _addLocalRwords_(char const* text, std::initializer_list<int> ids);
  int isLocalRword(char const* word) override;

  // Options and search paths.
  virtual bool addOptionalArg(char const* name, Value* value);
  virtual bool addSearchPath(char const* paths, char const* names);
  virtual Value* getDefArg(int i);
  int isOptionWord(char const* word) override;
  int isInSearchPath(char const* word, Value*& root, int& count, KivString* names,
                     bool unused) override;

  // Help texts.
  KivString template2helpString(char const* text);
  void buildPromptHelp();
  char const* HintString() override;
  int show(char const* name, char const* format, char const* separator, bool header) override;

  // Matching and the call.
  BuildFunction searchTemplate(int& argc, Value** argv, Interpreter* in);
  BuildFunction searchTemplateReorder(int& argc, Value** argv, Interpreter* in);
  Value* run(int argc, Value** argv, Interpreter* in) override;
  using Value::run;

  int ReorderByType() override;
  int pushResult() override;
  int name2index(char const* name, int ambiguous) override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using Value::setIndValue;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;

 private:
  KivString hint;  // storage of HintString's answer
  Value* callHandler(int argc, Value** argv, Interpreter* in);
  bool parseTemplate(char const* text, FuncTemplate* t, ClassValue** table,
                     IndexedKivObjects* objects);
  bool readDefault(char const* text, char const*& p, FuncTemplate* t, int slot,
                   ClassValue** table, IndexedKivObjects* objects);
};

// A shell command: a built-in whose call yields no value.
class CommandValue : public BuildFunctionValue {
 public:
  CommandValue(KivString const& name, NamedHandler handler, char const* templ,
               ClassValue** classTable, IndexedKivObjects* objects,
               unsigned int flags = VF_DEFAULT);
  CommandValue(KivString const& name, unsigned int flags = VF_DEFAULT);

  int pushResult() override;
};

class UserFunctionValue;

// Runs a script function's body in the interpreter and gives the result it
// left (null when the body failed). The session's main loop installs it;
// without one a call fails.
typedef Value* (*BodyRunner)(Interpreter* in, UserFunctionValue* f, bool& failed);

// A function defined in script text, run by re-entering the interpreter on
// its range of the code array in a new frame of the local-variable stack.
class UserFunctionValue : public RunableObjectValue {
 public:
  int32_t bodyStart;
  int32_t bodyEnd = NO_BODY;
  std::vector<FunctionParam> locals;
  KivString source;                      // text from after the keyword `function`
  UserFunctionValue* parent = nullptr;   // enclosing function; null at top level or for a closure
  std::vector<UserFunctionValue*> children;  // nested functions with a name; not owned
  std::vector<Value*> captured;          // a closure's copies of its former parent's frame, counted

  static BodyRunner bodyRunner;
  // Compiles "function" and a function's text as script text named "stdin"
  // (the session's compiler installs it); true when it compiled.
  static bool (*compileFunctionText)(char const* text, int length);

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

// Expands the alternative groups of a template text into at most `max`
// texts, in odometer order (first group fastest). False when a group is not
// closed or the text is beyond the limits; `error` then names the fault.
bool splitTemplate(char const* text, std::vector<KivString>& out, KivString& error);
// Steps the group indices; false after the last combination.
bool get_next_alt(int* indices, int const* counts, int groups);

// Whether one argument fits one slot; useDefault is set when the slot's
// default stands in for an omitted argument.
bool argsMatch(Value* slot, Value* argument, uint16_t flags, bool& useDefault, Interpreter* in,
               bool intReal, KivString const& type = KivString());

// Next k-arrangement of the numbers 1..n in lexicographic order.
bool next_disposition(int* positions, int k, int n);

// The interpreter state that calls use: its object stack (the current
// `this`), its running-function stack, its handler arena and its error writer.
KivStack<Value*>* objectStackOf(Interpreter* in);
KivStack<Value*>* runningStackOf(Interpreter* in);
bool resetArena(Interpreter* in);
Value* interpreterError(Interpreter* in, char const* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
