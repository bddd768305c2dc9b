/*
 * Implements a null that remembers a type code, and a pointer that shares its target with other
 * holders. Arithmetic on a null yields a fresh null with the same wanted code, so that code
 * survives a chain of operations, while equality and negation answer with the shared logical
 * values. A pointer registers with its target on construction, moves that registration when it is
 * redirected, and withdraws it on destruction. Compound assignments pass through the pointer to
 * the target. Both kinds write packets that begin with four bytes of type and subtype, which their
 * readers skip.
 */
#include "values/nullvalues.h"

#include <functional>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "values/logvalues.h"
#include "values/packets.h"

// ---------------------------------------------------------------------------
// NULLValue

NULLValue::NULLValue(VType w, unsigned int f) : Value('0', f), wanted(w) {}

KivString NULLValue::Type(int) { return KivString("null"); }

// At level 0 a null made for 's' reports 's', although its type field stays '0'; one with no
// wanted code reports '0'.
VType NULLValue::getType(int level) {
  if (level != 0) return 0;
  return wanted ? wanted : '0';
}

int NULLValue::isNull(int) { return 1; }
Value* NULLValue::makeCopy() { return typedNull(wanted); }
// Tests the type field, not getType, so two nulls are equal whatever types they wanted.
Value* NULLValue::eq(Value* v) { return sharedLogical(v && v->type == '0'); }
Value* NULLValue::add(Value*) { return typedNull(wanted); }
Value* NULLValue::sub(Value*) { return typedNull(wanted); }
Value* NULLValue::mul(Value*) { return typedNull(wanted); }
Value* NULLValue::div(Value*) { return typedNull(wanted); }
Value* NULLValue::match(Value*) { return typedNull(wanted); }
Value* NULLValue::nmatch(Value*) { return typedNull(wanted); }
Value* NULLValue::power(Value*) { return typedNull(wanted); }
Value* NULLValue::land(Value*) { return typedNull(wanted); }
// The null gives way to the other operand, unlike land, which stays null.
Value* NULLValue::lor(Value* v) {
  Value* r = v ? v->makeCopy() : nullptr;
  if (r && r == v) --r->refcount;  // a named object is its own copy: the result takes no reference
  return r;
}
Value* NULLValue::neg() { return typedNull(wanted); }
Value* NULLValue::nnot() { return sharedLogical(true); }

// The pair receives a copy of this null first, then v itself rather than a copy.
Value* NULLValue::append(Value* v) {
  Value* pair = newCollectionValue(VF_DEFAULT);
  if (!pair) return nullptr;
  pair->Insert(makeCopy(), "", -1, false);
  pair->Insert(v, "", -1, false);
  return pair;
}

Value* NULLValue::asLogicalValue(Interpreter*) { return sharedLogical(false); }
Value* NULLValue::asStringValue(Interpreter*) { return typedNull('s'); }
KivString NULLValue::asString(char const*, char const*) { return KivString("null"); }
void NULLValue::print() { kivout.write("null", 4); }
int NULLValue::isBinWritable() { return 1; }
int NULLValue::showExtraInList() { return 1; }
// Two bytes of type, two of subtype and four of wanted; must agree with get_as_packet.
int NULLValue::get_packet_size() { return 8; }

void NULLValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, (uint32_t)wanted);
}

// The code is stored only after the read succeeds, so a short packet leaves wanted unchanged.
bool NULLValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  VType w = in.i32();
  if (!in.ok()) return false;
  wanted = w;
  return true;
}

// ---------------------------------------------------------------------------
// PointerValue

PointerValue::PointerValue(Value* t, unsigned int f) : Value('P', f), target(t), frameDepth(-1) {
  target->addSafePointer(this);
}

// The registration is withdrawn before the owning hold is released, because that release may
// destroy the target.
PointerValue::~PointerValue() {
  Value* t = target;
  bool owns = (flags & VF_OWNS_TARGET) != 0;
  t->delSafePointer(this);
  if (owns) t->release();
}

// With unlink false, the old target keeps its registration of this pointer. Linking to the current
// target changes nothing, not even the owning flag.
void PointerValue::setLinkedValue(Value* newTarget, bool unlink) {
  if (newTarget == target) return;
  // The new target is held before the old one is let go: the old one may
  // be what keeps the new one alive.
  newTarget->addSafePointer(this);
  Value* old = target;
  target = newTarget;
  if (unlink) old->delSafePointer(this);
  // An owning pointer's extra hold belongs to the target it was made for.
  if (flags & VF_OWNS_TARGET) {
    // Cleared so that the destructor does not release the new target, on which no extra hold was
    // taken.
    flags &= ~(uint32_t)VF_OWNS_TARGET;
    old->release();
  }
}

// Redirects the pointer instead of writing into the target; a null v is refused with 0.
int PointerValue::setValue(Value* v, Interpreter*) {
  if (!v) return 0;
  setLinkedValue(v, true);
  return 1;
}

// The copy is shallow: a second pointer registered with the same target.
Value* PointerValue::makeCopy() { return new PointerValue(target); }

// Pointers are equal when they share one target object, not when their targets have equal
// contents. A pointer to a null value also equals a null.
Value* PointerValue::eq(Value* v) {
  if (v && v->type == 'P') return sharedLogical(static_cast<PointerValue*>(v)->target == target);
  if (v && v->type == '0') return sharedLogical(target->type == '0');
  return sharedLogical(false);
}

// Targets are ordered by their identity.
Value* PointerValue::ls(Value* v) {
  // std::less gives a total order even for unrelated objects, which the built-in < does not
  // guarantee.
  if (v && v->type == 'P') return sharedLogical(std::less<Value*>()(target, static_cast<PointerValue*>(v)->target));
  return sharedLogical(false);
}

Value* PointerValue::gt(Value* v) {
  if (v && v->type == 'P') return sharedLogical(std::less<Value*>()(static_cast<PointerValue*>(v)->target, target));
  return sharedLogical(false);
}

// This and the following compound assignments change the target and return its result; the pointer
// keeps its link.
Value* PointerValue::addAssign(Value* v, Interpreter* in) { return target->addAssign(v, in); }
Value* PointerValue::subAssign(Value* v, Interpreter* in) { return target->subAssign(v, in); }
Value* PointerValue::mulAssign(Value* v, Interpreter* in) { return target->mulAssign(v, in); }
Value* PointerValue::divAssign(Value* v, Interpreter* in) { return target->divAssign(v, in); }
Value* PointerValue::andAssign(Value* v, Interpreter* in) { return target->andAssign(v, in); }
Value* PointerValue::orAssign(Value* v, Interpreter* in) { return target->orAssign(v, in); }
Value* PointerValue::matchAssign(Value* v, Interpreter* in) { return target->matchAssign(v, in); }
Value* PointerValue::bit_andAssign(Value* v, Interpreter* in) { return target->bit_andAssign(v, in); }
Value* PointerValue::bit_orAssign(Value* v, Interpreter* in) { return target->bit_orAssign(v, in); }
Value* PointerValue::appendAssign(Value* v, bool flag, Interpreter* in) {
  return target->appendAssign(v, flag, in);
}
Value* PointerValue::appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) {
  return target->appendAssignCol(v, name, format, in);
}

Value* PointerValue::resolve_pointer(Interpreter* in) {
  // A pointer made at depth 3 resolves while the local depth is 3 or more; at depth 2 it prints
  // the message and yields null. Without an interpreter the check is skipped.
  if (target->type == '%' && in && frameDepth > in->localDepth()) {
    kiv_wrer("resolving pointer to the local variable '%s' outside function\n", target->obj_name(false).c_str());
    return nullptr;
  }
  return target;
}

KivString PointerValue::asString(char const*, char const*) {
  KivString text("pointer(");
  text += target->obj_name(false);
  text += ")";
  return text;
}

// The target's whole packet follows the pointer's class id and subtype.
int PointerValue::get_packet_size() { return 4 + target->get_attlist_size() + target->get_packet_size(); }

void PointerValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  // The attribute list's length decides where the body goes: with n = 12 it starts at byte 16. The
  // buffer must hold get_packet_size() bytes.
  int n = target->get_attlist_as_packet(out + 4);
  target->get_as_packet(out + 4 + n);
}

bool PointerValue::packetFault(PacketFault& fault, int level) {
  // The target is examined first, so its fault is the one reported when the attribute list has one
  // too.
  return partPacketFault(target, fault, level + 1) || attlistPacketFault(fault, level);
}

// The pointer holds a new copy of the target read from its whole packet.
bool PointerValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  Value* copy = value_from_packet(in, nullptr);
  // A failed read leaves the present target linked, keeping target non-null.
  if (!copy) return false;
  setLinkedValue(copy, true);
  return true;
}

// ---------------------------------------------------------------------------
// TNULLCollection

Value* TNULLCollection::at(int index) {
  // An empty slot inside the range also gives null; otherwise the caller must release the added
  // reference.
  if (index < 0 || index >= count) return nullptr;
  Value* item = static_cast<Value*>(items[index]);
  return item ? item->incRef() : nullptr;
}
