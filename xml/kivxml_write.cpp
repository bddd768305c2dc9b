// The two outward forms of nodes: XML text in the xml write style and the
// compact text form. The XML text reads back to the same nodes: texts and
// attribute values are escaped, and no white space is added inside an
// element whose content holds text.
#include <cstdio>
#include <cstring>
#include <strings.h>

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

// A document without an encoding of its own is written in UTF-8.
bool isUtf8(KivString const& encoding) {
  return encoding.empty() || strcasecmp(encoding.c_str(), "UTF-8") == 0 || strcasecmp(encoding.c_str(), "UTF8") == 0;
}

// The header line; it names an encoding other than UTF-8.
KivString xmlHeader(KivString const& encoding) {
  if (isUtf8(encoding)) return KivString("<?xml version=\"1.0\"?>\n");
  return KivString("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n";
}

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

// What of a text an XML 1.0 document can not hold, or null: a control byte
// other than tab, line feed and carriage return (a NUL has no form at all,
// the others only references that XML 1.0 forbids), or, in UTF-8, bytes
// that are no UTF-8 character. Another encoding keeps the bytes as they
// were read.
char const* notXmlText(KivString const& s, bool utf8) {
  auto const* p = reinterpret_cast<unsigned char const*>(s.c_str());
  int n = s.length();
  for (int i = 0; i < n;) {
    unsigned c = p[i];
    if (c == 0) return "a NUL byte";
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "a control byte";
    if (c < 0x80 || !utf8) {
      ++i;
      continue;
    }
    int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (more < 0 || i + more >= n) return "bytes that are not UTF-8";
    unsigned code = c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return "bytes that are not UTF-8";
      code = code << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates, past U+10FFFF, and U+FFFE and U+FFFF.
    unsigned least = more == 2 ? 0x800 : more == 3 ? 0x10000 : 0x80;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code == 0xFFFE || code == 0xFFFF)
      return "bytes that are not UTF-8";
    i += more + 1;
  }
  return nullptr;
}

// What under a node XML can not carry (notXmlText). Reports the first such
// place, naming its element, and gives false; true when the subtree can be
// written.
bool writableAsXml(XmlNodeValue* node, XmlNodeValue* element, bool utf8) {
  if (withTags(node)) element = node;
  char const* owner = element ? element->name.c_str() : "";
  if (char const* why = notXmlText(node->name, utf8))
    return kiv_wrer("can not write node '%s' as XML: its name holds %s\n", owner, why), false;
  if (char const* why = notXmlText(node->text, utf8))
    return kiv_wrer("can not write node '%s' as XML: its text holds %s\n", owner, why), false;
  if (auto* list = dynamic_cast<CollectionValue*>(node->attlist)) {
    for (int i = 0; i < list->store->count; ++i) {
      Value* item = list->store->getAt(i);
      char const* key = list->store->KeyAt(i);
      char const* why = notXmlText(KivString(key ? key : ""), utf8);
      if (why)
        return kiv_wrer("can not write node '%s' as XML: an attribute name holds %s\n", owner, why), false;
      if (item && (why = notXmlText(item->asString(nullptr, nullptr), utf8)))
        return kiv_wrer("can not write node '%s' as XML: its attribute '%s' holds %s\n", owner, key ? key : "",
                        why),
               false;
    }
  }
  for (int i = 0; i < node->childCount(); ++i)
    if (XmlNodeValue* c = node->child(i))
      if (!writableAsXml(c, element, utf8)) return false;
  return true;
}

}  // namespace

bool writableAsXml(Value* v) {
  bool utf8 = true;
  if (auto* doc = dynamic_cast<XmlClassInstanceValue*>(v)) {
    v = doc->root;
    utf8 = isUtf8(doc->encoding);
  }
  auto* node = dynamic_cast<XmlNodeValue*>(v);
  return !node || writableAsXml(node, nullptr, utf8);
}

bool writeXml(KivOut& out, XmlNodeValue* node, KivString const& encoding) {
  if (!writableAsXml(node, nullptr, isUtf8(encoding))) return false;
  out.write(xmlHeader(encoding));
  out_xml_node(out, node, 0);
  return true;
}

bool out_xml_node(KivOut& out, XmlNodeValue* node, int depth) {
  XmlSink sink{&out, nullptr};
  writeNode(sink, node, depth, false, false);
  return true;
}

KivString xmlText(XmlNodeValue* node, KivString const& encoding) {
  KivString text("");
  XmlSink sink{nullptr, &text};
  sink.put(xmlHeader(encoding));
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
    if (!writeXml(out, this, KivString(""))) return 0;
  } else {
    out.write(asString(nullptr, nullptr));
  }
  return 1;
}
