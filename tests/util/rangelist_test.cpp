/*
 * Exercises a binary search over sorted arrays and a list of points and ranges that can be read
 * from text, built step by step and printed back. Ranges include both ends, and a colon without a
 * number leaves that side open. An offset is subtracted on reading and added on printing, so text
 * and stored values may count from different starts.
 */
#include "util/uinstantiations.h"

#include <gtest/gtest.h>

namespace {

TEST(SupremumSearchTest, FirstNotSmaller) {
    const int a[] = {1, 3, 5};
    struct Case {
        int key, index;
    } const cases[] = {{0, 0}, {1, 0}, {3, 1}, {4, 2}, {5, 2}, {6, 3}};
    // Both bounds are inclusive. Among equal elements the first index is returned, and a key above
    // them all gives the upper bound plus 1.
    for (const Case& c : cases) EXPECT_EQ(supremumSearch(a, 0, 2, c.key), c.index) << c.key;
    const int same[] = {2, 2, 2, 2};
    EXPECT_EQ(supremumSearch(same, 0, 3, 2), 0);
    EXPECT_EQ(supremumSearch(same, 1, 3, 3), 4);
}

TEST(RangeListTest, ReadContainsAndPrint) {
    RangeList<int> r;
    ASSERT_TRUE(r.fromString(KivString("1,3:5,8:"), 0));
    // A closed range stores two points and an open end one: 1, 3, 5 and 8.
    EXPECT_EQ(r.nPoints(), 4);
    for (int x : {1, 3, 4, 5, 8, 1000}) EXPECT_TRUE(r.contains(x)) << x;
    for (int x : {0, 2, 6, 7}) EXPECT_FALSE(r.contains(x)) << x;
    EXPECT_STREQ(r.toString(0).c_str(), "1,3:5,8:");
    EXPECT_TRUE(r.isRightOpen());
    EXPECT_FALSE(r.isLeftOpen());

    ASSERT_TRUE(r.fromString(KivString(":5"), 0));
    EXPECT_TRUE(r.isLeftOpen());
    EXPECT_TRUE(r.contains(5));
    EXPECT_TRUE(r.contains(-100));
    EXPECT_FALSE(r.contains(6));
    // The open left side does not count here; the stored point 5 lies within 0 to 10.
    EXPECT_TRUE(r.isContainedInSegment(0, 10));

    ASSERT_TRUE(r.fromString(KivString("2 4"), 0));
    EXPECT_EQ(r.nPoints(), 2);
    EXPECT_STREQ(r.toString(0).c_str(), "2,4");
    ASSERT_TRUE(r.fromString(KivString("0x10, 020"), 1));  // hexadecimal and octal, minus the offset
    // Both numbers are 16, stored as 15 and printed with 1 added; repeated points are kept.
    EXPECT_STREQ(r.toString(1).c_str(), "16,16");

    for (const char* bad : {"1:3:5", ",1", "3,1", "1,", "1 x"}) EXPECT_FALSE(r.fromString(KivString(bad), 0)) << bad;

    RangeList<int> all;
    ASSERT_TRUE(all.fromString(KivString(":"), 0));
    EXPECT_TRUE(all.contains(12345));
    EXPECT_STREQ(all.toString(0).c_str(), ":");
    RangeList<int> empty;
    // An empty list holds nothing, whereas ":" above holds everything.
    EXPECT_FALSE(empty.contains(0));
    EXPECT_STREQ(empty.toString(0).c_str(), "");
    ASSERT_TRUE(empty.fromString(KivString(""), 0));
    EXPECT_FALSE(empty.isOpen());
}

TEST(RangeListTest, BuildingOperations) {
    RangeList<int> r = RangeList<int>::range(0, 2);
    EXPECT_STREQ(r.toString(1).c_str(), "1:3");
    EXPECT_TRUE(r.contains(1));
    EXPECT_FALSE(r.addPoint(7));  // a list with points stays as it is
    EXPECT_FALSE(r.addRange(8, 9));
    EXPECT_STREQ(r.toString(0).c_str(), "0:2");
    EXPECT_STREQ(RangeList<int>::point(4).toString(0).c_str(), "4");
    EXPECT_STREQ(RangeList<int>::range(4, 4).toString(0).c_str(), "4");

    RangeList<int> b;
    // Built in ascending order, with the open beginning first and the open end last.
    b.initBeginOpen(-3);
    b.initAppendPoint(0);
    b.initAppendRange(5, 9);
    b.initEndOpen(20);
    EXPECT_STREQ(b.toString(0).c_str(), ":-3,0,5:9,20:");
    EXPECT_TRUE(b.contains(-50) && b.contains(7) && b.contains(25));
    EXPECT_FALSE(b.contains(3) || b.contains(15));
    EXPECT_FALSE(b.isContainedInSegment(0, 30));
    RangeList<int> back;
    // With offset 5 the text is ":2,5,10:14,25:"; reading with the same offset restores the
    // values.
    ASSERT_TRUE(back.fromString(b.toString(5), 5));
    EXPECT_STREQ(back.toString(0).c_str(), b.toString(0).c_str());
    b.clear();
    EXPECT_EQ(b.nPoints(), 0);
    EXPECT_FALSE(b.contains(0));
}

}  // namespace
