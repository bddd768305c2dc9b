#include "foundation/memmanager.h"

#include <cstdint>
#include <cstdlib>

MemoryManager::MemoryManager(int blocksPerChunk, int objectSize, int alignment)
    : blocksPerChunk(blocksPerChunk < 1 ? 1 : blocksPerChunk), stride(0), freeList(nullptr),
      lastChunk(nullptr)
{
    int64_t align = alignof(void*);
    while (align < alignment && align < Align)
        align *= 2;
    int64_t size = objectSize < int(sizeof(void*)) ? int(sizeof(void*)) : objectSize;
    size = (size + align - 1) / align * align;
    stride = static_cast<int>(size > INT32_MAX ? INT32_MAX / align * align : size);
}

MemoryManager::~MemoryManager()
{
    while (lastChunk) {
        void* previous = linkOf(lastChunk);
        KIV_POOL_UNPOISON(lastChunk, Align + size_t(blocksPerChunk) * size_t(stride));
        std::free(lastChunk);
        lastChunk = previous;
    }
}

// A chunk is a link to the previous chunk, padded to Align, followed by its
// blocks. The blocks are chained from the end of the chunk towards its
// start, so the highest block is handed out first.
void* MemoryManager::fill_list()
{
    size_t blocks = size_t(blocksPerChunk) * size_t(stride);
    if (blocks / size_t(stride) != size_t(blocksPerChunk) || blocks > SIZE_MAX - Align)
        return nullptr;
    char* chunk = static_cast<char*>(std::malloc(Align + blocks));
    if (!chunk)
        return nullptr;
    linkOf(chunk) = lastChunk;
    lastChunk = chunk;
    char* first = chunk + Align;
    void* next = freeList; // blocks still free stay reachable
    for (int i = 0; i < blocksPerChunk; i++) {
        char* block = first + size_t(i) * size_t(stride);
        linkOf(block) = next;
        next = block;
        KIV_POOL_POISON(block, stride);
    }
    freeList = next;
    return freeList;
}
