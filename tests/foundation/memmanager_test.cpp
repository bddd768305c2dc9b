#include "foundation/memmanager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace {

TEST(MemoryManager, HandsOutHighestBlockFirstThenNewChunk)
{
    MemoryManager pool(2, 12);
    char* a2 = static_cast<char*>(pool.getmem());
    char* a1 = static_cast<char*>(pool.getmem());
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(a1, nullptr);
    EXPECT_GT(a2, a1);
    EXPECT_EQ(a2 - a1, pool.blockStride());
    char* b = static_cast<char*>(pool.getmem());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b < a1 || b > a2); // from a second chunk
}

TEST(MemoryManager, FreedBlockIsReusedFirst)
{
    MemoryManager pool(4, 8);
    void* p = pool.getmem();
    void* q = pool.getmem();
    pool.freemem(p);
    EXPECT_EQ(pool.getmem(), p);
    pool.freemem(nullptr);
    void* r = pool.getmem();
    EXPECT_NE(r, p);
    EXPECT_NE(r, q);
}

TEST(MemoryManager, BlocksAreDistinctAlignedAndUsable)
{
    // Many chunks; the destructor must free all of them (checked by the
    // leak sanitizer).
    MemoryManager pool(3, 20);
    std::set<void*> seen;
    for (int i = 0; i < 50; i++) {
        void* p = pool.getmem();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        std::memset(p, 0xAB, 20);
        EXPECT_TRUE(seen.insert(p).second);
    }
}

TEST(MemoryManager, LiveBlocksCarryNoLinkWord)
{
    // The free-list link lives in a free block's own bytes, so a block is
    // its object rounded to the alignment, and all of it is the caller's.
    struct Case { int objectSize; int stride; };
    const int a = int(alignof(std::max_align_t));
    for (Case c : {Case{0, a}, Case{1, a}, Case{a, a}, Case{a + 1, 2 * a}, Case{3 * a, 3 * a}}) {
        MemoryManager pool(2, c.objectSize);
        EXPECT_EQ(pool.blockStride(), c.stride) << c.objectSize;
        char* hi = static_cast<char*>(pool.getmem());
        char* lo = static_cast<char*>(pool.getmem());
        ASSERT_NE(hi, nullptr);
        ASSERT_NE(lo, nullptr);
        EXPECT_EQ(hi - lo, c.stride) << c.objectSize;
        std::memset(lo, 0xCD, size_t(c.stride));
        std::memset(hi, 0xAB, size_t(c.stride));
        pool.freemem(hi);
        EXPECT_EQ(static_cast<unsigned char>(lo[c.stride - 1]), 0xCDu);
        EXPECT_EQ(pool.getmem(), hi);
    }
}

TEST(MemoryManager, ObjectsOfSmallerAlignmentPackTighter)
{
    // Rounded to the alignment asked for, kept between a pointer's and the
    // platform's largest.
    struct Case { int objectSize, alignment, stride; };
    const int p = int(alignof(void*)), a = int(alignof(std::max_align_t));
    for (Case c : {Case{40, p, 40}, Case{36, p, 40}, Case{40, 1, 40}, Case{40, 4 * a, a * ((40 + a - 1) / a)},
                   Case{40, a, a * ((40 + a - 1) / a)}}) {
        MemoryManager pool(3, c.objectSize, c.alignment);
        EXPECT_EQ(pool.blockStride(), c.stride) << c.objectSize << " " << c.alignment;
        char* hi = static_cast<char*>(pool.getmem());
        char* lo = static_cast<char*>(pool.getmem());
        ASSERT_NE(lo, nullptr);
        EXPECT_EQ(hi - lo, c.stride);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lo) % size_t(p), 0u);
        std::memset(lo, 0xCD, size_t(c.objectSize));
    }
}

TEST(MemoryManager, FillListKeepsFreeBlocks)
{
    MemoryManager pool(2, 4);
    void* a = pool.getmem(); // one block of the first chunk stays free
    ASSERT_NE(pool.fill_list(), nullptr);
    std::set<void*> seen{a};
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(seen.insert(pool.getmem()).second);
    EXPECT_EQ(seen.size(), 4u);
}

#if defined(__SANITIZE_ADDRESS__)
// A block given back is poisoned until handed out again, so a value used
// after its release is reported.
TEST(MemoryManagerDeathTest, FreedBlockIsPoisoned)
{
    EXPECT_DEATH(
        {
            MemoryManager pool(2, 16);
            char* p = static_cast<char*>(pool.getmem());
            pool.freemem(p);
            volatile char c = p[8];
            (void)c;
        },
        "use-after-poison");
}

TEST(MemoryManager, BlockHandedOutAgainIsUsable)
{
    MemoryManager pool(2, 16);
    char* p = static_cast<char*>(pool.getmem());
    pool.freemem(p);
    ASSERT_EQ(pool.getmem(), p);
    std::memset(p, 1, 16);
    EXPECT_EQ(p[15], 1);
}
#endif

} // namespace
