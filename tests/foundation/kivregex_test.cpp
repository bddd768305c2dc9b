/*
 * Drives the regular expression engine from compiling through matching, replacing and splitting. A
 * table of pattern and text pairs goes through find, which compiles a fresh expression and returns
 * the offsets of one group; the later tests keep a compiled expression and look at its node tree,
 * its error codes, replacement by text or by a function, and the string operations that take an
 * expression. Results come back through out parameters, so they are read right after the call that
 * set them. Two tests change state shared by the process, the interrupt flag sigQuit and the
 * errorReporter hook, and put it back before they end.
 */
#include "foundation/kivregex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/stringarray.h"

namespace {

// Outcome of one search. Both offsets are -1 when ok is false, so a failed search shows no
// leftover numbers.
struct Found {
    bool ok;
    int start, length;
};

// Runs one pattern over one text. Both are handed over with their sizes, which lets the table hold
// NUL bytes in either of them.
Found find(std::string const& pattern, std::string const& text, int flags = 0, int group = 0,
           int* error = nullptr) {
    // The false leaves compiling to the call below, so its code can be checked and a bad pattern
    // is named in the failure message.
    KivRegex re(pattern.data(), static_cast<int>(pattern.size()), false);
    int code = re.compile(flags);
    EXPECT_EQ(code, 0) << pattern;
    // If match returned true without setting s or l, the -9 would fail the comparison with the
    // expected offsets.
    int s = -9, l = -9, ws, wl, err;
    bool ok = re.match(text.data(), s, l, ws, wl, err, static_cast<int>(text.size()), group);
    // Passed on for failed matches too: MissingGroupReference needs the code when ok is false.
    if (error) *error = err;
    return {ok, ok ? s : -1, ok ? l : -1};
}

// One row of the table. The flags go to compile, and group picks whose offsets are compared, 0
// standing for the whole match. The name becomes part of the test's name, so it has to be unique
// and made of letters and digits.
struct MatchCase {
    char const* name;
    std::string pattern;
    std::string text;
    int flags;
    int group;
    int start;  // -1: no match
    // Not compared when start is negative; those rows hold 0 here.
    int length;
};

class RegexMatchTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatchTable, Finds) {
    MatchCase const& c = GetParam();
    Found f = find(c.pattern, c.text, c.flags, c.group);
    if (c.start < 0) {
        EXPECT_FALSE(f.ok) << "at " << f.start;
    } else {
        // ASSERT ends the row at this point, since the offsets of a failed search are just -1.
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.start, c.start);
        EXPECT_EQ(f.length, c.length);
    }
}

using namespace std::string_literals;

// Offsets count bytes from 0. On xaybzb the greedy a.*b starts at 1 and runs to the last b, length
// 5, while the lazy form stops at the first, length 3. Several rows pin rules of this engine: a
// stray } or a $ in the middle ends the pattern, so a}b matches just a; abc|x on "x abc" finds abc
// at 2 although x stands at 0; with flag 8 the quoted b at 1 is passed over for the one at 4; with
// flag 16 the pattern is plain text without operators.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatchTable,
    ::testing::Values(
        MatchCase{"EmptyPattern", "", "abc", 0, 0, 0, 0},
        MatchCase{"EmptyPatternEmptyText", "", "", 0, 0, 0, 0},
        MatchCase{"GreedyTakesLast", "a.*b", "xaybzb", 0, 0, 1, 5},
        MatchCase{"LazyTakesFirst", "a.*?b", "xaybzb", 0, 0, 1, 3},
        MatchCase{"Plus", "a+", "baaa", 0, 0, 1, 3},
        MatchCase{"StarEmptyAtStart", "x*", "abc", 0, 0, 0, 0},
        MatchCase{"PrimaryLiteralFirst", "abc|x", "x abc", 0, 0, 2, 3},
        MatchCase{"SecondaryLiteral", ".b", "bab", 0, 0, 1, 2},
        MatchCase{"StartAnchorFails", "^b", "ab", 0, 0, -1, 0},
        MatchCase{"StartAnchor", "^ab*", "abbc", 0, 0, 0, 3},
        MatchCase{"EndAnchor", "b$", "abb", 0, 0, 2, 1},
        MatchCase{"LookBehind", "(?<=a)b", "ab", 0, 0, 1, 1},
        MatchCase{"NegativeLookBehind", "(?<!a)b", "abcb", 0, 0, 3, 1},
        MatchCase{"LookAhead", "a(?=b)", "acab", 0, 0, 2, 1},
        MatchCase{"NegativeLookAhead", "a(?!b)", "abac", 0, 0, 2, 1},
        MatchCase{"Group2", "(a)(b)", "ab", 0, 2, 1, 1},
        MatchCase{"OuterGroupFirst", "(a(b))", "xab", 0, 1, 1, 2},
        MatchCase{"InnerGroupSecond", "(a(b))", "xab", 0, 2, 2, 1},
        MatchCase{"QuoteAware", "b", "\"b\" b", 8, 0, 4, 1},
        MatchCase{"WordStart", "\\bfoo", "foo", 0, 0, 0, 3},
        MatchCase{"WordAfterBlank", "\\bfoo", "x foo", 0, 0, 2, 3},
        MatchCase{"WordInside", "\\bfoo", "afoo", 0, 0, -1, 0},
        MatchCase{"WordEnd", "foo\\b", "foox foo", 0, 0, 5, 3},
        MatchCase{"LineBefore", "\\lb", "ab\nb", 0, 0, 3, 1},
        MatchCase{"QuantifierOnLastByte", "abc*", "xabcccd", 0, 0, 1, 5},
        MatchCase{"QuantifierOnLastByteNone", "abc*", "ab", 0, 0, 0, 2},
        MatchCase{"HexCount", "a{0x10}", std::string(20, 'a'), 0, 0, 0, 16},
        MatchCase{"CountRange", "a{2,3}", "aaaa", 0, 0, 0, 3},
        MatchCase{"CountThenRest", "xa{1,3}a", "xaaaaa", 0, 0, 0, 5},
        MatchCase{"LazyPlus", "a+?a", "aaaa", 0, 0, 0, 2},
        MatchCase{"LazyStarAtEnd", "<.*?>", "<a><b>", 0, 0, 0, 3},
        MatchCase{"CountOpen", "xa{2,}", "xaaaaa", 0, 0, 0, 6},
        MatchCase{"CountTooFew", "xa{3}", "xaa", 0, 0, -1, 0},
        MatchCase{"BracketFirstMember", "[]a]+", "x]a]", 0, 0, 1, 3},
        MatchCase{"HyphenLast", "[a-]+", "x-a-", 0, 0, 1, 3},
        MatchCase{"WordClassUnderscore", "\\w", "-_", 0, 0, 1, 1},
        MatchCase{"DigitClass", "\\d+", "ab123c", 0, 0, 2, 3},
        MatchCase{"NegatedSet", "[^0-9]+", "12ab3", 0, 0, 2, 2},
        MatchCase{"NotDigitClass", "\\D", "12a", 0, 0, 2, 1},
        MatchCase{"SetStaysCaseSensitive", "[a-z]", "A", 1, 0, -1, 0},
        MatchCase{"CaselessLiteral", "abc", "xABC", 1, 0, 1, 3},
        MatchCase{"StrayBraceEndsPattern", "a}b", "ab", 0, 0, 0, 1},
        MatchCase{"DollarEndsPattern", "a$b", "ab", 0, 0, -1, 0},
        MatchCase{"DollarEndsPatternAtEnd", "a$b", "ba", 0, 0, 1, 1},
        MatchCase{"WholeLiteral", "a.b*", "xa.b*", 16, 0, 1, 4},
        MatchCase{"WholeLiteralNoSyntax", "a.b*", "axbb", 16, 0, -1, 0},
        MatchCase{"BackReference", "(a+)b\\1", "xaabaa", 0, 0, 1, 5},
        MatchCase{"BackReferenceCaseless", "(a)\\1", "aA", 1, 0, 0, 2},
        MatchCase{"DotNoNewline", "a.b", "a\nb", 0, 0, -1, 0},
        MatchCase{"DotNewlineFlag", "a.b", "a\nb", 2, 0, 0, 3},
        MatchCase{"AlternationAnchors", "^a|b$", "xab", 0, 0, 2, 1},
        MatchCase{"AlternationRight", "x|y|z", "abz", 0, 0, 2, 1},
        MatchCase{"GroupAlternation", "(ab|cd)e", "abxcde", 0, 0, 3, 3},
        MatchCase{"NulInText", "a.b", "xa\0b"s, 0, 0, 1, 3},
        MatchCase{"NulBeforeEnd", "b$", "b\0b"s, 0, 0, 2, 1},
        MatchCase{"AltEndAnchorIgnoresNul", "x|b$", "b\0c"s, 0, 0, -1, 0},
        MatchCase{"AltEndAnchorAtTextEnd", "x|c$", "b\0c"s, 0, 0, 2, 1},
        MatchCase{"EscapedNulInPattern", "a\\000b", "xa\0b"s, 0, 0, 1, 3},
        MatchCase{"HexEscape", "\\x41+", "xAA", 0, 0, 1, 2},
        MatchCase{"EscapedOperator", "a\\.b", "axb a.b", 0, 0, 4, 3},
        MatchCase{"OptionalLazy", "ab??b", "abb", 0, 0, 0, 2},
        MatchCase{"NestedRepeat", "(ab)+c", "ababc", 0, 0, 0, 5},
        MatchCase{"AlternationTriesContinuation", "(a|ab)c", "abc", 0, 0, 0, 3},
        MatchCase{"RepeatedAlternation", "(a|b)*c", "xababc", 0, 0, 1, 5},
        MatchCase{"LastIterationCaptured", "(a|b)+c", "abbc", 0, 1, 2, 1},
        MatchCase{"ClassInSet", "[\\d_]+", "a1_2", 0, 0, 1, 3},
        MatchCase{"ZeroCount", "a{0,0}b", "ab", 0, 0, 1, 1},
        MatchCase{"SpaceClass", "\\s+", "a \t\nb", 0, 0, 1, 3},
        MatchCase{"QuotedSetSkipped", "[ab]", "\"a\"b", 8, 0, 3, 1},
        MatchCase{"RangeEscapeEnd", "[\\x41-\\x43]+", "xABCD", 0, 0, 1, 3}),
    [](::testing::TestParamInfo<MatchCase> const& info) { return info.param.name; });

// A broken pattern must give its exact code, leave root null and make a later match return false.
// The rows also pin limits of the syntax: look-ahead compiles at the end of a pattern, as a(?=b)
// does in the match table, but (?=a)b gives 4 here, and so does a(?<=b) with its look-behind at
// the end.
TEST(RegexCompile, ErrorCodes) {
    struct {
        char const* pattern;
        int code;
    } const cases[] = {
        {"a{2,1}", 6}, {"a{2", 5},  {"*a", 2},   {"(a", 4},    {"a)", 4},   {"[b-a]", 7},
        {"[ab", 1},    {"(?<xa)", 8}, {"a**", 2}, {"a{x}", 2}, {"a{1}?", 2}, {"(?=a)b", 4},
        {"a(?<=b)", 4}, {"(?:a)", 4},  {"a(?=b", 4},
    };
    for (auto const& c : cases) {
        KivRegex re(c.pattern, false);
        EXPECT_EQ(re.compile(0), c.code) << c.pattern;
        EXPECT_EQ(re.root, nullptr) << c.pattern;
        // Left without values because just the returned false is checked.
        int s, l, ws, wl, err;
        EXPECT_FALSE(re.match("abc", s, l, ws, wl, err));
    }
}

// The error code is the index into RegMessages, so entries must not change places. Code 2, for
// instance, is what a** gives in ErrorCodes.
TEST(RegexCompile, Messages) {
    EXPECT_STREQ(RegMessages[2], "?, *, or + operand invalid");
    EXPECT_STREQ(RegMessages[8], "invalid look ahead in (?=pattern) or (?!pattern)");
    EXPECT_STREQ(RegMessages[9], "error in Replace( ..., func)");
}

// Looks at the node tree directly, so a change in how nodes are built shows here even when the
// matches still come out the same.
TEST(RegexCompile, TreeShapes) {
    KivRegex re("(a(b))", true);
    // Groups are numbered by their opening parenthesis: group 1 is a(b), a sequence, and group 2
    // is the literal b inside it.
    ASSERT_EQ(re.groupCount(), 2);
    EXPECT_EQ(re.group(1)->kind, rnSequence);
    EXPECT_EQ(re.group(2)->kind, rnLiteral);

    // A ] right after the opening [ is a member and does not close the set, so this set holds ]
    // and a.
    KivRegex set("[]a]", true);
    ASSERT_NE(set.root, nullptr);
    ASSERT_EQ(set.root->kind, rnSet);
    EXPECT_TRUE(set.root->payload.set.has(']'));
    EXPECT_TRUE(set.root->payload.set.has('a'));
    EXPECT_FALSE(set.root->payload.set.has('['));

    // The star binds to the last byte of a literal run. The run is split into the literal ab,
    // length 2, and a star node for the c.
    KivRegex abc("abc*", true);
    ASSERT_EQ(abc.root->kind, rnSequence);
    EXPECT_EQ(abc.root->first->length, 2);
    EXPECT_EQ(abc.root->second->kind, rnStar);

    // The $ ends the pattern where it stands, so the b is dropped and one literal with its end
    // anchor set remains.
    KivRegex anchored("a$b", true);
    EXPECT_EQ(anchored.root->kind, rnLiteral);
    EXPECT_TRUE(anchored.root->anchorEnd);

    // \B is not accepted. The constructor has no return value, so the null root is the sign that
    // compiling failed.
    KivRegex none("\\Bx", true);
    EXPECT_EQ(none.root, nullptr);
    int s, l, ws, wl, err;
    EXPECT_FALSE(none.match("x", s, l, ws, wl, err));

    // A literal run longer than one token is split into 50-byte nodes.
    std::string longText(120, 'q');
    // The nodes of 50, 50 and 20 bytes must act as one literal: a single match of 120 bytes,
    // starting at 1 behind the x.
    KivRegex lit(longText.c_str(), true);
    EXPECT_TRUE(lit.match(("x" + longText).c_str(), s, l, ws, wl, err));
    EXPECT_EQ(s, 1);
    EXPECT_EQ(l, 120);
}

// Flags set on the pattern string travel with it into the constructor, which has no flags argument
// here. The caseless flag arrives as 1, so abc finds ABC.
TEST(RegexCompile, FlagsFromPatternString) {
    KivString ptn("abc");
    ptn.setFlags(RegexCaseless);
    KivRegex re(ptn, true);
    EXPECT_EQ(re.flags, 1u);
    int s, l, ws, wl, err;
    EXPECT_TRUE(re.match("xABC", s, l, ws, wl, err));
    EXPECT_EQ(s, 1);
}

// s and l describe the requested group, ws and wl the whole match. Group 2 of (a)(b) on ab gives 1
// and 1, while the whole match gives 0 and 2.
TEST(RegexMatch, WholeAndGroupOffsets) {
    KivRegex re("(a)(b)", true);
    int s, l, ws, wl, err;
    ASSERT_TRUE(re.match("ab", s, l, ws, wl, err, -1, 2));
    EXPECT_EQ(s, 1);
    EXPECT_EQ(l, 1);
    EXPECT_EQ(ws, 0);
    EXPECT_EQ(wl, 2);

    // The text tested by a look-behind is not part of the match, so even the whole match starts at
    // the b.
    KivRegex behind("(?<=a)b", true);
    ASSERT_TRUE(behind.match("ab", s, l, ws, wl, err));
    EXPECT_EQ(ws, 1);
    EXPECT_EQ(wl, 1);
}

// \2 names a group that the pattern does not have. Compiling still succeeds, as find checks, and
// the error comes out of the match.
TEST(RegexMatch, MissingGroupReference) {
    int error = 0;
    Found f = find("(a)\\2", "aa", 0, 0, &error);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(error, RegexBadBackref);
}

// Patterns and texts built to nest the matcher deeply fail with an error
// instead of exhausting the stack.
TEST(RegexMatch, DeepRecursionIsBounded) {
    // This pattern compiles and reaches the depth limit while matching; the nested parentheses
    // further down reach it while compiling.
    std::string many;
    for (int i = 0; i < 20000; i++) many += "a?";
    KivRegex re(many.c_str(), true);
    ASSERT_NE(re.root, nullptr);
    std::string text(20000, 'a');
    int s, l, ws, wl, err;
    EXPECT_FALSE(re.match(text.c_str(), s, l, ws, wl, err));
    EXPECT_EQ(err, RegexTooDeep);

    // A look-behind that can match empty tests its node without running
    // itself again.
    KivRegex behind("(?<=a*)b", true);
    // In xaab the b is at 3. The a's in front of it serve the look-behind without joining the
    // match, so wl stays 1. The longer text shows that 100000 such bytes do not run into the depth
    // limit.
    EXPECT_TRUE(behind.match("xaab", s, l, ws, wl, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ws, 3);
    EXPECT_EQ(wl, 1);
    std::string as(100000, 'a');
    as += 'b';
    EXPECT_TRUE(behind.match(as.c_str(), s, l, ws, wl, err));
    EXPECT_EQ(ws, 100000);

    // Here the error is the return value of compile, as no match has taken place that could set
    // err.
    std::string nested = std::string(5000, '(') + "a" + std::string(5000, ')');
    KivRegex deep(nested.c_str(), false);
    EXPECT_EQ(deep.compile(0), RegexTooDeep);

    // Long repetitions are counted iteratively.
    KivRegex star("a*b", true);
    // With 300000 a's and one b the match is 300001 bytes long, far beyond the 20000 optional
    // items that fail above.
    std::string big(300000, 'a');
    big += 'b';
    ASSERT_TRUE(star.match(big.c_str(), s, l, ws, wl, err));
    EXPECT_EQ(l, 300001);
}

// The interrupt flag ends a match that would run for minutes: the search
// finds nothing and reports no error, and the same expression matches as
// before once the flag is down again.
TEST(RegexMatch, InterruptEndsTheSearch) {
    int s, l, ws, wl, err;
    // With no x in the text, each way of dividing the letters among the three .* fails, and their
    // number is what makes the search so slow.
    KivRegex slow(".*.*.*x", true);
    std::string letters(1000, 'a');
    std::string hit = std::string(3000, 'a') + "x";
    // Raising the flag before the call makes the outcome certain: no timer or second thread has to
    // hit the right moment.
    sigQuit = 1;
    EXPECT_FALSE(slow.match(letters.c_str(), s, l, ws, wl, err));
    EXPECT_EQ(err, 0);
    // This text does match, yet the result is false with err 0. While the flag is up, false
    // therefore does not mean that there is no match; a caller has to look at sigQuit to tell the
    // two apart.
    EXPECT_FALSE(slow.match(hit.c_str(), s, l, ws, wl, err));
    EXPECT_EQ(err, 0);
    // The checks above are EXPECT and not ASSERT, so none of them can leave the test with the flag
    // still up.
    sigQuit = 0;
    ASSERT_TRUE(slow.match(hit.c_str(), s, l, ws, wl, err));
    EXPECT_EQ(l, 3001);
}

// One replacement. Without global the work ends after the first match; group 0 replaces the whole
// match, another number just the bytes of that group.
struct ReplaceCase {
    char const* pattern;
    char const* text;
    char const* replacement;
    bool global;
    int group;
    char const* expected;
    int error;
};

// \2\1 stands for the groups, so abab turns into baba. \0 is refused with error 3 and an empty
// result, while \n stays a backslash and an n. Group 1 of (a)b leaves the b's in place: XbXb. x*
// on abc replaces one empty match and goes no further, giving -abc, and ^a holds at the start of
// the whole text alone, so aaa gives baa and not bbb.
TEST(RegexReplace, ByText) {
    ReplaceCase const cases[] = {
        {"(a)(b)", "abab", "\\2\\1", true, 0, "baba", 0},
        {"(a)(b)", "xabab", "\\0x", true, 0, "", 3},
        {"(a)(b)", "cabab", "\\2\\1", false, 0, "cbaab", 0},
        {"a", "aaa", "X", false, 0, "Xaa", 0},
        {"a", "bab", "\\n", true, 0, "b\\nb", 0},
        {"(a)b", "abab", "X", true, 1, "XbXb", 0},
        {"x*", "abc", "-", true, 0, "-abc", 0},
        {"^a", "aaa", "b", true, 0, "baa", 0},
        {"q", "abc", "X", true, 0, "abc", 0},
    };
    for (auto const& c : cases) {
        KivRegex re(c.pattern, true);
        KivString text(c.text);
        // Starting from -1 shows that replace sets the error to 0 when nothing went wrong.
        int error = -1;
        // The cast fits the char* parameter. The rows point to string literals, so replace must
        // not write through it.
        KivString out = re.replace(text, const_cast<char*>(c.replacement), error, c.global, c.group);
        EXPECT_STREQ(out.c_str(), c.expected) << c.pattern << " on " << c.text;
        EXPECT_EQ(error, c.error) << c.pattern;
    }
    // Texts holding NUL bytes keep them.
    KivRegex re("b", true);
    KivString text("a\0b\0b", 5);
    int error;
    KivString out = re.replace(text, "X", error, true);
    // Compared with its length of 5, since a C string comparison would end at the first NUL.
    EXPECT_EQ(out, KivString("a\0X\0X", 5));
}

// A stand-in script function: answers by a table of behaviours.
class TestFunction : public RegexReplaceFunction {
public:
    // Picks the kind of result that run hands back. Number gives a kind that replace cannot
    // insert, and Fail gives one good result before it reports failure.
    enum Mode { Upper, Char, Number, Fail, List } mode;
    // The arguments of each call, in order and copied with their lengths. Its size is also the
    // call counter that Fail goes by.
    std::vector<std::vector<std::string>> calls;
    // List mode hands out the address of this member, so the object has to live until replace has
    // returned.
    StringArray list;
    explicit TestFunction(Mode m) : mode(m) {}
    // Records the arguments, then answers by mode. The kind tells the caller which of text, ch and
    // list holds the result; returning false reports that the function itself failed.
    bool run(int argc, KivString const* args, RegexCallResult& r) override {
        std::vector<std::string> a;
        for (int i = 0; i < argc; i++) a.emplace_back(args[i].c_str(), args[i].length());
        calls.push_back(a);
        switch (mode) {
        case Upper: {
            r.kind = RegexCallResult::String;
            // Upper reads the first argument alone, so it needs at least one.
            std::string u = a[0];
            for (char& c : u) c = static_cast<char>(toupper(c));
            r.text = KivString(u.c_str());
            return true;
        }
        case Char:
            r.kind = RegexCallResult::Char;
            r.ch = '#';
            return true;
        case Number:
            r.kind = RegexCallResult::Other;
            return true;
        case List:
            r.kind = RegexCallResult::StringList;
            r.list = &list;
            return true;
        case Fail:
        default:
            r.kind = RegexCallResult::String;
            r.text = KivString("X");
            // The current call has already been recorded, so the size is 1 on the first call,
            // which succeeds, and 2 on the second, which fails.
            return calls.size() < 2;
        }
    }
};

TEST(RegexReplace, ByFunction) {
    KivRegex re("b+", true);
    int error;
    {
        // The function gets each matched piece: abbcb holds bb and b, which makes two calls, and
        // the results take their places.
        TestFunction f(TestFunction::Upper);
        KivString text("abbcb");
        KivString out = re.replace(text, f, error, true);
        EXPECT_STREQ(out.c_str(), "aBBcB");
        EXPECT_EQ(error, 0);
        ASSERT_EQ(f.calls.size(), 2u);
        EXPECT_EQ(f.calls[0][0], "bb");
    }
    {
        TestFunction f(TestFunction::Char);
        KivString text("abbcb");
        // Without global just the bb is replaced, giving a#cb.
        EXPECT_STREQ(re.replace(text, f, error, false).c_str(), "a#cb");
    }
    {
        // Any other result leaves the text from the first match on unchanged,
        // without doubling what came before it.
        TestFunction f(TestFunction::Number);
        KivString text("xabbcb");
        EXPECT_STREQ(re.replace(text, f, error, true).c_str(), "xabbcb");
        EXPECT_EQ(error, 0);
    }
    {
        // A failing function: error 9, the text up to the failing match plus
        // the rest.
        TestFunction f(TestFunction::Fail);
        KivString text("abcbdb");
        // The b at 1 becomes X. The call for the b at 3 fails, and from there the text is kept as
        // it was: aXc followed by bdb.
        KivString out = re.replace(text, f, error, true);
        EXPECT_EQ(error, RegexFuncFailed);
        EXPECT_STREQ(out.c_str(), "aXcbdb");
    }
}

// With a list of fields the function gets the text of those groups as its arguments instead of the
// whole match, and the list it returns fills the groups in the same order. The hyphen between the
// groups stays, as do the x and y around the match.
TEST(RegexReplace, ByFunctionWithFields) {
    KivRegex re("(\\d+)-(\\d+)", true);
    Array<int> fields(0);
    fields.insertAt(0, 1);
    fields.insertAt(1, 2);
    int error;
    TestFunction f(TestFunction::List);
    f.list.insertAt(0, KivString("one"));
    f.list.insertAt(1, KivString("two"));
    KivString text("x 12-345 y");
    KivString out = re.replace(text, f, error, true, 0, &fields);
    EXPECT_STREQ(out.c_str(), "x one-two y");
    EXPECT_EQ(error, 0);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0], (std::vector<std::string>{"12", "345"}));

    // A list shorter than the fields: the field is cut and nothing put back.
    TestFunction g(TestFunction::List);
    g.list.insertAt(0, KivString("A"));
    KivString text2("1-2");
    EXPECT_STREQ(re.replace(text2, g, error, true, 0, &fields).c_str(), "A-");

    // The pattern has two groups, so field 3 is refused: the text comes back unchanged along with
    // the error.
    Array<int> bad(0);
    bad.insertAt(0, 3);
    TestFunction h(TestFunction::Upper);
    KivString text3("1-2");
    EXPECT_STREQ(re.replace(text3, h, error, true, 0, &bad).c_str(), "1-2");
    EXPECT_EQ(error, RegexBadBackref);
}

// A wildcard becomes an anchored expression: * turns into .*, the dot is escaped, and ^ and $ make
// the whole name count. So atxt fails against *.txt, which asks for a real dot.
TEST(RegexWildcard, Patterns) {
    EXPECT_STREQ(wild_card2ptn("*.txt").c_str(), "^.*\\.txt$");
    EXPECT_TRUE(check_wldcard("a.txt", "*.txt"));
    EXPECT_FALSE(check_wldcard("atxt", "*.txt"));
    EXPECT_TRUE(check_wldcard("ab", "a?"));
    EXPECT_TRUE(check_wldcard("b", "[ab]"));
    EXPECT_TRUE(check_match("xyz", "y", 0));
    // A pattern that does not compile gives false, the same as no match, so the return value
    // cannot tell them apart.
    EXPECT_FALSE(check_match("xyz", "(", 0));
    // This form is given both lengths, so the b behind the NUL is found.
    EXPECT_TRUE(check_n_match("a\0b", 3, "b", 1, 0));
}

// Copies the items with their lengths into a form that gtest can compare and print, so a field
// holding a NUL byte is compared whole.
std::vector<std::string> fields(StringArray const& a) {
    std::vector<std::string> v;
    for (int i = 0; i < a.count; i++) v.emplace_back(a.items[i].c_str(), a.items[i].length());
    return v;
}

using Fields = std::vector<std::string>;

TEST(StringRegex, IndexMatchAndFreq) {
    KivString s("abcabbc");
    int len = -1, err = -1;
    // The search begins at 2, past the b at 1, and finds the bb at 4. The result counts from the
    // start of the string, not from 2.
    EXPECT_EQ(s.match(const_cast<char*>("b+"), len, err, 2), 4);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(err, 0);
    // A pattern that does not compile gives -1 just as a search without a hit does; err tells them
    // apart.
    EXPECT_EQ(s.match(const_cast<char*>("("), len, err), -1);
    EXPECT_EQ(err, RegexParens);
    KivRegex c("c", true);
    EXPECT_EQ(s.index(c, len, 3), 6);
    // 7 is the length of the string, so a search may begin right at the end and simply finds
    // nothing.
    EXPECT_EQ(s.index(c, len, 7), -1);

    KivRegex a("a", true);
    EXPECT_EQ(KivString("aaa").freq(a), 3);
    EXPECT_EQ(KivString("").freq(a), 0);
    // An empty match moves the count on by one byte.
    KivRegex empty("x*", true);
    // The empty matches before a, b and c are counted, the one at the very end is not.
    EXPECT_EQ(KivString("abc").freq(empty), 3);
    KivRegex xs("x*", true);
    EXPECT_EQ(KivString("xxaxx").freq(xs), 3);  // xx, empty before a, xx
}

// Fields count from 0 in this form. A separator right at the start of what is left is passed over
// once, so a,b,,c has c as field 2 and ,a,b has a as field 0. A number past the last field, or a
// negative one, gives an empty string.
TEST(StringRegex, Field) {
    KivRegex comma(",", true);
    KivString s("a,b,,c");
    EXPECT_STREQ(s.field(0, comma, "").c_str(), "a");
    EXPECT_STREQ(s.field(1, comma, "").c_str(), "b");
    EXPECT_STREQ(s.field(2, comma, "").c_str(), "c");  // an empty field is passed over once
    EXPECT_STREQ(s.field(5, comma, "").c_str(), "");
    EXPECT_STREQ(s.field(-1, comma, "").c_str(), "");
    EXPECT_STREQ(KivString(",a,b").field(0, comma, "").c_str(), "a");
    EXPECT_STREQ(KivString("abc").field(0, comma, "").c_str(), "abc");
    EXPECT_STREQ(KivString("abc").field(1, comma, "").c_str(), "");
    KivRegex semi(";", true);
    KivString kv("x=1;y=2;z=3");
    // The third argument is a prefix to look for first, with counting beginning behind it: field 0
    // after y= is 2. A prefix that does not occur gives an empty string instead of counting from
    // the start.
    EXPECT_STREQ(kv.field(0, semi, "y=").c_str(), "2");
    EXPECT_STREQ(kv.field(0, semi, "w=").c_str(), "");

    KivRegex blank(" +", true);
    // In this form the numbers count from 1, unlike the single field calls above: 1 is a and 3 is
    // c. The caller owns the returned array.
    int numbers[] = {1, 3};
    StringArray* picked = KivString("a  b c").field(numbers, 2, blank, "");
    EXPECT_EQ(fields(*picked), (Fields{"a", "c"}));
    delete picked;
}

// Changes the string itself and returns whether that worked; \3 names a group the pattern lacks,
// so the second call returns false.
TEST(StringRegex, ReplaceInPlace) {
    KivRegex re("(a)(b)", true);
    KivString s("abab");
    EXPECT_TRUE(s.replace(re, "\\2\\1", true));
    EXPECT_STREQ(s.c_str(), "baba");
    KivString t("ab");
    EXPECT_FALSE(t.replace(re, "\\3", true));
}

// The return value is the number of slots filled. The empty text between two commas takes a slot,
// the one after a trailing comma does not.
TEST(StringRegex, SplitIntoCallerArray) {
    KivRegex comma(",", true);
    KivString out[4];
    EXPECT_EQ(KivString::split(KivString("a,,b"), out, 4, comma), 3);
    EXPECT_STREQ(out[0].c_str(), "a");
    EXPECT_STREQ(out[1].c_str(), "");
    EXPECT_STREQ(out[2].c_str(), "b");
    EXPECT_EQ(KivString::split(KivString("a,b,"), out, 4, comma), 2);
    // With room for one field the rest of the text is dropped, not joined to the last slot.
    EXPECT_EQ(KivString::split(KivString("a,b"), out, 1, comma), 1);
    EXPECT_STREQ(out[0].c_str(), "a");
    // An empty match does not cut the text, so the whole of ab ends up in the first slot.
    KivRegex empty("x*", true);
    EXPECT_EQ(KivString::split(KivString("ab"), out, 4, empty), 1);
    EXPECT_STREQ(out[0].c_str(), "ab");
}

TEST(StringRegex, SplitIntoStringArray) {
    // keepEmpty decides about an empty field at either end; the one in the middle of a,,b stays
    // even when it is false. group names the group that acts as the separator: with group 1 of
    // \d(-)\d just the hyphens are cut out, so 1-2x3-4 gives 1, 2x3 and 4. An expression that
    // matches empty text leaves the array without fields, unlike the form above.
    struct {
        char const* pattern;
        std::string text;
        bool keepEmpty;
        int group;
        Fields expected;
    } const cases[] = {
        {",", ",a", false, 0, {"a"}},
        {",", ",a", true, 0, {"", "a"}},
        {",", "a,", true, 0, {"a", ""}},
        {",", "a,", false, 0, {"a"}},
        {",", "a,,b", false, 0, {"a", "", "b"}},
        {",", "", true, 0, {""}},
        {",", "", false, 0, {}},
        {"x*", "abc", false, 0, {}},
        {" *; *", "a ; b;c", false, 0, {"a", "b", "c"}},
        {"\\d(-)\\d", "1-2x3-4", false, 1, {"1", "2x3", "4"}},
        {",", std::string("a\0b,c", 5), false, 0, {std::string("a\0b", 3), "c"}},
    };
    for (auto const& c : cases) {
        KivRegex re(c.pattern, true);
        StringArray out(0);
        // This form returns 0 here whatever the number of fields, which has to be read from the
        // array.
        EXPECT_EQ(split(KivString(c.text.data(), static_cast<int>(c.text.size())), &out, re,
                        c.keepEmpty, c.group),
                  0);
        EXPECT_EQ(fields(out), c.expected) << c.pattern << " on " << c.text;
    }
}

// Messages go through the interpreter's error path.
std::string lastError;
// Stands in for errorReporter and keeps the last message. vsnprintf cuts it at 299 characters and
// still ends it with a NUL.
void captureError(char const* format, va_list args) {
    char buf[300];
    vsnprintf(buf, sizeof buf, format, args);
    lastError = buf;
}

TEST(RegexMessages, ErrorsAreReported) {
    // The old hook is put back at the end. The checks in between are EXPECT, so they cannot leave
    // the test before that.
    ErrorReporter saved = errorReporter;
    errorReporter = captureError;
    lastError.clear();
    EXPECT_FALSE(KivRegex::RegError(RegexBadRange));
    EXPECT_EQ(lastError, "error in regular expression: 'invalid character range in [ ]'\n");

    lastError.clear();
    // index has no error parameter, so a match that nests too deep returns -1 and its message goes
    // out through the reporter.
    std::string many;
    for (int i = 0; i < 10000; i++) many += "a?";
    KivRegex re(many.c_str(), true);
    KivString text(std::string(10000, 'a').c_str());
    int len;
    EXPECT_EQ(text.index(re, len), -1);
    EXPECT_NE(lastError.find("error in regular expression: '"), std::string::npos);
    errorReporter = saved;
}

}  // namespace
