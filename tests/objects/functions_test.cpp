// Argument templates: grammar, expansion, limits, help texts and names.
#include "function_fixture.h"

#include "frontend/scaner.h"

namespace {

// Joins the type codes of the slots without a separator, so two slots of type L read "LL".
std::string typesOf(FuncTemplate* t) {
  std::string s;
  for (int k = 0; k < t->count; ++k) s += t->types[k].c_str();
  return s;
}

TEST_F(FunctionTest, AlternativesExpandFirstGroupFastestAndStandReversed) {
  BuildFunctionValue* f = function("And");
  // Two groups with two choices each give 2*2 = 4 templates, made in the order LL, lL, Ll, ll. The
  // list holds them the other way round, so index 0 is the last one made.
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "{L_v1|l_v1} {L_v2|l_v2}", nullptr, root));
  ASSERT_EQ(f->templates.size(), 4u);
  EXPECT_EQ(typesOf(f->templates[0]), "ll");
  EXPECT_EQ(typesOf(f->templates[1]), "Ll");
  EXPECT_EQ(typesOf(f->templates[2]), "lL");
  EXPECT_EQ(typesOf(f->templates[3]), "LL");
  // Only the last template made from a text (standing first) keeps the text.
  EXPECT_NE(f->templates[0]->text, nullptr);
  EXPECT_EQ(f->templates[3]->text, nullptr);
  f->buildPromptHelp();
  // The help is built from the text, so the four templates share one line.
  EXPECT_EQ(std::string(f->help.c_str()), "  And( v1={L|l} v2={L|l} )");
}

TEST_F(FunctionTest, SlotsReadTypeNameOptionalAndDefaults) {
  BuildFunctionValue* f = function("Replace");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>,
                             "s_ s_find s_replace [i_field=0] [i_offset=1] [l_all=yes] [r_x=-2.5]",
                             nullptr, root));
  FuncTemplate* t = f->templates[0];
  ASSERT_EQ(t->count, 7);
  // "s_" has a type only: no name, no default, not optional.
  EXPECT_EQ(t->flags[0], 0);
  EXPECT_EQ(std::string(t->names[1].c_str()), "find");
  // Without a default, the slot holds the class of its type; with one, it holds the default value,
  // and SLOT_VALUE tells the two apart.
  EXPECT_EQ(t->values[1], shell->classes['s']);
  EXPECT_EQ(t->flags[3], SLOT_OPTIONAL | SLOT_DEFAULT | SLOT_VALUE);
  EXPECT_EQ(intOf(t->values[4]), 1);
  EXPECT_EQ(t->values[5], sharedLogical(true));
  EXPECT_DOUBLE_EQ(static_cast<RealValue*>(t->values[6])->value, -2.5);
}

TEST_F(FunctionTest, QuotedDefaultIsAString) {
  BuildFunctionValue* f = function("Name");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "[s_name=''] [s_sep=\", \"]", nullptr, root));
  FuncTemplate* t = f->templates[0];
  ASSERT_EQ(t->count, 2);
  ASSERT_NE(t->values[0], nullptr);
  EXPECT_EQ(t->values[0]->type, 's');
  EXPECT_EQ(std::string(t->values[0]->asString(nullptr, nullptr).c_str()), "");
  EXPECT_EQ(t->flags[0], SLOT_OPTIONAL | SLOT_DEFAULT | SLOT_VALUE);
  // Blanks and commas inside the quotes belong to the default and do not separate slots.
  EXPECT_EQ(std::string(t->values[1]->asString(nullptr, nullptr).c_str()), ", ");
}

TEST_F(FunctionTest, HelpLinesOfSlotKinds) {
  // A slot without a name shows its type, a named one name=type, a keyword only its word, and an
  // optional one stands in brackets with its default. The slot _obj takes any type, so only its
  // name appears.
  struct Case {
    char const* templ;
    char const* line;
  } const cases[] = {
      {"s_ s_find s_replace [i_field=0]", "  F( s find=s replace=s [field=0] )"},
      {"w_=url _obj [l_of=yes]", "  F( url obj [of=yes] )"},
      {"{I_array|R_array} i_n", "  F( array={I|R} n=i )"},
      {"", "  F( )"},
  };
  for (auto const& c : cases) {
    BuildFunctionValue* f = function("F");
    // The word has to be known to the function before a template refers to it as w_=url.
    f->addLocalRwords("url");
    ASSERT_TRUE(f->addTemplate(recordingHandler<1>, c.templ, nullptr, root)) << c.templ;
    EXPECT_EQ(std::string(f->template2helpString(c.templ).c_str()), c.line) << c.templ;
  }
  CommandValue* cmd = new CommandValue("list", recordingHandler<1>, "[s_pattern]", nullptr, root);
  held(cmd);
  // A command is typed without parentheses, so its line has none and ends in a blank.
  EXPECT_EQ(std::string(cmd->template2helpString("[s_pattern]").c_str()), "  list [pattern=s] ");
  // A command leaves no result on the stack, while a function leaves one, as
  // EmptyTemplateAndParameters checks.
  EXPECT_EQ(cmd->pushResult(), 0);
}

TEST_F(FunctionTest, HelpJoinsTemplatesInListOrder) {
  BuildFunctionValue* f = function("Sin");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "r_x", nullptr, root));
  ASSERT_TRUE(f->addTemplate(recordingHandler<2>, "R_x", nullptr, root));
  f->buildPromptHelp();
  // The lines follow the order in which the two texts were added.
  EXPECT_EQ(std::string(f->help.c_str()), "  Sin( x=r )\n  Sin( x=R )");
  EXPECT_EQ(std::string(f->HintString()), "  Sin( x=r )\n  Sin( x=R )");
  EXPECT_EQ(std::string(function("Empty")->HintString()), "");
}

TEST_F(FunctionTest, MalformedOrOversizedTextsAddNothing) {
  std::string slots31;
  for (int k = 0; k < 31; ++k) slots31 += "i_ ";
  // In order: a word without underscore, an unclosed group, a default that is no known word,
  // 2*2*2*2 = 16 templates, and 31 slots. The last two exceed the limits of ten templates and
  // thirty slots.
  char const* bad[] = {"s_x noUnderscore", "{i_a|r_a", "[i_n=undefinedWord]",
                       "{i_a|r_a} {i_b|r_b} {i_c|r_c} {i_d|r_d}", slots31.c_str()};
  for (char const* text : bad) {
    BuildFunctionValue* f = function("Bad");
    EXPECT_FALSE(f->addTemplate(recordingHandler<1>, text, nullptr, root)) << text;
    // A refused text leaves nothing behind, not even the templates that could be made before the
    // error.
    EXPECT_TRUE(f->templates.empty()) << text;
  }
  output();
  // Thirty slots and ten templates are within the limits.
  std::string slots30;
  for (int k = 0; k < 30; ++k) slots30 += "i_ ";
  EXPECT_TRUE(function("Ok")->addTemplate(recordingHandler<1>, slots30.c_str(), nullptr, root));
  EXPECT_TRUE(function("Ok")->addTemplate(recordingHandler<1>,
                                          "{i_a|r_a|s_a|l_a|I_a|R_a|N_a|f_a|w_a|_a}", nullptr,
                                          root));
}

TEST_F(FunctionTest, UnknownTypesWarnButParse) {
  BuildFunctionValue* f = function("Odd");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "Q_x zzz_y", nullptr, root));
  // The slot of an unknown type has no class, so its value is null, yet the template is kept.
  EXPECT_EQ(f->templates[0]->values[0], nullptr);
  EXPECT_EQ(f->templates[0]->values[1], nullptr);
  BuildFunctionValue* g = function("Sparse");
  ASSERT_TRUE(g->addTemplate(recordingHandler<1>, "srv_v", nullptr, root));
  // A type may also be given by the prefix of its class; the fixture registers srv for the code V.
  EXPECT_EQ(g->templates[0]->values[0], shell->classes['V']);
}

TEST_F(FunctionTest, NameToIndexAcrossTemplates) {
  BuildFunctionValue* f = function("Find");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "s_text s_key [i_from=1]", nullptr, root));
  ASSERT_TRUE(f->addTemplate(recordingHandler<2>, "S_texts i_n s_key", nullptr, root));
  // Positions count from 1. The second argument comes back when templates disagree about the
  // position, and -1 when no template has the name.
  EXPECT_EQ(f->name2index("text", -7), 1);
  EXPECT_EQ(f->name2index("from", -7), 3);
  EXPECT_EQ(f->name2index("key", -7), -7);  // second in one template, third in the other
  EXPECT_EQ(f->name2index("none", -7), -1);
}

TEST_F(FunctionTest, LocalOptionWordsAndKeywordSlots) {
  BuildFunctionValue* f = function("Match");
  f->addLocalRwords("regexp all");
  // The plural forms are understood too but are not counted, so two words stay two.
  EXPECT_EQ(f->numLocalRwords(), 2);
  EXPECT_GE(f->isLocalRword("regexp"), FIRST_OPTION_WORD_ID);
  EXPECT_EQ(f->isLocalRword("regexps"), f->isLocalRword("regexp"));  // plural shares the id
  // Option words belong to one function; another one does not see them.
  EXPECT_EQ(function("Other")->isLocalRword("regexp"), -1);
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "w_=regexp [w_=all]", nullptr, root));
  FuncTemplate* t = f->templates[0];
  EXPECT_EQ(t->values[0], rwords->getRWord("regexp"));
  // A keyword slot has SLOT_DEFAULT but not SLOT_VALUE, unlike a slot with an ordinary default
  // such as [i_field=0].
  EXPECT_EQ(t->flags[0], SLOT_DEFAULT);
  EXPECT_EQ(t->flags[1], SLOT_OPTIONAL | SLOT_DEFAULT);
  BuildFunctionValue* g = function("Fixed");
  // The identifiers are given by the caller and paired with the words in order, so beta gets 951.
  g->_addLocalRwords_("alpha beta", {950, 951});
  EXPECT_EQ(g->isLocalRword("beta"), 951);
}

TEST_F(FunctionTest, EmptyTemplateAndParameters) {
  // The fixture's function() passes a null handler and gets no template; a handler given here
  // makes one template without slots.
  BuildFunctionValue* f = new BuildFunctionValue("Any", recordingHandler<1>);
  held(f);
  ASSERT_EQ(f->templates.size(), 1u);
  EXPECT_EQ(f->templates[0]->count, 0);
  EXPECT_EQ(f->size(0, -1), -1);
  EXPECT_EQ(f->pushResult(), 1);
  auto* v = new LocalVariableValue("a", 0, -1);
  EXPECT_TRUE(f->addParam("a", v, 0, 0));
  // A parameter name can be added only once; the refused call leaves the first entry in place.
  EXPECT_FALSE(f->addParam("a", v, 0, 0));
  EXPECT_EQ(f->getParam(0)->variable, v);
  EXPECT_EQ(f->getParam("a", 0), f->getParam(0));
  EXPECT_EQ(f->getParam(1), nullptr);
  EXPECT_EQ(std::string(f->full_name().c_str()), "&Any");
}

TEST(NextDisposition, EnumeratesArrangementsInOrder) {
  int pos[3] = {1, 2, 3};
  std::vector<std::string> seen;
  // The starting arrangement counts as the first, so it is recorded before the first step.
  do {
    seen.push_back(std::to_string(pos[0]) + std::to_string(pos[1]) + std::to_string(pos[2]));
  } while (next_disposition(pos, 3, 3));
  EXPECT_EQ(seen, (std::vector<std::string>{"123", "132", "213", "231", "312", "321"}));
  int two[2] = {1, 2};
  // Counting starts at 1 for the arrangement 1, 2 itself; five steps follow: 13, 21, 23, 31, 32.
  int n = 1;
  while (next_disposition(two, 2, 3)) ++n;
  EXPECT_EQ(n, 6);
}

}  // namespace

namespace {

TEST_F(FunctionTest, OptionsAndSearchPathsInTheHint) {
  BuildFunctionValue* f = function("Minimize");
  // The function needs a collection to put its options in; one that is already there is kept.
  if (!f->options) f->options = (new TestOptions)->incRef();
  ASSERT_TRUE(f->addOptionalArg("method", i(2)));
  ASSERT_TRUE(f->addOptionalArg("verbose", sharedLogical(false)));
  // This index counts from 1, so the second option gives 2, while optionValue(1) below counts from
  // 0 and means the same option.
  EXPECT_EQ(f->isOptionWord("verbose"), 2);
  EXPECT_EQ(f->isOptionWord("none"), -1);
  EXPECT_EQ(intOf(f->optionValue("method")), 2);
  EXPECT_EQ(f->optionValue(1), sharedLogical(false));
  f->addSearchPath("Minimize.options", nullptr);
  f->addSearchPath("shell", "more");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "f_function", nullptr, root));
  f->buildPromptHelp();
  std::string hint = f->HintString();
  // Searching backwards from position 0 can match only at the start, so this checks that the hint
  // begins with the options.
  EXPECT_EQ(hint.rfind("  Options: [method=", 0), 0u) << hint;
  // The template line follows the options, and the search paths come last under their own heading.
  EXPECT_NE(hint.find("]\n  Minimize( function=f )\nRedefinition:\n  'more' from shell"),
            std::string::npos)
      << hint;
  EXPECT_EQ(hint.find("Minimize.options"), std::string::npos);  // its own path is not listed
}

}  // namespace
