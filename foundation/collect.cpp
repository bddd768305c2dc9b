/*
 * Keeps untyped pointers in a growing slot array, with optional sorted order, and builds a string
 * collection and a name-to-value dictionary on it. Derived classes change KeyOf, Compare and
 * FreeItem, which searching, sorting and freeing go through. A dictionary item sits both in the
 * slot array, which gives its position, and in a hash index, which finds it by name. Adding and
 * deleting must therefore update both and renumber the items behind the changed slot.
 */
#include "foundation/collect.h"

#include <cstdint>
#include <cstdlib>

// ---------------------------------------------------------------------------
// TCollection

TCollection::TCollection(int limit, int delta)
    : items(nullptr), sorted(0), count(0), limit(0), delta(delta < 0 ? 0 : delta), duplicates(0)
{
    // With a limit of 0 nothing is allocated until the first insertion. A negative delta counts as
    // 0, which means doubling.
    if (limit > 0) {
        items = static_cast<void**>(std::malloc(sizeof(void*) * size_t(limit)));
        if (!items)
            throw EOutOfMemory();
        this->limit = limit;
    }
}

TCollection::~TCollection()
{
    // Only the slot array goes; the items are left to whoever owns them.
    std::free(items);
}

// Adds delta slots, or doubles the limit when delta is 0. A failed
// reallocation throws and leaves the collection as it was.
void TCollection::Grow()
{
    // Computed in 64 bits so that doubling cannot overflow an int. A limit of 10 becomes 20 with
    // delta 0, or 15 with delta 5.
    int64_t grown = int64_t(limit) + (delta > 0 ? delta : limit);
    if (grown <= limit)
        grown = limit + 1; // an empty slot array still has to grow
    if (grown > INT_MAX)
        throw EOutOfMemory();
    void** fresh = static_cast<void**>(std::realloc(items, sizeof(void*) * size_t(grown)));
    if (!fresh)
        throw EOutOfMemory();
    items = fresh;
    limit = static_cast<int>(grown);
}

int TCollection::Insert(void* item)
{
    return InsertAt(count, item);
}

int TCollection::InsertAt(int index, void* item)
{
    // In a sorted collection Search replaces the index the caller gave with the place the key
    // belongs. An equal key is refused with -1 unless duplicates are allowed, and then the new
    // item goes before its equals.
    if (sorted && Search(KeyOf(item), index) && !duplicates)
        return -1;
    // An index equal to count is valid and appends.
    if (index < 0 || index > count)
        return -1;
    if (count == limit)
        Grow();
    std::memmove(items + index + 1, items + index, sizeof(void*) * size_t(count - index));
    items[index] = item;
    count++;
    return index;
}

// The index must be valid, as nothing checks it here. The item itself is not freed. With 5 items,
// removing index 1 moves 3 slots down.
void TCollection::removeSlot(int index)
{
    std::memmove(items + index, items + index + 1, sizeof(void*) * size_t(count - index - 1));
    count--;
}

// Forgets the item without freeing it, while Free hands it to FreeItem first.
void TCollection::Delete(int index)
{
    if (index >= 0 && index < count)
        removeSlot(index);
}

void TCollection::Free(int index)
{
    if (index < 0 || index >= count)
        return;
    FreeItem(items[index]);
    removeSlot(index);
}

void** TCollection::At(int index)
{
    // This is the address of the slot, not the item. It goes stale when Grow reallocates, and an
    // insertion or removal may put another item in it.
    return (index >= 0 && index < count) ? &items[index] : nullptr;
}

// A quicksort on Compare that is not stable and leaves the sorted field alone. Out-of-range bounds
// are clamped, so an empty collection returns at once.
void TCollection::Sort(int left, int right, bool flag)
{
    if (left < 0)
        left = 0;
    if (right >= count)
        right = count - 1;
    if (left >= right)
        return;
    // The key is kept rather than the index, because the swaps may move the pivot item.
    void* pivot = KeyOf(items[left + (right - left) / 2]);
    int i = left, j = right;
    do {
        while (i < right && Compare(KeyOf(items[i]), pivot) < 0)
            i++;
        while (j > left && Compare(KeyOf(items[j]), pivot) > 0)
            j--;
        if (i < j) {
            void* t = items[i];
            items[i] = items[j];
            items[j] = t;
            i++;
            j--;
        } else if (i == j) {
            // Both scans met on one item, which is already in place; stepping past it ends the
            // loop and leaves it out of both halves.
            i++;
            j--;
        }
    } while (i <= j);
    if (left < j)
        Sort(left, j, flag);
    if (i < right)
        Sort(i, right, flag);
}

void* TCollection::KeyOf(void* item)
{
    return item;
}

int TCollection::Compare(void* a, void* b)
{
    // The language does not define an order between unrelated pointers, so they are compared as
    // integers.
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x > y ? 1 : x < y ? -1 : 0;
}

void TCollection::FreeItem(void*) {}

// Unsorted: the first equal key, position count when absent. Sorted: binary
// search; position is the found item (with duplicates the first of the
// equal ones) or the insertion point.
bool TCollection::Search(void* key, int& position)
{
    if (!sorted) {
        for (int i = 0; i < count; i++)
            if (Compare(KeyOf(items[i]), key) == 0) {
                position = i;
                return true;
            }
        position = count;
        return false;
    }
    bool found = false;
    int low = 0, high = count - 1;
    while (low <= high) {
        // Written this way because low + high could overflow.
        int middle = low + (high - low) / 2;
        int c = Compare(KeyOf(items[middle]), key);
        if (c < 0) {
            low = middle + 1;
        } else {
            // With duplicates the search goes on to the left after a match: for 5 in 2, 5, 5, 9 it
            // ends at position 1. Without them low becomes middle, which ends the loop. An absent
            // 6 ends at 3, its insertion point.
            high = middle - 1;
            if (c == 0) {
                found = true;
                if (!duplicates)
                    low = middle;
            }
        }
    }
    position = low;
    return found;
}

void TCollection::FreeAll()
{
    while (count > 0)
        Free(0);
}

void TCollection::DeleteAll()
{
    DeleteFrom(0);
}

void TCollection::DeleteFrom(int index)
{
    if (index < 0)
        index = 0;
    // Removing from the end means no slots have to be moved.
    while (count > index)
        Delete(count - 1);
}

int TCollection::IndexOf(void* item) const
{
    // Compares the pointers themselves, not the keys as Search does.
    for (int i = 0; i < count; i++)
        if (items[i] == item)
            return i;
    return -1;
}

void TCollection::ForEach(void (*f)(void*))
{
    for (int i = 0; i < count; i++)
        f(items[i]);
}

// ---------------------------------------------------------------------------
// TStringCollection

TStringCollection::TStringCollection(int limit, int delta) : TCollection(limit, delta)
{
    // Since duplicates stays 0, a string equal to one already held is refused.
    sorted = 1;
}

void* TStringCollection::KeyOf(void* item)
{
    return item;
}

int TStringCollection::Compare(void* a, void* b)
{
    // The sign of strcmp is turned round, so the strings stand in descending order, "b" before
    // "a". A null counts as an empty string.
    int c = std::strcmp(a ? static_cast<char const*>(a) : "", b ? static_cast<char const*>(b) : "");
    return c > 0 ? -1 : c < 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TDictionary

namespace {

char* copyName(char const* s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char* c = new (std::nothrow) char[n];
    if (!c)
        throw EOutOfMemory();
    std::memcpy(c, s, n);
    return c;
}

} // namespace

TDictItem::TDictItem(char const* name, void* value) : name(copyName(name)), value(value), position(-1)
{
}

// The name is not copied, so it must outlive the item. The hash must equal hashOf(name), or
// lookups will miss the item.
TDictItem::TDictItem(char const* sharedName, unsigned hash, void* value)
    : name(const_cast<char*>(sharedName)), value(value), position(-1), hash(hash), ownsName(false)
{
}

TDictItem::~TDictItem()
{
    if (ownsName)
        delete[] name;
}

TDictionaryIndexByName::~TDictionaryIndexByName()
{
    std::free(buckets);
}

// FNV-1a.
unsigned TDictionaryIndexByName::hashOf(char const* name)
{
    unsigned h = hashStart;
    // Bytes are read as unsigned, so the hash does not depend on whether char is signed.
    for (auto const* p = reinterpret_cast<unsigned char const*>(name); *p; p++)
        h = hashNext(h, *p);
    return h;
}

// Moves every chain into a table of n buckets, keeping the order of equal
// names (they share a chain).
void TDictionaryIndexByName::rehash(unsigned n)
{
    auto** fresh = static_cast<TDictItem**>(std::calloc(n, sizeof(TDictItem*)));
    if (!fresh)
        throw EOutOfMemory();
    for (unsigned b = 0; b < size; b++) {
        TDictItem* item = buckets[b];
        while (item) {
            TDictItem* next = item->nextByName;
            // The mask picks a bucket only while n is a power of two, which starting at 8 and
            // doubling ensures. Hash 13 goes to bucket 5 of 8 and to bucket 13 of 16.
            TDictItem** tail = &fresh[item->hash & (n - 1)];
            while (*tail)
                tail = &(*tail)->nextByName;
            item->nextByName = nullptr;
            *tail = item;
            item = next;
        }
    }
    std::free(buckets);
    buckets = fresh;
    size = n;
}

void TDictionaryIndexByName::Insert(TDictItem* item, bool hashed)
{
    if (!item->name || !*item->name)
        return;
    // The table doubles once there are as many items as buckets, so the ninth item makes it 16.
    // This must come before the bucket is chosen, because the mask changes.
    if (unsigned(count) >= size) {
        if (size > (1u << 30))
            throw EOutOfMemory();
        rehash(size ? 2 * size : 8);
    }
    if (!hashed)
        item->hash = hashOf(item->name);
    TDictItem*& head = buckets[item->hash & (size - 1)];
    // The newest item goes to the head, so among equal names the last one added is found first.
    item->nextByName = head;
    head = item;
    count++;
}

void TDictionaryIndexByName::removeItem(TDictItem* item)
{
    if (!size || !item->name || !*item->name)
        return;
    // Matches the item itself, not its name, so an equal name stays. An item that was never linked
    // changes nothing, which addItem relies on after a failure.
    for (TDictItem** link = &buckets[item->hash & (size - 1)]; *link; link = &(*link)->nextByName)
        if (*link == item) {
            *link = item->nextByName;
            item->nextByName = nullptr;
            count--;
            return;
        }
}

TDictItem* TDictionaryIndexByName::find(char const* name) const
{
    return size ? find(name, hashOf(name)) : nullptr;
}

TDictItem* TDictionaryIndexByName::find(char const* name, unsigned h) const
{
    if (!size)
        return nullptr;
    for (TDictItem* item = buckets[h & (size - 1)]; item; item = item->nextByName)
        if (item->hash == h && std::strcmp(item->name, name) == 0)
            return item;
    return nullptr;
}

char const TDictionary::emptyText[1] = {0};

TDictionary::TDictionary() : TCollection(10, 0) {}

TDictionary::~TDictionary()
{
    // The items and the names they own are deleted, but the values are not.
    for (int i = 0; i < count; i++)
        delete static_cast<TDictItem*>(items[i]);
}

TDictItem* TDictionary::itemAt(int position) const
{
    return (position >= 0 && position < count) ? static_cast<TDictItem*>(items[position]) : nullptr;
}

int TDictionary::Add(void* value, char const* name, int position)
{
    return addItem(new TDictItem(name, value), position, false);
}

int TDictionary::AddShared(void* value, char const* name, unsigned hash, int position)
{
    return addItem(new TDictItem(name, hash, value), position, true);
}

// Takes over the item even on failure, when it is unlinked and deleted before the exception goes
// on. An out-of-range position means the end.
int TDictionary::addItem(TDictItem* item, int position, bool hashed)
{
    bool named = item->name && *item->name;
    if (position < 0 || position > count)
        position = count;
    try {
        if (named)
            nameIndex.Insert(item, hashed);
        // This depends on sorted being 0; otherwise InsertAt would choose the slot itself and the
        // position recorded below would be wrong.
        TCollection::InsertAt(position, item);
    } catch (...) {
        nameIndex.removeItem(item);
        delete item;
        throw;
    }
    item->position = position;
    updateIndexes(position + 1, 1);
    return position;
}

void TDictionary::Delete(int position)
{
    TDictItem* item = itemAt(position);
    if (!item)
        return;
    nameIndex.removeItem(item);
    removeSlot(position);
    // After removal the next item already sits at this position, so renumbering starts here,
    // whereas addItem starts one further on.
    updateIndexes(position, -1);
    delete item;
}

void TDictionary::Delete(char const* name)
{
    if (TDictItem* item = at(name))
        Delete(item->position);
}

void TDictionary::Free(int position)
{
    // The base version would leave the name index pointing at the removed item.
    Delete(position);
}

TDictItem* TDictionary::at(char const* name) const
{
    if (!name || !*name)
        return nullptr;
    return nameIndex.find(name);
}

TDictItem* TDictionary::at(char const* name, unsigned hash) const
{
    if (!name || !*name)
        return nullptr;
    return nameIndex.find(name, hash);
}

void* TDictionary::ValueAt(char const* name) const
{
    TDictItem* item = at(name);
    return item ? item->value : nullptr;
}

int TDictionary::KeyIndex(char const* name) const
{
    TDictItem* item = at(name);
    // No scan is needed, because updateIndexes keeps position equal to the slot number.
    return item ? item->position : -1;
}

char const* TDictionary::KeyAt(int position) const
{
    TDictItem* item = itemAt(position);
    // Never null: a nameless item and a bad position both give the empty text.
    return (item && item->name) ? item->name : emptyText;
}

void* TDictionary::ValueAt(int position) const
{
    TDictItem* item = itemAt(position);
    return item ? item->value : nullptr;
}

void TDictionary::setValueAt(int position, void* value)
{
    if (TDictItem* item = itemAt(position))
        item->value = value;
}

void TDictionary::updateIndexes(int from, int delta)
{
    for (int i = from < 0 ? 0 : from; i < count; i++)
        if (items[i])
            static_cast<TDictItem*>(items[i])->position += delta;
}
