#include "tests/arrays/typed_fixture.h"
#include "values/packets.h"

namespace {

using T = std::vector<std::string>;

class SarrayTest : public TypedArrayTest {};

TEST_F(SarrayTest, ConcatenationTable) {
  SarrayValue* abc = hold(sarray({"a", "b", "c"}));
  SarrayValue* xy = hold(sarray({"x", nullptr}));
  Value* r = abc->add(xy);
  EXPECT_EQ(textsOf(r), (T{"ax", "<null>", "c"}));
  r->release();
  SarrayValue* a = hold(sarray({"a"}));
  IarrayValue* nums = hold(iarray({1, 2}));
  r = a->add(nums);
  EXPECT_EQ(textsOf(r), (T{"a1", "2"}));
  r->release();
  for (Value* v : {(Value*)abc, (Value*)xy, (Value*)a, (Value*)nums}) v->release();
}

TEST_F(SarrayTest, InsertDeleteKeepNullMarks) {
  SarrayValue* a = hold(sarray({"p", nullptr}));
  SarrayValue* b = hold(sarray({nullptr, "q"}));
  EXPECT_EQ(a->Insert(b, "", 0, false), 1);
  EXPECT_EQ(textsOf(a), (T{"<null>", "q", "p", "<null>"}));
  EXPECT_EQ(a->Delete(0, 2, 0), 1);
  EXPECT_EQ(textsOf(a), (T{"p", "<null>"}));
  Value* seven = hold(new IntValue(7));
  EXPECT_EQ(a->set_at(5, seven), 0);  // only a string grows the array
  EXPECT_EQ(output(), " Error> index 5 out of range [1:2]\n");
  IarrayValue* nums = hold(iarray({1}));
  EXPECT_EQ(a->Insert(nums, "", 0, false), 0);  // another kind of array
  nums->release();
  seven->release();
  a->release();
  b->release();
}

TEST_F(SarrayTest, PacketsMarkNullsByLength) {
  SarrayValue* a = hold(sarray({"ab", nullptr, ""}));
  std::string bytes = packetOf(a);
  ASSERT_EQ(bytes.size(), 9u + 6 + 4 + 4);
  EXPECT_EQ(bytes.substr(0, 9), std::string("S\0\0\0\0\3\0\0\0", 9));
  EXPECT_EQ(bytes.substr(9), std::string("\2\0\0\0ab\xff\xff\xff\xff\0\0\0\0", 14));
  SarrayValue* b = hold(sarray({}));
  PacketReader r(bytes.data(), (int)bytes.size());
  ASSERT_TRUE(b->from_bin_packet(r));
  EXPECT_EQ(textsOf(b), (T{"ab", "<null>", ""}));
  std::string cut = bytes.substr(0, 14);
  PacketReader rc(cut.data(), (int)cut.size());
  EXPECT_FALSE(b->from_bin_packet(rc));
  output();
  a->release();
  b->release();
}

TEST_F(SarrayTest, TextFormsAndConversions) {
  SarrayValue* a = hold(sarray({"a\"b", nullptr}));
  EXPECT_EQ(written(a, "s", nullptr, nullptr, false, RW_KIV), "{\"a\\\"b\",null}");
  EXPECT_EQ(written(a, "s", nullptr, nullptr, false, RW_TEXT), "a\"b\nnull\n");
  SarrayValue* bits = hold(sarray({"0101", "0011"}));
  Value* l = bits->asLarrayValue(nullptr);
  EXPECT_EQ(l->size(0, 0), 2);
  EXPECT_EQ(l->size(1, 0), 4);
  l->release();
  SarrayValue* one = hold(sarray({"0101"}));
  l = one->asLarrayValue(nullptr);
  EXPECT_EQ(bitsOf(l), "0101");
  l->release();
  SarrayValue* nums = hold(sarray({"12", "x"}));
  Value* i = nums->asIarrayValue(nullptr);
  EXPECT_EQ(itemsOf(i), (std::vector<OptInt>{12, NUL}));
  i->release();
  for (Value* v : {(Value*)a, (Value*)bits, (Value*)one, (Value*)nums}) v->release();
}

}  // namespace
