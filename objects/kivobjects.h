// Object lists of the registry and their name index.
#pragma once

#include <cstring>

// Order of registry names: the first bytes compare as signed characters,
// then the whole names by strcmp. Names starting with a byte above 127 thus
// sort before ASCII names, consistently for search, insertion and deletion.
inline int compareNames(char const* a, char const* b) {
    signed char ca = static_cast<signed char>(a[0]);
    signed char cb = static_cast<signed char>(b[0]);
    if (ca != cb) return ca < cb ? -1 : 1;
    return std::strcmp(a, b);
}

// Gives the current key of an indexed object and compares keys; specialised
// for every object type that a BTree indexes.
template <class T>
struct TreeKey;

template <class K, class T>
struct TreeNode {
    TreeNode* left;
    TreeNode* right;
    int level;  // 1 for a new node, 0 only for the sentinel
    T object;
    int position;
};

// AA tree (Andersson) over objects that carry their own key. Nodes hold no
// references: the owner of the tree owns the objects. A key is read from the
// object at every comparison, so an object must leave the tree before its key
// changes.
template <class K, class T, class Key = TreeKey<T>>
class BTree {
public:
    using Node = TreeNode<K, T>;
    using Visit = bool (*)(K const&, T&, void*);
    using Accept = bool (*)(T&, void*);

    BTree() {
        bottom_ = new Node{nullptr, nullptr, 0, T(), -1};
        bottom_->left = bottom_->right = bottom_;
        root_ = deleted_ = last_ = bottom_;
    }
    ~BTree() {
        freeNodes(root_);
        delete bottom_;
    }
    BTree(BTree const&) = delete;
    BTree& operator=(BTree const&) = delete;

    bool isEmpty() const { return root_ == bottom_; }
    Node* root() const { return root_; }
    Node* sentinel() const { return bottom_; }

    bool Search(K const& key, T& object, int& position) const {
        Node* t = root_;
        while (t != bottom_) {
            int c = Key::compare(key, Key::of(t->object));
            if (c == 0) {
                object = t->object;
                position = t->position;
                return true;
            }
            t = c < 0 ? t->left : t->right;
        }
        return false;
    }

    // False, changing nothing, when an object of that key is indexed.
    bool Insert(T const& object, int position) {
        return insert(root_, object, Key::of(object), position);
    }

    bool Delete(K const& key) {
        deleted_ = bottom_;
        last_ = bottom_;
        bool ok = remove(root_, key);
        deleted_ = last_ = bottom_;
        return ok;
    }

    // Visits the accepted objects of the subtree at start in key order; false
    // as soon as a visit answers false.
    bool LeftRightWalk(Visit visit, Accept accept, void* data, Node* start) const {
        if (start == bottom_) return true;
        if (!LeftRightWalk(visit, accept, data, start->left)) return false;
        if (!accept || accept(start->object, data)) {
            K key = Key::of(start->object);
            if (!visit(key, start->object, data)) return false;
        }
        return LeftRightWalk(visit, accept, data, start->right);
    }

private:
    Node* bottom_;
    Node* root_;
    Node* deleted_;
    Node* last_;

    void freeNodes(Node* t) {
        if (t == bottom_) return;
        freeNodes(t->left);
        freeNodes(t->right);
        delete t;
    }

    // Rotate right when the left child sits on the node's level.
    void skew(Node*& t) {
        if (t == bottom_ || t->left->level != t->level) return;
        Node* l = t->left;
        t->left = l->right;
        l->right = t;
        t = l;
    }

    // Rotate left and lift when two right children share the node's level.
    void split(Node*& t) {
        if (t == bottom_ || t->right->right->level != t->level) return;
        Node* r = t->right;
        t->right = r->left;
        r->left = t;
        t = r;
        ++t->level;
    }

    bool insert(Node*& t, T const& object, K const& key, int position) {
        if (t == bottom_) {
            t = new Node{bottom_, bottom_, 1, object, position};
            return true;
        }
        int c = Key::compare(key, Key::of(t->object));
        if (c == 0) return false;
        bool ok = insert(c < 0 ? t->left : t->right, object, key, position);
        skew(t);
        split(t);
        return ok;
    }

    bool remove(Node*& t, K const& key) {
        if (t == bottom_) return false;
        bool ok;
        last_ = t;
        if (Key::compare(key, Key::of(t->object)) < 0) {
            ok = remove(t->left, key);
        } else {
            deleted_ = t;
            ok = remove(t->right, key);
        }
        if (t == last_ && deleted_ != bottom_ &&
            Key::compare(key, Key::of(deleted_->object)) == 0) {
            deleted_->object = t->object;
            deleted_->position = t->position;
            deleted_ = bottom_;
            t = t->right;
            delete last_;
            last_ = bottom_;
            return true;
        }
        if (t->left->level < t->level - 1 || t->right->level < t->level - 1) {
            --t->level;
            if (t->right->level > t->level) t->right->level = t->level;
            skew(t);
            skew(t->right);
            skew(t->right->right);
            split(t);
            split(t->right);
        }
        return ok;
    }
};
