// Reading elements: start and end tags, attributes, character data, and
// matching the children against the content model.
#include <cstring>
#include <string>

#include "foundation/exceptions.h"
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

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool holdsStrayByte(KivString const& s) {
  for (int i = 0; i < s.length(); ++i)
    if (isXmlStrayByte(s.c_str()[i])) return true;
  return false;
}

void addTextChild(KXMLNode* node, KivString const& text) {
  KXMLNode* t = node->newInstance(KivString(""));
  t->kind = NodeText;
  t->text = text;
  node->addChild(t);
}

// Adds the held-back runs of white space after the children, then moves
// each before the child it stood before: one pass, however many.
void placeBlanks(KXMLNode* node, std::vector<std::pair<int, KivString>> const& blanks) {
  if (blanks.empty()) return;
  int children = node->countChildren();
  for (auto const& b : blanks) addTextChild(node, b.second);
  std::vector<int> order;
  order.reserve(size_t(children) + blanks.size());
  int next = 0;
  for (size_t j = 0; j < blanks.size(); ++j) {
    for (; next < blanks[j].first; ++next) order.push_back(next);
    order.push_back(children + int(j));
  }
  for (; next < children; ++next) order.push_back(next);
  node->reorderChildren(order);
}

// Text met at a text position of a content model: the first, before any
// child, makes the element a text node; later runs follow the children.
void addText(KXMLNode* node, KivString const& text) {
  if (node->kind != NodeText && node->countChildren() == 0) {
    node->kind = NodeText;
    node->text = text;
  } else {
    addTextChild(node, text);
  }
}

// The marks of one match of a content model: after each item, which
// positions the content read so far can end in (Glushkov's automaton, run
// on the model's tree). Each step costs one pass over the marked part.
class ContentMatch {
 public:
  explicit ContentMatch(ContentModel const& m) : model(m), state(m.nodes.size(), 0) {}

  // Takes one item when the content can go on with it; otherwise the marks
  // stay as they were and the result is false.
  bool step(ContentModel::Op op, KXMLElement const* element = nullptr) {
    saved = state;
    shift(model.root(), !started, op, element);
    if (!(state[model.root()] & Active)) {
      state.swap(saved);
      return false;
    }
    started = true;
    return true;
  }

  bool accepting() const {
    return started ? (state[model.root()] & Final) != 0 : model.nodes[model.root()].nullable;
  }

 private:
  enum : unsigned char { Final = 1, Active = 2 };  // ends a match; holds a mark
  ContentModel const& model;
  std::vector<unsigned char> state;
  std::vector<unsigned char> saved;
  bool started = false;

  bool final(int i) const { return state[i] & Final; }

  // Moves the marks of node i over one item; `mark` tells that the item may
  // begin at this node. Gives whether the node now ends a match.
  bool shift(int i, bool mark, ContentModel::Op op, KXMLElement const* element) {
    if (!mark && !(state[i] & Active)) return false;
    ContentModel::Node const& n = model.nodes[i];
    bool fin = false;
    bool active;
    switch (n.op) {
      case ContentModel::OpElement:
        fin = mark && op == ContentModel::OpElement && element == n.element;
        break;
      case ContentModel::OpText:
      case ContentModel::OpAny:
        fin = mark && op == n.op;
        break;
      case ContentModel::OpSeq: {
        bool leftWasFinal = final(n.left);
        bool l = shift(n.left, mark, op, element);
        bool r = shift(n.right, (mark && model.nodes[n.left].nullable) || leftWasFinal, op, element);
        fin = (l && model.nodes[n.right].nullable) || r;
        break;
      }
      case ContentModel::OpChoice: {
        bool l = shift(n.left, mark, op, element);
        bool r = shift(n.right, mark, op, element);
        fin = l || r;
        break;
      }
      case ContentModel::OpStar:
      case ContentModel::OpPlus:
        fin = shift(n.left, mark || final(n.left), op, element);
        break;
      case ContentModel::OpOpt:
        fin = shift(n.left, mark, op, element);
        break;
      default:
        break;
    }
    if (n.left < 0)
      active = fin;
    else
      active = (state[n.left] & Active) || (n.right >= 0 && (state[n.right] & Active));
    state[i] = (fin ? Final : 0) | (active ? Active : 0);
    return fin;
  }
};

// Compiles a model below its root record: a named record inside a model is
// one child element; the root and anonymous records by their kind.
int compileModel(ContentModel& cm, KXMLElement const* r, bool root, int depth) {
  if (depth > XML_MAX_NESTING) return -1;
  ContentModel::Node n{ContentModel::OpEmpty, true, -1, -1, nullptr};
  if (!r) {
    // nothing: matches the empty content
  } else if (!root && !r->name.empty()) {
    n.op = ContentModel::OpElement;
    n.nullable = false;
    n.element = r;
  } else {
    switch (r->kind) {
      case EtAny:
      case EtPcdata:
        n.op = r->kind == EtAny ? ContentModel::OpAny : ContentModel::OpText;
        n.nullable = false;
        break;
      case EtSeq:
      case EtChoice: {
        n.left = compileModel(cm, r->left, false, depth + 1);
        n.right = compileModel(cm, r->right, false, depth + 1);
        if (n.left < 0 || n.right < 0) return -1;
        bool l = cm.nodes[n.left].nullable, rt = cm.nodes[n.right].nullable;
        n.op = r->kind == EtSeq ? ContentModel::OpSeq : ContentModel::OpChoice;
        n.nullable = r->kind == EtSeq ? (l && rt) : (l || rt);
        break;
      }
      case EtStar:
      case EtPlus:
      case EtOpt:
        n.left = compileModel(cm, r->left, false, depth + 1);
        if (n.left < 0) return -1;
        n.op = r->kind == EtStar ? ContentModel::OpStar
               : r->kind == EtPlus ? ContentModel::OpPlus
                                   : ContentModel::OpOpt;
        n.nullable = r->kind != EtPlus || cm.nodes[n.left].nullable;
        break;
      case EtElement:
        return compileModel(cm, r->left, false, depth + 1);
      default:
        break;
    }
  }
  cm.nodes.push_back(n);
  return cm.root();
}


}  // namespace

bool KXMLParser::parse_xml_elements(KXMLNode* node) {
  for (;;) {
    if (!parse_xml_element(node, nullptr)) return false;
    if (kind == LexEnd) return true;
  }
}

bool KXMLParser::parse_xml_element(KXMLNode* node, KXMLElement* expected) {
  // The interrupt ends a long read between elements, without a word.
  if (sigQuit) return false;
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
  if (!isDelim('>')) {
    if (kind == LexEnd && strayPosition < 0 && !reported)
      report("the text ends inside the start tag of element '%s'\n", record->name.c_str());
    return drop();
  }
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
  if (!nameIsClean() || !elementNameIsSound()) {
    failed = true;
    return false;
  }
  KivString name = lexemeText;  // a delimiter leaves the text before it
  record = get_element(name.c_str());
  if (!record && declarationsOptional) record = get_add_element(name.c_str(), EtAny);
  if (!record) {
    failed = true;
    return report("unknown element '%s'\n", name.c_str());
  }
  return !expected || record->name == expected->name;
}

// The name of a start tag, as namespace-aware readers take it too: one
// prefix and one local name at most.
bool KXMLParser::elementNameIsSound() {
  if (kind == LexEnd && strayPosition < 0) return report("the text ends inside a start tag\n");
  if (kind != LexWord) return true;
  KivString fault = qualifiedNameFault(lexemeText);
  if (fault.empty()) return true;
  return report("the name '%s' %s\n", shownName(lexemeText).c_str(), fault.c_str());
}

bool KXMLParser::parse_attlist(KXMLElement* element, bool& empty, KXMLNode* node) {
  empty = false;
  repeatSuffix.clear();
  bool declared = element->attlist && !element->attlist->empty();
  if (!declarationsOptional && !declared) {
    if (isDelim('/') && element->mayBeEmpty()) {
      getLexem();
      empty = true;
    }
    return nameIsClean();
  }
  bool attributes = false;  // the node has some
  for (;;) {
    // A name that begins with a byte no lexeme begins with reads as the end.
    if (!nameIsClean()) return false;
    if (kind == LexEnd || isDelim('>')) break;
    if (isDelim('/') && element->mayBeEmpty()) {
      getLexem();
      empty = true;
      break;
    }
    KivString name = AsString();
    KivString fault = qualifiedNameFault(name);  // as for an element's name
    if (!fault.empty()) return report("the name '%s' %s\n", shownName(name).c_str(), fault.c_str());
    getLexem();
    std::string key(name.c_str(), size_t(name.length()));
    bool known = element->attlist && element->attlist->count(key);
    if (!known) {
      if (!declarationsOptional)
        return report("element '%s' has not attribute '%s'\n", element->name.c_str(), name.c_str());
      if (!element->attlist) element->attlist = std::make_unique<XMLAttlist>();
      XmlAttDecl declared;
      declared.type = AttCdata;
      declared.name = name;
      element->attlist->emplace(key, declared);
    }
    if (!isDelim('=')) return report("'%c' expected\n", '=');
    KivString value;
    if (!attribute_value(value)) return false;
    node->addAttribute(attributeName(node, name), value);
    attributes = true;
  }
  if (element->attlist) {
    for (auto& entry : *element->attlist) {
      XmlAttDecl const& d = entry.second;
      if (node->hasAttribute(d.name)) continue;
      if (d.defaultKind == AttRequired)
        return report("#REQUIRED attribute '%s' of element '%s' is missing\n", d.name.c_str(),
                      element->name.c_str());
      if (d.hasValue) {
        SharedDefault* given = defaultFor(d, !attributes);
        if (!given) return false;
        attributes = true;
        node->addSharedAttribute(d.name, given->text, given->shared);
      }
    }
  }
  return true;
}

bool KXMLParser::close_tag(KXMLElement* element) {
  if (!isDelim('<')) return kind == LexEnd && strayPosition < 0 ? reportCut(element) : report("'%c' expected\n", '<');
  getLexem();
  if (!isDelim('/')) return report("'%c' expected\n", '/');
  getLexem();
  if (!nameIsClean()) return false;
  KivString name = AsString();
  if (name != element->name)
    return report("close tag name mismatch ['%s' vs '%s']\n", name.c_str(), element->name.c_str());
  getLexem();
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  return true;
}

KivString KXMLParser::attributeName(KXMLNode* node, KivString const& name) {
  if (!node->hasAttribute(name)) return name;
  long long& next = repeatSuffix[std::string(name.c_str(), size_t(name.length()))];
  // Names are only added while a tag is read: every number below `next`
  // is taken.
  for (next = next ? next : 1;; ++next) {
    KivString candidate = name + KivString(std::to_string(next).c_str());
    if (!node->hasAttribute(candidate)) {
      ++next;
      return candidate;
    }
  }
}

// A quoted value is taken from the text as it stands (the scanner's string
// escapes are no XML) with its references decoded; a word as it is.
bool KXMLParser::attribute_value(KivString& value) {
  char const* t = scanner->text();
  int length = scanner->textLength();
  int p = scanner->position();
  while (p < length && isBlank(t[p])) ++p;
  if (p < length && (t[p] == '"' || t[p] == '\'')) {
    char const* close = static_cast<char const*>(std::memchr(t + p + 1, t[p], size_t(length - p - 1)));
    if (!close) return report("'%c' expected\n", t[p]);
    value = KivString("");
    if (!decode(t + p + 1, int(close - t) - p - 1, value)) return false;
    scanner->moveTo(int(close - t) + 1);
  } else {
    getLexem();
    value = AsString();
  }
  getLexem();
  return true;
}

bool KXMLParser::parse_xml_element_body(KXMLNode* node, KXMLElement* model, KXMLElement* element) {
  if (failed) return false;
  switch (model->kind) {
    case EtEmpty:
      return true;
    case EtAny:
    case EtPcdata:
      if (!parse_any_or_pcdata(node, element, model->kind == EtPcdata)) return false;
      getLexem();
      return true;
    default:
      return match_content(node, model, element);
  }
}

ContentModel const* KXMLParser::content_model(KXMLElement* model) {
  if (!model->compiled) {
    auto cm = std::make_unique<ContentModel>();
    if (compileModel(*cm, model, true, 0) < 0) {
      report("nesting deeper than %d\n", XML_MAX_NESTING);
      return nullptr;
    }
    model->compiled = std::move(cm);
  }
  return model->compiled.get();
}

// The content item by item: a run of text, a child element, the end. Each
// item moves the marks of the model once; an item the model cannot take
// ends the content when the model may end there (the end tag that must
// follow then reports), else fails where the item stands. ANY takes the
// rest of the content as it is.
bool KXMLParser::match_content(KXMLNode* node, KXMLElement* model, KXMLElement* element) {
  ContentModel const* cm = content_model(model);
  if (!cm) return false;
  ContentMatch match(*cm);
  TextRun run;
  auto anyRest = [&](Scaner::State const& from) {
    markState = from;
    if (!parse_any_or_pcdata(node, element, false)) return false;
    getLexem();
    return match.accepting();
  };
  for (;;) {
    if (failed) return false;
    Scaner::State start = markState;
    scanner->restoreState(start);
    if (!read_text(element, true, run)) return false;
    if (run.end == RunAtTextEnd) return reportCut(element);
    if (!run.text.empty()) {
      if (match.step(ContentModel::OpText)) {
        addText(node, run.text);
      } else if (!run.blank) {
        if (match.step(ContentModel::OpAny)) return anyRest(start);
        return false;
      }
    }
    getLexem();
    if (run.end == RunAtStartTag) {
      KivString name = next_name();
      if (holdsStrayByte(name)) {
        getLexem();
        nameIsClean();
        failed = true;
        return false;
      }
      KXMLElement* child = name.empty() ? nullptr : get_element(name.c_str());
      if (!child && !name.empty() && !declarationsOptional) {
        getLexem();
        failed = true;
        return report("unknown element '%s'\n", name.c_str());
      }
      if (child && match.step(ContentModel::OpElement, child)) {
        if (!parse_xml_element(node, nullptr)) return false;
        continue;
      }
      if (match.step(ContentModel::OpAny)) return anyRest(markState);
      if (match.accepting()) return true;
      getLexem();
      return false;
    }
    if (match.accepting()) return true;
    if (match.step(ContentModel::OpAny)) return anyRest(markState);
    getLexem();
    return false;
  }
}

// The name of the start tag that begins at the current '<', by a look at
// the next token that moves nothing; empty when no name follows. A name
// that goes on with bytes no lexeme begins with is given whole.
KivString KXMLParser::next_name() {
  if (!isDelim('<')) return KivString("");
  Scaner::State saved = scanner->saveState();
  char const* token = scanner->getNext();
  KivString name = token && isNameStart(token[0]) ? KivString(token) : KivString("");
  char const* t = scanner->text();
  int p = scanner->position();
  if ((token && !*token) || !name.empty()) {
    int end = p;
    while (end < scanner->textLength() && (isXmlStrayByte(t[end]) || isXmlNameByte(t[end]))) ++end;
    name += KivString(t + p, end - p);
  }
  scanner->restoreState(saved);
  return name;
}

// From the scanner's position up to a start tag, the element's own end tag
// (any end tag with `anyEndTag`; otherwise another end tag is text) or the
// end of the text. A comment is no character data and is left out (the
// writer escapes texts, so a comment kept in one would come back as text);
// a CDATA section is text as it stands.
bool KXMLParser::read_text(KXMLElement* element, bool anyEndTag, TextRun& run) {
  char const* t = scanner->text();
  int length = scanner->textLength();
  int p = scanner->position();
  int segment = p;  // character data not yet decoded
  int nameLength = element->name.length();
  run.text = KivString("");
  run.blank = true;
  run.end = RunAtTextEnd;
  auto blankUpTo = [&](int end) {
    for (int i = p; i < end && run.blank; ++i) run.blank = isBlank(t[i]);
  };
  for (;;) {
    char const* lt = p < length ? static_cast<char const*>(std::memchr(t + p, '<', size_t(length - p))) : nullptr;
    int q = lt ? int(lt - t) : length;
    blankUpTo(q);
    p = q;
    if (p >= length) break;
    if (std::strncmp(t + p, "<!--", 4) == 0) {
      char const* end = std::strstr(t + p + 4, "-->");
      if (!decode(t + segment, p - segment, run.text)) return false;
      p = segment = end ? int(end - t) + 3 : length;
      continue;
    }
    if (std::strncmp(t + p, "<![CDATA[", 9) == 0) {
      char const* end = std::strstr(t + p + 9, "]]>");
      if (!end) {
        scanner->moveTo(p);
        return report("'%s' expected\n", "]]>");
      }
      if (!decode(t + segment, p - segment, run.text)) return false;
      run.text.append(t + p + 9, int(end - t) - p - 9);
      run.blank = false;
      p = segment = int(end - t) + 3;
      continue;
    }
    if (p + 1 < length && t[p + 1] == '/') {
      bool own = p + 2 + nameLength < length && std::strncmp(t + p + 2, element->name.c_str(), size_t(nameLength)) == 0 &&
                 t[p + 2 + nameLength] == '>';
      if (own || anyEndTag) {
        run.end = RunAtEndTag;
        break;
      }
      run.blank = false;
      ++p;
      continue;
    }
    run.end = RunAtStartTag;
    break;
  }
  if (!decode(t + segment, p - segment, run.text)) return false;
  scanner->moveTo(p);
  return true;
}

// Text and, unless text only, the elements among it. Runs of text become
// text children in their places; runs of white space only between elements
// are no text and are dropped: they are held back until a run that is more
// than white space shows the content to be mixed.
bool KXMLParser::parse_any_or_pcdata(KXMLNode* node, KXMLElement* element, bool textOnly) {
  if (failed) return false;
  scanner->restoreState(markState);
  std::vector<std::pair<int, KivString>> blanks;  // held back, with the child each stood before
  bool child = false;
  bool someText = false;  // a run that is more than white space
  TextRun run;
  auto keep = [&] {
    if (run.text.empty()) return;
    if (!someText && run.blank) {
      blanks.emplace_back(node->countChildren(), run.text);
      return;
    }
    if (!someText) placeBlanks(node, blanks);
    someText = true;
    addTextChild(node, run.text);
  };
  for (;;) {
    if (!read_text(element, false, run)) return false;
    if (textOnly || run.end != RunAtStartTag) break;
    keep();
    getLexem();
    if (!parse_xml_element(node, nullptr)) return false;
    child = true;
    scanner->restoreState(markState);
  }
  if (run.end == RunAtTextEnd) {
    if (!textOnly) keep();  // what was read stays in the tree
    return reportCut(element);
  }
  if (run.end == RunAtStartTag && run.text.empty()) return false;
  if (textOnly) {
    node->kind = NodeText;
    node->text = run.text;
    return true;
  }
  keep();
  if (!child) placeBlanks(node, blanks);
  return true;
}
