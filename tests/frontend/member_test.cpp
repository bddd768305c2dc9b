/*
 * Compiles short texts with index, member and method selectors and compares the instruction
 * listing or the error message with the expected one. compile() replaces the parser and the code
 * array, so listing() and code->at() describe the latest text and must be read before the next
 * one. output() hands over the captured text and empties it, which keeps the cases of a table
 * apart. Tests that use `t` or `thing` call defineClass() first, because the parser consults the
 * registry while it compiles.
 */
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
    // The empty output counts as much as the listing: a text that compiles with code 0 but still
    // prints a message fails here.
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
        hidden->flags |= VF_PRIVATE_METHOD;
        auto* shared = new FakeFunction("g", {"a"});
        shared->classMethod = true;
        auto* methods = static_cast<CollectionValue*>(cls->methods);
        methods->Insert(plain, "f", -1, false);
        methods->Insert(hidden, "hidden", -1, false);
        methods->Insert(shared, "g", -1, false);
        auto* t = static_cast<VariableValue*>(root->getAddVariable("t"));
        // Equals the type number given to the class above, which leads the parser from `t` to the
        // methods; `x` has no known type, so x.f(1) is compiled without its class.
        t->knownVType = 700;
    }

    ClassValue* cls = nullptr;
};

TEST_F(MemberTest, IndexingCompilesOneOrSeveralIndices) {
    // Two places are reserved after the object. `$` turns the first into DUPINDEXED, several
    // indices turn the second into [term] and INDEX into INDEXN, and m[1, $] uses both. DIMSIZE
    // carries the zero-based position of its index: 0 in a[$], 1 in m[1, $]. An omitted index
    // becomes the range 1:2147483647.
    Case const cases[] = {
        {"a[1]", "a NOP NOP 1 INDEX SHOW END"},
        {"a[1, 2]", "a NOP [term] 1 2 INDEXN SHOW END"},
        {"a[1 2]", "a NOP [term] 1 2 INDEXN SHOW END"},
        {"a[]", "a NOP NOP 1:2147483647 INDEX SHOW END"},
        {"a[1,]", "a NOP [term] 1 1:2147483647 INDEXN SHOW END"},
        {"a[,1]", "a NOP [term] 1:2147483647 1 INDEXN SHOW END"},
        {"a[:3]", "a NOP NOP 1 3 RANGE INDEX SHOW END"},
        {"a[2:]", "a NOP NOP 2 2147483647 RANGE INDEX SHOW END"},
        {"a[i + 1]", "a NOP NOP i 1 ADD INDEX SHOW END"},
        {"a[-1]", "a NOP NOP 1 NEGINDEX INDEX SHOW END"},
        {"a[-i]", "a NOP NOP i NEGINDEX INDEX SHOW END"},
        {"a[$]", "a DUPINDEXED NOP DIMSIZE(0) POPINDEXED INDEX SHOW END"},
        {"m[1, $]", "m DUPINDEXED [term] 1 DIMSIZE(1) POPINDEXED INDEXN SHOW END"},
        {"c[1][2]", "c NOP NOP 1 INDEX NOP NOP 2 INDEX SHOW END"},
        {"a[b[1]]", "a NOP NOP b NOP NOP 1 INDEX INDEX SHOW END"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);
}

TEST_F(MemberTest, MembersAreLookedUpByNameAtRunTime) {
    Case const cases[] = {
        {"x.y", "x y INDEX SHOW END"},
        {"x.y.z", "x y INDEX z INDEX SHOW END"},
        {"x.y[2]", "x y INDEX NOP NOP 2 INDEX SHOW END"},
        {"a[1].y", "a NOP NOP 1 INDEX y INDEX SHOW END"},
        {"p->m", "p DEREF m INDEX SHOW END"},
        {"x.$n", "x n DOLLARMEMBER INDEX SHOW END"},
        {"x.(n)", "x n INDEX SHOW END"},
        {"x.y::z", "x y INDEX z GETATT SHOW END"},
        {"\"text\".size", "text size INDEX SHOW END"},
        {"x >> [2]", "x PIPEPUT PIPEGET NOP NOP 2 INDEX SHOW END"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);

    // Index and member instructions of a read keep the value wanted flag.
    ASSERT_EQ(compile("x.y"), 0);
    // In the listing x is at 0, y at 1 and INDEX at 2.
    EXPECT_EQ(code->at(2)->flags & IF_VALUE, IF_VALUE);
}

TEST_F(MemberTest, SelectorsAsAssignmentTargets) {
    // A target emits no INDEX for its last selector: the store instruction takes object, index and
    // value itself. With `=>` the value is pushed before the object, hence ASSIGNIX instead of
    // STOREIX.
    Case const cases[] = {
        {"a[2] = 5", "a NOP NOP 2 NOP 5 STOREIX END"},
        {"a[1, 2] = 5", "a NOP [term] 1 2 NOP 5 STOREIXN END"},
        {"x.y = 1", "x y NOP 1 STOREIX END"},
        {"a[2] += 1", "a NOP NOP 2 NOP 1 ADDEQIX END"},
        {"5 => a[2]", "5 a NOP NOP 2 ASSIGNIX NOPEND NOPEND SHOW END"},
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
        {"x.f(1)", "x DUPINDEXED f METHOD [term] 1 TOPINDEXED ENTER POPINDEXED POP CALL LEAVE ENDCLEANUP SHOW END"},
        // the class defines f: still by name, with its parameters
        {"t.f(a=1)", "t DUPINDEXED f METHOD [term] 1 TOPINDEXED ENTER POPINDEXED POP CALL LEAVE ENDCLEANUP SHOW END"},
        // a class method is pushed itself
        {"t.g(1)", "t DUPINDEXED POP g [term] 1 TOPINDEXED ENTERCLASS POPINDEXED POP CALL LEAVECLASS ENDCLEANUP SHOW END"},
        {"thing.current", "thing CURRENT SHOW END"},
        {"x.f(1).y", "x DUPINDEXED f METHOD [term] 1 TOPINDEXED ENTER POPINDEXED POP CALL LEAVE ENDCLEANUP y INDEX SHOW END"},
    };
    expectAll(cases, sizeof cases / sizeof *cases);

    // The call restores the current object also when it fails.
    ASSERT_EQ(compile("x.f(1)"), 0);
    // Counting the listing of x.f(1) from 0 puts CALL at 10 and LEAVE at 11, where a failing call
    // goes on. An instruction added before the call shifts both numbers.
    KivInstr* call = code->at(10);
    ASSERT_TRUE(call->isOperation(OP_CALL));
    EXPECT_TRUE(call->flags & IF_HANDLER);
    EXPECT_EQ(code->target(10, TARGET_CLEANUP), 11);
}

TEST_F(MemberTest, Errors) {
    defineClass();
    // A text that ends too early differs from one that goes on wrongly: a[1 lacks its ']', while
    // a[1) has an invalid index expression. The private method is refused at compile time because
    // the class of `t` is known.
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
