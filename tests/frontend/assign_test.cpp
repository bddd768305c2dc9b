/*
 * Checks the code that assignments compile to, by target form and operator, and what they leave in
 * the root folder. Most tests compile a short text and compare its listing or its message; the
 * strict-name test opens the parser itself, because the flag has to be set before parse runs.
 */
#include <string>

#include "tests/frontend/call_fixture.h"

namespace {

class AssignTest : public CallTest {};

// The target is pushed first, then the value, then the operation. An attribute target pushes a, b
// and a NOP and takes the ATT form of the opcode. A braced list stores from its last name back, so
// b gets GROUPITEM(2) before a gets GROUPITEM(1).
TEST_F(AssignTest, AssignmentOpcodesByTargetForm) {
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"x = 1", "x 1 STORE END"},
        {"x += 1", "x 1 ADDEQ END"},
        {"x ~= y", "x y MATCHEQ END"},
        {"x //= y", "x y APPENDEQ END"},
        {"x &&= y", "x y BITANDEQ END"},
        {"a::b = 1", "a b NOP 1 STOREATT END"},
        {"a::b += 1", "a b NOP 1 ADDEQATT END"},
        {"a::b //= 1", "a b NOP 1 APPENDEQATT END"},
        {"*p = 1", "p DEREFVAR 1 STORE END"},
        {"x = y => z", "x y z ASSIGNVAL NOPEND STORE END"},
        {"x += y => z", "x y z ASSIGN NOPEND ADDEQ END"},
        {"{a b} = v", "v PUSHINDEXED b GROUPITEM(2) STORE a GROUPITEM(1) STORE POPINDEXED ENDCLEANUP END"},
        {"x", "x SHOW END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(listing(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

// The target form decides as well as the operator: &&= compiles for a variable, as BITANDEQ, but
// is refused for an attribute.
TEST_F(AssignTest, CompoundFormsWithoutAnOperationAreRefused) {
    struct {
        char const* text;
        char const* message;
    } const cases[] = {
        {"x **= 2", " Error> operator '**=' can not assign to a variable (sock:1)\n"},
        {"a::b &&= 1", " Error> operator '&&=' can not assign to an attribute (sock:1)\n"},
        {"a::b ~= 1", " Error> operator '~=' can not assign to an attribute (sock:1)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 1) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
}

TEST_F(AssignTest, NamesBecomeGlobalsOfTheCurrentFolderWithTheirKnownType) {
    ASSERT_EQ(compile("x = 1\n2.5 => y"), 0);
    KivObjectValue* x = root->atObj("x", false);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type, '&');
    // The type comes from the literal assigned: 1 makes the known type 'i', and 2.5 below makes
    // the declared type of y 'r'.
    EXPECT_EQ(static_cast<VariableValue*>(x)->knownVType, 'i');
    EXPECT_TRUE(x->flags & VF_CONSTANT);
    KivObjectValue* y = root->atObj("y", false);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(static_cast<VariableValue*>(y)->declaredVType, 'r');
}

TEST_F(AssignTest, StrictNamesRefuseUnknownValuesButNotTargets) {
    Parser& p = open("y = z");
    p.strictNames = true;
    int start = 0;
    EXPECT_FALSE(p.parse(start, 1));
    // Neither y nor z exists yet, but only z is reported: an assignment creates its target, so
    // strict names apply to the values read.
    EXPECT_EQ(output(),
              " Error> unknown or undeclared identifier 'z' used in expression (sock:1)\n");
    Parser& q = open("y = 1");
    q.strictNames = true;
    EXPECT_TRUE(q.parse(start, 1));
}

TEST_F(AssignTest, AssigningTheItemVariableOfAForInChangesTheElement) {
    // Nothing in the body but the item changes s: the change writes where
    // the loop stands; the path of the set, after the clean-up, is run
    // only once script code ran unseen.
    ASSERT_EQ(compile("for v in s v = 1 endfor"), 0);
    // The numbers on the loop's jumps are places counted from 0: FORIN(19) points at END,
    // PUSHSET(16) at the first NOPARG after ENDCLEANUP, and FORNEXT(3) back at PUSHSET.
    EXPECT_EQ(listing(),
              "v s FORIN(19) PUSHSET(16) NOP NOP PUSHINDEX NOP 1 STOREIX v FORITEM v FORNEXT(3) FOREND ENDCLEANUP "
              "NOPARG(1) NOPARG NOPARG(2) END");
}

TEST_F(AssignTest, RightSideMissing) {
    EXPECT_EQ(compile("x = "), 1);
    EXPECT_EQ(output(), " Error> right expression expected in assignment\n  (sock:1)\n");
}

TEST_F(AssignTest, LabelsAreNamesFollowedByAColon) {
    // The label adds no instruction, so L stands for place 0, which is the jump itself.
    ASSERT_EQ(compile("L: goto L"), 0);
    EXPECT_EQ(listing(), "JUMP(0) END");
}

}  // namespace
