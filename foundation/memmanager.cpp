#include "foundation/memmanager.h"

#include <cstdint>
#include <cstdlib>

namespace {

void*& linkOf(void* block)
{
    return *static_cast<void**>(block);
}

} // namespace

MemoryManager::MemoryManager(int blocksPerChunk, int objectSize)
    : blocksPerChunk(blocksPerChunk < 1 ? 1 : blocksPerChunk), stride(0), freeList(nullptr),
      lastChunk(nullptr)
{
    int64_t size = objectSize < 0 ? 0 : objectSize;
    size = (size + LinkSize + LinkSize - 1) / LinkSize * LinkSize;
    stride = static_cast<int>(size > INT32_MAX ? INT32_MAX / LinkSize * LinkSize : size);
}

MemoryManager::~MemoryManager()
{
    while (lastChunk) {
        void* previous = linkOf(lastChunk);
        std::free(lastChunk);
        lastChunk = previous;
    }
}

// A chunk is a link to the previous chunk followed by its blocks. The
// blocks are chained from the end of the chunk towards its start, so the
// highest block is handed out first.
void* MemoryManager::fill_list()
{
    size_t blocks = size_t(blocksPerChunk) * size_t(stride);
    if (blocks / size_t(stride) != size_t(blocksPerChunk) || blocks > SIZE_MAX - LinkSize)
        return nullptr;
    char* chunk = static_cast<char*>(std::malloc(LinkSize + blocks));
    if (!chunk)
        return nullptr;
    linkOf(chunk) = lastChunk;
    lastChunk = chunk;
    char* first = chunk + LinkSize;
    void* next = freeList; // blocks still free stay reachable
    for (int i = 0; i < blocksPerChunk; i++) {
        char* block = first + size_t(i) * size_t(stride);
        linkOf(block) = next;
        next = block;
    }
    freeList = next;
    return freeList;
}

void* MemoryManager::getmem()
{
    if (!freeList && !fill_list())
        return nullptr;
    void* block = freeList;
    freeList = linkOf(block);
    return static_cast<char*>(block) + LinkSize;
}

void MemoryManager::freemem(void* object)
{
    if (!object)
        return;
    void* block = static_cast<char*>(object) - LinkSize;
    linkOf(block) = freeList;
    freeList = block;
}
