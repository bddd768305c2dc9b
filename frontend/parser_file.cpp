// Script files: finding, reading and classifying them, compiling one in
// line with a parser of its own, and the statements that bring code or
// names from elsewhere at compile time (call, import, read module).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "arrays/sarrayvalues.h"
#include "foundation/exceptions.h"
#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "frontend/parser.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/modulevalues.h"
#include "frontend/compilesession.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
bool isRword(Lexem const* l, int id) { return l->type == LEX_RWORD && l->number == id; }
bool lineEnd(Lexem const* l) { return l->type == LEX_NONE || l->type == LEX_EOL || isDelim(l, ';'); }

// Only regular files are read: a FIFO or a device would block the session.
bool regularFile(KivString const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

KivString joined(KivString const& dir, char const* name) {
    KivString path = dir;
    path += "/";
    path += name;
    return path;
}

// The file name at the current lexeme: a quoted text as it stands, else
// the lexeme's text and the bytes directly after it up to a blank, ';' or
// the line end (so lib/x.kiv and ../y.kiv read whole).
KivString fileNameAt(Parser* p) {
    Lexem* l = p->lexem;
    if (l->type == LEX_NONE || l->type == LEX_EOL) return KivString("");
    if (l->type == LEX_CONST && l->value && l->value->type == 's') return l->asString();
    KivString name = l->AsString();
    name += p->scanner->getUntilChar(" \t\r\n;");
    return name;
}

// A name list: the text split at blanks and commas.
SarrayValue* nameList(KivString const& text) {
    auto* names = new SarrayValue(0, "");
    names->incRef();
    split_regex(text, names, KivString("[ ,]+"), false, 0);
    return names;
}

FolderValue* rootFolderOf(Parser* p) {
    if (p->shell && p->shell->rootFolder) return p->shell->rootFolder;
    FolderValue* f = p->folder;
    while (f && f->parent) f = f->parent;
    return f;
}

// The folder named `name` in the parser's list, made (listed) when
// missing; null after the error when the name is taken by another object.
FolderValue* targetFolder(Parser* p, KivString const& name) {
    KivObjectValue* o = p->objects->atObj(name.c_str(), false);
    if (!o) {
        auto* f = new FolderValue(name.c_str(), p->folder, true);
        p->objects->Insert(f);
        return f;
    }
    if (o->type == 'F') return static_cast<FolderValue*>(o);
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("name '%s' is busy\n", name.c_str());
    return nullptr;
}

// A shared-object module: read and entered into the parser's list, where
// it can be neither removed nor renamed.
bool loadModule(Parser* p, KivString const& file, void* handle) {
    auto* module = new ModuleValue(file.c_str(), file.c_str(), handle, p->objects);
    module->incRef();
    bool ok = module->readModule();
    if (ok) {
        p->objects->Insert(module);
        module->flags = 8;
    }
    module->release();
    return ok;
}

}  // namespace

// ------------------------------------------------------------ finding

int open_file(char const* name, KivString const& dir, KivString const& home, StringArray* searchPath,
              KivString& foundDir, CompileSession* shell) {
    if (!name || !*name || std::strlen(name) > PATH_MAX) return -1;
    auto attempt = [&](KivString const& in, KivString const& candidate) {
        foundDir = in;
        return regularFile(candidate) ? ::open(candidate.c_str(), O_RDONLY) : -1;
    };
    int fd = attempt(dir, joined(dir, name));
    if (fd >= 0) return fd;
    if ((fd = attempt(KivString("."), KivString(name))) >= 0) return fd;
    if ((fd = attempt(home, joined(home, name))) >= 0) return fd;
    if (shell) {
        KivString scriptDir = getPath(shell->scriptName);
        if ((fd = attempt(scriptDir, joined(scriptDir, name))) >= 0) return fd;
    }
    for (int i = 0; searchPath && i < searchPath->count; ++i) {
        KivString d = (*searchPath)[i];
        if ((fd = attempt(d, joined(d, name))) >= 0) return fd;
    }
    return -1;
}

char* read_file(char const* name, KivString const& dir, KivString const& home, StringArray* searchPath,
                KivString& foundDir, CompileSession* shell, size_t* length) {
    int fd = open_file(name, dir, home, searchPath, foundDir, shell);
    if (fd < 0) return nullptr;
    char* text = readFile(fd, length);
    ::close(fd);
    return text;
}

int get_module_type(KivString const& name, KivString& path, void*& handle, CompileSession*) {
    path = name;
    handle = nullptr;
    KivString extension = getFileExtension(getName(name));
    if (!extension.length()) {
        KivString withSo = name + ".so";
        if (regularFile(withSo)) {
            extension = "so";
            path = withSo;
        } else if (!regularFile(name)) {
            // A file of the name itself is classified by its content below;
            // only a name that is no file is asked of the loader.
            handle = ModuleValue::tryOpen(name);
        }
    }
    if (extension == "so" || handle) return MODULE_SHARED;
    char version = 0;
    return isQVXFile(path.c_str(), version) ? MODULE_CODE : MODULE_SCRIPT;
}

// ------------------------------------------------------------ compiling a file

// The file a path names, resolved; the path itself when it names none.
static KivString canonical(KivString const& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    KivString r(real);
    std::free(real);
    return r;
}

// Whether `full` names a text this parser or one of its callers is
// compiling (the same file under another spelling counts too).
static bool inCallChain(Parser const* p, KivString const& full) {
    KivString file = canonical(full);
    for (; p; p = p->caller)
        if (p->source && (p->source->name == full || canonical(p->source->name) == file)) return true;
    return false;
}

bool Parser::parse_file(KivString const& name, int fd, KivString& foundDir, FolderValue* target,
                        bool changeDir, StringArray* imports) {
    KivString full = name;
    KivString d = getPath(full);
    if (!isAbsolutePath(d.c_str())) {
        full = joined(dir, name.c_str());
        d = getPath(full);
    }
    CompileSession* sh = shell;
    char* text = nullptr;
    size_t length = 0;
    if (fd < 0) {
        text = read_file(name.c_str(), dir, sh ? sh->home : KivString("."), sh ? sh->searchPath : nullptr,
                         foundDir, sh, &length);
    } else {
        text = readFile(fd, &length);
    }
    if (!text) {
        setError(ERR_SYNTAX);
        kiv_wrer("error reading file '%s'\n", full.c_str());
        return false;
    }
    if (!(foundDir == ".")) {
        full = isAbsolutePath(name.c_str()) ? name : joined(foundDir, name.c_str());
        d = getPath(full);
    }
    int callDepth = 0;
    for (Parser const* p = this; p; p = p->caller) ++callDepth;
    if (inCallChain(this, full) || callDepth > MAX_SCRIPT_NESTING) {
        std::free(text);
        setError(ERR_SYNTAX);
        kiv_wrer("recursive script calls\n");
        return false;
    }
    Source* src = Source::adopt(text, length, full.c_str());  // held once, by the source
    if (sources) sources->Insert(src);

    KivString saved = dir;
    if (changeDir) dir = isAbsolutePath(d.c_str()) ? d : dir + d + "/";
    bool moved = changeDir && trackDir && !(dir == saved);
    if (moved) {
        addInstr(BC_OPERAND, newStringValue(dir), false, 0);
        addInstr(OP_CD, KIV_NOTARGET);
    }
    bool ok;
    int fileError = 0, filePos = 0;
    {
        Parser inner(src, sources, code, objects, false);
        inner.caller = this;
        inner.strictNames = strictNames;
        inner.trackDir = trackDir;
        inner.ch_parser_dir(target);
        inner.dir = dir;
        int start = 0;
        ok = inner.parse(start, 0);
        fileError = inner.errorCode ? inner.errorCode : ERR_SYNTAX;
        filePos = inner.errorPos;
        if (inner.keepsCode) keepsCode = true;
    }
    if (changeDir) {
        if (moved) {
            addInstr(BC_OPERAND, newStringValue(saved), false, 0);
            addInstr(OP_CD, KIV_NOTARGET);
        }
        dir = saved;
    }
    if (!ok) {
        // A file that ends inside a construct is an ordinary error here.
        setError(isWeakError(fileError) ? ERR_SYNTAX : fileError);
        errorPos = filePos;
        return false;
    }
    if (imports && imports->count && sh) sh->import_symbols(*imports, target, rootFolderOf(this));
    return true;
}

// ------------------------------------------------------------ import

bool Parser::importI() {
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    scanner->lineMode = 1;
    auto fail = [&](char const* message) {
        scanner->lineMode = 0;
        setError(ERR_SYNTAX);
        kiv_wrer("%s", message);
        return false;
    };
    for (;;) {
        if (lexem->type != LEX_FOLDER) return fail("folder expected after 'import' keyword\n");
        auto* from = static_cast<FolderValue*>(lexem->value);
        if (!getLexem()) return scanner->lineMode = 0, setError(ERR_SYNTAX), false;
        if (!isDelim(lexem, '.')) return fail("'.' expected\n");
        SarrayValue* names = nameList(scanner->getUntilChar(" \t\r,;\n"));
        if (!names->count()) {
            names->release();
            return fail("no objects to import specified\n");
        }
        if (!getLexem()) {
            names->release();
            return scanner->lineMode = 0, setError(ERR_SYNTAX), false;
        }
        if (isDelim(lexem, ',') && !getLexem()) {
            names->release();
            return scanner->lineMode = 0, setError(ERR_SYNTAX), false;
        }
        if (shell) shell->import_symbols(*names->strings, from, rootFolderOf(this));
        names->release();
        if (lineEnd(lexem)) break;
    }
    scanner->lineMode = 0;
    if (lexem->type == LEX_NONE) return true;
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

// ------------------------------------------------------------ call

// `call $expression`: the script named by the value runs at run time.
static bool callAtRunTime(Parser* p, bool local) {
    if (!p->F2(1, nullptr, 0, 0)) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("error in call $<expression>\n");
        return false;
    }
    KivInstr* last = p->emitting ? p->getInstr(0) : nullptr;
    if (last && last->kind == BC_OPERATION) last->opcode = OP_TOTEXT;
    p->addInstr(local ? OP_CALLFILE2 : OP_CALLFILE, KIV_NOTARGET);
    return true;
}

// Compiled code read in line goes on with the code after it: the ends of
// the texts it was written from jump there instead of ending the run of
// the text that reads it.
static void continueAfterReadCode(KivCode* code, int first) {
    int after = code->count;
    for (int i = first; i < after; ++i) {
        KivInstr* instr = code->at(i);
        if (instr && instr->isOperation(OP_END)) {
            instr->opcode = OP_JUMP;
            instr->arg = after;
        }
    }
    code->changed(first);
}

bool Parser::callI() {
    if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
    if (lexem->type == LEX_ALIAS && !aliasI()) return false;
    bool local = false;
    if (isRword(lexem, RWD_LOCAL)) {
        local = true;
        if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
    }
    if (isDelim(lexem, '$')) return callAtRunTime(this, local);
    KivString name = fileNameAt(this);
    if (!name.length()) {
        setError(ERR_SYNTAX);
        kiv_wrer("script name expected\n");
        return false;
    }
    KivString foundDir;
    int fd = open_file(name.c_str(), dir, shell ? shell->home : KivString("."),
                       shell ? shell->searchPath : nullptr, foundDir, shell);
    if (fd < 0) {
        setError(ERR_SYNTAX);
        kiv_wrer("file '%s' not found\n", name.c_str());
        return false;
    }
    char version = 0;
    bool ok;
    if (isQVXFile(fd, version)) {
        int first = code->count;
        ok = code->read(fd, version, rootFolderOf(this), nullptr, false) != 0;
        if (ok) continueAfterReadCode(code, first);
    } else {
        ok = parse_file(name, fd, foundDir, rootFolderOf(this), local, nullptr);
    }
    ::close(fd);
    bool read = getLexem(true, false, true) != nullptr;
    if (!ok) {
        setError(ERR_SYNTAX);
        if (!sigQuit) kiv_wrer("syntax error in file '%s'\n", name.c_str());  // an interrupt is no error
        return false;
    }
    if (!read) return setError(ERR_SYNTAX), false;
    return getLexem(true, true, false) != nullptr;
}

// ------------------------------------------------------------ read module

bool Parser::readModuleI() {
    if (!getLexem() || !getLexem()) return setError(ERR_SYNTAX), false;  // past read, module
    KivString file = fileNameAt(this);
    if (!file.length()) {
        setError(ERR_OPERAND);
        kiv_wrer("wrong 'read module ..' command\n");
        return false;
    }
    KivString path;
    void* handle = nullptr;
    int kind = get_module_type(file, path, handle, shell);
    KivString target = getFileName(getName(path));
    SarrayValue* names = nullptr;
    // Every way out gives back a library the classification opened.
    auto broken = [&](char const* format, char const* arg) {
        if (handle) ModuleValue::closeHandle(handle);
        if (names) names->release();
        setError(ERR_SYNTAX);
        if (format) kiv_wrer(format, arg);
        return false;
    };
    if (!getLexem()) return broken(nullptr, nullptr);
    if (lexem->type == LEX_NAME && std::strcmp(lexem->name, "name") == 0) {
        if (!getLexem()) return broken(nullptr, nullptr);
        if (!(lexem->type == LEX_OP && lexem->number == OT_ASSIGN)) return broken("'%s' expected\n", "=");
        if (!getLexem()) return broken(nullptr, nullptr);
        target = lexem->type == LEX_NONE ? KivString("") : lexem->asString();
        if (!target.length()) return broken("%s", "wrong or missed module name\n");
        if (!getLexem()) return broken(nullptr, nullptr);
    }
    if (isRword(lexem, RWD_IMPORT)) {
        names = nameList(scanner->getUnixBody());
        if (!getLexem()) return broken(nullptr, nullptr);
    }
    StringArray* imports = names ? names->strings : nullptr;
    bool ok = false;
    if (kind == MODULE_SHARED) {
        ok = loadModule(this, file, handle);
        handle = nullptr;
        if (!ok) {
            setError(ERR_SYNTAX);
            kiv_wrer("can not read module\n");
        }
    } else if (FolderValue* f = targetFolder(this, target)) {
        if (kind == MODULE_CODE) {
            int first = code->count;
            ok = code->read(path.c_str(), f, imports, false) != 0;
            if (ok) continueAfterReadCode(code, first);
            else setError(ERR_SYNTAX);
        } else {
            KivString foundDir(".");
            KivString savedDir = dir;
            ok = parse_file(path, -1, foundDir, f, false, imports);
            dir = savedDir;
        }
    }
    if (names) names->release();
    return ok;
}
