/*
 * Exercises a list stored as linked blocks of ten slots, with copies sharing storage until one of
 * them changes. The storage keeps the first and last block and the last slot in use, and the tests
 * check that these follow each append, growth and shortening. Iterators walk in both directions
 * and a cursor steps forward. The copy tests make sure that writing through one handle, by a call
 * or an iterator, never reaches another.
 */
#include "util/ulist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef ListArray<int, 10> IntList;

int blocks(const IntList& l) {
    int n = 0;
    for (auto* b = l.storage()->first; b; b = b->next) ++n;
    return n;
}

std::vector<int> items(const IntList& l) {
    std::vector<int> out;
    for (ListArrayConstIteratorFtoL<int, 10> it(l); it.ok(); it.next()) out.push_back(*it);
    return out;
}

}  // namespace

TEST(ListArrayTest, BlocksFollowCount) {
    struct Case {
        // An empty list has last slot 9, as if its last block were full, so the first append opens
        // a new block at slot 0. 25 elements fill two blocks and five slots of a third, ending at
        // slot 4.
        int n, blocks, lastSlot;
    } cases[] = {{0, 0, 9}, {1, 1, 0}, {10, 1, 9}, {11, 2, 0}, {25, 3, 4}};
    for (const Case& c : cases) {
        IntList l(c.n);
        EXPECT_EQ(blocks(l), c.blocks) << c.n;
        EXPECT_EQ(l.storage()->lastSlot, c.lastSlot) << c.n;
    }
}

TEST(ListArrayTest, AppendAndShorten) {
    IntList a;
    a.append(5);
    EXPECT_EQ(blocks(a), 1);
    EXPECT_EQ(a.storage()->lastSlot, 0);

    IntList b(10);
    b.append(1);
    EXPECT_EQ(blocks(b), 2);
    EXPECT_EQ(b.storage()->lastSlot, 0);
    b.shortenBy(1);
    // The second block held a single element, so it goes away and the first block must end the
    // chain.
    EXPECT_EQ(blocks(b), 1);
    EXPECT_EQ(b.storage()->last->next, nullptr);

    IntList c(25);
    ListArrayElement<int, 10>* block;
    int slot;
    // 24 is slot 4 of the third block, since two blocks of ten come before it.
    c.getCoordinates(24, block, slot);
    EXPECT_EQ(block, c.storage()->last);
    EXPECT_EQ(slot, 4);
    c.shortenBy(25);
    EXPECT_EQ(c.storage()->first, nullptr);
    EXPECT_EQ(c.storage()->last, nullptr);
    EXPECT_EQ(c.storage()->lastSlot, 9);
}

TEST(ListArrayTest, LastToFirstWalk) {
    IntList l;
    for (int k = 0; k < 12; ++k) l.append(k);
    std::vector<int> slots, values;
    // Starts at slot 1 of the second block and steps from its slot 0 to slot 9 of the block
    // before.
    for (ListArrayConstIteratorLtoF<int, 10> it(l); it.ok(); it.next()) {
        slots.push_back(it.slot());
        values.push_back(*it);
    }
    EXPECT_EQ(slots, (std::vector<int>{1, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(values.front(), 11);
    EXPECT_EQ(values.back(), 0);
}

TEST(ListArrayTest, CursorStopsPastEnd) {
    IntList l;
    for (int k = 0; k < 11; ++k) l.append(k * 2);
    ListArrayConstCursor<int, 10> cur(l);
    // The cursor already stands on element 0, so counting starts at 1; atNext moves first and
    // returns false past the end.
    int visited = 1;
    while (cur.atNext()) {
        EXPECT_EQ(*cur, cur.position() * 2);
        ++visited;
    }
    EXPECT_EQ(visited, 11);
}

TEST(ListArrayTest, CopyOnWrite) {
    IntList a;
    for (int k = 0; k < 5; ++k) a.append(k);
    IntList b = a;
    b.append(7);
    EXPECT_EQ(a.nof(), 5);
    EXPECT_EQ(b.nof(), 6);

    IntList c = a;
    auto* firstBlock = a.storage()->first;
    c.growBy(3, 1);
    EXPECT_EQ(items(a), (std::vector<int>{0, 1, 2, 3, 4}));
    // The handle that changes takes the copy; a keeps its original blocks.
    EXPECT_EQ(a.storage()->first, firstBlock);
    EXPECT_EQ(items(c), (std::vector<int>{0, 1, 2, 3, 4, 1, 1, 1}));

    IntList d = a;
    // A writable iterator has to separate d from a before the first write.
    for (ListArrayIteratorFtoL<int, 10> it(d); it.ok(); it.next()) *it = 9;
    EXPECT_EQ(items(a), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(items(d), (std::vector<int>(5, 9)));

    // Here a holds the last reference, so releasing the old storage before taking the new would
    // destroy it.
    a = a;  // b, c and d all took private copies
    EXPECT_EQ(a.storage()->references, 1);
    EXPECT_EQ(items(a), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ListArrayTest, GrowAcrossBlocksAndEquality) {
    IntList a;
    for (int k = 0; k < 12; ++k) a.append(3);
    IntList b(12);
    b.setConst(3);
    // Equality goes by contents: one list grew by appending, the other was sized at once.
    EXPECT_TRUE(a == b);
    b.growBy(9, 4);
    a.growBy(9);
    // growBy was given no fill value here, so setConst sets all 21 elements before the comparison.
    a.setConst(3);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(b.nof(), 21);
    EXPECT_EQ(blocks(b), 3);
    std::vector<int> expect(12, 3);
    expect.insert(expect.end(), 9, 4);
    EXPECT_EQ(items(b), expect);
    for (ListArrayIteratorLtoF<int, 10> it(b); it.ok(); it.next()) *it = 3;
    EXPECT_TRUE(a == b);
}
