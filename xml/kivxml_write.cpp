// The two outward forms of nodes: XML text in the xml write style and the
// compact text form. The XML text reads back to the same nodes: texts and
// attribute values are escaped, and no white space is added inside an
// element whose content holds text.
#include <cstdio>
#include <cstring>

#include "arrays/collectionvalues.h"
#include "foundation/kivio.h"
#include "xml/kivxml.h"

void xmlEscape(KivString const& text, bool attribute, KivString& out) {
  char const* p = text.c_str();
  int n = text.length();
  int done = 0;
  for (int i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)p[i];
    char const* with = nullptr;
    char reference[8];
    switch (c) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '"': with = "&quot;"; break;
      case '\'': with = attribute ? "&apos;" : nullptr; break;
      case '\n':
      case '\t':
        if (!attribute) break;  // in a value a reader would make blanks of them
        [[fallthrough]];
      default:
        if (c < 0x20) {
          std::snprintf(reference, sizeof reference, "&#%d;", c);
          with = reference;
        }
        break;
    }
    if (!with) continue;
    out.append(p + done, i - done);
    out += with;
    done = i + 1;
  }
  out.append(p + done, n - done);
}

namespace {

// Every text of a tree is UTF-8 (the reader converts what it reads), so
// the header names no other encoding.
char const* const XML_HEADER = "<?xml version=\"1.0\"?>\n";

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
  void escaped(KivString const& s, bool attribute) {
    KivString e("");
    xmlEscape(s, attribute, e);
    put(e);
  }
};

// Elements are written with their tags: element nodes, and text nodes that
// carry an element's name (an element read as text only).
bool withTags(XmlNodeValue* node) {
  return node->kind == NodeElement || (node->kind == NodeText && !node->name.empty());
}

bool blank(KivString const& s) {
  for (int i = 0; i < s.length(); ++i)
    if (!std::strchr(" \t\n\r", s.c_str()[i])) return false;
  return s.length() > 0;
}

// How the children of an element are written: indented on lines of their
// own when they are all elements; else as they stand, and then runs of
// white space only among elements as references, since a reader drops
// white space between elements.
struct Content {
  bool inlined = false;
  bool keepBlanks = false;
};

Content contentOf(XmlNodeValue* node) {
  Content c;
  int n = node->childCount();
  bool ownText = node->kind == NodeText;
  bool elements = false, texts = ownText && node->text.length(), allBlank = !texts || blank(node->text);
  for (int i = 0; i < n; ++i) {
    XmlNodeValue* child = node->child(i);
    if (!child) continue;
    if (withTags(child)) {
      elements = true;
    } else if (child->text.length()) {
      texts = true;
      allBlank = allBlank && blank(child->text);
    }
  }
  c.inlined = n == 0 || ownText || !elements || texts;
  c.keepBlanks = elements && texts && allBlank;
  return c;
}

void writeBlankAsReferences(XmlSink& sink, KivString const& s) {
  char reference[8];
  for (int i = 0; i < s.length(); ++i) {
    std::snprintf(reference, sizeof reference, "&#%d;", (unsigned char)s.c_str()[i]);
    sink.put(reference);
  }
}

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
      if (item) sink.escaped(item->asString(nullptr, nullptr), true);
      sink.put("\"");
    }
  }
  sink.put(">");
}

// A node at a depth; `inlined` inside content written as it stands, where
// no indentation or line break may be added.
void writeNode(XmlSink& sink, XmlNodeValue* node, int depth, bool inlined, bool keepBlanks) {
  if (!inlined) sink.indent(depth);
  int n = node->childCount();
  if (!withTags(node)) {
    if (keepBlanks && blank(node->text))
      writeBlankAsReferences(sink, node->text);
    else
      sink.escaped(node->text, false);
    for (int i = 0; i < n; ++i)
      if (XmlNodeValue* c = node->child(i)) writeNode(sink, c, depth + 1, true, false);
    return;
  }
  startTag(sink, node);
  Content content = contentOf(node);
  if (node->kind == NodeText) {
    if (content.keepBlanks)
      writeBlankAsReferences(sink, node->text);
    else
      sink.escaped(node->text, false);
  }
  if (content.inlined) {
    for (int i = 0; i < n; ++i)
      if (XmlNodeValue* c = node->child(i)) writeNode(sink, c, depth + 1, true, content.keepBlanks);
  } else {
    sink.put("\n");
    for (int i = 0; i < n; ++i)
      if (XmlNodeValue* c = node->child(i)) writeNode(sink, c, depth + 1, false, false);
    sink.indent(depth);
  }
  sink.put("</");
  sink.put(node->name);
  sink.put(">");
  if (!inlined) sink.put("\n");
}

// What of a text an XML 1.0 document can not hold, or "": a control byte
// other than tab, line feed and carriage return (a NUL has no form at all,
// the others only references that XML 1.0 forbids), bytes that are no
// UTF-8 character, and the two characters U+FFFE and U+FFFF that XML
// leaves out.
KivString notXmlText(KivString const& s) {
  auto const* p = reinterpret_cast<unsigned char const*>(s.c_str());
  int n = s.length();
  for (int i = 0; i < n;) {
    unsigned c = p[i];
    if (c == 0) return KivString("a NUL byte");
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return KivString("a control byte");
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (more < 0 || i + more >= n) return KivString("bytes that are not UTF-8");
    unsigned code = c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return KivString("bytes that are not UTF-8");
      code = code << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates, past U+10FFFF.
    unsigned least = more == 2 ? 0x800 : more == 3 ? 0x10000 : 0x80;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return KivString("bytes that are not UTF-8");
    if (code == 0xFFFE || code == 0xFFFF)
      return KivString::printf("the character U+%04X, which XML can not carry", code);
    i += more + 1;
  }
  return KivString("");
}

// What under a node XML can not carry (notXmlText). Reports the first such
// place, naming its element, and gives false; true when the subtree can be
// written.
bool writableAsXml(XmlNodeValue* node, XmlNodeValue* element) {
  if (withTags(node)) element = node;
  KivString const shownOwner = shownName(element ? element->name : KivString(""));
  char const* owner = shownOwner.c_str();
  KivString why = notXmlText(node->name);
  if (!why.empty()) return kiv_wrer("can not write node '%s' as XML: its name holds %s\n", owner, why.c_str()), false;
  if (withTags(node)) {
    why = xmlNameFault(node->name);
    if (why.empty()) why = qualifiedNameFault(node->name);
    if (!why.empty())
      return kiv_wrer("can not write node '%s' as XML: the element name '%s' %s\n", owner,
                      shownName(node->name).c_str(), why.c_str()),
             false;
  }
  why = notXmlText(node->text);
  if (!why.empty()) return kiv_wrer("can not write node '%s' as XML: its text holds %s\n", owner, why.c_str()), false;
  if (auto* list = dynamic_cast<CollectionValue*>(node->attlist)) {
    for (int i = 0; i < list->store->count; ++i) {
      Value* item = list->store->getAt(i);
      char const* key = list->store->KeyAt(i);
      why = notXmlText(KivString(key ? key : ""));
      if (!why.empty())
        return kiv_wrer("can not write node '%s' as XML: an attribute name holds %s\n", owner, why.c_str()), false;
      why = xmlNameFault(KivString(key ? key : ""));
      if (why.empty()) why = qualifiedNameFault(KivString(key ? key : ""));
      if (!why.empty())
        return kiv_wrer("can not write node '%s' as XML: the attribute name '%s' %s\n", owner,
                        shownName(KivString(key ? key : "")).c_str(), why.c_str()),
               false;
      if (item) why = notXmlText(item->asString(nullptr, nullptr));
      if (!why.empty())
        return kiv_wrer("can not write node '%s' as XML: its attribute '%s' holds %s\n", owner, key ? key : "",
                        why.c_str()),
               false;
    }
  }
  for (int i = 0; i < node->childCount(); ++i)
    if (XmlNodeValue* c = node->child(i))
      if (!writableAsXml(c, element)) return false;
  return true;
}

}  // namespace

bool writableAsXml(Value* v) {
  if (auto* doc = dynamic_cast<XmlClassInstanceValue*>(v)) v = doc->root;
  auto* node = dynamic_cast<XmlNodeValue*>(v);
  return !node || writableAsXml(node, nullptr);
}

bool writeXml(KivOut& out, XmlNodeValue* node) {
  if (!writableAsXml(node, nullptr)) return false;
  out.write(XML_HEADER);
  out_xml_node(out, node, 0);
  return true;
}

bool out_xml_node(KivOut& out, XmlNodeValue* node, int depth) {
  XmlSink sink{&out, nullptr};
  writeNode(sink, node, depth, false, false);
  return true;
}

KivString xmlText(XmlNodeValue* node) {
  KivString text("");
  XmlSink sink{nullptr, &text};
  sink.put(XML_HEADER);
  writeNode(sink, node, 0, false, false);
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
    if (!writeXml(out, this)) return 0;
  } else {
    out.write(asString(nullptr, nullptr));
  }
  return 1;
}
