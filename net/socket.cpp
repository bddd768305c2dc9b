// What the two socket classes share: their instance and typed fields.
#include "net/socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <unordered_map>

#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "session/results.h"
#include "io/filevalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"

// Field access, argument access and the table of open descriptors on which both socket classes
// rest. Handlers take the instance from the object stack, read its script-visible fields through
// the typed getters, and look a descriptor number up in the table before using it. A descriptor
// enters the table through adoptDescriptor after a connect and leaves it through closeDescriptor,
// so a number found in a field counts only while it is listed.
Value* socketInstance(Interpreter* in) {
  KivStack<Value*>* s = objectStackOf(in);
  Value* top = s && s->count ? s->items[s->count - 1] : nullptr;
  return dynamic_cast<ClassInstanceValue*>(top);
}

int intField(Value* inst, char const* name, Interpreter* in, int dflt) {
  int v = dflt;
  geinar(inst, name, in, "i", &v);
  return v;
}

bool logField(Value* inst, char const* name, Interpreter* in) {
  int v = 0;
  geinar(inst, name, in, "l", &v);
  return v != 0;
}

KivString strField(Value* inst, char const* name, Interpreter* in) {
  KivString v("");
  geinar(inst, name, in, "s", &v);
  return v;
}

void setIntField(Value* inst, char const* name, int v) { inst->set_at(name, new IntValue(v)); }
void setLogField(Value* inst, char const* name, bool v) { inst->set_at(name, sharedLogical(v)); }
void setStrField(Value* inst, char const* name, KivString const& v) { inst->set_at(name, newStringValue(v)); }

int intSetting(char const* path, Interpreter* in, int dflt) {
  KIVShell* shell = sessionOf(in);
  KivObjectValue* o = shell && shell->rootList ? shell->rootList->existObject(path, true) : nullptr;
  Value* v = o ? o->getValue(in) : nullptr;
  return v && v->type == 'i' ? saturate32(int64Of(v)) : dflt;
}

Value* socketArg(int argc, Value** argv, int k, Interpreter* in) {
  Value* v = k < argc && argv[k] ? argValue(argv[k], in) : nullptr;
  return v && v->type != 0 ? v : nullptr;
}

namespace {
std::unordered_map<int, Value*>& openDescriptors() {
  static std::unordered_map<int, Value*> table;
  return table;
}
}  // namespace

void adoptDescriptor(Value* inst, int fd) {
  // Number 0 is not listed, because a socket field of 0 stands for no connection.
  if (fd > 0) openDescriptors()[fd] = inst;
}

bool isSocketDescriptor(int fd) { return fd > 0 && openDescriptors().count(fd) != 0; }

bool ownsDescriptor(Value* inst, int fd) {
  auto it = openDescriptors().find(fd);
  return fd > 0 && it != openDescriptors().end() && it->second == inst;
}

bool closeDescriptor(int fd, bool shut) {
  if (!isSocketDescriptor(fd)) return false;
  // The entry goes before the close: the system may give the same number to the next descriptor
  // opened, and a stale entry would make that one pass for a socket.
  openDescriptors().erase(fd);
  if (shut) shutdown(fd, SHUT_RDWR);
  return close(fd) == 0;
}
