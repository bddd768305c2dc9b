// Equal instructions of finished statements share one record.
//
// Most code places of a long text repeat a few instructions: the push of
// a variable, of a small number, a store, an operator. Once the compiler
// no longer changes a statement's code, each of its places that no one
// but the code array holds is given an equal record made before, if there
// is one, and its own record goes. The places keep their own targets,
// owner, source and line (the code array keeps those per code index).
#ifndef KIV_FRONTEND_CODESHARE_H
#define KIV_FRONTEND_CODESHARE_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "frontend/kivcode.h"

class SharedInstrs {
public:
    SharedInstrs() = default;
    SharedInstrs(SharedInstrs const&) = delete;
    SharedInstrs& operator=(SharedInstrs const&) = delete;
    ~SharedInstrs() { clear(); }

    // Shares the instructions of code places [from, to) of `code`; with
    // `constantsOnly`, only the pushes of integer and real constants (code
    // that the statement being compiled may still change elsewhere).
    void share(KivCode* code, int from, int to, bool constantsOnly = false);
    // Lets go of the records remembered.
    void clear();

    // Records remembered at most; later ones are not shared.
    static const size_t MAX_SEEN = 1u << 16;

    // What makes two instructions interchangeable: every field the loop,
    // listings and compiled-code files read, with integer and real
    // constants compared by value.
    struct Key {
        uint64_t operand = 0;  // the operand's address, or a constant's bits
        int32_t arg = 0;
        uint32_t valueFlags = 0;  // a constant's flags
        uint16_t flags = 0;
        int16_t resultType = 0;
        uint8_t opcode = 0;
        uint8_t kind = 0;
        uint8_t constant = 0;  // 0: operand by address; 1: integer; 2: real
        bool operator==(Key const& o) const;
    };
    struct KeyHash {
        size_t operator()(Key const& k) const;
    };
    // The key of an instruction that may be shared; false for one that
    // must keep a record of its own.
    static bool keyOf(KivInstr const* instr, Key& key);

private:
    std::unordered_map<Key, KivInstr*, KeyHash> seen;  // each holds its record
};

#endif
