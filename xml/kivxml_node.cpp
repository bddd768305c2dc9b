// Node values: the script class XmlNode, whose instances the reader builds
// trees of.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "xml/kivxml.h"

// Builds, reads and changes trees of XML nodes that scripts handle as values. A node keeps its
// children in a reference-counted array made on first need, and the array points back to its node
// until that node is destroyed. Changes made by scripts pass through the array's overrides, which
// refuse a node that would end up inside itself; the reader and the copier call the base Insert
// directly. A loop over the children keeps its position on a small stack in the node.
XmlNodeClassValue* XmlNodeClass = nullptr;

XmlNodeValue* asXmlNode(Value* v) { return v ? dynamic_cast<XmlNodeValue*>(v) : nullptr; }

XmlNodeValue::XmlNodeValue(UserClassValue* c) : ClassInstanceValue(c, VF_DEFAULT) {}

XmlNodeValue::~XmlNodeValue() {
  // A script can still hold the array after its node is gone, so the back pointer is cleared
  // first; mayTake then finds no owner and has no circle to look for.
  if (children) children->owner = nullptr;
  releaseValue(children);
}

XmlNodeValue* XmlNodeValue::newRoot() {
  auto* root = new XmlNodeValue(XmlNodeClass);
  root->kind = NodeRoot;
  return root;
}

// ------------------------------------------------------------ node interface

KXMLNode* XmlNodeValue::newInstance(KivString const& n) {
  auto* node = new XmlNodeValue(XmlNodeClass);
  node->name = n;
  return node;
}

void XmlNodeValue::makeChildren() {
  if (children) return;
  children = new XmlChildrenValue(this);
  children->incRef();
}

// The reader adds nodes it has just made: no circle to look for.
void XmlNodeValue::addChild(KXMLNode* child) {
  auto* node = dynamic_cast<XmlNodeValue*>(child);
  if (!node) return;
  makeChildren();
  // An Insert that keeps the node raises its count. A count still at 0 afterwards means that
  // nobody holds the node, so it is released here; a node that others hold is left alone.
  int before = node->refcount;
  children->ArrayValue::Insert(node, "", -1, false);
  if (node->refcount == before && before == 0) node->release();  // refused: not kept
}

// The attribute list is made on the first attribute.
static bool makeAttlist(Value*& attlist) {
  if (attlist) return true;
  attlist = newCollectionValue(VF_LIST_MARK);
  if (!attlist) return false;
  attlist->flags = VF_LIST_MARK;
  attlist->incRef();
  return true;
}

void XmlNodeValue::addAttribute(KivString const& n, KivString const& value) {
  if (!makeAttlist(attlist)) return;
  Value* v = newStringValue(value);
  if (!attlist->Insert(v, n.c_str(), -1, false)) releaseValue(v);
}

// One string value serves every node: a change through one node's list
// first makes that list an item of its own.
void XmlNodeValue::addSharedAttribute(KivString const& n, KivString const& value, std::shared_ptr<void>& shared) {
  if (!makeAttlist(attlist)) return;
  // The first call fills the slot and takes a reference for it, which the deleter drops with the
  // last copy of the pointer. Later calls ignore `value`, so one slot must serve one text only.
  if (!shared) {
    Value* v = newStringValue(value);
    v->incRef();
    shared = std::shared_ptr<void>(v, [](void* p) { releaseValue(static_cast<Value*>(p)); });
  }
  attlist->Insert(static_cast<Value*>(shared.get()), n.c_str(), -1, false);
}

bool XmlNodeValue::hasAttribute(KivString const& n) {
  auto* list = dynamic_cast<CollectionValue*>(attlist);
  return list && list->store->KeyIndex(n.c_str()) >= 0;
}

int XmlNodeValue::countChildren() { return childCount(); }

void XmlNodeValue::reorderChildren(std::vector<int> const& order) {
  // An order of another length is ignored, but whether it names each child once is not checked
  // here.
  if (children && int(order.size()) == childCount()) children->store->reorder(order);
}

void XmlNodeValue::discard() {
  // Frees only a node that nobody holds.
  if (refcount == 0) release();
}

// ------------------------------------------------------------ tree helpers

int XmlNodeValue::childCount() const { return children ? children->store->count : 0; }

XmlNodeValue* XmlNodeValue::child(int i) const {
  return i >= 0 && i < childCount() ? asXmlNode(children->store->getAt(i)) : nullptr;
}

void XmlNodeValue::asSarray(StringArray& array, bool recurse) {
  if (kind == NodeText) {
    array.insertAt(array.count, text);
    return;
  }
  if (!recurse) return;
  for (int i = 0; i < childCount(); ++i)
    if (XmlNodeValue* c = child(i)) c->asSarray(array, true);
}

// Counts the node itself and everything below it, text nodes included: an element with two text
// children gives 3. A node shared by two parents counts twice.
int XmlNodeValue::count_elements(int) {
  int n = 1;
  for (int i = 0; i < childCount(); ++i)
    if (XmlNodeValue* c = child(i)) n += c->count_elements();
  return n;
}

void XmlNodeValue::setStringValue(KivString const& t) {
  // Goes down while there is exactly one child, so an element around an element around a text
  // changes that text. With no child or several the walk ends, and an element's content stays as
  // it was.
  for (XmlNodeValue* n = this; n; n = n->childCount() == 1 ? n->child(0) : nullptr) {
    if (n->kind == NodeText) n->text = t;
  }
}

// ------------------------------------------------------------ Value

int XmlNodeValue::size(int, int) { return childCount(); }

Value* XmlNodeValue::nof(Value*) { return new IntValue(childCount()); }

Value* XmlNodeValue::at(int i, Interpreter* in) { return children ? children->at(i, in) : nullptr; }

Value* XmlNodeValue::at(char const* n) {
  for (int i = 0; i < childCount(); ++i) {
    XmlNodeValue* c = child(i);
    // The first child of that name wins. No match gives a null value, not a null pointer.
    if (c && n && c->name == n) return c->incRef();
  }
  return (new NULLValue(0))->incRef();
}

Value* XmlNodeValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  if (index->type == 'i') return at(int(int64Of(index)), in);
  if (index->type != 's') return nullptr;
  KivString key = index->asString(nullptr, nullptr);
  // These two names are tested before the children's names, so a child called "attlist" or
  // "children" is not found by a string index.
  if (key == "attlist") return Value::at("attlist");
  if (key == "children") return children ? children->incRef() : (new NULLValue(0))->incRef();
  return at(key.c_str());
}

Value* XmlNodeValue::At(int count, Value** indices, Interpreter* in) {
  return count == 1 ? At(indices[0], in) : nullptr;
}

// Walks down from `node` looking for this node, and is true when both are the same. The explicit
// stack keeps deep trees off the call stack.
bool XmlNodeValue::within(XmlNodeValue* node) {
  std::vector<XmlNodeValue*> open{node};
  std::unordered_set<XmlNodeValue*> seen;  // a node shared by several parents is walked once
  while (!open.empty()) {
    XmlNodeValue* n = open.back();
    open.pop_back();
    if (n == this) return true;
    if (!seen.insert(n).second) continue;
    for (int i = 0; i < n->childCount(); ++i)
      if (XmlNodeValue* c = n->child(i)) open.push_back(c);
  }
  return false;
}

bool XmlNodeValue::mayHold(XmlNodeValue* node) {
  // If a holds b, then b may not take a, since the walk from a reaches b; a may take b a second
  // time.
  if (!within(node)) return true;
  kiv_wrer("can not put node '%s' inside itself\n", node->name.c_str());
  return false;
}

int XmlNodeValue::set_at(int i, Value* v) {
  XmlNodeValue* node = asXmlNode(v);
  if (!node) return 0;
  // Positions count from 1 here. A node without an array has 0 children, so any position is
  // refused before `children` is used.
  if (i < 1 || i > childCount()) {
    rangeError(i, false);
    return 0;
  }
  return children->set_at(i, v);
}

int XmlNodeValue::set_at(char const*, Value*) { return 0; }

int XmlNodeValue::setIndValue(Value* index, Value* v, Interpreter*) {
  if (!index) return 0;
  if (index->type == 'i') return set_at(int(int64Of(index)), v);
  return 0;
}

int XmlNodeValue::Insert(Value* v, char const*, int, bool) {
  XmlNodeValue* node = asXmlNode(v);
  if (!node) return 0;
  makeChildren();
  // The name, position and replace arguments are ignored: the node goes to the end. This is the
  // checking Insert, so a circle gives 0.
  return children->Insert(node, "", -1, false) ? 1 : 0;
}

// ------------------------------------------------------------ children array

bool XmlChildrenValue::mayTake(Value* v) {
  if (!owner || !v) return true;
  if (XmlNodeValue* node = asXmlNode(v)) return owner->mayHold(node);
  // An array is looked into one level deep, and one unfit node refuses the whole array.
  auto* items = v->type == 'Y' ? dynamic_cast<ArrayValue*>(v) : nullptr;
  for (int i = 0; items && i < items->store->count; ++i)
    if (XmlNodeValue* node = asXmlNode(items->store->getAt(i)))
      if (!owner->mayHold(node)) return false;
  return true;
}

int XmlChildrenValue::set_at(int index, Value* v) { return mayTake(v) ? ArrayValue::set_at(index, v) : 0; }

int XmlChildrenValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  return mayTake(v) ? ArrayValue::setIndValue(index, v, in) : 0;
}

int XmlChildrenValue::Insert(Value* v, char const* name, int pos, bool replace) {
  return mayTake(v) ? ArrayValue::Insert(v, name, pos, replace) : 0;
}

Value* XmlChildrenValue::appendAssign(Value* v, bool replace, Interpreter* in) {
  return mayTake(v) ? ArrayValue::appendAssign(v, replace, in) : nullptr;
}

// Nodes are equal when they have as many children.
Value* XmlNodeValue::eq(Value* v) {
  XmlNodeValue* other = asXmlNode(v);
  return sharedLogical(other && other->childCount() == childCount());
}

Value* XmlNodeValue::neq(Value* v) {
  XmlNodeValue* other = asXmlNode(v);
  return sharedLogical(!(other && other->childCount() == childCount()));
}

Value* XmlNodeValue::Name(char const* pattern, bool, Interpreter*) {
  StringArray names;
  for (int i = 0; i < childCount(); ++i) {
    XmlNodeValue* c = child(i);
    if (!c) continue;
    // A null or empty pattern lets every name through; repeated names stay, in child order.
    if (pattern && *pattern && !check_wldcard(c->name.c_str(), pattern)) continue;
    names.insertAt(names.count, c->name);
  }
  return new SarrayValue(names, nullptr);
}

// ------------------------------------------------------------ iteration

Value* XmlNodeValue::getFirstItem(Interpreter*) {
  if (loopDepth >= XML_MAX_NODE_LOOPS) return kiv_wrer("too many nested loops over one node\n");
  if (!childCount()) return nullptr;
  // Each nested loop pushes its own position. An empty node returns before this and pushes
  // nothing, so upLevel belongs only to a loop that got a first item.
  loopPositions[loopDepth++] = 0;
  return child(0)->incRef();
}

Value* XmlNodeValue::getNextItem(Interpreter*) {
  if (!loopDepth) return nullptr;
  int& p = loopPositions[loopDepth - 1];
  if (p + 1 >= childCount()) {
    // Parks the position past the end: with 3 children it goes 0, 1, 2, then 3, where
    // getCurrentItem finds no child and gives null.
    p = childCount();
    return nullptr;
  }
  ++p;
  return child(p)->incRef();
}

Value* XmlNodeValue::getCurrentItem(Interpreter*) {
  if (!loopDepth) return nullptr;
  XmlNodeValue* c = child(loopPositions[loopDepth - 1]);
  return c ? c->incRef() : nullptr;
}

int XmlNodeValue::getCurrentIndex() { return loopDepth ? loopPositions[loopDepth - 1] : 0; }

void XmlNodeValue::upLevel() {
  if (!loopDepth) return;
  loopPositions[--loopDepth] = 0;
}

// ------------------------------------------------------------ copies, texts

Value* XmlNodeValue::makeCopy() {
  auto* copy = static_cast<XmlNodeValue*>(newInstance(name));
  if (kind == NodeElement) {
    copy->kind = NodeElement;
    for (int i = 0; i < childCount(); ++i) {
      Value* item = children->store->getAt(i)->makeCopy();
      if (!item) continue;
      copy->makeChildren();
      // Holding a reference across the Insert means the release below frees a refused copy and
      // leaves an accepted one to the array.
      item->incRef();
      copy->children->ArrayValue::Insert(item, "", -1, false);
      item->release();
    }
  } else {
    copy->kind = NodeText;
    copy->text = text;
  }
  copy->attlist = copyAttList();
  return copy;
}

Value* XmlNodeValue::asStringValue(Interpreter*) {
  if (kind == NodeText) return newStringValue(text);
  // Only a chain of single children leads to a text; several children give "", not their texts
  // joined. asSarrayValue collects them all.
  if (childCount() == 1) return child(0)->asStringValue(nullptr);
  return newStringValue(KivString(""));
}

Value* XmlNodeValue::asSarrayValue(Interpreter*) {
  StringArray texts;
  asSarray(texts, true);
  return new SarrayValue(texts, nullptr);
}
