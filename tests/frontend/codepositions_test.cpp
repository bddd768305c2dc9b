// The source text and line of every code place, kept by the code array:
// texts appended one after the other, functions compiled inside a text,
// code cut back and appended again, places inserted and removed.
#include <string>
#include <vector>

#include "objects/classvalues.h"
#include "parser_fixture.h"

namespace {

class CodePositionsTest : public ParserTest {
protected:
    Sources sources;  // holds the texts

    void SetUp() override {
        ParserTest::SetUp();
        shell->insertMark = 0;  // script functions may be defined
        if (ClassValue* known = shell->classAt(VType('f'))) root->Insert(known);
        else root->Insert(new ClassValue(KivString("function"), "function", VType('f')));
        code.reset(new KivCode());
    }

    // Appends the code of `text`, named `name`.
    void append(char const* text, char const* name) {
        auto* source = new Source(text, name);
        sources.Insert(source);
        Parser p(source, &sources, code.get(), root, false);
        int start = 0;
        EXPECT_TRUE(p.parse(start, 0)) << text << output();
    }

    // "name:line" of every place, "-" without a position; equal
    // neighbours as "name:line*n".
    std::string positions() const {
        std::vector<std::string> places;
        for (int i = 0; i < code->count; ++i) {
            Source* s = code->source(i);
            places.push_back(s ? s->name.c_str() + (":" + std::to_string(code->line(i))) : "-");
        }
        std::string out;
        for (size_t i = 0; i < places.size();) {
            size_t n = 1;
            while (i + n < places.size() && places[i + n] == places[i]) ++n;
            if (!out.empty()) out += ' ';
            out += places[i] + (n > 1 ? "*" + std::to_string(n) : "");
            i += n;
        }
        return out;
    }
};

const char TEXT_A[] = "x = 1\ny = x + 2\n";
const char TEXT_B[] = "z = 3\n";
const char TEXT_F[] = "a = 1\nfunction f(b)\n  return b\nendfunction\nc = 2\n";

TEST_F(CodePositionsTest, EveryPlaceKeepsItsTextAndLine) {
    enum Kind { TEXT, CUT, INSERT, FREE };
    struct Step {
        Kind kind;
        char const* text;  // TEXT: the text, named by its first letter
        int at;            // CUT: the length kept; INSERT, FREE: the place
    };
    struct {
        char const* name;
        std::vector<Step> steps;
        char const* positions;
    } const cases[] = {
        {"two texts", {{TEXT, TEXT_A, 0}, {TEXT, TEXT_B, 0}}, "a:0*3 a:1*5 b:0*3"},
        // The skip jump and the definition on the header line, the body, the
        // return at "endfunction", then the text again.
        {"a function compiled inside a text", {{TEXT, TEXT_F, 0}}, "f:0*3 f:1*4 f:2*2 f:3*3 f:4*3"},
        {"a cut then re-append", {{TEXT, TEXT_A, 0}, {CUT, nullptr, 3}, {TEXT, TEXT_B, 0}}, "a:0*3 b:0*3"},
        {"a cut of everything", {{TEXT, TEXT_A, 0}, {CUT, nullptr, 0}, {TEXT, TEXT_B, 0}}, "b:0*3"},
        {"an insert in the middle", {{TEXT, TEXT_A, 0}, {INSERT, nullptr, 4}}, "a:0*3 a:1 - a:1*4"},
        {"a remove in the middle", {{TEXT, TEXT_A, 0}, {TEXT, TEXT_B, 0}, {FREE, nullptr, 2}}, "a:0*2 a:1*5 b:0*3"},
        {"the inserted place removed again: its neighbours join",
         {{TEXT, TEXT_A, 0}, {INSERT, nullptr, 4}, {FREE, nullptr, 4}}, "a:0*3 a:1*5"},
    };
    for (auto const& c : cases) {
        code.reset(new KivCode());
        for (Step const& s : c.steps) {
            switch (s.kind) {
            case TEXT: append(s.text, s.text == TEXT_A ? "a" : s.text == TEXT_B ? "b" : "f"); break;
            case CUT:
                while (code->count > s.at) {
                    KivInstr* last = code->at(code->count - 1);
                    code->Delete(code->count - 1);
                    releaseInstr(last);
                }
                break;
            case INSERT: {
                auto* nop = new KivInstr();
                nop->count = 1;
                code->InsertAt(s.at, nop);
                break;
            }
            case FREE: code->Free(s.at); break;
            }
        }
        EXPECT_EQ(positions(), c.positions) << c.name << ": " << instructions();
    }
}

}  // namespace
