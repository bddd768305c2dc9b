// Node values, their methods and the writer.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "arrays/collectionvalues.h"
#include "interpreter/interpreter.h"
#include "objects/functionvalues.h"
#include "values/intvalues.h"
#include "values/stringvalues.h"
#include "xml_fixture.h"

namespace {

std::string str(KivString const& s) { return std::string(s.c_str(), size_t(s.length())); }

std::string fileText(std::string const& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class XmlNodeTest : public XmlTest {
 protected:
  XmlClassInstanceValue* doc = nullptr;

  void TearDown() override {
    releaseValue(doc);
    XmlTest::TearDown();
  }

  XmlNodeValue* load(char const* text) {
    releaseValue(doc);
    doc = newDocument();
    EXPECT_TRUE(doc->readText(text, KivString("mem.xml"))) << text;
    return doc->root;
  }

  // Runs a method handler on a node with held arguments.
  Value* call(BuildFunction handler, XmlNodeValue* node, std::vector<Value*> args) {
    Interpreter* in = shell->interpreter;
    in->objectStack->push(node->incRef());
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), in);
    if (r) r->incRef();
    for (Value* a : args) a->release();
    in->objectStack->pop();
    node->release();
    return r;
  }
};

// The example of the writer: header, one tab per level, text without a
// line break, elements never in the empty form.
TEST_F(XmlNodeTest, WritesTheXmlStyle) {
  XmlNodeValue* a = load("<a x='1'><b>Hi</b></a>");
  EXPECT_EQ(str(xmlText(a)), "<?xml version=\"1.0\"?>\n<a x=\"1\">\n\t<b>\n\t\tHi\t</b>\n</a>\n");
  a = load("<!DOCTYPE a [<!ELEMENT a (t, e)><!ELEMENT t (#PCDATA)><!ELEMENT e EMPTY>"
           "<!ATTLIST t q CDATA #IMPLIED>]><a><t q='say \"hi\" &lt;'> x </t><e/></a>");
  EXPECT_EQ(str(xmlText(a)),
            "<?xml version=\"1.0\"?>\n<a>\n\t<t q=\"say \"hi\" &lt;\"> x </t>\n\t<e>\n\t</e>\n</a>\n");
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a=\" x \"{e=}}");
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
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
      KivOut out(path, 1);
      doc->write(out, "", nullptr, nullptr, false, RW_XML);
      doc->write(out, "", nullptr, nullptr, false, RW_TEXT);
      out.flush();
    }
    written = fileText(path);
    unlink(path);
  }
  EXPECT_EQ(written, "<?xml version=\"1.0\"?>\n<a>\n\t<b>\n\t</b>\n</a>\n{a={b=}}");
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}}");
  auto* empty = newDocument();
  EXPECT_EQ(str(empty->asString(nullptr, nullptr)), "");
  EXPECT_EQ(empty->size(0, -1), 0);
  empty->release();
}

// What the writer writes of every valid fixture is well-formed XML.
TEST_F(XmlNodeTest, XmllintAcceptsWhatIsWritten) {
  std::string dir = std::string(std::getenv("KIV_TEST_DATA")) + "/valid/";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int checked = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".xml") continue;
    XmlNodeValue* root = nullptr;
    releaseValue(doc);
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
  EXPECT_GE(checked, 4);
}

TEST_F(XmlNodeTest, InsertAndDelete) {
  XmlClassInstanceValue* keep = newDocument();
  ASSERT_TRUE(keep->readText("<n><m>t</m></n>", KivString("mem.xml")));
  XmlNodeValue* n = keep->root;
  XmlNodeValue* a = load("<a><b/><c/><d/></a>");
  Value* one = new IntValue(1);
  releaseValue(call(fXmlNodeInsert, a, {n, one}));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}{n={m=\"t\"}}{c=}{d=}}");
  n->setStringValue(KivString("changed"));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}{n={m=\"t\"}}{c=}{d=}}");
  EXPECT_EQ(str(n->asString(nullptr, nullptr)), "{n={m=\"changed\"}}");
  releaseValue(call(fXmlNodeInsert, a, {n}));
  EXPECT_EQ(a->childCount(), 5);
  EXPECT_EQ(str(a->child(4)->asString(nullptr, nullptr)), "{n={m=\"changed\"}}");
  output();
  for (int bad : {0, 6}) {
    Value* r = call(fXmlNodeDelete, a, {new IntValue(bad)});
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(output().find("index " + std::to_string(bad) + " out of range [1:5]"), std::string::npos);
  }
  releaseValue(call(fXmlNodeDelete, a, {new IntValue(2)}));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=}{c=}{d=}{n={m=\"changed\"}}}");
  EXPECT_EQ(call(fXmlNodeInsert, a, {new StringValue("x")}), nullptr);
  keep->release();
}

TEST_F(XmlNodeTest, IndexingAndSetting) {
  XmlNodeValue* a = load("<a><b>1</b><c/><b>2</b><attlist/></a>");
  Value* first = a->at("b");
  EXPECT_EQ(first, a->child(0));
  first->release();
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
  EXPECT_EQ(a->set_at(3, c), 1);
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{a={b=\"1\"}{c=}{c=}{attlist=}}");
  output();
  EXPECT_EQ(a->set_at(9, c), 0);
  EXPECT_NE(output().find("index 9 out of range [1:4]"), std::string::npos);
  EXPECT_EQ(a->set_at("b", c), 0);
}

TEST_F(XmlNodeTest, LoopsOverOneNodeAreBounded) {
  XmlNodeValue* a = load("<a><b/><c/></a>");
  for (int i = 0; i < XML_MAX_NODE_LOOPS; ++i) {
    Value* v = a->getFirstItem(nullptr);
    ASSERT_NE(v, nullptr);
    v->release();
  }
  output();
  EXPECT_EQ(a->getFirstItem(nullptr), nullptr);
  EXPECT_NE(output().find("too many nested loops over one node"), std::string::npos);
  Value* next = a->getNextItem(nullptr);
  EXPECT_EQ(next, a->child(1));
  next->release();
  EXPECT_EQ(a->getCurrentIndex(), 1);
  EXPECT_EQ(a->getNextItem(nullptr), nullptr);
  for (int i = 0; i < XML_MAX_NODE_LOOPS; ++i) a->upLevel();
  EXPECT_EQ(a->getCurrentIndex(), 0);
  Value* again = a->getFirstItem(nullptr);
  EXPECT_EQ(again, a->child(0));
  again->release();
  a->upLevel();
}

TEST_F(XmlNodeTest, UnboundSetters) {
  XmlNodeValue* a = load("<a><b><c>old</c></b></a>");
  releaseValue(call(fXmlNodeSetText, a, {new StringValue("new")}));
  releaseValue(call(fXmlNodeSetName, a, {new StringValue("z")}));
  EXPECT_EQ(str(a->asString(nullptr, nullptr)), "{z={b={c=\"new\"}}}");
}
