// The prototype class `FILE`: instances with a private record that scripts
// cannot see.
#include "interpreter/interpreter.h"
#include "io/filevalues.h"
#include "objects/functionvalues.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "arrays/stringvalues.h"

namespace {

// The instance is taken from the top of the object stack. A missing stack, an empty one and a top
// of another kind all give null, since dynamic_cast passes a null pointer through, so callers need
// one test.
FileClassInstance* protoInstance(Interpreter* in) {
  KivStack<Value*>* s = objectStackOf(in);
  Value* top = s && s->count ? s->items[s->count - 1] : nullptr;
  return dynamic_cast<FileClassInstance*>(top);
}

ClassValue** sessionClasses() { return Current_Shell ? Current_Shell->classes : nullptr; }

}  // namespace

// A descriptor of -1 gets no buffer; the destructor's delete[] accepts the null pointer.
FilePrivateData::FilePrivateData(int fd)
    : descriptor(fd), buffer(fd == -1 ? nullptr : new char[FILE_BUFFER_SIZE]) {}

FilePrivateData::~FilePrivateData() { delete[] buffer; }

// This shares instead of copying: the caller gets the same record with one more reference and owes
// it one release().
FilePrivateData* FilePrivateData::newCopy() {
  ++refs;
  return this;
}

// The new record has its own buffer, without the old content, but the same descriptor number, so
// both refer to one open file.
FilePrivateData* FilePrivateData::newDeepCopy() {
  auto* d = new FilePrivateData(descriptor);
  d->name = name;
  return d;
}

// The count is tested before it is lowered: at 2 it drops to 1 and the record stays, at 1 the
// record is deleted.
void FilePrivateData::release() {
  if (refs-- <= 1) delete this;
}

NFileClassValue::NFileClassValue(KivString const& n, UserClassValue* parent, bool methods)
    : UserClassValue(n, parent, sessionClasses(), 0, VF_DEFAULT) {
  // make_new_subclass() passes false and gives this class as the parent, so a subclass does not
  // register the built-in methods again.
  if (!methods) return;
  ClassValue** t = table;
  auto* f = new BuildFunctionValue(KivString(), NAMED_HANDLER(fNFile), "", t, nullptr, VF_DEFAULT);
  f->addTemplate(NAMED_HANDLER(fNFile), "s_name [p_mode]", t, nullptr);
  addMethod("file", f);
  addMethod("Open", new BuildFunctionValue(KivString(), NAMED_HANDLER(fNFileOpen), "s_name [p_mode]", t, nullptr,
                                           VF_DEFAULT));
  addMethod("Close", new BuildFunctionValue(KivString(), NAMED_HANDLER(fNFileClose), "", t, nullptr, VF_DEFAULT));
  auto* reader = new BuildFunctionValue(KivString("name"), NAMED_HANDLER(fNFileGetName), "", t, nullptr, VF_DEFAULT);
  addField(new PropertyValue(reader, nullptr, false), "name", 0, false);
}

NFileClassValue::~NFileClassValue() {
  // Subclasses share this destructor, so the global is cleared only when it points to the very
  // object being destroyed.
  if (FileClass == this) FileClass = nullptr;
}

Value* NFileClassValue::makeInstance(Interpreter*, VType, RWStyle) { return new FileClassInstance(this); }

UserClassValue* NFileClassValue::make_new_subclass(char const* n, ClassValue**) {
  return new NFileClassValue(KivString(n), this, false);
}

bool NFileClassValue::require_make_new_subclass() { return true; }

FileClassInstance::FileClassInstance(UserClassValue* c)
    : ClassInstanceValue(c, VF_DEFAULT), data((new FilePrivateData(-1))->newCopy()) {}

// The copy takes a reference to the other instance's record, so a name changed through one is seen
// through both.
FileClassInstance::FileClassInstance(FileClassInstance* other)
    : ClassInstanceValue(other->userClass(), VF_DEFAULT), data(other->data->newCopy()) {}

FileClassInstance::~FileClassInstance() { data->release(); }

Value* FileClassInstance::makeCopy() { return new FileClassInstance(this); }

int FileClassInstance::open(char const*, int) { return 1; }
int FileClassInstance::close() { return 1; }

Value* fNFile(int, Value**, Interpreter* in) { return protoInstance(in); }

Value* fNFileOpen(int, Value**, Interpreter* in) { return in ? in->voidValue : nullptr; }

Value* fNFileClose(int, Value**, Interpreter* in) { return in ? in->voidValue : nullptr; }

Value* fNFileGetName(int, Value**, Interpreter* in) {
  FileClassInstance* inst = protoInstance(in);
  return inst ? newStringValue(inst->data->name) : nullptr;
}
