// The statement driver: the whole-text entry, the block loop, the dispatch
// on the first lexeme of a statement, and the lexeme reader that expands
// aliases and handles IFDEF, IFNDEF, ELSE and ENDIF.
#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "arrays/stringvalues.h"

namespace {

bool isDelim(Lexem const& l, char c) { return l.type == LEX_DELIM && l.ch == c; }

// The type code a class lexeme describes.
VType classCode(Lexem const* l) {
    return l->value ? static_cast<ClassValue*>(l->value)->code : 0;
}

bool isCommand(Lexem const* l, char const* name) {
    return l->type == LEX_COMMAND && l->value &&
           static_cast<KivObjectValue*>(l->value)->name == name;
}

}  // namespace

// ------------------------------------------------------------ entries

namespace {

// Compilation back-patches instructions it made earlier (jump targets,
// folded constants, opcodes turned into others): when it ends, however it
// ends, the code from where it began counts as changed for the loop.
struct CodeChanges {
    KivCode* code;
    int from;
    ~CodeChanges() {
        if (code) code->changed(from);
    }
};

}  // namespace

bool Parser::parse(int& start, int appendEnd) {
    errorCode = 0;
    start = code->count;
    // Sharing starts with this text's code; what it remembered goes with
    // it, however the compile ends.
    shareFrom = shareUpTo = start;
    struct ShareScope {
        SharedInstrs& shared;
        ~ShareScope() { shared.clear(); }
    } shareScope{sharedInstrs};
    int messagesBefore = messagesWritten, errorsBefore = raisedErrors();
    CodeChanges changes{code, start};
    if (source && source->nulByte >= 0) return refuseNulByte();
    bool ok = getLexem() != nullptr;
    if (!ok) setError(ERR_SYNTAX);
    if (ok) ok = kiv_source(start);
    if (ok) {
        Labels* labels = topLevel()->labels;
        for (int i = 0; i < labels->count; ++i)
            if (static_cast<Label*>(labels->items[i])->jump->arg == KIV_NOTARGET) {
                errorCode = ERR_LABEL;
                ok = false;
                break;
            }
    }
    if (ok && appendEnd) addInstr(OP_END, KIV_NOTARGET);
    // At the prompt, a text that stops short at its end without a word
    // (inside a bracket, say) is unfinished: it waits for more.
    // What the compile ran (a module loaded, a constant folded) may have said
    // why it failed through another writer.
    bool silent = messagesWritten == messagesBefore && raisedErrors() == errorsBefore;
    if (!ok && partialInput && lexem->type == LEX_NONE && silent && !isWeakError(errorCode) && !sigQuit)
        errorCode = ERR_OPEN_EXPR;
    if (!ok && silent) reportSilentFailure();
    condStack.count = 0;
    // The interrupt is no error: it ends no session.
    if (!ok && !isWeakError(errorCode) && !sigQuit) QuitShell = shell && shell->errorAction() == "quit";
    return ok;
}

// A text with a NUL byte compiles to nothing: what follows the byte would
// be lost without a word.
bool Parser::refuseNulByte() {
    setError(ERR_SYNTAX);
    int line = 1;
    for (char const* c = source->text; *c; ++c)
        if (*c == '\n') ++line;
    writeMessage(KivString("NUL byte in the text"), line);
    QuitShell = shell && shell->errorAction() == "quit";
    return false;
}

namespace {
// The line of the last place that holds `instr`, -1 when none does: the
// last goto to a label that never came.
int lastLineOf(KivCode* code, KivInstr* instr) {
    for (int i = code->count - 1; i >= 0; --i)
        if (code->at(i) == instr) return code->line(i);
    return -1;
}
}  // namespace

// A failure that wrote nothing says where the text stopped; an open
// construct at the prompt waits for more instead.
void Parser::reportSilentFailure() {
    if (sigQuit) return;  // an interrupt stopped it: the session says so
    if (partialInput && isWeakError(errorCode)) return;
    if (caller && isWeakError(errorCode)) return;  // the including text reports it
    if (!errorCode) setError(ERR_SYNTAX);
    if (errorCode == ERR_LABEL) {
        Labels* labels = topLevel()->labels;
        for (int i = 0; i < labels->count; ++i) {
            Label* label = static_cast<Label*>(labels->items[i]);
            if (label->jump->arg == KIV_NOTARGET) {
                KivString text = KivString("label '") + label->name + "' is not defined";
                int line = lastLineOf(code, label->jump);
                writeMessage(text, line >= 0 ? line + 1 : -1);
                return;
            }
        }
    }
    if (lexem->type == LEX_NONE) kiv_wrer("unexpected end of file");
    else kiv_wrer("syntax error near '%s'\n", lexem->AsString().c_str());
}

bool Parser::kiv_source(int& start) {
    start = code->count;
    bool ok = kiv();
    if (lexem->type == LEX_NONE || errorCode) {
        if (ok || errorCode) return ok;
    }
    setError(ERR_SYNTAX);
    kiv_wrer("syntax error near '%s'\n", lexem->AsString().c_str());
    return false;
}

bool Parser::kiv() {
    if (lexem->type == LEX_NONE) return true;
    ++depth;
    for (;;) {
        int empty = 1;
        bool expression = false;
        if (!instruction(empty, expression, false)) return false;
        // An interrupt (Ctrl-\, the daemon's KILL) cuts a long compile
        // short, a constant fold say: the text fails whole, and the session
        // reports the interrupt.
        if (sigQuit) return setError(ERR_SYNTAX), false;
        if (empty) break;
        // Separators: any number of ';' and line ends.
        for (;;) {
            if (isDelim(*lexem, ';')) {
                if (!getLexem()) return setError(ERR_SYNTAX), false;
            } else if (lexem->type == LEX_EOL) {
                scanner->lineMode = 0;
                if (!getLexem()) return setError(ERR_SYNTAX), false;
            } else {
                break;
            }
        }
        if (lexem->type == LEX_NONE) break;
        releaseParked();
        shareFinished();
    }
    if (--depth < 0) {
        setError(ERR_SYNTAX);
        kiv_wrer("internal compiler error\n");
        return false;
    }
    return true;
}

// ----------------------------------------------------------- dispatch

bool Parser::commandStatement(int& empty, bool& expression) {
    Value* command = lexem->value;
    empty = 0;
    if (isCommand(lexem, "delete")) return deleteI();
    if (isCommand(lexem, "mkdir")) return mkDirI();
    if (isCommand(lexem, "show") || isCommand(lexem, "read")) {
        Lexem next = lookForward(1);
        VType want = isCommand(lexem, "show") ? 'G' : 'u';
        if (next.type == LEX_CLASS && next.value && static_cast<ClassValue*>(next.value)->code == want)
            return want == 'G' ? showAliasI() : readModuleI();
    }
    if (isCommand(lexem, "unix")) {
        addInstr(BC_OPERAND, command, false, 0);
        addInstr(BC_OPERAND, termMarker(), false, 0);
        if (!getUnixBody()) return false;
        addInstr(OP_CALL, KIV_NOTARGET);
        return true;
    }
    if (isCommand(lexem, "help")) {
        addInstr(BC_OPERAND, command, false, 0);
        addInstr(BC_OPERAND, termMarker(), false, 0);
        Value* text = (new StringValue(scanner->getAliasBody(), VF_DEFAULT))->incRef();
        addInstr(BC_OPERAND, text, false, 0);
        text->release();
        addInstr(OP_CALL, KIV_NOTARGET);
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return true;
    }
    if (isDelim(lookForward(1), '.')) {
        empty = 1;
        bool ok = assignI(empty, 0, 0, false);
        if (!empty) expression = true;
        return ok;
    }
    addInstr(BC_OPERAND, command, false, 0);
    return commandI();
}

bool Parser::classStatement(int& empty, bool& expression, bool noPipe) {
    VType code = classCode(lexem);
    Lexem next = lookForward(1);
    empty = 0;
    if (code == 'G') return alias();
    if (code == 'f') return function(false, false);
    if (code == 'x' && !isDelim(next, '(')) return classI();
    if (code == 'z') return macro();
    if (next.type == LEX_NAME) {
        Value* cls = lexem->value;
        if (!getLexem()) return false;
        return explictDeclaration(cls);
    }
    empty = 1;
    bool ok = assignI(empty, 0, 0, noPipe);
    if (ok && !empty) {
        expression = true;
        return true;
    }
    if (!errorCode) {
        setError(ERR_SYNTAX);
        kiv_wrer("unexpected token '%s'\n", lexem->AsString().c_str());
    }
    return false;
}

bool Parser::enterNesting() {
    if (++nesting <= MAX_NESTING && !stackNearlyFull()) return true;
    if (!tooDeep) {
        setError(ERR_SYNTAX, true);
        kiv_wrer("statements or expressions nested more than %d deep\n", MAX_NESTING);
        tooDeep = true;
    }
    return false;
}

bool Parser::instruction(int& empty, bool& expression, bool noPipe) {
    expression = false;
    empty = 1;
    NestingGuard nested(this);
    if (!nested.ok) return false;
    if (scanner) statementLine = scanner->currentTokenLine();
    for (;;) {
        switch (lexem->type) {
        case LEX_DELIM:
            if (lexem->ch == ';') {
                empty = 0;
                if (!getLexem()) return setError(ERR_SYNTAX), false;
                return true;
            }
            break;
        case LEX_COMMAND:
            return commandStatement(empty, expression);
        case LEX_RWORD:
            switch (lexem->number) {
            case RWD_WHILE: empty = 0; return whileI();
            case RWD_IF: empty = 0; return ifI();
            case RWD_FOR: empty = 0; return forI();
            case RWD_SWITCH: empty = 0; return switchI();
            case RWD_TRY: empty = 0; return tryI();
            case RWD_REMOTE: empty = 0; return remoteI();
            case RWD_CONTINUE: empty = 0; return continueI();
            case RWD_BREAK: empty = 0; return breakI();
            case RWD_RETURN: empty = 0; return returnI();
            case RWD_PROFILE: empty = 0; return profileI();
            case RWD_ENDPROFILE: empty = 0; return endProfileI();
            case RWD_GOTO: empty = 0; return gotoI();
            case RWD_CALL: empty = 0; return callI();
            case RWD_IMPORT: empty = 0; return importI();
            case RWD_LOCAL:
                empty = 0;
                if (!getLexem()) return false;
                return localI();
            case RWD_GLOBAL:
                empty = 0;
                if (!getLexem()) return false;
                return globalI();
            case RWD_CD: empty = 0; return cdI();
            case RWD_EXTERNAL: empty = 0; return external_function();
            default: {
                // this, null and the like start an expression; a closing
                // word starts nothing and ends the block.
                bool ok = assignI(empty, 0, 0, false);
                if (ok && !empty) expression = true;
                return ok;
            }
            }
        case LEX_MACRO: {
            Value* m = lexem->value;
            empty = 0;
            scanner->lineMode = 1;
            if (!getLexem()) return false;
            addInstr(BC_OPERAND, m, false, 0);
            return macroI();
        }
        case LEX_CLASS:
            return classStatement(empty, expression, noPipe);
        case LEX_ALIAS:
            if (!aliasI()) return false;
            noPipe = false;
            continue;
        default:
            break;
        }
        break;
    }
    // Expressions and assignments.
    bool ok = assignI(empty, 0, 0, noPipe);
    if (ok && !empty) {
        expression = true;
        return true;
    }
    if (!errorCode) {
        setError(ERR_SYNTAX);
        kiv_wrer("unexpected token '%s'\n", lexem->AsString().c_str());
    }
    return false;
}

// ------------------------------------------------------ lexeme reader

Lexem* Parser::getLexem(bool, bool process, bool read) {
    if (read) {
        current = scanLexem(true);
        if (errorCode) return nullptr;
    }
    if (!process) return lexem;
    if (expandAliases && !inAlias && current.type == LEX_ALIAS) {
        while (current.type == LEX_ALIAS)
            if (!aliasI()) return nullptr;
        return lexem;
    }
    if (!processConditional()) return nullptr;
    return lexem;
}

// Reads the next lexeme for the conditional words; false on a failed read.
bool Parser::readConditional() {
    current = scanLexem(true);
    return errorCode == 0;
}

// Skips a part whose condition failed, or the ELSE part of one that held,
// up to the matching ENDIF (or, with stopAtElse, ELSE) and past it. A text
// that ends while skipping fails without a message.
bool Parser::skipConditional(bool stopAtElse) {
    int nesting = 1;
    for (;;) {
        current = scanLexem(false);
        if (errorCode) return false;
        if (current.type == LEX_NONE) {
            setError(ERR_SYNTAX);
            return false;
        }
        if (current.type != LEX_RWORD) continue;
        int id = current.number;
        if (id == RWD_IFDEF || id == RWD_IFNDEF) {
            ++nesting;
        } else if (id == RWD_DEF_ENDIF) {
            if (nesting == 1) {
                if (emitting && condStack.count) condStack.pop();
                return readConditional();
            }
            --nesting;
        } else if (id == RWD_DEF_ELSE && stopAtElse && nesting == 1) {
            return readConditional();
        }
    }
}

bool Parser::processConditional() {
    while (current.type == LEX_RWORD && current.number >= RWD_IFDEF &&
           current.number <= RWD_DEF_ENDIF) {
        switch (current.number) {
        case RWD_IFDEF:
        case RWD_IFNDEF: {
            if (condStack.count >= MAX_IFDEF) {
                setError(ERR_SYNTAX);
                kiv_wrer("maximum number %d of nested IFDEF-ENDIF exeeded\n", MAX_IFDEF);
                return false;
            }
            bool negate = current.number == RWD_IFNDEF;
            if (!readConditional()) return false;
            bool held = (current.type == LEX_ALIAS) != negate;
            if (!held) {
                if (emitting) condStack.push(1);
                if (!skipConditional(true)) return false;
                continue;
            }
            if (emitting) condStack.push(2);
            if (!readConditional()) return false;
            if (current.type != LEX_RWORD) return true;
            if (current.number == RWD_DEF_ENDIF) {
                if (!readConditional()) return false;
                if (emitting && condStack.count) condStack.pop();
            }
            continue;
        }
        case RWD_DEF_ELSE:
            if (!condStack.count && emitting) {
                setError(ERR_SYNTAX);
                kiv_wrer("unexpected word 'ELSE'\n");
                return false;
            }
            if (condStack.count && condStack.items[condStack.count - 1] == 2) {
                if (!skipConditional(false)) return false;
            } else if (!readConditional()) {
                return false;
            }
            continue;
        default:  // ENDIF
            if (emitting) {
                if (!condStack.count) {
                    setError(ERR_SYNTAX);
                    kiv_wrer("unexpected word 'ENDIF'\n");
                    return false;
                }
                condStack.pop();
            }
            if (!readConditional()) return false;
            continue;
        }
    }
    return true;
}
