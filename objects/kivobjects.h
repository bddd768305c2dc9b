// Object lists of the registry, their name index, listing and filters.
#ifndef KIV_OBJECTS_KIVOBJECTS_H
#define KIV_OBJECTS_KIVOBJECTS_H

#include <cstring>

#include "foundation/collect.h"
#include "values/variablevalues.h"

class KivBitSet;
class PluralValue;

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

template <>
struct TreeKey<KivObjectValue*> {
    static char const* of(KivObjectValue* const& o) { return o->name.c_str(); }
    static int compare(char const* const& a, char const* const& b) { return compareNames(a, b); }
};

typedef BTree<char const*, KivObjectValue*> NameIndex;
typedef bool (*NodeFunction)(char const* const& name, KivObjectValue*& object, void* data);

// Selection of objects for listing, filtering and deleting.
struct FilterData {
    KivBitSet* types;          // accepted type codes of the objects' values
    char const* pattern;       // shell wildcard on names; null or empty accepts all
    KivObjectValue** objects;  // with count != 0, only these; accepted ones are struck out
    int count;
    Interpreter* interpreter;
    void* userData;            // the collection add_node fills, or the caller's pointer
    bool all;                  // hidden objects pass too
};

bool check_node(KivObjectValue*& object, void* data);
bool contains(int count, KivObjectValue** objects, KivObjectValue* object);
bool add_node(char const* const& name, KivObjectValue*& object, void* data);
bool print_node(char const* const& name, KivObjectValue*& object, void* data);

// The plain object list, in insertion order; a name may stand twice.
class KivObjects : public TCollection {
public:
    ObjectSession* session;
    bool scope;

    explicit KivObjects(ObjectSession* shell = nullptr, bool scope = false);
    ~KivObjects() override;

    int Insert(void* item) override;
    void Delete(int index) override;
    void* KeyOf(void* item) override;
    int Compare(void* a, void* b) override;
    void FreeItem(void* item) override;

    virtual void Delete(char const* name);
    virtual KivObjectValue* atObj(int index);
    virtual KivObjectValue* atObj(char const* name, bool upward);
    virtual void removeFromList(char const* name);
    virtual bool remove(char const* name, Interpreter* in, int mode);
    virtual bool rename(char const* oldName, char const* newName, Interpreter* in);
    virtual bool rename(KivObjectValue* from, KivObjectValue* to, Interpreter* in);
    virtual bool rename(VariableValue* from, VariableValue* to, Interpreter* in);

    // Dotted paths, walked from the root folder or the current folder.
    KivObjectValue* existObject(char const* path, bool fromRoot);
    bool create_folders(char const* path, KivString& last, KivObjects*& list, bool fromRoot);
    Value* atVar(char const* path);
    Value* atVar(char const* path, Value*& object, int& count, KivString* names);
    Value* atVar(char const* name, int count, KivString* names);

    GlobalVariableValue* addVariable(char const* name, Interpreter* in, Value* v);
    KivObjectValue* getAddVariable(char const* name);
    KivObjectValue* addUpdateVariable(Interpreter* in, char const* path, Value* v, bool unused,
                                      bool force, bool fromRoot);
    KivObjectValue* addUpdateVariableLocal(Interpreter* in, char const* path, Value* v,
                                           bool unused, bool force, bool fromRoot);
    Value* getVariable(char const* path, Interpreter* in);
    bool checkObject(char const* name);
    KivString getDefObjName(VType type);

    // Gives an object one reference for the rest of the session.
    void holdForSession(Value* v);

protected:
    ObjectSession* shell() const;
    // The list of the root folder or of the current folder.
    KivObjects* startList(bool fromRoot);
};

// The text after the last '.' of a path (a '.' in the first place does not count).
KivString getVarName(char const* path);

// The object list of a folder, with its name index and link slots.
class IndexedKivObjects : public KivObjects {
public:
    FolderValue* folder;
    TCollection* links;  // VariableValue*; a position is a link slot
    NameIndex index;
    TCollection* held;   // references kept until the list goes (root list only)

    explicit IndexedKivObjects(ObjectSession* shell);
    IndexedKivObjects(ObjectSession* shell, FolderValue* folder);
    ~IndexedKivObjects() override;

    int Insert(void* item) override;
    void Delete(int index) override;
    using KivObjects::Delete;
    KivObjectValue* atObj(int index) override;
    KivObjectValue* atObj(char const* name, bool upward) override;
    virtual void Delete(char* name);

    // Listing and selection by type, wildcard and identity.
    virtual void list(KivBitSet& types, char const* pattern, KivObjectValue** objects, int count);
    virtual TCollection* filter(KivBitSet& types, char const* pattern, KivObjectValue** objects,
                                int count, bool unused, bool locals, bool all);
    virtual bool filter(NodeFunction f, void* data, KivBitSet& types, char* pattern,
                        KivObjectValue** objects, int count, bool unused, bool locals, bool all);
    virtual void local_filter(NodeFunction f, void* data, FilterData* filterData);
    virtual void delete_list(KivBitSet& types, char const* pattern, KivObjectValue** objects,
                             int count, Interpreter* in, bool hint);

    int storeLink(VariableValue* variable);
    VariableValue* linkAt(int slot) const;
    void setLinkAt(int slot, VariableValue* variable);

    int add_define(KivString const& name, KivString const& text);
};

// The entry under a class's capitalised name that stands for the class.
class PluralValue : public KivObjectValue {
public:
    KivObjectValue* cls;  // not counted

    explicit PluralValue(KivObjectValue* cls);
    int isPlural() override;
    bool showInList() override;
};

// The session's registry: made at its start, freed at its end.
void makeRegistry(ObjectSession* shell);
void freeRegistry(ObjectSession* shell);

// Change handler of randomSeed: asks the random routines to seed again.
Value* InitRandomSeedOnChange(int argc, Value** argv, Interpreter* in);

#endif
