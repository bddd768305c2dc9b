// The bytes of an XML file as the UTF-8 text the reader reads. Every text
// a document holds is UTF-8, whatever the file it came from was in, so that
// a script's own texts, nodes taken from other documents and characters
// from references all meet in one encoding, which the writer names.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>

#include "xml/kivxml.h"

namespace {

// What the first bytes show, as the XML recommendation's appendix on
// detecting an encoding lists them: a byte-order mark, or '<' and '?' in
// two- or four-byte units. Anything else is read byte by byte, and its
// header names the encoding.
struct Form {
  char const* encoding;  // null: bytes that the header's label describes
  int markLength;
};

Form formOf(KivString const& bytes) {
  auto const* b = reinterpret_cast<unsigned char const*>(bytes.c_str());
  int n = bytes.length();
  auto starts = [&](char const* with, int k) { return n >= k && std::memcmp(b, with, size_t(k)) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return {"UTF-8", 3};
  if (starts("\x00\x00\xFE\xFF", 4)) return {"UTF-32BE", 4};
  if (starts("\xFF\xFE\x00\x00", 4)) return {"UTF-32LE", 4};
  if (starts("\xFE\xFF", 2)) return {"UTF-16BE", 2};
  if (starts("\xFF\xFE", 2)) return {"UTF-16LE", 2};
  if (starts("\x00\x00\x00<", 4)) return {"UTF-32BE", 0};
  if (starts("<\x00\x00\x00", 4)) return {"UTF-32LE", 0};
  if (starts("\x00<\x00?", 4)) return {"UTF-16BE", 0};
  if (starts("<\x00?\x00", 4)) return {"UTF-16LE", 0};
  return {nullptr, 0};
}

// The value of the header's encoding pseudo-attribute, "" when the text has
// no header or the header names none. The reader passes over blanks before
// the header, and so does this.
std::string headerLabel(char const* p, int n) {
  while (n > 0 && std::isspace((unsigned char)*p)) ++p, --n;
  if (n < 6 || std::strncmp(p, "<?xml", 5) != 0 || !std::isspace((unsigned char)p[5])) return "";
  char const* end = static_cast<char const*>(memmem(p, size_t(n), "?>", 2));
  if (!end) return "";
  for (char const* q = p + 5; q + 8 <= end; ++q) {
    if (std::strncmp(q, "encoding", 8) != 0 || !std::isspace((unsigned char)q[-1])) continue;
    q += 8;
    while (q < end && std::isspace((unsigned char)*q)) ++q;
    if (q == end || *q != '=') return "";
    ++q;
    while (q < end && std::isspace((unsigned char)*q)) ++q;
    if (q == end || (*q != '"' && *q != '\'')) return "";
    char const* close = static_cast<char const*>(std::memchr(q + 1, *q, size_t(end - q - 1)));
    return close ? std::string(q + 1, size_t(close - q - 1)) : "";
  }
  return "";
}

// A letter, then letters, digits, '.', '_' and '-': the form of an
// encoding name; nothing else is handed to iconv.
bool isEncodingName(std::string const& name) {
  if (name.empty() || !std::isalpha((unsigned char)name[0])) return false;
  for (char c : name)
    if (!std::isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool isUtf8Name(std::string const& name) {
  for (char const* same : {"UTF-8", "UTF8", "US-ASCII", "ASCII"})
    if (strcasecmp(name.c_str(), same) == 0) return true;
  return false;
}

// Converts n bytes with a converter; false with the offset of the first
// byte that is no character of the source encoding.
bool convert(iconv_t cd, char const* p, size_t n, std::string& out, size_t& bad) {
  out.clear();
  out.reserve(n + n / 2 + 16);
  char* in = const_cast<char*>(p);
  size_t left = n;
  char buffer[4096];
  while (left > 0) {
    char* to = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &in, &left, &to, &room);
    out.append(buffer, size_t(to - buffer));
    if (r == size_t(-1) && errno != E2BIG) {
      bad = n - left;
      return false;
    }
  }
  return true;
}

// A converter from an encoding to UTF-8, or null when iconv does not know
// the name.
iconv_t openConverter(std::string const& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

// A converter to UTF-8 from an encoding that keeps ASCII as it is, so that
// the header it was named in reads the same after the conversion; null for
// a name iconv does not know, and for UTF-16, UTF-32, EBCDIC and the like,
// which 8-bit bytes that show a readable header can not be in.
iconv_t asciiConverter(std::string const& name) {
  iconv_t cd = openConverter(name);
  if (!cd) return nullptr;
  // What markup is made of; Shift_JIS, for one, gives backslash and tilde
  // other characters, which no markup holds.
  static char const ascii[] =
      "\t\n\r !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}";
  std::string out;
  size_t bad = 0;
  if (!convert(cd, ascii, sizeof ascii - 1, out, bad) || out != ascii) {
    iconv_close(cd);
    return nullptr;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return cd;
}

int lineAt(char const* p, size_t offset) {
  int line = 0;
  for (size_t i = 0; i < offset; ++i) line += p[i] == '\n';
  return line;
}

bool isAsciiName(std::string const& name) {
  return strcasecmp(name.c_str(), "US-ASCII") == 0 || strcasecmp(name.c_str(), "ASCII") == 0;
}

// The offset of the first byte of p that starts no UTF-8 character (an
// overlong form, a surrogate, past U+10FFFF, cut short), or of the first
// byte above 0x7F when only ASCII is allowed; n when there is none.
size_t firstForeignByte(char const* p, size_t n, bool asciiOnly) {
  auto const* b = reinterpret_cast<unsigned char const*>(p);
  for (size_t i = 0; i < n;) {
    unsigned c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (asciiOnly) return i;
    size_t more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (!more || i + more >= n) return i;
    unsigned code = c & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return i;
      code = code << 6 | (b[i + k] & 0x3F);
    }
    unsigned least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return i;
    i += more + 1;
  }
  return n;
}

// The layout of text in two- or four-byte units that begins with neither a
// mark nor '<' and '?' (which formOf reads): ASCII characters with zero
// bytes between them. Null for anything else.
char const* wideLayout(unsigned char const* b, size_t n) {
  if (n >= 4 && !b[0] && !b[1] && !b[2] && b[3]) return "UTF-32BE";
  if (n >= 4 && b[0] && !b[1] && !b[2] && !b[3]) return "UTF-32LE";
  if (n >= 2 && !b[0] && b[1] && (n < 4 || (!b[2] && b[3]))) return "UTF-16BE";
  if (n >= 2 && b[0] && !b[1] && (n < 4 || (b[2] && !b[3]))) return "UTF-16LE";
  return nullptr;
}

// XML has no form for a NUL: text in wide units without a mark shows them
// at its start (of `raw` bytes, not converted), a file of other bytes
// anywhere (here: before `end`).
bool refuseNul(char const* p, size_t end, size_t n, bool raw) {
  char const* nul = static_cast<char const*>(std::memchr(p, 0, end));
  if (!nul) return true;
  if (char const* wide = raw ? wideLayout(reinterpret_cast<unsigned char const*>(p), n) : nullptr)
    return kiv_wrer("XML(line=0): the file is %s text without a byte-order mark, which is not read; save it "
                    "with a mark or as UTF-8\n",
                    wide),
           false;
  return kiv_wrer("XML(line=%d): the text holds a NUL byte, which XML can not carry\n", lineAt(p, size_t(nul - p))),
         false;
}

}  // namespace

bool xmlTextAsUtf8(KivString const& bytes, KivString& text) {
  Form form = formOf(bytes);
  char const* p = bytes.c_str() + form.markLength;
  size_t n = size_t(bytes.length() - form.markLength);
  std::string name = form.encoding ? form.encoding : headerLabel(p, int(n));
  // 8-bit bytes under the name of an encoding they can not be in are read
  // as they are; the writer then names what it writes.
  iconv_t cd = nullptr;
  if (!name.empty() && isEncodingName(name) && !isUtf8Name(name))
    cd = form.encoding ? openConverter(name) : asciiConverter(name);
  if (!cd) {
    // UTF-8 and ASCII, named or not, are checked here; what the bytes of
    // another name hold is not known.
    bool utf8 = name.empty() || isUtf8Name(name);
    size_t bad = utf8 ? firstForeignByte(p, n, isAsciiName(name)) : n;
    if (!refuseNul(p, bad, n, true)) return false;
    if (bad < n)
      return kiv_wrer("XML(line=%d): the byte 0x%02X is no character of the encoding '%s'\n", lineAt(p, bad),
                      (unsigned char)p[bad], name.empty() ? "UTF-8" : name.c_str()),
             false;
    text = form.markLength ? KivString(p, int(n)) : bytes;
    return true;
  }
  std::string out;
  size_t bad = 0;
  bool ok = convert(cd, p, n, out, bad);
  iconv_close(cd);
  if (!ok) {
    if (form.encoding)
      return kiv_wrer("XML(line=%d): the file's bytes are no %s text\n", lineAt(out.data(), out.size()),
                      name.c_str()),
             false;
    return kiv_wrer("XML(line=%d): the byte 0x%02X is no character of the encoding '%s'\n", lineAt(p, bad),
                    (unsigned char)p[bad], name.c_str()),
           false;
  }
  if (!refuseNul(out.data(), out.size(), out.size(), false)) return false;
  text = KivString(out.data(), int(out.size()));
  return true;
}
