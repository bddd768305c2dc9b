// Template matching, defaults, reordering and the built-in call.
#include "function_fixture.h"

#include "frontend/scaner.h"
#include "values/nullvalues.h"

namespace {

class TemplateTest : public FunctionTest {
 protected:
  // Calls f with the given arguments in an array with room for 30.
  Value* call(BuildFunctionValue* f, std::vector<Value*> args) {
    // The array is larger than the argument list because run writes defaults for missing slots
    // behind the arguments.
    Value* argv[30] = {};
    for (size_t k = 0; k < args.size(); ++k) argv[k] = args[k]->incRef();
    Value* r = f->run(int(args.size()), argv, in);
    // As many slots are released as references were taken, but through argv, so whatever run
    // leaves in those slots must own a reference.
    for (size_t k = 0; k < args.size(); ++k) argv[k]->release();
    return r;
  }
  // Calls f and drops the result; false when the call failed.
  bool ran(BuildFunctionValue* f, std::vector<Value*> args) {
    Value* res = call(f, std::move(args));
    // A null result means that the call failed, so every handler used with ran must return a
    // value.
    if (!res) return false;
    res->release();
    return true;
  }
  Value* omitted() { return in->voidValue; }
};

// The templates are tried in the order 3, 2, 1. A single number fails the fixed count of template
// 3, does not fit the 'R' slot of template 2 and so reaches handler 1. Three integers take the
// same way, because handler 1's template tolerates extra arguments.
TEST_F(TemplateTest, LastAddedTemplateIsTriedFirst) {
  BuildFunctionValue* f = function("Sum");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "r_", nullptr, root));
  ASSERT_TRUE(f->addTemplate(recordingHandler<2>, "R_", nullptr, root));
  ASSERT_TRUE(f->addTemplate(recordingHandler<3>, "i_ i_", nullptr, root, true));
  struct Case {
    std::vector<Value*> args;
    int handler;
  } const cases[] = {
      {{r(1.5)}, 1},                    // real
      {{i(2)}, 1},                      // integer through int/real interchange
      {{i(1), i(2)}, 3},                // fixed count of two
      {{r(1), i(2)}, 3},                // int/real on the integer slots too
      {{i(1), i(2), i(3)}, 1},          // too many for the fixed template; the real one ignores extras
  };
  for (auto const& c : cases) {
    // Cleared before each call, so a handler number left from the previous case cannot satisfy the
    // check.
    received() = Received();
    Value* res = call(f, c.args);
    ASSERT_NE(res, nullptr);
    res->release();
    EXPECT_EQ(received().handler, c.handler);
  }
  EXPECT_EQ(call(f, {s("x")}), nullptr);
  EXPECT_EQ(output().find("can not find suitable function template\n") != std::string::npos, true);
}

TEST_F(TemplateTest, StrictTemplateRefusesOtherNumberKind) {
  BuildFunctionValue* f = function("Strict");
  // The last false switches off the interchange of integers and reals, which by default lets a
  // real into an integer slot.
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "i_", nullptr, root, false, false));
  EXPECT_EQ(call(f, {r(2.0)}), nullptr);
  output();
}

TEST_F(TemplateTest, MissingOptionalSlotsGetDefaultsOrTheVoidValue) {
  BuildFunctionValue* f = function("Replace");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>,
                             "s_ s_find s_replace [i_field=0] [i_offset=1] [i_returnField=0]",
                             nullptr, root));
  // Three arguments meet six slots: the call is extended to argc 6 with the defaults 0, 1 and 0.
  ASSERT_TRUE(ran(f, {s("a"), s("b"), s("c")}));
  ASSERT_EQ(received().argc, 6);
  EXPECT_EQ(intOf(received().argv[3]), 0);
  EXPECT_EQ(intOf(received().argv[4]), 1);
  EXPECT_EQ(intOf(received().argv[5]), 0);

  BuildFunctionValue* g = function("Split");
  ASSERT_TRUE(g->addTemplate(recordingHandler<1>, "s_ [s_delimiter]", nullptr, root));
  ASSERT_TRUE(ran(g, {s("a")}));
  ASSERT_EQ(received().argc, 2);
  // An optional slot without a default still counts in argc and holds the void value, so a handler
  // must test for that value and not for a missing argument.
  EXPECT_EQ(received().argv[1], omitted());

  // An omitted argument in the middle takes the slot's default.
  ASSERT_TRUE(ran(f, {s("a"), s("b"), s("c"), omitted(), i(7)}));
  ASSERT_EQ(received().argc, 6);
  EXPECT_EQ(intOf(received().argv[3]), 0);
  EXPECT_EQ(intOf(received().argv[4]), 7);
}

TEST_F(TemplateTest, KeywordSlots) {
  BuildFunctionValue* f = function("Store");
  // The words are registered before the templates below refer to them.
  f->addLocalRwords("simple url");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "s_ s_key [w_=simple]", nullptr, root));
  ASSERT_TRUE(f->addTemplate(recordingHandler<2>, "w_=url s_", nullptr, root));
  // The url template is tried first and fails on the text "a". The other one then matches and
  // fills its third slot with the word object for "simple", not with a string.
  ASSERT_TRUE(ran(f, {s("a"), s("b")}));
  EXPECT_EQ(received().handler, 1);
  ASSERT_EQ(received().argc, 3);
  EXPECT_EQ(received().argv[2], rwords->getRWord("simple"));

  ASSERT_TRUE(ran(f, {rwords->getRWord("url"), s("x")}));
  EXPECT_EQ(received().handler, 2);
  // Only its own word fits a mandatory keyword slot.
  EXPECT_EQ(call(f, {rwords->getRWord("simple"), s("x")}), nullptr);
  output();
}

TEST_F(TemplateTest, FailedTemplateLeavesArgumentsAsTheyWere) {
  BuildFunctionValue* f = function("Pick");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "s_ [i_n] [i_m]", nullptr, root));
  // Tried first: fills a default into slot 2, then fails on slot 3.
  ASSERT_TRUE(f->addTemplate(recordingHandler<2>, "s_ [i_n=5] r_x", nullptr, root, false, false));
  // The last template puts 5 into the second place and then fails, because with the interchange
  // off the integer 3 does not fit its real slot. The void value must be put back before the first
  // template is tried, or its handler would receive 5.
  ASSERT_TRUE(ran(f, {s("a"), omitted(), i(3)}));
  EXPECT_EQ(received().handler, 1);
  ASSERT_EQ(received().argc, 3);
  EXPECT_EQ(received().argv[1], omitted());
}

TEST_F(TemplateTest, SlotWithoutTypeAcceptsAnythingAndEmptyTemplateEverything) {
  // The handler is given to the constructor and no template is added, so the arguments pass
  // through unchecked. An omitted one still counts, giving argc 4.
  BuildFunctionValue* f = new BuildFunctionValue("Print", recordingHandler<1>);
  held(f);
  ASSERT_TRUE(ran(f, {}));
  EXPECT_EQ(received().argc, 0);
  ASSERT_TRUE(ran(f, {s("a"), i(1), r(2), omitted()}));
  EXPECT_EQ(received().argc, 4);
  BuildFunctionValue* g = function("Obj");
  // With nothing before the underscore the slot names no type, and a string is accepted.
  ASSERT_TRUE(g->addTemplate(recordingHandler<2>, "_obj", nullptr, root));
  ASSERT_TRUE(ran(g, {s("a")}));
  EXPECT_EQ(received().handler, 2);
}

TEST_F(TemplateTest, ArgumentsThroughVariablesAndClassObjects) {
  BuildFunctionValue* f = function("Twice");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "i_", nullptr, root));
  GlobalVariableValue* v = global("n", 4);
  // Matching looks through the variable to the integer 4 it holds, but the variable itself is
  // passed on.
  ASSERT_TRUE(ran(f, {v}));
  EXPECT_EQ(received().argv[0], v);  // the handler reads through the variable itself
  // A class may stand for its instances.
  ASSERT_TRUE(ran(f, {shell->classes['i']}));
  EXPECT_EQ(call(f, {shell->classes['s']}), nullptr);
  output();
}

TEST_F(TemplateTest, NullFirstArgumentPropagates) {
  BuildFunctionValue* f = function("Len");
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "s_", nullptr, root));
  // This null has type 's' and would fit the slot, so it is its being null, not a mismatch, that
  // keeps the handler from running.
  Value* null = held(new NULLValue('s'));
  Value* res = call(f, {null});
  EXPECT_EQ(res, null);
  EXPECT_EQ(received().handler, 0);  // the handler did not run
  // The returned null is the argument itself with a reference added for the caller, so it is
  // released like any other result.
  res->release();
  GlobalVariableValue* v = new GlobalVariableValue("nv", null);
  root->Insert(v);
  // A null held in a variable counts too, and the result is that null, not the variable.
  res = call(f, {v});
  EXPECT_EQ(res, null);
  res->release();

  BuildFunctionValue* t = function("Type");
  // The flag turns the shortcut off: the function receives the null and its handler runs.
  t->flags |= VF_NULL_FIRST;
  ASSERT_TRUE(t->addTemplate(recordingHandler<2>, "_", nullptr, root));
  res = call(t, {null});
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(received().handler, 2);
  res->release();
}

TEST_F(TemplateTest, ReorderedSearchFindsSlotsInAnyOrder) {
  BuildFunctionValue* f = function("Minimize");
  f->reorderByType = true;
  // The template added after this one is tried first, but it needs two functions. With a single
  // function the search must fall back to this one.
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, "f_function [i_n=1] [R_start]", nullptr, root));
  ASSERT_TRUE(f->addTemplate(recordingHandler<2>, "f_function f_gradient [i_n=1] [R_start]",
                             nullptr, root));
  Value* fn = held(new BuildFunctionValue("target", recordingHandler<9>));
  Value* start = held(new Value('R', VF_DEFAULT));
  // Both argument orders must give the same call: the function first, the start value third, and
  // the skipped optional slot between them void.
  for (auto const& args : {std::vector<Value*>{fn, start}, std::vector<Value*>{start, fn}}) {
    received() = Received();
    ASSERT_TRUE(ran(f, args));
    EXPECT_EQ(received().handler, 1);
    ASSERT_EQ(received().argc, 3);
    EXPECT_EQ(received().argv[0], fn);
    EXPECT_EQ(received().argv[1], omitted());  // permuting does not fill defaults
    EXPECT_EQ(received().argv[2], start);
  }
  // Defaults are filled before permuting, from the last argument back.
  ASSERT_TRUE(ran(f, {fn, omitted()}));
  EXPECT_EQ(received().handler, 1);
  ASSERT_EQ(received().argc, 3);
  EXPECT_EQ(intOf(received().argv[1]), 1);
  // Two functions satisfy the template with the gradient. The integer moves from the first place
  // to the third, its slot for i_n.
  ASSERT_TRUE(ran(f, {i(3), fn, fn}));
  EXPECT_EQ(received().handler, 2);
  EXPECT_EQ(intOf(received().argv[2]), 3);
}

// The order every permutation tried in turn would choose: the first, in
// the order of permutations, under which each slot takes its argument.
std::vector<Value*> firstPermutation(FuncTemplate* t, std::vector<Value*> const& args, Interpreter* in) {
  // There must be at least as many arguments as the template has slots, because each slot below
  // reads a position without a range check.
  int n = int(args.size());
  std::vector<int> pos(static_cast<size_t>(n));
  // Positions count from 1 and start in ascending order, so the arguments as given are the first
  // order tried.
  for (int k = 0; k < n; ++k) pos[size_t(k)] = k + 1;
  do {
    bool ok = true;
    // Only the leading positions are tested against slots. Arguments beyond the template are
    // permuted too and appear at the end of the result.
    for (int slot = 0; slot < t->count && ok; ++slot) {
      bool useDefault;
      ok = argsMatch(t->values[slot], args[size_t(pos[size_t(slot)] - 1)], t->flags[slot], useDefault,
                     in, true, t->types[slot]);
    }
    if (ok) {
      std::vector<Value*> order;
      for (int k = 0; k < n; ++k) order.push_back(args[size_t(pos[size_t(k)] - 1)]);
      return order;
    }
  } while (next_disposition(pos.data(), n, n));
  // An empty result means that no order fits.
  return {};
}

TEST_F(TemplateTest, ReorderedSearchChoosesTheFirstFittingPermutation) {
  Value* fn = held(new BuildFunctionValue("target", recordingHandler<9>));
  struct Case {
    char const* templ;
    // For "s_ i_" with 1, "a", 2, "b" the first fitting order is "a", 1, 2, "b": each slot takes
    // the earliest argument that suits it, and the rest follow in their old order.
    std::vector<Value*> args;
  } const cases[] = {
      {"i_ s_ r_", {s("a"), r(2.5), i(1)}},
      {"s_ s_ i_", {i(1), s("a"), s("b")}},          // the strings keep their order
      {"r_ i_ r_", {i(1), i(2), r(3.5)}},            // integer and real interchange
      {"i_ i_ s_ f_", {fn, s("x"), i(1), i(2)}},
      {"s_ i_", {i(1), s("a"), i(2), s("b")}},       // extra arguments follow in order
      {"f_ s_ i_ s_ r_ i_", {i(4), r(0.5), s("p"), fn, i(5), s("q")}},
      {"s_ i_ i_ i_ i_ s_", {i(1), i(2), s("a"), i(3), i(4), s("b")}},
  };
  for (auto const& c : cases) {
    BuildFunctionValue* f = function("Write");
    f->reorderByType = true;
    ASSERT_TRUE(f->addTemplate(recordingHandler<1>, c.templ, nullptr, root));
    // The function has just this one template, so index 0 is the one the call will use.
    std::vector<Value*> expected = firstPermutation(f->templates[0], c.args, in);
    ASSERT_FALSE(expected.empty()) << c.templ;
    received() = Received();
    ASSERT_TRUE(ran(f, c.args)) << c.templ;
    // Compares pointers over the whole list, so the number of arguments and the places of the
    // extra ones are checked as well.
    EXPECT_EQ(received().argv, expected) << c.templ;
  }
}

// Thirty arguments, the most a template holds: one order among 30! fits,
// and for the second call none does.
TEST_F(TemplateTest, ReorderedSearchOfThirtyArguments) {
  BuildFunctionValue* f = function("Write");
  f->reorderByType = true;
  // One string slot and 29 integer slots, while the only string is passed last. It has to move to
  // the front and every integer one place back. Trying the permutations in turn would not finish,
  // so the search has to choose slot by slot.
  std::string templ = "s_";
  for (int k = 1; k < MAX_TEMPLATE_SLOTS; ++k) templ += " i_";
  ASSERT_TRUE(f->addTemplate(recordingHandler<1>, templ.c_str(), nullptr, root));
  std::vector<Value*> args;
  for (int k = 1; k < MAX_TEMPLATE_SLOTS; ++k) args.push_back(i(k));
  args.push_back(s("f"));
  received() = Received();
  ASSERT_TRUE(ran(f, args));
  ASSERT_EQ(received().argc, MAX_TEMPLATE_SLOTS);
  EXPECT_EQ(received().argv[0], args.back());
  for (int k = 1; k < MAX_TEMPLATE_SLOTS; ++k) EXPECT_EQ(received().argv[size_t(k)], args[size_t(k - 1)]);
  // Now there are two strings for one string slot and 28 integers for 29 integer slots. The search
  // must find out that nothing fits without going through all orders.
  args[0] = s("g");
  EXPECT_FALSE(ran(f, args));
  output();
}

}  // namespace

namespace {

Value* charHandler(int, Value**, Interpreter*) {
  auto* c = new IntValue('x');
  // The subtype alone tells a character from a number: the adapter reports this result as Char
  // with 'x', not as a string.
  c->subtype = ST_CHAR;
  return c;
}

Value* secondHandler(int argc, Value** argv, Interpreter*) { return argc > 1 ? argv[1] : nullptr; }

TEST_F(TemplateTest, FunctionAsRegexReplacement) {
  BuildFunctionValue* f = new BuildFunctionValue("Repl", charHandler);
  held(f);
  FunctionRegexReplace adapter(f, in);
  RegexCallResult result;
  ASSERT_TRUE(adapter.run(0, nullptr, result));
  EXPECT_EQ(result.kind, RegexCallResult::Char);
  EXPECT_EQ(result.ch, 'x');
  adapter.release();

  // Matched texts go in as strings; a string result comes out as text.
  BuildFunctionValue* second = new BuildFunctionValue("Second", secondHandler);
  held(second);
  FunctionRegexReplace strings(second, in);
  KivString texts[2] = {KivString("ab"), KivString("b")};
  // The result object still says Char from the first adapter, so this call must set both its kind
  // and its text. The handler returns its second argument, hence "b".
  ASSERT_TRUE(strings.run(2, texts, result));
  EXPECT_EQ(result.kind, RegexCallResult::String);
  EXPECT_EQ(std::string(result.text.c_str()), "b");
}

}  // namespace
