#include "frontend/kivcode.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "foundation/memmanager.h"
#include "frontend/parser.h"
#include "values/intvalues.h"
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
    int const body = exits.at(from).value;
    for (int at = from < 0 ? 0 : from; at < to;) {
        int end = std::min(to, exits.nextChange(at));
        if (exits.at(at).value == body) heldRuns.change(at, end, more);
        at = end;
    }
}

// ------------------------------------------------------------ held counts of read code

namespace {
// The opcode of the operation at `index`; -1 for an operand or outside.
int opAt(KivCode const& code, int index) {
    KivInstr const* instr = code.at(index);
    return instr && instr->kind == BC_OPERATION ? int(instr->opcode) : -1;
}

// The target of the jump `op` at `index`; -1 when another instruction stands there.
int jumpAt(KivCode const& code, int index, OpCode op) {
    return opAt(code, index) == op ? code.at(index)->arg : -1;
}

// An operation whose argument is the code index it may continue at.
bool isJump(KivInstr const* instr) {
    if (!instr || instr->kind != BC_OPERATION) return false;
    switch (instr->opcode) {
    case OP_JUMP: case OP_JUMPTABLE: case OP_JUMPTRUE: case OP_JUMPFALSE: case OP_SHORTOR:
    case OP_SHORTAND: case OP_JUMPCOND: case OP_JUMPNCOND: case OP_FORNEXT:
        return true;
    default:
        return false;
    }
}

bool isZeroPush(KivInstr const* instr) {
    Value const* v = instr && instr->kind == BC_OPERAND ? instr->operand.value : nullptr;
    return v && v->type == 'i' && v->subtype == 0 && static_cast<IntValue const*>(v)->value == 0;
}

// The item variables of the for-in loops of some code, with the places of
// their bodies: a read of one there is followed by two NOPs.
class LoopItems {
public:
    LoopItems(KivCode const& code, int from, int to) : code(code) {
        for (int at = from + 1; at < to; ++at) {
            int top = jumpAt(code, at, OP_FORNEXT);
            KivInstr const* item = code.at(at - 1);
            if (top >= from && top < at && item->kind == BC_OPERAND)
                bodies[item->operand.value].push_back({top, at - 1});
        }
    }
    // The instruction at `index` reads the item variable of a loop around it.
    bool readAt(int index) const {
        KivInstr const* instr = code.at(index);
        if (!instr || instr->kind > BC_HELD) return false;
        auto loops = bodies.find(instr->operand.value);
        if (loops == bodies.end()) return false;
        for (auto const& body : loops->second)
            if (index >= body.first && index < body.second) return true;
        return false;
    }

private:
    KivCode const& code;
    std::unordered_map<Value const*, std::vector<std::pair<int, int>>> bodies;
};

// A NOP that may be a switch's plain dispatch. Others stand inside an
// expression: before the right side of '|' (after its short-circuit jump),
// the piped value's placeholder (after the pipe), the two after a read of a
// loop's item, and a constant text turned into its '$' forms (right after
// the dispatch, as the first case's value).
bool mayDispatch(KivCode const& code, LoopItems const& items, int index) {
    if (opAt(code, index) != OP_NOP) return false;
    int before = opAt(code, index - 1);
    if (before == OP_SHORTOR || before == OP_SHORTAND || before == OP_PIPEPUT) return false;
    bool pairSecond = before == OP_NOP && items.readAt(index - 2);
    bool pairFirst = opAt(code, index + 1) == OP_NOP && items.readAt(index - 1);
    if (pairFirst || pairSecond) return false;
    return before != OP_NOP || (opAt(code, index - 2) == OP_NOP && items.readAt(index - 3));
}
}  // namespace

bool KivCode::isStepTest(int at) const {
    for (int k = 0; k < STEP_TEST_LENGTH; ++k) {
        CodeShapeStep const& step = STEP_TEST[k];
        KivInstr const* instr = this->at(at + k);
        if (step.kind == BC_OPERAND) {
            if (!isZeroPush(instr)) return false;
        } else if (opAt(*this, at + k) != step.op || (step.jump >= 0 && instr->arg != at + step.jump)) {
            return false;
        }
    }
    return true;
}

// The exit of the stepped for loop whose test starts at `test`: the drop
// and the resume that end a pass, the jump back, and the drop and resume
// of the exit. -1 when the code around does not have that shape.
int KivCode::stepExit(int test) const {
    int exit = jumpAt(*this, test + STEP_TEST_LENGTH - 1, OP_JUMPNCOND);
    if (exit < test + STEP_TEST_LENGTH + 3) return -1;
    bool shaped = opAt(*this, exit - 3) == OP_POPINDEXED && opAt(*this, exit - 2) == OP_ENDCLEANUP &&
                  opAt(*this, exit - 1) == OP_JUMP && opAt(*this, exit) == OP_POPINDEXED &&
                  opAt(*this, exit + 1) == OP_ENDCLEANUP;
    return shaped ? exit : -1;
}

// The drop of the switch that owns the case whose body starts at `body`:
// the case's last comparison jumps there past the jump to the next case's
// comparisons, which land after the jump that ends this case's body; that
// jump goes to the drop.
int KivCode::caseDrop(int body) const {
    if (jumpAt(*this, body - 2, OP_JUMPTRUE) != body || opAt(*this, body - 3) != OP_CASE) return -1;
    int next = jumpAt(*this, body - 1, OP_JUMP);
    if (next <= body) return -1;
    int drop = jumpAt(*this, next - 1, OP_JUMP);
    return drop >= next && opAt(*this, drop) == OP_POP ? drop : -1;
}

// Switches are found innermost first, from the end: a switch is known
// before the one around it looks past it. A dispatch through a table names
// its cases; a plain dispatch (a NOP) comes right before the comparisons
// of its first case, or before the defaults written ahead of it, the first
// of its body after it outside the switches already found. A table without
// cases (an empty switch, or defaults only) is matched last, when the
// switches with cases hold their drops: its drop is the place right after
// it, or the first free one after its defaults.
void KivCode::findHeld(int from, int to) {
    if (from < 0) from = 0;
    if (to > count) to = count;
    for (int at = from; at + STEP_TEST_LENGTH <= to; ++at) {
        if (!isStepTest(at)) continue;
        int exit = stepExit(at);
        if (exit >= 0 && exit + 1 < to) holdStep(at, exit);
    }

    int const n = to - from;
    std::vector<int> dropOf(size_t(n > 0 ? n : 0), -1);      // a dispatch found: its drop
    std::vector<int> caseFrom(size_t(n > 0 ? n : 0), -1);    // the next case of the body at or after a place
    std::vector<char> claimed(size_t(n > 0 ? n : 0), 0);     // a drop whose dispatch is found
    std::vector<int> caseless;                               // tables without cases, innermost first
    std::unordered_map<int, int> nextCase;                   // by the body's exit target
    auto bodyOf = [this](int at) { return target(at, TARGET_EXIT); };
    auto caseAt = [&](int at, int body) {
        return at < to && bodyOf(at) == body ? caseFrom[size_t(at - from)] : -1;
    };
    auto isFree = [&](int drop, int body) {
        return drop >= from && drop < to && !claimed[size_t(drop - from)] && bodyOf(drop) == body &&
               opAt(*this, drop) == OP_POP;
    };
    // The drop of a table dispatch without cases: its defaults end in a
    // jump to the drop right after them; the switches inside are passed.
    auto defaultsDrop = [&](int dispatch, int body) {
        for (int at = dispatch + 1; at + 1 < to && opAt(*this, at) != OP_END;) {
            if (dropOf[size_t(at - from)] >= 0) {
                at = dropOf[size_t(at - from)] + 1;
                continue;
            }
            if (bodyOf(at) == body && jumpAt(*this, at, OP_JUMP) == at + 1 && isFree(at + 1, body)) return at + 1;
            ++at;
        }
        return -1;
    };
    auto tableCases = [&](int dispatch) {
        KivJumpTable const* table = at(dispatch)->operand.table;
        for (int k = 0; table && k < table->count; ++k)
            if ((*table)[k]) return true;
        return false;
    };
    auto tableDrop = [&](int dispatch) {
        KivJumpTable const* table = at(dispatch)->operand.table;
        for (int k = 0; table && k < table->count; ++k) {
            KivInstr const* entry = (*table)[k];
            int drop = entry ? caseDrop(entry->arg) : -1;
            if (drop >= 0) return drop;
        }
        return -1;
    };
    LoopItems const items(*this, from, to);
    // The first place a jump comes from to each place.
    std::vector<int> jumpedFrom(size_t(n > 0 ? n : 0), INT_MAX);
    for (int at = from; at < to; ++at) {
        auto mark = [&](int target) {
            if (target >= from && target < to) jumpedFrom[size_t(target - from)] = std::min(jumpedFrom[size_t(target - from)], at);
        };
        KivInstr const* instr = this->at(at);
        if (isJump(instr)) mark(instr->arg);
        if (instr->isOperation(OP_JUMPTABLE) && instr->operand.table)
            for (int k = 0; k < instr->operand.table->count; ++k)
                if (KivInstr const* entry = (*instr->operand.table)[k]) mark(entry->arg);
    }
    // Between the dispatch and its first case: that case's value, or the
    // defaults written before it (each ending in the jump to the drop),
    // which nothing before the dispatch jumps into.
    auto plainDrop = [&](int dispatch, int first) {
        if (first < 0 || !mayDispatch(*this, items, dispatch)) return -1;
        int drop = caseDrop(jumpAt(*this, first + 1, OP_JUMPTRUE));
        if (drop <= first || drop >= to || claimed[size_t(drop - from)]) return -1;
        bool defaults = false;
        for (int at = dispatch + 1; at < first; ++at) {
            if (opAt(*this, at) == OP_END) return -1;
            defaults = defaults || jumpAt(*this, at, OP_JUMP) == drop;
        }
        // The first default begins with a statement, never inside a
        // constant array's pair of NOPs.
        if (defaults && opAt(*this, dispatch + 1) == OP_NOP) return -1;
        for (int at = dispatch + 1; defaults && at <= drop; ++at)
            if (jumpedFrom[size_t(at - from)] < dispatch) return -1;
        return drop;
    };
    auto found = [&](int dispatch, int drop) {
        holdSwitch(dispatch, drop);
        dropOf[size_t(dispatch - from)] = drop;
        claimed[size_t(drop - from)] = 1;
    };
    for (int at = to - 1; at >= from; --at) {
        int const body = bodyOf(at);
        int const op = opAt(*this, at);
        if (op == OP_CASE) nextCase[body] = at;
        auto next = nextCase.find(body);
        caseFrom[size_t(at - from)] = next == nextCase.end() ? -1 : next->second;
        int drop = -1;
        if (op == OP_JUMPTABLE) {
            if (!tableCases(at)) {
                caseless.push_back(at);
                continue;
            }
            drop = tableDrop(at);
        } else if (op == OP_NOP) {
            drop = plainDrop(at, caseFrom[size_t(at - from)]);
        }
        if (drop < at || !isFree(drop, body)) continue;
        found(at, drop);
        // Its cases are its own: the body's next case is the one after it.
        nextCase[body] = caseAt(drop + 1, body);
        caseFrom[size_t(at - from)] = nextCase[body];
    }
    // A default that only leaves (a `continue`, a `break` out of loops
    // around or a `return`: the drops of what it leaves, then the jump or
    // the return), then the jump to the drop; its drop comes right after.
    auto leavingDefault = [&](int dispatch, int body) {
        int at = dispatch + 1;
        if (opAt(*this, at) != OP_POP) return -1;
        while (opAt(*this, at) == OP_POP || opAt(*this, at) == OP_FOREND || opAt(*this, at) == OP_POPINDEXED) ++at;
        // A return computes its value first.
        while (at < to && opAt(*this, at) != OP_JUMP && opAt(*this, at) != OP_RETURN &&
               opAt(*this, at) != OP_RETURNVAL && !isJump(this->at(at)) && opAt(*this, at) != OP_END)
            ++at;
        if (opAt(*this, at) != OP_JUMP && opAt(*this, at) != OP_RETURN && opAt(*this, at) != OP_RETURNVAL) return -1;
        int end = at + 1;
        return jumpAt(*this, end, OP_JUMP) == end + 1 && isFree(end + 1, body) ? end + 1 : -1;
    };
    // Otherwise a drop right after the table is an empty switch's.
    for (int dispatch : caseless) {
        int const body = bodyOf(dispatch);
        int drop = leavingDefault(dispatch, body);
        if (drop < 0) drop = isFree(dispatch + 1, body) ? dispatch + 1 : defaultsDrop(dispatch, body);
        if (drop > dispatch) found(dispatch, drop);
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
