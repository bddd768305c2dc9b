/*
 * Compiles regular expressions into trees of RegexNode objects, matches text against them, and
 * builds replacements and wildcard checks on top. compile() reads tokens with advance(), lets one
 * parser function per grammar level build the tree, and then picks literals that the search can
 * jump to. match() tries start places in turn, and match_node() and match_up_to() walk the tree
 * from there, handing along the node that follows so that repetitions know where to stop. Captures
 * and other match records live in the nodes themselves, so a KivRegex serves one match at a time.
 * The pattern is pointed to and not copied, and must stay in place until compile() is done.
 */
#include "foundation/kivregex.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/stringarray.h"

// Indexed by error code. Codes above RegexTooDeep have no entry here, and RegError() reports them
// as an invalid expression.
char const* const RegMessages[11] = {
    "",
    "invalid regular expression",
    "?, *, or + operand invalid",
    "invalid backreference number",
    "parentheses ( ) not balanced",
    "braces { } not balanced",
    "invalid repetition count(s) in { }",
    "invalid character range in [ ]",
    "invalid look ahead in (?=pattern) or (?!pattern)",
    "error in Replace( ..., func)",
    "expression too deeply nested for the text",
};

namespace {

// Bounds that keep the C++ stack safe whatever the pattern and text: nested
// matcher calls, and nesting of parentheses and look-arounds while parsing.
int const kMaxMatchDepth = 4000;
// Counted by reg1() for each "(" and by readLookAround() for each look-around, and lowered again
// when the closing ")" has been found.
int const kMaxParseDepth = 500;
// Longer literal text becomes several literals in a sequence: 120 plain bytes give tokens of 50,
// 50 and 20.
int const kMaxToken = 50;  // literal bytes per token

char const kOperators[] = ")(*+?{}[].|^$";

// strchr() also finds the terminating zero, so without the first test a zero byte inside a counted
// pattern would pass for an operator.
inline bool isOperator(char c) { return c != 0 && std::strchr(kOperators, c) != nullptr; }

// After a backslash these bytes form a token of their own. The other escapes are turned into
// single bytes by decodeEscape() and join the literal around them.
inline bool isEscapeLetter(char c) {
    return (c >= '1' && c <= '9') || (c != 0 && std::strchr("dwsblDWSB", c) != nullptr);
}

inline bool isWordByte(unsigned char c) { return std::isalnum(c) || c == '_'; }
inline bool isBreak(unsigned char c) { return c == '\r' || c == '\n'; }
inline unsigned char upper(char c) { return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); }

// A byte that is no hex digit gives 0, just like the digit "0"; callers that must tell them apart
// test the byte first.
int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Decodes one escape; p is the byte after the backslash and avail the bytes
// left in the pattern (at least 1). Counted patterns need not end in a NUL,
// so nothing is read past avail.
char decodeEscape(char const* p, int avail, int& used) {
    // Counts the bytes taken after the backslash, which the caller adds to its position together
    // with the backslash itself.
    used = 1;
    switch (p[0]) {
    case 'a': return 7;
    // Reached from inside "[ ]" only, since elsewhere advance() takes this letter as a word
    // condition before decoding starts.
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
        // Takes up to two bytes after the "x" whether or not they are hex digits: "\x41" gives
        // 0x41, and "\x4g" gives 0x40 with the "g" used up.
        int hi = avail > 1 ? hexNibble(p[1]) : 0;
        int lo = avail > 2 ? hexNibble(p[2]) : 0;
        used = avail < 3 ? avail : 3;
        return static_cast<char>(hi << 4 | lo);
    }
    default:
        break;
    }
    // Up to three digits, read as decimal and not octal: "\065" is byte 65. Larger values keep
    // their low eight bits, so "\300" gives 44.
    if (p[0] >= '0' && p[0] <= '9') {
        int value = 0;
        used = 0;
        while (used < 3 && used < avail && p[used] >= '0' && p[used] <= '9')
            value = value * 10 + (p[used++] - '0');
        return static_cast<char>(value & 255);
    }
    return p[0];
}

bool sameBytes(char const* a, char const* b, int n, bool caseless) {
    // The caller must have checked that n bytes can be read on both sides; nothing here looks for
    // an end.
    if (!caseless) return std::memcmp(a, b, n) == 0;
    for (int i = 0; i < n; i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Matches without using up text in the usual case. The parser uses it where a node is needed to
// carry anchors, conditions or look-arounds but the pattern has no atom there.
RegexNode* emptyLiteral() {
    RegexNode* n = new RegexNode(rnLiteral);
    return n;
}

void setClass(CharSet& cs, char letter) {
    switch (letter) {
    case 'd': case 'D':
        cs.Init('0', '9');
        break;
    case 's': case 'S':
        cs.Init(" \r\t\n\f");
        break;
    default:
        cs.Init('0', '9');
        cs.addChar('A', 'Z');
        cs.addChar('a', 'z');
        cs.addChar('_', '_');
        break;
    }
    // Capital letters first build the set of the small letter and are then inverted, so "\D" holds
    // all 256 byte values except the ten digits.
    if (letter >= 'A' && letter <= 'Z') cs.nnot();
}

bool hasLookBehindOrStart(RegexNode* n) { return n->lookBehind || n->anchorStart; }

bool isLiteralKind(RegexNode* n) { return n->kind == rnLiteral || n->kind == rnLiteralCaseless; }

// The literal every match must begin with along the leftmost path: through
// the first part of sequences and the operand of "+".
RegexNode* leftmostLiteral(RegexNode* n) {
    // Stops at a look-behind because the match then begins before the literal. An empty literal
    // gives null as well, since there is nothing to search for.
    while (n && !n->lookBehind) {
        if (isLiteralKind(n)) return n->length > 0 ? n : nullptr;
        if (n->kind == rnSequence || n->kind == rnPlus)
            n = n->first;
        else
            return nullptr;
    }
    return nullptr;
}

// The interrupt flag is read once every kInterruptPoll steps of the
// repetitions and of the search over start places, and at every step while
// it stays set, so that a long or exponential match stops soon after
// Ctrl-\ or a kill request without slowing the matcher: between two steps
// the matcher does no more than the pattern's size of work.
int const kInterruptPoll = 4096;
int interruptPoll = kInterruptPoll;

bool interrupted() {
    // A set flag leaves the counter at 0, so the next call goes below zero and looks at the flag
    // again. The counter is shared by all expressions and carries over from one match to the next.
    if (--interruptPoll > 0) return false;
    if (sigQuit) {
        interruptPoll = 0;
        return true;
    }
    interruptPoll = kInterruptPoll;
    return false;
}

// Codes that end the whole match at once.
bool stopsMatch(int error) { return error >= RegexTooDeep; }

// Ties the depth count to a scope, so the many early returns of the matcher cannot leave it
// raised.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
};

void appendTo(KivString& s, char const* bytes, int n) {
    if (n > 0) s.ins(s.length(), bytes, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// CharSet

void CharSet::Init() { std::memset(bits, 0, sizeof bits); }

void CharSet::Init(char c) {
    Init();
    addChar(c, c);
}

void CharSet::Init(char from, char to) {
    Init();
    addChar(from, to);
}

void CharSet::Init(char const* text) {
    Init();
    addChar(text);
}

void CharSet::Init(CharSet const& other) { std::memcpy(bits, other.bits, sizeof bits); }

void CharSet::addChar(char from, char to) {
    // The int counter lets a range end at byte 255 without wrapping round. Byte 65 sets bit 1 of
    // word 2. A range whose start lies above its end adds nothing.
    for (int c = static_cast<unsigned char>(from); c <= static_cast<unsigned char>(to); c++)
        bits[c >> 5] |= 1u << (c & 31);
}

void CharSet::addChar(char const* text) {
    // Stops at the first zero byte, so byte 0 can be added through the range form but not through
    // a text.
    for (; text && *text; text++) addChar(*text, *text);
}

void CharSet::delChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    bits[u >> 5] &= ~(1u << (u & 31));
}

void CharSet::bor(CharSet const& other) {
    for (int i = 0; i < 8; i++) bits[i] |= other.bits[i];
}

void CharSet::band(CharSet const& other) {
    for (int i = 0; i < 8; i++) bits[i] &= other.bits[i];
}

void CharSet::nnot() {
    for (int i = 0; i < 8; i++) bits[i] = ~bits[i];
}

// ---------------------------------------------------------------------------
// RegexNode and its pool

namespace {
// Head of the list of unused slots, shared by all nodes. Inside a free slot the first bytes hold
// the pointer to the next free one.
void* nodeFreeList = nullptr;
}

void* RegexNode::operator new(size_t size) {
    if (!nodeFreeList) {
        // Slots have the size of RegexNode and the requested size is not looked at, so a larger
        // derived class could not use this operator. Blocks are kept for reuse and not given back
        // to the system.
        size_t slot = sizeof(RegexNode);
        char* block = static_cast<char*>(std::malloc(slot * PoolBlock));
        if (!block) throw EOutOfMemory();
        // Runs backwards so that the list then hands out the slots in rising address order.
        for (int i = PoolBlock - 1; i >= 0; i--) {
            void* p = block + i * slot;
            *static_cast<void**>(p) = nodeFreeList;
            nodeFreeList = p;
        }
    }
    void* p = nodeFreeList;
    nodeFreeList = *static_cast<void**>(p);
    return p;
}

void RegexNode::operator delete(void* p) {
    if (!p) return;
    *static_cast<void**>(p) = nodeFreeList;
    nodeFreeList = p;
}

// A length of -1 in lastLength and reuseLength means that nothing is recorded, as 0 is a valid
// length for an empty match.
RegexNode::RegexNode(RegexNodeType k)
    : nextFree(nullptr), kind(k), length(0), greedy(true), minCount(0), maxCount(0),
      number(0), anchorStart(false), anchorEnd(false), first(nullptr), second(nullptr),
      lookAhead(nullptr), lookBehind(nullptr), lastPos(nullptr), lastLength(-1),
      properties(0), width(0), reusePos(nullptr), reuseLength(-1), inBehind(false) {
    std::memset(&payload, 0, sizeof payload);
}

RegexNode::~RegexNode() {
    // The payload holds an owned pointer for this kind only. For the other kinds the same member
    // has different contents or none, so the kind must be tested first.
    if (kind == rnWhole) delete payload.whole;
    delete first;
    delete lookAhead;
    delete lookBehind;
    // Sequences and alternations chain through `second`: free the chain
    // iteratively, so that long patterns do not recurse deeply.
    RegexNode* s = second;
    second = nullptr;
    while (s) {
        RegexNode* next = s->second;
        // Cuts the node from the chain before deleting it; its own destructor would otherwise free
        // the rest, and next would dangle.
        s->second = nullptr;
        delete s;
        s = next;
    }
}

// ---------------------------------------------------------------------------
// Construction

KivRegex::KivRegex() { init(nullptr, 0); }

KivRegex::KivRegex(char* text, int length, bool compileNow) {
    init(text, length);
    if (compileNow) compile(0);
}

KivRegex::KivRegex(char const* text, int length, bool compileNow) {
    init(text, length);
    if (compileNow) compile(0);
}

KivRegex::KivRegex(char const* text, bool compileNow) {
    init(text, text ? static_cast<int>(std::strlen(text)) : 0);
    if (compileNow) compile(0);
}

KivRegex::KivRegex(KivString& text, bool compileNow) {
    unsigned int f = text.flags() & 0x7F;  // bit 7 is the buffer-ownership mark
    // The pattern must not move while this expression points into it.
    init(text.isNull() ? "" : text.data(), text.length());
    flags = f;
    if (compileNow) compile(0);
}

KivRegex::~KivRegex() { clear(); }

void KivRegex::init(char const* text, int length) {
    // A null text becomes the empty pattern and a negative length becomes 0, so the parser needs
    // no test for either.
    pattern = text ? text : "";
    patternLength = length < 0 ? 0 : length;
    root = nullptr;
    textStart = textEnd = nullptr;
    parsePos = 0;
    tokenIsOperator = false;
    insideQuotes = false;
    token[0] = 0;
    tokenLength = 0;
    groups = nullptr;
    flags = 0;
    replaceStart = nullptr;
    depth = 0;
    parseDepth = 0;
    lastByteStart = 0;
    compileError = 0;
    primary = secondary = nullptr;
}

// The group list and the two search literals point at nodes that belong to the tree. Deleting the
// list frees no node; deleting the root does.
void KivRegex::clear() {
    delete groups;
    groups = nullptr;
    delete root;
    root = nullptr;
    primary = secondary = nullptr;
}

// Groups count from 1, as in "\1". Null stands for a number without a group.
RegexNode* KivRegex::group(int n) const {
    if (!groups || n < 1 || n > groups->count) return nullptr;
    return groups->items[n - 1];
}

bool KivRegex::RegError(int code) {
    if (code < 0 || code > RegexTooDeep) code = RegexInvalid;
    kiv_wrer("error in regular expression: '%s'\n", RegMessages[code]);
    return false;
}

// ---------------------------------------------------------------------------
// Compilation

int KivRegex::compile(int f) {
    // Zero leaves the flags as they are, so flags taken from a KivString survive compile(0).
    if (f) flags = static_cast<unsigned int>(f);
    clear();
    compileError = 0;
    parseDepth = 0;
    // The pattern is taken as plain bytes, operators included, and copied into a single node.
    if (flags & RegexLiteral) {
        root = new RegexNode(rnWhole);
        root->payload.whole = new KivString(pattern, patternLength);
        root->length = root->width = patternLength;
    } else {
        root = parse();
        // Without a root match() returns false at once, so a failed compile leaves an object that
        // can still be called.
        if (compileError) {
            delete root;
            root = nullptr;
            delete groups;
            groups = nullptr;
            return compileError;
        }
    }
    findAccelerator();
    return 0;
}

// The first error is the one kept, since later ones mostly follow from it. The null result lets
// parser functions fail and return in one statement.
RegexNode* KivRegex::fail(int code) {
    if (!compileError) compileError = code;
    return nullptr;
}

void KivRegex::advance() {
    // A length of 0 is how the parser sees the end of the pattern; every token has at least one
    // byte.
    tokenLength = 0;
    tokenIsOperator = false;
    if (parsePos >= patternLength) return;
    char c = pattern[parsePos];
    if (isOperator(c)) {
        token[0] = c;
        tokenLength = 1;
        tokenIsOperator = true;
        parsePos++;
        return;
    }
    // Stores the letter without its backslash. This cannot be confused with an operator, because
    // no operator is a letter or digit.
    if (c == '\\' && parsePos + 1 < patternLength && isEscapeLetter(pattern[parsePos + 1])) {
        token[0] = pattern[parsePos + 1];
        tokenLength = 1;
        tokenIsOperator = true;
        parsePos += 2;
        return;
    }
    while (parsePos < patternLength && tokenLength < kMaxToken) {
        c = pattern[parsePos];
        if (isOperator(c)) break;
        // Remembers where the text of the latest byte starts, backslash included, so that regseq()
        // can go back and read that byte again.
        lastByteStart = parsePos;
        if (c == '\\') {
            if (parsePos + 1 >= patternLength) {  // a trailing backslash is literal
                token[tokenLength++] = '\\';
                parsePos++;
                continue;
            }
            if (isEscapeLetter(pattern[parsePos + 1])) break;  // read by the next call
            int used;
            token[tokenLength++] =
                decodeEscape(pattern + parsePos + 1, patternLength - parsePos - 1, used);
            parsePos += 1 + used;
            continue;
        }
        token[tokenLength++] = c;
        parsePos++;
    }
}

bool KivRegex::atQuantifier() const {
    return isOp('*') || isOp('+') || isOp('?') || isOp('{');
}

RegexNode* KivRegex::makeLiteral(char const* bytes, int n) {
    RegexNode* node = new RegexNode((flags & RegexCaseless) ? rnLiteralCaseless : rnLiteral);
    std::memcpy(node->payload.text, bytes, n);
    node->length = node->width = n;
    return node;
}

RegexNode* KivRegex::parse() {
    // An empty pattern is valid and matches the empty text at the start.
    if (patternLength == 0) return emptyLiteral();
    parsePos = 0;
    advance();
    RegexNode* node = kivregexp();
    if (compileError) return node;
    // kivregexp() stops at a ")" that no open group claims; at this level it has no partner.
    if (isOp(')')) {
        delete node;
        return fail(RegexParens);
    }
    return node;  // other tokens left over end the expression
}

// Alternation: branches with their own "^" and "$", right-nested.
RegexNode* KivRegex::kivregexp() {
    std::vector<RegexNode*> branches;
    for (;;) {
        bool start = false, end = false;
        // Anchors are read here and become marks on the branch, so in "^a|b" the "^" holds for the
        // first branch alone.
        if (isOp('^')) {
            start = true;
            advance();
        }
        RegexNode* branch = reg0();
        if (compileError) {
            delete branch;
            for (RegexNode* b : branches) delete b;
            return nullptr;
        }
        if (!branch && start) branch = emptyLiteral();
        if (isOp('$')) {
            end = true;
            advance();
        }
        // A branch with neither content nor anchors is dropped: "a|" becomes just "a" and gains no
        // empty alternative.
        if (branch) {
            if (start) branch->anchorStart = true;
            if (end) branch->anchorEnd = true;
            branches.push_back(branch);
        }
        if (!isOp('|')) break;
        advance();
    }
    if (branches.empty()) return nullptr;
    RegexNode* node = branches.back();
    // Built from the back, so "a|b|c" becomes a or (b or c) and the branches are tried from left
    // to right. The result can be empty if both sides can, and holds a back-reference if either
    // side does.
    for (size_t i = branches.size() - 1; i-- > 0;) {
        RegexNode* alt = new RegexNode(rnAlternation);
        alt->first = branches[i];
        alt->second = node;
        alt->properties = ((alt->first->properties | node->properties) & rpBackref) |
                          (alt->first->properties & node->properties & rpEmpty);
        node = alt;
    }
    return node;
}

// A look-around at the current "(" whose next raw byte is "?"; node gets the
// parsed expression. False on error (compileError set).
bool KivRegex::readLookAround(bool atStart, RegexNode*& node) {
    node = nullptr;
    // parsePos stands on the "?", so q and r are the two bytes that tell the kind: "<=" or "<!"
    // before the sequence, "=" or "!" after it.
    char q = parsePos + 1 < patternLength ? pattern[parsePos + 1] : 0;
    char r = parsePos + 2 < patternLength ? pattern[parsePos + 2] : 0;
    bool negative;
    if (atStart) {
        if (q != '<') return fail(RegexParens), false;
        if (r != '=' && r != '!') return fail(RegexBadLook), false;
        negative = r == '!';
        // Skips "?<=" or "?<!"; the other case skips two bytes. advance() then reads the first
        // token inside.
        parsePos += 3;
    } else {
        if (q != '=' && q != '!') return fail(RegexParens), false;
        negative = q == '!';
        parsePos += 2;
    }
    if (++parseDepth > kMaxParseDepth) return fail(RegexTooDeep), false;
    advance();
    node = kivregexp();
    parseDepth--;
    if (compileError) return false;
    if (!isOp(')')) {
        delete node;
        node = nullptr;
        return fail(RegexParens), false;
    }
    advance();
    if (!node) node = emptyLiteral();
    if (negative) node->properties |= rpNegative;
    return true;
}

// Branch: start conditions, look-behind, sequence, end conditions,
// look-ahead.
RegexNode* KivRegex::reg0() {
    // Conditions are collected here first, because the node that will carry them does not exist
    // until the sequence has been read.
    int props = 0;
    RegexNode* behind = nullptr;
    RegexNode* ahead = nullptr;
    if (isEscape('b')) {
        props |= rpWordBefore;
        advance();
    }
    if (isEscape('l')) {
        props |= rpLineBefore;
        advance();
    }
    if (isOp('(') && parsePos < patternLength && pattern[parsePos] == '?') {
        if (!readLookAround(true, behind)) return nullptr;
    }
    RegexNode* seq = regexp1();
    if (compileError) {
        delete behind;
        delete seq;
        return nullptr;
    }
    if (isEscape('b')) {
        props |= rpWordAfter;
        advance();
    }
    if (isEscape('l')) {
        props |= rpLineAfter;
        advance();
    }
    if (isOp('(') && parsePos < patternLength && pattern[parsePos] == '?') {
        if (!readLookAround(false, ahead)) {
            delete behind;
            delete seq;
            return nullptr;
        }
    }
    // A pattern such as "\b" alone has conditions but no atom, so an empty literal carries them.
    if (!seq && (props || behind || ahead)) seq = emptyLiteral();
    if (!seq) return nullptr;
    if ((behind && seq->lookBehind) || (ahead && seq->lookAhead)) {
        // A group that carries its own look-around: wrap it, so that
        // neither expression is lost.
        RegexNode* wrap = new RegexNode(rnSequence);
        wrap->first = seq;
        wrap->second = emptyLiteral();
        // Word and line conditions stay on the inner node, where they are tested; copying them up
        // would test them at the wrapper too.
        wrap->properties = seq->properties & rpBackref;
        wrap->width = seq->width;
        seq = wrap;
    }
    seq->properties |= props;
    if (behind) seq->lookBehind = behind;
    if (ahead) seq->lookAhead = ahead;
    return seq;
}

// Sequence: repeats up to "$", ")", "|" or a token that starts none.
RegexNode* KivRegex::regexp1() {
    std::vector<RegexNode*> parts;
    for (;;) {
        // The first round skips this test, so a leading "$" reaches reg1() and yields an empty
        // literal that the anchor can be set on.
        if (!parts.empty() && (tokenLength == 0 || isOp('$') || isOp(')') || isOp('|')))
            break;
        RegexNode* n = regexp();
        if (compileError) {
            delete n;
            for (RegexNode* p : parts) delete p;
            return nullptr;
        }
        if (!n) break;
        parts.push_back(n);
    }
    if (parts.empty()) return nullptr;
    RegexNode* node = parts.back();
    // Also built from the back: "ab\d+c" becomes "ab" followed by the pair "\d+" and "c". Each
    // pair thus has the rest of the sequence in second, which match_node() hands on as the
    // continuation.
    for (size_t i = parts.size() - 1; i-- > 0;) {
        RegexNode* seq = new RegexNode(rnSequence);
        seq->first = parts[i];
        seq->second = node;
        seq->properties = ((seq->first->properties | node->properties) & rpBackref) |
                          (seq->first->properties & node->properties & rpEmpty);
        seq->width = seq->first->width + node->width;
        node = seq;
    }
    return node;
}

// Repeat: an atom and at most one quantifier.
RegexNode* KivRegex::regexp() {
    RegexNode* atom = reg1();
    if (compileError) {
        delete atom;
        return nullptr;
    }
    // A quantifier with nothing before it is an error. This also catches "a**", where the second
    // star begins a new repeat without an atom.
    if (!atom) return atQuantifier() ? fail(RegexBadOperand) : nullptr;
    RegexNode* node;
    if (isOp('*') || isOp('+') || isOp('?')) {
        char q = token[0];
        node = new RegexNode(q == '*' ? rnStar : q == '+' ? rnPlus : rnOptional);
        node->first = atom;
        advance();
        // A "?" right after the quantifier makes it non-greedy. The counted form has no such
        // suffix.
        if (isOp('?')) {
            node->greedy = false;
            advance();
        }
    } else if (isOp('{')) {
        node = readCounts(atom);
        if (!node) {
            // On failure readCounts() leaves the atom to its caller; on success the new node owns
            // it.
            delete atom;
            return nullptr;
        }
    } else {
        return atom;
    }
    node->properties = atom->properties & rpBackref;
    // Lets match_up_to() skip the test of a following node that matches anywhere, the empty text
    // included.
    if (node->kind == rnStar) node->properties |= rpEmpty;
    if (node->kind == rnStar || node->kind == rnPlus) node->width = atom->width;
    return node;
}

// "{m}", "{m,}", "{,n}", "{m,n}" with numbers in C notation (0x.., 0..).
RegexNode* KivRegex::readCounts(RegexNode* atom) {
    // Works on the raw bytes after the "{" and moves parsePos only on success, since advance()
    // would read the digits as literal text.
    int p = parsePos;
    auto readNumber = [&](long& value) {
        int base = 10, startPos = p;
        // A leading zero means octal and "0x" with a digit after it means hex, so "{010}" asks for
        // 8 and "{0x10}" for 16.
        if (p < patternLength && pattern[p] == '0') {
            base = 8;
            if (p + 2 < patternLength && (pattern[p + 1] == 'x' || pattern[p + 1] == 'X') &&
                std::isxdigit(static_cast<unsigned char>(pattern[p + 2]))) {
                base = 16;
                p += 2;
            }
        }
        value = 0;
        while (p < patternLength) {
            char c = pattern[p];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) digit = hexNibble(c);
            else break;
            if (digit >= base) break;
            // Stops growing beyond a million, so a long run of digits cannot overflow. The digits
            // are still used up, and the range test below refuses the value.
            if (value <= 1000000) value = value * base + digit;
            p++;
        }
        return p > startPos;
    };
    long m = 0, n = 0;
    bool hasM = readNumber(m);
    if (p < patternLength && pattern[p] == ',') {
        p++;
        // A missing upper number means no practical limit, a missing lower one means 0: "{2,}"
        // gives 2 and Unbounded, "{,5}" gives 0 and 5.
        if (!readNumber(n)) n = RegexNode::Unbounded;
        if (!hasM) m = 0;
    } else {
        if (!hasM) return fail(RegexBadOperand);
        n = m;
    }
    if (p >= patternLength || pattern[p] != '}') return fail(RegexBraces);
    // Must come before the casts to int16_t, which would silently cut larger numbers.
    if (n < m || m > RegexNode::Unbounded || n > RegexNode::Unbounded) return fail(RegexBadCount);
    parsePos = p + 1;
    advance();
    RegexNode* node = new RegexNode(rnCounted);
    node->first = atom;
    node->minCount = static_cast<int16_t>(m);
    node->maxCount = static_cast<int16_t>(n);
    return node;
}

RegexNode* KivRegex::makeClass(char letter) {
    RegexNode* node = new RegexNode(rnSet);
    setClass(node->payload.set, letter);
    node->width = 1;
    return node;
}

// Atom.
RegexNode* KivRegex::reg1() {
    if (tokenLength == 0) return nullptr;
    if (!tokenIsOperator) return regseq();
    char c = token[0];
    RegexNode* node = nullptr;
    switch (c) {
    case '(': {
        if (parsePos < patternLength && pattern[parsePos] == '?') return nullptr;  // look-around
        if (++parseDepth > kMaxParseDepth) return fail(RegexTooDeep);
        if (!groups) groups = new Array<RegexNode*>(0);
        // The place is taken before the inside is parsed, so groups are numbered by their opening
        // parenthesis: in "(a(b))" the outer group is 1 and the inner one 2.
        int slot = groups->count;
        groups->insertAt(slot, nullptr);
        advance();
        if (!isOp(')')) {
            node = kivregexp();
            if (compileError) {
                delete node;
                return nullptr;
            }
            if (!isOp(')')) {
                delete node;
                return fail(RegexParens);
            }
        }
        if (!node) node = emptyLiteral();
        // A group has no node type of its own. The list points at the node of its contents, and
        // that node's lastPos and lastLength serve as the capture.
        groups->items[slot] = node;
        parseDepth--;
        advance();
        return node;
    }
    case '.':
        node = new RegexNode((flags & RegexDotAll) ? rnAnyAll : rnAny);
        node->width = 1;
        advance();
        return node;
    case '[':
        return readSet();
    case ']':
    // Outside the place where kivregexp() reads it, "^" is an ordinary byte, as in "a^b"; the same
    // goes for a "]" without a set.
    case '^':
        node = makeLiteral(&c, 1);
        advance();
        return node;
    case '$':
        return emptyLiteral();  // the "$" itself is read by the alternation
    default:
        break;
    }
    // The number is not checked against the groups here; match_node() reports RegexBadBackref if
    // the group does not exist.
    if (c >= '1' && c <= '9') {
        node = new RegexNode((flags & RegexCaseless) ? rnBackrefCaseless : rnBackref);
        node->number = static_cast<unsigned char>(c - '0');
        node->properties = rpBackref;
        advance();
        return node;
    }
    if (std::strchr("dswDSW", c)) {
        node = makeClass(c);
        advance();
        return node;
    }
    return nullptr;  // "\b", "\l", "\B" and operators that start no atom
}

// A literal token; before a quantifier its last byte becomes an atom of
// its own, so that the quantifier applies to that byte alone.
RegexNode* KivRegex::regseq() {
    RegexNode* node = makeLiteral(token, tokenLength);
    // Saved first, because advance() overwrites lastByteStart when it reads another literal.
    int lastStart = lastByteStart;
    advance();
    if (atQuantifier() && node->length >= 2) {
        // For "abc*" the literal shrinks to "ab", parsePos goes back to the "c", and "c" is read
        // again as a token of its own, which the star then repeats.
        node->length--;
        node->width--;
        parsePos = lastStart;
        advance();
    }
    return node;
}

// "]" at p closes the set when the end of the pattern or a "[" comes before
// any other "]" (escaped brackets do not count).
bool KivRegex::setClosesAt(int p) const {
    // In "[]a]" another "]" follows the first one, so the first is a member and the last closes
    // the set. In "[a][b]" a "[" comes next, so the first "]" closes.
    for (int q = p + 1; q < patternLength; q++) {
        if (pattern[q] == '\\') {
            q++;
            continue;
        }
        if (pattern[q] == '[') return true;
        if (pattern[q] == ']') return false;
    }
    return true;
}

RegexNode* KivRegex::readSet() {
    // Reads raw bytes and not tokens, since operators such as "*" or "." are plain members in
    // here.
    CharSet cs;
    cs.Init();
    int p = parsePos;
    bool negate = false;
    if (p < patternLength && pattern[p] == '^') {
        negate = true;
        p++;
    }
    int setStart = p;
    int prev = -1;  // last member byte, start of a range
    for (;;) {
        if (p >= patternLength) return fail(RegexInvalid);
        char c = pattern[p];
        if (c == ']' && setClosesAt(p)) break;
        // The minus makes a range only between two bytes. At the start, after a class such as
        // "\d", or right before a "]", it is a member itself.
        if (c == '-' && p != setStart && prev >= 0 &&
            !(p + 1 < patternLength && pattern[p + 1] == ']')) {
            p++;
            if (p >= patternLength) return fail(RegexInvalid);
            int end;
            if (pattern[p] == '\\') {
                if (p + 1 >= patternLength) return fail(RegexInvalid);
                int used;
                end = static_cast<unsigned char>(
                    decodeEscape(pattern + p + 1, patternLength - p - 1, used));
                p += 1 + used;
            } else {
                end = static_cast<unsigned char>(pattern[p++]);
            }
            // Ends compare as unsigned values, and a range that runs backwards is refused.
            if (end < prev) return fail(RegexBadRange);
            cs.addChar(static_cast<char>(prev), static_cast<char>(end));
            // The end of a range can start the next one: "a-c-e" adds a to c and then c to e.
            prev = end;
            continue;
        }
        if (c == '\\') {
            if (p + 1 >= patternLength) return fail(RegexInvalid);
            char e = pattern[p + 1];
            if (e != 0 && std::strchr("dswDSW", e)) {
                CharSet k;
                setClass(k, e);
                cs.bor(k);
                // A class has no single last byte, so a minus after it cannot start a range.
                prev = -1;
                p += 2;
                continue;
            }
            int used;
            char b = decodeEscape(pattern + p + 1, patternLength - p - 1, used);
            cs.addChar(b, b);
            prev = static_cast<unsigned char>(b);
            p += 1 + used;
            continue;
        }
        cs.addChar(c, c);
        prev = static_cast<unsigned char>(c);
        p++;
    }
    // Inverts once at the end, after every member is in; bytes added later would end up in the
    // negated set.
    if (negate) cs.nnot();
    parsePos = p + 1;
    advance();
    RegexNode* node = new RegexNode(rnSet);
    node->payload.set = cs;
    node->width = 1;
    return node;
}

// The literals the search jumps to (none under flag 8).
void KivRegex::findAccelerator() {
    primary = secondary = nullptr;
    // With RegexQuotes the matcher counts quote marks at the places it tries, so jumping over text
    // would miss some.
    if (!root || (flags & RegexQuotes)) return;
    auto plain = [](RegexNode* n) { return !hasLookBehindOrStart(n); };
    if ((isLiteralKind(root) && plain(root)) || root->kind == rnWhole) {
        primary = root;
        return;
    }
    if (root->kind == rnSequence && isLiteralKind(root->first) && plain(root->first)) {
        primary = root->first;
        return;
    }
    for (RegexNode* n = root; n && !n->lookBehind;) {
        if (isLiteralKind(n)) {
            primary = n;
            return;
        }
        if (n->kind == rnSequence) {
            RegexNode* f = n->first;
            // The literal comes exactly one byte after the start of the match. For "[ab]cd" the
            // search looks for "cd" and match() tries the byte before it.
            if ((f->kind == rnSet || f->kind == rnAny || f->kind == rnAnyAll) && plain(f)) {
                secondary = leftmostLiteral(n->second);
                return;
            }
            n = f;
        } else if (n->kind == rnPlus) {
            n = n->first;
        } else if (n->kind == rnAlternation) {
            RegexNode* s = leftmostLiteral(n->second);
            // Either both are set or neither, because looking for one branch alone would skip
            // matches of the other. "cat|dog" sets "cat" as primary and "dog" as secondary.
            if (isLiteralKind(n->first) && plain(n->first) && s) {
                primary = n->first;
                secondary = s;
            }
            return;
        } else {
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Matching

bool KivRegex::capture(RegexNode* node, char const*& pos, int& len) const {
    // Fails for a group that does not exist or took no part in the match. A group that matched
    // empty text succeeds with length 0.
    if (!node || !node->lastPos || node->lastLength < 0) return false;
    if (node->lastPos < textStart || node->lastPos > textEnd ||
        node->lastLength > textEnd - node->lastPos)
        return false;  // left over from another text
    pos = node->lastPos;
    len = node->lastLength;
    return true;
}

// Captures left over from another text must not be read.
void KivRegex::resetCaptures() {
    for (int i = 0; groups && i < groups->count; i++) {
        groups->items[i]->lastPos = nullptr;
        groups->items[i]->lastLength = -1;
    }
}

bool KivRegex::anchorsHold(RegexNode* node, char const* at, int n) const {
    // Used for the branches of an alternation. match() tests the marks of the root itself, and
    // against its text argument, which differs from textStart during a replacement.
    return (!node->anchorStart || at == textStart) && (!node->anchorEnd || at + n == textEnd);
}

int KivRegex::matchLiteral(RegexNode* node, char const* at) {
    // At the end of the text an empty literal still matches; returning here also keeps the next
    // line from reading the byte at textEnd.
    if (at == textEnd) return node->length > 0 ? -1 : 0;
    if ((flags & RegexQuotes) && *at == '"') insideQuotes = !insideQuotes;
    if (node->length > 0) {
        // A literal with content fails between quote marks, while an empty one goes on to the
        // cases below.
        if (node->length > textEnd - at || insideQuotes) return -1;
        if (!sameBytes(at, node->payload.text, node->length, node->kind == rnLiteralCaseless))
            return -1;
        return node->length;
    }
    // An empty literal under "\l" takes one byte unless it stands at the text start: "\l" at the
    // "b" of "a\nb" has length 1.
    if (node->kind == rnLiteral && (node->properties & rpLineBefore) && at != textStart) return 1;
    return 0;
}

// Returns the bytes used from p, look-behind and look-ahead included, or -1 for no match. K is the
// node that follows; it helps repetitions and alternations choose, but its length is not part of
// the result.
int KivRegex::match_node(RegexNode* node, char const* p, int& error, RegexNode* K) {
    if (!node || stopsMatch(error)) return -1;
    // Sets a code that stopsMatch() knows, so the whole walk unwinds and does not try other ways
    // at each level.
    if (depth >= kMaxMatchDepth) {
        error = RegexTooDeep;
        return -1;
    }
    DepthGuard guard(depth);

    // 1. Look-behind: the node starts after what it matched.
    // The look-behind is matched with this node as its continuation; that
    // test matches the node's own part only, or it would recurse forever.
    int behind = 0;
    RegexNode* b = node->inBehind ? nullptr : node->lookBehind;
    if (b) {
        node->inBehind = true;
        int n = match_node(b, p, error, node);
        node->inBehind = false;
        if (b->properties & rpNegative) {
            // A negative look-behind fails if its expression matches here or if fewer bytes than
            // its width remain. Otherwise the node starts that width further on.
            if (n >= 0 || b->width > textEnd - p) return -1;
            behind = b->width;
        } else {
            if (n < 0) return -1;
            behind = n;
        }
    }
    char const* q = p + behind;
    int props = node->properties;

    // 2. Start conditions.
    if (q != textStart && (props & (rpWordBefore | rpLineBefore))) {
        // There is a byte before q here; at the start of the text both conditions hold without a
        // test.
        unsigned char before = static_cast<unsigned char>(q[-1]);
        if ((props & rpWordBefore) && isWordByte(before)) return -1;
        if ((props & rpLineBefore) && !isBreak(before)) return -1;
    }

    // 3. The node itself.
    RegexNode* next = node->lookAhead ? node->lookAhead : K;
    int c = -1;
    bool checkAfter = true;
    switch (node->kind) {
    case rnLiteral:
    case rnLiteralCaseless:
        c = matchLiteral(node, q);
        break;
    case rnSet:
    case rnAny:
    case rnAnyAll:
        if (q == textEnd) return -1;
        if (node->kind == rnAny && isBreak(static_cast<unsigned char>(*q))) return -1;
        if ((flags & RegexQuotes) && *q == '"') insideQuotes = !insideQuotes;
        if (insideQuotes) return -1;
        if (node->kind == rnSet && !node->payload.set.has(static_cast<unsigned char>(*q)))
            return -1;
        c = 1;
        break;
    case rnStar:
    case rnOptional:
        if (q == textEnd) {
            c = 0;
            checkAfter = false;
        } else {
            c = match_up_to(node, q, node->kind == rnStar ? -1 : 1, error, next, 0);
        }
        break;
    case rnPlus:
        c = match_up_to(node, q, -1, error, next, 1);
        break;
    case rnCounted:
        if (q == textEnd && node->minCount > 0) return -1;
        // A count of "{2,5}" passes 2 required copies and 3 more. "{0}" matches the empty text
        // without trying the operand.
        if (node->minCount == 0 && node->maxCount == 0)
            c = 0;
        else
            c = match_up_to(node, q, node->maxCount - node->minCount, error, next, node->minCount);
        break;
    case rnSequence: {
        RegexNode* rest = node->second;
        // Clears what an earlier start place left, so the shortcut below sees only a result from
        // the trial of the first part that follows.
        rest->reuseLength = -1;
        int n1 = match_node(node->first, q, error, rest);
        if (n1 < 0) return -1;
        // The trial ran without a continuation, so its length may stand in only if there is none
        // now. A part with a back-reference is matched again, as the captures may have changed
        // since.
        int n2;
        // The rest already matched right here while the first part tested
        // its continuation: reuse that length.
        if (!K && !node->lookAhead && !(rest->properties & rpBackref) && n1 > 0 &&
            rest->reuseLength > 0 && rest->reusePos == q + n1)
            n2 = rest->reuseLength;
        else
            n2 = match_node(rest, q + n1, error, next);
        if (n2 < 0) return -1;
        c = n1 + n2;
        break;
    }
    case rnAlternation: {
        // Takes the first branch that fits with what follows, not the longest. For "(a|ab)c" on
        // "abc" the "a" is refused because "c" does not come next, and then "ab" is taken.
        int n = match_node(node->first, q, error, nullptr);
        if (n >= 0 && anchorsHold(node->first, q, n) &&
            (!K || match_node(K, q + n, error, nullptr) >= 0)) {
            c = n;
        } else {
            n = match_node(node->second, q, error, next);
            if (n < 0 || !anchorsHold(node->second, q, n)) return -1;
            c = n;
        }
        break;
    }
    case rnBackref:
    case rnBackrefCaseless: {
        if (node->number > groupCount()) {
            error = RegexBadBackref;
            return -1;
        }
        char const* at;
        int len;
        // A group that has not matched yet makes the back-reference fail; it does not count as
        // empty.
        if (!capture(group(node->number), at, len)) return -1;
        if (len > textEnd - q) return -1;
        if (len > 0 && !sameBytes(q, at, len, node->kind == rnBackrefCaseless)) return -1;
        c = len;
        break;
    }
    case rnWhole: {
        KivString const* w = node->payload.whole;
        if (q == textEnd) {
            c = w->length() == 0 ? 0 : -1;
        } else if (w->length() <= textEnd - q && std::memcmp(q, w->c_str(), w->length()) == 0) {
            c = w->length();
        }
        break;
    }
    }
    if (c < 0) return -1;
    // Recorded before the look-ahead is tried, so a back-reference in there can already read this
    // node.
    node->lastPos = q;
    node->lastLength = c;

    // 4. Look-ahead and 5. end conditions.
    int ahead = 0;
    if (checkAfter) {
        if (RegexNode* a = node->lookAhead) {
            // A positive look-ahead adds its length to the total, which match() takes off again
            // for the root. A negative one has to fail and adds nothing.
            int n = match_node(a, q + c, error, K);
            if (a->properties & rpNegative) {
                if (n >= 0) return -1;
            } else {
                if (n < 0) return -1;
                ahead = n;
            }
            if (!(a->properties & rpNegative)) {
                a->lastPos = q + c;
                a->lastLength = n;
            }
        }
        char const* e = q + c;
        if (e != textEnd && (props & (rpWordAfter | rpLineAfter))) {
            unsigned char after = static_cast<unsigned char>(*e);
            if ((props & rpWordAfter) && isWordByte(after)) return -1;
            if ((props & rpLineAfter) && !isBreak(after)) return -1;
        }
    }

    // Nested trials may have overwritten the records: this match stands.
    node->lastPos = q;
    node->lastLength = c;
    if (b) {
        // match() reads this length to move the reported start past the look-behind.
        b->lastPos = p;
        b->lastLength = behind;
    }
    int total = behind + c + ahead;
    // Counted from p, before any look-behind, because a sequence compares it with the place where
    // its rest begins.
    node->reusePos = p;
    node->reuseLength = total;
    return total;
}

// Matches m required copies and then up to maxMore further ones, without limit if maxMore is
// negative. Returns the length of the copies alone: K is tried to find a good place to stop, but
// not counted.
int KivRegex::match_up_to(RegexNode* rep, char const* p, int maxMore, int& error,
                          RegexNode* K, int m) {
    if (stopsMatch(error)) return -1;
    if (depth >= kMaxMatchDepth) {
        error = RegexTooDeep;
        return -1;
    }
    if (interrupted()) {
        error = RegexInterrupted;
        return -1;
    }
    DepthGuard guard(depth);
    RegexNode* O = rep->first;
    bool bounded = maxMore >= 0;
    // With no text left the repetition can only be empty, which fails if copies are required.
    if (p == textEnd) return (m > 0 || (bounded && maxMore <= 0)) ? -1 : 0;

    // The running total is the capture of a group that is this repetition.
    int total = 0;
    rep->lastPos = p;
    rep->lastLength = 0;
    for (int i = 0; i < m; i++) {
        int n = match_node(O, p + total, error, nullptr);
        if (n < 0) return -1;
        total += n;
        rep->lastLength = total;
        // A copy that used no text would do the same again at this place, so the remaining
        // required ones count as matched.
        if (n == 0) break;
    }
    if (maxMore == 0) return total;

    int count = 0;
    if (!K) {
        while (!bounded || count < maxMore) {
            if (interrupted()) {
                error = RegexInterrupted;
                return -1;
            }
            int n = match_node(O, p + total, error, nullptr);
            // Stopping at 0 as well as at failure keeps an operand that can match empty text from
            // looping without end.
            if (n <= 0) break;
            total += n;
            count++;
            rep->lastLength = total;
        }
        return total;
    }

    bool kEmpty = (K->properties & rpEmpty) != 0;
    // A non-greedy repetition, or one followed by a node with a look-ahead, stops at the first
    // place where K matches.
    bool stopFirst = !rep->greedy || K->lookAhead;
    int kn = kEmpty ? 0 : match_node(K, p + total, error, nullptr);
    if (kn >= 0 && stopFirst) return total;
    // Holds the furthest end of copies plus K so far, and bestK is K's share of it, so best -
    // bestK is the length to return.
    int best = kn >= 0 ? total + kn : -1;
    int bestK = kn >= 0 ? kn : 0;
    for (;;) {
        // No longer match is possible once the text end is reached. For ".*b" on "abab" best grows
        // from 2 to 4 with bestK 1, and the result is 3.
        if (best >= 0 && p + best == textEnd) return best - bestK;
        if (bounded && count >= maxMore) break;
        if (stopsMatch(error)) return -1;
        if (interrupted()) {
            error = RegexInterrupted;
            return -1;
        }
        // The copy is first tried with K behind it, so an alternation inside can choose the branch
        // that fits. The second try drops that wish, as another copy may follow.
        int n = kEmpty ? -1 : match_node(O, p + total, error, K);
        if (n < 0) n = match_node(O, p + total, error, nullptr);
        if (n < 0) break;
        total += n;
        count++;
        rep->lastLength = total;
        kn = kEmpty ? 0 : match_node(K, p + total, error, nullptr);
        if (kn >= 0 && total + kn >= best) {
            if (stopFirst) return total;
            best = total + kn;
            bestK = kn;
        }
        // An empty copy makes no progress, so the best place known so far is the answer.
        if (n == 0) return best - bestK;
    }
    kn = kEmpty ? 0 : match_node(K, p + total, error, nullptr);
    if (kn >= 0 && kn >= bestK) return total;
    // If K never matched, best is still -1 and bestK 0, and the result is the -1 for failure.
    return best - bestK;
}

bool KivRegex::findLiteral(RegexNode* lit, char const* from, char const*& at) const {
    char const* needle;
    int n;
    if (lit->kind == rnWhole) {
        needle = lit->payload.whole->c_str();
        n = lit->payload.whole->length();
    } else {
        needle = lit->payload.text;
        n = lit->length;
    }
    // The search may have moved one byte past the end, which would make the available length
    // negative.
    if (from > textEnd) return false;
    bool caseless = lit->kind == rnLiteralCaseless || (lit->kind == rnWhole && (flags & RegexCaseless));
    int avail = static_cast<int>(textEnd - from);
    at = caseless ? strnistr(from, avail, needle, n) : strnstr(from, avail, needle, n);
    return at != nullptr;
}

bool KivRegex::match(char const* text, int& start, int& length, int& wholeStart,
                     int& wholeLength, int& error, int textLength, int groupNumber) {
    // All results are offsets from text and stay 0 when nothing matches. wholeStart and
    // wholeLength describe the match without its look-arounds; start and length describe the
    // chosen group, or the same match if none is asked for.
    start = length = wholeStart = wholeLength = error = 0;
    if (!text) text = "";
    if (textLength < 0) textLength = static_cast<int>(std::strlen(text));
    // During a replacement the text begins before the part searched now, so conditions such as
    // "\b" can look at the byte in front of it.
    textStart = replaceStart ? replaceStart : text;
    textEnd = text + textLength;
    insideQuotes = false;
    depth = 0;
    if (!root) return false;
    // A replacement clears the captures once itself, as they may carry over from one round to the
    // next.
    if (!replaceStart) resetCaptures();

    // An empty literal would be found at every place, so it is no help in the search and plain
    // stepping is used.
    bool usePrimary = primary && (primary->kind == rnWhole ? primary->payload.whole->length() > 0
                                                          : primary->length > 0);
    bool useSecondary = secondary != nullptr;
    int pos = 0;
    char const* at = text;
    int n = -1;
    for (;;) {
        bool secondaryOnly = false, fromSecondary = false;
        char const* occ;
        if (usePrimary) {
            if (!findLiteral(primary, text + pos, occ)) {
                if (!useSecondary || !findLiteral(secondary, text + pos, occ)) return false;
                fromSecondary = true;
            }
            at = occ;
        } else if (useSecondary) {
            // The byte class before the literal needs one byte before it.
            if (!findLiteral(secondary, text + (pos > 0 ? pos : 1), occ)) return false;
            at = occ - 1;
            secondaryOnly = true;
        } else {
            at = text + pos;
        }
        if (interrupted()) return false;  // the interrupted run ends after this call
        n = match_node(root, at, error, nullptr);
        // An occurrence of the first literal need not lead to a match, so the literal of the other
        // branch is tried from the same pos before moving on.
        if (n < 0 && usePrimary && useSecondary && !fromSecondary &&
            findLiteral(secondary, text + pos, occ)) {
            int n2 = match_node(root, occ, error, nullptr);
            if (n2 >= 0) {
                at = occ;
                n = n2;
            }
        }
        if (error == RegexTooDeep) {
            RegError(RegexTooDeep);  // callers need not report this code again
            return false;
        }
        if (error == RegexInterrupted) {
            error = RegexOk;  // the interrupted run ends after this call
            return false;
        }
        bool ok = n >= 0 && (!root->anchorStart || at == text) &&
                  (!root->anchorEnd || at + n == textEnd);
        if (ok) break;
        // A "^" on the root cannot hold at a later place. The end of the text is itself tried
        // before giving up, so a pattern that can be empty may match there.
        if (root->anchorStart || at >= textEnd) return false;
        // Moves one byte past the start place, or past the literal's first byte when the place was
        // the byte before it: a literal found at 5 is tried at 4 and the search goes on from 6.
        pos = static_cast<int>(at - text) + (secondaryOnly ? 2 : 1);
        if (pos > textLength) return false;
    }

    wholeStart = static_cast<int>(at - text);
    wholeLength = n;
    if (RegexNode* b = root->lookBehind) {
        // For "(?<=ab)c" on "abc" the matcher returns 3 from place 0; taking off the 2 of the
        // look-behind gives start 2 and length 1.
        wholeStart += b->lastLength;
        wholeLength -= b->lastLength;
    }
    if (RegexNode* a = root->lookAhead) {
        if (!(a->properties & rpNegative) && a->lastLength > 0) wholeLength -= a->lastLength;
    }
    start = wholeStart;
    length = wholeLength;
    if (groupNumber > 0 && groupNumber <= groupCount()) {
        char const* g;
        int len;
        // During a replacement a capture may lie before this part of the text; it is treated like
        // a group that took no part, as its offset would be negative.
        if (capture(group(groupNumber), g, len) && g >= text) {
            start = static_cast<int>(g - text);
            length = len;
        } else {
            length = 0;  // the group took no part: an empty capture at the match
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Replacing

namespace {

// Restores textStart handling after a replacement, whatever path it leaves by.
struct ReplaceScope {
    // Refers to the replaceStart of the expression. Setting it back to null makes later calls of
    // match() treat their text as a text of its own again.
    char const*& slot;
    ReplaceScope(char const*& s, char const* start) : slot(s) { slot = start; }
    ~ReplaceScope() { slot = nullptr; }
};

}  // namespace

KivString KivRegex::replace(KivString& text, char const* replacement, int& error, bool global,
                            int groupNumber) {
    error = 0;
    KivString result;
    int len = text.length();
    // An empty text gives an empty result, even for a pattern that could match there.
    if (len == 0) return result;
    char const* buf = text.data();
    resetCaptures();
    ReplaceScope scope(replaceStart, buf);
    if (!replacement) replacement = "";
    int pos = 0;
    int s, l, ws, wl, err = 0;
    // Each round searches the rest from pos, so the offsets it gives count from pos and not from
    // the start of the text.
    while (pos <= len && match(buf + pos, s, l, ws, wl, err, len - pos, groupNumber)) {
        if (err) error = err;
        KivString piece;
        for (char const* r = replacement; *r; r++) {
            // "\1" to "\9" insert a capture, or nothing if the group took no part. "\0" or a
            // number without a group ends the work with what has been built so far. Other
            // backslashes are copied.
            if (*r == '\\' && r[1] >= '0' && r[1] <= '9') {
                int d = *++r - '0';
                if (d == 0 || d > groupCount()) {
                    error = RegexBadBackref;
                    return result;
                }
                char const* g;
                int gl;
                if (capture(group(d), g, gl)) appendTo(piece, g, gl);
            } else {
                piece += *r;
            }
        }
        appendTo(result, buf + pos, s);
        result += piece;
        // When a group is chosen, the part of the match behind it is kept. Replacing group 1 of
        // "(a)b" by "Z" in "xab" gives "x", "Z" and then this "b".
        if (s + l < ws + wl) appendTo(result, buf + pos + s + l, ws + wl - s - l);
        pos += ws + wl;
        // An empty match would be found again at the same pos for ever. A "^" is tested against
        // the text handed to match(), so it would wrongly hold again at pos.
        if (!global || wl == 0 || root->anchorStart) break;
    }
    // Picks up the code of the last search, which found nothing and so never reached the loop
    // body.
    if (err && !error) error = err;
    appendTo(result, buf + pos, len - pos);
    return result;
}

KivString KivRegex::replace(KivString& text, RegexReplaceFunction& function, int& error,
                            bool global, int groupNumber, Array<int> const* fields) {
    error = 0;
    KivString result;
    int len = text.length();
    if (len == 0) return result;
    char const* buf = text.data();
    resetCaptures();
    ReplaceScope scope(replaceStart, buf);
    int pos = 0;
    int s, l, ws, wl, err = 0;
    int nf = fields ? fields->count : 0;
    // Has at least one element because without fields the matched text itself is the single
    // argument. The strings are reused from match to match.
    std::vector<KivString> args(nf > 0 ? nf : 1);
    while (pos <= len && match(buf + pos, s, l, ws, wl, err, len - pos, groupNumber)) {
        if (err) error = err;
        char const* matchAt = buf + pos + s;
        int argc = 1;
        if (fields) {
            argc = nf;
            bool bad = false;
            for (int k = 0; k < nf; k++) {
                int d = fields->items[k];
                // Checked before the function runs, so a wrong group number has no side effects
                // from this match.
                if (d < 1 || d > groupCount()) {
                    bad = true;
                    break;
                }
                char const* g;
                int gl;
                args[k] = capture(group(d), g, gl) ? KivString(g, gl) : KivString("");
            }
            if (bad) {
                error = RegexBadBackref;
                break;
            }
        } else {
            args[0] = KivString(matchAt, l);
        }
        RegexCallResult r;
        // On failure the loop ends before anything of this match is added, and the text from pos
        // on is appended unchanged below.
        if (!function.run(argc, args.data(), r)) {
            error = RegexFuncFailed;
            break;
        }
        if (!fields) {
            if (r.kind == RegexCallResult::String) {
                appendTo(result, buf + pos, s);
                result += r.text;
            } else if (r.kind == RegexCallResult::Char) {
                appendTo(result, buf + pos, s);
                result += r.ch;
            } else {
                function.release();
                break;  // the rest of the text from pos stays unchanged
            }
        } else {
            appendTo(result, buf + pos, s);
            // Each listed group is cut from a copy of the match and the
            // function's answer for it put in its place.
            KivString part(matchAt, l);
            // Sums how far earlier fields have moved the later ones. With "XX" for both groups of
            // "(a)(b)" on "ab", the first makes shift 1, so the second is cut at 2 and not at 1.
            int shift = 0;
            for (int k = 0; k < nf; k++) {
                char const* g;
                int gl;
                if (!capture(group(fields->items[k]), g, gl)) continue;
                int off = static_cast<int>(g - matchAt) + shift;
                // A group that lies outside the matched part, for example in a look-around, is
                // left alone.
                if (off < 0 || off > part.length() || gl > part.length() - off) continue;
                part.del(off, gl);
                KivString put;
                if (r.kind == RegexCallResult::String) {
                    put = r.text;
                } else if (r.kind == RegexCallResult::Char) {
                    put = KivString(r.ch);
                } else if (r.kind == RegexCallResult::StringList && r.list) {
                    // Element k of the list belongs to field k. If the list is too short, put
                    // stays empty and the field is removed.
                    if (k < r.list->count)
                        put = r.list->items[k];
                    else
                        warn("field %d out of range [1:%d]\n", k + 1, r.list->count);
                }
                part.ins(off, put);
                shift += put.length() - gl;
            }
            result += part;
        }
        // Comes after the last use of r for this match; its text and list have been copied into
        // the result by then.
        function.release();
        if (s + l < ws + wl) appendTo(result, buf + pos + s + l, ws + wl - s - l);
        pos += ws + wl;
        if (!global || wl == 0 || root->anchorStart) break;
    }
    if (err && !error) error = err;
    appendTo(result, buf + pos, len - pos);
    return result;
}

// ---------------------------------------------------------------------------
// Wildcards and one-shot checks

KivString wild_card2ptn(char const* wildcard) {
    // Turns "*.c" into "^.*\.c$". The anchors make the wildcard cover the whole name. Bytes other
    // than the three handled here pass through and keep their meaning in an expression; a null
    // wildcard gives "^$".
    KivString out("^");
    for (char const* p = wildcard ? wildcard : ""; *p; p++) {
        if (*p == '.')
            out += "\\.";
        else if (*p == '?')
            out += '.';
        else if (*p == '*')
            out += ".*";
        else
            out += *p;
    }
    out += '$';
    return out;
}

bool check_n_match(char const* text, int textLength, char const* pattern, int patternLength,
                   int flags) {
    KivRegex re(pattern, patternLength, false);
    // An invalid pattern gives the same false as a text that does not match, and no message is
    // written here.
    if (re.compile(flags)) return false;
    int s, l, ws, wl, err;
    return re.match(text, s, l, ws, wl, err, textLength) && err == 0;
}

bool check_match(char const* text, char const* pattern, int flags) {
    return check_n_match(text, -1, pattern, pattern ? static_cast<int>(std::strlen(pattern)) : 0,
                         flags);
}

bool check_wldcard(char const* name, char const* wildcard) {
    // Kept in a local because the expression points into these bytes while it is compiled.
    KivString ptn = wild_card2ptn(wildcard);
    return check_n_match(name, -1, ptn.c_str(), ptn.length(), 0);
}
