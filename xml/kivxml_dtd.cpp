// DTD declarations: element, attribute-list and entity declarations, the
// parameter-entity pass and the may-be-empty flags.
#include <algorithm>
#include <cstring>

#include "xml/kivxml.h"

namespace {

// Reads DTD text into two tables: elements, whose content models are trees of KXMLElement records,
// and entities. Reading takes two passes: preprocess_entities stores the entity declarations and
// expands parameter references into a new text, then parse_dtd reads that text, where element
// builds models and attlist adds attribute declarations to known elements. The functions share the
// scanner's current lexeme: a declaration function starts on the lexeme after its keyword and on
// success leaves the one after '>' current. set_flags comes last, because only then are the models
// complete.
std::string key(char const* name) { return std::string(name); }
std::string key(KivString const& name) { return std::string(name.c_str(), size_t(name.length())); }

// Decides how far a reference name reaches in subst_entities.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// ------------------------------------------------------------------ tables

KXMLElement* XMLElements::find(char const* name) const {
  auto it = byName.find(key(name ? name : ""));
  return it == byName.end() ? nullptr : it->second;
}

// The table owns the records through unique_ptr, so the plain pointers in byName, left and right
// stay valid while records grows. A new record is not findable by name until insert is called.
KXMLElement* XMLElements::make(KivString const& name, ElementType kind) {
  records.push_back(std::make_unique<KXMLElement>());
  KXMLElement* r = records.back().get();
  r->name = name;
  r->kind = kind;
  return r;
}

// An entry already under this name stays: emplace does not replace. Redeclaring therefore means
// changing the known record, as element() does.
void XMLElements::insert(KXMLElement* record) { byName.emplace(key(record->name), record); }

KXMLElement* KXMLParser::get_element(char const* name) const { return elements->find(name); }

// The kind counts only for a record made here; a known one keeps its own.
KXMLElement* KXMLParser::get_add_element(char const* name, ElementType k) {
  KXMLElement* r = elements->find(name);
  if (r) return r;
  r = elements->make(KivString(name), k);
  elements->insert(r);
  return r;
}

XmlEntity* KXMLParser::get_entity(char const* name) {
  auto it = entities->find(key(name));
  return it == entities->end() ? nullptr : &it->second;
}

// The number is the word's place in the table plus one, so the order matters: "ID" at index 2
// gives 3. The empty slot keeps its number out of use, and no word matches it.
int get_att_type_by_name(KivString const& word) {
  static char const* const names[] = {"CDATA",    "",       "ID",       "IDREF",
                                      "IDREFS",   "NMTOKEN", "NMTOKENS", "ENTITY",
                                      "ENTITYS",  "NOTATION"};
  for (int i = 0; i < int(sizeof names / sizeof names[0]); ++i)
    if (*names[i] && word == names[i]) return i + 1;
  return AttUnknown;
}

// A record met again while it is computed (a recursive model) may not be
// empty.
bool KXMLElement::set_flags(int depth) {
  // Nonzero flags mean visited: bit 2 marks the visit, bit 1 says the content may be empty.
  if (flags) return true;
  if (depth > XML_MAX_NESTING) return false;
  // Has to be set before descending; otherwise a model that names its own element would recurse up
  // to the depth bound.
  flags = 2;
  bool empty;
  switch (kind) {
    case EtSeq:
    case EtChoice: {
      if (!left->set_flags(depth + 1) || !right->set_flags(depth + 1)) return false;
      bool l = left->flags & 1, r = right->flags & 1;
      // A sequence may be empty only if both sides may, a choice if either may: for (a?,b) with b
      // not empty the result is false, for (a?|b) it is true.
      empty = kind == EtSeq ? (l && r) : (l || r);
      break;
    }
    case EtPlus:
    case EtElement:
      if (!left->set_flags(depth + 1)) return false;
      empty = left->flags & 1;
      break;
    // Starred, optional, text, ANY and EMPTY records may be empty whatever is below them, so
    // nothing below is visited.
    default:
      flags = 1;
      return true;
  }
  flags = 2 | (empty ? 1 : 0);
  return true;
}

bool KXMLParser::set_flags() {
  for (auto& entry : elements->byName)
    if (!entry.second->set_flags()) return report("nesting deeper than %d\n", XML_MAX_NESTING);
  return true;
}

// ------------------------------------------------------------ declarations

bool KXMLParser::parse_dtd(bool withEntities) {
  // Without this pass the caller must already have made the first lexeme current, since the loop
  // tests it at once.
  if (withEntities) {
    if (!preprocess_entities()) return false;
    getLexem();
  }
  while (kind != LexEnd) {
    // The ']' stays the current lexeme for the caller.
    if (isDelim(']')) break;
    if (markupStart('!')) {
      getLexem();
      getLexem();
      bool ok = true;
      if (isWord("ELEMENT")) {
        getLexem();
        ok = element();
      } else if (isWord("ATTLIST")) {
        getLexem();
        ok = attlist();
      } else if (isWord("ENTITY")) {
        getLexem();
        // The first pass has stored the value, so this one only steps over the declaration;
        // storing again would fail as a duplicate.
        ok = entity(false);
      }
      if (!ok) return false;
      continue;
    }
    getLexem();
  }
  return set_flags();
}

// Stores every entity declaration up to the end of the DTD (the ']' that
// closes an internal subset, or the end of the text), then replaces the
// references in the DTD and starts reading it again. A document's own text
// is no DTD: a '%' there is a character as any other.
bool KXMLParser::preprocess_entities() {
  getLexem();
  for (;;) {
    if (kind == LexEnd || isDelim(']')) {
      KivString out;
      int length = scanner->textLength();
      int end = kind == LexEnd ? length : scanner->position();
      // The bound is the DTD's own length plus the allowed growth, so a long DTD without
      // references is not refused.
      if (!subst_entities(scanner->text(), end, out, size_t(end) + XML_MAX_EXPANSION, XML_MAX_EXPANSION))
        return false;
      // What follows the DTD is copied unchanged, which keeps '%' in the document's own text from
      // being read as a reference.
      out.append(scanner->text() + end, length - end);
      scanner->Reset(out.c_str(), false);
      // The mark must belong to the new text, because later reading returns to markState and a
      // position in the old text would not fit.
      markState = scanner->saveState();
      return true;
    }
    if (markupStart('!')) {
      getLexem();
      getLexem();
      if (isWord("ENTITY")) {
        getLexem();
        if (!entity(true)) return false;
      } else {
        getLexem();
      }
      continue;
    }
    getLexem();
  }
}

bool KXMLParser::entity(bool store) {
  int parameter = 0;
  if (isDelim('%')) {
    parameter = 1;
    getLexem();
  }
  if (!nameIsClean()) return false;
  KivString name = lexemeText;
  if (store && get_entity(name.c_str())) return report("entity '%s' already exists\n", name.c_str());
  getLexem();
  if (kind != LexString) return report("entity values expected\n");
  if (store) {
    // A value is held as long as the read: it counts against the read's
    // bound as the texts put into the document do, however often it is
    // used.
    KivString value;
    size_t limit = expansionLimit();
    // The room left is capped at zero, since an unsigned subtraction would wrap: with a limit of
    // 100, 30 bytes counted leave 70 and 120 leave 0. The message still names the whole limit.
    if (!subst_entities(lexemeText.c_str(), lexemeText.length(), value, limit - std::min(limit, expanded),
                        int(limit)) ||
        !countExpansion(size_t(value.length())))
      return false;
    // A general entity's replacement text holds the characters its
    // character references stand for; its other references are read
    // where it is used.
    if (!parameter) {
      KivString replaced("");
      xmlCharacterReferences(value.c_str(), value.length(), replaced);
      value = replaced;
    }
    (*entities)[key(name)] = XmlEntity{parameter, name, value};
  }
  getLexem();
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  return true;
}

// Replaces %name; by the entity's value; replacement texts are not scanned
// again. The result may hold at most `limit` bytes; `bound` is the limit
// the message names.
bool KXMLParser::subst_entities(char const* text, int length, KivString& out, size_t limit,
                                int bound) {
  out = KivString("");
  std::string result;
  int i = 0;
  while (i < length) {
    char c = text[i];
    if (c != '%') {
      int start = i;
      while (i < length && text[i] != '%') ++i;
      result.append(text + start, size_t(i - start));
    } else {
      // With b standing for xy, "a%b;c" gives "axyc". Where the name does not run up to a ';', as
      // in "50% of", the '%' and the name characters after it are copied as they stand.
      int start = ++i;
      while (i < length && isNameChar(text[i])) ++i;
      if (i < length && text[i] == ';') {
        std::string name(text + start, size_t(i - start));
        XmlEntity* ent = get_entity(name.c_str());
        if (!ent) return report("unknown entity '%s'\n", name.c_str());
        result.append(ent->value.c_str(), size_t(ent->value.length()));
        ++i;
      } else {
        result.push_back('%');
        result.append(text + start, size_t(i - start));
      }
    }
    // Checked after every piece, so the result passes the limit by one piece at most before the
    // read fails.
    if (result.size() > limit) return report("entity expansion exceeds %d bytes\n", bound);
  }
  out = KivString(result.data(), int(result.size()));
  return true;
}

bool KXMLParser::element() {
  if (!nameIsClean()) return false;
  KivString name = lexemeText;
  getLexem();
  KXMLElement* model = elem_body(0);
  if (!model) return false;
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  KXMLElement* decl = model;
  // A model with a name is another element's record, as in a declaration of a as (b). Naming it a
  // would rename b, so a gets an EtElement record pointing to it. An anonymous model is new and
  // can take the name itself.
  if (!model->name.empty()) {
    decl = elements->make(name, EtElement);
    decl->left = model;
  } else {
    model->name = name;
  }
  KXMLElement* known = elements->find(name.c_str());
  // Other models may already point to the known record, so the new content is copied into it
  // instead of replacing it. The compiled model was made from the old content and is dropped.
  if (known) {
    if (known != decl) {
      known->kind = decl->kind;
      known->left = decl->left;
      known->right = decl->right;
      known->compiled.reset();
    }
  } else {
    elements->insert(decl);
  }
  return true;
}

// A list of terms joined by ',' or '|', nested to the right.
KXMLElement* KXMLParser::elem_body(int depth) {
  KXMLElement* first = e(depth);
  if (!first) return nullptr;
  KXMLElement* result = nullptr;
  KXMLElement* last = nullptr;
  // For a,b,c the first round makes (a,b); the second moves b into a new node and hangs that on
  // the right, giving (a,(b,c)). Each joint takes the kind of its own separator, so a,b|c becomes
  // (a,(b|c)).
  while (isDelim(',') || isDelim('|')) {
    ElementType k = lexemeChar == ',' ? EtSeq : EtChoice;
    getLexem();
    KXMLElement* term = e(depth);
    if (!term) return nullptr;
    KXMLElement* node = elements->make(KivString(""), k);
    if (!last) {
      node->left = first;
      result = node;
    } else {
      node->left = last->right;
      last->right = node;
    }
    node->right = term;
    last = node;
  }
  return result ? result : first;
}

KXMLElement* KXMLParser::e(int depth) {
  KXMLElement* term = nullptr;
  if (!nameIsClean()) return nullptr;
  if (isDelim('(')) {
    // Each open parenthesis costs a level of recursion through elem_body, so the bound protects
    // the stack.
    if (depth >= XML_MAX_NESTING) {
      report("nesting deeper than %d\n", XML_MAX_NESTING);
      return nullptr;
    }
    getLexem();
    term = elem_body(depth + 1);
    if (!term && reported) return nullptr;  // reported where it failed
    if (!isDelim(')')) {
      report("'%c' expected\n", ')');
      return nullptr;
    }
    getLexem();
    if (!term) return nullptr;
  } else if (isDelim('#')) {
    getLexem();
    if (!isWord("PCDATA")) {
      report("unknown token '%s' after '#'\n", AsString().c_str());
      return nullptr;
    }
    term = elements->make(KivString(""), EtPcdata);
    getLexem();
  } else if (kind == LexWord) {
    // A name not declared yet gets a record of kind EtPcdata, which element() fills in later; this
    // lets models name elements ahead of their declarations.
    if (lexemeText == "ANY")
      term = elements->make(KivString(""), EtAny);
    else if (lexemeText == "EMPTY")
      term = elements->make(KivString(""), EtEmpty);
    else
      term = get_add_element(lexemeText.c_str(), EtPcdata);
    getLexem();
  } else {
    return nullptr;
  }
  // EtEmpty stands here for no suffix. A suffix wraps the term in a record of its own, since the
  // term may be a named record that other models share.
  ElementType wrap = EtEmpty;
  if (isDelim('*')) wrap = EtStar;
  else if (isDelim('+')) wrap = EtPlus;
  else if (isDelim('?')) wrap = EtOpt;
  if (wrap != EtEmpty) {
    getLexem();
    KXMLElement* w = elements->make(KivString(""), wrap);
    w->left = term;
    term = w;
  }
  return term;
}

// A default or fixed value is what other readers give an element whose
// start tag lacks the attribute; so does this reader.
void KXMLParser::keepDefault(XmlAttDecl& decl) {
  // Only a quoted string is kept as a value; with any other lexeme hasValue is left as it was.
  if (kind != LexString) return;
  decl.hasValue = true;
  decl.value = lexemeText;
}

bool KXMLParser::attlist() {
  if (!nameIsClean()) return false;
  KivString name = lexemeText;
  getLexem();
  // The element must be known by now, through its declaration or through a model that names it.
  KXMLElement* el = get_element(name.c_str());
  if (!el) return report("element '%s' does not exist\n", name.c_str());
  for (;;) {
    // A name that begins with a byte no lexeme begins with reads as the end.
    if (!nameIsClean()) return false;
    if (kind == LexEnd || isDelim('>')) break;
    XmlAttDecl decl;
    decl.name = AsString();
    getLexem();
    if (isDelim('(')) {
      // The listed values are skipped and not stored; only the fact that the type is an
      // enumeration is kept.
      getLexem();
      while (kind != LexEnd && !isDelim(')')) getLexem();
      if (kind == LexEnd) return report("')' expected\n");
      getLexem();
      decl.type = AttEnum;
    } else {
      decl.type = get_att_type_by_name(lexemeText);
      if (kind != LexWord || decl.type == AttUnknown)
        return report("unknown type '%s' of attribute '%s'\n", AsString().c_str(), decl.name.c_str());
      getLexem();
    }
    if (isDelim('#')) {
      getLexem();
      KivString word = AsString();
      getLexem();
      if (word == "REQUIRED") {
        decl.defaultKind = AttRequired;
      } else if (word == "IMPLIED") {
        decl.defaultKind = AttImplied;
      } else if (word == "FIXED") {
        decl.defaultKind = AttFixed;
        keepDefault(decl);
        getLexem();
      } else if (word == "DEFAULT") {
        decl.defaultKind = AttRequired;
        getLexem();
      } else {
        return report("wrong attribute default value '%s'\n", word.c_str());
      }
    } else if (isDelim('>')) {
      // The '>' is not consumed, because the loop ends on it.
      decl.defaultKind = AttRequired;
    } else {
      keepDefault(decl);
      getLexem();
      decl.defaultKind = AttGiven;
    }
    if (!el->attlist) el->attlist = std::make_unique<XMLAttlist>();
    // The first declaration of an attribute wins; a later one with the same name leaves it
    // unchanged.
    el->attlist->emplace(key(decl.name), decl);
  }
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  return true;
}
