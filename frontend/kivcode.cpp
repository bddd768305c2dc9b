#include "frontend/kivcode.h"

#include <cstring>
#include <new>

#include "foundation/memmanager.h"
#include "frontend/parser.h"
#include "values/values.h"

namespace {

// Name and operator text of every code 0..OP_LAST; a null name marks an
// illegal code.
struct CodeTable {
    char const* name[OP_LAST + 1] = {};
    char const* text[OP_LAST + 1] = {};
    CodeTable() {
#define KIV_OPCODE_ROW(n, number, t) name[number] = #n, text[number] = t;
        KIV_OPCODES(KIV_OPCODE_ROW)
#undef KIV_OPCODE_ROW
    }
};

CodeTable const codeTable;

}  // namespace

bool isValidOpCode(int code) {
    return code >= 0 && code <= OP_LAST && codeTable.name[code];
}

char const* opCodeName(int code) { return isValidOpCode(code) ? codeTable.name[code] : nullptr; }

char const* opCodeText(int code) { return isValidOpCode(code) ? codeTable.text[code] : nullptr; }

namespace {

#if defined(__SANITIZE_ADDRESS__)
const bool pooled = false;
#else
const bool pooled = true;
#endif

// Made on first use and kept for the life of the process: instructions
// may outlive every code array (a jump held by a table).
MemoryManager& instrPool() {
    static MemoryManager* pool = new MemoryManager(1024, int(sizeof(KivInstr)), int(alignof(KivInstr)));
    return *pool;
}

}  // namespace

void* KivInstr::operator new(size_t size) {
    if (!pooled || size != sizeof(KivInstr)) return ::operator new(size);
    MemoryManager& pool = instrPool();
    void* block = pool.getmem();
    if (!block) throw std::bad_alloc();
    return block;
}

void KivInstr::operator delete(void* block) {
    if (!pooled) ::operator delete(block);
    else instrPool().freemem(block);
}

void KivInstr::init_defaults() {
    column = -1;
    resultType = 0;
    flags = 0;
    count = 0;
    arg = KIV_NOTARGET;
}

// substPos and substQuoted are meaningful only for the substitution
// opcodes, which set them; they start at 0 (substPos with the operand).
KivInstr::KivInstr() : opcode(OP_NOP), kind(BC_OPERATION), substQuoted(0) {
    operand.raw = nullptr;
    init_defaults();
}

KivInstr::KivInstr(OpCode op, int argument)
    : opcode(op), kind(BC_OPERATION), substQuoted(0) {
    operand.raw = nullptr;
    init_defaults();
    arg = argument;
}

KivInstr::KivInstr(ByteCodeType k, OpCode op) : opcode(op), kind(k), substQuoted(0) {
    operand.raw = nullptr;
    init_defaults();
}

KivInstr::KivInstr(ByteCodeType k, Value* value)
    : opcode(OP_NOP), kind(k), substQuoted(0) {
    operand.value = value;
    init_defaults();
}

KivInstr::KivInstr(Value* value, bool indirect) : opcode(OP_NOP), substQuoted(0) {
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
}

void releaseInstr(KivInstr* instr) {
    if (!instr) return;
    uint16_t before = instr->count;
    --instr->count;
    if (before <= 1) delete instr;
}

char const* KivCode::lineStart(int index) const {
    if (index < 0 || index >= count) return nullptr;
    Source* s = source(index);
    int n = line(index);
    if (!s || !s->text || n < 0) return nullptr;
    char const* p = s->text;
    for (; n > 0; --n) {
        p = std::strchr(p, '\n');
        if (!p) return nullptr;
        ++p;
    }
    return p;
}

KivString KivCode::sourceLine(int index, KivString const& fallback) const {
    char const* start = lineStart(index);
    if (!start) return fallback;
    char const* end = std::strchr(start, '\n');
    int n = end ? int(end - start) : int(std::strlen(start));
    return KivString(start, n);
}

KivString KivCode::sourceLinePrev(int index) const {
    char const* start = lineStart(index);
    if (!start) return KivString("");
    char const* textStart = source(index)->text;
    char const* p = start;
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
    freeDecoded(decoded);
}

int KivCode::Insert(void* item) {
    changed(count);
    return TCollection::Insert(item);
}

int KivCode::InsertAt(int index, void* item) {
    changed(index < 0 || index > count ? count : index);
    if (index >= 0 && index < count && hasRuns()) inserted(index);
    return TCollection::InsertAt(index, item);
}

void KivCode::cut(int length) {
    if (length < 0) length = 0;
    if (length >= count) return;
    changed(length);
    for (auto& runs : targetRuns) runs.cut(length);
    heldRuns.cut(length);
    ownerRuns.cut(length);
    sourceRuns.cut(length);
    lineRuns.cut(length);
    while (count > length) releaseInstr(static_cast<KivInstr*>(items[--count]));
}

void KivCode::replace(int index, KivInstr* instr) {
    if (index < 0 || index >= count || !instr) return;
    changed(index);
    ++instr->count;
    KivInstr* own = static_cast<KivInstr*>(items[index]);
    items[index] = instr;
    releaseInstr(own);
}

void KivCode::Delete(int index) {
    changed(index);
    if (index >= 0 && index < count && hasRuns()) removed(index);
    TCollection::Delete(index);
}

void KivCode::Free(int index) {
    changed(index);
    if (index >= 0 && index < count && hasRuns()) removed(index);
    TCollection::Free(index);
}

// A place inserted in the middle starts without targets, owner and position.
void KivCode::inserted(int index) {
    for (auto& runs : targetRuns) runs.insert(index);
    heldRuns.insert(index);
    ownerRuns.insert(index);
    sourceRuns.insert(index);
    lineRuns.insert(index);
}

// Code cut from the end takes its targets, owners and positions along, so that code
// appended there starts without; a place taken from the middle moves the
// later ones down.
void KivCode::removed(int index) {
    bool last = index == count - 1;
    for (auto& runs : targetRuns) last ? runs.cut(index) : runs.remove(index);
    last ? heldRuns.cut(index) : heldRuns.remove(index);
    last ? ownerRuns.cut(index) : ownerRuns.remove(index);
    last ? sourceRuns.cut(index) : sourceRuns.remove(index);
    last ? lineRuns.cut(index) : lineRuns.remove(index);
}

KivTargets KivCode::targets(int index) const {
    KivTargets t;
    for (int k = 0; k < KIV_TARGET_KINDS; ++k) t.at[k] = targetRuns[k].at(index).value;
    return t;
}

void KivCode::setTargets(int from, int to, KivTarget which, int value) {
    targetRuns[which].change(from, to, [&](CodeTarget& t) { t.value = value; });
}

// Stretch by stretch of equal guarding targets.
void KivCode::fillTargets(int from, int to, KivTarget which, int value, unsigned unsetToo) {
    unsetToo &= ~(1u << which);
    auto fill = [&](CodeTarget& t) {
        if (t.value == KIV_NOTARGET) t.value = value;
    };
    for (int at = from < 0 ? 0 : from; at < to;) {
        int end = to;
        bool unset = true;
        for (int k = 0; k < KIV_TARGET_KINDS; ++k) {
            if (!(unsetToo & (1u << k))) continue;
            unset = unset && targetRuns[k].at(at).value == KIV_NOTARGET;
            end = std::min(end, targetRuns[k].nextChange(at));
        }
        if (unset) targetRuns[which].change(at, end, fill);
        at = end;
    }
}

void KivCode::hold(int from, int to, uint8_t CodeHeld::*which) {
    auto more = [which](CodeHeld& h) { ++(h.*which); };
    CodeRuns<CodeTarget> const& exits = targetRuns[TARGET_EXIT];
    for (int at = from < 0 ? 0 : from; at < to;) {
        int end = std::min(to, exits.nextChange(at));
        if (exits.at(at).value == KIV_NOTARGET) heldRuns.change(at, end, more);
        at = end;
    }
}

HeldValue::HeldValue(Value* v) : value(v) {
    if (v) v->incRef();
}

HeldValue::~HeldValue() { releaseValue(value); }


// Destroys an instruction outright, whatever its count.
void KivCode::FreeItem(void* item) {
    delete static_cast<KivInstr*>(item);
}
