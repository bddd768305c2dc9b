// Preference types and single choices.
#include <string>

#include "objects/preferences.h"
#include "registry_fixture.h"
#include "values/packets.h"

namespace {

using Preferences = RegistryTest;

std::string text(Value* v) { return v->asString(nullptr, nullptr).c_str(); }

bool isTrue(Value* r) { return r && r->type == 'l' && r == sharedLogical(true); }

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
  EXPECT_EQ(p->setValue(&d, in), 0);
  EXPECT_EQ(output(), " Error> index out of range [1:3]\n");
  EXPECT_EQ(text(p), ".c");
  IntValue two(2), four(4), ten(10);
  EXPECT_EQ(p->setValue(&two, in), 1);
  EXPECT_EQ(text(p), ".b");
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
  Value* b = p->At(&two, in);
  ASSERT_NE(b, nullptr);
  TestText bt("b");
  EXPECT_TRUE(isTrue(b->eq(&bt)));
  EXPECT_TRUE(isTrue(b->eq(&two)));
  PreferenceValue other("x|y", 1);
  EXPECT_TRUE(isTrue(b->eq(&other)));
  EXPECT_FALSE(isTrue(p->eq(&bt)));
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
  p->incRef();
  Value* q = p->lor(&d);
  EXPECT_NE(q, p);
  EXPECT_EQ(p->count(), 4);
  EXPECT_EQ(static_cast<PreferenceValue*>(q)->count(), 5);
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
  EXPECT_EQ(bytes.size(), 12u + 5 + 6 + 5);
  EXPECT_EQ(bytes.substr(12), std::string("none\0break\0quit\0", 16));
  PreferenceValue* q = new PreferenceValue("", 0);
  q->incRef();
  PacketReader r(bytes.data(), int(bytes.size()));
  EXPECT_TRUE(q->from_bin_packet(r));
  EXPECT_EQ(q->count(), 3);
  EXPECT_EQ(q->defaultIndex, 1);
  EXPECT_EQ(q->values[2], 3);
  // A count past the bytes is refused and changes nothing.
  bytes[8] = 9;
  PacketReader bad(bytes.data(), int(bytes.size()));
  EXPECT_FALSE(q->from_bin_packet(bad));
  EXPECT_EQ(q->count(), 3);
  q->release();
  p->release();
}

}  // namespace
