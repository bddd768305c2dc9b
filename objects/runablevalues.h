// The common base of callable named objects: declared parameters, the
// owning class and instance, and the interpreter state that calls use.
#ifndef KIV_OBJECTS_RUNABLEVALUES_H
#define KIV_OBJECTS_RUNABLEVALUES_H

#include <cstdint>
#include <vector>

#include "values/variablevalues.h"

template <class T>
struct KivStack;

// Flags of a declared parameter.
enum ParamFlag : uint16_t { PARAM_DEFAULT = 1, PARAM_BYREF = 2 };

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

// The interpreter state that calls use: its object stack (the current
// `this`), its running-function stack, its handler arena and its error writer.
KivStack<Value*>* objectStackOf(Interpreter* in);
KivStack<Value*>* runningStackOf(Interpreter* in);
bool resetArena(Interpreter* in);
Value* interpreterError(Interpreter* in, char const* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
