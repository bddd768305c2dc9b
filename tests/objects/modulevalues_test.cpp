// Module file names, the module record and the numbering of modules read.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "objects/modulevalues.h"
#include "registry_fixture.h"

namespace {

class ModuleTest : public RegistryTest {};

TEST_F(ModuleTest, NamesAreCompletedAsTheLoaderNeedsThem) {
  struct {
    char const* given;
    char const* completed;
  } const cases[] = {
      {"mymod", "mymod.so"},
      {"mymod.so", "mymod.so"},
      {"lib/mymod", "lib/mymod.so"},
      {"x.y/mymod", "x.y/mymod.so"},
      {"x.y/mymod.so", "x.y/mymod.so"},
      {"/abs/mymod", "/abs/mymod.so"},
      {"dir/", "dir/.so"},
  };
  for (auto const& c : cases) {
    KivString name(c.given);
    // Just the end of the name is tested for .so; a dot in a directory, as in x.y/mymod, does not
    // count as an ending.
    checkModuleName(name);
    EXPECT_STREQ(c.completed, name.c_str()) << c.given;
  }
  // A bare name whose file is here is taken from here.
  std::string file = "kivmodtest_" + std::to_string(getpid()) + ".so";
  // The temporary stream closes at the end of this statement, so the file exists before the name
  // is checked.
  std::ofstream(file) << "x";
  // Cuts off the three characters of .so, so that the ending has to be added again before the file
  // can be found.
  KivString here(file.substr(0, file.size() - 3).c_str());
  checkModuleName(here);
  EXPECT_EQ("./" + file, std::string(here.c_str()));
  std::remove(file.c_str());
}

// The test modules are built beside this test's working directory.
TEST_F(ModuleTest, ModulesAreNumberedAlsoWhenTheirStartFails) {
  int before = cur_module_index;
  for (int k = 0; k < 2; ++k) {
    auto* m = new ModuleValue("", "./libkivbadmod.so", root);
    m->incRef();
    EXPECT_FALSE(m->readModule());
    // The number is given before the module's start can fail, and loading the same library again
    // takes a new one.
    EXPECT_EQ(before + k, m->moduleIndex);
    EXPECT_STREQ("kivbadmod", m->name.c_str());  // the record's name
    m->release();
  }
  EXPECT_EQ(before + 2, cur_module_index);
  EXPECT_NE(std::string::npos, captured().find("error while loading module 'kivbadmod'"));
}

TEST_F(ModuleTest, LibrariesWithoutARecordOrFileAreRefused) {
  int before = cur_module_index;
  auto* m = new ModuleValue("", "./libkivnorecord.so", root);
  m->incRef();
  EXPECT_FALSE(m->readModule());
  // The library was opened but has no record, so it is closed and gets no number: moduleIndex
  // stays -1 and the counter does not move.
  EXPECT_EQ(nullptr, m->handle);  // closed again
  EXPECT_EQ(-1, m->moduleIndex);
  m->release();
  EXPECT_NE(std::string::npos, captured().find("cannot find external 'InitModuleStruct'"));
  for (char const* name : {"", "./no/such/dir/m.so", "/dev/null"}) {
    // A path that does not exist and a file that is not a library both end in null.
    EXPECT_EQ(nullptr, ModuleValue::tryOpen(KivString(name))) << name;
  }
  EXPECT_EQ(before, cur_module_index);
}

}  // namespace
