// Instructions of compiled script code and the session's code array, with
// the names of the operation codes (values/opcodes.h).
//
// The numbers of ByteCodeType and OpCode are written into compiled-code
// files: never renumber them.
#ifndef KIV_FRONTEND_KIVCODE_H
#define KIV_FRONTEND_KIVCODE_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "foundation/collect.h"
#include "foundation/kivstring.h"
#include "values/opcodes.h"

class Value;
class Source;
class FolderValue;
class Interpreter;
class StringArray;
class DecodedCode;

// What the main loop does with an instruction.
enum ByteCodeType : uint8_t {
    BC_OPERAND = 0,    // push the operand itself (a constant, or a variable as target)
    BC_VALUE = 1,      // push the value the operand stands for, following a reference once
    BC_HELD = 2,       // as BC_VALUE without following the reference
    BC_OPERATION = 3,  // run `opcode` with `arg`
    BC_INDIRECT = 4    // operand in a separate cell; refused by the main loop
};

// True for the codes of the list; any other number (the holes of the table
// and everything outside 0..230) is illegal when run.
bool isValidOpCode(int code);
// The name of a code in the list ("ADD" for OP_ADD), null for others.
char const* opCodeName(int code);
// The operator text of a code ("+" for OP_ADD), null when it has none.
char const* opCodeText(int code);

// "Not set" for arguments and targets.
const int KIV_NOTARGET = INT_MAX;

class KivInstr;

// The case jumps of an OP_JUMPTABLE: entry v is the jump for the integer v.
typedef Array<KivInstr*> KivJumpTable;

// One instruction. A plain record: the compiler fills and may change it
// until its text runs; the interpreter only reads it. Whatever changes it
// after that tells the code array (KivCode::changed).
//
// A text compiles into about one instruction per token, so the record is
// laid out densely (64 bytes) and taken from a pool of blocks: it is most
// of the memory a compilation costs. The start of its source line is found
// again from `source` and `line` when a listing asks for it.
class KivInstr {
public:
    union Operand {
        Value* value;      // kinds 0..2; OP_DECLARE: the declared variable (held)
        Value** cell;      // kind 4
        KivJumpTable* table;  // OP_JUMPTABLE
        int32_t length;    // OP_SUBSTADD / OP_SUBSTFIRST: length of the substitution
        struct {
            uint16_t first, second;
        } bits;            // OP_CONDEQ..OP_CONDGE: two bit numbers
        void* raw;
    };
    // The substitution codes keep their position beside the length, in the
    // half of the operand a length leaves free.
    union {
        Operand operand;
        struct {
            int32_t substLength_;  // operand.length
            int substPos;          // OP_SUBSTADD / OP_SUBSTFIRST: position in the text
        };
    };
    Source* source;        // the text the instruction came from
    Value* owner;          // script function being compiled (held), or null
    int arg;               // code index, count, number or type code; INT_MAX = none
    int line;              // 0-based line in the source, -1 = none
    int breakTarget;       // exit of the enclosing loop for actions none/break
    int exitTarget;        // first instruction after the enclosing lambda/macro body
    int tryTarget;         // onError block of the enclosing try block
    int cleanupTarget;     // cleanup code of the enclosing for / for-in loop
    OpCode opcode;         // kind 3 only
    uint16_t count;        // holders: the code array, loop records, jump tables
    uint16_t flags;
    int16_t resultType;    // type code the compiler expects pushed
    int16_t column;        // column in the line (COLUMN_MAX beyond), -1 = none
    ByteCodeType kind;
    uint8_t substQuoted;   // OP_SUBSTADD / OP_SUBSTFIRST: inside quotes

    static constexpr int16_t COLUMN_MAX = INT16_MAX;
    void setColumn(int c) { column = int16_t(c < COLUMN_MAX ? c : COLUMN_MAX); }

    // Blocks come from a pool (plain heap blocks under the address
    // sanitizer, which then sees every use after release).
    static void* operator new(size_t size);
    static void operator delete(void* block);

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
    // The line before the instruction's line: the statement an instruction
    // belongs to, since the scanner has usually moved on when its code is
    // made. `textStart` is the start of the source text (the Source
    // record's text): the walk never reads before it.
    KivString sourceLinePrev(char const* textStart) const;
    // Where line `line` starts in `text`; null when the text is shorter.
    char const* lineStartIn(char const* text) const;
};

static_assert(sizeof(KivInstr) == 64, "KivInstr is laid out densely");

// Drops one holder of an instruction; the last holder destroys it.
void releaseInstr(KivInstr* instr);

// Destroys the main loop's decoded form of a code array; defined in
// interpreter/, which owns that form.
void freeDecoded(DecodedCode* decoded);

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

    // Every change of the array, and every compilation that may have
    // changed instructions from `from` on, goes through changed(): the
    // loop's decoded form (interpreter/decoded.h) is brought up to date
    // whenever `version` moved.
    int Insert(void* item) override;
    int InsertAt(int index, void* item) override;
    void Delete(int index) override;
    void Free(int index) override;
    void changed(int from) {
        if (from < changedFrom) changedFrom = from;
        version = ++lastVersion;
    }

    // Versions are unique among all code arrays, so that a cache keyed by
    // an array's address and version never takes a new array for a freed one.
    inline static uint32_t lastVersion = 0;
    uint32_t version = ++lastVersion;
    int changedFrom = 0;            // lowest index changed since the last decoding
    DecodedCode* decoded = nullptr; // made by the first run

    // Compiled-code files (kivcode_file.cpp; the bodies are defined in
    // interpreter/, which resolves names in the running session). The
    // readers append the file's instructions, every code index shifted by
    // the instructions already held, and define its functions, classes and
    // aliases in `folder`; `names` (may be null) are patterns imported into
    // the root folder afterwards; `append` adds an end instruction. Non-zero
    // on success, 0 after a message; a damaged file changes nothing.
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
