/*
 * Exercises an ordered map kept as a red-black tree whose body is shared between copies until one
 * of them changes. The tests reach past the public calls into the body, where a header node links
 * to the root through parent, to the smallest node through left and to the largest through right.
 * After changes, checkInvariants walks the whole tree and compares it with the header and the
 * stored count, so a wrong rotation or a stale link shows close to the step that caused it. Other
 * tests pin the tree shape, the key order and when copies stop sharing.
 */
#include "util/kivmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

typedef KivMap<int, int> IntMap;
typedef KivMapNodeBase NB;

// Checks every red-black and header invariant; returns the black height.
template <class K, class V>
int checkSubtree(const NB* n, const NB* parent, int* nodes) {
    // A missing child counts as black height 1, so a black leaf returns 2 and a red leaf returns
    // 1.
    if (!n) return 1;
    EXPECT_EQ(n->parent, parent);
    ++*nodes;
    if (n->color == NB::kRed) {
        EXPECT_TRUE(!n->left || n->left->color == NB::kBlack);
        EXPECT_TRUE(!n->right || n->right->color == NB::kBlack);
    }
    typedef KivMapNode<K, V> N;
    if (n->left) {
        // Compares a node with its direct children only; the order across whole subtrees is
        // covered by the tests that list the keys.
        EXPECT_TRUE(kivMapLess(static_cast<const N*>(n->left)->key, static_cast<const N*>(n)->key));
    }
    if (n->right) {
        EXPECT_TRUE(kivMapLess(static_cast<const N*>(n)->key, static_cast<const N*>(n->right)->key));
    }
    int l = checkSubtree<K, V>(n->left, n, nodes);
    int r = checkSubtree<K, V>(n->right, n, nodes);
    EXPECT_EQ(l, r);
    return l + (n->color == NB::kBlack ? 1 : 0);
}

template <class K, class V>
void checkInvariants(const KivMap<K, V>& m) {
    const auto* b = m.body();
    const NB* h = b->header;
    // Header and root are each other's parent; the header is red and the root black, so colour
    // tells them apart. A failed ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(h->color, NB::kRed);
    int nodes = 0;
    // In an empty tree the header has no root and its left and right point back to itself.
    if (!h->parent) {
        EXPECT_EQ(h->left, h);
        EXPECT_EQ(h->right, h);
    } else {
        EXPECT_EQ(h->parent->color, NB::kBlack);
        EXPECT_EQ(h->left, KivMapPrivateBase::minimum(h->parent));
        EXPECT_EQ(h->right, KivMapPrivateBase::maximum(h->parent));
        checkSubtree<K, V>(h->parent, h, &nodes);
    }
    // The walk counts the nodes itself, so a lost or doubly linked node shows up as a difference
    // from the stored count.
    EXPECT_EQ(nodes, b->count);
    EXPECT_EQ(m.size(), b->count);
}

// Counted in nodes, not edges: an empty tree gives 0 and a single node 1.
int height(const NB* n) { return n ? 1 + std::max(height(n->left), height(n->right)) : 0; }
int keyOf(const NB* n) { return static_cast<const KivMapNode<int, int>*>(n)->key; }

std::vector<int> keys(const IntMap& m) {
    std::vector<int> out;
    for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

TEST(KivMapTest, AscendingInsertShapeFollowsAlgorithm) {
    IntMap m;
    for (int k = 1; k <= 7; ++k) {
        m.insert(k, k * 10);
        checkInvariants(m);
    }
    const NB* h = m.body()->header;
    // Rebalancing after ascending inserts leaves 2 at the root: 2(1, 4(3, 6(5, 7))).
    EXPECT_EQ(keyOf(h->parent), 2);
    EXPECT_EQ(h->parent->color, NB::kBlack);
    // The longest path is 2, 4, 6, 7. Nodes 2, 1, 3 and 6 are black and 4, 5 and 7 red, so the
    // paths still hold equal numbers of black nodes.
    EXPECT_EQ(height(h->parent), 4);
    EXPECT_EQ(keyOf(h->parent->right), 4);
    EXPECT_EQ(keyOf(h->parent->right->right), 6);
    EXPECT_EQ(keyOf(h->left), 1);
    EXPECT_EQ(keyOf(h->right), 7);
    EXPECT_EQ(keys(m), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(KivMapTest, IndexOperatorAddsOnlyMissingKeys) {
    IntMap m;
    // Indexing a missing key is itself an insert, with the value 0 for int; no assignment is
    // needed.
    m[5];
    EXPECT_EQ(m.size(), 1);
    EXPECT_EQ(*m.find(5), 0);
    m[5] = 9;
    m[5];
    EXPECT_EQ(m.size(), 1);
    EXPECT_EQ(*m.find(5), 9);
    EXPECT_FALSE(m.contains(4));
    // A missing key gives a null pointer, so the result of find may be dereferenced only when the
    // key is known to be present.
    EXPECT_EQ(m.find(4), nullptr);
}

TEST(KivMapTest, InsertReplacesPresentValue) {
    IntMap m;
    m.insert(3, 1);
    m.insert(3, 2);
    EXPECT_EQ(m.size(), 1);
    EXPECT_EQ(*m.find(3), 2);
}

TEST(KivMapTest, CopiesShareUntilChanged) {
    IntMap a;
    for (int k = 0; k < 20; ++k) a.insert(k, k);
    IntMap b = a;
    EXPECT_EQ(a.body(), b.body());
    EXPECT_EQ(a.body()->references, 2);
    EXPECT_TRUE(b.contains(3));  // reading does not unshare
    EXPECT_EQ(a.body(), b.body());

    b[3];  // present key: still unshares
    // The index operator hands out a writable reference, so it has to separate the bodies even
    // when nothing is added; both counts fall back to 1.
    EXPECT_NE(a.body(), b.body());
    EXPECT_EQ(a.body()->references, 1);
    EXPECT_EQ(b.body()->references, 1);
    checkInvariants(b);
    b[3] = 100;
    b[50] = 1;
    EXPECT_EQ(*a.find(3), 3);
    EXPECT_EQ(a.size(), 20);
    EXPECT_FALSE(a.contains(50));
    checkInvariants(a);
    checkInvariants(b);

    IntMap c;
    c = a;
    // Self-assignment must leave the count at 2, for a and c; b already has a body of its own.
    c = c;
    EXPECT_EQ(c.body()->references, 2);
    c.remove(0);
    EXPECT_TRUE(a.contains(0));
    EXPECT_FALSE(c.contains(0));
}

TEST(KivMapTest, RemoveRootOfThreeNodes) {
    IntMap m;
    m.insert(1, 0);
    m.insert(2, 0);
    m.insert(3, 0);
    // Works on the tree directly, bypassing remove(), so the test has to do what remove() would do
    // around the rebalancing.
    KivMapNodeBase* h = const_cast<KivMapNodeBase*>(static_cast<const NB*>(m.body()->header));
    NB* root = h->parent;
    ASSERT_EQ(keyOf(root), 2);
    NB* out = KivMapPrivateBase::removeAndRebalance(root, h->parent, h->left, h->right);
    // The unlinked node comes back to the caller, who owns it and must delete it as the full node
    // type that holds key and value.
    EXPECT_EQ(out, root);
    delete static_cast<KivMapNode<int, int>*>(out);
    // Rebalancing does not touch the count; without this line checkInvariants would find 2 nodes
    // against a count of 3.
    const_cast<KivMapPrivate<int, int>*>(m.body())->count--;
    EXPECT_EQ(keyOf(h->parent), 3);
    EXPECT_EQ(h->parent->color, NB::kBlack);
    checkInvariants(m);
}

TEST(KivMapTest, RemoveLeftmostAndOnlyNode) {
    IntMap m;
    for (int k : {4, 2, 6}) m.insert(k, 0);
    EXPECT_TRUE(m.remove(2));
    EXPECT_EQ(keyOf(m.body()->header->left), 4);
    checkInvariants(m);
    EXPECT_TRUE(m.remove(6));
    EXPECT_EQ(keyOf(m.body()->header->right), 4);
    EXPECT_TRUE(m.remove(4));
    EXPECT_FALSE(m.remove(4));
    const NB* h = m.body()->header;
    EXPECT_EQ(h->parent, nullptr);
    EXPECT_EQ(h->left, h);
    EXPECT_EQ(h->right, h);
    checkInvariants(m);
}

TEST(KivMapTest, InvariantsHoldThroughRandomInsertsAndRemoves) {
    // A fixed seed gives the same shuffles on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
        IntMap m;
        std::vector<int> ks(200);
        for (int i = 0; i < 200; ++i) ks[i] = i;
        std::shuffle(ks.begin(), ks.end(), rng);
        for (int k : ks) {
            m[k] = -k;
            checkInvariants(m);
        }
        EXPECT_EQ(keys(m).size(), 200u);
        if (round == 0) {
            // Here the smallest key goes each time, so the header's left link has to move on with
            // every removal; the other rounds remove from arbitrary places.
            for (int k = 0; k < 200; ++k) {  // increasing order
                ASSERT_TRUE(m.remove(k));
                checkInvariants(m);
            }
        } else {
            std::shuffle(ks.begin(), ks.end(), rng);
            for (int k : ks) {
                ASSERT_TRUE(m.remove(k));
                checkInvariants(m);
            }
        }
        EXPECT_TRUE(m.isEmpty());
    }
}

TEST(KivMapTest, DoubleKeysCloseValuesAreDistinct) {
    KivMap<double, char> m;
    m[0.6] = 'a';
    // The nearest double above 0.6: a comparison with a tolerance would merge the two keys.
    m[0.6000000000000001] = 'b';
    EXPECT_EQ(m.size(), 2);
    checkInvariants(m);
}

TEST(KivMapTest, ClearEmptiesOnlyThisHandle) {
    IntMap a;
    a[1] = 1;
    IntMap b = a;
    b.clear();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(a.size(), 1);
    checkInvariants(b);
}

TEST(KivMapTest, StringKeysInByteOrder) {
    KivMap<KivString, KivString> m;
    m[KivString("b")] = KivString("2");
    // As a signed char this byte would be negative and sort before "a"; the expected order puts it
    // last, so bytes compare as unsigned.
    m[KivString("\xe9")] = KivString("high byte");
    m[KivString("a")] = KivString("1");
    m[KivString("ab")] = KivString("3");
    m.insert(KivString("a"), KivString("one"));
    std::vector<std::string> order;
    for (auto it = m.begin(); it != m.end(); ++it) order.push_back(it.key().c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "ab", "b", "\xe9"}));
    EXPECT_STREQ(m.find(KivString("a"))->c_str(), "one");
    EXPECT_FALSE(m.contains(KivString("c")));
    checkInvariants(m);
}
