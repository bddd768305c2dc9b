// The compiler of script text. There is no syntax tree: recursive-descent
// routines read lexemes from the parser's scanner and append instructions
// to the session's code array as they go.
//
// This header holds the parser frame (fields, emission primitives, error
// state and messages), scopes, goto labels and jump blocks, and the
// statement driver. The statement and expression compilers are members
// too; each family lives in its own source file.
#ifndef KIV_FRONTEND_PARSER_H
#define KIV_FRONTEND_PARSER_H

#include <cstdarg>
#include <vector>

#include "foundation/collect.h"
#include "foundation/kivstring.h"
#include "frontend/scaner.h"
#include "foundation/kivstack.h"
#include "frontend/codeshare.h"
#include "frontend/kivcode.h"
#include "values/values.h"

class FolderValue;
class IndexedKivObjects;
class KivObjects;
class CompileSession;
class LocalVariableValue;
class UserClassValue;
class UserFunctionValue;
class VariableValue;

// What the compiler takes of the running interpreter, defined in
// interpreter/ since the compiler runs no code: the shared void value of
// `in` or of the running interpreter (null without one) and the start of
// profiling while a text compiles.
Value* interpreterVoid(Interpreter* in);
Value* runningVoid();
void startProfiling(Interpreter* in);

// One compiled text and its name. Instructions point into the text for
// their error locations and listings, so records live with the session.
// The text is held once: a copy, a malloc'd buffer taken over, or a
// share of a string (a request buffer); nothing writes into it.
class Source {
public:
    char* text;
    KivString name;
    int nulByte = -1;  // where a NUL byte cut the given text short, or -1

    // Copies the text; `length`, when known, may reach past a NUL byte.
    Source(char const* text, char const* name, int length = -1);
    // Takes over `buffer` (malloc'd, `length` bytes and a terminator).
    static Source* adopt(char* buffer, size_t length, char const* name);
    // Shares the text of `whole` from byte `offset` on; `length` as above,
    // counted from `offset`.
    Source(KivString const& whole, int offset, char const* name, int length = -1);
    ~Source();
    Source(Source const&) = delete;
    Source& operator=(Source const&) = delete;

private:
    Source(char* buffer, size_t length, char const* name);
    KivString held;     // the string `text` lies in when shared
    bool owned = true;  // `text` is malloc'd and freed here
};

// The session's records of every compiled text, ordered by address, owned.
class Sources : public TCollection {
public:
    Sources();
    ~Sources() override;
    void FreeItem(void* item) override;
};

// Set after a failed compilation when the setting error.action is "quit".
extern bool QuitShell;

// Compile error codes, kept in Parser::errorCode and returned to the session.
enum Error {
    ERR_NONE = 0,
    ERR_SYNTAX = 1,
    ERR_FOR = 3,
    ERR_OPERAND = 4,
    ERR_OPEN_FOR = 5,
    ERR_OPEN_IF = 6,
    ERR_OPEN_WHILE = 8,
    ERR_OPEN_SWITCH = 9,
    ERR_OPEN_CLASS = 10,
    ERR_FOR_COMMA = 14,
    ERR_ARG_DELIM = 18,
    ERR_NO_CLASS_NAME = 19,
    ERR_OPEN_FUNCTION = 21,
    ERR_OPEN_MACRO = 22,
    ERR_RETURN = 23,
    ERR_LABEL = 25,
    ERR_LOCAL = 28,
    ERR_NAME_TAKEN = 30,
    ERR_COLON = 33,
    ERR_OPEN_REMOTE = 36,
    ERR_OPEN_TRY = 37,
    ERR_OPEN_EXPR = 38
};

// The incomplete-text codes: a later error replaces them, they never quit
// the session, and a text failing with one is dropped without a message.
bool isWeakError(int code);

// Word ids of the compiler's markers.
const int TERM_WORD_ID = 300;      // "term": below the arguments of a call
const int SET_NAME_WORD_ID = 301;  // "set_name": a named item of an array literal

// In an error template, replaces every "%F" by `file` and every "%L" by
// the decimal line; with line -1 removes every "%F", "%L", ":" and "()".
void set_file_line(KivString& text, char const* file, int line);

// The template with "%s" replaced by the message, "%F" by the file and
// "%L" by the line, in one pass; every other '%' stays as it stands.
KivString fillErrorTemplate(char const* templ, KivString const& message, char const* file,
                            int line);

// A collection used as a stack; it owns nothing.
class TStack : public TCollection {
public:
    TStack() : TCollection(10, 5) {}
    void push(void* item) { Insert(item); }
    void* top() const { return count ? items[count - 1] : nullptr; }
    void* pop() {
        if (!count) return nullptr;
        void* item = items[count - 1];
        Delete(count - 1);
        return item;
    }
};

// One goto label: its jump (opcode 45) is shared by every goto to it.
struct Label {
    KivString name;
    int address;     // code index of the definition, -1 while only used
    KivInstr* jump;  // one counted reference
};

// The labels of one scope level, by name.
class Labels : public TStringCollection {
public:
    Labels() : TStringCollection(10, 5) {}
    ~Labels() override;
    void* KeyOf(void* item) override;
    void FreeItem(void* item) override;
    Label* find(char const* name);
};

// One scope level: a function body being compiled, or the text itself.
class LocalData {
public:
    KivObjects* objects;         // where `local` declarations go; not owned
    Labels* labels;              // owned
    TCollection* links;          // linked variables, restored by return; owned
    KivObjects* localFunctions;  // owned

    explicit LocalData(KivObjects* objects);
    ~LocalData();
    LocalData(LocalData const&) = delete;
    LocalData& operator=(LocalData const&) = delete;
};

// Kinds of jump blocks; a loop or switch mask is an OR of them.
enum BlockKind {
    BLOCK_FUNCTION = 0,
    BLOCK_SWITCH = 1,
    BLOCK_FORIN = 2,
    BLOCK_FORSTEP = 4,
    BLOCK_WHILE = 8,
    BLOCK_FOR = 16
};

// One open loop, switch or function body with the jumps that break and
// continue append (made on first use, counted).
class CodeBlock {
public:
    int kind;
    KivInstr* breakJump;
    KivInstr* continueJump;

    explicit CodeBlock(int kind = BLOCK_FUNCTION);
    CodeBlock(CodeBlock const& other);
    CodeBlock& operator=(CodeBlock const& other);
    ~CodeBlock();

    // Creates the missing jumps, then points break and continue at the targets.
    void setAddr(int breakTarget, int continueTarget);
    // The jump, made when missing.
    KivInstr* getBreak();
    KivInstr* getContinue();
    // Opcode of the instruction that drops the block's stack state, or -1.
    int cleanupOp() const;
};

class Parser;
class StringArray;

// Kinds of files that `read module` loads.
enum ModuleType { MODULE_SCRIPT = 1, MODULE_CODE = 2, MODULE_SHARED = 3 };

// Finds a script file under `dir`, the current directory, `home`, the
// directory of the session's script and the search path, in that order;
// a descriptor open for reading, or -1. `foundDir` gets the directory it
// was found under ("." for the name as given). Only regular files count.
int open_file(char const* name, KivString const& dir, KivString const& home, StringArray* searchPath,
              KivString& foundDir, CompileSession* shell);
// The whole file found by open_file (malloc'd), or null; `length`, when
// given, receives the count of bytes read.
char* read_file(char const* name, KivString const& dir, KivString const& home, StringArray* searchPath,
                KivString& foundDir, CompileSession* shell, size_t* length = nullptr);
// A ModuleType; `path` gets the file to use, `handle` a library opened
// while classifying.
int get_module_type(KivString const& name, KivString& path, void*& handle, CompileSession* shell);

// The block that a break (mask 31) or continue (mask 30) leaves, emitting
// the clean-up of every block it passes; null when a function body or the
// bottom comes first.
CodeBlock* get_top_block(Parser* p, Array<CodeBlock>* blocks, int mask, int skip);

// Keeps only the bits IF_NOSHOW and IF_OUTER of an instruction's flags.
void clearFlags(KivInstr* instr);

// Whether a definition agrees with its prototype (names and declared
// types of the parameters; a prototype without parameters fits all).
bool check_prototype(UserFunctionValue* prototype, UserFunctionValue* definition);

// Whether a script can assign a variable of this name, as far as the name
// itself goes (objects of the registry may still hold it): dotted parts,
// each a name lexeme, the first not the constant yes or no.
bool isAssignableName(char const* path, int length);

// Whether `v` is one of the entries of `stack`.
bool is_loop_index_var(Value* v, KivStack<Value*>* stack);

// Constants made by the scanner and operands offered while emission was
// off; released with the parser, and after each statement of the outermost
// level (see Parser::releaseParked).
class ParkedValues : public TCollection {
public:
    ParkedValues() : TCollection(10, 0) {}  // doubling: a long literal parks many
    ~ParkedValues() override;
    void FreeItem(void* item) override;
    // Releases every value but one hold on `keep`; the storage goes back to
    // its start size.
    void releaseAllBut(void const* keep);
    // Releases the values parked from position `from` on but those in `keep`.
    void releaseFrom(int from, std::vector<void const*> keep);
};

// A reading position the parser can go back to.
struct SavedPos {
    Lexem lexem;
    Scaner::State state;
};

// One item of an array literal as recorded by its first reading.
struct ArrayItem {
    int kind;  // 0 expression, 1 named, 2 empty, 3 range
    SavedPos start;  // of the value
    KivString name;  // of a named item
};
typedef std::vector<ArrayItem> ArrayItems;

class Parser {
public:
    Scaner* scanner;  // owned
    Lexem* lexem;     // the current lexeme (points at `current`)
    int errorCode;
    int errorPos;
    int openStatements;
    int statementLine = 0;  // line of the first token of the statement being compiled
    int substLine = -1;     // while a substituted text compiles, the line all its code takes
    // The source line of code appended now.
    int placeLine() const;
    TStack levels;    // LocalData*, innermost last
    int emitting;
    KivStack<int> blockMasks;  // per body: OR of the kinds of the blocks open in it
    Array<CodeBlock>* jumpBlocks;
    KivStack<int> condStack;
    KivCode* code;
    IndexedKivObjects* objects;
    CompileSession* shell;
    Source* source;
    Sources* sources;  // null: the parser owns `source`
    bool echoValues;
    bool partialInput;
    // A function, macro, lambda or class took code of this text: its code
    // must outlive the run.
    bool keepsCode = false;
    UserClassValue* curClass;
    TStack positions;  // SavedPos*
    // Functions, macros and lambdas whose bodies are being compiled,
    // innermost on top; each entry a counted reference (null: a body that
    // has no function object).
    KivStack<Value*> functions;
    KivStack<Value*> loopVars;
    // Per open for-in loop: its item was given alone to a script call,
    // which may change the variable's value in place.
    std::vector<bool> loopItemsGiven;
    // Variables given alone to script calls in the for-in loops being
    // compiled (a call may change a variable's value in place).
    std::vector<Value*> varsGiven;
    // Calls compiled so far that may run script code (a script function,
    // method or class, or a callee known only when it runs): such code may
    // change a container without the loop's body naming it.
    int scriptCalls = 0;
    KivStack<Value*> compositions;
    FolderValue* folder;
    KivObjects* levelObjects;  // owned
    KivObjects* levelLocals;
    ParkedValues parkedValues;
    // Equal instructions of the statements of the outermost level share
    // one record (see shareFinished); [shareFrom, shareUpTo) is the code of
    // the statement finished last, which is shared once the next one ends.
    SharedInstrs sharedInstrs;
    int shareFrom = 0, shareUpTo = 0;
    KivString dir;
    int textShift;
    int aliasChain = 0;             // expansions in a row that gave only another alias
    std::vector<int> aliasRegions;  // ends of the expanded texts still being read, outermost first
    bool reportLoads;
    bool expandAliases;
    bool trackDir;
    bool strictNames;
    bool inAlias;
    bool inIndex;
    bool referenceMode;
    int primaryStart = 0;               // code index where the value being compiled began
    Value* changedItemVar = nullptr;    // loop item variable a call changes, read again after it
    int bracketDepth = 0;               // index brackets open around the code being compiled
    std::vector<int> indexDepths;       // by code index: 1 + bracketDepth of an index read there
    int lastIndexStart = -1;            // code index where the index list closed last began
    bool inlineArgs;
    bool indexSizeUsed;
    int pipeDepth;
    int pipeOuter = 0;  // balances of the enclosing pipe levels, summed
    int depth;
    int indexArg;
    int nesting = 0;  // statements and expressions being compiled inside each other
    bool tooDeep = false;  // the nesting limit was reported: later messages are dropped
    int messagesWritten = 0;  // compile messages written since the parser was made

    // Deeper nesting is refused with a message, before the native stack runs out.
    static constexpr int MAX_NESTING = 256;
    // Counts one level for as long as it lives; `ok` false (the error
    // written) beyond MAX_NESTING.
    struct NestingGuard {
        Parser* parser;
        bool ok;
        explicit NestingGuard(Parser* p) : parser(p), ok(p->enterNesting()) {}
        ~NestingGuard() { --parser->nesting; }
        NestingGuard(NestingGuard const&) = delete;
        NestingGuard& operator=(NestingGuard const&) = delete;
    };
    bool enterNesting();
    int classEndPos = 0;  // scanner position just after a class body's terminator
    Parser* caller = nullptr;  // the parser whose `call` compiles this one's file

    // Script files compiled inside each other at most.
    static constexpr int MAX_SCRIPT_NESTING = 32;

    // Capacities of the work stacks.
    static constexpr int MAX_FUNCTIONS = 100;
    static constexpr int MAX_LOOPVARS = 50;
    static constexpr int MAX_COMPOSITIONS = 10;
    static constexpr int MAX_IFDEF = 10;
    static constexpr int DEFAULT_BLOCKS = 100;

    // --- life cycle
    Parser(Source* source, Sources* sources, KivCode* code, IndexedKivObjects* registry,
           bool partialInput);
    ~Parser();
    Parser(Parser const&) = delete;
    Parser& operator=(Parser const&) = delete;
    void Reset(Source* source, Sources* sources, KivCode* code, KivObjects* unused);

    // --- lexemes
    // The next lexeme from the scanner with names classified and constant
    // values made (when `makeValues`); the values go to parkedValues.
    Lexem scanLexem(bool makeValues);
    // The n-th next lexeme, classified, consuming nothing.
    Lexem lookForward(int n);
    // Reads into the current lexeme and handles aliases and IFDEF words.
    Lexem* getLexem(bool scanFlag = true, bool process = true, bool read = true);
    // The text the scanner read between two of its positions.
    KivString scannedText(int from, int to) const;

    // --- emission
    KivInstr* addInstr(ByteCodeType kind, Value* operand, bool valueOf, short flags);
    // The type a pushed value is known to have at compile time, 0 when unknown.
    static VType operandType(Value* v);
    // While no code is emitted (a dry pass), the type the instruction added
    // last would have, and its operand (parked) when it pushes one: members
    // resolve in that pass as in the emitting one.
    VType dryType = 0;
    Value* dryOperand = nullptr;
    KivInstr* addInstr(KivInstr* instr);
    KivInstr* addInstr(OpCode op, int arg, VType type = 0);
    // The operation instruction (kind 3).
    KivInstr* addInstr(ByteCodeType kind, OpCode op, int flags, VType type);
    void insertInstr(KivInstr* instr);
    // Appends an operation without folding.
    KivInstr* appendOperation(ByteCodeType kind, OpCode op, int flags, VType type);
    // Appends the binary operation `op` that a construct makes many times
    // at one position (the joins of a text's pieces): `shared`, an earlier
    // one, stands in the new place too unless the operands fold. Updates
    // `shared` to the operation made.
    KivInstr* addSharedOperation(KivInstr*& shared, OpCode op);
    // Holders a shared instruction takes at most: room in its 16-bit count
    // for loop records and jump tables.
    static constexpr uint16_t MAX_SHARED_HOLDERS = 60000;
    KivInstr* getInstr(int n);
    KivInstr* testLastInstr();
    int const2var(KivInstr* instr);
    int var2const(KivInstr* instr);
    void makePushValue(int index);
    // The last instruction of the last operand: the push of a for-in loop's
    // item variable rather than the two placeholders that follow it.
    KivInstr* lastOperand();
    void set_new_operand(KivInstr* instr, Value* value);
    // The argument marker "term" (id 300), one per parser.
    Value* termMarker();
    // The code from `start` on reads a value that a call changes in place
    // (Insert): it reads it as the target of an element assignment does;
    // false after a message when it names a loop item out of reach.
    bool changedAsElement(int start);
    // The index reads of the code from `start` on, which ends in one, take
    // the element as an element assignment does.
    void elementReads(int start);
    // After such a call, the loop item variable it changed (taken from
    // changedItemVar, held) reads its item again; let go, null afterwards.
    void refreshChangedItem(Value*& itemVar);
    // The item variable of a for-in loop pushed at `start` becomes its set's
    // current element (L the last instruction of the target); the variable,
    // held, or null when `start` pushes no item variable.
    Value* loopItemAsElement(int start, KivInstr* L);
    int loopItemDepth(Value* var);
    bool loopItemInReach(int start);
    void noteItemGiven(int from);
    void ch_parser_dir(FolderValue* f);

    // --- errors
    int setError(int code, bool force = false);
    int kiv_wrer(char const* format, ...) __attribute__((format(printf, 2, 3)));
    int RBracketMissingError(int startLine);
    KivInstr* getErrorInstr(int start);
    void showErrorLocation(KivInstr* instr);

    // --- scopes, labels, jump blocks, positions
    void downLocalLevel();
    void upLocalLevel();
    LocalData* topLevel() const { return static_cast<LocalData*>(levels.top()); }
    Value* getLocalFunc(char const* name);
    bool labelI(KivString name);
    bool gotoI();
    // Opens a loop or switch block (mask pushed, block appended); false
    // with an error when the nesting is too deep.
    bool openBlock(int kind);
    // Opens the barrier of a function, lambda or macro body.
    bool openFunctionBlock();
    void closeBlock();
    CodeBlock* topBlock();
    void pushPos();
    void popPos();
    void popPosDummy();

    // --- statement driver
    bool parse(int& start, int appendEnd);
    bool kiv_source(int& start);
    void reportSilentFailure();
    bool refuseNulByte();
    bool kiv();
    bool instruction(int& empty, bool& expression, bool noPipe);

    // --- statements and expressions compiled by the routines of the other
    // source files of the compiler
    bool assignI(int& empty, int arg1, int arg2, bool noPipe);
    bool whileI();
    bool ifI();
    bool forI();
    bool switchI();
    bool tryI();
    bool remoteI();
    bool continueI();
    bool breakI();
    bool returnI();
    bool profileI();
    bool endProfileI();
    bool callI();
    bool importI();
    bool localI();
    bool globalI();
    bool cdI();
    // A folder or a dotted path from `start`: the object reached is pushed
    // itself, or its value with `pushValue` (a folder always itself).
    bool folderI(FolderValue* start, bool pushValue);
    bool external_function();
    bool deleteI();
    bool showAliasI();
    bool mkDirI();
    bool readModuleI();
    bool commandI();
    bool macroI();
    bool alias();
    bool function(bool classMethod, bool privateMethod);
    bool classI();
    bool macro();
    bool explictDeclaration(Value* cls);
    bool aliasI();
    bool getUnixBody();
    // Compiles a script file in line into `folder` (parser_file.cpp);
    // `fd` an open descriptor or -1 to search; `imports` names to import
    // into the root folder afterwards.
    bool parse_file(KivString const& name, int fd, KivString& foundDir, FolderValue* folder,
                    bool changeDir, StringArray* imports);

    // --- function definitions, anonymous and implicit functions
    // (parser_function.cpp)
    bool function_name(KivString& name, bool& isNew, UserFunctionValue*& existing,
                       bool& classMethod);
    bool functionArgs(UserFunctionValue* fn, int& base, int& count, bool macroStyle);
    bool lambdaI();
    // Whether an implicit function starts at the current lexeme, asked by
    // the binary level `level` (0 the '&' level .. 3 the multiplicative).
    bool check_composition(int level);
    bool start_composition(UserFunctionValue*& fn, UserFunctionValue*& outer, KivInstr*& jump,
                           int& start);
    void end_composition(UserFunctionValue* fn, UserFunctionValue* outer, KivInstr* jump,
                         int start);
    // The parameter of the open implicit function, or null (also while a
    // pipe's right side is compiled, where '@' is the piped value).
    Value* compositionParam();
    // A local of the functions being compiled, innermost first; a local of
    // an enclosing function comes as a new reference to its frame slot
    // (`outer` set).
    LocalVariableValue* getLocalVar(char const* name, bool& outer);

    // --- expressions, primaries, constant folding (parser_expr.cpp)
    bool Expression(int& empty, int valueWanted, int itemArg, Value* context);
    bool expression(int& empty, int valueWanted, int unused, Value* context);
    bool pipe_expression(int valueWanted, Value* context);
    bool E00(int valueWanted, Value* context);
    bool E0(int valueWanted, Value* context);
    bool E1(int valueWanted, Value* context);
    bool E(int valueWanted, Value* context);
    bool T(int valueWanted, Value* context);
    bool T1(int valueWanted, Value* context);
    bool F1(int valueWanted, Value* context);
    bool F2(int valueWanted, Value* context, int postfix, int call);
    bool testExpr(Value* context);
    // The value of an expression that compiles to one operand (taken over
    // by the caller), or null.
    Value* constant_expression();
    // An array literal at '{'; with `compile` off only the item starts are
    // recorded in `items` (may be null when compiling).
    bool constArrayI(int unused, ArrayItems* items, bool compile);

    // --- call arguments (parser_args.cpp)
    bool argsI(Value* callable, Lexem end, bool lineMode, bool pushMarker, bool valueResult,
               bool lookupMethod, bool baseInit, bool ownMethod);
    bool funcI(Value* f, bool valueResult, bool pushMarker);
    bool inlineArgsI(Value* f, int count, bool unused);

    // --- members, indexing and method calls (parser_member.cpp)
    // The chain of '.', '->' and '[...]' selectors at the current lexeme;
    // `flags` are those of a single-index access.
    bool indmbrI(int flags);
    bool memberI(int unused);
    // The items of '[...]' up to and past ']'; `count` gets their number.
    bool indexI(int unused, int& count);
    // The call of a member at its '('; `method` is the method found at
    // compile time or the void value.
    bool methodCall(Value* method, KivString const& name, Value* object, bool classContext,
                    bool dropObject, bool throughObject);
    // A class method of the class being defined; with `withArgs` its call
    // at the '('.
    bool staticClassMethodI(UserClassValue* cls, KivString const& name, bool unused,
                            bool withArgs, Value* method);

    // --- class definitions and members of script classes (parser_class.cpp)
    // Members into `cls` up to the lexeme `end` (read past it).
    bool classBody(UserClassValue* cls, Lexem const& end);
    bool propertyI(UserClassValue* cls);
    bool lambdaClassI(UserClassValue*& cls);
    // The access of member `name` of an instance of `cls`; with `pushThis`
    // of the current object, private members allowed.
    bool classMemberI(UserClassValue* cls, KivString const& name, bool pushThis);
    // A member of a class by name at run time; with `pushClass` of the
    // current class.
    bool staticClassMemberI(UserClassValue* cls, KivString const& name, bool pushClass);

    // --- here-documents and compile-time substitution (parser_heredoc.cpp)
    // Compiles the '$' forms of a constant text joined to the text around
    // them, or with `collect` the forms and their records followed by the
    // text itself. False when a form fails or a "$(" is not closed.
    bool evalI(KivString const& text, Value* context, bool collect);
    // The here-document at '<<': pushes its text (after `prefix` and a
    // line end when one is given), then with `substitute` opcode 124.
    // `start` gets the position after the opening label, `end` that of the
    // closing label.
    bool stringUntilLabel(int& start, int& end, KivString const& prefix, bool substitute);

    // --- names and assignment (parser_assign.cpp)
    bool variableI(VariableValue*& var, short& flags, bool pushValue, Value* callable);
    bool processVariable(char const* name, VariableValue*& var, bool& outer, bool refFlag,
                         Value* unused);
    bool l_value(int& empty, int start, int op, int temporary, VType unused);
    bool groupAssignI(int& empty, int unused, VType unusedType);
    void updateLinks(VariableValue* local);
    void restoreLinks();

    // --- branches, loops, switch, try, remote (parser_flow.cpp)
    bool forInI();
    // The clean-ups of every open block of the innermost function body;
    // `piped` keeps a piped result above a switch subject.
    void emitReturnCleanups(bool piped);
    KivInstr* startProfile();
    KivInstr* endProfile();

private:
    Lexem current;
    Value* term;  // the argument marker, made on first use

    void makeLevelZero();
    void dropLevels();
    void makeScanner();
    void releaseParked();
    // Between two statements of the outermost level: no construct is open.
    bool atOutermostBoundary() const;
    void shareFinished();
    void dropUnfinishedFunctions();
    bool recordScannerError();
    bool readConditional();
    bool skipConditional(bool stopAtElse);
    bool processConditional();
    bool commandStatement(int& empty, bool& expression);
    bool classStatement(int& empty, bool& expression, bool noPipe);
    void writeMessage(KivString const& message, int line = -1);
    Value* makeNumber(char const* text);
    Value* makeQuoted(char const* token);
};

#endif
