/*
 * Checks how plurals are formed and how a list of option words assigns ids and finds its entries.
 * Plurals serve two lookups: from the plural of a class name to its class, and from the plural of
 * an option word to the id it shares with the singular. The word list keeps its entries in order
 * of their texts and also in byID, so adding and deleting must change both. A plural is an entry
 * of its own, which is why counts include it and why it outlives its deleted singular.
 */
#include "objects/rwords.h"

#include "objects/classvalues.h"
#include "objects/miscobjects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A final y becomes "ies" only after a consonant: "query" changes, "day" does not, and the single
// letter "y" just takes an s.
TEST(Words, Plural) {
    struct {
        char const* word;
        char const* plural;
    } const cases[] = {
        {"matrix", "matrices"}, {"query", "queries"}, {"day", "days"},
        {"class", "classes"},   {"table", "tables"},  {"y", "ys"},
    };
    for (auto const& c : cases) EXPECT_STREQ(plural(c.word).c_str(), c.plural) << c.word;
}

TEST(Words, ClassPlurals) {
    ClassValue* table[MAX_CLASSES] = {};
    // The constructor enters the class into the table it is given; nothing else here fills it.
    auto* matrix = new ClassValue("matrix", "mat", 'M', table);
    auto* tableClass = new ClassValue("table", "tab", 'T', table);
    ClassValue* found = nullptr;
    EXPECT_TRUE(isClassPlural("tables", table, found));
    EXPECT_EQ(found, tableClass);
    EXPECT_TRUE(isClassPlural("matrices", table, found));
    EXPECT_EQ(found, matrix);
    // Cleared so that the null check below shows that a failed lookup leaves the result variable
    // untouched.
    found = nullptr;
    EXPECT_FALSE(isClassPlural("table", table, found));
    EXPECT_FALSE(isClassPlural("tabless", table, found));
    EXPECT_EQ(found, nullptr);
    for (ClassValue*& c : table)
        if (c) c->release();
}

// ------------------------------------------------------------ option words

std::vector<std::string> names(Rwords const& words) {
    // Reads the items in stored order, so the result shows the sorting as well as the contents.
    std::vector<std::string> out;
    for (int i = 0; i < words.count; ++i)
        out.push_back(static_cast<RWordValue*>(words.items[i])->name.c_str());
    return out;
}

TEST(OptionWords, IdsFrom400WithPlurals) {
    Rwords words;
    // An id of -1 asks for the next free one, starting at 400. A plural uses up no id, so the next
    // word gets 401.
    EXPECT_EQ(words.addRword("line", -1, true), 400);
    ASSERT_NE(words.getRWord("lines"), nullptr);
    EXPECT_EQ(words.getRWord("lines")->id, 400);
    EXPECT_STREQ(words.getRWord("lines")->name.c_str(), "lines");
    EXPECT_EQ(words.getRWordID("line"), 400);
    EXPECT_EQ(words.addRword("index", -1, false), 401);
    EXPECT_EQ(words.addRword("matrix", -1, true), 402);
    EXPECT_EQ(words.getRWordID("matrices"), 402);
    EXPECT_EQ(words.getRWordID("indexes"), -1);
    EXPECT_EQ(words.getRWord("nothing"), nullptr);
    // Descending byte order of the texts.
    EXPECT_EQ(names(words),
              (std::vector<std::string>{"matrix", "matrices", "lines", "line", "index"}));
    // Three words and two plurals; "index" was added without one.
    EXPECT_EQ(words.byID.count, 5);
}

TEST(OptionWords, ExistingWordsAndGivenIds) {
    Rwords words;
    EXPECT_EQ(words.addRword("row", 410, false), 410);
    // Present already: its id whatever is given; the plural comes now.
    EXPECT_EQ(words.addRword("row", 500, true), 410);
    EXPECT_EQ(words.getRWordID("rows"), 410);
    EXPECT_EQ(words.addRword("row", -1, true), 410);
    EXPECT_EQ(words.count, 2);
    // A taken id with the plural flag adds nothing.
    EXPECT_EQ(words.addRword("col", 410, true), -1);
    // The refusal must come before anything is inserted: neither the word nor its plural may
    // remain.
    EXPECT_EQ(words.getRWord("col"), nullptr);
    EXPECT_EQ(words.getRWord("cols"), nullptr);
    // Without it the word shares the id.
    EXPECT_EQ(words.addRword("col", 410, false), 410);
    EXPECT_EQ(words.getRWordID("col"), 410);
    // The next new word follows the highest id.
    EXPECT_EQ(words.addRword("day", -1, false), 411);
}

TEST(OptionWords, DeleteLeavesThePluralAlone) {
    Rwords words;
    words.addRword("table", -1, true);
    int index;
    ASSERT_TRUE(words.Search(const_cast<char*>("table"), index));
    // Fetched before the deletion, because afterwards the list can no longer find the entry that
    // this test has to release.
    RWordValue* entry = words.getRWord("table");
    words.Delete(index);  // the list's reference goes to the caller
    EXPECT_EQ(words.getRWord("table"), nullptr);
    EXPECT_EQ(words.byID.count, 1);
    EXPECT_EQ(static_cast<RWordValue*>(words.byID.items[0])->name, "tables");
    words.Delete(7);  // outside: nothing
    EXPECT_EQ(words.count, 1);
    entry->release();
}

}  // namespace
