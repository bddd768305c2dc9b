// Documents and document classes (XmlDocument), the class objects of both
// script classes, their method handlers and the module start.
#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "values/nullvalues.h"
#include "session/kivsh.h"
#include "xml/kivxml.h"

namespace {

// Ties XML trees to the script interpreter: a document class holds the element and entity tables
// read from a DTD, and a document of that class holds a root node parsed against them. Script
// calls arrive in the fXml handlers, which take their object from the top of the interpreter's
// object stack, check its type, unpack arguments with gefuar and answer with a value or an error
// value. Loading runs from a handler through fromText and readText to KXMLParser. InitXmlModule
// creates both script classes and registers the constructor for classes read in the xml style.
Value* methodObject(Interpreter* in) {
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  return stack->items[stack->count - 1];
}

XmlNodeValue* methodNode(Interpreter* in) { return asXmlNode(methodObject(in)); }

XmlClassInstanceValue* methodDocument(Interpreter* in) {
  Value* v = methodObject(in);
  return v ? dynamic_cast<XmlClassInstanceValue*>(v) : nullptr;
}

// The answer of handlers that succeed with nothing to give; without an interpreter it is a null
// pointer.
Value* voidResult(Interpreter* in) { return in ? in->voidValue : nullptr; }

void addXmlMethod(UserClassValue* cls, char const* name, NamedHandler handler, char const* templ) {
  auto* f = new BuildFunctionValue(KivString(""), handler, templ, cls->table, nullptr, VF_DEFAULT, 'f');
  cls->addMethod(name, f);
}

// The whole of an input, as it reads.
KivString readAll(KivIn& input) {
  std::string bytes;
  // A negative descriptor yields empty bytes and no error here, so callers learn of it only from
  // what the conversion and the parser make of an empty text.
  if (input.fd >= 0) {
    char buffer[KivIn::BufferSize];
    for (;;) {
      int n = input.read(buffer, int(sizeof buffer));
      // Zero and a negative count both end the loop, and the bytes gathered before are kept.
      if (n <= 0) break;
      bytes.append(buffer, size_t(n));
    }
  }
  return KivString(bytes.data(), int(bytes.size()));
}

// Reads a file, unpacked when it is compressed, into a document.
bool loadDocument(XmlClassInstanceValue* doc, KivString const& fileName, Interpreter* in) {
  KivIn input(fileName.c_str(), 1, true);
  // fromText takes the name by non-const reference, so the constant argument needs a copy. The
  // document's fromText does not use it: messages get input.name.
  KivString name = fileName;
  return doc->fromText(in, input, name, nullptr, false, RW_TEXT, false);
}

}  // namespace

// ------------------------------------------------------------ XmlNode class

XmlNodeClassValue::XmlNodeClassValue(char const* n, UserClassValue* parentClass, bool withMethods)
    : UserClassValue(KivString(n), parentClass, nullptr, 0, VF_DEFAULT) {
  members = false;
  if (!withMethods) return;
  addXmlMethod(this, "GetName", NAMED_HANDLER(fXmlNodeGetName), "");
  addXmlMethod(this, "GetText", NAMED_HANDLER(fXmlNodeGetText), "");
  addXmlMethod(this, "Children", NAMED_HANDLER(fXmlNodeGetChildren), "");
  addXmlMethod(this, "ChildrenText", NAMED_HANDLER(fXmlNodeGetChildrenText), "");
  // The brackets mark i_pos as optional; the handler unpacks it only when more than one argument
  // came.
  addXmlMethod(this, "Insert", NAMED_HANDLER(fXmlNodeInsert), "_node [i_pos=0]");
  addXmlMethod(this, "Delete", NAMED_HANDLER(fXmlNodeDelete), "i_pos");
}

Value* XmlNodeClassValue::makeInstance(Interpreter*, VType, RWStyle) {
  return new XmlNodeValue(XmlNodeClass ? static_cast<UserClassValue*>(XmlNodeClass) : this);
}

// The subclass gets this class as its parent and no handlers of its own, since withMethods is
// false.
UserClassValue* XmlNodeClassValue::make_new_subclass(char const* n, ClassValue**) {
  return new XmlNodeClassValue(n, this, false);
}

// ------------------------------------------------------------ XmlDocument class

XmlClassValue::XmlClassValue(char const* n, UserClassValue* parentClass, bool withMethods)
    : UserClassValue(KivString(n), parentClass, nullptr, 0, VF_DEFAULT) {
  members = false;
  plural = false;
  if (!withMethods) return;
  // The method named after the class is its constructor, and its file name may be left out.
  addXmlMethod(this, n, NAMED_HANDLER(fXmlDocument), "[s_fname='']");
  addXmlMethod(this, "Load", NAMED_HANDLER(fXmlDocumentLoad), "s_fname");
}

XmlClassValue::~XmlClassValue() {
  // The class owns both tables, which readDtd took over from a parser. They stay null until a DTD
  // has been read, and deleting null does nothing.
  delete elements;
  delete entities;
}

Value* XmlClassValue::makeInstance(Interpreter*, VType, RWStyle) {
  return new XmlClassInstanceValue(this);
}

UserClassValue* XmlClassValue::make_new_subclass(char const* n, ClassValue**) {
  return new XmlClassValue(n, this, false);
}

// A class read in the xml style: an unnamed document class, into which the
// text is read as DTD text.
static Value* emptyDocumentClass(Interpreter*) { return new XmlClassValue("", nullptr, false); }

// The old tables are deleted only after the new text has parsed, so a failed conversion or read
// leaves the class with the declarations it had. The parser starts without tables, and
// releaseTables hands the ones it filled to the class.
bool XmlClassValue::readDtd(KivString const& bytes, KivString const& sourceName) {
  KivString text;
  if (!xmlTextAsUtf8(bytes, text)) return false;
  KXMLParser reader(text.c_str(), sourceName, nullptr, nullptr);
  if (!reader.parse_dtd(true)) return false;
  delete elements;
  delete entities;
  reader.releaseTables(elements, entities);
  return true;
}

bool XmlClassValue::fromText(Interpreter*, KivIn& input, KivString&, char const*, bool, RWStyle,
                             bool) {
  return readDtd(readAll(input), input.name);
}

void XmlClassValue::showing(bool header) {
  UserClassValue::showing(header);
  // A class that has read no DTD has no table to list. The list follows byName, so it also holds
  // elements that a content model names but no declaration describes.
  if (!elements) return;
  kivout.write("Elements:\n");
  for (auto& entry : elements->byName) {
    kivout.write("\t");
    kivout.write(entry.second->name);
    kivout.write("\n");
  }
}

int XmlClassValue::hasPlurals() { return 0; }

// ------------------------------------------------------------ documents

XmlClassInstanceValue::XmlClassInstanceValue(XmlClassValue* c) : ClassInstanceValue(c, VF_DEFAULT) {}

XmlClassInstanceValue::~XmlClassInstanceValue() { releaseValue(root); }

// Null when cls is of another type, hence the tests in readText and makeCopy.
XmlClassValue* XmlClassInstanceValue::xmlClass() const { return dynamic_cast<XmlClassValue*>(cls); }

// A failed read keeps in the root what was read before the failure.
bool XmlClassInstanceValue::readText(KivString const& bytes, KivString const& sourceName) {
  // The old tree is replaced before the bytes are even converted, so text that cannot be turned
  // into UTF-8 leaves the document with an empty new root, not with its former content. The
  // reference taken here is the document's own, given back by the destructor or the next read.
  XmlNodeValue* fresh = XmlNodeValue::newRoot();
  fresh->incRef();
  releaseValue(root);
  root = fresh;
  KivString text;
  if (!xmlTextAsUtf8(bytes, text)) return false;
  XmlClassValue* c = xmlClass();
  // The tables are lent by the class and go together: without elements no entities are passed
  // either, and parse_xml is told so by its second argument.
  XMLElements* elements = c ? c->elements : nullptr;
  KXMLParser reader(text.c_str(), sourceName, elements, elements ? c->entities : nullptr);
  return reader.parse_xml(root, elements == nullptr);
}

bool XmlClassInstanceValue::fromText(Interpreter*, KivIn& input, KivString&, char const*, bool,
                                     RWStyle, bool) {
  return readText(readAll(input), input.name);
}

// The copy shares the class but gets a root of its own. The kind is carried over by hand so that
// both roots agree in it, and the reference matches the release in the destructor. A document
// whose class is not an XmlClassValue cannot be copied and gives null.
Value* XmlClassInstanceValue::makeCopy() {
  XmlClassValue* c = xmlClass();
  if (!c) return nullptr;
  auto* copy = new XmlClassInstanceValue(c);
  if (root) {
    copy->root = static_cast<XmlNodeValue*>(root->makeCopy());
    copy->root->kind = root->kind;
    copy->root->incRef();
  }
  return copy;
}

int XmlClassInstanceValue::size(int, int) { return root ? root->count_elements() : 0; }

// Only a string index finds something: for a root named list, both "root" and "list" give the
// root, with a reference added for the caller. Other keys and other index types give null.
Value* XmlClassInstanceValue::At(Value* index, Interpreter*) {
  if (!root || !index || index->type != 's') return nullptr;
  KivString key = index->asString(nullptr, nullptr);
  if (key == "root" || key == root->name) return root->incRef();
  return nullptr;
}

Value* XmlClassInstanceValue::Name(char const*, bool, Interpreter*) {
  if (!root) return nullptr;
  KivString n = root->name;
  return new SarrayValue(&n, 1);
}

KivString XmlClassInstanceValue::asString(char const* format, char const* second) {
  return root ? root->asString(format, second) : KivString("");
}

// Returns 1 for success and 0 for failure in the xml style; a document without a root writes
// nothing and counts as success.
int XmlClassInstanceValue::write(KivOut& out, char const* n, char const* format,
                                 char const* separator, bool header, RWStyle style) {
  if (root && style == RW_XML) return writeXml(out, root) ? 1 : 0;
  return root ? root->write(out, n, format, separator, header, style) : 1;
}

// ------------------------------------------------------------ handlers

Value* fXmlNodeGetName(int, Value**, Interpreter* in) {
  XmlNodeValue* node = methodNode(in);
  return node ? newStringValue(node->name) : wrarer("");
}

Value* fXmlNodeGetText(int, Value**, Interpreter* in) {
  XmlNodeValue* node = methodNode(in);
  return node ? node->asStringValue(in) : wrarer("");
}

Value* fXmlNodeGetChildren(int, Value**, Interpreter* in) {
  XmlNodeValue* node = methodNode(in);
  if (!node) return wrarer("");
  // Hands out the node's own array, not a copy; a node that never got one answers with a fresh
  // NULLValue.
  if (node->children) return node->children;
  return new NULLValue(0);
}

Value* fXmlNodeGetChildrenText(int, Value**, Interpreter* in) {
  XmlNodeValue* node = methodNode(in);
  return node ? node->asSarrayValue(in) : wrarer("");
}

// Inserts a copy: changing the given node later leaves the tree alone.
Value* fXmlNodeInsert(int argc, Value** argv, Interpreter* in) {
  Value* v = nullptr;
  int position = 0;
  XmlNodeValue* node = methodNode(in);
  bool ok = argc > 1 ? gefuar(0, argv, argc, in, "_i", &v, &position) : gefuar(0, argv, argc, in, "_", &v);
  if (!node || !ok) return wrarer("");
  XmlNodeValue* given = asXmlNode(v ? v->getValue(in) : nullptr);
  if (!given) return wrarer("");
  // An omitted position and an explicit 0 act alike: both reach Insert as -1.
  if (position == 0) position = -1;
  // A node may have no children array yet, so it has to exist before Insert is called on it.
  node->makeChildren();
  Value* copy = given->makeCopy();
  // Keeps the copy alive during Insert; the release below gives this reference back, so afterwards
  // only the holds taken by Insert count.
  copy->incRef();
  node->children->Insert(copy, "", position, false);
  copy->release();
  return voidResult(in);
}

Value* fXmlNodeDelete(int argc, Value** argv, Interpreter* in) {
  int position = 0;
  XmlNodeValue* node = methodNode(in);
  if (!node || !gefuar(0, argv, argc, in, "i", &position)) return wrarer("");
  int n = node->childCount();
  // Scripts count from 1 and Delete from 0: with three children, position 3 becomes index 2, while
  // 0 and 4 are refused. With no children n is 0 and every position is refused before the array is
  // touched.
  if (position < 1 || position > n) return kiv_wrer("index %d out of range [1:%d]\n", position, n);
  node->children->Delete(position - 1, 1, 0);
  return voidResult(in);
}

Value* fXmlNodeSetName(int argc, Value** argv, Interpreter* in) {
  KivString text;
  XmlNodeValue* node = methodNode(in);
  if (!node || !gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  node->name = text;
  return voidResult(in);
}

Value* fXmlNodeSetText(int argc, Value** argv, Interpreter* in) {
  KivString text;
  XmlNodeValue* node = methodNode(in);
  if (!node || !gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  node->setStringValue(text);
  return voidResult(in);
}

Value* fXmlDocument(int argc, Value** argv, Interpreter* in) {
  KivString fileName;
  XmlClassInstanceValue* doc = methodDocument(in);
  if (!doc || (argc > 0 && !gefuar(0, argv, argc, in, "s", &fileName))) return wrarer("");
  // Without a file name the new document is returned unread. With one, a failed load gives null,
  // unlike the error value for bad arguments.
  if (fileName.empty()) return doc;
  return loadDocument(doc, fileName, in) ? doc : nullptr;
}

// Unlike the constructor, this needs its argument and passes even an empty name on to
// loadDocument. Success gives the void value, not the document.
Value* fXmlDocumentLoad(int argc, Value** argv, Interpreter* in) {
  KivString fileName;
  XmlClassInstanceValue* doc = methodDocument(in);
  if (!doc || !gefuar(0, argv, argc, in, "s", &fileName)) return wrarer("");
  return loadDocument(doc, fileName, in) ? voidResult(in) : nullptr;
}

// ------------------------------------------------------------ module start

extern "C" int InitXmlModule(KIVShell* shell) {
  shell->rootList->add_define(KivString("_XML_"), KivString("1"));
  // Names are joined by commas: an empty list becomes "_XML_", and "A" becomes "A,_XML_".
  if (!shell->moduleNames.empty()) shell->moduleNames += ",";
  shell->moduleNames += "_XML_";
  XmlNodeClass = new XmlNodeClassValue("XmlNode", nullptr, true);
  shell->rootList->Insert(XmlNodeClass);
  shell->rootList->Insert(new XmlClassValue("XmlDocument", nullptr, true));
  RegisterDefaultConstructor('x', emptyDocumentClass, RW_XML);
  return 1;
}
