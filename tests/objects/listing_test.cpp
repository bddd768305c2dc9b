// Registry listing, filters and deletion by selection.
#include <string>

#include "util/kivbitset.h"
#include "registry_fixture.h"

namespace {

// A value with a chosen short text, size and listing format.
class Shown : public Value {
 public:
  // The argument extra selects which of the two line formats the listing uses, and n is the size
  // shown in the wider one.
  Shown(VType type, std::string text, bool extra, int n = 0)
      : Value(type, VF_DEFAULT), text(std::move(text)), extra(extra), n(n) {}
  KivString asShortString(char*) override { return KivString(text.c_str()); }
  KivString asString(char const*, char const*) override { return KivString(text.c_str()); }
  int showExtraInList() override { return extra; }
  int size(int, int) override { return n; }
  std::string text;
  bool extra;
  int n;
};

// Switches on information and warning messages when installed as linkSettingReader, so a test can
// compare their text.
int infoOn(LinkSetting s) { return s == LinkSetting::Info || s == LinkSetting::Warn; }

class Listing : public RegistryTest {
 protected:
  void TearDown() override {
    // The reader is a global hook. It is cleared before the base class tears down so that it does
    // not carry over into the next test.
    linkSettingReader = nullptr;
    RegistryTest::TearDown();
  }
  GlobalVariableValue* var(char const* name, Value* v) {
    auto* g = new GlobalVariableValue(name, v);
    root->Insert(g);
    return g;
  }
  KivBitSet typesOf(std::initializer_list<int> codes) {
    // Starts with no type selected and sets one bit per type code; the code itself is the index
    // into the set.
    KivBitSet set(MAX_CLASSES, 0);
    for (int c : codes) set.setIntAt(c, 1, 1);
    return set;
  }
  std::string line(KivObjectValue* o) {
    KivObjectValue* p = o;
    // Drops text captured earlier, so the result holds just the line printed for this object.
    output();
    print_node(o->name.c_str(), p, nullptr);
    return output();
  }
};

TEST_F(Listing, ExtraColumnsFormatAndCut) {
  std::string forty(40, 'a');
  GlobalVariableValue* whole = var("whole", new Shown('q', forty, true, 12));
  // The empty current mark still fills its one-byte column.
  EXPECT_EQ(line(whole), "whole              12 xxx " + forty + "  \n");
  GlobalVariableValue* cut = var("cut", new Shown('q', forty + "b", true, 3));
  // The text column is 40 wide. Exactly 40 characters fit whole; 41 are cut to 37 plus the three
  // of " ..", which fills the column again.
  EXPECT_EQ(line(cut), "cut                 3 xxx " + std::string(37, 'a') + " ..  \n");
  shell->insertMark = 5;
  GlobalVariableValue* builtin = var("builtin", new Shown('q', "v", true, 1));
  shell->insertMark = 0;
  // Under mark 5 the flags keep 8 out of 13, shown as the last x, with dashes for the two lost
  // bits. The one-letter text is padded with 39 blanks to 40.
  EXPECT_EQ(line(builtin), "builtin             1 --x v" + std::string(39, ' ') + "  \n");
}

TEST_F(Listing, PlainFormatCutsAboveSixty) {
  std::string sixty(60, 'z');
  GlobalVariableValue* a = var("a", new Shown('q', sixty, false));
  EXPECT_EQ(line(a), "a              " + sixty + " \n");
  GlobalVariableValue* b = var("b", new Shown('q', sixty + "y", false));
  // The same cut at a width of 60: 61 characters become 57 plus " ..".
  EXPECT_EQ(line(b), "b              " + std::string(57, 'z') + " .. \n");
}

TEST_F(Listing, ClassLinesAndCurrentMark) {
  auto* integer = new ClassValue(KivString("integer"), "int", 'i', shell->classes);
  root->Insert(integer);
  auto* empty = new ClassValue(KivString("thing"), "", 'q', shell->classes);
  root->Insert(empty);
  auto* script = new ClassValue(KivString("point"), "pt", 899, shell->classes);
  root->Insert(script);
  auto* named = new ClassValue(KivString("class"), "cla", 'x', shell->classes);
  root->Insert(named);
  var("a", new IntValue(1));
  GlobalVariableValue* b = var("b", new Shown('i', "2", false));

  // The size of a class is its number of instances, and the text column names them, oldest first.
  // The quoted part is the type code followed by the short name.
  EXPECT_EQ(line(integer), "integer             2 \"i int\"    \"a b\"" + std::string(35, ' ') + "  \n");
  EXPECT_EQ(line(empty), "thing               0 \"q\"        " + std::string(40, ' ') + "  \n");
  // A code as high as 899 has no character of its own to print, and the line shows U in its place.
  EXPECT_EQ(line(script), "point               0 \"U pt\"     " + std::string(40, ' ') + "  \n");
  // The entry named class prints nothing, although it was inserted like the others.
  EXPECT_EQ(line(named), "");
  // b is the newest object of type 'i', so the star fills the last column, which is blank in the
  // plain lines above. The value 2 is padded with 59 blanks to 60.
  EXPECT_EQ(line(b), "b              2" + std::string(59, ' ') + "*\n");
}

TEST_F(Listing, ListInNameOrderSkippingHiddenAndPlurals) {
  root->Insert(new ClassValue(KivString("integer"), "int", 'i', shell->classes));
  var("zeta", new Shown('q', "z", false));
  var("Alpha", new Shown('q', "A", false));
  var("beta", new Shown('r', "b", false));
  auto* hidden = new FolderValue("hidden", shell->rootFolder, false);
  root->Insert(hidden);
  root->Insert(new RWordValue(KivString("term"), 300));
  KivBitSet all(MAX_CLASSES, 0);
  all.setConst(true);
  output();
  // Every type is selected, so what is absent from the text was left out by its own showInList
  // answer or as a plural, not by the type filter.
  root->list(all, nullptr, nullptr, 0);
  std::string text = output();
  EXPECT_LT(text.find("Alpha"), text.find("beta"));
  EXPECT_LT(text.find("beta"), text.find("integer"));
  EXPECT_LT(text.find("integer"), text.find("zeta"));
  EXPECT_EQ(text.find("Integer"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find("term"), std::string::npos);

  KivBitSet onlyQ = typesOf({'q'});
  // Type and pattern must both fit: Alpha has the right type but does not match "z*".
  root->list(onlyQ, "z*", nullptr, 0);
  text = output();
  EXPECT_NE(text.find("zeta"), std::string::npos);
  EXPECT_EQ(text.find("Alpha"), std::string::npos);
}

TEST_F(Listing, FilterByTypePatternAndIdentity) {
  GlobalVariableValue* a = var("a", new Shown('q', "1", false));
  GlobalVariableValue* b = var("b", new Shown('q', "2", false));
  var("c", new Shown('r', "3", false));
  auto* hidden = new FolderValue("h", shell->rootFolder, false);
  root->Insert(hidden);

  KivBitSet q = typesOf({'q', 'F'});
  // The caller owns the returned collection and deletes it. The objects in it stay with the
  // registry, as a and b are used again afterwards.
  TCollection* got = root->filter(q, nullptr, nullptr, 0, false, false, false);
  ASSERT_EQ(got->count, 2);
  EXPECT_EQ(got->items[0], a);
  EXPECT_EQ(got->items[1], b);
  delete got;
  got = root->filter(q, nullptr, nullptr, 0, false, false, true);
  EXPECT_EQ(got->count, 3);  // the hidden folder passes with all
  delete got;

  KivObjectValue* wanted[3] = {b, b, a};
  // With a list of wanted objects, an accepted one has its slot set to null, so a slot still
  // filled tells which request was not met. The repeated b uses up its first slot and leaves the
  // second.
  got = root->filter(q, "", wanted, 3, false, false, false);
  ASSERT_EQ(got->count, 2);
  EXPECT_EQ(wanted[0], nullptr);
  EXPECT_EQ(wanted[1], b);  // given twice, accepted once
  EXPECT_EQ(wanted[2], nullptr);
  delete got;

  KivBitSet none(MAX_CLASSES, 0);
  got = root->filter(none, "*", nullptr, 0, false, false, false);
  // An empty type set gives an empty collection and not a null pointer.
  EXPECT_EQ(got->count, 0);
  delete got;
}

TEST_F(Listing, EmptyIndexIsNotWalked) {
  KivBitSet all(MAX_CLASSES, 0);
  all.setConst(true);
  int visits = 0;
  // The callback gets the FilterData of the walk as data; the pointer passed by the caller, here
  // &visits, is found in its userData.
  auto count = [](char const* const&, KivObjectValue*&, void* data) {
    ++*static_cast<int*>(static_cast<FilterData*>(data)->userData);
    return true;
  };
  EXPECT_FALSE(root->filter(count, &visits, all, nullptr, nullptr, 0, false, false, false));
  var("x", new Shown('q', "1", false));
  EXPECT_TRUE(root->filter(count, &visits, all, nullptr, nullptr, 0, false, false, false));
  EXPECT_EQ(visits, 1);
  root->remove("x", in, 1);
  // remove alone would leave x in the index holding void. Delete takes the name out, so the index
  // is empty again and the walk reports false.
  root->Delete("x");
  EXPECT_FALSE(root->filter(count, &visits, all, nullptr, nullptr, 0, false, false, false));
}

TEST_F(Listing, DeleteListReportsAndCounts) {
  linkSettingReader = infoOn;
  new ClassValue(KivString("thing"), "thg", 'q', shell->classes);
  var("t1", new Shown('q', "1", false));
  var("t2", new Shown('q', "2", false));
  var("t3", new Shown('q', "3", false));
  shell->insertMark = 5;
  var("t0", new Shown('q', "0", false));
  shell->insertMark = 0;
  var("other", new Shown('r', "r", false));
  output();
  KivBitSet q = typesOf({'q'});
  root->delete_list(q, nullptr, nullptr, 0, in, true);
  // t0 comes first in name order and is refused, with one warning from the removal and one from
  // the selection. It is not counted, which leaves 3, and the variable of type 'r' is not touched.
  EXPECT_EQ(output(),
            " Warning> cannot delete 't0': permission denied\n"
            " Warning> permission denied for 't0'\n"
            " Info> 3 instances of class 'thing' deleted.\n"
            " Info> To delete the class itself, use 'delete class thing'\n");
  auto* t1 = static_cast<GlobalVariableValue*>(root->atObj("t1", false));
  // Deleting by selection follows the same rule as remove: the variable stays registered and holds
  // void.
  EXPECT_EQ(t1->value, in->voidValue);

  // Deleted variables hold nothing now: they are skipped.
  KivBitSet untyped = typesOf({0});
  root->delete_list(untyped, "t*", nullptr, 0, in, false);
  EXPECT_EQ(output(), "");  // void variables are hidden from selections
  KivBitSet none(MAX_CLASSES, 0);
  root->delete_list(none, nullptr, nullptr, 0, in, false);
  EXPECT_EQ(output(), "");
}

}  // namespace
