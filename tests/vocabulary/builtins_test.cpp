// Handlers of the built-in library called directly, where a script cannot
// reach them yet (date parts through the option search path) or where the
// frame's own rules are the point (in-place arrays, identifiers).
#include <cmath>

#include "../session/session_fixture.h"
#include "arrays/basearrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "builtins/kdfu.h"
#include "objects/preferences.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

// Calls a handler with held arguments and gives its result held once.
Value* call(KIVShell* shell, BuildFunction handler, std::vector<Value*> args) {
  // Handlers may treat an argument held at most once as a temporary, so each one is given a hold
  // for the length of the call.
  for (Value* a : args) a->incRef();
  Value* r = handler(int(args.size()), args.data(), shell->interpreter);
  // Taken before the arguments are let go: a handler may return one of its arguments, which would
  // otherwise be destroyed below. A refusal comes back as nullptr, so the caller releases only a
  // result it has checked.
  if (r) r->incRef();
  for (Value* a : args) a->release();
  return r;
}

Tdatetime day(int year, int month, int d) {
  // The braces zero the time fields, so a date made here is midnight.
  Tdatetime t{};
  t.year = year;
  t.month = uint8_t(month);
  t.day = uint8_t(d);
  return t;
}

TEST_F(SessionTest, DatePartsByUnit) {
  start({});
  // Shared by all the instances below and therefore held by the test until the end. An instance
  // picks a unit by its position in the list: 0 is the year, 1 the month, 2 the day and 3 the
  // hour.
  auto* parts = new PreferenceValue("year|month|day|hour|min|sec", 2);
  parts->incRef();
  struct Case {
    int part;
    int expected;
  } const cases[] = {{0, 2003}, {1, 1}, {2, 31}, {3, 0}};
  for (Case const& c : cases) {
    Value* r = call(shell, fDatePart, {new DateValue(day(2003, 1, 31)), new PreferenceInstanceValue(parts, c.part)});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(int32Of(r), c.expected) << c.part;
    r->release();
  }
  // One month after 31 January 2003 would be 31 February, so the day drops to 28, the last one of
  // that month.
  Value* added = call(shell, fDateAdd, {new DateValue(day(2003, 1, 31)), new IntValue(1),
                                        new PreferenceInstanceValue(parts, 1)});
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(static_cast<DateValue*>(added)->date.month, 2);
  EXPECT_EQ(static_cast<DateValue*>(added)->date.day, 28) << "a day past the month's end is clamped";
  added->release();
  // 31 January to 28 February is 28 days, and one more reaches 1 March: 29.
  Value* diff = call(shell, fDateDiff, {new DateValue(day(2003, 1, 31)), new DateValue(day(2003, 3, 1)),
                                        new PreferenceInstanceValue(parts, 2)});
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(int32Of(diff), 29);
  diff->release();
  // A first argument that is not a date is refused with nullptr and a message. The same goes below
  // for an amount to add that is a string.
  EXPECT_EQ(call(shell, fDatePart, {new IntValue(1), new PreferenceInstanceValue(parts, 0)}), nullptr);
  EXPECT_NE(output().find("Invalid args for DatePart"), std::string::npos);
  EXPECT_EQ(call(shell, fDateAdd, {new DateValue(day(2003, 1, 31)), new StringValue("x"),
                                   new PreferenceInstanceValue(parts, 0)}),
            nullptr);
  EXPECT_NE(output().find("Invalid args for DateAdd"), std::string::npos);
  parts->release();
}

TEST_F(SessionTest, DateFormatItemChange) {
  start({});
  // The second argument is the new value and the third the name of the item. A number as format is
  // refused by returning the shared false value, not nullptr.
  Value* refused = call(shell, fDateOptionsItemChange, {new Value(VF_DEFAULT), new IntValue(3), new StringValue("format")});
  EXPECT_EQ(refused, FalseLogicalValue);
  releaseValue(refused);
  EXPECT_NE(output().find("date.format should be of type string"), std::string::npos);
  // A string is accepted, and the session's count of date formats then stands at 1.
  Value* taken = call(shell, fDateClassItemChange, {new Value(VF_DEFAULT), new StringValue("%Y"), new StringValue("format")});
  EXPECT_NE(taken, FalseLogicalValue);
  releaseValue(taken);
  EXPECT_EQ(shell->dateFormatCount, 1);
  // The type rule applies to "format" alone: a number for another item passes.
  Value* other = call(shell, fDateClassItemChange, {new Value(VF_DEFAULT), new IntValue(3), new StringValue("part")});
  EXPECT_NE(other, FalseLogicalValue);
  releaseValue(other);
}

TEST_F(SessionTest, ArrayFormsChangeOnlyTemporaries) {
  start({});
  auto* held = new RarrayValue(2, 30.0);
  held->incRef();
  held->incRef();  // a second holder: the handler works on a copy
  // The handler is called directly, since the helper would add a hold of its own and no argument
  // could then look like a temporary.
  Value* args[] = {held};
  Value* r = fSin_R(1, args, shell->interpreter);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, held);
  EXPECT_DOUBLE_EQ(held->item(0), 30.0);
  // The new array comes back with no holder; taking a hold and releasing it destroys it.
  releaseValue(r->incRef());
  // Brings the count from 2 to 1, which is what allows the next call to work in place.
  held->release();
  Value* temporary = held;  // now held once: changed in place
  r = fSin_R(1, &temporary, shell->interpreter);
  EXPECT_EQ(r, held);
  // The item was 30 and becomes 0.5, so the sine takes degrees.
  EXPECT_NEAR(held->item(0), 0.5, 1e-12);
  // The variable adds its own hold on the array. Its release further down gives that back, and the
  // test's last release frees the array.
  auto* variable = new GlobalVariableValue("v", held);
  variable->incRef();
  Value* passed = variable;
  r = fSqrt_R(1, &passed, shell->interpreter);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, held) << "an array passed through a variable is copied";
  releaseValue(r->incRef());
  variable->release();
  held->release();
}

TEST_F(SessionTest, InverseErfc) {
  start({}, false);
  // The inverse stops once erfc of its result is within 1e-6 (relative).
  for (double x : {-1.5, -0.3, 0.0, 0.25, 2.0}) {
    double y = std::erfc(x);
    // The comparison goes through erfc and not through x itself, because that is the quantity the
    // stopping rule bounds. The tolerance scales with y: for x = 2, y is about 0.0047 and the
    // allowed error about 4.7e-9.
    EXPECT_NEAR(std::erfc(ivErfc(y)), y, 1e-6 * y) << x;
  }
}

}  // namespace

namespace {

TEST_F(SessionTest, DateItemChangeFunctionsAreSet) {
  start({});
  ClassValue* date = shell->classes['d'];
  ASSERT_NE(date, nullptr);
  // The options are held as a general value, so the cast is checked before the handler field is
  // read.
  auto* options = dynamic_cast<BaseArrayValue*>(date->options);
  ASSERT_NE(options, nullptr);
  ASSERT_NE(options->itemChangeHandler, nullptr);
  ASSERT_NE(date->itemChangeHandler, nullptr);
  // Takes the handler of the first template. The cast is unchecked, so it is used only after the
  // handlers are known to be set; at(0) throws if there are no templates.
  auto handlerOf = [](Value* f) { return static_cast<BuildFunctionValue*>(f)->templates.at(0)->handler; };
  EXPECT_EQ(handlerOf(options->itemChangeHandler), fDateOptionsItemChange);
  EXPECT_EQ(handlerOf(date->itemChangeHandler), fDateClassItemChange);
}

TEST_F(SessionTest, ParseArgsInTheShellFolder) {
  char const* script[] = {"script.kiv", "-ab=5", "--long", "file"};
  StringArray args;
  // Inserting at the current count appends, which keeps the order of the command line.
  for (char const* a : script) args.insertAt(args.count, KivString(a));
  start({});
  // Must be set before the handler runs: the arguments to parse come from this variable, while the
  // call itself passes only the allowed options.
  shell->shellFolder->objects->addUpdateVariable(shell->interpreter, "scriptArgs", new SarrayValue(args, nullptr),
                                                 false, false, true);
  KivObjectValue* f = shell->shellFolder->objects->atObj("ParseArgs", false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(shell->rootList->atObj("ParseArgs", false), nullptr) << "only in the folder shell";
  StringArray longs;
  longs.insertAt(0, KivString("long"));
  // The letters a and b and the word "long" are allowed. "-ab=5" sets a to yes and gives 5 to b,
  // the last letter; "--long" becomes yes, and "file" is the single argument left over.
  Value* yes = call(shell, fParseArgs, {new StringValue("ab"), new SarrayValue(longs, nullptr)});
  EXPECT_EQ(yes, sharedLogical(true));
  releaseValue(yes);
  Value* options = shell->shellFolder->objects->atObj("options", false)->getValue(shell->interpreter);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(std::string(options->asString(nullptr, nullptr).c_str()), "{ a=yes,b=5,long=yes }");
  Value* rest = shell->shellFolder->objects->atObj("args", false)->getValue(shell->interpreter);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->size(0, 0), 1);
  // With only the letter a allowed, the b in "-ab=5" is unknown and the same arguments now give
  // false.
  Value* no = call(shell, fParseArgs, {new StringValue("a"), new SarrayValue(longs, nullptr)});
  EXPECT_EQ(no, sharedLogical(false));
  releaseValue(no);
}

}  // namespace
