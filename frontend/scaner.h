// The scanner: cuts script (or markup) text into raw tokens and lexemes.
//
// Raw tokens come from getNext(): blanks and comments skipped, quoted
// strings, regular-expression literals, back-quoted commands, names,
// numbers and one-byte delimiters. getLexem() joins operator characters,
// recognises compound assignments and gives each token its lexeme kind.
//
// Making the values of constants and classifying names against the object
// registry belong to the lexeme-making step that sits on top of this one:
// a constant lexeme leaves its token in the token buffer together with
// numberKind(), quotedLength() and regexFlags(), and a name lexeme carries
// its text.
#ifndef KIV_FRONTEND_SCANER_H
#define KIV_FRONTEND_SCANER_H

#include "foundation/collect.h"
#include "foundation/kivstring.h"
#include "objects/rwords.h"

class Value;
class Parser;
class IndexedKivObjects;

enum SyntaxStyle { SCRIPT_STYLE = 0, MARKUP_STYLE = 1 };

// Kinds of lexemes.
enum LexType {
    LEX_CONST = 0,      // constant value
    LEX_DELIM = 1,      // one-character delimiter
    LEX_NAME = 2,       // name
    LEX_OP = 3,         // operator (OpType); second: combined operator of a compound assignment
    LEX_COMMAND = 4,    // shell command object
    LEX_RWORD = 6,      // reserved word (id into rwdStr)
    LEX_FUNCTION = 7,   // function object
    LEX_MACRO = 8,      // macro object
    LEX_CLASS = 9,      // class or type word
    LEX_ALIAS = 11,     // alias object
    LEX_EOL = 12,       // end of line (line mode)
    LEX_FOLDER = 13,    // folder object
    LEX_UNIXCMD = 14,   // back-quoted shell-command literal
    LEX_NAMELIKE = 16,  // name-like (never made by the scanner)
    LEX_NONE = 17       // end of text, empty token or error
};

// Operator numbers. The opcode of every binary or unary operator equals
// its number.
enum OpType {
    OT_ADD = 0, OT_SUB = 1, OT_MUL = 2, OT_DIV = 3, OT_AND = 4, OT_OR = 5,
    OT_BITAND = 6, OT_BITOR = 7, OT_SHL = 8, OT_SHR = 9, OT_EQ = 10,
    OT_LT = 11, OT_GT = 12, OT_LE = 13, OT_GE = 14, OT_NEG = 15,
    OT_NOT = 16, OT_BITNOT = 17, OT_NE = 18, OT_APPEND = 19,
    OT_APPENDCOL = 20, OT_MATCH = 21, OT_NMATCH = 22, OT_ASSIGN = 23,
    OT_ASSIGNVAL = 24, OT_POW = 25, OT_IN = 26, OT_NOTIN = 27, OT_JOIN = 28,
    OT_ARROW = 29, OT_PIPE = 30, OT_FOREACH = 31, OT_LSHIFT = 32,
    OT_INC = 33, OT_DEC = 34, OT_FOREACHDEEP = 35, OT_SCOPE = 36,
    OT_NONE = 37
};

// Texts of the operator numbers; opStr[OT_NONE] is "".
extern char const* const opStr[OT_NONE + 1];

// Reserved-word ids (indices into rwdStr).
enum RwordId {
    RWD_WHILE = 0, RWD_IF, RWD_ENDWHILE, RWD_ENDIF, RWD_THEN, RWD_ELSE, RWD_ELSEIF,
    RWD_FOR, RWD_ENDFOR, RWD_TRY, RWD_ENDTRY, RWD_ONERROR, RWD_CONTINUE, RWD_BREAK,
    RWD_ENDFUNCTION, RWD_RETURN, RWD_GOTO, RWD_CALL, RWD_IMPORT, RWD_LOCAL,
    RWD_GLOBAL, RWD_ENDMACRO, RWD_ENDCLASS, RWD_THIS, RWD_SUPERCLASS,
    RWD_THISCLASS, RWD_REMOTE, RWD_ENDREMOTE, RWD_SWITCH, RWD_ENDSWITCH, RWD_CASE,
    RWD_DEFAULT, RWD_NULL, RWD_CD, RWD_EXTERNAL, RWD_IFDEF, RWD_IFNDEF, RWD_DEF_ELSE,
    RWD_DEF_ENDIF, RWD_PROFILE, RWD_ENDPROFILE, RWD_STATIC, RWD_PROPERTY,
    RWD_PRIVATE, RWD_COUNT  // RWD_COUNT: the empty entry
};

// Texts of the reserved words by id; rwdStr[RWD_COUNT] is "".
extern char const* const rwdStr[RWD_COUNT + 1];

// The longest name a lexeme holds (its text field has one more byte).
const int LEXEM_NAME_MAX = 99;

// One lexeme. Owns nothing; copied whole.
class Lexem {
public:
    LexType type;
    union {
        Value* value;     // constants and objects
        char ch;          // delimiters
        int number;       // operators, reserved words
        char name[LEXEM_NAME_MAX + 1];  // names
    };
    int second;  // operators only: combined operator, else -1

    Lexem() : type(LEX_NONE), second(-1) { name[0] = 0; }
    explicit Lexem(LexType t) : type(t), second(-1) { name[0] = 0; }
    Lexem(LexType t, Value* v) : type(t), second(-1) { value = v; }
    Lexem(LexType t, char c) : type(t), second(-1) { ch = c; }
    // Copies at most LEXEM_NAME_MAX bytes of the text.
    Lexem(LexType t, char const* text);
    // Operators keep both ints; reserved words the id only.
    Lexem(LexType t, int n, int second);

    // The lexeme's text: a constant's text, a name, an object's name, a
    // reserved word; "" for the other kinds.
    KivString asString() const;
    // As asString, and a delimiter's character or an operator's text too.
    KivString AsString() const;

    OpType op() const { return OpType(number); }
    int rword() const { return number; }

    // Whether an operator belongs to a precedence level (3 tightest, 0
    // loosest) or to a tighter one.
    bool isCompOp(int level) const;
};

// Operator number of a text; OT_NONE when it is none.
OpType str2op(char const* text);
bool isOp(char const* text, OpType& op);

// A text the scanner reads whole as one name lexeme: a letter or '_', then
// letters, digits and '_', at most LEXEM_NAME_MAX bytes, and no operator
// word ("in", "shl", "shr").
bool isNameLexeme(char const* text, int length);

// Adds the flag of one regular-expression letter (i 1, n 2, q 8).
bool parse_regex_flag(char c, int& flags);

// The text after its leading '0' characters.
char const* pfnz(char const* text);

class Scaner {
public:
    // Flags of the delimiter bytes; filled once by initsingleDivsTab().
    static bool singleDivsTab[256];
    static void initsingleDivsTab();

    // inPlace: read the given text directly (it must outlive the scanner
    // and stay unchanged); otherwise read a private copy.
    Scaner(char const* text, IndexedKivObjects* objects, bool inPlace,
           SyntaxStyle style = SCRIPT_STYLE);
    ~Scaner();
    Scaner(Scaner const&) = delete;
    Scaner& operator=(Scaner const&) = delete;

    void Reset(char const* text, bool inPlace);

    // The next raw token, in the token buffer: "" at the end of the text or
    // where no token can start (that byte stays unread), null after an error
    // whose message is written.
    char* getNext();
    bool skipSpaces();
    // Skips one comment at the position; true when it did. Sets `failed`
    // after reporting an unterminated comment.
    bool skipComments(bool& failed);
    // Bytes from `from` (the position when -1) up to one of `stops`, which
    // stays unread, or the end of the text.
    KivString getUntilChar(char const* stops, int from = -1);
    KivString getAliasBody();
    KivString getUnixBody();
    // Replaces the bytes from `from` up to `to` by `with` (an alias
    // expansion); a text read in place is copied first. Line starts keep
    // pointing into the text as given.
    void splice(int from, int to, KivString const& with);

    // The next lexeme. `makeValues` is false while peeking; it also decides
    // whether regular-expression flags after a literal are read.
    Lexem getLexem(bool makeValues);
    // The n-th next lexeme, consuming nothing.
    Lexem lookForward(int n);

    // Parser link: the parser's emission switch, consulted by the string
    // checks and turned off while peeking.
    void attachParser(Parser* p, int* emittingSwitch) {
        parser = p;
        emitting = emittingSwitch;
    }
    Parser* linkedParser() const { return parser; }
    // Syntax-error code raised since the last call (1), or 0; the linked
    // parser records it with its own error state.
    int takeError() {
        int e = errorCode;
        errorCode = 0;
        return e;
    }
    // Text of the last message the scanner reported.
    KivString const& lastMessage() const { return message; }

    // A reading position: saved and restored by the parser's read-ahead.
    struct State {
        int pos, mark, line, column, tokenLine, prevTokenLine, prevEnd;
        bool endSeen;
        char const* lineStart;
        char const* prevStart;
    };
    State saveState() const {
        return State{pos,     mark,    line,         column,   tokenLine, prevTokenLine,
                     prevEnd, endSeen, curLineStart, prevStart};
    }
    void restoreState(State const& s) {
        pos = s.pos;
        mark = s.mark;
        line = s.line;
        column = s.column;
        tokenLine = s.tokenLine;
        prevTokenLine = s.prevTokenLine;
        prevEnd = s.prevEnd;
        endSeen = s.endSeen;
        curLineStart = s.lineStart;
        prevStart = s.prevStart;
    }

    // State read by the parser and the lexeme-making step.
    char const* token() const { return tok; }
    int position() const { return pos; }
    // Where the token before the one read last ended: the end of the
    // construct that the token read last follows.
    int previousEnd() const { return prevEnd; }
    void setPosition(int p) { pos = p; }
    int getMark() const { return mark; }
    // Reads forward to `target` (at most the end), counting lines.
    void moveTo(int target);
    int getLine() const { return line; }
    // Line of the token before the one read last: the end of the construct
    // whose instructions are appended while the next token is already read.
    int statementLine() const { return prevTokenLine; }
    // Line of the token read last.
    int currentTokenLine() const { return tokenLine; }
    int getColumn() const { return column; }
    char const* lineStart() const { return curLineStart; }
    char const* prevLineStart() const { return prevStart; }
    char const* text() const { return scanned; }
    char const* givenText() const { return given; }
    int textLength() const { return length; }
    bool atEnd() const { return pos >= length; }
    int numberKind() const { return numKind; }
    int quotedLength() const { return quotedLen; }
    int regexFlags() const { return reFlags; }
    IndexedKivObjects* objectTable() const { return objects; }
    void setObjectTable(IndexedKivObjects* table) { objects = table; }
    SyntaxStyle style() const { return syntax; }

    int lineMode;        // line ends are tokens, not blanks
    bool pluralClasses;  // plural entries of classes give class lexemes
    bool shiftOp;        // ">>" is one operator

    // Content bytes a quoted string keeps; longer ones are cut.
    static const int MAX_STRING = 3999;

private:
    int pos;
    int mark;
    char const* given;
    char const* scanned;  // never written: in place it is the caller's text
    KivString* copy;
    int length;
    int givenLength;
    int givenShift;  // position in `given` minus position in `scanned` after splices
    IndexedKivObjects* objects;
    Parser* parser;
    int* emitting;
    int numKind;
    int line;
    int column;
    int tokenLine;      // line where the last token started
    int prevTokenLine;  // line where the token before it started
    int prevEnd;        // position where the token before the last one ended
    bool endSeen;       // the end of the text was read once as a token
    char const* curLineStart;
    char const* prevStart;
    char* tok;
    int tokCap;
    int tokLen;
    int quotedLen;
    int reFlags;
    SyntaxStyle syntax;
    int errorCode;
    KivString message;
    int scanStart;     // position where the current getNext began
    int reportedAt;    // scanStart of the last error written, -1 for none

    void setText(char const* text, bool inPlace);
    char peek(int k = 0) const { return pos + k < length ? scanned[pos + k] : 0; }
    void consume();
    char* endToken();
    void put(char c);
    bool isEmitting() const { return emitting && *emitting; }
    void error(char const* format, ...);

    bool lineComment();
    bool blockComment(char const* open, char const* close, bool nested, bool& failed);
    char* readString();
    char* readRegex();
    char* readCommand();
    void readName();
    void readNumber();
    Lexem delimiterLexem(char first);
};

#endif
