// The case of texts that may be UTF-8: a UTF-8 text keeps its encoding when
// cased, any other text is cased byte by byte (UpcaseChar, LowcaseChar).
#pragma once

#include <cstdint>

#include "foundation/kivstring.h"

// The length of the well-formed UTF-8 character at p (n bytes left, n > 0):
// 1 to 4; 0 when the bytes there are no UTF-8 (a stray continuation byte, a
// cut sequence, an overlong form, a surrogate, past U+10FFFF).
int utf8CharSize(char const* p, int n);
// The same, with the character's code point in c.
int utf8Decode(char const* p, int n, uint32_t& c);
// Whether all n bytes are UTF-8 characters.
bool isUtf8Text(char const* bytes, int n);
// Cases the UTF-8 character of `size` bytes at p in place: ASCII letters as
// UpcaseChar and LowcaseChar do, and the Latin-1 letters U+00C0-U+00DE and
// U+00E0-U+00FE (not U+00D7 and U+00F7, which are signs) by the same
// distance of 32 code points, so the text stays UTF-8.
void caseUtf8Char(char* p, int size, bool upper);
// Cases the n bytes of src into dst, another buffer of n bytes: a UTF-8
// text by character as caseUtf8Char does, any other byte by byte (cased
// again from src when a byte that is no UTF-8 comes late).
void caseText(char const* src, char* dst, int n, bool upper);
// Cases, in place, only the character that holds byte `at` (0-based): in a
// UTF-8 text that character, in any other text the byte.
void caseCharAt(KivString& s, int at, bool upper);
