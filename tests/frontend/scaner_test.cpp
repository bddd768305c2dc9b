/*
 * Checks the scanner on short texts, first as raw tokens from getNext(), then as lexemes from
 * getLexem() and lookForward(), and finally the operator, reserved word and lexeme helpers without
 * a scanner. Two helpers, rawTokens() and lexemes(), read a text to its end and turn it into
 * strings, so many tests are tables of input and expected output. The fixture fills the scanner's
 * table and sets the global errorReporter before each scanner test. Some checks of string
 * constants run only while an attached parser's emission counter is non-zero, which is why a few
 * tests attach a local int. Operators appear in the expected strings by their enum number, so
 * renumbering OpType changes these tables.
 */
#include "frontend/scaner.h"

#include "foundation/kivio.h"
#include "objects/classvalues.h"
#include "objects/miscobjects.h"
#include "values/intvalues.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Error messages are checked through lastMessage(); the writer's output is
// dropped here (one test below checks what reaches the writers).
void dropError(char const*, va_list) {}

class ScanerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled before a scanner exists, since the tests built on this fixture start reading at
        // once.
        Scaner::initsingleDivsTab();
        errorReporter = dropError;
    }
    void TearDown() override { errorReporter = nullptr; }
};

// Raw tokens up to the end of the text; "<null>" marks an error.
std::vector<std::string> rawTokens(char const* text, SyntaxStyle style = SCRIPT_STYLE) {
    // With false the scanner reads a private copy of the text; with true it reads the caller's
    // buffer in place, which must then outlive it.
    Scaner s(text, nullptr, false, style);
    std::vector<std::string> out;
    // The bound turns a scanner that stops advancing into a failed comparison instead of an
    // endless loop.
    for (int guard = 0; guard < 100; ++guard) {
        char* t = s.getNext();
        if (!t) {
            out.push_back("<null>");
            break;
        }
        // An empty token ends the list here, yet getNext() also returns one for a line
        // continuation and for an unknown byte. Texts with those need their own test, because
        // whatever follows would be missing from the result.
        if (!*t) break;
        out.emplace_back(t);
    }
    return out;
}

// The text of constants and commands comes from the scanner's current token, not from the lexeme,
// so this must run before the next lexeme is read. An operator prints its number and, for a
// compound assignment, the operator it combines with: "+=" gives O:23/0, while a plain "=" has
// second -1 and gives O:23.
std::string describe(Scaner const& s, Lexem const& l) {
    switch (l.type) {
    case LEX_CONST: return std::string("C:") + s.token();
    case LEX_DELIM: return std::string("D:") + l.ch;
    case LEX_NAME: return std::string("N:") + l.name;
    case LEX_OP:
        return "O:" + std::to_string(l.number) +
               (l.second >= 0 ? "/" + std::to_string(l.second) : std::string());
    case LEX_EOL: return "EOL";
    case LEX_UNIXCMD: return std::string("U:") + s.token();
    case LEX_NONE: return "NONE";
    default: return "?" + std::to_string(int(l.type));
    }
}

// Lexemes up to the end of the text, separated by blanks; an error shows
// as NONE and reading goes on while text is left.
std::string lexemes(Scaner& s, bool values = true) {
    std::string out;
    for (int guard = 0; guard < 100; ++guard) {
        Lexem l = s.getLexem(values);
        // NONE stands for both the end and an error, and only atEnd() tells them apart. An error
        // that uses up the text, such as an open comment, therefore adds nothing to the result.
        if (l.type == LEX_NONE && s.atEnd()) break;
        if (!out.empty()) out += ' ';
        out += describe(s, l);
        // A NONE with no message behind it and text still left would repeat, so reading stops
        // there.
        if (l.type == LEX_NONE && s.lastMessage().empty()) break;
    }
    return out;
}

std::string lexemes(char const* text) {
    Scaner s(text, nullptr, false);
    return lexemes(s);
}

struct RawCase {
    char const* text;
    std::vector<std::string> tokens;
};

TEST_F(ScanerTest, RawTokensSkipBlanksAndComments) {
    std::vector<RawCase> const cases = {
        {"a  b\t\n c", {"a", "b", "c"}},
        {"a # comment\nb", {"a", "b"}},
        {"a #comment", {"a"}},
        {"a #* x *# b", {"a", "b"}},
        {"a #* x #* y *# z *# b", {"a", "b"}},
        {"a #* x #* y *# z *#", {"a"}},
        {"x /* c # d */ y", {"x", "y"}},
        {"x /* a /* b */ y", {"x", "y"}},
        {"x/**/y", {"x", "y"}},
        {"#*\n*#z", {"z"}},
    };
    for (auto const& c : cases) EXPECT_EQ(rawTokens(c.text), c.tokens) << c.text;
}

// Only a lower-case x joins the digits around it, so 0X1F splits after the 0. A number takes one
// dot at most: 1..5 gives "1.", "." and "5". A backslash before a minus is dropped and makes the
// minus part of the name.
TEST_F(ScanerTest, RawTokensOfNumbersAndNames) {
    std::vector<RawCase> const cases = {
        {"0x1F", {"0x1F"}},
        {"5x3", {"5x3"}},
        {"0X1F", {"0", "X1F"}},
        {"12L", {"12L"}},
        {"1.5e-3", {"1.5e-3"}},
        {"1.", {"1."}},
        {"1e5", {"1e5"}},
        {"1E+5x", {"1E+5", "x"}},
        {"1..5", {"1.", ".", "5"}},
        {"_a1_b2 c", {"_a1_b2", "c"}},
        {"a\\-b", {"a-b"}},
        {"a+b", {"a", "+", "b"}},
        {"{x}", {"{", "x", "}"}},
    };
    for (auto const& c : cases) EXPECT_EQ(rawTokens(c.text), c.tokens) << c.text;
}

TEST_F(ScanerTest, NumberKinds) {
    struct {
        char const* text;
        char kind;
    } const cases[] = {
        {"0x1F", 'i'}, {"5x3", 'i'}, {"007", 'i'}, {"12L", 'l'},
        {"1.5e-3", 'r'}, {"1.", 'r'}, {"1e5", 'r'},
    };
    for (auto const& c : cases) {
        Scaner s(c.text, nullptr, true);
        ASSERT_NE(s.getNext(), nullptr);
        // The kind belongs to the token just read, so getNext() has to come first. A dot or an
        // exponent gives 'r', even in "1." and "1e5", and the suffix L gives 'l'.
        EXPECT_EQ(s.numberKind(), c.kind) << c.text;
    }
}

// Tokens keep their surrounding quotes. A numeric escape without x is decimal: \101 is character
// 101, 'e', not the octal 'A'. In the case with one hex digit, 4 * 16 + 0 is 64, '@'; the quote is
// used up as a digit, so the closing one is supplied at the end of the text.
TEST_F(ScanerTest, StringEscapes) {
    struct {
        char const* text;
        std::string token;  // may hold NUL bytes
    } const cases[] = {
        {"\"a\\tb\"", "\"a\tb\""},
        {"\"\\\"q\\\\\"", "\"\"q\\\""},
        {"\"\\x41\\101\\q\"", "\"Aeq\""},
        {"\"\\a\\b\\f\\n\\r\\v\"", std::string("\"\a\b\f\n\r\v\"")},
        {"\"a\\0b\"", std::string("\"a\0b\"", 5)},
        {"\"\\x4\"", "\"@\""},   // one hex digit then the quote, read as 0
        {"\"\"", "\"\""},
    };
    for (auto const& c : cases) {
        Scaner s(c.text, nullptr, false);
        char* t = s.getNext();
        ASSERT_NE(t, nullptr) << c.text;
        // quotedLength() counts both quotes and any NUL bytes within, where strlen() would stop at
        // the first NUL.
        EXPECT_EQ(std::string(t, s.quotedLength()), c.token) << c.text;
    }
}

TEST_F(ScanerTest, StringChecksDependOnEmission) {
    int emitting = 1;
    {
        Scaner s("\"ab\ncd\"", nullptr, false);
        // The scanner keeps the address of the counter, so the int has to stay alive as long as
        // the scanner reads.
        s.attachParser(nullptr, &emitting);
        EXPECT_EQ(s.getNext(), nullptr);
        EXPECT_EQ(s.takeError(), 1);
        EXPECT_STREQ(s.lastMessage().c_str(), "unquoted string constant");
    }
    {
        Scaner s("\"abc", nullptr, false);
        s.attachParser(nullptr, &emitting);
        EXPECT_EQ(s.getNext(), nullptr);
        EXPECT_STREQ(s.lastMessage().c_str(), "unquoted string constant\n");
    }
    // Without emission both are accepted; the closing quote is supplied.
    EXPECT_EQ(rawTokens("\"ab\ncd\""), std::vector<std::string>{"\"ab\ncd\""});
    EXPECT_EQ(rawTokens("\"abc"), std::vector<std::string>{"\"abc\""});
}

TEST_F(ScanerTest, LongStringIsCut) {
    std::string text = "\"" + std::string(5000, 'x') + "\" y";
    {
        Scaner s(text.c_str(), nullptr, true);
        char* t = s.getNext();
        ASSERT_NE(t, nullptr);
        // 4000 characters are kept and the two quotes come on top, giving 4002.
        EXPECT_EQ(s.quotedLength(), Scaner::MAX_STRING + 2);
        EXPECT_EQ(std::strlen(t), size_t(Scaner::MAX_STRING + 2));
        EXPECT_STREQ(s.lastMessage().c_str(),
                     "string constant exeeded maximum length '4000': truncated \n");
        // Without emission the cut is only a warning; with emission, as in the second block, the
        // same text is an error and yields no token.
        EXPECT_EQ(s.takeError(), 0);
        // The rest of the string is not read as code.
        EXPECT_STREQ(s.getNext(), "y");
    }
    {
        int emitting = 1;
        Scaner s(text.c_str(), nullptr, true);
        s.attachParser(nullptr, &emitting);
        EXPECT_EQ(s.getNext(), nullptr);
        EXPECT_EQ(s.takeError(), 1);
    }
}

// A doubled quote inside a regex stands for one quote, so '''' is an opening quote, one literal
// quote and a closing one. A missing end is accepted and supplied, but a line break within the
// literal is an error even without emission, unlike in a double-quoted string.
TEST_F(ScanerTest, RegexAndCommandLiterals) {
    std::vector<RawCase> const cases = {
        {"'a''b'", {"'a'b'"}},
        {"''", {"''"}},
        {"''''", {"'''"}},
        {"'a+b' x", {"'a+b'", "x"}},
        {"'abc", {"'abc'"}},
        {"`ls -l` x", {"`ls -l`", "x"}},
        {"`ls", {"`ls`"}},
        {"'a\nb'", {"<null>"}},
        {"`a\nb`", {"<null>"}},
    };
    for (auto const& c : cases) EXPECT_EQ(rawTokens(c.text), c.tokens) << c.text;
}

TEST_F(ScanerTest, LiteralErrorsHaveMessages) {
    struct {
        char const* text;
        char const* message;
    } const cases[] = {
        {"'a\nb'", "unquoted string constant\n"},
        {"`a\nb`", "unquoted shell command constant\n"},
        {"a #* x", "unterminated comment block #* ... *#. Started at line 1\n"},
        {"a\n\n#* #* *#", "unterminated comment block #* ... *#. Started at line 3\n"},
        {"/* x", "unterminated comment block /* ... */. Started at line 1\n"},
    };
    for (auto const& c : cases) {
        Scaner s(c.text, nullptr, false);
        char* t = s.getNext();
        while (t && *t) t = s.getNext();
        EXPECT_EQ(t, nullptr) << c.text;
        EXPECT_EQ(s.takeError(), 1) << c.text;
        EXPECT_STREQ(s.lastMessage().c_str(), c.message) << c.text;
    }
}

// In markup style a name may hold colons, minus signs and dots, and # is an ordinary token instead
// of the start of a comment. A comment closes only at -->, so the lone dashes inside it do not end
// it.
TEST_F(ScanerTest, MarkupStyle) {
    EXPECT_EQ(rawTokens("<a xml:lang=\"en\">", MARKUP_STYLE),
              (std::vector<std::string>{"<", "a", "xml:lang", "=", "\"en\"", ">"}));
    EXPECT_EQ(rawTokens("x <!-- c - -- -->y", MARKUP_STYLE),
              (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(rawTokens("x<!-- c -->", MARKUP_STYLE), (std::vector<std::string>{"x"}));
    EXPECT_EQ(rawTokens("a-b.c # d", MARKUP_STYLE),
              (std::vector<std::string>{"a-b.c", "#", "d"}));

    Scaner s("x <!-- c", nullptr, false, MARKUP_STYLE);
    s.getNext();
    EXPECT_EQ(s.getNext(), nullptr);
    EXPECT_STREQ(s.lastMessage().c_str(),
                 "unterminated comment block <!-- ... -->. Started at line 1\n");
}

TEST_F(ScanerTest, ContinuationGivesEmptyTokenBeforeBlanks) {
    Scaner s("a \\\n   b", nullptr, false);
    EXPECT_STREQ(s.getNext(), "a");
    EXPECT_STREQ(s.getNext(), "");
    // The empty token came from the continuation, so a caller has to ask atEnd() before taking an
    // empty token for the end.
    EXPECT_FALSE(s.atEnd());
    EXPECT_STREQ(s.getNext(), "b");
    EXPECT_EQ(s.getLine(), 1);
}

// Since the position stays put, a loop on getNext() alone would get the same empty token again and
// again; getLexem() is what steps over the byte.
TEST_F(ScanerTest, UnknownByteIsNotConsumedByGetNext) {
    Scaner s("\x80z", nullptr, false);
    EXPECT_STREQ(s.getNext(), "");
    EXPECT_EQ(s.position(), 0);
    Scaner c("\x01", nullptr, false);
    EXPECT_STREQ(c.getNext(), "");
    EXPECT_EQ(c.position(), 0);
}

TEST_F(ScanerTest, LineBookkeeping) {
    char const* text = "ab\n  cd\nef";
    Scaner s(text, nullptr, false);
    EXPECT_EQ(s.getLine(), 0);
    s.getNext();
    EXPECT_EQ(s.getColumn(), 2);
    s.getNext();
    EXPECT_EQ(s.getLine(), 1);
    // The column is the offset just after the token: two blanks and two letters make 4.
    EXPECT_EQ(s.getColumn(), 4);
    // Line starts point into the text the caller gave, not the copy.
    EXPECT_EQ(s.lineStart(), text + 3);
    EXPECT_EQ(s.prevLineStart(), text);
    s.getNext();
    EXPECT_EQ(s.getLine(), 2);
    EXPECT_EQ(s.lineStart(), text + 8);
}

// A carriage return with its line feed makes one EOL, and so do the two line ends around an empty
// line.
TEST_F(ScanerTest, LineModeMakesLineEndsTokens) {
    Scaner s("a\r\nb\n\nc", nullptr, false);
    s.lineMode = 1;
    EXPECT_EQ(lexemes(s), "N:a EOL N:b EOL N:c");
}

TEST_F(ScanerTest, ResetStartsOver) {
    Scaner s("a\nb", nullptr, false);
    s.shiftOp = false;
    s.lineMode = 1;
    s.getNext();
    s.getNext();
    s.getNext();
    char const* other = "xy";
    // The modes fall back to their defaults as well, so a caller that wants line mode or a split
    // >> has to set them again after Reset().
    s.Reset(other, true);
    EXPECT_EQ(s.position(), 0);
    EXPECT_EQ(s.getLine(), 0);
    EXPECT_TRUE(s.shiftOp);
    EXPECT_EQ(s.lineMode, 0);
    EXPECT_EQ(s.text(), other);
    EXPECT_STREQ(s.getNext(), "xy");

    // Starting over on a part of its own private copy.
    Scaner c("ab\ncd", nullptr, false);
    // The argument points into the very buffer that Reset() replaces, so the new copy has to be
    // taken before the old one is given up.
    c.Reset(c.text() + 3, false);
    EXPECT_STREQ(c.getNext(), "cd");
    EXPECT_EQ(c.lineStart(), c.givenText());
}

// The stop character is left unread: position 3 is the semicolon itself, and the second call
// passes 4 to start behind it. If no stop character is found, the rest of the text is returned.
TEST_F(ScanerTest, UntilCharAndBodies) {
    Scaner s("abc;def\nrest", nullptr, false);
    EXPECT_STREQ(s.getUntilChar(";").c_str(), "abc");
    EXPECT_EQ(s.position(), 3);
    EXPECT_STREQ(s.getUntilChar("\n", 4).c_str(), "def");
    EXPECT_STREQ(s.getUntilChar("z").c_str(), "\nrest");

    Scaner u("ls -l | wc\r\nnext", nullptr, false);
    EXPECT_STREQ(u.getUnixBody().c_str(), "ls -l | wc");
    EXPECT_EQ(u.position(), 10);

    // A backslash at a line end is dropped but its line break stays, with \r\n turned into \n, and
    // the empty line after a continued one does not end the body. Other backslashes, as in \x, are
    // kept. The line break that ends the body is not part of the result.
    Scaner a("one \\\ntwo\\x \\\r\n\nthree\nfour", nullptr, false);
    EXPECT_STREQ(a.getAliasBody().c_str(), "one \ntwo\\x \n\nthree");
    EXPECT_STREQ(a.getNext(), "four");
}

struct LexCase {
    char const* text;
    char const* lexemes;
};

TEST_F(ScanerTest, OperatorsAndDelimiters) {
    // The longest run of operator characters is looked at as a whole, so a blank inside += splits
    // it into two operators. "++" counts as one plus, while unknown runs such as "--", "=:" and
    // "!=~" shrink to a delimiter of their first character and the rest is dropped. %=, <<= and
    // !== are not compound assignments and give two operators.
    std::vector<LexCase> const cases = {
        {"a+=1", "N:a O:23/0 C:1"},
        {"a+ =1", "N:a O:0 O:23 C:1"},
        {"a++b", "N:a O:0 N:b"},
        {"a--b", "N:a D:- N:b"},
        {"a-=b", "N:a O:23/1 N:b"},
        {"a->b", "N:a O:29 N:b"},
        {"**=", "O:23/25"},
        {"~=", "O:23/21"},
        {"&&= ||= //= ///=", "O:23/6 O:23/7 O:23/19 O:23/20"},
        {"<-> <-b", "O:28 O:11 O:1 N:b"},
        {"== != <= >= < > => = !", "O:10 O:18 O:13 O:14 O:11 O:12 O:24 O:23 O:16"},
        {"!~ !! ~ ~~", "O:22 O:17 O:21 O:21 O:21"},
        {"& && | || * ** / // ///", "O:4 O:6 O:5 O:7 O:2 O:25 O:3 O:19 O:20"},
        {"% %% :: : <<", "O:31 O:35 O:36 D:: O:32"},
        {"=:x", "D:= N:x"},
        {"!=~", "D:!"},
        {"a in b shl c shr d", "N:a O:26 N:b O:8 N:c O:9 N:d"},
        {"{}()[];,.?$@^\\", "D:{ D:} D:( D:) D:[ D:] D:; D:, D:. D:? D:$ D:@ D:^ D:\\"},
        {"%= <<= !==", "O:31 O:23 O:32 O:23 O:18 O:23"},
        {"\"s\" 'r' `c` 12", "C:\"s\" C:'r' U:`c` C:12"},
    };
    for (auto const& c : cases) EXPECT_EQ(lexemes(c.text), c.lexemes) << c.text;
}

// With the switch off, >> is read as two separate "greater" operators, 12 and 12, instead of the
// single operator 30.
TEST_F(ScanerTest, ShiftSwitch) {
    Scaner on("a>>b", nullptr, false);
    EXPECT_EQ(lexemes(on), "N:a O:30 N:b");
    Scaner off("a>>b", nullptr, false);
    off.shiftOp = false;
    EXPECT_EQ(lexemes(off), "N:a O:12 O:12 N:b");
}

// Flag letters combine into one number in any order. They are taken only when a value is expected
// and the letter is a known flag; otherwise the colon stays in the text, and the "in" behind it is
// read as operator 26.
TEST_F(ScanerTest, RegexFlagsAfterLiteral) {
    struct {
        char const* text;
        bool values;
        int flags;
        char const* rest;
    } const cases[] = {
        {"'ab':in", true, 3, ""},
        {"'ab':qi x", true, 9, "N:x"},
        {"'ab':x", true, 0, "D:: N:x"},
        {"'ab':in", false, 0, "D:: O:26"},
        {"'ab'", true, 0, ""},
    };
    for (auto const& c : cases) {
        Scaner s(c.text, nullptr, false);
        Lexem l = s.getLexem(c.values);
        EXPECT_EQ(l.type, LEX_CONST) << c.text;
        EXPECT_EQ(s.regexFlags(), c.flags) << c.text;
        EXPECT_EQ(lexemes(s, c.values), c.rest) << c.text;
    }
}

TEST_F(ScanerTest, NameLengthLimit) {
    std::string ok(LEXEM_NAME_MAX, 'n');
    Scaner s(ok.c_str(), nullptr, false);
    Lexem l = s.getLexem(true);
    EXPECT_EQ(l.type, LEX_NAME);
    EXPECT_EQ(std::string(l.name), ok);

    // The name is one character over the limit. It is consumed whole, so reading resumes at b and
    // not in the middle of the name.
    std::string tooLong = std::string(LEXEM_NAME_MAX + 1, 'n') + " b";
    Scaner t(tooLong.c_str(), nullptr, false);
    EXPECT_EQ(t.getLexem(true).type, LEX_NONE);
    EXPECT_EQ(t.takeError(), 1);
    EXPECT_NE(t.lastMessage().index("name too long"), -1);
    Lexem next = t.getLexem(true);
    EXPECT_EQ(next.type, LEX_NAME);
    EXPECT_STREQ(next.name, "b");
}

TEST_F(ScanerTest, UnknownBytesNeverStallTheReader) {
    Scaner s("a \x01 \x80\x81 b", nullptr, false);
    // Each unknown byte costs one NONE, including the two that stand side by side, and the last
    // message names the last of them.
    EXPECT_EQ(lexemes(s), "N:a NONE NONE NONE N:b");
    EXPECT_EQ(s.takeError(), 1);
    EXPECT_STREQ(s.lastMessage().c_str(), "unexpected character '\\x81'\n");
}

// getLexem() passes over the empty token of a continuation, so the parser never meets it between +
// and b.
TEST_F(ScanerTest, ContinuationInsideAStatement) {
    Scaner s("a + \\\n    b", nullptr, false);
    EXPECT_EQ(lexemes(s), "N:a O:0 N:b");
}

TEST_F(ScanerTest, ErrorsOfRawScannerGiveNone) {
    Scaner s("a #* open", nullptr, false);
    EXPECT_EQ(s.getLexem(true).type, LEX_NAME);
    EXPECT_EQ(s.getLexem(true).type, LEX_NONE);
    EXPECT_EQ(s.takeError(), 1);
}

TEST_F(ScanerTest, MarkIsPositionBeforeBlanks) {
    Scaner s("ab  /* c */ cd", nullptr, false);
    s.getLexem(true);
    s.getLexem(true);
    // The mark is the offset right behind "ab", although "cd" itself starts at 12 after the blanks
    // and the comment.
    EXPECT_EQ(s.getMark(), 2);
}

TEST_F(ScanerTest, LookForwardConsumesNothing) {
    int emitting = 1;
    Scaner s("a + b\nc", nullptr, false);
    s.attachParser(nullptr, &emitting);
    // Lexemes are counted from 1, so 2 is the plus sign and 0 gives NONE.
    Lexem peeked = s.lookForward(2);
    EXPECT_EQ(peeked.type, LEX_OP);
    EXPECT_EQ(peeked.number, int(OT_ADD));
    EXPECT_EQ(emitting, 1);
    EXPECT_EQ(s.lookForward(0).type, LEX_NONE);
    EXPECT_EQ(s.lookForward(4).type, LEX_NAME);
    // Peeking at the fourth lexeme crossed the line break, so the line counter must have been put
    // back as well as the position.
    EXPECT_EQ(s.getLine(), 0);
    Lexem first = s.getLexem(true);
    EXPECT_EQ(first.type, LEX_NAME);
    EXPECT_STREQ(first.name, "a");
}

TEST_F(ScanerTest, PeekingSkipsEmissionChecks) {
    int emitting = 1;
    Scaner s("\"ab\ncd\"", nullptr, false);
    s.attachParser(nullptr, &emitting);
    // Peeking accepts the string with its line break and raises no error; the real read of the
    // same string then fails, so the check is put off rather than lost.
    EXPECT_EQ(s.lookForward(1).type, LEX_CONST);
    EXPECT_EQ(s.takeError(), 0);
    EXPECT_EQ(s.getLexem(true).type, LEX_NONE);
    EXPECT_EQ(s.takeError(), 1);
}

// Messages as the writers hand them on: errors through the interpreter's
// reporter, warnings to kivout.
std::string reported;
// Appends instead of assigning, so a message written twice would show up twice in the comparison.
void captureError(char const* format, va_list args) {
    char buffer[1000];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    reported += buffer;
}
int captureOut(int, void const* data, int length) {
    reported.append(static_cast<char const*>(data), length);
    // Reports the full length as written.
    return length;
}

TEST_F(ScanerTest, MessagesAreWrittenOnce) {
    reported.clear();
    errorReporter = captureError;
    // kivout is global and TearDown() resets only errorReporter, so the routine is kept here and
    // put back at the end.
    KivOut::WriteRoutine saved = kivout.writeRoutine;
    kivout.writeRoutine = captureOut;

    Scaner s("x #* y", nullptr, false);
    s.getLexem(true);
    EXPECT_EQ(s.lookForward(1).type, LEX_NONE);  // peeking meets the error first
    EXPECT_EQ(s.getLexem(true).type, LEX_NONE);
    EXPECT_EQ(s.takeError(), 1);
    EXPECT_EQ(reported, "unterminated comment block #* ... *#. Started at line 1\n");

    reported.clear();
    std::string text = "\"" + std::string(4500, 'x') + "\"";
    Scaner l(text.c_str(), nullptr, true);
    l.getNext();
    // The writer buffers its output, so the warning reaches captureOut() only after a flush.
    kivout.flush();
    EXPECT_EQ(reported, " Warning> string constant exeeded maximum length '4000': truncated \n");

    // Reached even when a check fails because the test uses EXPECT throughout; a failed ASSERT
    // would return early and leave captureOut() installed for later tests.
    kivout.writeRoutine = saved;
}

// Trailing characters are tolerated in some cases only: "+x" is still a plus and "~ab" a match,
// but "~abc" is no operator.
TEST(Operators, Str2op) {
    struct {
        char const* text;
        OpType op;
    } const cases[] = {
        {"+", OT_ADD},    {"++", OT_ADD},   {"+x", OT_ADD},  {"-", OT_SUB},
        {"->", OT_ARROW}, {"--", OT_NONE},  {":", OT_NONE},  {"", OT_NONE},
        {"~", OT_MATCH},  {"~ab", OT_MATCH}, {"~abc", OT_NONE}, {"shl", OT_SHL},
        {"shr", OT_SHR},  {"in", OT_IN},    {"not in", OT_NONE}, {"<->", OT_JOIN},
        {">>", OT_PIPE},  {"::", OT_SCOPE}, {"%%", OT_FOREACHDEEP}, {"!~", OT_NMATCH},
    };
    for (auto const& c : cases) EXPECT_EQ(str2op(c.text), c.op) << c.text;
    OpType op;
    EXPECT_TRUE(isOp("//", op));
    EXPECT_EQ(op, OT_APPEND);
    EXPECT_FALSE(isOp("x", op));
    // This text exists for output only, as str2op() does not turn "not in" back into an operator.
    EXPECT_STREQ(opStr[OT_NOTIN], "not in");
    EXPECT_STREQ(opStr[OT_NONE], "");
}

TEST(Operators, PrecedenceLevels) {
    struct {
        OpType op;
        int level;  // loosest level the operator belongs to
    } const cases[] = {
        {OT_MUL, 3}, {OT_POW, 3}, {OT_SHR, 3}, {OT_ADD, 2}, {OT_APPENDCOL, 2},
        {OT_EQ, 1},  {OT_IN, 1},  {OT_JOIN, 1}, {OT_AND, 0}, {OT_BITAND, 0},
        {OT_OR, -1}, {OT_ASSIGN, -1},
    };
    for (auto const& c : cases)
        for (int level = -1; level <= 4; ++level) {
            // An operator belongs to its own level and to all looser ones down to 0: OT_ADD with 2
            // matches at 0, 1 and 2 but not at 3. The loop also tries -1 and 4, which must match
            // nothing, and a table entry of -1 marks an operator that matches at no level.
            bool expected = level >= 0 && level <= 3 && level <= c.level;
            EXPECT_EQ(Lexem(LEX_OP, int(c.op), -1).isCompOp(level), expected)
                << opStr[c.op] << " at " << level;
        }
    EXPECT_FALSE(Lexem(LEX_DELIM, '*').isCompOp(0));
}

TEST(Words, ReservedWordTexts) {
    EXPECT_STREQ(rwdStr[RWD_WHILE], "while");
    EXPECT_STREQ(rwdStr[RWD_ONERROR], "onError");
    EXPECT_STREQ(rwdStr[RWD_IFDEF], "IFDEF");
    EXPECT_STREQ(rwdStr[RWD_DEF_ENDIF], "ENDIF");
    EXPECT_STREQ(rwdStr[RWD_PRIVATE], "private");
    // Pins the numbering, so a word inserted before this one shows up here.
    EXPECT_EQ(int(RWD_PRIVATE), 43);
    // The table has an empty entry behind the last word, so indexing it with the count is valid.
    EXPECT_STREQ(rwdStr[RWD_COUNT], "");
}

// asString() gives names, reserved words and constants but leaves delimiters and operators empty;
// AsString() spells those out too. For a compound assignment it gives just "=", without the
// combined operator.
TEST(Words, LexemTexts) {
    EXPECT_STREQ(Lexem(LEX_NAME, "abc").asString().c_str(), "abc");
    EXPECT_STREQ(Lexem(LEX_RWORD, int(RWD_ENDWHILE), 0).asString().c_str(), "endwhile");
    EXPECT_STREQ(Lexem(LEX_CONST, static_cast<Value*>(nullptr)).asString().c_str(), "");
    EXPECT_STREQ(Lexem(LEX_DELIM, '(').asString().c_str(), "");
    EXPECT_STREQ(Lexem(LEX_DELIM, '(').AsString().c_str(), "(");
    EXPECT_STREQ(Lexem(LEX_OP, int(OT_JOIN), -1).AsString().c_str(), "<->");
    EXPECT_STREQ(Lexem(LEX_OP, int(OT_ASSIGN), int(OT_ADD)).AsString().c_str(), "=");
    EXPECT_STREQ(Lexem(LEX_EOL).AsString().c_str(), "");

    IntValue twelve(12);
    EXPECT_STREQ(Lexem(LEX_CONST, &twelve).asString().c_str(), "12");
}

TEST(Words, SmallHelpers) {
    EXPECT_STREQ(pfnz("007"), "7");
    // All leading zeros go, even the last one, so a text of zeros becomes empty rather than "0".
    EXPECT_STREQ(pfnz("000"), "");
    int flags = 0;
    EXPECT_TRUE(parse_regex_flag('i', flags));
    EXPECT_TRUE(parse_regex_flag('q', flags));
    EXPECT_FALSE(parse_regex_flag('x', flags));
    // The refused letter left the flags gathered so far unchanged.
    EXPECT_EQ(flags, 9);

    std::string longName(150, 'a');
    Lexem l(LEX_NAME, longName.c_str());
    // The constructor cuts a long name silently, whereas the scanner rejects it with an error.
    EXPECT_EQ(std::strlen(l.name), size_t(LEXEM_NAME_MAX));
    Lexem rw(LEX_RWORD, 5, 7);
    EXPECT_EQ(rw.rword(), 5);
    // A reserved word does not keep the second number: the 7 passed in is replaced by -1.
    EXPECT_EQ(rw.second, -1);
}

}  // namespace
