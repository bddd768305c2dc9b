#include "foundation/collect.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/kivstring.h"

namespace {

template <class T>
std::vector<T> contents(Array<T>& a)
{
    return std::vector<T>(a.items, a.items + a.count);
}

// ---------------------------------------------------------------------------
// Array

TEST(ArrayTemplate, CapacityDoubles)
{
    Array<int> a(0);
    EXPECT_EQ(a.capacity, 10);
    for (int i = 0; i < 10; i++)
        a.insertAt(a.count, i);
    EXPECT_EQ(a.capacity, 10);
    a.insertAt(a.count, 10);
    EXPECT_EQ(a.capacity, 20);
    EXPECT_EQ(a.count, 11);
    EXPECT_EQ(a[10], 10);
    Array<double> b(3);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.capacity, 6);
}

TEST(ArrayTemplate, InsertClampsPosition)
{
    Array<int> a(0);
    a.insertAt(0, 1);
    a.insertAt(-5, 2);
    a.insertAt(a.count + 3, 3);
    a.insertAt(0, 0);
    a.insertAt(2, 9);
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 9, 2, 3}));
}

TEST(ArrayTemplate, Delete)
{
    struct Case {
        int index, n, result;
        std::vector<int> left;
    } cases[] = {
        {0, 2, 1, {3}},
        {3, 1, 0, {1, 2, 3}},
        {1, 10, 1, {1}},
        {-1, 1, 0, {1, 2, 3}},
        {1, 1, 1, {1, 3}},
        {1, 0, 1, {1, 2, 3}},
    };
    for (auto& c : cases) {
        Array<int> a(0);
        for (int v : {1, 2, 3})
            a.insertAt(-1, v);
        EXPECT_EQ(a.Delete(c.index, c.n), c.result) << c.index << "," << c.n;
        EXPECT_EQ(contents(a), c.left) << c.index << "," << c.n;
    }
}

TEST(ArrayTemplate, OutOfRangeAccessIsHarmless)
{
    Array<double> a(2);
    a[0] = 1.5;
    EXPECT_EQ(a[2], 0.0);
    a[5] = 7.0; // lands in the placeholder
    EXPECT_EQ(a[-1], 0.0);
    EXPECT_EQ(a[2], 0.0);
    EXPECT_EQ(a.count, 2);

    Array<KivString> s(1);
    s[3] = KivString("stray");
    EXPECT_EQ(s[3].length(), 0);
    EXPECT_EQ(s[0].length(), 0);
}

TEST(ArrayTemplate, StringElementsShareOnMove)
{
    Array<KivString> a(0);
    a.insertAt(-1, KivString("first"));
    a.insertAt(-1, KivString("second"));
    StrData* h = a[1].getData();
    EXPECT_TRUE(a.Delete(0, 1));
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a[0] == "second");
    EXPECT_EQ(a[0].getData(), h);
    // Growing keeps every string.
    for (int i = 0; i < 25; i++)
        a.insertAt(0, a[a.count - 1]);
    EXPECT_EQ(a.count, 26);
    for (int i = 0; i < a.count; i++)
        EXPECT_TRUE(a[i] == "second");
}

TEST(ArrayTemplate, ViewWithoutStorage)
{
    int buffer[3] = {4, 5, 6};
    {
        Array<int> v(-1);
        EXPECT_FALSE(v.owns);
        v.items = buffer;
        v.count = 3;
        v.capacity = 3;
        EXPECT_EQ(v[1], 5);
        v.insertAt(-1, 7); // grows into storage of its own
        EXPECT_TRUE(v.owns);
        EXPECT_EQ(contents(v), (std::vector<int>{4, 5, 6, 7}));
    }
    EXPECT_EQ(buffer[2], 6);
}

} // namespace
