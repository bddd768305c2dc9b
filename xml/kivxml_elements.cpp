// Reading elements: start and end tags, attributes, text, and matching the
// children against the content model with look-ahead and backtracking.
#include <cstring>

#include "xml/kivxml.h"

namespace {

// Counts one level of recursion for as long as it lives.
struct Level {
  int& depth;
  explicit Level(int& d) : depth(d) { ++depth; }
  ~Level() { --depth; }
};

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

}  // namespace

bool KXMLParser::parse_xml_elements(KXMLNode* node) {
  for (;;) {
    if (!parse_xml_element(node, nullptr)) return false;
    if (kind == LexEnd) return true;
  }
}

bool KXMLParser::parse_xml_element(KXMLNode* node, KXMLElement* expected) {
  if (elementDepth >= XML_MAX_NESTING) return report("nesting deeper than %d\n", XML_MAX_NESTING);
  Level level(elementDepth);
  KXMLElement* record = nullptr;
  if (!open_tag_name(record, expected)) return false;
  bool isRoot = node->kind == NodeRoot;
  KXMLNode* own = isRoot ? node : node->newInstance(record->name);
  auto drop = [&] {
    if (!isRoot) own->discard();
    return false;
  };
  getLexem();
  bool empty = false;
  if (!parse_attlist(record, empty, own)) {
    failed = true;
    return drop();
  }
  if (!isDelim('>')) return drop();
  getLexem();
  own->kind = NodeElement;
  if (isRoot) own->name = record->name;
  if (empty) {
    if (!isRoot) node->addChild(own);
    return true;
  }
  if (!parse_xml_element_body(own, record, record)) return drop();
  if (!isRoot) node->addChild(own);
  return close_tag(record);
}

// The first half of a start tag: '<', the name and its record.
bool KXMLParser::open_tag_name(KXMLElement*& record, KXMLElement* expected) {
  if (!isDelim('<')) return false;
  getLexem();
  KivString name = lexemeText;  // a delimiter leaves the text before it
  record = get_element(name.c_str());
  if (!record && declarationsOptional) record = get_add_element(name.c_str(), EtAny);
  if (!record) {
    failed = true;
    return report("unknown element '%s'\n", name.c_str());
  }
  return !expected || record->name == expected->name;
}

bool KXMLParser::parse_attlist(KXMLElement* element, bool& empty, KXMLNode* node) {
  empty = false;
  bool declared = element->attlist && !element->attlist->empty();
  if (!declarationsOptional && !declared) {
    if (isDelim('/') && element->mayBeEmpty()) {
      getLexem();
      empty = true;
    }
    return true;
  }
  while (kind != LexEnd && !isDelim('>')) {
    if (isDelim('/') && element->mayBeEmpty()) {
      getLexem();
      empty = true;
      break;
    }
    KivString name = AsString();
    getLexem();
    std::string key(name.c_str(), size_t(name.length()));
    bool known = element->attlist && element->attlist->count(key);
    if (!known) {
      if (!declarationsOptional)
        return report("element '%s' has not attribute '%s'\n", element->name.c_str(), name.c_str());
      if (!element->attlist) element->attlist = std::make_unique<XMLAttlist>();
      element->attlist->emplace(key, XmlAttDecl{AttCdata, AttGiven, name});
    }
    if (!isDelim('=')) return report("'%c' expected\n", '=');
    getLexem();
    KivString value = AsString();
    getLexem();
    node->addAttribute(name, value);
  }
  if (element->attlist) {
    for (auto& entry : *element->attlist) {
      XmlAttDecl const& d = entry.second;
      if (d.defaultKind == AttRequired && !node->hasAttribute(d.name))
        return report("#REQUIRED attribute '%s' of element '%s' is missing\n", d.name.c_str(),
                      element->name.c_str());
    }
  }
  return true;
}

bool KXMLParser::close_tag(KXMLElement* element) {
  if (!isDelim('<')) return report("'%c' expected\n", '<');
  getLexem();
  if (!isDelim('/')) return report("'%c' expected\n", '/');
  getLexem();
  KivString name = AsString();
  if (name != element->name)
    return report("close tag name mismatch ['%s' vs '%s']\n", name.c_str(), element->name.c_str());
  getLexem();
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  return true;
}

bool KXMLParser::parse_xml_element_body(KXMLNode* node, KXMLElement* model, KXMLElement* element) {
  if (failed) return false;
  if (modelDepth >= XML_MAX_NESTING) return report("nesting deeper than %d\n", XML_MAX_NESTING);
  Level level(modelDepth);
  switch (model->kind) {
    case EtEmpty:
      return true;
    case EtAny:
    case EtPcdata:
      if (!parse_any_or_pcdata(node, element, model->kind == EtPcdata)) return false;
      getLexem();
      return true;
    case EtSeq:
      return parse_branch(node, model->left, element) && parse_branch(node, model->right, element);
    case EtChoice: {
      bool noElement = false;
      KXMLElement* pick = find_branch(model, noElement);
      if (pick) return parse_branch(node, pick, element);
      pushPos(node);
      if (parse_branch(node, model->left, element)) {
        popPosDummy();
        return true;
      }
      popPos(node);
      return parse_branch(node, model->right, element);
    }
    case EtStar:
      return parse_branch_times(node, model->left, element, 0, -1);
    case EtPlus:
      return parse_branch_times(node, model->left, element, 1, -1);
    case EtOpt:
      return parse_branch_times(node, model->left, element, 0, 1);
    case EtElement:
      return parse_xml_element(node, model->left);
    default:
      return report("Internal error: unknown node type '%d'\n", int(model->kind));
  }
}

bool KXMLParser::parse_branch(KXMLNode* node, KXMLElement* model, KXMLElement* element) {
  if (!model->name.empty()) return parse_xml_element(node, model);
  return parse_xml_element_body(node, model, element);
}

// A repetition also ends when an iteration read nothing, so that a
// repeated model that may be empty cannot loop for ever.
bool KXMLParser::parse_branch_times(KXMLNode* node, KXMLElement* model, KXMLElement* element,
                                    int min, int max) {
  for (int i = 0; i < min; ++i)
    if (!parse_branch(node, model, element)) return false;
  for (int n = 0; max < 0 || n < max; ++n) {
    if (markupStart('/')) break;
    int before = scanner->position();
    pushPos(node);
    if (!parse_branch(node, model, element)) {
      popPos(node);
      break;
    }
    popPosDummy();
    if (scanner->position() == before) break;
  }
  return true;
}

KXMLElement* KXMLParser::find_branch(KXMLElement* choice, bool& noElement) {
  noElement = false;
  KXMLElement* current = get_current_element();
  if (!current) {
    noElement = true;
    return nullptr;
  }
  if (current->name.empty()) return nullptr;
  if (current->name == choice->left->name) return choice->left;
  if (current->name == choice->right->name) return choice->right;
  return nullptr;
}

// The element whose start tag begins at the current '<', by a look at the
// next token that moves nothing.
KXMLElement* KXMLParser::get_current_element() {
  if (!isDelim('<')) return nullptr;
  Scaner::State saved = scanner->saveState();
  char const* token = scanner->getNext();
  KivString name = token && isNameStart(token[0]) ? KivString(token) : KivString("");
  scanner->restoreState(saved);
  return name.empty() ? nullptr : get_element(name.c_str());
}

// Text runs from the end of the previous lexeme up to the element's own end
// tag (or, for text only, up to any start tag); with elements allowed the
// elements met are read as children. A comment inside the text is passed
// over as part of it.
bool KXMLParser::parse_any_or_pcdata(KXMLNode* node, KXMLElement* element, bool textOnly) {
  if (failed) return false;
  scanner->restoreState(markState);
  int start = scanner->position();
  bool child = false;
  bool closed = false;
  int nameLength = element->name.length();
  for (;;) {
    char const* t = scanner->text();
    int length = scanner->textLength();
    int p = scanner->position();
    if (p >= length) break;
    if (t[p] != '<') {
      char const* next = static_cast<char const*>(std::memchr(t + p, '<', size_t(length - p)));
      scanner->moveTo(next ? int(next - t) : length);
      continue;
    }
    if (std::strncmp(t + p, "<!--", 4) == 0) {
      char const* end = std::strstr(t + p + 4, "-->");
      scanner->moveTo(end ? int(end - t) + 3 : length);
      continue;
    }
    if (p + 1 >= length || t[p + 1] != '/') {
      if (textOnly) break;
      getLexem();
      if (!parse_xml_element(node, nullptr)) return false;
      child = true;
      scanner->restoreState(markState);
      start = scanner->position();
      continue;
    }
    if (p + 2 + nameLength < length && std::strncmp(t + p + 2, element->name.c_str(), size_t(nameLength)) == 0 &&
        t[p + 2 + nameLength] == '>') {
      closed = true;
      break;
    }
    scanner->moveTo(p + 1);
  }
  KivString text(scanner->text() + start, scanner->position() - start);
  if (!closed && text.empty()) return false;
  if (textOnly) {
    node->kind = NodeText;
    node->text = text;
    return true;
  }
  if (!text.empty() && !child) {
    KXMLNode* textNode = node->newInstance(KivString(""));
    textNode->kind = NodeText;
    textNode->text = text;
    node->addChild(textNode);
  }
  return true;
}
