// Lexeme making: constant values from the scanner's token, names classified
// against the registry at the moment they are read.
#include <cstring>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The lexeme of a registry object, by its type code; a name for objects
// the compiler treats as variables.
Lexem objectLexem(KivObjectValue* o, char const* text, bool pluralClasses) {
    switch (o->type) {
    case '#': return Lexem(LEX_COMMAND, static_cast<Value*>(o));
    case 'F': return Lexem(LEX_FOLDER, static_cast<Value*>(o));
    case 'G': return Lexem(LEX_ALIAS, static_cast<Value*>(o));
    case 'f': return Lexem(LEX_FUNCTION, static_cast<Value*>(o));
    case 'w': return Lexem(LEX_RWORD, static_cast<RWordValue*>(o)->id, -1);
    case 'x': return Lexem(LEX_CLASS, static_cast<Value*>(o));
    case 'z': return Lexem(LEX_MACRO, static_cast<Value*>(o));
    default: break;
    }
    if (pluralClasses && o->isPlural())
        return Lexem(LEX_CLASS, static_cast<Value*>(static_cast<PluralValue*>(o)->cls));
    return Lexem(LEX_NAME, text);
}

}  // namespace

// The constants yes and no.
static bool isLogicalConstant(char const* text, int length) {
    return (length == 3 && std::memcmp(text, "yes", 3) == 0) || (length == 2 && std::memcmp(text, "no", 2) == 0);
}

// A name: the registry first (this folder, then the enclosing ones), then
// the constants yes and no, then the operator words.
static Lexem classifyName(Scaner* s, char const* text, Lexem const& raw, ParkedValues& parked) {
    IndexedKivObjects* table = s->objectTable();
    if (KivObjectValue* o = table ? table->atObj(text, true) : nullptr)
        return objectLexem(o, text, s->pluralClasses);
    if (isLogicalConstant(text, int(std::strlen(text)))) {
        Value* v = sharedLogical(text[0] == 'y');
        if (v) parked.Insert(v->incRef());
        return Lexem(LEX_CONST, v);
    }
    return raw;
}

bool isAssignableName(char const* path, int length) {
    char const* end = path + length;
    for (char const* part = path;; ++part) {
        char const* dot = static_cast<char const*>(std::memchr(part, '.', size_t(end - part)));
        int n = int((dot ? dot : end) - part);
        // A member after a dot is any name; the first is read as a word.
        if (!isNameLexeme(part, n) || (part == path && isLogicalConstant(part, n))) return false;
        if (!dot) return true;
        part = dot;
    }
}

namespace {
// Up to nine digits always fit in 32 bits: most literals need no check
// against their decimal text.
bool fitsInt32(char const* digits) {
    int n = 0;
    for (; digits[n]; ++n)
        if (n == 9 || digits[n] < '0' || digits[n] > '9') return false;
    return true;
}
}  // namespace

Value* Parser::makeNumber(char const* text) {
    switch (scanner->numberKind()) {
    case 'l': {
        KivString digits(text, int(std::strlen(text)) - 1);  // without the 'L'
        if (digits.length() <= 32) return new LogicalValue(digits, VF_DEFAULT);
        setError(ERR_SYNTAX);
        kiv_wrer("bit string constant '%s' has more than 32 digits\n", text);
        return nullptr;
    }
    case 'r':
        return new RealValue(text, VF_DEFAULT);
    case 'i': {
        IntValue* i = new IntValue(text, VF_DEFAULT);
        char const* plain = pfnz(text);
        bool hex = text[0] == '0' && text[1] == 'x';
        if (!*plain || hex || fitsInt32(plain) || i->asString(nullptr, nullptr) == plain) return i;
        delete i;
        BigIntValue* big = new BigIntValue(text, VF_DEFAULT);
        if (big->asString(nullptr, nullptr) != plain) {
            // Past 64 bits: refused, never cut to some other number.
            delete big;
            setError(ERR_SYNTAX);
            kiv_wrer("integer overflow\n");
            return nullptr;
        }
        return big;
    }
    default:
        setError(ERR_SYNTAX);
        kiv_wrer("internal compiler error\n");
        return nullptr;
    }
}

// A double-quoted, single-quoted or back-quoted token's value: the text
// between the quotes, NUL bytes included.
Value* Parser::makeQuoted(char const* token) {
    int length = scanner->quotedLength() - 2;
    KivString content(token + 1, length < 0 ? 0 : length);
    if (token[0] != '\'') return new StringValue(content, VF_DEFAULT);
    RegexpStringValue* re = new RegexpStringValue(content, scanner->regexFlags(), VF_DEFAULT);
    re->singleQuoted = 1;
    return re;
}

Lexem Parser::scanLexem(bool makeValues) {
    Lexem raw = scanner->getLexem(makeValues);
    if (scanner->takeError()) {
        setError(ERR_SYNTAX);
        return Lexem();
    }
    char const* token = scanner->token();
    switch (raw.type) {
    case LEX_NAME:
        return classifyName(scanner, raw.name, raw, parkedValues);
    case LEX_OP:
        // The operator words in, shl and shr are names first.
        if (isLetter(token[0])) return classifyName(scanner, token, raw, parkedValues);
        return raw;
    case LEX_CONST:
    case LEX_UNIXCMD: {
        if (!makeValues) return raw;
        Value* v = token[0] >= '0' && token[0] <= '9' ? makeNumber(token) : makeQuoted(token);
        if (errorCode && !v) return Lexem();
        if (v) parkedValues.Insert(v->incRef());
        return Lexem(raw.type, v);
    }
    default:
        return raw;
    }
}

Lexem Parser::lookForward(int n) {
    Lexem raw = scanner->lookForward(n);
    scanner->takeError();  // met again, and recorded, when read for real
    char const* token = scanner->token();
    if (raw.type == LEX_NAME) return classifyName(scanner, raw.name, raw, parkedValues);
    if (raw.type == LEX_OP && isLetter(token[0]))
        return classifyName(scanner, token, raw, parkedValues);
    return raw;
}
