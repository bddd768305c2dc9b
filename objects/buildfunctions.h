// Built-in functions with their argument templates, and shell commands.
#ifndef KIV_OBJECTS_BUILDFUNCTIONS_H
#define KIV_OBJECTS_BUILDFUNCTIONS_H

#include <initializer_list>
#include <vector>

#include "objects/functiontemplates.h"

class RWordValue;

class BuildFunctionValue : public RunableObjectValue {
 public:
  bool reorderByType = false;
  // A method that changes the object it runs on: the variable that holds
  // the object gets a value of its own first.
  bool changesObject = false;
  // How many leading arguments the function changes in place (Insert: one;
  // Comp: two, through the selections it gives): each is read as the target
  // of an element assignment is.
  int changedArguments = 0;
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

#endif
