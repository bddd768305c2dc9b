/*
 * Turns bytes into base64 text broken into lines and back, and builds the header that goes ahead
 * of such text in a mail part. The encoder takes three bytes at a time and the decoder four
 * characters, read through a helper that passes over line breaks wherever they fall.
 */
#include "net/mail_int.h"

#include <cstdint>

namespace {

char const BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends one character and a line break when the line is full.
inline void put(char* out, int& at, int& column, char c) {
  out[at++] = c;
  if (++column == BASE64_LINE_LENGTH) {
    out[at++] = '\r';
    out[at++] = '\n';
    column = 0;
  }
}

// The next character of a group; '=' once the text (or all but line
// breaks) is used up, so that a missing padding adds no byte.
char nextOrPad(KivString const& text, int& pos) {
  if (pos >= text.length()) return '=';
  char c = get_char(text, pos);
  // get_char also gives 0 for a zero byte in the text, so the position tells that from the end.
  return c == 0 && pos >= text.length() ? '=' : c;
}

}  // namespace

void ConvertToBase64(char const* data, int n, KivString& out) {
  if (n < 0) n = 0;
  int64_t chars = (int64_t(n) + 2) / 3 * 4;
  // Computed in 64 bits so that it cannot overflow before the check: 57 bytes give 76 characters
  // and size 78.
  int64_t size = chars + chars / BASE64_LINE_LENGTH * 2;
  if (size > INT32_MAX / 2) throw EOutOfMemory();
  KivString text(int(size), -1);
  char* p = text.data();
  int at = 0, column = 0;
  // Unsigned, since a negative char would shift to a negative table index.
  auto const* b = reinterpret_cast<unsigned char const*>(data);
  int i = 0;
  for (; i + 2 < n; i += 3) {
    put(p, at, column, BASE64_ALPHABET[b[i] >> 2]);
    put(p, at, column, BASE64_ALPHABET[(b[i] & 3) << 4 | b[i + 1] >> 4]);
    put(p, at, column, BASE64_ALPHABET[(b[i + 1] & 15) << 2 | b[i + 2] >> 6]);
    put(p, at, column, BASE64_ALPHABET[b[i + 2] & 63]);
  }
  // Counts characters without line breaks, to pad to a multiple of 4: the single byte "A" gives
  // "QQ" and two '='.
  int written = i / 3 * 4;
  if (i < n) {
    put(p, at, column, BASE64_ALPHABET[b[i] >> 2]);
    int rest = (b[i] & 3) << 4;
    if (i + 1 < n) {
      put(p, at, column, BASE64_ALPHABET[rest | b[i + 1] >> 4]);
      put(p, at, column, BASE64_ALPHABET[(b[i + 1] & 15) << 2]);
      written += 3;
    } else {
      put(p, at, column, BASE64_ALPHABET[rest]);
      written += 2;
    }
    for (; written % 4; written++) put(p, at, column, '=');
  }
  text.resize(at);
  out = text;
}

char get_char(KivString const& text, int& pos) {
  while (pos < text.length() && (text[pos] == '\r' || text[pos] == '\n')) pos++;
  if (pos >= text.length()) return 0;
  return text[pos++];
}

int base64CharToInt(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

void Base64ToStr(KivString const& text, KivString& out) {
  KivString bytes("");
  int pos = 0, n = text.length();
  while (pos < n) {
    char c1 = get_char(text, pos);
    // A lone last character holds too few bits for a byte and is dropped. An '=' stops decoding
    // only at the start of a group, so "QQ==QQ==" gives "AA".
    if (pos >= n || c1 == '=') break;
    char c2 = nextOrPad(text, pos), c3 = nextOrPad(text, pos), c4 = nextOrPad(text, pos);
    int v2 = base64CharToInt(c2), v3 = base64CharToInt(c3);
    bytes += char(base64CharToInt(c1) << 2 | v2 >> 4);
    if (c3 != '=') bytes += char((v2 & 15) << 4 | v3 >> 2);
    if (c4 == '=') continue;
    bytes += char((v3 & 3) << 6 | base64CharToInt(c4));
  }
  // Assigned last, so text and out may be the same string.
  out = bytes;
}

KivString partAttachmentHeader(KivString const& name) {
  KivString out("Content-Type: application/octet-stream; name=\"");
  out += name;
  out += "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"";
  out += name;
  // The blank line ends the header, so the encoded text can follow directly.
  out += "\"\r\n\r\n";
  return out;
}
