/*
 * Checks the text notation for types and signatures and the function catalogue built on it. A
 * TypeDesc is a set of flag bits, a TypeSignature is a list of them with names, counts and
 * defaults, and a FuncSignature pairs arguments with results. FuncSearch narrows a set of
 * functions: its filters take and return bit sets in which bit k stands for functions[k], and
 * folders refer to functions by the same index. The order in which functions and folders are
 * appended therefore fixes what the expected bits and numbers mean.
 */
#include "util/utypedesc.h"

#include <gtest/gtest.h>

namespace {

TEST(TypeDescTest, TypeTexts) {
    struct Case {
        const char* text;
        uint32_t flags;
        const char* printed;
    } const cases[] = {
        {"i", TypeDesc::SCALAR | TypeDesc::INTEGER, "i"},
        {"R", TypeDesc::UPPER_ARRAY | TypeDesc::REAL, "R"},
        {"1i", TypeDesc::ARRAY | TypeDesc::INTEGER, "1I"},
        {"s", TypeDesc::SCALAR | TypeDesc::STRING, "s"},
        {"{smiles}i", TypeDesc::SCALAR | TypeDesc::SMILES | TypeDesc::INTEGER, "i{smiles}"},
        {"{SMILES}", TypeDesc::UPPER_ARRAY | TypeDesc::SMILES, "{SMILES}"},
        {"1{smiles}", TypeDesc::ARRAY | TypeDesc::SMILES, "1{SMILES}"},
        {"{other}", 0, ""},
        {"wxey", TypeDesc::SCALAR | 0xF0, "xyew"},
        {"ir{smiles", TypeDesc::SCALAR | TypeDesc::INTEGER | TypeDesc::REAL, "ir"},  // unclosed group
    };
    // Printing normalizes instead of echoing the input: "1i" comes back as "1I", and the letters
    // of "wxey" are reordered to "xyew". An unknown group in braces leaves no flags at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TypeDesc t(c.text, -1);
        EXPECT_EQ(t.flags(), c.flags);
        EXPECT_STREQ(t.toString().c_str(), c.printed);
    }
    // A length of -1 takes the whole text, while 1 stops before the x.
    EXPECT_EQ(TypeDesc("ix", 1).flags(), TypeDesc("i", -1).flags());
    TypeDesc i("i", -1), ir("ir", -1);
    // fits is one-sided: i lies within the choice i or r, but that choice is wider than i alone.
    EXPECT_TRUE(i.fits(ir));
    EXPECT_FALSE(ir.fits(i));
    EXPECT_EQ(TypeDesc("I", -1).elementType().flags(), i.flags());
    EXPECT_STREQ(i.asArray().toString().c_str(), "1I");
}

TEST(TypeSignatureTest, ReadAndPrint) {
    struct Case {
        const char* text;
        bool ok;
        int args;
        const char* printed;
    } const cases[] = {
        {"", true, 0, "()"},
        {"   ", true, 0, "()"},
        {"(i", false, 0, ""},
        {"i)", false, 0, ""},
        {"(I[3]:v)", true, 1, "(I[3]:v)"},
        {"(i[2:v)", false, 0, ""},
        {"(i:a r:b=1.5)", true, 2, "(i:a= r:b=1.5)"},
        {"i:a, r", true, 2, "(i:a r)"},
        {"(i:a r) -> (r)", false, 0, ""},  // text after ")" needs a position
        {"(s:t='a b')", true, 1, "(s:t=\"a b\")"},  // printed with dressSingleQuote
        {"(s:t='a b)", false, 0, ""},
    };
    // Parentheses must come as a pair or not at all. Once one argument has a default, the others
    // print an equals sign as well: "(i:a r:b=1.5)" becomes "(i:a= r:b=1.5)".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TypeSignature s;
        EXPECT_EQ(s.fromString(KivString(c.text)), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(s.nofArgs(), c.args);
        EXPECT_STREQ(s.toString().c_str(), c.printed);
    }
    TypeSignature s;
    ASSERT_TRUE(s.fromString(KivString("(I[3]:v)")));
    EXPECT_EQ(s.countOf(0), 3);
    EXPECT_STREQ(s.nameOf(0).c_str(), "v");
    EXPECT_EQ(s.types[0].flags(), TypeDesc::UPPER_ARRAY | TypeDesc::INTEGER);

    ASSERT_TRUE(s.fromString(KivString("(s:t='a b')")));
    // The quotes delimit the default and are not stored with it.
    EXPECT_STREQ(s.defaults[0].c_str(), "a b");

    int position = 0;
    KivString text("(i:a r)  -> (r)");
    // Given a position, the parser accepts text after the closing parenthesis. It skips the blanks
    // at 7 and 8 and reports where the next text starts.
    ASSERT_TRUE(s.fromString(text, &position));
    EXPECT_EQ(position, 9);  // at "->"
    EXPECT_EQ(s.nofArgs(), 2);
}

TEST(TypeSignatureTest, NamesSubsetsAndMatches) {
    TypeSignature s;
    ASSERT_TRUE(s.fromString(KivString("(i:a r:b s:c='x')")));
    KivBitSet all(3, 1), two(2, 1);
    EXPECT_STREQ(s.nameList(all, KivString("%1=?"), KivString(",")).c_str(), "a=?,b=?,c=?");
    // A mask must have one bit per argument; two bits for three arguments give a null string.
    EXPECT_TRUE(s.nameList(two, KivString("%1"), KivString(",")).isNull());

    KivBitSet firstAndLast(KivString("101"));
    // Arguments 0 and 2 move to positions 0 and 1, and their names and defaults move with them.
    TypeSignature sub = s.subset(firstAndLast);
    EXPECT_EQ(sub.nofArgs(), 2);
    EXPECT_STREQ(sub.nameOf(1).c_str(), "c");
    EXPECT_STREQ(sub.defaults[1].c_str(), "x");
    // With a mask of the wrong size subset returns all three arguments, whereas nameList above
    // returns null.
    EXPECT_EQ(s.subset(two).nofArgs(), 3);

    KivBitSet numeric = s.descThatAre(TypeDesc("ir", -1));
    EXPECT_EQ(numeric.size(), 3);
    // Weighting the bits 1, 2 and 4 checks them in one number: 3 means that a and b are set and
    // the string c is not.
    EXPECT_EQ(numeric.intAt(0, 1) + numeric.intAt(1, 1) * 2 + numeric.intAt(2, 1) * 4, 3);

    TypeSignature other;
    ASSERT_TRUE(other.fromString(KivString("(ir:b i:z)")));
    // The result has one entry per argument of other, holding an index into s. b is argument 1 of
    // s and its r fits ir; z is not found and gives -1.
    GVector<int> match = s.matchNamesAndTypesIn(other);
    ASSERT_EQ(match.nof(), 2);
    EXPECT_EQ(match[0], 1);
    EXPECT_EQ(match[1], -1);
    TypeSignature unnamed;
    ASSERT_TRUE(unnamed.fromString(KivString("(i)")));
    EXPECT_EQ(s.matchNamesAndTypesIn(unnamed)[0], -1);  // no name entry: not computed
}

TEST(FuncSignatureTest, ArrowForms) {
    FuncSignature f;
    ASSERT_TRUE(f.fromString(KivString("(i:a)->(r)")));
    EXPECT_EQ(f.args.nofArgs(), 1);
    EXPECT_EQ(f.results.nofArgs(), 1);
    // The parser reads an arrow, but toString prints a colon between the two lists.
    EXPECT_STREQ(f.toString().c_str(), "(i:a):(r)");
    EXPECT_FALSE(f.fromString(KivString("(i:a)")));
    ASSERT_TRUE(f.fromString(KivString("(s:t='->' i:n) -> (r)")));  // a quoted arrow
    EXPECT_EQ(f.args.nofArgs(), 2);
    EXPECT_STREQ(f.args.defaults[0].c_str(), "->");
}

TEST(FuncDescTest, CallsNamesAndSelections) {
    FuncDesc d;
    d.name = "Distance";
    ASSERT_TRUE(d.setSignature(KivString("(R:a R:b)->(r)"), KivString("A"), KivString("B")));
    // The flag puts the argument name in front of each placeholder; the numbers start at 1.
    EXPECT_STREQ(d.stdCall(true, ",", "(", ")").c_str(), "Distance(a=%1,b=%2)");
    EXPECT_STREQ(d.stdCall(false, ",", "(", ")").c_str(), "Distance(%1,%2)");
    d.name = "Get Value-2";
    // The blank turns into an underscore and the hyphen is dropped.
    EXPECT_STREQ(d.stdAlnumName().c_str(), "Get_Value2");

    FuncDesc alt;
    ASSERT_TRUE(alt.setSignature(KivString("(I:a)->(i)"), KivString(""), KivString("")));
    d.alternatives.resizeDataSafe(1, &alt);
    KivBitSet both(2, 1);
    EXPECT_EQ(d.allowedForArg(0, both).flags(), TypeDesc("RI", -1).flags());
    // The alternative has no second argument: it adds nothing and is filtered out.
    EXPECT_EQ(d.allowedForArg(1, both).flags(), TypeDesc("R", -1).flags());
    KivBitSet kept = d.filterSignByArg(both, 1, TypeDesc("R", -1));
    EXPECT_EQ(kept.intAt(0, 1), 1);
    EXPECT_EQ(kept.intAt(1, 1), 0);

    FuncDesc base, derived;
    base.sqlSyntax = "DIST(%1)";
    derived.base = &base;
    // derived has no SQL text of its own, so the lookup goes on to base.
    EXPECT_STREQ(derived.syntaxSql().c_str(), "DIST(%1)");
    EXPECT_TRUE(base.base == nullptr && FuncDesc().syntaxSql().isNull());
}

TEST(FuncSearchTest, FiltersAndFolders) {
    FuncSearch search;
    const char* signatures[] = {"(i:a)->(r)", "(r:x)->(i)", "(s)->(r i)", "()->(r)"};
    for (int k = 0; k < 4; ++k) {
        FuncDesc* d = new FuncDesc;
        d->name = KivString("f") + char('0' + k);
        d->setSignature(KivString(signatures[k]), KivString(""), KivString(""));
        // The vector grows by one and fills the new slot with d, so function k sits at index k,
        // matching its bit.
        search.functions.resizeDataSafe(k + 1, d);
    }
    search.functions[2]->flags = FuncDesc::NO_SYNTAX;
    search.functions[3]->flags = FuncDesc::NO_SQL_SYNTAX;
    search.functions[0]->sqlSyntax = "F0(%1)";
    search.functions[3]->sqlSyntax = "F3()";

    KivBitSet all(4, 1);
    KivBitSet real = search.filterByReturnType(all, TypeDesc("r", -1));
    EXPECT_EQ(real.weight(), 2);  // f0 and f3; f2 has two results
    EXPECT_EQ(real.intAt(0, 1) + real.intAt(3, 1), 2);
    KivBitSet intFirst = search.filterFuncsByArg0(all, TypeDesc("i", -1));
    // Only f0 takes an integer first; f3 has no argument at all and is rejected too.
    EXPECT_EQ(intFirst.weight(), 1);
    EXPECT_EQ(search.funcsWithSyntax().weight(), 2);
    EXPECT_EQ(search.funcsWithSqlSyntax().weight(), 1);

    // Folders: root { a { b }, c }.
    FuncFolder* root = new FuncFolder;
    FuncFolder* a = new FuncFolder;
    FuncFolder* b = new FuncFolder;
    FuncFolder* c = new FuncFolder;
    a->parent = root;
    b->parent = a;
    c->parent = root;
    root->name = "root";
    a->name = "a";
    b->name = "b";
    c->name = "c";
    a->functions.resizeDataSafe(1, 0);
    // Both new slots are filled with 1, so b lists f1 twice. The weights below still count it
    // once.
    b->functions.resizeDataSafe(2, 1);
    c->functions.resizeDataSafe(1, 3);
    // The positions matter: root is 0, a is 1, b is 2 and c is 3, and the calls below use these
    // numbers.
    for (FuncFolder* f : {root, a, b, c}) search.folders.resizeDataSafe(search.folders.nof() + 1, f);
    search.functions[1]->folders.resizeDataSafe(1, 1);
    search.functions[1]->folders.resizeDataSafe(2, 2);

    // The length counts folders, including the starting one: root, a, b and c make 4, while a with
    // b makes 2.
    EXPECT_EQ(search.folderLength(0), 4);
    EXPECT_EQ(search.folderLength(1), 2);
    EXPECT_EQ(search.folderLength(3), 1);
    EXPECT_EQ(search.filterFuncsByFolderRecurrent(all, 1).weight(), 2);  // f0, f1: cached (2 > 4 / 3)
    EXPECT_EQ(a->cache.weight(), 2);
    EXPECT_EQ(search.filterFuncsByFolderRecurrent(all, 3).weight(), 1);  // f3: not cached
    EXPECT_EQ(c->cache.size(), 0);
    // root lists no function itself; f0, f1 and f3 come from the folders below it.
    EXPECT_EQ(search.filterFuncsByFolderRecurrent(all, 0).weight(), 3);
    // countFunc looks at the folder's own list only, so f1 in b is not included.
    EXPECT_EQ(a->countFunc(all), 1);
    // The answer follows the function's own folder list, set to 1 and 2 above, not the lists kept
    // in the folders.
    EXPECT_STREQ(search.listFoldersContaining(search.functions[1]).c_str(), "a,b");
    EXPECT_EQ(search.findGlobalPreference(KivString("x")).values.nof(), 0);
}

TEST(LocalPreferenceTest, SyntaxByName) {
    LocalPreference p;
    p.values.resizeDataSafe(2, KivString("asc"));
    p.values.setAt(1, KivString("desc"));
    // One syntax for two values: "desc" has no partner, so its lookup returns the value itself,
    // while an unknown name gives null.
    p.syntaxes.resizeDataSafe(1, KivString("ASC"));
    EXPECT_STREQ(p.getSyntaxByName(KivString("asc")).c_str(), "ASC");
    EXPECT_STREQ(p.getSyntaxByName(KivString("desc")).c_str(), "desc");
    EXPECT_TRUE(p.getSyntaxByName(KivString("none")).isNull());
    // The braces matter: with empty parentheses this line would declare a function instead of an
    // object.
    TableSignature t(TypeSignature{});
    EXPECT_EQ(t.signature.nofArgs(), 0);
}

}  // namespace
