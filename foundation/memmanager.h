// MemoryManager: a pool of fixed-size blocks on a free list, carved from
// chunks of a given number of blocks and kept for the life of the pool.
#ifndef KIV_FOUNDATION_MEMMANAGER_H
#define KIV_FOUNDATION_MEMMANAGER_H

#include <cstddef>

class MemoryManager {
public:
    MemoryManager(int blocksPerChunk, int objectSize);
    MemoryManager(MemoryManager const&) = delete;
    MemoryManager& operator=(MemoryManager const&) = delete;
    // Frees every chunk the pool took.
    ~MemoryManager();

    // A free block's object part; null when a new chunk cannot be had.
    void* getmem();
    // Gives back a block from getmem(); null is ignored.
    void freemem(void* object);
    // Adds one chunk to the free list and returns the new head (null when
    // the chunk cannot be allocated).
    void* fill_list();

    int blockStride() const { return stride; }

private:
    // Every block starts with a link word; it is padded so that the object
    // part keeps the platform's largest alignment.
    static constexpr int LinkSize = alignof(std::max_align_t);

    int blocksPerChunk;
    int stride;         // link word plus the object, rounded to LinkSize
    void* freeList;     // first free block, or null
    void* lastChunk;    // most recent chunk; each chunk links to the one before
};

#endif
