// List arrays: a copy-on-write sequence stored in a doubly linked chain of
// fixed-size blocks, growing and shrinking at the end without moving items.
#ifndef KIV_UTIL_ULIST_H
#define KIV_UTIL_ULIST_H

// Stores a sequence in blocks of N items, so that adding or removing at the end leaves the other
// items where they are. List handles share one reference-counted storage object; changing methods
// first call unlink, which gives the handle its own copy if others still use the storage. The
// storage keeps just as many blocks as the item count needs, and the copy, the walks and the
// growth rely on this. Read-only walkers hold a handle of their own, while the writing ones point
// straight into the list's private blocks.
template <class T, int N>
struct ListArrayElement {
    ListArrayElement* prev;
    ListArrayElement* next;
    T items[N];

    // Items are default-initialised: plain numbers have no defined value until they are written.
    ListArrayElement() : prev(nullptr), next(nullptr) {}
};

template <class T, int N>
class ListArrayDSO {
public:
    typedef ListArrayElement<T, N> Block;

    Block* first;
    Block* last;
    int count;
    int lastSlot;  // slot of the last item in the last block; N - 1 when empty
    // Number of handles on this storage, starting at 1 for its creator. It is a plain int, so
    // lists that share storage belong in one thread.
    int references;

    explicit ListArrayDSO(int n = 0) : first(nullptr), last(nullptr), count(0), lastSlot(N - 1), references(1) {
        grow(n);
    }
    // Deep copy: full blocks whole, the last one up to its last used slot.
    ListArrayDSO(const ListArrayDSO& o) : first(nullptr), last(nullptr), count(0), lastSlot(N - 1), references(1) {
        // Builds a chain with the same number of blocks as the source, so dst and src advance in
        // step below.
        grow(o.count);
        Block* dst = first;
        for (const Block* src = o.first; src; src = src->next, dst = dst->next) {
            int used = src == o.last ? o.lastSlot + 1 : N;
            for (int k = 0; k < used; ++k) dst->items[k] = src->items[k];
        }
    }
    ListArrayDSO& operator=(const ListArrayDSO&) = delete;
    ~ListArrayDSO() {
        while (first) {
            Block* next = first->next;
            delete first;
            first = next;
        }
    }

    static int blocksFor(int n) { return (n + N - 1) / N; }
    // With N = 4, 9 items need 3 blocks and end in slot 0; 8 items end in slot 3. For 0 items the
    // result is N - 1, as if a full block came before.
    static int lastSlotFor(int n) { return n - N * blocksFor(n) + N - 1; }

    void grow(int n) {
        // Taken from the old count, before n is added. With N = 4, growing 3 items by 6 starts at
        // capacity 4 and adds two blocks to hold 9.
        int capacity = N * blocksFor(count);
        count += n;
        while (capacity < count) {
            Block* b = new Block();
            b->prev = last;
            if (last) last->next = b;
            else first = b;
            last = b;
            capacity += N;
        }
        lastSlot = lastSlotFor(count);
    }

    // n must not exceed the count. Blocks no longer needed are deleted from the end; dropped items
    // in a block that stays are not destroyed or reset.
    void shorten(int n) {
        int old = count;
        count -= n;
        int capacity = N * blocksFor(count);
        lastSlot = lastSlotFor(count);
        int held = N * blocksFor(old);
        while (capacity < held) {
            Block* b = last;
            last = b->prev;
            if (last) last->next = nullptr;
            else first = nullptr;
            delete b;
            held -= N;
        }
    }
};

template <class T, int N>
class ListArray {
public:
    typedef ListArrayDSO<T, N> DSO;
    typedef ListArrayElement<T, N> Block;

    explicit ListArray(int n = 0) : d(new DSO(n)) {}
    ListArray(const ListArray& o) : d(o.d) { ++d->references; }
    ListArray& operator=(const ListArray& o) {
        // Counted up before the release, so assigning a list to itself cannot delete the storage.
        ++o.d->references;
        release();
        d = o.d;
        return *this;
    }
    ~ListArray() { release(); }

    int nof() const { return d->count; }
    const DSO* storage() const { return d; }

    void append(T v) {
        unlink();
        d->grow(1);
        // After grow, last and lastSlot already name the new item, also when a block was just
        // added.
        d->last->items[d->lastSlot] = v;
    }
    // The new items are not set here; write them before reading them.
    void growBy(int n) {
        unlink();
        d->grow(n);
    }
    void growBy(int n, T v) {
        unlink();
        // An empty list has no last block to continue from, so all items are set after growing.
        if (d->count == 0) {
            d->grow(n);
            setConst(v);
            return;
        }
        // The new items start right after the old last slot.
        Block* b = d->last;
        // Both are taken before grow moves last. If the last block was full, slot is N here, and
        // the loop steps to the first new block before it writes.
        int slot = d->lastSlot + 1;
        d->grow(n);
        for (int k = 0; k < n; ++k, ++slot) {
            if (slot == N) {
                b = b->next;
                slot = 0;
            }
            b->items[slot] = v;
        }
    }
    void shortenBy(int n) {
        unlink();
        d->shorten(n);
    }
    void setConst(T v) {
        unlink();
        for (Block* b = d->first; b; b = b->next) {
            int used = b == d->last ? d->lastSlot + 1 : N;
            for (int k = 0; k < used; ++k) b->items[k] = v;
        }
    }
    bool operator==(const ListArray& o) const;
    bool operator!=(const ListArray& o) const { return !(*this == o); }

    // The block holding item i and its slot, walking from the first block.
    void getCoordinates(int i, Block*& block, int& slot) const {
        // i must lie in 0 to nof() - 1. With N = 4, item 9 is two blocks on, in slot 1. The block
        // may be shared with other lists, so call unlink before writing through it.
        block = d->first;
        for (int k = i / N; k > 0; --k) block = block->next;
        slot = i % N;
    }

    void unlink() {
        if (d->references > 1) {
            // The copy is made first, so d and its count stay as they were if the allocation
            // throws.
            DSO* c = new DSO(*d);
            --d->references;
            d = c;
        }
    }

private:
    // Leaves d pointing at storage that may be gone; callers must replace d at once or be ending
    // themselves.
    void release() {
        if (--d->references == 0) delete d;
    }

    DSO* d;
};

// First-to-last walks; the counter holds the items still to visit.
template <class T, int N>
class ListArrayConstIteratorFtoL {
public:
    // The held copy raises the reference count, so a later change to l goes to new storage and the
    // walk still sees the old items.
    explicit ListArrayConstIteratorFtoL(const ListArray<T, N>& l)
        : list_(l), block_(l.storage()->first), slot_(0), counter_(l.nof()) {}
    // The count ends the walk, since the last block may be only partly filled; after a full one
    // block_ is null.
    bool ok() const { return counter_ > 0; }
    const T& operator*() const { return block_->items[slot_]; }
    void next() {
        --counter_;
        if (++slot_ == N) {
            block_ = block_->next;
            slot_ = 0;
        }
    }
    int slot() const { return slot_; }
    const ListArrayElement<T, N>* block() const { return block_; }

private:
    ListArray<T, N> list_;  // keeps the storage alive
    const ListArrayElement<T, N>* block_;
    int slot_;
    int counter_;
};

// Holds no reference to the storage: the list must outlive the walk, and a copy taken during it
// would share the items being written.
template <class T, int N>
class ListArrayIteratorFtoL {
public:
    // Writing through the iterator makes the list's storage private first.
    explicit ListArrayIteratorFtoL(ListArray<T, N>& l) : slot_(0), counter_(l.nof()) {
        // Must come before block_ is taken, or writes would reach the lists that share the
        // storage.
        l.unlink();
        block_ = const_cast<ListArrayElement<T, N>*>(l.storage()->first);
    }
    bool ok() const { return counter_ > 0; }
    T& operator*() const { return block_->items[slot_]; }
    void next() {
        --counter_;
        if (++slot_ == N) {
            block_ = block_->next;
            slot_ = 0;
        }
    }

private:
    ListArrayElement<T, N>* block_;
    int slot_;
    int counter_;
};

// Last-to-first walks, starting at the last used slot.
template <class T, int N>
class ListArrayConstIteratorLtoF {
public:
    explicit ListArrayConstIteratorLtoF(const ListArray<T, N>& l)
        : list_(l), block_(l.storage()->last), slot_(l.storage()->lastSlot), counter_(l.nof()) {}
    bool ok() const { return counter_ > 0; }
    const T& operator*() const { return block_->items[slot_]; }
    void next() {
        --counter_;
        // Blocks before the last are full, so the walk goes on at slot N - 1.
        if (--slot_ < 0) {
            block_ = block_->prev;
            slot_ = N - 1;
        }
    }
    int slot() const { return slot_; }
    const ListArrayElement<T, N>* block() const { return block_; }

private:
    ListArray<T, N> list_;
    const ListArrayElement<T, N>* block_;
    int slot_;
    int counter_;
};

template <class T, int N>
class ListArrayIteratorLtoF {
public:
    explicit ListArrayIteratorLtoF(ListArray<T, N>& l) : counter_(l.nof()) {
        l.unlink();
        block_ = const_cast<ListArrayElement<T, N>*>(l.storage()->last);
        slot_ = l.storage()->lastSlot;
    }
    bool ok() const { return counter_ > 0; }
    T& operator*() const { return block_->items[slot_]; }
    void next() {
        --counter_;
        if (--slot_ < 0) {
            block_ = block_->prev;
            slot_ = N - 1;
        }
    }

private:
    ListArrayElement<T, N>* block_;
    int slot_;
    int counter_;
};

// Read-only cursor; the counter is the position of the current item.
template <class T, int N>
class ListArrayConstCursor {
public:
    // Starts on item 0 without a test, so the list must not be empty.
    explicit ListArrayConstCursor(const ListArray<T, N>& l)
        : list_(l), block_(l.storage()->first), slot_(0), pos_(0) {}
    const T& operator*() const { return block_->items[slot_]; }
    int position() const { return pos_; }
    // Moves on; false once the cursor is past the last item.
    bool atNext() {
        ++pos_;
        ++slot_;
        // Tested before the block change: a full last block has no next one to step into.
        if (block_ == list_.storage()->last && slot_ > list_.storage()->lastSlot) return false;
        if (slot_ == N) {
            block_ = block_->next;
            slot_ = 0;
        }
        return true;
    }

private:
    ListArray<T, N> list_;
    const ListArrayElement<T, N>* block_;
    int slot_;
    int pos_;
};

template <class T, int N>
bool ListArray<T, N>::operator==(const ListArray& o) const {
    if (nof() != o.nof()) return false;
    ListArrayConstIteratorFtoL<T, N> a(*this), b(o);
    // The counts are equal, so both walks end together and testing one is enough.
    for (; a.ok(); a.next(), b.next())
        if (!(*a == *b)) return false;
    return true;
}

#endif
