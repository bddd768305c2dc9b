/*
 * Manages a growable list of texts in one C-allocated block, moving string handles as raw bytes
 * when it grows or inserts. Slots past count stay zeroed, so a new list can count them as empty
 * texts without running constructors. Running out of memory or of int range throws EOutOfMemory.
 */
#include "foundation/stringarray.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// A KivString is one pointer and a zero-filled one is a valid empty text,
// so the handles may be moved and cleared as raw bytes.
static_assert(sizeof(KivString) == sizeof(void*), "a string handle is one pointer");

StringArray::StringArray(int n) : Array<KivString>(-1)
{
    if (n < 0)
        n = 0;
    if (n > INT_MAX / 2)
        throw EOutOfMemory();
    // For n = 3 this makes 6 slots, the first 3 counted as empty texts.
    allocate(n == 0 ? 10 : 2 * n);
    count = n;
}

StringArray::StringArray(StringArray const& other) : Array<KivString>(-1)
{
    allocate(other.capacity < 1 ? 10 : other.capacity);
    for (int i = 0; i < other.count; i++)
        new (&items[i]) KivString(other.items[i]);
    count = other.count;
}

StringArray::~StringArray()
{
    for (int i = 0; i < count; i++)
        items[i].~KivString();
    std::free(items);
    items = nullptr;
}

void StringArray::allocate(int cap)
{
    void* block = std::calloc(cap, sizeof(KivString));
    if (!block)
        throw EOutOfMemory();
    items = static_cast<KivString*>(block);
    capacity = cap;
}

void StringArray::grow()
{
    if (capacity > INT_MAX / 2)
        throw EOutOfMemory();
    int cap = capacity < 1 ? 10 : 2 * capacity;
    // A failed realloc leaves the old block in place, so the list is unchanged when this throws.
    void* block = std::realloc(static_cast<void*>(items), sizeof(KivString) * size_t(cap));
    if (!block)
        throw EOutOfMemory();
    items = static_cast<KivString*>(block);
    std::memset(static_cast<void*>(items + capacity), 0, sizeof(KivString) * size_t(cap - capacity));
    capacity = cap;
}

void StringArray::insertAt(int i, KivString const& s)
{
    if (i < 0 || i > count)
        return;
    KivString keep(s); // s may be one of our own texts
    if (count == capacity)
        grow();
    std::memmove(static_cast<void*>(items + i + 1), static_cast<void*>(items + i),
                 sizeof(KivString) * size_t(count - i));
    // After the move, slot i still has the bytes of the handle now at i + 1; assigning here would
    // release that text.
    new (&items[i]) KivString(static_cast<KivString&&>(keep));
    count++;
}

int StringArray::Delete(int start, int n)
{
    if (start < 0 || start >= count || n < 0)
        return 0;
    // Subtracting avoids the overflow that start + n could have.
    if (n > count - start)
        n = count - start;
    // With 5 texts, start 1 and n 2, texts 3 and 4 are copied to 1 and 2, then slots 3 and 4 are
    // emptied.
    for (int i = start; i + n < count; i++)
        items[i] = items[i + n];
    for (int i = count - n; i < count; i++) {
        items[i].~KivString();
        new (&items[i]) KivString();
    }
    count -= n;
    return 1;
}

void StringArray::Trim(int mode)
{
    for (int i = 0; i < count; i++)
        items[i].Trim(mode);
}

void StringArray::TrimRight()
{
    for (int i = 0; i < count; i++)
        items[i].TrimRight();
}

void StringArray::TrimLeft()
{
    for (int i = 0; i < count; i++)
        items[i].TrimLeft();
}

KivString StringArray::sumSep(bool unique, char const* separator) const
{
    if (!separator)
        separator = ",";
    KivString r("");
    bool first = true;
    for (int i = 0; i < count; i++) {
        // Only neighbours are compared: a, a, b, a gives "a,b,a".
        if (unique && i > 0 && items[i] == items[i - 1])
            continue;
        if (!first)
            r += separator;
        r += items[i];
        first = false;
    }
    return r;
}
