/*
 * Exercises date values as the interpreter uses them: arithmetic, comparison, access to parts,
 * text, copies, packets and memory pools. The fixture registers a date class whose options hold a
 * replaceable "part", and that option sets the unit for adding, subtracting and incrementing. It
 * stays set until the next setPart, so the order of steps within a test matters. Values are
 * counted by reference: the tests take hold of what they create and drop it at the end, while
 * results of operations may arrive with no reference yet.
 */
#include "values/datevalues.h"

#include <cstring>
#include <string>

#include "tests/values/value_fixture.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"
#include "objects/preferences.h"

namespace {

// The option "part" as the vocabulary registers it: a preference held by
// no variable, so its text is ".month" and not the bare choice.
char const* const PART_CHOICES = "year|month|day|hour|min|sec";

// The options of the date class: only "part" is looked up.
class OptionsValue : public Value {
 public:
  // Owned through one reference, which the destructor gives back. Null means that the option is
  // not set.
  Value* part = nullptr;
  OptionsValue() : Value('c', VF_LIST_MARK) {}
  ~OptionsValue() override { releaseValue(part); }
  // Returns an added reference that the caller has to release, or null for another name or an
  // unset option.
  Value* at(char const* name) override {
    return (part && std::strcmp(name, "part") == 0) ? part->incRef() : nullptr;
  }
};

// Stores the fields unchecked, so D(0, 0, 0) serves as the empty date and a byte such as month 255
// can be tested too.
Tdatetime D(int day, int month, int year, int hour = 0, int minute = 0, int second = 0) {
  Tdatetime d;
  d.day = static_cast<uint8_t>(day);
  d.month = static_cast<uint8_t>(month);
  d.year = year;
  d.hour = static_cast<uint8_t>(hour);
  d.minute = static_cast<uint8_t>(minute);
  d.second = static_cast<uint8_t>(second);
  return d;
}

// Shows the time as well as the date, so a change in a field the test did not mean to touch also
// fails the comparison.
std::string Show(Tdatetime const& d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

// The cast is unchecked: v must be a non-null date value, so the tests check for null first where
// a call could fail.
Tdatetime const& dateOf(Value* v) { return static_cast<DateValue*>(v)->date; }

class DateValueTest : public ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    ClassValue* dateClass = addClass("date", 'd');
    options = new OptionsValue();
    // The class gives up its former options before it gets its own reference to the new ones. The
    // fixture's pointer is not counted; it is valid only as long as the class holds the object.
    releaseValue(dateClass->options);
    dateClass->options = options->incRef();
  }

  // Chooses the unit of date arithmetic as a script sets the option "part".
  // A text that is no choice stands for an option that is no preference.
  void setPart(char const* choice) {
    releaseValue(options->part);
    PreferenceValue* part = new PreferenceValue(PART_CHOICES, 2);
    // Positions start at 1 and the 0 passed in comes back for an unknown word. For month the
    // position is 2, and defaultIndex, which counts from 0, becomes 1.
    int position = part->name2index(choice, 0);
    if (position < 1) {
      // An unknown word such as week has no position. The unused preference is thrown away and a
      // plain string takes its place, which dateUnit must answer with days.
      releaseTemp(part);
      options->part = (new StringValue(choice))->incRef();
      return;
    }
    part->defaultIndex = position - 1;
    options->part = part->incRef();
  }

  // The date comes back already held, so each call needs a matching drop.
  DateValue* date(Tdatetime const& d) { return hold(new DateValue(d)); }

  OptionsValue* options = nullptr;
};

TEST_F(DateValueTest, UnitFollowsTheOptionPart) {
  struct Case { char const* part; int unit; };
  // The row without a part must come first, since a part once set stays for the rows after it.
  // Both a missing option and the unknown week fall back to days.
  Case const cases[] = {{nullptr, DATE_DAY}, {"year", DATE_YEAR}, {"month", DATE_MONTH},
                        {"day", DATE_DAY},   {"hour", DATE_HOUR}, {"min", DATE_MINUTE},
                        {"sec", DATE_SECOND}, {"week", DATE_DAY}};
  for (Case const& c : cases) {
    if (c.part) setPart(c.part);
    EXPECT_EQ(dateUnit(in), c.unit) << (c.part ? c.part : "(none)");
    // Without an interpreter the unit must still come from the same option.
    EXPECT_EQ(dateUnit(nullptr), c.unit);
  }
}

TEST_F(DateValueTest, AddUsesTheUnitOfTheSession) {
  struct Case { char const* part; int amount; Tdatetime expected; };
  // Each row starts again from 31 January 2024, as add returns a new value and leaves d alone. One
  // month on is 29 February, the day being clamped; 25 hours on is 1 February at 1:00.
  Case const cases[] = {
      {nullptr, 1, D(1, 2, 2024)},   {"month", 1, D(29, 2, 2024)}, {"year", 1, D(31, 1, 2025)},
      {"day", -31, D(31, 12, 2023)}, {"hour", 25, D(1, 2, 2024, 1)},
      {"min", -1, D(30, 1, 2024, 23, 59)}, {"sec", 61, D(31, 1, 2024, 0, 1, 1)},
  };
  DateValue* d = date(D(31, 1, 2024));
  for (Case const& c : cases) {
    if (c.part) setPart(c.part);
    IntValue* n = hold(new IntValue(c.amount));
    Value* r = d->add(n);
    ASSERT_NE(r, nullptr);
    // The result has no owner yet, unlike the values from At, which arrive with one reference.
    EXPECT_EQ(r->refcount, 0);
    EXPECT_EQ(Show(dateOf(r)), Show(c.expected)) << c.part;
    // The result is a fast date of the current interpreter.
    FastDateValue* fast = dynamic_cast<FastDateValue*>(r);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->interpreter, in);
    drop(r);
    drop(n);
  }
  EXPECT_EQ(Show(d->date), Show(D(31, 1, 2024)));
  drop(d);
}

TEST_F(DateValueTest, SubtractsDatesAndIntegers) {
  DateValue* march = date(D(1, 3, 2024));
  DateValue* february = date(D(1, 2, 2024));
  struct Case { char const* part; int laterMinusEarlier; };
  // A date minus a date is an integer in the current unit. February 2024 has 29 days, so the first
  // of March is 29 days or 29 * 24 hours later, one month, but 0 years. Swapping the operands just
  // changes the sign.
  Case const cases[] = {{"day", 29}, {"month", 1}, {"year", 0}, {"hour", 29 * 24}};
  for (Case const& c : cases) {
    setPart(c.part);
    Value* diff = march->sub(february);
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff->type, 'i');
    EXPECT_EQ(intOf(diff), c.laterMinusEarlier) << c.part;
    drop(diff);
    diff = february->sub(march);
    EXPECT_EQ(intOf(diff), -c.laterMinusEarlier) << c.part;
    drop(diff);
  }

  setPart("day");
  IntValue* one = hold(new IntValue(1));
  Value* r = march->sub(one);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Show(dateOf(r)), Show(D(29, 2, 2024)));
  EXPECT_EQ(dynamic_cast<FastDateValue*>(r), nullptr);  // a plain pooled date
  drop(r);

  // The most negative integer is subtracted without overflow; a year past
  // 32 bits is refused, never wrapped.
  IntValue* lowest = hold(new IntValue(INT32_MIN));
  setPart("month");
  r = march->sub(lowest);
  ASSERT_NE(r, nullptr);
  // Taking away -2147483648 months adds 178956970 years and 8 months, so March 2024 becomes
  // November 178958994. As years the same amount would pass the largest 32-bit year, and the
  // result is null with a message.
  EXPECT_EQ(Show(dateOf(r)), Show(D(1, 11, 178958994)));
  drop(r);
  setPart("year");
  EXPECT_EQ(march->sub(lowest), nullptr);
  EXPECT_EQ(output(), " Error> integer overflow\n");
  drop(lowest);
  drop(one);
  drop(march);
  drop(february);
}

// Only an integer, or for sub also a date, is accepted; the string "1" is not converted. A refused
// operand gives null and one message, even for the in-place forms, and the date stays as it was.
// Each output() call yields just the text since the one before, so every call is checked on its
// own.
TEST_F(DateValueTest, WrongOperandsReportAndChangeNothing) {
  DateValue* d = date(D(3, 7, 2024));
  RealValue* real = hold(new RealValue(1.5));
  StringValue* text = hold(new StringValue("1"));
  Value* operands[] = {real, text};
  for (Value* v : operands) {
    EXPECT_EQ(d->add(v), nullptr);
    EXPECT_EQ(output(), " Error> Wrong argument to add\n");
    EXPECT_EQ(d->addAssign(v, in), nullptr);
    EXPECT_EQ(output(), " Error> Wrong argument to add\n");
    EXPECT_EQ(d->sub(v), nullptr);
    EXPECT_EQ(output(), " Error> Wrong argument to sub\n");
    EXPECT_EQ(d->subAssign(v, in), nullptr);
    EXPECT_EQ(output(), " Error> Wrong argument to sub\n");
  }
  EXPECT_EQ(d->add(nullptr), nullptr);
  EXPECT_EQ(output(), " Error> Wrong argument to add\n");
  EXPECT_EQ(Show(d->date), Show(D(3, 7, 2024)));
  drop(real);
  drop(text);
  drop(d);
}

// The in-place operations return the object itself, so the pointer is compared. The steps build on
// each other: with the unit set to month, inc moves 1 February to 1 March, and two seconds less
// then give 29 February 23:59:58. A null interpreter is accepted as well.
TEST_F(DateValueTest, InPlaceArithmeticAndIncrement) {
  DateValue* d = date(D(31, 1, 2024));
  IntValue* two = hold(new IntValue(2));
  EXPECT_EQ(d->addAssign(two, in), d);
  EXPECT_EQ(Show(d->date), Show(D(2, 2, 2024)));
  EXPECT_EQ(d->subAssign(two, nullptr), d);
  EXPECT_EQ(Show(d->date), Show(D(31, 1, 2024)));
  EXPECT_EQ(d->inc(in), d);
  EXPECT_EQ(Show(d->date), Show(D(1, 2, 2024)));
  setPart("month");
  EXPECT_EQ(d->inc(nullptr), d);
  EXPECT_EQ(Show(d->date), Show(D(1, 3, 2024)));
  setPart("sec");
  d->subAssign(two, in);
  EXPECT_EQ(Show(d->date), Show(D(29, 2, 2024, 23, 59, 58)));
  EXPECT_EQ(output(), "");
  drop(two);
  drop(d);
}

TEST_F(DateValueTest, Comparisons) {
  DateValue* a = date(D(3, 7, 2024, 12, 30, 5));
  DateValue* same = date(D(3, 7, 2024, 12, 30, 5));
  DateValue* later = date(D(3, 7, 2024, 12, 30, 6));
  IntValue* n = hold(new IntValue(5));
  EXPECT_TRUE(isTrue(a->eq(same)));
  EXPECT_TRUE(isFalse(a->eq(later)));
  EXPECT_TRUE(isFalse(a->eq(n)));  // false, not null
  // Member pointers let one loop run the four order operators. Unlike eq, which answers false for
  // an integer, these return null for an operand that is not a date.
  struct Case { Value* (DateValue::*op)(Value*); bool toSame, toLater; };
  Case const cases[] = {{&DateValue::ls, false, true},  {&DateValue::lse, true, true},
                        {&DateValue::gt, false, false}, {&DateValue::gte, true, false}};
  for (Case const& c : cases) {
    // Logical results are shared objects, so comparing pointers is enough and there is nothing to
    // drop.
    EXPECT_EQ((a->*c.op)(same), sharedLogical(c.toSame));
    EXPECT_EQ((a->*c.op)(later), sharedLogical(c.toLater));
    // The two dates differ, so swapping them must turn the answer of each operator round.
    EXPECT_EQ((later->*c.op)(a), sharedLogical(!c.toLater));
    EXPECT_EQ((a->*c.op)(n), nullptr);
  }
  drop(n);
  drop(a);
  drop(same);
  drop(later);
}

TEST_F(DateValueTest, PartsByNameAndNumber) {
  DateValue* d = date(D(3, 7, 2024, 12, 30, 5));  // a Wednesday
  struct Case { char const* name; int number; int expected; };
  // The names and the numbers 1 to 9 reach the same parts. 3 July is day 185 of a leap year, and
  // 26 whole weeks fit into that. dayWeek counts from Sunday as 1, so Wednesday is 4 here, while
  // day_of_the_week gives 3.
  Case const cases[] = {{"day", 1, 3},       {"month", 2, 7},     {"year", 3, 2024},
                        {"hour", 4, 12},     {"min", 5, 30},      {"sec", 6, 5},
                        {"dayYear", 7, 185}, {"weekYear", 8, 26}, {"dayWeek", 9, 4}};
  for (Case const& c : cases) {
    EXPECT_EQ(d->name2index(c.name, -1), c.number);
    StringValue* name = hold(new StringValue(c.name));
    IntValue* number = hold(new IntValue(c.number));
    Value* byName = d->At(name, in);
    Value* byNumber = d->At(number, nullptr);
    ASSERT_NE(byName, nullptr) << c.name;
    ASSERT_NE(byNumber, nullptr) << c.name;
    EXPECT_EQ(intOf(byName), c.expected) << c.name;
    EXPECT_EQ(intOf(byNumber), c.expected) << c.name;
    EXPECT_EQ(byName->refcount, 1);
    EXPECT_NE(dynamic_cast<FastIntValue*>(byName), nullptr);
    drop(byName);
    drop(byNumber);
    drop(name);
    drop(number);
  }
  // Names are matched with their case, so Day is unknown. An unknown name gives null without a
  // message, and name2index hands back the default it was given.
  char const* unknown[] = {"Day", "week", ""};
  for (char const* name : unknown) {
    StringValue* index = hold(new StringValue(name));
    EXPECT_EQ(d->At(index, in), nullptr) << name;
    EXPECT_EQ(d->name2index(name, -1), -1);
    drop(index);
  }
  // Numbers just outside 1 to 9 give null, and -1 does not count from the end. The real 1.0 below
  // is refused too, although it equals a valid number.
  int const numbers[] = {0, 10, -1};
  for (int number : numbers) {
    IntValue* index = hold(new IntValue(number));
    EXPECT_EQ(d->At(index, in), nullptr) << number;
    drop(index);
  }
  RealValue* real = hold(new RealValue(1.0));
  EXPECT_EQ(d->At(real, in), nullptr);
  EXPECT_EQ(output(), "");
  drop(real);
  drop(d);
}

TEST_F(DateValueTest, SettingParts) {
  DateValue* d = date(D(3, 7, 2024, 12, 30, 5));
  struct Case { char const* name; int32_t value; Tdatetime expected; };
  // The rows change one and the same date, so each expected value contains the earlier changes and
  // the order matters. The year keeps 32 bits, while the other parts keep 8: 263 becomes 7 and -1
  // becomes 255.
  Case const cases[] = {
      {"day", 9, D(9, 7, 2024, 12, 30, 5)},
      {"month", 13, D(9, 13, 2024, 12, 30, 5)},  // stored without a range check
      {"year", -70000, D(9, 13, -70000, 12, 30, 5)},
      {"hour", 256 + 7, D(9, 13, -70000, 7, 30, 5)},  // low 8 bits
      {"min", 59, D(9, 13, -70000, 7, 59, 5)},
      {"sec", -1, D(9, 13, -70000, 7, 59, 255)},
  };
  for (Case const& c : cases) {
    StringValue* name = hold(new StringValue(c.name));
    IntValue* v = hold(new IntValue(c.value));
    EXPECT_EQ(d->setIndValue(name, v, in), 1) << c.name;
    EXPECT_EQ(Show(d->date), Show(c.expected)) << c.name;
    drop(name);
    drop(v);
  }
  // Month 13 has no abbreviation.
  EXPECT_EQ(std::string(d->asString("[%m]", nullptr).c_str()), "[]");

  Tdatetime before = d->date;
  StringValue* month = hold(new StringValue("month"));
  StringValue* dayWeek = hold(new StringValue("dayWeek"));
  RealValue* real = hold(new RealValue(2.0));
  IntValue* two = hold(new IntValue(2));
  EXPECT_EQ(d->setIndValue(month, real, in), 0);  // a known part wants an integer
  EXPECT_EQ(d->setIndValue(two, two, in), 0);     // the index must be a string
  EXPECT_EQ(d->setIndValue(dayWeek, two, in), 0); // computed parts are read only
  EXPECT_EQ(Show(d->date), Show(before));
  EXPECT_EQ(output(), "");
  drop(month);
  drop(dayWeek);
  drop(real);
  drop(two);
  drop(d);
}

TEST_F(DateValueTest, TextForms) {
  DateValue* d = date(D(3, 7, 2024, 9, 5, 0));
  // A null or empty format means the date format of the shell, which is why the setDateFormat call
  // below changes the text of the same date.
  EXPECT_EQ(std::string(d->asString(nullptr, nullptr).c_str()), "07/03/2024");
  EXPECT_EQ(std::string(d->asString("", nullptr).c_str()), "07/03/2024");
  EXPECT_EQ(std::string(d->asString("%W %D %mm %Y %H:%UU", nullptr).c_str()),
            "Wednesday 3 July 2024 9:05");
  shell->setDateFormat("%Y-%MM-%DD");
  EXPECT_EQ(std::string(d->asString(nullptr, nullptr).c_str()), "2024-07-03");
  // A format longer than any fixed buffer is written whole.
  std::string longFormat(150, '-');
  for (int i = 0; i < 19; ++i) longFormat += "%W";
  KivString text = d->asString(longFormat.c_str(), nullptr);
  // The 150 dashes stay as they are and each of the 19 %W becomes Wednesday, 9 letters, which
  // gives 321 characters.
  EXPECT_EQ(text.length(), 150 + 19 * 9);
  Value* asText = d->asStringValue(in);
  ASSERT_NE(asText, nullptr);
  EXPECT_EQ(asText->type, 's');
  EXPECT_EQ(std::string(asText->asString(nullptr, nullptr).c_str()), "2024-07-03");
  // The string value arrives without an owner, so it is held once before it is dropped.
  drop(hold(asText));
  EXPECT_EQ(d->isBinWritable(), 1);
  EXPECT_EQ(d->showExtraInList(), 1);
  drop(d);
}

TEST_F(DateValueTest, CopiesKeepTheirPool) {
  DateValue* plain = date(D(3, 7, 2024));
  Value* copy = plain->makeCopy();
  // A plain date must copy to a plain date, and a fast one to a fast one of the same interpreter.
  // A null dynamic_cast is how the tests tell the two kinds apart.
  EXPECT_EQ(dynamic_cast<FastDateValue*>(copy), nullptr);
  EXPECT_EQ(Show(dateOf(copy)), Show(D(3, 7, 2024)));
  EXPECT_EQ(copy->type, 'd');
  EXPECT_EQ(copy->flags, VF_DEFAULT);
  drop(hold(copy));

  // The interpreter is given twice, once to operator new and once to the constructor, which
  // records it in the value.
  FastDateValue* fast = hold(new (in) FastDateValue(in, D(4, 7, 2024)));
  Value* fastCopy = fast->makeCopy();
  ASSERT_NE(dynamic_cast<FastDateValue*>(fastCopy), nullptr);
  EXPECT_EQ(static_cast<FastDateValue*>(fastCopy)->interpreter, in);
  EXPECT_EQ(Show(dateOf(fastCopy)), Show(D(4, 7, 2024)));
  Value* empty = fast->makeEmpty();
  ASSERT_NE(dynamic_cast<FastDateValue*>(empty), nullptr);
  EXPECT_EQ(Show(dateOf(empty)), Show(D(0, 0, 0)));
  Value* plainEmpty = plain->makeEmpty();
  EXPECT_EQ(Show(dateOf(plainEmpty)), Show(D(0, 0, 0)));
  EXPECT_EQ(dynamic_cast<FastDateValue*>(plainEmpty), nullptr);
  drop(hold(fastCopy));
  drop(hold(empty));
  drop(hold(plainEmpty));
  drop(fast);
  drop(plain);
}

TEST_F(DateValueTest, PacketIsThirteenBytesAndReadsBack) {
  DateValue* d = date(D(3, 7, 2024, 12, 30, 5));
  ASSERT_EQ(d->get_packet_size(), DATE_PACKET_SIZE);
  unsigned char packet[DATE_PACKET_SIZE];
  d->get_as_packet(reinterpret_cast<char*>(packet));
  unsigned char const expected[DATE_PACKET_SIZE] = {100, 0, 0, 0, 3, 7, 12, 30, 5, 232, 7, 0, 0};
  // Comparing byte by byte fixes the layout itself: a change in field order would fail here even
  // if writing and reading still agreed with each other.
  for (int i = 0; i < DATE_PACKET_SIZE; ++i) EXPECT_EQ(packet[i], expected[i]) << i;

  // The date class makes the empty date the packet reader fills.
  Value* empty = shell->classAt('d')->makeInstance(in, 0, RW_DEFAULT);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Show(dateOf(empty)), Show(D(0, 0, 0)));
  EXPECT_EQ(readClassPart(*empty, reinterpret_cast<char*>(packet), DATE_PACKET_SIZE), DATE_PACKET_SIZE);
  EXPECT_EQ(Show(dateOf(empty)), Show(d->date));
  drop(hold(empty));

  // Negative years and bytes above 127 survive the round trip.
  DateValue* odd = date(D(200, 255, -2000000000, 250, 128, 129));
  odd->get_as_packet(reinterpret_cast<char*>(packet));
  DateValue* back = date(D(0, 0, 0));
  readClassPart(*back, reinterpret_cast<char*>(packet), DATE_PACKET_SIZE);
  EXPECT_EQ(Show(back->date), Show(odd->date));
  drop(back);
  drop(odd);
  drop(d);
}

TEST_F(DateValueTest, WholePacketsReadBackThroughTheReader) {
  DateValue* d = date(D(3, 7, 2024, 12, 30, 5));
  // packet_from_value supplies the buffer, and the test frees it with delete[] at the end.
  char* out = nullptr;
  int size = packet_from_value(out, d);
  ASSERT_EQ(size, 1 + DATE_PACKET_SIZE);
  EXPECT_EQ(out[0], 0);  // no attribute list

  int used = -1;
  Value* back = value_from_packet(out, size, used, in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(used, size);
  EXPECT_EQ(back->type, 'd');
  EXPECT_EQ(back->refcount, 0);
  EXPECT_EQ(Show(dateOf(back)), Show(d->date));
  drop(hold(back));

  // The older format has no attribute flag.
  back = value_from_packet(out + 1, size - 1, used, in, PACKET_FORMAT_OLD);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(used, DATE_PACKET_SIZE);
  EXPECT_EQ(Show(dateOf(back)), Show(d->date));
  drop(hold(back));

  // Every shorter, non-empty prefix must be refused with null and one message, so a cut packet
  // never yields a half-filled date.
  for (int n = 1; n < size; ++n) {
    EXPECT_EQ(value_from_packet(out, n, used, in), nullptr) << "prefix " << n;
    EXPECT_EQ(output(), " Error> malformed value packet\n") << "prefix " << n;
  }
  delete[] out;
  drop(d);
}

TEST_F(DateValueTest, AttributeListGoesWithCopiesAndPackets) {
  // The attribute list has type c and its entry type i, so classes for both letters are registered
  // beside the date class.
  addClass("int", 'i');
  addClass("collection", 'c');
  DateValue* d = date(D(3, 7, 2024));
  StringValue* key = hold(new StringValue("attlist"));
  // Asking for attlist gives a list even though the date has none so far. It is the date's own
  // list, so what is inserted here is later found in copies and packets; the drop gives back only
  // the reference from At.
  Value* list = d->At(key, in);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->type, 'c');
  list->Insert(new IntValue(42), "answer", -1, false);
  drop(list);

  Value* copy = hold(d->makeCopy());
  ASSERT_NE(copy->attlist, nullptr);
  // The copy needs a list object of its own; sharing the pointer would let inserts into one date
  // appear in the other.
  EXPECT_NE(copy->attlist, d->attlist);
  Value* answer = copy->attlist->at("answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(intOf(answer), 42);
  releaseTemp(answer);

  char* out = nullptr;
  int size = packet_from_value(out, d);
  // The leading byte is 1 when an attribute list goes along, and 0 for the bare date in the test
  // above.
  EXPECT_EQ(out[0], 1);
  int used = -1;
  Value* back = value_from_packet(out, size, used, in);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(used, size);
  EXPECT_EQ(Show(dateOf(back)), Show(d->date));
  ASSERT_NE(back->attlist, nullptr);
  answer = back->attlist->at("answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(intOf(answer), 42);
  releaseTemp(answer);
  drop(hold(back));
  delete[] out;
  drop(copy);
  drop(key);
  drop(d);
}

TEST_F(DateValueTest, PoolsReuseBlocks) {
  // A released date's block is the next one handed out.
  Value* first = new DateValue(D(1, 1, 2000));
  first->release();
  Value* second = new DateValue(D(2, 1, 2000));
  // Only the addresses are compared, since first no longer points to a live value. The test relies
  // on no other date being made between the release and the next new.
  EXPECT_EQ(first, second);
  second->release();
  Value* fast1 = new (in) FastDateValue(in);
  fast1->release();
  Value* fast2 = new (in) FastDateValue(in);
  EXPECT_EQ(fast1, fast2);
  fast2->release();
}

}  // namespace
