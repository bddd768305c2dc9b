/*
 * Lets scripts call functions in shared modules through dlopen and libffi. ExternalFunctionValue
 * opens its module in set_module, and run then binds the script's arguments in a local-stack
 * frame, lets the function's script body fill in omitted defaults, turns each bound value into a C
 * word and makes the call. Class instances travel as C structures: layout computes the field
 * offsets for both writing and reading, so the two directions agree. After the call, changed
 * structures go back into their instances and changed private copies into the caller's variables.
 * The frame, the argument references and the text buffers must all outlive the native call and
 * this write-back, which guard objects in run ensure on every way out.
 */
#include "objects/kivexternal.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "objects/classvalues.h"
#include "objects/userclassvalues.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

// ------------------------------------------------------------ structures

namespace {

// Longest inline text field of a structure.
const int32_t MAX_TEXT_FIELD = 1 << 20;

// How a field lies in the structure: the first four are numbers of 8, 4, 4 and 2 bytes, F_TEXTPTR
// is a pointer to characters kept elsewhere, while F_TEXT and F_NESTED put their bytes inline.
enum FieldKind { F_DOUBLE, F_FLOAT, F_INT, F_SHORT, F_TEXTPTR, F_TEXT, F_NESTED };

// Place of one field: offset and size count bytes from the start of the structure that directly
// holds it, so a nested structure's own fields start again at 0.
struct FieldLayout {
  FieldKind kind;
  size_t offset;
  size_t size;
  UserClassValue* nested;  // F_NESTED
};

// Rounds n up to a multiple of a, which must not be 0: alignUp(21, 8) is 28 / 8 * 8 = 24, and
// alignUp(24, 8) stays 24.
size_t alignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// The type a field's default names: its own, or the one a typed null wants.
VType fieldType(Value* def) {
  if (!def) return 0;
  // A null default has no type of its own to lay out, so the type recorded in the typed null
  // stands in for it.
  if (def->type == '0') return static_cast<NULLValue*>(def)->wanted;
  return def->type;
}

// The dynamic_cast gives null both for an unknown type and for a class that is not a user class,
// so layout can use the result directly as its test for a nested structure.
UserClassValue* classOf(VType t) {
  ClassValue* c = Current_ObjectSession ? Current_ObjectSession->classAt(t) : nullptr;
  return dynamic_cast<UserClassValue*>(c);
}

// The layout of a class's structure; false after a message.
bool layout(UserClassValue* cls, int depth, std::vector<FieldLayout>& fields, size_t& size, size_t& align) {
  // Follows the C rules: each field starts at a multiple of its alignment, and the total is
  // rounded up to the largest alignment. The results are reset first, so a caller may pass used
  // variables.
  fields.clear();
  size = 0;
  align = 1;
  int n = cls ? cls->fieldCount() : 0;
  // The outermost structure has depth 0. The depth limit also ends the recursion for a class that
  // contains itself, directly or through another class. A class without fields is refused too.
  if (n == 0 || depth > MAX_STRUCT_NESTING) {
    kiv_wrer("can not pass an instance of '%s' as a structure\n", cls ? cls->name.c_str() : "");
    return false;
  }
  for (int i = 0; i < n; ++i) {
    char const* name = cls->fieldName(i);
    Value* def = cls->fieldValue(i);
    // Size 0 means that none was declared and selects the natural form: double, 32-bit int or text
    // pointer. A declared size picks the narrower number or an inline text.
    int32_t declared = size_t(i) < cls->fieldSizes.size() ? cls->fieldSizes[size_t(i)] : 0;
    VType t = fieldType(def);
    FieldLayout f{F_INT, 0, 4, nullptr};
    size_t a = 4;
    if (t == 'r') {
      if (declared == 0 || declared == 8) f = {F_DOUBLE, 0, 8, nullptr}, a = 8;
      else if (declared == 4) f = {F_FLOAT, 0, 4, nullptr}, a = 4;
      else return kiv_wrer("wrong size of field '%s'\n", name), false;
    } else if (t == 'i') {
      if (declared == 0 || declared == 4) f = {F_INT, 0, 4, nullptr}, a = 4;
      else if (declared == 2) f = {F_SHORT, 0, 2, nullptr}, a = 2;
      else return kiv_wrer("wrong size of field '%s'\n", name), false;
    } else if (t == 's') {
      if (declared == 0) f = {F_TEXTPTR, 0, sizeof(char*), nullptr}, a = alignof(char*);
      else if (declared > 0 && declared <= MAX_TEXT_FIELD) f = {F_TEXT, 0, size_t(declared), nullptr}, a = 1;
      else return kiv_wrer("wrong size of field '%s'\n", name), false;
    } else if (UserClassValue* nested = classOf(t)) {
      std::vector<FieldLayout> inner;
      size_t innerSize = 0, innerAlign = 1;
      if (!layout(nested, depth + 1, inner, innerSize, innerAlign)) return false;
      // A nested structure takes the alignment of its strictest field, not of its size; otherwise
      // the fields after it would be shifted against the C declaration.
      f = {F_NESTED, 0, innerSize, nested};
      a = innerAlign;
    } else {
      return kiv_wrer("wrong field '%s' type\n", name), false;
    }
    // Example: an int, a double and a 5-byte text get offsets 0, 8 and 16. The size is then 21 and
    // the alignment 8, so the final rounding makes it 24.
    f.offset = alignUp(size, a);
    size = f.offset + f.size;
    if (a > align) align = a;
    fields.push_back(f);
  }
  size = alignUp(size, align);
  return true;
}

// The field's value as the type the layout needs (one reference), or
// null after a message.
Value* fieldAs(ClassInstanceValue* inst, int i, VType want, Interpreter* in) {
  Value* v = inst->fields[size_t(i)];
  // A field may hold a variable instead of a plain value; the structure needs the value behind it.
  if (v && (v->type == '%' || v->type == '&')) v = v->getValue(in);
  if (!v) return nullptr;
  // Null passes for every wanted type; writeStruct then leaves the field's bytes as they are.
  if (v->type == want || v->type == '0') return v->incRef();
  Value* c = ConvertValue(v, want, in);
  if (!c || c->type != want) {
    // A failed conversion may still have given a fresh value that nobody holds. It is dropped
    // here, unless it is v itself, which belongs to the instance.
    if (c && c != v && c->refcount == 0) c->release();
    kiv_wrer("wrong field '%s' type\n", inst->userClass()->fieldName(i));
    return nullptr;
  }
  return c->incRef();
}

// Texts that pointer fields point to, alive until the call is over.
typedef std::vector<std::unique_ptr<char[]>> TextKeeper;

// Fills a buffer that must hold the size layout gives and must be zeroed beforehand: null fields,
// the rest of short inline texts and the padding are not written. Text pointers stored in the
// buffer lead into `texts`, so that must live as long as the buffer is used.
bool writeStruct(ClassInstanceValue* inst, char* out, int depth, Interpreter* in, TextKeeper& texts) {
  UserClassValue* cls = inst->userClass();
  std::vector<FieldLayout> fields;
  size_t size = 0, align = 1;
  if (!layout(cls, depth, fields, size, align)) return false;
  // The layout comes from the class, the values from the instance; an instance with fewer values
  // would be indexed past its end below.
  if (inst->fields.size() < fields.size()) return kiv_wrer("wrong field '%s' type\n", ""), false;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldLayout const& f = fields[i];
    char* at = out + f.offset;
    VType want = f.kind == F_DOUBLE || f.kind == F_FLOAT ? 'r'
                 : f.kind == F_INT || f.kind == F_SHORT   ? 'i'
                 : f.kind == F_NESTED                     ? VType(f.nested->code)
                                                          : 's';
    Value* v = fieldAs(inst, int(i), want, in);
    if (!v) return false;
    bool ok = true;
    if (v->type != '0') {
      switch (f.kind) {
        case F_DOUBLE: {
          double d = static_cast<RealValue*>(v)->value;
          // memcpy instead of a cast pointer: the buffer is plain characters, and a caller's
          // buffer need not be aligned for a double.
          std::memcpy(at, &d, 8);
          break;
        }
        case F_FLOAT: {
          float x = float(static_cast<RealValue*>(v)->value);
          std::memcpy(at, &x, 4);
          break;
        }
        case F_INT: {
          int32_t x = 0;
          ok = int32Checked(v, x);
          std::memcpy(at, &x, 4);
          break;
        }
        case F_SHORT: {
          int16_t x = int16_t(int64Of(v));
          std::memcpy(at, &x, 2);
          break;
        }
        case F_TEXTPTR: {
          KivString const& t = static_cast<StringValue*>(v)->text;
          // The native code gets a copy with its own ending zero, so writing through the pointer
          // does not touch the script's text. Moving the unique_ptr into the keeper leaves the
          // address already stored in the field valid.
          std::unique_ptr<char[]> copy(new char[size_t(t.length()) + 1]);
          std::memcpy(copy.get(), t.c_str(), size_t(t.length()));
          copy[size_t(t.length())] = 0;
          char* p = copy.get();
          std::memcpy(at, &p, sizeof p);
          texts.push_back(std::move(copy));
          break;
        }
        case F_TEXT: {
          // Zero-padded; a longer text is cut at the field's width.
          KivString const& t = static_cast<StringValue*>(v)->text;
          size_t n = size_t(t.length()) < f.size ? size_t(t.length()) : f.size;
          std::memcpy(at, t.c_str(), n);
          break;
        }
        case F_NESTED:
          ok = v->isClassInstance() &&
               writeStruct(static_cast<ClassInstanceValue*>(v), at, depth + 1, in, texts);
          break;
      }
    }
    // Drops the reference fieldAs took. It comes before the test of ok so that a failed field does
    // not keep its value alive.
    v->release();
    if (!ok) return false;
  }
  return true;
}

// The reverse of writeStruct, by the same layout. Fields are stored one at a time, so a failure
// halfway leaves the earlier ones already changed. A field that went out as null and was not
// touched comes back as zero or as an empty text.
bool readStruct(ClassInstanceValue* inst, char const* from, int depth, Interpreter* in) {
  UserClassValue* cls = inst->userClass();
  std::vector<FieldLayout> fields;
  size_t size = 0, align = 1;
  if (!layout(cls, depth, fields, size, align)) return false;
  if (inst->fields.size() < fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldLayout const& f = fields[i];
    char const* at = from + f.offset;
    Value* v = nullptr;
    switch (f.kind) {
      case F_DOUBLE: {
        double d;
        std::memcpy(&d, at, 8);
        v = new RealValue(d);
        break;
      }
      case F_FLOAT: {
        float x;
        std::memcpy(&x, at, 4);
        v = new RealValue(double(x));
        break;
      }
      case F_INT: {
        int32_t x;
        std::memcpy(&x, at, 4);
        v = new IntValue(x);
        break;
      }
      case F_SHORT: {
        int16_t x;
        std::memcpy(&x, at, 2);
        v = new IntValue(x);
        break;
      }
      case F_TEXTPTR: {
        char const* p;
        // The pointer is read from the buffer, so it may be the one writeStruct stored or another
        // that the native code put there. The characters must still be alive at this moment.
        std::memcpy(&p, at, sizeof p);
        v = new StringValue(p ? p : "");
        break;
      }
      case F_TEXT:
        // A text that fills its field has no ending zero, so the search stops at the field's
        // width: "abcd" in a 4-byte field reads back as four characters.
        v = new StringValue(KivString(at, int(strnlen(at, f.size))));
        break;
      case F_NESTED: {
        // A nested structure comes back as a new instance that replaces the old one; other holders
        // of the old instance do not see the change. The local reference keeps it alive while it
        // is filled and is dropped once the field has it.
        auto* nested = new ClassInstanceValue(f.nested, VF_DEFAULT);
        nested->incRef();
        bool ok = readStruct(nested, at, depth + 1, in);
        if (!ok) {
          nested->release();
          return false;
        }
        inst->set_field_at(int(i), nested);
        nested->release();
        continue;
      }
    }
    inst->set_field_at(int(i), v);
  }
  return true;
}

}  // namespace

// Bytes needed for the instance's structure. 0 means a null instance or a class that can not be
// laid out, never a valid size, because a class without fields is refused.
size_t structSize(ClassInstanceValue* instance) {
  std::vector<FieldLayout> fields;
  size_t size = 0, align = 1;
  return instance && layout(instance->userClass(), 0, fields, size, align) ? size : 0;
}

// The buffer needs structSize bytes, zeroed. The copies behind text pointer fields end with this
// call, so those pointers are not usable afterwards; run calls writeStruct with a keeper of its
// own for that reason.
bool asStruct(ClassInstanceValue* instance, char* buffer, Interpreter* in) {
  TextKeeper texts;
  return writeStruct(instance, buffer, 0, in, texts);
}

bool fromStruct(ClassInstanceValue* instance, char const* buffer, Interpreter* in) {
  return readStruct(instance, buffer, 0, in);
}

// ------------------------------------------------------------ the function

ExternalFunctionValue::ExternalFunctionValue(int32_t start, KivString const& n)
    : UserFunctionValue(start, n, VF_DEFAULT, 'f'), symbol(n) {}

// The object holds one dlopen reference to its module and gives it back here.
ExternalFunctionValue::~ExternalFunctionValue() {
  if (handle) dlclose(handle);
}

int ExternalFunctionValue::isExternal() { return 1; }

// Replaces the module. The old one is closed first, so after a failure handle is null and run
// returns null until a later call succeeds. The function's own symbol is not looked up here but at
// each call in run.
bool ExternalFunctionValue::set_module(KivString const& path, KivString const& symbolName, int16_t type,
                                       VType result) {
  library = path;
  symbol = symbolName;
  callType = type;
  resultType = result;
  if (handle) dlclose(handle);
  // Binding everything now: a missing symbol fails here, not in a later call.
  handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle) return true;
  // dlerror gives its text once and may give null, hence the copy of the pointer and the empty
  // text in its place.
  char const* reason = dlerror();
  kiv_wrer("can not open module '%s'. Reason : %s\n", path.c_str(), reason ? reason : "");
  return false;
}

// An external function is not written to binary packets: the size is 0, nothing is stored and
// reading fails.
int ExternalFunctionValue::get_packet_size() { return 0; }
void ExternalFunctionValue::get_as_packet(char*) {}
bool ExternalFunctionValue::from_bin_packet(PacketReader&) { return false; }

namespace {

bool isVariableValue(Value* v) { return v && (v->type == '&' || v->type == '%'); }

// The interpreter's shared void value; whoever keeps it must take a reference, as the pushes in
// run do.
Value* voidValueOf(Interpreter* in) { return in->voidValue; }

char const* nameOfType(Interpreter* in, VType t) {
  ValueSession* session = valueSessionOf(in, false);
  ClassValue* c = session ? session->classAt(t) : nullptr;
  return c ? c->name.c_str() : "";
}

// One argument ready for the native call: what ffi passes and what keeps
// it alive until the call is over.
struct NativeArg {
  // Pointer is the preset kind, since arrays, texts, structures, nulls and by-reference numbers
  // all pass an address. Only plain integers and doubles change it in prepare.
  ffi_type* type = &ffi_type_pointer;
  union {
    int32_t i;
    double d;
    void* p;
  } word{};
  // Owned from the first line of prepare on and released by the guard in run.
  Value* value = nullptr;            // the value passed (one reference)
  Value* variable = nullptr;         // the caller's variable of a pointer parameter
  std::unique_ptr<char*[]> strings;  // a string array's text pointers
  std::unique_ptr<char[]> structure; // a class instance's structure
  TextKeeper texts;                  // what its text pointers point to
  ClassInstanceValue* instance = nullptr;
};

// Converts one bound value; false after a message.
bool prepare(NativeArg& a, Value* v, bool byRef, Interpreter* in, int& instances) {
  // The reference is taken over before anything can fail, so on every return the guard in run
  // releases the value.
  a.value = v;
  switch (v->type) {
    case '0':
      a.word.p = nullptr;
      return true;
    case 'I': {
      // The native code gets the array's own storage, without a copy. An array without storage
      // passes a null pointer.
      auto* items = static_cast<IarrayValue*>(v)->items;
      a.word.p = items ? items->items : nullptr;
      return true;
    }
    case 'R': {
      auto* items = static_cast<RarrayValue*>(v)->items;
      a.word.p = items ? items->items : nullptr;
      return true;
    }
    case 'S': {
      StringArray* s = static_cast<SarrayValue*>(v)->strings;
      int n = s ? s->count : 0;
      // The pointer list ends with an extra null: two strings give three entries, an empty array
      // just the null. The pointers lead into the strings of v, which a.value keeps alive.
      a.strings.reset(new char*[size_t(n) + 1]);
      for (int k = 0; k < n; ++k) a.strings[size_t(k)] = s->items[k].data();
      a.strings[size_t(n)] = nullptr;
      a.word.p = a.strings.get();
      return true;
    }
    case 'i': {
      // Native integers are 32 bits: a wider one is refused, not cut. A
      // pointer argument is a private copy, a plain integer when it fits.
      int32_t n = 0;
      if (!int32Checked(v, n)) return false;
      if (byRef) {
        // Passes the address inside the value object, so what the native code writes is at once
        // the new content of a.value, ready for the write-back in run.
        a.word.p = &static_cast<IntValue*>(v)->value;
      } else {
        a.type = &ffi_type_sint32;
        a.word.i = n;
      }
      return true;
    }
    case 'r':
      if (byRef) {
        a.word.p = &static_cast<RealValue*>(v)->value;
      } else {
        a.type = &ffi_type_double;
        a.word.d = static_cast<RealValue*>(v)->value;
      }
      return true;
    case 's':
      a.word.p = static_cast<StringValue*>(v)->text.data();
      return true;
    default:
      break;
  }
  if (v->isClassInstance() && static_cast<ClassInstanceValue*>(v)->userClass()) {
    // The counter runs over all arguments of one call; instances nested in another's fields do not
    // count.
    if (++instances > MAX_NATIVE_INSTANCES) {
      kiv_wrer("more than %d class instances in a native call\n", MAX_NATIVE_INSTANCES);
      return false;
    }
    auto* inst = static_cast<ClassInstanceValue*>(v);
    size_t size = structSize(inst);
    if (!size) return false;
    // The trailing () zeroes the buffer, as writeStruct requires. Memory from new char[] is
    // aligned for ordinary C types, so the native code can read the fields in place.
    a.structure.reset(new char[size]());
    if (!writeStruct(inst, a.structure.get(), 0, in, a.texts)) return false;
    // Set only after the structure is complete; run takes it as the sign to read the structure
    // back.
    a.instance = inst;
    a.word.p = a.structure.get();
    return true;
  }
  kiv_wrer("wrong argument type '%s' \n", nameOfType(in, v->type));
  return false;
}

// A private copy of a scalar or text for the native code to change: the
// caller's value may be shared (cached integers, constants of the code).
Value* privateCopy(Value* v) {
  switch (v->type) {
    case 'i': {
      int64_t n = int64Of(v);
      // An integer that fits 32 bits becomes a plain IntValue, whose value field prepare can point
      // to. A wider one is copied as it is, and prepare then refuses it.
      return n == int32_t(n) ? new IntValue(int32_t(n)) : v->makeCopy();
    }
    case 'r': return new RealValue(static_cast<RealValue*>(v)->value);
    case 's': return new StringValue(static_cast<StringValue*>(v)->text.c_str());
    default: return v->makeCopy();
  }
}

}  // namespace

Value* ExternalFunctionValue::run(int argc, Value** argv, Interpreter* in) {
  in = in ? in : Current_Interpreter;
  if (!in || !handle) return nullptr;
  // Clears an error left by an earlier dl call.
  dlerror();
  void* fn = dlsym(handle, symbol.c_str());
  if (!fn) {
    kiv_wrer("can not find function '%s'\n", symbol.c_str());
    return nullptr;
  }
  if (argc > MAX_NATIVE_ARGS || argc > int(params.size())) {
    kiv_wrer("wrong arguments in '%s()'\n", name.c_str());
    return nullptr;
  }
  int total = int(params.size());
  if (total > MAX_NATIVE_ARGS) {
    kiv_wrer("more than %d arguments in a native call\n", MAX_NATIVE_ARGS);
    return nullptr;
  }
  KivStack<Value*>* ls = in->localStack;
  // Checked before the first push: the frame needs one slot per declared parameter, given or not.
  if (!ls || ls->count + total > ls->capacity) return kiv_wrer("stack overflow\n"), nullptr;

  // The frame: bound arguments, then void for the omitted ones; the
  // prologue fills in the defaults. Everything goes on every way out.
  struct Frame {
    // Pops and releases whatever was pushed since the frame began and restores base and mark, so
    // each early return below leaves the stack as it was found.
    KivStack<Value*>* ls;
    int from, savedBase, savedMark;
    ~Frame() {
      while (ls->count > from) releaseValue(ls->pop());
      ls->base = savedBase;
      ls->mark = savedMark;
    }
  } frame{ls, ls->count, ls->base, ls->mark};
  // Caller's variables by parameter position; null stays where a constant was passed or nothing
  // was given, and then nothing is written back.
  std::vector<Value*> variables(size_t(total), nullptr);
  bool omitted = false;
  for (int k = 0; k < total; ++k) {
    FunctionParam& p = params[size_t(k)];
    bool byRef = (p.flags & PARAM_BYREF) != 0;
    // An argument not given, or left out between commas.
    if (k >= argc || !argv[k] || argv[k]->type == 0) {
      omitted = true;
      if (!(p.flags & PARAM_DEFAULT)) {
        kiv_wrer("mandatory argument '%s' is missed in function '%s()' call\n", p.name.c_str(),
                 name.c_str());
        return nullptr;
      }
      // The slot is filled all the same, so that parameter k always lies at frame.from + k.
      ls->push(voidValueOf(in)->incRef());
      continue;
    }
    Value* a = argv[k];
    if (byRef && !isVariableValue(a)) {
      kiv_wrer("passing constant as pointer argument '%s'\n", p.name.c_str());
      return nullptr;
    }
    Value* v = a;
    if (isVariableValue(a)) {
      a->Unlink(in);
      v = a->getValue(in);
      variables[size_t(k)] = a;
    }
    if (!v) v = voidValueOf(in);
    v->incRef();
    // A parameter with a default takes its argument unconverted. By reference the type must match
    // exactly, because the native code writes into the value; other arguments may be converted,
    // and a null result counts as failure.
    if (!(p.flags & PARAM_DEFAULT) && p.type && v->type != p.type) {
      Value* c = byRef ? nullptr : ConvertValue(v, p.type, in);
      if (!c || c->type == '0') {
        if (c && c != v && c->refcount == 0) c->release();
        kiv_wrer("wrong argument '%s' type ['%s' vs '%s']\n", p.name.c_str(), nameOfType(in, v->type),
                 nameOfType(in, p.type));
        // v is not on the stack yet, so the frame guard does not know it and its reference is
        // dropped by hand.
        v->release();
        return nullptr;
      }
      // Takes the new reference before dropping the old one, which also holds if the conversion
      // gave back v itself.
      c->incRef();
      v->release();
      v = c;
    }
    ls->push(v);
  }
  // The prologue runs in the new frame.
  if (omitted && bodyStart != NO_BODY && bodyRunner) {
    // The body moves the interpreter's position; it is restored so that the calling script goes on
    // where it was.
    int savedIndex = in->index;
    // Base on the first parameter makes the body see the slots just pushed as its own. This is
    // needed only when something was omitted; with all arguments given the body does not run.
    ls->base = frame.from;
    ls->mark = ls->count;
    bool failed = false;
    Value* r = bodyRunner(in, this, failed);
    releaseValue(r);
    in->index = savedIndex;
    ls->base = frame.savedBase;
    ls->mark = frame.savedMark;
    if (failed) return nullptr;
  }

  // Arguments as C words; pointer parameters and texts get private values.
  std::vector<NativeArg> args(static_cast<size_t>(total));
  std::vector<ffi_type*> types(static_cast<size_t>(total));
  std::vector<void*> values(static_cast<size_t>(total));
  int instances = 0;
  struct Release {
    std::vector<NativeArg>& args;
    ~Release() {
      for (NativeArg& a : args) releaseValue(a.value);
    }
  } release{args};
  for (int k = 0; k < total; ++k) {
    // Read from the frame, not from argv, because conversions and defaults are found only there.
    Value* v = ls->items[frame.from + k];
    if (v && isVariableValue(v)) v = v->getValue(in);
    if (!v) v = voidValueOf(in);
    bool byRef = (params[size_t(k)].flags & PARAM_BYREF) != 0;
    // Texts and string arrays are copied even without PARAM_BYREF, and a change to them reaches
    // the caller's variable too. Other arrays passed without it are not copied, so the native code
    // works on the caller's elements. Instances are not copied either; their structure already is
    // a separate buffer.
    bool changeable = byRef || v->type == 's' || v->type == 'S';
    Value* passed = changeable && !v->isClassInstance() ? privateCopy(v) : v;
    passed->incRef();
    if (!prepare(args[size_t(k)], passed, byRef, in, instances)) {
      if (!args[size_t(k)].value) passed->release();
      return nullptr;
    }
    args[size_t(k)].variable = changeable ? variables[size_t(k)] : nullptr;
    types[size_t(k)] = args[size_t(k)].type;
    // Points into the args vector, which therefore must keep its size until the call is over.
    values[size_t(k)] = &args[size_t(k)].word;
  }
  ffi_type* rtype = resultType == 'i' ? &ffi_type_sint32
                    : resultType == 'r' ? &ffi_type_double
                    : resultType == 's' ? &ffi_type_pointer
                                        : &ffi_type_void;
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(total), rtype, total ? types.data() : nullptr) != FFI_OK) {
    kiv_wrer("can not call function '%s'\n", symbol.c_str());
    return nullptr;
  }
  union {
    // libffi widens integer results to a full ffi_arg, so the buffer must have at least that size
    // and the int is read through this member: -1 comes back widened and is cut to 32 bits again.
    ffi_arg word;
    double d;
    void* p;
  } ret{};
  ffi_call(&cif, FFI_FN(fn), &ret, total ? values.data() : nullptr);

  Value* result;
  if (resultType == 'i') {
    result = new IntValue(int32_t(ret.word));
  } else if (resultType == 'r') {
    result = new RealValue(ret.d);
  } else if (resultType == 's') {
    // A null pointer becomes a null typed as text instead of being read. The returned pointer
    // itself is not freed here.
    result = ret.p ? static_cast<Value*>(new StringValue(static_cast<char const*>(ret.p)))
                   : static_cast<Value*>(new NULLValue('s'));
  } else {
    result = voidValueOf(in);
  }
  // This reference goes to the caller of run.
  result->incRef();
  // Changes the native code made reach the caller's variables; instances
  // read their structures back, the last first.
  for (int k = total - 1; k >= 0; --k) {
    // Because the loop runs backwards, the earlier argument wins when one variable is passed
    // twice: for f(x, x) position 1 is stored first, then position 0 overwrites it.
    NativeArg& a = args[size_t(k)];
    if (a.instance) fromStruct(a.instance, a.structure.get(), in);
    else if (a.variable) a.variable->setValue(a.value, in);
  }
  return result;
}
