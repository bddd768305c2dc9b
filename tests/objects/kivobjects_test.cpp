// Object lists: insertion marks, permission bits, plural entries, dotted
// paths, removal, renaming and default names.
#include "registry_fixture.h"

namespace {

using Registry = RegistryTest;

TEST_F(Registry, InsertionMarkClearedInIndexedListsOnly) {
  // Objects registered while the mark is set lose its bits in an indexed
  // list (the built-in vocabulary), keep them in a plain list.
  shell->insertMark = 5;
  // Registered in the indexed root list while the mark is 5, so Insert strips those bits from its
  // flags.
  GlobalVariableValue* builtin = global("builtin", 1);
  KivObjects plain(shell, true);
  auto* scoped = new GlobalVariableValue("scoped", new IntValue(2), 8);
  plain.Insert(scoped);
  shell->insertMark = 0;
  GlobalVariableValue* later = global("later", 3);

  // 13 is 8 + 4 + 1. Taking away the mark's 5 (4 + 1) leaves 8. The other two keep all three bits,
  // one because its list is plain, one because the mark was back at 0.
  EXPECT_EQ(builtin->flags & 13u, 8u);
  EXPECT_EQ(scoped->flags & 13u, 13u);
  EXPECT_EQ(later->flags & 13u, 13u);
  EXPECT_EQ(builtin->ownerList, root);
  EXPECT_EQ(builtin->folder, shell->rootFolder);
  EXPECT_EQ(scoped->ownerList, nullptr);
  // A plain list owns nothing: it frees only its array.
  scoped->release();
}

TEST_F(Registry, SecondObjectOfANameStaysUnreachable) {
  GlobalVariableValue* first = global("x", 1);
  auto* second = new GlobalVariableValue("x", new IntValue(2));
  // Insert answers 0 for a name the index already has, yet still appends the object to the array:
  // lookup gives the first one while count rises to 2. A result of 0 does not hand the object back
  // to the caller.
  EXPECT_EQ(root->Insert(second), 0);
  EXPECT_EQ(root->atObj("x", false), first);
  EXPECT_EQ(root->count, 2);
  EXPECT_EQ(second->refcount, 1);  // held by the array until the list goes
}

TEST_F(Registry, ClassGetsPluralEntryUnlessTaken) {
  auto* integer = new ClassValue(KivString("integer"), "int", 'i', shell->classes);
  EXPECT_EQ(root->Insert(integer), 1);
  // Inserting the class also made an entry under its capitalised name. It points back to the class
  // and keeps itself out of listings.
  KivObjectValue* plural = root->atObj("Integer", false);
  ASSERT_NE(plural, nullptr);
  EXPECT_TRUE(plural->isPlural());
  EXPECT_FALSE(plural->showInList());
  EXPECT_EQ(static_cast<PluralValue*>(plural)->cls, integer);

  // With the capitalised name taken, the class registers without one.
  GlobalVariableValue* taken = global("Real", 0);
  auto* real = new ClassValue(KivString("real"), "rea", 'r', shell->classes);
  // The result is still 1, since the class itself went in under its own name. The variable keeps
  // Real and no plural entry replaces it.
  EXPECT_EQ(root->Insert(real), 1);
  EXPECT_EQ(root->atObj("Real", false), taken);
  EXPECT_EQ(root->atObj("real", false), real);
}

TEST_F(Registry, InsertChainsObjectsIntoTheirClass) {
  auto* integer = new ClassValue(KivString("integer"), "int", 'i', shell->classes);
  root->Insert(integer);
  GlobalVariableValue* a = global("a", 1);
  GlobalVariableValue* b = global("b", 2);
  // currentObjects is indexed by the type code of the held value and points to the newest object;
  // prevInstance leads to the one before. From 'i' the chain is b, then a.
  EXPECT_EQ(in->currentObjects['i'], b);
  EXPECT_EQ(b->prevInstance, a);
  EXPECT_TRUE(b->isCurrent());
  EXPECT_FALSE(a->isCurrent());
  // Removal has to unlink b and make its predecessor current again, or the class would go on
  // pointing at a variable that no longer holds an integer.
  EXPECT_TRUE(root->remove("b", in, 1));
  EXPECT_EQ(in->currentObjects['i'], a);
  EXPECT_TRUE(a->isCurrent());
}

TEST_F(Registry, UpwardLookupThroughParentFolders) {
  GlobalVariableValue* top = global("top", 1);
  FolderValue* a = folder("a", shell->rootFolder);
  FolderValue* b = folder("b", a);
  GlobalVariableValue* mid = global("mid", 2, a->objects);
  // With true the search climbs through the parents: b, then a, then the root, where top is. With
  // false it stays in b's own list. It does not go downward, so the root cannot find mid.
  EXPECT_EQ(b->objects->atObj("top", true), top);
  EXPECT_EQ(b->objects->atObj("mid", true), mid);
  EXPECT_EQ(b->objects->atObj("top", false), nullptr);
  EXPECT_EQ(root->atObj("mid", true), nullptr);
}

TEST_F(Registry, RemoveVariableKeepsItRegisteredWithVoid) {
  GlobalVariableValue* x = global("x", 5);
  x->declaredVType = 'i';
  x->flags = VF_DEFAULT | VF_CONSTANT;
  EXPECT_TRUE(root->remove("x", in, 1));
  // A removed variable keeps its index entry and has its value replaced by void, so pointers to
  // the variable remain good.
  EXPECT_EQ(root->atObj("x", false), x);
  EXPECT_EQ(x->value, in->voidValue);
  EXPECT_EQ(x->flags, 13u);
  EXPECT_EQ(x->declaredVType, 0);
  // output() hands over the captured text and empties it; calling it for no result clears earlier
  // messages before the next check.
  output();
  // The name still resolves, but a void variable counts as deleted already, which gives a warning.
  // An unregistered name fails without any message.
  EXPECT_FALSE(root->remove("x", in, 1));
  EXPECT_EQ(output(), " Warning> cannot delete 'x': no such object of folder\n");
  EXPECT_FALSE(root->remove("absent", in, 1));
  EXPECT_EQ(output(), "");
}

TEST_F(Registry, RemoveAndRenameRefuseProtectedObjects) {
  shell->insertMark = 5;
  global("builtin", 1);
  shell->insertMark = 0;
  output();
  // Both operations refuse an object that lost the mark's bits, but with different messages:
  // removal speaks of permission, renaming calls the name busy.
  EXPECT_FALSE(root->remove("builtin", in, 1));
  EXPECT_EQ(output(), " Warning> cannot delete 'builtin': permission denied\n");
  EXPECT_FALSE(root->rename("builtin", "other", in));
  EXPECT_EQ(output(), " Error> Sorry, name 'builtin' is busy .. Use another name\n");
  EXPECT_NE(root->atObj("builtin", false), nullptr);
}

TEST_F(Registry, RemoveOfNonVariableLeavesIndexOnly) {
  auto* alias = new AliasValue(KivString("al"), KivString("text"));
  root->Insert(alias);
  // An alias is not emptied to void as a variable is: remove takes its name out of the index, and
  // the array keeps its reference until the list goes.
  EXPECT_TRUE(root->remove("al", in, 1));
  EXPECT_EQ(root->atObj("al", false), nullptr);
  EXPECT_EQ(root->atObj(0), alias);  // the array still holds it
  EXPECT_EQ(alias->refcount, 1);
}

TEST_F(Registry, RenameMovesObject) {
  GlobalVariableValue* x = global("x", 5);
  EXPECT_TRUE(root->rename("x", "x", in));
  EXPECT_TRUE(root->rename("x", "y", in));
  EXPECT_EQ(root->atObj("x", false), nullptr);
  EXPECT_EQ(root->atObj("y", false), x);
  EXPECT_EQ(x->name, "y");

  // A two-part name makes the folder in the current folder's list.
  EXPECT_TRUE(root->rename("y", "f.z", in));
  KivObjectValue* f = root->atObj("f", false);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->type, 'F');
  // The part before the dot chooses the list and the last part becomes the key. The move also sets
  // x->folder and drops the old entry y from the root.
  EXPECT_EQ(static_cast<FolderValue*>(f)->objects->atObj("z", false), x);
  EXPECT_EQ(x->folder, f);
  EXPECT_EQ(root->atObj("y", false), nullptr);
}

TEST_F(Registry, RenameRefusals) {
  global("a", 1);
  GlobalVariableValue* b = global("b", 2);
  auto* alias = new AliasValue(KivString("al"), KivString("t"));
  root->Insert(alias);
  output();

  // This name is refused although the test registers nothing under it. A missing source, as in the
  // next call, fails silently.
  EXPECT_FALSE(root->rename("a", "in", in));
  EXPECT_EQ(output(), " Error> Sorry, name 'in' is busy .. Use another name\n");
  EXPECT_FALSE(root->rename("absent", "c", in));
  EXPECT_EQ(output(), "");

  // Onto an existing object only between variables; otherwise nothing moves.
  EXPECT_FALSE(root->rename("a", "al", in));
  EXPECT_EQ(output(), " Error> Sorry, name 'al' is busy .. Use another name\n");
  EXPECT_NE(root->atObj("a", false), nullptr);
  EXPECT_EQ(root->atObj("al", false), alias);
  // The other way round, alias onto variable, is refused too, and neither side changes.
  EXPECT_FALSE(root->rename("al", "b", in));
  EXPECT_EQ(intOf(b->value), 2);
  EXPECT_EQ(root->atObj("al", false), alias);
  output();

  // Between variables the target takes the value and the source goes.
  EXPECT_TRUE(root->rename("a", "b", in));
  EXPECT_EQ(intOf(b->value), 1);
  // The source name still resolves after the move: as with remove, the variable stays registered
  // and holds void.
  auto* a = static_cast<GlobalVariableValue*>(root->atObj("a", false));
  EXPECT_EQ(a->value, in->voidValue);

  EXPECT_FALSE(root->rename(static_cast<KivObjectValue*>(alias), static_cast<KivObjectValue*>(b), in));
  EXPECT_EQ(output(), " Error> Sorry, name 'b' is busy .. Use another name\n");
}

TEST_F(Registry, RenameBetweenVariableObjects) {
  GlobalVariableValue* a = global("a", 7);
  GlobalVariableValue* b = global("b", 8);
  a->declaredVType = 'i';
  // Moving a variable object onto itself is refused, while the string form accepts equal names.
  // Carrying it out would end with the value just assigned being set to void.
  EXPECT_FALSE(root->rename(a, a, in));
  EXPECT_TRUE(root->rename(static_cast<VariableValue*>(a), static_cast<VariableValue*>(b), in));
  EXPECT_EQ(intOf(b->value), 7);
  EXPECT_EQ(b->declaredVType, 'i');
  EXPECT_EQ(a->value, in->voidValue);
}

TEST_F(Registry, DottedPathsAndFolderCreation) {
  KivString last;
  KivObjects* list = nullptr;
  // create_folders splits a path: the last component goes to last, the list meant to hold it to
  // list, and missing folders in between are made. Without a dot the starting list is the answer.
  ASSERT_TRUE(root->create_folders("plain", last, list, true));
  EXPECT_EQ(list, root);
  EXPECT_EQ(last, "plain");

  ASSERT_TRUE(root->create_folders("a.b.c", last, list, true));
  EXPECT_EQ(last, "c");
  auto* a = static_cast<FolderValue*>(root->atObj("a", false));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->listed);
  auto* b = static_cast<FolderValue*>(a->objects->atObj("b", false));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parent, a);
  EXPECT_EQ(list, b->objects);
  // A second walk finds the same folders.
  ASSERT_TRUE(root->create_folders("a.b.d", last, list, true));
  EXPECT_EQ(list, b->objects);
  // The count shows that b was reused. A second b would be hidden by the index but would still
  // raise the count to 2.
  EXPECT_EQ(a->objects->count, 1);

  GlobalVariableValue* x = global("x", 3, b->objects);
  EXPECT_EQ(root->existObject("a.b.x", true), x);
  // An empty component, an unknown folder and an unknown last name each give null.
  EXPECT_EQ(root->existObject("a..b.x", true), nullptr);
  EXPECT_EQ(root->existObject("a.q.x", true), nullptr);
  EXPECT_EQ(root->existObject("a.b.y", true), nullptr);

  // A component that names a non-folder fails.
  global("v", 1, a->objects);
  output();
  EXPECT_FALSE(root->create_folders("a.v.w", last, list, true));
  EXPECT_EQ(output(), " Error> assertion failed: 'folder creation'\n");
}

TEST_F(Registry, PathsWalkFromCurrentFolderUnlessFromRoot) {
  FolderValue* a = folder("a", shell->rootFolder);
  shell->currentFolder = a;
  KivString last;
  KivObjects* list = nullptr;
  // With false the walk starts at the shell's current folder although the call is made on root;
  // with true it starts at the root folder. The same path therefore makes two folders b.
  ASSERT_TRUE(root->create_folders("b.x", last, list, false));
  EXPECT_NE(a->objects->atObj("b", false), nullptr);
  EXPECT_EQ(root->atObj("b", false), nullptr);
  ASSERT_TRUE(root->create_folders("b.x", last, list, true));
  EXPECT_NE(root->atObj("b", false), nullptr);
  shell->currentFolder = shell->rootFolder;
}

TEST_F(Registry, GetVarName) {
  struct Case {
    char const* path;
    char const* name;
  } const cases[] = {{"x", "x"}, {"a.b.x", "x"}, {".x", ".x"}, {"a.", ""}, {"", ""}};
  // The name is what follows the last dot, so "a." gives an empty one. A dot in first place does
  // not split, and ".x" comes back whole.
  for (auto const& c : cases) EXPECT_EQ(getVarName(c.path), c.name) << c.path;
}

TEST_F(Registry, AddUpdateVariableByPath) {
  Value* five = new IntValue(5);
  // The test's own reference keeps five alive after six replaces it in the variable; it is used
  // again further down.
  five->incRef();
  KivObjectValue* v = root->addUpdateVariable(in, "out.result", five, false, false, true);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(root->existObject("out.result", true), v);
  EXPECT_EQ(static_cast<GlobalVariableValue*>(v)->value, five);

  // A protected variable is assigned only when forced; its flags come back.
  v->flags = 8;
  static_cast<VariableValue*>(v)->declaredVType = 'r';
  Value* six = new IntValue(6);
  six->incRef();
  // The second of the three switches forces the assignment past the missing bits 4 and 1 and past
  // the declared type 'r', although six is an integer.
  EXPECT_EQ(root->addUpdateVariable(in, "out.result", six, false, true, true), v);
  EXPECT_EQ(static_cast<GlobalVariableValue*>(v)->value, six);
  EXPECT_EQ(v->flags, 8u);

  output();
  EXPECT_EQ(root->addUpdateVariable(in, "out.in", five, false, false, true), nullptr);
  EXPECT_EQ(output(), " Error> Sorry, name 'out.in' is busy .. Use another name\n");
  root->Insert(new AliasValue(KivString("al"), KivString("t")));
  EXPECT_EQ(root->addUpdateVariable(in, "al", five, false, false, true), nullptr);
  EXPECT_EQ(output(), " Error> Sorry, name 'al' is busy .. Use another name\n");
  five->release();
  six->release();
}

TEST_F(Registry, VariablesByName) {
  GlobalVariableValue* g = root->addVariable("g", in, nullptr);
  EXPECT_EQ(g->value, in->voidValue);
  // An existing variable is returned as it is. For a new name such as h a variable is made that
  // holds void, whose type code is 0.
  EXPECT_EQ(root->getAddVariable("g"), g);
  KivObjectValue* h = root->getAddVariable("h");
  ASSERT_EQ(h->type, '&');
  EXPECT_EQ(static_cast<GlobalVariableValue*>(h)->value->type, 0);
  EXPECT_EQ(root->getVariable("h", in), h);
  root->Insert(new AliasValue(KivString("al"), KivString("t")));
  EXPECT_EQ(root->getVariable("al", in), nullptr);
}

TEST_F(Registry, CheckObjectTakesOverUntypedVariables) {
  global("free", 1);
  GlobalVariableValue* typed = global("typed", 1);
  typed->declaredVType = 'i';
  root->Insert(new AliasValue(KivString("al"), KivString("t")));
  EXPECT_TRUE(root->checkObject("none"));
  // Asking can change the list: an untyped variable gives up its name and leaves the index, unlike
  // with remove. A declared type or another kind of object keeps the name.
  EXPECT_TRUE(root->checkObject("free"));
  EXPECT_EQ(root->atObj("free", false), nullptr);
  EXPECT_FALSE(root->checkObject("typed"));
  EXPECT_FALSE(root->checkObject("al"));
}

TEST_F(Registry, DefaultNamesTakeTheFirstFreeNumber) {
  new ClassValue(KivString("table"), "tab", 'T', shell->classes);
  global("tab1", 1);
  global("tab3", 3);
  // The short name is tried with rising numbers: tab1 is taken, tab2 is free, so the gap is
  // filled. No class has the code 'Q', which leaves nothing to build a name from.
  EXPECT_EQ(root->getDefObjName('T'), "tab2");
  EXPECT_EQ(root->getDefObjName('Q'), "");
}

TEST_F(Registry, AtVarFirstComponent) {
  GlobalVariableValue* x = global("x", 4);
  EXPECT_EQ(root->atVar("x"), x->value);
  EXPECT_EQ(root->atVar("..x"), x->value);
  EXPECT_EQ(root->atVar("y"), nullptr);
  Value* object = nullptr;
  int n = -1;
  EXPECT_EQ(root->atVar("x", object, n, nullptr), x->value);
  EXPECT_EQ(object, x);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(root->atVar("x", 0, nullptr), nullptr);
  // With -1 this form yields the variable object itself and not the value it holds; index 0 gives
  // null here.
  EXPECT_EQ(root->atVar("x", -1, nullptr), x);
}

TEST_F(Registry, LinkSlots) {
  GlobalVariableValue* a = global("a", 1);
  GlobalVariableValue* b = global("b", 2);
  EXPECT_EQ(root->storeLink(a), 0);
  // Slots are numbered from 0 in the order of storing, and the object remembers its slot in
  // linkIndex. Reading past the last slot gives null.
  EXPECT_EQ(root->storeLink(b), 1);
  EXPECT_EQ(b->linkIndex, 1);
  EXPECT_EQ(root->linkAt(1), b);
  EXPECT_EQ(root->linkAt(2), nullptr);
}

TEST_F(Registry, DefinesAreAliases) {
  EXPECT_EQ(root->add_define(KivString("_XML_"), KivString("1")), 1);
  KivObjectValue* d = root->atObj("_XML_", false);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, 'G');
  EXPECT_EQ(d->asString(nullptr, nullptr), "1");
}

}  // namespace
