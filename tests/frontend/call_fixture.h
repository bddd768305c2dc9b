// A callable with named parameters, options and local option words for
// compiler tests, and a listing of code that shows operand values.
#ifndef KIV_TESTS_FRONTEND_CALL_FIXTURE_H
#define KIV_TESTS_FRONTEND_CALL_FIXTURE_H

#include <string>
#include <vector>

#include "tests/frontend/parser_fixture.h"

// Answers the compiler's questions about a callable from three plain word lists, so a test can
// state a signature without compiling a script function.
class FakeFunction : public KivObjectValue {
public:
    FakeFunction(char const* name, std::vector<std::string> params,
                 std::vector<std::string> options = {}, std::vector<std::string> words = {})
        : KivObjectValue(KivString(name), 'f'), params(std::move(params)),
          options(std::move(options)), words(std::move(words)) {}

    // Parameters count from 1: with params a and b, the name b gives 2, and an unknown name gives
    // -1.
    int name2index(char const* name, int) override { return find(params, name, 1); }
    int numArgs() override { return int(params.size()); }
    int isOptionWord(char const* word) override { return find(options, word, 0); }
    int isLocalRword(char const* word) override {
        int i = find(words, word, 0);
        // A miss has to stay -1; adding 500 to it would give 499, which no longer reads as absent.
        // The first word gives 500.
        return i < 0 ? -1 : 500 + i;
    }
    int ReorderByType() override { return reorder; }

    std::vector<std::string> params, options, words;
    // Read at each ReorderByType call, so a test may change it after the object is in root, as
    // long as it does so before compiling.
    int reorder = 0;

private:
    // The base is added only to a hit, so -1 means absent with either base; of equal entries the
    // first wins.
    static int find(std::vector<std::string> const& list, char const* name, int base) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == name) return int(i) + base;
        return -1;
    }
};

class CallTest : public ParserTest {
protected:
    // Operands by their text ("void" for the untyped value, "[term]" for the
    // argument marker), operations as "op<code>[(arg)]".
    std::string listing(int from = 0) {
        std::string out;
        for (int i = from; i < code->count; ++i) {
            KivInstr* instr = code->at(i);
            if (!out.empty()) out += ' ';
            if (instr->kind == BC_OPERATION) {
                out += opCodeName(int(instr->opcode)) ? opCodeName(int(instr->opcode)) : "op" + std::to_string(int(instr->opcode));
                // The test is against KIV_NOTARGET and not zero, because 0 is a real place: a jump
                // to the start prints as JUMP(0).
                if (instr->arg != KIV_NOTARGET) out += "(" + std::to_string(instr->arg) + ")";
                continue;
            }
            Value* v = instr->operand.value;
            // Null has to be caught before the type is read. A 'w' value with an empty name prints
            // as [], which is how a local option word shows up.
            if (!v) out += "?";
            else if (v->type == 0) out += "void";
            else if (v->type == 'w') out += "[" + std::string(static_cast<KivObjectValue*>(v)->name.c_str()) + "]";
            else if (v->isKivObject()) out += static_cast<KivObjectValue*>(v)->name.c_str();
            else out += v->asString(nullptr, nullptr).c_str();
        }
        return out;
    }
};

#endif
