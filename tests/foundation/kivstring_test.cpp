/*
 * Pins down the string class from its storage up: shared headers, searching, substrings, editing
 * in place, case mapping, building, splitting and the operations that take a compiled pattern.
 * Handles share one header until a change parts them, so several tests hold a second handle and
 * check that it keeps the old text. Capacities and the free list of headers are compared with
 * exact numbers, so another growth rule would fail here. One test raises the interrupt flag
 * sigQuit and has to lower it again for those that follow.
 */
#include "foundation/kivstring.h"
#include "foundation/textcase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/stringarray.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"

namespace {

// Copies by length, so bytes behind a NUL take part in the comparisons.
std::string str(KivString const& s)
{
    return std::string(s.c_str(), s.length());
}

// ---------------------------------------------------------------------------
// Storage and copy-on-write

TEST(KivStringStorage, NullAndZeroFilledHandlesAreEmpty)
{
    KivString a;
    // Memory cleared to zero must act as an empty string although no constructor has run on it.
    // Both handles therefore go through the same checks, including the first append.
    alignas(KivString) unsigned char raw[sizeof(KivString)];
    std::memset(raw, 0, sizeof raw);
    KivString& z = *reinterpret_cast<KivString*>(raw);
    for (KivString* s : {&a, &z}) {
        EXPECT_EQ(s->length(), 0);
        EXPECT_STREQ(s->c_str(), "");
        *s += 'x';
        EXPECT_EQ(str(*s), "x");
        EXPECT_EQ(s->refCount(), 1);
    }
    // An object placed in raw bytes is not destroyed on leaving the scope, so what the append took
    // is given back by hand.
    z.~KivString();
}

// The capacity depends on the constructor. Text gets length * 3 / 2 + 1 in whole numbers, so 3
// gives 5 and 4 gives 7; empty text and a single character get 10. The form with a length and a
// number reserves 2048 on top, so 100 gives 2148.
TEST(KivStringStorage, ConstructionCapacities)
{
    struct Case {
        KivString s;
        int length;
        int capacity;
    };
    std::vector<Case> cases;
    cases.push_back({KivString(""), 0, 10});
    cases.push_back({KivString(static_cast<char const*>(nullptr)), 0, 10});
    cases.push_back({KivString("abc"), 3, 5});
    cases.push_back({KivString("abcdef", 4), 4, 7});
    cases.push_back({KivString(0, "xyz"), 0, 10});
    cases.push_back({KivString('q'), 1, 10});
    cases.push_back({KivString(100, -1), 100, 2148});
    cases.push_back({KivString(0, 0), 0, 2048});
    for (auto& c : cases) {
        EXPECT_EQ(c.s.length(), c.length);
        EXPECT_EQ(c.s.capacity(), c.capacity);
        // For abcdef cut to 4 the source has an e at this place, so the terminator must have been
        // written, not copied along.
        EXPECT_EQ(c.s.c_str()[c.length], 0);
    }
}

// The capacity counts the terminating NUL. Four characters still fit into 5, the fifth does not,
// and the new capacity is 5 * 3 / 2 + 1 = 8.
TEST(KivStringStorage, AppendGrowsByHalf)
{
    KivString s("abc");
    s += 'd';
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(s.capacity(), 5);
    s += 'e';
    EXPECT_EQ(s.capacity(), 8);
    EXPECT_EQ(str(s), "abcde");
}

// Assignment shares the header, so the reference count is 2 and both handles point to the same
// data. The append must first give b a header of its own, which takes over the flags, and a is
// back at one reference.
TEST(KivStringStorage, CopyOnWrite)
{
    KivString a("hello");
    a.setFlags(3);
    KivString b;
    b = a;
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_EQ(a.getData(), b.getData());
    b += '!';
    EXPECT_EQ(str(a), "hello");
    EXPECT_EQ(str(b), "hello!");
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(a.refCount(), 1);
    EXPECT_EQ(b.flags(), 3);
    // hello! still fits the capacity copied from a, so parting from a does not change it.
    EXPECT_EQ(b.capacity(), a.capacity());
}

TEST(KivStringStorage, SelfAssignmentAndSelfAppend)
{
    KivString a("xy");
    StrData* h = a.getData();
    KivString& alias = a;
    // Giving up the old header before taking the new one would free the text here, as both are the
    // same. The header and its single reference must remain.
    a = alias;
    EXPECT_EQ(a.getData(), h);
    EXPECT_EQ(a.refCount(), 1);
    a += alias;
    EXPECT_EQ(str(a), "xyxy");
    a += a.c_str() + 1; // text from our own buffer while it grows
    EXPECT_EQ(str(a), "xyxyyxy");
    // The source lies inside the buffer that is being replaced: offset 2 of xyxyyxy is xyyxy. The
    // bytes must be moved or copied before the old buffer goes.
    a = a.c_str() + 2;
    EXPECT_EQ(str(a), "xyyxy");
}

TEST(KivStringStorage, CharPointerAssignment)
{
    KivString a("text");
    a.setFlags(5);
    StrData* h = a.getData();
    a = "";
    EXPECT_EQ(a.getData(), h); // private header reused with its flags
    EXPECT_EQ(a.flags(), 5);
    EXPECT_EQ(a.capacity(), 10);
    EXPECT_EQ(a.length(), 0);
    // A null pointer makes the handle null, whereas the empty text above kept the header and its
    // flags.
    a = static_cast<char const*>(nullptr);
    EXPECT_TRUE(a.isNull());
    KivString b("x");
    KivString c(b);
    // b and c share a header, so c has to part from it before it takes the new character.
    c = 'z';
    EXPECT_EQ(str(b), "x");
    EXPECT_EQ(str(c), "z");
    EXPECT_EQ(c.capacity(), 10);
}

TEST(KivStringStorage, EmbeddedNulBytes)
{
    KivString a("ab\0cd", 5);
    EXPECT_EQ(a.length(), 5);
    EXPECT_EQ(str(a + "e"), std::string("ab\0cde", 6));
    EXPECT_EQ(str(a + 'e'), std::string("ab\0cde", 6));
    KivString b = a + a;
    EXPECT_EQ(b.length(), 10);
    // 10 * 3 / 2 + 1 = 16. The sum of two null strings has capacity 1, room for the NUL alone.
    EXPECT_EQ(b.capacity(), 16);
    EXPECT_EQ((KivString() + 'c').capacity(), 4);
    EXPECT_EQ((KivString() + KivString()).capacity(), 1);
}

TEST(KivStringStorage, Resize)
{
    KivString a("ab");
    // resizeDataSafe keeps the old text and fills just what is added, while resize with a fill
    // character overwrites the text, giving --- below.
    a.resizeDataSafe(5, '*');
    EXPECT_EQ(str(a), "ab***");
    KivString b("abcdef");
    b.resize(3, '-');
    EXPECT_EQ(str(b), "---");
    KivString c("abcdef");
    // d shares its data with c, so cutting d short must leave c whole.
    KivString d(c);
    d.resizeDataSafe(2, '*');
    EXPECT_EQ(str(d), "ab");
    EXPECT_EQ(str(c), "abcdef");
}

TEST(KivStringStorage, HeaderPoolBlocksAndReuse)
{
    {
        KivString a("a");
        StrData* h = a.getData();
        // This gives up the one reference to the header, which goes back to the free list and is
        // the next to be handed out.
        a = KivString();
        KivString b("b");
        EXPECT_EQ(b.getData(), h); // most recent first
    }
    // Drain the free list, then one more header opens a new block.
    std::vector<KivString> held;
    // The count is taken before the loop, because the loop itself shrinks it. held keeps the
    // strings alive; otherwise their headers would go straight back and the list would not run
    // empty.
    int free = StrData::freeCount();
    for (int i = 0; i < free; i++)
        held.push_back(KivString("x"));
    EXPECT_EQ(StrData::freeCount(), 0);
    held.push_back(KivString("y"));
    // The new block holds PoolBlock headers and y has taken one of them.
    EXPECT_EQ(StrData::freeCount(), StrData::PoolBlock - 1);
}

TEST(KivStringStorage, WorkingBufferAndData)
{
    KivString w(10, 0);
    char* b = w.data();
    std::strcpy(b, "filled");
    // Writing through data() does not change the length, which is still 10, so it has to be set to
    // the 6 bytes written.
    w.resize(6);
    EXPECT_EQ(str(w), "filled");
    KivString shared(w);
    // data() hands out a pointer for writing, so it must part a shared string from its twin first,
    // or w would change too.
    shared.data()[0] = 'F';
    EXPECT_EQ(str(w), "filled");
    EXPECT_EQ(str(shared), "Filled");
}

TEST(KivStringStorage, Equality)
{
    EXPECT_TRUE(KivString("ab") == "ab");
    EXPECT_TRUE(KivString() == "");
    // The NUL at the end counts as text, so three bytes are not equal to two.
    EXPECT_FALSE(KivString("ab\0", 3) == KivString("ab"));
    EXPECT_TRUE(KivString("ab") != KivString("abc"));
}

// ---------------------------------------------------------------------------
// Searching and counting

TEST(KivStringSearch, Index)
{
    KivString s("ab\0cx", 5);
    EXPECT_EQ(s.index('x', 0), 4);
    // Without a length the string is searched as C text and ends at the NUL at 2, so the x at 4 is
    // out of reach. The next call passes the length of the search text and does find it.
    EXPECT_EQ(s.index("x", 0, true), -1);
    EXPECT_EQ(s.index(1, "x", 0, true), 4);
    KivString t("Hello");
    // An empty search text is found at the start position itself.
    EXPECT_EQ(t.index("", 3, true), 3);
    // The last argument tells whether case counts: with false LL finds the ll at 2, with true it
    // finds nothing.
    EXPECT_EQ(t.index("LL", 0, false), 2);
    EXPECT_EQ(t.index("LL", 0, true), -1);
    EXPECT_EQ(t.index("l", 3), 3);
    EXPECT_EQ(t.index(static_cast<char const*>(nullptr)), -1);
    EXPECT_EQ(t.index('H', 1), -1);
}

TEST(KivStringSearch, ByteSearchFunctions)
{
    char const text[] = "abcabcabd";
    EXPECT_EQ(strnstr(text, 9, "abd", 3), text + 6);
    // With 8 bytes the text ends just before its d, so the abd at 6 is incomplete and must not be
    // reported.
    EXPECT_EQ(strnstr(text, 8, "abd", 3), nullptr);
    EXPECT_EQ(strnstr(text, 9, "cab", 3), text + 2);
    EXPECT_EQ(strnistr(text, 9, "CAB", 3), text + 2);
    EXPECT_EQ(strnistr(text, 2, "abc", 3), nullptr);
}

TEST(KivStringSearch, SetsAndReverse)
{
    KivString s("hello world");
    EXPECT_EQ(s.find_first_of(KivString(" o")), 4);
    EXPECT_EQ(s.find_first_of(KivString("z")), -1);
    // 11 is the length of the text, so nothing is left to search.
    EXPECT_EQ(s.find_first_of(KivString("h"), 11), -1);
    EXPECT_EQ(s.find_first_not_of(KivString("hel")), 4);
    EXPECT_EQ(s.rfind('o'), 7);
    // The second argument is the last position considered: from 6 backwards the o at 7 is out of
    // reach and the one at 4 is found.
    EXPECT_EQ(s.rfind('o', 6), 4);
    EXPECT_EQ(s.rfind('z'), -1);
    EXPECT_EQ(KivString().rfind('a'), -1);
}

// Index returns the position behind the character it finds: the = is at 3 and the result is 4. The
// text from the start position up to the hit goes into before. Without a hit the result is -1 and
// before gets the rest of the text, as with # below.
TEST(KivStringSearch, IndexWithBefore)
{
    KivString s("key=value");
    KivString before("old");
    EXPECT_EQ(s.Index(KivString("=:"), 0, &before, true), 4);
    EXPECT_EQ(str(before), "key");
    EXPECT_EQ(s.Index(KivString("k"), 0, &before, true), 1);
    EXPECT_EQ(str(before), "");
    // Starting at 2, the first character of the set is the l at 6, so the result is 7 and before
    // holds positions 2 to 5.
    EXPECT_EQ(s.Index(KivString("lu"), 2, &before, false), 7);
    EXPECT_EQ(str(before), "y=va");
    EXPECT_EQ(s.Index(KivString("#"), 4, &before, false), -1);
    EXPECT_EQ(str(before), "value");
    // An empty set is a case of its own: this call gives -1, while the next one, with no before
    // and false at the end, gives the following position, 5.
    EXPECT_EQ(s.Index(KivString(""), 4, &before, true), -1);
    EXPECT_EQ(s.Index(KivString(""), 4, nullptr, false), 5);
    EXPECT_EQ(s.Index(KivString("k"), -1, nullptr, true), -1);
}

TEST(KivStringSearch, StartsWithAndFreq)
{
    KivString s("Prefix.rest");
    EXPECT_TRUE(s.startsWith(3, "Pre"));
    EXPECT_FALSE(s.startsWith(3, "pre", true));
    EXPECT_TRUE(s.startsWith(3, "pRE", false));
    // Three characters are asked of a text that has two, which cannot match.
    EXPECT_FALSE(KivString("ab").startsWith(3, "abc"));
    KivString f("aXaaXa\0a", 8);
    // Counting ends at the NUL at 6: the a behind it is left out, and asking for the NUL itself
    // gives 0.
    EXPECT_EQ(f.freq('a'), 4);
    EXPECT_EQ(f.freq('\0'), 0);
    // Hits do not overlap: aaaa holds aa twice, not three times.
    EXPECT_EQ(KivString("aaaa").freq("aa"), 2);
    EXPECT_EQ(KivString("abcab").freq(KivString("ab")), 2);
    // An empty search text counts once for each character.
    EXPECT_EQ(KivString("abc").freq(""), 3);
}

// ---------------------------------------------------------------------------
// Substrings

TEST(KivStringSubstr, AtAndSophisticated)
{
    // at takes a position from 0 and a length, which is cut to what is there. substrSophisticated
    // takes two positions from 1, both included: 2 to 4 of abcde is bcd, and 4 to 2 reads it
    // backwards. 0 stands for the last character and negative numbers lie before it, so -2 to 0 is
    // cde.
    KivString s("abcde");
    EXPECT_EQ(str(s.at(2, 100)), "cde");
    EXPECT_EQ(str(s.at(5, 1)), "");
    EXPECT_EQ(str(s.at(1, -3)), "");
    EXPECT_EQ(str(s.substrSophisticated(2, 4)), "bcd");
    EXPECT_EQ(str(s.substrSophisticated(4, 2)), "dcb");
    EXPECT_EQ(str(s.substrSophisticated(-2, 0)), "cde");
}

TEST(KivStringSubstr, LinesAndFileNames)
{
    // nextLine gives the position behind the next newline, so its result can be passed in again
    // until it is -1. The newlines at 3 and 7 give 4 and 8.
    KivString s("one\ntwo\n");
    EXPECT_EQ(s.nextLine(0), 4);
    EXPECT_EQ(s.nextLine(4), 8);
    EXPECT_EQ(s.nextLine(8), -1);
    // The extension follows the last dot and the name lies between the last slash or backslash and
    // that dot, so x.tar.gz splits into x.tar and gz. A dot in a directory does not count: /a.b/c
    // has the name c and no extension.
    struct Case {
        char const* path;
        char const* ext;
        char const* name;
    } cases[] = {
        {"dir/x.tar.gz", "gz", "x.tar"},
        {"a.b\\file", "", "file"},
        {"/a.b/c", "", "c"},
        {"plain.txt", "txt", "plain"},
        {"", "", ""},
    };
    for (auto& c : cases) {
        KivString p(c.path);
        EXPECT_EQ(str(p.getFileExtension()), c.ext) << c.path;
        EXPECT_EQ(str(p.getFileName()), c.name) << c.path;
    }
    EXPECT_FALSE(KivString("a==b").checkURL());
    EXPECT_TRUE(KivString("a=b&c=d").checkURL());
}

// ---------------------------------------------------------------------------
// Editing in place

TEST(KivStringEdit, InsertAndDelete)
{
    KivString s("abc");
    // Shares its text with s, so the insertion below must work on a copy.
    KivString keep(s);
    s.ins(1, 'X');
    EXPECT_EQ(str(s), "aXbc");
    EXPECT_EQ(str(keep), "abc");
    s.ins(4, "yz");
    EXPECT_EQ(str(s), "aXbcyz");
    // A position beyond the end leaves the string as it was, with no padding.
    s.ins(9, "no");
    EXPECT_EQ(str(s), "aXbcyz");
    // The string is source and target at once, so its old text has to outlast the shifting of its
    // own bytes.
    s.ins(0, s);
    EXPECT_EQ(str(s), "aXbcyzaXbcyz");
    // Positions 10 and 11 hold yz. Making room at 2 moves them, so they must be read from their
    // new place or kept aside beforehand.
    s.ins(2, s.c_str() + 10, 2); // bytes from our own buffer
    EXPECT_EQ(str(s), "aXyzbcyzaXbcyz");

    KivString d("abcde");
    // A length of 0 or a start beyond the end changes nothing, and a length that is too large is
    // cut at the end of the text.
    d.del(2, 0);
    EXPECT_EQ(str(d), "abcde");
    d.del(9, 1);
    EXPECT_EQ(str(d), "abcde");
    d.del(1, 2);
    EXPECT_EQ(str(d), "ade");
    d.del(2, 100);
    EXPECT_EQ(str(d), "ad");
    KivString e("a-b-c");
    e.del('-');
    EXPECT_EQ(str(e), "abc");
}

TEST(KivStringEdit, Replace)
{
    // count is what replace returns, the number of replacements made. Inserted text is not
    // searched again: aaa with aa for a gives six a's and a count of 3. With whole just separate
    // words are hit, and _ belongs to a word, so a_a a turns into a_a b.
    struct Case {
        char const* text;
        char const* find;
        char const* repl;
        bool global;
        bool whole;
        char const* result;
        int count;
    } cases[] = {
        {"a_a a", "a", "b", true, true, "a_a b", 1},
        {"aaa", "a", "aa", true, false, "aaaaaa", 3},
        {"aaa", "a", "b", false, false, "baa", 1},
        {"x y x", "x", "", true, false, " y ", 2},
        {"none", "z", "y", true, false, "none", 0},
        {"cat concat cat", "cat", "dog", true, true, "dog concat dog", 2},
    };
    for (auto& c : cases) {
        KivString s(c.text);
        EXPECT_EQ(s.replace(c.find, c.repl, c.global, c.whole), c.count) << c.text;
        EXPECT_EQ(str(s), c.result) << c.text;
    }
}

TEST(KivStringEdit, Trim)
{
    KivString s(" \t x \f\n ");
    // The newline and the blank behind it go, but a form feed is not trimmed, so TrimRight stops
    // there.
    s.TrimRight();
    EXPECT_EQ(str(s), " \t x \f");
    s.TrimLeft();
    EXPECT_EQ(str(s), "x \f");
    KivString t("  y  ");
    // 0 trims the right side alone; the 1 below then takes the blanks on the left.
    t.Trim(0);
    EXPECT_EQ(str(t), "  y");
    t.Trim(1);
    EXPECT_EQ(str(t), "y");
    KivString e;
    // Trimming a null string leaves it null.
    e.Trim();
    EXPECT_TRUE(e.isNull());
}

TEST(KivStringEdit, UrlCoding)
{
    // The blank becomes + and the digit stays, but the letter A is coded as %41.
    EXPECT_EQ(str(KivString(" A1").encodeURL()), "+%411");
    KivString s("a+b%41%4a%zz%4");
    // Hex digits of either case are read. The pair zz is not hex and gives a zero byte, and the
    // single digit of %4 at the end is taken as the high one, 0x40.
    s.decodeURL(0);
    EXPECT_EQ(str(s), std::string("a bAJ\0\x40", 7));
    // With 1 the text is decoded twice: %2541 becomes %41 and then A.
    KivString t("%2541");
    t.decodeURL(1);
    EXPECT_EQ(str(t), "A");
}

TEST(KivStringEdit, Utf8CharacterSizes)
{
    // Size 0 means that the n bytes do not begin with a complete and valid character. That covers
    // a cut sequence, a continuation byte by itself, overlong forms such as C1 81, the surrogate
    // ED A0 80 and F4 90 80 80, which lies above U+10FFFF. The last row gives just 2 of a
    // character's 3 bytes.
    struct Case { char const* bytes; int n; int size; } const cases[] = {
        {"a", 1, 1},           {"\xC3\xA9", 2, 2},         {"\xE2\x82\xAC", 3, 3},
        {"\xF0\x9F\x98\x80", 4, 4}, {"\xF4\x8F\xBF\xBF", 4, 4}, {"\xC3", 1, 0},
        {"\xA9", 1, 0},        {"\xC3\x41", 2, 0},         {"\xC1\x81", 2, 0},
        {"\xE0\x80\x80", 3, 0}, {"\xED\xA0\x80", 3, 0},     {"\xF4\x90\x80\x80", 4, 0},
        {"\xF8\x88\x80\x80\x80", 5, 0}, {"\xE2\x82\xAC", 2, 0}};
    for (Case const& c : cases) EXPECT_EQ(utf8CharSize(c.bytes, c.n), c.size) << c.bytes;
    EXPECT_TRUE(isUtf8Text("caf\xC3\xA9", 5));
    EXPECT_TRUE(isUtf8Text("", 0));
    EXPECT_FALSE(isUtf8Text("caf\xE9", 4));
}

TEST(KivStringEdit, CaseOfUtf8Characters)
{
    // The Latin-1 letters with a partner differ by 0x20 in their second byte, so C3 A9 and C3 89
    // turn into each other. The signs C3 97 and C3 B7 stay, and so does C3 BF, whose capital lies
    // outside Latin-1. Characters with another lead byte are left alone, even C4 80, which is a
    // letter.
    struct Case { char const* in; bool upper; char const* out; } const cases[] = {
        {"a", true, "A"},          {"Z", false, "z"},         {"1", true, "1"},
        {"\xC3\xA9", true, "\xC3\x89"}, {"\xC3\x89", false, "\xC3\xA9"}, {"\xC3\x80", false, "\xC3\xA0"},
        {"\xC3\x9E", false, "\xC3\xBE"}, {"\xC3\xBE", true, "\xC3\x9E"},  {"\xC3\x97", false, "\xC3\x97"},
        {"\xC3\xB7", true, "\xC3\xB7"}, {"\xC3\x9F", false, "\xC3\x9F"}, {"\xC3\xBF", true, "\xC3\xBF"},
        {"\xC3\xA9", false, "\xC3\xA9"}, {"\xC4\x80", false, "\xC4\x80"}, {"\xE2\x82\xAC", true, "\xE2\x82\xAC"}};
    for (Case const& c : cases) {
        // caseUtf8Char changes the bytes in place, and a string literal must not be written.
        char b[8] = {};
        std::strcpy(b, c.in);
        caseUtf8Char(b, static_cast<int>(std::strlen(b)), c.upper);
        EXPECT_STREQ(b, c.out) << c.in;
    }
}

namespace {

// A text cased as the definition reads: a UTF-8 text character by
// character, any other text byte by byte.
std::string casedByDefinition(std::string text, bool upper)
{
    char* p = &text[0];
    int n = static_cast<int>(text.size());
    // One invalid byte switches the whole text to casing by single bytes, including the valid
    // characters in it.
    if (!isUtf8Text(p, n)) {
        for (char& c : text) c = upper ? UpcaseChar(c) : LowcaseChar(c);
        return text;
    }
    for (int i = 0; i < n;) {
        // The size is at least 1 here because isUtf8Text has accepted the text; a 0 would keep the
        // loop from moving on.
        int size = utf8CharSize(p + i, n - i);
        caseUtf8Char(p + i, size, upper);
        i += size;
    }
    return text;
}

}  // namespace

// Texts cased eight bytes at a time where they are ASCII: every ASCII byte,
// and a character or byte outside ASCII at each place around the words.
TEST(KivStringEdit, CaseOfLongTexts)
{
    std::vector<std::string> texts;
    std::string ascii;
    // Begins at 1, so the text holds 127 bytes and no NUL.
    for (int b = 1; b < 128; b++) ascii += static_cast<char>(b);
    texts.push_back(ascii);
    char const* others[] = {"\xC3\xA9", "\xC3\x89", "\xE2\x82\xAC", "\xE9", "\xC3", "\xA9", "\xF0\x9F\x98\x80"};
    for (char const* other : others)
        for (int at = 0; at <= 20; at++) {
            // @ [ ` and { are the neighbours of A, Z, a and z in ASCII, where a range test that is
            // off by one would show. Moving the insertion from 0 to 20 puts it at each place
            // within an eight-byte word.
            std::string filler = "aZ@[`{ Hello, World; Kiv";
            texts.push_back(filler.substr(0, at) + other + filler.substr(at));
            // The two bytes in front shift the rest and make the text begin outside ASCII.
            texts.push_back("\xC3\xA9" + filler.substr(0, at) + other + filler.substr(at));
        }
    for (std::string const& text : texts)
        for (bool upper : {true, false}) {
            KivString given(text.c_str(), static_cast<int>(text.size()));
            std::string got = str(upper ? Toupper(given) : Tolower(given));
            EXPECT_EQ(got, casedByDefinition(text, upper)) << text << (upper ? " upper" : " lower");
            // The case functions return a new string and must leave their argument alone.
            EXPECT_EQ(str(given), text);
        }
}

TEST(KivStringEdit, CaseMapping)
{
    EXPECT_EQ(UpcaseChar('a'), 'A');
    EXPECT_EQ(UpcaseChar('\xE9'), '\xC9');
    EXPECT_EQ(UpcaseChar('\xD0'), '\xD0');
    EXPECT_EQ(LowcaseChar('\xC9'), '\xE9');
    EXPECT_EQ(LowcaseChar('1'), '1');
    // Every byte: a letter's other case maps back to it.
    for (int k = 0; k < 256; k++) {
        // Values from 128 on turn negative where char is signed, so the mapping cannot use the
        // char as an index as it stands.
        char c = static_cast<char>(k);
        // Bytes without another case map to themselves and are passed over.
        if (UpcaseChar(c) != c) EXPECT_EQ(LowcaseChar(UpcaseChar(c)), c) << k;
        if (LowcaseChar(c) != c) EXPECT_EQ(UpcaseChar(LowcaseChar(c)), c) << k;
    }
    // The Latin-1 signs and the letters without a partner in Latin-1 stay.
    struct Case { unsigned char byte, upper, lower; } const cases[] = {
        {0xD7, 0xD7, 0xD7}, {0xF7, 0xF7, 0xF7}, {0xDF, 0xDF, 0xDF}, {0xFF, 0xFF, 0xFF},
        {0xC0, 0xC0, 0xE0}, {0xDE, 0xDE, 0xFE}, {0xE0, 0xC0, 0xE0}, {0xFE, 0xDE, 0xFE},
        {0xD6, 0xD6, 0xF6}, {0xF8, 0xD8, 0xF8}, {0xBF, 0xBF, 0xBF}, {'@', '@', '@'}};
    for (Case const& c : cases) {
        EXPECT_EQ(UpcaseChar(static_cast<char>(c.byte)), static_cast<char>(c.upper)) << int(c.byte);
        EXPECT_EQ(LowcaseChar(static_cast<char>(c.byte)), static_cast<char>(c.lower)) << int(c.byte);
    }
    char b[] = "aBc";
    // The length limits the change to the first two bytes, so the c stays small.
    KivString::makeUpper(b, 2);
    EXPECT_STREQ(b, "ABc");
    KivString::makeLower(b, 3);
    EXPECT_STREQ(b, "abc");
}

// ---------------------------------------------------------------------------
// New strings

TEST(KivStringBuild, RepeatInvertJoin)
{
    KivString s("ab");
    EXPECT_EQ(str(s.repeat(3)), "ababab");
    EXPECT_EQ(str(s.repeat(0)), "");
    // A negative count makes times return a null string.
    EXPECT_TRUE(s.times(-1).isNull());
    EXPECT_EQ(str(s.times(2)), "abab");
    EXPECT_EQ(str(times('z', 3)), "zzz");
    EXPECT_EQ(str(times('z', -1)), "");
    EXPECT_EQ(str(KivString("abc").invert()), "cba");
    KivString items[] = {KivString("a"), KivString("b"), KivString("c")};
    // The separator goes between items alone, so three items have two of them.
    EXPECT_EQ(str(KivString::join(items, 3, KivString(", "))), "a, b, c");
    EXPECT_EQ(str(KivString::join(items, 0, KivString(","))), "");
    char const* texts[] = {"x", "y"};
    EXPECT_EQ(str(KivString::join(texts, 2, KivString("-"))), "x-y");
}

// An interrupted repeat gives no part of its text; nothing to repeat is
// done at once.
TEST(KivStringBuild, RepeatHearsTheInterrupt)
{
    KivString s("ab");
    sigQuit = 1;
    EXPECT_TRUE(s.repeat(3).isNull());
    EXPECT_TRUE(s.times(3).isNull());
    EXPECT_EQ(str(s.repeat(0)), "");
    EXPECT_EQ(str(KivString("").repeat(3)), "");
    // Lowered before the last check, which shows that the interrupted calls have left s as it was.
    sigQuit = 0;
    EXPECT_EQ(str(s.repeat(3)), "ababab");
}

TEST(KivStringBuild, Dress)
{
    // true puts quotes around the escaped text, false gives the escaped text alone.
    EXPECT_EQ(str(KivString::dress("\t", true)), "\"\\t\"");
    EXPECT_EQ(str(KivString::dress("a\"b\\\n", false)), "a\\\"b\\\\\\n");
    // Here a single quote is doubled, and the result stands in double quotes.
    EXPECT_EQ(str(KivString::dressSingleQuote(KivString("it's"))), "\"it''s\"");
}

// ---------------------------------------------------------------------------
// Splitting

std::vector<std::string> splitInto(char const* text, char const* delim, int n, bool quotes)
{
    // split fills slots that already exist, so the vector gets its n strings first; k tells how
    // many were used.
    std::vector<KivString> out(n);
    int k = KivString::split(KivString(text), out.data(), n, delim, quotes);
    std::vector<std::string> r;
    for (int i = 0; i < k; i++)
        r.push_back(str(out[i]));
    return r;
}

TEST(KivStringSplit, AtDelimiter)
{
    using V = std::vector<std::string>;
    // An empty field in the middle or at the start is kept, the one after a trailing delimiter is
    // not.
    EXPECT_EQ(splitInto("a,,b", ",", 10, false), (V{"a", "", "b"}));
    EXPECT_EQ(splitInto("a,b,", ",", 10, false), (V{"a", "b"}));
    EXPECT_EQ(splitInto(",a", ",", 10, false), (V{"", "a"}));
    EXPECT_EQ(splitInto("a,b", ",", 1, false), (V{"a"}));
    // An empty delimiter makes each character a field. With two slots the c is dropped.
    EXPECT_EQ(splitInto("abc", "", 2, false), (V{"a", "b"}));
    EXPECT_EQ(splitInto("a::b", "::", 10, false), (V{"a", "b"}));
    // With quotes on, a delimiter inside quotes does not cut, and the quotes stay in the field.
    EXPECT_EQ(splitInto("\"x,y\",z", ",", 10, true), (V{"\"x,y\"", "z"}));
    EXPECT_EQ(splitInto("\"x,y\",z", ",", 10, false), (V{"\"x", "y\"", "z"}));
    // An unclosed quote keeps its text in the last field.
    EXPECT_EQ(splitInto("a,\"b,c", ",", 10, true), (V{"a", "\"b,c"}));
    KivString out[3];
    EXPECT_EQ(KivString::split(KivString("p q"), out, 3, ' '), 2);
    EXPECT_EQ(str(out[1]), "q");
}

TEST(KivStringSplit, IntoStringArray)
{
    StringArray a;
    // With a plain delimiter split returns the number of fields, unlike the form that takes an
    // expression, whose tests expect 0.
    EXPECT_EQ(split(KivString("x;y;;z"), &a, ";"), 4);
    ASSERT_EQ(a.count, 4);
    EXPECT_EQ(str(a[0]), "x");
    EXPECT_EQ(str(a[2]), "");
    EXPECT_EQ(str(a[3]), "z");
}

TEST(KivStringVector, Distances)
{
    // ip counts the positions where both strings have the same byte: a, b and d make 3. The norm
    // of abcd is its length, and the distance 4 agrees with 4 + 6 - 2 * 3.
    KivString a("abcd"), b("abxdzz");
    EXPECT_EQ(KivString::sqrNorm(a), 4.0);
    EXPECT_EQ(KivString::ip(a, b), 3.0);
    EXPECT_EQ(KivString::sqrDist(a, a), 0.0);
    EXPECT_EQ(KivString::sqrDist(a, b), 4.0);
}


// ---------------------------------------------------------------------------
// Operations with a compiled pattern

TEST(KivStringPattern, IndexMatchAndFreq)
{
    KivRegex digits("[0-9]+", true);
    KivString s("ab12cd345");
    int len = -1;
    EXPECT_EQ(s.index(digits, len, 0), 2);
    EXPECT_EQ(len, 2);
    // From 4 the 12 lies behind the start, so the 345 at 6 is found.
    EXPECT_EQ(s.index(digits, len, 4), 6);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(s.index(digits, len, 10), -1);
    EXPECT_EQ(s.freq(digits), 2);
    EXPECT_EQ(KivString().freq(digits), 0);

    KivRegex maybe("x*", true); // matches the empty text everywhere
    EXPECT_EQ(KivString("abc").freq(maybe), 3);

    int error = -1;
    // match takes the pattern as text and compiles it itself, so the error can come from
    // compiling. Its parameter is char*, hence the arrays instead of literals.
    char good[] = "c.";
    EXPECT_EQ(s.match(good, len, error, 0), 4);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(len, 2);
    char bad[] = "(ab";
    EXPECT_EQ(s.match(bad, len, error, 0), -1);
    EXPECT_NE(error, 0);
}

TEST(KivStringPattern, Field)
{
    KivRegex comma(",", true);
    // A prefix that is not empty is looked for first and counting begins behind it: in x:a,b field
    // 1 after the colon is b. A prefix that is missing from the text gives an empty result.
    struct Case {
        char const* text;
        int n;
        char const* prefix;
        char const* result;
    } cases[] = {
        {"a,b,c", 0, "", "a"},
        {"a,b,c", 1, "", "b"},
        {"a,b,c", 2, "", "c"},
        {"a,b,c", 3, "", ""},
        {"a,b,c", -1, "", ""},
        {",a,b", 0, "", "a"},   // one leading separator is skipped
        {"a,,b", 1, "", "b"},   // a separator right at the start is passed
        {"abc", 0, "", "abc"},
        {"abc", 1, "", ""},
        {"x:a,b", 1, ":", "b"},
        {"x:a,b", 0, ";", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(str(KivString(c.text).field(c.n, comma, c.prefix)), c.result)
            << c.text << " " << c.n;

    // These numbers count from 1 and keep their order: 3 is c and 1 is a. 9 is past the end and
    // still gets an empty entry, so the results line up with the numbers.
    int numbers[] = {3, 1, 9};
    StringArray* picked = KivString("a,b,c").field(numbers, 3, comma, "");
    ASSERT_EQ(picked->count, 3);
    EXPECT_EQ(str((*picked)[0]), "c");
    EXPECT_EQ(str((*picked)[1]), "a");
    EXPECT_EQ(str((*picked)[2]), "");
    // The array was made for the caller, who has to free it.
    delete picked;
}

TEST(KivStringPattern, Replace)
{
    KivRegex vowels("[aeiou]", true);
    KivString s("banana");
    // Shares its text with s until the replacement, which must not reach it.
    KivString keep(s);
    EXPECT_TRUE(s.replace(vowels, "_", true));
    EXPECT_EQ(str(s), "b_n_n_");
    EXPECT_EQ(str(keep), "banana");
    KivString t("banana");
    // Without global just the first vowel changes, giving bonana.
    EXPECT_TRUE(t.replace(vowels, "o", false));
    EXPECT_EQ(str(t), "bonana");
}

} // namespace
