// Named objects and variables: fields, copies, assignment and packets. The
// registry-facing operations of KivObjectValue live with the registry.
#include "values/variablevalues.h"

#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/kivregex.h"
#include "values/interpreterstate.h"
#include "values/valuesession.h"
#include "values/intvalues.h"
#include "values/packets.h"

namespace {

// Lets callers pass null to mean the running interpreter; the result is still null when none is
// running.
Interpreter* orCurrent(Interpreter* in) { return in ? in : Current_Interpreter; }

}  // namespace

// ---------------------------------------------------------------------------
// KivObjectValue: life and copies

KivObjectValue::KivObjectValue(KivString const& n, VType t, unsigned int f)
    : Value(t, f),
      name(n),
      folder(nullptr),
      ownerList(nullptr),
      header(nullptr),
      prevInstance(nullptr),
      nextInstance(nullptr),
      classMethod(false),
      options(nullptr),
      changeHandler(nullptr),
      itemChangeHandler(nullptr) {}

// Gives back just the four counted references. folder, ownerList and the chain neighbours are
// borrowed, so they are not released here, and this destructor does not take the object out of its
// list or chain.
KivObjectValue::~KivObjectValue() {
  releaseValue(header);
  releaseValue(options);
  releaseValue(changeHandler);
  releaseValue(itemChangeHandler);
}

// The copy is the object itself with one more reference: a change made through it shows in the
// original, and the reference has to be given back.
Value* KivObjectValue::makeCopy() { return incRef(); }

KivString KivObjectValue::asString(char const*, char const*) { return name; }

bool KivObjectValue::showInList() { return true; }

Value* KivObjectValue::headerAt(Value* index) {
  return header ? header->At(index, Current_Interpreter) : nullptr;
}

int KivObjectValue::headerSetAt(Value* index, Value* v) {
  if (!header) {
    header = newCollectionValue(VF_DEFAULT);
    if (!header) return 0;
    // The object's own reference to the new collection, given back by the destructor.
    header->incRef();
  }
  return header->setIndValue(index, v, Current_Interpreter);
}

// ---------------------------------------------------------------------------
// VariableValue

VariableValue::VariableValue(KivString const& n, VType t, unsigned int f)
    : KivObjectValue(n, t, f), linkIndex(-1), linked(nullptr), knownVType(0), declaredVType(0) {}

char const* VariableValue::declaredType() {
  KivObjectValue* c = registeredClass(declaredVType);
  return c ? c->name.c_str() : "";
}

// A variable answers with the type of what it holds, not with its own '&' or '%'; 0 means it holds
// nothing. A local is looked up in the running interpreter, since no other is passed.
VType VariableValue::getType(int level) {
  Value* v = getValue(nullptr);
  return v ? v->getType(level) : 0;
}

KivString VariableValue::FullType() {
  Value* v = getValue(nullptr);
  return v ? v->FullType() : KivString("");
}

Value* VariableValue::resolve_pointer(Interpreter* in) {
  Value* v = heldValue(in);
  return v ? v->resolve_pointer(in) : nullptr;
}

// The held value is asked without handlers, so the two handler keys come from this variable alone
// and are appended once. A variable without a value, or a value that gives no names, still yields
// an empty array to append to.
Value* VariableValue::Name(char const* pattern, bool withHandlers, Interpreter*) {
  Value* held = getValue(nullptr);
  Value* names = held ? held->Name(pattern, false, nullptr) : nullptr;
  if (!names) names = newSarrayValue(nullptr, 0);
  if (!names || !withHandlers) return names;
  for (char const* key : {"onChange", "onItemChange"}) {
    // A null or empty pattern lets both keys through.
    if (pattern && *pattern && !check_wldcard(key, pattern)) continue;
    Value* s = newStringValue(KivString(key));
    // A string the array did not take has no other owner and is released here.
    if (s && names->Insert(s, "", -1, false) < 0) s->release();
  }
  return names;
}

// Shared body of the compound assignments. If a and b hold one value with refcount 2, a += 1 first
// gives a its own copy, so b keeps the old value; only then does the operator run.
Value* VariableValue::compound(Value* (Value::*op)(Value*, Interpreter*), Value* v,
                               Interpreter* in) {
  unlink(in);
  if (sigQuit) return nullptr;  // the copy may have stopped: the shared value stays as it is
  // Read after unlink, which may have put a different object in the variable.
  Value* held = heldValue(in);
  if (!held) return nullptr;
  Value* r = (held->*op)(v, in);
  // An operator that worked in place returns the held value and there is nothing to store. A new
  // object goes through setValue, so the declared type, the class chain and the reference counts
  // are handled as in a plain assignment.
  if (r && r != held) setValue(r, in);
  return r;
}

Value* VariableValue::convertToDeclared(Value* w, Value* held, Interpreter* in) {
  if (flags & VF_ANY_TYPE) return w;
  // A value of the type already held passes without a look at the declared type, so repeated
  // assignments of one type skip the search for a converter.
  if (!declaredVType || (held && w->type == held->type)) return w;
  if (w->type == declaredVType || w->type == '0') return w;
  ConvertFunction convert = findConvertFunction(w->type, declaredVType);
  Value* converted = convert ? convert(w, declaredVType, in) : nullptr;
  // A result of type '0' counts as a failed conversion. It is released only when nobody holds it,
  // because a converter may return an object that is counted elsewhere.
  if (converted && converted->type == '0') {
    if (converted != w && converted->refcount == 0) converted->release();
    converted = nullptr;
  }
  return converted;
}

// Only string keys are offered to the named object's own setIndValue. True means the key was
// consumed there, and the caller must not pass it on to the held value.
bool VariableValue::acceptsHandlerKey(Value* index, Value* v, Interpreter* in) {
  return index && index->type == 's' && KivObjectValue::setIndValue(index, v, in);
}

// ---------------------------------------------------------------------------
// GlobalVariableValue

GlobalVariableValue::GlobalVariableValue(KivString const& n, Value* v, unsigned int f)
    : VariableValue(n, '&', f), value(nullptr) {
  holdFrom(v);
}

GlobalVariableValue::GlobalVariableValue(char const* n, Value* v, unsigned int f)
    : VariableValue(KivString(n), '&', f), value(nullptr) {
  holdFrom(v);
}

GlobalVariableValue::GlobalVariableValue(unsigned int f) : VariableValue(KivString(), '&', f), value(nullptr) {}

GlobalVariableValue::~GlobalVariableValue() { releaseValue(value); }

// Takes one reference and copies the value's flags to the variable, except the two that describe
// the value itself. Without a value the variable stays empty and its flags are unchanged.
void GlobalVariableValue::holdFrom(Value* v) {
  if (!v) return;
  value = v->incRef();
  flags |= v->flags & ~uint32_t(VF_COLLECTION | VF_SHARED_CONSTANT);
}

Value* GlobalVariableValue::getValue(Interpreter*) { return value; }

// Replaces the held value in a fixed order: find the real value, detach it from a table, assign
// through or convert, update the class chain, then swap the references. Returns 0 before the swap
// when there is nothing to store or the conversion fails, and the old value then stays.
int GlobalVariableValue::setValue(Value* v, Interpreter* in) {
  if (!v) return 0;
  in = orCurrent(in);
  Value* w = v;
  // A value that stands for another is replaced by the one it stands for; without one the
  // assignment is refused.
  if (v->flags & VF_STANDS_FOR) {
    w = v->getValue(nullptr);
    if (!w) return 0;
  }
  if ((v->flags & VF_COLLECTION) && v->OfTable()) {
    detachFromTable(v);
    w = v;
  }
  // With the mark set, a value of another type is written into the held value, which stays in
  // place. A value of the same type replaces it as usual.
  if ((flags & VF_ASSIGN_THROUGH) && value && value->type != v->type)
    return value->setValue(w, nullptr);
  Value* converted = convertToDeclared(w, value, in);
  if (!converted) return 0;
  w = converted;

  if (value && w->type == value->type) {
    // The type is unchanged, so the variable stays in its chain and only becomes the current
    // object of that type. The range test is needed because the type code is used as the array
    // index.
    if (in && w->type >= 0 && w->type < MAX_CLASSES) in->currentObjects[w->type] = this;
  } else {
    // Must run while the old value is still held, since its type tells which chain to leave.
    changeClassChain(value, w, in);
  }
  // Held first: w may be the value already held.
  w->incRef();
  // For x = x with a count of 1 the count goes 1, 2, 1; releasing first would take it to 0 while
  // it is still needed.
  releaseValue(value);
  value = w;
  // The variable takes the assign-through mark from the new value, so it follows the latest
  // assignment. A value of type 'y' leaves the variable's mark as it was.
  if (w->type != 'y') flags = (flags & ~uint32_t(VF_ASSIGN_THROUGH)) | (w->flags & VF_ASSIGN_THROUGH);
  w->flags &= ~uint32_t(VF_SHARED_IN_PLACE);
  return 1;
}

namespace {

// Gives the holder of `slot` a private copy of a shared value. A named
// object (a function, a folder) copies as itself with one reference added,
// which goes again here: it stays shared.
void unshareSlot(Value*& slot, Interpreter* in, bool fast) {
  Value* held = slot;
  // A count below 2 means this slot is the only holder. The other two tests exempt values that
  // must stay shared and extra references that do not count as sharing.
  if (!held || held->refcount < 2 || neverUnshared(held) || !sharedBeyondLoops(held, in)) return;
  Value* copy = held->makePrivateCopy(in, fast);
  if (!copy) return;  // stopped by the interrupt: the callers change nothing
  if (copy == held) {
    held->release();
    return;
  }
  // With held at 2 and a fresh copy at 0, the copy ends at 1 and held at 1 for its other holder.
  // The count was at least 2, so this release cannot destroy held.
  copy->incRef();
  held->release();
  slot = copy;
}

}  // namespace

void GlobalVariableValue::unlink(Interpreter* in) { unshareSlot(value, in, true); }

void GlobalVariableValue::Unlink(Interpreter* in) { unlink(in); }

// The nine operators differ only in the member pointer given to compound. The call through it is
// virtual, so the held value's own type decides what is done.
Value* GlobalVariableValue::addAssign(Value* v, Interpreter* in) { return compound(&Value::addAssign, v, in); }
Value* GlobalVariableValue::subAssign(Value* v, Interpreter* in) { return compound(&Value::subAssign, v, in); }
Value* GlobalVariableValue::mulAssign(Value* v, Interpreter* in) { return compound(&Value::mulAssign, v, in); }
Value* GlobalVariableValue::divAssign(Value* v, Interpreter* in) { return compound(&Value::divAssign, v, in); }
Value* GlobalVariableValue::andAssign(Value* v, Interpreter* in) { return compound(&Value::andAssign, v, in); }
Value* GlobalVariableValue::orAssign(Value* v, Interpreter* in) { return compound(&Value::orAssign, v, in); }
Value* GlobalVariableValue::matchAssign(Value* v, Interpreter* in) { return compound(&Value::matchAssign, v, in); }
Value* GlobalVariableValue::bit_andAssign(Value* v, Interpreter* in) { return compound(&Value::bit_andAssign, v, in); }
Value* GlobalVariableValue::bit_orAssign(Value* v, Interpreter* in) { return compound(&Value::bit_orAssign, v, in); }

// Follows the steps of compound, which cannot be used here because its operator type has no room
// for the extra arguments.
Value* GlobalVariableValue::appendAssign(Value* v, bool flag, Interpreter* in) {
  unlink(in);
  if (!value) return nullptr;
  Value* r = value->appendAssign(v, flag, in);
  if (r && r != value) setValue(r, in);
  return r;
}

Value* GlobalVariableValue::appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) {
  unlink(in);
  if (!value) return nullptr;
  Value* r = value->appendAssignCol(v, name, format, in);
  if (r && r != value) setValue(r, in);
  return r;
}

// Returns the variable and not the number, so the result still refers to the variable after the
// held object was replaced. Null means there was no value or it could not be incremented.
Value* GlobalVariableValue::inc(Interpreter* in) {
  unlink(in);
  Value* r = value ? value->inc(nullptr) : nullptr;
  if (!r) return nullptr;
  if (r != value) setValue(r, in);  // grown into a big integer
  return this;
}

// Unshares even for a read, so that the element handed out comes from this variable's value and
// not from one that others still share.
Value* GlobalVariableValue::At(Value* index, Interpreter* in) {
  unlink(nullptr);
  return value ? value->At(index, in) : nullptr;
}

Value* GlobalVariableValue::At(int count, Value** indices, Interpreter* in) {
  unlink(nullptr);
  return value ? value->At(count, indices, in) : nullptr;
}

int GlobalVariableValue::SetIndValue(Value* index, Value* v, Interpreter* in) {
  unlink(nullptr);
  if (sigQuit) return 0;  // as in compound
  // Handler keys are tried before the test for a value, so a handler can be attached to a variable
  // that is still empty.
  if (acceptsHandlerKey(index, v, in)) return 1;
  if (!value) return 0;
  // A plain integer index into a collection goes straight to set_at by position; every other index
  // takes the general path of the held value.
  if (index && index->type == 'i' && index->subtype == 0 && (value->flags & VF_COLLECTION))
    return value->set_at(static_cast<IntValue*>(index)->value, v);
  return value->setIndValue(index, v, in);
}

int GlobalVariableValue::SetIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  unlink(nullptr);
  if (sigQuit) return 0;
  if (!value) return 0;
  // A held value of type 'T' gets v as it is; for other types v is first reduced to the value it
  // holds.
  Value* w = value->type == 'T' ? v : v->getValue(in);
  return value->setIndValue(count, indices, w, in);
}

Value* GlobalVariableValue::makeDeepCopy() {
  // A link value to the variable belongs here once links exist.
  return incRef();
}

KivString GlobalVariableValue::asString(char const*, char const*) {
  return value ? value->asString(nullptr, nullptr) : KivString("");
}

// Not listed while it holds nothing or a value of type code 0.
bool GlobalVariableValue::showInList() { return value && value->type != 0; }

// The 8 bytes are type (2), subtype (2) and name length (4). An empty variable named abc takes 8 +
// 3 = 11 bytes. The sum must match what get_as_packet writes, or the writer overruns its buffer.
int GlobalVariableValue::get_packet_size() {
  int n = name.length();
  return 8 + n + (value ? value->get_attlist_size() + value->get_packet_size() : 0);
}

void GlobalVariableValue::get_as_packet(char* out) {
  int n = name.length();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(n));
  std::memcpy(out + 8, name.c_str(), n);
  if (!value) return;
  // The attribute list reports its own length, which places the value's packet. With the name abc
  // and a list of 6 bytes, the list starts at 11 and the value at 17.
  int a = value->get_attlist_as_packet(out + 8 + n);
  value->get_as_packet(out + 8 + n + a);
}

// The held value is checked one level deeper, the variable's own attribute list at the given
// level; the second check runs only if the first finds no fault.
bool GlobalVariableValue::packetFault(PacketFault& fault, int level) {
  return partPacketFault(value, fault, level + 1) || attlistPacketFault(fault, level);
}

// The name, then the held value as a complete packet of its own.
bool GlobalVariableValue::from_bin_packet(PacketReader& in) {
  // Passes over type and subtype, two 16-bit fields.
  in.skip(4);
  uint32_t n = in.u32();
  // The length comes from the packet, so it is checked against the remaining bytes before it is
  // used.
  char const* bytes = in.has(n) ? in.bytes(n) : nullptr;
  if (!bytes || !in.ok()) return false;
  Value* held = value_from_packet(in, nullptr);
  if (!held) return false;
  // Nothing is changed until the name and value have both been read, so a failed read leaves the
  // variable as it was.
  name = KivString(bytes, (int)n);
  releaseValue(value);
  value = held->incRef();
  return true;
}

// ---------------------------------------------------------------------------
// LocalVariableValue

LocalVariableValue::LocalVariableValue(KivString const& n, int s, int d, unsigned int f)
    : VariableValue(n, '%', f), slot(s), depth(d) {}

LocalVariableValue::LocalVariableValue(char const* n, int s, int d, unsigned int f)
    : VariableValue(KivString(n), '%', f), slot(s), depth(d) {}

// Finds the cell anew at each call, since the same variable object refers to different cells as
// frames come and go. Null means no interpreter, no stack, no such frame or an index out of range.
Value** LocalVariableValue::slotPtr(Interpreter* in) {
  in = orCurrent(in);
  KivStack<Value*>* locals = in ? in->localStack : nullptr;
  if (!locals) return nullptr;
  int base;
  if (depth < 0) {
    base = locals->base;
  } else {
    KivStack<int>* bases = in->frameBases;
    if (!bases || depth >= bases->count) return nullptr;
    // Counts back from the newest base. With bases 0, 5, 9, depth 0 gives 9 and depth 1 gives 5,
    // so slot 2 at depth 1 is cell 7.
    base = bases->items[bases->count - 1 - depth];
  }
  int i = base + slot;
  // The limit is the stack's capacity, not its fill, so a cell that is allocated but not yet
  // filled is accepted.
  return i >= 0 && i < locals->capacity ? &locals->items[i] : nullptr;
}

Value* LocalVariableValue::getValue(Interpreter* in) {
  Value** cell = slotPtr(in);
  return cell ? *cell : nullptr;
}

// Like the global assignment, but it works on a stack cell, keeps no class chain and may copy the
// value several times on the way. Each failure return leaves the cell as it was.
int LocalVariableValue::setValue(Value* v, Interpreter* in) {
  if (!v) return 0;
  in = orCurrent(in);
  Value** cell = slotPtr(in);
  if (!cell) return 0;
  Value* held = *cell;
  if (v->flags & VF_STANDS_FOR) {
    v = v->getValue(nullptr);
    if (!v) return 0;
  }
  // Tested before any copy is made, so this return has nothing to release.
  if ((flags & VF_ASSIGN_THROUGH) && held && held->type != v->type) return held->setValue(v, nullptr);

  Value* made = nullptr;  // a value made here: released unless it is stored
  // Moves on to the next form of the value and frees the one before it if it was made here. If a
  // copy A is then converted to B, A is released and made becomes B; the caller's own v is never
  // put in made and so never released.
  auto use = [&](Value* next) {
    if (made && made != next) made->release();
    made = next == v ? made : next;
    v = next;
  };
  if (v->flags & VF_SHARED_IN_PLACE) use(v->makeCopy());
  Value* converted = convertToDeclared(v, held, in);
  if (!converted) {
    if (made) made->release();
    return 0;
  }
  use(converted);
  if ((held && (held->flags & VF_PRIVATE_ASSIGN)) || ((v->flags & VF_COLLECTION) && v->OfTable()))
    use(v->makeCopy());
  // Marks on the old value pass to the new one, so the cell behaves the same after the assignment.
  // The interpreter's voidValue is left out because it is one object used in many places.
  uint32_t marks = held && v != in->voidValue ? held->flags & (VF_PRIVATE_ASSIGN | VF_SHARED_IN_PLACE) : 0;
  // The marks let changes go to the value in place: a constant of compiled
  // code takes them as a copy of its own.
  if (marks && (v->flags & VF_SHARED_CONSTANT)) use(v->makeCopy());
  v->flags |= marks;
  // The cell already counts this value, so neither the count nor the cell changes.
  if (v == held) return 1;
  // Counted before the old value goes, because v may be an element that only the old value keeps
  // alive.
  v->incRef();
  releaseValue(held);
  *cell = v;
  flags = (flags & ~uint32_t(VF_ASSIGN_THROUGH)) | (v->flags & VF_ASSIGN_THROUGH);
  return 1;
}

void LocalVariableValue::unlink(Interpreter* in) {
  in = orCurrent(in);
  Value** cell = slotPtr(in);
  if (cell) unshareSlot(*cell, in, true);
}

void LocalVariableValue::Unlink(Interpreter* in) { unlink(in); }

// Like unlink, but with an ordinary copy in place of a fast one; the element reads and writes
// below use it.
void LocalVariableValue::unshareForAccess(Interpreter* in) {
  Value** cell = slotPtr(in);
  if (cell) unshareSlot(*cell, in, false);
}

// The interpreter is settled before the call, so that unsharing, reading and storing in compound
// all use the same one.
Value* LocalVariableValue::addAssign(Value* v, Interpreter* in) { return compound(&Value::addAssign, v, orCurrent(in)); }
Value* LocalVariableValue::subAssign(Value* v, Interpreter* in) { return compound(&Value::subAssign, v, orCurrent(in)); }
Value* LocalVariableValue::mulAssign(Value* v, Interpreter* in) { return compound(&Value::mulAssign, v, orCurrent(in)); }
Value* LocalVariableValue::divAssign(Value* v, Interpreter* in) { return compound(&Value::divAssign, v, orCurrent(in)); }
Value* LocalVariableValue::andAssign(Value* v, Interpreter* in) { return compound(&Value::andAssign, v, orCurrent(in)); }
Value* LocalVariableValue::orAssign(Value* v, Interpreter* in) { return compound(&Value::orAssign, v, orCurrent(in)); }
Value* LocalVariableValue::matchAssign(Value* v, Interpreter* in) { return compound(&Value::matchAssign, v, orCurrent(in)); }
Value* LocalVariableValue::bit_andAssign(Value* v, Interpreter* in) { return compound(&Value::bit_andAssign, v, orCurrent(in)); }
Value* LocalVariableValue::bit_orAssign(Value* v, Interpreter* in) { return compound(&Value::bit_orAssign, v, orCurrent(in)); }

Value* LocalVariableValue::appendAssign(Value* v, bool flag, Interpreter* in) {
  in = orCurrent(in);
  unlink(in);
  Value* held = getValue(in);
  if (!held) return nullptr;
  Value* r = held->appendAssign(v, flag, in);
  if (r && r != held) setValue(r, in);
  return r;
}

Value* LocalVariableValue::appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) {
  in = orCurrent(in);
  unlink(in);
  Value* held = getValue(in);
  if (!held) return nullptr;
  Value* r = held->appendAssignCol(v, name, format, in);
  if (r && r != held) setValue(r, in);
  return r;
}

// As for a global, the result is the variable itself, and a new number object is stored back into
// the cell.
Value* LocalVariableValue::inc(Interpreter* in) {
  in = orCurrent(in);
  unlink(in);
  Value* held = getValue(in);
  Value* r = held ? held->inc(in) : nullptr;
  if (!r) return nullptr;
  if (r != held) setValue(r, in);  // grown into a big integer
  return this;
}

Value* LocalVariableValue::At(Value* index, Interpreter* in) {
  unshareForAccess(in);
  Value* held = getValue(in);
  return held ? held->At(index, in) : nullptr;
}

Value* LocalVariableValue::At(int count, Value** indices, Interpreter* in) {
  unshareForAccess(in);
  Value* held = getValue(in);
  return held ? held->At(count, indices, in) : nullptr;
}

int LocalVariableValue::SetIndValue(Value* index, Value* v, Interpreter* in) {
  // Comes before the unsharing, so attaching a handler never copies the held value.
  if (acceptsHandlerKey(index, v, in)) return 1;
  unshareForAccess(in);
  if (sigQuit) return 0;  // as in compound
  Value* held = getValue(in);
  return held ? held->setIndValue(index, v, in) : 0;
}

int LocalVariableValue::SetIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  unshareForAccess(in);
  if (sigQuit) return 0;
  Value* held = getValue(in);
  return held ? held->setIndValue(count, indices, v, in) : 0;
}

// The copy names the same slot at the same depth. The held value is not copied, so both objects
// read and write one cell.
Value* LocalVariableValue::makeDeepCopy() { return new LocalVariableValue(name, slot, depth, flags); }

KivString LocalVariableValue::asString(char const*, char const*) {
  Value* held = getValue(nullptr);
  return held ? held->asString(nullptr, nullptr) : KivString("");
}

// The 12 bytes are type (2), subtype (2), name length (4) and slot (4). The held value is not
// written, as it belongs to the frame and not to the variable.
int LocalVariableValue::get_packet_size() { return 12 + name.length(); }

void LocalVariableValue::get_as_packet(char* out) {
  int n = name.length();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(n));
  std::memcpy(out + 8, name.c_str(), n);
  // The slot follows the name: for abc it lies at offset 11 and the packet is 15 bytes long.
  putLE32(out + 8 + n, uint32_t(slot));
}

bool LocalVariableValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  uint32_t n = in.u32();
  char const* bytes = in.has(n) ? in.bytes(n) : nullptr;
  int32_t s = in.i32();
  // One test covers a bad length and a missing slot number; name and slot are set only after it.
  // depth is not in the packet and keeps the value it had.
  if (!bytes || !in.ok()) return false;
  name = KivString(bytes, (int)n);
  slot = s;
  return true;
}
