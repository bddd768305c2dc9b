// The registry: named-object operations, object lists, dotted paths,
// listing and filters.
#include "objects/kivobjects.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "values/interpreterstate.h"
#include "objects/classvalues.h"
#include "objects/miscobjects.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"

namespace {

const uint16_t MARK_BITS = VF_DEFAULT;

// Operator texts that no object may take as a name (the scanner's operator
// texts: any text of up to three bytes beginning with '+' or '~' counts).
bool isOpText(char const* t) {
  // An empty text is no operator, and neither is anything of four bytes or more: "+ab" is refused
  // as a name while "+abc" passes.
  size_t n = std::strlen(t);
  if (n == 0 || n > 3) return false;
  if (t[0] == '+' || t[0] == '~') return true;
  static char const* const ops[] = {"-",  "->", "*",  "**", "/",   "//", "///", "&",  "&&",
                                    "|",  "||", "shl", "shr", "==", "<",  ">",   "<=", ">=",
                                    "!",  "!!", "!=", "!~", "=",   "=>", "in",  "<->", ">>",
                                    "%",  "%%", "<<", "::"};
  for (char const* op : ops)
    if (std::strcmp(t, op) == 0) return true;
  return false;
}

// Accepts null, so a lookup result can be passed straight in, as getVariable does.
bool isVariable(KivObjectValue* o) { return o && (o->type == '%' || o->type == '&'); }

// Maps a type code to its class entry. Zero, negative codes and codes from MAX_CLASSES up give
// null, and a slot may itself be null, so callers test the result before using it.
ClassValue* classAt(ObjectSession* shell, VType code) {
  if (!shell || !shell->classes || code <= 0 || code >= MAX_CLASSES) return nullptr;
  return shell->classes[code];
}

// The type of the value the entry holds, not of the entry: a variable holding a string answers
// 's', not '&'. 0 means there is no value, or one without a type, and remove and rename refuse
// such entries.
VType valueType(KivObjectValue* o) {
  Value* v = o->getValue(nullptr);
  return v ? v->type : 0;
}

// Falls back to the session's interpreter when none is given. The result is borrowed, and null
// when neither is there.
Value* voidOf(Interpreter* in, ObjectSession* shell) {
  if (!in && shell) in = shell->interpreter;
  return in ? in->voidValue : nullptr;
}

// The text is a printf format: callers pass it to kiv_wrer together with the name that fills %s.
KivString busyMessage() { return KivString("Sorry, name '%s' is busy .. Use another name\n"); }

// A string value holding a text, or null while strings do not exist.
Value* textValue(KivString const& text) { return newStringValue(text); }

}  // namespace

// ---------------------------------------------------------------------------
// Named objects: the registry-facing operations

int KivObjectValue::isSimple() { return 0; }
int KivObjectValue::isKivObject() { return 1; }
int KivObjectValue::isNamedObject() { return 1; }
// A plain named object stores nothing: the call answers 1, which addUpdateVariable reads as
// success, and leaves the object as it was.
int KivObjectValue::setValue(Value*, Interpreter*) { return 1; }
int KivObjectValue::OnDelete() { return 1; }
int KivObjectValue::hasPlurals() { return 0; }
int KivObjectValue::isPlural() { return 0; }

// An object in a list answers with that list's session; one outside a list, or in a list without a
// session, falls back to the current session.
ObjectSession* KivObjectValue::session() const {
  return ownerList && ownerList->session ? ownerList->session : Current_ObjectSession;
}

ValueSession* KivObjectValue::valueSession() const { return session(); }

// Orders by the first byte, then bytewise over the common length, then by length: "ab" comes
// before "abc" because the two shared bytes are equal and 2 < 3.
int compareObjectNames(KivString const& a, KivString const& b) {
  // The first byte is compared signed and the later ones unsigned by memcmp: 0xE9 in front counts
  // as -23 and sorts before 'a' (97), but in second place it counts as 233 and sorts after it.
  signed char ca = static_cast<signed char>(a[0]);
  signed char cb = static_cast<signed char>(b[0]);
  if (ca != cb) return ca < cb ? -1 : 1;
  int la = a.length(), lb = b.length();
  int c = std::memcmp(a.c_str(), b.c_str(), size_t(la < lb ? la : lb));
  if (c != 0) return c;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// The full name grows from the inside outwards and stops at the current folder. For x in folder b
// of folder a it becomes "b.x", then "a.b.x"; with a as the current folder it stays "b.x". When
// the current folder is not among the parents, the walk runs up to the top, whose empty name adds
// nothing.
KivString KivObjectValue::obj_name(bool full) {
  if (!full) return name;
  KivString text = name;
  ObjectSession* shell = session();
  FolderValue* current = shell ? shell->currentFolder : nullptr;
  for (FolderValue* f = folder; f && f != current; f = f->parent)
    if (!f->name.empty()) text = f->name + "." + text;
  return text;
}

Value* KivObjectValue::eq(Value* v) {
  if (!v || !v->isNamedObject()) return nullptr;
  KivString const& other = static_cast<KivObjectValue*>(v)->name;
  // The lengths are compared first, so memcmp stays inside both texts and bytes after an embedded
  // NUL count too.
  bool same = other.length() == name.length() &&
              std::memcmp(other.c_str(), name.c_str(), size_t(name.length())) == 0;
  return sharedLogical(same);
}

Value* KivObjectValue::ls(Value* v) {
  if (!v) return nullptr;
  if (!v->isNamedObject()) {
    // Against a value without a name the weights of the two types decide. A type of 0 has no place
    // in that order, so the answer is null instead of a logical.
    if (type == 0 || v->type == 0) return nullptr;
    return sharedLogical(getVTypeWeight(type) < getVTypeWeight(v->type));
  }
  return sharedLogical(compareObjectNames(name, static_cast<KivObjectValue*>(v)->name) < 0);
}

// The mirror of ls, with the operands of the weight comparison swapped. Equal weights or equal
// names make both answer false.
Value* KivObjectValue::gt(Value* v) {
  if (!v) return nullptr;
  if (!v->isNamedObject()) {
    if (type == 0 || v->type == 0) return nullptr;
    return sharedLogical(getVTypeWeight(v->type) < getVTypeWeight(type));
  }
  return sharedLogical(compareObjectNames(name, static_cast<KivObjectValue*>(v)->name) > 0);
}

namespace {

// The handler slot named by a string index, or null.
Value** handlerSlot(KivObjectValue* o, Value* index) {
  if (!index || index->type != 's') return nullptr;
  KivString key = index->asString(nullptr, nullptr);
  // Compared with the terminating NUL: a key with embedded bytes never matches.
  if (key == "onChange" && key.length() == 8) return &o->changeHandler;
  if (key == "onItemChange" && key.length() == 12) return &o->itemChangeHandler;
  return nullptr;
}

// Runs a change handler: false when it answers the shared false value, or
// when a script handler failed (the run that called it then fails too).
int askHandler(Value* handler, KivObjectValue* o, Value* newValue, Value* index, void* op) {
  // With an operator the handler is shown the result the operation would give, computed from the
  // object's present value and the operand, not the operand itself. Without operator and without
  // new value there is nothing to ask, and the change is allowed.
  Value* would = newValue;
  if (op) {
    would = reinterpret_cast<OperatorFunction>(op)(o->getValue(nullptr), newValue, nullptr);
  } else if (!newValue) {
    return 1;
  }
  // A result computed here is held across the call and given back at the end. When it is newValue
  // itself it belongs to the caller, and its count is left alone.
  if (would && would != newValue) would->incRef();
  // Callables may fill omitted arguments: room for 30, as every call has.
  Value* args[30] = {o, would, index};
  // Asked before the run: a handler may put another one in its own slot, where setIndValue
  // releases the old one, so it is not touched again after the call.
  bool script = handler->isUser();
  Value* r = handler->run(index ? 3 : 2, args, Current_Interpreter);
  // Null means different things: from a script handler it is a failed run and refuses the change,
  // from a native one it is consent, as InitRandomSeedOnChange uses it.
  bool refused = r == FalseLogicalValue || (!r && script);
  releaseValue(r);  // a called function's answer carries a reference
  if (would && would != newValue) would->release();
  return refused ? 0 : 1;
}

}  // namespace

// The handler comes back with a reference added for the caller. Null stands both for an index that
// names no handler and for an empty slot.
Value* KivObjectValue::At(Value* index, Interpreter*) {
  Value** slot = handlerSlot(this, index);
  if (!slot || !*slot) return nullptr;
  return (*slot)->incRef();
}

int KivObjectValue::setIndValue(Value* index, Value* v, Interpreter*) {
  Value** slot = handlerSlot(this, index);
  if (!slot) return 0;
  // The new handler is held before the old one is released, so that storing the same value again
  // cannot free it in between. A null value clears the slot.
  if (v) v->incRef();
  releaseValue(*slot);
  *slot = v;
  return 1;
}

// Answers 1 when the change may go on, which is also the case without a handler. The handler gets
// two arguments, the object and the value it would take.
int KivObjectValue::OnChange(Value* newValue, void* op) {
  if (!changeHandler) return 1;
  return askHandler(changeHandler, this, newValue, nullptr, op);
}

int KivObjectValue::OnItemChange(Value* index, Value* newValue, void* op) {
  if (!itemChangeHandler) return 1;
  // A missing index is replaced by void so that the handler still gets its third argument;
  // askHandler passes two when the index stays null.
  if (!index) index = voidOf(Current_Interpreter, session());
  return askHandler(itemChangeHandler, this, newValue, index, op);
}

Value* KivObjectValue::optionValue(char const* word) {
  if (!options) return nullptr;
  int position = options->name2index(word, -1);
  // name2index counts from 1 and the overload below from 0: a word found at 3 is passed on as 2,
  // which the overload turns back into 3 for at().
  if (position < 1) return nullptr;
  return optionValue(position - 1);
}

Value* KivObjectValue::optionValue(int position) {
  if (!options) return nullptr;
  Value* v = options->at(position + 1, nullptr);
  if (v) --v->refcount;  // borrowed from the option collection
  return v;
}

// The class of the held value decides, by comparing its current object with this one. An object
// outside a list is not current, whatever its class says.
int KivObjectValue::isCurrent() {
  if (!ownerList) return 0;
  ClassValue* c = classAt(session(), valueType(this));
  return c && c->getCurrent(Current_Interpreter) == this;
}

// Two bytes of type, two of subtype and four of length, then the name without a terminator: "ab"
// takes 10 bytes. get_as_packet writes exactly this many, so the two must change together.
int KivObjectValue::get_packet_size() { return 8 + name.length(); }

void KivObjectValue::get_as_packet(char* out) {
  int n = name.length();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(n));
  std::memcpy(out + 8, name.c_str(), size_t(n));
}

// Reads the layout of get_as_packet, passing over the subtype. The length is checked against what
// the packet still has before the bytes are taken, and type and name are set only after that, so a
// short packet leaves both as they were.
bool KivObjectValue::from_bin_packet(PacketReader& in) {
  VType t = in.i16();
  in.skip(2);
  uint32_t n = in.u32();
  char const* bytes = in.has(n) ? in.bytes(n) : nullptr;
  if (!bytes) return false;
  type = t;
  name = KivString(bytes, (int)n);
  return true;
}

// ---------------------------------------------------------------------------
// Variables linked to the root list's link slots

void VariableValue::setLink(Interpreter* in) {
  IndexedKivObjects* root = Current_ObjectSession ? Current_ObjectSession->rootList : nullptr;
  if (!root || linkIndex < 0) return;
  // From here on the root list's slot leads to this variable instead of the linked one, until
  // restoreLink puts the linked one back. The handlers are copied along, so changes made through
  // this variable ask the same handlers.
  root->setLinkAt(linkIndex, this);
  Value* change = linked ? linked->changeHandler : nullptr;
  Value* itemChange = linked ? linked->itemChangeHandler : nullptr;
  // References are taken before the old handlers are released, because on a repeated call both can
  // be the same values.
  if (change) change->incRef();
  if (itemChange) itemChange->incRef();
  releaseValue(changeHandler);
  releaseValue(itemChangeHandler);
  changeHandler = change;
  itemChangeHandler = itemChange;
}

void VariableValue::restoreLink(Interpreter*) {
  IndexedKivObjects* root = Current_ObjectSession ? Current_ObjectSession->rootList : nullptr;
  // Puts the linked variable back into the slot; the handlers copied by setLink stay with this
  // variable.
  if (root && linked && linkIndex >= 0) root->setLinkAt(linkIndex, linked);
}

// ---------------------------------------------------------------------------
// Functions read from packets

Value* sessionFunction(Value* read, Interpreter* in) {
  // Swaps a function just read for the session's function of the same name, so that both do not
  // live side by side. The current folder is searched first, then the root list. When nothing
  // suitable is found, the read value itself is returned.
  ValueSession* shell = valueSessionOf(in);
  IndexedKivObjects* root = rootListOf(shell);
  auto* named = dynamic_cast<KivObjectValue*>(read);
  if (!root || !named) return read;
  FolderValue* folder = currentFolderOf(shell);
  KivObjectValue* found = folder && folder->objects ? folder->objects->atObj(named->name.c_str(), false)
                                                    : nullptr;
  if (!found) found = root->atObj(named->name.c_str(), false);
  // A call compiled before the definition holds the function in a variable
  // of its name (a prototype the compilation completed).
  Value* fn = found && found->type == '&' ? found->getValue(nullptr) : found;
  auto* function = fn && fn->type == 'f' ? dynamic_cast<KivObjectValue*>(fn) : nullptr;
  // A variable may hold a function under a different name, so the function's own name is compared
  // as well. The test against read matters because read is released next and would otherwise be
  // returned after that.
  if (!function || fn == read || !(function->name == named->name)) return read;
  read->release();
  return fn;
}

// ---------------------------------------------------------------------------
// Plural entries

PluralValue::PluralValue(KivObjectValue* c) : KivObjectValue(c->name, 0, VF_DEFAULT), cls(c) {
  if (!name.empty()) {
    // The entry is named after the object with its first letter raised, so "file" gives "File".
    // The cast keeps bytes from 0x80 up in the range toupper accepts.
    char first = char(std::toupper(static_cast<unsigned char>(name[0])));
    name = KivString(first) + KivString(name.c_str() + 1, name.length() - 1);
  }
}

// check_node drops entries that answer 1 here, so a plural can be found by name but does not show
// up in lists and filters.
int PluralValue::isPlural() { return 1; }
bool PluralValue::showInList() { return false; }

// ---------------------------------------------------------------------------
// KivObjects

KivObjects::KivObjects(ObjectSession* s, bool sc)
    : TCollection(100, 100), session(s ? s : Current_ObjectSession), scope(sc) {}

KivObjects::~KivObjects() {}

ObjectSession* KivObjects::shell() const { return session ? session : Current_ObjectSession; }

int KivObjects::Insert(void* item) {
  auto* o = static_cast<KivObjectValue*>(item);
  // The list holds a reference of its own, which FreeItem gives back.
  o->incRef();
  if (session) o->flags |= session->insertMark;
  return TCollection::Insert(item);
}

void KivObjects::Delete(int i) { TCollection::Delete(i); }

void* KivObjects::KeyOf(void* item) {
  return const_cast<char*>(static_cast<KivObjectValue*>(item)->name.c_str());
}

int KivObjects::Compare(void* a, void* b) {
  // The sign of strcmp is turned round: "a" against "b" gives a positive number.
  return -std::strcmp(static_cast<char const*>(a), static_cast<char const*>(b));
}

void KivObjects::FreeItem(void* item) { static_cast<Value*>(item)->release(); }

// The newest entry of the name: older ones of an indexed list have left
// its index already.
void KivObjects::Delete(char const* n) {
  for (int i = count - 1; i >= 0; --i)
    if (static_cast<KivObjectValue*>(items[i])->name == n) {
      // The search ends right here: n may point into the name of the object just deleted.
      Delete(i);
      return;
    }
}

KivObjectValue* KivObjects::atObj(int i) {
  return i >= 0 && i < count ? static_cast<KivObjectValue*>(items[i]) : nullptr;
}

// A search from the front through all items. The flag, which makes an indexed list look in the
// parent folders too, has no effect here.
KivObjectValue* KivObjects::atObj(char const* n, bool) {
  for (int i = 0; i < count; ++i) {
    auto* o = static_cast<KivObjectValue*>(items[i]);
    if (o->name == n) return o;
  }
  return nullptr;
}

// Takes the name out without asking for permission and without telling the class, unlike remove.
// An unknown name is ignored.
void KivObjects::removeFromList(char const* n) {
  if (atObj(n, false)) Delete(n);
}

// Deletes on behalf of a script: entries without a typed value and entries lacking VF_REMOVABLE
// are refused with a warning, while an unknown name gives a silent false.
bool KivObjects::remove(char const* n, Interpreter* in, int) {
  KivObjectValue* o = atObj(n, false);
  if (!o) return false;
  VType code = valueType(o);
  if (code == 0) {
    warn("cannot delete '%s': no such object of folder\n", n);
    return false;
  }
  if (!(o->flags & VF_REMOVABLE)) {
    warn("cannot delete '%s': permission denied\n", n);
    return false;
  }
  // The class is told while the object is still in the list and still has its value.
  if (ClassValue* c = classAt(shell(), code)) c->DeleteObj(o, in);
  if (isVariable(o)) {
    KivString keep(n);  // n may be the object's own name
    // A variable keeps its entry and is merely emptied: default flags, void as value, no declared
    // type. With declaredVType 0, checkObject then treats the name as free.
    o->flags = VF_DEFAULT;
    o->setValue(voidOf(in, shell()), nullptr);
    static_cast<VariableValue*>(o)->declaredVType = 0;
  } else {
    KivString keep(n);
    Delete(keep.c_str());
  }
  return true;
}

bool KivObjects::rename(char const* oldName, char const* newName, Interpreter* in) {
  if (std::strcmp(oldName, newName) == 0) return true;
  if (isOpText(newName)) {
    kiv_wrer(busyMessage().c_str(), newName);
    return false;
  }
  KivString last;
  KivObjects* target = nullptr;
  // Missing folders of the new path are made here, before the old name is looked up, so they exist
  // even when the rename is refused further down.
  if (!create_folders(newName, last, target, false)) return false;
  KivObjectValue* o = atObj(oldName, false);
  if (!o) return false;
  if (!(o->flags & VF_REMOVABLE)) {
    kiv_wrer(busyMessage().c_str(), oldName);
    return false;
  }
  if (valueType(o) == 0) return false;
  KivObjectValue* there = target->atObj(last.c_str(), false);
  if (!there) {
    KivString keep(oldName);
    // In an indexed list the entry must leave under its old name, because the index finds it by
    // that name. The name is changed after this and the object entered again.
    removeFromList(keep.c_str());
    o->name = last;
    target->Insert(o);
    return true;
  }
  // Onto an existing object only between variables; otherwise nothing moves.
  if ((there->flags & VF_REMOVABLE) && isVariable(there) && isVariable(o) && there != o) {
    // Between two variables the entry does not move: the target takes over the declared type and
    // the value, and remove then empties the old variable.
    auto* to = static_cast<VariableValue*>(there);
    to->declaredVType = static_cast<VariableValue*>(o)->declaredVType;
    to->setValue(o->getValue(nullptr), nullptr);
    KivString keep(oldName);
    remove(keep.c_str(), in, 1);
    return true;
  }
  kiv_wrer(busyMessage().c_str(), newName);
  return false;
}

// The same transfer for variables already at hand. The old one is removed from the list of its own
// folder, which need not be this list. The same variable, or two of equal name, answers false.
bool KivObjects::rename(VariableValue* from, VariableValue* to, Interpreter* in) {
  if (from == to || from->name == to->name) return false;
  to->declaredVType = from->declaredVType;
  to->setValue(from->getValue(nullptr), nullptr);
  KivObjects* list = from->folder && from->folder->objects ? from->folder->objects : this;
  KivString keep = from->name;
  list->remove(keep.c_str(), in, 1);
  return true;
}

// Objects that are not both variables cannot be renamed onto each other, so this overload just
// reports the target's name as busy.
bool KivObjects::rename(KivObjectValue*, KivObjectValue* to, Interpreter*) {
  kiv_wrer(busyMessage().c_str(), to->obj_name(false).c_str());
  return false;
}

// Dotted paths start in the root or the current folder, whichever is asked for; without a session
// or folder they start in this list.
KivObjects* KivObjects::startList(bool fromRoot) {
  ObjectSession* s = shell();
  FolderValue* f = s ? (fromRoot ? s->rootFolder : s->currentFolder) : nullptr;
  return f && f->objects ? f->objects : this;
}

// Looks a path up without creating anything. For "a.b.x" the last dot is at 3, so the loop takes
// "a" at 0 and "b" at 2, then ends with p at 4 and looks for "x". A part that is missing or no
// folder gives null.
KivObjectValue* KivObjects::existObject(char const* path, bool fromRoot) {
  char const* dot = std::strrchr(path, '.');
  if (!dot) return atObj(path, false);  // a plain name: this list itself
  KivObjects* walk = startList(fromRoot);
  char const* p = path;
  while (p < dot) {
    char const* end = std::strchr(p, '.');
    // An empty part, as in ".x" or "a..x", makes the path invalid.
    if (end == p) return nullptr;
    KivString part(p, int(end - p));
    KivObjectValue* o = walk->atObj(part.c_str(), false);
    if (!o || o->type != 'F') return nullptr;
    walk = static_cast<FolderValue*>(o)->objects;
    p = end + 1;
  }
  if (!*p) return nullptr;
  return walk->atObj(p, false);
}

// Finds the list that should hold the last part of a path and makes the folders missing on the
// way: "a.b.x" leaves b's list in list and "x" in last. The last part itself is neither looked up
// nor created. On failure both outputs stay unset, and folders already made remain.
bool KivObjects::create_folders(char const* path, KivString& last, KivObjects*& list, bool fromRoot) {
  char const* dot = std::strrchr(path, '.');
  if (!dot) {
    list = this;
    last = path;
    return true;
  }
  KivObjects* walk = startList(fromRoot);
  ObjectSession* s = shell();
  // Follows walk one level up, since a new folder is given its parent when it is made.
  FolderValue* parent = s ? (fromRoot ? s->rootFolder : s->currentFolder) : nullptr;
  char const* p = path;
  while (p < dot) {
    char const* end = std::strchr(p, '.');
    KivString part(p, int(end - p));
    KivObjectValue* o = part.empty() ? nullptr : walk->atObj(part.c_str(), false);
    if (!o && !part.empty()) {
      auto* made = new FolderValue(part.c_str(), parent, false);
      walk->Insert(made);
      holdForSession(made);  // folders of paths live as long as the session
      made->listed = true;
      o = made;
    }
    // Reached with an empty part, or when a name on the way belongs to something other than a
    // folder.
    if (!o || o->type != 'F') {
      kiv_wrer("assertion failed: 'folder creation'\n");
      return false;
    }
    parent = static_cast<FolderValue*>(o);
    walk = parent->objects;
    p = end + 1;
  }
  last = dot + 1;
  list = walk;
  return true;
}

namespace {

// Cuts a path at dots the way strtok does: no empty parts.
int pathParts(char const* path, KivString* parts, int max) {
  // Returns how many parts there are, even beyond max, but stores just the first max. Called with
  // null it merely counts, which atVar uses to size its array. "a..b." has two parts.
  int n = 0;
  char const* p = path;
  while (*p) {
    while (*p == '.') ++p;
    if (!*p) break;
    char const* end = p;
    while (*end && *end != '.') ++end;
    if (parts && n < max) parts[n] = KivString(p, int(end - p));
    ++n;
    p = end;
  }
  return n;
}

// One member step of a walk, with the reference the container added given
// back: the result is borrowed from its container.
Value* borrowedMember(Value* from, KivString const& part, Interpreter* in) {
  Value* key = textValue(part);
  if (!key) return nullptr;
  // The key is held during At and released afterwards, so that a reference taken and dropped
  // inside At cannot free it too early.
  key->incRef();
  Value* r = from->At(key, in);
  key->release();
  if (r) --r->refcount;
  return r;
}

}  // namespace

Value* KivObjects::atVar(char const* path) {
  Value* object = nullptr;
  int n = 0;
  return atVar(path, object, n, nullptr);
}

// Walks from an entry of this list through members: for "p.a.b" object becomes the entry p, names
// gets "a" and "b", and n is 2. The array names needs room for one less than the number of parts.
// The result is borrowed.
Value* KivObjects::atVar(char const* path, Value*& object, int& n, KivString* names) {
  object = nullptr;
  n = 0;
  int total = pathParts(path, nullptr, 0);
  if (total == 0) return nullptr;
  std::vector<KivString> parts(static_cast<size_t>(total));
  pathParts(path, parts.data(), total);
  KivObjectValue* o = atObj(parts[0].c_str(), false);
  object = o;
  // A null object tells the caller that the first name is unknown. When a later member is missing,
  // object stays set and n counts the step that failed.
  if (!o) return nullptr;
  Value* cur = o->getValue(nullptr);
  ObjectSession* s = shell();
  Interpreter* in = s ? s->interpreter : Current_Interpreter;
  for (int i = 1; i < total && cur; ++i) {
    if (names) names[n] = parts[size_t(i)];
    ++n;
    cur = borrowedMember(cur, parts[size_t(i)], in);
  }
  return cur;
}

// Here the names come already cut. k < 0 asks for the entry itself and k == 0 gives null. For k >
// 0 the result carries the reference added by At, which the caller must release, unlike the path
// overload, whose result is borrowed.
Value* KivObjects::atVar(char const* n, int k, KivString* names) {
  if (k == 0) return nullptr;
  KivObjectValue* o = atObj(n, false);
  if (!o) return nullptr;
  if (k < 0) return o;
  ObjectSession* s = shell();
  Interpreter* in = s ? s->interpreter : Current_Interpreter;
  Value* cur = o;
  for (int i = 0; i < k && cur; ++i) {
    Value* key = textValue(names[i]);
    Value* next = nullptr;
    if (key) {
      key->incRef();
      next = cur->At(key, in);
      key->release();
    }
    // Values between the steps carry a reference from At and are given back; the entry o came from
    // atObj without one and must not be released.
    if (cur != o) cur->release();
    cur = next;
  }
  return cur;
}

KivString getVarName(char const* path) {
  int n = int(std::strlen(path));
  // The search stops at index 1, so a dot in first place does not count: "a.b" gives "b", but ".x"
  // stays ".x".
  for (int i = n - 1; i >= 1; --i)
    if (path[i] == '.') return KivString(path + i + 1);
  return KivString(path);
}

// Adds a new entry without looking for an existing one of that name; getAddVariable does look
// first.
GlobalVariableValue* KivObjects::addVariable(char const* n, Interpreter* in, Value* v) {
  if (!v) v = voidOf(in ? in : Current_Interpreter, shell());
  auto* g = new GlobalVariableValue(n, v, VF_DEFAULT);
  Insert(g);
  return g;
}

KivObjectValue* KivObjects::getAddVariable(char const* n) {
  if (KivObjectValue* o = atObj(n, false)) return o;
  // A new variable starts with a value object of its own, not with the interpreter's shared void.
  auto* g = new GlobalVariableValue(n, new Value(VF_DEFAULT), VF_DEFAULT);
  Insert(g);
  return g;
}

// Assigns to the variable at a path, making folders and variable as needed. Null comes back for a
// bad path, an operator text, a name held by something other than a variable, or a refused
// assignment; in the last case a newly made variable stays in the list.
KivObjectValue* KivObjects::addUpdateVariable(Interpreter* in, char const* path, Value* v, bool,
                                              bool force, bool fromRoot) {
  KivString last;
  KivObjects* list = nullptr;
  if (!create_folders(path, last, list, fromRoot)) return nullptr;
  if (isOpText(last.c_str())) {
    kiv_wrer(busyMessage().c_str(), path);
    return nullptr;
  }
  KivObjectValue* o = list->atObj(last.c_str(), false);
  if (!o) o = list->getAddVariable(last.c_str());
  if (!isVariable(o)) {
    kiv_wrer(busyMessage().c_str(), path);
    return nullptr;
  }
  uint32_t saved = o->flags;
  // With force the default flags apply for this one assignment, and the saved ones return
  // afterwards whether or not it succeeded, so a protected variable stays protected.
  if (force) o->flags = VF_DEFAULT;
  int ok = o->setValue(v, in);
  if (force) o->flags = saved;
  return ok ? o : nullptr;
}

KivObjectValue* KivObjects::addUpdateVariableLocal(Interpreter* in, char const* path, Value* v,
                                                   bool unused, bool force, bool fromRoot) {
  Interpreter* run = in ? in : Current_Interpreter;
  if (run) {
    // Locals are looked up by the last part alone: with a running function that has a local x, the
    // path "a.x" assigns that local and the folder a is not consulted.
    KivString last = getVarName(path);
    Value* local = run->getLocalValue(last.c_str(), true, true);
    if (local) return local->setValue(v, in) ? static_cast<KivObjectValue*>(local) : nullptr;
  }
  return addUpdateVariable(in, path, v, unused, force, fromRoot);
}

Value* KivObjects::getVariable(char const* path, Interpreter* in) {
  Interpreter* run = in ? in : Current_Interpreter;
  if (run) {
    KivString last = getVarName(path);
    if (Value* local = run->getLocalValue(last.c_str(), true, false)) return local;
  }
  // The whole path is looked up as one name here, without walking folders. An object that is no
  // variable counts as not found.
  KivObjectValue* o = atObj(path, false);
  return isVariable(o) ? o : nullptr;
}

// Tells whether a name may be defined. A variable without a declared type gives way and is taken
// out of the list; other objects and typed variables keep the name.
bool KivObjects::checkObject(char const* n) {
  KivObjectValue* o = atObj(n, false);
  if (!o) return true;
  if (isVariable(o) && static_cast<VariableValue*>(o)->declaredVType == 0) {
    // Copied because n may point into the name of the entry about to go.
    KivString keep(n);
    removeFromList(keep.c_str());
    return true;
  }
  return false;
}

// Tries the class's prefix with 1, 2, 3 and so on and takes the first free name: with prefix "m"
// and m1 and m2 present it gives "m3". An unknown class gives an empty name.
KivString KivObjects::getDefObjName(VType code) {
  ClassValue* c = classAt(shell(), code);
  if (!c) return KivString("");
  for (int i = 1;; ++i) {
    KivString text = KivString(c->prefix) + itoa(i);
    if (!atObj(text.c_str(), false)) return text;
  }
}

// Keeps a value alive as long as the root list, whose destructor releases what is collected in
// held.
void KivObjects::holdForSession(Value* v) {
  v->incRef();
  ObjectSession* s = shell();
  IndexedKivObjects* root = s ? s->rootList : nullptr;
  if (!root) return;  // no session to give it back: it stays
  if (!root->held) root->held = new TCollection(10, 0);
  root->held->Insert(v);
}

// ---------------------------------------------------------------------------
// IndexedKivObjects

IndexedKivObjects::IndexedKivObjects(ObjectSession* s)
    : KivObjects(s, false), folder(nullptr), links(new TCollection(10, 0)), held(nullptr) {
  ObjectSession* sh = shell();
  folder = sh ? sh->rootFolder : nullptr;
}

IndexedKivObjects::IndexedKivObjects(ObjectSession* s, FolderValue* f)
    : KivObjects(s, false), folder(f), links(new TCollection(10, 0)), held(nullptr) {}

IndexedKivObjects::~IndexedKivObjects() {
  // Modules go last: other objects may still use their code.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < count; ++i) {
      auto* o = static_cast<Value*>(items[i]);
      // The first pass takes everything except type 'u', the second the 'u' entries left over.
      // Slots are cleared before the release, so the second pass skips what is gone.
      if (!o || (o->type == 'u') != (pass == 1)) continue;
      items[i] = nullptr;
      o->release();
    }
  // The entries are released already; with a count of 0 the base class finds nothing to free a
  // second time.
  count = 0;
  delete links;
  if (held) {
    for (int i = 0; i < held->count; ++i) static_cast<Value*>(held->items[i])->release();
    delete held;
  }
}

// Stores the object, then enters its name in the index. 1 means both worked, 0 that it is stored
// and held but the index did not take it, and -1 that it was not stored at all.
int IndexedKivObjects::Insert(void* item) {
  auto* o = static_cast<KivObjectValue*>(item);
  int position = KivObjects::Insert(item);
  if (position < 0) return -1;
  o->ownerList = this;
  // Whatever bits the mark has are off after this, even those the object brought along. With a
  // mark of 0, as makeRegistry leaves it, the flags stay untouched.
  o->flags &= ~uint32_t(session ? session->insertMark : 0);
  o->folder = folder;
  bool entered = index.Insert(o, position);
  if (o->hasPlurals() & 1) {
    // The plural is a second entry that leads to the same object. It goes into the items through
    // TCollection directly, since this Insert would index it again; if the index refuses it, it is
    // released at once.
    auto* plural = new PluralValue(o);
    if (index.Insert(plural, -1)) {
      plural->ownerList = this;
      plural->folder = folder;
      // Held like every object of the list: instructions may hold it too.
      plural->incRef();
      TCollection::Insert(plural);
    } else {
      plural->release();
    }
  }
  // The class hears of a new object only when its name was entered, and not for '%' variables or
  // untyped entries.
  if (entered && o->type != 0 && o->type != '%') {
    if (ClassValue* c = classAt(shell(), valueType(o))) c->InsertObj(o, Current_Interpreter);
  }
  return entered ? 1 : 0;
}

// Takes the name out of the index and leaves the object in items with its reference, which the
// destructor gives back. Positions of other items therefore do not shift, and instructions holding
// the object stay valid.
void IndexedKivObjects::Delete(int i) {
  KivObjectValue* o = atObj(i);
  if (!o) return;
  KivObjectValue* indexed = nullptr;
  int position = 0;
  // The index may already lead to a newer object of the same name, whose entry must stay; hence
  // the comparison with o.
  if (index.Search(o->name.c_str(), indexed, position) && indexed == o) index.Delete(o->name.c_str());
}

KivObjectValue* IndexedKivObjects::atObj(int i) { return KivObjects::atObj(i); }

// With upward set, the parent folders are searched from the nearest outwards, so an inner object
// hides an outer one of the same name.
KivObjectValue* IndexedKivObjects::atObj(char const* n, bool upward) {
  KivObjectValue* o = nullptr;
  int position = 0;
  if (index.Search(n, o, position)) return o;
  if (!upward) return nullptr;
  for (FolderValue* f = folder ? folder->parent : nullptr; f; f = f->parent)
    if (f->objects && f->objects->index.Search(n, o, position)) return o;
  return nullptr;
}

void IndexedKivObjects::Delete(char* n) {
  KivObjectValue* o = nullptr;
  int position = 0;
  if (index.Search(n, o, position)) index.Delete(n);
}

// The variable remembers its position in links, and setLink and restoreLink later exchange the
// pointer at that position. No reference is taken here.
int IndexedKivObjects::storeLink(VariableValue* variable) {
  int slot = links->Insert(variable);
  variable->linkIndex = slot;
  return slot;
}

VariableValue* IndexedKivObjects::linkAt(int slot) const {
  return slot >= 0 && slot < links->count ? static_cast<VariableValue*>(links->items[slot]) : nullptr;
}

void IndexedKivObjects::setLinkAt(int slot, VariableValue* variable) {
  if (slot >= 0 && slot < links->count) links->items[slot] = variable;
}

int IndexedKivObjects::add_define(KivString const& n, KivString const& text) {
  return Insert(new AliasValue(n, text, VF_DEFAULT));
}

// ---------------------------------------------------------------------------
// Listing and filters

bool contains(int count, KivObjectValue** objects, KivObjectValue* object) {
  // No array or a count of 0 means no restriction, while a negative count lets nothing through.
  if (!objects || count == 0) return true;
  if (count < 0) return false;
  for (int i = 0; i < count; ++i)
    if (objects[i] == object) {
      // A match is struck out, so an object is accepted once per entry of the array. This changes
      // the caller's array, which therefore cannot serve for a second filter.
      objects[i] = nullptr;
      return true;
    }
  return false;
}

// The filter shared by lists and selections. The type test uses the value held, so a variable
// holding a string passes as a string. Without a type set nothing passes; an empty pattern lets
// every name through.
bool check_node(KivObjectValue*& object, void* data) {
  auto* fd = static_cast<FilterData*>(data);
  if (!object) return false;
  if (Current_ObjectSession && object == Current_ObjectSession->emptyObject) return false;
  if (!object->showInList() && !fd->all) return false;
  if (!contains(fd->count, fd->objects, object)) return false;
  Value* v = object->getValue(nullptr);
  VType code = v ? v->getType(0) : 0;
  if (!fd->types || !fd->types->intAt(code, 1)) return false;
  if (fd->pattern && *fd->pattern && !check_wldcard(object->name.c_str(), fd->pattern)) return false;
  return !object->isPlural();
}

// The walk hands over the FilterData, and the collection to fill is its userData.
bool add_node(char const* const&, KivObjectValue*& object, void* data) {
  auto* fd = static_cast<FilterData*>(data);
  static_cast<TCollection*>(fd->userData)->Insert(object);
  return true;
}

namespace {

std::string formatted(char const* format, ...) {
  va_list args;
  va_start(args, format);
  // A va_list can be read once, and the text is formatted twice: first to learn its length, then
  // to write it.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  // The extra byte is the terminator, which lands on the string's own. An error or an empty text
  // leaves out empty.
  if (n > 0) std::vsnprintf(&out[0], size_t(n) + 1, format, again);
  va_end(again);
  return out;
}

// Cut to `width` bytes: the first width-3 followed by " ..".
std::string cutText(std::string text, size_t width) {
  // With a width of 40, a text of 41 bytes becomes 37 bytes plus " ..", again 40. The width must
  // be at least 3, or the subtraction wraps round.
  if (text.size() > width) text = text.substr(0, width - 3) + " ..";
  return text;
}

// One mark each for the bits 1, 4 and 8: flags of 5 give "xx-".
std::string permissions(uint32_t flags) {
  std::string p;
  p += (flags & 1) ? 'x' : '-';
  p += (flags & 4) ? 'x' : '-';
  p += (flags & 8) ? 'x' : '-';
  return p;
}

// The names of the root list's objects of one class, for a class line.
std::string instanceNames(VType code, int& n) {
  // n counts all objects of the class, even those whose names are cut from the text.
  std::string names;
  n = 0;
  IndexedKivObjects* root = Current_ObjectSession ? Current_ObjectSession->rootList : nullptr;
  for (int i = 0; root && i < root->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(root->items[i]);
    if (!o || valueType(o) != code) continue;
    ++n;
    names += o->name.c_str();
    names += ' ';
  }
  names = cutText(names, 40);
  if (!names.empty()) {
    names.insert(names.begin(), '"');
    // An uncut list ends in a blank, which becomes the closing quote: "a b " turns into the quoted
    // text a b. A cut one ends in ".." and gets the quote appended.
    if (names.back() == ' ')
      names.back() = '"';
    else
      names += '"';
  }
  return names;
}

// Chooses one of three layouts: values asking for extra columns show size and permissions, class
// entries their instance count and names, and everything else a longer text of up to 60 bytes.
std::string listingLine(KivObjectValue* object) {
  Value* v = object->getValue(nullptr);
  char const* current = object->isCurrent() ? "*" : "";
  char const* name = object->name.c_str();
  if (v && v->showExtraInList()) {
    std::string text = cutText(v->asShortString(nullptr).c_str(), 40);
    return formatted("%-15s %5d %3s %-40s %1s", name, v->size(0, -1),
                     permissions(object->flags).c_str(), text.c_str(), current);
  }
  if (object->type == 'x') {
    auto* c = static_cast<ClassValue*>(object);
    VType code = c->code;
    int n = 0;
    std::string names = instanceNames(code, n);
    std::string kind = "\"";
    // Codes above 122, the letter z, are shown as 'U'; the others are printed as their own
    // character.
    kind += code > 122 ? 'U' : char(code);
    if (c->prefix[0]) {
      kind += ' ';
      kind += c->prefix;
    }
    kind += '"';
    return formatted("%-15s %5d %-10s %-40s %1s", name, n, kind.c_str(), names.c_str(), current);
  }
  // The temporary string behind c_str() lives until the end of this statement, and cutText has its
  // own copy by then.
  std::string text = cutText(v ? v->asShortString(nullptr).c_str() : "", 60);
  return formatted("%-15s%-60s%1s", name, text.c_str(), current);
}

}  // namespace

bool print_node(char const* const&, KivObjectValue*& object, void*) {
  if (!object->showInList()) return true;
  Value* v = object->getValue(nullptr);
  if (!(v && v->showExtraInList()) && object->type == 'x' && object->name == "class") return true;
  std::string line = listingLine(object) + "\n";
  kivout.write(line.data(), int(line.size()));
  // False ends the walk once the reader has quit the paged output.
  return !(kivout.moreOn && kivout.moreQuit);
}

// Applies the same filter to the session's locals. The callback gets the FilterData as its data,
// just as in the index walk. The collection from LocalList is deleted here.
void IndexedKivObjects::local_filter(NodeFunction f, void*, FilterData* fd) {
  ObjectSession* s = shell();
  if (!s) return;
  TCollection* locals = s->LocalList();
  if (!locals) return;
  for (int i = 0; i < locals->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(locals->items[i]);
    if (check_node(o, fd)) {
      char const* n = o->name.c_str();
      f(n, o, fd);
    }
  }
  delete locals;
}

void IndexedKivObjects::list(KivBitSet& types, char const* pattern, KivObjectValue** objects, int n) {
  FilterData fd{&types, pattern, objects, n, Current_Interpreter, nullptr, false};
  if (!index.isEmpty()) index.LeftRightWalk(print_node, check_node, &fd, index.root());
  local_filter(print_node, nullptr, &fd);
}

// Returns a new collection that the caller must delete, as delete_list does.
TCollection* IndexedKivObjects::filter(KivBitSet& types, char const* pattern,
                                       KivObjectValue** objects, int n, bool, bool locals, bool all) {
  auto* out = new TCollection(100, 100);
  FilterData fd{&types, pattern, objects, n, Current_Interpreter, out, all};
  if (!index.isEmpty()) index.LeftRightWalk(add_node, check_node, &fd, index.root());
  if (locals) local_filter(add_node, out, &fd);
  return out;
}

bool IndexedKivObjects::filter(NodeFunction f, void* data, KivBitSet& types, char* pattern,
                               KivObjectValue** objects, int n, bool, bool locals, bool all) {
  FilterData fd{&types, pattern, objects, n, Current_Interpreter, data, all};
  // An empty index answers false without a walk; the locals are visited in either case when asked
  // for.
  bool done = !index.isEmpty() && index.LeftRightWalk(f, check_node, &fd, index.root());
  if (locals) local_filter(f, data, &fd);
  return done;
}

void IndexedKivObjects::delete_list(KivBitSet& types, char const* pattern, KivObjectValue** objects,
                                    int n, Interpreter* in, bool hint) {
  // Without types, pattern or objects the call would match everything, so it deletes nothing
  // instead.
  if (types.is_clear() && (!pattern || !*pattern) && n == 0) return;
  // The selection is collected first because remove changes the index that filter walks.
  TCollection* selection = filter(types, pattern, objects, n, false, false, false);
  int removed = 0;
  for (int i = 0; i < selection->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(selection->items[i]);
    // A copy, since the name is still needed for the warning after remove may have freed the
    // object.
    KivString objectName = o->name;
    if (valueType(o) == 0) {
      warn("skipping wrong argument '%s'\n", objectName.c_str());
      continue;
    }
    if (remove(objectName.c_str(), in, 1))
      ++removed;
    else
      warn("permission denied for '%s'\n", objectName.c_str());
  }
  // The summary is for deleting by class: exactly one type chosen and no list of objects. The loop
  // then finds that one code.
  if (n == 0 && types.weight() == 1) {
    VType code = -1;
    for (int c = 0; c < types.size() && code < 0; ++c)
      if (types.intAt(c, 1)) code = c;
    ClassValue* c = classAt(shell(), code);
    if (c) {
      wrin("%d instances of class '%s' deleted.\n", removed, c->name.c_str());
      if (hint) wrin("To delete the class itself, use 'delete class %s'\n", c->name.c_str());
    }
  }
  delete selection;
}

// ---------------------------------------------------------------------------
// The session's registry

void makeRegistry(ObjectSession* shell) {
  // While the mark is set, Insert of an indexed list takes these bits from whatever is inserted;
  // the reset to 0 at the end stops that.
  shell->insertMark = VF_DEFAULT;
  shell->rootList = new IndexedKivObjects(shell);
  shell->rootFolder = new FolderValue("", shell->rootList, shell->rootList);
  shell->rootFolder->incRef();
  // The list was constructed before its root folder existed, so the link back is set here.
  shell->rootList->folder = shell->rootFolder;
  // Borrowed: the session's reference is the one taken for rootFolder, and freeRegistry merely
  // clears this pointer.
  shell->currentFolder = shell->rootFolder;
  shell->emptyObject = new KivObjectValue(KivString(""), 0);
  shell->emptyObject->incRef();
  shell->insertMark = 0;
}

namespace {

// Folders hold their parents: the links are dropped first so that the
// lists can free every folder.
void dropParentLinks(IndexedKivObjects* list) {
  for (int i = 0; list && i < list->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(list->items[i]);
    if (!o || o->type != 'F') continue;
    auto* f = static_cast<FolderValue*>(o);
    // A folder whose link is already dropped is skipped, so one that is met twice loses just a
    // single reference.
    if (!f->parent) continue;
    --f->parent->refcount;  // the parent is still held by its own holder
    f->parent = nullptr;
    // The comparison keeps the walk from entering the list it is already in.
    if (f->objects != list) dropParentLinks(f->objects);
  }
}

}  // namespace

void freeRegistry(ObjectSession* shell) {
  FolderValue* root = shell->rootFolder;
  IndexedKivObjects* list = shell->rootList;
  // List and root folder point at each other. The list is deleted directly below, so the folder
  // must let go of it first.
  if (root && root->objects == list) root->objects = nullptr;
  dropParentLinks(list);
  delete list;
  shell->rootList = nullptr;
  shell->currentFolder = nullptr;
  shell->rootFolder = nullptr;
  // The root folder is released after the list, whose objects carry it in their folder field.
  releaseValue(root);
  releaseValue(shell->emptyObject);
  shell->emptyObject = nullptr;
}

// ---------------------------------------------------------------------------
// Small services kept with the registry

// A seed past 32 bits has no place in the generator's seed: the change is
// refused with "integer overflow" rather than the seed cut.
Value* InitRandomSeedOnChange(int argc, Value** argv, Interpreter*) {
  // Works as a change handler: argv[0] is the variable and argv[1] the value it would take, as
  // askHandler passes them. False refuses the change, and null lets it through because this
  // handler is native.
  Value* seed = argc > 1 ? argv[1] : nullptr;
  int32_t n = 0;
  if (isIntType(seed) && !int32Checked(seed, n)) return sharedLogical(false);
  __InitRandomSeed__ = true;
  return nullptr;
}
