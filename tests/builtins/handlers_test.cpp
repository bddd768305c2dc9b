// Handlers called directly where the sorted mark, the in-place rule, the
// masks of Comp or the refusal of a bad packet are the point.
#include <climits>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/stringvalues.h"
#include "arrays/tablevalues.h"
#include "builtins/kdfu.h"
#include "builtins/kdfu_arrays.h"
#include "builtins/kdfu_numeric.h"
#include "foundation/exceptions.h"
#include "objects/functionvalues.h"
#include "values/intvalues.h"
#include "values/realvalues.h"

namespace {

class Handlers : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({});
  }
  // Calls a handler with held arguments; the result held once.
  Value* call(BuildFunction handler, std::vector<Value*> args) {
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), shell->interpreter);
    if (r) r->incRef();
    for (Value* a : args) a->release();
    return r;
  }
  int integer(BuildFunction handler, std::vector<Value*> args) {
    Value* r = call(handler, args);
    EXPECT_NE(r, nullptr) << output();
    int v = r ? int32Of(r) : -999;
    releaseValue(r);
    return v;
  }
};

IarrayValue* ints(std::vector<int> const& v, int sortOrder = 0) {
  auto* a = new IarrayValue(v.data(), int(v.size()));
  a->sortOrder = sortOrder;
  return a;
}

TEST_F(Handlers, RanksReadTheSortedMark) {
  // The marks are trusted: the items are read at the rank's place.
  EXPECT_EQ(integer(fQuantile, {ints({9, 1, 5}, 1), new IntValue(1)}), 9);
  EXPECT_EQ(integer(fQuantile, {ints({9, 1, 5}, 2), new IntValue(1)}), 5);
  EXPECT_EQ(integer(fQuantile, {ints({9, 1, 5}), new IntValue(1)}), 1);
  EXPECT_EQ(integer(fMedian, {ints({4, 3, 2, 1}, 2)}), 2);
}

TEST_F(Handlers, IndexOfASortedArrayFindsTheFirstOfEqualItems) {
  EXPECT_EQ(integer(fIndex_N_, {ints({1, 2, 2, 2, 3}, 1), new IntValue(2)}), 2);
  EXPECT_EQ(integer(fIndex_N_, {ints({3, 2, 2, 1}, 2), new IntValue(2)}), 2);
  EXPECT_EQ(integer(fIndex_N_, {ints({5, 3, 5}), new IntValue(7)}), 0);
}

TEST_F(Handlers, MaxKeepsTheLowestIntegerBelowItsBound) {
  Value* r = call(fMax, {ints({INT_MIN, 10, 2}), new RealValue(5)});
  ASSERT_NE(r, nullptr);
  auto* a = static_cast<IarrayValue*>(r);
  EXPECT_EQ(a->item(0), INT_MIN);
  EXPECT_EQ(a->item(1), 5);
  EXPECT_EQ(a->item(2), 2);
  r->release();
  r = call(fMax, {ints({10}), new RealValue(3e9)});  // above 32 bits: nothing is above it
  ASSERT_EQ(r->type, 'I');
  EXPECT_EQ(static_cast<IarrayValue*>(r)->item(0), 10);
  r->release();
  r = call(fMax, {ints({10}), new RealValue(-3e9)});  // below 32 bits: every item is the exact bound
  ASSERT_EQ(r->type, 'Y');
  Value* item = r->at(1, shell->interpreter);
  EXPECT_EQ(int64Of(item), -3000000000LL);
  releaseValue(item);
  r->release();
}

TEST_F(Handlers, CompMarksBothArraysAndPairsEqualRunsOneToOne) {
  IarrayValue* a = ints({1, 2, 2, 4});
  IarrayValue* b = ints({2, 3, 4});
  a->incRef();
  b->incRef();
  Value* r = call(fComp, {a, b});
  ASSERT_NE(r, nullptr) << output();
  EXPECT_EQ(a->sortOrder, 1);
  EXPECT_EQ(b->sortOrder, 1);
  auto* c = static_cast<CollectionValue*>(r);
  struct Case {
    int item;
    std::vector<bool> bits;
  } const cases[] = {{1, {false, true, false, true}},
                     {2, {true, false, true}},
                     {3, {true, false, true, false}},
                     {4, {false, true, false}}};
  for (Case const& k : cases) {
    Value* v = c->at(k.item, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->flags & VF_ASSIGN_THROUGH);
    if (v->type == 'L') {  // without the selection class the mask stands for it
      auto* mask = static_cast<LarrayValue*>(v);
      ASSERT_EQ(mask->count(), int(k.bits.size()));
      for (size_t i = 0; i < k.bits.size(); ++i) EXPECT_EQ(mask->bitAt(int(i)), k.bits[i]) << k.item << "," << i;
    }
    v->release();
  }
  r->release();
  a->release();
  b->release();
}

TEST_F(Handlers, CompUnlinksColumnsFromTheirTable) {
  auto* t = new TableValue();
  t->incRef();
  t->addColumn(ints({1, 2}), "a", -1);
  t->addColumn(ints({2, 3}), "b", -1);
  Value* a = t->at("a");  // handed out linked
  Value* b = t->at("b");
  ASSERT_EQ(static_cast<BaseArrayValue*>(a)->OfTable(), t);
  Value* r = call(fComp, {a, b});
  ASSERT_NE(r, nullptr) << output();
  EXPECT_EQ(static_cast<BaseArrayValue*>(a)->OfTable(), nullptr);
  EXPECT_EQ(static_cast<BaseArrayValue*>(b)->OfTable(), nullptr);
  EXPECT_EQ(t->numRows(), 2);  // the table keeps its columns
  r->release();
  a->release();
  b->release();
  t->release();
}

TEST_F(Handlers, ShuffleWorksInPlaceOnlyOnTemporaries) {
  IarrayValue* held = ints({1, 2, 3, 4, 5, 6});
  held->incRef();  // a second holder: the argument must not change
  Value* r = call(fShuffle_N, {held});
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, held);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(held->item(k), k + 1);
  r->release();
  held->release();
  IarrayValue* temporary = ints({1, 2, 3});
  r = call(fShuffle_N, {temporary});
  EXPECT_EQ(r, temporary);
  r->release();
}

// The bytes of a hex text.
KivString fromHex(std::string const& hex) {
  std::string bytes;
  for (size_t k = 0; k + 1 < hex.size(); k += 2)
    bytes += char(std::stoi(hex.substr(k, 2), nullptr, 16));
  return KivString(bytes.data(), int(bytes.size()));
}

// Counts that promise more than the packet holds are refused before any
// arithmetic on them can overflow, and the session reads packets on.
TEST_F(Handlers, UnserializeRefusesCountsBeyondThePacket) {
  struct Case {
    char const* what;
    std::string hex;
  } cases[] = {
      // rows 0x6b9d1264 × columns 0x6500d133 × 8 passes 64 bits
      {"matrix", "004d00007664129d6b33d1006500"},
      // two k-means clusters of 2^31 - 1 entries each
      {"k-means tree",
       "0055000000040000007e0000000000000001000000866b6d65616e730500000005000000"
       "030000000000000004000000010000000200000002000000000000000000000001000000"
       "060000000e0000000100020000000000ffffff7f0000ffffff7f000000000000f83f0100"
       "0100000000001400000014000000000000000a0000003e0ad7a3703dee3f0100000080"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(call(fUnserialize, {new StringValue(fromHex(c.hex))}), nullptr) << c.what;
    EXPECT_EQ(output(), " Error> malformed value packet \n") << c.what;
  }
  EXPECT_EQ(integer(fUnserialize, {new StringValue(fromHex("006900000007000000"))}), 7);
}

// A value whose copies are counted while they live; memory runs out at the
// third copy.
class Scarce : public Value {
 public:
  static int alive;
  static int copies;
  Scarce() : Value('q', VF_DEFAULT) { ++alive; }
  ~Scarce() override { --alive; }
  Value* makeCopy() override {
    if (++copies == 3) throw EOutOfMemory();
    return new Scarce();
  }
};
int Scarce::alive = 0;
int Scarce::copies = 0;

// Memory running out while an array of copies fills lets go of what was
// made, so that the report of it finds memory again.
TEST_F(Handlers, FillingThatRunsOutOfMemoryLeavesNothingBehind) {
  Value* args[] = {(new Scarce())->incRef(), (new IntValue(10))->incRef()};
  EXPECT_THROW(fArray_vi(2, args, shell->interpreter), EOutOfMemory);
  EXPECT_EQ(Scarce::copies, 3);
  EXPECT_EQ(Scarce::alive, 1);  // the value copied, and no copy of it
  args[0]->release();
  args[1]->release();
}

}  // namespace
