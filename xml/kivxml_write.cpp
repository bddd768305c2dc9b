// The two outward forms of nodes: XML text in the xml write style and the
// compact text form. Nothing is escaped: texts are written as stored.
#include <cstring>

#include "arrays/collectionvalues.h"
#include "foundation/kivio.h"
#include "xml/kivxml.h"

namespace {

const char* const XML_HEADER = "<?xml version=\"1.0\"?>\n";

// Where the xml form goes: a stream or a text.
struct XmlSink {
  KivOut* out;
  KivString* text;
  void put(char const* s, int n) {
    if (out) out->write(s, n);
    else text->append(s, n);
  }
  void put(char const* s) { put(s, int(std::strlen(s))); }
  void put(KivString const& s) { put(s.c_str(), s.length()); }
  void indent(int depth) {
    for (int i = 0; i < depth; ++i) put("\t", 1);
  }
};

void startTag(XmlSink& sink, XmlNodeValue* node) {
  sink.put("<");
  sink.put(node->name);
  auto* list = dynamic_cast<CollectionValue*>(node->attlist);
  if (list && list->store->count) {
    sink.put(" ");
    for (int i = 0; i < list->store->count; ++i) {
      if (i) sink.put(" ");
      char const* key = list->store->KeyAt(i);
      sink.put(key ? key : "");
      sink.put("=\"");
      Value* item = list->store->getAt(i);
      if (item) sink.put(item->asString(nullptr, nullptr));
      sink.put("\"");
    }
  }
  sink.put(">");
}

void endTag(XmlSink& sink, XmlNodeValue* node) {
  sink.put("</");
  sink.put(node->name);
  sink.put(">\n");
}

// A text node that carries an element's name (an element read as text
// only) is written with its tags around its text on one line.
void writeNode(XmlSink& sink, XmlNodeValue* node, int depth) {
  bool element = node->kind == NodeElement;
  bool namedText = node->kind == NodeText && !node->name.empty();
  int n = node->childCount();
  sink.indent(depth);
  if (element) {
    startTag(sink, node);
    sink.put("\n");
  } else if (namedText) {
    startTag(sink, node);
    sink.put(node->text);
    if (n) sink.put("\n");
  } else {
    sink.put(node->text);
  }
  for (int i = 0; i < n; ++i)
    if (XmlNodeValue* c = node->child(i)) writeNode(sink, c, depth + 1);
  if (element || (namedText && n)) sink.indent(depth);
  if (element || namedText) endTag(sink, node);
}

}  // namespace

bool out_xml_node(KivOut& out, XmlNodeValue* node, int depth) {
  XmlSink sink{&out, nullptr};
  writeNode(sink, node, depth);
  return true;
}

KivString xmlText(XmlNodeValue* node) {
  KivString text("");
  XmlSink sink{nullptr, &text};
  sink.put(XML_HEADER);
  writeNode(sink, node, 0);
  return text;
}

bool out_node(KivString& text, XmlNodeValue* node, int depth) {
  bool element = node->kind == NodeElement;
  if (element) {
    text += "{";
    text += node->name;
    text += "=";
  } else {
    text += "\"";
    text += node->text;
    text += "\"";
  }
  for (int i = 0; i < node->childCount(); ++i)
    if (XmlNodeValue* c = node->child(i)) out_node(text, c, depth + 1);
  if (element) text += "}";
  return true;
}

KivString XmlNodeValue::asString(char const*, char const*) {
  KivString text("");
  out_node(text, this, 0);
  return text;
}

int XmlNodeValue::write(KivOut& out, char const*, char const*, char const*, bool, RWStyle style) {
  if (style == RW_XML) {
    out.write(XML_HEADER);
    out_xml_node(out, this, 0);
  } else {
    out.write(asString(nullptr, nullptr));
  }
  return 1;
}
