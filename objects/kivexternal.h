// Native functions: a script function whose body is only its parameter
// prologue, implemented by a symbol of a shared library and called with
// its arguments converted to C words, doubles and pointers (libffi).
#ifndef KIV_OBJECTS_KIVEXTERNAL_H
#define KIV_OBJECTS_KIVEXTERNAL_H

#include <cstddef>
#include <cstdint>

#include "objects/functionvalues.h"

class ClassInstanceValue;

// Most arguments and class instances one native call passes.
const int MAX_NATIVE_ARGS = 30;
const int MAX_NATIVE_INSTANCES = 10;
// Class instances nested inside each other in one structure at most.
const int MAX_STRUCT_NESTING = 16;

class ExternalFunctionValue : public UserFunctionValue {
 public:
  int16_t callType = 0;  // 0 "stdcall", 1 "cdecl": recorded only
  void* handle = nullptr;
  VType resultType = 0;
  KivString symbol;
  KivString library;

  ExternalFunctionValue(int32_t start, KivString const& name);
  ~ExternalFunctionValue() override;

  // Records the four values and opens the library; false after the
  // message when it does not open.
  bool set_module(KivString const& path, KivString const& symbolName, int16_t callType,
                  VType resultType);

  int isExternal() override;
  Value* run(int argc, Value** argv, Interpreter* in) override;
  using Value::run;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
};

// The C structure of a class instance in the x86_64 layout (natural
// alignment), by the types of its class's field defaults: its size (0 when
// it cannot be converted, after a message), writing it into a zeroed
// buffer of that size, and reading the fields back.
size_t structSize(ClassInstanceValue* instance);
bool asStruct(ClassInstanceValue* instance, char* buffer, Interpreter* in);
bool fromStruct(ClassInstanceValue* instance, char const* buffer, Interpreter* in);

#endif
