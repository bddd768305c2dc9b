// Preference types and single choices.
#include <string>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "objects/preferences.h"
#include "registry_fixture.h"
#include "values/packets.h"

namespace {

using Preferences = RegistryTest;

// The std::string copies the characters before the temporary returned by asString is destroyed.
std::string text(Value* v) { return v->asString(nullptr, nullptr).c_str(); }

// Demands the shared true object itself. A null result counts as not true, so
// EXPECT_FALSE(isTrue(...)) accepts both "false" and "no answer"; where the difference matters the
// tests compare with nullptr.
bool isTrue(Value* r) { return r && r->type == 'l' && r == sharedLogical(true); }

// The constructor's index counts from 0, so 1 selects "b", and an index outside the choices falls
// back to the first one. Integers given to setValue are matched differently, as the second half
// shows.
TEST_F(Preferences, DefaultsAndAssignment) {
  struct Case {
    int index;
    char const* expected;
  } cases[] = {{1, ".b"}, {5, ".a"}, {-1, ".a"}};
  for (Case const& c : cases) {
    PreferenceValue p("a|b|c", c.index);
    EXPECT_EQ(p.count(), 3);
    EXPECT_EQ(text(&p), c.expected);
  }
  PreferenceValue* p = new PreferenceValue("a|b|c", 1);
  p->incRef();
  TestText c("c"), d("d");
  EXPECT_EQ(p->setValue(&c, in), 1);
  EXPECT_EQ(text(p), ".c");
  // A text that is no choice is refused with 0, and the earlier selection ".c" survives.
  EXPECT_EQ(p->setValue(&d, in), 0);
  // output() also empties the captured text, so the later check sees only the second message.
  EXPECT_EQ(output(), " Error> index out of range [1:3]\n");
  EXPECT_EQ(text(p), ".c");
  IntValue two(2), four(4), ten(10);
  EXPECT_EQ(p->setValue(&two, in), 1);
  EXPECT_EQ(text(p), ".b");
  // The new choice stands fourth but carries the value 10. Integers are looked up by that value,
  // so 10 selects "d" while 4 is refused.
  p->addChoice("d", 10);
  EXPECT_EQ(p->setValue(&ten, in), 1);
  EXPECT_EQ(text(p), ".d");
  EXPECT_EQ(p->setValue(&four, in), 0);
  EXPECT_EQ(output(), " Error> index out of range [1:4]\n");
  p->release();
}

TEST_F(Preferences, ChoicesCompareByTextPositionOrIndex) {
  PreferenceValue* p = new PreferenceValue("a|b|c", 0);
  p->incRef();
  IntValue two(2), zero(0);
  // At counts from 1, so 2 yields the choice "b". The result carries a reference that the test
  // must release.
  Value* b = p->At(&two, in);
  ASSERT_NE(b, nullptr);
  TestText bt("b");
  EXPECT_TRUE(isTrue(b->eq(&bt)));
  EXPECT_TRUE(isTrue(b->eq(&two)));
  // The texts of this type are x and y, yet it equals "b": between two preferences the selected
  // index decides, and both stand at index 1.
  PreferenceValue other("x|y", 1);
  EXPECT_TRUE(isTrue(b->eq(&other)));
  EXPECT_FALSE(isTrue(p->eq(&bt)));
  // A value that cannot be compared gives null, not false.
  EXPECT_EQ(b->eq(in->voidValue), nullptr);
  b->release();
  EXPECT_EQ(p->At(&zero, in), nullptr);
  EXPECT_EQ(output(), " Error> index 0 out of range [1:3]\n");
  p->release();
}

TEST_F(Preferences, AddingAChoiceToASharedTypeCopiesIt) {
  PreferenceValue* p = new PreferenceValue("a|b|c", 0);
  p->incRef();
  TestText d("d");
  EXPECT_EQ(p->lor(&d), p);  // held once: changed in place
  EXPECT_EQ(p->count(), 4);
  // The second reference makes the type shared. From here lor must leave p at four choices and
  // return a copy with five. The text "d" is already present and is appended again, so duplicates
  // are not merged.
  p->incRef();
  Value* q = p->lor(&d);
  EXPECT_NE(q, p);
  EXPECT_EQ(p->count(), 4);
  EXPECT_EQ(static_cast<PreferenceValue*>(q)->count(), 5);
  // No reference was taken on the copy, so it is deleted directly, while p is released once for
  // each incRef.
  delete q;
  p->release();
  p->release();
}

TEST_F(Preferences, PacketRoundTripRenumbersValues) {
  PreferenceValue* p = new PreferenceValue("none|break", 1);
  p->incRef();
  p->addChoice("quit", 42);
  std::string bytes(size_t(p->get_packet_size()), '\0');
  p->get_as_packet(&bytes[0]);
  // A 12-byte header, then each text with its terminating zero: 5 for "none", 6 for "break", 5 for
  // "quit", 28 in all.
  EXPECT_EQ(bytes.size(), 12u + 5 + 6 + 5);
  // The length 16 is given explicitly because the literal contains zero bytes, at which the plain
  // constructor would stop.
  EXPECT_EQ(bytes.substr(12), std::string("none\0break\0quit\0", 16));
  PreferenceValue* q = new PreferenceValue("", 0);
  q->incRef();
  PacketReader r(bytes.data(), int(bytes.size()));
  EXPECT_TRUE(q->from_bin_packet(r));
  EXPECT_EQ(q->count(), 3);
  EXPECT_EQ(q->defaultIndex, 1);
  // "quit" went in with the value 42 and comes out with 3, its position: the values themselves do
  // not travel.
  EXPECT_EQ(q->values[2], 3);
  // A count past the bytes is refused and changes nothing.
  bytes[8] = 9;
  // The first reader has moved past the packet, so the changed bytes need a new one. Byte 8
  // belongs to the count, which now claims nine texts where only three follow.
  PacketReader bad(bytes.data(), int(bytes.size()));
  EXPECT_FALSE(q->from_bin_packet(bad));
  EXPECT_EQ(q->count(), 3);
  q->release();
  p->release();
}

// The texts of a set's choices, joined: "ac" for a and c.
std::string chosen(Value* set) {
  // The array is created for the caller and deleted outright below, while each item fetched with
  // at brings a reference to release. Positions run from 1 to the size inclusive.
  Value* names = set->asSarrayValue(nullptr);
  std::string joined;
  for (int k = 1; k <= names->size(0, -1); ++k) {
    Value* item = names->at(k, nullptr);
    joined += text(item);
    item->release();
  }
  delete names;
  return joined;
}

TEST_F(Preferences, ChoiceSetsFromIntegerArraysLogicalArraysAndMasks) {
  PreferenceValue* p = new PreferenceValue("a|b|c", 0);
  p->incRef();
  int ac[] = {1, 3}, outside[] = {2, 4}, zero[] = {0};
  IarrayValue positions(ac, 2);
  // The digits read from the left: "011" picks the second and third choice. In the longer array
  // the fourth and fifth digits have no choice to pick and are dropped, leaving "a".
  LarrayValue bits(KivString("011"), 1);
  LarrayValue longer(KivString("10011"), 1);
  LogicalValue mask(5, 3);      // bits 0 and 2
  LogicalValue high(0x1f, 5);   // bits beyond the three choices are ignored
  struct Case {
    Value* index;
    char const* expected;
  } cases[] = {{&positions, "ac"}, {&bits, "bc"}, {&longer, "a"},
               {&mask, "ac"}, {&high, "abc"}};
  for (Case const& c : cases) {
    Value* set = p->At(c.index, in);
    ASSERT_NE(set, nullptr) << c.expected;
    EXPECT_EQ(set->type, 'p');
    // The size is the number of choices in the type, whatever number is chosen: "bc" and "abc"
    // both give 3.
    EXPECT_EQ(set->size(0, -1), 3);
    EXPECT_EQ(set->getType(0), 'p');
    EXPECT_EQ(set->getType(1), 'l');
    EXPECT_EQ(chosen(set), c.expected);
    set->release();
  }
  // Unlike surplus bits, an integer position outside the choices refuses the whole set. In {2, 4}
  // the 2 is valid, but the result is null and the message names the 4.
  struct Refused {
    int* items;
    int n;
    char const* message;
  } refused[] = {{outside, 2, " Error> index 4 out of range [1:3]\n"},
                 {zero, 1, " Error> index 0 out of range [1:3]\n"}};
  for (Refused const& r : refused) {
    IarrayValue a(r.items, r.n);
    EXPECT_EQ(p->At(&a, in), nullptr);
    EXPECT_EQ(output(), r.message);
  }
  p->release();
}

TEST_F(Preferences, ChoiceSetsCompareByTheirChoices) {
  PreferenceValue* p = new PreferenceValue("a|b|c", 0);
  p->incRef();
  // {1, 3} and {3, 1} mark the same choices, so the sets built from them must be equal: the order
  // of the positions is lost.
  int ac[] = {1, 3}, ca[] = {3, 1}, b[] = {2};
  IarrayValue first(ac, 2), second(ca, 2), third(b, 1);
  Value* x = p->At(&first, in);
  Value* y = p->At(&second, in);
  Value* z = p->At(&third, in);
  EXPECT_TRUE(isTrue(x->eq(y)));
  EXPECT_FALSE(isTrue(x->eq(z)));
  EXPECT_EQ(x->eq(in->voidValue), nullptr);
  EXPECT_EQ(x->setValue(z, in), 0);  // refused silently
  EXPECT_EQ(output(), "");
  EXPECT_EQ(x->nnot(), nullptr);
  EXPECT_EQ(x->objInfo(), "(3 elements of 3 bits each)");
  // The refused assignment and negation above must have left the set as it was.
  EXPECT_EQ(chosen(x), "ac");
  x->release();
  y->release();
  z->release();
  p->release();
}

TEST_F(Preferences, UnionAndIntersectionCopyASharedSet) {
  PreferenceValue* p = new PreferenceValue("a|b|c", 0);
  p->incRef();
  int b[] = {2};
  IarrayValue onlyB(b, 1);
  Value* set = p->At(&onlyB, in);
  // Marks a and b. Intersected with the set, which holds b and c by then, it leaves "b".
  LarrayValue ab(KivString("110"), 1);
  LogicalValue c(4, 3);  // bit 2
  // Held once: changed in place.
  EXPECT_EQ(set->lor(&c), set);
  EXPECT_EQ(chosen(set), "bc");
  // With a second holder the next operation must work on a copy, and the original still reads "bc"
  // afterwards. This reference is why the set is released twice at the end.
  set->incRef();
  Value* both = set->land(&ab);
  ASSERT_NE(both, nullptr);
  EXPECT_NE(both, set);
  EXPECT_EQ(chosen(both), "b");
  EXPECT_EQ(chosen(set), "bc");
  delete both;
  // Another choice set, a wrong-shaped array or an integer give no result.
  LarrayValue shorter(KivString("11"), 1);
  IntValue one(1);
  // All three operands are refused with null: a set is not accepted as its own operand, "11" has
  // two digits for three choices, and a plain integer carries no mask.
  EXPECT_EQ(set->lor(set), nullptr);
  EXPECT_EQ(set->land(&shorter), nullptr);
  EXPECT_EQ(set->lor(&one), nullptr);
  set->release();
  set->release();
  p->release();
}

TEST_F(Preferences, PacketsOfChoicesAndChoiceSets) {
  PreferenceValue* p = new PreferenceValue("none|break|exit", 0);
  p->incRef();
  IntValue three(3);
  Value* one = p->At(&three, in);
  // A single choice is sent as its whole type, texts included, which is why both packets have the
  // same size.
  ASSERT_EQ(one->get_packet_size(), p->get_packet_size());
  std::string bytes(size_t(one->get_packet_size()), '\0');
  one->get_as_packet(&bytes[0]);
  PreferenceValue* q = new PreferenceValue("", 0);
  q->incRef();
  PacketReader r(bytes.data(), int(bytes.size()));
  ASSERT_TRUE(q->from_bin_packet(r));
  EXPECT_EQ(q->count(), 3);
  // Position 3 counted from 1 arrives as index 2 counted from 0.
  EXPECT_EQ(q->defaultIndex, 2);  // the chosen index travels as the default
  int both[] = {1, 3};
  IarrayValue positions(both, 2);
  Value* set = p->At(&positions, in);
  std::string setBytes(size_t(set->get_packet_size()), '\0');
  set->get_as_packet(&setBytes[0]);
  // A set is sent as a logical array without the texts of its type, so a plain LarrayValue can
  // read it back: positions 1 and 3 become the bits 1, 0, 1.
  EXPECT_EQ(setBytes[0], 'L');
  LarrayValue* back = new LarrayValue((short)1);
  back->incRef();
  PacketReader lr(setBytes.data(), int(setBytes.size()));
  ASSERT_TRUE(back->from_bin_packet(lr));
  EXPECT_EQ(back->count(), 3);
  EXPECT_TRUE(back->bitAt(0));
  EXPECT_FALSE(back->bitAt(1));
  EXPECT_TRUE(back->bitAt(2));
  back->release();
  set->release();
  q->release();
  one->release();
  p->release();
}

}  // namespace
