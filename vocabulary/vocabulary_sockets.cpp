// The script classes kivsocket and socket.
#include <cstring>

#include "net/socket.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/userclassvalues.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"
#include "vocabulary/vocabulary.h"

namespace {

// Flags of the objects made while the vocabulary is registered.
const unsigned int REGISTERING = 5;

// One row of a method table: every template in the row is registered with the same handler, so
// forms of one method that take different arguments share one function.
struct SocketMethod {
  char const* name;
  NamedHandler handler;
  // The list does not own its elements: their array lives as long as the table initialised with
  // it, so a row copied out of the registering function must not be used afterwards.
  std::initializer_list<char const*> templates;
};

// Fields start as an integer 0, the logical no or an empty string.
enum FieldKind { FIELD_INT, FIELD_LOGICAL, FIELD_STRING };
struct SocketField {
  char const* name;
  FieldKind kind;
};

// Fields are added in list order. Integer and string fields get a newly made value each, while
// logical ones take what sharedLogical returns.
void addFields(UserClassValue* cls, std::initializer_list<SocketField> fields) {
  for (SocketField const& f : fields) {
    // The casts give the branches a common type, which IntValue* and StringValue* lack. Any kind
    // other than the first two ends in the string branch, so a new FieldKind needs its own case
    // here.
    Value* v = f.kind == FIELD_INT       ? static_cast<Value*>(new IntValue(0))
               : f.kind == FIELD_LOGICAL ? sharedLogical(false)
                                         : static_cast<Value*>(new StringValue(""));
    cls->addField(v, f.name, 0, false);
  }
}

UserClassValue* makeClass(KIVShell* shell, char const* name, char const* prefix, unsigned int flags) {
  auto* cls = new UserClassValue(KivString(name), nullptr, shell->classes, 0, flags);
  // The prefix must fit the class's own buffer with its terminating zero; "soc" and "sct" take
  // four bytes each.
  std::strcpy(cls->prefix, prefix);
  return cls;
}

}  // namespace

// Each class gets its fields and methods before it goes into the root list, and kivsocket is
// inserted before socket is made.
void registerSocketClasses(KIVShell* shell) {
  ClassValue** t = shell->classes;

  // kivsocket: each method made with its first template.
  UserClassValue* packet = makeClass(shell, "kivsocket", "soc", VF_DEFAULT);
  addFields(packet, {{"socket", FIELD_INT}, {"connected", FIELD_LOGICAL}, {"just_resumed", FIELD_LOGICAL},
                     {"encrypted", FIELD_LOGICAL}, {"crypt_method", FIELD_STRING}, {"key", FIELD_STRING},
                     {"remote_shell_id", FIELD_STRING}});
  SocketMethod const packetMethods[] = {
      {"kivsocket", NAMED_HANDLER(fSOCKET), {""}},
      {"~kivsocket", NAMED_HANDLER(f_SOCKET), {""}},
      {"Connect", NAMED_HANDLER(fSOCKET_Connect), {"s_address i_port"}},
      {"Reconnect", NAMED_HANDLER(fSOCKET_Reconnect), {"s_address i_port s_session"}},
      {"Disconnect", NAMED_HANDLER(fSOCKET_Disconnect), {""}},
      {"Goodbye", NAMED_HANDLER(fSOCKET_Goodbye), {""}},
      {"Send", NAMED_HANDLER(fSOCKET_Send), {""}},
      {"Receive", NAMED_HANDLER(fSOCKET_Receive), {"", "i_timeout"}},
      {"State", NAMED_HANDLER(fSOCKET_State), {""}},
      {"WaitReceive", NAMED_HANDLER(fSOCKET_WaitReceive), {"_packetVar"}},
      {"SetEncryptionOn", NAMED_HANDLER(fSOCKET_SetEncryptionOn), {"s_method s_key"}},
      {"SetEncryptionOff", NAMED_HANDLER(fSOCKET_SetEncryptionOff), {""}},
  };
  for (SocketMethod const& m : packetMethods) {
    // Every row needs at least one template, even an empty text, because the first is read without
    // a check.
    auto it = m.templates.begin();
    auto* f = new BuildFunctionValue(KivString(), m.handler, *it, t, nullptr, VF_DEFAULT);
    packet->addMethod(m.name, f);
    // Starts at the second template: for Receive, "" went to the constructor and "i_timeout" is
    // added here; rows with one template skip the loop. This relies on f staying valid after
    // addMethod.
    for (++it; it != m.templates.end(); ++it) f->addTemplate(m.handler, *it, t, nullptr);
  }
  shell->rootList->Insert(packet);

  // socket: each method made without a template, then given its templates.
  UserClassValue* plain = makeClass(shell, "socket", "sct", shell->insertMark);
  addFields(plain, {{"socket", FIELD_INT}, {"connected", FIELD_LOGICAL}, {"host", FIELD_STRING},
                    {"port", FIELD_INT}, {"timeout", FIELD_INT}});
  SocketMethod const plainMethods[] = {
      {"socket", NAMED_HANDLER(fSocket), {"", "s_host i_port", "s_host i_port i_timeout"}},
      {"Connect", NAMED_HANDLER(fSocket_Connect), {"[l_wait=no]"}},
      {"Disconnect", NAMED_HANDLER(fSocket_Disconnect), {""}},
      {"Wait", NAMED_HANDLER(fSocket_Wait), {""}},
      {"Send", NAMED_HANDLER(fSocket_Send), {"s_buf [f_fsend]"}},
      {"SendAndWait", NAMED_HANDLER(fSocket_SendAndWait), {"s_buf [f_fsend]"}},
      {"Receive", NAMED_HANDLER(fSocket_Receive), {"[l_use_timeout=no] [f_frcv]"}},
      {"SendAndReceive", NAMED_HANDLER(fSocket_SendAndReceive), {"s_buf [f_fsend] [f_frcv]"}},
      {"~socket", NAMED_HANDLER(f_Socket), {""}},
  };
  for (SocketMethod const& m : plainMethods) {
    // No handler is given here; it arrives with each template below, three times for the method
    // socket.
    auto* f = new BuildFunctionValue(KivString(), nullptr, VF_DEFAULT);
    for (char const* text : m.templates) f->addTemplate(m.handler, text, t, nullptr);
    plain->addMethod(m.name, f);
  }
  shell->rootList->Insert(plain);
}
