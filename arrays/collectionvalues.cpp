/*
 * Implements the script's collection, an ordered list of reference-counted values that may each
 * bear a name. CollectionValues is the store underneath, keeping entries by position together with
 * a name index; Values is a plain list without names; CollectionValue wraps a store and gives it
 * indexing, assignment, sorting, conversion and packet behaviour. The store counts positions from
 * 0 while script indices count from 1, so the wrapper's index methods shift by one on the way in
 * and out. The store takes its own hold on a value it accepts, and item reads through at and At
 * hand the caller a further hold to release. Writes announce themselves through itemsChanged
 * before the store is touched, and an item that is shared is copied before it is changed in place.
 */
#include "arrays/collectionvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"

#include <cstring>
#include <vector>

#include "foundation/errorcount.h"
#include "foundation/exceptions.h"
#include "foundation/interruptible.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "values/elementchange.h"
#include "values/interpreterstate.h"
#include "values/opcodes.h"
#include "values/rangevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/packets.h"
#include "values/realvalues.h"

Value* newCollectionValue(unsigned int flags) { return new CollectionValue(0, nullptr, flags); }

// ---------------------------------------------------------------------------
// CollectionValues

CollectionValues::~CollectionValues() {
  // The values are released here because a virtual call made from a base destructor would no
  // longer reach this class's FreeItem.
  for (int i = 0; i < count; ++i) releaseValue(getAt(i));
}

// Takes a hold on the value and does not look for a namesake; Insert is the entry point that keeps
// names distinct. Returns -1 for a null value.
int CollectionValues::Add(void* value, char const* name, int pos) {
  if (!value) return -1;
  Value* v = static_cast<Value*>(value);
  v->incRef();
  return TDictionary::Add(v, name, pos);
}

// Adds under a name whose text is borrowed rather than copied, with its hash already known. The
// text must therefore outlive the entry. If the name is taken, the call falls back to Insert,
// which copies the name and makes it distinct.
bool CollectionValues::InsertShared(Value* value, char const* name, unsigned hash, int pos) {
  if (!value) return false;
  if (at(name, hash)) return Insert(value, name, pos, false);
  value->incRef();
  return TDictionary::AddShared(value, name, hash, pos) >= 0;
}

// Reuses the source entry's name text and hash when that entry only borrows its name. A name the
// source owns is copied instead, since it is freed with the source's entry and would leave this
// one dangling. Like Add, it does not check for a namesake, so it suits filling a fresh list from
// another one.
int CollectionValues::AddNamedAs(Value* value, CollectionValues const& source, int from, int pos) {
  TDictItem const* named = source.itemAt(from);
  if (!value || !named || named->ownsName || !named->name) return Add(value, source.KeyAt(from), pos);
  value->incRef();
  return TDictionary::AddShared(value, named->name, named->hash, pos);
}

bool CollectionValues::InsertNamedAs(Value* value, CollectionValues const& source, int from, int pos) {
  TDictItem const* named = source.itemAt(from);
  if (!named || named->ownsName || !named->name) return Insert(value, source.KeyAt(from), pos, false);
  return InsertShared(value, named->name, named->hash, pos);
}

// Tries numbered suffixes from 1 upwards and takes the first free one: with "x" and "x1" present,
// "x" gives "x2".
KivString CollectionValues::getNewName(char const* name) const {
  for (long long k = 1;; ++k) {
    KivString candidate = KivString(name) + itoa(k);
    if (!at(candidate.c_str())) return candidate;
  }
}

// Unnamed items go straight in, as any number of them may coexist. For a taken name, replace
// decides: true removes the present bearer first, false stores the new value under a numbered name
// from getNewName.
bool CollectionValues::Insert(Value* value, char const* name, int pos, bool replace) {
  if (!value) return false;
  if (!name || !*name) return Add(value, "", pos) >= 0;
  TDictItem* namesake = at(name);
  if (!namesake) return Add(value, name, pos) >= 0;
  if (!replace) return Add(value, getNewName(name).c_str(), pos) >= 0;
  // The namesake may be the value itself: it is kept alive across its removal.
  int before = value->refcount;
  // Without this extra hold, inserting the very value that already bears the name would destroy it
  // in Delete. Traced for a value held only by this list: 1 becomes 2 here, 1 after Delete, 2
  // after Add and 1 again after the final release.
  value->incRef();
  Delete(namesake->position);
  // The removal shortened the list by one, so a position that meant the end may now lie beyond it.
  // With 3 items and pos 3, count is now 2 and the value is appended through -1.
  bool added = Add(value, name, pos > count ? -1 : pos) >= 0;
  // A value that came in unheld and was not added must go back to the caller alive, so its count
  // is lowered by hand; release at that point would destroy it.
  if (before > 0 || added)
    value->release();
  else
    --value->refcount;
  return added;
}

// An invalid position is ignored. The value is released last, so that whatever its destruction
// sets off no longer finds it in the list.
void CollectionValues::Delete(int pos) {
  Value* v = getAt(pos);
  if (!v) return;
  TDictionary::Delete(pos);
  ++namesRemoved;
  v->release();
}

void CollectionValues::FreeItem(void* item) { releaseValue(static_cast<Value*>(item)); }

// Expects a valid position, which both rename methods establish first. A null or empty name leaves
// the entry unnamed and out of the index.
void CollectionValues::setName(int pos, char const* name) {
  TDictItem* item = static_cast<TDictItem*>(items[pos]);
  // The entry leaves the index while it still carries its old name, because the index finds it by
  // that name.
  nameIndex.removeItem(item);
  ++namesRemoved;
  // The new text is copied before the old one is freed, as the caller may pass the entry's own
  // current name.
  char* copy = nullptr;
  if (name && *name) {
    size_t n = strlen(name);
    copy = new char[n + 1];
    memcpy(copy, name, n + 1);
  }
  if (item->ownsName) delete[] item->name;
  item->name = copy;
  item->ownsName = true;
  if (copy) nameIndex.Insert(item);
}

// Refuses a name borne by another item; renaming an item to the name it already has succeeds
// without any change.
bool CollectionValues::rename(int pos, char const* newName) {
  TDictItem* namesake = at(newName);
  if (namesake) return namesake->position == pos;
  if (pos < 0 || pos >= count) return false;
  setName(pos, newName);
  return true;
}

bool CollectionValues::rename(char const* oldName, char const* newName) {
  TDictItem* item = at(oldName);
  if (!item) return false;
  setName(item->position, newName);
  return true;
}

// Swaps the contents of two entries instead of the entries themselves, so each entry's stored
// position stays right. Equal or out-of-range positions do nothing.
void CollectionValues::exchange(int i, int j) {
  if (i == j || i < 0 || j < 0 || i >= count || j >= count) return;
  TDictItem* a = static_cast<TDictItem*>(items[i]);
  TDictItem* b = static_cast<TDictItem*>(items[j]);
  // Both entries must leave the index before the names move, else the index would hold them under
  // names they no longer bear.
  nameIndex.removeItem(a);
  nameIndex.removeItem(b);
  std::swap(a->name, b->name);
  std::swap(a->ownsName, b->ownsName);
  std::swap(a->value, b->value);
  if (a->name && *a->name) nameIndex.Insert(a);
  if (b->name && *b->name) nameIndex.Insert(b);
}

// order[k] is the old position of the item that ends at k: with items a, b, c the order 2, 0, 1
// gives c, a, b. It must name each position from 0 to count-1 exactly once, otherwise an entry
// would be lost and another listed twice.
void CollectionValues::reorder(std::vector<int> const& order) {
  // The new sequence is built aside, since writing straight into items would overwrite entries
  // still to be read.
  std::vector<void*> moved(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) moved[size_t(k)] = items[order[size_t(k)]];
  for (int k = 0; k < count; ++k) {
    items[k] = moved[size_t(k)];
    static_cast<TDictItem*>(items[k])->position = k;  // each entry keeps its name, indexed as it was
  }
}

// ---------------------------------------------------------------------------
// Values

Values::~Values() {
  for (int i = 0; i < count; ++i) releaseValue(static_cast<Value*>(items[i]));
  // With the count at zero, the base destructor that runs next sees an empty list rather than
  // pointers already released.
  count = 0;
}

// Null is allowed and keeps its place in the list, so readers of getAt must be ready for it.
int Values::InsertAt(int pos, void* value) {
  if (value) static_cast<Value*>(value)->incRef();
  return TCollection::InsertAt(pos, value);
}

void Values::Delete(int pos) {
  if (pos < 0 || pos >= count) return;
  Value* v = static_cast<Value*>(items[pos]);
  TCollection::Delete(pos);
  releaseValue(v);
}

void Values::FreeItem(void* item) { releaseValue(static_cast<Value*>(item)); }

Value* Values::getAt(int pos) const { return (pos >= 0 && pos < count) ? static_cast<Value*>(items[pos]) : nullptr; }

// Copies the items deeply; null items stay null, so positions in the copy match the original's.
Values* Values::makeCopy() const {
  Values* copy = new Values(10);
  for (int i = 0; i < count; ++i) {
    Value* item = getAt(i);
    copy->InsertAt(copy->count, item ? item->makeDeepCopy() : nullptr);
  }
  return copy;
}

// ---------------------------------------------------------------------------
// CollectionValue: life and copies

CollectionValue::CollectionValue(int n, Value* fill, unsigned int f, VType t)
    : BaseArrayValue(f | VF_COLLECTION, t), store(new CollectionValues()) {
  appendCopies(n, fill);
}

// Appends n unnamed copies of fill, or null values when there is no fill. An interrupt ends it
// early with false and keeps what was appended so far, so a constructor stopped this way leaves a
// shorter collection.
bool CollectionValue::appendCopies(int n, Value* fill) {
  for (int i = 0; i < n; ++i) {
    if (sigQuit) return false;
    Value* copy = fill ? fill->makeCopy() : new NULLValue(0);
    if (!copy) continue;
    // The count from before the insertion is remembered so that dropUsed can settle the copy by
    // comparing against it, whether the store took a hold or not. The same pairing recurs wherever
    // a fresh copy is inserted below.
    int before = copy->refcount;
    try {
      Insert(copy, "", -1, false);
    } catch (...) {  // out of memory: the copy is not left behind
      dropUsed(copy, before);
      throw;
    }
    dropUsed(copy, before);
  }
  return true;
}

int CollectionValue::itemBytes() const {
  return BaseArrayValue::itemBytes() + int(sizeof(TDictItem)) + 2 * MALLOC_OVERHEAD;
}

CollectionValue::~CollectionValue() { delete store; }

// A shallow copy: the new collection has its own store but holds the same item objects, each with
// one more reference. Changing an item in place would show in both, which is why writers go
// through ownItemAt.
CollectionValue* CollectionValue::makeIncRefCopy() {
  CollectionValue* copy = dynamic_cast<CollectionValue*>(makeEmpty());
  if (!copy) return nullptr;
  for (int i = 0; i < store->count; ++i) copy->store->Add(store->getAt(i), store->KeyAt(i), -1);
  copy->attlist = copyAttList();
  return copy;
}

int CollectionValue::isSimple() {
  for (int i = 0; i < store->count; ++i)
    if (!store->getAt(i)->isSimple()) return 0;
  return 1;
}

// Copies the items one by one under their old names. An item whose copy fails is skipped, unless
// the interrupt caused it, in which case the whole copy is given up.
Value* CollectionValue::copied(bool hearInterrupt) {
  CollectionValue* copy = dynamic_cast<CollectionValue*>(makeEmpty());
  if (!copy) return nullptr;
  for (int i = 0; i < store->count; ++i) {
    if (hearInterrupt && interruptedAt(i)) return unlessInterrupted(copy);
    // A large collection inside is copied hearing the interrupt too.
    Value* from = store->getAt(i);
    Value* item = hearInterrupt ? from->makePrivateCopy(nullptr, false) : from->makeCopy();
    if (!item && hearInterrupt && sigQuit) return unlessInterrupted(copy);
    if (!item) continue;
    int before = item->refcount;
    copy->store->AddNamedAs(item, *store, i, -1);
    dropUsed(item, before);
  }
  copy->attlist = copyAttList();
  return copy;
}

// Methods held in the list stay bound as they are: classes rebind them.
Value* CollectionValue::makeInstanceFieldCopy(ClassInstanceValue*) { return makeCopy(); }

Value* CollectionValue::makeEmpty() { return new CollectionValue(0, nullptr, VF_DEFAULT, 'c'); }

// Turns the store's position from 0 into a script position from 1; -1 stands for no such name, and
// for a null or empty one.
int CollectionValue::name2index(char const* name, int) {
  if (!name || !*name) return -1;
  int pos = store->KeyIndex(name);
  return pos < 0 ? -1 : pos + 1;
}

int CollectionValue::size(int, int) { return store->count; }
char const* CollectionValue::nameAt(int index) { return store->KeyAt(index); }

// A plain position against the item count (negative from the end).
int CollectionValue::position(int index) const { return resolvePosition(index, store->count); }

// ---------------------------------------------------------------------------
// Reading items

Value* CollectionValue::at(int index, Interpreter* in) {
  // After position has resolved a negative index, anything still outside 1 to the item count
  // answers null without a message.
  int i = position(index);
  if (i < 1 || i > store->count) return nullptr;
  Value* item = store->getAt(i - 1);
  // The cheap test first: item reads are hot. A copy stopped by the
  // interrupt hands nothing out, so that nothing changes the shared item.
  if (item->refcount > 1 && changesElement(in) && !(item = ownItemAt(store, i - 1))) return nullptr;
  return item->incRef();
}

Value* CollectionValue::at(char const* name) {
  // This name is reserved for the attribute list and is answered before the items are searched; At
  // with a string index looks at the items first.
  if (name && strcmp(name, "attlist") == 0) return Value::at(name);
  Value* item = name ? store->getAt(store->KeyIndex(name)) : nullptr;
  return item ? item->incRef() : nullptr;
}

// A name that no item bears: a new collection on the way to an assignment's
// target, else a null value.
Value* CollectionValue::nameMissing(KivString const& name, Interpreter* in) {
  if (name == "attlist") return Value::at("attlist");
  if (name == "onItemChange" && itemChangeHandler) return itemChangeHandler->incRef();
  // Lets a nested assignment create its missing levels while its target is being read. The new
  // level ends with two holds, one from the store and one for the caller, so it stays alive when
  // the caller lets go.
  if (in && (in->instrFlags & IF_REFERENCE)) {
    Value* level = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
    level->incRef();
    set_at(name.c_str(), level);
    return level;
  }
  return (new NULLValue(0))->incRef();
}

Value* CollectionValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  // A character index is a one-letter name, not a position: code 65 looks up the item "A". Only
  // the low 8 bits count.
  if (index->type == 'i' && index->subtype == ST_CHAR) {
    KivString name((char)(int32Of(index) & 255));
    int pos = name2index(name.c_str(), -1);
    return pos != -1 ? at(pos, in) : (new NULLValue(0))->incRef();
  }
  if (index->type == 'i') return at(scriptPosition(index, store->count), in);
  if (index->type == 's') {
    KivString name = textOfValue(index);
    int pos = name2index(name.c_str(), -1);
    return pos != -1 ? at(pos, in) : nameMissing(name, in);
  }
  // Several names select a new collection holding the same item objects, in the order asked for.
  // Names that no item bears are left out silently, and empty ones never match.
  if (index->type == 'S') {
    CollectionValue* result = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
    int n = index->size(0, -1);
    for (int k = 1; k <= n; ++k) {
      Value* item = index->at(k, nullptr);
      KivString name = textOfValue(item);
      releaseValue(item);
      Value* named = name.empty() ? nullptr : store->getAt(store->KeyIndex(name.c_str()));
      if (named) result->store->Add(named, name.c_str(), -1);
    }
    return result->incRef();
  }
  return BaseArrayValue::At(index, in);
}

Value* CollectionValue::At(int count, Value** indices, Interpreter* in) {
  if (count < 1 || !indices || !indices[0]) return nullptr;
  return atSeveral(indices[0], count - 1, indices + 1, in);
}

// The first index picks items; each picked item answers the other indices.
Value* CollectionValue::atSeveral(Value* first, int more, Value** rest, Interpreter* in) {
  // Each kind of first index is turned into a list of 1-based positions; collect then gathers the
  // answers, while a single position or name returns its answer directly.
  int n = store->count;
  auto answer = [&](int k) -> Value* {  // 1-based k within range
    return more == 0 ? at(k, in) : store->getAt(k - 1)->At(more, rest, in);
  };
  // An array of values picked by a range takes each answer's type, and
  // becomes a typed array when the answers allow it.
  auto collect = [&](std::vector<int> const& picks, bool typing) -> Value* {
    BaseArrayValue* result = baseArrayOf(makeEmpty());
    if (!result) return nullptr;
    result->incRef();
    ArrayValue* values = typing && more > 0 ? dynamic_cast<ArrayValue*>(result) : nullptr;
    // One missing answer or an interrupt drops the whole result, so a caller never receives a
    // partial selection.
    for (int k : picks) {
      Value* a = sigQuit ? nullptr : answer(k);  // the interrupt stops a long copy
      if (!a) {
        result->release();
        return nullptr;
      }
      int before = a->refcount;
      if (values) values->elementType = a->type;
      // Inserting without replace keeps repeated picks apart: in a plain collection, picking item
      // "x" twice yields "x" and "x1".
      result->Insert(a, store->KeyAt(k - 1), -1, false);
      dropUsed(a, before);
    }
    ArrayValue* array = typing ? dynamic_cast<ArrayValue*>(result) : nullptr;
    Value* typed = array ? array->asOrdinaryArrayValue(nullptr) : result;
    // The conversion may hand back a different object. That one then needs its own hold, and the
    // untyped result is let go.
    if (typed && typed != result) {
      typed->incRef();
      result->release();
      return typed;
    }
    return result;
  };
  switch (first->type) {
    case ':': {
      RangeValue* range = dynamic_cast<RangeValue*>(first);
      if (!range) return nullptr;
      int from = range->from, to = range->to;
      if (!checkRange(from, to, n, true)) return rangeError(-1, true);
      std::vector<int> picks;
      for (int k = from; k <= to && k <= n; ++k) picks.push_back(k);
      Value* result = collect(picks, true);
      BaseArrayValue* array = baseArrayOf(result);
      // A selected range of a table column keeps its link to the table and column.
      if (array && array->isArray() && ownerTable) array->setOfTable(ownerTable, column);
      return result;
    }
    case 'I': {
      bool exclude = false;
      std::vector<int> picks;
      for (int32_t k : indexPositions(first, exclude)) {
        // One position out of range fails the whole selection rather than being skipped.
        if (k < 1 || k > n) {
          kiv_wrer("index out of range\n");
          return nullptr;
        }
        picks.push_back(k);
      }
      return collect(picks, false);
    }
    case 'L': {
      std::vector<int> picks;
      KivBitSet bits = indexMask(first);
      // Bit b stands for item b+1, so a mask of true, false, true picks items 1 and 3. A mask
      // longer than the collection is refused even if its surplus bits are false; a shorter one
      // leaves the remaining items unpicked.
      for (int b = 0; b < bits.size(); ++b) {
        if (b >= n) {
          kiv_wrer("index out of range\n");
          return nullptr;
        }
        if (bits.intAt(b, 1)) picks.push_back(b + 1);
      }
      return collect(picks, false);
    }
    case 'i': {
      if (first->subtype == ST_CHAR) {
        int pos = name2index(KivString((char)(int32Of(first) & 255)).c_str(), -1);
        if (pos == -1) return nullptr;
        return answer(pos);
      }
      int k = scriptPosition(first, n);
      // As the only index, a bad position quietly gives null through at; with further indices to
      // answer, it is reported as a range error.
      if (more == 0) return at(k, in);
      if (k < 1 || k > n) return rangeError(k, true);
      return answer(k);
    }
    case 's': {
      int pos = name2index(textOfValue(first).c_str(), -1);
      return pos == -1 ? nullptr : answer(pos);
    }
    // Alone, any other index (a mask selection, a filter function) indexes
    // as it does by itself: so a selection of it resolves.
    default: return more == 0 ? At(first, in) : nullptr;
  }
}

// ---------------------------------------------------------------------------
// Storing items

// A stored or inserted item can stand anywhere in the order: the sorted
// mark goes, as in the typed arrays.
int CollectionValue::set_at(int index, Value* v) {
  if (!v) return 0;
  itemsChanged();
  int i = position(index);
  if (i < 1) return 0;
  if (i > store->count) {
    // A collection that is a column of a table may not grow on its own, as its length would then
    // differ from the other columns'.
    if (ownerTable) return 0;
    if (!growForAssignment(i)) return 0;
  }
  Value* item = store->getAt(i - 1);
  // Such an item takes the new value into itself and stays in the list, instead of being replaced
  // by it.
  if (item->flags & VF_ASSIGN_THROUGH) return item->setValue(v, nullptr);
  return internal_set_at(i, v);
}

// Replaces the item at a 1-based position that must already exist. The new value is held before
// the old one is released, because the old one may own the last other reference to it.
int CollectionValue::internal_set_at(int index, Value* v) {
  Value* old = store->getAt(index - 1);
  if (!v || !old) return 0;
  if (old == v) return 1;
  v->incRef();
  store->setValueAt(index - 1, v);
  clearNull(index - 1);
  old->release();
  return 1;
}

int CollectionValue::set_at(char const* name, Value* v) { return setInsertAt(name, v); }

// Replaces the item of that name, or appends a new one when there is none.
int CollectionValue::setInsertAt(char const* name, Value* v) {
  int pos = name2index(name, -1);
  if (pos != -1) return set_at(pos, v);
  Insert(v, name, -1, false);
  return 1;
}

namespace {

// An item's name is kept as text up to its first NUL: a name cut short
// there would stand for another item's, which the store replaces without
// a word. False after the refusal.
bool storableName(KivString const& name) {
  // The search covers the full stored length, whereas C string functions would stop at the very
  // byte being looked for.
  if (!memchr(name.c_str(), 0, size_t(name.length()))) return true;
  const int SHOWN = 50;  // bytes of the name shown
  KivString shown("");
  for (int i = 0; i < name.length() && i < SHOWN; ++i) {
    if (name[i])
      shown.append(name.c_str() + i, 1);
    else
      shown += "\\0";
  }
  kiv_wrer("the name '%s%s' holds a NUL byte, which an item's name can not hold\n", shown.c_str(),
           name.length() > SHOWN ? "..." : "");
  return false;
}

}  // namespace

int CollectionValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  itemsChanged();
  if (!index || !v) return 0;
  if (index->type == 'i' && index->subtype == ST_CHAR) {
    KivString name((char)(int32Of(index) & 255));
    int pos = name2index(name.c_str(), -1);
    if (pos != -1) return set_at(pos, v);
    // A placeholder takes the collection's flags in place of the value.
    Value* placeholder = (new Value(VF_DEFAULT))->incRef();
    Insert(placeholder, name.c_str(), -1, false);
    placeholder->release();
    // The placeholder was just appended, so the item count is its 1-based position.
    return set_at(store->count, v);
  }
  if (index->type == 's') {
    KivString name = textOfValue(index);
    if (!storableName(name)) return 0;
    int pos = name2index(name.c_str(), -1);
    if (pos != -1) return set_at(pos, v);
    // Unless an item already bears this name, the handler is kept beside the items and does not
    // count as one. It is held before the old handler is released, so assigning the same handler
    // again is harmless.
    if (name == "onItemChange") {
      v->incRef();
      releaseValue(itemChangeHandler);
      itemChangeHandler = v;
      return 1;
    }
    if (name == "attlist") return Value::set_at("attlist", v);
    Insert(v, name.c_str(), -1, false);
    return 1;
  }
  return BaseArrayValue::setIndValue(index, v, in);
}

// Gives an item that may be changed in place. One that is shared beyond loops is replaced in the
// store by a private copy, so its other holders keep the old contents. Null means the interrupt
// stopped the copy and the change must not go on; an item that can not be copied is returned as it
// is.
Value* ownItemAt(CollectionValues* store, int i) {
  Value* item = store->getAt(i);
  if (!sharedBeyondLoops(item, nullptr)) return item;
  Value* copy = item->makePrivateCopy(nullptr, false);
  if (!copy && sigQuit) return nullptr;
  if (!copy || copy == item) {
    if (copy) copy->release();
    return item;
  }
  copy->incRef();
  store->setValueAt(i, copy);
  item->release();
  return copy;
}

// Walks one level per index: the first picks or creates an item here, and that item handles the
// remaining indices itself.
int CollectionValue::setIndValue(int count, Value** indices, Value* v, Interpreter* in) {
  itemsChanged();
  if (count < 1 || !indices || !indices[0] || !v) return 0;
  Value* first = indices[0];
  // One index of any kind (a mask or positions, as a selection stores
  // through) is the single-index assignment.
  if (count == 1) return setIndValue(first, v, in);
  KivString name;
  if (first->type == 'i' && first->subtype == ST_CHAR) {
    name = KivString((char)(int32Of(first) & 255));
  } else if (first->type == 'i') {
    int given = scriptPosition(first, store->count);
    if (count == 1) return set_at(given, v);
    int k = position(given);
    if (k < 1 || k > store->count) {
      rangeError(given, true);
      return 0;
    }
    Value* item = ownItemAt(store, k - 1);
    return item ? item->setIndValue(count - 1, indices + 1, v, in) : 0;
  } else if (first->type == 's') {
    name = textOfValue(first);
    if (!storableName(name)) return 0;
  } else {
    return 0;
  }
  int pos = name2index(name.c_str(), -1);
  if (pos != -1) {
    if (count == 1) return set_at(pos, v);
    Value* item = ownItemAt(store, pos - 1);
    return item ? item->setIndValue(count - 1, indices + 1, v, in) : 0;
  }
  if (count == 1) {
    Insert(v, name.c_str(), -1, false);
    return 1;
  }
  // A missing name on the way becomes a new collection. Assigning 5 through "a", "b" to an empty
  // collection inserts an empty collection as "a", which then receives the single index "b" and
  // stores 5 there.
  Value* level = (new CollectionValue(0, nullptr, VF_DEFAULT, 'c'))->incRef();
  Insert(level, name.c_str(), -1, false);
  int r = level->setIndValue(count - 1, indices + 1, v, in);
  level->release();
  return r;
}

// Takes a position from 0, where -1 or the item count appends; anything else outside the list is a
// range error and returns 0. The value itself is stored, not a copy, and its flags are changed by
// the call.
int CollectionValue::Insert(Value* v, char const* name, int pos, bool replace) {
  if (!v) return 0;
  itemsChanged();
  if (pos == -1) pos = store->count;
  if (pos < 0 || pos > store->count) {
    rangeError(pos, true);
    return 0;
  }
  // Never the table-link flag: the item has no link of its own; never the
  // mark of a shared constant: the item is not one for being an item.
  v->flags |= flags & ~(uint32_t)(VF_COLLECTION | VF_COLUMN | VF_SHARED_CONSTANT);
  return store->Insert(v, name, pos, replace) ? 1 : 0;
}

int CollectionValue::Delete(int pos, int count, int viaTable) {
  int done = 0;
  // When the collection belongs to a table, the table may carry out the deletion for its columns
  // together; done then holds the result.
  if (deleteThroughTable(pos, count, viaTable, done)) return done;
  itemsChangedInOrder();
  // The position stays the same because later items move down after each removal: deleting 3 items
  // at 2 removes those that stood at 2, 3 and 4.
  for (int k = 0; k < count; ++k) store->Delete(pos);
  return 1;
}

int CollectionValue::rename(int index, char const* newName) { return store->rename(index, newName) ? 1 : 0; }

// ---------------------------------------------------------------------------
// Sorting support, names, comparison

// Null items sort last in ascending order.
int CollectionValue::compare(int i, int j, int reverse, int, int) {
  Value* a = store->getAt(i);
  Value* b = store->getAt(j);
  if (!a || !b) return 0;
  int r;
  if (a->type == '0')
    r = b->type == '0' ? 0 : 1;
  else if (b->type == '0')
    r = -1;
  else
    return valueOrder(a, b, nullptr, reverse != 0);
  // Reversing flips the rank of nulls too, so they come first in descending order. valueOrder is
  // told about the direction itself, so its answer is not negated here.
  return reverse ? -r : r;
}

void CollectionValue::swap(int i, int j, int throughTable, BaseArrayValue* other) {
  if (!store->getAt(i) || !store->getAt(j)) return;
  if (swapThroughTable(i, j, throughTable)) return;
  store->exchange(i, j);
}

// Lists the names in item order, keeping those that match the wildcard pattern. Without a pattern,
// unnamed items appear too, so the result lines up with the positions.
Value* CollectionValue::Name(char const* pattern, bool, Interpreter*) {
  std::vector<KivString> names;
  for (int i = 0; i < store->count; ++i) {
    char const* name = store->KeyAt(i);
    if (pattern && *pattern && !check_wldcard(name, pattern)) continue;
    names.push_back(KivString(name));
  }
  return newSarrayValue(names.empty() ? nullptr : names.data(), (int)names.size());
}

Value* CollectionValue::in_name(Value* name) {
  if (!name || name->type != 's') return sharedLogical(false);
  return sharedLogical(name2index(textOfValue(name).c_str(), -1) != -1);
}

// ---------------------------------------------------------------------------
// Appending and item-wise assignment

Value* CollectionValue::appendAssign(Value* v, bool replace, Interpreter*) {
  if (!v) return nullptr;
  CollectionValue* other = v->type == 'c' ? dynamic_cast<CollectionValue*>(v) : nullptr;
  if (!other) {
    // A value held elsewhere is copied so that later changes to the item do not reach the other
    // holder; otherwise the value itself goes in.
    Value* item = v->refcount > 1 ? v->makeCopy() : v;
    if (!item) return nullptr;
    int before = item->refcount;
    Insert(item, "", -1, replace);
    if (item != v) dropUsed(item, before);
    return this;
  }
  int n = other->store->count;  // appending a collection to itself doubles it
  for (int i = 0; i < n; ++i) {
    Value* copy = other->store->getAt(i)->makeCopy();
    if (!copy) continue;
    int before = copy->refcount;
    // The name is copied first because the insertion may alter the very list it comes from, when a
    // collection is appended to itself.
    KivString name(other->store->KeyAt(i));
    Insert(copy, name.c_str(), -1, replace);
    dropUsed(copy, before);
  }
  return this;
}

Value* CollectionValue::append(Value* v) {
  // Someone else holds this collection when the count is above 1, so the append then works on a
  // copy and leaves the original as it was.
  Value* target = refcount > 1 ? makeCopy() : this;
  if (!target) return nullptr;
  if (!target->appendAssign(v, false, nullptr)) {
    if (target != this) target->release();
    return nullptr;
  }
  return target;
}

// Assigns element by element into the existing items, which stay the same objects. Only as many as
// both sides have are touched: 5 items given 3 values keep their last 2.
int CollectionValue::setValue(Value* source, Interpreter* in) {
  if (!source || !source->isArray()) return 0;
  Value* from = source->getValue(in);
  if (!from) return 0;
  int n = std::min(store->count, from->size(0, -1));
  for (int k = 1; k <= n; ++k) {
    Value* element = from->at(k, in);
    // When the source has no element at k, a copy of the whole source stands in for it.
    if (!element && (element = from->makeCopy())) element->incRef();
    if (!element) continue;
    store->getAt(k - 1)->setValue(element, in);
    element->release();
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Deep for-each

bool traverse_collection(BaseArrayValue* source, Value* function, Interpreter* in, BaseArrayValue* out) {
  // Goes depth first: arrays are entered, and the function runs on what is not an array. The
  // answers land in one flat output, in visiting order.
  int n = source->size(0, -1);
  for (int k = 1; k <= n; ++k) {
    Value* item = source->at(k, in);
    if (!item) continue;
    bool ok = true;
    BaseArrayValue* array = item->isArray() ? baseArrayOf(item) : nullptr;
    if (array) {
      ok = traverse_collection(array, function, in, out);
    } else {
      Value* answer = function->run(item, in);
      // A null answer means failure and stops the walk at every level, while an answer of type 0
      // carries no value and is merely not collected.
      if (!answer) {
        ok = false;
      } else if (answer->type != 0) {
        out->Insert(answer, "", -1, false);
      }
      releaseValue(answer);  // the function's answer came with a reference
    }
    releaseValue(item);
    if (!ok) return false;
  }
  return true;
}

Value* CollectionValue::ForEachDeep(Value* function, Interpreter* in) {
  if (!function) return nullptr;
  BaseArrayValue* out = baseArrayOf(makeEmpty());
  if (!out) return nullptr;
  out->incRef();
  if (!traverse_collection(this, function, in, out)) {
    out->release();
    return nullptr;
  }
  // An empty collection gives an empty result, but a function that returned no values for actual
  // items gives the void value instead.
  if (out->size(0, -1) > 0 || store->count == 0) {
    --out->refcount;  // handed over with count 0
    return out;
  }
  out->release();
  return in ? in->voidValue : nullptr;
}

// ---------------------------------------------------------------------------
// Type information

RWStyle CollectionValue::default_style() { return RW_KIV; }

int CollectionValue::write(KivOut& out, char const*, char const* format, char const* separator, bool,
                           RWStyle style) {
  return arrayWrite(this, out, format, separator, style);
}
char const* CollectionValue::getTypePrefix() { return "#>C"; }
Value* CollectionValue::asCollectionValue(Interpreter*) { return incRef(); }

// ---------------------------------------------------------------------------
// Conversions to typed arrays: a new array, the items in order, names
// dropped; null when an item cannot be taken or the interrupt came.

namespace {

// Spans longer than this are refused rather than expanded.
const int64_t MAX_RANGE_ITEMS = 100000000;

// The integers of r after the items of a; false for a span refused or cut
// short by the interrupt.
bool appendRange(IarrayValue* a, RangeValue* r) {
  int64_t n = (int64_t)r->to - r->from;
  if (n < 0) n = -n;
  // n is the distance between the ends, so the range has n+1 integers and the longest accepted one
  // yields exactly MAX_RANGE_ITEMS. A range may run downwards: 5 to 3 gives n = 2, step -1 and the
  // items 5, 4, 3.
  if (r->to == INT32_MAX || n >= MAX_RANGE_ITEMS) return false;
  int step = r->from <= r->to ? 1 : -1;
  return inInterruptibleBlocks(n + 1, [a, r, step](int64_t from, int64_t to) {
    for (int64_t k = from; k < to; ++k) {
      IntValue v((int32_t)(r->from + k * step));
      a->Insert(&v, "", -1, false);
    }
  });
}

// Inserts every item with the array's own conversion, after `special` had
// its say (true: taken).
template <class Special>
Value* convertItems(CollectionValue* c, BaseArrayValue* a, Special special) {
  // The array is held during the work so that release destroys it on failure. The special step
  // answers 1 for an item it has taken, 0 to leave it to the array's Insert, and -1 to fail the
  // whole conversion.
  a->incRef();
  for (int k = 0; k < c->store->count; ++k) {
    Value* item = c->store->getAt(k);
    int taken = special(item);
    if (taken < 0 || (!taken && !a->Insert(item, "", -1, false))) {
      a->release();
      return nullptr;
    }
  }
  // The count is lowered directly to hand the array over unheld; release would destroy it here.
  a->refcount--;
  return a;
}

}  // namespace

Value* CollectionValue::asIarrayValue(Interpreter*) {
  IarrayValue* a = new IarrayValue(0, 0);
  return convertItems(this, a, [a](Value* item) -> int {
    // A range item expands into its integers, so the result can be longer than the collection.
    if (item->type == ':') return appendRange(a, static_cast<RangeValue*>(item)) ? 1 : -1;
    if (item->type == 'r') {
      int32_t n;
      // Reals lose their fraction, 2.9 becoming 2 and -2.9 becoming -2. One beyond the 32-bit
      // range is reported and fails the whole conversion.
      if (!truncatesToInt32(static_cast<RealValue*>(item)->value, n)) {
        reportIntegerOverflow();
        return -1;
      }
      IntValue v(n);  // toward zero
      return a->Insert(&v, "", -1, false) ? 1 : -1;
    }
    return 0;
  });
}

Value* CollectionValue::asRarrayValue(Interpreter*) {
  return convertItems(this, new RarrayValue(0, 0.0), [](Value*) { return 0; });
}

Value* CollectionValue::asSarrayValue(Interpreter*) {
  return convertItems(this, new SarrayValue(0, ""), [](Value*) { return 0; });
}

Value* CollectionValue::asLarrayValue(Interpreter* in) {
  LarrayValue* a = new LarrayValue(1);
  return convertItems(this, a, [a, in](Value* item) -> int {
    Value* l = item->asLogicalValue(in);
    // An item with no logical form becomes a null element, so one such item does not fail the
    // conversion.
    if (!l || l->type != 'l') {
      if (l) releaseTemp(l);
      a->appendNull();
      return 1;
    }
    int ok = a->Insert(l, "", -1, false) ? 1 : -1;
    releaseTemp(l);
    return ok;
  });
}
char const* CollectionValue::getDefFileName() { return "collect"; }
char const* CollectionValue::getDefName() { return "C_out"; }
int CollectionValue::isBinWritable() { return 1; }
int CollectionValue::isTextWritable() { return 0; }

// ---------------------------------------------------------------------------
// Packets

int CollectionValue::get_packet_size() {
  // The 9 bytes are the header get_as_packet writes: type 2, subtype 2, sort mark 1, item count 4.
  // Each item adds its name with the closing NUL and its own packet, so a name "ab" costs 3 bytes.
  // Both methods must change together, or the writer would overrun a buffer of this size.
  int size = 9;
  for (int i = 0; i < store->count; ++i)
    size += (int)strlen(store->KeyAt(i)) + 1 + value_packet_size(store->getAt(i));
  return size;
}

void CollectionValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  out[4] = (char)sortOrder;
  putLE32(out + 5, (uint32_t)store->count);
  char* p = out + 9;
  // Items follow from byte 9 on, each as its name, a NUL and then the value's packet; p moves on
  // by what each part actually took.
  for (int i = 0; i < store->count; ++i) {
    char const* name = store->KeyAt(i);
    size_t n = strlen(name) + 1;
    memcpy(p, name, n);
    p += n;
    p += write_value_packet(p, store->getAt(i));
  }
}

// Looks for the first item that can not go into a packet and adds that item's step to the fault on
// the way out, so nested collections build up the full path to it.
bool CollectionValue::packetFault(PacketFault& fault, int level) {
  for (int i = 0; i < store->count; ++i)
    if (partPacketFault(store->getAt(i), fault, level + 1)) return fault.under(itemStep(store->KeyAt(i), i + 1));
  return attlistPacketFault(fault, level);
}

// Items read before a bad one stay in the collection.
bool CollectionValue::from_bin_packet(PacketReader& in) {
  // Passes over type and subtype, 2 bytes each. The sort mark is read only from version 2 on;
  // earlier packets count as unsorted.
  in.skip(4);
  int sorted = in.version >= 2 ? in.u8() : 0;
  uint32_t n = in.u32();
  if (!in.ok()) return false;
  // Each item has at least its name's NUL and a class id and subtype.
  if (!in.fits(n, 5)) return in.fail();
  for (uint32_t k = 0; k < n; ++k) {
    int length = 0;
    char const* name = in.text(length);
    if (!name) return false;
    // A new item comes unheld, and so does a class or function the session
    // already holds: the list takes one hold of its own either way.
    Value* item = value_from_packet(in, nullptr);
    if (!item) return false;
    // Held across the insertion, so that the release afterwards leaves a stored item with the
    // list's hold and frees a new one that was refused.
    item->incRef();
    int stored = Insert(item, name, -1, false);
    item->release();
    if (!stored) return in.fail();  // an item the array refuses
  }
  // The sort mark is set last because each Insert announces a change, which clears it.
  sortOrder = heldMark(this, sorted);
  return true;
}
