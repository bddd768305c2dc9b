/*
 * Checks the growing list of strings: its capacity steps, the positions it accepts, deletion,
 * trimming, joining and the sharing of texts between copies. make builds a list through insertAt
 * and texts turns one into plain strings, so whole contents are compared at once.
 */
#include "foundation/stringarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(StringArray const& a)
{
    std::vector<std::string> r;
    for (int i = 0; i < a.count; i++)
        r.push_back(std::string(a.items[i].c_str(), a.items[i].length()));
    return r;
}

StringArray make(std::vector<char const*> const& items)
{
    StringArray a;
    for (char const* s : items)
        a.insertAt(a.count, KivString(s));
    return a;
}

using V = std::vector<std::string>;

TEST(StringArray, ConstructionAndGrowth)
{
    StringArray a(0);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 10);
    // The eleventh item exceeds the first capacity of 10 and raises it to 20.
    for (int i = 0; i < 11; i++)
        a.insertAt(a.count, KivString("t"));
    EXPECT_EQ(a.capacity, 20);
    EXPECT_EQ(a.count, 11);
    StringArray b(3);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.capacity, 6);
    EXPECT_EQ(b[2].length(), 0);
}

TEST(StringArray, InsertPositions)
{
    StringArray a = make({"a", "c"});
    a.insertAt(1, KivString("b"));
    a.insertAt(a.count, KivString("d"));
    // Positions run from 0 to count; anything outside is ignored without changing the list.
    a.insertAt(a.count + 1, KivString("x"));
    a.insertAt(-1, KivString("x"));
    EXPECT_EQ(texts(a), (V{"a", "b", "c", "d"}));
    // The argument refers into the storage being shifted, so its text must survive the move.
    a.insertAt(0, a[3]); // an item of the list itself
    EXPECT_EQ(texts(a), (V{"d", "a", "b", "c", "d"}));
}

TEST(StringArray, Delete)
{
    // A count reaching past the end is cut short (2, 9 removes c and d), while a start outside the
    // items removes nothing and returns 0.
    struct Case {
        int start, n, result;
        V left;
    } cases[] = {
        {1, 2, 1, {"a", "d"}},
        {4, 1, 0, {"a", "b", "c", "d"}},
        {-1, 1, 0, {"a", "b", "c", "d"}},
        {2, 9, 1, {"a", "b"}},
        {0, 4, 1, {}},
    };
    for (auto& c : cases) {
        StringArray a = make({"a", "b", "c", "d"});
        EXPECT_EQ(a.Delete(c.start, c.n), c.result);
        EXPECT_EQ(texts(a), c.left);
        a.insertAt(a.count, KivString("z")); // reuses a released slot
        EXPECT_EQ(texts(a).back(), "z");
    }
}

TEST(StringArray, CopySharesTexts)
{
    StringArray a = make({"one", "two"});
    StringArray b(a);
    EXPECT_EQ(b.capacity, a.capacity);
    EXPECT_EQ(a[0].getData(), b[0].getData());
    // Changing one list's item must give it a text of its own and leave the other list alone.
    b[0] += "!";
    EXPECT_EQ(texts(a), (V{"one", "two"}));
    EXPECT_EQ(texts(b), (V{"one!", "two"}));
}

TEST(StringArray, TrimAndSumSep)
{
    StringArray a = make({" a ", "b  ", "  c"});
    a.TrimRight();
    EXPECT_EQ(texts(a), (V{" a", "b", "  c"}));
    a.Trim(1);
    EXPECT_EQ(texts(a), (V{"a", "b", "c"}));
    StringArray u = make({"a", "a", "b", "a"});
    // With true only neighbouring duplicates merge, so the last "a" stays.
    EXPECT_TRUE(u.sumSep(true, ";") == "a;b;a");
    EXPECT_TRUE(u.sumSep(false, ";") == "a;a;b;a");
    StringArray x = make({"x", "y"});
    EXPECT_TRUE(x.sumSep(false, nullptr) == "x,y");
    EXPECT_TRUE(StringArray().sumSep() == "");
}

} // namespace
