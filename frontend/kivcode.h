// Instructions of compiled script code and the session's code array, with
// the names of the operation codes (values/opcodes.h).
//
// The numbers of ByteCodeType and OpCode are written into compiled-code
// files: never renumber them.
#ifndef KIV_FRONTEND_KIVCODE_H
#define KIV_FRONTEND_KIVCODE_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
// laid out densely (24 bytes) and taken from a pool of blocks: it is most
// of the memory a compilation costs. What stays alike over long stretches
// of code is kept by the code array per code index: the targets a failure
// goes to, the function an instruction was compiled in, and its source
// text and line (KivCode::target, owner, source, line).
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
    int arg;               // code index, count, number or type code; INT_MAX = none
    uint16_t count;        // holders: the code array, loop records, jump tables
    uint16_t flags;
    int16_t resultType;    // type code the compiler expects pushed
    int16_t column;        // column in the line (COLUMN_MAX beyond), -1 = none
    OpCode opcode;         // kind 3 only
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

    // The opcode read at full width, for the run loop's switches: one on
    // the byte itself is lowered a byte wide and costs an extension more.
    // The bytes after the opcode (within the record) are masked off.
    int code() const {
        uint32_t word;
        std::memcpy(&word, &opcode, sizeof word);
        return int(word & 0xFF);
    }
};

static_assert(sizeof(KivInstr) == 24, "KivInstr is laid out densely");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "KivInstr::code reads the opcode as a low byte");

// Drops one holder of an instruction; the last holder destroys it.
void releaseInstr(KivInstr* instr);

// Destroys the main loop's decoded form of a code array; defined in
// interpreter/, which owns that form.
void freeDecoded(DecodedCode* decoded);

// Where a failed instruction goes on; the numbers are the bits of the
// target mask of compiled-code files.
enum KivTarget : uint8_t {
    TARGET_BREAK = 0,   // exit of the enclosing loop for the error actions none/break
    TARGET_EXIT = 1,    // first instruction after the enclosing lambda/macro body
    TARGET_TRY = 2,     // onError block of the enclosing try block
    TARGET_CLEANUP = 3  // cleanup code of the enclosing for / for-in loop or call
};
const int KIV_TARGET_KINDS = 4;

// The four targets of one code place; KIV_NOTARGET where unset.
struct KivTargets {
    int32_t at[KIV_TARGET_KINDS] = {KIV_NOTARGET, KIV_NOTARGET, KIV_NOTARGET, KIV_NOTARGET};
};

// One target of one code place, unset by default.
struct CodeTarget {
    int32_t value = KIV_NOTARGET;
    bool operator==(CodeTarget const& o) const { return value == o.value; }
};

// The 0-based source line of one code place, -1 (none) by default.
struct CodeLine {
    int32_t value = -1;
    bool operator==(CodeLine const& o) const { return value == o.value; }
};

// The text one code place was compiled from, none by default.
struct CodeSource {
    Source* value = nullptr;
    bool operator==(CodeSource const& o) const { return value == o.value; }
};

// What the constructs around one code place keep on the interpreter's
// stacks while control is there: the values of switch statements on the
// value stack, the steps of stepped for loops on the index stack. Counted
// within the body the place belongs to (each body runs on its own), so a
// failure that continues at the place unwinds the run's stacks to these
// counts above the run's start. The compiler counts them as it closes the
// constructs; a compiled-code file does not store them, and its reader
// finds them again in the instructions (KivCode::findHeld).
struct CodeHeld {
    uint8_t values = 0;
    uint8_t steps = 0;
    bool operator==(CodeHeld const& o) const { return values == o.values && steps == o.steps; }
};

// One instruction of a fixed sequence that the compiler makes and the
// reader of compiled-code files recognises.
struct CodeShapeStep {
    ByteCodeType kind;  // BC_OPERAND: the push of the integer 0
    OpCode op;
    int jump;           // a jump's target counted from the sequence's start; -1: set later
};

// The test before every pass of a stepped for loop, with the value and the
// limit pushed and the step on the index stack: a negative step runs while
// the value is at least the limit, any other while it is at most the
// limit. The last jump leaves the loop.
inline constexpr CodeShapeStep STEP_TEST[] = {
    {BC_OPERATION, OP_TOPINDEXED, -1}, {BC_OPERAND, OP_NOP, -1},     {BC_OPERATION, OP_CONDLT, -1},
    {BC_OPERATION, OP_JUMPCOND, 6},    {BC_OPERATION, OP_CONDLE, -1}, {BC_OPERATION, OP_JUMP, 7},
    {BC_OPERATION, OP_CONDGE, -1},     {BC_OPERATION, OP_JUMPNCOND, -1}};
const int STEP_TEST_LENGTH = int(sizeof STEP_TEST / sizeof STEP_TEST[0]);

// A counted reference to a value, for tables that hold what they name.
class HeldValue {
public:
    HeldValue() = default;
    explicit HeldValue(Value* v);  // takes a reference of its own
    HeldValue(HeldValue const& o) : HeldValue(o.value) {}
    HeldValue(HeldValue&& o) noexcept : value(o.value) { o.value = nullptr; }
    HeldValue& operator=(HeldValue o) noexcept {
        std::swap(value, o.value);
        return *this;
    }
    ~HeldValue();
    Value* get() const { return value; }
    bool operator==(HeldValue const& o) const { return value == o.value; }

private:
    Value* value = nullptr;
};

// A value per code index, kept as sorted runs of equal values: most code
// places hold the default, and a loop body of any length costs one run.
// Runs start at 0 and cover every index to the end; no runs at all means
// the default everywhere.
template <class T>
class CodeRuns {
public:
    // Code is appended at the end: the last run answers most lookups, and
    // of the others, a place asked again (a call in a loop) is in the run
    // found last.
    T const& at(int index) const {
        if (runs.empty() || index < 0) return none;
        if (index >= runs.back().from) return runs.back().value;
        size_t k = found;
        if (k + 1 < runs.size() && runs[k].from <= index && index < runs[k + 1].from) return runs[k].value;
        found = k = runOf(index);
        return runs[k].value;
    }
    // Calls change(T&) on the value of every index of [from, to).
    template <class F>
    void change(int from, int to, F change) {
        if (from < 0) from = 0;
        if (from >= to) return;
        size_t first = split(from), end = split(to);
        for (size_t k = first; k < end; ++k) change(runs[k].value);
        merge(first ? first - 1 : 0, end);
    }
    void set(int index, T const& value) {
        if (at(index) == value) return;
        // A place appended with the value of the one before: the last run
        // (the rest of the indices) starts one later.
        size_t n = runs.size();
        if (n > 1 && runs[n - 1].from == index && runs[n - 2].value == value) {
            ++runs[n - 1].from;
            return;
        }
        change(index, index + 1, [&](T& v) { v = value; });
    }
    // Every index from `from` on gets the default.
    void cut(int from) {
        if (runs.empty()) return;
        size_t k = split(from < 0 ? 0 : from);
        runs[k].value = T{};
        runs.erase(runs.begin() + long(k) + 1, runs.end());
        merge(k ? k - 1 : 0, k);
    }
    // Index `index` goes; the later ones move down by one.
    void remove(int index) {
        if (runs.empty() || index < 0) return;
        size_t k = after(index);
        for (size_t j = k; j < runs.size(); ++j) --runs[j].from;
        if (k > 0 && k < runs.size() && runs[k - 1].from == runs[k].from) {
            runs.erase(runs.begin() + long(k) - 1);  // it held `index` alone
            --k;
        }
        // Only the runs now meeting at the removed place can have joined.
        merge(k > 1 ? k - 2 : 0, k + 1);
    }
    // A default value at `index`; the later ones move up by one.
    void insert(int index) {
        if (runs.empty() || index < 0) return;
        for (size_t j = after(index); j < runs.size(); ++j) ++runs[j].from;
        change(index, index + 1, [](T& v) { v = T{}; });
    }
    int size() const { return int(runs.size()); }
    bool empty() const { return runs.empty(); }
    // Where the run holding `index` ends: the next index whose value may
    // differ, INT_MAX after the last run.
    int nextChange(int index) const {
        size_t k = runs.empty() || index < 0 ? 0 : after(index);
        return k < runs.size() ? runs[k].from : INT_MAX;
    }

private:
    struct Run {
        int from;
        T value;
    };
    std::vector<Run> runs;
    // The run of the last search. Checked against the runs on each use, so
    // no change has to reset it; the code array is read by its session's
    // thread alone.
    mutable size_t found = 0;
    inline static T const none{};

    // The first run that starts after `index`; appended code is in the
    // last run.
    size_t after(int index) const {
        if (!runs.empty() && index >= runs.back().from) return runs.size();
        return size_t(std::upper_bound(runs.begin(), runs.end(), index,
                                       [](int i, Run const& r) { return i < r.from; }) -
                      runs.begin());
    }
    size_t runOf(int index) const { return after(index) - 1; }
    // Makes a run start at `index`; its position.
    size_t split(int index) {
        if (runs.empty()) runs.push_back(Run{0, T{}});
        size_t k = runOf(index);
        if (runs[k].from == index) return k;
        runs.insert(runs.begin() + long(k) + 1, Run{index, runs[k].value});
        return k + 1;
    }
    // Joins the runs of positions [first, last] into their equal predecessors.
    void merge(size_t first, size_t last) {
        if (last >= runs.size()) last = runs.size() - 1;
        size_t kept = first;
        for (size_t k = first + 1; k <= last; ++k)
            if (!(runs[k].value == runs[kept].value)) runs[++kept] = std::move(runs[k]);
        runs.erase(runs.begin() + long(kept) + 1, runs.begin() + long(last) + 1);
        if (runs.size() == 1 && runs[0].value == T{}) std::vector<Run>().swap(runs);
    }
};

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

    // The targets of the instruction at a code index. The compiler sets them
    // when it closes a construct, for the code places it covers: an
    // instruction that stands at several places (a shared jump or
    // here-document piece) has targets per place.
    int target(int index, KivTarget which) const { return targetRuns[which].at(index).value; }
    KivTargets targets(int index) const;
    void setTarget(int index, KivTarget which, int value) { setTargets(index, index + 1, which, value); }
    void setTargets(int from, int to, KivTarget which, int value);
    // Sets `which` on the places of [from, to) where it is unset and so are
    // the targets of the mask `unsetToo` (bits 1 << KivTarget): an inner
    // construct, closed first, keeps its own.
    void fillTargets(int from, int to, KivTarget which, int value, unsigned unsetToo = 0);
    // What the constructs around a code place keep on the stacks there.
    CodeHeld held(int index) const { return heldRuns.at(index); }
    // A switch holds its value from its dispatch to the instruction that
    // drops it.
    void holdSwitch(int dispatch, int drop) { hold(dispatch, drop + 1, &CodeHeld::values); }
    // A stepped for loop holds its step from its test (STEP_TEST) to the
    // drop that ends a pass, and at its exit, which drops it again.
    void holdStep(int test, int exit) {
        hold(test, exit - 2, &CodeHeld::steps);
        hold(exit, exit + 1, &CodeHeld::steps);
    }
    // Counts what the places of [from, to) hold from the shapes the
    // compiler gives switches and stepped for loops: code read from a
    // compiled-code file gets the counts its compilation had.
    void findHeld(int from, int to);
    // The script function being compiled when the instruction at a code
    // index was made, or null; the array holds it.
    Value* owner(int index) const { return ownerRuns.at(index).get(); }
    void setOwner(int index, Value* owner) {
        if (ownerRuns.at(index).get() != owner) ownerRuns.set(index, HeldValue(owner));
    }
    // The text the code place was compiled from (functions compiled inside
    // a text share it) and its 0-based line in it; null and -1 when unknown.
    Source* source(int index) const { return sourceRuns.at(index).value; }
    int line(int index) const { return lineRuns.at(index).value; }
    void setPosition(int index, Source* source, int line) {
        sourceRuns.set(index, CodeSource{source});
        lineRuns.set(index, CodeLine{line});
    }
    // Where the place's line starts in its source text; null when unknown.
    char const* lineStart(int index) const;
    // The place's source line, up to its line end; `fallback` when unknown.
    KivString sourceLine(int index, KivString const& fallback) const;
    // The line before the place's line: the statement an instruction
    // belongs to, since the scanner has usually moved on when its code is
    // made. Never reads before the start of the text; "" when unknown.
    KivString sourceLinePrev(int index) const;

    // Every change of the array, and every compilation that may have
    // changed instructions from `from` on, goes through changed(): the
    // loop's decoded form (interpreter/decoded.h) is brought up to date
    // whenever `version` moved.
    int Insert(void* item) override;
    int InsertAt(int index, void* item) override;
    void Delete(int index) override;
    void Free(int index) override;
    // Cuts the array back to `length` places: each place lets go of its
    // instruction, and targets, owners and positions go with the places.
    void cut(int length);
    // Place `index` holds `instr` instead of its own instruction, which it
    // lets go; targets, owner and position stay the place's.
    void replace(int index, KivInstr* instr);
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

private:
    CodeRuns<CodeTarget> targetRuns[KIV_TARGET_KINDS];  // one table a kind: most code sets few
    CodeRuns<CodeHeld> heldRuns;
    CodeRuns<HeldValue> ownerRuns;
    CodeRuns<CodeSource> sourceRuns;  // a run a text
    CodeRuns<CodeLine> lineRuns;      // a run a source line
    // One more switch value or loop step over the places of [from, to)
    // that belong to the body of `from`: a nested body (its own exit
    // target) runs on its own.
    void hold(int from, int to, uint8_t CodeHeld::*which);
    bool isStepTest(int at) const;
    int stepExit(int test) const;
    int caseDrop(int body) const;
    bool hasRuns() const {
        for (auto const& runs : targetRuns)
            if (!runs.empty()) return true;
        return !heldRuns.empty() || !ownerRuns.empty() || !sourceRuns.empty() || !lineRuns.empty();
    }
    void inserted(int index);
    void removed(int index);

public:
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
// What a file carries in places that a reader of the original layout
// skips, beyond that layout:
// - the top bit of a function record's end word, which no code index sets:
//   the function is a private method;
// - bits of an instruction's target mask above its four targets, on an
//   operand: CODE_MASK_ASSIGNED, the global variable it names is the target
//   of a compiled assignment (VF_CONSTANT, which decides how later code
//   compiles a call of it); CODE_MASK_KNOWN_CLASS, that variable holds, as
//   far as compiled code knows, an instance of the class the next operand
//   names (a class called right after: later code compiles its members as
//   that class's, private ones refused); CODE_MASK_PRIVATE_FIELD, the field
//   number a class body initialises names a private field.
const uint32_t CODE_END_PRIVATE = 0x80000000u;
const int CODE_MASK_TARGETS = 0x0F;
const int CODE_MASK_ASSIGNED = 0x10;
const int CODE_MASK_PRIVATE_FIELD = 0x20;
const int CODE_MASK_KNOWN_CLASS = 0x40;

// The six-byte magic of a written file: "QVX10" and the version.
KivString makeKivCodeMagic();
// Whether a file starts with "QVX10"; `version` gets its sixth byte. The
// descriptor form leaves the descriptor at 0.
bool isQVXFile(int fd, char& version);
bool isQVXFile(char const* path, char& version);

#endif
