// Instructions of compiled script code, the session's code array and the
// operation codes shared by the compiler and the interpreter.
//
// The numbers of ByteCodeType and OpCode are written into compiled-code
// files: never renumber them.
#ifndef KIV_INTERPRETER_KIVCODE_H
#define KIV_INTERPRETER_KIVCODE_H

#include <climits>
#include <cstdint>

#include "foundation/collect.h"
#include "foundation/kivstring.h"

class Value;
class Source;
class FolderValue;
class Interpreter;
class StringArray;

// What the main loop does with an instruction.
enum ByteCodeType : int {
    BC_OPERAND = 0,    // push the operand itself (a constant, or a variable as target)
    BC_VALUE = 1,      // push the value the operand stands for, following a reference once
    BC_HELD = 2,       // as BC_VALUE without following the reference
    BC_OPERATION = 3,  // run `opcode` with `arg`
    BC_INDIRECT = 4    // operand in a separate cell; refused by the main loop
};

// Operation codes. A binary or unary operator's code equals its operator
// number; compound assignments are a base plus the operator number:
// variable 157, element 183, several indices 205, attribute 211.
enum OpCode : int {
    OP_ADD = 0,
    OP_SUB = 1,
    OP_MUL = 2,
    OP_DIV = 3,
    OP_AND = 4,
    OP_OR = 5,
    OP_BITAND = 6,
    OP_BITOR = 7,
    OP_SHL = 8,
    OP_SHR = 9,
    OP_EQ = 10,
    OP_LT = 11,
    OP_GT = 12,
    OP_LE = 13,
    OP_GE = 14,
    OP_NEG = 15,
    OP_NOT = 16,
    OP_BITNOT = 17,
    OP_NE = 18,
    OP_APPEND = 19,
    OP_APPENDCOL = 20,
    OP_MATCH = 21,
    OP_NMATCH = 22,
    OP_ASSIGN = 23,
    OP_ASSIGNVAL = 24,
    OP_POW = 25,
    OP_IN = 26,
    OP_JOIN = 28,
    OP_CONDEQ = 30,
    OP_CONDLT = 31,
    OP_CONDGT = 32,
    OP_CONDLE = 33,
    OP_CONDGE = 34,
    OP_CASE = 35,
    OP_GROUPITEM = 37,
    OP_STORE = 38,
    OP_SETOPT = 39,
    OP_STOREDEF = 40,
    OP_RESTORE = 41,
    OP_DELETE = 42,
    OP_DELSEL = 43,
    OP_DELCLASS = 44,
    OP_JUMP = 45,
    OP_JUMPTABLE = 46,
    OP_JUMPTRUE = 47,
    OP_SHORTOR = 48,
    OP_JUMPFALSE = 49,
    OP_SHORTAND = 50,
    OP_CALLFILE = 51,
    OP_CALLFILE2 = 52,
    OP_CALL = 53,
    OP_CALLALT = 54,
    OP_CALLINIT = 55,
    OP_RETURN = 56,
    OP_RETURNVAL = 57,
    OP_JUMPCOND = 58,
    OP_JUMPNCOND = 59,
    OP_GETATT = 60,
    OP_STOREATT = 61,
    OP_ASSIGNATT = 62,
    OP_FOREACH = 63,
    OP_FOREACHDEEP = 64,
    OP_METHOD = 65,
    OP_CLASSMETHOD = 66,
    OP_BIND = 67,
    OP_INDEX = 68,
    OP_SELECT = 69,
    OP_INDEXREF = 70,
    OP_INDEXN = 71,
    OP_SELECTN = 72,
    OP_STOREIX = 73,
    OP_SETOPTIX = 74,
    OP_STOREIXN = 75,
    OP_DELIX = 77,
    OP_DELIXN = 78,
    OP_CURRENT = 79,
    OP_ASSIGNIX = 80,
    OP_ASSIGNIXN = 81,
    OP_STOREIXDEF = 82,
    OP_TOPINDEXED = 83,
    OP_PUSHINDEXED = 84,
    OP_DUPINDEXED = 85,
    OP_VALINDEXED = 86,
    OP_POPINDEXED = 87,
    OP_FOREND = 88,
    OP_SWAP = 89,
    OP_POP = 90,
    OP_LINK = 91,
    OP_UNLINK = 92,
    OP_INC = 94,
    OP_TRY = 95,
    OP_ONERROR = 96,
    OP_CD = 97,
    OP_PUSHDIR = 98,
    OP_POPDIR = 99,
    OP_PIPEGET = 100,
    OP_PIPEPUT = 101,
    OP_NOP102 = 102,
    OP_PREFHOLDER = 103,
    OP_DECLARE = 104,
    OP_INNAME = 105,
    OP_NEGINDEX = 106,
    OP_SUBSTADD = 107,
    OP_SUBSTFIRST = 108,
    OP_FORIN = 109,
    OP_FORNEXT = 110,
    OP_FORITEM = 111,
    OP_FORINDEX = 112,
    OP_PUSHINDEX = 113,
    OP_PUSHSET = 114,
    OP_ARRAY = 115,
    OP_ARRAYAPPEND = 116,
    OP_GROUP = 117,
    OP_RANGE = 118,
    OP_NOP = 119,
    OP_NOPARG = 120,
    OP_NOPEND = 121,
    OP_SHOW = 122,
    OP_DIMSIZE = 123,
    OP_EVAL = 124,
    OP_SUBSTSCAN = 125,
    OP_DOLLAR = 126,
    OP_DOLLARREF = 127,
    OP_DOLLARMEMBER = 128,
    OP_TOTEXT = 129,
    OP_ENTER = 130,
    OP_LEAVE = 131,
    OP_THIS = 132,
    OP_FIELD = 133,
    OP_FIELDCALL = 134,
    OP_ENTERCLASS = 135,
    OP_LEAVECLASS = 136,
    OP_THISCLASS = 137,
    OP_DEREF = 138,
    OP_DEREFVAR = 139,
    OP_POINTER = 140,
    OP_END = 141,
    OP_ENDCLEANUP = 142,
    OP_STOP = 143,
    OP_SETFOLDER = 144,
    OP_PROFSTART = 145,
    OP_PROFEND = 146,
    OP_NOP147 = 147,
    OP_NOP148 = 148,
    OP_SIZE = 149,
    OP_TOINT = 150,
    OP_TOREAL = 151,
    OP_TOSTRING = 152,
    OP_TOCHAR = 153,
    OP_ORD = 154,
    OP_TOINDEX = 155,
    OP_TOINDEXINV = 156,

    // Compound assignment on a variable: 157 + operator number.
    OP_ADDEQ = 157,
    OP_SUBEQ = 158,
    OP_MULEQ = 159,
    OP_DIVEQ = 160,
    OP_ANDEQ = 161,
    OP_OREQ = 162,
    OP_BITANDEQ = 163,
    OP_BITOREQ = 164,
    OP_APPENDEQ = 176,
    OP_APPENDCOLEQ = 177,
    OP_MATCHEQ = 178,

    // On one element: 183 + operator number.
    OP_ADDEQIX = 183,
    OP_SUBEQIX = 184,
    OP_MULEQIX = 185,
    OP_DIVEQIX = 186,
    OP_ANDEQIX = 187,
    OP_OREQIX = 188,
    OP_BITANDEQIX = 189,
    OP_BITOREQIX = 190,
    OP_APPENDEQIX = 202,
    OP_APPENDCOLEQIX = 203,

    // On an element with several indices: 205 + operator number.
    OP_ADDEQIXN = 205,
    OP_SUBEQIXN = 206,
    OP_MULEQIXN = 207,
    OP_DIVEQIXN = 208,

    // On an attribute: 211 + operator number.
    OP_ADDEQATT = 211,
    OP_SUBEQATT = 212,
    OP_MULEQATT = 213,
    OP_DIVEQATT = 214,
    OP_ANDEQATT = 215,
    OP_OREQATT = 216,
    OP_APPENDEQATT = 230,

    OP_LAST = 230  // highest code the first dispatch table covers
};

// Bases of the compound assignments; the operator number is added.
const int OP_COMPOUND_VAR = 157;
const int OP_COMPOUND_IX = 183;
const int OP_COMPOUND_IXN = 205;
const int OP_COMPOUND_ATT = 211;

// Number of valid codes among 0..OP_LAST.
const int OP_VALID_COUNT = 184;

// True for the 184 codes that have an operation; any other number (the
// holes of the table and everything outside 0..230) is illegal when run.
bool isValidOpCode(int code);

// Flag bits of KivInstr::flags.
const uint16_t IF_VALUE = 0x0001;    // replace a variable result by its value
const uint16_t IF_NOSHOW = 0x0002;   // OP_SHOW does not show the value
const uint16_t IF_HANDLER = 0x0004;  // compiler: has an error-handling target
const uint16_t IF_OUTER = 0x0010;    // compiler: operand is a variable of an enclosing function
const uint16_t IF_NOFOLD = 0x0020;   // compiler: never fold into a constant
const uint16_t IF_UNSHARE = 0x0040;  // value will be changed in place
const uint16_t IF_REFERENCE = 0x0080;  // compiler: part of an assignment target
const uint16_t IF_HEREDOC = 0x0200;  // compiler: a call with a here-document

// "Not set" for arguments and targets.
const int KIV_NOTARGET = INT_MAX;

class KivInstr;

// The case jumps of an OP_JUMPTABLE: entry v is the jump for the integer v.
typedef Array<KivInstr*> KivJumpTable;

// One instruction. A plain record: the compiler fills and may change it
// until its text runs; the interpreter only reads it.
class KivInstr {
public:
    uint16_t count;        // holders: the code array, loop records, jump tables
    ByteCodeType kind;
    OpCode opcode;         // kind 3 only
    int arg;               // code index, count, number or type code; INT_MAX = none
    union Operand {
        Value* value;      // kinds 0..2; OP_DECLARE: the declared variable (held)
        Value** cell;      // kind 4
        KivJumpTable* table;  // OP_JUMPTABLE
        int32_t length;    // OP_SUBSTADD / OP_SUBSTFIRST: length of the substitution
        struct {
            uint16_t first, second;
        } bits;            // OP_CONDEQ..OP_CONDGE: two bit numbers
        void* raw;
    } operand;
    int substPos;          // OP_SUBSTADD / OP_SUBSTFIRST: position in the text
    uint8_t substQuoted;   // ... the substitution lies inside quotes
    int breakTarget;       // exit of the enclosing loop for actions none/break
    int exitTarget;        // first instruction after the enclosing lambda/macro body
    int tryTarget;         // onError block of the enclosing try block
    int cleanupTarget;     // cleanup code of the enclosing for / for-in loop
    int resultType;        // type code the compiler expects pushed
    Source* source;        // the text the instruction came from
    int line;              // 0-based line in the source, -1 = none
    int column;            // column in the line, -1 = none
    char const* lineStart; // start of the source line, or null
    uint16_t flags;
    Value* owner;          // script function being compiled (held), or null

    KivInstr();
    KivInstr(OpCode op, int argument);
    KivInstr(ByteCodeType kind, OpCode op);
    KivInstr(ByteCodeType kind, Value* value);
    KivInstr(Value* value, bool indirect);
    ~KivInstr();

    KivInstr(KivInstr const&) = delete;
    KivInstr& operator=(KivInstr const&) = delete;

    void init_defaults();

    bool isOperation(OpCode op) const { return kind == BC_OPERATION && opcode == op; }

    // The source line the instruction was made on, up to its line end;
    // `fallback` when the position is unknown.
    KivString sourceLine(KivString const& fallback) const;
    // The line before `lineStart`: the statement an instruction belongs to,
    // since the scanner has usually moved on when its code is made.
    // `textStart` is the start of the source text (the Source record's
    // text): the walk back never reads before it.
    KivString sourceLinePrev(char const* textStart) const;
};

// Drops one holder of an instruction; the last holder destroys it.
void releaseInstr(KivInstr* instr);

// The session's code array: only grows, so code indices stay valid.
class KivCode : public TCollection {
public:
    KivCode();
    ~KivCode() override;

    // The instruction at a code index, null outside the code.
    KivInstr* at(int index) const {
        return index >= 0 && index < count ? static_cast<KivInstr*>(items[index]) : nullptr;
    }

    void FreeItem(void* item) override;

    // Compiled-code files (kivcode_file.cpp). The readers append the
    // file's instructions, every code index shifted by the instructions
    // already held, and define its functions, classes and aliases in
    // `folder`; `names` (may be null) are patterns imported into the root
    // folder afterwards; `append` adds an end instruction. Non-zero on
    // success, 0 after a message; a damaged file changes nothing.
    int read(char const* path, FolderValue* folder, StringArray* names, bool append);
    int read(int fd, char version, FolderValue* folder, StringArray* names, bool append);
    int read(char const* data, int length, char version, FolderValue* folder, StringArray* names,
             bool append);
    // The whole code block from index 0, with everything it names; the
    // bytes written, 0 after a message (then no file is left).
    int write(char const* path, Interpreter* in);
    // Parts after the magic appended to `text`; the bytes appended, -1
    // after a message.
    int write(KivString& text, Interpreter* in);
};

// "QVX100": the first five bytes mark a compiled-code file.
extern char const KIV_CODE_PREFIX[];
// The only version of compiled code read and written.
const char KIV_CODE_VERSION = '7';
// The six-byte magic of a written file: "QVX10" and the version.
KivString makeKivCodeMagic();
// Whether a file starts with "QVX10"; `version` gets its sixth byte. The
// descriptor form leaves the descriptor at 0.
bool isQVXFile(int fd, char& version);
bool isQVXFile(char const* path, char& version);

#endif
