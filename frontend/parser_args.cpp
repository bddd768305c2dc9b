// Argument lists of calls. A dry pass reads the list once without code,
// classifies every argument and records where it starts in a slot of the
// parameter it binds to; the emitting pass compiles the slots from the
// last to the first, so the first argument ends on top of the stack.
// Options and settings compile in the dry pass, before the call, and are
// restored after it.
#include <cstring>

#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "values/logvalues.h"
#include "values/variablevalues.h"

namespace {

const int MAX_SLOTS = 50;

struct Slot {
    bool filled = false;
    bool raw = false;  // a here-document's text, from rawStart + 1 to rawEnd
    int rawStart = 0, rawEnd = 0;
    SavedPos pos;
};

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }

bool closes(Lexem const* l, Lexem const& end) {
    if (l->type != end.type) return false;
    return l->type != LEX_DELIM || l->ch == end.ch;
}

KivString callableName(Value* callable) {
    if (callable && callable->isKivObject()) return static_cast<KivObjectValue*>(callable)->name;
    return KivString("");
}

// The option a callable's here-document goes to; empty for an argument.
KivString hereDocOption(Value* callable) {
    auto* f = dynamic_cast<BuildFunctionValue*>(callable);
    return f ? f->hereDocOption : KivString("");
}

bool isExecSql(Value* callable) {
    return callable && callable->type == 'f' && (callable->flags & VF_HERE_TEXT) &&
           callableName(callable) == "ExecSql";
}

}  // namespace

// Refuses a list with more slots than the table holds.
// How many leading arguments a built-in function changes in place.
static int changedArguments(Value* callable) {
    auto* f = dynamic_cast<BuildFunctionValue*>(callable);
    return f ? f->changedArguments : 0;
}

// Whether calling `callable` may run script code: anything but a built-in
// function, command or class may (null: the callee is found as it runs).
static bool mayRunScript(Value* callable) {
    if (dynamic_cast<BuildFunctionValue*>(callable)) return false;
    return !(callable && callable->type == 'x' && !callable->isUser());
}

static bool slotInRange(Parser* p, int slot, Value* callable) {
    if (slot >= 0 && slot < MAX_SLOTS) return true;
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("too many arguments (more than %d) in a call of '%s'\n", MAX_SLOTS,
                callableName(callable).c_str());
    return false;
}

static bool wrongOrder(Parser* p, Value* callable) {
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("wrong argument(s) order in %s\n", callableName(callable).c_str());
    return false;
}

// callable.options[name] = value (or true), compiled in place.
static bool emitOption(Parser* p, Value* callable, KivString const& name, int entryEmit) {
    p->emitting = entryEmit;
    p->addInstr(BC_OPERAND, callable, false, 0);
    p->addInstr(BC_OPERAND, newStringValue(KivString("options")), false, 0);
    p->addInstr(OP_INDEX, KIV_NOTARGET);
    p->addInstr(BC_OPERAND, newStringValue(name), false, 0);
    bool ok = p->getLexem() != nullptr;
    if (!ok) p->setError(ERR_SYNTAX);
    if (ok && isOp(p->lexem, OT_ASSIGN)) {
        ok = p->getLexem() != nullptr;
        if (!ok) p->setError(ERR_SYNTAX);
        int empty = 0;
        if (ok && (!p->expression(empty, 1, 0, callable) || empty)) {
            p->setError(ERR_OPERAND);
            ok = false;
        }
    } else if (ok) {
        p->addInstr(BC_OPERAND, sharedLogical(true), false, 0);
    }
    if (ok) p->addInstr(OP_SETOPTIX, KIV_NOTARGET);
    p->emitting = 0;
    return ok;
}

// A setting reached through one of the callable's search paths (x = value,
// x a variable of a folder on the path): the assignment goes through the
// element writer of its folder, restored after the call. False when x is
// on no search path.
static bool emitSearchPathSetting(Parser* p, Value* callable, KivString const& name, int entryEmit,
                                  bool& ok) {
    Value* root = nullptr;
    int count = 0;
    KivString names[6];
    if (!callable || callable->isInSearchPath(name.c_str(), root, count, names, false) < 0) return false;
    if (!root || count < 1 || count > 5) return false;
    p->emitting = entryEmit;
    p->addInstr(BC_OPERAND, root, false, 0);
    for (int i = 0; i + 1 < count; ++i) {
        p->addInstr(BC_OPERAND, newStringValue(names[i]), false, 0);
        p->addInstr(OP_INDEX, KIV_NOTARGET);
    }
    p->addInstr(BC_OPERAND, newStringValue(names[count - 1]), false, 0);
    ok = p->getLexem() != nullptr && p->getLexem() != nullptr;  // past x and '='
    int empty = 0;
    if (!ok) {
        p->setError(ERR_SYNTAX);
    } else if (!p->expression(empty, 1, 0, callable) || empty) {
        p->setError(ERR_OPERAND);
        ok = false;
    }
    if (ok) p->addInstr(OP_SETOPTIX, KIV_NOTARGET);
    p->emitting = 0;
    return true;
}

// `read unix command...`: the read's input is the output of the shell
// command that runs to the end of the line.
static bool isReadUnix(Parser* p, Value* callable) {
    return p->shell && callable && callable == p->shell->readCommand &&
           p->lexem->type == LEX_COMMAND && p->lexem->value == p->shell->unixCommand &&
           p->shell->unixFunction;
}

static bool emitReadUnix(Parser* p, Value* callable, int entryEmit) {
    p->emitting = entryEmit;
    p->addInstr(BC_OPERAND, callable, false, 0);
    p->addInstr(BC_OPERAND, newStringValue(KivString("options")), false, 0);
    p->addInstr(OP_INDEX, KIV_NOTARGET);
    p->addInstr(BC_OPERAND, newStringValue(KivString("input")), false, 0);
    p->addInstr(BC_OPERAND, p->shell->unixFunction, false, 0);
    p->addInstr(BC_OPERAND, p->termMarker(), false, 0);
    bool ok = p->getUnixBody();
    if (ok) {
        p->addInstr(BC_OPERATION, OP_CALL, 0, 0);
        p->addInstr(OP_SETOPTIX, KIV_NOTARGET);
    }
    p->emitting = 0;
    return ok;
}

bool Parser::argsI(Value* callable, Lexem end, bool lineMode, bool pushMarker, bool valueResult,
                   bool lookupMethod, bool baseInit, bool ownMethod) {
    if (callable && callable->type == '&') {
        Value* v = static_cast<GlobalVariableValue*>(callable)->value;
        if (v && v->type == 'f') callable = v;
    }
    // A built-in class called stands for its constructor in the arguments:
    // its keywords, options and search paths.
    Value* calledClass = callable && callable->type == 'x' ? callable : nullptr;
    if (calledClass && !calledClass->isUser()) {
        auto* cls = static_cast<ClassValue*>(calledClass);
        if (Value* constructor = cls->getMethod(cls->name.c_str())) callable = constructor;
    }
    int entryEmit = emitting;
    int entryCode = code->count;
    int startLine = scanner->getLine();
    emitting = 0;
    Slot slots[MAX_SLOTS];
    int given = 0, nextPos = 0, highNamed = -1, settings = 0;
    bool ok = true;

    while (ok) {
        if (closes(lexem, end)) break;
        bool stalled = false;  // the argument read nothing
        if (isReadUnix(this, callable)) {
            ok = emitReadUnix(this, callable, entryEmit);
            ++settings;
            break;
        }
        KivString text = lexem->asString();
        Lexem next = lookForward(1);
        int named = -1;
        if (callable && text.length() && isOp(&next, OT_ASSIGN))
            named = callable->name2index(text.c_str(), given + 1);
        if (named != -1) {
            int slot = named - 1;
            if (!getLexem() || !getLexem()) {
                setError(ERR_SYNTAX);
                ok = false;
                break;
            }
            if (slot >= 0 && slot < MAX_SLOTS && slots[slot].filled) {
                if (!callable->ReorderByType()) {
                    ok = wrongOrder(this, callable);
                    break;
                }
                slot = given;
            }
            if (!(ok = slotInRange(this, slot, callable))) break;
            slots[slot].filled = true;
            slots[slot].pos = SavedPos{*lexem, scanner->saveState()};
            int empty = 0;
            if (!expression(empty, 0, 0, callable) || empty) {
                ok = false;
                break;
            }
            if (slot == given) ++nextPos;
            ++given;
            if (slot > highNamed) highNamed = slot;
        } else if (callable && text.length() && lexem->type != LEX_CONST &&
                   callable->isOptionWord(text.c_str()) != -1) {
            ok = emitOption(this, callable, text, entryEmit);
            if (!ok) break;
            ++settings;
        } else {
            int slot = nextPos;
            if (!(ok = slotInRange(this, slot, callable))) break;
            bool wasFilled = slots[slot].filled;
            SavedPos start{*lexem, scanner->saveState()};
            slots[slot].filled = true;
            slots[slot].pos = start;
            bool counted = true;
            if (callable && lexem->type != LEX_CONST && text.length() &&
                callable->isLocalRword(text.c_str()) != -1) {
                if (!getLexem()) {
                    setError(ERR_SYNTAX);
                    ok = false;
                    break;
                }
            } else {
                int empty = 0;
                if (!expression(empty, 0, 0, callable)) {
                    ok = false;
                    break;
                }
                if (empty) counted = false, stalled = true;
            }
            if (counted && isOp(lexem, OT_ASSIGN)) {
                // A setting: name = value, assigned for the call only.
                slots[slot].filled = wasFilled;
                *lexem = start.lexem;
                scanner->restoreState(start.state);
                if (!emitSearchPathSetting(this, callable, text, entryEmit, ok)) {
                    emitting = entryEmit;
                    int empty = 0;
                    ok = assignI(empty, 1, 0, false);
                    emitting = 0;
                }
                if (!ok) break;
                ++settings;
            } else if (counted) {
                if (wasFilled) {
                    ok = wrongOrder(this, callable);
                    break;
                }
                ++given;
                ++nextPos;
            }
        }
        // What may follow an argument.
        Lexem* l = lexem;
        if (closes(l, end) || l->type == LEX_EOL) break;
        if (l->type == LEX_DELIM) {
            if (l->ch == ',') {
                if (!getLexem()) ok = false, setError(ERR_SYNTAX);
                continue;
            }
            if (l->ch == ';') break;
            if (l->ch == '$' || l->ch == '(' || l->ch == '{') continue;
            setError(ERR_ARG_DELIM);
            kiv_wrer("unexpected token '%s'\n", l->AsString().c_str());
            ok = false;
            break;
        }
        if (isOp(l, OT_LSHIFT) && callable && (callable->flags & VF_HERE_TEXT)) {
            int start = 0, end = 0;
            if (!stringUntilLabel(start, end, KivString(""), true)) {
                ok = false;
                break;
            }
            KivString option = hereDocOption(callable);
            char const* text = scanner->text();
            if (option.length()) {
                emitting = entryEmit;
                addInstr(BC_OPERAND, callable, false, 0);
                addInstr(BC_OPERAND, newStringValue(KivString("options")), false, 0);
                addInstr(OP_INDEX, KIV_NOTARGET);
                addInstr(BC_OPERAND, newStringValue(option), false, 0);
                addInstr(BC_OPERAND, newStringValue(KivString(text + start + 1, end - start - 1)),
                         false, 0);
                addInstr(OP_SETOPTIX, KIV_NOTARGET);
                emitting = 0;
                ++settings;
            } else {
                if (!(ok = slotInRange(this, nextPos, callable))) break;
                Slot& slot = slots[nextPos];
                slot.filled = slot.raw = true;
                slot.rawStart = start;
                slot.rawEnd = end;
                ++given;
                ++nextPos;
            }
            continue;
        }
        if (l->type == LEX_OP) {
            setError(ERR_OPERAND);
            kiv_wrer("unexpected token '%s'\n", l->AsString().c_str());
            ok = false;
            break;
        }
        if (l->type == LEX_RWORD) {
            KivString w = l->asString();
            if (callable && (callable->isOptionWord(w.c_str()) != -1 ||
                             callable->isLocalRword(w.c_str()) != -1))
                continue;
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected token '%s'\n", w.c_str());
            if (end.type == LEX_DELIM && end.ch == ')') RBracketMissingError(startLine);
            ok = false;
            break;
        }
        if (l->type == LEX_NONE) {
            if (lineMode) break;
            setError(ERR_SYNTAX);
            if (end.type == LEX_DELIM && end.ch == ')') RBracketMissingError(startLine);
            ok = false;
            break;
        }
        // A lexeme that no argument form reads (a macro's name) would
        // start the same argument again and again.
        if (stalled) {
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected token '%s'\n", l->AsString().c_str());
            if (end.type == LEX_DELIM && end.ch == ')') RBracketMissingError(startLine);
            ok = false;
            break;
        }
    }
    emitting = entryEmit;
    if (!ok) return false;
    int n = given;
    if (highNamed + 1 > n) n = highNamed + 1;
    int declared = callable ? callable->numArgs() : -1;
    if (declared > n) n = declared;
    if (n > MAX_SLOTS) {
        slotInRange(this, n - 1, callable);
        return false;
    }
    // Read dry inside an enclosing dry pass: one reading is all it needs
    // (a second one per nested list would make compile time exponential).
    if (!entryEmit) return true;

    // Emitting pass.
    SavedPos after{*lexem, scanner->saveState()};
    if (pushMarker) addInstr(BC_OPERAND, termMarker(), false, 0);
    // The loop item a method changes, or the first argument does, is read
    // again after this call (not after a call among the arguments).
    Value* changed = changedItemVar;
    changedItemVar = nullptr;
    Value* alsoChanged = nullptr;
    Value* voidValue = shell ? interpreterVoid(shell->interpreter) : nullptr;
    auto emitSlot = [&](Slot& slot, Value* callable) -> bool {
        if (!slot.filled) {
            addInstr(BC_OPERAND, voidValue, false, 0);
            return true;
        }
        if (slot.raw) {
            char const* text = scanner->text();
            int from = slot.rawStart + 1;
            addInstr(BC_OPERAND, newStringValue(KivString(text + from, slot.rawEnd - from)),
                     false, 0);
            return isExecSql(callable) || addInstr(OP_EVAL, KIV_NOTARGET) || !emitting;
        }
        *lexem = slot.pos.lexem;
        scanner->restoreState(slot.pos.state);
        KivString text = lexem->asString();
        int word = callable && lexem->type != LEX_CONST && text.length()
                       ? callable->isLocalRword(text.c_str())
                       : -1;
        if (word != -1) {
            addInstr(BC_OPERAND, new RWordValue(KivString(""), word), false, 0);
            if (getLexem()) return true;
            setError(ERR_SYNTAX);
            return false;
        }
        int empty = 0;
        int from = code->count;
        bool ok = expression(empty, 0, 0, callable);
        int place = int(&slot - &slots[0]);
        if (ok && place == 0 && changedArguments(callable) > 0) {
            if (!changedAsElement(from)) return false;
            std::swap(changed, changedItemVar);
        } else if (ok && place < changedArguments(callable)) {
            // A later changed argument: the loop item it names, if any, is
            // read again after the call too.
            Value* pending = changedItemVar;
            changedItemVar = nullptr;
            bool reached = changedAsElement(from);
            releaseValue(alsoChanged);
            alsoChanged = changedItemVar;
            changedItemVar = pending;
            if (!reached) return false;
        } else if (ok && !dynamic_cast<BuildFunctionValue*>(callable)) {
            noteItemGiven(from);
        }
        KivInstr* last = emitting ? getInstr(0) : nullptr;
        if (ok && last) {
            if (callable && (callable->flags & VF_RAW_ARGS) && last->kind == BC_VALUE) last->kind = BC_OPERAND;
            if (last->isOperation(OP_DOLLAR)) last->opcode = OP_DOLLARREF;
        }
        return ok;
    };
    bool sqlText = shell && callable && callable == shell->execSqlFunction;
    for (int k = n - 1; k >= 0 && ok; --k) {
        // The SQL text's '$' places are recorded for its parameters.
        if (sqlText && k == 0) {
            ok = emitSlot(slots[k], callable) && (addInstr(OP_SUBSTSCAN, KIV_NOTARGET) || !emitting);
            continue;
        }
        ok = emitSlot(slots[k], callable);
    }
    *lexem = after.lexem;
    scanner->restoreState(after.state);
    if (!ok) return false;
    if (lookupMethod || ownMethod) {
        addInstr(OP_TOPINDEXED, KIV_NOTARGET);
        addInstr(lookupMethod ? OP_ENTER : OP_ENTERCLASS, KIV_NOTARGET);
        addInstr(OP_POPINDEXED, KIV_NOTARGET);
        addInstr(OP_POP, KIV_NOTARGET);
    }
    VType type = calledClass ? static_cast<ClassValue*>(calledClass)->code : 0;
    if (mayRunScript(callable)) ++scriptCalls;
    addInstr(BC_OPERATION, baseInit ? OP_CALLINIT : OP_CALL, valueResult ? 1 : 0, type);
    refreshChangedItem(changed);
    refreshChangedItem(alsoChanged);
    if (settings && emitting) {
        int next = code->count;
        // Calls with settings among the arguments keep their own restore,
        // and bodies of lambdas there theirs: their code runs for a call.
        code->fillTargets(entryCode, next, TARGET_CLEANUP, next, 1u << TARGET_EXIT);
        for (int i = entryCode; i < next; ++i) code->at(i)->flags |= IF_HANDLER;
        // The call's result passes through the restore: its type stays known.
        addInstr(OP_RESTORE, settings, type);
        addInstr(OP_ENDCLEANUP, KIV_NOTARGET, type);
    }
    return true;
}

bool Parser::funcI(Value* f, bool valueResult, bool pushMarker) {
    int line = scanner->getLine();
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    if (!argsI(f, Lexem(LEX_DELIM, ')'), false, pushMarker, valueResult, false, false, false))
        return false;
    if (!isDelim(lexem, ')')) return RBracketMissingError(line), false;
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

bool Parser::inlineArgsI(Value*, int count, bool) {
    int start = code->count;
    bool saved = inlineArgs;
    inlineArgs = true;
    pushPos();
    int savedError = errorCode;
    int n = 0;
    bool ok = getLexem() != nullptr;
    while (ok) {
        if (isDelim(lexem, '@')) {
            ok = false;
            break;
        }
        int empty = 0;
        if (!expression(empty, 1, 0, nullptr) || empty) {
            ok = false;
            break;
        }
        ++n;
        if (isDelim(lexem, ',')) {
            ok = getLexem() != nullptr;
            continue;
        }
        if (isDelim(lexem, ')')) {
            ok = getLexem() != nullptr;
            break;
        }
    }
    inlineArgs = saved;
    if (ok && n == count) {
        popPosDummy();
        return true;
    }
    while (code->count > start) {
        KivInstr* last = code->at(code->count - 1);
        code->Delete(code->count - 1);
        releaseInstr(last);
    }
    errorCode = savedError;
    popPos();
    return false;
}

bool Parser::commandI() {
    Value* command = lexem->value;
    scanner->lineMode = 1;
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    bool saved = referenceMode;
    if (command && (command->flags & VF_TARGET_ARGS)) referenceMode = true;
    bool ok = argsI(command, Lexem(LEX_EOL), true, true, true, false, false, false);
    referenceMode = saved;
    if (!ok) return false;
    scanner->lineMode = 0;
    if (lexem->type == LEX_EOL && !getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

bool Parser::macroI() {
    KivInstr* pushed = emitting ? getInstr(0) : nullptr;
    Value* macro = pushed && pushed->kind <= BC_HELD ? pushed->operand.value : nullptr;
    bool ok = argsI(macro, Lexem(LEX_EOL), true, true, true, false, false, false);
    scanner->lineMode = 0;
    if (!ok) return false;
    if (lexem->type == LEX_EOL && !getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}
