// Class definitions and the access to members of script classes. A class
// object is made and entered into the current folder while its statement
// is compiled; its body compiles into the class's initialisation code,
// which runs for every new instance, with methods in line behind their
// own skip jumps.
#include <cstring>

#include "arrays/collectionvalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/userclassvalues.h"
#include "frontend/compilesession.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/variablevalues.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
// An assignment sign that carries a compound operator has that operator in second, so testing for
// OT_ASSIGN here accepts a plain '=' and rejects the compound forms.
bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }
bool isRword(Lexem const* l, int id) { return l->type == LEX_RWORD && l->number == id; }

// Null for any other lexeme and also for a class word whose class is not a UserClassValue, so
// callers can use one null test to refuse native classes as parents.
UserClassValue* scriptClass(Lexem const* l) {
    if (l->type != LEX_CLASS || !l->value) return nullptr;
    return dynamic_cast<UserClassValue*>(l->value);
}

// The result is 0 when the lexeme is not a class word; classBody uses the same 0 for a field
// without a declared type.
VType classCodeOf(Lexem const* l) {
    return l->type == LEX_CLASS && l->value ? static_cast<ClassValue*>(l->value)->code : 0;
}

// Whether a lexeme ends a body whose terminator is `end`: delimiters by
// their character, the other kinds up to the end of the line by kind.
bool isTerminator(Lexem const* l, Lexem const& end) {
    if (l->type != end.type) return false;
    if (l->type == LEX_DELIM) return l->ch == end.ch;
    return l->type <= LEX_EOL || l->type == LEX_NONE;
}

// The result is false in every case, so a caller can report and fail in one return statement.
bool syntaxError(Parser* p, char const* format, char const* a = nullptr, char const* b = nullptr) {
    p->setError(ERR_SYNTAX);
    p->kiv_wrer(format, a, b);
    return false;
}

// Moves to the next lexeme. The error code is set here, so a caller only has to pass the failure
// on.
bool advance(Parser* p) {
    if (p->getLexem()) return true;
    p->setError(ERR_SYNTAX);
    return false;
}

// A lexeme read with class plural names turned into class words.
bool advancePlural(Parser* p) {
    // The switch covers exactly one lexeme and is put back before the result is looked at, so a
    // failed read can not leave plural names active for the rest of the text.
    p->scanner->pluralClasses = true;
    bool ok = p->getLexem() != nullptr;
    p->scanner->pluralClasses = false;
    if (!ok) p->setError(ERR_SYNTAX);
    return ok;
}

bool infoOn(CompileSession* shell) {
    // A missing shell, list, object or value counts as off; the option is on only for a value of
    // type 'l' whose text is neither "no" nor "0".
    if (!shell || !shell->rootList) return false;
    KivObjectValue* o = shell->rootList->existObject("shell.info", true);
    Value* v = o ? o->getValue(nullptr) : nullptr;
    return v && v->type == 'l' && v->asString(nullptr, nullptr) != "no" &&
           v->asString(nullptr, nullptr) != "0";
}

Value* classFieldOf(UserClassValue* c, char const* name) {
    return c && c->classFields ? static_cast<Value*>(c->classFields->store->ValueAt(name)) : nullptr;
}

// A new class without parent, or refused (null) when the class table is full.
UserClassValue* newClass(Parser* p, KivString const& name, UserClassValue* parent) {
    // The caller gets the class with one reference counted for it and has to release it. A
    // negative code is the sign that no place was found in the table; the object is then given up
    // here.
    ClassValue** table = p->shell ? p->shell->classes : nullptr;
    UserClassValue* c = parent ? parent->make_new_subclass(name.c_str(), table)
                               : new UserClassValue(name, nullptr, table, 0, VF_DEFAULT);
    c->incRef();
    c->native = false;
    if (c->code < 0) {
        c->release();
        p->setError(ERR_SYNTAX);
        return nullptr;
    }
    return c;
}

// The class enters the current folder once.
void enterClass(Parser* p, UserClassValue* c) {
    // The identity test makes repeated calls harmless, which classI relies on: it may enter the
    // same class through adopt and again before the body. A different object under the name is
    // removed first, so the folder does not hold both.
    if (!p->objects) return;
    KivObjectValue* o = p->objects->atObj(c->name.c_str(), false);
    if (o == c) return;
    if (o) p->objects->removeFromList(c->name.c_str());
    p->objects->Insert(c);
}

// The variable of the current folder that holds a function declared in
// advance under the name (a call compiled before the definition), or null.
GlobalVariableValue* prototypeHolder(KivObjects* objects, char const* name) {
    // Only a '&' variable whose value is a script function still without a body qualifies. A
    // function already defined gives null, and classI then treats the name like any other name in
    // use.
    KivObjectValue* o = objects ? objects->atObj(name, false) : nullptr;
    if (!o || o->type != '&') return nullptr;
    auto* holder = static_cast<GlobalVariableValue*>(o);
    auto* fn = dynamic_cast<UserFunctionValue*>(holder->value);
    return fn && fn->bodyStart == NO_BODY ? holder : nullptr;
}

}  // namespace

// ------------------------------------------------------ the statement

bool Parser::classI() {
    // Compiles the header, then either stops at a ';' or compiles the body behind a skip jump.
    // Every exit has to lower openStatements again and give up the references in cls and holder,
    // which is why the returns go through fail, forward or the end of the method.
    ++openStatements;
    int jumpIndex = code->count;
    // The class body stands in line with the surrounding code, so normal flow must jump over it.
    // The target is not known yet and is filled in after the body.
    KivInstr* skip = addInstr(OP_JUMP, KIV_NOTARGET);
    int textStart = scanner->position();
    UserClassValue* cls = nullptr;  // counted from here on
    // The variable through which code compiled before calls the class.
    GlobalVariableValue* holder = nullptr;  // counted
    auto fail = [&]() {
        releaseValue(cls);
        releaseValue(holder);
        --openStatements;
        return false;
    };
    // A declaration without a body leaves nothing to jump over, so the jump is turned into an
    // empty instruction. The test that it still stands at jumpIndex avoids changing an instruction
    // that is no longer there.
    auto forward = [&]() {
        if (skip && emitting && code->at(jumpIndex) == skip) skip->opcode = OP_NOP;
        releaseValue(cls);
        releaseValue(holder);
        --openStatements;
        return true;
    };
    // The class takes the place of the function declared in advance.
    auto adopt = [&]() {
        // Code compiled earlier refers to the variable and not to the name, so setting the class
        // as the variable's value makes those calls reach the class, while the folder keeps the
        // class itself under the name.
        if (!holder) return;
        enterClass(this, cls);
        holder->setValue(cls, nullptr);
        releaseValue(holder);
        holder = nullptr;
    };
    if (!advance(this)) return fail();

    KivString name;
    UserClassValue* declared = nullptr;  // a class waiting for its body
    // A known script class arrives as a class word, not as a name. If it still waits for its body,
    // the same object is completed; otherwise its name is reused for a new class, and enterClass
    // puts that in place of an old one in the current folder.
    if (UserClassValue* c = scriptClass(lexem)) {
        name = c->name;
        if (c->initStart == CLASS_DECLARED) declared = c;
    } else if (lexem->type == LEX_NAME) {
        name = lexem->name;
        holder = prototypeHolder(objects, name.c_str());
        if (holder) {
            // Counted before the removal, because the folder may hold the last reference and adopt
            // still needs the variable.
            holder->incRef();
            objects->removeFromList(name.c_str());
        } else if (objects && !objects->checkObject(name.c_str())) {
            setError(ERR_NAME_TAKEN);
            kiv_wrer("name '%s' is busy: use different class name\n", name.c_str());
            return fail();
        }
    } else if (lexem->type == LEX_NONE || lexem->type == LEX_EOL) {
        setError(ERR_NO_CLASS_NAME);
        kiv_wrer("no class name specified\n");
        return fail();
    } else {
        syntaxError(this, "bad class name '%s'\n", lexem->AsString().c_str());
        return fail();
    }
    if (!advance(this)) return fail();

    if (isDelim(lexem, ';')) {  // a forward declaration
        if (!advance(this)) return fail();
        // Declaring a waiting class once more changes nothing: the existing object stays, and only
        // the jump is cancelled.
        if (!declared) {
            cls = newClass(this, name, nullptr);
            if (!cls) return fail();
            enterClass(this, cls);
            adopt();
        }
        return forward();
    }

    // The first parent is read before the class is made because newClass builds the object through
    // it. Further parents can only be added to an existing class, so they wait for the loop below.
    UserClassValue* parent = nullptr;
    bool moreParents = false;
    if (isDelim(lexem, '(')) {
        if (!advancePlural(this)) return fail();
        parent = scriptClass(lexem);
        if (!parent) {
            syntaxError(this, "incorrect parent class '%s'\n", lexem->AsString().c_str());
            return fail();
        }
        if (!advance(this)) return fail();
        // The comma stays the current lexeme; the loop over further parents begins by stepping
        // past it.
        if (isDelim(lexem, ',')) {
            moreParents = true;
        } else if (isDelim(lexem, ')')) {
            if (!advance(this)) return fail();
        } else {
            syntaxError(this, "')' expected\n");
            return fail();
        }
    }

    if (declared) {
        // The declared object already exists as a plain class, so a parent that has to make its
        // subclasses itself comes too late. Other parents can still be set on the existing object.
        if (parent && parent != declared->parent && parent->require_make_new_subclass()) {
            syntaxError(this, "class '%s' was already declared without parent\n", name.c_str());
            return fail();
        }
        if (parent) declared->setParent(parent);
        cls = declared;
        // A new class comes with a reference for this method, a declared one does not; counting it
        // here lets both be released in the same way at the end.
        cls->incRef();
    } else {
        cls = newClass(this, name, parent);
        if (!cls) return fail();
        adopt();
    }

    if (isDelim(lexem, ';')) {
        enterClass(this, cls);
        if (!advance(this)) return fail();
        return forward();
    }

    // Class definitions can nest, so the outer class is kept and put back on success and on
    // failure. While curClass is set, bare names in the body are looked up among the members of
    // this class.
    UserClassValue* savedClass = curClass;
    curClass = cls;
    cls->plural = false;
    auto failBody = [&]() {
        curClass = savedClass;
        return fail();
    };
    while (moreParents) {
        if (!advancePlural(this)) return failBody();
        UserClassValue* more = scriptClass(lexem);
        if (!more) {
            syntaxError(this, "incorrect parent class '%s'\n", lexem->AsString().c_str());
            return failBody();
        }
        cls->addParent(more);
        if (!advance(this)) return failBody();
        if (isDelim(lexem, ')')) {
            if (!advance(this)) return failBody();
            moreParents = false;
        } else if (!isDelim(lexem, ',')) {
            syntaxError(this, "unexprected token '%s'\n", lexem->AsString().c_str());
            return failBody();
        }
    }

    // Entered before the body is compiled, so that the body can already refer to its own class by
    // name.
    enterClass(this, cls);
    // From here the class no longer counts as merely declared, so an unknown member is reported by
    // classMemberI instead of being left to a lookup by name at run time.
    cls->initStart = code->count;
    // initStart and initEnd are positions in this code, not a copy of it, so the code must stay in
    // place after the statement has run.
    keepsCode = true;
    Lexem end(LEX_RWORD, RWD_ENDCLASS, -1);
    if (!classBody(cls, end)) return failBody();
    // Done only after the whole body, when the fields and methods written after a property have
    // been entered too.
    cls->correct_properties();
    // Ends the initialisation code. With the jump at 10 and nine body instructions at 11 to 19,
    // the return stands at 20; initStart is 11, while initEnd and the jump target are both 21, the
    // first position after the class.
    addInstr(OP_RETURN, KIV_NOTARGET);
    cls->initEnd = code->count;
    cls->source = scannedText(textStart, classEndPos);
    if (skip) skip->arg = code->count;
    curClass = savedClass;
    if (reportLoads && infoOn(shell)) wrin("class '%s' is loaded\n", name.c_str());
    releaseValue(cls);
    --openStatements;
    return true;
}

// ------------------------------------------------------------ the body

bool Parser::classBody(UserClassValue* cls, Lexem const& end) {
    // Reads members one at a time. The words static and private, a type and a size collect in
    // these variables until a member uses them, then reset clears them. For "private integer(2) n"
    // the flag, the type code and the size 2 are all set when n is reached, and the next member
    // starts with none of them.
    bool isStatic = false, isPrivate = false;
    VType declaredType = 0;
    int32_t size = 0;
    auto reset = [&]() {
        isStatic = isPrivate = false;
        declaredType = 0;
        size = 0;
    };
    for (;;) {
        Lexem* l = lexem;
        if (isRword(l, RWD_STATIC) || isRword(l, RWD_PRIVATE)) {
            (isRword(l, RWD_STATIC) ? isStatic : isPrivate) = true;
            if (!advance(this)) return false;
            continue;
        }
        if (l->type == LEX_CLASS) {
            VType c = classCodeOf(l);
            if (c == 'f') {
                if (!function(isStatic, isPrivate)) {
                    // A weak error costs only the one method: its modifiers are dropped and the
                    // loop goes on from the lexeme where function stopped.
                    if (isWeakError(errorCode)) {
                        reset();
                        continue;
                    }
                    if (sigQuit) return false;  // interrupted: no fault of the text
                    return syntaxError(this, "function or property expected\n");
                }
                reset();
                continue;
            }
            if (c == 'G') {
                if (!alias()) return false;
                reset();
                continue;
            }
            declaredType = c;
            if (!advance(this)) return false;
            if (isDelim(lexem, '(')) {
                if (!advance(this)) return false;
                // The value's type is tested before the cast below, which is valid only for an
                // integer constant.
                if (lexem->type != LEX_CONST || !lexem->value || lexem->value->type != 'i')
                    return syntaxError(this, "size expected in type declaration. E.g: integer(2)\n");
                size = static_cast<IntValue*>(lexem->value)->value;
                if (!advance(this)) return false;
                if (!isDelim(lexem, ')'))
                    return syntaxError(this, "')' expected in type declaration. E.g: integer(2)\n");
                if (!advance(this)) return false;
            }
            continue;
        }
        if (isRword(l, RWD_PROPERTY)) {
            if (!propertyI(cls)) return false;
            reset();
            continue;
        }
        if (l->type == LEX_NAME) {
            KivString name(l->name);
            // A static field gets its value now and adds no code, hence the need for a constant
            // expression. An instance field gets a place in the class and a piece of
            // initialisation code that runs for each new instance.
            if (isStatic) {
                if (classFieldOf(cls, name.c_str()))
                    return syntaxError(this, "field name '%s' is busy\n", name.c_str());
                if (!advance(this)) return false;
                Value* value = nullptr;  // with one reference, given up below
                if (isOp(lexem, OT_ASSIGN)) {
                    if (!advance(this)) return false;
                    value = constant_expression();
                    if (!value)
                        return syntaxError(this,
                                           "constant expression expected in initialisation of static field '%s'\n",
                                           name.c_str());
                } else {
                    // Counted by hand so that both branches leave one reference in value, and the
                    // single release below fits either.
                    value = (new NULLValue(declaredType))->incRef();
                }
                cls->addClassField(value, name.c_str());
                value->release();
            } else {
                if (cls->name2index(name.c_str(), -1) > 0)
                    return syntaxError(this, "field name '%s' is busy\n", name.c_str());
                Value* initial = declaredType ? static_cast<Value*>(new NULLValue(declaredType)) : new Value(VF_DEFAULT);
                // The field must be added before its code is emitted, because the code names it by
                // the number that name2index gives only afterwards.
                cls->addField(initial, name.c_str(), size, isPrivate);
                if (!advance(this)) return false;
                // The store takes three things pushed in this order: the instance, the field
                // number and the value. For a first field written "x = 5" these are the new
                // object, 1 and 5.
                addInstr(OP_THIS, KIV_NOTARGET);
                addInstr(BC_OPERAND, new IntValue(cls->name2index(name.c_str(), -1)), false, 0);
                if (isOp(lexem, OT_ASSIGN)) {
                    if (!advance(this)) return false;
                    int empty = 0;
                    if (!expression(empty, 1, 0, nullptr) || empty) return false;
                } else {
                    // A field without an initial value is stored as well, with the interpreter's
                    // void or, without a shell, a fresh empty value, so the three operands are
                    // always complete.
                    Value* none = shell ? interpreterVoid(shell->interpreter) : nullptr;
                    addInstr(BC_OPERAND, none ? none : new Value(VF_DEFAULT), false, 0);
                }
                addInstr(OP_STOREIXDEF, KIV_NOTARGET);
            }
            reset();
            continue;
        }
        if (isDelim(l, '{')) {
            UserClassValue* anonymous = nullptr;
            if (!lambdaClassI(anonymous)) return false;
            reset();
            continue;
        }
        // A separator also clears the modifiers. In "integer a, b" the type belongs to a alone,
        // and b becomes a field without a type.
        if (isDelim(l, ',') || isDelim(l, ';')) {
            if (!advance(this)) return false;
            reset();
            continue;
        }
        // Has to come after the tests for static, private and property, since isTerminator does
        // not compare which reserved word it is given.
        if (isTerminator(l, end)) {
            // Noted before the next lexeme is read; otherwise the source text kept by classI would
            // run on into the following statement.
            classEndPos = scanner->position();
            return advance(this);
        }
        if (l->type == LEX_NONE) {
            // When more text may still follow, the end of input is not a mistake yet: only the
            // error code is set and no message is written.
            if (partialInput) {
                setError(ERR_OPEN_CLASS);
                return false;
            }
            KivString text = end.type == LEX_DELIM ? KivString(&end.ch, 1) : end.AsString();
            return syntaxError(this, "'%s' expected", text.c_str());
        }
        return syntaxError(this, "unexpected token '%s'\n", l->AsString().c_str());
    }
}

// Reads "name [] read r write w", where the brackets and the write part are optional. The words
// read and write are recognised by their text. For "items[] read getItem write setItem" index is
// true and both accessor names are passed on; without a write part the writer's name stays empty.
bool Parser::propertyI(UserClassValue* cls) {
    if (!advance(this)) return false;
    KivString name = lexem->asString();
    if (!name.length()) return syntaxError(this, "property name expected in declaration\n");
    if (!advance(this)) return false;
    bool index = false;
    if (isDelim(lexem, '[')) {
        if (!advance(this)) return false;
        if (!isDelim(lexem, ']')) return syntaxError(this, "wrong property declaration\n");
        if (!advance(this)) return false;
        index = true;
    }
    if (!(lexem->asString() == "read")) return syntaxError(this, "'read' word expexted\n");
    if (!advance(this)) return false;
    KivString readName = lexem->asString();
    if (!advance(this)) return false;
    KivString writeName;
    if (lexem->asString() == "write") {
        if (!advance(this)) return false;
        writeName = lexem->asString();
        if (!advance(this)) return false;
    }
    if (!cls->addProperty(readName.c_str(), writeName.c_str(), name.c_str(), index)) {
        setError(ERR_SYNTAX);
        return false;
    }
    return true;
}

// Compiles a class without a name, closed by '}', with the same layout as a named one: skip jump,
// body, return. No folder can hold it by name, so the session list does.
bool Parser::lambdaClassI(UserClassValue*& cls) {
    ++openStatements;
    KivInstr* skip = addInstr(OP_JUMP, KIV_NOTARGET);
    if (!advance(this)) {
        --openStatements;
        return false;
    }
    cls = newClass(this, KivString(""), nullptr);
    if (!cls) {
        --openStatements;
        return false;
    }
    // Must happen before the release at the end, which gives up the reference that newClass
    // counted for this method.
    if (shell && shell->rootList) shell->rootList->holdForSession(cls);
    UserClassValue* savedClass = curClass;
    curClass = cls;
    cls->plural = false;
    cls->initStart = code->count;
    keepsCode = true;
    bool ok = classBody(cls, Lexem(LEX_DELIM, '}'));
    if (ok) {
        addInstr(OP_RETURN, KIV_NOTARGET);
        cls->initEnd = code->count;
        if (skip) skip->arg = code->count;
    }
    // Reached after a failed body too, so the outer class and the statement count are restored
    // either way.
    --openStatements;
    curClass = savedClass;
    cls->release();  // the session keeps it
    return ok;
}

// ------------------------------------------------- access to members

bool Parser::classMemberI(UserClassValue* cls, KivString const& name, bool pushThis) {
    // Emits the access to one member, checked at compile time where the class is known. With
    // pushThis the current instance is pushed first, as for a bare name inside the class; without
    // it the object must already have been pushed by the caller.
    if (pushThis) addInstr(OP_THIS, KIV_NOTARGET);
    char const* n = name.c_str();
    if (name == "attlist") {
        addInstr(BC_OPERAND, newStringValue(name), false, 0);
        addInstr(BC_OPERATION, OP_INDEX, 0, 0);
        return true;
    }
    // Field numbers start at 1, and anything lower means no field. The lookups run in a fixed
    // order, field, method, class method, class field, and each is tried only if the earlier ones
    // found nothing, so an instance field hides a class field of the same name.
    int field = cls->name2index(n, -1);
    Value* method = field < 1 ? cls->getMethod(n) : nullptr;
    Value* classMethod = field < 1 && !method ? cls->getClassMethod(n) : nullptr;
    Value* classField = field < 1 && !method && !classMethod ? classFieldOf(cls, n) : nullptr;
    // fieldValue counts from 0 while the emitted index counts from 1: field 3 is looked up here as
    // 2 but pushed below as 3.
    Value* found = field >= 1 ? cls->fieldValue(field - 1)
                              : method ? method : classMethod ? classMethod : classField;
    if (!found) {
        // A class still waiting for its body can not be checked for members, so the name itself is
        // pushed and looked up when the code runs.
        if (cls->initStart == CLASS_DECLARED) {
            addInstr(BC_OPERAND, newStringValue(name), false, 0);
            addInstr(BC_OPERATION, OP_INDEX, 1, 0);
            return true;
        }
        return syntaxError(this, "class '%s' has no member '%s'\n", cls->name.c_str(), n);
    }
    // Private members are open only to code that reaches them through its own instance, which is
    // what pushThis stands for here.
    if ((found->flags & VF_PRIVATE_METHOD) && !pushThis)
        return syntaxError(this, "class member '%s.%s' is private\n", cls->name.c_str(), n);
    if (method || classMethod) {
        addInstr(BC_OPERAND, found, false, 0);
        addInstr(OP_BIND, KIV_NOTARGET);
        return true;
    }
    // Only an instance field or a class field gets this far; the first is addressed by number, the
    // second by name.
    if (field >= 1) addInstr(BC_OPERAND, new IntValue(field), false, 0);
    else addInstr(BC_OPERAND, newStringValue(name), false, 0);
    if (found->type != 'E') {
        addInstr(BC_OPERATION, OP_INDEX, 1, found->type == '0' ? 0 : found->type);
        return true;
    }
    // Type 'E' marks a property. A plain read ends here; referenceMode is on while the left side
    // of an assignment is compiled, and then the property must be writable and gets a different
    // instruction.
    if (!referenceMode) {
        addInstr(OP_FIELD, KIV_NOTARGET);
        return true;
    }
    if (!propertyWritable(found))
        return syntaxError(this, "property '%s.%s' is readonly\n", cls->name.c_str(), n);
    addInstr(OP_FIELDCALL, KIV_NOTARGET);
    return true;
}

// Does not check that the field exists, and the class argument is unused: classMemberName has
// already found the field before it calls. With pushClass false the class must already have been
// pushed.
bool Parser::staticClassMemberI(UserClassValue*, KivString const& name, bool pushClass) {
    if (pushClass) addInstr(OP_THISCLASS, KIV_NOTARGET);
    addInstr(BC_OPERAND, newStringValue(name), false, 0);
    addInstr(BC_OPERATION, OP_INDEX, 1, 0);
    return true;
}
