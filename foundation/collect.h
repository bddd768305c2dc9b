// Containers of the foundation: the item-pointer collections TCollection,
// TStringCollection and TDictionary, and the growable array template Array.
#ifndef KIV_FOUNDATION_COLLECT_H
#define KIV_FOUNDATION_COLLECT_H

#include <climits>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/exceptions.h"

// A growable array of untyped item pointers, optionally kept sorted by a
// key with a virtual comparison. It owns its slot array; whether it owns
// the items is up to derived classes (FreeItem and their destructors).
class TCollection {
public:
    void** items;
    int sorted;     // 1: items stand in key order, found by binary search
    int count;
    int limit;      // allocated slots
    int delta;      // growth step; 0 doubles the limit
    int duplicates; // 1: a sorted collection may hold equal keys

    TCollection(int limit, int delta);
    TCollection(TCollection const&) = delete;
    TCollection& operator=(TCollection const&) = delete;
    virtual ~TCollection();

    virtual int Insert(void* item);
    virtual int InsertAt(int index, void* item);
    virtual void Delete(int index);
    virtual void Free(int index);
    virtual void** At(int index);
    virtual void Sort(int left, int right, bool flag = false);
    virtual void* KeyOf(void* item);
    virtual int Compare(void* a, void* b);
    virtual void FreeItem(void* item);
    virtual bool Search(void* key, int& position);

    void Grow();
    void FreeAll();
    void DeleteAll();
    void DeleteFrom(int index);
    int IndexOf(void* item) const;
    void ForEach(void (*f)(void*));

protected:
    void removeSlot(int index);
};

// Zero-terminated texts in descending byte order.
class TStringCollection : public TCollection {
public:
    TStringCollection(int limit, int delta);
    void* KeyOf(void* item) override;
    int Compare(void* a, void* b) override;
};

// One dictionary entry: a name copy (or null), an unowned value and the
// entry's position in the dictionary (-1 before it is added).
struct TDictItem {
    char* name;
    void* value;
    int position;
    unsigned hash = 0;              // of the name, while indexed
    TDictItem* nextByName = nullptr; // chain of the index bucket
    bool ownsName = true;           // false: a shared name that outlives the entry

    TDictItem(char const* name, void* value);
    // Takes a shared name and its hash (hashOf) without copying it.
    TDictItem(char const* sharedName, unsigned hash, void* value);
    TDictItem(TDictItem const&) = delete;
    TDictItem& operator=(TDictItem const&) = delete;
    ~TDictItem();
};

// The name index of a dictionary: a hash table of its named items, chained
// through the items. Of equal names the most recently added comes first.
class TDictionaryIndexByName {
public:
    int count = 0; // items indexed

    TDictionaryIndexByName() = default;
    TDictionaryIndexByName(TDictionaryIndexByName const&) = delete;
    TDictionaryIndexByName& operator=(TDictionaryIndexByName const&) = delete;
    ~TDictionaryIndexByName();

    // Indexes an item with a non-empty name (its hash already set when
    // `hashed`); on failure (EOutOfMemory) the index is left as it was.
    void Insert(TDictItem* item, bool hashed = false);
    // Removes the entry of this very item, if present.
    void removeItem(TDictItem* item);
    // The most recently added item of the name, or null.
    TDictItem* find(char const* name) const;
    TDictItem* find(char const* name, unsigned hash) const;

    static unsigned hashOf(char const* name);
    // hashOf of a name one byte longer: hashStart is hashOf("").
    static constexpr unsigned hashStart = 2166136261u;
    static unsigned hashNext(unsigned hash, unsigned char byte) { return (hash ^ byte) * 16777619u; }

private:
    TDictItem** buckets = nullptr;
    unsigned size = 0; // buckets, a power of two or 0

    void rehash(unsigned buckets);
};

// Named values in insertion order with an index by name. Names may repeat;
// a lookup by name finds the most recently added item of that name. The
// dictionary owns its item records and name copies, never the values.
class TDictionary : public TCollection {
public:
    TDictionaryIndexByName nameIndex;

    TDictionary();
    ~TDictionary() override;

    virtual int Add(void* value, char const* name, int position = -1);
    // Adds an entry whose name is not copied: the text must stay unchanged
    // as long as any dictionary holds it; hash is its hashOf.
    int AddShared(void* value, char const* name, unsigned hash, int position = -1);
    void Delete(int position) override;
    virtual void Delete(char const* name);
    // The values are not owned: freeing an entry only removes its record.
    void Free(int position) override;

    TDictItem* at(char const* name) const;
    TDictItem* at(char const* name, unsigned hash) const;
    void* ValueAt(char const* name) const;
    int KeyIndex(char const* name) const;
    char const* KeyAt(int position) const;
    void* ValueAt(int position) const;
    void setValueAt(int position, void* value);
    void updateIndexes(int from, int delta);

protected:
    TDictItem* itemAt(int position) const;
    int addItem(TDictItem* item, int position, bool hashed);

private:
    static char const emptyText[1];
};

// A counted run of elements with a capacity that doubles when full.
// Out-of-range element access yields the per-type placeholder `dummy`,
// which is reset to the default element on every such access, so a write
// out of range never changes what a later read sees.
template <class T>
class Array {
public:
    int count;      // elements in use
    int capacity;   // elements allocated
    bool owns;      // items allocated here and freed by the destructor
    T* items;

    static T dummy;

    // n default elements, capacity n (10 for n = 0). A negative n makes
    // an array without storage that does not own any: its builder sets
    // items, count and capacity itself.
    explicit Array(int n = 0) : count(0), capacity(0), owns(false), items(nullptr)
    {
        if (n < 0)
            return;
        if (n > INT_MAX / 2)
            throw EOutOfMemory();
        int cap = n == 0 ? 10 : n;
        items = allocate(cap);
        capacity = cap;
        count = n;
        owns = true;
    }

    struct Reserve {};
    // Room for n elements (at least 1), none in use; elements of a plain
    // type are left unset for the builder to fill.
    Array(int n, Reserve) : count(0), capacity(0), owns(true), items(nullptr)
    {
        int cap = n < 1 ? 1 : n;
        items = new (std::nothrow) T[cap];
        if (!items)
            throw EOutOfMemory();
        capacity = cap;
    }

    Array(Array const&) = delete;
    Array& operator=(Array const&) = delete;

    virtual ~Array()
    {
        if (owns && items)
            delete[] items;
    }

    // Doubles the capacity, keeping the elements.
    virtual void grow()
    {
        if (capacity > INT_MAX / 2)
            throw EOutOfMemory();
        int cap = capacity < 1 ? 10 : 2 * capacity;
        T* fresh = allocate(cap);
        for (int i = 0; i < count; i++)
            fresh[i] = std::move(items[i]);
        if (owns && items)
            delete[] items;
        items = fresh;
        capacity = cap;
        owns = true;
    }

    // Inserts x before index; an index out of 0..count appends.
    virtual void insertAt(int index, T const& x)
    {
        if (index < 0 || index > count)
            index = count;
        T keep = x; // x may be one of our own elements, moved below
        if (count == capacity)
            grow();
        place(index, keep);
    }

    // Removes n elements from index (all up to the end when fewer remain).
    // Returns 0 and changes nothing for an index out of 0..count-1.
    virtual int Delete(int index, int n)
    {
        if (index < 0 || index >= count || n < 0)
            return 0;
        if (n >= count - index) {
            count = index;
            return 1;
        }
        int rest = count - index - n;
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memmove(static_cast<void*>(items + index), items + index + n, sizeof(T) * rest);
        } else {
            for (int i = 0; i < rest; i++)
                items[index + i] = items[index + n + i];
        }
        count -= n;
        return 1;
    }

    // Hook for derived classes.
    virtual void Trim(int) {}

    T& operator[](int i)
    {
        if (i >= 0 && i < count)
            return items[i];
        dummy = T();
        return dummy;
    }

    T const& operator[](int i) const
    {
        if (i >= 0 && i < count)
            return items[i];
        dummy = T();
        return dummy;
    }

private:
    static T* allocate(int n)
    {
        T* p = new (std::nothrow) T[n]();
        if (!p)
            throw EOutOfMemory();
        return p;
    }

    void place(int index, T const& x)
    {
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memmove(static_cast<void*>(items + index + 1), items + index,
                         sizeof(T) * (count - index));
        } else {
            for (int i = count; i > index; i--)
                items[i] = items[i - 1];
        }
        items[index] = x;
        count++;
    }
};

template <class T>
T Array<T>::dummy{};

#endif
