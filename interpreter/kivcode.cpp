/*
 * Builds and destroys single instructions, tells which operation codes exist, and finds the source
 * text an instruction came from. The constructors first set the shared defaults and then what the
 * caller passed. From then on, kind and opcode together decide which member of the operand union
 * is live, and the destructor relies on them to release the right thing. Lifetime goes by the
 * holder count, which the code array's destructor lowers through releaseInstr.
 */
#include "interpreter/kivcode.h"

#include <cstring>

#include "values/values.h"

namespace {

// One bit per code 0..OP_LAST: set where an operation exists.
struct ValidCodes {
    bool valid[OP_LAST + 1];
    ValidCodes() {
        // Clears 8 single codes and runs of 11, 4, 11 and 13, so 231 - 47 = 184 stay valid.
        // OP_VALID_COUNT must agree with these lists.
        for (bool& v : valid) v = true;
        static int const illegal[] = {27, 29, 36, 76, 93, 204, 209, 210};
        for (int code : illegal) valid[code] = false;
        for (int code = 165; code <= 175; ++code) valid[code] = false;
        for (int code = 179; code <= 182; ++code) valid[code] = false;
        for (int code = 191; code <= 201; ++code) valid[code] = false;
        for (int code = 217; code <= 229; ++code) valid[code] = false;
    }
};

ValidCodes const validCodes;

}  // namespace

bool isValidOpCode(int code) {
    return code >= 0 && code <= OP_LAST && validCodes.valid[code];
}

void KivInstr::init_defaults() {
    breakTarget = KIV_NOTARGET;
    exitTarget = KIV_NOTARGET;
    tryTarget = KIV_NOTARGET;
    cleanupTarget = KIV_NOTARGET;
    line = -1;
    column = -1;
    lineStart = nullptr;
    resultType = 0;
    flags = 0;
    count = 0;
    owner = nullptr;
    source = nullptr;
    arg = KIV_NOTARGET;
}

// substPos and substQuoted are meaningful only for the substitution
// opcodes, which set them; they start at 0 rather than undefined.
KivInstr::KivInstr() : kind(BC_OPERATION), opcode(OP_NOP), substPos(0), substQuoted(0) {
    operand.raw = nullptr;
    init_defaults();
}

KivInstr::KivInstr(OpCode op, int argument)
    : kind(BC_OPERATION), opcode(op), substPos(0), substQuoted(0) {
    operand.raw = nullptr;
    init_defaults();
    // Must follow init_defaults, which resets arg to KIV_NOTARGET.
    arg = argument;
}

KivInstr::KivInstr(ByteCodeType k, OpCode op) : kind(k), opcode(op), substPos(0), substQuoted(0) {
    operand.raw = nullptr;
    init_defaults();
}

KivInstr::KivInstr(ByteCodeType k, Value* value)
    : kind(k), opcode(OP_NOP), substPos(0), substQuoted(0) {
    // Stored without incRef although the destructor releases it: the caller hands over a
    // reference.
    operand.value = value;
    init_defaults();
}

KivInstr::KivInstr(Value* value, bool indirect) : opcode(OP_NOP), substPos(0), substQuoted(0) {
    init_defaults();
    if (indirect) {
        kind = BC_INDIRECT;
        operand.cell = new Value*(value);
    } else {
        kind = BC_OPERAND;
        operand.value = value;
    }
}

KivInstr::~KivInstr() {
    switch (kind) {
    case BC_OPERAND:
    case BC_VALUE:
    case BC_HELD:
        releaseValue(operand.value);
        break;
    case BC_OPERATION:
        // Other operations keep plain numbers in the same union, so only the opcode tells whether
        // there is a pointer to free.
        if (opcode == OP_JUMPTABLE && operand.table) {
            KivJumpTable* table = operand.table;
            for (int i = 0; i < table->count; ++i)
                if (KivInstr* jump = (*table)[i]) releaseInstr(jump);
            delete table;
        }
        if (opcode == OP_DECLARE) releaseValue(operand.value);
        break;
    case BC_INDIRECT:
        if (operand.cell) {
            releaseValue(*operand.cell);
            delete operand.cell;
        }
        break;
    }
    releaseValue(owner);
}

void releaseInstr(KivInstr* instr) {
    if (!instr) return;
    // The old count is tested because a count of 0, as a new instruction has, wraps to 65535 when
    // lowered.
    uint16_t before = instr->count;
    --instr->count;
    if (before <= 1) delete instr;
}

KivString KivInstr::sourceLine(KivString const& fallback) const {
    if (!lineStart) return fallback;
    char const* end = std::strchr(lineStart, '\n');
    int n = end ? int(end - lineStart) : int(std::strlen(lineStart));
    return KivString(lineStart, n);
}

KivString KivInstr::sourceLinePrev(char const* textStart) const {
    if (!lineStart || !textStart) return KivString("");
    // Steps over line ends, blank lines included: in "a\n\nb" with lineStart at b, the result is
    // "a".
    char const* p = lineStart;
    while (p > textStart && (p[-1] == '\r' || p[-1] == '\n')) --p;
    char const* end = p;
    while (p > textStart && p[-1] != '\n' && p[-1] != '\0') --p;
    return KivString(p, int(end - p));
}

KivCode::KivCode() : TCollection(100, 0) {}

// Items go by their count: a jump shared with a table or a loop record
// stays until its last holder lets go.
KivCode::~KivCode() {
    for (int i = 0; i < count; ++i) releaseInstr(at(i));
    count = 0;
}


// Destroys an instruction outright, whatever its count.
void KivCode::FreeItem(void* item) {
    // The cast makes the destructor run, which deleting a void pointer would not.
    delete static_cast<KivInstr*>(item);
}
