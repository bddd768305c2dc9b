// A static field's default is held by its field alone: it is freed with
// its class.
#include "arrays/collectionvalues.h"
#include "frontend/kivcode.h"
#include "objects/kivobjects.h"
#include "objects/userclassvalues.h"
#include "session_fixture.h"

namespace {

class StaticFieldTest : public SessionTest {};

TEST_F(StaticFieldTest, ADefaultKeepsNoExtraReference) {
  start({"-n"});
  ASSERT_EQ(shell->compileBuffer("sock", "class S\n  static x = 9\n  static y\nendclass\n", false), 0) << output();
  auto* cls = dynamic_cast<UserClassValue*>(shell->rootList->atObj("S", false));
  ASSERT_NE(cls, nullptr);
  Value* x = (*cls->classFields->store)["x"];
  Value* y = (*cls->classFields->store)["y"];
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(x->asString(nullptr, nullptr), "9");
  EXPECT_EQ(x->refcount, 1);
  EXPECT_EQ(y->refcount, 1);
}

}  // namespace
