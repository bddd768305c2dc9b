/*
 * Checks typed nulls, pointer values and a collection by calling their methods directly, mostly by
 * watching reference counts and raw packet bytes. A typed null passes its wanted type on through
 * operations. A pointer adds a hold to its target, so the tests follow the target's count through
 * copying, retargeting and release. Releases must balance the holds taken, which is why the order
 * of the calls at the end of each test matters.
 */
#include <cstring>

#include "tests/values/value_fixture.h"

using NullValueTest = ValueTest;

TEST_F(NullValueTest, TypedNulls) {
  NULLValue* n = hold(new NULLValue('i'));
  addClass("null", '0');
  EXPECT_EQ(n->getType(0), 'i');
  // Only index 0 reports the wanted type; a further index gives 0.
  EXPECT_EQ(n->getType(1), 0);
  EXPECT_EQ(n->Type(0), "null");
  EXPECT_EQ(n->asString(nullptr, nullptr), "null");
  EXPECT_EQ(n->isNull(0), 1);
  // With no wanted type given, getType falls back to the null's own code '0'.
  NULLValue plain(0);
  EXPECT_EQ(plain.getType(0), '0');

  IntValue five(5);
  typedef Value* (Value::*Op)(Value*);
  Op ops[] = {&Value::add, &Value::sub, &Value::mul, &Value::div, &Value::match,
              &Value::nmatch, &Value::power, &Value::land};
  // With a null on the left, each of these operators yields another null that still wants 'i',
  // whatever the right operand holds. The result is the caller's to release.
  for (Op op : ops) {
    Value* r = (n->*op)(&five);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, '0');
    EXPECT_EQ(static_cast<NULLValue*>(r)->wanted, 'i');
    r->release();
  }
  Value* r = n->neg();
  EXPECT_EQ(static_cast<NULLValue*>(r)->wanted, 'i');
  r->release();
  // Logical or is the exception: the null gives way to the right operand. The result must be a
  // separate object, since five lives on the stack and r is released below.
  r = n->lor(&five);
  EXPECT_EQ(intOf(r), 5);
  EXPECT_NE(r, &five);
  r->release();
  EXPECT_TRUE(isTrue(n->nnot()));
  EXPECT_TRUE(isFalse(n->asLogicalValue(in)));
  EXPECT_TRUE(isTrue(n->eq(&plain)));
  EXPECT_TRUE(isFalse(n->eq(&five)));
  // The string form is again a null, now wanting 's', not a string holding the text "null".
  r = n->asStringValue(in);
  EXPECT_EQ(static_cast<NULLValue*>(r)->wanted, 's');
  r->release();
  r = n->makeCopy();
  EXPECT_EQ(static_cast<NULLValue*>(r)->wanted, 'i');
  r->release();
  n->print();
  EXPECT_EQ(output(), "null");

  // Two bytes of type code (0x30 is '0'), two of subtype, then four for the wanted type (0x69 is
  // 'i'), low byte first.
  char b[8];
  n->get_as_packet(b);
  unsigned char const want[] = {0x30, 0, 0, 0, 0x69, 0, 0, 0};
  EXPECT_EQ(memcmp(b, want, 8), 0);
  // plain started with no wanted type, so the 'i' seen afterwards can only come from the packet.
  EXPECT_EQ(readClassPart(plain, b, sizeof b), 8);
  EXPECT_EQ(plain.wanted, 'i');
  n->release();
}

TEST_F(NullValueTest, PointersHoldTheirTarget) {
  IntValue* target = hold(new IntValue(7));
  PointerValue* p = hold(new PointerValue(target));
  // One hold belongs to the test and one to the pointer.
  EXPECT_EQ(target->refcount, 2);
  EXPECT_EQ(p->frameDepth, -1);
  PointerValue* copy = hold(static_cast<PointerValue*>(p->makeCopy()));
  // Copying a pointer shares the target and adds a third hold; the target itself is not copied.
  EXPECT_EQ(target->refcount, 3);
  EXPECT_TRUE(isTrue(p->eq(copy)));

  IntValue* other = hold(new IntValue(8));
  // Retargeting the copy moves one hold: the old target drops from 3 to 2 and the new one rises
  // from 1 to 2. The first pointer is unaffected.
  EXPECT_EQ(copy->setValue(other, in), 1);
  EXPECT_EQ(target->refcount, 2);
  EXPECT_EQ(other->refcount, 2);
  EXPECT_TRUE(isFalse(p->eq(copy)));
  EXPECT_TRUE(p->ls(copy) != copy->ls(p));  // a total order of targets
  copy->release();
  EXPECT_EQ(other->refcount, 1);

  NULLValue null(0);
  EXPECT_TRUE(isFalse(p->eq(&null)));
  PointerValue* toNull = hold(new PointerValue(hold(new NULLValue(0))));
  toNull->target->release();  // the pointer keeps it alive
  // A pointer compares equal to a null when its target is a null.
  EXPECT_TRUE(isTrue(toNull->eq(&null)));
  toNull->release();

  // Assignment through the pointer changes the target.
  IntValue two(2);
  // The sum 7 + 2 lands in the target, and the call returns the target, not the pointer.
  EXPECT_EQ(p->addAssign(&two, in), target);
  EXPECT_EQ(target->value, 9);
  EXPECT_EQ(p->resolve_pointer(in), target);
  p->release();
  EXPECT_EQ(target->refcount, 1);
  target->release();
  other->release();
}

TEST_F(NullValueTest, OwningPointerReleasesItsTarget) {
  IntValue* target = hold(new IntValue(1));  // held only by the pointer
  PointerValue* p = hold(new PointerValue(target));
  // The flag hands the test's own hold to the pointer, so this test must not release target
  // itself.
  p->flags |= VF_OWNS_TARGET;
  EXPECT_EQ(target->refcount, 2);
  // Retargeting an owning pointer lets go of both holds on the old target.
  IntValue* other = hold(new IntValue(2));
  p->setValue(other, in);
  // The flag goes with the old target. The new one carries just the pointer's ordinary hold, so
  // releasing the pointer takes it from 2 to 1.
  EXPECT_EQ(p->flags & VF_OWNS_TARGET, 0u);
  p->release();
  EXPECT_EQ(other->refcount, 1);
  other->release();
}

namespace {

// Supplies a fixed name, so the error message and the pointer's text can be matched exactly.
struct LocalProbe : Value {
  LocalProbe() : Value('%', VF_DEFAULT) {}
  KivString obj_name(bool) override { return KivString("x"); }
};

}  // namespace

TEST_F(NullValueTest, PointerToAnEndedLocal) {
  KivStack<Value*> locals(10);
  Interpreter local(shell, &locals);
  LocalProbe* var = hold(new LocalProbe());
  PointerValue* p = hold(new PointerValue(var));
  // The stack count is set by hand in place of real function calls. Depth 3 resolves while the
  // count is 3 and fails once it falls to 1.
  locals.count = 3;
  p->frameDepth = 3;
  EXPECT_EQ(p->resolve_pointer(&local), var);
  locals.count = 1;  // the function returned
  EXPECT_EQ(p->resolve_pointer(&local), nullptr);
  EXPECT_EQ(output(), " Error> resolving pointer to the local variable 'x' outside function\n");
  // The text form still names the target after resolving has failed.
  EXPECT_EQ(p->asString(nullptr, nullptr), "pointer(x)");
  p->release();
  var->release();
}

TEST_F(NullValueTest, PointerPacketCarriesTheTarget) {
  IntValue* target = hold(new IntValue(5));
  PointerValue* p = hold(new PointerValue(target));
  // Four header bytes, the byte that precedes a nested value, and the 8-byte packet of the
  // integer.
  EXPECT_EQ(p->get_packet_size(), 4 + 1 + 8);
  char b[13];
  p->get_as_packet(b);
  unsigned char const want[] = {0x50, 0, 0, 0, 0, 0x69, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(memcmp(b, want, 13), 0);
  p->release();
  target->release();
}

TEST_F(NullValueTest, NullCollectionHandsOutHeldItems) {
  TNULLCollection list(4, 0);
  IntValue* item = hold(new IntValue(3));
  list.Insert(item);
  Value* got = list.at(0);
  EXPECT_EQ(got, item);
  // The test's hold plus the one handed out by at(), which the caller has to release.
  EXPECT_EQ(item->refcount, 2);
  got->release();
  EXPECT_EQ(list.at(1), nullptr);  // index equal to the count
  EXPECT_EQ(list.at(-1), nullptr);
  list.DeleteAll();
  item->release();
}
