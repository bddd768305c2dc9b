// Built-in objects of a new session resist deletion and renaming; objects a
// script adds later can be deleted.
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "objects/kivobjects.h"

namespace {

// Copies the names before a test starts deleting or renaming, so the loops never walk the live
// list while it may change. Unnamed entries are left out, as the tests find their objects by name.
std::vector<std::string> builtinNames(KIVShell* shell) {
  std::vector<std::string> names;
  for (int i = 0; i < shell->rootList->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(shell->rootList->items[i]);
    if (!o->name.empty()) names.push_back(o->name.c_str());
  }
  return names;
}

TEST_F(SessionTest, EveryBuiltinObjectRefusesDeletion) {
  start({});
  // Discards the messages of the start, so that the first text compared below holds nothing but
  // the reply to the deletion.
  output();
  std::vector<std::string> names = builtinNames(shell);
  // With an empty or cut-short list the loop would pass without testing much.
  ASSERT_GT(names.size(), 100u);
  for (std::string const& n : names) {
    KivObjectValue* before = shell->rootList->atObj(n.c_str(), false);
    EXPECT_FALSE(shell->rootList->remove(n.c_str(), shell->interpreter, 1)) << n;
    // A built-in variable still without a value is reported as no object.
    std::string said = output();
    EXPECT_TRUE(said == " Warning> cannot delete '" + n + "': permission denied\n" ||
                said == " Warning> cannot delete '" + n + "': no such object of folder\n")
        << n << ": " << said;
    // Compares pointers: the very same object must still answer to the name.
    EXPECT_EQ(shell->rootList->atObj(n.c_str(), false), before) << n;
  }
}

TEST_F(SessionTest, EveryBuiltinObjectRefusesRenaming) {
  start({});
  output();
  for (std::string const& n : builtinNames(shell)) {
    KivObjectValue* before = shell->rootList->atObj(n.c_str(), false);
    EXPECT_FALSE(shell->rootList->rename(n.c_str(), "renamedBuiltin", shell->interpreter)) << n;
    EXPECT_EQ(shell->rootList->atObj(n.c_str(), false), before) << n;
    // The target name must stay unused, or the next round would collide with it.
    EXPECT_EQ(shell->rootList->atObj("renamedBuiltin", false), nullptr) << n;
  }
}

TEST_F(SessionTest, ScriptObjectsCanBeDeleted) {
  start({});
  output();
  ASSERT_EQ(0, shell->runBuffer(nullptr, nullptr, "t", "mine = 5\nfunction own(a)\n  return a\nendfunction\n", -1, true, nullptr));
  EXPECT_TRUE(shell->rootList->remove("own", shell->interpreter, 1));
  EXPECT_EQ(shell->rootList->atObj("own", false), nullptr);
  EXPECT_TRUE(shell->rootList->remove("mine", shell->interpreter, 1));
  // The last drain came before the script ran, so running it must be silent as well.
  EXPECT_EQ(output(), "");
}

}  // namespace
