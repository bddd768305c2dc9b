// A session whose registry holds the reserved words and a few objects of
// every kind the scanner classifies, kivout captured, and helpers that
// compile a text and describe lexemes and instructions.
#ifndef KIV_TESTS_FRONTEND_PARSER_FIXTURE_H
#define KIV_TESTS_FRONTEND_PARSER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"

// A setting's text (the string class lives elsewhere): type 's'.
class SettingText : public Value {
public:
    explicit SettingText(char const* t) : Value('s', VF_DEFAULT), text(t) {}
    KivString asString(char const*, char const*) override { return text; }
    KivString text;
};

class ParserTest : public ::testing::Test {
protected:
    static std::string& captured() {
        static std::string text;
        return text;
    }
    static int capture(int, void const* data, int length) {
        captured().append(static_cast<char const*>(data), size_t(length));
        return length;
    }

    void SetUp() override {
        KivInit();
        shell = new KIVShell();
        root = shell->rootList;
        for (int id = 0; id < RWD_COUNT; ++id)
            root->Insert(new RWordValue(KivString(rwdStr[id]), id));
        savedWrite = kivout.writeRoutine;
        kivout.writeRoutine = capture;
        captured().clear();
        errorReporter = nullptr;
        QuitShell = false;
    }

    void TearDown() override {
        parser.reset();
        code.reset();
        kivout.flush();
        kivout.writeRoutine = savedWrite;
        delete shell;
        KivDone();
    }

    std::string output() {
        kivout.flush();
        std::string text = captured();
        captured().clear();
        return text;
    }

    // A parser over a text named "sock", with its own code array.
    Parser& open(char const* text, char const* name = "sock") {
        parser.reset();
        code.reset(new KivCode());
        parser.reset(new Parser(new Source(text, name), nullptr, code.get(), root, false));
        return *parser;
    }

    // Compiles a text with the end instruction; the error code.
    int compile(char const* text, char const* name = "sock") {
        Parser& p = open(text, name);
        int start = 0;
        bool ok = p.parse(start, 1);
        EXPECT_EQ(ok, p.errorCode == 0) << text;
        return p.errorCode;
    }

    void defineAlias(char const* name) {
        root->Insert(new AliasValue(KivString(name), KivString("1")));
    }

    // A setting such as error.format: a folder variable holding a text.
    void setSetting(char const* folderName, char const* name, char const* text) {
        KivObjectValue* o = root->atObj(folderName, false);
        FolderValue* f = o ? static_cast<FolderValue*>(o) : nullptr;
        if (!f) {
            f = new FolderValue(folderName, shell->rootFolder, true);
            root->Insert(f);
        }
        f->objects->Insert(new GlobalVariableValue(name, new SettingText(text)));
    }

    // The instructions from `from`: "op<code>[(arg)]" for operations,
    // "push<kind>" for operands; shared instructions show as "=<index>"
    // after the first place that holds them.
    std::string instructions(int from = 0) {
        std::string out;
        for (int i = from; i < code->count; ++i) {
            KivInstr* instr = code->at(i);
            if (!out.empty()) out += ' ';
            int first = i;
            for (int k = from; k < i; ++k)
                if (code->at(k) == instr) {
                    first = k;
                    break;
                }
            if (first != i) {
                out += "=" + std::to_string(first);
                continue;
            }
            if (instr->kind == BC_OPERATION) {
                out += opCodeName(int(instr->opcode)) ? opCodeName(int(instr->opcode)) : "op" + std::to_string(int(instr->opcode));
                if (instr->arg != KIV_NOTARGET) out += "(" + std::to_string(instr->arg) + ")";
            } else {
                out += "push" + std::to_string(int(instr->kind));
            }
        }
        return out;
    }

    KIVShell* shell = nullptr;
    IndexedKivObjects* root = nullptr;
    KivOut::WriteRoutine savedWrite = nullptr;
    std::unique_ptr<KivCode> code;
    std::unique_ptr<Parser> parser;
};

#endif
