// Script classes at the level of the object model: fields and parents,
// class fields, construction without a constructor, and collections
// converted to instances by field name.
#include <string>

#include "arrays/collectionvalues.h"
#include "objects/userclassvalues.h"
#include "registry_fixture.h"

namespace {

// Exercises script classes directly through their C++ objects, without compiling or running any
// script text. Tests build classes with makeClass, add fields or parents, then make instances
// through run or by converting a collection, and compare the fields as one line of text. The
// fixture holds a reference to each class it makes and each value passed to keep. Instances that
// run returns are outside those lists, so the tests release them by hand.
class UserClasses : public RegistryTest {
 protected:
  UserClassValue* makeClass(char const* name, UserClassValue* parent = nullptr) {
    auto* c = new UserClassValue(KivString(name), parent, shell->classes, 0);
    c->incRef();
    made.push_back(c);
    return c;
  }
  void TearDown() override {
    // The held values go while the fixture still has its references to the classes, and the base
    // teardown runs last.
    for (Value* v : held) v->release();
    for (UserClassValue* c : made) c->release();
    RegistryTest::TearDown();
  }
  // Takes a reference that TearDown drops and returns the same pointer, so a new value can be
  // wrapped in place where it is used.
  Value* keep(Value* v) {
    held.push_back(v->incRef());
    return v;
  }
  // The instance's fields as text, e.g. "1 2.5 -".
  std::string fieldsOf(Value* instance) {
    std::string text;
    for (Value* f : static_cast<ClassInstanceValue*>(instance)->fields) {
      if (!text.empty()) text += " ";
      // A null pointer and a value of type 0 both print as "-", so the text does not tell them
      // apart.
      text += f && f->type ? f->asString(nullptr, nullptr).c_str() : "-";
    }
    return text;
  }
  std::vector<UserClassValue*> made;
  std::vector<Value*> held;
};

TEST_F(UserClasses, FieldsComeFromTheParentsInOrder) {
  UserClassValue* p = makeClass("P");
  p->addField(new IntValue(1), "a", 0, false);
  p->addField(new IntValue(2), "b", 0, false);
  UserClassValue* c = makeClass("C", p);
  c->addField(new IntValue(3), "c", 0, false);
  c->addField(new IntValue(9), "b", 0, false);  // already inherited: kept
  UserClassValue* other = makeClass("O");
  other->addField(new IntValue(5), "b", 0, false);
  other->addField(new IntValue(6), "d", 0, false);
  c->addParent(other);
  // The four are a and b from P, C's own c, and d from O. O's b adds nothing because the name is
  // already there.
  ASSERT_EQ(c->fieldCount(), 4);
  char const* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(c->fieldName(i), names[i]);
    // name2index counts from one and gives -1 for an unknown name, while fieldName and fieldValue
    // count from zero.
    EXPECT_EQ(c->name2index(names[i], 0), i + 1);
  }
  // Place 1 is b: P's value 2 wins over the 9 given to C and the 5 from O.
  EXPECT_EQ(intOf(c->fieldValue(1)), 2);
  EXPECT_EQ(c->name2index("nothing", 0), -1);
  EXPECT_TRUE(p->isParentOf(c));
  EXPECT_FALSE(c->isParentOf(p));
  EXPECT_FALSE(other->isParentOf(c));  // only the first-parent chain
  EXPECT_NE(c->code, p->code);
  EXPECT_EQ(shell->classAt(c->code), c);
}

TEST_F(UserClasses, ConstructionWithoutConstructorConvertsToTheFieldTypes) {
  UserClassValue* c = makeClass("Pt");
  c->addField(new IntValue(0), "x", 0, false);
  c->addField(new RealValue(0.0), "y", 0, false);
  // The third slot stays null until the call with too many arguments fills it.
  Value* args[3] = {keep(new RealValue(2.6)), keep(new IntValue(4)), nullptr};
  Value* made = c->run(2, args, in);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->isClassInstance());
  EXPECT_EQ(made->type, c->code);
  // The integer field rounds 2.6 to 3 rather than cutting it to 2, and the real field turns 4 into
  // 4.000000.
  EXPECT_EQ(fieldsOf(made), "3 4.000000");
  EXPECT_EQ(c->in(made), sharedLogical(true));
  // One argument too many: the instance is not made.
  args[2] = keep(new IntValue(1));
  EXPECT_EQ(c->run(3, args, in), nullptr);
  output();
  EXPECT_EQ(in->objectStack->count, 0);
  // A single instance of the class gives a copy.
  Value* copy = c->run(1, &made, in);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, made);
  EXPECT_EQ(fieldsOf(copy), "3 4.000000");
  copy->release();
  made->release();
}

TEST_F(UserClasses, ClassFieldsAreReadAndSetByName) {
  UserClassValue* c = makeClass("Counter");
  c->addClassField(new IntValue(7), "count");
  c->addClassField(new IntValue(8), "count");  // the first one stays
  TestText name("count");
  Value* v = c->At(&name, in);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(intOf(v), 7);
  v->release();
  EXPECT_EQ(c->setIndValue(&name, keep(new IntValue(11)), in), 1);
  v = c->At(&name, in);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(intOf(v), 11);
  v->release();
  // No class field has this name, so the lookup goes on to a built-in method and gives a function
  // value.
  TestText parentOf("IsParentOf");
  Value* m = c->At(&parentOf, in);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 'f');
  m->release();
}

TEST_F(UserClasses, CollectionsConvertByFieldName) {
  UserClassValue* c = makeClass("Rec");
  c->addField(new IntValue(1), "a", 0, false);
  c->addField(new IntValue(2), "b", 0, false);
  c->addField(new IntValue(3), "c", 0, false);
  struct Item {
    char const* name;
    int value;
  };
  struct Case {
    std::vector<Item> items;
    char const* fields;
  } cases[] = {
      {{{"b", 20}, {"a", 10}}, "10 20 3"},
      {{{"c", 30}, {"zz", 99}, {"", 5}}, "1 2 30"},  // unknown and unnamed items ignored
      {{}, "1 2 3"},
  };
  for (Case const& k : cases) {
    // Kept because the same collection is converted twice, first directly and then through run.
    Value* items = keep(newCollectionValue(VF_DEFAULT));
    for (Item const& i : k.items) items->Insert(new IntValue(i.value), i.name, -1, false);
    Value* made = items->asClassInstanceValue(c, in);
    ASSERT_NE(made, nullptr);
    // The direct conversion returns an instance that nobody owns yet, so the incRef and release
    // pair below frees it. The result of run needs only the release.
    EXPECT_EQ(made->refcount, 0);
    EXPECT_EQ(fieldsOf(made), k.fields);
    made->incRef();
    made->release();
    // The class called with the collection converts it the same way.
    Value* viaRun = c->run(1, &items, in);
    ASSERT_NE(viaRun, nullptr);
    EXPECT_EQ(fieldsOf(viaRun), k.fields);
    viaRun->release();
  }
  EXPECT_EQ(output(), "");
}

}  // namespace
