/*
 * Checks the code of control statements: branches, loops, switch, try, return, remote and profile.
 * Texts are compiled through the ParserTest fixture and compared as instruction listings, with
 * jump targets as zero-based places. Beside the listing, each place in the code can carry targets
 * for break, clean-up and errors; these do not show in the listing and are read with code->target.
 * Statements that leave a loop or switch early must first undo what the open blocks hold, and most
 * of the longer listings are about that order.
 */
#include <string>

#include "tests/frontend/parser_fixture.h"

namespace {

class FlowTest : public ParserTest {
protected:
    // Compiles a text as the body of a function.
    int compileInFunction(char const* text) {
        // Return is accepted only inside a function or macro, so a function is put on the parser's
        // stack and its block opened before parsing starts. The plain compile of the fixture gives
        // error 23 for the same `return 1`.
        Parser& p = open(text);
        p.functions.push((new KivObjectValue(KivString("fn"), 'f'))->incRef());
        p.openFunctionBlock();
        int start = 0;
        p.parse(start, 1);
        return p.errorCode;
    }
};

TEST_F(FlowTest, BranchesAndLoops) {
    // In the stepped loop the step is kept on the indexed stack and its sign is tested at run
    // time: below 0 the jump goes to CONDGE at 13, else CONDLE at 11 is used. The normal round
    // pops the step at 19 and starts again at 3, while break jumps to 22, where the exit pops it.
    // Likewise `break 2` ends the inner set loop with FOREND at 5 before jumping to 15, and
    // continue inside a switch pops the switch value before going back to 0.
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"if a > b x = 1", "push1 push1 CONDGT JUMPNCOND(7) push0 push0 STORE END"},
        {"if a then x = 1 endif", "push1 JUMPFALSE(5) push0 push0 STORE END"},
        {"if a then x = 1 elseif b then x = 2 else x = 3 endif",
         "push1 JUMPFALSE(6) push0 push0 STORE JUMP(11) push1 JUMPFALSE(12) push0 push0 STORE JUMP(15) "
         "push0 push0 STORE END"},
        {"while a x = 1 endwhile", "push1 JUMPFALSE(6) push0 push0 STORE JUMP(0) END"},
        {"while a break continue endwhile", "push1 JUMPFALSE(5) JUMP(5) JUMP(0) JUMP(0) END"},
        {"for i = 1, 3 x = i endfor",
         "push0 push0 STORE push1 push0 CONDLE JUMPNCOND(13) push0 push1 STORE push0 INC JUMP(3) END"},
        {"for i = 3, 1, -1 break endfor",
         "push0 push0 STORE push1 push0 push0 PUSHINDEXED TOPINDEXED push0 CONDLT JUMPCOND(13) CONDLE JUMP(14) CONDGE "
         "JUMPNCOND(22) JUMP(22) push0 TOPINDEXED ADDEQ POPINDEXED ENDCLEANUP JUMP(3) POPINDEXED ENDCLEANUP END"},
        // A loop over a variable keeps the set's path after its clean-up.
        {"for v in s, k continue endfor",
         "push0 push1 push0 push0 STORE FORIN(16) push0 FORINDEX JUMP(9) push0 FORNEXT(6) FOREND ENDCLEANUP "
         "NOPARG(1) NOPARG NOPARG(2) END"},
        {"while a for v in s break 2 endfor endwhile",
         "push1 JUMPFALSE(15) push0 push1 FORIN(14) FOREND JUMP(15) push0 FORNEXT(5) FOREND ENDCLEANUP NOPARG(3) "
         "NOPARG NOPARG(4) JUMP(0) END"},
        {"while a switch x case 1: continue endswitch endwhile",
         "push1 JUMPFALSE(13) push1 JUMPTABLE(11) push0 CASE JUMPTRUE(8) JUMP(11) POP JUMP(0) JUMP(11) POP "
         "JUMP(0) END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

TEST_F(FlowTest, LoopBodiesKnowTheirExitAndCleanUp) {
    ASSERT_EQ(compile("for i = 1, 5, 2 x = 1 endfor"), 0);
    int exit = code->count - 3;  // the 87 142 pair before the end
    EXPECT_TRUE(code->at(exit)->isOperation(OP_POPINDEXED));
    for (int i = 0; i < exit; ++i) {
        // Places before the loop's test carry the targets too, from 0 on. They point at the pop of
        // the step, not behind it, so leaving the loop from outside its own jumps still removes
        // the step.
        EXPECT_EQ(code->target(i, TARGET_BREAK), exit) << i;
        EXPECT_EQ(code->target(i, TARGET_CLEANUP), exit) << i;
    }
    ASSERT_EQ(compile("while a x = 1 endwhile"), 0);
    EXPECT_EQ(code->target(2, TARGET_BREAK), 6);
    // A while loop keeps nothing on a stack, so it has an exit at 6 but no clean-up target.
    EXPECT_EQ(code->target(2, TARGET_CLEANUP), KIV_NOTARGET);
}

TEST_F(FlowTest, ReturnCleansUpEveryOpenBlock) {
    // Blocks are closed from the innermost outwards. Two set loops give two FOREND before
    // RETURNVAL; a switch in a stepped loop gives POP for the switch value, then POPINDEXED for
    // the step. A plain return pushes its operand after that, since there is no expression whose
    // value could depend on the open loops.
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"return 1", "push0 RETURNVAL END"},
        {"return", "push0 RETURN END"},
        // The value is taken before the loops close. Each loop keeps its
        // set's path (the three carriers after its clean-up), followed once
        // script code ran unseen.
        {"for v in s for w in t return 1 endfor endfor",
         "push0 push1 FORIN(24) push0 push1 FORIN(17) push0 FOREND FOREND RETURNVAL push0 FORNEXT(6) FOREND "
         "ENDCLEANUP NOPARG(4) NOPARG NOPARG(5) push0 FORNEXT(3) FOREND ENDCLEANUP NOPARG(1) NOPARG NOPARG(2) END"},
        {"for i = 1, 2, 1 switch x case 1: return endswitch endfor",
         "push0 push0 STORE push1 push0 push0 PUSHINDEXED TOPINDEXED push0 CONDLT JUMPCOND(13) CONDLE JUMP(14) CONDGE "
         "JUMPNCOND(33) push1 JUMPTABLE(26) push0 CASE JUMPTRUE(21) JUMP(26) POP POPINDEXED push0 RETURN JUMP(26) POP "
         "push0 TOPINDEXED ADDEQ POPINDEXED ENDCLEANUP JUMP(3) POPINDEXED ENDCLEANUP END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compileInFunction(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
        EXPECT_EQ(output(), "") << c.text;
    }
}

TEST_F(FlowTest, SwitchTables) {
    // All cases small integers: dispatch through the table.
    ASSERT_EQ(compile("switch x case 1: y = 1 case 2, 3: y = 2 default: y = 0 endswitch"), 0);
    EXPECT_EQ(instructions(),
              "push1 JUMPTABLE(21) push0 CASE JUMPTRUE(6) JUMP(10) push0 push0 STORE JUMP(25) push0 CASE "
              "JUMPTRUE(17) push0 CASE =12 JUMP(21) push0 push0 STORE =9 push0 push0 STORE =9 POP END");
    KivJumpTable* table = code->at(1)->operand.table;
    ASSERT_NE(table, nullptr);
    // Entries point at the JUMPTRUE of a case, not at its body: 1 leads to place 4, which jumps on
    // to 6. The values 2 and 3 share one body through the jump at 12. An empty entry, as for 0,
    // stands for a value without a case, which belongs to the default at 21.
    EXPECT_EQ((*table)[1], code->at(4));
    EXPECT_EQ((*table)[3], code->at(12));
    EXPECT_EQ((*table)[0], nullptr);

    // The first of two equal cases wins in the table as in the comparisons.
    ASSERT_EQ(compile("switch x case 1: y = 1 case 1: y = 2 endswitch"), 0);
    // Writing the entry again for the second case would run y = 2, while the comparisons, tried in
    // order, would stop at y = 1.
    table = code->at(1)->operand.table;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ((*table)[1], code->at(4));

    // One case value that is a string, too large, negative or not constant rules out the table for
    // the switch. Its place then holds a NOP and the comparisons do the work, so the places behind
    // it do not move.
    for (char const* text : {"switch x case \"a\": y = 1 endswitch", "switch x case 500: endswitch",
                             "switch x case -1: endswitch", "switch x case a: endswitch"}) {
        ASSERT_EQ(compile(text), 0) << text;
        EXPECT_TRUE(code->at(1)->isOperation(OP_NOP)) << text;
    }
    output();
}

TEST_F(FlowTest, TryBlocks) {
    ASSERT_EQ(compile("try x = 1 onError x = 2 endtry"), 0);
    EXPECT_EQ(instructions(), "TRY push0 push0 STORE JUMP(9) ONERROR push0 push0 STORE END");
    // The protected range runs from TRY up to the jump over the handler, with ONERROR at 5 as
    // target. The handler's own code has no such target, so an error there does not come back to
    // the same handler. Without an onError part no place gets a target at all.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(code->target(i, TARGET_TRY), 5) << i;
    EXPECT_EQ(code->target(6, TARGET_TRY), KIV_NOTARGET);
    ASSERT_EQ(compile("try x = 1 endtry"), 0);
    EXPECT_EQ(instructions(), "TRY push0 push0 STORE END");
    EXPECT_EQ(code->target(1, TARGET_TRY), KIV_NOTARGET);
}

TEST_F(FlowTest, RemoteWritesItsBodyAndCompilesNothingOfIt) {
    ASSERT_EQ(compile("remote a, b\nx = 1\nprint x\nendremote"), 0);
    // No STORE appears although the body holds an assignment: the lines up to endremote are passed
    // on as text, and only operands are pushed.
    EXPECT_EQ(instructions(), "push0 push0 push0 END");
    EXPECT_EQ(output(), "x = 1\nprint x\n\n");
}

TEST_F(FlowTest, Errors) {
    // A wrong end keyword gives the same message as a missing one, as the two `endif` expected
    // rows show. Messages are compared to the last space, so a changed wording in the parser has
    // to be changed here as well. The line in parentheses is where parsing stopped, which is 2 for
    // the remote bodies.
    struct {
        char const* text;
        int code;
        char const* message;
    } const cases[] = {
        {"if", 4, " Error> truncated or wrong 'if' statement (sock:1)\n"},
        {"if )", 4, " Error> wrong condition in an 'if(<cond>)' statement (sock:1)\n"},
        {"if a", 4, " Error> wrong 'if(<expr>) ..' statement (sock:1)\n"},
        {"if a then x = 1", 1, " Error> 'endif' expected (sock:1)\n"},
        {"if a then x = 1 elseif then", 1, " Error> wrong condition in 'elseif(cond)..' (sock:1)\n"},
        {"if a then x = 1 elseif b x", 1,
         " Error> truncated 'elseif(cond) then': missing 'then' (sock:1)\n"},
        {"if a then x = 1 endwhile", 1, " Error> 'endif' expected (sock:1)\n"},
        {"while", 4, " Error> truncated 'while' statement (sock:1)\n"},
        {"while )", 4,
         " Error> missing or wrong expression in a 'while( <expression> )' statement (sock:1)\n"},
        {"while a", 1, " Error> 'endwhile' expected (sock:1)\n"},
        {"for", 3, " Error> truncated 'for' statement (sock:1)\n"},
        {"for 1", 3, " Error> wrong 'for' statement (sock:1)\n"},
        {"for i = 1 3", 14,
         " Error> missing comma in a 'for <x>=<from> , <to>' statement (sock:1)\n"},
        {"for i = 1, )", 4, " Error> wrong limit(s) in a 'for' statement (sock:1)\n"},
        {"for i = 1, 2, )", 4,
         " Error> wrong <step> in a 'for <x>=<from>,<to>,<step>' statement x (sock:1)\n"},
        {"for i = 1, 2", 1, " Error> 'endfor' expected (sock:1)\n"},
        {"for v in )", 1, " Error> wrong set in a 'for x in set' statement (sock:1)\n"},
        {"for v in s, 1", 1,
         " Error> loop variable name expected after comman in a 'for x in set[,index_var]' "
         "statement  (sock:1)\n"},
        {"while a break 0 endwhile", 1,
         " Error> wrong level '0' specified in 'break' command (sock:1)\n"},
        {"break", 1, " Error> can not 'break' outside a loop or switch (sock:1)\n"},
        {"switch x case 1: continue endswitch", 1,
         " Error> can not 'continue' outside a loop (sock:1)\n"},
        {"return 1", 23, " Error> can not 'return' outside a function or a macro (sock:1)\n"},
        {"switch )", 1, " Error> expression expected after 'switch' (sock:1)\n"},
        {"switch x case : endswitch", 4, " Error> wrong 'case' statement (sock:1)\n"},
        {"switch x case 1 2: endswitch", 4, " Error> wrong 'case' statement (sock:1)\n"},
        {"switch x endwhile", 1, " Error> unexpected keyword 'endwhile' (sock:1)\n"},
        {"switch x )", 1, " Error> unexpected token ')' (sock:1)\n"},
        {"switch x", 1, " Error> 'endswitch' expected (sock:1)\n"},
        {"try x = 1", 37, " Error> unexpected end of file (sock:1)\n"},
        {"try x = 1 onError", 37, " Error> unexpected end of file (sock:1)\n"},
        {"try x = 1 endwhile", 1, " Error> 'endtry' expected (sock:1)\n"},
        {"remote 1\nendremote", 1, " Error> bad syntax in 'remote' (sock:1)\n"},
        {"remote a\nx = 1", 36, " Error> unexpected end of file (sock:2)\n"},
        {"remote a\nendwhile", 1, " Error> syntax error near 'endwhile' (sock:2)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), c.code) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
}

TEST_F(FlowTest, ProfiledRegions) {
    // This has to come first: compiling the statement sets the flag on the shell, and the parser
    // opened below for an empty text brackets its call only because that flag is still set.
    ASSERT_EQ(compile("profile x = 1 endprofile"), 0);
    EXPECT_EQ(instructions(), "push0 push0 PROFSTART push0 push0 STORE PROFEND END");
    // profile turned profiling on: from now on every call is bracketed, and
    // a failure of the call still closes its region.
    EXPECT_TRUE(shell->flags & SH_PROFILE);
    Parser& p = open("");
    p.addInstr(OP_CALL, KIV_NOTARGET);
    // The one addInstr made four instructions, with the call at place 1. Its clean-up target is
    // PROFEND at 2, the same instruction that normal flow reaches next, so the region is closed
    // once on either way.
    EXPECT_EQ(code->target(1, TARGET_CLEANUP), 2);
    EXPECT_EQ(instructions(), "PROFSTART CALL PROFEND ENDCLEANUP");
}

}  // namespace
