/*
 * Exercises logical values, rows of at most 32 yes/no positions kept as a bit word and a count.
 * The first position written is the highest counted bit, so "1011" is the word 11 with count 4,
 * and indexes start at 1. Masks are built from text and mostly checked by writing them back, which
 * shows count and bits together. Single yes and no answers can be shared values, so the tests also
 * watch reference counts.
 */
#include <cstring>

#include "objects/miscobjects.h"
#include "tests/values/value_fixture.h"

using LogicalValueTest = ValueTest;

namespace {

// The text sets the width as well as the bits: "101" and "0101" both give the word 5, but with
// three and four positions. The caller holds and releases the new value.
LogicalValue* mask(char const* text) { return new LogicalValue(KivString(text)); }

}  // namespace

// Only lowercase yes and no are words; "YES" is read letter by letter as three set positions. One
// position is written as a word, other counts as digits with an L. Positions past 32 are dropped
// from the end: the long row loses its final 1, and its first lands in the top bit, giving
// INT32_MIN.
TEST_F(LogicalValueTest, ReadingAndWritingText) {
  struct Case {
    char const* text;
    int count;
    int32_t bits;
    char const* written;
  } cases[] = {
      {"yes", 1, 1, "yes"},
      {"no", 1, 0, "no"},
      {"YES", 3, 7, "111L"},
      {"1011L", 4, 11, "1011L"},
      {"1011", 4, 11, "1011L"},
      {"1L", 1, 1, "yes"},
      {"0L", 1, 0, "no"},
      {"", 0, 0, "L"},
      {"L", 0, 0, "L"},
      {"0101", 4, 5, "0101L"},
      {"1000000000000000000000000000000000000001", 32, INT32_MIN, "10000000000000000000000000000000L"},
  };
  for (auto const& c : cases) {
    LogicalValue v{KivString(c.text)};
    EXPECT_EQ(v.count, c.count) << c.text;
    EXPECT_EQ(v.value, c.bits) << c.text;
    EXPECT_EQ(v.asString(nullptr, nullptr), c.written) << c.text;
  }
  LogicalValue v(0, 0);
  // Replaces the count along with the bits: 110 is the word 6 over three positions.
  v.update(KivString("110"));
  EXPECT_EQ(v.count, 3);
  EXPECT_EQ(v.value, 6);
  EXPECT_EQ(v.objInfo(), "(3 bits)");
}

TEST_F(LogicalValueTest, SharedValues) {
  ASSERT_NE(TrueLogicalValue, nullptr);
  EXPECT_EQ(TrueLogicalValue->flags, 8u);
  // One reference is the resting count. A test that is handed the shared value must give its
  // reference back, and the range test checks for this same 1.
  EXPECT_EQ(TrueLogicalValue->refcount, 1);
  EXPECT_EQ(TrueLogicalValue->count, 1);
  EXPECT_EQ(TrueLogicalValue->value, 1);
  EXPECT_EQ(FalseLogicalValue->value, 0);
  EXPECT_EQ(LogicalValues[1], TrueLogicalValue);
  // KivInit twice keeps the same values.
  LogicalValue* t = TrueLogicalValue;
  KivInit();
  EXPECT_EQ(TrueLogicalValue, t);
}

TEST_F(LogicalValueTest, EqualityNeedsEqualCounts) {
  LogicalValue* a = hold(mask("101"));
  LogicalValue* b = hold(mask("0101"));
  LogicalValue* c = hold(mask("101"));
  // Both words are 5; only the counts, three and four, tell them apart.
  EXPECT_TRUE(isFalse(a->eq(b)));
  EXPECT_TRUE(isTrue(a->eq(c)));
  IntValue one(1);
  // Unrelated types compare by weight: logical (4) against integer (2).
  EXPECT_TRUE(isFalse(a->eq(&one)));
  // An integer on the left may give no answer, so a null from ls falls back to asking the same
  // question from the logical side.
  EXPECT_TRUE(isTrue(one.ls(a) ? one.ls(a) : a->gt(&one)));
  EXPECT_TRUE(isTrue(a->gt(&one)));
  a->release();
  b->release();
  c->release();
}

TEST_F(LogicalValueTest, Positions) {
  LogicalValue* v = hold(mask("100"));
  EXPECT_TRUE(isTrue(v->at(1, in)));
  EXPECT_TRUE(isFalse(v->at(3, in)));
  // Outside 1 to 3 the plain position form returns null silently; the index form below prints the
  // error as well.
  EXPECT_EQ(v->at(4, in), nullptr);
  EXPECT_EQ(v->at(0, in), nullptr);
  EXPECT_EQ(v->size(0, -1), 3);

  IntValue one(1), four(4);
  Value* r = v->At(&one, in);
  EXPECT_TRUE(isTrue(r));
  // The shared yes value comes back with a reference added for the caller, 1 + 1 = 2, which the
  // release returns.
  EXPECT_EQ(r->refcount, 2);
  r->release();
  EXPECT_EQ(v->At(&four, in), nullptr);
  EXPECT_EQ(output(), " Error> index 4 out of range [1:3]\n");

  EXPECT_EQ(v->setIndValue(&one, FalseLogicalValue, in), 1);
  // Returns 0 and changes nothing when out of range. The two successful writes turn 100 into 000
  // and then 001.
  EXPECT_EQ(v->setIndValue(&four, TrueLogicalValue, in), 0);
  EXPECT_EQ(output(), " Error> index 4 out of range [1:3]\n");
  IntValue three(3);
  EXPECT_EQ(v->setIndValue(&three, TrueLogicalValue, in), 1);
  EXPECT_EQ(v->asString(nullptr, nullptr), "001L");
  v->release();
}

// Both ends are included and clipped to the mask. On 10110, 0 to 2 becomes 1 to 2 and gives 10,
// and 4 to 9 becomes 4 to 5 and gives 10. A range that runs backwards has no value.
TEST_F(LogicalValueTest, RangeIndex) {
  LogicalValue* v = hold(mask("10110"));
  struct Case {
    int32_t from, to;
    char const* want;  // null: no value
  } cases[] = {{2, 4, "011L"}, {0, 2, "10L"}, {4, 9, "10L"}, {3, 3, "yes"}, {4, 2, nullptr}};
  for (auto const& c : cases) {
    RangeValue* range = hold(new RangeValue(c.from, c.to));
    Value* r = v->At(range, in);
    if (!c.want) {
      EXPECT_EQ(r, nullptr);
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->asString(nullptr, nullptr), c.want);
      r->release();  // each element carries one reference for the caller
    }
    range->release();
  }
  // Any reference to the shared yes value taken in the loop must have been given back by now.
  EXPECT_EQ(TrueLogicalValue->refcount, 1);
  v->release();
}

// Append puts the right mask behind the left, so 10 and 1 make 101. Negation flips only the
// counted positions, not the whole 32-bit word.
TEST_F(LogicalValueTest, MaskOperations) {
  struct Case {
    char const* a;
    char const* op;
    char const* b;
    // Match asks whether the positions set on the right are also set on the left: 1011 & 0111 is
    // 0011, not 0111, so the answer is no. For integers it is the left operand that has to be
    // covered.
    char const* want;
  } cases[] = {
      {"10", "append", "1", "101L"},
      {"101", "bit_nnot", "", "010L"},
      {"1", "bit_nnot", "", "no"},
      {"1100", "bit_and", "1010", "1000L"},
      {"1100", "bit_or", "1010", "1110L"},
      {"1100", "land", "1010", "1000L"},
      {"1", "land", "0", "no"},
      {"1", "lor", "0", "yes"},
      {"1011", "match", "0011", "yes"},
      {"1011", "match", "0111", "no"},
      {"1011", "nmatch", "0111", "yes"},
  };
  for (auto const& c : cases) {
    LogicalValue* a = hold(mask(c.a));
    LogicalValue* b = hold(mask(c.b));
    // Stays null when op names none of the branches, so a misspelled row stops at the ASSERT
    // below.
    Value* r = nullptr;
    std::string op = c.op;
    if (op == "append") r = a->append(b);
    else if (op == "bit_nnot") r = a->bit_nnot();
    else if (op == "bit_and") r = a->bit_and(b);
    else if (op == "bit_or") r = a->bit_or(b);
    else if (op == "land") r = a->land(b);
    else if (op == "lor") r = a->lor(b);
    else if (op == "match") r = a->match(b);
    else if (op == "nmatch") r = a->nmatch(b);
    ASSERT_NE(r, nullptr) << c.a << " " << c.op << " " << c.b;
    EXPECT_EQ(r->asString(nullptr, nullptr), c.want) << c.a << " " << c.op << " " << c.b;
    drop(r);
    a->release();
    b->release();
  }
}

// A single-position operand is left as it was and the result is a separate value; a wider mask is
// changed in place and returned itself.
TEST_F(LogicalValueTest, InPlaceOperations) {
  LogicalValue* one = hold(mask("1"));
  Value* r = one->andAssign(FalseLogicalValue, in);
  EXPECT_TRUE(isFalse(r));
  EXPECT_EQ(one->value, 1);  // unchanged
  LogicalValue* wide = hold(mask("1100"));
  LogicalValue* other = hold(mask("1010"));
  EXPECT_EQ(wide->orAssign(other, in), wide);
  EXPECT_EQ(wide->asString(nullptr, nullptr), "1110L");
  EXPECT_EQ(wide->appendAssign(one, true, in), wide);
  EXPECT_EQ(wide->asString(nullptr, nullptr), "11101L");
  // Appending to a single position also gives a new value, 1 followed by 1010, which needs its own
  // release.
  Value* longer = one->appendAssign(other, true, in);
  EXPECT_EQ(longer->asString(nullptr, nullptr), "11010L");
  longer->release();
  IntValue two(2);
  EXPECT_EQ(wide->addAssign(&two, in), nullptr);
  EXPECT_EQ(wide->inc(in), nullptr);
  one->release();
  wide->release();
  other->release();
}

// Counts the positions equal to the argument: 1011 has three set and one clear. A null argument
// counts all four.
TEST_F(LogicalValueTest, CountingPositions) {
  LogicalValue* v = hold(mask("1011"));
  IntValue one(1), zero(0);
  Value* r = v->nof(&one);
  EXPECT_EQ(intOf(r), 3);
  r->release();
  r = v->nof(&zero);
  EXPECT_EQ(intOf(r), 1);
  r->release();
  r = v->nof(nullptr);
  EXPECT_EQ(intOf(r), 4);
  r->release();
  v->release();
}

TEST_F(LogicalValueTest, Conversions) {
  LogicalValue* v = hold(mask("110"));
  Value* r = v->asIntValue(in);
  EXPECT_EQ(intOf(r), 6);
  r->release();
  r = v->asLogicalValue(in);
  // Converting a wide mask to logical gives a separate value with the same positions, not the mask
  // itself.
  EXPECT_NE(r, v);
  EXPECT_EQ(r->asString(nullptr, nullptr), "110L");
  r->release();
  EXPECT_TRUE(isTrue(TrueLogicalValue->asLogicalValue(in)));
  IntValue five(5);
  EXPECT_TRUE(isTrue(TrueLogicalValue->land(&five)));
  r = TrueLogicalValue->add(&five);  // adds as the integer 1
  EXPECT_EQ(intOf(r), 6);
  r->release();
  // Only a single position acts as a number in arithmetic; a mask of three gives no result.
  EXPECT_EQ(v->mul(&five), nullptr);
  EXPECT_STREQ(v->getTypePrefix(), "#>l");
  v->release();
}

TEST_F(LogicalValueTest, Packet) {
  LogicalValue* v = hold(mask("1011"));
  char b[10];
  EXPECT_EQ(v->get_packet_size(), 10);
  v->get_as_packet(b);
  unsigned char const want[] = {0x6c, 0, 0, 0, 4, 0, 11, 0, 0, 0};
  EXPECT_EQ(memcmp(b, want, 10), 0);
  // Starts out different from 1011, so the text below shows that both count and bits came from the
  // packet.
  LogicalValue back(0, 1);
  EXPECT_EQ(readClassPart(back, b, sizeof b), 10);
  EXPECT_EQ(back.asString(nullptr, nullptr), "1011L");
  v->release();
}

// The left operand alone would decide yes lor anything, yet the answer is null: a right operand
// without a logical form is not skipped.
TEST_F(LogicalValueTest, OperandsWithoutALogicalFormGiveNoAnswer) {
  Value* untyped = hold(new Value(VF_DEFAULT));
  LogicalValue* wide = hold(mask("101"));
  EXPECT_EQ(TrueLogicalValue->lor(untyped), nullptr);
  EXPECT_EQ(TrueLogicalValue->land(untyped), nullptr);
  EXPECT_EQ(wide->lor(untyped), nullptr);
  IntValue one(1);
  EXPECT_EQ(one.lor(untyped), nullptr);
  EXPECT_EQ(one.land(untyped), nullptr);
  RealValue half(0.5);
  // A real has no lor of its own: its logical form answers.
  EXPECT_TRUE(isTrue(TrueLogicalValue->lor(&half)));
  EXPECT_TRUE(isTrue(wide->lor(&half)));
  untyped->release();
  wide->release();
}
