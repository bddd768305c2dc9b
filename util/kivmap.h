// Copy-on-write ordered map over a red-black tree.
#ifndef KIV_UTIL_KIVMAP_H
#define KIV_UTIL_KIVMAP_H

#include <cstdint>
#include <cstring>

#include "foundation/kivstring.h"

// Key order of the map: K's <, and byte order (unsigned bytes, a prefix
// first) for strings.
template <class K>
inline bool kivMapLess(const K& a, const K& b) {
    // Keys count as equal when neither is less than the other, so K needs no == operator.
    return a < b;
}
inline bool kivMapLess(const KivString& a, const KivString& b) {
    // Only the common length is compared, then the shorter string wins a tie: for "ab" and "abc",
    // n is 2, c is 0, and 2 < 3 makes "ab" the smaller.
    int n = a.length() < b.length() ? a.length() : b.length();
    int c = memcmp(a.c_str(), b.c_str(), size_t(n));
    return c < 0 || (c == 0 && a.length() < b.length());
}

// Links and colour of a tree node; the balancing code works on these only.
struct KivMapNodeBase {
    // In the header node, left and right are the first and last nodes of the tree and parent is
    // the root.
    KivMapNodeBase* left;
    KivMapNodeBase* right;
    KivMapNodeBase* parent;
    int32_t color;  // kRed or kBlack

    enum : int32_t { kRed = 0, kBlack = 1 };
};

template <class K, class V>
struct KivMapNode : KivMapNodeBase {
    V value;
    K key;

    // Used for the header, which is a full node, so both K and V must be default-constructible.
    KivMapNode() : KivMapNodeBase{nullptr, nullptr, nullptr, kRed}, value(), key() {}
    KivMapNode(const K& k, const V& v) : KivMapNodeBase{nullptr, nullptr, nullptr, kRed}, value(v), key(k) {}
};

// Untyped balancing shared by every instance of the map.
class KivMapPrivateBase {
public:
    static KivMapNodeBase* rotateLeft(KivMapNodeBase* x, KivMapNodeBase*& root);
    static KivMapNodeBase* rotateRight(KivMapNodeBase* x, KivMapNodeBase*& root);
    static KivMapNodeBase* rebalance(KivMapNodeBase* x, KivMapNodeBase*& root);
    static KivMapNodeBase* removeAndRebalance(KivMapNodeBase* z, KivMapNodeBase*& root,
                                              KivMapNodeBase*& leftmost, KivMapNodeBase*& rightmost);

    static KivMapNodeBase* minimum(KivMapNodeBase* n);
    static KivMapNodeBase* maximum(KivMapNodeBase* n);
    // In-order neighbours; the header stands before the first and after the last node.
    static KivMapNodeBase* predecessor(KivMapNodeBase* n);
    static KivMapNodeBase* successor(KivMapNodeBase* n);
    // Root and header are each other's parent, so both pass the parent test. The colour separates
    // them: the header stays red and the root of a balanced tree is black.
    static bool isHeader(const KivMapNodeBase* n) {
        return n->color == KivMapNodeBase::kRed && n->parent && n->parent->parent == n;
    }
};

// The body that several KivMap handles can share. It does not check for sharing itself, so a
// handle must detach before it calls a method that changes the tree.
template <class K, class V>
class KivMapPrivate : public KivMapPrivateBase {
public:
    typedef KivMapNode<K, V> Node;

    // Number of KivMap handles on this body, starting with the creator's. It is a plain int, so
    // handles sharing a body need outside locking if used from several threads.
    int references;
    int count;
    Node* header;

    KivMapPrivate() : references(1), count(0), header(new Node()) { setEmpty(); }
    ~KivMapPrivate() {
        // The header is not part of the tree and is deleted on its own.
        clear(root());
        delete header;
    }
    KivMapPrivate(const KivMapPrivate&) = delete;
    KivMapPrivate& operator=(const KivMapPrivate&) = delete;

    Node* root() const { return static_cast<Node*>(header->parent); }

    // Left and right point back at the header so that begin() equals end(). Nodes are not freed
    // here.
    void setEmpty() {
        header->color = KivMapNodeBase::kRed;
        header->parent = nullptr;
        header->left = header;
        header->right = header;
    }

    // A private body with a copy of the tree (references 1).
    KivMapPrivate* duplicate() const {
        KivMapPrivate* p = new KivMapPrivate();
        p->count = count;
        if (root()) {
            // copy() leaves the top node without a parent, and the source's extremes point into
            // the other tree, so the three header links and the root's parent are set afresh.
            p->header->parent = copy(root());
            p->header->parent->parent = p->header;
            p->header->left = minimum(p->header->parent);
            p->header->right = maximum(p->header->parent);
        }
        return p;
    }

    // Colours are copied with the shape, so the result is balanced without any rotation.
    static Node* copy(const Node* node) {
        if (!node) return nullptr;
        Node* n = new Node(node->key, node->value);
        n->color = node->color;
        try {
            n->left = copy(static_cast<const Node*>(node->left));
            if (n->left) n->left->parent = n;
            n->right = copy(static_cast<const Node*>(node->right));
            if (n->right) n->right->parent = n;
        } catch (...) {
            // Nodes start with null links and finished subtrees are already attached, so a
            // half-built copy can be freed from n.
            clear(n);
            throw;
        }
        return n;
    }

    // Recurses to the right and loops to the left; the left link has to be read before the node is
    // deleted.
    static void clear(Node* node) {
        while (node) {
            clear(static_cast<Node*>(node->right));
            Node* next = static_cast<Node*>(node->left);
            delete node;
            node = next;
        }
    }

    // Lower bound: the first node whose key is not less than key, or the header.
    Node* lowerBound(const K& key) const {
        // Stays the header when all keys are smaller. With 20 at the root and 10 and 30 below,
        // looking for 15 records 20, goes left to 10, then right to null, and returns 20.
        KivMapNodeBase* cand = header;
        KivMapNodeBase* n = header->parent;
        while (n) {
            if (kivMapLess(static_cast<Node*>(n)->key, key)) {
                n = n->right;
            } else {
                cand = n;
                n = n->left;
            }
        }
        return static_cast<Node*>(cand);
    }

    Node* find(const K& key) const {
        Node* c = lowerBound(key);
        // The lower bound is not less than key, so it is equal exactly when key is not less than
        // it either.
        if (c == header || kivMapLess(key, c->key)) return nullptr;
        return c;
    }

    // Inserts key unless present; returns its node either way.
    Node* insertUnique(const K& key, const V& value, bool replace) {
        KivMapNodeBase* p = header;
        KivMapNodeBase* n = header->parent;
        // Starts as true so that in an empty tree, where header->left is the header itself, the
        // duplicate check below is skipped.
        bool wentLeft = true;
        while (n) {
            p = n;
            // Equal keys go right, so an existing equal key ends up just before the insertion
            // point. With 10 at the root and 20 to its right, inserting 10 stops left of 20, whose
            // predecessor is the 10 to be found.
            wentLeft = kivMapLess(key, static_cast<Node*>(n)->key);
            n = wentLeft ? n->left : n->right;
        }
        KivMapNodeBase* before = p;
        // Left of the first node there is nothing to compare with.
        if (wentLeft) before = (p == header->left) ? nullptr : predecessor(p);
        if (before && before != header && !kivMapLess(static_cast<Node*>(before)->key, key)) {
            Node* found = static_cast<Node*>(before);
            if (replace) found->value = value;
            return found;
        }
        Node* z = new Node(key, value);
        z->parent = p;
        if (p == header) {
            header->parent = z;
            header->left = z;
            header->right = z;
        } else if (kivMapLess(key, static_cast<Node*>(p)->key)) {
            p->left = z;
            if (p == header->left) header->left = z;
        } else {
            p->right = z;
            if (p == header->right) header->right = z;
        }
        // The header's extremes are already set and rotations keep the order, so they stay right.
        // Passing header->parent by reference lets the root change.
        rebalance(z, header->parent);
        ++count;
        return z;
    }

    // z must belong to this body and not be null; it is unlinked completely before it is freed.
    void removeNode(Node* z) {
        removeAndRebalance(z, header->parent, header->left, header->right);
        delete z;
        --count;
    }
};

// Handle with value semantics: copying shares the body, and the first change through a handle that
// shares it makes a private copy.
template <class K, class V>
class KivMap {
public:
    typedef KivMapPrivate<K, V> Private;
    typedef KivMapNode<K, V> Node;

    KivMap() : d(new Private()) {}
    KivMap(const KivMap& o) : d(o.d) { ++d->references; }
    KivMap& operator=(const KivMap& o) {
        // Counting the new reference before releasing the old one keeps the body alive on
        // self-assignment.
        ++o.d->references;
        release();
        d = o.d;
        return *this;
    }
    ~KivMap() { release(); }

    // Inserts a default value for an absent key, and unshares even for a mere read because the
    // result is writable. Do not hold the reference across a copy of the map: a later write would
    // show in both.
    V& operator[](const K& key) {
        detach();
        return d->insertUnique(key, V(), false)->value;
    }
    void insert(const K& key, const V& value) {
        detach();
        d->insertUnique(key, value, true);
    }
    bool contains(const K& key) const { return d->find(key) != nullptr; }

    // Read access without unsharing: the stored value, or null when absent.
    const V* find(const K& key) const {
        Node* n = d->find(key);
        return n ? &n->value : nullptr;
    }
    // Removes key; false when it was absent.
    bool remove(const K& key) {
        // Looking first avoids copying the whole tree for an absent key.
        if (!d->find(key)) return false;
        detach();
        // The key is looked up again because detach() may have switched to a copy with different
        // nodes.
        d->removeNode(d->find(key));
        return true;
    }
    void clear() {
        if (d->count == 0) return;
        // The body is replaced, not emptied, so other handles keep their contents.
        release();
        d = new Private();
    }
    int size() const { return d->count; }
    bool isEmpty() const { return d->count == 0; }

    // In-order walk: begin() is the smallest key, end() the header.
    class const_iterator {
    public:
        explicit const_iterator(const KivMapNodeBase* n) : n_(n) {}
        const K& key() const { return static_cast<const Node*>(n_)->key; }
        const V& value() const { return static_cast<const Node*>(n_)->value; }
        const_iterator& operator++() {
            // successor() takes a non-const node but changes nothing. The end iterator must not be
            // advanced.
            n_ = KivMapPrivateBase::successor(const_cast<KivMapNodeBase*>(n_));
            return *this;
        }
        bool operator==(const const_iterator& o) const { return n_ == o.n_; }
        bool operator!=(const const_iterator& o) const { return n_ != o.n_; }

    private:
        const KivMapNodeBase* n_;
    };
    const_iterator begin() const { return const_iterator(d->header->left); }
    const_iterator end() const { return const_iterator(d->header); }

    // Inspection of the shared body (tests, diagnostics).
    const Private* body() const { return d; }

private:
    // The copy is made before the old count drops, so if copying throws, this handle still holds
    // its reference. Existing iterators keep pointing into the old body.
    void detach() {
        if (d->references > 1) {
            Private* p = d->duplicate();
            --d->references;
            d = p;
        }
    }
    // May leave d dangling, so a caller either sets it anew or is the destructor.
    void release() {
        if (--d->references == 0) delete d;
    }

    Private* d;
};

#endif
