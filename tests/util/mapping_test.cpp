/*
 * Exercises a two-way assignment between positions of a sequence A and a sequence B, held as two
 * index vectors in which -1 means unassigned. The tests build mappings from index arrays, chain
 * them with filter and composition, and drop or insert unassigned positions, comparing both
 * directions with literal vectors. The rule behind most of them is that the two vectors agree: if
 * A position i goes to j, then B position j goes back to i. checkCorrectAtoB tests that rule, and
 * the helpers turn the library's vectors into standard ones for comparison.
 */
#include "util/mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int> items(const Vector<int>& v) { return std::vector<int>(v.getData(), v.getData() + v.nof()); }

GVector<int> gv(std::vector<int> xs) { return GVector<int>(int(xs.size()), xs.data()); }

std::string str(const KivString& s) { return std::string(s.c_str(), size_t(s.length())); }

}  // namespace

TEST(MappingTest, BuiltFromIndexVectors) {
    // The offset is subtracted from each index: {1, 0} with offset 1 becomes {0, -1}. B is as long
    // as the largest index needs, so {-1, 3} gives it four positions. An empty aToB marks input
    // that is refused.
    struct Case {
        std::vector<int> idx;
        int offset;
        std::vector<int> aToB, bToA;
    } cases[] = {
        {{2, 0, 1}, 0, {2, 0, 1}, {1, 2, 0}},
        {{1, 0}, 1, {0, -1}, {0}},
        {{1, 1}, 0, {}, {-1, 0}},  // B position 1 reached twice: A-to-B emptied
        {{0, 0}, 1, {-1, -1}, {}},
        {{-1, 3}, 0, {-1, 3}, {-1, -1, -1, 1}},
        {{-2, 3}, 0, {}, {}},  // below -1
    };
    for (const Case& c : cases) {
        Mapping m(gv(c.idx), c.offset);
        EXPECT_EQ(items(m.aToB()), c.aToB);
        // For refused input only the emptied A-to-B side is compared; the bToA column is then not
        // checked.
        if (!c.aToB.empty()) {
            EXPECT_EQ(items(m.bToA()), c.bToA);
            EXPECT_TRUE(Mapping::checkCorrectAtoB(m.aToB(), m.bToA()));
        }
    }
}

TEST(MappingTest, BuiltWithSizeOfB) {
    const int idx[] = {0, 5, 2};
    // B has 3 positions, so index 5 lies outside. With the flag true it becomes -1; with false, as
    // below, the whole call fails.
    Mapping m(idx, 3, 3, true, 0);
    EXPECT_EQ(items(m.aToB()), (std::vector<int>{0, -1, 2}));
    EXPECT_EQ(items(m.bToA()), (std::vector<int>{0, -1, 2}));
    Mapping strict;
    EXPECT_FALSE(strict.initByIndexVector(idx, 3, 3, false, 0));
    // Reads just the first index, 0, so the 5 behind it does not matter.
    EXPECT_TRUE(strict.initByIndexVector(idx, 1, 3, false, 0));
    EXPECT_FALSE(strict.initByIndexVector(idx, 0, 3, false, 0));

    const int twice[] = {1, 1};
    Mapping keep;
    EXPECT_FALSE(keep.initByIndexVector(twice, 2, 2, true, 0));  // first kept, still false
    EXPECT_EQ(items(keep.bToA()), (std::vector<int>{-1, 0}));
}

TEST(MappingTest, TextForm) {
    const int idx[] = {0, 1};
    EXPECT_EQ(str(Mapping(idx, 2, 0).toString()), "{\n( 0 1 )\n( 0 1 )\n}");
}

TEST(MappingTest, NextPermVisitsAllOrders) {
    GVector<int> v = gv({0, 1, 2});
    // The starting order is recorded before the loop because nextPerm moves on before it is seen.
    std::vector<std::vector<int>> seen{items(v)};
    while (Mapping::nextPerm(v)) seen.push_back(items(v));
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{
                        {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}));
    // When no later order exists, nextPerm returns false and leaves the vector at the last one.
    EXPECT_EQ(items(v), (std::vector<int>{2, 1, 0}));
    GVector<int> one = gv({4});
    EXPECT_FALSE(Mapping::nextPerm(one));
    GVector<int> four = gv({0, 1, 2, 3});
    int n = 1;
    while (Mapping::nextPerm(four)) ++n;
    EXPECT_EQ(n, 24);
}

TEST(MappingTest, RemoveAndInsertUnassigned) {
    GVector<int> bToA = gv({-1, -1, -1, 0});
    int removed = -1;
    // Dropping A position 1 moves the entry 0 from A position 2 to 1, so bToA[0] has to become 1.
    Vector<int> kept = Mapping::removeNA(gv({3, -1, 0}), bToA, &removed);
    EXPECT_EQ(items(kept), (std::vector<int>{3, 0}));
    EXPECT_EQ(bToA[3], 0);
    EXPECT_EQ(bToA[0], 1);
    EXPECT_EQ(removed, 1);

    GVector<int> full = gv({1, 0});
    GVector<int> untouched = gv({1, 0});
    Vector<int> same = Mapping::removeNA(full, untouched, &removed);
    // With nothing to remove, the result shares the storage of the input instead of copying it.
    EXPECT_EQ(same.storage(), full.storage());
    EXPECT_EQ(removed, 0);

    GVector<int> aToB = gv({2, 0, 1});
    GVector<int> back = gv({1, 2, 0});
    GVector<int> other = aToB;
    // Puts two unassigned places before A position 1. B entries pointing at 1 and 2 move to 3 and
    // 4, while the entry 0 stays.
    Mapping::insertNAat(aToB, back, 1, 2);
    EXPECT_EQ(items(aToB), (std::vector<int>{2, -1, -1, 0, 1}));
    EXPECT_EQ(items(back), (std::vector<int>{3, 4, 0}));
    EXPECT_TRUE(Mapping::checkCorrectAtoB(aToB, back));
    EXPECT_EQ(items(other), (std::vector<int>{2, 0, 1}));
}

TEST(MappingTest, FilterAndComposition) {
    const int ab[] = {2, 0, 1};
    const int bc[] = {1, -1, 0};
    Mapping m(ab, 3, 0);
    Mapping n(bc, 3, 0);
    // Follows A through B to C: 0 to 2 to 0, 1 to 0 to 1, and 2 to 1 to unassigned. Afterwards m
    // maps A to C.
    EXPECT_TRUE(m.filter(n));
    EXPECT_EQ(items(m.aToB()), (std::vector<int>{0, 1, -1}));
    EXPECT_EQ(items(m.bToA()), (std::vector<int>{0, 1}));
    EXPECT_TRUE(Mapping::checkCorrectAtoB(m.aToB(), m.bToA()));

    Mapping small(ab, 1, 0);  // B size 3
    Mapping two(bc + 2, 1, 0);  // A size 1
    Mapping before = small;
    // B has 3 positions in small but A has 1 in two; the sizes differ, so the call fails and small
    // keeps its contents.
    EXPECT_FALSE(small.filter(two));
    EXPECT_EQ(items(small.aToB()), items(before.aToB()));

    // Unlike filter, composition accepts an index beyond the second vector: 7 becomes -1.
    EXPECT_EQ(items(Mapping::composition(gv({1, -1, 7}), gv({4, 5}))), (std::vector<int>{5, -1, -1}));
}

TEST(MappingTest, ConsistencyCheck) {
    EXPECT_FALSE(Mapping::checkCorrectAtoB(gv({-2}), gv({})));
    EXPECT_FALSE(Mapping::checkCorrectAtoB(gv({0}), gv({-1})));
    EXPECT_FALSE(Mapping::checkCorrectAtoB(gv({1}), gv({0})));
    EXPECT_TRUE(Mapping::checkCorrectAtoB(gv({-1, 0}), gv({1})));
    EXPECT_EQ(Mapping::null.sizeA(), 0);
    EXPECT_EQ(Mapping::null.sizeB(), 0);
}
