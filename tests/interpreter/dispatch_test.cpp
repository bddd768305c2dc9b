// The dispatch of the main loop against the one opcode list: every code of
// the list reaches an operation, every other code is illegal when run.
#include <gtest/gtest.h>

#include "tests/interpreter/interp_fixture.h"

#include <set>
#include <string>

#include "values/opcodes.h"

namespace {

#define KIV_OPCODE_NUMBER(name, number, text) number,
const int listed[] = {KIV_OPCODES(KIV_OPCODE_NUMBER)};
#undef KIV_OPCODE_NUMBER

class DispatchTest : public InterpreterTest {
 protected:
  // Runs the code c alone over the argument marker and three integers, its
  // argument pointing at the end instruction (so a jump ends the run); the
  // messages it wrote.
  std::string runAlone(int c) {
    code->FreeAll();
    pushMarker();
    pushInt(1);
    pushInt(2);
    pushInt(3);
    op(OpCode(c), 5);
    op(OP_END);
    run();
    in->unwindTo(0);
    while (in->loopStack->count) in->loopStack->pop()->release();
    while (in->heldStack->count) in->heldStack->pop()->release();
    while (in->indexStack->count) in->indexStack->pop()->release();
    in->aborted = false;
    return output();
  }
};

TEST_F(DispatchTest, EveryListedCodeReachesItsOperation) {
  ASSERT_EQ(int(sizeof listed / sizeof *listed), OP_VALID_COUNT);
  setting("error.action", new IntValue(0));
  for (int c : listed) {
    std::string said = runAlone(c);
    EXPECT_EQ(said.find("illegal instruction"), std::string::npos) << opCodeName(c) << ": " << said;
  }
}

TEST_F(DispatchTest, EveryOtherCodeIsIllegal) {
  std::set<int> valid(std::begin(listed), std::end(listed));
  setting("error.action", new IntValue(0));
  for (int c = 0; c <= OP_LAST + 25; ++c) {
    if (valid.count(c)) continue;
    EXPECT_EQ(runAlone(c), " Error> illegal instruction code " + std::to_string(c) + " \n");
    EXPECT_EQ(last, 0) << c;
  }
}

}  // namespace
