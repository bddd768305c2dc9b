// MemoryManager: a pool of fixed-size blocks on a free list, carved from
// chunks of a given number of blocks and kept for the life of the pool.
#ifndef KIV_FOUNDATION_MEMMANAGER_H
#define KIV_FOUNDATION_MEMMANAGER_H

#include <cstddef>

// Under AddressSanitizer a free block is poisoned, so that a use of a
// value after its release is caught as it is for heap memory.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KIV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KIV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KIV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define KIV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class MemoryManager {
public:
    // `alignment` (a power of two, at least a pointer's, at most the
    // platform's largest) is what the objects need: a record of pointers
    // and integers packs tighter than the default allows.
    MemoryManager(int blocksPerChunk, int objectSize, int alignment = Align);
    MemoryManager(MemoryManager const&) = delete;
    MemoryManager& operator=(MemoryManager const&) = delete;
    // Frees every chunk the pool took.
    ~MemoryManager();

    // A free block; null when a new chunk cannot be had.
    void* getmem()
    {
        void* block = freeList;
        if (!block && !(block = fill_list()))
            return nullptr;
        KIV_POOL_UNPOISON(block, stride);
        freeList = linkOf(block);
        return block;
    }
    // Gives back a block from getmem(); null is ignored.
    void freemem(void* object)
    {
        if (!object)
            return;
        linkOf(object) = freeList;
        freeList = object;
        KIV_POOL_POISON(object, stride);
    }
    // Adds one chunk to the free list and returns the new head (null when
    // the chunk cannot be allocated).
    void* fill_list();

    int blockStride() const { return stride; }

private:
    // The chunk header keeps the platform's largest alignment, and blocks
    // do unless the pool is made for less.
    static constexpr int Align = alignof(std::max_align_t);

    // A live block is all object; a free block keeps the next free block
    // in its first word.
    static void*& linkOf(void* block) { return *static_cast<void**>(block); }

    int blocksPerChunk;
    int stride;         // the object size, at least a link, rounded to the alignment
    void* freeList;     // first free block, or null
    void* lastChunk;    // most recent chunk; each chunk links to the one before
};

#endif
