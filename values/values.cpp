/*
 * Supplies the default behaviour of the Value base class, together with the type registries, type
 * codes and little-endian helpers that its subclasses build on. A default mostly reports that an
 * operation is unsupported, by null, 0 or -1, or forwards to a simpler virtual method, so a
 * subclass that overrides the simple one gains the forwarding ones too. Compound assignments to
 * elements fetch the element, change it in place and release it. Attributes live in an optional
 * list owned through attlist, which is created on demand, copied with the value and written after
 * a presence byte. Reference counts decide lifetime, and several methods hand the caller a counted
 * reference.
 */
#include "values/elementchange.h"
#include "values/values.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "values/interpreterstate.h"
#include "values/valuesession.h"
#include "util/kivmap.h"
#include "values/packets.h"
#include "values/variablevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/opcodes.h"

// ---------------------------------------------------------------------------
// Registries of conversions and default constructors

namespace {

// A local static is built on first use, so functions may be registered from static initialisers in
// other files without depending on the order in which those run.
KivMap<uint32_t, ConvertFunction>& convertTable() {
  static KivMap<uint32_t, ConvertFunction> table;
  return table;
}

KivMap<uint32_t, DefaultConstructor>& defaultConstructors() {
  static KivMap<uint32_t, DefaultConstructor> table;
  return table;
}

// The style takes the low 8 bits and the type the bits above, so a style must stay below 256 to
// keep keys distinct. Type 's' (115) with style 2 gives 115 * 256 + 2 = 29442.
uint32_t constructorKey(VType type, RWStyle style) { return ((uint32_t)type << 8) | (uint32_t)style; }

// Each code gets 16 bits, which makes the key depend on direction: 'i' (105) to 's' (115) gives
// 105 * 65536 + 115 = 6881395, and the reverse conversion has another key.
uint32_t convertKey(VType from, VType to) { return ((uint32_t)from << 16) | (uint32_t)to; }

}  // namespace

void RegisterConvertFunction(VType from, VType to, ConvertFunction f) {
  convertTable().insert(convertKey(from, to), f);
}

void RegisterDefaultConstructor(VType type, DefaultConstructor f, RWStyle style) {
  defaultConstructors().insert(constructorKey(type, style), f);
}

ConvertFunction findConvertFunction(VType from, VType to) {
  ConvertFunction const* f = convertTable().find(convertKey(from, to));
  return f ? *f : nullptr;
}

DefaultConstructor findDefaultConstructor(VType type, RWStyle style) {
  DefaultConstructor const* f = defaultConstructors().find(constructorKey(type, style));
  // A type without a constructor for the requested style falls back to its RW_DEFAULT one. Null
  // therefore means that neither was registered.
  if (!f && style != RW_DEFAULT) f = defaultConstructors().find(constructorKey(type, RW_DEFAULT));
  return f ? *f : nullptr;
}

// No conversion of the system registers itself; the table stays empty.
void InitConvertTable() {}

// ---------------------------------------------------------------------------
// Type codes

int getVTypeWeight(VType code) {
  switch (code) {
    case 0: return 0;
    case '0': return 1;
    case 'i': return 2;
    case 'r': return 3;
    case 'l': return 4;
    case 's': return 5;
    case 'I': return 6;
    case 'R': return 7;
    case 'L': return 8;
    case 'S': return 9;
    case 'c': return 10;
    case 'Y': return 11;
    case 'T': return 12;
    case 'd': return 13;
    case 'M': return 14;
    case 'p': return 15;
    case 'y': return 16;
    case '.': return 17;
    case 'f': return 18;
    case '#': return 19;
    case 'z': return 20;
    case 'o': return 21;
    case 'u': return 22;
    case '%': case '&': return 23;
    case 'w': return 24;
    case 'G': return 25;
    case ':': return 26;
    case 'x': return 27;
    case 'X': return 28;
    case 'B': return 29;
    case 'b': return 30;
    case 'D': return 31;
    case 'Q': return 32;
    case 'F': return 33;
    case 'k': return 34;
    case 400: return 35;
    case 'h': return 36;
    case '>': return 37;
    case 'H': return 38;
    case ';': return 40;
    case ',': return 41;
    default: return 2147483647;
  }
}

ClassValue** currentClassTable() { return Current_ValueSession ? Current_ValueSession->classes : nullptr; }

// Gives the type code for a new class. A requested letter is returned even when its slot is taken,
// after a warning; with 0 the highest free slot is chosen. Nothing is reserved here, so the caller
// must fill the slot before asking again, or the same code comes back. Without a table, or with a
// full one, an automatic request ends in -1.
VType genvtype(int letter, ClassValue** table) {
  if (!table) table = currentClassTable();
  if (letter != 0) {
    if (table && letter >= 0 && letter < MAX_CLASSES && table[letter])
      WRER("letter '%c' is already used\n", letter);
    return letter;
  }
  if (table) {
    for (int id = MAX_CLASSES - 1; id >= 0; --id)
      if (!table[id]) return id;
  }
  WRER("max number of classes exeeded\n");
  return -1;
}

// ---------------------------------------------------------------------------
// Little-endian fields

void putLE16(char* out, int32_t v) {
  uint32_t u = (uint32_t)v;
  out[0] = (char)(u & 0xff);
  out[1] = (char)((u >> 8) & 0xff);
}

void putLE32(char* out, uint32_t v) {
  // Byte i takes bits 8 * i and up, whatever the byte order of the host: 0x01020304 is stored as
  // 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = (char)((v >> (8 * i)) & 0xff);
}

void putLE64(char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = (char)((v >> (8 * i)) & 0xff);
}

int16_t getLE16(char const* in) {
  // Without the unsigned char casts a byte such as 0xFF could be sign-extended and overwrite the
  // other half. The narrowing on return brings the sign back, so FE FF reads as -2.
  uint32_t u = (uint32_t)(unsigned char)in[0] | ((uint32_t)(unsigned char)in[1] << 8);
  return (int16_t)(uint16_t)u;
}

uint32_t getLE32(char const* in) {
  uint32_t u = 0;
  // Reading starts at the highest byte, since each step shifts what has been gathered up by eight
  // bits.
  for (int i = 3; i >= 0; --i) u = (u << 8) | (unsigned char)in[i];
  return u;
}

uint64_t getLE64(char const* in) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | (unsigned char)in[i];
  return u;
}

// ---------------------------------------------------------------------------
// Value: construction, ownership, attribute list

void (*valueDestroyedHook)(Value* v) = nullptr;

// Drops one reference and deletes the value when none is left. A table column is detached first,
// while the object is still whole. The test is <= 0 rather than == 0 because a new value may never
// have been counted: its count goes from 0 to -1 and it is deleted as well.
void Value::releaseLast() {
  if (flags & VF_COLUMN) detachFromTable(this);
  if (--refcount <= 0) delete this;
}

// The copy comes back already counted, because callers store it straight into the attlist field of
// a new value, which owns that reference. Releasing it in between would leave the field dangling.
Value* Value::copyAttList() const {
  if (!attlist) return nullptr;
  Value* copy = attlist->makeCopy();
  if (copy) copy->incRef();
  return copy;
}

// Must agree with get_attlist_as_packet byte for byte, since it tells how much room that needs:
// one presence byte, then the list's own packet if there is a list.
int Value::get_attlist_size() { return attlist ? 1 + attlist->get_packet_size() : 1; }

int Value::get_attlist_as_packet(char* out) {
  if (!attlist) {
    out[0] = 0;
    return 1;
  }
  out[0] = 1;
  attlist->get_as_packet(out + 1);
  return 1 + attlist->get_packet_size();
}

// Compound assignment to an attribute goes to the list's indexed form.
Value* Value::addAssignAtt(Value* v, Value* key, Interpreter* in) {
  // Without a list the result is null; unlike at("attlist"), a compound assignment does not create
  // one.
  return attlist ? attlist->addAssignInd(v, key, in) : nullptr;
}
Value* Value::subAssignAtt(Value* v, Value* key, Interpreter* in) {
  return attlist ? attlist->subAssignInd(v, key, in) : nullptr;
}
Value* Value::mulAssignAtt(Value* v, Value* key, Interpreter* in) {
  return attlist ? attlist->mulAssignInd(v, key, in) : nullptr;
}
Value* Value::divAssignAtt(Value* v, Value* key, Interpreter* in) {
  return attlist ? attlist->divAssignInd(v, key, in) : nullptr;
}
Value* Value::andAssignAtt(Value* v, Value* key, Interpreter* in) {
  return attlist ? attlist->andAssignInd(v, key, in) : nullptr;
}
Value* Value::orAssignAtt(Value* v, Value* key, Interpreter* in) {
  return attlist ? attlist->orAssignInd(v, key, in) : nullptr;
}
Value* Value::appendAssignAtt(Value* v, Value* key, Interpreter* in) {
  return attlist ? attlist->appendAssignInd(v, key, in) : nullptr;
}

// ---------------------------------------------------------------------------
// Life, identity and copies

int Value::isSimple() { return 1; }
int Value::ReorderByType() { return 0; }
void Value::Unlink(Interpreter*) {}

KivString Value::Type(int level) {
  KivObjectValue* cls = registeredClass(getType(level));
  return cls ? cls->name : KivString("");
}

char const* Value::declaredType() { return "unknown"; }

// Joins the class names of successive type levels with points, ending at a code of 0 or one that
// repeats the level before. The base getType knows two levels, so it yields at most a type and a
// subtype. A class that overrides getType must end its chain in one of these two ways, or the loop
// does not finish.
KivString Value::FullType() {
  KivString text = Type(0);
  VType previous = getType(0);
  for (int level = 1;; ++level) {
    VType code = getType(level);
    if (code == 0 || code == previous) break;
    text += ".";
    text += Type(level);
    previous = code;
  }
  return text;
}

// Yields a blank Value and carries over neither type, data nor attributes, so a subclass with
// content has to override it. Many defaults below, such as makeDeepCopy and asArray, rely on that
// override.
Value* Value::makeCopy() { return new Value(VF_DEFAULT); }

void markSharedConstant(Value* v) {
  if (!v || isSharedLogical(v)) return;
  // Only the listed data types are marked, because ownedForChange answers the mark by copying. For
  // other types the call does nothing.
  switch (v->type) {
    case '0': case 'i': case 'r': case 's': case 'l': case 'd': case ':':
    case 'I': case 'R': case 'S': case 'L': case 'c': case 'Y': case 'M':
      v->flags |= VF_SHARED_CONSTANT;
      break;
    default: break;
  }
}

// Exchanges a shared constant for a private copy before it is changed. The caller's reference to v
// passes to the result: the copy is counted once and v released, so the caller must go on with the
// returned pointer only. A value that is unmarked, or that yields no copy, comes back itself with
// its count untouched. v must not be null.
Value* ownedForChange(Value* v) {
  if (!(v->flags & VF_SHARED_CONSTANT)) return v;
  Value* copy = v->makeCopy();
  if (!copy) return v;
  copy->incRef();
  v->release();
  return copy;
}

Value* privateElement(Value* held, Interpreter* in) {
  // Null tells the caller to go on using held. A copy is needed only when there is more than one
  // holder, the element is about to be changed, and someone other than the running loops shares
  // it.
  if (!held || held->refcount < 2 || !changesElement(in) || !sharedBeyondLoops(held, in)) return nullptr;
  Value* copy = held->makePrivateCopy(nullptr, false);
  // Some types answer a copy request with themselves and one more reference. Such a value cannot
  // be made private, so that reference is given back and held stays in use.
  if (copy == held) {
    held->release();  // the reference the copy added
    return nullptr;
  }
  return copy;
}

Value* Value::makeInstanceFieldCopy(ClassInstanceValue*) { return makeCopy(); }
Value* Value::makeFastCopy(Interpreter*) { return makeCopy(); }
// The fast copy needs an interpreter to draw storage from; without one the request quietly becomes
// an ordinary copy.
Value* Value::makePrivateCopy(Interpreter* in, bool fast) { return fast && in ? makeFastCopy(in) : makeCopy(); }
Value* Value::makeDeepCopy() { return makeCopy(); }
int Value::needToCopy() { return 0; }
TableValue* Value::OfTable() { return nullptr; }
int Value::IndInTable() { return -1; }
Value* Value::makeEmpty() { return nullptr; }
int Value::isArray() { return 0; }
int Value::isUser() { return 0; }
int Value::isKivObject() { return 0; }
int Value::isPreferenceInstance() { return 0; }
int Value::isClassInstance() { return 0; }
int Value::pushResult() { return 1; }

VType Value::getType(int level) {
  if (level == 0) return type;
  if (level == 1) return subtype;
  return 0;
}

int Value::name2index(char const*, int) { return -1; }
void Value::addSafePointer(Value*) { incRef(); }
void Value::delSafePointer(Value*) { release(); }
void Value::setNull(int) {}
void Value::clearNull(int) {}
int Value::isNull(int) { return 0; }
// A plain value counts as one item; the untyped value and type '0' count as none. nof reports this
// size, so it follows any override.
int Value::size(int, int) { return (type != 0 && type != '0') ? 1 : 0; }
int Value::numArgs() { return -1; }

// ---------------------------------------------------------------------------
// Elements, members and names

Value* Value::at(int, Interpreter*) { return nullptr; }

// Looks up a member by name. The name attlist is handled first and creates an empty list if there
// is none, so even reading it may change the value. The list is returned with a reference added
// for the caller, while the field keeps its own. Other names go through name2index to the numbered
// at, and an unknown name gives null.
Value* Value::at(char const* name) {
  if (name && strcmp(name, "attlist") == 0) {
    if (!attlist) {
      attlist = newCollectionValue(VF_LIST_MARK);
      if (!attlist) return nullptr;
      attlist->flags = VF_LIST_MARK;
      attlist->incRef();
    }
    return attlist->incRef();
  }
  int index = name2index(name, -1);
  return index >= 0 ? at(index, nullptr) : nullptr;
}

int Value::set_at(int, Value*) { return 0; }

int Value::set_at(char const* name, Value* v) {
  int index = name2index(name, -1);
  if (index < 0 && name && strcmp(name, "attlist") == 0 && v && v->type == 'c') {
    // The new list is counted before the old one is released. In the other order, assigning a list
    // to the value that already holds it could destroy it before it is stored.
    v->incRef();
    releaseValue(attlist);
    attlist = v;
    attlist->flags = VF_LIST_MARK;
    return 1;
  }
  // An unknown name arrives here with index -1, so an override of the numbered set_at must cope
  // with a negative index.
  return set_at(index, v);
}

Value* Value::atCell(int, int) { return nullptr; }
int Value::setAtCell(int, int, Value*) { return 0; }

Value* Value::At(Value* index, Interpreter*) {
  // The string returned by asString is a temporary that lives to the end of this statement, so its
  // c_str pointer holds for the length of the at call but must not be kept.
  if (index && index->type == 's') return at(index->asString(nullptr, nullptr).c_str());
  return nullptr;
}

Value* Value::At(int count, Value** indices, Interpreter* in) {
  return count == 1 ? At(indices[0], in) : nullptr;
}

Value* Value::At(Interpreter* in, int count, Value* first, ...) {
  const int maxIndices = 5;
  // The count is checked before the arguments are read, as it guards the fixed array. It must also
  // match the number of Value pointers passed, because va_arg has no means of noticing a mismatch.
  if (count < 1 || count > maxIndices) return nullptr;
  Value* indices[maxIndices];
  indices[0] = first;
  va_list args;
  va_start(args, first);
  for (int i = 1; i < count; ++i) indices[i] = va_arg(args, Value*);
  va_end(args);
  return At(count, indices, in);
}

Value* Value::attlistAt(Value* key, Interpreter*) {
  // Only looks: a value without attributes gives null here and gains no list.
  if (!attlist || !key) return nullptr;
  return attlist->at(key->asString(nullptr, nullptr).c_str());
}

int Value::numInd() { return 0; }
Value* Value::makeSelection(int, Value**) { return nullptr; }

int Value::setIndValue(Value* index, Value* v, Interpreter*) {
  if (index && index->type == 's') return set_at(index->asString(nullptr, nullptr).c_str(), v);
  return 0;
}

int Value::setIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  return count == 1 ? setIndValue(indices[0], v, in) : 0;
}

int Value::deleteIndValue(Value*) { return 0; }
int Value::deleteIndValue(int, Value**) { return 0; }
Value* Value::headerAt(Value*) { return nullptr; }
int Value::headerSetAt(Value*, Value*) { return 0; }
int Value::isLocalRword(char const*) { return -1; }
int Value::isOptionWord(char const*) { return -1; }
int Value::isInSearchPath(char const*, Value*&, int&, KivString*, bool) { return -1; }
int Value::isNamedObject() { return 0; }
int Value::getOptWord(char*) { return 0; }
int Value::getOptWord(int) { return 0; }
Value* Value::getLocalValue(char const*, Interpreter*, bool) { return nullptr; }
char const* Value::nameAt(int) { return nullptr; }
int Value::replaceWith(Value*) { return 0; }
int Value::compare(int, int, int, int, int) { return 1; }
void Value::swap(int, int, int, BaseArrayValue*) {}
Value* Value::length() { return new IntValue(0); }
Value* Value::nof(Value*) { return new IntValue(size(0, -1)); }

KivString Value::obj_name(bool) { return KivString(""); }

Value* Value::asArray() {
  Value* array = newArrayOfValues(type);
  Value* copy = array ? makeCopy() : nullptr;
  // If the value cannot be copied, the result is the empty array, or null when no array was made
  // either.
  if (!copy) return array;
  // A named object (a function) copies as itself with a reference for the
  // caller; a new copy comes without one. The array takes its own.
  if (copy->refcount == 0) copy->incRef();
  array->Insert(copy, "", -1, false);
  copy->release();
  return array;
}

int Value::Insert(Value*, char const*, int, bool) { return -1; }
// Returns the value itself without adding a reference, so the caller owns nothing extra.
Value* Value::getValue(Interpreter*) { return this; }
int Value::setValue(Value*, Interpreter*) { return 0; }
int Value::Delete(int, int, int) { return 0; }
Value* Value::make_query() { return nullptr; }
int Value::writeDB(int) { return 0; }

// ---------------------------------------------------------------------------
// Operators

Value* Value::eq(Value*) { return nullptr; }
Value* Value::neq(Value*) { return nullptr; }
Value* Value::gte(Value*) { return nullptr; }
Value* Value::lse(Value*) { return nullptr; }
Value* Value::ls(Value*) { return nullptr; }
Value* Value::gt(Value*) { return nullptr; }
Value* Value::add(Value*) { return nullptr; }
Value* Value::sub(Value*) { return nullptr; }
Value* Value::mul(Value*) { return nullptr; }
Value* Value::div(Value*) { return nullptr; }

namespace {

// The logical form of a value combined with v by `op`; the form is released.
Value* throughLogical(Value* self, Value* v, Value* (Value::*op)(Value*)) {
  Value* logical = self->asLogicalValue(nullptr);
  if (!logical) return nullptr;
  Value* result = (logical->*op)(v);
  // The operator may hand back the logical itself, and releasing it then would destroy the result.
  if (logical != result) releaseTemp(logical);
  return result;
}

}  // namespace

Value* Value::land(Value* v) { return throughLogical(this, v, &Value::land); }
Value* Value::shift_left(Value*) { return nullptr; }
Value* Value::shift_right(Value*) { return nullptr; }
// The bitwise forms go through the virtual land and lor, so a class that overrides only the
// logical operators changes both pairs.
Value* Value::bit_and(Value* v) { return land(v); }
Value* Value::bit_or(Value* v) { return lor(v); }
Value* Value::in(Value*) { return nullptr; }

// Tests a name by asking for the value's names and searching those with in. The names are only
// needed for the search and are released after it; a value that has none gives null.
Value* Value::in_name(Value* name) {
  Value* names = Name("", false, nullptr);
  if (!names) return nullptr;
  Value* result = names->in(name);
  names->release();
  return result;
}

Value* Value::join(Value*, int, CollectionValue*, Interpreter*, bool) { return nullptr; }
Value* Value::lor(Value* v) { return throughLogical(this, v, &Value::lor); }

Value* Value::append(Value* v) {
  // Two values of one type are joined in an array made for that type; mixed types, such as a
  // number and a string, need a collection, which can hold both.
  Value* pair = (v && v->type == type) ? newArrayOfValues(type) : newCollectionValue(VF_DEFAULT);
  if (!pair) return nullptr;
  pair->Insert(this, "", -1, false);
  pair->Insert(v, "", -1, false);
  return pair;
}

Value* Value::appendCol(Value*, char const*, char const*) { return nullptr; }
Value* Value::match(Value*) { return nullptr; }
Value* Value::nmatch(Value*) { return nullptr; }
Value* Value::power(Value*) { return nullptr; }
// The underscore forms compute with v as the left operand: this one is v + this. Addition,
// multiplication and the logical operators simply ask v, which must not be null, while _sub, _div
// and _power have no default.
Value* Value::_add(Value* v) { return v->add(this); }
Value* Value::_sub(Value*) { return nullptr; }
Value* Value::_mul(Value* v) { return v->mul(this); }
Value* Value::_div(Value*) { return nullptr; }
Value* Value::_and(Value* v) { return v->land(this); }
Value* Value::_or(Value* v) { return v->lor(this); }
Value* Value::_power(Value*) { return nullptr; }
Value* Value::neg() { return nullptr; }
Value* Value::nnot() { return nullptr; }
Value* Value::bit_nnot() { return nnot(); }

// ---------------------------------------------------------------------------
// Assignment in place

Value* Value::addAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::subAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::mulAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::divAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::andAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::orAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::matchAssign(Value*, Interpreter*) { return nullptr; }
Value* Value::bit_andAssign(Value* v, Interpreter* in) { return andAssign(v, in); }
Value* Value::bit_orAssign(Value* v, Interpreter* in) { return orAssign(v, in); }
Value* Value::appendAssign(Value*, bool, Interpreter*) { return nullptr; }
Value* Value::appendAssignCol(Value*, char const*, char const*, Interpreter*) { return nullptr; }

namespace {

typedef Value* (Value::*InPlace)(Value*, Interpreter*);

// The element at `index` changed in place by `op`; this value, or null.
Value* elementAssign(Value* self, InPlace op, Value* v, Value* index, Interpreter* in) {
  // At hands over a counted reference, released below. The operator works on that object directly,
  // so the change reaches the container only if At returns the stored element rather than a copy.
  Value* element = self->At(index, in);
  if (!element) return nullptr;
  Value* changed = (element->*op)(v, in);
  if (changed && changed != element && isBigInt(changed) && !isBigInt(element)) {
    // A 32-bit item that grew: the big takes its place.
    changed->incRef();
    // The extra reference keeps the new big integer alive while the container takes it. If the
    // container refuses, the release after this drops it and the assignment is reported as failed.
    bool stored = self->setIndValue(index, changed, in) != 0;
    changed->release();
    if (!stored) changed = nullptr;
  }
  element->release();
  // The result is the container, not the element, and null when the operator failed or the grown
  // number could not be stored. In either case the element's reference has already been returned.
  return changed ? self : nullptr;
}

}  // namespace

Value* Value::addAssignInd(Value* v, Value* index, Interpreter* in) {
  return elementAssign(this, &Value::addAssign, v, index, in);
}
Value* Value::subAssignInd(Value* v, Value* index, Interpreter* in) {
  return elementAssign(this, &Value::subAssign, v, index, in);
}
Value* Value::mulAssignInd(Value* v, Value* index, Interpreter* in) {
  return elementAssign(this, &Value::mulAssign, v, index, in);
}
Value* Value::divAssignInd(Value* v, Value* index, Interpreter* in) {
  return elementAssign(this, &Value::divAssign, v, index, in);
}
Value* Value::andAssignInd(Value* v, Value* index, Interpreter* in) {
  return elementAssign(this, &Value::andAssign, v, index, in);
}
Value* Value::orAssignInd(Value* v, Value* index, Interpreter* in) {
  return elementAssign(this, &Value::orAssign, v, index, in);
}

Value* Value::appendAssignInd(Value* v, Value* index, Interpreter* in) {
  Value* element = At(index, in);
  if (!element) return nullptr;
  if (!element->appendAssign(v, in != nullptr, nullptr)) return nullptr;
  element->release();
  return this;
}

// ---------------------------------------------------------------------------
// Conversion, iteration and calls

Value* Value::convert(VType want, Interpreter* in) {
  if (type == 0) return nullptr;
  // A subtype names the value's own kind too (a character wanted as 'h').
  if (type == want || (subtype != 0 && subtype == want)) return incRef();
  switch (want) {
    case 'I': return asIarrayValue(in);
    case 'L': return asLarrayValue(in);
    case 'R': return asRarrayValue(in);
    case 'S': return asSarrayValue(in);
    case 'Y': return asArrayValue(in, 0);
    case 'c': return asCollectionValue(in);
    case 'd': return asDateValue(in);
    case 'e': return asBigIntValue(in);
    case 'i': return asIntValue(in);
    case 'l': return asLogicalValue(in);
    case 'r': return asRealValue(in);
    case 's': return asStringValue(in);
    case 0: return nullptr;
    default: return typedNull(0);
  }
}

Value* Value::resolve_pointer(Interpreter*) { return nullptr; }
Value* Value::getFirstItem(Interpreter*) { return nullptr; }
Value* Value::getNextItem(Interpreter*) { return nullptr; }
Value* Value::getCurrentItem(Interpreter*) { return nullptr; }
int Value::getCurrentIndex() { return 0; }
void Value::upLevel() {}
void Value::raiseLoopLevel(int, bool) {}
void Value::loopItemChanging() {}

Value* Value::loopContainer() { return nullptr; }

// Counts how many running loops go over v, falling back to the current interpreter when none is
// given. A loop counts if its set is v itself or a value of type 'y' whose loopContainer is v. Two
// nested loops over one array therefore give 2, and no loop stack gives 0.
int loopHolds(Value const* v, Interpreter* in) {
  if (!in) in = Current_Interpreter;
  KivStack<Value*>* loops = in ? in->loopStack : nullptr;
  if (!loops) return 0;
  int holds = 0;
  for (int k = 0; k < loops->count; ++k) {
    Value* set = loops->items[k];
    holds += set == v || (set->type == 'y' && set->loopContainer() == v);
  }
  return holds;
}
Value* Value::inc(Interpreter*) { return nullptr; }
Value* Value::run(int, Value**, Interpreter*) { return nullptr; }
int Value::initInstance(int, Value**, Interpreter*, Value*) { return 0; }

// A built-in's argument matching may append defaults after the given
// arguments: every argument array handed to run has room for a full call.
Value* Value::run(Value* a, Interpreter* in) {
  // The initialiser sets the slots after the given arguments to null, so whatever fills in
  // defaults starts from a known state. The same holds for the longer forms below.
  Value* args[Interpreter::MAX_CALL_ARGS] = {a};
  return run(1, args, in);
}
Value* Value::run(Value* a, Value* b, Interpreter* in) {
  Value* args[Interpreter::MAX_CALL_ARGS] = {a, b};
  return run(2, args, in);
}
Value* Value::run(Value* a, Value* b, Value* c, Interpreter* in) {
  Value* args[Interpreter::MAX_CALL_ARGS] = {a, b, c};
  return run(3, args, in);
}
Value* Value::run(Value* a, Value* b, Value* c, Value* d, Interpreter* in) {
  Value* args[Interpreter::MAX_CALL_ARGS] = {a, b, c, d};
  return run(4, args, in);
}

int Value::runRemoteCommand(char*) { return 0; }
Value* Value::ForEach(Value*, Interpreter*) { return nullptr; }
// Without nested items to descend into, the deep form is the plain one; overriding ForEach covers
// both.
Value* Value::ForEachDeep(Value* function, Interpreter* in) { return ForEach(function, in); }
Value* Value::Each(Value*, Interpreter*) { return nullptr; }
Value* Value::Filter(Value*, Interpreter*) { return nullptr; }
Value* Value::Collect(Value*, Interpreter*) { return nullptr; }

// ---------------------------------------------------------------------------
// Text

KivString Value::asString(char const*, char const*) { return KivString(""); }
KivString Value::asPrintString(char const* format, char const* second) { return asString(format, second); }
KivString Value::objInfo() { return KivString(""); }
RWStyle Value::default_style() { return RW_TEXT; }
RWStyle Value::default_write_style() { return RW_TEXT; }
char const* Value::get_text_file_ext(int) { return ""; }
KivString Value::asShortString(char* format) { return asString(format, nullptr); }

void Value::print() {
  // The format belongs to the value's class in the current interpreter. It is kept in a local
  // variable because asString receives a pointer into it.
  KivString format = getPtrToClassFormat(this, Current_Interpreter);
  KivString text = asString(format.isNull() ? nullptr : format.c_str(), nullptr);
  kivout.write(text.c_str(), text.length());
}

int Value::show(char const* name, char const* format, char const* separator, bool header) {
  // Output runs from show through write to writeText. A class that only needs different text
  // overrides asString, and one with its own layout overrides write.
  return write(kivout, name, format, separator, header, default_style());
}

int Value::write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
                 RWStyle style) {
  // The separator travels as the second argument of asString.
  return writeText(out, name, asString(format, separator), header, style);
}

int Value::writeText(KivOut& out, char const* name, KivString const& body, bool header, RWStyle style) {
  KivString text;
  // With a header the text becomes the type prefix, a space, the name and a line break, then the
  // body and another line break: a real named x starts with the line "#>r x". In the RW_KIV style,
  // or without a header, the body is written alone and gets no closing line break.
  if (style != RW_KIV && header) {
    text = getTypePrefix();
    text += " ";
    text += name ? name : "";
    text += "\n";
    text += body;
    text += "\n";
  } else {
    text = body;
  }
  out.write(text.c_str(), text.length());
  return 1;
}

char const* Value::HintString() { return ""; }
char const* Value::getTypePrefix() { return ""; }

// ---------------------------------------------------------------------------
// Conversions to built-in types

Value* Value::asStringValue(Interpreter*) {
  if (type == 's') return makeCopy();
  return newStringValue(asString(nullptr, nullptr));
}

Value* Value::asPointerValue(Interpreter*) { return nullptr; }
// The scalar conversions share one pattern: a value of the wanted type is copied, and another
// gives a typed null instead of a null pointer, so the result still tells its type. Big integers
// carry the code 'i' as well, which is why asBigIntValue tests for it.
Value* Value::asIntValue(Interpreter*) { return type == 'i' ? makeCopy() : typedNull('i'); }
Value* Value::asBigIntValue(Interpreter*) { return type == 'i' ? makeCopy() : typedNull('i'); }
Value* Value::asRealValue(Interpreter*) { return type == 'r' ? makeCopy() : typedNull('r'); }

Value* Value::asLogicalValue(Interpreter*) {
  if (type == 'l') return makeCopy();
  if (type == 0) return nullptr;
  // Types without their own rule count as false. The result is a shared object, so it must not be
  // changed in place.
  return sharedLogical(false);
}

Value* Value::asSmartLogicalValue(Interpreter* in) { return asLogicalValue(in); }
Value* Value::asDateValue(Interpreter*) { return type == 'd' ? makeCopy() : typedNull('d'); }
Value* Value::asIarrayValue(Interpreter*) { return type == 'I' ? makeCopy() : typedNull('I'); }
Value* Value::asRarrayValue(Interpreter*) { return type == 'R' ? makeCopy() : typedNull('R'); }
Value* Value::asSarrayValue(Interpreter*) { return type == 'S' ? makeCopy() : typedNull('S'); }
Value* Value::asLarrayValue(Interpreter*) { return type == 'L' ? makeCopy() : typedNull('L'); }
Value* Value::asArrayValue_(Interpreter* in) { return asArrayValue(in, 0); }

Value* Value::asArrayValue(Interpreter*, VType want) {
  if (type == 'Y') return makeCopy();
  // With want 0 the value's own type chooses the array. A real, string or integer goes to the
  // matching typed conversion; other types are wrapped by asArray.
  switch (want ? want : type) {
    case 'r': return asRarrayValue(nullptr);
    case 's': return asSarrayValue(nullptr);
    case 'i': return asIarrayValue(nullptr);
    default: return asArray();
  }
}

// A collection is returned as itself with a reference added, as are a matrix, table or folder
// below. Unlike the copies made for scalars and typed arrays, the result is the same object, and
// changes to it show in the original.
Value* Value::asCollectionValue(Interpreter*) { return type == 'c' ? incRef() : typedNull('c'); }

Value* Value::asEmptyArray() { return newArrayOfValues('0'); }

// Differs from convert in three ways: a value already of the wanted type still goes through its
// conversion method, matrices and tables are handled too, and other codes are looked up among the
// registered functions, with null when none is found.
Value* Value::asValue(VType want, Interpreter* in) {
  switch (want) {
    case 'I': return asIarrayValue(in);
    case 'L': return asLarrayValue(in);
    case 'M': return asMatrixValue(in);
    case 'R': return asRarrayValue(in);
    case 'S': return asSarrayValue(in);
    case 'T': return asTableValue(in);
    case 'Y': return asArrayValue(in, 0);
    case 'c': return asCollectionValue(in);
    case 'd': return asDateValue(in);
    case 'i': return asIntValue(in);
    case 'l': return asLogicalValue(in);
    case 'r': return asRealValue(in);
    case 's': return asStringValue(in);
    default: {
      ConvertFunction f = findConvertFunction(type, want);
      return f ? f(this, want, in) : nullptr;
    }
  }
}

Value* Value::asClassInstanceValue(UserClassValue*, Interpreter*) { return nullptr; }
Value* Value::asMatrixValue(Interpreter*) { return type == 'M' ? incRef() : typedNull('M'); }
Value* Value::asTableValue(Interpreter*) { return type == 'T' ? incRef() : typedNull('T'); }
Value* Value::asDBTableValue(char*, Interpreter*) { return nullptr; }
Value* Value::asFolderValue(Interpreter*) { return type == 'F' ? incRef() : typedNull('F'); }
KivString Value::asSQLString() { return asString(nullptr, nullptr); }

// ---------------------------------------------------------------------------
// Packets, text input, messages and notifications

int Value::get_packet_size() { return type == 0 ? 4 : 0; }

void Value::get_as_packet(char* out) {
  if (type != 0) {
    kiv_wrer("Binary representation not implemented for this object\n");
    return;
  }
  putLE16(out, 0);
  putLE16(out + 2, subtype);
}

int Value::get_packet_size_str(KivString&) { return get_packet_size(); }

bool Value::packetFault(PacketFault& fault, int level) {
  KivString text;
  // A value that cannot be written is the fault itself; only if it can are its attributes
  // searched.
  if (get_packet_size_str(text) <= 0) return fault.at(this);
  return attlistPacketFault(fault, level);
}

// The list's items lie one level down, as the list itself is read inside
// the value's packet.
bool Value::attlistPacketFault(PacketFault& fault, int level) {
  // The path is extended only after the list has reported a fault, so it is built from the inside
  // out as the calls return.
  return attlist && attlist->packetFault(fault, level) && fault.under(KivString(".attlist"));
}

bool Value::from_bin_packet(PacketReader& in) {
  if (type != 0) {
    kiv_wrer("Binary representation not implemented for this object\n");
    in.failQuietly();
    return false;
  }
  // The 4 bytes are the type and subtype written by get_as_packet; there is nothing more to read.
  return in.skip(4);
}

bool Value::fromText(Interpreter*, KivIn&, KivString&, char const*, bool, RWStyle, bool) {
  kiv_wrer("fromText not implemented\n");
  return false;
}

bool Value::fromTextReg(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                        RWStyle style, bool flag) {
  return fromText(in, input, name, separator, several, style, flag);
}

char const* Value::getDefFileName() { return ""; }
char const* Value::getDefName() { return ""; }

// Reports a bad index against the bounds from 1 to size, leaving the number out of the message
// when it is -1. It returns null so that a caller can report and fail in one return statement.
Value* Value::rangeError(int index, bool) {
  if (index == -1)
    kiv_wrer("index out of range [1:%d]\n", size(0, -1));
  else
    kiv_wrer("index %d out of range [1:%d]\n", index, size(0, -1));
  return nullptr;
}

// Binary and text output are off until a class turns them on: RealValue overrides both methods,
// RangeValue only the binary one. A class that does so must also override the packet or text
// methods, whose defaults merely report an error.
int Value::isBinWritable() { return 0; }
int Value::isTextWritable() { return 0; }
void Value::showing(bool) {}
int Value::showExtraInList() { return 0; }
int Value::OnChange(Value*, void*) { return 1; }
int Value::OnItemChange(Value*, Value*, void*) { return 1; }
int Value::OnDelete() { return 1; }
