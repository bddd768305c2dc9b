// Function definitions, anonymous functions and implicit functions. The
// function object is made while its statement is compiled; its body is
// compiled in line behind a jump that the surrounding code takes, and
// calls re-enter the interpreter at the body's first instruction.
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/userclassvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "frontend/compilesession.h"
#include "values/nullvalues.h"
#include "values/variablevalues.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }
bool isRword(Lexem const* l, int id) { return l->type == LEX_RWORD && l->number == id; }
// Relies on the order of the instruction kinds: those up to BC_HELD count as operands. Null gives
// false, so the result of getInstr can be passed directly.
bool isOperand(KivInstr const* i) { return i && i->kind <= BC_HELD; }

UserFunctionValue* userFunction(Value* v) { return dynamic_cast<UserFunctionValue*>(v); }

// The implicit parameter's record name: no script text can write it, so
// a name in the body never resolves to it.
char const* const IMPLICIT_PARAM = "@";

// Whether the setting shell.info is on.
bool infoOn(CompileSession* shell) {
    // A missing shell, root list or setting counts as off, and so does a value whose type is not
    // 'l' or whose text is "no" or "0". Any other text turns it on.
    if (!shell || !shell->rootList) return false;
    KivObjectValue* o = shell->rootList->existObject("shell.info", true);
    Value* v = o ? o->getValue(nullptr) : nullptr;
    return v && v->type == 'l' && v->asString(nullptr, nullptr) != "no" &&
           v->asString(nullptr, nullptr) != "0";
}

}  // namespace

// ------------------------------------------------------------ helpers

// The innermost function being compiled, or null.
static UserFunctionValue* innermost(Parser* p) {
    return p->functions.count ? userFunction(p->functions.items[p->functions.count - 1]) : nullptr;
}

// The stack holds a reference of its own, which popFunction gives back. When the stack is full
// nothing is pushed, so a caller that gets false must not pop.
static bool pushFunction(Parser* p, UserFunctionValue* fn) {
    if (p->functions.count >= p->functions.capacity) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("functions nested too deeply (at most %d)\n", p->functions.capacity);
        return false;
    }
    p->functions.push(fn ? fn->incRef() : nullptr);
    return true;
}

static void popFunction(Parser* p) {
    if (p->functions.count) releaseValue(p->functions.pop());
}

// The text the scanner read between two of its positions.
KivString Parser::scannedText(int from, int to) const {
    char const* text = scanner ? scanner->text() : nullptr;
    // A range that is empty, reversed or outside the text gives an empty string instead of a
    // partial piece.
    if (!text || from < 0 || to <= from || to > scanner->textLength()) return KivString("");
    return KivString(text + from, to - from);
}

// Instructions of a body whose function end is not set yet get `end`;
// those of nested bodies already carry their own.
static void setExitTargets(Parser* p, int from, int to, int end) {
    if (p->emitting) p->code->fillTargets(from, to, TARGET_EXIT, end);
}

// Drops the entries a closed function added to the shared local list.
static void cutLocalList(Parser* p, int length) {
    // Entries go from the back, so whatever was in the list before the function's parameters,
    // below `length`, keeps its index. A negative length empties the list.
    KivObjects* list = p->topLevel() ? p->topLevel()->objects : p->levelObjects;
    if (!list) return;
    if (length < 0) length = 0;
    while (list->count > length) list->Free(list->count - 1);
}

// The end of a function or macro body after its closing word: the default
// result (with `pushResult`) and the return, the jump over the body, the
// exit targets. False, after `leave`, when the text ends there.
template <class Leave>
static bool closeBody(Parser* p, UserFunctionValue* fn, UserFunctionValue*& previous, int start, int base,
                      int textStart, KivInstr* skip, bool pushResult, Leave leave) {
    // On false this has already released `fn`, popped it and run `leave`, so the caller must only
    // return and must not run its own failure path. On success it undoes the level and the
    // openStatements count itself, without `leave`, and the caller still owns its reference to
    // `fn`.
    p->closeBlock();
    // Taken before the next getLexem, while the closing word is the last one read, so the stored
    // source ends with that word and not with the one behind it.
    int textEnd = p->scanner->position();
    // The body is complete here, so the saved definition is no longer needed for a rollback.
    // Nulling the caller's pointer keeps it from being released twice.
    releaseValue(previous);
    previous = nullptr;
    if (!p->getLexem()) {
        p->setError(ERR_SYNTAX);
        popFunction(p);
        fn->release();
        leave();
        return false;
    }
    // Exits inside the body go to this index, so they run the default result and the return. If
    // the count is 20 here and two instructions follow, exits target 20, while the jump over the
    // body and bodyEnd get 22.
    int returnIndex = p->code->count;
    p->restoreLinks();
    if (pushResult) p->addInstr(BC_OPERAND, new Value(VF_DEFAULT), false, 0);
    p->addInstr(OP_RETURN, KIV_NOTARGET);
    cutLocalList(p, base);
    if (skip) skip->arg = p->code->count;
    fn->bodyEnd = p->code->count;
    fn->source = p->scannedText(textStart, textEnd);
    setExitTargets(p, start, p->code->count, returnIndex);
    p->upLocalLevel();
    popFunction(p);
    --p->openStatements;
    return true;
}

// The class name of a type code for messages.
static char const* typeName(Parser* p, VType t) {
    // Gives an empty string for a code without a class, so the result can be printed with %s
    // without a test. The text belongs to the class and is not to be freed.
    ClassValue* c = p->shell ? p->shell->classAt(t) : nullptr;
    return c ? c->name.c_str() : "";
}

// A redefinition that failed gets its previous definition back, so that
// code compiled against it keeps calling a whole body.
static void restoreDefinition(UserFunctionValue* fn, UserFunctionValue* previous) {
    fn->bodyStart = previous->bodyStart;
    fn->bodyEnd = previous->bodyEnd;
    fn->source = previous->source;
    fn->params = previous->params;
    fn->locals = previous->locals;
    fn->parent = previous->parent;
}

// A prototype without parameters fits any definition. Otherwise the count, and the name and type
// at each position, must agree: (a, b) does not match (b, a). Default and by-reference flags are
// not compared.
bool check_prototype(UserFunctionValue* prototype, UserFunctionValue* definition) {
    if (!prototype || prototype->params.empty()) return true;
    if (!definition || prototype->params.size() != definition->params.size()) return false;
    for (size_t k = 0; k < prototype->params.size(); ++k) {
        FunctionParam const& a = prototype->params[k];
        FunctionParam const& b = definition->params[k];
        if (!(a.name == b.name) || a.type != b.type) return false;
    }
    return true;
}

// ------------------------------------------------------ local variables

// The depth of a reference to a local of the function k levels out counts
// from 0 for the innermost enclosing frame, as the frame-base stack does.
LocalVariableValue* Parser::getLocalVar(char const* name, bool& outer) {
    // Searches from the innermost function outwards. A null entry on the stack stops the search,
    // while an entry that is not a user function is passed over but still counts as a level.
    outer = false;
    for (int k = 0; k < functions.count; ++k) {
        Value* entry = functions.items[functions.count - 1 - k];
        if (!entry) break;
        UserFunctionValue* f = userFunction(entry);
        if (!f) continue;
        LocalVariableValue* var = f->getVar(name, depth);
        if (!var) continue;
        if (k == 0) return var;
        outer = true;
        // The variable belongs to another frame, so the caller gets a new reference object with
        // the same slot and the frame distance. Found one function out, k is 1 and the depth 0;
        // two out gives depth 1. The function's own variables, with k at 0, are returned as they
        // are.
        auto* ref = new LocalVariableValue(KivString(name), var->slot, k - 1, VF_DEFAULT);
        ref->declaredVType = var->declaredVType;
        // The new reference is put in parkedValues with a count of its own, so the caller receives
        // a pointer it does not have to release.
        parkedValues.Insert(ref->incRef());
        return ref;
    }
    return nullptr;
}

// ------------------------------------------------------------ the name

// The name of a method written in a class body by a word that is not a
// plain name: an operator, a class word (the conversion method, "String"
// for `string`), a command or a built-in function word.
static bool methodWord(Lexem const* l, KivString& name) {
    switch (l->type) {
    case LEX_OP:
        name = l->AsString();
        return name.length() > 0;
    case LEX_CLASS: {
        auto* c = static_cast<ClassValue*>(l->value);
        if (!c) return false;
        name = c->name;
        // Only a class with the lowest plural bit set and a lower-case first letter gets the
        // capital; other class names are used unchanged.
        if ((c->hasPlurals() & 1) && name.length() && std::islower((unsigned char)name[0])) {
            std::string upper(name.c_str(), size_t(name.length()));
            upper[0] = char(std::toupper((unsigned char)upper[0]));
            name = KivString(upper.c_str());
        }
        return true;
    }
    case LEX_COMMAND:
    case LEX_FUNCTION:
        name = l->asString();
        return name.length() > 0;
    default:
        return false;
    }
}

// A method of the class being defined: an inherited one is overridden by
// a new object, the class's own is redefined in place.
static void existingMethod(UserClassValue* cls, KivString const& name, bool& isNew,
                           UserFunctionValue*& existing, bool& classMethod) {
    char const* n = name.c_str();
    // Instance methods are tried first and class methods only when none is found. `existing` is
    // set for an inherited method as well, so a caller must go by `isNew` to know whether to
    // redefine it.
    UserFunctionValue* m = userFunction(cls->getMethod(n));
    bool isClassMethod = false;
    if (!m) {
        m = userFunction(cls->getClassMethod(n));
        isClassMethod = m != nullptr;
    }
    if (!m) return;
    existing = m;
    UserClassValue* parent = cls->parent;
    Value* inherited = !parent ? nullptr : isClassMethod ? parent->getClassMethod(n) : parent->getMethod(n);
    // The lookup also reaches inherited methods. When the parent returns the same object the
    // method is inherited and `isNew` stays true; when it differs, the class has its own and that
    // one is redefined.
    if (inherited != m) isNew = false;
    // Redefining a class method keeps it a class method even when the new definition was not
    // marked as one.
    if (isClassMethod) classMethod = true;
}

bool Parser::function_name(KivString& name, bool& isNew, UserFunctionValue*& existing,
                           bool& classMethod) {
    // On success lexem is the one behind the name, and curClass may have been switched to the
    // class of a `Class.name` definition; the caller saves and restores it. `isNew` false means
    // that `existing` must be filled in place.
    existing = nullptr;
    isNew = true;
    char const* const missing = "illegal or missing name in 'function name( ... )' statement\n";
    bool inBody = curClass != nullptr;
    UserClassValue* owner = !inBody && lexem->type == LEX_CLASS && lexem->value
                                ? dynamic_cast<UserClassValue*>(lexem->value)
                                : nullptr;
    // A class of an enclosing folder named without '.': the name is this
    // folder's own, as a function of an enclosing folder's name is.
    bool outerClassName = false;
    if (owner && objects && objects->atObj(owner->name.c_str(), false) != owner) {
        Lexem next = lookForward(1);
        outerClassName = !isDelim(&next, '.');
        if (outerClassName) owner = nullptr;
    }
    if (owner) {
        // A method defined outside its class's body: Class.name.
        curClass = owner;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (!(lexem->type == LEX_DELIM && lexem->ch == '.')) {
            setError(ERR_SYNTAX);
            kiv_wrer("'%c' expected\n", '.');
            return false;
        }
        if (!getLexem()) return setError(ERR_SYNTAX), false;
    }
    bool destructor = false;
    // Either operator lexeme introduces a destructor. The '~' is put in front of the name further
    // down, before the class is searched, so a destructor is matched with a destructor and not
    // with the constructor.
    if (isOp(lexem, OT_BITNOT) || isOp(lexem, OT_MATCH)) {
        destructor = true;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
    }
    UserFunctionValue* userFn = lexem->type == LEX_FUNCTION ? userFunction(lexem->value) : nullptr;
    if (userFn && userFn->isUser() && userFn->type == 'f') {
        name = userFn->name;
        // The scanner also finds the functions of the enclosing folders;
        // only this folder's own is redefined in place, another folder's
        // keeps its body and this folder gets a function of its own.
        bool own = !objects || objects->atObj(name.c_str(), false) == userFn;
        // In place redefinition is for plain functions of this folder. Inside a class or another
        // function the same word names something new, so `isNew` stays true.
        if (!curClass && !innermost(this) && own) {
            // With strict names only a function that has a body is refused. One that was merely
            // declared may still receive its definition.
            if (strictNames && userFn->bodyStart != NO_BODY) {
                setError(ERR_SYNTAX);
                kiv_wrer("function '%s' is already defined\n", name.c_str());
                return false;
            }
            existing = userFn;
            isNew = false;
        }
    } else if (lexem->type == LEX_NAME || outerClassName) {
        name = outerClassName ? static_cast<ClassValue*>(lexem->value)->name : lexem->name;
        // A variable may hold a function that was declared but has no body yet. Filling that same
        // object gives the body to whoever already refers to it.
        KivObjectValue* o = objects && !curClass ? objects->atObj(name.c_str(), false) : nullptr;
        if (o && o->type == '&') {
            UserFunctionValue* f = userFunction(static_cast<GlobalVariableValue*>(o)->value);
            if (f && f->bodyStart == NO_BODY) {
                existing = f;
                isNew = false;
            }
        }
    } else if (!curClass || !methodWord(lexem, name)) {
        setError(ERR_SYNTAX);
        kiv_wrer("%s", missing);
        return false;
    }
    if (destructor) {
        KivString full("~");
        full += name;
        name = full;
    }
    if (curClass) existingMethod(curClass, name, isNew, existing, classMethod);
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

// ------------------------------------------------------- the parameters

// `base` is set to the length of the shared local list before the
// parameters (the list is cut back to it when the function closes); the
// parameters take the frame slots from `count` on.
bool Parser::functionArgs(UserFunctionValue* fn, int& base, int& count, bool macroStyle) {
    if (!pushFunction(this, fn)) return false;
    // `fn` is on the stack only while its parameters compile, which lets getLocalVar find earlier
    // parameters from a default value. The guard pops it on every return, so callers push `fn`
    // again for the body.
    struct Pop {
        Parser* p;
        ~Pop() { popFunction(p); }
    } pop{this};
    KivObjects* list = topLevel() ? topLevel()->objects : levelObjects;
    base = list ? list->count : 0;
    auto wrongName = [&]() {
        setError(ERR_SYNTAX);
        kiv_wrer("'%s' is wrong name for function argument", lexem->AsString().c_str());
        return false;
    };
    for (;;) {
        if (lexem->type == LEX_NONE) return false;  // the caller reports the open definition
        // Line mode ends before the first lexeme of the macro's body is read; only the parameter
        // list is bound to one line.
        if (macroStyle && lexem->type == LEX_EOL) {
            scanner->lineMode = 0;
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return true;
        }
        if (!macroStyle && isDelim(lexem, ')')) {
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return true;
        }
        if (lexem->type == LEX_DELIM) return wrongName();
        VType declared = 0;
        uint16_t flags = 0;
        // A type is optional, and 0 stands for untyped. The by-reference mark is looked for only
        // behind a class word, so an untyped parameter cannot carry it.
        if (lexem->type == LEX_CLASS) {
            ClassValue* cls = static_cast<ClassValue*>(lexem->value);
            declared = cls ? cls->code : 0;
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            if (isOp(lexem, OT_MUL)) {
                flags |= PARAM_BYREF;
                if (!getLexem()) return setError(ERR_SYNTAX), false;
            }
        }
        // Function and macro words are accepted because the scanner reports a known name that way;
        // a parameter may reuse such a name.
        if (lexem->type != LEX_NAME && lexem->type != LEX_FUNCTION && lexem->type != LEX_MACRO)
            return lexem->type == LEX_NONE ? false : wrongName();
        KivString pname = lexem->asString();
        Lexem next = lookForward(1);
        // A function writes a default after an assignment operator, a macro puts it in
        // parentheses. The decision needs the lexeme behind the name, while lexem must stay on the
        // name itself.
        bool hasDefault = macroStyle ? isDelim(&next, '(') : isOp(&next, OT_ASSIGN);
        if (hasDefault) flags |= PARAM_DEFAULT;
        auto* var = new LocalVariableValue(pname, count, -1, VF_DEFAULT);
        // This reference keeps the variable alive until the parameter record and the shared list
        // have had it, and is dropped on both the error path and the normal one.
        var->incRef();
        var->declaredVType = declared;
        if (!fn->addParam(pname, var, flags, declared)) {
            var->release();
            setError(ERR_SYNTAX);
            kiv_wrer("local name '%s' already exists\n", pname.c_str());
            return false;
        }
        if (list) list->Insert(var);
        var->release();
        ++count;
        // Each parameter emits the variable, its default or a NULLValue, and OP_STOREDEF. The
        // callers take the body's start before calling here, so this prologue belongs to the body
        // and runs on a call.
        addInstr(BC_OPERAND, var, false, 0);
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (hasDefault) {
            // For a function lexem is now the assignment operator, which is stepped over. For a
            // macro it is the '(', which stays so that the default is read as a parenthesised
            // expression.
            if (!macroStyle && !getLexem()) return setError(ERR_SYNTAX), false;
            int empty = 0;
            if (!expression(empty, 1, 0, nullptr) || empty) return false;
            KivInstr* last = emitting ? getInstr(0) : nullptr;
            // Only a default that ends in a plain operand can be checked while compiling: a
            // constant by its own type, a variable by its declared type. An untyped variable gives
            // 0 and passes, and a computed default is not checked here.
            if (declared && isOperand(last) && last->operand.value) {
                Value* v = last->operand.value;
                VType t = (v->type == '&' || v->type == '%')
                              ? static_cast<VariableValue*>(v)->declaredVType
                              : v->type;
                if (t != 0 && t != declared) {
                    setError(ERR_SYNTAX);
                    kiv_wrer("default value type mismatch ['%s' vs '%s']", typeName(this, t),
                             typeName(this, declared));
                    return false;
                }
            }
        } else {
            addInstr(BC_OPERAND, new NULLValue(0), false, 0);
        }
        addInstr(OP_STOREDEF, KIV_NOTARGET);
        // The comma is read over when present but not demanded, so macro parameters can be
        // separated by spaces alone.
        if (isDelim(lexem, ',') && !getLexem()) return setError(ERR_SYNTAX), false;
    }
}

// ------------------------------------------------------- registration

// A new top-level function enters the current folder, replacing an
// untyped variable or a function of that name.
static bool registerInFolder(Parser* p, UserFunctionValue* fn) {
    if (!p->objects) return true;
    char const* name = fn->name.c_str();
    // Untyped variables, variables declared '0' or 'f' and functions give way to the new function.
    // Anything else keeps the name: a folder, type 'F', makes the definition fail with "is busy".
    if (KivObjectValue* o = p->objects->atObj(name, false)) {
        VType t = o->type;
        bool variable = t == '&' || t == '%';
        VType declared = variable ? static_cast<VariableValue*>(o)->declaredVType : 0;
        bool replaceable = t == 0 || t == '0' || t == 'f' ||
                           (variable && (declared == 0 || declared == '0' || declared == 'f'));
        if (!replaceable) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("name '%s' is busy\n", name);
            return false;
        }
        p->objects->removeFromList(name);
    }
    p->objects->Insert(fn);
    return true;
}

// A function nested in another is known to the open scopes of the
// enclosing bodies only.
static void registerLocally(Parser* p, UserFunctionValue* fn) {
    // Level 0 is left out, so the name does not become known at the outermost level.
    for (int i = 1; i < p->levels.count; ++i)
        static_cast<LocalData*>(p->levels.items[i])->localFunctions->Insert(fn);
}

// ------------------------------------------------------- the definition

// A method enters its class; false with a message when the class refuses.
static bool registerInClass(Parser* p, UserFunctionValue* fn, KivString const& name,
                            bool classMethod, bool privateMethod) {
    if (p->curClass->addMethod(fn, name.c_str(), 0, classMethod, privateMethod)) return true;
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("can not add method '%s' to class '%s'\n", name.c_str(), p->curClass->name.c_str());
    return false;
}

// The initialiser of a constructor, at ':': the parent's construction
// with the arguments up to ')'.
static bool parentInitialiser(Parser* p, KivString const& name) {
    UserClassValue* cls = p->curClass;
    // The name must equal the class name exactly. This refuses ordinary methods and also the
    // destructor, whose name starts with '~'.
    if (!cls || !(name == cls->name)) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("can use ':' in constructors only\n");
        return false;
    }
    // Plural class words are recognised for this one lexeme only. The switch is reset before the
    // result is tested, so the error return does not leave it on.
    p->scanner->pluralClasses = true;
    bool read = p->getLexem() != nullptr;
    p->scanner->pluralClasses = false;
    if (!read) return p->setError(ERR_SYNTAX), false;
    Lexem* l = p->lexem;
    if (!cls->parent || l->type != LEX_CLASS || l->value != cls->parent) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("'%s' is not parent class for '%s'\n", l->AsString().c_str(), name.c_str());
        return false;
    }
    // The parent class goes out before its arguments. argsI stops at the ')' without consuming it,
    // which is why it is checked and stepped over afterwards.
    p->addInstr(BC_OPERAND, cls->parent, false, 0);
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    if (!isDelim(p->lexem, '(')) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("'%c' expected\n", '(');
        return false;
    }
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    if (!p->argsI(cls->parent, Lexem(LEX_DELIM, ')'), false, true, false, false, true, false))
        return false;
    if (!isDelim(p->lexem, ')')) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("'%c' expected\n", ')');
        return false;
    }
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    return true;
}

bool Parser::function(bool classMethod, bool privateMethod) {
    ++openStatements;
    int jumpIndex = code->count;
    // The jump is emitted before the name is even read, so that normal flow passes over the
    // parameter prologue and the body. Its target is known only when the definition ends and is
    // filled in then.
    KivInstr* skip = addInstr(OP_JUMP, KIV_NOTARGET);
    downLocalLevel();
    int textStart = scanner->position();
    UserClassValue* savedClass = curClass;
    // Undoes what was done up to here: the local level, the statement count and a class switch
    // made by function_name. It does not touch references to the function object, so those must be
    // released separately.
    auto leave = [&]() {
        upLocalLevel();
        --openStatements;
        curClass = savedClass;
    };

    // The name may be a class word, so plural class words are recognised while it is read and no
    // longer.
    scanner->pluralClasses = true;
    bool read = getLexem() != nullptr;
    scanner->pluralClasses = false;
    if (!read) {
        setError(ERR_SYNTAX);
        leave();
        return false;
    }
    // Read before the new function is pushed, so this is the enclosing function and not the one
    // being defined.
    UserFunctionValue* outer = innermost(this);
    KivString name;
    bool isNew = true;
    UserFunctionValue* existing = nullptr;
    if (!function_name(name, isNew, existing, classMethod)) {
        leave();
        return false;
    }
    if (!isDelim(lexem, ';') && !isDelim(lexem, '(')) {
        setError(ERR_SYNTAX);
        kiv_wrer("'(' expected; ex. function f(a,b)\n");
        leave();
        return false;
    }

    // A declaration without a parameter list: nothing of it stays in the code.
    if (isDelim(lexem, ';')) {
        // A name that is already known needs no second object and the declaration changes nothing.
        // A new one is registered with NO_BODY, which lets a later definition fill in the same
        // object.
        if (isNew) {
            auto* fn = new UserFunctionValue(NO_BODY, name, VF_DEFAULT, 'f');
            // The extra reference keeps the object alive through a refused registration, so it can
            // be released the same way in both cases.
            fn->incRef();
            bool ok = curClass ? registerInClass(this, fn, name, classMethod, privateMethod)
                               : registerInFolder(this, fn);
            fn->release();
            if (!ok) {
                leave();
                return false;
            }
        }
        if (!getLexem()) {
            setError(ERR_SYNTAX);
            leave();
            return false;
        }
        // The jump is removed only if it is still the instruction at its index; with no body
        // behind it there is nothing to step over.
        if (skip && code->at(jumpIndex) == skip) code->Free(jumpIndex);
        leave();
        return true;
    }

    if (!getLexem()) {
        setError(ERR_SYNTAX);
        leave();
        return false;
    }
    // Taken before the parameters are compiled, so a call that enters at bodyStart runs the
    // default-value prologue first.
    int start = code->count;
    UserFunctionValue* fn;
    UserFunctionValue* previous = nullptr;
    if (isNew) {
        fn = new UserFunctionValue(start, name, VF_DEFAULT, 'f');
        keepsCode = true;
    } else {
        fn = existing;
        // The copy is made before the object is cleared, for check_prototype and for a rollback.
        // The object itself is reused so that code already compiled against it reaches the new
        // body.
        previous = static_cast<UserFunctionValue*>(existing->MakeCopy());
        previous->incRef();
        fn->clearData(false, false);
    }
    fn->incRef();
    if (fn->parent != outer) fn->setParent(outer);
    bool bodyOpen = false;
    int base = 0, count = 0;

    // Common failure path after the object exists: a redefinition is rolled back, a new function
    // is cleared and taken out of its folder. `bodyOpen` tells whether the block and the stack
    // entry are still open, so a caller that failed before that point must have popped by itself.
    auto fail = [&]() {
        if (previous) {
            restoreDefinition(fn, previous);
        } else {
            fn->bodyEnd = code->count;
            fn->clearData(false, false);
            // Registration may be what failed, in which case the name belongs to another object.
            // The identity test keeps that object in the folder.
            if (!outer && objects && objects->atObj(name.c_str(), false) == fn) {
                Interpreter* in = shell ? shell->interpreter : nullptr;
                objects->remove(name.c_str(), in, 1);
            }
        }
        cutLocalList(this, base);
        if (bodyOpen) {
            closeBlock();
            popFunction(this);
        }
        releaseValue(previous);
        fn->release();
        upLocalLevel();
        --openStatements;
        // Running out of text is told apart from a wrong token: with partial input it is reported
        // as an open function, which the caller can distinguish from a syntax error.
        if (lexem->type == LEX_NONE) {
            if (partialInput) {
                setError(ERR_OPEN_FUNCTION);
            } else if (!errorCode || isWeakError(errorCode)) {
                setError(ERR_SYNTAX);
                kiv_wrer("syntax error\n");
            }
        } else {
            curClass = savedClass;
            // An error already reported by a deeper call is kept, unless it is a weak one; the
            // general message would hide the more exact cause.
            if (!errorCode || isWeakError(errorCode)) {
                setError(ERR_SYNTAX);
                kiv_wrer("unexpected token '%s'\n", lexem->AsString().c_str());
            }
        }
        return false;
    };

    if (!functionArgs(fn, base, count, false)) return fail();
    // Compared only now because the new parameter list has to be read first, and only with strict
    // names. `previous` still has the old parameters, `fn` the new ones.
    if (previous && strictNames && !check_prototype(previous, fn)) {
        setError(ERR_SYNTAX);
        kiv_wrer("function '%s' declaration mismatch\n", name.c_str());
        return fail();
    }
    // Registered before the body is compiled, so the body can call the function by name. The place
    // is the class, the scopes of the enclosing function or the folder, in that order of
    // preference.
    if (isNew) {
        if (curClass) {
            if (!registerInClass(this, fn, name, classMethod, privateMethod)) return fail();
        } else if (outer) {
            registerLocally(this, fn);
        } else if (!registerInFolder(this, fn)) {
            return fail();
        }
    }

    // A prototype with parameters: the jump also steps over the prologue.
    if (isDelim(lexem, ';')) {
        if (!getLexem()) {
            setError(ERR_SYNTAX);
            fn->release();
            leave();
            return false;
        }
        // Only a new function is marked as having no body. Its parameters stay recorded, so strict
        // names can compare them with the later definition.
        if (isNew) fn->bodyStart = NO_BODY;
        if (skip) skip->arg = code->count;
        releaseValue(previous);
        fn->release();
        leave();
        return true;
    }

    fn->clearData(true, true);
    // For a redefinition this is where the new entry point takes effect; until here the object
    // still had to be restorable from `previous`, and `fail` can restore it even after this.
    fn->bodyStart = start;
    keepsCode = true;
    if (!pushFunction(this, fn)) return fail();
    if (!openFunctionBlock()) {
        popFunction(this);
        return fail();
    }
    // From here on `fail` has to close the block and pop the function; before this line the
    // failing step does its own pop.
    bodyOpen = true;
    if (isDelim(lexem, ':') && !parentInitialiser(this, name)) return fail();
    // kiv compiles statements up to a word it leaves to its caller. A body that stops at anything
    // but the matching closing word is an error.
    if (!kiv() || !isRword(lexem, RWD_ENDFUNCTION)) return fail();

    bodyOpen = false;
    // closeBody has cleaned up completely when it returns false, so `fail` must not run after it.
    if (!closeBody(this, fn, previous, start, base, textStart, skip, true, leave)) return false;
    // A method is loaded with its class, which says so.
    if (reportLoads && !curClass && infoOn(shell)) wrin("function '%s' is loaded\n", name.c_str());
    // Restored only after the load message, whose test needs to know whether this was a method.
    curClass = savedClass;
    addInstr(OP_NOPARG, jumpIndex);
    fn->release();
    return true;
}

// ------------------------------------------------ anonymous functions

bool Parser::lambdaI() {
    // An anonymous function is an expression: its body lies in line behind a jump, and the jump
    // lands on an operand holding the function. With the jump at 40 and the body at 41 to 45, the
    // target is 46, where that operand is emitted.
    int jumpIndex = code->count;
    int textStart = scanner->position();
    KivInstr* jump = addInstr(OP_JUMP, KIV_NOTARGET);
    downLocalLevel();
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        upLocalLevel();
        return false;
    }
    if (!isDelim(lexem, '(')) {
        setError(ERR_SYNTAX);
        kiv_wrer("'(' expected, ex: function(a,b) a+b;\n");
        upLocalLevel();
        return false;
    }
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        upLocalLevel();
        return false;
    }
    int start = code->count;
    char number[16];
    // The start index in decimal serves as the name, for example "41". Functions emitted into the
    // same code start at different indexes, so their names differ.
    std::snprintf(number, sizeof number, "%d", start);
    auto* fn = new UserFunctionValue(start, KivString(number), VF_DEFAULT, 'f');
    keepsCode = true;
    fn->incRef();
    if (emitting) fn->setParent(innermost(this));
    int base = 0, count = 0;
    // Unlike the path in `function`, this one does not pop the function stack; a step that fails
    // after pushFunction pops first.
    auto fail = [&]() {
        fn->release();
        upLocalLevel();
        return false;
    };
    if (!functionArgs(fn, base, count, false)) {
        if (!errorCode) {
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected token '%s'\n", lexem->AsString().c_str());
        }
        return fail();
    }
    if (!pushFunction(this, fn)) return fail();
    if (!openFunctionBlock()) {
        popFunction(this);
        return fail();
    }
    // The statement's value is the result: compiled as if echoed, its
    // echo then dropped.
    bool savedEcho = echoValues;
    echoValues = true;
    int empty = 1;
    bool expression = false;
    bool ok = instruction(empty, expression, false);
    echoValues = savedEcho;
    closeBlock();
    // A lambda needs a statement that produces something, so an empty one is refused even though
    // it compiled. A specific error that is already set is kept.
    if (!ok || empty) {
        if (!errorCode || isWeakError(errorCode)) {
            setError(ERR_SYNTAX);
            kiv_wrer("expression expected in lambda form, e.g.: function (x) x*x");
        }
        popFunction(this);
        return fail();
    }
    if (emitting) {
        KivInstr* last = getInstr(0);
        if (expression && last && last->isOperation(OP_SHOW)) {
            // The echo becomes a no-op instead of being deleted, so that instruction indexes
            // already handed out stay valid, and the value before it is left as the result.
            last->opcode = OP_NOP;
            KivInstr* value = getInstr(1);
            // When the result is a bare variable, as in `function(x) x`, its operand is changed to
            // the value kind, so that the value is returned and not the variable.
            if (value && value->kind == BC_OPERAND && value->operand.value &&
                (value->operand.value->type == '&' || value->operand.value->type == '%'))
                value->kind = BC_VALUE;
        } else {
            // A statement that is not an expression leaves no result, so a default value is pushed
            // for the return.
            addInstr(BC_OPERAND, new Value(VF_DEFAULT), false, 0);
        }
        addInstr(OP_RETURN, KIV_NOTARGET);
    }
    upLocalLevel();
    popFunction(this);
    // When nothing is emitted the text has been checked and read past, but the function is neither
    // registered nor given as an operand.
    if (!emitting) {
        fn->release();
        return true;
    }
    // The level and the stack entry of the lambda are closed by now, so innermost and topLevel
    // describe the surrounding code, which is where the function has to be kept.
    if (UserFunctionValue* outer = innermost(this)) {
        topLevel()->localFunctions->Insert(fn);
        (void)outer;
    } else if (objects) {
        objects->Insert(fn);
    }
    cutLocalList(this, base);
    if (jump) jump->arg = code->count;
    fn->bodyEnd = code->count;
    // The text ends with the statement, before the lexeme read after it.
    int textEnd = scanner->previousEnd();
    // Spaces and newlines before the end are cut off, but never past the start of the text.
    char const* text = scanner->text();
    while (text && textEnd > textStart && std::isspace((unsigned char)text[textEnd - 1])) --textEnd;
    fn->source = scannedText(textStart, textEnd);
    setExitTargets(this, jumpIndex, code->count, code->count);
    addInstr(BC_OPERAND, fn, false, 0);
    fn->release();
    return true;
}

// ------------------------------------------------- implicit functions

bool Parser::check_composition(int level) {
    // Says whether the function or class word at hand begins an implicit function: either a
    // composition operator of this level follows it, or '@' stands among its arguments. While one
    // is being compiled the answer is no, so implicit functions are not started inside each other.
    if (!emitting || compositions.count) return false;
    if (lexem->type != LEX_FUNCTION && lexem->type != LEX_CLASS) return false;
    Lexem next = lookForward(1);
    if (next.isCompOp(level)) return true;
    if (!isDelim(&next, '(')) return false;
    // Look for '@' among the arguments, up to the first ')'.
    Scaner::State saved = scanner->saveState();
    bool found = false;
    scanner->getLexem(false);  // the '('
    for (;;) {
        Lexem l = scanner->getLexem(false);
        // An error met while looking ahead is taken off the scanner here and ends the scan; the
        // same text is read again by the real compilation.
        if (scanner->takeError() || l.type == LEX_NONE) break;
        if (isDelim(&l, ')') || (l.type == LEX_OP && l.number == OT_LSHIFT)) break;
        if (isDelim(&l, '@')) {
            // On a pipe's right side, also inside a call there, '@' is
            // the piped value.
            found = pipeDepth == 0 && pipeOuter == 0;
            break;
        }
    }
    scanner->restoreState(saved);
    return found;
}

bool Parser::start_composition(UserFunctionValue*& fn, UserFunctionValue*& outer, KivInstr*& jump,
                               int& start) {
    // Opens the implicit function and hands its pieces to the caller, which compiles the body and
    // then passes them to end_composition. As with a lambda, the jump leads over the body and the
    // start index serves as the name.
    jump = addInstr(OP_JUMP, KIV_NOTARGET);
    downLocalLevel();
    start = code->count;
    outer = innermost(this);
    char number[16];
    std::snprintf(number, sizeof number, "%d", start);
    fn = new UserFunctionValue(start, KivString(number), VF_DEFAULT, 'f');
    keepsCode = true;
    fn->incRef();
    fn->setParent(outer);
    auto* param = new LocalVariableValue(KivString("x"), 0, -1, VF_DEFAULT);
    param->incRef();
    // The single parameter takes slot 0. It is recorded under the reserved name although the
    // variable itself is called x, so `getVar("x")` on the function does not go by that record.
    if (!fn->addParam(KivString(IMPLICIT_PARAM), param, 0, 0)) {
        param->release();
        setError(ERR_SYNTAX);
        kiv_wrer("internal compiler error\n");
        return false;
    }
    KivObjects* list = topLevel() ? topLevel()->objects : levelObjects;
    if (list) list->Insert(param);
    param->release();
    if (!pushFunction(this, fn)) return false;
    if (!openFunctionBlock()) return false;
    // While this entry is present compositionParam returns the parameter and check_composition
    // refuses to start another implicit function.
    compositions.push(param);
    return true;
}

void Parser::end_composition(UserFunctionValue* fn, UserFunctionValue* outer, KivInstr* jump,
                             int start) {
    // Returns what the body's expression left; no default result is pushed as closeBody does.
    addInstr(OP_RETURN, KIV_NOTARGET);
    if (compositions.count) compositions.pop();
    // The block, level and stack entry close before the function is registered, so that it lands
    // in the scope around it and not in its own.
    closeBlock();
    upLocalLevel();
    popFunction(this);
    if (outer) topLevel()->localFunctions->Insert(fn);
    else if (objects) objects->Insert(fn);
    // The implicit parameter's entry goes with its function.
    KivObjects* list = topLevel() ? topLevel()->objects : levelObjects;
    if (list)
        for (int i = list->count - 1; i >= 0; --i)
            if (list->items[i] == fn->params[0].variable) {
                list->Free(i);
                break;
            }
    // The jump is aimed at the next instruction, which is the operand holding the function, so
    // normal flow skips the body and finds the function as the expression's value.
    if (jump) jump->arg = code->count;
    fn->bodyEnd = code->count;
    setExitTargets(this, start, code->count, code->count);
    addInstr(BC_OPERAND, fn, false, 0);
    fn->release();
}

// The implicit parameter, as '@' and the bare function and class names
// of an implicit function's body use it.
Value* Parser::compositionParam() {
    // Inside a pipe '@' means the piped value, so the parameter is withheld there.
    if (!compositions.count || pipeDepth != 0) return nullptr;
    return compositions.items[compositions.count - 1];
}

// ------------------------------------------------------------- macros

// A macro compiles as a function whose parameters run to the end of the
// line; it enters the current folder also from inside a function body.
bool Parser::macro() {
    ++openStatements;
    KivInstr* skip = addInstr(OP_JUMP, KIV_NOTARGET);
    downLocalLevel();
    UserFunctionValue* outer = innermost(this);
    int textStart = scanner->position();
    // Set before the name is read, so that a line end directly behind the name is seen and ends an
    // empty parameter list. functionArgs switches it off at the line end, and `leave` does so on
    // the error paths.
    scanner->lineMode = 1;
    auto leave = [&]() {
        scanner->lineMode = 0;
        upLocalLevel();
        --openStatements;
    };
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        leave();
        return false;
    }
    UserFunctionValue* existing = nullptr;
    KivString name;
    // A known user macro is redefined in place under its own name. A macro word that is not
    // user-defined is refused like any other word that is not a name.
    if (lexem->type == LEX_MACRO && lexem->value && lexem->value->isUser()) {
        existing = static_cast<UserFunctionValue*>(lexem->value);
        name = existing->name;
    } else if (lexem->type == LEX_NAME) {
        name = lexem->name;
    } else {
        setError(ERR_SYNTAX);
        kiv_wrer("no macro name specified\n");
        leave();
        return false;
    }
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        leave();
        return false;
    }
    int start = code->count;
    UserFunctionValue* fn;
    UserFunctionValue* previous = nullptr;
    if (existing) {
        fn = existing;
        // Copied before clearing, as for a function, so that a failed redefinition can be undone.
        previous = static_cast<UserFunctionValue*>(existing->MakeCopy());
        previous->incRef();
        fn->clearData(true, false);
        fn->bodyStart = start;
    } else {
        // Differs from a function only in the object made; the prologue, body and closing go
        // through the same helpers.
        fn = new UserMacroValue(start, name, VF_DEFAULT);
    }
    keepsCode = true;
    fn->incRef();
    if (fn->parent != outer) fn->setParent(outer);
    bool bodyOpen = false;
    int base = 0, count = 0;

    auto fail = [&]() {
        if (previous) {
            restoreDefinition(fn, previous);
        } else {
            fn->bodyEnd = code->count;
            fn->clearData(false, false);
            // There is no test for an enclosing function here, because a macro is entered in the
            // folder even when defined inside one. The identity test spares another object that
            // kept the name.
            if (objects && objects->atObj(name.c_str(), false) == fn) {
                Interpreter* in = shell ? shell->interpreter : nullptr;
                objects->remove(name.c_str(), in, 1);
            }
        }
        cutLocalList(this, base);
        if (bodyOpen) {
            closeBlock();
            popFunction(this);
        }
        // The saved copy and this reference are dropped only after the rollback and the removal
        // from the folder, both of which still use the objects.
        releaseValue(previous);
        fn->release();
        leave();
        if (lexem->type == LEX_NONE) {
            if (partialInput) {
                // Partial input that ends inside the macro gets its own code, so the caller can
                // tell it from an open function and from a syntax error.
                setError(ERR_OPEN_MACRO);
            } else if (!errorCode || isWeakError(errorCode)) {
                setError(ERR_SYNTAX);
                kiv_wrer("syntax error\n");
            }
        }
        return false;
    };

    if (!functionArgs(fn, base, count, true)) return fail();
    // An existing macro is already registered, so only a new one is entered, and this happens
    // before its body is compiled.
    if (!existing && !registerInFolder(this, fn)) return fail();
    if (!pushFunction(this, fn)) return fail();
    if (!openFunctionBlock()) {
        popFunction(this);
        return fail();
    }
    bodyOpen = true;
    if (!kiv() || !isRword(lexem, RWD_ENDMACRO)) return fail();

    bodyOpen = false;
    // The default result is asked for only when instructions are emitted. `leave` runs only if
    // closeBody fails; on success the level and the statement count are already undone, and line
    // mode was ended by functionArgs.
    if (!closeBody(this, fn, previous, start, base, textStart, skip, emitting != 0, leave)) return false;
    fn->release();
    return true;
}
