// Profiling of calls: durations, the table of prof_info, the record stack
// on hand-assembled code, and the code listing.
#include "tests/interpreter/interp_fixture.h"

#include <string>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "interpreter/profile.h"
#include "arrays/stringvalues.h"

namespace {

// Tests that record anything call startProfiling first, then read the rows back through the script
// variable prof_info by way of table() and column().
class ProfileTest : public InterpreterTest {
 protected:
  void SetUp() override {
    InterpreterTest::SetUp();
    new ClassValue(KivString("collection"), "cll", 'c', shell->classes);
  }
  void startProfiling() {
    // The flag has to be set first: with it clear, init_profile_info leaves profileTable null.
    shell->flags |= SH_PROFILE;
    in->init_profile_info();
    ASSERT_NE(in->profileTable, nullptr);
  }
  Value* table() {
    // Looks the variable up afresh on each call, so a replaced table or a reassigned variable is
    // seen at once. column() uses the result unchecked and needs prof_info to exist.
    KivObjectValue* o = root->atObj("prof_info", false);
    return o ? o->getValue(in) : nullptr;
  }
  // Gives string and integer columns alike as text, so one kind of comparison serves func, time
  // and parent. A missing column gives an empty vector, just as an empty one does.
  std::vector<std::string> column(char const* name) {
    std::vector<std::string> out;
    Value* c = table()->at(name);
    if (c && c->type == 'S') {
      auto* s = static_cast<SarrayValue*>(c);
      for (int i = 0; i < s->count(); ++i) out.push_back(s->item(i).c_str());
    } else if (c && c->type == 'I') {
      auto* a = static_cast<IarrayValue*>(c);
      for (int i = 0; i < a->count(); ++i) out.push_back(std::to_string(a->item(i)));
    }
    releaseValue(c);
    return out;
  }
  typedef std::vector<std::string> Texts;
};

// Seconds count as 1000000 each: from 100 s 999999 to 101 s 1 is 1000000 + 1 - 999999 = 2. The
// third case lands exactly on INT32_MAX, and an end before the start gives a negative duration.
TEST(ProfileDuration, ThirtyTwoBitArithmetic) {
  struct Case {
    int64_t s0, u0, s1, u1;
    int32_t micros;
  } cases[] = {
      {100, 10, 100, 25, 15},
      {100, 999999, 101, 1, 2},
      {0, 0, 2147, 483647, 2147483647},
      {0, 0, 2147, 483648, INT32_MIN},  // wraps
      {5, 0, 4, 0, -1000000},
  };
  for (auto& c : cases) EXPECT_EQ(profileDuration(c.s0, c.u0, c.s1, c.u1), c.micros);
}

TEST_F(ProfileTest, NoTableWhileProfilingIsOff) {
  in->init_profile_info();
  EXPECT_EQ(in->profileTable, nullptr);
  EXPECT_EQ(in->profileStack, nullptr);
  EXPECT_EQ(root->atObj("prof_info", false), nullptr);
  in->add_profile_info(KivString("f"), 1, KivString(""));  // nothing to append to
}

TEST_F(ProfileTest, RowsAndFreshTables) {
  startProfiling();
  EXPECT_EQ(in->profileTable, table());
  EXPECT_EQ(in->profileStack->capacity, Interpreter::PROFILE_DEPTH);
  EXPECT_TRUE(column("func").empty());
  in->add_profile_info(KivString("f"), 12, KivString(""));
  // An empty function name is stored as "main", while an empty parent, as in the row before, stays
  // empty.
  in->add_profile_info(KivString(""), 30, KivString("g"));
  EXPECT_EQ(column("func"), (Texts{"f", "main"}));
  EXPECT_EQ(column("time"), (Texts{"12", "30"}));
  EXPECT_EQ(column("parent"), (Texts{"", "g"}));
  // A second start replaces the table.
  in->init_profile_info();
  EXPECT_TRUE(column("func").empty());
}

TEST_F(ProfileTest, TableSurvivesReassignedVariable) {
  startProfiling();
  setting("prof_info", new IntValue(3));
  in->add_profile_info(KivString("f"), 1, KivString(""));  // no crash, no row anywhere
  EXPECT_EQ(table()->type, 'i');
}

TEST_F(ProfileTest, CallsAndRegionRecorded) {
  startProfiling();
  auto* f = keep(new TestFunction("f"));
  auto* g = keep(new TestFunction("g"));
  // profile: void, marker, start; a call of f; endprofile.
  push(in->voidValue);
  pushMarker();
  op(OP_PROFSTART);
  push(f);
  pushMarker();
  pushInt(1);
  op(OP_PROFSTART);
  op(OP_CALL);
  op(OP_PROFEND);
  op(OP_POP);
  op(OP_PROFEND);
  // g's call as if made from inside f: f is the running function.
  push(g);
  pushMarker();
  op(OP_PROFSTART);
  op(OP_CALL);
  // The first run stops before this instruction and the second starts at it, so f is on
  // runningStack only while g's record ends. The parent "f" is therefore taken at the end of a
  // call.
  int inner = op(OP_PROFEND);
  op(OP_END);
  ASSERT_EQ(run(0, inner), 1);
  in->runningStack->push(f);
  ASSERT_EQ(run(inner), 1);
  in->runningStack->pop();
  EXPECT_EQ(f->calls, 1);
  // A row is added when its record ends, so f, nested in the region, comes before main.
  EXPECT_EQ(column("func"), (Texts{"f", "main", "g"}));
  EXPECT_EQ(column("parent"), (Texts{"", "", "f"}));
  EXPECT_EQ(in->profileStack->count, 0);
  EXPECT_EQ(output(), "");
}

TEST_F(ProfileTest, EndWithoutRecordIsAnAssertion) {
  int start = op(OP_PROFEND);
  op(OP_END);
  EXPECT_EQ(run(start), 0);  // no record stack yet
  EXPECT_EQ(output(), " Error> assertion failed: opCode=146 \n");
  startProfiling();
  EXPECT_EQ(run(start), 0);  // an empty one
  EXPECT_EQ(output(), " Error> assertion failed: opCode=146 \n");
}

TEST_F(ProfileTest, RecordStackIsBounded) {
  startProfiling();
  auto* f = keep(new TestFunction("f"));
  push(f);
  pushMarker();
  // The <= emits one start more than the stack can hold; that last one must throw and leave the
  // count at PROFILE_DEPTH.
  for (int i = 0; i <= Interpreter::PROFILE_DEPTH; ++i) op(OP_PROFSTART);
  op(OP_END);
  EXPECT_THROW(run(), EStackOverflow);
  EXPECT_EQ(in->profileStack->count, Interpreter::PROFILE_DEPTH);
}

TEST_F(ProfileTest, CodeListing) {
  pushInt(1);
  op(OP_ADD);
  push(new StringValue(KivString("s")));
  pushInt(7);
  // Seven fillers take indexes 04 to 10 and put the last operand at 11, so the listing shows
  // padded and full two-digit indexes.
  for (int i = 0; i < 7; ++i) op(OP_NOP);
  pushInt(12);
  in->code = code;
  showCode(code);
  EXPECT_EQ(output(),
            "00 operand   = 1\n01 operation = 0\n02 operand   = s\n03 operand   = 7\n"
            "04 operation = 119\n05 operation = 119\n06 operation = 119\n07 operation = 119\n"
            "08 operation = 119\n09 operation = 119\n10 operation = 119\n11 operand   = 12\n\n");
}

}  // namespace
