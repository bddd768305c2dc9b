// Folders, aliases, ranges and reserved-word values.
#include <climits>
#include <vector>

#include "registry_fixture.h"

namespace {

using Folders = RegistryTest;

TEST_F(Folders, ReadAndWriteByName) {
  FolderValue* f = folder("f", shell->rootFolder);
  TestText x("x");
  // A missing name gives null when read through the folder. Writing is what creates the variable.
  EXPECT_EQ(f->At(&x, in), nullptr);
  EXPECT_EQ(f->objects->count, 0);  // reading makes nothing

  IntValue* five = new IntValue(5);
  five->incRef();
  EXPECT_EQ(f->setIndValue(&x, five, in), 1);
  Value* got = f->At(&x, in);
  EXPECT_EQ(got, five);
  // At adds a reference for the reader, who has to release the result. Without the release below,
  // five would outlive the test.
  EXPECT_EQ(five->refcount, 3);  // the test, the variable, the reader
  got->release();
  IntValue key(1);
  // A folder is indexed by text. An integer key reads as null, and writing with it answers 0 and
  // stores nothing.
  EXPECT_EQ(f->At(&key, in), nullptr);
  EXPECT_EQ(f->setIndValue(&key, five, in), 0);
  five->release();

  // A dotted name written through a folder walks from the root folder.
  TestText dotted("g.y");
  EXPECT_EQ(f->setIndValue(&dotted, new IntValue(2), in), 1);
  EXPECT_NE(root->existObject("g.y", true), nullptr);
  // The folder g was made below the root, so f itself gained no entry of that name.
  EXPECT_EQ(f->objects->atObj("g", false), nullptr);
}

TEST_F(Folders, OutwardLookup) {
  global("top", 1);
  FolderValue* a = folder("a", shell->rootFolder);
  FolderValue* b = folder("b", a);
  FolderValue* c = folder("c", b);
  FolderValue* sibling = folder("s", shell->rootFolder);
  GlobalVariableValue* hidden = global("hidden", 2, sibling->objects);
  GlobalVariableValue* deep = global("deep", 3, b->objects);

  EXPECT_NE(c->getObj("top"), nullptr);
  // The search goes from c outward through b and a to the root, and takes in neither siblings nor
  // children: hidden in s is not found by its bare name, and a does not see deep in b.
  EXPECT_EQ(c->getObj("deep"), deep);
  EXPECT_EQ(c->getObj("hidden"), nullptr);
  EXPECT_EQ(c->getObj("s.hidden"), hidden);  // a dotted path from the root
  EXPECT_EQ(a->getObj("deep"), nullptr);
}

TEST_F(Folders, TextFormAndNames) {
  FolderValue* a = folder("a", shell->rootFolder);
  FolderValue* b = folder("b", a);
  // The text form is the path from the root, with a slash before each name. The root contributes
  // nothing and is itself an empty text.
  EXPECT_EQ(b->asString(nullptr, nullptr), "/a/b");
  EXPECT_EQ(shell->rootFolder->asString(nullptr, nullptr), "");
  EXPECT_TRUE(b->isTextWritable());

  auto* hidden = new FolderValue("h", a, false);
  a->objects->Insert(hidden);
  EXPECT_TRUE(b->showInList());
  // The third constructor argument decides whether a folder appears in listings; it does not
  // affect being inserted or found.
  EXPECT_FALSE(hidden->showInList());
}

TEST_F(Folders, FullNamesRelativeToCurrentFolder) {
  FolderValue* a = folder("a", shell->rootFolder);
  FolderValue* b = folder("b", a);
  GlobalVariableValue* x = global("x", 1, b->objects);
  EXPECT_EQ(x->obj_name(true), "a.b.x");
  EXPECT_EQ(x->obj_name(false), "x");
  shell->currentFolder = a;
  // The path is given relative to the current folder: its leading part falls away as the current
  // folder moves down, from a.b.x to b.x to x.
  EXPECT_EQ(x->obj_name(true), "b.x");
  shell->currentFolder = b;
  EXPECT_EQ(x->obj_name(true), "x");
  shell->currentFolder = shell->rootFolder;
  auto* loose = new GlobalVariableValue("loose", new IntValue(1));
  // An object that was not inserted belongs to no folder, so even the full form is the bare name.
  // The test also has to delete it, since no list holds it.
  EXPECT_EQ(loose->obj_name(true), "loose");
  delete loose;
}

TEST_F(Folders, TakeOverSharesTheList) {
  FolderValue* f = folder("f", shell->rootFolder);
  FolderValue* g = folder("g", shell->rootFolder);
  global("own", 1, g->objects);
  global("shared", 2, f->objects);

  IntValue five(5);
  // A value that is not a folder is refused with 0, and g keeps its list and contents.
  EXPECT_EQ(g->setValue(&five, in), 0);
  EXPECT_NE(g->objects->atObj("own", false), nullptr);

  EXPECT_EQ(g->setValue(f, in), 1);
  // Both folders point at the same list from here on; nothing is copied. The former list of g,
  // with own in it, can no longer be reached through g.
  EXPECT_EQ(g->objects, f->objects);
  EXPECT_EQ(g->objects->atObj("own", false), nullptr);
  EXPECT_NE(g->objects->atObj("shared", false), nullptr);
  // Objects inserted from now on belong to the taking folder.
  GlobalVariableValue* later = global("later", 3, f->objects);
  EXPECT_EQ(later->folder, g);
}

TEST_F(Folders, ChainedTakeOversShareOneListUntilTheSessionEnds) {
  FolderValue* f = folder("f", shell->rootFolder);
  FolderValue* g = folder("g", shell->rootFolder);
  FolderValue* h = folder("h", shell->rootFolder);
  global("x", 1, f->objects);
  ASSERT_EQ(g->setValue(f, in), 1);
  ASSERT_EQ(h->setValue(g, in), 1);
  // g and h already share the list, so this must succeed without replacing anything. Letting go of
  // the old list first would destroy the one about to be taken over.
  ASSERT_EQ(g->setValue(h, in), 1);  // already the same list
  EXPECT_EQ(h->objects, f->objects);
  EXPECT_NE(h->objects->atObj("x", false), nullptr);
}

TEST_F(Folders, TakeOverOfAFolderHeldOnlyByTheOldList) {
  // q is moved into k's list; k's old list goes when k takes q's over.
  FolderValue* k = folder("k", shell->rootFolder);
  // Nothing but k's list holds q, although its parent is the root. That makes the source of the
  // take-over an item of the list that is being replaced.
  FolderValue* q = new FolderValue("q", shell->rootFolder, true);
  k->objects->Insert(q);
  global("y", 2, q->objects);
  ASSERT_EQ(k->setValue(q, in), 1);
  // The contents are checked through k, because q may have gone together with the old list.
  EXPECT_NE(k->objects->atObj("y", false), nullptr);
  EXPECT_EQ(k->objects->atObj("q", false), nullptr);
}

TEST_F(Folders, TakeOverOfItselfOrADescendantRefused) {
  FolderValue* a = folder("a", shell->rootFolder);
  FolderValue* b = folder("b", a);
  GlobalVariableValue* x = global("x", 1, b->objects);
  output();
  EXPECT_EQ(a->setValue(a, in), 1);  // its own list already: nothing to do
  // b lives in a's list. Replacing that list by b's own would cut b off from the tree, so the call
  // answers 0, prints a message and leaves both lists as they were.
  EXPECT_EQ(a->setValue(b, in), 0);
  EXPECT_NE(output(), "");
  EXPECT_EQ(b->objects->atObj("x", false), x);
  EXPECT_EQ(a->objects->atObj("b", false), b);
}

using Aliases = RegistryTest;

TEST_F(Aliases, PositionalParameterCount) {
  struct Case {
    char const* text;
    int count;
  } const cases[] = {{"f($1, $2)", 2}, {"only $2", 0}, {"$1 and $3", 1}, {"none", 0},
                     {"$10", 1}, {"$1$1$2$3", 3}};
  // Counting runs upward from $1 and stops at the first number missing: "$1 and $3" gives 1 and
  // "only $2" gives 0. Repeats count once, and $10 is read as $1 followed by a 0.
  for (auto const& c : cases) {
    AliasValue a(KivString("a"), KivString(c.text));
    EXPECT_EQ(a.nparams, c.count) << c.text;
    EXPECT_EQ(a.named, 0);
    EXPECT_EQ(a.name2index("x", -1), -1);
  }
}

TEST_F(Aliases, PositionalSubstitution) {
  AliasValue a(KivString("a"), KivString("$1 + $10 - $1"));
  // The result is the number of places replaced. $1 occurs three times, since $10 contains it and
  // turns into x0.
  EXPECT_EQ(a.setParam(1, KivString("x")), 3);
  EXPECT_EQ(a.work, "x + x0 - x");
  // Substitution works on the copy in work; text keeps its marks, so the alias can be used again
  // with other arguments.
  EXPECT_EQ(a.text, "$1 + $10 - $1");
  // Parameters are numbered from 1. This alias has one, so 2 and 0 are both refused with -1.
  EXPECT_EQ(a.setParam(2, KivString("y")), -1);
  EXPECT_EQ(a.setParam(0, KivString("y")), -1);
}

TEST_F(Aliases, NamedSubstitutionWholeWords) {
  auto* names = new KivString[2]{KivString("n"), KivString("m")};
  AliasValue a(KivString("a"), KivString("n + nn + n_1 + (n) + m"), 2, names);
  EXPECT_EQ(a.named, 1);
  EXPECT_EQ(a.name2index("m", -1), 2);
  EXPECT_EQ(a.name2index("nn", -1), -1);
  // Names are replaced as whole words, and an underscore, a digit or a letter continues a word. So
  // n and (n) change, which makes 2, while nn and n_1 stay.
  EXPECT_EQ(a.setParam(KivString("n"), KivString("7")), 2);
  EXPECT_EQ(a.work, "7 + nn + n_1 + (7) + m");
  EXPECT_EQ(a.setParam(KivString("q"), KivString("7")), -1);
}

TEST_F(Aliases, CopiesAndText) {
  auto* names = new KivString[1]{KivString("p")};
  auto* named = new AliasValue(KivString("a"), KivString("p*p"), 1, names);
  named->defaults = new KivString[1]{KivString("3")};
  named->incRef();
  Value* copy = named->makeCopy();
  ASSERT_NE(copy, named);
  auto* c = static_cast<AliasValue*>(copy);
  EXPECT_EQ(c->nparams, 1);
  EXPECT_EQ(c->names[0], "p");
  ASSERT_NE(c->defaults, nullptr);
  EXPECT_EQ(c->defaults[0], "3");
  // The copy needs a names array of its own, or the two aliases would depend on each other's
  // lifetime.
  EXPECT_NE(c->names, named->names);
  EXPECT_EQ(c->asString(nullptr, nullptr), "p*p");
  delete copy;
  named->release();

  AliasValue positional(KivString("b"), KivString("$1-$2"));
  Value* pc = positional.makeCopy();
  EXPECT_EQ(static_cast<AliasValue*>(pc)->nparams, 2);
  delete pc;

  positional.write(kivout, nullptr, nullptr, nullptr, false, RW_DEFAULT);
  // Writing gives the stored text with its marks, not a substituted form.
  EXPECT_EQ(output(), "$1-$2");
}

using Ranges = RegistryTest;

TEST_F(Ranges, SizeTextAndInteger) {
  RangeValue r(3, 7);
  // Both ends belong to the range: 7 - 3 + 1 = 5.
  EXPECT_EQ(r.size(0, -1), 5);
  EXPECT_EQ(r.asString(nullptr, nullptr), "3:7");
  Value* n = r.asIntValue(in);
  EXPECT_EQ(intOf(n), 5);
  delete n;
  EXPECT_EQ(r.Type(0), "range");
  EXPECT_EQ(r.FullType(), "range");
  EXPECT_TRUE(r.showExtraInList());
  EXPECT_TRUE(r.isBinWritable());

  RangeValue empty(7, 3);
  // A start above the end means an empty range. The size is 0 and not 3 - 7 + 1 = -3, while the
  // text keeps the ends as given.
  EXPECT_EQ(empty.size(0, -1), 0);
  EXPECT_EQ(empty.asString(nullptr, nullptr), "7:3");
  RangeValue negative(-5, -2);
  EXPECT_EQ(negative.asString(nullptr, nullptr), "-5:-2");
}

TEST_F(Ranges, OpenRangeHasNoIntegerArray) {
  RangeValue open(1, INT_MAX);
  output();
  // INT_MAX as the end marks the range as open. It has no finite list of numbers to build, so null
  // is returned with a message.
  EXPECT_EQ(open.asIarrayValue(in), nullptr);
  EXPECT_NE(output().find("open range"), std::string::npos);
}

TEST_F(Ranges, PacketRoundTrip) {
  RangeValue r(-4, 2147483647);
  r.current = 9;
  ASSERT_EQ(r.get_packet_size(), 16);
  std::vector<char> packet(16);
  r.get_as_packet(packet.data());
  // The type code takes four bytes, then from, to and current follow as 4-byte integers, lowest
  // byte first: -4 is 0xfffffffc and is stored as fc ff ff ff.
  unsigned char const expect[16] = {':', 0, 0, 0, 0xfc, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0x7f, 9, 0, 0, 0};
  // The bytes are compared as unsigned, because a plain char may be signed and 0xfc would then
  // read as -4.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char>(packet[size_t(i)]), expect[i]) << i;
  RangeValue back(0, 0);
  EXPECT_EQ(readPart(back, packet.data(), 16), 16);
  EXPECT_EQ(back.from, -4);
  EXPECT_EQ(back.to, 2147483647);
  EXPECT_EQ(back.current, 9);
}

using RWords = RegistryTest;

TEST_F(RWords, EqualityByIdAndPackets) {
  RWordValue term(KivString("term"), 300);
  RWordValue other(KivString("other"), 300);
  RWordValue set(KivString("term"), 301);
  // The id alone decides: different names with id 300 are equal, the same name with id 301 is not.
  // An integer 300 is a different kind of value and not equal either.
  EXPECT_TRUE(term.eq(&other) == TrueLogicalValue);
  EXPECT_TRUE(term.eq(&set) == FalseLogicalValue);
  IntValue n(300);
  EXPECT_TRUE(term.eq(&n) == FalseLogicalValue);
  EXPECT_FALSE(term.showInList());

  ASSERT_EQ(term.get_packet_size(), 8);
  char packet[8];
  term.get_as_packet(packet);
  EXPECT_EQ(packet[0], 'w');
  // 300 is 1 * 256 + 44, so byte 4 holds 44 and byte 5 holds 1.
  EXPECT_EQ(static_cast<unsigned char>(packet[4]), 300 & 0xff);
  EXPECT_EQ(packet[5], 1);
  RWordValue back(KivString("reader"), 0);
  EXPECT_EQ(readPart(back, packet, 8), 8);
  EXPECT_EQ(back.id, 300);
  // The packet carries the type and the id but no name, so the receiving object keeps the name it
  // had.
  EXPECT_EQ(back.name, "reader");

  Value* copy = term.makeDeepCopy();
  ASSERT_NE(copy, &term);
  EXPECT_EQ(static_cast<RWordValue*>(copy)->id, 300);
  EXPECT_EQ(static_cast<RWordValue*>(copy)->name, "term");
  delete copy;
}

}  // namespace
