// XML documents: the validating reader with its DTD tables (KXMLParser), the
// node interface it builds trees through (KXMLNode), the script values of
// nodes and documents with their classes XmlNode and XmlDocument, and the
// writer of the xml style and the text form.
#ifndef KIV_XML_KIVXML_H
#define KIV_XML_KIVXML_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arrays/collectionvalues.h"
#include "foundation/kivstring.h"
#include "frontend/scaner.h"
#include "objects/userclassvalues.h"

class KivOut;
class StringArray;

// Bounds of one read; each failure reports "nesting deeper than %d\n",
// "entity expansion exceeds %d bytes\n" or "declared defaults exceed %d
// bytes\n" with the bound.
const int XML_MAX_NESTING = 1000;                 // elements, content models, flag chains
const int XML_MAX_EXPANSION = 16 << 20;           // growth of a text by one substitution pass
const int XML_MAX_DTD_FILE = XML_MAX_EXPANSION;    // an external DTD file, read whole
// Entity values stored and replacement texts of general entities read in
// one text: this many bytes, and as many more as the factor times the
// text's length, so that entities which refer to each other many times
// over can not make a small text huge.
const int XML_MAX_ENTITY_READ = 1 << 20;
const int XML_ENTITY_READ_FACTOR = 8;
// Attributes that declared defaults put into one document, each counted
// at the memory it takes in a node (the charge; the first attribute of a
// node also at its attribute list): this many bytes, and as many more as
// the factor times the document's length. What is left of the memory a
// read may take (docs/language.md: 200 times the text and 64 MiB) covers
// the copies of the text and the tree of its elements (an empty element
// takes some 70 times its four bytes).
const int XML_MAX_DEFAULTS_READ = 32 << 20;
const int XML_DEFAULTS_READ_FACTOR = 120;
const int XML_DEFAULT_CHARGE = 80;
const int XML_ATTLIST_CHARGE = 400;
// Loops open over one node at once.
const int XML_MAX_NODE_LOOPS = 10;

enum XmlLexKind { LexWord = 0, LexDelimiter = 1, LexString = 2, LexEnd = 3 };
enum XmlNodeKind { NodeNew = 0, NodeElement = 1, NodeText = 2, NodeRoot = 3 };
enum ElementType {
  EtEmpty = 0, EtAny = 1, EtPcdata = 2, EtSeq = 3, EtChoice = 4,
  EtStar = 5, EtPlus = 6, EtOpt = 7, EtElement = 8
};
enum XmlAttType {
  AttUnknown = 0, AttCdata, AttEnum, AttId, AttIdref, AttIdrefs, AttNmtoken,
  AttNmtokens, AttEntity, AttEntitys, AttNotation
};
enum XmlAttDefault { AttGiven = 0, AttRequired = 1, AttImplied = 2, AttFixed = 3 };

// The node interface through which the reader builds a tree.
class KXMLNode {
 public:
  int kind = NodeNew;
  KivString name;
  KivString text;

  virtual ~KXMLNode() = default;
  // A new detached node of kind NodeNew with that name.
  virtual KXMLNode* newInstance(KivString const& name) = 0;
  virtual void addChild(KXMLNode* child) = 0;
  virtual void addAttribute(KivString const& name, KivString const& value) = 0;
  virtual bool hasAttribute(KivString const& name) = 0;
  // Sets an attribute whose value many nodes take alike (a declared
  // default): `shared` keeps what the first node made of the value, for
  // the others to share.
  virtual void addSharedAttribute(KivString const& name, KivString const& value, std::shared_ptr<void>& shared) {
    (void)shared;
    addAttribute(name, value);
  }
  virtual int countChildren() = 0;
  // Puts the child that stood at order[k] at position k, for every k:
  // white space between elements is held back until text shows it to be
  // content, then put in its places at once.
  virtual void reorderChildren(std::vector<int> const& order) = 0;
  // Frees a node made by newInstance that was never added.
  virtual void discard() = 0;
};

// One attribute declaration.
struct XmlAttDecl {
  int type = AttUnknown;
  int defaultKind = AttGiven;
  KivString name;
  bool hasValue = false;  // a default or fixed value was declared
  KivString value;        // as written, references not yet replaced
};

// The attribute declarations of one element, by name (byte order); the
// first declaration of a name stays.
typedef std::map<std::string, XmlAttDecl> XMLAttlist;

struct KXMLElement;

// A content model compiled for matching: a tree of the model's positions
// (child elements, text, ANY) under its operators, children before their
// parent, the root last. Matching moves marks over it, one pass per item of
// the content, so that alternatives that begin alike cost no backtracking.
struct ContentModel {
  enum Op : unsigned char { OpEmpty, OpElement, OpText, OpAny, OpSeq, OpChoice, OpStar, OpPlus, OpOpt };
  struct Node {
    Op op;
    bool nullable;
    int left;
    int right;
    KXMLElement const* element;  // OpElement: the child's record
  };
  std::vector<Node> nodes;

  int root() const { return int(nodes.size()) - 1; }
};

// One node of the declaration graph: a named record is an element and the
// root of its content model; an anonymous one an inner node of a model.
struct KXMLElement {
  KXMLElement* left = nullptr;
  KXMLElement* right = nullptr;
  std::unique_ptr<XMLAttlist> attlist;
  KivString name;
  ElementType kind = EtEmpty;
  int flags = 0;  // 0 not computed, bit 1 may be empty, bit 2 computed
  std::unique_ptr<ContentModel> compiled;  // of a named record; made at the first match

  bool mayBeEmpty() const { return kind == EtEmpty || kind == EtAny || (flags & 1); }
  // Computes the may-be-empty flag; false when the chain is too deep.
  bool set_flags(int depth = 0);
};

// The element table: records by name in ascending byte order. The table
// owns every record made for it, named or not, so that recursive content
// models are freed with it.
class XMLElements {
 public:
  std::map<std::string, KXMLElement*> byName;

  KXMLElement* find(char const* name) const;
  KXMLElement* make(KivString const& name, ElementType kind);
  void insert(KXMLElement* record);

 private:
  std::vector<std::unique_ptr<KXMLElement>> records;
};

struct XmlEntity {
  int parameter = 0;
  KivString name;
  KivString value;
  bool open = false;  // its replacement text is being read
};

typedef std::map<std::string, XmlEntity> XMLEntities;

// Names as the reader cuts them: an ASCII letter, '_' or ':', then ASCII
// letters, digits, '.', ':', '_' and '-'.
inline bool isXmlNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
         c == '_' || c == '-';
}
// A byte that no lexeme begins with, where the scanner stops: one above
// 0x7F, or a control byte other than a blank.
inline bool isXmlStrayByte(char c) {
  unsigned char b = (unsigned char)c;
  return b >= 0x80 || b == 0x7F || (b < 0x20 && b != ' ' && b != '\t' && b != '\n' && b != '\r');
}
// What makes a text no such name, as the end of a sentence that begins
// with the name ("holds ' '; names are ..."), or "" for a name.
KivString xmlNameFault(KivString const& name);
// A name for a message: control bytes written as 0x01.
KivString shownName(KivString const& name);
// What namespace-aware readers refuse in a name with a colon (one prefix
// and one local name, joined by one ':'), as the end of a sentence that
// begins with the name, or "".
KivString qualifiedNameFault(KivString const& name);

// The bytes of an XML document or DTD file as UTF-8 text, in `text`: a
// byte-order mark is passed over; bytes marked or laid out as UTF-16 or
// UTF-32, and 8-bit bytes whose header names an encoding iconv knows, are
// converted from that encoding. Bytes under no name, UTF-8 or US-ASCII are
// taken as they are once checked; bytes under a name they can not be in
// (unknown, or one that does not keep ASCII) as they are. False after the
// message "XML(line=...)" naming the first byte that is no character of
// the encoding, a NUL, or text in two- or four-byte units without a mark.
bool xmlTextAsUtf8(KivString const& bytes, KivString& text);
// Text with its character references replaced, appended to out: what an
// entity's value holds once declared.
void xmlCharacterReferences(char const* text, int length, KivString& out);
// Text escaped for element content, or for an attribute value between
// double quotes, appended to out.
void xmlEscape(KivString const& text, bool attribute, KivString& out);

// One run of character data as the reader met it: decoded, whether it held
// nothing but white space and comments, and what ended it.
enum XmlRunEnd { RunAtStartTag, RunAtEndTag, RunAtTextEnd };
struct TextRun {
  KivString text;
  bool blank = true;
  XmlRunEnd end = RunAtTextEnd;
};

// The reader: lives for one read of one text.
class KXMLParser {
 public:
  KXMLParser(char const* text, KivString const& sourceName, XMLElements* elements,
             XMLEntities* entities);
  ~KXMLParser();
  KXMLParser(KXMLParser const&) = delete;
  KXMLParser& operator=(KXMLParser const&) = delete;

  bool parse_xml(KXMLNode* root, bool fullDocument);
  bool parse_dtd(bool withEntities);

  // Hands the tables over to a new owner; the reader keeps using them.
  void releaseTables(XMLElements*& elements, XMLEntities*& entities);

  bool getLexem();
  KivString AsString() const;
  KXMLElement* get_element(char const* name) const;
  XmlEntity* get_entity(char const* name);
  int lexKind() const { return kind; }
  KivString const& lexText() const { return lexemeText; }
  char lexChar() const { return lexemeChar; }
  int line() const { return scanner->getLine(); }

 private:
  Scaner* scanner;
  XMLElements* elements;
  XMLEntities* entities;
  bool ownElements;
  bool ownEntities;
  KivString sourceName;
  bool failed = false;
  bool declarationsOptional = false;
  KivString lexemeText;
  char lexemeChar = 0;
  int kind = LexEnd;
  Scaner::State markState;
  int elementDepth = 0;
  size_t textBytes;     // the length of the text the reader was given
  size_t expanded = 0;  // bytes of entity values and replacement texts read
  size_t defaulted = 0;  // charge of the attributes defaults put in
  bool reported = false;  // a message was given
  int strayPosition = -1;  // of the byte a LexEnd met, when not the end
  // Each declared default as decoded once in this read, and what the
  // attributes that take it share.
  struct SharedDefault {
    KivString text;
    std::shared_ptr<void> shared;
  };
  std::map<XmlAttDecl const*, SharedDefault> defaults;
  // Of the start tag being read: the suffix to try next for each name
  // given more than once, so that n repeats take n steps.
  std::map<std::string, long long> repeatSuffix;

  bool report(char const* format, ...) __attribute__((format(printf, 2, 3)));
  bool skipBlanks();
  void readLiteral();
  // The current lexeme where a name must stand: false after the message
  // when the name holds a character outside ASCII or a control byte, at
  // which the scanner cuts it (or which no token begins with).
  bool nameIsClean();
  // After a failure that gave no message: names the lexeme where reading
  // stopped, or the byte no lexeme begins with.
  bool reportStop();
  size_t expansionLimit() const;
  // Counts bytes of entity values and replacement texts against the bound
  // of one read; false after the bound's message.
  bool countExpansion(size_t bytes);
  // The default a declaration gives an element, counted against the
  // bound of defaults; null after a message.
  SharedDefault* defaultFor(XmlAttDecl const& decl, bool firstOfNode);
  bool isDelim(char c) const { return kind == LexDelimiter && lexemeChar == c; }
  bool isWord(char const* w) const { return kind == LexWord && lexemeText == w; }
  // The delimiter '<' directly followed by `next` in the text.
  bool markupStart(char next) const;

  // DTD
  KXMLElement* get_add_element(char const* name, ElementType kind);
  bool preprocess_entities();
  bool entity(bool store);
  bool subst_entities(char const* text, int length, KivString& out, size_t limit, int bound);
  // Character data with its references replaced, appended to out: the
  // five predefined entities, character references and the general
  // entities of the table; any other reference stays as written.
  bool decode(char const* text, int length, KivString& out, int depth = 0);
  bool expandEntity(XmlEntity& entity, KivString& out, int depth);
  bool element();
  KXMLElement* elem_body(int depth);
  KXMLElement* e(int depth);
  bool attlist();
  void keepDefault(XmlAttDecl& decl);
  bool set_flags();

  // Elements
  bool parse_xml_elements(KXMLNode* node);
  bool parse_xml_element(KXMLNode* node, KXMLElement* expected);
  bool open_tag_name(KXMLElement*& element, KXMLElement* expected);
  bool elementNameIsSound();
  // Reports the text's end where the element's end tag must still come.
  bool reportCut(KXMLElement* element);
  bool parse_attlist(KXMLElement* element, bool& empty, KXMLNode* node);
  bool close_tag(KXMLElement* element);
  bool attribute_value(KivString& value);
  // The name an attribute is stored under: its own, or when the node has
  // it already, the name followed by the first free number from 1.
  KivString attributeName(KXMLNode* node, KivString const& name);
  bool parse_xml_element_body(KXMLNode* node, KXMLElement* model, KXMLElement* element);
  ContentModel const* content_model(KXMLElement* model);
  bool match_content(KXMLNode* node, KXMLElement* model, KXMLElement* element);
  KivString next_name();
  bool read_text(KXMLElement* element, bool anyEndTag, TextRun& run);
  bool parse_any_or_pcdata(KXMLNode* node, KXMLElement* element, bool textOnly);

  // Document frame
  bool parse_xml_header(KivString& version);
  bool parse_xml_doctype();
  bool parse_external_ID();
  bool parse_external_dtd(KivString const& fileName);
};

// XmlAttType of a type keyword, 0 for any other word.
int get_att_type_by_name(KivString const& word);

// ------------------------------------------------------------ script values

class XmlNodeClassValue;
extern XmlNodeClassValue* XmlNodeClass;
class XmlNodeValue;

// The children array of a node. It refuses a node that would make the tree
// a circle, whichever way a script stores into it (indexing the node, or
// the array that the member children gives).
class XmlChildrenValue : public ArrayValue {
 public:
  XmlNodeValue* owner;  // not held; cleared when the node goes

  explicit XmlChildrenValue(XmlNodeValue* node) : ArrayValue('0', VF_DEFAULT), owner(node) {}
  int set_at(int index, Value* v) override;
  using ArrayValue::set_at;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using ArrayValue::setIndValue;
  int Insert(Value* v, char const* name, int pos, bool replace) override;
  Value* appendAssign(Value* v, bool replace, Interpreter* in) override;

 private:
  // False after the message when v (a node, or an array of them) holds
  // the owner.
  bool mayTake(Value* v);
};

// One node of a tree: an instance of the class XmlNode.
class XmlNodeValue : public ClassInstanceValue, public KXMLNode {
 public:
  int loopPositions[XML_MAX_NODE_LOOPS] = {};
  int loopDepth = 0;
  XmlChildrenValue* children = nullptr;  // held

  explicit XmlNodeValue(UserClassValue* cls);
  ~XmlNodeValue() override;

  static XmlNodeValue* newRoot();

  // KXMLNode
  KXMLNode* newInstance(KivString const& name) override;
  void addChild(KXMLNode* child) override;
  void addAttribute(KivString const& name, KivString const& value) override;
  void addSharedAttribute(KivString const& name, KivString const& value, std::shared_ptr<void>& shared) override;
  bool hasAttribute(KivString const& name) override;
  int countChildren() override;
  void reorderChildren(std::vector<int> const& order) override;
  void discard() override;

  int childCount() const;
  XmlNodeValue* child(int i) const;  // 0-based, not counted
  // True when this node is `node` or lies anywhere below it.
  bool within(XmlNodeValue* node);
  // Whether `node` may be stored as a child of this node: a node stored
  // inside itself would make the tree a circle. Reports the refusal.
  bool mayHold(XmlNodeValue* node);
  void asSarray(StringArray& array, bool recurse);
  int count_elements(int depth = 0);
  void setStringValue(KivString const& text);
  void makeChildren();

  // Value
  int size(int dim, int index) override;
  Value* nof(Value* v) override;
  Value* at(int i, Interpreter* in) override;
  Value* at(char const* name) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int set_at(int i, Value* v) override;
  int set_at(char const* name, Value* v) override;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using Value::setIndValue;
  int Insert(Value* v, char const* name, int position, bool flag) override;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;
  int getCurrentIndex() override;
  void raiseLoopLevel(int k, bool toTop) override { rotateLoopLevels(loopPositions, loopDepth, k, toTop); }
  void upLevel() override;
  Value* makeCopy() override;
  Value* asStringValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  int write(KivOut& out, char const* name, char const* format, char const* separator,
            bool header, RWStyle style) override;
};

// The value is a node (an XmlNodeValue), else null.
XmlNodeValue* asXmlNode(Value* v);

class XmlNodeClassValue : public UserClassValue {
 public:
  XmlNodeClassValue(char const* name, UserClassValue* parent, bool withMethods);
  Value* makeInstance(Interpreter* in, VType subtype, RWStyle style) override;
  UserClassValue* make_new_subclass(char const* name, ClassValue** table) override;
};

// A document class: may carry the DTD tables its documents are read with.
class XmlClassValue : public UserClassValue {
 public:
  XMLElements* elements = nullptr;  // owned
  XMLEntities* entities = nullptr;  // owned

  XmlClassValue(char const* name, UserClassValue* parent, bool withMethods);
  ~XmlClassValue() override;
  Value* makeInstance(Interpreter* in, VType subtype, RWStyle style) override;
  UserClassValue* make_new_subclass(char const* name, ClassValue** table) override;
  // DTD text read into the class becomes the tables its documents are
  // validated against; a failed read leaves the class as it was.
  bool readDtd(KivString const& bytes, KivString const& sourceName);
  // Reads DTD text into the class.
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator,
                bool several, RWStyle style, bool flag) override;
  void showing(bool header) override;
  int hasPlurals() override;
};

// One document: the root of its tree, or none before a read.
class XmlClassInstanceValue : public ClassInstanceValue {
 public:
  XmlNodeValue* root = nullptr;  // held

  explicit XmlClassInstanceValue(XmlClassValue* cls);
  ~XmlClassInstanceValue() override;

  XmlClassValue* xmlClass() const;
  // Reads the document from the bytes of a file with the name it came
  // from.
  bool readText(KivString const& bytes, KivString const& sourceName);

  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator,
                bool several, RWStyle style, bool flag) override;
  Value* makeCopy() override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  int write(KivOut& out, char const* name, char const* format, char const* separator,
            bool header, RWStyle style) override;
};

// Whether a document or node can be written in the xml style; false after
// the message naming the node. Checked before a file is opened, so that a
// refused write leaves the file as it was.
bool writableAsXml(Value* v);
// A node and its subtree as an XML document in UTF-8: the header, then the
// tree; false after the message of writableAsXml, with nothing written.
bool writeXml(KivOut& out, XmlNodeValue* node);
// The writer: a node and its subtree in the xml style at a depth, and the
// text form.
bool out_xml_node(KivOut& out, XmlNodeValue* node, int depth);
bool out_node(KivString& text, XmlNodeValue* node, int depth);
// The whole xml-style text of a node, header line included.
KivString xmlText(XmlNodeValue* node);

// Method handlers of XmlNode and XmlDocument.
Value* fXmlNodeGetName(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeGetText(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeGetChildren(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeGetChildrenText(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeInsert(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeDelete(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeSetName(int argc, Value** argv, Interpreter* in);
Value* fXmlNodeSetText(int argc, Value** argv, Interpreter* in);
Value* fXmlDocument(int argc, Value** argv, Interpreter* in);
Value* fXmlDocumentLoad(int argc, Value** argv, Interpreter* in);

// The module start: the define _XML_ and the classes XmlNode and
// XmlDocument. Returns 1.
extern "C" int InitXmlModule(KIVShell* shell);

#endif
