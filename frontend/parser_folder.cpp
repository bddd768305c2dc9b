// Folders at compile time: the mkdir command, the cd statement and dotted
// folder paths in expressions. Folders are made and the current folder
// changed while compiling, so the rest of the text resolves names in the
// right place; the emitted instructions repeat the effect at run time.
#include "frontend/parser.h"
#include "frontend/kivcode.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "values/variablevalues.h"

namespace {

bool atDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }

// A ';' counts as a line end, so `cd;` is a bare cd just as `cd` before a newline or at the end of
// the text is.
bool lineEnd(Lexem const* l) { return l->type == LEX_NONE || l->type == LEX_EOL || atDelim(l, ';'); }

// Without a shell root the search climbs the parent links from the current folder; the result is
// null only when there is no folder either.
FolderValue* rootOf(Parser* p) {
    if (p->shell && p->shell->rootFolder) return p->shell->rootFolder;
    FolderValue* f = p->folder;
    while (f && f->parent) f = f->parent;
    return f;
}

}  // namespace

// Walks the path one name at a time from `start` and emits a single operand for the last object
// reached. On success after a path, lexem is the one behind the last name; with no '.' at all,
// `start` itself is the operand.
bool Parser::folderI(FolderValue* start, bool pushValue) {
    if (!atDelim(lexem, '.')) {
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (!atDelim(lexem, '.')) {
            addInstr(BC_OPERAND, start, false, 0);
            return true;
        }
    }
    FolderValue* in = start;
    Value* reached = start;
    for (;;) {
        // Past '.': the member name is taken as written, never as an alias
        // (an alias imported under the member's own name would expand again).
        if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
        KivString name = lexem->type == LEX_NONE ? KivString("") : lexem->asString();
        if (name.empty()) {
            setError(ERR_SYNTAX);
            kiv_wrer("object or folder name expected after '.' in %s\n", name.c_str());
            return false;
        }
        KivObjectValue* o = in->objects ? in->objects->atObj(name.c_str(), false) : nullptr;
        if (!o) {
            // An unknown member is created as a global variable at once, so a later use of the
            // path finds the same object. It ends the walk: in `.x.y` with x unknown, the second
            // '.' is left for the caller.
            Value* empty = runningVoid();
            if (!empty) empty = new Value(VF_DEFAULT);
            auto* v = new GlobalVariableValue(name, empty, VF_DEFAULT);
            in->objects->Insert(v);
            reached = v;
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            break;
        }
        reached = o;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (o->type != 'F' || !atDelim(lexem, '.')) break;
        in = static_cast<FolderValue*>(o);
    }
    // A folder is emitted without the push-value flag, whatever the caller asked for; other
    // objects follow `pushValue`.
    addInstr(BC_OPERAND, reached, pushValue && reached->type != 'F', 0);
    return true;
}

bool Parser::cdI() {
    // Line mode lets the end of the line arrive as a lexeme, which lineEnd needs to recognise a
    // bare cd. Each way out resets it, or the following statements would be read in line mode too.
    scanner->lineMode = 1;
    if (!getLexem()) {
        scanner->lineMode = 0;
        return setError(ERR_SYNTAX), false;
    }
    FolderValue* target = nullptr;
    if (atDelim(lexem, '.')) {
        // `..` arrives as two '.' delimiters, so the second is looked at before it is consumed. At
        // the root `..` stays at the root, and a single '.' keeps the current folder.
        Lexem next = lookForward(1);
        if (atDelim(&next, '.')) {
            getLexem();
            target = folder && folder->parent ? folder->parent : rootOf(this);
        } else {
            target = folder;
        }
    } else if (lexem->type == LEX_FOLDER) {
        target = static_cast<FolderValue*>(lexem->value);
    } else if (lineEnd(lexem)) {
        target = rootOf(this);
    }
    if (!target) {
        scanner->lineMode = 0;
        setError(ERR_SYNTAX);
        kiv_wrer("folder name expected in 'cd'\n");
        return false;
    }
    addInstr(BC_OPERAND, target, false, 0);
    addInstr(OP_SETFOLDER, KIV_NOTARGET);
    // The folder, its object list and the scanner's table change together and before the next
    // lexeme is read, because that lexeme must already be looked up in the new folder.
    folder = target;
    objects = target->objects;
    scanner->setObjectTable(objects);
    bool atEnd = lexem->type == LEX_NONE;
    scanner->lineMode = 0;
    if (!atEnd && !getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

bool Parser::mkDirI() {
    FolderValue* parent = folder;
    IndexedKivObjects* list = objects;
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    for (;;) {
        KivString name = lexem->type == LEX_NONE ? KivString("") : lexem->asString();
        if (name.empty()) {
            setError(ERR_SYNTAX);
            kiv_wrer("folder name expected\n");
            return false;
        }
        // Each level of the path is looked up only in its own list. After `mkdir a`, `mkdir a.b`
        // reuses a and creates just b; an object of another type under the name is an error.
        KivObjectValue* o = list->atObj(name.c_str(), false);
        if (!o) {
            o = new FolderValue(name.c_str(), parent, false);
            list->Insert(o);
        } else if (o->type != 'F') {
            setError(ERR_SYNTAX);
            kiv_wrer("wrong arguments in 'mkdir'\n");
            return false;
        }
        // One call is emitted for each level, outermost first and also for folders found existing,
        // since the operand is `o` in both cases.
        if (shell && shell->mkdirCommand) {
            addInstr(BC_OPERAND, shell->mkdirCommand, false, 0);
            addInstr(BC_OPERAND, termMarker(), false, 0);
            addInstr(BC_OPERAND, o, false, 0);
            addInstr(OP_CALL, KIV_NOTARGET);
        }
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (!atDelim(lexem, '.')) return true;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        parent = static_cast<FolderValue*>(o);
        list = parent->objects;
    }
}
