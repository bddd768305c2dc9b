// Aggregation by key called directly: the caller's arrays and tables stay as
// they are, temporaries are worked on in place, rows come in the designed
// order.
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "builtins/kdfu_tables.h"
#include "objects/functionvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Calls the grouping handlers directly and compares their result tables as text. call holds the
// arguments around each handler call and returns a held result, which the test releases. rows
// turns a table into one line, so a single comparison covers column names, row order and values.
// The inputs that a test holds itself are read again afterwards to show that they kept their
// order.
class Aggregate : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({});
  }
  Value* call(BuildFunction handler, std::vector<Value*> args) {
    // A fresh argument has this one hold during the call, while one the test also holds has more;
    // that tells temporaries from the caller's values.
    for (Value* a : args) a->incRef();
    Value* r = handler(int(args.size()), args.data(), shell->interpreter);
    // The result is held before the arguments are released, since a handler may return one of
    // them.
    if (r) r->incRef();
    for (Value* a : args) a->release();
    return r;
  }
  // Each column as name[items].
  static std::string rows(Value* v) {
    TableValue* t = asTable(v);
    if (!t) return "(no table)";
    std::string out;
    for (int c = 1; c <= t->numCols(); ++c) {
      auto* a = static_cast<OrdinaryArrayValue*>(t->AtCol(c));
      // AtCol counts from 1 and nameAt from 0.
      out += std::string(c > 1 ? " " : "") + t->nameAt(c - 1) + "[";
      for (int i = 0; i < a->size(0, -1); ++i) out += (i ? "," : "") + std::string(a->itemAsString(i, "%g", RW_TEXT).c_str());
      out += "]";
    }
    return out;
  }
};

IarrayValue* ints(std::vector<int> const& v) { return new IarrayValue(v.data(), int(v.size())); }

SarrayValue* texts(std::vector<char const*> const& v) {
  std::vector<KivString> k(v.begin(), v.end());
  return new SarrayValue(k.data(), int(k.size()));
}

TEST_F(Aggregate, RunsAndFirstAppearance) {
  SarrayValue* keys = texts({"b", "a", "b"});
  keys->incRef();  // held by the caller: must keep its order
  // Sums come in key order: a has 2, b has 1 + 3 = 4. The count of the same keys comes in order of
  // first appearance, b before a.
  struct {
    BuildFunction handler;
    std::vector<Value*> args;
    char const* table;
  } const cases[] = {
      {fSum_T, {keys, ints({1, 2, 3})}, "Key[a,b] Sum[2,4]"},
      {fCount_T, {keys}, "Key[b,a] Count[2,1]"},
      {fMin_T, {ints({1, 2, 1}), ints({3, 9, 7})}, "Key[1,2] Min[3,9]"},
      {fMax_T, {ints({1, 2, 1}), ints({3, 9, 7}), new StringValue("k"), new StringValue("top")}, "k[1,2] top[7,9]"},
  };
  for (auto const& c : cases) {
    Value* r = call(c.handler, c.args);
    EXPECT_EQ(c.table, rows(r)) << output();
    if (r) r->release();
  }
  // Sorting in place would have put a first.
  EXPECT_STREQ("b", keys->item(0).c_str());
  EXPECT_STREQ("a", keys->item(1).c_str());
  keys->release();
}

TEST_F(Aggregate, MeanNamesItsColumns) {
  Value* names = texts({"avg"});
  // The single name goes to the value column, and the key column keeps Group. Group 2 averages 1
  // and 4 to 2.5, so integer input gives real means.
  Value* r = call(meanByKey, {ints({2, 1, 2}), ints({1, 2, 4}), names});
  EXPECT_EQ("Group[1,2] avg[2,2.5]", rows(r));
  r->release();
}

TEST_F(Aggregate, GroupLeavesAHeldTableAndNamesByColumn) {
  auto* t = new TableValue();
  t->incRef();
  t->addColumn(texts({"hr", "it", "hr"}), "dept", -1);
  t->addColumn(ints({10, 20, 30}), "salary", -1);
  // The column comes with a hold of its own, released at the end, and brings its name into the
  // results below.
  Value* dept = t->at("dept");
  Value* r = call(fCount_T, {dept});
  EXPECT_EQ("dept[hr,it] Count[2,1]", rows(r));
  r->release();
  r = call(fGroup, {t, dept});
  // The sums are 10 + 30 for hr and 20 for it.
  EXPECT_EQ("dept[hr,it] Sum_salary[40,20]", rows(r));
  r->release();
  EXPECT_EQ("dept[hr,it,hr] salary[10,20,30]", rows(t));
  dept->release();
  t->release();
}

}  // namespace
