/*
 * Implements folders that hold named objects, aliases whose parameters are substituted into a
 * working copy of their text, and reserved words compared and sent by id. A folder reaches its
 * contents through one object list, which it either owns or shares with the folder recorded in
 * listOwner; dropList settles which of the two applies when the list is given up. An alias keeps
 * the declared text apart from the working text, so that setParam calls accumulate in the latter
 * alone. The last function turns a collection into a parentless folder by storing its items one by
 * one through the folder's list.
 */
#include "objects/miscobjects.h"

#include <new>
#include <vector>

#include "arrays/collectionvalues.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "objects/kivobjects.h"
#include "foundation/exceptions.h"
#include "objects/objectsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"

// ---------------------------------------------------------------------------
// Folders

namespace {

IndexedKivObjects* rootListOfSession() { return Current_ObjectSession ? Current_ObjectSession->rootList : nullptr; }

// Only values of type 's' serve as folder keys; for a null or another type the text stays
// untouched and the callers give null or 0.
bool stringText(Value* index, KivString& text) {
  if (!index || index->type != 's') return false;
  text = index->asString(nullptr, nullptr);
  return true;
}

}  // namespace

FolderValue::FolderValue(char const* n, FolderValue* p, bool l)
    : KivObjectValue(KivString(n), 'F', VF_DEFAULT), listed(l), parent(p), objects(nullptr), listOwner(nullptr) {
  if (parent) parent->incRef();
  ownerList = rootListOfSession();
  objects = new IndexedKivObjects(Current_ObjectSession, this);
}

FolderValue::FolderValue(char const* n, IndexedKivObjects* own, IndexedKivObjects* owning)
    : KivObjectValue(KivString(n), 'F', VF_DEFAULT), listed(false), parent(nullptr), objects(own), listOwner(nullptr) {
  ownerList = owning;
}

// The folder becomes the owner of the list passed in: listOwner is null, so dropList deletes it.
FolderValue::FolderValue(char const* n, FolderValue* p, IndexedKivObjects* own, bool l)
    : KivObjectValue(KivString(n), 'F', VF_DEFAULT), listed(l), parent(p), objects(own), listOwner(nullptr) {
  if (parent) parent->incRef();
  ownerList = rootListOfSession();
}

FolderValue::~FolderValue() {
  releaseValue(parent);
  dropList();
}

// A list taken over goes back to the folder that owns it.
void FolderValue::dropList() {
  if (listOwner) {
    // The list is pointed back at its owner before the release, because that release may be the
    // last one and free both the owner and the list.
    if (objects) objects->folder = listOwner;
    FolderValue* owner = listOwner;
    listOwner = nullptr;
    owner->release();
  } else {
    delete objects;
  }
  objects = nullptr;
}

KivObjectValue* FolderValue::getObj(char const* path) {
  // The nearest folder wins: the search moves to the parent only when the current folder has no
  // list or finds nothing there.
  for (FolderValue* f = this; f; f = f->parent)
    if (KivObjectValue* o = f->objects ? f->objects->existObject(path, true) : nullptr) return o;
  return nullptr;
}

Value* FolderValue::At(Value* index, Interpreter*) {
  KivString key;
  if (!objects || !stringText(index, key)) return nullptr;
  KivObjectValue* o = objects->atObj(key.c_str(), false);
  Value* v = o ? o->getValue(nullptr) : nullptr;
  // The caller gets a reference of its own and has to release it.
  return v ? v->incRef() : nullptr;
}

Value* FolderValue::At(int count, Value** indices, Interpreter* in) {
  return count > 0 ? At(indices[0], in) : nullptr;
}

int FolderValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  KivString key;
  if (!objects || !v || !stringText(index, key)) return 0;
  Value* w = v->getValue(nullptr);
  // When getValue gives null, the value itself is stored instead.
  return objects->addUpdateVariable(in, key.c_str(), w ? w : v, false, false, true) != nullptr;
}

int FolderValue::setIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  return count > 0 ? setIndValue(indices[0], v, in) : 0;
}

Value* FolderValue::Name(char const* pattern, bool, Interpreter*) {
  std::vector<KivString> found;
  // A null or empty pattern accepts every name, and a folder without a list yields an empty array.
  for (int i = 0; objects && i < objects->count; ++i) {
    KivObjectValue* o = objects->atObj(i);
    if (!o) continue;
    KivString n = o->obj_name(false);
    if (pattern && *pattern && !check_wldcard(n.c_str(), pattern)) continue;
    found.push_back(n);
  }
  return newSarrayValue(found.data(), int(found.size()));
}

int FolderValue::setValue(Value* v, Interpreter*) {
  if (!v || v->type != 'F') return 0;
  auto* other = static_cast<FolderValue*>(v);
  if (other->objects == objects) return 1;
  // Taking over the list of this folder or of a folder below it would free
  // the very list being taken.
  for (FolderValue* f = other; f; f = f->parent)
    if (f == this) {
      kiv_wrer("folder '%s' can not take over its own objects\n", name.c_str());
      return 0;
    }
  // Held before anything is freed, and as long as this folder uses its list.
  other->incRef();
  dropList();
  // From here both folders point to the same list, while its folder field names the one that took
  // it over.
  objects = other->objects;
  listOwner = other;
  if (objects) objects->folder = this;
  listed = true;
  return 1;
}

KivString FolderValue::asString(char const*, char const*) {
  KivString text = name;
  // Each parent is put in front, so a folder "c" in "b" below a root with an empty name gives
  // "/b/c".
  for (FolderValue* f = parent; f; f = f->parent) text = f->name + "/" + text;
  return text;
}

int FolderValue::isTextWritable() { return 1; }
bool FolderValue::showInList() { return listed; }

// ---------------------------------------------------------------------------
// Aliases

namespace {

// The largest n such that "$1" to "$n" all occur in the text.
int countPositional(KivString const& text) {
  // Counting stops at the first gap: a text with "$1" and "$3" but no "$2" gives 1.
  int n = 0;
  while (text.freq((KivString("$") + itoa(n + 1)).c_str()) > 0) ++n;
  return n;
}

KivString* copyTexts(KivString const* from, int n) {
  if (!from || n <= 0) return nullptr;
  auto* out = new KivString[size_t(n)];
  for (int i = 0; i < n; ++i) out[i] = from[i];
  return out;
}

}  // namespace

AliasValue::AliasValue(KivString const& n, KivString const& t, unsigned int f)
    : KivObjectValue(n, 'G', f), text(t), work(t), nparams(countPositional(t)), named(0),
      names(nullptr), defaults(nullptr) {}

AliasValue::AliasValue(KivString const& n, KivString const& t, int count, KivString* ns, unsigned int f)
    : KivObjectValue(n, 'G', f), text(t), work(t), nparams(count), named(1), names(ns),
      defaults(nullptr) {}

AliasValue::~AliasValue() {
  delete[] names;
  delete[] defaults;
}

// The copy starts from the declared text, so substitutions already made in the working text are
// not carried over. Names and defaults are duplicated because each alias deletes its own arrays.
Value* AliasValue::makeCopy() {
  if (!named) return new AliasValue(name, text, VF_DEFAULT);
  auto* copy = new AliasValue(name, text, nparams, copyTexts(names, nparams), VF_DEFAULT);
  copy->defaults = copyTexts(defaults, nparams);
  return copy;
}

// Positions count from 1, as setParam expects; -1 means an unknown name or an alias with
// positional parameters.
int AliasValue::name2index(char const* n, int) {
  if (!named || !names || !n) return -1;
  for (int i = 0; i < nparams; ++i)
    if (names[i][0] == n[0] && names[i] == n) return i + 1;
  return -1;
}

int AliasValue::setParam(int index, KivString const& value) {
  // An index outside 1 to nparams leaves the working text unchanged.
  if (index < 1 || index > nparams) return -1;
  if (named) return work.replace(names[index - 1].c_str(), value.c_str(), true, true);
  return work.replace((KivString("$") + itoa(index)).c_str(), value.c_str(), true, false);
}

int AliasValue::setParam(KivString const& n, KivString const& value) {
  int index = name2index(n.c_str(), -1);
  return index == -1 ? -1 : setParam(index, value);
}

KivString AliasValue::asString(char const*, char const*) { return text; }

int AliasValue::write(KivOut& out, char const*, char const*, char const*, bool, RWStyle) {
  out.write(text.c_str(), text.length());
  return 1;
}

// ---------------------------------------------------------------------------
// Reserved-word values

RWordValue::RWordValue(KivString const& n, int i, unsigned int f) : KivObjectValue(n, 'w', f), id(i) {}

Value* RWordValue::makeDeepCopy() { return new RWordValue(name, id, flags); }

Value* RWordValue::eq(Value* v) {
  // Two reserved words are equal when their ids match, whatever their names; a null or a value of
  // another type compares as false.
  return sharedLogical(v && v->type == 'w' && static_cast<RWordValue*>(v)->id == id);
}

// Two bytes of type, two of subtype and four of id; this must agree with the offsets written in
// get_as_packet.
int RWordValue::get_packet_size() { return 8; }

void RWordValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(id));
}

bool RWordValue::from_bin_packet(PacketReader& in) {
  // Type and subtype take the first four bytes and are passed over. The id is replaced only after
  // a successful read, so a short packet leaves the old one.
  in.skip(4);
  int32_t v = in.i32();
  if (!in.ok()) return false;
  id = v;
  return true;
}

bool RWordValue::showInList() { return false; }

// ---------------------------------------------------------------------------
// A collection as a folder of variables named like its items

Value* CollectionValue::asFolderValue(Interpreter* in) {
  FolderValue* folder = new FolderValue("", static_cast<FolderValue*>(nullptr), false);
  for (int i = 0; i < store->count; ++i) {
    Value* item = store->getAt(i);
    KivString name(store->KeyAt(i));
    // An item without a key gets a default name chosen from its type, since a variable is stored
    // under a name.
    if (name.empty()) name = folder->objects->getDefObjName(item->type);
    folder->objects->addUpdateVariable(in, name.c_str(), item, false, false, true);
  }
  return folder;
}
