#include <string>

#include "arrays/collectionvalues.h"
#include "tests/frontend/call_fixture.h"

namespace {

struct Case {
    char const* text;
    char const* code;
};

class MemberTest : public CallTest {
protected:
    void expectAll(Case const* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(compile(cases[i].text), 0) << cases[i].text;
            EXPECT_EQ(listing(), cases[i].code) << cases[i].text;
            EXPECT_EQ(output(), "") << cases[i].text;
        }
    }

    // A class with a plain, a private and a class method, and a variable
    // `t` known to hold one of its instances.
    void defineClass() {
        cls = new ClassValue(KivString("thing"), "th", 700, shell->classes);
        root->Insert(cls);
        auto* plain = new FakeFunction("f", {"a"});
        auto* hidden = new FakeFunction("hidden", {});
        hidden->flags |= VF_CALL_D;
        auto* shared = new FakeFunction("g", {"a"});
        shared->classMethod = true;
        auto* methods = static_cast<CollectionValue*>(cls->methods);
        methods->Insert(plain, "f", -1, false);
        methods->Insert(hidden, "hidden", -1, false);
        methods->Insert(shared, "g", -1, false);
        auto* t = static_cast<VariableValue*>(root->getAddVariable("t"));
        t->knownVType = 700;
    }

    ClassValue* cls = nullptr;
};

TEST_F(MemberTest, IndexingCompilesOneOrSeveralIndices) {
    Case const cases[] = {
        {"a[1]", "a op119 op119 1 op68 op122 op141"},
        {"a[1, 2]", "a op119 [term] 1 2 op71 op122 op141"},
        {"a[1 2]", "a op119 [term] 1 2 op71 op122 op141"},
        {"a[]", "a op119 op119 1:2147483647 op68 op122 op141"},
        {"a[1,]", "a op119 [term] 1 1:2147483647 op71 op122 op141"},
        {"a[,1]", "a op119 [term] 1:2147483647 1 op71 op122 op141"},
        {"a[:3]", "a op119 op119 1 3 op118 op68 op122 op141"},
        {"a[2:]", "a op119 op119 2 2147483647 op118 op68 op122 op141"},
        {"a[i + 1]", "a op119 op119 i 1 op0 op68 op122 op141"},
        {"a[-1]", "a op119 op119 1 op106 op68 op122 op141"},
        {"a[-i]", "a op119 op119 i op106 op68 op122 op141"},
        {"a[$]", "a op85 op119 op123(0) op87 op68 op122 op141"},
        {"m[1, $]", "m op85 [term] 1 op123(1) op87 op71 op122 op141"},
        {"c[1][2]", "c op119 op119 1 op68 op119 op119 2 op68 op122 op141"},
        {"a[b[1]]", "a op119 op119 b op119 op119 1 op68 op68 op122 op141"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);
}

TEST_F(MemberTest, MembersAreLookedUpByNameAtRunTime) {
    Case const cases[] = {
        {"x.y", "x y op68 op122 op141"},
        {"x.y.z", "x y op68 z op68 op122 op141"},
        {"x.y[2]", "x y op68 op119 op119 2 op68 op122 op141"},
        {"a[1].y", "a op119 op119 1 op68 y op68 op122 op141"},
        {"p->m", "p op138 m op68 op122 op141"},
        {"x.$n", "x n op128 op68 op122 op141"},
        {"x.(n)", "x n op68 op122 op141"},
        {"x.y::z", "x y op68 z op60 op122 op141"},
        {"\"text\".size", "text size op68 op122 op141"},
        {"x >> [2]", "x op101 op100 op119 op119 2 op68 op122 op141"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);

    // Index and member instructions of a read keep the value wanted flag.
    ASSERT_EQ(compile("x.y"), 0);
    EXPECT_EQ(code->at(2)->flags & IF_VALUE, IF_VALUE);
}

TEST_F(MemberTest, SelectorsAsAssignmentTargets) {
    Case const cases[] = {
        {"a[2] = 5", "a op119 op119 2 op119 5 op73 op141"},
        {"a[1, 2] = 5", "a op119 [term] 1 2 op119 5 op75 op141"},
        {"x.y = 1", "x y op119 1 op73 op141"},
        {"a[2] += 1", "a op119 op119 2 op119 1 op183 op141"},
        {"5 => a[2]", "5 a op119 op119 2 op80 op121 op121 op122 op141"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);

    // The element of an assignment target is written in place.
    ASSERT_EQ(compile("a[2] = 5"), 0);
    EXPECT_TRUE(code->at(0)->flags & IF_REFERENCE);
}

TEST_F(MemberTest, FromAndOnChangeApplyToTheVariableItself) {
    ASSERT_EQ(compile("print x.onChange"), 0);
    EXPECT_EQ(code->at(2)->kind, BC_OPERAND);
    auto* s = static_cast<VariableValue*>(root->getAddVariable("s"));
    s->knownVType = 'y';
    ASSERT_EQ(compile("y = s.from"), 0);
    KivInstr* object = code->at(1);
    ASSERT_TRUE(object->kind <= BC_HELD);
    EXPECT_EQ(object->operand.value, s);
    EXPECT_EQ(object->kind, BC_OPERAND);
}

TEST_F(MemberTest, MethodCalls) {
    defineClass();
    Case const cases[] = {
        // unknown class: looked up by name on the object
        {"x.f(1)", "x op85 f op65 [term] 1 op83 op130 op87 op90 op53 op131 op142 op122 op141"},
        // the class defines f: still by name, with its parameters
        {"t.f(a=1)", "t op85 f op65 [term] 1 op83 op130 op87 op90 op53 op131 op142 op122 op141"},
        // a class method is pushed itself
        {"t.g(1)", "t op85 op90 g [term] 1 op83 op135 op87 op90 op53 op136 op142 op122 op141"},
        {"thing.current", "thing op79 op122 op141"},
        {"x.f(1).y", "x op85 f op65 [term] 1 op83 op130 op87 op90 op53 op131 op142 y op68 op122 op141"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);

    // The call restores the current object also when it fails.
    ASSERT_EQ(compile("x.f(1)"), 0);
    KivInstr* call = code->at(10);
    ASSERT_TRUE(call->isOperation(OP_CALL));
    EXPECT_TRUE(call->flags & IF_HANDLER);
    EXPECT_EQ(call->cleanupTarget, 11);
}

TEST_F(MemberTest, Errors) {
    defineClass();
    struct {
        char const* text;
        char const* message;
    } const cases[] = {
        {"a[1", " Error> ']' expected (sock:1)\n"},
        {"a[1)", " Error> invalid index expression in '[ .. ]' (sock:1)\n"},
        {"a[1:)", " Error> invalid index expression in '[ .. ]' (sock:1)\n"},
        {"x.", " Error> '.member' field expected (sock:1)\n"},
        {"x.$;", " Error> wrong 'var' in '$var' substitution (sock:1)\n"},
        {"t.hidden()", " Error> method 'hidden' is private (sock:1)\n"},
        {"x.f(1", " Error> ')' expected (sock:1)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), ERR_SYNTAX) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
}

}  // namespace
