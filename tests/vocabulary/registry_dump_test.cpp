// The global functions of a new session against a golden listing: names in
// registry order, templates in the order they are tried backwards, their
// switches, keywords with ids, options, search paths and call flags.
#include <fstream>
#include <sstream>

#include "../session/session_fixture.h"
#include "arrays/collectionvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"

namespace {

std::string dumpFunction(BuildFunctionValue* f) {
  std::ostringstream out;
  out << f->name.c_str();
  if (f->flags & VF_RAW_ARGS) out << " raw";
  if (f->flags & VF_NULL_FIRST) out << " nullfirst";
  if (f->flags & VF_HERE_TEXT) out << " heretext";
  if (f->reorderByType) out << " anyorder";
  out << "\n";
  for (FuncTemplate* t : f->templates) {
    if (!t->text) continue;  // a further alternative of the text before it
    out << "  \"" << t->text << "\"";
    if (t->fixedCount) out << " fixed";
    if (!t->intReal) out << " exact";
    out << "\n";
  }
  if (!f->localRwords.empty()) {
    out << "  keywords";
    for (RWordValue* w : f->localRwords) out << " " << w->name.c_str() << "=" << w->id;
    out << "\n";
  }
  auto* options = static_cast<CollectionValue*>(f->options);
  if (options && options->store->count > 0) {
    out << "  options";
    for (int i = 0; i < options->store->count; ++i) out << " " << options->store->KeyAt(i);
    out << "\n";
  }
  if (!f->searchPaths.empty()) {
    out << "  search";
    for (KivString const& p : f->searchPaths) out << " " << p.c_str();
    out << "\n";
  }
  return out.str();
}

std::string goldenText(char const* file) {
  char const* dir = std::getenv("KIV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "tests/vocabulary/data") + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SessionTest, GlobalFunctionsMatchTheGoldenListing) {
  start({});
  std::string dump;
  bool inside = false;
  for (int i = 0; i < shell->rootList->count; ++i) {
    auto* o = static_cast<KivObjectValue*>(shell->rootList->items[i]);
    if (o->type == 'f' && o->name == "Ord") inside = true;
    if (!inside) continue;
    if (o->type == 'F') {
      dump += std::string("folder ") + o->name.c_str() + "\n";
    } else if (o->type == 'f') {
      dump += dumpFunction(static_cast<BuildFunctionValue*>(o));
      EXPECT_EQ(o->flags & 5u, 0u) << o->name.c_str() << " cannot be deleted";
    }
    if (o->name == "CloseConsole") break;
  }
  std::string golden = goldenText("functions.golden");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(dump, golden);
  EXPECT_EQ(output(), "") << "the vocabulary registers without messages";
  EXPECT_EQ(shell->unixFunction, shell->rootList->atObj("Unix", false));
  EXPECT_EQ(shell->execSqlFunction, shell->rootList->atObj("ExecSql", false));
}

TEST_F(SessionTest, MathFolderIsEmptyAndMinimizeAtTheRoot) {
  start({});
  KivObjectValue* math = shell->rootList->atObj("math", false);
  ASSERT_NE(math, nullptr);
  ASSERT_EQ(math->type, 'F');
  EXPECT_EQ(static_cast<FolderValue*>(math)->objects->count, 0);
  EXPECT_EQ(math->flags, 8u);
  EXPECT_NE(shell->rootList->atObj("Minimize", false), nullptr);
}

}  // namespace
