// Functions and commands registered from "Name {option=default}" texts.
#include "function_fixture.h"

#include "objects/miscobjects.h"
#include "frontend/registration.h"

namespace {

class RegistrationTest : public FunctionTest {};

TEST_F(RegistrationTest, NameKindAndInsertion) {
  // The braces are split off the name: the list finds the function as "Match", and options alone
  // create no template.
  BuildFunctionValue* f = addFunction(root, "Match {global=no all=no}", root);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, 'f');
  EXPECT_EQ(std::string(f->name.c_str()), "Match");
  EXPECT_EQ(root->atObj("Match", false), f);
  EXPECT_TRUE(f->templates.empty());

  BuildFunctionValue* c = addCommand(root, "list", true, root);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, '#');
  EXPECT_EQ(c->ReorderByType(), 1);
  EXPECT_EQ(c->pushResult(), 0);
  EXPECT_EQ(root->atObj("list", false), c);
}

TEST_F(RegistrationTest, MissingNameIsRefused) {
  // Counts the list first, to show that a refused registration leaves no half-made entry behind. A
  // name of blanks is refused like a missing one.
  int before = root->count;
  EXPECT_EQ(addFunction(root, "", root), nullptr);
  EXPECT_EQ(addFunction(root, "   ", root), nullptr);
  EXPECT_NE(output().find("no function name\n"), std::string::npos);
  EXPECT_EQ(root->count, before);
}

TEST_F(RegistrationTest, OptionDefaults) {
  // Each unquoted default becomes a value by its own form: "no" the shared false object, "3" an
  // integer, "null" a void value and "integer" the class object for type 'i'.
  BuildFunctionValue* f = addFunction(root, "fprintf {append=no count=3 output=null kind=integer}", root);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->options, nullptr);
  EXPECT_EQ(f->optionValue("append"), sharedLogical(false));
  EXPECT_EQ(intOf(f->optionValue("count")), 3);
  Value* output = f->optionValue("output");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->type, 0);  // `null` is no constant: a new void value
  EXPECT_EQ(f->optionValue("kind"), shell->classes['i']);
  EXPECT_EQ(f->isOptionWord("count"), 2);
}

TEST_F(RegistrationTest, QuotedDefaultsAreStrings) {
  // The quotes decide the subtype: single quotes mark the string ST_REGEXP, double quotes leave 0.
  // A blank inside quotes does not end the default.
  BuildFunctionValue* f = addFunction(root, "fprintf {append=no file='' title=\"x y\"}", root);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->optionValue("append"), sharedLogical(false));
  Value* file = f->optionValue("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->type, 's');
  EXPECT_EQ(file->subtype, ST_REGEXP);
  EXPECT_EQ(std::string(file->asString(nullptr, nullptr).c_str()), "");
  Value* title = f->optionValue("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title->asString(nullptr, nullptr).c_str()), "x y");
  EXPECT_EQ(title->subtype, 0);
  BuildFunctionValue* g = addFunction(root, "plain", root);
  ASSERT_NE(g, nullptr);
  // Without braces the options object still exists and has size 0, so it can be asked for its size
  // directly.
  EXPECT_EQ(g->options->size(0, -1), 0);
}

TEST_F(RegistrationTest, DefinesAreAliases) {
  EXPECT_GE(root->add_define("_XML_", "1"), 0);
  KivObjectValue* d = root->atObj("_XML_", false);
  ASSERT_NE(d, nullptr);
  // The same type letter that an AliasValue writes into its packet.
  EXPECT_EQ(d->type, 'G');
}

}  // namespace
