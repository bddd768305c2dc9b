/*
 * Exercises the growing array template, the pointer collections and the dictionary with its index
 * by name. The tests build a small container, change it, and read its public fields beside the
 * return values, so they pin the internal layout as well as the interface. Two helpers copy the
 * contents into a std::vector so that a whole sequence can be compared at once. The last test runs
 * the dictionary against a plain list under a repeatable pseudo-random mix of operations.
 */
#include "foundation/collect.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/kivstring.h"

namespace {

// Reads through the raw pointer and not through operator[], so a test sees the real slots and not
// the placeholder that out-of-range indexing yields.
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
    // A size of 0 still reserves 10 slots: the tenth insert fits, and the eleventh doubles the
    // room to 20.
    EXPECT_EQ(a.capacity, 10);
    for (int i = 0; i < 10; i++)
        a.insertAt(a.count, i);
    EXPECT_EQ(a.capacity, 10);
    a.insertAt(a.count, 10);
    EXPECT_EQ(a.capacity, 20);
    EXPECT_EQ(a.count, 11);
    EXPECT_EQ(a[10], 10);
    // A positive size gives that many zeroed elements, not just room for them, so the first insert
    // already has to grow, from 3 to 6.
    Array<double> b(3);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.capacity, 3);
    EXPECT_EQ(contents(b), (std::vector<double>{0, 0, 0}));
    b.insertAt(b.count, 4);
    EXPECT_EQ(b.capacity, 6);
    Array<double> r(5, Array<double>::Reserve{});
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.capacity, 5);
}

TEST(ArrayTemplate, InsertClampsPosition)
{
    Array<int> a(0);
    a.insertAt(0, 1);
    // A negative position, or one past the end, appends. The contents go {1}, {1, 2}, {1, 2, 3},
    // {0, 1, 2, 3}, and 9 at index 2 gives {0, 1, 9, 2, 3}.
    a.insertAt(-5, 2);
    a.insertAt(a.count + 3, 3);
    a.insertAt(0, 0);
    a.insertAt(2, 9);
    EXPECT_EQ(contents(a), (std::vector<int>{0, 1, 9, 2, 3}));
    // Slot 1 holds 1 before the shift and 0 after it, so a value read too late would put 0 in
    // front instead of 1.
    a.insertAt(0, a[1]); // an element of the array itself
    EXPECT_EQ(contents(a), (std::vector<int>{1, 0, 1, 9, 2, 3}));
}

TEST(ArrayTemplate, Delete)
{
    // Each case starts from {1, 2, 3}. An index outside 0..2 returns 0 and changes nothing, a
    // length past the end is cut to the tail, and a length of 0 succeeds without removing
    // anything.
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
    // The stray value must not stick: both reads after it give 0.0 again.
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
    // Remembers the string's data block. After the delete the string sits in slot 0 with the same
    // block, so moving an element hands the block over instead of duplicating the text.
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
        // The size -1 gives an array without storage, pointed at the caller's buffer by hand. With
        // count equal to capacity the next insert must allocate, copy and take ownership. The
        // inner scope destroys the array before the buffer is checked.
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


// ---------------------------------------------------------------------------
// TCollection and TStringCollection

std::vector<std::string> names(TCollection& c)
{
    std::vector<std::string> r;
    for (int i = 0; i < c.count; i++)
        r.push_back(static_cast<char const*>(c.items[i]));
    return r;
}

using V = std::vector<std::string>;

TEST(TStringCollection, DescendingOrderAndSearch)
{
    TStringCollection c(10, 5);
    char a[] = "a", b[] = "b", cc[] = "c";
    EXPECT_EQ(c.Insert(b), 0);
    EXPECT_EQ(c.Insert(a), 1);
    EXPECT_EQ(c.Insert(cc), 0);
    EXPECT_EQ(names(c), (V{"c", "b", "a"}));
    int pos = -1;
    EXPECT_TRUE(c.Search(const_cast<char*>("a"), pos));
    EXPECT_EQ(pos, 2);
    // A failed search still sets pos, to the place where the key would go: "bb" sorts between "c"
    // at 0 and "b" at 1.
    EXPECT_FALSE(c.Search(const_cast<char*>("bb"), pos));
    EXPECT_EQ(pos, 1);
}

TEST(TStringCollection, DuplicatesRefusedOrPutFirst)
{
    char b1[] = "b", b2[] = "b", a[] = "a";
    TStringCollection unique(10, 5);
    unique.Insert(b1);
    EXPECT_EQ(unique.Insert(b2), -1);
    EXPECT_EQ(unique.count, 1);

    TStringCollection dup(10, 5);
    // With duplicates set, an equal key goes in front of its peers: {b1, a} becomes {b2, b1, a}.
    // The arrays hold equal text, so the checks compare addresses.
    dup.duplicates = 1;
    dup.Insert(a);
    dup.Insert(b1);
    EXPECT_EQ(dup.Insert(b2), 0);
    EXPECT_EQ(dup.items[0], b2);
    EXPECT_EQ(dup.items[1], b1);
    int pos = -1;
    EXPECT_TRUE(dup.Search(const_cast<char*>("b"), pos));
    EXPECT_EQ(pos, 0); // the most recently inserted
}

// Counts the items handed to FreeItem.
struct RecordingCollection : TCollection {
    std::vector<void*> freed;
    RecordingCollection() : TCollection(2, 0) {}
    // Stores the pointer instead of releasing it, since the tests hand in addresses of locals.
    void FreeItem(void* item) override { freed.push_back(item); }
};

TEST(TCollection, InsertDeleteFree)
{
    int x[6];
    RecordingCollection c;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(c.Insert(&x[i]), i);
    EXPECT_EQ(c.limit, 4); // delta 0 doubles
    // Positions outside 0..count are refused with -1, whereas Array::insertAt appends.
    EXPECT_EQ(c.InsertAt(5, &x[3]), -1);
    EXPECT_EQ(c.InsertAt(-1, &x[3]), -1);
    EXPECT_EQ(c.InsertAt(1, &x[3]), 1);
    EXPECT_EQ(c.IndexOf(&x[3]), 1);
    // Delete takes the pointer out without calling FreeItem, while Free does both. The order goes
    // from {x0, x3, x1, x2} back to {x0, x1, x2}.
    c.Delete(1);
    EXPECT_EQ(c.IndexOf(&x[3]), -1);
    EXPECT_TRUE(c.freed.empty());

    c.Free(3);
    EXPECT_EQ(c.count, 3);
    c.Free(1);
    ASSERT_EQ(c.freed.size(), 1u);
    EXPECT_EQ(c.freed[0], &x[1]);
    EXPECT_EQ(c.items[0], &x[0]);
    EXPECT_EQ(c.items[1], &x[2]);
    EXPECT_EQ(c.At(-1), nullptr);
    EXPECT_EQ(c.At(c.count), nullptr);
    // At returns the address of the slot and not the item, hence the extra dereference.
    EXPECT_EQ(*c.At(1), &x[2]);
    c.FreeAll();
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.freed, (std::vector<void*>{&x[1], &x[0], &x[2]}));
}

TEST(TCollection, DeleteFromAndSearchUnsorted)
{
    int x[3];
    TCollection c(0, 5); // an empty slot array still grows
    for (int& v : x)
        c.Insert(&v);
    EXPECT_EQ(c.limit, 5);
    int pos = -1;
    EXPECT_TRUE(c.Search(&x[1], pos));
    EXPECT_EQ(pos, 1);
    int other;
    // A miss in an unsorted collection leaves pos at count, the place for appending.
    EXPECT_FALSE(c.Search(&other, pos));
    EXPECT_EQ(pos, 3);
    c.DeleteFrom(5);
    EXPECT_EQ(c.count, 3);
    c.DeleteFrom(1);
    EXPECT_EQ(c.count, 1);
    c.DeleteAll();
    EXPECT_EQ(c.count, 0);
}

TEST(TCollection, FailedGrowthLeavesCollectionAsItWas)
{
    int x;
    // A step of INT_MAX on top of a limit of 1 does not fit in an int, so the second insert cannot
    // grow. It must throw before it touches items, count or limit, or the collection would
    // describe slots it does not have.
    TCollection c(1, INT_MAX);
    c.Insert(&x);
    void** before = c.items;
    EXPECT_THROW(c.Insert(&x), EOutOfMemory);
    EXPECT_EQ(c.items, before);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.limit, 1);
    EXPECT_THROW(Array<int>(INT_MAX / 2 + 1), EOutOfMemory);
}

TEST(TCollection, SortByKey)
{
    char const* words[] = {"m", "z", "a", "q", "b", "m", "y", "c"};
    TStringCollection c(4, 0);
    // With sorted off, the second "m" is kept although duplicates are refused by default.
    c.sorted = 0; // fill in arrival order, then sort
    for (char const* w : words)
        c.Insert(const_cast<char*>(w));
    c.Sort(0, c.count - 1);
    EXPECT_EQ(names(c), (V{"z", "y", "q", "m", "m", "c", "b", "a"}));
    int calls = 0;
    // The lambda has no captures, so it reaches the local counter through a static pointer.
    static int* counter;
    counter = &calls;
    c.ForEach([](void*) { (*counter)++; });
    EXPECT_EQ(calls, 8);
}

// ---------------------------------------------------------------------------
// TDictionary

TEST(TDictionary, AddLookupAndDeleteByName)
{
    int x, y, z;
    TDictionary d;
    EXPECT_EQ(d.Add(&x, "x"), 0);
    EXPECT_EQ(d.Add(&y, "y"), 1);
    EXPECT_EQ(d.Add(&z, "z"), 2);
    d.Delete("y");
    // Deleting "y" moves "z" from 2 to 1, and the index by name has to follow.
    EXPECT_EQ(d.count, 2);
    EXPECT_EQ(d.ValueAt(0), &x);
    EXPECT_EQ(d.ValueAt(1), &z);
    EXPECT_EQ(d.KeyIndex("z"), 1);
    EXPECT_EQ(d.KeyIndex("y"), -1);
    EXPECT_EQ(d.ValueAt("y"), nullptr);
    EXPECT_EQ(d.ValueAt(static_cast<char const*>(nullptr)), nullptr);
    EXPECT_STREQ(d.KeyAt(1), "z");
    EXPECT_STREQ(d.KeyAt(7), "");
    EXPECT_EQ(d.nameIndex.count, 2);
}

TEST(TDictionary, RepeatedNamesFindTheLatest)
{
    int first, second;
    TDictionary d;
    d.Add(&first, "n");
    d.Add(&second, "n");
    EXPECT_EQ(d.ValueAt("n"), &second);
    // Removes the latest holder of the name, which makes the earlier one reachable again.
    d.Delete("n");
    EXPECT_EQ(d.ValueAt("n"), &first);
    EXPECT_EQ(d.at("n")->position, 0);
}

TEST(TDictionary, InsertAtPositionAndUnnamedItems)
{
    int a, b, c, n;
    TDictionary d;
    d.Add(&a, "a");
    d.Add(&c, "c");
    EXPECT_EQ(d.Add(&b, "b", 1), 1);
    EXPECT_EQ(d.KeyIndex("c"), 2);
    EXPECT_EQ(d.Add(&n, ""), 3);
    // A null name counts as empty: the item gets a position but no entry in the index. The order
    // is now n, a, b, c, n, with three named items out of five.
    EXPECT_EQ(d.Add(&n, nullptr, 0), 0);
    EXPECT_STREQ(d.KeyAt(0), "");
    EXPECT_STREQ(d.KeyAt(4), "");
    EXPECT_EQ(d.ValueAt(4), &n);
    EXPECT_EQ(d.nameIndex.count, 3);
    for (int i = 0; i < d.count; i++)
        EXPECT_EQ(static_cast<TDictItem*>(d.items[i])->position, i);
    d.setValueAt(2, &a);
    EXPECT_EQ(d.ValueAt("b"), &a);
    d.setValueAt(9, &a); // ignored
    // Removes the unnamed item at 0. The call after it has no valid position and changes nothing,
    // so three of the five items remain once "a" is freed.
    d.Delete(0);
    d.Delete(-1);
    d.Free(0); // removes the record of "a", not the value
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(d.KeyIndex("b"), 0);
    EXPECT_EQ(d.at("a"), nullptr);
}

TEST(TDictionary, GrowsPastInitialLimit)
{
    TDictionary d;
    std::vector<std::string> keys;
    // The keys are completed before the first Add because a growing vector moves its strings,
    // which would spoil the addresses used here as values.
    for (int i = 0; i < 40; i++)
        keys.push_back("k" + std::to_string(i));
    for (int i = 0; i < 40; i++)
        d.Add(&keys[i], keys[i].c_str());
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(d.KeyIndex(keys[i].c_str()), i);
}

// The index by name against a plain model: a list of (name, value, when
// added) in dictionary order, where a name finds the latest added item.
TEST(TDictionary, NameIndexMatchesModelThroughGrowthAndDeletion)
{
    struct Entry {
        std::string name;
        int* value;
        int added;
    };
    struct Case {
        int names;  // size of the name pool: few names give many duplicates
        int rounds;
    };
    for (Case const& c : {Case{3, 300}, Case{40, 3000}, Case{5000, 6000}}) {
        TDictionary d;
        std::vector<Entry> model;
        std::vector<int> values(size_t(c.rounds));
        unsigned seed = 12345;
        // A linear congruential generator with a fixed seed, so a failure repeats exactly.
        // Unsigned arithmetic wraps modulo 2^32, and the shift drops the low bits, whose periods
        // are short. The argument must not be 0.
        auto next = [&seed](unsigned n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        for (int round = 0; round < c.rounds; round++) {
            // Values 0 to 5 add (0 at a random position, 1 without a name), 6 and 7 delete by
            // position, 8 and 9 delete by name. An empty model forces an add, which also keeps the
            // delete branch from dividing by zero.
            unsigned op = next(10);
            std::string name = "n" + std::to_string(next(unsigned(c.names)));
            if (op < 6 || model.empty()) {
                int at = op == 0 ? int(next(unsigned(model.size()) + 1)) : -1;
                bool unnamed = op == 1;
                int pos = d.Add(&values[size_t(round)], unnamed ? "" : name.c_str(), at);
                size_t where = at < 0 ? model.size() : size_t(at);
                ASSERT_EQ(pos, int(where));
                model.insert(model.begin() + long(where), Entry{unnamed ? "" : name, &values[size_t(round)], round});
            } else if (op < 8) {
                size_t pos = next(unsigned(model.size()));
                d.Delete(int(pos));
                model.erase(model.begin() + long(pos));
            } else {
                d.Delete(name.c_str());
                // The round number decides, not the position: an item added in round 9 at position
                // 0 wins over one from round 4 at position 6. Without a match the dictionary must
                // stay unchanged too.
                int latest = -1;
                for (size_t i = 0; i < model.size(); i++)
                    if (model[i].name == name && (latest < 0 || model[i].added > model[size_t(latest)].added))
                        latest = int(i);
                if (latest >= 0)
                    model.erase(model.begin() + latest);
            }
            ASSERT_EQ(d.count, int(model.size()));
        }
        int named = 0;
        for (size_t i = 0; i < model.size(); i++) {
            EXPECT_STREQ(d.KeyAt(int(i)), model[i].name.c_str());
            EXPECT_EQ(d.ValueAt(int(i)), model[i].value);
            named += !model[i].name.empty();
        }
        EXPECT_EQ(d.nameIndex.count, named);
        // Names that no item holds are looked up as well; latest then stays -1, the answer
        // expected of KeyIndex.
        for (int k = 0; k < c.names; k++) {
            std::string name = "n" + std::to_string(k);
            int latest = -1;
            for (size_t i = 0; i < model.size(); i++)
                if (model[i].name == name && (latest < 0 || model[i].added > model[size_t(latest)].added))
                    latest = int(i);
            EXPECT_EQ(d.KeyIndex(name.c_str()), latest) << name;
        }
    }
}

} // namespace
