// Encoding the code block as a compiled-code file: the modules, script
// functions, script classes and aliases of the root list, then every
// instruction from index 0. Only what the reader reads back is written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrays/collectionvalues.h"
#include "util/kivbitset.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivexternal.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/modulevalues.h"
#include "objects/userclassvalues.h"
#include "frontend/compilesession.h"
#include "frontend/parser.h"
#include "values/intvalues.h"
#include "values/packets.h"
#include "values/variablevalues.h"

namespace {

const int32_t NONE = 0x7FFFFFFF;

struct Writer {
    std::string out;
    Interpreter* in;
    KivCode* code;
    bool ok = true;
    // Code places of the field numbers that private fields' initialisation
    // stores to.
    std::set<int> privateFields;

    void u8(int v) { out += char(v & 0xFF); }
    void i16(int v) {
        u8(v);
        u8(v >> 8);
    }
    void i32(int32_t v) {
        uint32_t u = uint32_t(v);
        for (int k = 0; k < 4; ++k) u8(int(u >> (8 * k)));
    }
    void text(char const* s, size_t n) {
        i32(int32_t(n));
        out.append(s, n);
    }
    void text(KivString const& s) { text(s.c_str(), size_t(s.length())); }
    void text(std::string const& s) { text(s.data(), s.size()); }
    bool fail(char const* message) {
        if (ok) kiv_wrer("%s", message);
        ok = false;
        return false;
    }

    void local(LocalVariableValue* v, KivString const& name) {
        text(name);
        i16(v ? v->slot : 0);
        i16(v ? v->depth : -1);
        i16(v ? v->declaredVType : 0);
        i32(int32_t(v ? v->flags : VF_DEFAULT));
    }

    void function(UserFunctionValue* f) {
        bool external = f->isExternal() != 0;
        u8(external ? 1 : 0);
        i32(f->bodyStart == NO_BODY ? NONE : f->bodyStart);
        uint32_t end = uint32_t(f->bodyEnd == NO_BODY ? NONE : f->bodyEnd);
        if (f->flags & VF_PRIVATE_METHOD) end |= CODE_END_PRIVATE;
        i32(int32_t(end));
        text(f->name);
        i16(int(f->locals.size()));
        for (auto& l : f->locals) local(l.variable, l.name);
        i16(int(f->params.size()));
        for (auto& p : f->params) {
            i16(p.flags);
            i16(p.type);
            local(p.variable, p.name);
        }
        std::vector<UserFunctionValue*> named;
        for (UserFunctionValue* c : f->children)
            if (c && c->name.length()) named.push_back(c);
        i16(int(named.size()));
        for (UserFunctionValue* c : named) function(c);
        if (external) {
            auto* e = static_cast<ExternalFunctionValue*>(f);
            i16(e->callType);
            i16(e->resultType);
            text(e->library);
            text(e->symbol);
        }
    }

    static bool isScriptFunction(Value* v) { return v && v->type == 'f' && v->isUser(); }

    // The place of the field number that the class body's initialisation
    // of field k (0-based) stores to: OP_THIS, then the number. -1 when the
    // class's code holds none.
    int fieldInitialisation(UserClassValue* c, int k) {
        int from = std::max(c->initStart, 1), to = std::min(c->initEnd, code->count);
        for (int at = from; at < to; ++at) {
            KivInstr* number = code->at(at);
            KivInstr* self = code->at(at - 1);
            auto* n = number && number->kind < BC_OPERATION
                          ? dynamic_cast<BaseIntValue<int32_t>*>(number->operand.value)
                          : nullptr;
            if (n && n->value == k + 1 && self->isOperation(OP_THIS)) return at;
        }
        return -1;
    }

    // A private field is known by its initialisation in the class body,
    // which the file holds: the field number there carries the mark.
    bool markPrivateFields(UserClassValue* c, std::vector<int> const& fields) {
        for (int k : fields) {
            Value* v = c->fieldValue(k);
            if (!v || !(v->flags & VF_PRIVATE_METHOD) || v->getType(0) == 'E') continue;
            int at = fieldInitialisation(c, k);
            if (at < 0) {
                if (ok)
                    kiv_wrer("can not keep field '%s.%s' private in compiled code\n", c->name.c_str(),
                             c->fieldName(k));
                ok = false;
                return false;
            }
            privateFields.insert(at);
        }
        return true;
    }

    // One class record; a parent not written yet goes first, inside it.
    void userClass(UserClassValue* c, std::vector<bool>& written) {
        UserClassValue* p = c->parent;
        bool parentFollows = p && !p->native && p->code >= 0 && p->code < MAX_CLASSES && !written[size_t(p->code)];
        i16(parentFollows ? 1 : 0);
        if (parentFollows) userClass(p, written);
        if (c->code >= 0 && c->code < MAX_CLASSES) written[size_t(c->code)] = true;
        i16(c->code);
        i32(c->initStart);
        i32(c->initEnd);
        text(c->name);
        text(p ? p->name : KivString(""));

        std::vector<UserFunctionValue*> methods;
        auto* list = static_cast<CollectionValue*>(c->methods);
        for (int k = 0; list && k < list->store->count; ++k) {
            Value* m = list->store->getAt(k);
            if (isScriptFunction(m) && c->is_self_method(m)) methods.push_back(static_cast<UserFunctionValue*>(m));
        }
        i16(int(methods.size()));
        for (UserFunctionValue* m : methods) function(m);

        std::vector<int> fields;
        for (int k = 0; k < c->fieldCount(); ++k)
            if (c->is_self_field(c->fieldName(k), c->fieldValue(k))) fields.push_back(k);
        i16(int(fields.size()));
        for (int k : fields) {
            Value* v = c->fieldValue(k);
            VType t = v ? v->getType(0) : 0;
            i16(t);
            text(c->fieldName(k), strlen(c->fieldName(k)));
            // A property has no declared size: the word tells an index
            // property (1) from a plain one (0).
            if (t == 'E') i32(isIndexPropertyValue(v) ? 1 : 0);
            else i32(size_t(k) < c->fieldSizes.size() ? c->fieldSizes[size_t(k)] : 0);
            if (t == 'E') {
                auto* property = static_cast<PropertyValue*>(v);
                text(property->onReadName(c));
                text(property->onWriteName(c));
            }
        }
        if (!markPrivateFields(c, fields)) return;
        i16(0);  // native flag: a script class

        std::vector<UserFunctionValue*> classMethods;
        for (int k = 0; c->classMethods && k < c->classMethods->store->count; ++k) {
            Value* m = c->classMethods->store->getAt(k);
            if (isScriptFunction(m)) classMethods.push_back(static_cast<UserFunctionValue*>(m));
        }
        i16(int(classMethods.size()));
        for (UserFunctionValue* m : classMethods) function(m);

        std::vector<int> classFields;
        CollectionValues* store = c->classFields ? c->classFields->store : nullptr;
        for (int k = 0; store && k < store->count; ++k)
            if (c->is_self_class_field(store->KeyAt(k), store->getAt(k))) classFields.push_back(k);
        i16(int(classFields.size()));
        for (int k : classFields) {
            Value* v = store->getAt(k);
            VType t = v ? v->getType(0) : 0;
            bool empty = t == 0 || t == '0';
            i16(empty ? '0' : t);
            text(store->KeyAt(k), strlen(store->KeyAt(k)));
            i32(0);
            if (empty) continue;
            char* packet = nullptr;
            int size = packet_from_value(packet, v);
            if (size <= 0) {
                delete[] packet;
                fail("error writing kiv compiled code\n");
                return;
            }
            out.append(packet, size_t(size));
            delete[] packet;
        }
    }

    // The dotted path of a named object from the root folder.
    static std::string path(Value* v) {
        auto* o = dynamic_cast<KivObjectValue*>(v);
        if (!o || !o->name.length()) return std::string();
        std::string p = o->name.c_str();
        for (FolderValue* f = o->folder; f && f->parent; f = f->parent) p = std::string(f->name.c_str()) + "." + p;
        return p;
    }

    // A script function's full name. When the function, or the function or
    // class it is nested in, lives in a folder below the root, the first
    // part is that one's dotted path, which the reader looks up as one: the
    // function of that name in the root is another.
    static KivString fullName(UserFunctionValue* f) {
        KivString full = f->full_name();
        UserFunctionValue* outer = f;
        while (outer->parent) outer = outer->parent;
        KivObjectValue* first = outer->ownerClass ? static_cast<KivObjectValue*>(outer->ownerClass) : outer;
        if (!first->name.length()) return full;
        std::string folders;
        for (FolderValue* d = first->folder; d && d->parent; d = d->parent)
            folders = std::string(d->name.c_str()) + "." + folders;
        return folders.empty() ? full : KivString(folders.c_str()) + full;
    }

    static bool isRootFolder(Value* v) {
        auto* f = v->type == 'F' ? dynamic_cast<FolderValue*>(v) : nullptr;
        return f && !f->parent;
    }

    // The name under which a function knows its local or parameter (an
    // implicit function's parameter has a name of its own).
    static KivString localName(UserFunctionValue* f, LocalVariableValue* v) {
        for (auto& p : f->params)
            if (p.variable == v) return p.name;
        for (auto& l : f->locals)
            if (l.variable == v) return l.name;
        return v->name;
    }

    static bool anonymousOwner(UserFunctionValue* f) {
        for (; f; f = f->parent)
            if (!f->name.length()) return true;
        return false;
    }

    // Whether the reader finds the function by its full name: each
    // enclosing function holds it as a child, and the outermost is a method,
    // in a folder of its own or in the root list.
    bool reachable(UserFunctionValue* f) {
        for (; f->parent; f = f->parent)
            if (f->name.length() && f->parent->getChild(f->name.c_str()) != f) return false;
        if (f->ownerClass || !f->name.length() || (f->folder && f->folder->parent)) return true;
        CompileSession* shell = Current_CompileSession;
        KivObjectValue* o = shell && shell->rootList ? shell->rootList->atObj(f->name.c_str(), false) : nullptr;
        return o && (o == f || o->getValue(in) == f);
    }

    // Whether the owner's full name and the local's name lead the reader
    // back to this very variable. A body a redefinition replaced names
    // locals and nested functions its function no longer has.
    bool namedByOwner(UserFunctionValue* owner, LocalVariableValue* v) {
        if (!reachable(owner)) return false;
        KivString name = localName(owner, v);
        for (UserFunctionValue* f = owner; f; f = f->parent)
            if (Value* found = f->getLocalValue(name.c_str(), in, true)) return found == v;
        return false;
    }

    // `owner`: the function the instruction was compiled in.
    bool operand(KivInstr* instr, Value* v, Value* owner) {
        VType t = v->type;
        i16(t);
        if (t == '#' || t == '&' || t == 'F' || t == 'f' || t == 'x' || t == 'z') {
            auto* fn = (t == 'f' || t == 'z') ? dynamic_cast<UserFunctionValue*>(v) : nullptr;
            if (fn && fn->isUser()) {
                // One the reader can not find by name (a nested function
                // a redefinition let go of) goes as its record.
                bool found = reachable(fn);
                text(found ? fullName(fn) : KivString(""));
                if (!found || !fn->name.length()) function(fn);
                return true;
            }
            // A built-in method of a class goes by the class's name.
            auto* method = t == 'f' ? dynamic_cast<RunableObjectValue*>(v) : nullptr;
            if (method && method->ownerClass && method->ownerClass->name.length()) {
                text(method->full_name());
                return true;
            }
            std::string p = path(v);
            if (p.empty() && !isRootFolder(v)) return fail("error writing kiv compiled code\n");
            text(p);  // the root folder's path is empty
            return true;
        }
        if (t == '%') {
            auto* local = static_cast<LocalVariableValue*>(v);
            if (instr->flags & IF_OUTER) {
                this->local(local, local->name);
                return true;
            }
            auto* function = dynamic_cast<UserFunctionValue*>(owner);
            if (!function) return fail("Internal error: error writing kiv code\n");
            KivString name = fullName(function);
            name += "&";
            name += localName(function, local);
            text(name);
            return true;
        }
        char* packet = nullptr;
        int size = packet_from_value(packet, v);
        if (size <= 0) {
            delete[] packet;
            return fail("error writing kiv compiled code\n");
        }
        out.append(packet, size_t(size));
        delete[] packet;
        return true;
    }

    // `source`: the place's source in the written list of source names, or
    // -1 when the file carries no positions.
    // Whether a global variable's class as compiled code knows it is the
    // class that the operand of `next` names (an assignment of a new
    // instance: the variable, the class, the call).
    static bool knowsClassOf(VariableValue* v, KivInstr* next) {
        if (!v->knownVType || !next || next->kind >= BC_OPERATION) return false;
        Value* c = next->operand.value;
        return c && c->type == 'x' && static_cast<ClassValue*>(c)->code == v->knownVType;
    }

    // `next`: the instruction after this one; `marks`: mask bits it carries.
    bool instruction(KivInstr* instr, KivInstr* next, KivTargets const& targets, Value* owner, int source, int line,
                     int marks) {
        uint16_t flags = uint16_t(instr->flags & ~0x0008);
        Value* v = instr->kind < BC_OPERATION ? instr->operand.value : nullptr;
        // A variable of an enclosing function (a frame further out) and a
        // local reached through an anonymous function go as their records.
        if (v && v->type == '%' && !(flags & IF_OUTER)) {
            auto* function = dynamic_cast<UserFunctionValue*>(owner);
            auto* local = static_cast<LocalVariableValue*>(v);
            if (local->depth >= 0 ||
                (function && (anonymousOwner(function) || !namedByOwner(function, local))))
                flags |= IF_OUTER;
        }
        if (instr->kind > BC_OPERATION || (instr->kind < BC_OPERATION && !v))
            return fail("error writing kiv compiled code\n");
        u8(instr->kind);
        if (source < 0) {
            i16(flags);
        } else {
            i16(flags | 0x0008);
            i16(line <= INT16_MAX ? line : -1);  // a line past 16 bits is unknown
            i16(source);
        }
        if (instr->kind < BC_OPERATION) {
            uint16_t saved = instr->flags;
            instr->flags = flags;
            bool done = operand(instr, v, owner);
            instr->flags = saved;
            if (!done) return false;
        } else {
            int op = instr->opcode;
            bool hasArg = instr->arg != NONE;
            i16(op | (hasArg ? 0x8000 : 0));
            if (hasArg) i32(instr->arg);
            if (op == OP_DECLARE) {
                std::string p = path(instr->operand.value);
                if (p.empty()) return fail("error writing kiv compiled code\n");
                text(p);
            } else if (op == OP_SUBSTADD || op == OP_SUBSTFIRST) {
                i32(instr->substPos);
                i32(instr->operand.length);
                i16(instr->substQuoted ? 1 : 0);
            } else if (op == OP_JUMPTABLE && instr->operand.table) {
                KivJumpTable* table = instr->operand.table;
                i16(table->count);
                for (int k = 0; k < table->count; ++k) {
                    KivInstr* j = (*table)[k];
                    i32(j ? j->arg : -1);
                }
            } else {
                i16(0);
            }
        }
        int mask = 0;
        for (int k = 0; k < KIV_TARGET_KINDS; ++k)
            if (targets.at[k] != NONE) mask |= 1 << k;
        if (v && v->type == '&' && (v->flags & VF_CONSTANT)) mask |= CODE_MASK_ASSIGNED;
        if (v && v->type == '&' && knowsClassOf(static_cast<VariableValue*>(v), next))
            mask |= CODE_MASK_KNOWN_CLASS;
        if (v) mask |= marks;
        u8(mask);
        for (int k = 0; k < KIV_TARGET_KINDS; ++k)
            if (targets.at[k] != NONE) i32(targets.at[k]);
        return true;
    }
};

// The objects of the root list whose values have one of the type codes.
std::vector<KivObjectValue*> rootObjects(CompileSession* shell, std::initializer_list<int> codes) {
    std::vector<KivObjectValue*> found;
    KivBitSet types(MAX_CLASSES, 0);
    for (int c : codes) types.setIntAt(c, 1, 1);
    TCollection* list = shell->rootList->filter(types, "", nullptr, 0, false, false, true);
    for (int k = 0; k < list->count; ++k) found.push_back(static_cast<KivObjectValue*>(list->items[k]));
    delete list;
    return found;
}

// An alias deleted while the text compiled is in no folder, but code that
// shows it (`show alias`) holds it: it goes with the others, unless the
// list has an alias of its name already.
void addDeletedAliases(KivCode& code, std::vector<AliasValue*>& aliases) {
    for (int k = 0; k < code.count; ++k) {
        KivInstr* instr = code.at(k);
        Value* v = instr && instr->kind < BC_OPERATION ? instr->operand.value : nullptr;
        auto* alias = v && v->type == 'G' ? dynamic_cast<AliasValue*>(v) : nullptr;
        if (alias && std::none_of(aliases.begin(), aliases.end(),
                                  [alias](AliasValue* a) { return a->name == alias->name; }))
            aliases.push_back(alias);
    }
}

}  // namespace

int KivCode::write(KivString& text, Interpreter* in) {
    CompileSession* shell = Current_CompileSession;
    if (!shell || !shell->rootList) return -1;
    Writer w{std::string(), in, this, true, {}};
    // Source names and positions only when the session asks for them.
    bool positions = (shell->flags & SH_POSITIONS) && shell->sources;
    std::unordered_map<Source const*, int> sourceNumber;
    if (positions) {
        Sources const& list = *shell->sources;
        w.i16(list.count);
        for (int k = 0; k < list.count; ++k) {
            auto const* s = static_cast<Source const*>(list.items[k]);
            sourceNumber.emplace(s, k);
            w.text(s->name);
        }
    } else {
        w.i16(0);
    }

    std::vector<ModuleValue*> modules;
    for (KivObjectValue* o : rootObjects(shell, {'u'}))
        if (auto* m = dynamic_cast<ModuleValue*>(o)) modules.push_back(m);
    std::sort(modules.begin(), modules.end(),
              [](ModuleValue* a, ModuleValue* b) { return a->moduleIndex < b->moduleIndex; });
    w.i32(int32_t(modules.size()));
    for (ModuleValue* m : modules) {
        w.text(m->name);
        w.text(m->fileName);
    }

    std::vector<UserFunctionValue*> functions;
    for (KivObjectValue* o : rootObjects(shell, {'f', 'z'})) {
        // A global variable stands for the function it holds (a function
        // called before its definition is declared as one).
        Value* v = o->type == '&' ? o->getValue(in) : o;
        auto* f = dynamic_cast<UserFunctionValue*>(v);
        if (f && f->isUser() && !f->parent && !f->ownerClass &&
            std::find(functions.begin(), functions.end(), f) == functions.end())
            functions.push_back(f);
    }
    w.i32(int32_t(functions.size()));
    for (UserFunctionValue* f : functions) w.function(f);

    std::vector<UserClassValue*> classes;
    for (KivObjectValue* o : rootObjects(shell, {'x'}))
        if (auto* c = dynamic_cast<UserClassValue*>(static_cast<Value*>(o)); c && !c->native) classes.push_back(c);
    w.i32(int32_t(classes.size()));
    std::vector<bool> written(MAX_CLASSES, false);
    auto marked = [&](UserClassValue* c) { return c->code >= 0 && c->code < MAX_CLASSES && written[size_t(c->code)]; };
    for (size_t k = 0; k < classes.size() && w.ok; ++k) {
        if (marked(classes[k])) continue;
        w.userClass(classes[k], written);
        bool last = std::all_of(classes.begin() + long(k) + 1, classes.end(), marked);
        w.i16(last ? 0 : 1);
    }

    std::vector<AliasValue*> aliases;
    for (KivObjectValue* o : rootObjects(shell, {'G'}))
        if (auto* a = dynamic_cast<AliasValue*>(o)) aliases.push_back(a);
    addDeletedAliases(*this, aliases);
    w.i32(int32_t(aliases.size()));
    for (AliasValue* a : aliases) {
        w.text(a->name);
        w.text(a->text);
        w.i16(a->nparams);
        bool named = a->named && a->names;
        w.i16(named ? 1 : 0);
        for (int p = 0; named && p < a->nparams; ++p) {
            w.text(a->names[p]);
            w.text(a->defaults ? a->defaults[p] : KivString(""));
        }
    }
    for (int k = 0; k < count && w.ok; ++k) {
        int source = -1;
        if (positions) {
            auto known = sourceNumber.find(this->source(k));
            source = known == sourceNumber.end() ? 0 : known->second;
        }
        w.instruction(at(k), at(k + 1), targets(k), owner(k), source, line(k),
                      w.privateFields.count(k) ? CODE_MASK_PRIVATE_FIELD : 0);
    }
    if (!w.ok) return -1;
    text += KivString(w.out.data(), int(w.out.size()));
    return int(w.out.size());
}

int KivCode::write(char const* path, Interpreter* in) {
    KivString body;
    if (write(body, in) < 0) return 0;  // reported; no file is made
    KivString image = makeKivCodeMagic();
    image += body;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        kiv_wrer("can not open file '%s' for writing\n", path);
        return 0;
    }
    size_t size = size_t(image.length());
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, image.c_str() + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    bool complete = done == size && close(fd) == 0;
    if (done != size) close(fd);
    if (!complete) {
        unlink(path);
        kiv_wrer("can not write file '%s'\n", path);
        return 0;
    }
    return body.length();
}
