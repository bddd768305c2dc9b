// The `external` statement: a function implemented by a symbol of a shared
// library, declared like a function with typed parameters and registered
// in the root list at compile time.
#include <cstring>

#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/kivexternal.h"
#include "objects/kivobjects.h"
#include "frontend/compilesession.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }

// The lexeme type is tested before the cast, since only a LEX_CLASS lexeme is taken to carry a
// ClassValue; a class lexeme without a value is no match.
bool isClassWord(Lexem const* l, VType code) {
    return l->type == LEX_CLASS && l->value && static_cast<ClassValue*>(l->value)->code == code;
}

bool isAssign(Lexem const* l) { return l->type == LEX_OP && l->number == OT_ASSIGN; }

bool isText(Lexem const* l) { return l->type == LEX_CONST && l->value && l->value->type == 's'; }

// Drops the parameters the declaration added to the scope's list.
void cutLocals(Parser* p, int length) {
    // Outside any top level the parameters sit in levelObjects. Entries are freed from the end, so
    // the indexes of those kept do not shift: with count 5 and length 3, index 4 goes, then 3. A
    // negative length counts as 0.
    KivObjects* list = p->topLevel() ? p->topLevel()->objects : p->levelObjects;
    if (!list) return;
    while (list->count > (length < 0 ? 0 : length)) list->Free(list->count - 1);
}

}  // namespace

// Reads an optional result class, the function word, name and parameters, then the module clause
// and the optional name and call_type clauses, in that order. On success the current lexeme is the
// first one after the declaration, left for the caller.
bool Parser::external_function() {
    auto expected = [&](char const* what) {
        setError(ERR_SYNTAX);
        kiv_wrer("'%s' expected\n", what);
        return false;
    };
    // A null message sets the error code alone and prints nothing.
    auto broken = [&](char const* message) {
        setError(ERR_SYNTAX);
        if (message) kiv_wrer("%s", message);
        return false;
    };
    if (!getLexem()) return broken(nullptr);
    // Stays 0 when no class word precedes the function word, and set_module receives it that way.
    VType result = 0;
    if (lexem->type != LEX_CLASS) return expected("function");
    if (!isClassWord(lexem, 'f')) {
        result = static_cast<ClassValue*>(lexem->value)->code;
        if (!getLexem()) return broken(nullptr);
        if (!isClassWord(lexem, 'f')) return expected("function");
    }
    if (!getLexem()) return broken(nullptr);
    // Straight-line execution must pass over the body emitted below; the target is unknown until
    // the body ends and is filled in there.
    KivInstr* skip = addInstr(OP_JUMP, KIV_NOTARGET);
    downLocalLevel();
    // The destructor pairs downLocalLevel with upLocalLevel on every return below, the error ones
    // included.
    struct Level {
        Parser* p;
        ~Level() { p->upLocalLevel(); }
    } level{this};

    KivString name;
    bool isNew = true, classMethod = false;
    UserFunctionValue* existing = nullptr;
    if (!function_name(name, isNew, existing, classMethod)) return false;
    if (!isDelim(lexem, '(')) {
        setError(ERR_SYNTAX);
        kiv_wrer("'%c' expected\n", '(');
        return false;
    }
    if (!getLexem()) return broken(nullptr);
    // The start position is taken after the jump was added, so it points behind it.
    auto* fn = new ExternalFunctionValue(code->count, name);
    fn->incRef();
    // Gives back the reference taken above on every way out. Being declared after level, it is
    // destroyed first.
    struct Hold {
        Value* v;
        ~Hold() { v->release(); }
    } hold{fn};
    IndexedKivObjects* root = shell ? shell->rootList : objects;
    int base = 0, count = 0;
    if (!functionArgs(fn, base, count, false)) {
        cutLocals(this, base);
        return broken(nullptr);
    }
    cutLocals(this, base);

    if (!isClassWord(lexem, 'u')) return expected("module");
    if (!getLexem()) return broken(nullptr);
    if (!isAssign(lexem)) return expected("=");
    if (!getLexem()) return broken(nullptr);
    if (!isText(lexem)) return broken("module name expected. (e.g. module='winsock32.dll')\n");
    KivString library = lexem->asString();
    if (!getLexem()) return broken(nullptr);
    // Without a name clause the library symbol is the declared name itself.
    KivString symbol = name;
    if (isDelim(lexem, ',') && !getLexem()) return broken(nullptr);
    if (lexem->type == LEX_NAME && std::strcmp(lexem->name, "name") == 0) {
        if (!getLexem()) return broken(nullptr);
        if (!isAssign(lexem)) return expected("=");
        if (!getLexem()) return broken(nullptr);
        if (!isText(lexem)) return broken("function name expected. (e.g. name='sum_iiF')\n");
        symbol = lexem->asString();
        if (!getLexem()) return broken(nullptr);
    }
    // 0 means stdcall and is also the default; 1 means cdecl.
    int16_t callType = 0;
    if (lexem->type == LEX_NAME && std::strcmp(lexem->name, "call_type") == 0) {
        if (!getLexem()) return broken(nullptr);
        if (!isAssign(lexem)) return expected("=");
        if (!getLexem()) return broken(nullptr);
        if (!isText(lexem)) return broken("call_type expected. (e.g. call_type='')\n");
        KivString type = lexem->asString();
        if (type == "cdecl") {
            callType = 1;
        } else if (!(type == "stdcall")) {
            setError(ERR_SYNTAX);
            kiv_wrer("unknown call_type '%s'. must be 'stdcall' or 'cdecl')\n", type.c_str());
            return false;
        }
        if (!getLexem()) return broken(nullptr);
    }
    // Registration comes only after this succeeds, so a failed declaration leaves an existing
    // function of that name in the root list.
    if (!fn->set_module(library, symbol, callType, result)) return broken(nullptr);
    // A function of that name gives way to the native one.
    if (!isNew && root && root->atObj(name.c_str(), false)) root->removeFromList(name.c_str());
    if (root) root->Insert(fn);
    // The script body is just a default value and a return.
    addInstr(BC_OPERAND, new Value(VF_DEFAULT), false, 0);
    addInstr(OP_RETURN, KIV_NOTARGET);
    // Both ends are taken after the return is emitted. With the jump at 10 and no code from the
    // parameters, the operand is 11, the return 12, and both become 13.
    if (skip) skip->arg = code->count;
    fn->bodyEnd = code->count;
    return true;
}
