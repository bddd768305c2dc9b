/*
 * Balances a red-black tree through bare node links, without knowing keys or values. The tree
 * hangs from a header node whose parent is the root and whose left and right are the first and
 * last nodes; the root's parent is the header. Callers pass these header fields by reference, so
 * rotations and removals update them in place. An insertion links its node first and then calls
 * rebalance, while removeAndRebalance does both the unlinking and the repair and hands the node
 * back for the caller to delete.
 */
#include "util/kivmap.h"

namespace {
// Missing children count as black, as the red-black rules require of empty leaves.
inline bool isBlack(const KivMapNodeBase* n) { return !n || n->color == KivMapNodeBase::kBlack; }
}  // namespace

// Lifts x's right child, which must exist, into x's place and makes x its left child. The in-order
// sequence is unchanged, so the first and last nodes stay the same.
KivMapNodeBase* KivMapPrivateBase::rotateLeft(KivMapNodeBase* x, KivMapNodeBase*& root) {
    KivMapNodeBase* y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->parent = x->parent;
    // The root has to be tested first: its parent is the header, whose left and right are not
    // child links in the usual sense.
    if (x == root)
        root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
    return y;
}

KivMapNodeBase* KivMapPrivateBase::rotateRight(KivMapNodeBase* x, KivMapNodeBase*& root) {
    KivMapNodeBase* y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->parent = x->parent;
    if (x == root)
        root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
    return y;
}

// Expects x to be linked as a leaf already. Colouring it red leaves the black count of every path
// unchanged, so the only thing left to repair is a red node under a red parent.
KivMapNodeBase* KivMapPrivateBase::rebalance(KivMapNodeBase* x, KivMapNodeBase*& root) {
    x->color = KivMapNodeBase::kRed;
    while (x != root && x->parent->color == KivMapNodeBase::kRed) {
        // A red parent cannot be the root, which is black, so the grandparent is a real node and
        // not the header.
        KivMapNodeBase* g = x->parent->parent;
        if (x->parent == g->left) {
            KivMapNodeBase* u = g->right;
            // Red uncle: the grandparent's black moves down to both its children. The grandparent
            // is now red and may clash with its own parent, so the loop goes on from there.
            if (u && u->color == KivMapNodeBase::kRed) {
                x->parent->color = KivMapNodeBase::kBlack;
                u->color = KivMapNodeBase::kBlack;
                g->color = KivMapNodeBase::kRed;
                x = g;
            } else {
                // An inner grandchild is first turned into an outer one. Afterwards x names the
                // former parent, so x->parent below is the node that was inserted or moved up.
                if (x == x->parent->right) {
                    x = x->parent;
                    rotateLeft(x, root);
                }
                // The rotation puts a black node on top with two red children, so the loop ends
                // after it.
                x->parent->color = KivMapNodeBase::kBlack;
                g->color = KivMapNodeBase::kRed;
                rotateRight(g, root);
            }
        } else {
            KivMapNodeBase* u = g->left;
            if (u && u->color == KivMapNodeBase::kRed) {
                x->parent->color = KivMapNodeBase::kBlack;
                u->color = KivMapNodeBase::kBlack;
                g->color = KivMapNodeBase::kRed;
                x = g;
            } else {
                if (x == x->parent->left) {
                    x = x->parent;
                    rotateRight(x, root);
                }
                x->parent->color = KivMapNodeBase::kBlack;
                g->color = KivMapNodeBase::kRed;
                rotateLeft(g, root);
            }
        }
    }
    // The recolouring may have climbed to the root and left it red.
    root->color = KivMapNodeBase::kBlack;
    return x;
}

// Unlinks z, repairs the colours and returns z, still allocated. x is the subtree that moves into
// the vacated place and may be null, which is why its parent is carried separately.
KivMapNodeBase* KivMapPrivateBase::removeAndRebalance(KivMapNodeBase* z, KivMapNodeBase*& root,
                                                      KivMapNodeBase*& leftmost,
                                                      KivMapNodeBase*& rightmost) {
    KivMapNodeBase* y = z;
    KivMapNodeBase* x = nullptr;
    KivMapNodeBase* xParent = nullptr;  // x may be null, so its parent is tracked here

    if (!y->left) {
        x = y->right;
    } else if (!y->right) {
        x = y->left;
    } else {
        // The in-order successor has no left child, so taking it out of its place moves at most
        // one subtree, x.
        y = minimum(y->right);
        x = y->right;
    }

    // Here z has two children, so it is neither the first nor the last node and the header's
    // extremes need no change.
    if (y != z) {
        // y replaces z by relinking; keys and values stay in their nodes.
        z->left->parent = y;
        y->left = z->left;
        if (y != z->right) {
            xParent = y->parent;
            if (x) x->parent = y->parent;
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        } else {
            xParent = y;
        }
        if (root == z)
            root = y;
        else if (z->parent->left == z)
            z->parent->left = y;
        else
            z->parent->right = y;
        y->parent = z->parent;
        // y takes over z's colour along with its place, so the colour lost to the tree is the one
        // y had before.
        int32_t c = y->color;
        y->color = z->color;
        z->color = c;
        y = z;  // y now names the node that leaves, holding the colour that leaves
    } else {
        xParent = y->parent;
        if (x) x->parent = y->parent;
        if (root == z)
            root = x;
        else if (z->parent->left == z)
            z->parent->left = x;
        else
            z->parent->right = x;
        // The first node has no left child, so its successor is the minimum of its right subtree
        // or else its parent. For the last remaining node that parent is the header, which is what
        // an empty tree needs.
        if (leftmost == z) leftmost = z->right ? minimum(x) : z->parent;
        if (rightmost == z) rightmost = z->left ? maximum(x) : z->parent;
    }

    // Losing a red node changes no black count. Losing a black one leaves the paths through x one
    // black short, and the loop moves or settles that deficit.
    if (y->color != KivMapNodeBase::kRed) {
        while (x != root && isBlack(x)) {
            if (x == xParent->left) {
                KivMapNodeBase* w = xParent->right;
                // A red sibling is rotated above the parent, which gives x a black sibling and
                // leads to one of the cases below.
                if (w->color == KivMapNodeBase::kRed) {
                    w->color = KivMapNodeBase::kBlack;
                    xParent->color = KivMapNodeBase::kRed;
                    rotateLeft(xParent, root);
                    w = xParent->right;
                }
                // Reddening the sibling makes both sides equally short, so the deficit moves up to
                // the parent.
                if (isBlack(w->left) && isBlack(w->right)) {
                    w->color = KivMapNodeBase::kRed;
                    x = xParent;
                    xParent = xParent->parent;
                } else {
                    // Only the near nephew is red; this rotation makes the far one red, which the
                    // final step needs.
                    if (isBlack(w->right)) {
                        w->left->color = KivMapNodeBase::kBlack;
                        w->color = KivMapNodeBase::kRed;
                        rotateRight(w, root);
                        w = xParent->right;
                    }
                    // The rotation adds a black node on x's side while the subtree's top keeps its
                    // colour, so the deficit is gone and the loop can stop.
                    w->color = xParent->color;
                    xParent->color = KivMapNodeBase::kBlack;
                    if (w->right) w->right->color = KivMapNodeBase::kBlack;
                    rotateLeft(xParent, root);
                    break;
                }
            } else {
                KivMapNodeBase* w = xParent->left;
                if (w->color == KivMapNodeBase::kRed) {
                    w->color = KivMapNodeBase::kBlack;
                    xParent->color = KivMapNodeBase::kRed;
                    rotateRight(xParent, root);
                    w = xParent->left;
                }
                if (isBlack(w->right) && isBlack(w->left)) {
                    w->color = KivMapNodeBase::kRed;
                    x = xParent;
                    xParent = xParent->parent;
                } else {
                    if (isBlack(w->left)) {
                        w->right->color = KivMapNodeBase::kBlack;
                        w->color = KivMapNodeBase::kRed;
                        rotateLeft(w, root);
                        w = xParent->left;
                    }
                    w->color = xParent->color;
                    xParent->color = KivMapNodeBase::kBlack;
                    if (w->left) w->left->color = KivMapNodeBase::kBlack;
                    rotateRight(xParent, root);
                    break;
                }
            }
        }
        // A red x absorbs the missing black simply by turning black.
        if (x) x->color = KivMapNodeBase::kBlack;
    }
    return z;
}

KivMapNodeBase* KivMapPrivateBase::minimum(KivMapNodeBase* n) {
    while (n->left) n = n->left;
    return n;
}

KivMapNodeBase* KivMapPrivateBase::maximum(KivMapNodeBase* n) {
    while (n->right) n = n->right;
    return n;
}

// From the header this gives the last node. insertUnique asks only for nodes other than the first.
KivMapNodeBase* KivMapPrivateBase::predecessor(KivMapNodeBase* n) {
    if (isHeader(n)) return n->right;
    if (n->left) return maximum(n->left);
    KivMapNodeBase* p = n->parent;
    while (n == p->left) {
        n = p;
        p = p->parent;
    }
    return p;
}

// Without a right subtree, the next node is the first ancestor reached from its left side. If the
// root is itself the last node, the climb passes through the header and back to the root, which
// the test after the loop catches.
KivMapNodeBase* KivMapPrivateBase::successor(KivMapNodeBase* n) {
    if (n->right) return minimum(n->right);
    KivMapNodeBase* p = n->parent;
    while (n == p->right) {
        n = p;
        p = p->parent;
    }
    // Climbing from the rightmost node ends at the root with n the header.
    if (n->right == p) return n;
    return p;
}
