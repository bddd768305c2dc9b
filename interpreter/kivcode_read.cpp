// Decoding a compiled-code image. The image comes from anywhere (CALLFILE
// and `call` take any path), so it is read twice: a first pass checks every
// count, length, name, kind, opcode, type code and code index against the
// bytes left and the file's own code, without any effect; only an image
// that passes is applied. Names that do not resolve, or a module that does
// not load, can still fail the second pass: then no instruction is
// appended.
#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "arrays/collectionvalues.h"
#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/kivexternal.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/userclassvalues.h"
#include "frontend/compilesession.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/packets.h"
#include "values/variablevalues.h"

namespace {

const int32_t NONE = 0x7FFFFFFF;
// Longest name (instruction names and paths, functions, locals, aliases).
const int MAX_CODE_NAME = 99;
// Longest path of a source, module or library.
const int MAX_CODE_PATH = PATH_MAX;
// Function records nested inside each other at most.
const int MAX_CODE_NESTING = 32;
// Most entries of a jump table.
const int MAX_JUMP_ENTRIES = 1000;
// Class records nested through their parents at most.
const int MAX_CLASS_NESTING = 32;

bool isScriptFunction(Value* v) { return v && (v->type == 'f' || v->type == 'z') && v->isUser(); }

bool isNamedType(int t) { return t == '#' || t == '&' || t == 'F' || t == 'f' || t == 'x' || t == 'z'; }

// An alias operand is stored as its packet, which names it (no attribute
// list, the type 'G', a subtype, the name): true with the name when the
// packet at the cursor is one; the cursor is then past it.
bool aliasPacket(PacketReader& r, std::string& name) {
    if (!r.has(9) || r.position()[0] != 0 || getLE16(r.position() + 1) != 'G') return false;
    r.skip(5);
    uint32_t n = r.u32();
    char const* bytes = r.ok() && n <= uint32_t(MAX_CODE_NAME) && r.has(n) ? r.bytes(n) : nullptr;
    if (!bytes) return false;
    name.assign(bytes, n);
    return true;
}

// Opcodes whose argument is no code index.
bool keepsArgument(int op) {
    return op == OP_GROUPITEM || op == OP_RESTORE || op == OP_DIMSIZE || op == OP_DECLARE ||
           op == OP_SUBSTADD || op == OP_SUBSTFIRST || op == OP_FORITEM;
}

// The bounded cursor of both passes.
struct Image {
    PacketReader r;
    bool bad = false;
    Image(char const* data, int length) : r(data, length) {}

    bool fail() {
        bad = true;
        r.failQuietly();
        return false;
    }
    bool ok() const { return !bad && r.ok(); }
    int32_t i32() { return r.i32(); }
    int16_t i16() { return r.i16(); }
    uint16_t u16() { return uint16_t(r.i16()); }
    uint32_t u32() { return r.u32(); }
    int8_t s8() { return int8_t(r.u8()); }
    // A text of at most `limit` bytes.
    bool text(std::string& out, int limit) {
        int32_t n = r.i32();
        if (!r.ok() || n < 0 || n > limit || !r.has(n)) return fail();
        char const* b = r.bytes(n);
        if (!b) return fail();
        out.assign(b, size_t(n));
        return true;
    }
    bool count16(int& n) {
        n = r.i16();
        return r.ok() && n >= 0 ? true : fail();
    }
    bool count32(int& n) {
        n = r.i32();
        return r.ok() && n >= 0 ? true : fail();
    }
};

// ------------------------------------------------------------ first pass

struct Checker {
    Image& im;
    std::vector<int32_t> indexes;  // code indexes to check once the code is counted
    std::set<std::string> macroNames;  // full names 'z' operands use
    std::set<std::string> functionNames;  // top-level names 'f' operands use
    int instructions = 0;
    int sources = 0;

    explicit Checker(Image& i) : im(i) {}

    bool index(int32_t v) {
        if (v != NONE) indexes.push_back(v);
        return true;
    }

    bool local() {
        std::string name;
        if (!im.text(name, MAX_CODE_NAME)) return false;
        im.i16();
        im.i16();
        int t = im.i16();
        im.u32();
        if (!im.ok() || t < 0 || t >= MAX_CLASSES) return im.fail();
        return true;
    }

    bool function(int depth) {
        if (depth > MAX_CODE_NESTING) return im.fail();
        int external = im.r.u8();
        int32_t start = im.i32();
        im.i32();
        std::string name;
        if (!im.ok() || external > 1 || !index(start) || !im.text(name, MAX_CODE_NAME)) return im.fail();
        int n = 0;
        if (!im.count16(n)) return false;
        for (int k = 0; k < n; ++k)
            if (!local()) return false;
        if (!im.count16(n)) return false;
        for (int k = 0; k < n; ++k) {
            im.u16();
            int t = im.i16();
            if (!im.ok() || t < 0 || t >= MAX_CLASSES || !local()) return im.fail();
        }
        if (!im.count16(n)) return false;
        for (int k = 0; k < n; ++k)
            if (!function(depth + 1)) return false;
        if (external) {
            im.i16();
            int t = im.i16();
            std::string path, symbol;
            if (!im.ok() || t < 0 || t >= MAX_CLASSES || !im.text(path, MAX_CODE_PATH) ||
                !im.text(symbol, MAX_CODE_NAME))
                return im.fail();
        }
        return true;
    }

    bool functions(int depth) {
        int n = 0;
        if (!im.count16(n)) return false;
        for (int k = 0; k < n; ++k)
            if (!function(depth)) return false;
        return true;
    }

    bool typeCode(int& t) {
        t = im.i16();
        return im.ok() && t >= 0 && t < MAX_CLASSES ? true : im.fail();
    }

    bool userClass(int depth) {
        if (depth > MAX_CLASS_NESTING) return im.fail();
        int parent = im.i16();
        if (!im.ok() || parent < 0 || parent > 1) return im.fail();
        if (parent && !userClass(depth + 1)) return false;
        int t = 0;
        if (!typeCode(t)) return false;
        index(im.i32());
        index(im.i32());
        std::string name;
        if (!im.ok() || !im.text(name, MAX_CODE_NAME) || name.empty() || !im.text(name, MAX_CODE_NAME)) return im.fail();
        if (!functions(1)) return false;
        int n = 0;
        if (!im.count16(n)) return false;
        for (int k = 0; k < n; ++k) {
            if (!typeCode(t) || !im.text(name, MAX_CODE_NAME)) return false;
            im.i32();
            if (t == 'E' && (!im.text(name, MAX_CODE_NAME) || !im.text(name, MAX_CODE_NAME))) return false;
        }
        im.i16();
        if (!functions(1) || !im.count16(n)) return false;
        for (int k = 0; k < n; ++k) {
            if (!typeCode(t) || !im.text(name, MAX_CODE_NAME)) return false;
            im.i32();
            if (t == '0') continue;
            Value* v = value_from_packet(im.r, Current_Interpreter);
            if (!v) return im.fail();
            v->incRef();
            v->release();
        }
        return im.ok() ? true : im.fail();
    }

    bool classes() {
        int n = 0;
        if (!im.count32(n)) return false;
        if (n == 0) return true;
        for (;;) {
            if (!userClass(0)) return false;
            int more = im.i16();
            if (!im.ok() || more < 0 || more > 1) return im.fail();
            if (!more) return true;
        }
    }

    // The function records a name's empty parts stand for.
    bool anonymousParts(std::string const& name, bool localPart) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            size_t at = name.find('&', from);
            parts.push_back(name.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + 1;
        }
        if (parts.size() < 2) return true;
        size_t last = localPart ? parts.size() - 1 : parts.size();
        for (size_t k = 1; k < last; ++k)
            if (parts[k].empty() && !function(1)) return false;
        return true;
    }

    bool operand(uint16_t flags) {
        int t = im.i16();
        if (!im.ok() || t < 0 || t >= MAX_CLASSES) return im.fail();
        if (isNamedType(t)) {
            std::string name;
            if (!im.text(name, MAX_CODE_NAME)) return false;
            if (t == 'f' && name.empty()) return function(1);
            if (t == 'z') macroNames.insert(name);
            if (t == 'f' && name.find('&') == std::string::npos) functionNames.insert(name);
            return t == 'f' ? anonymousParts(name, false) : true;
        }
        if (t == '%') {
            if (flags & IF_OUTER) return local();
            std::string name;
            if (!im.text(name, MAX_CODE_NAME)) return false;
            if (name.find('&') == std::string::npos) return im.fail();
            return anonymousParts(name, true);
        }
        if (t == 'G') {
            std::string name;
            return aliasPacket(im.r, name) ? true : im.fail();
        }
        Value* v = value_from_packet(im.r, Current_Interpreter);
        if (!v) return im.fail();
        v->incRef();
        v->release();
        return true;
    }

    bool operation() {
        uint16_t word = im.u16();
        int op = word & 0x7FFF;
        int32_t arg = NONE;
        if (word & 0x8000) arg = im.i32();
        if (!im.ok() || !isValidOpCode(op)) return im.fail();
        if (!keepsArgument(op)) index(arg);
        if (op == OP_DECLARE) {
            std::string name;
            return im.text(name, MAX_CODE_NAME);
        }
        if (op == OP_SUBSTADD || op == OP_SUBSTFIRST) {
            im.i32();
            im.i32();
            im.i16();
            return im.ok() ? true : im.fail();
        }
        int n = 0;
        if (!im.count16(n)) return false;
        if (n > 0 && (op != OP_JUMPTABLE || n > MAX_JUMP_ENTRIES || !im.r.fits(uint32_t(n), 4))) return im.fail();
        for (int k = 0; k < n; ++k) {
            int32_t e = im.i32();
            if (e == NONE) return im.fail();
            if (e != -1) index(e);
        }
        return im.ok() ? true : im.fail();
    }

    bool instruction() {
        int kind = im.s8();
        uint16_t flags = im.u16();
        if (flags & 0x0008) {
            im.i16();
            int s = im.i16();
            if (s < 0 || s >= sources) return im.fail();
        }
        if (!im.ok() || kind < 0 || kind > 3) return im.fail();
        if (kind < 3 ? !operand(flags) : !operation()) return false;
        int mask = im.r.u8();
        int marks = kind < 3 ? CODE_MASK_ASSIGNED | CODE_MASK_PRIVATE_FIELD | CODE_MASK_KNOWN_CLASS : 0;
        if (!im.ok() || (mask & ~(CODE_MASK_TARGETS | marks))) return im.fail();
        for (int bit = 0; bit < 4; ++bit)
            if (mask & (1 << bit)) index(im.i32());
        ++instructions;
        return im.ok() ? true : im.fail();
    }

    bool run(int length) {
        im.r.skip(6);
        int n = 0;
        std::string text;
        if (!im.count16(n)) return false;
        sources = n;
        for (int k = 0; k < n; ++k)
            if (!im.text(text, MAX_CODE_PATH)) return false;
        if (!im.count32(n)) return false;
        for (int k = 0; k < n; ++k)
            if (!im.text(text, MAX_CODE_NAME) || !im.text(text, MAX_CODE_PATH)) return false;
        if (!im.count32(n)) return false;
        for (int k = 0; k < n; ++k)
            if (!function(0)) return false;
        if (!classes()) return false;
        if (!im.count32(n)) return false;
        for (int k = 0; k < n; ++k) {
            std::string name;
            int params = 0;
            if (!im.text(name, MAX_CODE_NAME) || !im.text(text, length) || !im.count16(params)) return false;
            int named = im.i16();
            if (!im.ok()) return im.fail();
            for (int p = 0; named && p < params; ++p)
                if (!im.text(name, MAX_CODE_NAME) || !im.text(text, length)) return false;
        }
        while (im.r.offset() < length - 1)
            if (!instruction()) return false;
        for (int32_t v : indexes)
            if (v < 0 || v > instructions) return im.fail();
        return im.ok();
    }
};

// ------------------------------------------------------------ second pass

struct Loader {
    Image& im;
    FolderValue* folder;
    Interpreter* in;
    CompileSession* shell;
    int base;
    std::vector<Source*> sources;
    std::set<std::string> const& macroNames;
    std::set<std::string> const& functionNames;
    // Variables a function definition took the name of, by that name.
    std::unordered_map<std::string, HeldValue> displaced;
    std::vector<std::string> created;  // names this read entered into the folder
    std::vector<std::pair<UserFunctionValue*, UserFunctionValue*>> replaced;  // (existing, new), held
    std::unordered_map<UserFunctionValue*, UserFunctionValue*> definitionOf;  // the last of `replaced`
    std::vector<UserClassValue*> madeClasses;  // classes this read made, held
    std::vector<UserClassValue*> readClasses;  // every class of the file, in the folder
    // Anonymous functions read inside names: no parent holds them; what
    // refers to them after the read holds them itself.
    std::vector<HeldValue> anonymous;
    // The operands of the last two instructions read (null for operations).
    Value* lastOperands[2] = {nullptr, nullptr};
    std::set<std::string> shownAliases;  // aliases the code read so far pushes

    // A read that failed part way takes back the names it entered.
    void rollback() {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            folder->objects->removeFromList(it->c_str());
        created.clear();
        // A class also leaves the class table it registered in.
        for (UserClassValue* c : madeClasses) {
            if (c->table && c->code >= 0 && c->code < MAX_CLASSES && c->table[c->code] == c) {
                c->table[c->code] = nullptr;
                c->release();
            }
        }
        keepClasses();
        for (auto& r : replaced) r.second->release();
        replaced.clear();
        definitionOf.clear();
    }

    void keepClasses() {
        for (UserClassValue* c : madeClasses) c->release();
        madeClasses.clear();
    }

    // The global variable a name makes when missing, remembered.
    Value* variable(std::string const& name) {
        Value* v = folder->objects->addUpdateVariable(in, name.c_str(), in->voidValue, false, true, false);
        if (v && name.find('.') == std::string::npos) created.push_back(name);
        return v;
    }

    // A global variable named by the code stands for the function it held
    // (one called before its definition): the variable takes the place of
    // a function of its name that this read defined.
    Value* variableHolding(std::string const& name, Value* function) {
        if (name.find('.') != std::string::npos ||
            std::find(created.begin(), created.end(), name) == created.end())
            return function;
        function->incRef();
        folder->objects->removeFromList(name.c_str());
        Value* v = folder->objects->addUpdateVariable(in, name.c_str(), function, false, true, false);
        function->release();
        return v ? v : function;
    }

    // A global variable named like a function that the code also names
    // directly: the folder held the function itself when that code was
    // compiled, so the variable is one the definition took the name of
    // (assigned before it); it stays out of the folder, as it was.
    Value* displacedVariable(std::string const& name) {
        auto known = displaced.find(name);
        if (known != displaced.end()) return known->second.get();
        auto* v = new GlobalVariableValue(KivString(name.c_str()), in->voidValue, VF_DEFAULT);
        v->incRef();
        displaced.emplace(name, HeldValue(v));
        v->release();
        return v;
    }

    // The folder a mkdir call names (its command and the argument marker
    // came before) that no folder holds: one the command made while the
    // text compiled, which the file does not record. It is made as the
    // compiler made it, with the folders of its path, not listed until
    // the run's mkdir lists it.
    FolderValue* madeFolder(std::string const& path) {
        if (!shell->mkdirCommand || lastOperands[0] != shell->mkdirCommand) return nullptr;
        FolderValue* parent = folder;
        size_t from = 0;
        for (;;) {
            size_t dot = path.find('.', from);
            std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
            if (part.empty() || !parent->objects) return nullptr;
            KivObjectValue* o = parent->objects->atObj(part.c_str(), false);
            if (!o) {
                auto* made = new FolderValue(part.c_str(), parent, false);
                made->incRef();
                bool entered = parent->objects->Insert(made) > 0;
                made->release();
                if (!entered) return nullptr;
                if (parent == folder) created.push_back(part);
                o = made;
            }
            if (o->type != 'F') return nullptr;
            parent = static_cast<FolderValue*>(o);
            if (dot == std::string::npos) return parent;
            from = dot + 1;
        }
    }

    // A global variable named like an alias. An alias of this file that
    // the code pushed before is one deleted while the text compiled, and
    // the variable made afterwards takes its place in the folder (the code
    // keeps the alias); otherwise the alias took the variable's name, and
    // the variable stays out of the folder.
    Value* variableBesideAlias(std::string const& name) {
        bool ours = std::find(created.begin(), created.end(), name) != created.end();
        if (!ours || !shownAliases.count(name)) return displacedVariable(name);
        folder->objects->removeFromList(name.c_str());
        return variable(name);
    }

    bool unresolved(std::string const& name) {
        kiv_wrer("unresolved name '%s'\n", name.c_str());
        return false;
    }

    LocalVariableValue* local() {
        std::string name;
        im.text(name, MAX_CODE_NAME);
        int slot = im.i16();
        int depth = im.i16();
        int type = im.i16();
        uint32_t flags = im.u32();
        auto* v = new LocalVariableValue(KivString(name.c_str()), slot, depth, VF_DEFAULT);
        v->declaredVType = VType(type);
        v->flags = flags;
        return v;
    }

    int32_t rebased(int32_t v) { return v == NONE ? NONE : v + base; }

    // One function record: the new function (one reference), or null.
    // `outer`: the full name of the enclosing script function and '&', for
    // a nested record; a macro is known by its name in macro operands.
    // `privateMark` (may be null) tells whether the end word marks a private
    // method.
    UserFunctionValue* function(bool topLevel, std::string const& outer = std::string(),
                                bool* privateMark = nullptr) {
        int external = im.r.u8();
        int32_t start = rebased(im.i32());
        uint32_t end = im.u32();
        if (privateMark) *privateMark = (end & CODE_END_PRIVATE) != 0;
        std::string name;
        im.text(name, MAX_CODE_NAME);
        KivString n(name.c_str());
        UserFunctionValue* f;
        if (external) f = new ExternalFunctionValue(start == NONE ? NO_BODY : start, n);
        else if ((topLevel || !outer.empty()) && macroNames.count(outer + name)) f = new UserMacroValue(start == NONE ? NO_BODY : start, n, VF_DEFAULT);
        else f = new UserFunctionValue(start == NONE ? NO_BODY : start, n, VF_DEFAULT, 'f');
        f->incRef();
        int count = im.i16();
        for (int k = 0; k < count; ++k) {
            LocalVariableValue* v = local();
            v->incRef();
            f->addLocal(v->name, v, 0);
            v->release();
        }
        count = im.i16();
        for (int k = 0; k < count; ++k) {
            uint16_t flags = im.u16();
            VType type = VType(im.i16());
            LocalVariableValue* v = local();
            v->incRef();
            f->addParam(v->name, v, flags, type);
            v->release();
        }
        count = im.i16();
        for (int k = 0; k < count; ++k) {
            UserFunctionValue* child = function(false, topLevel || !outer.empty() ? outer + name + "&" : outer);
            if (!child) {
                f->release();
                return nullptr;
            }
            child->setParent(f);
            child->release();
        }
        if (external) {
            int16_t kind = im.i16();
            VType type = VType(im.i16());
            std::string path, symbol;
            im.text(path, MAX_CODE_PATH);
            im.text(symbol, MAX_CODE_NAME);
            if (!static_cast<ExternalFunctionValue*>(f)->set_module(KivString(path.c_str()),
                                                                   KivString(symbol.c_str()), kind, type)) {
                f->release();
                return nullptr;
            }
        }
        return f;
    }

    bool defineFunction(UserFunctionValue* f) {
        IndexedKivObjects* list = folder->objects;
        KivObjectValue* o = list->atObj(f->name.c_str(), false);
        if (!o) {
            if (list->Insert(f) < 0) return kiv_wrer("Can not add object '%s'\n", f->name.c_str()), false;
            created.push_back(f->name.c_str());
            return true;
        }
        // A global variable that holds the function of its name (declared
        // by a call before its definition) stands for that function.
        Value* held = o->type == '&' ? o->getValue(in) : static_cast<Value*>(o);
        if (!held || held->type != f->type || !held->isUser() ||
            static_cast<UserFunctionValue*>(held)->name != f->name) {
            kiv_wrer("object with name '%s'('%s') already exist. Can not load object\n", f->name.c_str(),
                     o->Type(0).c_str());
            return false;
        }
        auto* existing = static_cast<UserFunctionValue*>(held);
        if (!check_prototype(existing, f)) {
            kiv_wrer("function '%s' declaration mismatch\n", f->name.c_str());
            return false;
        }
        // The new body takes the place of the old once the code has read.
        if (f->bodyStart != NO_BODY) {
            replaced.emplace_back(existing, static_cast<UserFunctionValue*>(f->incRef()));
            // Names reach into a new definition that takes the old one's place.
            if (f->type == 'f') definitionOf[existing] = f;
        }
        return true;
    }

    // A class made by this read enters the folder.
    bool enterClass(UserClassValue* c) {
        c->incRef();
        madeClasses.push_back(c);
        if (folder->objects->Insert(c) < 0) return kiv_wrer("Can not add object '%s'\n", c->name.c_str()), false;
        created.push_back(c->name.c_str());
        return true;
    }

    bool methods(UserClassValue* c, bool classMethods) {
        int n = im.i16();
        for (int k = 0; k < n; ++k) {
            bool isPrivate = false;
            UserFunctionValue* f = function(false, std::string(), &isPrivate);
            if (!f) return false;
            KivString name = f->name;
            if (classMethods) c->addClassMethod(f, name.c_str());
            else c->addMethod(f, name.c_str(), 0, false, isPrivate);
            f->release();
        }
        return true;
    }

    bool fields(UserClassValue* c) {
        int n = im.i16();
        for (int k = 0; k < n; ++k) {
            VType t = VType(im.i16());
            std::string name, readName, writeName;
            im.text(name, MAX_CODE_NAME);
            int32_t size = im.i32();
            if (t == 'E') {
                im.text(readName, MAX_CODE_NAME);
                im.text(writeName, MAX_CODE_NAME);
            }
            if (c->name2index(name.c_str(), -1) > 0) continue;  // an existing member stays
            if (t == 'E') {
                if (!c->addProperty(readName.c_str(), writeName.c_str(), name.c_str(), size != 0)) return false;
            } else {
                // A field declared without a type starts untyped, as the
                // compiler makes it.
                c->addField(t ? typedNull(t) : new Value(VF_DEFAULT), name.c_str(), size, false);
            }
        }
        return true;
    }

    bool classFields(UserClassValue* c) {
        int n = im.i16();
        for (int k = 0; k < n; ++k) {
            VType t = VType(im.i16());
            std::string name;
            im.text(name, MAX_CODE_NAME);
            im.i32();
            Value* v = t == '0' ? typedNull(0) : value_from_packet(im.r, in);
            if (!v) return kiv_wrer("error reading code\n"), false;
            v->incRef();
            c->addClassField(v, name.c_str());
            v->release();
        }
        return true;
    }

    // One class record and the parent records inside it: the class, or
    // null after a message.
    UserClassValue* userClass() {
        UserClassValue* parent = nullptr;
        if (im.i16() && !(parent = userClass())) return nullptr;
        VType code = VType(im.i16());
        int32_t start = rebased(im.i32());
        int32_t end = rebased(im.i32());
        std::string name, parentName;
        im.text(name, MAX_CODE_NAME);
        im.text(parentName, MAX_CODE_NAME);
        if (!parent && !parentName.empty())
            parent = dynamic_cast<UserClassValue*>(static_cast<Value*>(folder->getObj(parentName.c_str())));
        UserClassValue* c = nullptr;
        bool made = false;
        if (KivObjectValue* o = folder->objects->atObj(name.c_str(), false)) {
            // A class built in code is not changed by a file.
            c = o->type == 'x' && o->isUser() ? dynamic_cast<UserClassValue*>(static_cast<Value*>(o)) : nullptr;
            if (c && c->native) c = nullptr;
            if (!c) {
                kiv_wrer("object with name '%s'('%s') already exist. Can not load object\n", name.c_str(),
                         o->Type(0).c_str());
                return nullptr;
            }
        } else {
            ClassValue** table = shell->classes;
            if (parent) {
                c = parent->make_new_subclass(name.c_str(), table);
            } else {
                bool free = code > 0 && code < MAX_CLASSES && !table[code];
                c = new UserClassValue(KivString(name.c_str()), nullptr, table, free ? code : 0, VF_DEFAULT);
            }
            if (c->code < 0) {
                delete c;
                kiv_wrer("Can not add object '%s'\n", name.c_str());
                return nullptr;
            }
            if (!enterClass(c)) return nullptr;
            made = true;
        }
        c->initStart = start;
        c->initEnd = end;
        readClasses.push_back(c);
        if (!methods(c, false) || !fields(c)) return nullptr;
        int native = im.i16();
        if (made) c->native = native != 0;
        if (!methods(c, true) || !classFields(c)) return nullptr;
        c->correct_properties();
        return c;
    }

    // The object a '&'-joined name leads to; `owner` gets the function
    // owning a local. `reached` (may be null) tells, for a local part,
    // whether the function it belongs to was found.
    Value* split_func(std::string const& name, bool localPart, Value*& owner, bool* reached = nullptr) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            size_t at = name.find('&', from);
            parts.push_back(name.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + 1;
        }
        KivObjectValue* first = folder->getObj(parts[0].c_str());
        if (!first) return nullptr;
        if (parts.size() == 1) return first;
        size_t k = 1;
        Value* current = first;
        if (first->type == 'x') {
            auto* cls = static_cast<ClassValue*>(static_cast<Value*>(first));
            Value* m = cls->getMethod(parts[1].c_str());
            if (!m && (m = cls->at(parts[1].c_str()))) m->release();  // the class keeps it
            if (!m) return nullptr;
            if (parts.size() == 2 && !localPart) return m;  // also a built-in method
            current = m;
            k = 2;
        } else if (first->type == '&') {
            current = first->getValue(in);
        }
        // A function this read redefines is looked into through its new
        // definition, whose nested functions and locals it takes over; it
        // stays the one that holds them.
        UserFunctionValue* redefined = nullptr;
        UserFunctionValue* definition = nullptr;
        if (isScriptFunction(current)) {
            auto at = definitionOf.find(static_cast<UserFunctionValue*>(current));
            if (at != definitionOf.end()) {
                redefined = at->first;
                definition = at->second;
                current = definition;
            }
        }
        auto holder = [&](UserFunctionValue* fn) { return fn == definition ? redefined : fn; };
        size_t last = localPart ? parts.size() - 1 : parts.size();
        for (; k < last; ++k) {
            if (!isScriptFunction(current)) return nullptr;
            auto* fn = static_cast<UserFunctionValue*>(current);
            if (parts[k].empty()) {
                UserFunctionValue* anon = function(false);
                if (!anon) return nullptr;
                anon->setParent(holder(fn));
                anonymous.emplace_back(anon);
                anon->release();
                current = anon;
            } else {
                current = fn->getChild(parts[k].c_str());
            }
        }
        if (!isScriptFunction(current)) return nullptr;
        if (!localPart) return current;
        if (reached) *reached = true;
        for (auto* fn = static_cast<UserFunctionValue*>(current); fn; fn = fn->parent) {
            Value* v = fn->getLocalValue(parts.back().c_str(), in, true);
            if (v) {
                owner = holder(fn);
                return v;
            }
        }
        return nullptr;
    }

    // `holder`: the function owning a local-variable operand.
    bool operand(KivInstr* instr, HeldValue& holder) {
        VType t = VType(im.i16());
        Value* value = nullptr;
        Value* owner = nullptr;
        if (isNamedType(t)) {
            std::string name;
            im.text(name, MAX_CODE_NAME);
            if (t == 'f' && name.empty()) {
                UserFunctionValue* f = function(false);
                if (!f) return false;
                instr->operand.value = f;  // the record's reference
                return true;
            }
            if (t == 'f' || name.find('&') != std::string::npos) {
                value = split_func(name, false, owner);
            } else {
                value = t == 'F' && name.empty() ? shell->rootFolder : folder->getObj(name.c_str());
                if (!value && t == '&') value = variable(name);
                else if (!value && t == 'F') value = madeFolder(name);
                else if (t == '&' && isScriptFunction(value))
                    value = functionNames.count(name) ? displacedVariable(name) : variableHolding(name, value);
                else if (t == '&' && value->type == 'G')
                    value = variableBesideAlias(name);
            }
            if (!value) return unresolved(name);
        } else if (t == '%') {
            if (instr->flags & IF_OUTER) {
                value = local();
            } else {
                std::string name;
                im.text(name, MAX_CODE_NAME);
                bool reached = false;
                value = split_func(name, true, owner, &reached);
                // A missing function is named as such, without its local.
                if (!value) return unresolved(reached ? name : name.substr(0, name.rfind('&')));
            }
        } else if (t == 'G') {
            // The alias of that name the file defines, or the folder holds.
            std::string name;
            aliasPacket(im.r, name);
            value = folder->getObj(name.c_str());
            if (!value || value->type != 'G') return unresolved(name);
            shownAliases.insert(name);
        } else {
            value = value_from_packet(im.r, in);
            if (!value) return kiv_wrer("error reading code\n"), false;
            markSharedConstant(value);
        }
        instr->operand.value = value->incRef();
        if (owner) holder = HeldValue(owner);
        return true;
    }

    bool operation(KivInstr* instr) {
        uint16_t word = im.u16();
        int op = word & 0x7FFF;  // a valid code (the first pass refused others): fits its byte
        instr->opcode = OpCode(op);
        instr->arg = (word & 0x8000) ? im.i32() : NONE;
        if (!keepsArgument(op)) instr->arg = rebased(instr->arg);
        if (op == OP_DECLARE) {
            std::string name;
            im.text(name, MAX_CODE_NAME);
            Value* v = folder->getObj(name.c_str());
            if (!v) v = variable(name);
            if (!v) return unresolved(name);
            instr->operand.value = v->incRef();
            return true;
        }
        if (op == OP_SUBSTADD || op == OP_SUBSTFIRST) {
            instr->substPos = im.i32();
            instr->operand.length = im.i32();
            instr->substQuoted = im.i16() != 0;
            return true;
        }
        int n = im.i16();
        if (n > 0) {
            auto* table = new KivJumpTable(n);
            for (int k = 0; k < n; ++k) {
                int32_t e = im.i32();
                KivInstr* jump = nullptr;
                if (e != -1) {
                    jump = new KivInstr(OP_JUMP, e + base);
                    jump->count = 1;
                }
                (*table)[k] = jump;
            }
            instr->operand.table = table;
        }
        return true;
    }

    // One instruction with what the code array keeps for its place.
    struct Read {
        KivInstr* instr;
        KivTargets targets;
        HeldValue owner;
        Source* source;
        int line;
        int marks;  // the target mask's bits above the targets
    };

    bool instruction(Read& read) {
        auto* instr = new KivInstr();
        instr->kind = ByteCodeType(im.s8());
        instr->flags = im.u16();
        read.line = -1;
        read.source = nullptr;
        if (instr->flags & 0x0008) {
            instr->flags &= uint16_t(~0x0008);
            read.line = im.i16();
            int s = im.i16();
            // A place without a line has no position.
            if (read.line >= 0 && s >= 0 && size_t(s) < sources.size()) read.source = sources[size_t(s)];
            else read.line = -1;
        }
        bool ok = instr->kind < BC_OPERATION ? operand(instr, read.owner) : operation(instr);
        int mask = im.r.u8();
        for (int bit = 0; bit < KIV_TARGET_KINDS; ++bit)
            if (mask & (1 << bit)) read.targets.at[bit] = rebased(im.i32());
        read.marks = mask & ~CODE_MASK_TARGETS;
        if (!ok) {
            delete instr;
            return false;
        }
        lastOperands[0] = lastOperands[1];
        lastOperands[1] = instr->kind < BC_OPERATION ? instr->operand.value : nullptr;
        instr->count = 1;
        read.instr = instr;
        return true;
    }
};

// What the compiler marked and the file carries in its target masks: the
// global variables that compiled assignments store to, the class of the
// instance a global holds as compiled code knows it, and the private fields,
// by the field number their class body's initialisation stores to.
// `base`: the code index of the first instruction read.
void applyMarks(std::vector<Loader::Read> const& decoded, std::vector<UserClassValue*> const& classes, int base) {
    for (size_t k = 0; k < decoded.size(); ++k) {
        int marks = decoded[k].marks;
        Value* v = decoded[k].instr->kind < BC_OPERATION ? decoded[k].instr->operand.value : nullptr;
        if (!marks || !v) continue;
        if ((marks & CODE_MASK_ASSIGNED) && v->type == '&') v->flags |= VF_CONSTANT;
        Value* next = k + 1 < decoded.size() && decoded[k + 1].instr->kind < BC_OPERATION
                          ? decoded[k + 1].instr->operand.value
                          : nullptr;
        auto* known = marks & CODE_MASK_KNOWN_CLASS && next && next->type == 'x' ? dynamic_cast<ClassValue*>(next)
                                                                                 : nullptr;
        if (known && v->type == '&') static_cast<VariableValue*>(v)->knownVType = known->code;
        auto* number = marks & CODE_MASK_PRIVATE_FIELD ? dynamic_cast<BaseIntValue<int32_t>*>(v) : nullptr;
        if (!number) continue;
        // The class whose initialisation holds the place; the latest to start.
        int at = base + int(k);
        UserClassValue* owner = nullptr;
        for (UserClassValue* c : classes)
            if (c->initStart <= at && at < c->initEnd && (!owner || c->initStart > owner->initStart)) owner = c;
        Value* field = owner && number->value >= 1 && number->value <= owner->fieldCount()
                           ? owner->fieldValue(number->value - 1)
                           : nullptr;
        if (field && field->type != 'E') field->flags |= VF_PRIVATE_METHOD;
    }
}

// A `global` declaration with a script class stores a null of that class
// into its variable (with a value, only while it holds nothing yet); the
// class is the variable's declared type, which the file does not store
// otherwise: the variable takes it back.
void declareGlobals(std::vector<Loader::Read> const& decoded, ClassValue** table) {
    for (size_t k = 0; k + 2 < decoded.size(); ++k) {
        KivInstr const* target = decoded[k].instr;
        KivInstr const* value = decoded[k + 1].instr;
        KivInstr const* store = decoded[k + 2].instr;
        if (target->kind != BC_OPERAND || value->kind != BC_OPERAND || store->kind != BC_OPERATION ||
            (store->opcode != OP_STORE && store->opcode != OP_STOREDEF) || target->operand.value->type != '&')
            continue;
        auto* null = dynamic_cast<NULLValue*>(value->operand.value);
        VType wanted = null ? null->wanted : 0;
        if (wanted <= 0 || wanted >= MAX_CLASSES || !table || !table[wanted] || !table[wanted]->isUser()) continue;
        auto* variable = static_cast<VariableValue*>(target->operand.value);
        variable->flags &= ~uint32_t(VF_ANY_TYPE);
        variable->declaredVType = wanted;
    }
}

// The `profile` statement switches profiling on and starts the profile
// while the text compiles; its code is a region start that no call follows.
// Loading code that has one does the same; profiled calls without one
// switch profiling on, and start a profile when the session has none.
void restoreProfiling(std::vector<Loader::Read> const& decoded, CompileSession* shell, Interpreter* in) {
    bool profiled = false, region = false;
    for (size_t k = 0; k < decoded.size(); ++k) {
        KivInstr const* instr = decoded[k].instr;
        if (instr->kind != BC_OPERATION || instr->opcode != OP_PROFSTART) continue;
        profiled = true;
        KivInstr const* next = k + 1 < decoded.size() ? decoded[k + 1].instr : nullptr;
        if (!next || next->kind != BC_OPERATION || next->opcode != OP_CALL) region = true;
    }
    if (!profiled) return;
    shell->flags |= SH_PROFILE;
    if (region || !in->profileStack) startProfiling(in);
}

}  // namespace

int KivCode::read(char const* data, int length, char version, FolderValue* folder, StringArray* names,
                  bool append) {
    Interpreter* in = Current_Interpreter;
    CompileSession* shell = Current_CompileSession;
    if (!data || length < 6 || !in || !shell || !folder || !folder->objects) {
        kiv_wrer("error reading code\n");
        return 0;
    }
    if (version != KIV_CODE_VERSION) {
        kiv_wrer("can not read kiv code version '%c' (need recompilation)\n", version);
        return 0;
    }
    Image check(data, length);
    Checker checker(check);
    if (!checker.run(length)) {
        kiv_wrer("error reading code\n");
        return 0;
    }

    Image im(data, length);
    Loader loader{im, folder, in, shell, count, {}, checker.macroNames, checker.functionNames, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    im.r.skip(6);
    int n = im.i16();
    for (int k = 0; k < n; ++k) {
        std::string name;
        im.text(name, MAX_CODE_PATH);
        auto* src = new Source("", name.c_str());
        shell->sources->Insert(src);
        loader.sources.push_back(src);
    }
    n = im.i32();
    for (int k = 0; k < n; ++k) {
        std::string name, file;
        im.text(name, MAX_CODE_NAME);
        im.text(file, MAX_CODE_PATH);
        if (!shell->readModule(file.c_str())) return 0;
    }
    n = im.i32();
    for (int k = 0; k < n; ++k) {
        UserFunctionValue* f = loader.function(true);
        bool ok = f && loader.defineFunction(f);
        releaseValue(f);
        if (!ok) {
            loader.rollback();
            return 0;
        }
    }
    if (im.i32() > 0) {
        do {
            if (!loader.userClass()) {
                loader.rollback();
                return 0;
            }
        } while (im.i16());
    }
    n = im.i32();
    for (int k = 0; k < n; ++k) {
        std::string name, text;
        im.text(name, MAX_CODE_NAME);
        im.text(text, length);
        int params = im.i16();
        int named = im.i16();
        AliasValue* alias;
        if (named && params > 0) {
            auto* pnames = new KivString[size_t(params)];
            auto* defaults = new KivString[size_t(params)];
            for (int p = 0; p < params; ++p) {
                std::string pn, pd;
                im.text(pn, MAX_CODE_NAME);
                im.text(pd, length);
                pnames[p] = pn.c_str();
                defaults[p] = pd.c_str();
            }
            alias = new AliasValue(KivString(name.c_str()), KivString(text.c_str()), params, pnames, VF_DEFAULT);
            alias->defaults = defaults;
        } else {
            alias = new AliasValue(KivString(name.c_str()), KivString(text.c_str()), VF_DEFAULT);
            alias->nparams = params;
            alias->named = 0;
        }
        alias->incRef();
        if (!folder->objects->atObj(name.c_str(), false)) loader.created.push_back(name);
        folder->objects->Insert(alias);
        alias->release();
    }
    std::vector<Loader::Read> decoded;
    decoded.reserve(size_t(checker.instructions));
    while (im.r.offset() < length - 1) {
        Loader::Read read{};
        if (!loader.instruction(read)) {
            for (auto& d : decoded) releaseInstr(d.instr);
            loader.rollback();
            return 0;
        }
        decoded.push_back(std::move(read));
    }
    declareGlobals(decoded, shell->classes);
    applyMarks(decoded, loader.readClasses, loader.base);
    restoreProfiling(decoded, shell, in);
    for (auto& r : loader.replaced) {
        r.first->replaceWith(r.second);
        r.second->release();
    }
    loader.replaced.clear();
    loader.definitionOf.clear();
    loader.keepClasses();
    int const first = count;
    for (auto& d : decoded) {
        Insert(d.instr);
        int at = count - 1;
        for (int k = 0; k < KIV_TARGET_KINDS; ++k)
            if (d.targets.at[k] != NONE) setTarget(at, KivTarget(k), d.targets.at[k]);
        setOwner(at, d.owner.get());
        setPosition(at, d.source, d.line);
    }
    // The file does not store what its code places hold on the stacks.
    findHeld(first, count);
    if (append) Insert(new KivInstr(OP_END, KIV_NOTARGET));
    if (names && names->count && shell->rootFolder) shell->import_symbols(*names, folder, shell->rootFolder);
    return im.r.offset() > 0 ? im.r.offset() : 1;
}
