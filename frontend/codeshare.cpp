// Equal instructions of finished statements share one record.
#include "frontend/codeshare.h"

#include <cstring>
#include <typeinfo>

#include "frontend/parser.h"
#include "values/intvalues.h"
#include "values/realvalues.h"

namespace {
// Jumps are patched through the places they stand at; substitutions and
// jump tables keep data of their own in the operand.
bool keepsOwnRecord(int op) {
    switch (op) {
        case OP_JUMP: case OP_JUMPTABLE: case OP_JUMPTRUE: case OP_JUMPFALSE:
        case OP_SHORTOR: case OP_SHORTAND: case OP_JUMPCOND: case OP_JUMPNCOND:
        case OP_SUBSTADD: case OP_SUBSTFIRST: case OP_DECLARE:
            return true;
        default:
            return false;
    }
}

// An integer or real constant as its bits: equal constants give one value.
// Anything else (an attribute list, a big integer) is compared by address.
int constantBits(Value const* v, uint64_t& bits) {
    if (v->attlist) return 0;
    if (typeid(*v) == typeid(IntValue) && v->subtype == 0) {
        bits = uint32_t(static_cast<IntValue const*>(v)->value);
        return 1;
    }
    if (typeid(*v) == typeid(RealValue)) {
        std::memcpy(&bits, &static_cast<RealValue const*>(v)->value, sizeof bits);
        return 2;
    }
    return 0;
}
}  // namespace

bool SharedInstrs::Key::operator==(Key const& o) const {
    return operand == o.operand && arg == o.arg && valueFlags == o.valueFlags && flags == o.flags &&
           resultType == o.resultType && opcode == o.opcode && kind == o.kind && constant == o.constant;
}

size_t SharedInstrs::KeyHash::operator()(Key const& k) const {
    uint64_t h = k.operand * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(uint32_t(k.arg)) << 32) ^ (uint64_t(k.flags) << 16) ^ uint16_t(k.resultType);
    h ^= (uint64_t(k.opcode) << 40) ^ (uint64_t(k.kind) << 48) ^ (uint64_t(k.constant) << 56) ^
         (uint64_t(k.valueFlags) << 8);
    return size_t(h ^ (h >> 29));
}

bool SharedInstrs::keyOf(KivInstr const* instr, Key& key) {
    // Held by something besides the code array (a label, a loop record, a
    // shared form): it may still be changed through that holder.
    if (instr->count != 1) return false;
    key = Key{};
    key.kind = instr->kind;
    key.flags = instr->flags;
    key.resultType = instr->resultType;
    key.arg = instr->arg;
    if (instr->kind <= BC_HELD) {
        Value const* v = instr->operand.value;
        if (!v) return false;
        key.constant = uint8_t(constantBits(v, key.operand));
        if (key.constant) key.valueFlags = v->flags;
        else key.operand = uint64_t(reinterpret_cast<uintptr_t>(v));
        return true;
    }
    if (instr->kind != BC_OPERATION || keepsOwnRecord(instr->opcode)) return false;
    // An argument other than "none" is a code index.
    if (instr->arg != KIV_NOTARGET || instr->operand.raw || instr->substQuoted)
        return false;
    key.opcode = instr->opcode;
    return true;
}

void SharedInstrs::share(KivCode* code, int from, int to, bool constantsOnly) {
    if (from < 0) from = 0;
    if (to > code->count) to = code->count;
    for (int i = from; i < to; ++i) {
        KivInstr* instr = code->at(i);
        Key key;
        if (!instr || !keyOf(instr, key)) continue;
        if (constantsOnly && !(key.kind == BC_OPERAND && key.constant)) continue;
        auto at = seen.find(key);
        if (at == seen.end()) {
            if (seen.size() >= MAX_SEEN) continue;
            seen.emplace(key, instr);
            ++instr->count;  // the table's hold
            continue;
        }
        KivInstr* shared = at->second;
        if (shared->count >= Parser::MAX_SHARED_HOLDERS) {
            // Full: the new record serves the next places.
            releaseInstr(shared);
            at->second = instr;
            ++instr->count;
            continue;
        }
        code->replace(i, shared);
    }
}

void SharedInstrs::clear() {
    for (auto& entry : seen) releaseInstr(entry.second);
    seen.clear();
}
