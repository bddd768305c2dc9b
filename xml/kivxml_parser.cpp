// The reader's core (lexemes, saved positions, messages) and the document
// frame: header, DOCTYPE and external DTD files.
#include <sys/stat.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "xml/kivxml.h"

KXMLParser::KXMLParser(char const* text, KivString const& source, XMLElements* elems,
                       XMLEntities* ents)
    : scanner(new Scaner(text, nullptr, false, MARKUP_STYLE)),
      elements(elems ? elems : new XMLElements()),
      entities(ents ? ents : new XMLEntities()),
      ownElements(!elems),
      ownEntities(!ents),
      sourceName(source),
      textBytes(size_t(scanner->textLength())) {
  markState = scanner->saveState();
}

KXMLParser::~KXMLParser() {
  delete scanner;
  if (ownElements) delete elements;
  if (ownEntities) delete entities;
}

void KXMLParser::releaseTables(XMLElements*& elems, XMLEntities*& ents) {
  elems = elements;
  ents = entities;
  ownElements = ownEntities = false;
}

KivString xmlNameFault(KivString const& name) {
  char const* const rule = "; names are ASCII letters, digits, '.', ':', '_' and '-', beginning with a letter, '_' or ':'";
  char const* p = name.c_str();
  int n = name.length();
  KivString fault("");
  if (n == 0) fault = "is empty";
  for (int i = 0; i < n && fault.empty(); ++i) {
    unsigned char c = (unsigned char)p[i];
    if (c >= 0x80)
      fault = "holds a character outside ASCII";
    else if (c < 0x20 || c == 0x7F)
      fault = KivString::printf("holds the byte 0x%02X", c);
    else if (!isXmlNameByte(char(c)))
      fault = KivString::printf("holds '%c'", c);
  }
  if (fault.empty() && n && ((p[0] >= '0' && p[0] <= '9') || p[0] == '.' || p[0] == '-'))
    fault = KivString::printf("begins with '%c'", p[0]);
  if (!fault.empty()) fault += rule;
  return fault;
}

// Namespace-aware readers take a name with a colon as a prefix and a
// local name, each beginning as a name without a colon does.
KivString qualifiedNameFault(KivString const& name) {
  char const* p = name.c_str();
  char const* colon = std::strchr(p, ':');
  if (!colon) return KivString("");
  KivString fault("");
  char local = colon[1];
  if (colon == p)
    fault = "begins with ':'";
  else if (std::strchr(colon + 1, ':'))
    fault = "holds more than one ':'";
  else if (!local)
    fault = "ends with ':'";
  else if ((local >= '0' && local <= '9') || local == '.' || local == '-')
    fault = KivString::printf("has a local name beginning with '%c'", local);
  if (!fault.empty())
    fault += "; a name with a colon is a prefix and a local name joined by one ':', each beginning with a letter or '_'";
  return fault;
}

// A name as a message shows it: a control byte as 0x01, so that the
// message holds no byte a terminal acts on.
KivString shownName(KivString const& name) {
  char const* p = name.c_str();
  int n = name.length();
  int first = 0;
  while (first < n && (unsigned char)p[first] >= 0x20 && p[first] != 0x7F) ++first;
  if (first == n) return name;
  KivString shown(p, first);
  for (int i = first; i < n; ++i) {
    unsigned char c = (unsigned char)p[i];
    if (c < 0x20 || c == 0x7F)
      shown += KivString::printf("0x%02X", c);
    else
      shown.append(p + i, 1);
  }
  return shown;
}

// Every message starts with the scanner's line, counted from 0.
bool KXMLParser::report(char const* format, ...) {
  KivString message = KivString::printf("XML(line=%d): ", scanner->getLine());
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::vector<char> buffer(size_t(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    message.append(buffer.data(), n);
  }
  va_end(args);
  kiv_wrer("%s", message.c_str());
  reported = true;
  return false;
}

// Blanks and comments before the next token, passed over as the scanner
// passes them; false after an unterminated comment, which it reports.
bool KXMLParser::skipBlanks() {
  for (;;) {
    scanner->skipSpaces();
    bool failed = false;
    if (scanner->skipComments(failed)) continue;
    return !failed;
  }
}

// A literal is its bytes up to the same quote: XML has no escapes, and
// its literals no length but the bounds of what is made of them. One that
// is not closed runs to the end of the text, where what must follow it
// reports.
void KXMLParser::readLiteral() {
  char const* t = scanner->text();
  int length = scanner->textLength();
  int p = scanner->position();
  char const* close = static_cast<char const*>(std::memchr(t + p + 1, t[p], size_t(length - p - 1)));
  int end = close ? int(close - t) : length;
  kind = LexString;
  lexemeText = KivString(t + p + 1, end - p - 1);
  scanner->moveTo(close ? end + 1 : length);
}

bool KXMLParser::getLexem() {
  markState = scanner->saveState();
  if (!skipBlanks()) {
    kind = LexEnd;
    strayPosition = -1;
    return true;
  }
  int p = scanner->position();
  if (p < scanner->textLength() && (scanner->text()[p] == '"' || scanner->text()[p] == '\'')) {
    readLiteral();
    return true;
  }
  char const* token = scanner->getNext();
  if (!token || !*token) {
    kind = LexEnd;
    int at = scanner->position();
    strayPosition = at < scanner->textLength() ? at : -1;
    return true;
  }
  // A name may begin with ':', a delimiter on its own.
  if (Scaner::singleDivsTab[(unsigned char)token[0]] && !(token[0] == ':' && token[1])) {
    kind = LexDelimiter;
    lexemeChar = token[0];
  } else {
    kind = LexWord;
    lexemeText = KivString(token);
  }
  return true;
}

KivString KXMLParser::AsString() const {
  switch (kind) {
    case LexWord:
    case LexString:
      return lexemeText;
    case LexDelimiter:
      return KivString(lexemeChar);
    default:
      return KivString("");
  }
}

namespace {

// The code point of a character reference's digits, or -1.
long referencedCode(char const* digits, int n, bool hex) {
  if (n == 0) return -1;
  long code = 0;
  for (int i = 0; i < n; ++i) {
    char c = digits[i];
    int d = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return -1;
    code = code * (hex ? 16 : 10) + d;
    if (code > 0x10FFFF) return -1;
  }
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return code;
}

void appendUtf8(long code, KivString& out) {
  char b[4];
  int n;
  if (code < 0x80) {
    b[0] = char(code);
    n = 1;
  } else if (code < 0x800) {
    b[0] = char(0xC0 | (code >> 6));
    b[1] = char(0x80 | (code & 0x3F));
    n = 2;
  } else if (code < 0x10000) {
    b[0] = char(0xE0 | (code >> 12));
    b[1] = char(0x80 | ((code >> 6) & 0x3F));
    b[2] = char(0x80 | (code & 0x3F));
    n = 3;
  } else {
    b[0] = char(0xF0 | (code >> 18));
    b[1] = char(0x80 | ((code >> 12) & 0x3F));
    b[2] = char(0x80 | ((code >> 6) & 0x3F));
    b[3] = char(0x80 | (code & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

// A character reference longer than this, ';' included, stays as written.
const int XML_MAX_REFERENCE = 16;

// The character that the reference after an '&' stands for (`rest`, `left`
// bytes): a character reference, or with `predefined` also one of the five
// predefined entities. Gives the code and the bytes taken after the '&';
// -1 for anything else.
long characterAt(char const* rest, int left, bool predefined, int& used) {
  static const struct {
    char const* name;
    char ch;
  } names[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  used = 0;
  for (auto const& p : names) {
    int n = int(std::strlen(p.name));
    if (predefined && left >= n && std::memcmp(rest, p.name, size_t(n)) == 0) {
      used = n;
      return p.ch;
    }
  }
  if (left < 3 || rest[0] != '#') return -1;
  bool hex = rest[1] == 'x';
  int from = hex ? 2 : 1;
  char const* semi = static_cast<char const*>(std::memchr(rest, ';', size_t(std::min(left, XML_MAX_REFERENCE))));
  if (!semi) return -1;
  used = int(semi - rest) + 1;
  return referencedCode(rest + from, int(semi - rest) - from, hex);
}

bool isEntityNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isEntityNameChar(unsigned char c) {
  return isEntityNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The name of a general entity reference after an '&' and its length up to
// the ';'; 0 when no such reference stands there.
int entityNameAt(char const* rest, int left) {
  if (left < 2 || !isEntityNameStart((unsigned char)rest[0])) return 0;
  int n = 1;
  while (n < left && isEntityNameChar((unsigned char)rest[n])) ++n;
  return n < left && rest[n] == ';' ? n : 0;
}

}  // namespace

void xmlCharacterReferences(char const* text, int length, KivString& out) {
  int done = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] != '&') continue;
    int used = 0;
    long code = characterAt(text + i + 1, length - i - 1, false, used);
    if (code < 0) continue;
    out.append(text + done, i - done);
    appendUtf8(code, out);
    i += used;
    done = i + 1;
  }
  out.append(text + done, length - done);
}

// A general entity is replaced by its replacement text, read in turn; it
// must be character data, since markup from an entity is not read, and it
// may not lead back to itself. The replacements of one read together are
// bounded, so that entities which refer to each other many times over can
// not make a small text grow without end.
bool KXMLParser::decode(char const* text, int length, KivString& out, int depth) {
  int done = 0;  // bytes before this are in out
  for (int i = 0; i < length; ++i) {
    if (text[i] != '&') continue;
    char const* rest = text + i + 1;
    int left = length - i - 1;
    int used = 0;
    long code = characterAt(rest, left, true, used);
    XmlEntity* entity = nullptr;
    if (code < 0) {
      int n = entityNameAt(rest, left);
      if (n) entity = get_entity(std::string(rest, size_t(n)).c_str());
      if (!entity || entity->parameter) continue;
      used = n + 1;
    }
    out.append(text + done, i - done);
    if (entity) {
      if (!expandEntity(*entity, out, depth)) return false;
    } else {
      appendUtf8(code, out);
    }
    i += used;
    done = i + 1;
  }
  out.append(text + done, length - done);
  return true;
}

namespace {

// A bound of one read: a fixed allowance and a factor times the text.
size_t readBound(int allowance, int factor, size_t textBytes) {
  return std::min(size_t(INT_MAX), size_t(allowance) + size_t(factor) * textBytes);
}

}  // namespace

// The bound grows with the text, so that a long document may use its
// entities many times, and a short one can not grow huge.
size_t KXMLParser::expansionLimit() const {
  return readBound(XML_MAX_ENTITY_READ, XML_ENTITY_READ_FACTOR, textBytes);
}

bool KXMLParser::countExpansion(size_t bytes) {
  expanded += bytes;
  if (expanded > expansionLimit()) return report("entity expansion exceeds %d bytes\n", int(expansionLimit()));
  return true;
}

// A default is decoded once and its value shared by every element that
// takes it; each attribute put in is counted at what it takes in a node,
// so that many defaults on many short elements can not make a huge tree of
// a short text.
KXMLParser::SharedDefault* KXMLParser::defaultFor(XmlAttDecl const& decl, bool firstOfNode) {
  size_t limit = readBound(XML_MAX_DEFAULTS_READ, XML_DEFAULTS_READ_FACTOR, textBytes);
  // Each node keeps a copy of the attribute's name.
  defaulted += size_t(XML_DEFAULT_CHARGE) + size_t(decl.name.length()) + (firstOfNode ? size_t(XML_ATTLIST_CHARGE) : 0);
  auto known = defaults.find(&decl);
  if (known == defaults.end()) {
    defaulted += size_t(decl.value.length());
    known = defaults.emplace(&decl, SharedDefault()).first;
    known->second.text = KivString("");
    if (!decode(decl.value.c_str(), decl.value.length(), known->second.text)) return nullptr;
  }
  if (defaulted > limit) {
    report("declared defaults exceed %d bytes\n", int(limit));
    return nullptr;
  }
  return &known->second;
}

bool KXMLParser::expandEntity(XmlEntity& entity, KivString& out, int depth) {
  KivString const& value = entity.value;
  if (entity.open) return report("entity '%s' refers to itself\n", entity.name.c_str());
  if (depth >= XML_MAX_NESTING) return report("nesting deeper than %d\n", XML_MAX_NESTING);
  if (std::memchr(value.c_str(), '<', size_t(value.length())))
    return report("entity '%s' holds markup, which is not read\n", entity.name.c_str());
  if (!countExpansion(size_t(value.length()) + 1)) return false;
  entity.open = true;
  bool ok = decode(value.c_str(), value.length(), out, depth + 1);
  entity.open = false;
  return ok;
}

bool KXMLParser::nameIsClean() {
  char const* t = scanner->text();
  int length = scanner->textLength();
  int p = scanner->position();
  if (p >= length || !isXmlStrayByte(t[p]) || (kind != LexWord && kind != LexEnd)) return true;
  int from = kind == LexWord ? p - lexemeText.length() : p;
  int to = p;
  while (to < length && (isXmlStrayByte(t[to]) || isXmlNameByte(t[to]))) ++to;
  // The lexeme becomes the whole name, which what follows may name too.
  kind = LexWord;
  lexemeText = KivString(t + from, to - from);
  scanner->moveTo(to);
  return report("the name '%s' %s\n", shownName(lexemeText).c_str(), xmlNameFault(lexemeText).c_str());
}

bool KXMLParser::reportCut(KXMLElement* element) {
  return report("the text ends before the end tag of element '%s'\n", element->name.c_str());
}

bool KXMLParser::reportStop() {
  if (reported) return false;
  if (kind != LexEnd) return report("unexpected token '%s'\n", AsString().c_str());
  char const* t = scanner->text();
  int length = scanner->textLength();
  int p = strayPosition;
  if (p < 0 || p >= length) return false;
  unsigned char b = (unsigned char)t[p];
  if (b < 0x80) return report("unexpected byte 0x%02X\n", b);
  int to = p + 1;
  while (to < length && ((unsigned char)t[to] & 0xC0) == 0x80) ++to;
  return report("unexpected token '%s'\n", KivString(t + p, to - p).c_str());
}

bool KXMLParser::markupStart(char next) const {
  if (!isDelim('<')) return false;
  int p = scanner->position();
  return p < scanner->textLength() && scanner->text()[p] == next;
}

// ------------------------------------------------------------ document frame

bool KXMLParser::parse_xml(KXMLNode* root, bool fullDocument) {
  getLexem();
  // The writer puts a header in front of every document, also of one of a
  // class with DTD tables, which must read back.
  if (markupStart('?')) {
    KivString version;
    if (!parse_xml_header(version)) return report("xml header not found\n");
  }
  if (fullDocument && !parse_xml_doctype()) return report("DOCTYPE not found\n");
  // Each failure is reported once, where it was found; one that gave no
  // message shows where reading stopped.
  if (!parse_xml_elements(root) || kind != LexEnd) return sigQuit ? false : reportStop();
  // A byte no lexeme begins with ends the elements as the text's end
  // does; only an end-of-file mark (0x1A) as the very last byte is one.
  int length = scanner->textLength();
  if (strayPosition >= 0 && !(strayPosition == length - 1 && scanner->text()[strayPosition] == '\x1A'))
    return reportStop();
  return true;
}

bool KXMLParser::parse_xml_header(KivString& version) {
  version = "1.0";
  if (!markupStart('?')) return true;
  getLexem();
  getLexem();
  if (!isWord("xml")) return report("'%s' expected\n", "xml");
  getLexem();
  if (!isWord("version")) return report("'%s' expected\n", "version");
  getLexem();
  if (!isDelim('=')) return report("'%c' expected\n", '=');
  getLexem();
  version = lexemeText;
  getLexem();
  if (isWord("encoding")) {
    getLexem();
    if (!isDelim('=')) return report("'%c' expected\n", '=');
    getLexem();
    getLexem();
  }
  if (!isDelim('?')) return report("'%c' expected\n", '?');
  getLexem();
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  return true;
}

bool KXMLParser::parse_xml_doctype() {
  if (!markupStart('!')) {
    declarationsOptional = true;
    return true;
  }
  getLexem();
  getLexem();
  if (!isWord("DOCTYPE")) return report("'%s' expected\n", "DOCTYPE");
  getLexem();
  if (!nameIsClean()) return false;
  KivString name = kind == LexDelimiter || kind == LexEnd ? KivString("") : lexemeText;
  if (name.empty()) return report("document name missing\n");
  getLexem();
  if (!parse_external_ID()) return false;
  if (isDelim('[')) {
    // The entity pass reads its first lexeme itself: the subset's first
    // declaration must not be read before it.
    if (!parse_dtd(true)) return false;
    if (!isDelim(']')) return report("'%c' expected\n", ']');
    getLexem();
  } else {
    get_add_element(name.c_str(), EtAny);
    declarationsOptional = true;
  }
  if (!isDelim('>')) return report("'%c' expected\n", '>');
  getLexem();
  if (!get_element(name.c_str())) return report("DTD does not contain element '%s'\n", name.c_str());
  return true;
}

// After PUBLIC the public identifier and an optional system literal are
// passed over; nothing is loaded for them.
bool KXMLParser::parse_external_ID() {
  if (kind != LexWord) return true;
  if (lexemeText == "SYSTEM") {
    getLexem();
    if (!parse_external_dtd(lexemeText)) return false;
    getLexem();
    return true;
  }
  if (lexemeText == "PUBLIC") {
    getLexem();
    if (kind == LexString) getLexem();
    if (kind == LexString) getLexem();
  }
  return true;
}

namespace {

// A name such as "http://host/x" names no local file.
bool hasScheme(char const* name) {
  char const* p = name;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
         *p == '+' || *p == '-' || *p == '.')
    ++p;
  return p > name && std::strncmp(p, "://", 3) == 0;
}

enum DtdFile { DTD_MISSING, DTD_READ, DTD_NOT_REGULAR, DTD_TOO_LONG };

// Only a regular file, and no more than XML_MAX_DTD_FILE bytes of it:
// a device or a pipe could be read without end.
DtdFile readLocalFile(KivString const& path, KivString& text) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return DTD_MISSING;
  if (!S_ISREG(st.st_mode)) return DTD_NOT_REGULAR;
  KivIn in(path.c_str(), 1, false);
  if (in.fd < 0) return DTD_MISSING;
  std::string bytes;
  char buffer[KivIn::BufferSize];
  for (;;) {
    int n = in.read(buffer, int(sizeof buffer));
    if (n <= 0) break;
    if (size_t(n) > size_t(XML_MAX_DTD_FILE) - bytes.size()) return DTD_TOO_LONG;
    bytes.append(buffer, size_t(n));
  }
  text = KivString(bytes.data(), int(bytes.size()));
  return DTD_READ;
}

}  // namespace

// DTD text comes from local files only: the name as given, then beside
// the document when the document's name has a directory.
bool KXMLParser::parse_external_dtd(KivString const& fileName) {
  KivString text;
  DtdFile found = DTD_MISSING;
  if (!fileName.empty() && !hasScheme(fileName.c_str()) && fileName != "stdin") {
    found = readLocalFile(fileName, text);
    char const* source = sourceName.c_str();
    char const* slash = std::strrchr(source, '/');
    if (found == DTD_MISSING && slash && fileName[0] != '/') {
      KivString beside(source, int(slash - source) + 1);
      beside += fileName;
      found = readLocalFile(beside, text);
    }
  }
  if (found == DTD_NOT_REGULAR) return report("DTD '%s' is not a regular file\n", fileName.c_str());
  if (found == DTD_TOO_LONG) return report("DTD '%s' exceeds %d bytes\n", fileName.c_str(), XML_MAX_DTD_FILE);
  if (found != DTD_READ) return report("can not open file '%s'\n", fileName.c_str());
  KivString utf8;
  if (!xmlTextAsUtf8(text, utf8)) return false;
  KXMLParser reader(utf8.c_str(), fileName, nullptr, nullptr);
  bool ok = reader.parse_dtd(true);
  XMLElements* elems;
  XMLEntities* ents;
  reader.releaseTables(elems, ents);
  if (ownElements) delete elements;
  if (ownEntities) delete entities;
  elements = elems;
  entities = ents;
  ownElements = ownEntities = true;
  return ok;
}
