// The postfix selectors after a primary: '.' members, '->' members through
// a pointer, '[...]' indexing, and the method calls a member turns into.
// A member is resolved at compile time when the object's class is known
// and defines it; anything else is looked up by name at run time.
#include <climits>
#include <cstring>
#include <string>

#include "arrays/collectionvalues.h"
#include "frontend/parser.h"
#include "objects/buildfunctions.h"
#include "objects/classvalues.h"
#include "objects/userclassvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"

namespace {

// Matches a delimiter by type and character together; the selector code below uses it to choose
// each branch from the current lexeme.
bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
// The operator must also have a negative `second`: a lexeme with the same operator number but a
// `second` of zero or more is refused.
bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }
// Kinds up to BC_HELD are the pushes whose operand.value may be read as a Value; this rests on the
// order of the kind constants. A null instruction gives false, so callers can pass getInstr's
// result straight in.
bool isOperand(KivInstr const* i) { return i && i->kind <= BC_HELD; }
bool isVariable(Value const* v) { return v && (v->type == '&' || v->type == '%'); }

// Upper bound of an index range written without one: to the end.
const int32_t RANGE_END = INT32_MAX;

// The type the object on top of the stack has at compile time, 0 when
// unknown.
VType staticType(Parser* p) {
    // While nothing is emitted there is no last instruction to inspect, so the type comes from
    // what the parser tracked in dryType.
    if (!p->emitting) return p->dryType;
    KivInstr* last = p->getInstr(0);
    if (!last) return 0;
    // An operation has no operand value to look at, so the result type it recorded is used.
    // OP_THIS counts as unknown, which sends a member of the current object down the paths that
    // need no known class.
    if (!isOperand(last)) return last->isOperation(OP_THIS) ? 0 : VType(last->resultType);
    return Parser::operandType(last->operand.value);
}

}  // namespace

// Finds the type by falling back in steps: a variable's known type, then '%' itself for a '%'
// variable, then the type of the value a '&' variable holds at this moment of compiling, or 0 when
// it holds none. A class constant yields the code of the class it names, not 'x', so members after
// a class name are looked up in that class.
VType Parser::operandType(Value* v) {
    if (!v) return 0;
    if (isVariable(v)) {
        VariableValue* var = static_cast<VariableValue*>(v);
        if (var->knownVType) return var->knownVType;
        if (v->type == '%') return '%';
        Value* held = static_cast<GlobalVariableValue*>(v)->value;
        return held ? held->type : 0;
    }
    if (v->type == 'x') return static_cast<ClassValue*>(v)->code;
    return v->type;
}

namespace {

// The type code is the index into the session's class table, so it is checked against both bounds
// first. Zero, the unknown type, gives null, and classMember accepts that null.
ClassValue* classOf(Parser* p, VType t) {
    if (t <= 0 || t >= MAX_CLASSES || !p->shell || !p->shell->classes) return nullptr;
    return p->shell->classes[t];
}

// A method or member of a class by name, not counted; null when none.
Value* classMember(ClassValue* c, char const* name) {
    // The general method table has priority; a user class is asked for its class methods when that
    // table has no such name.
    if (!c) return nullptr;
    if (Value* m = c->getMethod(name)) return m;
    if (auto* u = dynamic_cast<UserClassValue*>(c)) return u->getClassMethod(name);
    return nullptr;
}

// Whether a method of arrays changes the array it runs on (Insert).
bool changesObject(Parser* p, KivString const& name) {
    // The name is looked up in the class of type 'N' whatever the object's own type is, so a
    // method of the same name on an object of unknown type is treated as changing it too.
    auto* m = dynamic_cast<BuildFunctionValue*>(classMember(classOf(p, 'N'), name.c_str()));
    return m && m->changesObject;
}

bool isClassConstant(KivInstr const* i) {
    return isOperand(i) && i->operand.value && i->operand.value->type == 'x';
}

}  // namespace

// Reads the next lexeme; false with error 1 when it cannot be read.
static bool advance(Parser* p) {
    if (p->getLexem()) return true;
    p->setError(ERR_SYNTAX);
    return false;
}

// A variable indexed is pushed itself: the index operation takes its
// value, and its messages name it.
static void pushIndexedVariable(Parser* p) {
    // Looks at the last instruction alone, so it must run before anything else is emitted for the
    // index or the member name.
    KivInstr* base = p->emitting ? p->getInstr(0) : nullptr;
    if (isOperand(base) && base->kind == BC_VALUE && isVariable(base->operand.value))
        base->kind = BC_OPERAND;
}

// Compiles a chain of selectors from left to right, each working on the result of the one before:
// in `a.b[2]` the member is emitted first and the index is applied to it. The first lexeme that is
// no selector ends the chain and stays current for the caller.
bool Parser::indmbrI(int flags) {
    for (;;) {
        if (isOp(lexem, OT_ARROW)) {
            // `p->m` compiles as a dereference followed by an ordinary member; memberI itself
            // reads past the arrow or the dot.
            addInstr(BC_OPERATION, OP_DEREF, 0, 0);
            if (!memberI(0)) return false;
        } else if (isDelim(lexem, '.')) {
            if (!memberI(0)) return false;
        } else if (isDelim(lexem, '[')) {
            pushIndexedVariable(this);
            // The flag is saved because indexes nest: in `a[b[$]]` the '$' belongs to b, and
            // restoring the flag afterwards keeps a from being duplicated as well.
            bool savedUsed = indexSizeUsed;
            indexSizeUsed = false;
            // Holds a place before the index code. Whether '$' is used is known only after the
            // items are compiled, and by then the duplicate could not be inserted ahead of them;
            // turning this instruction into OP_DUPINDEXED moves no other.
            KivInstr* hold = addInstr(OP_NOP, KIV_NOTARGET);
            int count = 0;
            bool ok = indexI(0, count);
            if (ok) {
                if (indexSizeUsed) {
                    // The index refers to the indexed value through '$'.
                    addInstr(OP_POPINDEXED, KIV_NOTARGET);
                    if (hold) hold->opcode = OP_DUPINDEXED;
                }
                // One item takes the plain index operation, which carries the caller's flags;
                // several items go to OP_INDEXN, above the marker that indexI puts under them.
                if (count == 1) addInstr(BC_OPERATION, OP_INDEX, flags, 0);
                else addInstr(OP_INDEXN, KIV_NOTARGET);
            }
            indexSizeUsed = savedUsed;
            if (!ok) return false;
        } else {
            return true;
        }
    }
}

// One index item that is a range: the lower bound is compiled, the
// current lexeme is ':'.
static bool rangeTail(Parser* p) {
    // Steps past the ':'. With no upper bound, `[3:]` pushes 3 and then RANGE_END before OP_RANGE;
    // the ']' or ',' stays current for indexItems to handle.
    if (!advance(p)) return false;
    Lexem* l = p->lexem;
    if (isDelim(l, ']') || isDelim(l, ',')) {
        p->addInstr(BC_OPERAND, new IntValue(RANGE_END), false, 0);
    } else {
        int empty = 0;
        if (!p->expression(empty, 1, 0, nullptr)) return false;
        if (empty) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("invalid index expression in '[ .. ]'\n");
            return false;
        }
    }
    p->addInstr(OP_RANGE, KIV_NOTARGET);
    return true;
}

// Compiles the items up to and including the ']' and counts them. An omitted item becomes the
// range from 1 to the end: `[]` gives one item, `[1,]` two, `[,]` two, and `[1,,2]` three with the
// middle one whole.
static bool indexItems(Parser* p, int& count) {
    bool afterComma = false;
    for (;;) {
        Lexem* l = p->lexem;
        // Tells the code compiling an item its zero-based position: in `[x, y]` it is 0 for x and
        // 1 for y.
        p->indexArg = count;
        if (l->type == LEX_NONE) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("']' expected");
            return false;
        }
        if (isDelim(l, ']')) {
            // A ']' right after a comma still owes an item, as does an empty pair of brackets;
            // after a finished item it just closes the list.
            if (count == 0 || afterComma) {
                p->addInstr(BC_OPERAND, new RangeValue(1, RANGE_END), false, 0);
                ++count;
            }
            return advance(p);
        }
        if (isDelim(l, ',')) {  // an empty item: the whole range
            p->addInstr(BC_OPERAND, new RangeValue(1, RANGE_END), false, 0);
            ++count;
            afterComma = true;
            if (!advance(p)) return false;
            continue;
        }
        afterComma = false;
        if (isDelim(l, ':')) {
            // A missing lower bound is 1, so `[:5]` pushes 1 and 5, and `[:]` covers the same span
            // as an empty item.
            p->addInstr(BC_OPERAND, new IntValue(1), false, 0);
            if (!rangeTail(p)) return false;
        } else {
            int empty = 0;
            if (!p->expression(empty, 1, 0, nullptr)) return false;
            if (empty) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("invalid index expression in '[ .. ]'\n");
                return false;
            }
            // The expression stops at the ':' and leaves its value as the lower bound already
            // pushed, so rangeTail has just the upper one to add.
            if (isDelim(p->lexem, ':') && !rangeTail(p)) return false;
        }
        ++count;
        l = p->lexem;
        if (isDelim(l, ',')) {
            afterComma = true;
            if (!advance(p)) return false;
        } else if (l->type == LEX_DELIM && !isDelim(l, ']')) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("invalid index expression in '[ .. ]'\n");
            return false;
        }
        // Anything else starts the next item: commas are optional.
    }
}

// Sets up the parser state for one bracket pair and puts it back whether or not the items
// compiled, so a nested index or an error leaves the outer settings as they were. Without a '[' it
// succeeds with a count of 0.
bool Parser::indexI(int, int& count) {
    count = 0;
    if (!isDelim(lexem, '[')) return true;
    if (!advance(this)) return false;
    bool savedIn = inIndex, savedRef = referenceMode;
    int savedArg = indexArg;
    inIndex = true;
    indexArg = 0;
    referenceMode = false;
    // Taken before the placeholder, so the recorded start covers the whole index code. It is
    // stored after the items are compiled, since a nested index stores its own start on the way:
    // for `a[b[1]]` the outer one remains.
    int start = code ? code->count : -1;
    KivInstr* hold = addInstr(OP_NOP, KIV_NOTARGET);
    ++bracketDepth;
    bool ok = indexItems(this, count);
    --bracketDepth;
    lastIndexStart = start;
    inIndex = savedIn;
    indexArg = savedArg;
    referenceMode = savedRef;
    // With several items the placeholder becomes the push of a marker that lies beneath them on
    // the stack. For a single item it stays a no-operation, as OP_INDEX takes one index.
    if (ok && count > 1 && hold) {
        hold->kind = BC_OPERAND;
        hold->operand.value = nullptr;
        set_new_operand(hold, termMarker());
        hold->resultType = 'w';
    }
    return ok;
}

// What a member name changes in the object's last instruction: the
// selection bounds and the change handlers apply to the variable itself.
static void memberOfVariable(Parser* p, KivString const& name) {
    // Must see the object's push as the last instruction, so memberI calls this before it emits
    // anything for the member.
    KivInstr* last = p->emitting ? p->getInstr(0) : nullptr;
    if (!isOperand(last) || !last->operand.value) return;
    Value* v = last->operand.value;
    if (name == "from" || name == "to") {
        bool selection = v->type == 'y' ||
                         (isVariable(v) && static_cast<VariableValue*>(v)->knownVType == 'y');
        if (selection) last->kind = BC_OPERAND;
    } else if (name == "onChange" || name == "onItemChange") {
        last->kind = BC_OPERAND;
    }
}

static bool memberExpected(Parser* p) {
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("'.member' field expected\n");
    return false;
}

// Tries the forms of a member in order: `.$var`, a computed key, a field of a named class, a
// method call, `current`, a member of a known script class, and last a lookup by name at run time.
// An earlier match hides the later ones.
bool Parser::memberI(int) {
    if (!advance(this)) return false;
    if (lexem->type == LEX_NONE) return memberExpected(this);
    if (isDelim(lexem, '$')) {
        if (!advance(this)) return false;
        int start = scanner->position();
        Lexem first = *lexem;
        // F2 can succeed without reading anything; an unmoved scanner with a lexeme of the same
        // type shows that no operand was there.
        if (!F2(1, nullptr, 0, 0) || (scanner->position() == start && lexem->type == first.type)) {
            setError(ERR_SYNTAX);
            kiv_wrer("wrong 'var' in '$var' substitution\n");
            return false;
        }
        addInstr(OP_DOLLARMEMBER, KIV_NOTARGET);
        addInstr(BC_OPERATION, OP_INDEX, 0, 0);
        return true;
    }
    KivString name = lexem->asString();
    memberOfVariable(this, name);
    if (!name.length()) {  // .(expression): member by a computed key
        int start = scanner->position();
        Lexem first = *lexem;
        if (!F2(1, nullptr, 0, 0)) return false;
        if (scanner->position() == start && lexem->type == first.type) return memberExpected(this);
        addInstr(BC_OPERATION, OP_INDEX, 1, 0);
        return true;
    }
    // This and the object are taken before the next lexeme is read, because lexem then describes
    // what follows the name.
    bool className = lexem->type == LEX_CLASS;
    KivInstr* object = emitting ? getInstr(0) : nullptr;
    Value* objectValue = emitting ? (isOperand(object) ? object->operand.value : nullptr) : dryOperand;
    bool classConstant = emitting ? isClassConstant(object) : dryOperand && dryOperand->type == 'x';
    if (!advance(this)) return false;
    VType staticT = staticType(this);
    auto* named = classConstant ? dynamic_cast<UserClassValue*>(objectValue) : nullptr;
    if (named) {
        // A '(' after the name means a call, so a class field of the same name does not intercept
        // it.
        if (named->classFields->store->ValueAt(name.c_str()) && !isDelim(lexem, '('))
            return staticClassMemberI(named, name, false);
    }
    ClassValue* cls = classOf(this, staticT);
    Value* voidValue = shell ? interpreterVoid(shell->interpreter) : nullptr;
    Value* method = classMember(cls, name.c_str());
    if (!method) method = voidValue;
    if (isDelim(lexem, '(')) {
        // A method name that was read as a class name gets a capital first letter: for `list`, 'l'
        // is 108, and 108 - 97 + 65 = 76 is 'L', giving `List`.
        if (className && name[0] >= 'a' && name[0] <= 'z') {
            std::string upper(name.c_str(), size_t(name.length()));
            upper[0] = char(upper[0] - 'a' + 'A');
            name = KivString(upper.c_str());
        }
        // The array a method changes is read as an assignment's target is.
        if (emitting && changesObject(this, name) && !changedAsElement(primaryStart)) return false;
        if (!changesObject(this, name)) noteItemGiven(primaryStart);
        return methodCall(method, name, objectValue, false, true, true);
    }
    if (classConstant && name == "current") {
        addInstr(OP_CURRENT, KIV_NOTARGET);
        return true;
    }
    auto* script = classConstant ? nullptr : dynamic_cast<UserClassValue*>(cls);
    // The class is known at compile time and has members, so the access is resolved by
    // classMemberI; other objects get the name pushed as a string key.
    if (script && script->members) return classMemberI(script, name, false);
    pushIndexedVariable(this);
    addInstr(BC_OPERAND, newStringValue(name), false, 0);
    addInstr(BC_OPERATION, OP_INDEX, 1, 0);
    return true;
}

// Whether a method value carries the class-method mark.
static bool isClassMethod(Value* m) {
    // The isKivObject test must come first, as the cast is valid just for registry objects.
    return m && m->isKivObject() && static_cast<KivObjectValue*>(m)->classMethod;
}

// Chooses between two ways to reach the method. By name, the object is duplicated and OP_METHOD
// finds the method when the code runs. A class method, or a parent's method called inside a
// derived class, is pushed directly, after the object is dropped if the caller asks. Either way
// the arguments follow, then the leave instruction that matches the duplicate, if one was made.
bool Parser::methodCall(Value* method, KivString const& name, Value* object, bool,
                        bool dropObject, bool throughObject) {
    if (method && (method->flags & VF_PRIVATE_METHOD)) {
        setError(ERR_SYNTAX);
        kiv_wrer("method '%s' is private\n", name.c_str());
        return false;
    }
    bool classMethod = isClassMethod(method);
    // A parent's method called through the parent class inside a class.
    auto* objectClass = object && object->type == 'x' ? dynamic_cast<UserClassValue*>(object) : nullptr;
    bool parentCall = objectClass && curClass && objectClass->isParentOf(curClass);
    bool byName = !classMethod && !parentCall;
    bool ownThroughObject = classMethod && throughObject;
    // Kept from before the arguments, so that a missing ')' is reported with the line where the
    // list began, even if the arguments span several.
    int line = scanner->getLine();
    if (byName) {
        addInstr(OP_DUPINDEXED, KIV_NOTARGET);
        addInstr(BC_OPERAND, newStringValue(name), false, 0);
        addInstr(OP_METHOD, KIV_NOTARGET);
    } else {
        if (ownThroughObject) addInstr(OP_DUPINDEXED, KIV_NOTARGET);
        if (dropObject) addInstr(OP_POP, KIV_NOTARGET);
        addInstr(BC_OPERAND, method, false, 0);
    }
    if (!advance(this)) return false;
    // Bounds the search below to code made for the arguments and the call, so a call compiled
    // earlier is not marked.
    int start = code->count;
    if (!argsI(method, Lexem(LEX_DELIM, ')'), false, true, true, byName, false, ownThroughObject))
        return false;
    if (!isDelim(lexem, ')')) return RBracketMissingError(line), false;
    // Searching backwards finds this method's own call first: in `a.f(g(1))` the call of g stands
    // earlier in the code. The cleanup target is the instruction after the call, so the leave
    // instruction emitted below is reached after an error too.
    if (emitting) {
        // Errors inside the call still restore the current object.
        for (int i = code->count - 1; i >= start; --i) {
            KivInstr* call = code->at(i);
            if (call->isOperation(OP_CALL)) {
                call->flags |= IF_HANDLER;
                code->setTarget(i, TARGET_CLEANUP, i + 1);
                break;
            }
        }
    }
    // Reading past the ')' comes before the leave instructions, which must directly follow the
    // call code that the cleanup target points behind.
    if (!advance(this)) return false;
    if (byName) addInstr(OP_LEAVE, KIV_NOTARGET);
    else if (ownThroughObject) addInstr(OP_LEAVECLASS, KIV_NOTARGET);
    addInstr(OP_ENDCLEANUP, KIV_NOTARGET);
    return true;
}

// Finds the method by name in the current class at run time; the `method` value is passed on to
// argsI alone. Without arguments it stops once the method is on the stack and leaves the current
// lexeme untouched, otherwise it reads through the closing ')'.
bool Parser::staticClassMethodI(UserClassValue*, KivString const& name, bool, bool withArgs,
                                Value* method) {
    addInstr(OP_THISCLASS, KIV_NOTARGET);
    addInstr(BC_OPERAND, newStringValue(name), false, 0);
    addInstr(OP_CLASSMETHOD, KIV_NOTARGET);
    if (!withArgs) return true;
    int line = scanner->getLine();
    if (!advance(this)) return false;
    if (!argsI(method, Lexem(LEX_DELIM, ')'), false, true, true, false, false, false))
        return false;
    if (!isDelim(lexem, ')')) return RBracketMissingError(line), false;
    return advance(this);
}
