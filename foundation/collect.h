// Containers of the foundation: the growable array template Array.
#ifndef KIV_FOUNDATION_COLLECT_H
#define KIV_FOUNDATION_COLLECT_H

#include <climits>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "session/exceptions.h"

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

    // n default elements, capacity 2n (10 for n = 0). A negative n makes
    // an array without storage that does not own any: its builder sets
    // items, count and capacity itself.
    explicit Array(int n = 0) : count(0), capacity(0), owns(false), items(nullptr)
    {
        if (n < 0)
            return;
        if (n > INT_MAX / 2)
            throw EOutOfMemory();
        int cap = n == 0 ? 10 : 2 * n;
        items = allocate(cap);
        capacity = cap;
        count = n;
        owns = true;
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
        if (count == capacity) {
            T keep = x; // x may be one of our own elements
            grow();
            place(index, keep);
        } else {
            place(index, x);
        }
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
