// KivRegex: the program's own regular-expression engine. A pattern is
// compiled into a tree of pooled RegexNode records, which a recursive
// backtracking matcher runs over counted texts (NUL bytes allowed).
#ifndef KIV_FOUNDATION_KIVREGEX_H
#define KIV_FOUNDATION_KIVREGEX_H

#include <cstddef>
#include <cstdint>

#include "foundation/collect.h"
#include "foundation/kivstring.h"

class StringArray;

// Compile flags: the low bits of a pattern string's header flag byte.
enum KivRegexFlags {
    RegexCaseless = 1,  // letter i: literals and back-references ignore case
    RegexDotAll = 2,    // letter n: "." matches line breaks too
    RegexQuotes = 8,    // letter q: text between double quotes never matches
    RegexLiteral = 16,  // the whole pattern is literal text
};

// Error codes of compile, match and replace; RegMessages holds their texts.
enum KivRegexError {
    RegexOk = 0,
    RegexInvalid = 1,
    RegexBadOperand = 2,
    RegexBadBackref = 3,
    RegexParens = 4,
    RegexBraces = 5,
    RegexBadCount = 6,
    RegexBadRange = 7,
    RegexBadLook = 8,
    RegexFuncFailed = 9,
    RegexTooDeep = 10,  // nesting or matching depth beyond the engine's bound
    // The run was interrupted (sigQuit): only inside the matcher; match()
    // then finds nothing and reports no error.
    RegexInterrupted = 11,
};

extern char const* const RegMessages[11];

// A set of byte values: bit c % 32 of word c / 32.
struct CharSet {
    uint32_t bits[8];

    void Init();
    void Init(char c);
    void Init(char from, char to);
    void Init(char const* text);
    void Init(CharSet const& other);
    void addChar(char from, char to);
    void addChar(char const* text);
    void delChar(char c);
    void bor(CharSet const& other);
    void band(CharSet const& other);
    void nnot();
    bool has(unsigned char c) const { return bits[c >> 5] >> (c & 31) & 1; }
};

enum RegexNodeType {
    rnLiteral = 1,
    rnLiteralCaseless = 2,
    rnSet = 3,
    rnCounted = 5,
    rnSequence = 7,
    rnAlternation = 9,
    rnBackref = 10,
    rnBackrefCaseless = 11,
    rnWhole = 17,
    rnStar = 42,
    rnPlus = 43,
    rnAny = 46,
    rnAnyAll = 47,
    rnOptional = 63,
};

// RegexNode properties bits.
enum {
    rpBackref = 1,       // the subtree holds a back-reference
    rpEmpty = 2,         // the node can match empty
    rpNegative = 4,      // this look-around expression is negative
    rpWordBefore = 8,    // "\b" before: the byte before is no word byte
    rpWordAfter = 16,    // "\b" after
    rpLineBefore = 32,   // "\l" before: the byte before is a line break
    rpLineAfter = 64,    // "\l" after
};

class RegexNode {
public:
    enum { TextRoom = 52, PoolBlock = 46, Unbounded = 30000 };

    RegexNode* nextFree;  // only while in the pool
    RegexNodeType kind;
    union {
        CharSet set;
        char text[TextRoom];
        KivString* whole;  // owned copy of a whole-pattern literal
    } payload;
    int length;  // literal bytes
    bool greedy;
    int16_t minCount, maxCount;
    unsigned char number;  // group of a back-reference
    bool anchorStart, anchorEnd;
    RegexNode* first;
    RegexNode* second;
    RegexNode* lookAhead;
    RegexNode* lookBehind;
    char const* lastPos;  // where the node matched last (group captures)
    int lastLength;       // -1 when never
    int properties;
    int width;  // fixed width, for a negative look-behind
    // The last successful match of this node (start and whole length), which
    // lets a sequence reuse what its rest matched during a continuation test.
    char const* reusePos;
    int reuseLength;
    bool inBehind;  // its look-behind is being matched

    explicit RegexNode(RegexNodeType k);
    ~RegexNode();

    static void* operator new(size_t size);
    static void operator delete(void* p);
};

// A script function called by replace() for each match. This is the call
// interface the engine needs; the object model adapts its function values
// to it (string arguments in, one classified result out).
struct RegexCallResult {
    enum Kind { String, Char, StringList, Other };
    Kind kind = Other;
    KivString text;              // String
    char ch = 0;                 // Char
    StringArray const* list = nullptr;  // StringList, owned by the callee
};

class RegexReplaceFunction {
public:
    virtual ~RegexReplaceFunction() = default;
    // Runs the function with argc string arguments; false when it failed
    // (it has reported the failure itself). The result stays valid until the
    // next call or release().
    virtual bool run(int argc, KivString const* args, RegexCallResult& result) = 0;
    // Drops what the last run returned.
    virtual void release() {}
};

class KivRegex {
public:
    char const* pattern;
    RegexNode* root;
    char const* textStart;
    char const* textEnd;
    int parsePos;
    bool tokenIsOperator;
    bool insideQuotes;
    char token[64];
    int tokenLength;
    Array<RegexNode*>* groups;  // group roots, by opening parenthesis
    unsigned int flags;
    int patternLength;

    KivRegex();
    KivRegex(char* pattern, int length, bool compileNow);
    KivRegex(char const* pattern, int length, bool compileNow);
    KivRegex(char const* pattern, bool compileNow);
    KivRegex(KivString& pattern, bool compileNow);
    KivRegex(KivRegex const&) = delete;
    KivRegex& operator=(KivRegex const&) = delete;
    ~KivRegex();

    // 0 on success, else an error code; a non-zero argument replaces flags.
    int compile(int flags);

    int groupCount() const { return groups ? groups->count : 0; }
    // Root of group n (1-based), or null.
    RegexNode* group(int n) const;

    bool match(char const* text, int& start, int& length, int& wholeStart,
               int& wholeLength, int& error, int textLength = -1, int group = 0);
    int match_node(RegexNode* node, char const* at, int& error, RegexNode* continuation);
    int match_up_to(RegexNode* repetition, char const* at, int maxMore, int& error,
                    RegexNode* continuation, int minCount);

    KivString replace(KivString& text, char const* replacement, int& error, bool global,
                      int group = 0);
    // fields: group numbers whose texts are passed and replaced one by one.
    KivString replace(KivString& text, RegexReplaceFunction& function, int& error,
                      bool global, int group = 0, Array<int> const* fields = nullptr);

    // Writes "error in regular expression: '%s'\n" for code; returns false.
    static bool RegError(int code);

private:
    char const* replaceStart;  // start of the whole text during a replace
    int depth;                 // current matcher nesting
    int parseDepth;
    int lastByteStart;         // pattern offset of the last literal byte read
    int compileError;
    RegexNode* primary;        // literals the search jumps to
    RegexNode* secondary;

    void init(char const* text, int length);
    void clear();
    RegexNode* fail(int code);

    // Tokens and grammar.
    void advance();
    bool isOp(char c) const { return tokenIsOperator && tokenLength == 1 && token[0] == c; }
    bool isEscape(char c) const { return isOp(c); }
    bool atQuantifier() const;
    RegexNode* parse();
    RegexNode* kivregexp();
    RegexNode* reg0();
    RegexNode* regexp1();
    RegexNode* regexp();
    RegexNode* reg1();
    RegexNode* regseq();
    RegexNode* readSet();
    bool setClosesAt(int p) const;
    RegexNode* readCounts(RegexNode* atom);
    bool readLookAround(bool atStart, RegexNode*& node);
    RegexNode* makeLiteral(char const* bytes, int n);
    RegexNode* makeClass(char letter);

    // Matching helpers.
    bool capture(RegexNode* node, char const*& pos, int& len) const;
    int matchLiteral(RegexNode* node, char const* at);
    bool anchorsHold(RegexNode* node, char const* at, int n) const;
    void findAccelerator();
    bool findLiteral(RegexNode* literal, char const* from, char const*& at) const;
    void resetCaptures();
};

KivString wild_card2ptn(char const* wildcard);
bool check_match(char const* text, char const* pattern, int flags);
bool check_n_match(char const* text, int textLength, char const* pattern, int patternLength,
                   int flags);
bool check_wldcard(char const* name, char const* wildcard);

#endif
