// Name index of the registry: the AA tree over named objects.
#include "objects/kivobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Named {
    std::string name;
};

}  // namespace

// The tree finds the key of an object through this specialization. It has to stand before the
// first use of BTree with Named*, and outside the unnamed namespace, where the primary template
// lives.
template <>
struct TreeKey<Named*> {
    // The key points into the object's own string, so a name must not change while its object is
    // in a tree.
    static char const* of(Named* const& o) { return o->name.c_str(); }
    static int compare(char const* const& a, char const* const& b) { return compareNames(a, b); }
};

namespace {

using Tree = BTree<char const*, Named*>;
using Node = Tree::Node;

// Checks the AA-tree levels below t; returns the number of nodes.
int checkLevels(Tree const& tree, Node* t) {
    Node* bottom = tree.sentinel();
    // The sentinel stands in for a missing child. It has to have level 0 and readable links,
    // because the checks below read levels through it.
    if (t == bottom) return 0;
    if (t->left == bottom && t->right == bottom) {
        EXPECT_EQ(t->level, 1) << t->object->name;
    }
    // A left child is exactly one level lower; a right child may share the level of its parent.
    EXPECT_EQ(t->left->level, t->level - 1) << "left child on the level of " << t->object->name;
    EXPECT_TRUE(t->right->level == t->level || t->right->level == t->level - 1) << t->object->name;
    // Two right links in a row on one level are not allowed. This bounds the height and with it
    // the search time.
    EXPECT_LT(t->right->right->level, t->level) << t->object->name;
    return 1 + checkLevels(tree, t->left) + checkLevels(tree, t->right);
}

// Called for each node in key order. data is the vector to fill, and returning true keeps the walk
// going.
bool collect(char const* const& name, Named*& o, void* data) {
    EXPECT_STREQ(name, o->name.c_str());
    static_cast<std::vector<std::string>*>(data)->push_back(name);
    return true;
}

std::vector<std::string> inOrder(Tree const& tree) {
    std::vector<std::string> out;
    EXPECT_TRUE(tree.LeftRightWalk(collect, nullptr, &out, tree.root()));
    return out;
}

class BTreeTest : public ::testing::Test {
protected:
    // The tree stores bare pointers, so the objects are owned here. Being declared before the
    // tree, they are also destroyed after it.
    std::vector<std::unique_ptr<Named>> objects;
    Tree tree;

    Named* make(std::string const& name) {
        objects.push_back(std::make_unique<Named>(Named{name}));
        return objects.back().get();
    }
    std::vector<std::string> names(int n) {
        std::vector<std::string> out;
        // 7919 and 1000 have no common factor, so the names are distinct for n up to 1000 and come
        // in scattered order: v0, v919, v838.
        for (int i = 0; i < n; ++i) out.push_back("v" + std::to_string(i * 7919 % 1000));
        return out;
    }
};

TEST_F(BTreeTest, NameOrderComparesFirstByteSigned) {
    // Upper case before lower case, a prefix before its extensions, and a
    // high first byte before every ASCII name.
    std::vector<std::string> in = {"abc", "Abc", "ab", "\xE9t\xE9", "a\xE9", "a", "_x", "0"};
    for (auto const& n : in) EXPECT_TRUE(tree.Insert(make(n), 0));
    // As a signed first byte, E9 is negative and sorts before "0". In second place it counts as
    // unsigned, so "a\xE9" comes after "abc".
    std::vector<std::string> expect = {"\xE9t\xE9", "0", "Abc", "_x", "a", "ab", "abc", "a\xE9"};
    EXPECT_EQ(inOrder(tree), expect);
    checkLevels(tree, tree.root());
}

TEST_F(BTreeTest, InsertSearchAndPositions) {
    EXPECT_TRUE(tree.isEmpty());
    Named* found = nullptr;
    int pos = -5;
    EXPECT_FALSE(tree.Search("x", found, pos));

    auto all = names(300);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(tree.Insert(make(all[i]), int(i)));
    EXPECT_EQ(checkLevels(tree, tree.root()), 300);
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(tree.Search(all[i].c_str(), found, pos)) << all[i];
        EXPECT_EQ(found->name, all[i]);
        // The position passed to Insert stays with its object, wherever balancing moves the node.
        EXPECT_EQ(pos, int(i));
    }
    auto sorted = all;
    // The names are plain ASCII, so the order of std::string agrees with the order of the tree.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(inOrder(tree), sorted);
}

TEST_F(BTreeTest, DuplicateRefusedAndTreeUnchanged) {
    Named* first = make("Name");
    ASSERT_TRUE(tree.Insert(first, 1));
    tree.Insert(make("other"), 2);
    auto before = inOrder(tree);
    EXPECT_FALSE(tree.Insert(make("Name"), 3));
    EXPECT_EQ(inOrder(tree), before);
    Named* found = nullptr;
    int pos = 0;
    ASSERT_TRUE(tree.Search("Name", found, pos));
    // The refused insert must leave both the first object and its position 1 in place.
    EXPECT_EQ(found, first);
    EXPECT_EQ(pos, 1);
    // Names differing only in letter case are different keys.
    EXPECT_TRUE(tree.Insert(make("name"), 4));
    EXPECT_TRUE(tree.Insert(make("NAME"), 5));
    EXPECT_EQ(inOrder(tree).size(), 4u);
}

TEST_F(BTreeTest, DeletionInAnyOrderKeepsRestFindable) {
    auto all = names(200);
    // Seed 1 deletes in shuffled order, seed 2 in ascending and seed 3 in descending order, which
    // strains the balancing from either end.
    for (unsigned seed : {1u, 2u, 3u}) {
        Tree t;
        for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(t.Insert(make(all[i]), int(i)));
        std::vector<std::string> order = all;
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        if (seed == 2) std::sort(order.begin(), order.end());
        if (seed == 3) std::sort(order.rbegin(), order.rend());
        std::vector<std::string> rest = all;
        std::sort(rest.begin(), rest.end());
        for (auto const& victim : order) {
            ASSERT_TRUE(t.Delete(victim.c_str())) << victim;
            EXPECT_FALSE(t.Delete(victim.c_str())) << victim;
            rest.erase(std::find(rest.begin(), rest.end(), victim));
            // The levels are checked after every single deletion, and the node count shows that
            // just one node went away.
            ASSERT_EQ(checkLevels(t, t.root()), int(rest.size()));
            Named* found = nullptr;
            int pos = 0;
            EXPECT_FALSE(t.Search(victim.c_str(), found, pos));
            // Deleting an inner node may move another object into its place, so all remaining
            // names are searched again, each with its own position.
            for (auto const& n : rest) {
                ASSERT_TRUE(t.Search(n.c_str(), found, pos)) << n << " after deleting " << victim;
                EXPECT_EQ(found->name, n);
                EXPECT_EQ(all[pos], n);
            }
        }
        EXPECT_TRUE(t.isEmpty());
    }
}

TEST_F(BTreeTest, DeleteOfAbsentNameChangesNothing) {
    for (auto const& n : {"b", "d", "f"}) tree.Insert(make(n), 0);
    // The absent names lie between two keys, below the smallest and above the largest.
    EXPECT_FALSE(tree.Delete("c"));
    EXPECT_FALSE(tree.Delete("a"));
    EXPECT_FALSE(tree.Delete("g"));
    EXPECT_EQ(inOrder(tree), (std::vector<std::string>{"b", "d", "f"}));
    EXPECT_TRUE(tree.Delete("d"));
    EXPECT_EQ(inOrder(tree), (std::vector<std::string>{"b", "f"}));
}

struct WalkState {
    std::vector<std::string> seen;
    size_t stopAfter;
};

bool stopping(char const* const& name, Named*&, void* data) {
    auto* s = static_cast<WalkState*>(data);
    s->seen.push_back(name);
    // The result turns false at the visit numbered stopAfter, so that visit is still recorded.
    return s->seen.size() < s->stopAfter;
}

// Used as the filter of a walk: an object it refuses is left out, but the walk goes on.
bool acceptShort(Named*& o, void*) { return o->name.size() == 1; }

TEST_F(BTreeTest, WalkStopsAndFilters) {
    for (auto const& n : {"e", "bb", "a", "d", "cc", "f"}) tree.Insert(make(n), 0);
    WalkState s{{}, 3};
    // A walk cut short by its callback returns false; with the limit of 100 below, it runs to the
    // end and returns true.
    EXPECT_FALSE(tree.LeftRightWalk(stopping, nullptr, &s, tree.root()));
    EXPECT_EQ(s.seen, (std::vector<std::string>{"a", "bb", "cc"}));

    WalkState f{{}, 100};
    EXPECT_TRUE(tree.LeftRightWalk(stopping, acceptShort, &f, tree.root()));
    EXPECT_EQ(f.seen, (std::vector<std::string>{"a", "d", "e", "f"}));

    Tree empty;
    WalkState none{{}, 100};
    // The root of an empty tree is a valid start; the callback is never called.
    EXPECT_TRUE(empty.LeftRightWalk(stopping, nullptr, &none, empty.root()));
    EXPECT_TRUE(none.seen.empty());
}

}  // namespace
