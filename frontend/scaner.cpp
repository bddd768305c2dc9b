/*
 * Cuts a text into lexemes in two layers: getNext puts the bytes of the next token into the buffer
 * tok, and getLexem classifies that token and joins operator characters. Both advance through
 * consume, which keeps pos, line, column and the line starts in step. lookForward runs getLexem
 * and then puts the position back. Constants come out as lexemes without a value, so a caller must
 * use the token text, number kind and quoted length before the next call overwrites them. A null
 * from getNext means that error() was called, while an empty token can simply be the end of the
 * text.
 */
#include "frontend/scaner.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "objects/classvalues.h"
#include "objects/miscobjects.h"
#include "values/values.h"
#include "foundation/exceptions.h"

// Indexed by operator number in AsString, so the order must match the OT_ constants; the empty
// last entry belongs to OT_NONE.
char const* const opStr[OT_NONE + 1] = {
    "+",  "-",  "*",  "/",   "&",      "|",  "&&", "||", "shl", "shr",
    "==", "<",  ">",  "<=",  ">=",     "-",  "!",  "!!", "!=",  "//",
    "///", "~", "!~", "=",   "=>",     "**", "in", "not in", "<->", "->",
    ">>", "%",  "<<", "++",  "--",     "%%", "::", ""};

// Indexed by reserved word number in Lexem::asString, so an entry may only be added or moved
// together with its constant.
char const* const rwdStr[RWD_COUNT + 1] = {
    "while",  "if",        "endwhile",  "endif",       "then",      "else",
    "elseif", "for",       "endfor",    "try",         "endtry",    "onError",
    "continue", "break",   "endfunction", "return",    "goto",      "call",
    "import", "local",     "global",    "endmacro",    "endclass",  "this",
    "superclass", "thisclass", "remote", "endremote",  "switch",    "endswitch",
    "case",   "default",   "null",      "cd",          "external",  "IFDEF",
    "IFNDEF", "ELSE",      "ENDIF",     "profile",     "endprofile", "static",
    "property", "private", ""};

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return isLetter(c) || c == '_'; }
bool isNameByte(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// The names that the scanner gives as operators.
bool isOperatorWord(char const* t, int n) {
    static char const* const words[] = {"in", "shl", "shr"};
    for (char const* w : words)
        if (int(std::strlen(w)) == n && std::memcmp(t, w, size_t(n)) == 0) return true;
    return false;
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte an escape stands for; `p` is just after the backslash and
// `avail` the bytes left there (at least 1). The escape is decoded from a
// zero-padded copy so that "\\x" at the end of the text reads nothing
// beyond it.
char decodeEscape(char const* p, int avail, int& used) {
    char bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, p, avail < 3 ? avail : 3);
    char c = escape2special(bytes, used);
    // Keeps the count inside the text, since readString consumes the backslash plus `used` bytes.
    if (used > avail) used = avail;
    return c;
}

// Gives the level that isCompOp compares with. The -1 for unlisted operators lies below level 0,
// so isCompOp refuses them at every level.
int opLevel(int op) {
    switch (op) {
    case OT_MUL: case OT_DIV: case OT_SHL: case OT_SHR: case OT_POW:
        return 3;
    case OT_ADD: case OT_SUB: case OT_APPEND: case OT_APPENDCOL:
        return 2;
    case OT_EQ: case OT_LT: case OT_GT: case OT_LE: case OT_GE: case OT_NE:
    case OT_MATCH: case OT_NMATCH: case OT_IN: case OT_JOIN:
        return 1;
    case OT_AND: case OT_BITAND:
        return 0;
    default:
        return -1;
    }
}

}  // namespace

// ---------------------------------------------------------------- Lexem

Lexem::Lexem(LexType t, char const* text) : type(t), second(-1) {
    // strncpy writes no terminator when the text fills the field, hence the explicit zero. Longer
    // text is cut silently, which is why getLexem reports overlong names before it builds a lexem.
    std::strncpy(name, text ? text : "", LEXEM_NAME_MAX);
    name[LEXEM_NAME_MAX] = 0;
}

Lexem::Lexem(LexType t, int n, int s) : type(t), second(-1) {
    number = n;
    // The second operator has a meaning only in compound assignments, where delimiterLexem passes
    // the operator joined with "="; other lexem types keep -1.
    if (t == LEX_OP) second = s;
}

KivString Lexem::asString() const {
    switch (type) {
    case LEX_CONST:
    case LEX_UNIXCMD:
        return value ? value->asString(nullptr, nullptr) : KivString("");
    case LEX_NAME:
    case LEX_NAMELIKE:
        return KivString(name);
    case LEX_COMMAND:
    case LEX_FUNCTION:
    case LEX_MACRO:
    case LEX_CLASS:
    case LEX_ALIAS:
    case LEX_FOLDER:
        return value ? value->obj_name(false) : KivString("");
    case LEX_RWORD:
        return KivString(number >= 0 && number < RWD_COUNT ? rwdStr[number] : "");
    default:
        return KivString("");
    }
}

// Adds delimiters and operators to what asString can spell; asString itself gives an empty string
// for them.
KivString Lexem::AsString() const {
    if (type == LEX_DELIM) return KivString(ch);
    if (type == LEX_OP) return KivString(number >= 0 && number <= OT_NONE ? opStr[number] : "");
    return asString();
}

// True when the operator's level is at least `level`: at level 2 both * (3) and + (2) pass, while
// == (1) does not. Levels outside 0 to 3 match nothing.
bool Lexem::isCompOp(int level) const {
    if (type != LEX_OP || level < 0 || level > 3) return false;
    return opLevel(number) >= level;
}

// ------------------------------------------------------- free functions

OpType str2op(char const* text) {
    if (!text) return OT_NONE;
    size_t n = std::strlen(text);
    // At most three bytes are let through, so the copy into padded[4] below fits and leaves a zero
    // at the end.
    if (n == 0 || n > 3) return OT_NONE;
    if (text[0] == '+') return OT_ADD;
    if (text[0] == '~') return OT_MATCH;
    // Texts of at most three bytes, compared as one padded word: every
    // delimiter of a text comes here.
    static struct {
        char text[4];
        OpType op;
    } const table[] = {
        {"-", OT_SUB},    {"->", OT_ARROW},    {"*", OT_MUL},  {"**", OT_POW},
        {"/", OT_DIV},    {"//", OT_APPEND},   {"///", OT_APPENDCOL},
        {"&", OT_AND},    {"&&", OT_BITAND},   {"|", OT_OR},   {"||", OT_BITOR},
        {"shl", OT_SHL},  {"shr", OT_SHR},     {"==", OT_EQ},  {"<", OT_LT},
        {">", OT_GT},     {"<=", OT_LE},       {">=", OT_GE},  {"!", OT_NOT},
        {"!!", OT_BITNOT}, {"!=", OT_NE},      {"!~", OT_NMATCH},
        {"=", OT_ASSIGN}, {"=>", OT_ASSIGNVAL}, {"in", OT_IN}, {"<->", OT_JOIN},
        {">>", OT_PIPE},  {"%", OT_FOREACH},   {"%%", OT_FOREACHDEEP},
        {"<<", OT_LSHIFT}, {"::", OT_SCOPE},
    };
    // The zero padding makes the whole-word comparison exact: "-" becomes '-',0,0,0 and cannot
    // equal "->". Byte order does not matter, because the key and the table entry are loaded in
    // the same way.
    char padded[4] = {0, 0, 0, 0};
    std::memcpy(padded, text, n);
    uint32_t key;
    std::memcpy(&key, padded, sizeof key);
    for (auto const& entry : table) {
        uint32_t word;
        std::memcpy(&word, entry.text, sizeof word);
        if (word == key) return entry.op;
    }
    return OT_NONE;
}

// `op` is written in both cases and holds OT_NONE when the result is false.
bool isOp(char const* text, OpType& op) {
    op = str2op(text);
    return op != OT_NONE;
}

// Flags add up over calls, so "iq" gives 1 | 8 = 9. An unknown letter leaves `flags` as it was,
// and the false result ends the caller's loop.
bool parse_regex_flag(char c, int& flags) {
    switch (c) {
    case 'i': flags |= 1; return true;
    case 'n': flags |= 2; return true;
    case 'q': flags |= 8; return true;
    default: return false;
    }
}

// Returns a pointer into the same text past its leading zeros: "007" gives "7", and "000" gives
// the empty string at its terminator.
char const* pfnz(char const* text) {
    while (*text == '0') ++text;
    return text;
}

// Accepts what getLexem would return as one LEX_NAME written without backslashes. Operator words
// are refused because getLexem turns them into LEX_OP.
bool isNameLexeme(char const* text, int length) {
    if (length <= 0 || length > LEXEM_NAME_MAX || !isNameStart(text[0])) return false;
    for (int i = 1; i < length; ++i)
        if (!isNameByte(text[i])) return false;
    return !isOperatorWord(text, length);
}


// --------------------------------------------------------------- Scaner

bool Scaner::singleDivsTab[256];

// Marks the bytes that getNext accepts as one-byte tokens. The table is cleared first, so a
// repeated call gives the same result. The index is cast to unsigned char because a plain char may
// be negative for bytes above 127.
void Scaner::initsingleDivsTab() {
    static char const divs[] = "+-*/{}()&|:;,=<>![].?~$\r\n\\@^%`#";
    for (bool& flag : singleDivsTab) flag = false;
    for (char const* p = divs; *p; ++p) singleDivsTab[(unsigned char)*p] = true;
}

namespace {
// The table is also filled when the program loads, so that a scanner used
// before the process start-up still knows its delimiters.
struct FillDelimiters {
    FillDelimiters() { Scaner::initsingleDivsTab(); }
} const fillDelimiters;
}  // namespace

Scaner::Scaner(char const* text, IndexedKivObjects* table, bool inPlace, SyntaxStyle style)
    : lineMode(0), pluralClasses(false), shiftOp(true), pos(0), mark(0), given(nullptr),
      scanned(nullptr), copy(nullptr), length(0), givenLength(0), givenShift(0), objects(table), parser(nullptr),
      emitting(nullptr), numKind(0), line(0), column(0), tokenLine(0), prevTokenLine(0), prevEnd(0), endSeen(false), curLineStart(nullptr),
      prevStart(nullptr), tok(nullptr), tokCap(4000), tokLen(0), quotedLen(0), reFlags(0),
      syntax(style), errorCode(0), scanStart(0), reportedAt(-1) {
    // The buffer must exist before any token is read; put() doubles it on demand and the
    // destructor frees it.
    tok = static_cast<char*>(std::malloc(tokCap));
    if (!tok) throw EOutOfMemory();
    tok[0] = 0;
    setText(text, inPlace);
    prevStart = curLineStart;
}

Scaner::~Scaner() {
    delete copy;
    std::free(tok);
}

// The new copy is made before the old one goes: the text may lie in the
// old copy itself.
void Scaner::setText(char const* text, bool inPlace) {
    KivString* old = copy;
    given = text ? text : "";
    length = int(std::strlen(given));
    givenLength = length;
    givenShift = 0;
    if (inPlace) {
        copy = nullptr;
        scanned = given;
    } else {
        copy = new KivString(given, length);
        scanned = copy->data();
        // Line starts point into the given text; never into a freed copy.
        if (old && given >= old->c_str() && given <= old->c_str() + old->length())
            given = scanned;
    }
    delete old;
    curLineStart = given;
}

// Starts over on a new text with the same name table, syntax style and token buffer. The parser
// and emitting links are dropped, so a caller that needs them must set them again afterwards.
void Scaner::Reset(char const* text, bool inPlace) {
    setText(text, inPlace);
    pos = mark = quotedLen = column = line = numKind = 0;
    tokenLine = prevTokenLine = 0;
    prevEnd = 0;
    endSeen = false;
    reFlags = 0;
    prevStart = nullptr;
    lineMode = 0;
    pluralClasses = false;
    shiftOp = true;
    parser = nullptr;
    emitting = nullptr;
    errorCode = 0;
    scanStart = 0;
    reportedAt = -1;
    tokLen = 0;
    tok[0] = 0;
}

// Moves one byte and does nothing at the end, so callers may call it without a check. Only '\n'
// starts a new line.
void Scaner::consume() {
    if (pos >= length) return;
    char c = scanned[pos++];
    ++column;
    if (c == '\n') {
        ++line;
        prevStart = curLineStart;
        // Translates the position into the given text, whose length may differ after a splice. If
        // 5 bytes were replaced by 2, givenShift is 3 and position 10 here stands for 13 there.
        // The result is clamped to the given text.
        int at = pos + givenShift;
        curLineStart = given + (at < 0 ? 0 : at > givenLength ? givenLength : at);
        column = 0;
    }
}

// Steps byte by byte so that line and column stay right. It only goes forward; a target behind pos
// has no effect.
void Scaner::moveTo(int target) {
    while (pos < target && pos < length) consume();
}

// Appends to the token, doubling the buffer when it is full.
void Scaner::put(char c) {
    // Keeps one byte free for the terminator: with 4000 bytes, the 4000th character makes the
    // buffer grow to 8000. Growing may move the buffer, so a token pointer taken earlier must not
    // be kept.
    if (tokLen + 1 >= tokCap) {
        int cap = tokCap * 2;
        char* grown = static_cast<char*>(std::realloc(tok, cap));
        if (!grown) throw EOutOfMemory();
        tok = grown;
        tokCap = cap;
    }
    tok[tokLen++] = c;
    tok[tokLen] = 0;
}

// Raises the syntax error that the linked parser takes over and writes the
// message, once: an error met while peeking is met again when the same
// place is read for real.
void Scaner::error(char const* format, ...) {
    errorCode = 1;
    char buffer[1000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    message = buffer;
    // The place is identified by scanStart, where the current getNext call began. The code and
    // message are stored even when the output is suppressed.
    if (reportedAt == scanStart) return;
    reportedAt = scanStart;
    // The text goes out through "%s" because it can contain percent signs taken from the scanned
    // source.
    kiv_wrer("%s", buffer);
}

// In line mode the line ends are not blanks; they stay in the text and reach the caller as
// LEX_EOL.
bool Scaner::skipSpaces() {
    int start = pos;
    for (;;) {
        char c = peek();
        bool blank = c == ' ' || c == '\t' || (!lineMode && (c == '\r' || c == '\n'));
        if (!blank || pos >= length) break;
        consume();
    }
    return pos > start;
}

// The '\n' is left unread, so a comment at the end of a line does not swallow the line end that
// line mode needs.
bool Scaner::lineComment() {
    while (pos < length && peek() != '\n') consume();
    return true;
}

// A block comment from `open` to `close`; nested ones count every further
// `open` as one more level.
bool Scaner::blockComment(char const* open, char const* close, bool nested, bool& failed) {
    // line counts from 0, the message from 1.
    int startLine = line + 1;
    size_t openLen = std::strlen(open), closeLen = std::strlen(close);
    for (size_t i = 0; i < openLen; ++i) consume();
    int depth = 1;
    while (pos < length) {
        // Each further `open` needs its own `close`: "#* a #* b *# c *#" runs through depths 1, 2,
        // 1, 0 and ends at the last "*#". Without nesting the first `close` ends the comment.
        if (nested && std::strncmp(scanned + pos, open, openLen) == 0) {
            for (size_t i = 0; i < openLen; ++i) consume();
            ++depth;
        } else if (std::strncmp(scanned + pos, close, closeLen) == 0) {
            for (size_t i = 0; i < closeLen; ++i) consume();
            if (--depth == 0) return true;
        } else {
            consume();
        }
    }
    failed = true;
    error("unterminated comment block %s ... %s. Started at line %d\n", open, close, startLine);
    return false;
}

// True means that a comment was passed and getNext must look again for blanks and comments. False
// alone is not enough to go on: `failed` tells an unterminated block from no comment at all.
bool Scaner::skipComments(bool& failed) {
    failed = false;
    if (pos >= length) return false;
    if (syntax == MARKUP_STYLE) {
        if (std::strncmp(scanned + pos, "<!--", 4) == 0)
            return blockComment("<!--", "-->", false, failed);
        return false;
    }
    if (peek() == '#') {
        if (peek(1) == '*') return blockComment("#*", "*#", true, failed);
        return lineComment();
    }
    if (peek() == '/' && peek(1) == '*') return blockComment("/*", "*/", false, failed);
    return false;
}

// Leaves the decoded content in tok between its quotes. quotedLen counts both quotes, so "ab"
// gives 4.
char* Scaner::readString() {
    put('"');
    consume();
    int content = 0;
    bool closed = false;
    bool cut = false;
    while (pos < length) {
        char c = peek();
        if (c == '"') {
            consume();
            closed = true;
            break;
        }
        if (c == '\n' && isEmitting()) {
            error("unquoted string constant");
            return nullptr;
        }
        // Tested after the closing quote, so a string of exactly MAX_STRING bytes still ends
        // normally.
        if (content == MAX_STRING) {
            cut = true;
            break;
        }
        if (c == '\\' && pos + 1 < length) {
            int used;
            c = decodeEscape(scanned + pos + 1, length - pos - 1, used);
            // Passes over the backslash itself and the `used` bytes behind it.
            for (int i = 0; i <= used; ++i) consume();
        } else {
            consume();
        }
        put(c);
        ++content;
    }
    if (cut) {
        char const* format = "string constant exeeded maximum length '%d': truncated \n";
        char buffer[100];
        std::snprintf(buffer, sizeof buffer, format, MAX_STRING + 1);
        message = buffer;
        warn(format, MAX_STRING + 1);
        if (!isEmitting()) {
            // The rest of the string is dropped, never read as code.
            while (pos < length && peek() != '"') consume();
            if (pos < length) {
                consume();
                closed = true;
            }
        }
    }
    // Outside emitting, a text that ends inside the string still yields a token, closed by the
    // quote added below.
    if (!closed && isEmitting()) {
        error("unquoted string constant\n");
        return nullptr;
    }
    put('"');
    quotedLen = tokLen;
    return tok;
}

char* Scaner::readRegex() {
    put('\'');
    consume();
    while (pos < length) {
        char c = peek();
        if (c == '\'') {
            consume();
            // A doubled quote stands for one quote inside the expression: 'it''s' has the content
            // it's. A single quote ends it. Backslashes are copied unchanged, unlike in
            // readString.
            if (peek() != '\'' || pos >= length) break;
            consume();
        } else if (c == '\n') {
            error("unquoted string constant\n");
            return nullptr;
        } else {
            consume();
        }
        put(c);
    }
    put('\'');
    quotedLen = tokLen;
    return tok;
}

// The body is taken byte for byte between back quotes and must stay on one line. A missing closing
// quote at the end of the text is accepted.
char* Scaner::readCommand() {
    put('`');
    consume();
    while (pos < length && peek() != '`') {
        if (peek() == '\n') {
            error("unquoted shell command constant\n");
            return nullptr;
        }
        put(peek());
        consume();
    }
    consume();  // the closing back quote, when there is one
    put('`');
    quotedLen = tokLen;
    return tok;
}

// getNext has already checked the first byte, so it is taken untested. Outside markup a backslash
// puts the next byte into the name whatever it is, so a\-b reads as the name a-b.
void Scaner::readName() {
    put(peek());
    consume();
    for (;;) {
        char c = peek();
        if (pos >= length) break;
        if (syntax == MARKUP_STYLE) {
            if (!isLetter(c) && !isDigit(c) && !std::strchr(".:_-", c)) break;
        } else if (c == '\\') {
            if (pos + 1 >= length) break;
            consume();
            c = peek();
        } else if (!isNameByte(c)) {
            break;
        }
        put(c);
        consume();
    }
}

// Collects the digits and sets numKind: "12" gives 'i', "12L" gives 'l' and "1.5e-3" gives 'r'. In
// 0x1E the E is consumed as a hex digit before the exponent test, so the number stays 'i'.
void Scaner::readNumber() {
    numKind = 'i';
    auto take = [this] {
        put(peek());
        consume();
    };
    if (peek(1) == 'x') {
        take();
        take();
        while (pos < length && isHexDigit(peek())) take();
    } else {
        while (pos < length && isDigit(peek())) take();
    }
    if (peek() == 'L') {
        take();
        numKind = 'l';
        return;
    }
    if (peek() == '.') {
        take();
        numKind = 'r';
        while (pos < length && isDigit(peek())) take();
    }
    if (peek() == 'E' || peek() == 'e') {
        take();
        numKind = 'r';
        if (peek() == '+' || peek() == '-') take();
        while (pos < length && isDigit(peek())) take();
    }
}

// The end counts as one more token, once, so that the last statement's
// line becomes the previous token's.
char* Scaner::endToken() {
    if (!endSeen) {
        prevTokenLine = tokenLine;
        tokenLine = line;
        endSeen = true;
    }
    return tok;
}

// Null is returned only after an error. An empty token has three causes that getLexem separates:
// the end of the text, blanks after a line continuation, or a byte that no token starts with,
// which is left unread.
char* Scaner::getNext() {
    tokLen = 0;
    tok[0] = 0;
    scanStart = pos;
    prevEnd = pos;
    if (pos >= length) return endToken();
    // Blanks and comments can alternate, so both are tried until neither comment nor failure is
    // found.
    for (;;) {
        skipSpaces();
        bool failed = false;
        if (skipComments(failed)) continue;
        if (failed) return nullptr;
        break;
    }
    if (pos >= length) return endToken();
    prevTokenLine = tokenLine;
    tokenLine = line;

    // A backslash before a line end continues the line; blanks after it
    // are left for the next call.
    if (peek() == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
        // With "\r\n" after the backslash three bytes belong to the continuation, otherwise two.
        bool cr = peek(1) == '\r';
        consume();
        consume();
        if (cr) consume();
        if (pos >= length) return tok;
    }

    char c = peek();
    if (c == '"') return readString();
    if (c == '\'') return readRegex();
    if (c == '`') return readCommand();
    if (isNameStart(c) || (syntax == MARKUP_STYLE && c == ':')) {
        readName();
        return tok;
    }
    if (isDigit(c)) {
        readNumber();
        return tok;
    }
    // Only one byte is taken here: "=>" arrives as "=" and ">" for direct callers of getNext, and
    // getLexem joins them.
    if (singleDivsTab[(unsigned char)c]) {
        put(c);
        consume();
    }
    return tok;
}

// The stop character itself stays unread, and reaching the end of the text also ends the run. A
// negative `from` starts at the current position.
KivString Scaner::getUntilChar(char const* stops, int from) {
    if (from >= 0) pos = from < length ? from : length;
    int start = pos;
    while (pos < length && !std::strchr(stops, peek())) consume();
    return KivString(scanned + start, pos - start);
}

KivString Scaner::getUnixBody() {
    int start = pos;
    while (pos < length && peek() != '\n' && peek() != '\r') consume();
    return KivString(scanned + start, pos - start);
}

// Replaces the bytes from `from` up to `to` in the scanner's own copy, making one first if the
// text was read in place. The result is assembled before it is assigned, because `scanned` may
// point into that copy. pos is not adjusted.
void Scaner::splice(int from, int to, KivString const& with) {
    if (from < 0) from = 0;
    if (to > length) to = length;
    if (to < from) to = from;
    KivString text(scanned, from);
    text += with;
    text += KivString(scanned + to, length - to);
    if (!copy) copy = new KivString();
    *copy = text;
    scanned = copy->data();
    length = copy->length();
    // Grows by the bytes that disappeared and shrinks by those added; consume uses it to find line
    // starts.
    givenShift += (to - from) - with.length();
}

// Reads to the end of the line, leaving the line end unread. A backslash before a line end becomes
// '\n' in the body, and the byte after it is added without any test.
KivString Scaner::getAliasBody() {
    KivString body;
    while (pos < length && peek() != '\n' && peek() != '\r') {
        char c = peek();
        if (c == '\\' && (peek(1) == '\n' || peek(1) == '\r')) {
            bool cr = peek(1) == '\r';
            consume();
            consume();
            if (cr) consume();
            body += '\n';
            if (pos < length) {
                body += peek();
                consume();
            }
            continue;
        }
        body += c;
        consume();
    }
    return body;
}

// A delimiter byte joined with the operator characters that follow it.
Lexem Scaner::delimiterLexem(char first) {
    char text[4] = {first, 0, 0, 0};
    int n = 1;
    auto takeIf = [&](char c) {
        if (pos < length && peek() == c) {
            text[n++] = c;
            consume();
            return true;
        }
        return false;
    };
    switch (first) {
    case '\n':
    case '\r':
        // A two-byte line end such as "\r\n" gives one LEX_EOL.
        if (!takeIf('\n')) takeIf('\r');
        return Lexem(LEX_EOL);
    case '!':
        takeIf('=');
        takeIf('~');
        takeIf('!');
        break;
    case '%': takeIf('%'); break;
    case '&': takeIf('&'); break;
    case '*': takeIf('*'); break;
    case '+': takeIf('+'); break;
    case '-':
        if (!takeIf('>')) takeIf('-');
        break;
    case '/':
        if (takeIf('/')) takeIf('/');
        break;
    case ':': takeIf(':'); break;
    case '<':
        // Both following bytes are checked before either is taken, so in a<-1 the minus stays for
        // the next lexem and only "<->" is joined.
        if (!takeIf('=') && !takeIf('<') && peek() == '-' && peek(1) == '>') {
            takeIf('-');
            takeIf('>');
        }
        break;
    case '=':
        takeIf('=');
        takeIf('>');
        takeIf(':');
        break;
    case '>':
        // With shiftOp off, ">>" comes out as two separate ">" lexems.
        if (!takeIf('=') && shiftOp) takeIf('>');
        break;
    case '|': takeIf('|'); break;
    default: break;
    }
    OpType op = str2op(text);
    // Bytes that str2op does not know, such as "(" or ",", stay plain delimiters.
    if (op == OT_NONE) return Lexem(LEX_DELIM, first);
    // Compound assignment: "+=" becomes OT_ASSIGN with OT_ADD as second operator, and "//="
    // becomes OT_ASSIGN with OT_APPEND. Comparisons such as "<=" were already joined above.
    if (peek() == '=' && pos < length && std::strchr("+-*/&|~", first)) {
        consume();
        return Lexem(LEX_OP, int(OT_ASSIGN), int(op));
    }
    return Lexem(LEX_OP, int(op), -1);
}

// makeValues affects only regular expressions, whose flags after ':' are read when it is set.
Lexem Scaner::getLexem(bool makeValues) {
    char* t;
    mark = pos;
    for (;;) {
        int start = pos;
        t = getNext();
        if (!t) return Lexem();
        if (*t || pos >= length) break;
        // With blanks before the bad byte, the first pass moves over them and the loop repeats;
        // only the second pass finds the position unchanged.
        if (pos == start) {
            // A byte no token can start with: reported and passed over, so
            // that a caller reading on always reaches the end of the text.
            error("unexpected character '\\x%02X'\n", (unsigned char)peek());
            consume();
            return Lexem();
        }
        // An empty token after a line continuation: read on.
    }
    if (!*t) return Lexem();

    char c = t[0];
    if (isNameStart(c)) {
        if (tokLen > LEXEM_NAME_MAX) {
            error("name too long (more than %d characters): '%.20s...'\n", LEXEM_NAME_MAX, t);
            return Lexem();
        }
        OpType op;
        if (isOperatorWord(t, int(std::strlen(t)))) {
            isOp(t, op);
            return Lexem(LEX_OP, int(op), -1);
        }
        return Lexem(LEX_NAME, t);
    }
    if (c == '"') return Lexem(LEX_CONST, static_cast<Value*>(nullptr));
    if (c == '\'') {
        reFlags = 0;
        // The ':' is consumed only if a valid flag follows; otherwise it remains a delimiter. The
        // extra test of peek(1) is needed because strchr also finds the terminating zero. 'abc':iq
        // sets reFlags to 9.
        if (makeValues && peek() == ':' && std::strchr("inq", peek(1)) && peek(1)) {
            consume();
            while (pos < length && parse_regex_flag(peek(), reFlags)) consume();
        }
        return Lexem(LEX_CONST, static_cast<Value*>(nullptr));
    }
    if (isDigit(c)) {
        if (numKind != 'i' && numKind != 'r' && numKind != 'l') {
            error("internal compiler error\n");
            return Lexem();
        }
        return Lexem(LEX_CONST, static_cast<Value*>(nullptr));
    }
    if (c == '`') return Lexem(LEX_UNIXCMD, static_cast<Value*>(nullptr));
    if (singleDivsTab[(unsigned char)c]) return delimiterLexem(c);
    return Lexem();
}

// Returns the n-th lexem ahead, counting from 1, and restores the position, line data and emitting
// flag. The token buffer is not restored, so a caller must copy the current token before peeking.
Lexem Scaner::lookForward(int n) {
    if (n < 1) return Lexem();
    int savedEmitting = emitting ? *emitting : 0;
    if (emitting) *emitting = 0;
    int savedPos = pos, savedMark = mark, savedLine = line, savedColumn = column;
    int savedEnd = prevEnd;
    char const* savedStart = curLineStart;
    char const* savedPrev = prevStart;
    Lexem lexem;
    for (int i = 0; i < n; ++i) lexem = getLexem(false);
    pos = savedPos;
    mark = savedMark;
    line = savedLine;
    column = savedColumn;
    prevEnd = savedEnd;
    curLineStart = savedStart;
    prevStart = savedPrev;
    if (emitting) *emitting = savedEmitting;
    return lexem;
}
