// Node values, their methods and the writer.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "arrays/collectionvalues.h"
#include "interpreter/interpreter.h"
#include "objects/functionvalues.h"
#include "values/intvalues.h"
#include "arrays/stringvalues.h"
#include "xml_fixture.h"

namespace {

// Passes the length along, so a zero byte inside the text does not cut it short.
std::string str(KivString const& s) { return std::string(s.c_str(), size_t(s.length())); }

std::string fileText(std::string const& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Keeps one document at a time and hands out nodes of its tree. Nodes obtained from load are
// borrowed: use them only until the next load or the teardown, unless the test takes a reference
// of its own.
class XmlNodeTest : public XmlTest {
 protected:
  // The fixture's own reference, null until the first load. Tests may replace the document but
  // must release the old one first.
  XmlClassInstanceValue* doc = nullptr;

  void TearDown() override {
    // Goes before the base teardown, so the document is released while the rest of the fixture
    // still stands.
    releaseValue(doc);
    XmlTest::TearDown();
  }

  XmlNodeValue* load(char const* text) {
    releaseValue(doc);
    doc = newDocument();
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(doc->readText(text, KivString("mem.xml"))) << text;
    return doc->root;
  }

  // Runs a method handler on a node with held arguments.
  Value* call(BuildFunction handler, XmlNodeValue* node, std::vector<Value*> args) {
    // Handlers take their object from the interpreter's object stack, so the node is pushed with a
    // reference that is released after the pop. Arguments are held during the call, which also
    // frees values created in the argument list once they are released. The caller owns the
    // result; null means that the handler refused.
    Interpreter* in = shell->interpreter;
    in->objectStack->push(node->incRef());
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), in);
    // Held before the arguments are released, because the result might be one of them or depend on
    // one.
    if (r) r->incRef();
    for (Value* a : args) a->release();
    in->objectStack->pop();
    node->release();
    return r;
  }
};

// The writer: header, one tab per level among elements, nothing added
// inside an element whose content holds text, elements never in the empty
// form, texts and attribute values escaped.
TEST_F(XmlNodeTest, WritesTheXmlStyle) {
  // The element a contains only an element, so b gets its own line and a tab; b contains text, so
  // nothing is added around Hi.
  XmlNodeValue* a = load("<a x='1'><b>Hi</b></a>");
  EXPECT_EQ(str(xmlText(a)), "<?xml version=\"1.0\"?>\n<a x=\"1\">\n\t<b>Hi</b>\n</a>\n");
  a = load("<!DOCTYPE a [<!ELEMENT a (t, e)><!ELEMENT t (#PCDATA)><!ELEMENT e EMPTY>"
           "<!ATTLIST t q CDATA #IMPLIED>]><a><t q='say \"hi\" &lt;'> x </t><e/></a>");
  // Values are written between double quotes, whichever quotes the source used, so the inner ones
  // become &quot;. The blanks around x survive, and e is written with a start and an end tag.
  EXPECT_EQ(str(xmlText(a)),
            "<?xml version=\"1.0\"?>\n<a>\n\t<t q=\"say &quot;hi&quot; &lt;\"> x </t>\n\t<e></e>\n</a>\n");
  // The plain text form has no header and does not show the attribute q.
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a=\" x \"{e=}}");
  // A node without name or content still gives the header as XML, and a pair of quotes as plain
  // text.
  auto* fresh = static_cast<XmlNodeValue*>(XmlNodeClass->makeInstance(shell->interpreter, 0, RW_DEFAULT));
  fresh->incRef();
  EXPECT_EQ(str(xmlText(fresh)), "<?xml version=\"1.0\"?>\n");
  EXPECT_EQ(str(fresh->asString(nullptr, nullptr)), "\"\"");
  fresh->release();
}

TEST_F(XmlNodeTest, WriteUsesTheStyle) {
  XmlNodeValue* a = load("<a><b/>t</a>");
  std::string written;
  {
    char path[] = "/tmp/kiv-xml-write-XXXXXX";
    // mkstemp fills in the X's in place, which is why the path is a writable array. Only the name
    // is needed, since KivOut opens the file itself.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
      // The inner scope ends the stream before the file is read back. Both styles go to the same
      // file in turn: the XML ends with a newline, the text form directly follows it and adds
      // none.
      KivOut out(path, 1);
      doc->write(out, "", nullptr, nullptr, false, RW_XML);
      doc->write(out, "", nullptr, nullptr, false, RW_TEXT);
      out.flush();
    }
    written = fileText(path);
    unlink(path);
  }
  EXPECT_EQ(written, "<?xml version=\"1.0\"?>\n<a><b></b>t</a>\n{a={b=}\"t\"}");
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}\"t\"}");
  // A document into which nothing was read has an empty text form and size 0.
  auto* empty = newDocument();
  EXPECT_EQ(str(empty->asString(nullptr, nullptr)), "");
  EXPECT_EQ(empty->size(0, -1), 0);
  empty->release();
}

namespace {

// Two trees are equal: kinds, names, texts, attributes and children.
std::string difference(XmlNodeValue* a, XmlNodeValue* b, std::string const& path) {
  // Walks both trees depth first and returns the first difference with its path, such as /a/b, or
  // an empty string when they agree. The numbers of children are compared before the loop, so
  // child(i) exists on both sides.
  std::string here = path + "/" + str(a->name);
  if (a->kind != b->kind) return here + ": kind " + std::to_string(a->kind) + " vs " + std::to_string(b->kind);
  if (str(a->name) != str(b->name)) return here + ": name " + str(b->name);
  if (str(a->text) != str(b->text)) return here + ": text [" + str(a->text) + "] vs [" + str(b->text) + "]";
  std::string attributes[2];
  XmlNodeValue* both[2] = {a, b};
  // Attribute lists are compared by their text form; a node without a list counts as an empty
  // text.
  for (int i = 0; i < 2; ++i)
    if (both[i]->attlist) attributes[i] = str(both[i]->attlist->asString(nullptr, nullptr));
  if (attributes[0] != attributes[1]) return here + ": attributes " + attributes[0] + " vs " + attributes[1];
  if (a->childCount() != b->childCount())
    return here + ": " + std::to_string(a->childCount()) + " vs " + std::to_string(b->childCount()) + " children";
  for (int i = 0; i < a->childCount(); ++i) {
    std::string d = difference(a->child(i), b->child(i), here);
    if (!d.empty()) return d;
  }
  return "";
}

// xmllint's verdict on a text, "" when it is well-formed.
std::string xmllint(KivString const& text) {
  char path[] = "/tmp/kiv-xml-lint-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "no temporary file";
  // A short write must not pass for a document, so it skips xmllint and yields -1 below.
  bool written = write(fd, text.c_str(), size_t(text.length())) == ssize_t(text.length());
  close(fd);
  std::string command = std::string("xmllint --nonet --noout ") + path + " 2>&1";
  // Only exit status 0 counts as acceptance. A machine without xmllint therefore fails the tests,
  // because the shell then returns a non-zero status.
  int rc = written ? std::system(command.c_str()) : -1;
  unlink(path);
  return rc == 0 ? "" : "xmllint refuses it";
}

}  // namespace

// A document written and read back gives equal nodes, and what is written
// is XML: texts and values with the characters XML reserves, CDATA, text
// beside elements, white space.
TEST_F(XmlNodeTest, WrittenDocumentsReadBackEqual) {
  char const* const documents[] = {
      "<a x='1'><b>Hi</b></a>",
      "<a q='say \"hi\" &lt; &amp; it&apos;s' t='tab&#9;line&#10;end'>&lt;x&gt; &amp; \"y\" 'z'</a>",
      "<a><![CDATA[if (a < b && c > d) \"q\"]]></a>",
      "<p>one <b>bold</b> and <i>italic</i> text\n</p>",
      "<p>\n\t<n>a</n>tail<m/>\n</p>",
      "<p>  <n> </n>\n\t<m>\n</m>  </p>",
      "<r><s>\r\n</s><t>&#1;</t><u>caf\xc3\xa9 &#x20AC;</u><v></v></r>",
      "<a>x<!-- note --> y</a>",
  };
  for (char const* text : documents) {
    XmlNodeValue* first = load(text);
    KivString written = xmlText(first);
    // A second document beside the fixture's, because load would release the one that first points
    // into.
    XmlClassInstanceValue* again = newDocument();
    EXPECT_TRUE(again->readText(written.c_str(), KivString("mem.xml"))) << written.c_str() << messages();
    EXPECT_EQ(difference(first, again->root, ""), "") << text << "\n" << written.c_str();
    // XML 1.0 does not allow the character 1 even as a reference, so xmllint would refuse this
    // document. The project's own reader takes it, and its round trip is still checked above.
    if (!std::strstr(text, "&#1;")) {
      EXPECT_EQ(xmllint(written), "") << written.c_str();
    }
    again->release();
  }
}

// Texts that a script sets are escaped too; white space that stands
// alone beside elements is written so that it reads back.
TEST_F(XmlNodeTest, TextsSetByScriptsStayXml) {
  XmlNodeValue* a = load("<a k='v'><b>t</b><c/></a>");
  // The first child of a is b, and the first child of b is its text node; the new text is set
  // there unescaped.
  a->child(0)->child(0)->text = KivString("Tom & \"Jerry\" <3");
  a->addAttribute(KivString("q"), KivString("x<y & 'z'"));
  // newInstance supplies a node of the same class, which becomes a text node only through the kind
  // set next.
  auto* blank = static_cast<XmlNodeValue*>(a->newInstance(KivString("")));
  blank->kind = NodeText;
  blank->text = KivString(" \n");
  a->addChild(blank);
  KivString written = xmlText(a);
  // The blank and the newline come out as &#32; and &#10;, since bare white space between tags
  // could be taken for layout and dropped on reading. As a now holds text, no line breaks or tabs
  // are added inside it.
  EXPECT_EQ(str(written),
            "<?xml version=\"1.0\"?>\n<a k=\"v\" q=\"x&lt;y &amp; &apos;z&apos;\"><b>Tom &amp; &quot;Jerry&quot; &lt;3</b>"
            "<c></c>&#32;&#10;</a>\n");
  EXPECT_EQ(xmllint(written), "");
  XmlClassInstanceValue* again = newDocument();
  EXPECT_TRUE(again->readText(written.c_str(), KivString("mem.xml")));
  EXPECT_EQ(difference(a, again->root, ""), "");
  again->release();
}

// What the writer writes of every valid fixture is well-formed XML.
TEST_F(XmlNodeTest, XmllintAcceptsWhatIsWritten) {
  // KIV_TEST_DATA has to be set for this test; there is no default directory here.
  std::string dir = std::string(std::getenv("KIV_TEST_DATA")) + "/valid/";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int checked = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The length test comes first because size() - 4 is unsigned and would wrap around for shorter
    // names such as "." and "..".
    if (name.size() < 4 || name.substr(name.size() - 4) != ".xml") continue;
    XmlNodeValue* root = nullptr;
    releaseValue(doc);
    // Read here and not through load, so that the document gets the file's own path instead of
    // mem.xml.
    doc = newDocument();
    ASSERT_TRUE(doc->readText(fileText(dir + name).c_str(), KivString((dir + name).c_str()))) << name;
    root = doc->root;
    char path[] = "/tmp/kiv-xml-lint-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    KivString text = xmlText(root);
    ASSERT_EQ(write(fd, text.c_str(), size_t(text.length())), ssize_t(text.length()));
    close(fd);
    std::string command = std::string("xmllint --nonet --noout ") + path + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << name << "\n" << text.c_str();
    unlink(path);
    ++checked;
  }
  closedir(d);
  // A directory with no or few fixtures would otherwise let the test pass almost unchecked.
  EXPECT_GE(checked, 4);
}

TEST_F(XmlNodeTest, InsertAndDelete) {
  XmlClassInstanceValue* keep = newDocument();
  ASSERT_TRUE(keep->readText("<n><m>t</m></n>", KivString("mem.xml")));
  XmlNodeValue* n = keep->root;
  XmlNodeValue* a = load("<a><b/><c/><d/></a>");
  Value* one = new IntValue(1);
  // The index names the child after which the node goes: with 1 it lands between b and c.
  releaseValue(call(fXmlNodeInsert, a, {n, one}));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}{n={m=\"t\"}}{c=}{d=}}");
  // Inserting copies the node. Changing n afterwards shows in n itself but not in the tree that
  // received it.
  n->setStringValue(KivString("changed"));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}{n={m=\"t\"}}{c=}{d=}}");
  EXPECT_EQ(str(n->asString(nullptr, nullptr)), "{n={m=\"changed\"}}");
  // Without an index the node goes to the end, this time with the changed text, which makes five
  // children.
  releaseValue(call(fXmlNodeInsert, a, {n}));
  EXPECT_EQ(a->childCount(), 5);
  EXPECT_EQ(str(a->child(4)->asString(nullptr, nullptr)), "{n={m=\"changed\"}}");
  output();
  // The two values just outside the valid range 1 to 5.
  for (int bad : {0, 6}) {
    Value* r = call(fXmlNodeDelete, a, {new IntValue(bad)});
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(output().find("index " + std::to_string(bad) + " out of range [1:5]"), std::string::npos);
  }
  // Deletion counts from 1, so 2 removes the first inserted copy and the later one stays at the
  // end.
  releaseValue(call(fXmlNodeDelete, a, {new IntValue(2)}));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}{c=}{d=}{n={m=\"changed\"}}}");
  // Only nodes can be inserted; a string gives null.
  EXPECT_EQ(call(fXmlNodeInsert, a, {new StringValue("x")}), nullptr);
  keep->release();
}

TEST_F(XmlNodeTest, IndexingAndSetting) {
  XmlNodeValue* a = load("<a><b>1</b><c/><b>2</b><attlist/></a>");
  // With two children named b the first one is returned, with a reference that the caller has to
  // release.
  Value* first = a->at("b");
  EXPECT_EQ(first, a->child(0));
  first->release();
  // An unknown name gives a value of type '0', not a null pointer, whereas an index past the last
  // child gives null.
  Value* missing = a->at("zz");
  EXPECT_EQ(missing->type, '0');
  missing->release();
  EXPECT_EQ(a->at(5, nullptr), nullptr);
  Value* name = new StringValue("attlist");
  name->incRef();
  Value* list = a->At(name, nullptr);
  EXPECT_EQ(list->type, 'c');  // the attribute list, not the child of that name
  list->release();
  name->release();
  // Replacing a child needs a node.
  Value* text = new StringValue("x");
  text->incRef();
  EXPECT_EQ(a->set_at(1, text), 0);
  text->release();
  XmlNodeValue* c = a->child(1);
  // set_at counts from 1 and child() from 0: position 3 is the second b, which is replaced by the
  // c taken from child(1). The return value is 1 for success and 0 for a refusal.
  EXPECT_EQ(a->set_at(3, c), 1);
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=\"1\"}{c=}{c=}{attlist=}}");
  output();
  EXPECT_EQ(a->set_at(9, c), 0);
  EXPECT_NE(output().find("index 9 out of range [1:4]"), std::string::npos);
  // A child cannot be replaced by name, even when the name exists and the value is a node.
  EXPECT_EQ(a->set_at("b", c), 0);
}

TEST_F(XmlNodeTest, LoopsOverOneNodeAreBounded) {
  XmlNodeValue* a = load("<a><b/><c/></a>");
  // Every getFirstItem opens a further loop on the node, and none is closed here, so the limit is
  // reached exactly.
  for (int i = 0; i < XML_MAX_NODE_LOOPS; ++i) {
    Value* v = a->getFirstItem(nullptr);
    ASSERT_NE(v, nullptr);
    v->release();
  }
  output();
  EXPECT_EQ(a->getFirstItem(nullptr), nullptr);
  EXPECT_NE(output().find("too many nested loops over one node"), std::string::npos);
  // The refused loop leaves the innermost open one as it was: that one had given child 0, so child
  // 1 comes next, and then null.
  Value* next = a->getNextItem(nullptr);
  EXPECT_EQ(next, a->child(1));
  next->release();
  EXPECT_EQ(a->getCurrentIndex(), 1);
  EXPECT_EQ(a->getNextItem(nullptr), nullptr);
  // One upLevel for each loop opened above; afterwards a new loop can start again at the first
  // child.
  for (int i = 0; i < XML_MAX_NODE_LOOPS; ++i) a->upLevel();
  EXPECT_EQ(a->getCurrentIndex(), 0);
  Value* again = a->getFirstItem(nullptr);
  EXPECT_EQ(again, a->child(0));
  again->release();
  a->upLevel();
}

TEST_F(XmlNodeTest, UnboundSetters) {
  XmlNodeValue* a = load("<a><b><c>old</c></b></a>");
  // Setting the text of a does not replace its children: the new text ends up in c, two levels
  // down, and b and c remain.
  releaseValue(call(fXmlNodeSetText, a, {new StringValue("new")}));
  releaseValue(call(fXmlNodeSetName, a, {new StringValue("z")}));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{z={b={c=\"new\"}}}");
}

// An element name that namespace-aware readers refuse is refused before
// anything is written; one prefix and one local name are written.
TEST_F(XmlNodeTest, ElementNamesAreCheckedBeforeWriting) {
  struct Case {
    char const* name;
    char const* fault;  // null: written
  } const cases[] = {
      {":a", "begins with ':'"},        {"a:b:c", "holds more than one ':'"}, {"a::b", "holds more than one ':'"},
      {"a:", "ends with ':'"},          {"", "is empty"},                      {"a\tb", "holds the byte 0x09"},
      {"p:x", nullptr},                 {"x.y-z", nullptr},
  };
  for (Case const& c : cases) {
    XmlNodeValue* a = load("<a><b x='1'/></a>");
    // The name is put on a child while the whole document is checked, so the check has to look
    // below the root.
    releaseValue(call(fXmlNodeSetName, a->child(0), {new StringValue(c.name)}));
    // Drops whatever the setter printed, so that said holds only the words of the check.
    output();
    EXPECT_EQ(writableAsXml(doc), c.fault == nullptr) << c.name;
    std::string said = output();
    if (c.fault) {
      // The message is expected to show the name as shownName gives it, which matters for the case
      // with a tab inside.
      EXPECT_NE(said.find(std::string("the element name '") + str(shownName(KivString(c.name))) + "' " + c.fault),
                std::string::npos)
          << c.name << ": " << said;
    }
  }
}

// Script classes derived from the two classes make their kind of values.
TEST_F(XmlNodeTest, SubclassesMakeNodesAndDocuments) {
  UserClassValue* docs = documentClass()->make_new_subclass("MyDoc", shell->classes);
  docs->incRef();
  // The cast shows that the document class made a class of its own kind and not a plain script
  // class.
  auto* sub = dynamic_cast<XmlClassValue*>(docs);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->parent, documentClass());
  EXPECT_EQ(sub->elements, nullptr);
  // Reading through the subclass must work as with the class itself.
  Read r = read("<a><b/></a>", sub);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.form, "{a={b=}}");
  UserClassValue* nodes = XmlNodeClass->make_new_subclass("MyNode", shell->classes);
  nodes->incRef();
  Value* n = nodes->makeInstance(shell->interpreter, 0, RW_DEFAULT);
  ASSERT_NE(asXmlNode(n), nullptr);
  // makeInstance returns a value that nobody holds yet; taking and dropping a reference frees it,
  // before its class is released.
  n->incRef();
  n->release();
  nodes->release();
  docs->release();
}
