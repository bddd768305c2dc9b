// The reader: document frame, DTD declarations, content matching and its
// messages, and the bounds that hostile input meets.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "xml_fixture.h"

namespace {

// One row of the table: a document and the exact outcome of reading it.
// ReadsDocumentsAndReportsFaults compares ok, form and messages in full, so changing the wording
// of a reader message breaks the rows that quote it.
struct Case {
  char const* what;
  // The document as a zero-terminated string, so a row can not hold a zero byte. Bytes outside
  // ASCII are written as hex escapes, which run on as long as hex digits follow: the character
  // after an escape must not be one of 0-9 or a-f, or the literal has to be split there.
  char const* text;
  bool ok;
  // The tree as text: an element is its name, '=' and its content in braces, and text stands in
  // quotes. An element declared as text only shows as its bare text. A failed read can still leave
  // a partial tree, such as {a=} when the fault lies in the content of a; two quotes with nothing
  // between them stand where no tree came out.
  char const* form;
  // The full output, one line per message, or empty. A fault in the header or DTD gives two lines,
  // first the cause and then the part that was given up, while a fault in the content gives one.
  char const* messages;
};

// Two entity rows turn on when references are replaced. In the value x&#38;#60;y the first
// reference becomes '&' at the declaration, which leaves x&#60;y; on use that gives x<y as plain
// text. In the value &#60;b/> the reference is replaced at the declaration, so the entity then
// holds a real tag and its use is refused. Parameter entities are joined in the same early step:
// with p as PC, (#%p;DATA) becomes (#PCDATA).
const Case cases[] = {
    // Frame
    {"header then an undeclared element", "<?xml version='1.0'?><a/>", true, "{a=}", ""},
    {"header with encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", true, "{a=}", ""},
    {"standalone in the header", "<?xml version='1.0' standalone='yes'?><a/>", false, "\"\"",
     "XML(line=0): '?' expected\nXML(line=0): xml header not found\n"},
    {"encoding before version", "<?xml encoding='x' version='1.0'?><a/>", false, "\"\"",
     "XML(line=0): 'version' expected\nXML(line=0): xml header not found\n"},
    {"another processing instruction", "<?style x?><a/>", false, "\"\"",
     "XML(line=0): 'xml' expected\nXML(line=0): xml header not found\n"},
    {"document name not declared", "<!DOCTYPE doc [<!ELEMENT a EMPTY>]><a/>", false, "\"\"",
     "XML(line=0): DTD does not contain element 'doc'\nXML(line=0): DOCTYPE not found\n"},
    {"text-only root", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>x</a>", true, "\"x\"", ""},
    {"several top-level elements", "<a/><b/>", true, "{a={b=}}", ""},
    {"a word after the element", "<a/>\nx", false, "{a=}", "XML(line=1): unexpected token 'x'\n"},
    {"empty text", "", false, "\"\"", ""},
    {"DTD file missing", "<!DOCTYPE a SYSTEM 'no-such.dtd'><a/>", false, "\"\"",
     "XML(line=0): can not open file 'no-such.dtd'\nXML(line=0): DOCTYPE not found\n"},
    {"DTD named by a URL", "<!DOCTYPE a SYSTEM 'http://example.org/a.dtd'><a/>", false, "\"\"",
     "XML(line=0): can not open file 'http://example.org/a.dtd'\nXML(line=0): DOCTYPE not found\n"},
    {"DTD named by a device", "<!DOCTYPE a SYSTEM '/dev/zero'><a/>", false, "\"\"",
     "XML(line=0): DTD '/dev/zero' is not a regular file\nXML(line=0): DOCTYPE not found\n"},
    {"DTD named by a directory", "<!DOCTYPE a SYSTEM '/'><a/>", false, "\"\"",
     "XML(line=0): DTD '/' is not a regular file\nXML(line=0): DOCTYPE not found\n"},
    {"PUBLIC identifiers are passed over",
     "<!DOCTYPE a PUBLIC '-//X//DTD a//EN' 'http://example.org/a.dtd'><a><b/></a>", true, "{a={b=}}", ""},
    // Entities
    {"unknown entity in the DTD", "<!DOCTYPE a [<!ELEMENT a %p;>]><a/>", false, "\"\"",
     "XML(line=0): unknown entity 'p'\nXML(line=0): DOCTYPE not found\n"},
    {"parameter entities nest in values and stay in the text",
     "<!DOCTYPE a [<!ENTITY % p 'PC'><!ENTITY % q '(#%p;DATA)'><!ELEMENT a %q;>]><a>%q;|% p|%|%zz;</a>", true,
     "\"%q;|% p|%|%zz;\"", ""},
    {"predefined entities and character references are replaced",
     "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>&lt;a&gt; &amp; &quot;b&apos; &#65;&#x42;&#x20AC; &nbsp; &#0; &</a>", true,
     "\"<a> & \"b' AB\xe2\x82\xac &nbsp; &#0; &\"", ""},
    {"entity declared twice", "<!DOCTYPE a [<!ENTITY % p 'x'><!ENTITY % p 'y'><!ELEMENT a EMPTY>]><a/>", false,
     "\"\"", "XML(line=0): entity 'p' already exists\nXML(line=0): DOCTYPE not found\n"},
    {"external entity", "<!DOCTYPE a [<!ELEMENT a EMPTY><!ENTITY e SYSTEM 'f'>]><a/>", false, "\"\"",
     "XML(line=0): entity values expected\nXML(line=0): DOCTYPE not found\n"},
    {"general entities are replaced by their text, read in turn",
     "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ENTITY e 'x&#38;#60;y'><!ENTITY f '&e;&amp;&e;'>]><a>[&f;]</a>", true,
     "\"[x<y&x<y]\"", ""},
    {"an entity that leads back to itself",
     "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ENTITY e '&f;'><!ENTITY f 'x&e;'>]>\n<a>&e;</a>", false, "{a=}",
     "XML(line=1): entity 'e' refers to itself\n"},
    {"an entity that holds markup", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ENTITY e '&#60;b/>'>]><a>&e;</a>",
     false, "{a=}", "XML(line=0): entity 'e' holds markup, which is not read\n"},
    // Encodings
    {"a UTF-8 byte-order mark", "\xEF\xBB\xBF<a>caf\xC3\xA9</a>", true, "{a=\"caf\xC3\xA9\"}", ""},
    {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a t='\xE9'>caf\xE9</a>", true,
     "{a=\"caf\xC3\xA9\"}", ""},
    {"blanks before the header", " \n<?xml version='1.0' encoding='latin1'?><a>caf\xE9</a>", true,
     "{a=\"caf\xC3\xA9\"}", ""},
    {"a label the bytes can not be in", "<?xml version='1.0' encoding='UTF-16'?><a>caf\xC3\xA9</a>", true,
     "{a=\"caf\xC3\xA9\"}", ""},
    {"an unknown label", "<?xml version='1.0' encoding='x-none'?><a>caf\xC3\xA9</a>", true,
     "{a=\"caf\xC3\xA9\"}", ""},
    {"a byte that is no character of the label", "<?xml version='1.0' encoding='windows-1252'?>\n<a>\x81</a>",
     false, "\"\"", "XML(line=1): the byte 0x81 is no character of the encoding 'windows-1252'\n"},
    {"a byte that is no UTF-8, named or not", "<a>\n\xFF</a>", false, "\"\"",
     "XML(line=1): the byte 0xFF is no character of the encoding 'UTF-8'\n"},
    {"a byte above ASCII under US-ASCII", "<?xml version='1.0' encoding='US-ASCII'?><a>caf\xC3\xA9</a>", false,
     "\"\"", "XML(line=0): the byte 0xC3 is no character of the encoding 'US-ASCII'\n"},
    // Literals
    {"DTD literals are their bytes",
     "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ENTITY e \"C:\\temp\\new\"><!ATTLIST a p CDATA \"x\\\">]><a>&e;</a>", true,
     "\"C:\\temp\\new\"", ""},
    {"a single-quoted literal over lines", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ENTITY e 'one\ntwo'>]>\n<a>&e;</a>",
     true, "\"one\ntwo\"", ""},
    {"a literal not closed", "<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY e \"x]><a/>", false, "\"\"",
     "XML(line=0): '>' expected\nXML(line=0): DOCTYPE not found\n"},
    // Names
    {"a name with a letter outside ASCII", "<a>\n<caf\xC3\xA9/></a>", false, "{a=}",
     "XML(line=1): the name 'caf\xC3\xA9' holds a character outside ASCII; names are ASCII letters, digits, '.', "
     "':', '_' and '-', beginning with a letter, '_' or ':'\n"},
    // Declarations
    {"ENTITIES is no type", "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a y ENTITIES #IMPLIED>]><a/>", false, "\"\"",
     "XML(line=0): unknown type 'ENTITIES' of attribute 'y'\nXML(line=0): DOCTYPE not found\n"},
    {"attributes of an unknown element", "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST x y CDATA>]><a/>", false, "\"\"",
     "XML(line=0): element 'x' does not exist\nXML(line=0): DOCTYPE not found\n"},
    {"wrong default keyword", "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a y CDATA #SOMETIMES>]><a/>", false,
     "\"\"", "XML(line=0): wrong attribute default value 'SOMETIMES'\nXML(line=0): DOCTYPE not found\n"},
    {"unknown token after #", "<!DOCTYPE a [<!ELEMENT a (#CDATA)>]><a/>", false, "\"\"",
     "XML(line=0): unknown token 'CDATA' after '#'\n"
     "XML(line=0): DOCTYPE not found\n"},
    {"fixed, implied and given defaults",
     "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a y CDATA #FIXED 'v' z ID #IMPLIED w NMTOKEN 'n'>]><a/>", true,
     "{a=}", ""},
    // Content
    {"sequence", "<!DOCTYPE a [<!ELEMENT a (b, c)><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><b/><c/></a>", true,
     "{a={b=}{c=}}", ""},
    {"sequence with a child missing",
     "<!DOCTYPE a [<!ELEMENT a (b, c)><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><c/></a>", false, "{a=}",
     "XML(line=0): unexpected token 'c'\n"},
    {"choice by look-ahead", "<!DOCTYPE a [<!ELEMENT a (b | c)><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><c/></a>",
     true, "{a={c=}}", ""},
    {"long choice", "<!DOCTYPE a [<!ELEMENT a (b | c | d)*><!ELEMENT b EMPTY><!ELEMENT c EMPTY><!ELEMENT d EMPTY>]>"
                    "<a><d/><b/><c/><d/></a>",
     true, "{a={d=}{b=}{c=}{d=}}", ""},
    {"empty repetition", "<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY>]><a></a>", true, "{a=}", ""},
    {"text with its blanks", "<!DOCTYPE t [<!ELEMENT t (#PCDATA)>]><t>  Hello  </t>", true, "\"  Hello  \"", ""},
    {"start tag in text only", "<!DOCTYPE t [<!ELEMENT t (#PCDATA)><!ELEMENT b EMPTY>]><t>x<b/></t>", false,
     "\"x\"", "XML(line=0): '/' expected\n"},
    {"ANY with text", "<!DOCTYPE e [<!ELEMENT e ANY>]><e>text</e>", true, "{e=\"text\"}", ""},
    {"ANY keeps text beside elements", "<!DOCTYPE e [<!ELEMENT e ANY><!ELEMENT b EMPTY>]><e>x<b/>y</e>", true,
     "{e=\"x\"{b=}\"y\"}", ""},
    {"text after a child", "<p><n>a</n>tail</p>", true, "{p={n=\"a\"}\"tail\"}", ""},
    {"white space between elements is no text", "<p>\n  <n>a</n>\n  <m> </m>\n</p>", true,
     "{p={n=\"a\"}{m=\" \"}}", ""},
    {"white space kept beside other text", "<p> <b>x</b> y</p>", true, "{p=\" \"{b=\"x\"}\" y\"}", ""},
    {"CDATA sections are text", "<a>x<![CDATA[<b> & ]]]]><![CDATA[>]]>y</a>", true, "{a=\"x<b> & ]]>y\"}", ""},
    {"CDATA under text only", "<!DOCTYPE t [<!ELEMENT t (#PCDATA)>]><t><![CDATA[&amp;]]></t>", true, "\"&amp;\"",
     ""},
    {"CDATA not closed", "<a><![CDATA[x</a>", false, "{a=}",
     "XML(line=0): ']]>' expected\n"},
    {"mixed content keeps every text",
     "<!DOCTYPE t [<!ELEMENT t (#PCDATA | b)*><!ELEMENT b EMPTY>]><t>x<b/>y<b/> </t>", true,
     "\"x\"{b=}\"y\"{b=}\" \"", ""},
    {"mixed content beginning with an element",
     "<!DOCTYPE t [<!ELEMENT t (#PCDATA | b)*><!ELEMENT b EMPTY>]><t><b/>y</t>", true, "{t={b=}\"y\"}", ""},
    {"text where the model has none",
     "<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a>x<b/></a>", false, "{a=}",
     "XML(line=0): unexpected token 'x'\n"},
    {"an undeclared element in a model",
     "<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]><a><b/><z/></a>", false, "{a={b=}}",
     "XML(line=0): unknown element 'z'\n"},
    {"ANY inside a model takes the rest",
     "<!DOCTYPE a [<!ELEMENT a (b, ANY)><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><b/>t<c/></a>", true,
     "{a={b=}\"t\"{c=}}", ""},
    {"an end tag of another element in a model",
     "<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]><a><b/></c>", false, "{a={b=}}",
     "XML(line=0): close tag name mismatch ['c' vs 'a']\n"},
    {"a recursive model may not be empty", "<!DOCTYPE p [<!ELEMENT p (p)>]><p/>", false, "\"\"",
     "XML(line=0): unexpected token '/'\n"},
    {"a control byte where the model takes no text",
     "<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a>\x01<b/></a>", false, "{a=}",
     "XML(line=0): unexpected byte 0x01\n"},
    {"a stray character after an attribute", "<a x=\"1\"\xC3\xA9/>", false, "\"\"",
     "XML(line=0): the name '\xC3\xA9' holds a character outside ASCII; names are ASCII letters, digits, '.', "
     "':', '_' and '-', beginning with a letter, '_' or ':'\n"},
    {"empty element with attributes", "<!DOCTYPE br [<!ELEMENT br EMPTY><!ATTLIST br c CDATA #IMPLIED>]><br/>", true,
     "{br=}", ""},
    {"required attribute missing",
     "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a id CDATA #REQUIRED>]>\n<a/>", false, "\"\"",
     "XML(line=1): #REQUIRED attribute 'id' of element 'a' is missing\n"},
    {"undeclared attribute, none declared", "<!DOCTYPE a [<!ELEMENT a EMPTY>]><a x='1'/>", false, "\"\"",
     "XML(line=0): unexpected token 'x'\n"},
    {"undeclared attribute, some declared",
     "<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a y CDATA #IMPLIED>]><a x='1'/>", false, "\"\"",
     "XML(line=0): element 'a' has not attribute 'x'\n"},
    {"close tag mismatch", "<!DOCTYPE a [<!ELEMENT a EMPTY>]><a></b>", false, "{a=}",
     "XML(line=0): close tag name mismatch ['b' vs 'a']\n"},
    {"another end tag is text under ANY", "<!DOCTYPE a [<!ELEMENT a ANY>]><a></b>", false, "{a=\"</b>\"}",
     "XML(line=0): the text ends before the end tag of element 'a'\n"},
    {"comment inside text", "<!DOCTYPE t [<!ELEMENT t (#PCDATA)>]><t>a<!-- c\n -->b</t>\nx", false, "\"ab\"",
     "XML(line=2): unexpected token 'x'\n"},
    {"white space between elements is kept once text shows the content mixed",
     "<r>\n <a/>\n <b/>x<c/>\n</r>", true, "{r=\"\n \"{a=}\"\n \"{b=}\"x\"{c=}\"\n\"}", ""},
    {"white space alone between elements is no text", "<r>\n <a/>\n <b>\n</b>\n</r>", true,
     "{r={a=}{b=\"\n\"}}", ""},
    {"lenient reading declares as it goes", "<a x='1'><b>t</b><b/></a>", true, "{a={b=\"t\"}{b=}}", ""},
    {"entity first in the internal subset",
     "<!DOCTYPE a [<!ENTITY % m '(#PCDATA)'><!ELEMENT a %m;>]><a>v</a>", true, "\"v\"", ""},
    // Decisions
    {"alternatives that begin alike",
     "<!DOCTYPE a [<!ELEMENT a ((b, c) | (b, d))+><!ELEMENT b EMPTY><!ELEMENT c EMPTY><!ELEMENT d EMPTY>]>"
     "<a><b/><c/><b/><d/></a>",
     true, "{a={b=}{c=}{b=}{d=}}", ""},
    {"abandoned alternatives leave no nodes",
     "<!DOCTYPE a [<!ELEMENT a ((b, c) | (b, d))><!ELEMENT b EMPTY><!ELEMENT c EMPTY><!ELEMENT d EMPTY>]>"
     "<a><b/><d/></a>",
     true, "{a={b=}{d=}}", ""},
    {"repeated repetition of a stranger",
     "<!DOCTYPE a [<!ELEMENT a (b*)*><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><c/></a>", false, "{a=}",
     "XML(line=0): '/' expected\n"},
    {"repeated option of a stranger",
     "<!DOCTYPE a [<!ELEMENT a (b?)+><!ELEMENT b EMPTY><!ELEMENT c EMPTY>]><a><c/></a>", false, "{a=}",
     "XML(line=0): '/' expected\n"},
};

}  // namespace

// The checks do not stop the test, so one run reports every row that differs. All rows share the
// same source lines, and c.what is what tells them apart in the output.
TEST_F(XmlTest, ReadsDocumentsAndReportsFaults) {
  for (Case const& c : cases) {
    Read r = read(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // Compared for failed reads too, which fixes how much of the tree stays after a fault.
    EXPECT_EQ(r.form, c.form) << c.what;
    EXPECT_EQ(r.messages, c.messages) << c.what;
  }
}

TEST_F(XmlTest, LinesCountFromZero) {
  Read r = read("<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b EMPTY>]>\n<a>\n<b>\n</a>");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "XML(line=3): close tag name mismatch ['a' vs 'b']\n");
}

// Attribute values are taken as written between their quotes, references
// replaced; a backslash is no escape in XML.
TEST_F(XmlTest, AttributeValuesDecodeReferences) {
  // Hides the file's table of the same name inside this test. The values column is the attribute
  // list as asString prints it, without quotes around the values, in the order of the start tag
  // and then the defaults.
  struct {
    char const* text;
    char const* values;
  } const cases[] = {
      {"<a x='&lt;&#x41;&quot;&apos;' y=\"it's\"/>", "{ x=<A\"',y=it's }"},
      {"<a x=\"C:\\new\\t\"/>", "{ x=C:\\new\\t }"},
      {"<a x='line\nbreak &#10;' y = \"\"/>", "{ x=line\nbreak \n,y= }"},
      {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x CDATA #IMPLIED><!ENTITY e 'caf&#233;'>]><a x='&e;!'/>",
       "{ x=caf\xC3\xA9! }"},
      // Declared default and fixed values fill in what a start tag lacks.
      {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x CDATA 'd&#233;' y CDATA #FIXED 'f' z CDATA #IMPLIED>]><a z='1'/>",
       "{ z=1,x=d\xC3\xA9,y=f }"},
  };
  // In the first row &#x41; is 65, the letter A, so x becomes the four characters < A " and '. In
  // the third, a line break typed in the value and one given as &#10; both come out as line
  // breaks. In the last, z comes first because the start tag gives it, then x and y are filled in
  // by declaration; an implied attribute without a value would add nothing.
  for (auto const& c : cases) {
    XmlClassInstanceValue* doc = newDocument();
    // Has to stop the test on failure, because the next lines reach through doc->root. The
    // messages are added so that a failure shows the reader's own reason.
    ASSERT_TRUE(doc->readText(c.text, KivString("mem.xml"))) << c.text << messages();
    ASSERT_NE(doc->root->attlist, nullptr) << c.text;
    EXPECT_EQ(std::string(doc->root->attlist->asString(nullptr, nullptr).c_str()), c.values) << c.text;
    doc->release();
  }
  // The value is never closed, so the text ends while the reader still looks for the quote; the
  // message shows that quote inside quotes, which makes three in a row.
  Read r = read("<a x='open/>");
  EXPECT_FALSE(r.ok);
  // Keeps the first line with its line break; later messages do not matter here. With no message
  // at all, find gives npos, adding 1 wraps to 0, and the empty string fails the comparison.
  EXPECT_EQ(r.messages.substr(0, r.messages.find('\n') + 1), "XML(line=0): ''' expected\n");
}

namespace {

// A tree of plain nodes that counts the nodes the reader makes.
struct CountingNode : KXMLNode {
  // The counter belongs to the test and is shared by the whole tree, so it must outlive the nodes.
  // It goes up in newInstance and never comes down: a node that is made and then discarded still
  // counts, which is how wasted work shows. The root, built directly, is not counted.
  int* made;
  // Owns the children, so the tree goes away with the root.
  std::vector<std::unique_ptr<CountingNode>> children;
  explicit CountingNode(int* counter) : made(counter) {}
  // The new node belongs to the caller until it is passed to addChild or ended with discard. It
  // gets the same counter, so nodes at any depth are counted.
  KXMLNode* newInstance(KivString const& n) override {
    ++*made;
    auto* node = new CountingNode(made);
    node->name = n;
    return node;
  }
  // Takes ownership. The cast holds because the nodes of these trees come from newInstance above,
  // which makes CountingNode objects.
  void addChild(KXMLNode* child) override { children.emplace_back(static_cast<CountingNode*>(child)); }
  // Attributes are dropped and hasAttribute answers no; the documents read into this type have
  // none.
  void addAttribute(KivString const&, KivString const&) override {}
  bool hasAttribute(KivString const&) override { return false; }
  int countChildren() override { return int(children.size()); }
  // order[i] is the old index of the child that moves to place i: with children a, b, c and the
  // order 2, 0, 1 the result is c, a, b. The order must name each index once. A repeated index
  // would put a null pointer in the list, and a child left out would be deleted with the old list
  // at the end of the call.
  void reorderChildren(std::vector<int> const& order) override {
    std::vector<std::unique_ptr<CountingNode>> moved;
    for (int k : order) moved.push_back(std::move(children[size_t(k)]));
    children.swap(moved);
  }
  // Fits a node from newInstance that no parent holds yet. A node already in children would be
  // deleted a second time by its owner, and the roots of the tests live on the stack.
  void discard() override { delete this; }
};

// Elements e0 to e<depth>, each holding the next and then c or d, declared
// as alternatives that begin alike: ((e1, c) | (e1, d)).
std::string nestedAlternatives(int depth) {
  // For depth 1 this gives e0 with the model ((e1, c) | (e1, d)), e1 declared EMPTY, and a
  // document in which e0 holds e1 and then d.
  std::string text = "<!DOCTYPE e0 [<!ELEMENT c EMPTY><!ELEMENT d EMPTY>";
  for (int i = 0; i < depth; ++i) {
    std::string next = "e" + std::to_string(i + 1);
    text += "<!ELEMENT e" + std::to_string(i) + " ((" + next + ", c) | (" + next + ", d))>";
  }
  // The innermost element is declared EMPTY, which ends the chain of models.
  text += "<!ELEMENT e" + std::to_string(depth) + " EMPTY>]>";
  for (int i = 0; i < depth; ++i) text += "<e" + std::to_string(i) + ">";
  text += "<e" + std::to_string(depth) + "/>";
  // Counts down, since the innermost element closes first. Putting d after each child makes the
  // second alternative the right one at each level. A matcher that tried the first and then
  // started over would read the child twice per level, about a million times for the innermost
  // element at depth 20.
  for (int i = depth - 1; i >= 0; --i) text += "<d/></e" + std::to_string(i) + ">";
  return text;
}

}  // namespace

// Every element is read once, however the alternatives of the models
// begin: matching does not go back over what it read.
TEST_F(XmlTest, MatchingReadsEachElementOnce) {
  for (int depth : {1, 5, 20}) {
    std::string text = nestedAlternatives(depth);
    int made = 0;
    CountingNode root(&made);
    // Marks the node that stands for the document. The top element is read into this node and not
    // into a child of it, which the counts below rely on.
    root.kind = NodeRoot;
    KXMLParser reader(text.c_str(), KivString("mem.xml"), nullptr, nullptr);
    EXPECT_TRUE(reader.parse_xml(&root, true)) << depth << messages();
    // The document has depth + 1 elements named e and depth elements named d. The top one uses the
    // root node, so 2 * depth are made: at depth 5, eleven elements and ten new nodes.
    EXPECT_EQ(made, 2 * depth) << depth;
  }
}

// White space between elements makes no nodes unless text shows the
// content to be mixed, so that an indented document reads in time linear
// in its children.
TEST_F(XmlTest, IndentationMakesNoNodes) {
  std::string text = "<r>";
  // Each round has two runs of white space, one before a and one before its end tag, so with the
  // run before the last end tag the document holds 2001 runs.
  for (int i = 0; i < 1000; ++i) text += "\n  <a><b/>\n  </a>";
  text += "\n</r>";
  int made = 0;
  CountingNode root(&made);
  root.kind = NodeRoot;
  KXMLParser reader(text.c_str(), KivString("mem.xml"), nullptr, nullptr);
  EXPECT_TRUE(reader.parse_xml(&root, true)) << messages();
  // One a and one b per round, 1000 rounds. A node made for white space would raise this number
  // even if it were discarded later.
  EXPECT_EQ(made, 2000);
  // The children of r are the a elements alone; each b sits inside its a.
  EXPECT_EQ(root.children.size(), 1000u);
}

// The interrupt ends a read without a message.
TEST_F(XmlTest, InterruptEndsARead) {
  std::string text = "<r>";
  for (int i = 0; i < 1000; ++i) text += "\n  <a>x</a>";
  text += "\n</r>";
  // Set before the read starts, so the reader meets the flag while it works. It is a global, and
  // has to be cleared again before another read, or that read would end early too.
  sigQuit = 1;
  Read r = read(text.c_str());
  sigQuit = 0;
  EXPECT_FALSE(r.ok);
  // A failed read without a message is how an interrupt shows. The empty document in the table
  // above ends the same way, so the two can not be told apart by this result.
  EXPECT_EQ(r.messages, "");
}

namespace {

// A node that keeps attributes by name as a collection does: a name it has
// already is stored under the name followed by the first free number, which
// it finds by trying 1, 2 and so on. Counts the names it looks up.
struct AttributeNode : KXMLNode {
  std::set<std::string> names;
  // Counts the lookups made by hasAttribute as well as those inside addAttribute, so the limit
  // checked below covers both ways in which the reader can cause work.
  long lookups = 0;
  // The document of this test is a single element, which the root node takes, so no child nodes
  // are needed.
  KXMLNode* newInstance(KivString const&) override { return nullptr; }
  void addChild(KXMLNode*) override {}
  // With x and x1 present, another x costs three lookups and is stored as x2. If the reader passed
  // a repeated name on unchanged, the nth x would cost about n lookups, and the total would grow
  // with the square of n.
  void addAttribute(KivString const& n, KivString const&) override {
    std::string name = n.c_str();
    for (long k = 1; has(name); ++k) name = std::string(n.c_str()) + std::to_string(k);
    names.insert(name);
  }
  bool hasAttribute(KivString const& n) override { return has(n.c_str()); }
  int countChildren() override { return 0; }
  void reorderChildren(std::vector<int> const&) override {}
  // Nothing to free: the node is a local variable of the test.
  void discard() override {}

  bool has(std::string const& name) {
    ++lookups;
    return names.count(name) > 0;
  }
};

}  // namespace

// A name repeated in one start tag is stored under the name and the first
// free number: x, x1, x2, ..., with x1 taken by a name of its own. The
// lookups grow with the attributes, not with their square, whatever the
// node does with a name it has.
TEST_F(XmlTest, RepeatedAttributeNamesCostLinearTime) {
  // At 20000 repeats, trying the numbers from 1 each time would take about 200 million lookups,
  // while the limit below allows 80008.
  for (int n : {10, 1000, 20000}) {
    // x1 is taken before the first x arrives, so numbering has to step over a name that the
    // document wrote itself.
    std::string text = "<a y='0' x1='0'";
    for (int i = 0; i < n; ++i) text += " x='" + std::to_string(i) + "'";
    text += "/>";
    AttributeNode root;
    root.kind = NodeRoot;
    KXMLParser reader(text.c_str(), KivString("mem.xml"), nullptr, nullptr);
    ASSERT_TRUE(reader.parse_xml(&root, true)) << messages();
    // The first x keeps its name and the others become x2 to xn, which makes n names; y and x1 add
    // two. For n = 10 that is 12.
    EXPECT_EQ(root.names.size(), size_t(n + 2)) << n;
    EXPECT_TRUE(root.names.count("x") && root.names.count("x2") && root.names.count("x" + std::to_string(n)));
    // Shows that no number was skipped: x1 was already there, so the nth x ends at exactly n.
    EXPECT_FALSE(root.names.count("x" + std::to_string(n + 1))) << n;
    // Allows four lookups per attribute, 48 for n = 10. The bound is a count and not a time, so it
    // does not depend on the machine.
    EXPECT_LE(root.lookups, 4L * (n + 2)) << n;
  }
}

TEST_F(XmlTest, AttributesBelongToTheirOwnElement) {
  XmlClassInstanceValue* doc = newDocument();
  ASSERT_TRUE(doc->readText("<a x='1' y=\"2\"><b z='3' z='4'/></a>", KivString("mem.xml")));
  // The root node is the element a itself, so its first child is b.
  XmlNodeValue* a = doc->root;
  EXPECT_TRUE(a->hasAttribute(KivString("x")));
  EXPECT_FALSE(a->hasAttribute(KivString("z")));
  XmlNodeValue* b = a->child(0);
  ASSERT_NE(b, nullptr);
  // The second z is stored as z1, by the same numbering that the test above measures.
  EXPECT_EQ(std::string(b->attlist->asString(nullptr, nullptr).c_str()), "{ z=3,z1=4 }");
  doc->release();
}

// Hostile inputs end at once, with their message.
TEST_F(XmlTest, BoundsStopHostileInput) {
  // Each entity uses the one before it ten times, so e1 stands for 10 bytes, e2 for 100 and e10
  // for 10 billion. The second message line shows that the read stops inside the DTD; a percent
  // reference in the content would stay plain text.
  std::string bomb = "<!DOCTYPE a [<!ENTITY % e0 'x'>";
  for (int i = 1; i <= 10; ++i) {
    bomb += "<!ENTITY % e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) bomb += "%e" + std::to_string(i - 1) + ";";
    bomb += "'>";
  }
  bomb += "<!ELEMENT a ANY>]><a>%e10;</a>";
  Read r = read(bomb.c_str());
  EXPECT_FALSE(r.ok);
  // The limit is a fixed amount plus a share for each byte of the document. Building the text from
  // the reader's own constants keeps the test right when they change. The cast gives printf the
  // int that %d needs.
  EXPECT_EQ(r.messages, KivString::printf("XML(line=0): entity expansion exceeds %d bytes\nXML(line=0): DOCTYPE not found\n",
                                          XML_MAX_ENTITY_READ + XML_ENTITY_READ_FACTOR * int(bomb.size()))
                            .c_str());

  // A single long entity used often, without nesting: 20 uses of 900000 bytes make 18000000, above
  // the 16777216 that the message names. Here the limit does not grow with the document, and its
  // value is written out, so it has to be changed here together with the reader.
  std::string growth = "<!DOCTYPE a [<!ENTITY % k '";
  growth += std::string(900000, 'k');
  growth += "'><!ELEMENT a ANY><!ATTLIST a t CDATA '";
  for (int i = 0; i < 20; ++i) growth += "%k;";
  growth += "'>]><a/>";
  r = read(growth.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "XML(line=0): entity expansion exceeds 16777216 bytes\nXML(line=0): DOCTYPE not found\n");

  // General entities, many times over: the bound grows with the text, so a
  // long document may use its entities many times.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
  // The same tenfold growth with general entities: l9 stands for 3 billion bytes. The declarations
  // pass, and the expansion fails when the content uses l9, so no DOCTYPE line follows the
  // message.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "<!ELEMENT a ANY>]><a>&l9;</a>";
  r = read(laughs.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, KivString::printf("XML(line=0): entity expansion exceeds %d bytes\n",
                                          XML_MAX_ENTITY_READ + XML_ENTITY_READ_FACTOR * int(laughs.size()))
                            .c_str());
  std::string many = "<!DOCTYPE a [<!ENTITY e 'word'><!ELEMENT a ANY>]><a>";
  // 900000 bytes of references become 1200000 bytes of text. This must pass, to show that the
  // limit does not stop plain heavy use.
  for (int i = 0; i < 300000; ++i) many += "&e;";
  many += "</a>";
  r = read(many.c_str());
  EXPECT_TRUE(r.ok) << r.messages;

  // Start tags that are never closed. The depth limit has to be met before the missing end tags
  // are noticed; only the first message is compared.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  r = read(deep.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages.substr(0, r.messages.find('\n') + 1), "XML(line=0): nesting deeper than 1000\n");

  // 1001 parentheses around b, one more than the limit allows, so the nesting of a content model
  // is bounded as well as that of elements.
  std::string model = "<!DOCTYPE a [<!ELEMENT a " + std::string(1001, '(') + "b" + std::string(1001, ')') +
                      "><!ELEMENT b EMPTY>]><a><b/></a>";
  r = read(model.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages.substr(0, r.messages.find('\n') + 1), "XML(line=0): nesting deeper than 1000\n");

  // Each element requires the next one, yet the document itself is a single empty tag. The error
  // is reported with the DOCTYPE, so the depth reached by following one declaration to the next is
  // bounded too, though no declaration is deep by itself.
  std::string chain = "<!DOCTYPE e0 [";
  for (int i = 0; i < 1100; ++i)
    chain += "<!ELEMENT e" + std::to_string(i) + " (e" + std::to_string(i + 1) + ")>";
  chain += "]><e0/>";
  r = read(chain.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "XML(line=0): nesting deeper than 1000\nXML(line=0): DOCTYPE not found\n");
}

TEST_F(XmlTest, DtdFileBesideTheDocument) {
  // KIV_TEST_DATA must be set to the test data directory, because a string can not be built from
  // the null that getenv returns for an unset variable.
  std::string dir = std::string(std::getenv("KIV_TEST_DATA")) + "/valid/";
  XmlClassInstanceValue* doc = newDocument();
  // mem.xml need not exist: the text comes from memory, and the name serves to give the directory
  // in which book.dtd is looked for.
  EXPECT_TRUE(doc->readText("<!DOCTYPE book SYSTEM 'book.dtd'><book><chapter n='1'><heading>h</heading></chapter></book>",
                            KivString((dir + "mem.xml").c_str())));
  // heading is missing from the result as a name because text-only elements show as their text.
  EXPECT_EQ(std::string(doc->asString(nullptr, nullptr).c_str()), "{book={chapter=\"h\"}}");
  // Without a directory there is no second place to look.
  EXPECT_FALSE(doc->readText("<!DOCTYPE book SYSTEM 'book.dtd'><book/>", KivString("mem.xml")));
  EXPECT_EQ(messages(), "XML(line=0): can not open file 'book.dtd'\nXML(line=0): DOCTYPE not found\n");
  // Declared elements are matched even though the rest is lenient.
  EXPECT_FALSE(doc->readText("<!DOCTYPE book SYSTEM 'book.dtd'><book><x/></book>",
                             KivString((dir + "mem.xml").c_str())));
  // Holds the message of the last read alone, although the same document object reported two
  // others before.
  EXPECT_EQ(messages(), "XML(line=0): unexpected token 'x'\n");
  doc->release();
}

// An external DTD is read up to its bound, not to the end of a huge file.
TEST_F(XmlTest, LongDtdFileIsRefused) {
  // A writable array, since mkstemp replaces the six X characters with the name it chose.
  char path[] = "/tmp/kiv-xml-dtd-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Extends the file to one byte over the limit without writing data. The conversion to off_t
  // comes before the addition, so the sum is made in that type.
  ASSERT_EQ(ftruncate(fd, off_t(XML_MAX_DTD_FILE) + 1), 0);
  close(fd);
  // Built after mkstemp, when path holds the real file name.
  std::string text = std::string("<!DOCTYPE a SYSTEM '") + path + "'><a/>";
  XmlClassInstanceValue* doc = newDocument();
  EXPECT_FALSE(doc->readText(text.c_str(), KivString("mem.xml")));
  EXPECT_EQ(messages(), std::string("XML(line=0): DTD '") + path + "' exceeds " +
                            std::to_string(XML_MAX_DTD_FILE) + " bytes\nXML(line=0): DOCTYPE not found\n");
  doc->release();
  // mkstemp leaves the file in place, so the test removes it once the read is done.
  unlink(path);
}

// A document class carries its DTD; its documents are element texts.
TEST_F(XmlTest, DocumentClassesValidateAgainstTheirDtd) {
  auto* cls = new XmlClassValue("Catalog", documentClass(), false);
  // Keeps the class alive while documents of it are made and released; the release at the end of
  // the test gives this reference back.
  cls->incRef();
  // Bare declarations as in a DTD file, without a DOCTYPE around them. b comes before a, which
  // matters for the listing checked below.
  KivString text("<!ELEMENT b EMPTY>\n<!ELEMENT a (b+)>\n<!ATTLIST a n CDATA #IMPLIED>");
  char path[] = "/tmp/kiv-xml-dtd-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.c_str(), size_t(text.length())), ssize_t(text.length()));
  close(fd);
  {
    // The inner block ends the life of the input object before the file is removed.
    KivIn in(path, 1, false);
    KivString name;
    EXPECT_TRUE(cls->fromText(shell->interpreter, in, name, nullptr, false, RW_XML, false));
  }
  unlink(path);
  // The text has no DOCTYPE; the declarations held by cls allow n on a and ask for one or more b.
  Read r = read("<a n='1'><b/><b/></a>", cls);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.form, "{a={b=}{b=}}");
  r = read("<c/>", cls);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messages, "XML(line=0): unknown element 'c'\n");
  // The header that the writer puts in front reads back; a DOCTYPE of the
  // document's own does not.
  r = read("<?xml version='1.0'?>\n<a><b/></a>", cls);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.form, "{a={b=}}");
  r = read("<!DOCTYPE a><a><b/></a>", cls);
  EXPECT_FALSE(r.ok);
  // The name is empty because the reader expects an element here and '!' can not begin a name.
  EXPECT_EQ(r.messages, "XML(line=0): unknown element ''\n");

  cls->showing(false);
  std::string shown = output();
  // The listing has a before b, although the DTD declares b first.
  EXPECT_NE(shown.find("Elements:\n\ta\n\tb\n"), std::string::npos) << shown;

  // A failed DTD read leaves the class as it was.
  KivIn bad("/nonexistent/none.dtd", 1, false);
  KivString name;
  {
    char badPath[] = "/tmp/kiv-xml-dtd-XXXXXX";
    int bfd = mkstemp(badPath);
    ASSERT_GE(bfd, 0);
    // The parenthesis is left open, so the declaration is broken. The 15 below is the length of
    // this string and has to change with it.
    char const* wrong = "<!ELEMENT a (b>";
    ASSERT_EQ(write(bfd, wrong, 15), 15);
    close(bfd);
    KivIn in(badPath, 1, false);
    EXPECT_FALSE(cls->fromText(shell->interpreter, in, name, nullptr, false, RW_XML, false));
    unlink(badPath);
  }
  output();
  // Succeeds only if cls still has its earlier declarations, in which a takes one or more b.
  EXPECT_TRUE(read("<a><b/></a>", cls).ok);
  cls->release();
}

TEST_F(XmlTest, ModuleStartRegistersItsNames) {
  EXPECT_NE(shell->rootList->atObj("XmlNode", false), nullptr);
  EXPECT_NE(shell->rootList->atObj("XmlDocument", false), nullptr);
  std::string modules = shell->moduleNames.c_str();
  // Stops the test when the list is too short, since size() - 5 would otherwise wrap to a huge
  // position and substr would throw.
  ASSERT_GE(modules.size(), 5u);
  // Checks the end of the list, so the test needs this module to be the last one that was added.
  EXPECT_EQ(modules.substr(modules.size() - 5), "_XML_");
}
