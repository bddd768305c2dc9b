/*
 * Drives the parser over short texts and checks each stage of its work: the lexemes and how the
 * registry classifies them, error codes and messages, labels and conditional parts, emitted
 * instructions, and the blocks that break and continue leave. Most tests go through compile(),
 * while others call open() and then work the parser step by step. Both replace the parser and the
 * code array, so pointers taken from an earlier text must not be used afterwards. The registry
 * lives for the whole test, so a name defined between two compilations changes the second.
 * output() also clears what it returns, and a message left unread would turn up in the next
 * comparison.
 */
#include <string>
#include <vector>

#include "tests/frontend/parser_fixture.h"
#include "values/logvalues.h"
#include "arrays/stringvalues.h"

namespace {

// One lexeme: "W:" reserved word, "N:" name, "C:<type>=<text>" constant
// ('e' for 64-bit integers), "O:<op>[/<second>]", "D:<char>", and the
// object kinds by their letters F(older) A(lias) M(acro) K(class)
// X(command) U(function).
std::string describe(Lexem const& l) {
    switch (l.type) {
    case LEX_RWORD: return std::string("W:") + rwdStr[l.number];
    case LEX_NAME: return std::string("N:") + l.name;
    case LEX_CONST: {
        if (!l.value) return "C:null";
        std::string tag(1, char(l.value->type));
        // The subtype decides here, so that 4294967296 shows as C:e and cannot pass for a 32-bit
        // C:i.
        if (l.value->subtype == ST_BIGINT) tag = "e";
        return "C:" + tag + "=" + l.value->asString(nullptr, nullptr).c_str();
    }
    case LEX_OP:
        // Zero is a valid second number, as in O:23/0 for `+=`; only a negative one means that
        // there is none.
        return "O:" + std::to_string(l.number) +
               (l.second >= 0 ? "/" + std::to_string(l.second) : std::string());
    case LEX_DELIM: return std::string("D:") + l.ch;
    case LEX_FOLDER: return "F:" + std::string(l.asString().c_str());
    case LEX_ALIAS: return "A:" + std::string(l.asString().c_str());
    case LEX_MACRO: return "M:" + std::string(l.asString().c_str());
    case LEX_CLASS: return "K:" + std::string(l.asString().c_str());
    case LEX_COMMAND: return "X:" + std::string(l.asString().c_str());
    case LEX_FUNCTION: return "U:" + std::string(l.asString().c_str());
    case LEX_UNIXCMD: return "U:" + std::string(l.asString().c_str());
    case LEX_EOL: return "EOL";
    case LEX_NONE: return "NONE";
    default: return "?" + std::to_string(int(l.type));
    }
}

class LexemeTest : public ParserTest {
protected:
    // The base part runs first because it creates the shell and the registry that the entries
    // below go into. The letter given to a KivObjectValue decides its lexeme: '#' a command, 'f' a
    // function, 'z' a macro.
    void SetUp() override {
        ParserTest::SetUp();
        root->Insert(new FolderValue("shell", shell->rootFolder, true));
        defineAlias("X");
        root->Insert(new KivObjectValue(KivString("print"), '#'));
        root->Insert(new KivObjectValue(KivString("sum"), 'f'));
        root->Insert(new KivObjectValue(KivString("mac"), 'z'));
        table = new ClassValue(KivString("table"), "tab", 300);
        root->Insert(table);
        // Lets the spelling `Table` lead to the class `table`, but just while the scanner's
        // pluralClasses switch is on.
        root->Insert(new PluralValue(table));
    }

    // The lexemes of a text through the parser's reader, without the
    // conditional-compilation handling.
    std::string lexemes(char const* text) {
        Parser& p = open(text);
        std::string out;
        // The limit turns a scanner that never reaches the end of the text into a failed
        // comparison instead of a hang.
        for (int guard = 0; guard < 50; ++guard) {
            Lexem* l = p.getLexem(true, false, true);
            if (!l || l->type == LEX_NONE) break;
            if (!out.empty()) out += ' ';
            out += describe(*l);
        }
        return out;
    }

    ClassValue* table = nullptr;
};

TEST_F(LexemeTest, NamesAreClassifiedAgainstTheRegistry) {
    // A compound assignment is one lexeme: `+=`, `**=` and `~=` share the number 23, and the
    // second number tells the operators apart. 0x7FFFFFFF is the largest value that stays a 32-bit
    // integer.
    struct {
        char const* text;
        char const* lexemes;
    } const cases[] = {
        {"while x endwhile", "W:while N:x W:endwhile"},
        {"shell X print sum mac table", "F:shell A:X X:print U:sum M:mac K:table"},
        {"IFDEF ELSE ENDIF onError", "W:IFDEF W:ELSE W:ENDIF W:onError"},
        {"yes no", "C:l=yes C:l=no"},
        {"a in b shl 2", "N:a O:26 N:b O:8 C:i=2"},
        {"a+=1 b**=2 c~=d", "N:a O:23/0 C:i=1 N:b O:23/25 C:i=2 N:c O:23/21 N:d"},
        {"007 0x7FFFFFFF 4294967296", "C:i=7 C:i=2147483647 C:e=4294967296"},
        {"1.5 101L", "C:r=1.500000 C:l=101L"},
        {"\"a\\tb\" `ls -l`", "C:s=a\tb U:ls -l"},
        {"Table", "N:Table"},
    };
    for (auto const& c : cases) EXPECT_EQ(lexemes(c.text), c.lexemes) << c.text;
}

// The built-in meanings of `yes` and `in` give way to variables of the same name, while `no`,
// which nobody defined, stays a constant.
TEST_F(LexemeTest, DefinitionsChangeWhatANameMeans) {
    root->Insert(new GlobalVariableValue("yes", new IntValue(1)));
    root->Insert(new GlobalVariableValue("in", new IntValue(1)));
    EXPECT_EQ(lexemes("yes in no"), "N:yes N:in C:l=no");
}

TEST_F(LexemeTest, PluralEntriesGiveClassesWhileTheSwitchIsOn) {
    Parser& p = open("Table Table");
    p.scanner->pluralClasses = true;
    EXPECT_EQ(describe(*p.getLexem(true, false, true)), "K:table");
    // Takes effect on the very next lexeme, since the second `Table` has not been classified ahead
    // of time.
    p.scanner->pluralClasses = false;
    EXPECT_EQ(describe(*p.getLexem(true, false, true)), "N:Table");
}

// Distances count from the current lexeme, `a`: 1 is `sum` and 2 is `in`. The last two checks show
// that neither the current lexeme nor the reading position has moved.
TEST_F(LexemeTest, LookForwardClassifiesAndConsumesNothing) {
    Parser& p = open("a sum in");
    p.getLexem();
    EXPECT_EQ(describe(p.lookForward(1)), "U:sum");
    EXPECT_EQ(describe(p.lookForward(2)), "O:26");
    EXPECT_EQ(describe(*p.lexem), "N:a");
    EXPECT_EQ(describe(*p.getLexem()), "U:sum");
}

// A literal past 64 bits is refused, never cut to another number.
TEST_F(LexemeTest, ANumberTooBigForSixtyFourBitsIsAnError) {
    // An empty lexeme marks a literal that must be refused. The limit is that of a signed 64-bit
    // integer: 9223372036854775807 is the last accepted, and one more is an error.
    struct {
        char const* text;
        char const* lexeme;
    } const cases[] = {
        {"99999999999999999999", ""},
        {"9223372036854775808", ""},
        {"9223372036854775807", "C:e=9223372036854775807"},
    };
    for (auto const& c : cases) {
        Parser& p = open(c.text);
        Lexem* l = p.getLexem(true, false, true);
        // A refused literal may come back as a null pointer or as LEX_NONE; both count as no
        // lexeme.
        std::string got = (l && l->type != LEX_NONE) ? describe(*l) : "";
        EXPECT_EQ(got, c.lexeme) << c.text;
        bool refused = *c.lexeme == 0;
        EXPECT_EQ(p.errorCode != 0, refused) << c.text;
        EXPECT_EQ(output().find("integer overflow") != std::string::npos, refused) << c.text;
    }
}

// Integer literals at the edge of 32 bits: leading zeros do not count,
// the first that does not fit is a big integer.
TEST_F(LexemeTest, IntegerLiteralsBecomeBigPastThirtyTwoBits) {
    // Neither the length nor the number of digits settles the type: 000000000999999999 has 18
    // characters and stays small, and 1000000000 and 2147483648 both have ten digits, yet only the
    // second is big.
    struct {
        char const* text;
        char const* lexeme;
    } const cases[] = {
        {"999999999", "C:i=999999999"},
        {"000000000999999999", "C:i=999999999"},
        {"2147483647", "C:i=2147483647"},
        {"0002147483647", "C:i=2147483647"},
        {"2147483648", "C:e=2147483648"},
        {"1000000000", "C:i=1000000000"},
        {"0", "C:i=0"},
    };
    for (auto const& c : cases) EXPECT_EQ(lexemes(c.text), c.lexeme) << c.text;
    EXPECT_EQ(output(), "");
}

TEST_F(LexemeTest, RegularExpressionsKeepTheirFlags) {
    // The doubled quote stands for one quote in the content. Flag letters are taken while they are
    // known: `:in` gives 3, but the x in `:x` is no flag, so the flags stay 0 and the colon is
    // left as the next lexeme.
    struct {
        char const* text;
        char const* content;
        int flags;
        char const* rest;
    } const cases[] = {
        {"'a''b':in x", "a'b", 3, "N:x"},
        {"'ab':x", "ab", 0, "D::"},
        {"'ab':q", "ab", 8, ""},
    };
    for (auto const& c : cases) {
        Parser& p = open(c.text);
        Lexem* l = p.getLexem();
        ASSERT_EQ(l->type, LEX_CONST) << c.text;
        auto* re = static_cast<RegexpStringValue*>(l->value);
        EXPECT_EQ(re->subtype, ST_REGEXP);
        EXPECT_STREQ(re->asString(nullptr, nullptr).c_str(), c.content) << c.text;
        EXPECT_EQ(re->singleQuoted, 1);
        EXPECT_EQ(re->regexFlags, c.flags) << c.text;
        Lexem* next = p.getLexem();
        EXPECT_EQ(next->type == LEX_NONE ? std::string() : describe(*next), c.rest) << c.text;
    }
}

TEST_F(LexemeTest, ConstantsAreHeldUntilTheParserGoes) {
    Parser& p = open("12345");
    Lexem* l = p.getLexem();
    ASSERT_EQ(l->type, LEX_CONST);
    // The single reference belongs to the parked list; the lexeme merely points at the value and
    // does not count.
    EXPECT_EQ(l->value->refcount, 1);
    EXPECT_EQ(p.parkedValues.count, 1);
}

// ------------------------------------------------------------ errors

TEST_F(ParserTest, ErrorMessagesNameTheFileAndLine) {
    struct {
        char const* text;
        int code;
        char const* message;
    } const cases[] = {
        {"endif", 1, " Error> syntax error near 'endif' (sock:1)\n"},
        {")", 1, " Error> unexpected token ')' (sock:1)\n"},
        {"a: +", 1, " Error> unexpected token '+' (sock:1)\n"},
        {"a:\n\n  )", 1, " Error> unexpected token ')' (sock:3)\n"},
        {"a: else", 1, " Error> syntax error near 'else' (sock:1)\n"},
        {"ENDIF", 1, " Error> unexpected word 'ENDIF' (sock:1)\n"},
        {"\nELSE", 1, " Error> unexpected word 'ELSE' (sock:2)\n"},
        {"IFDEF Y a:", 1, " Error> unexpected end of file (sock:1)\n"},  // the text ends inside the skipped part
        {"goto 5", 1, " Error> syntax error near '5' (sock:1)\n"},
        {"goto nowhere", 25, " Error> label 'nowhere' is not defined (sock:1)\n"},
        {"L:\nL:", 1, " Error> label 'L' is already defined (sock:2)\n"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), c.code) << c.text;
        EXPECT_EQ(output(), c.message) << c.text;
    }
}

TEST_F(ParserTest, NestedIfdefsStopAtTen) {
    defineAlias("X");
    std::string ten, eleven;
    for (int i = 0; i < 10; ++i) ten += "IFDEF X\n";
    ten += "a:\n";
    for (int i = 0; i < 10; ++i) ten += "ENDIF\n";
    EXPECT_EQ(compile(ten.c_str()), 0);
    EXPECT_EQ(output(), "");

    for (int i = 0; i < 11; ++i) eleven += "IFDEF X\n";
    EXPECT_EQ(compile(eleven.c_str()), 1);
    EXPECT_EQ(output(), " Error> maximum number 10 of nested IFDEF-ENDIF exeeded (sock:11)\n");
}

TEST_F(ParserTest, ABadByteOrAnOverlongNameEndsTheText) {
    // The space after \x80 also ends the escape; without it the b would be read as a further
    // hexadecimal digit.
    EXPECT_EQ(compile("a: \x80 b:"), 1);
    // Reading the output here also clears it, so the search below sees just the message about the
    // long name.
    EXPECT_NE(output(), "");
    std::string longName(150, 'n');
    EXPECT_EQ(compile((longName + ":").c_str()), 1);
    EXPECT_NE(output().find("name too long"), std::string::npos);
}

TEST_F(ParserTest, TheTemplateComesFromErrorFormatAndIsNeverAPrintfFormat) {
    // Only %F, %L and %s are filled in; %d, %x and the lone % at the end come out unchanged. The
    // file name contains %s itself, which shows that inserted text is not searched for places
    // again.
    setSetting("error", "format", "[%F|%L] %s 100%d %x%");
    EXPECT_EQ(compile("\n)", "a%sb"), 1);
    EXPECT_EQ(output(), "[a%sb|2] unexpected token ')' 100%d %x%\n");
}

TEST_F(ParserTest, SetFileLineFillsOrRemovesThePosition) {
    KivString t(" Error> %s (%F:%L)");
    set_file_line(t, "sock", 5);
    EXPECT_STREQ(t.c_str(), " Error> %s (sock:5)");
    KivString u(" Error> %s (%F:%L)");
    // A negative line means no position: the whole parenthesis goes, while the blank before it and
    // the %s stay.
    set_file_line(u, "sock", -1);
    EXPECT_STREQ(u.c_str(), " Error> %s ");
}

TEST_F(ParserTest, KivWrerWritesOnTheScannersLine) {
    Parser& p = open("a\nb\nc\nd\ne");
    for (int i = 0; i < 5; ++i) p.getLexem();
    EXPECT_EQ(p.kiv_wrer("bad %s\n", "thing"), 0);
    EXPECT_EQ(output(), " Error> bad thing (sock:5)\n");
}

// The first error is kept, except that 6 gives way to a later one: 6 then 1 gives 1, but 4 then 1
// stays 4. A first value of 0 stands for no earlier error. The position follows the latest call
// even where the code does not change.
TEST_F(ParserTest, ErrorPriority) {
    struct {
        int first, second, result;
    } const cases[] = {
        {4, 1, 4}, {6, 1, 1}, {30, 1, 30}, {25, 37, 25}, {0, 6, 6},
    };
    for (auto const& c : cases) {
        Parser& p = open("a b c");
        p.getLexem();
        if (c.first) p.setError(c.first);
        p.getLexem();
        p.setError(c.second);
        EXPECT_EQ(p.errorCode, c.result) << c.first << " then " << c.second;
        EXPECT_EQ(p.errorPos, p.scanner->position());
    }
}

TEST_F(ParserTest, QuitShellFollowsErrorActionExceptForIncompleteTexts) {
    setSetting("error", "action", "quit");
    // Must come before the `)` case: QuitShell is global and nothing in this test clears it once
    // it is set.
    EXPECT_EQ(compile("goto L"), 25);
    EXPECT_FALSE(QuitShell);
    EXPECT_EQ(compile(")"), 1);
    EXPECT_TRUE(QuitShell);
    output();
}

// ----------------------------------------------------- labels and goto

TEST_F(ParserTest, StatementsAndSeparators) {
    // The argument of JUMP is the index of its target, and labels emit nothing. In the last row L
    // stands before instruction 2 and M before instruction 3, the END; =0 is the jump from place 0
    // used again.
    struct {
        char const* text;
        char const* code;
    } const cases[] = {
        {"", "END"},
        {"a: b:", "END"},
        {"a:;;; b:\n\n;", "END"},
        {"goto L\nL:", "JUMP(1) END"},
        {"L:\ngoto L\ngoto L", "JUMP(0) =0 END"},
        {"goto L\ngoto L\nL: goto M\nM:", "JUMP(2) =0 JUMP(3) END"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compile(c.text), 0) << c.text;
        EXPECT_EQ(instructions(), c.code) << c.text;
    }
    EXPECT_EQ(output(), "");
}

// Since both places hold the same object, a change to the jump through one of them shows in the
// other. That is why source and line are kept per place in the code array and not in the
// instruction; lines count from 0 there.
TEST_F(ParserTest, OneJumpServesEveryGotoToALabel) {
    EXPECT_EQ(compile("goto L\ngoto L\nL:"), 0);
    KivInstr* jump = code->at(0);
    EXPECT_EQ(code->at(1), jump);
    EXPECT_EQ(jump->arg, 2);
    EXPECT_EQ(jump->count, 3);  // two places in the code and the label
    for (int place : {0, 1}) {  // each place keeps its own line
        EXPECT_EQ(code->source(place), parser->source);
        EXPECT_EQ(code->line(place), place);
    }
}

TEST_F(ParserTest, LabelsBelongToTheirLevel) {
    Parser& p = open("goto L");
    // gotoI() expects the word `goto` to be the current lexeme, so it has to be read first.
    p.getLexem();
    p.downLocalLevel();
    ASSERT_TRUE(p.gotoI());
    EXPECT_EQ(p.topLevel()->labels->count, 1);
    p.upLocalLevel();
    EXPECT_EQ(p.topLevel()->labels->count, 0);
}

TEST_F(ParserTest, IfdefChoosesWhatIsCompiled) {
    char const* text =
        "IFDEF X\n goto A\nELSE\n goto B\nENDIF\n"
        "IFNDEF X\n goto B\nENDIF\n"
        "A: goto C\nC:";
    EXPECT_EQ(compile(text), 25);  // B is used and never defined
    EXPECT_EQ(output(), " Error> label 'B' is not defined (sock:7)\n");
    defineAlias("X");
    EXPECT_EQ(compile(text), 0);
    EXPECT_EQ(instructions(), "JUMP(1) JUMP(2) END");
    EXPECT_EQ(parser->condStack.count, 0);
}

TEST_F(ParserTest, NestedIfdefsInsideASkippedPart) {
    // Y is not defined, so the first part is skipped together with its inner IFDEF. The inner ELSE
    // must not be taken for the outer one; otherwise `goto B` would be compiled and fail for want
    // of a label.
    char const* text = "IFDEF Y\n IFDEF X goto A ELSE goto B ENDIF\nELSE\n goto C\nENDIF\nC:";
    defineAlias("X");
    EXPECT_EQ(compile(text), 0);
    EXPECT_EQ(instructions(), "JUMP(1) END");
}

TEST_F(ParserTest, IfndefElseAndATextEndingInsideAnIfdef) {
    defineAlias("X");
    EXPECT_EQ(compile("IFNDEF X goto A ELSE goto B ENDIF B:"), 0);
    EXPECT_EQ(instructions(), "JUMP(1) END");
    EXPECT_EQ(compile("IFDEF X IFDEF X L:"), 0);  // open conditions end with the text
    EXPECT_EQ(parser->condStack.count, 0);
    EXPECT_EQ(output(), "");
}

TEST_F(ParserTest, EmptyIfPartAndTheEndOfAnIfdef) {
    defineAlias("X");
    EXPECT_EQ(compile("IFDEF X ENDIF goto L L:"), 0);
    EXPECT_EQ(instructions(), "JUMP(1) END");
    // The first ENDIF closes the only open condition, so the second has nothing to close.
    EXPECT_EQ(compile("IFDEF X goto L ENDIF ENDIF L:"), 1);
    EXPECT_EQ(output(), " Error> unexpected word 'ENDIF' (sock:1)\n");
}

TEST_F(ParserTest, ResetStartsAFreshTextWithoutTheOldLabels) {
    Parser& p = open("L: goto L");
    int start = 0;
    ASSERT_TRUE(p.parse(start, 1));
    // The code array is handed over again with its two instructions, so the next text starts at 2.
    // The old L is gone, which leaves its new jump without a target, and the failed parse adds no
    // END.
    p.Reset(new Source("goto L", "next"), nullptr, code.get(), nullptr);
    EXPECT_FALSE(p.parse(start, 1));
    EXPECT_EQ(start, 2);
    EXPECT_EQ(p.errorCode, 25);
    EXPECT_EQ(instructions(), "JUMP(0) END JUMP");
}

TEST_F(ParserTest, HelpTakesTheRestOfItsLine) {
    root->Insert(new KivObjectValue(KivString("help"), '#'));
    // As ordinary statements these words would be errors, so code 0 shows that they were taken as
    // plain text. The goto on the next line is compiled as usual.
    EXPECT_EQ(compile("help goto ) nowhere\ngoto L\nL:"), 0);
    std::string text = instructions();
    EXPECT_EQ(text.rfind("push0 push0", 0), 0u) << text;
    EXPECT_NE(text.find("CALL JUMP("), std::string::npos) << text;
    EXPECT_EQ(output(), "");
}

// --------------------------------------------------------- emission

TEST_F(ParserTest, EmissionOffParksOperands) {
    // The references add up as one for the test, one for the parked list even though nothing was
    // emitted, and one for the instruction made later. The release at the end gives back just the
    // test's own.
    Parser& p = open("");
    Value* v = (new IntValue(5))->incRef();
    p.emitting = 0;
    EXPECT_EQ(p.addInstr(BC_OPERAND, v, false, 0), nullptr);
    EXPECT_EQ(v->refcount, 2);
    EXPECT_EQ(code->count, 0);
    p.emitting = 1;
    KivInstr* i = p.addInstr(BC_OPERAND, v, true, 0x20);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->kind, BC_VALUE);
    EXPECT_EQ(i->flags, 0x20);
    EXPECT_EQ(i->resultType, 'i');
    EXPECT_EQ(v->refcount, 3);
    v->release();
}

TEST_F(ParserTest, ComparisonsBecomeTests) {
    Parser& p = open("");
    p.addInstr(OP_GT, KIV_NOTARGET);
    // Rewrites the last instruction in place, so GT becomes CONDGT and nothing is added. ADD is no
    // comparison: the result is null and the instruction stays as it was.
    KivInstr* test = p.testLastInstr();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->opcode, OP_CONDGT);
    p.addInstr(OP_ADD, KIV_NOTARGET);
    EXPECT_EQ(p.testLastInstr(), nullptr);
    EXPECT_EQ(instructions(), "CONDGT ADD");
}

// ------------------------------------------------------ jump blocks

TEST_F(ParserTest, BreakAndContinueFindTheirBlocks) {
    Parser& p = open("");
    ASSERT_TRUE(p.openBlock(BLOCK_FORSTEP));
    ASSERT_TRUE(p.openBlock(BLOCK_FORIN));
    // Each mask also contains the kinds of the blocks around it, so the top one tells about every
    // block open in this function.
    EXPECT_EQ(p.blockMasks.items[p.blockMasks.count - 1], BLOCK_FORSTEP | BLOCK_FORIN);

    CodeBlock* inner = get_top_block(&p, p.jumpBlocks, 31, 0);
    EXPECT_EQ(inner, p.topBlock());
    EXPECT_EQ(instructions(), "");
    p.addInstr(inner->getBreak());

    // Leaving the inner FORIN on the way to the outer block emits FOREND before the jump; a break
    // out of the inner block alone emitted nothing.
    CodeBlock* outer = get_top_block(&p, p.jumpBlocks, 31, 1);  // break 2
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->kind, BLOCK_FORSTEP);
    p.addInstr(outer->getBreak());
    p.addInstr(inner->getBreak());
    // The jumps were placed before their targets were known. Both places of the inner break share
    // one instruction, so this single call sets 10 for them both.
    inner->setAddr(10, 4);
    outer->setAddr(20, 3);
    EXPECT_EQ(instructions(), "JUMP(10) FOREND JUMP(20) =0");

    p.closeBlock();
    p.closeBlock();
    EXPECT_EQ(p.jumpBlocks->count, Parser::DEFAULT_BLOCKS);
    EXPECT_EQ(p.blockMasks.count, 0);
    EXPECT_EQ(code->at(0)->count, 2);  // the block let go of its jump
}

TEST_F(ParserTest, ContinuePassesASwitchAndStopsAtAFunctionBody) {
    Parser& p = open("");
    p.openBlock(BLOCK_WHILE);
    p.openBlock(BLOCK_SWITCH);
    // Asking with 30 passes over the SWITCH to the WHILE, and the POP emitted on the way clears
    // what the switch left on the stack.
    CodeBlock* loop = get_top_block(&p, p.jumpBlocks, 30, 0);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->kind, BLOCK_WHILE);
    EXPECT_EQ(instructions(), "POP");

    p.openFunctionBlock();
    EXPECT_EQ(get_top_block(&p, p.jumpBlocks, 31, 0), nullptr);
    EXPECT_EQ(p.blockMasks.items[p.blockMasks.count - 1], 0);
}

TEST_F(ParserTest, ManyBlocksKeepTheirJumpsAndResetDropsThem) {
    Parser& p = open("");
    // The hundred opened blocks lie above the DEFAULT_BLOCKS entries, so the first of them has
    // exactly that index. The refused one leaves the array full at 200, and the insertion below
    // has to make it grow to 201.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.openBlock(BLOCK_WHILE)) << i;
    EXPECT_FALSE(p.openBlock(BLOCK_WHILE));
    EXPECT_EQ(output(), " Error> blocks nested too deeply (at most 100) (sock:1)\n");
    KivInstr* first = (*p.jumpBlocks)[Parser::DEFAULT_BLOCKS].getBreak();
    ASSERT_EQ(p.jumpBlocks->count, p.jumpBlocks->capacity);
    p.jumpBlocks->insertAt(-1, CodeBlock(BLOCK_FOR));  // grows the array
    EXPECT_EQ(p.jumpBlocks->count, 201);
    EXPECT_EQ((*p.jumpBlocks)[Parser::DEFAULT_BLOCKS].breakJump, first);
    // No place in the code holds this jump, so its one reference is the block's. Growing must move
    // it along without adding or dropping a count; after Reset() below the pointer must not be
    // used.
    EXPECT_EQ(first->count, 1);

    p.Reset(new Source("", "next"), nullptr, code.get(), nullptr);
    EXPECT_EQ(p.jumpBlocks->count, Parser::DEFAULT_BLOCKS);
    EXPECT_EQ(p.blockMasks.count, 0);
    EXPECT_EQ(get_top_block(&p, p.jumpBlocks, 31, 0), nullptr);
}

TEST_F(ParserTest, SavedPositionsGoBack) {
    Parser& p = open("a:\nb: c:");
    p.getLexem();
    p.getLexem();
    // Saves the lexeme `:` and the scanner position, but emission is switched off and on by hand
    // around the reading ahead. After popPos() the next lexeme is `b` again, while popPosDummy()
    // forgets a saved position without going back.
    p.pushPos();
    p.emitting = 0;
    p.getLexem();
    p.getLexem();
    EXPECT_EQ(p.scanner->getLine(), 1);
    p.popPos();
    p.emitting = 1;
    EXPECT_EQ(p.lexem->type, LEX_DELIM);
    EXPECT_EQ(p.scanner->getLine(), 0);
    EXPECT_EQ(std::string(p.getLexem()->name), "b");
    p.pushPos();
    p.popPosDummy();
    EXPECT_EQ(p.positions.count, 0);
}

}  // namespace
