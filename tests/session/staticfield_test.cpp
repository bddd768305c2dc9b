// A static field's default is a value of its own: the equal constants of
// the code that compiled it share another.
#include <vector>

#include "arrays/collectionvalues.h"
#include "frontend/kivcode.h"
#include "objects/kivobjects.h"
#include "objects/userclassvalues.h"
#include "session_fixture.h"

namespace {

class StaticFieldTest : public SessionTest {};

TEST_F(StaticFieldTest, ADefaultIsNotTheSharedConstant) {
  start({"-n"});
  int first = shell->code->count;
  ASSERT_EQ(shell->compileBuffer("sock", "y = 9\nclass S\n  static x = 9\nendclass\nz = 9\n", false), 0)
      << output();
  auto* cls = dynamic_cast<UserClassValue*>(shell->rootList->atObj("S", false));
  ASSERT_NE(cls, nullptr);
  Value* field = (*cls->classFields->store)["x"];
  ASSERT_NE(field, nullptr);
  std::vector<Value*> nines;
  for (int i = first; i < shell->code->count; ++i) {
    KivInstr* instr = shell->code->at(i);
    Value* v = instr->kind <= BC_HELD ? instr->operand.value : nullptr;
    if (v && v->type == 'i' && v->asString(nullptr, nullptr) == "9") nines.push_back(v);
  }
  ASSERT_EQ(nines.size(), 2u);
  EXPECT_EQ(nines[0], nines[1]);
  EXPECT_NE(field, nines[0]);
  EXPECT_EQ(field->asString(nullptr, nullptr), "9");
  EXPECT_EQ(field->refcount, 1);
}

}  // namespace
