// Declarations and deletion: `local` variables of the function being
// compiled, `global` variables of the current folder, declarations that
// begin with a class name, and the `delete` statement. Variables are made
// at compile time; the code gives them their initial values.
#include <cstring>

#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "frontend/compilesession.h"
#include "values/nullvalues.h"
#include "values/variablevalues.h"

namespace {

// Compiles variable declarations and the delete statement into instructions while the text is
// being read. The declaration methods start on the lexeme after the keyword or class name, deleteI
// on the command itself. Inside a function body, `local` lists and class-name declarations share
// localList, which runs in the scanner's line mode until endList or a failing caller switches it
// off. Elsewhere variables are added to the `objects` folder. For an initialized local and for a
// global, the target operand is emitted first, then the value, then the store.
bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
// An OT_ASSIGN lexeme with a non-negative `second` does not count. explictDeclaration tests the
// number alone and leaves the rest to assignI.
bool isPlainAssign(Lexem const* l) {
    return l->type == LEX_OP && l->number == OT_ASSIGN && l->second < 0;
}
// Relies on the order of the kinds: those up to and including BC_HELD are operands. Null is no
// operand.
bool isOperand(KivInstr const* i) { return i && i->kind <= BC_HELD; }

ClassValue* classOf(Lexem const* l) {
    return l->type == LEX_CLASS ? static_cast<ClassValue*>(l->value) : nullptr;
}

// A declared type: the variable converts what is assigned to it.
void declareType(VariableValue* v, VType type) {
    // A zero type leaves the variable's flags as they were made.
    if (!type) return;
    v->flags &= ~uint32_t(VF_ANY_TYPE);
    v->declaredVType = type;
}

// Whether the current lexeme is the first of its line, so that what came
// before it ended the previous line. The scanner stands just after it.
bool firstOnItsLine(Parser* p) {
    Lexem const* l = p->lexem;
    if (l->type == LEX_NONE || l->type == LEX_EOL) return true;
    Scaner* s = p->scanner;
    char const* text = s->text();
    if (!text) return false;
    // Steps back from the scanner to the lexeme's start, then over blanks. In "a=1\n  b" with b
    // current, the position is 7, the start 6, and the walk stops at the line end at 3, so b is
    // first on its line.
    int i = s->position() - l->AsString().length();
    if (i < 0 || i > s->textLength()) return false;
    while (--i >= 0 && (text[i] == ' ' || text[i] == '\t')) {
    }
    return i < 0 || text[i] == '\n' || text[i] == '\r';
}

}  // namespace

// The innermost function being compiled, or null at the top level.
static UserFunctionValue* bodyFunction(Parser* p) {
    // Only the last entry is asked: if it is not a user function the result is null, even when an
    // outer one is.
    if (!p->functions.count) return nullptr;
    return dynamic_cast<UserFunctionValue*>(p->functions.items[p->functions.count - 1]);
}

// Returns false so that callers can report and fail in one statement.
static bool badLocal(Parser* p, char const* text) {
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("illegal 'local ..' statement: bad name '%s' for a variable\n", text);
    return false;
}

// The declarations of a `local` list, or of a class-name declaration in
// a function body (`type` given: every name gets it); the scanner is in
// line mode.
static bool localList(Parser* p, UserFunctionValue* fn, ClassValue* type) {
    for (;;) {
        ClassValue* cls = type;
        // A class read here applies to one name, since cls starts from `type` on each turn: `local
        // integer a, b` types only a. When `type` is given, no class is looked for and a class
        // word fails as a bad name.
        if (!cls && (cls = classOf(p->lexem)) != nullptr) {
            if (cls->code == 'f') return badLocal(p, p->lexem->AsString().c_str());
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        }
        VType declared = cls && !cls->isUser() ? cls->code : 0;
        Lexem* l = p->lexem;
        // A reserved word ends the list without error and stays current for the next statement.
        if (l->type == LEX_RWORD) return true;
        if (l->type != LEX_NAME && l->type != LEX_FUNCTION && l->type != LEX_MACRO)
            return badLocal(p, cls ? cls->name.c_str() : l->AsString().c_str());
        // The name is copied now because the lexeme moves on before addLocal needs it.
        KivString name = l->asString();
        if (fn->getBlockVar(name.c_str(), p->depth)) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("illegal 'local ..' statement: name '%s' is busy\n", name.c_str());
            return false;
        }
        // Locals are numbered after the parameters: with 2 parameters and 3 locals so far, the new
        // slot is 5. The count must be taken before addLocal.
        int slot = int(fn->params.size() + fn->locals.size());
        auto* var = new LocalVariableValue(name, slot, -1, VF_DEFAULT);
        // This reference keeps the variable alive while its initializer compiles; it is released
        // below on success and failure alike.
        var->incRef();
        declareType(var, declared);
        bool ok = true;
        bool lineEnded = false;
        Lexem next = p->lookForward(1);
        if (isPlainAssign(&next)) {
            ok = p->getLexem() != nullptr;
            if (ok) {
                p->addInstr(BC_OPERAND, var, false, 0);
                // The value is read outside line mode, so the line end after it may not arrive as
                // a lexeme; firstOnItsLine detects it instead.
                p->scanner->lineMode = 0;
                ok = p->getLexem() != nullptr;
            }
            if (ok) {
                // Must be taken before expression() moves on: an initializer that begins with a
                // class name passes that class's code to knownVType.
                ClassValue* valueClass = classOf(p->lexem);
                int empty = 0;
                if (!p->expression(empty, 1, 0, nullptr) || empty) {
                    // A hard error raised inside the expression keeps its own message; only a
                    // missing or weak one is replaced.
                    if (!p->errorCode || isWeakError(p->errorCode)) {
                        p->setError(ERR_SYNTAX);
                        p->kiv_wrer("wrong initialization of local variable: ex. local a=1\n");
                    }
                    ok = false;
                } else {
                    lineEnded = firstOnItsLine(p);
                    p->scanner->lineMode = 1;
                    p->addInstr(OP_STORE, KIV_NOTARGET);
                    var->knownVType = valueClass ? valueClass->code : 0;
                }
            } else {
                p->setError(ERR_SYNTAX);
            }
        } else if (!p->getLexem()) {
            p->setError(ERR_SYNTAX);
            ok = false;
        }
        // The variable is registered only after its initializer has compiled, and not at all if
        // that failed.
        if (ok) {
            p->updateLinks(var);
            if (LocalData* level = p->topLevel())
                if (level->objects) level->objects->Insert(var);
            fn->addLocal(name, var, p->depth);
        }
        var->release();
        if (!ok) return false;
        // In "local a=1\nb=2" the current lexeme is now b, which belongs to the next statement, so
        // the list stops before looking at separators.
        if (lineEnded) return true;
        l = p->lexem;
        if (isDelim(l, ',')) {
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
            if (p->lexem->type == LEX_EOL && !p->getLexem()) return p->setError(ERR_SYNTAX), false;
            continue;
        }
        // Any other lexeme starts the next declaration, so `local a b` declares both names.
        if (isDelim(l, ';') || l->type == LEX_EOL || l->type == LEX_NONE) return true;
    }
}

// A global declared with a class and a value takes the null of its class,
// as one declared without a value, while it holds nothing yet, and then
// the value: the null carries the class in code read back from a
// compiled-code file, which keeps no declared type of a global.
static void storeDeclaredNull(Parser* p, KivObjectValue* v, VType declared) {
    p->addInstr(BC_OPERAND, new NULLValue(declared), false, 0);
    p->addInstr(OP_STOREDEF, KIV_NOTARGET);
    // The caller's operand serves OP_STOREDEF, so the variable is emitted again as the target of
    // the value's OP_STORE.
    p->addInstr(BC_OPERAND, v, false, 0);
}

// Leaves line mode past the end of the list.
static bool endList(Parser* p) {
    // Line mode goes off first, so that the lexeme after the separator is already scanned without
    // it.
    p->scanner->lineMode = 0;
    if (p->lexem->type == LEX_EOL && !p->getLexem()) return p->setError(ERR_SYNTAX), false;
    if (isDelim(p->lexem, ';') && !p->getLexem()) return p->setError(ERR_SYNTAX), false;
    return true;
}

bool Parser::localI() {
    UserFunctionValue* fn = bodyFunction(this);
    if (!fn) {
        setError(ERR_LOCAL);
        kiv_wrer("'local ..' declaration outside macro or function body\n");
        return false;
    }
    scanner->lineMode = 1;
    bool ok = localList(this, fn, nullptr);
    // localList returns with line mode still on when it fails.
    if (!ok) {
        scanner->lineMode = 0;
        return false;
    }
    return endList(this);
}

bool Parser::globalI() {
    char const* const expected = "variable name expected in 'global' declaration\n";
    for (;;) {
        VType declared = 0;
        if (ClassValue* cls = classOf(lexem)) {
            if (!cls->isUser()) {
                setError(ERR_SYNTAX);
                kiv_wrer("%s", expected);
                return false;
            }
            declared = cls->code;
            if (!getLexem()) return setError(ERR_SYNTAX), false;
        }
        if (lexem->type != LEX_NAME) {
            setError(ERR_SYNTAX);
            kiv_wrer("%s", expected);
            return false;
        }
        KivString name(lexem->name);
        KivObjectValue* o = objects ? objects->atObj(name.c_str(), false) : nullptr;
        if (o) {
            Value* held = o->type == '&' ? static_cast<GlobalVariableValue*>(o)->value : nullptr;
            // A name already in the folder can be declared again only if it is a '&' variable with
            // no value or one of type 0.
            if (o->type != '&' || (held && held->type != 0)) {
                setError(ERR_SYNTAX);
                kiv_wrer("variable name '%s' is busy\n", name.c_str());
                return false;
            }
        }
        // Read before the variable is added, so a failed read leaves no new name in the folder.
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        KivObjectValue* v = objects ? objects->getAddVariable(name.c_str()) : nullptr;
        if (!v || v->type != '&') {
            setError(ERR_SYNTAX);
            kiv_wrer("variable name '%s' is busy\n", name.c_str());
            return false;
        }
        addInstr(BC_OPERAND, v, false, 0);
        declareType(static_cast<VariableValue*>(v), declared);
        if (isPlainAssign(lexem)) {
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            if (declared) storeDeclaredNull(this, v, declared);
            int empty = 0;
            if (!expression(empty, 1, 0, nullptr) || empty) {
                if (!errorCode || isWeakError(errorCode)) {
                    setError(ERR_SYNTAX);
                    kiv_wrer("value expected for global variable '%s'\n", name.c_str());
                }
                return false;
            }
        } else {
            // Without an initializer a null is the value, so the store below has its operand
            // either way.
            addInstr(BC_OPERAND, new NULLValue(declared), false, 0);
        }
        addInstr(OP_STORE, KIV_NOTARGET);
        if (!isDelim(lexem, ',')) return true;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
    }
}

bool Parser::explictDeclaration(Value* type) {
    ClassValue* cls = static_cast<ClassValue*>(type);
    if (UserFunctionValue* fn = bodyFunction(this)) {
        // Tested here because localList checks for 'f' only on classes it reads itself.
        if (cls && cls->code == 'f') return badLocal(this, cls->name.c_str());
        scanner->lineMode = 1;
        if (!localList(this, fn, cls)) {
            scanner->lineMode = 0;
            return false;
        }
        return endList(this);
    }
    VType declared = cls && !cls->isUser() ? cls->code : 0;
    for (;;) {
        if (lexem->type != LEX_NAME) {
            setError(ERR_SYNTAX);
            kiv_wrer("variable expected in declaration. (e.g. integer a)\n");
            return false;
        }
        KivObjectValue* v = objects ? objects->getAddVariable(lexem->name) : nullptr;
        if (!v || (v->type != '&' && v->type != '%')) {
            setError(ERR_SYNTAX);
            kiv_wrer("variable expected in declaration. (e.g. integer a)\n");
            return false;
        }
        // The type code travels as the instruction's argument, KIV_NOTARGET standing for none. It
        // is worked out once, so every name in the list gets it.
        KivInstr* declare = addInstr(OP_DECLARE, declared ? int(declared) : KIV_NOTARGET);
        set_new_operand(declare, v);
        // Looks ahead without moving, because assignI has to start on the variable's name.
        Lexem next = lookForward(1);
        if (next.type == LEX_OP && next.number == OT_ASSIGN) {
            int empty = 0;
            if (!assignI(empty, 0, 0, false)) return false;
        } else if (!getLexem()) {
            return setError(ERR_SYNTAX), false;
        }
        if (!isDelim(lexem, ',')) return true;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
    }
}

bool Parser::deleteI() {
    Value* command = lexem->value;
    scanner->lineMode = 1;
    Lexem next = lookForward(1);
    // A name that is one of the command's own local words makes this an ordinary command call,
    // compiled by commandI.
    if (next.type == LEX_NAME && command && command->isLocalRword(next.name) != -1) {
        addInstr(BC_OPERAND, command, false, 0);
        return commandI();
    }
    // Reads without processing, so an alias arrives as itself instead of being expanded and can be
    // deleted by name.
    if (!getLexem(true, false, true)) {
        scanner->lineMode = 0;
        return setError(ERR_SYNTAX), false;
    }
    int kind = 0;
    if (ClassValue* cls = classOf(lexem)) {
        if (cls->code == 'y' || cls->code == 'x') {
            kind = cls->code == 'y' ? 1 : 2;
            if (!getLexem()) return setError(ERR_SYNTAX), false;
        }
    } else if (lexem->type == LEX_ALIAS) {
        KivObjectValue* alias = static_cast<KivObjectValue*>(lexem->value);
        KivString name = alias ? alias->name : KivString("");
        // An alias is removed during compilation; no instruction is emitted for it.
        if (objects) objects->remove(name.c_str(), shell ? shell->interpreter : nullptr, 1);
        scanner->lineMode = 0;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return true;
    }
    // Relies on the opcodes for 'y' and 'x' following OP_DELETE directly, in that order.
    OpCode deleteOp = OpCode(OP_DELETE + kind);
    addInstr(BC_OPERAND, termMarker(), false, 0);
    bool first = true;
    bool ok = true;
    for (;;) {
        int start = code->count;
        int empty = 0;
        if (!expression(empty, 0, 0, nullptr)) {
            if (!errorCode || isWeakError(errorCode)) {
                setError(ERR_SYNTAX);
                kiv_wrer("expression expected\n");
            }
            ok = false;
            break;
        }
        // An empty part is no error: the loop ends and the final delete operation is still
        // emitted.
        if (empty) break;
        if (emitting) {
            if (first && kind == 0 && isOperand(code->at(start))) code->at(start)->flags |= IF_UNSHARE;
            // The element's container is read as an assignment's target is:
            // the loop item as its list's element, containers private.
            Value* itemVar = nullptr;
            // A part of one instruction has no container to reach: with start 10, a count of 11
            // skips this and 13 enters it.
            if (kind == 0 && start < code->count - 1) {
                // Saved and cleared so that afterwards the field shows what this part set; the
                // outer value is put back before the failure test.
                Value* saved = changedItemVar;
                changedItemVar = nullptr;
                bool reached = changedAsElement(start);
                itemVar = changedItemVar;
                changedItemVar = saved;
                if (!reached) {
                    ok = false;
                    break;
                }
            }
            KivInstr* last = getInstr(0);
            // Only the part's last operation is changed, so earlier indexing still reads its way
            // to the container.
            if (last && last->isOperation(OP_INDEX)) last->opcode = OP_DELIX;
            else if (last && last->isOperation(OP_INDEXN)) last->opcode = OP_DELIXN;
            else if (last && last->isOperation(OP_DOLLAR)) last->opcode = OP_DOLLARREF;
            refreshChangedItem(itemVar);  // the loop variable reads its item again
        }
        first = false;
        Lexem* l = lexem;
        if (isDelim(l, ',')) {
            // Each part of the list is deleted by itself.
            addInstr(deleteOp, KIV_NOTARGET);
            // `delete a, b` gives marker, a, delete, marker, b, delete; the last delete comes
            // after the loop.
            addInstr(BC_OPERAND, termMarker(), false, 0);
            if (!getLexem()) {
                setError(ERR_SYNTAX);
                ok = false;
                break;
            }
            continue;
        }
        if (isDelim(l, ';') || l->type == LEX_EOL || l->type == LEX_NONE) break;
    }
    // On a line end, line mode stays on and the separator loop in kiv() switches it off.
    if (lexem->type != LEX_EOL) scanner->lineMode = 0;
    if (!ok) return false;
    addInstr(deleteOp, KIV_NOTARGET);
    return true;
}
