// Aliases: the `alias` statement, the expansion that splices an alias's
// text (its arguments substituted) into the text being compiled, and the
// two statements that take the raw rest of a line: `show alias` and the
// `unix` command.
#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/misc.h"
#include "frontend/parser.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "arrays/stringvalues.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
bool isPlainAssign(Lexem const* l) {
    return l->type == LEX_OP && l->number == OT_ASSIGN && l->second < 0;
}
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A lexeme that names a registered object: a function, macro, command,
// class or folder.
bool namesObject(Lexem const* l) {
    switch (l->type) {
    case LEX_FUNCTION:
    case LEX_MACRO:
    case LEX_COMMAND:
    case LEX_CLASS:
    case LEX_FOLDER: return l->asString().length() > 0;
    default: return false;
    }
}

// Named parameters an alias may declare.
const int MAX_ALIAS_PARAMS = 30;
// Expansions in a row that yield nothing but another alias.
const int MAX_ALIAS_CHAIN = 100;
// Expansions nested in the text of an enclosing expansion.
const int MAX_ALIAS_NESTING = 100;
// Bytes by which expansions may grow one text.
const int MAX_ALIAS_GROWTH = 1 << 20;

// Whether a shell command line holds a here-document marker: "<<", blanks,
// then a letter.
bool hasHereMarker(KivString const& line) {
    char const* s = line.c_str();
    for (char const* p = std::strstr(s, "<<"); p; p = std::strstr(p + 1, "<<")) {
        char const* q = p + 2;
        while (*q == ' ') ++q;
        if (isLetter(*q)) return true;
    }
    return false;
}

}  // namespace

// Records a definition failure with its message; always false.
static bool aliasError(Parser* p, int code, char const* format, char const* a = "",
                       char const* b = "") {
    p->setError(code);
    p->kiv_wrer(format, a, b);
    return false;
}

// Inserts a new alias into the current folder; the name must be free.
static bool insertAlias(Parser* p, AliasValue* alias) {
    alias->incRef();
    bool ok = true;
    if (!p->objects || !p->objects->checkObject(alias->name.c_str())) {
        ok = aliasError(p, ERR_NAME_TAKEN, "name '%s' is busy: use different alias name\n",
                        alias->name.c_str());
    } else if (p->objects->Insert(alias) == -1) {
        ok = aliasError(p, ERR_SYNTAX, "internal compiler error\n");
    }
    alias->release();
    return ok;
}

bool Parser::alias() {
    // The name, without expansion.
    if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
    KivString name;
    if (lexem->type == LEX_ALIAS && lexem->value) {
        name = static_cast<AliasValue*>(lexem->value)->name;
        if (strictNames)
            return aliasError(this, ERR_SYNTAX, "redefinition of alias '%s'\n", name.c_str());
        if (objects) objects->remove(name.c_str(), shell ? shell->interpreter : nullptr, 1);
    } else if (lexem->type == LEX_NAME) {
        name = lexem->name;
    } else if (namesObject(lexem)) {
        // Taken: refused below as busy.
        name = lexem->asString();
    } else {
        return aliasError(this, ERR_SYNTAX,
                          "wrong alias; ex.: alias ls list; alias sum(a,b) (a+b)\n");
    }
    char const* text = scanner->text();
    int at = scanner->position();
    if (!(at < scanner->textLength() && text[at] == '(')) {
        auto* a = new AliasValue(name, scanner->getAliasBody(), VF_DEFAULT);
        if (!insertAlias(this, a)) return false;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return true;
    }

    // Named parameters with their default texts, written raw.
    if (!getLexem(true, false, true) || !getLexem(true, false, true))
        return setError(ERR_SYNTAX), false;
    KivString names[MAX_ALIAS_PARAMS];
    KivString defaults[MAX_ALIAS_PARAMS];
    int n = 0;
    while (!isDelim(lexem, ')')) {
        if (lexem->type == LEX_NONE || lexem->type == LEX_EOL)
            return aliasError(this, ERR_SYNTAX,
                              "wrong parameter in 'alias name(arg1,arg2..) ..' expression\n");
        if (isDelim(lexem, ',')) {
            if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
            continue;
        }
        KivString param = lexem->asString();
        if (!param.length())
            return aliasError(this, ERR_SYNTAX,
                              "wrong parameter in 'alias name(arg1,arg2..) ..' expression\n");
        if (n == MAX_ALIAS_PARAMS) {
            setError(ERR_SYNTAX);
            kiv_wrer("alias '%s' has more than %d parameters\n", name.c_str(), MAX_ALIAS_PARAMS);
            return false;
        }
        names[n] = param;
        if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
        if (isPlainAssign(lexem)) {
            int from = scanner->position();
            for (;;) {
                if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
                if (isDelim(lexem, ',') || isDelim(lexem, ')') || lexem->type == LEX_NONE) break;
            }
            int to = scanner->getMark();
            defaults[n] = KivString(scanner->text() + from, to > from ? to - from : 0);
        }
        ++n;
    }
    auto* paramNames = new KivString[size_t(n ? n : 1)];
    for (int i = 0; i < n; ++i) paramNames[i] = names[i];
    auto* a = new AliasValue(name, scanner->getAliasBody(), n, paramNames, VF_DEFAULT);
    a->defaults = new KivString[size_t(n ? n : 1)];
    for (int i = 0; i < n; ++i) a->defaults[i] = defaults[i];
    if (!insertAlias(this, a)) return false;
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

// Reads the arguments of one use of `alias` into the working copy `work`;
// `end` gets where the replaced range ends.
static bool aliasArguments(Parser* p, AliasValue* alias, AliasValue* work, int& end) {
    bool parenthesised = alias->named && isDelim(p->lexem, '(');
    if (parenthesised && !p->getLexem()) return p->setError(ERR_SYNTAX), false;
    end = p->scanner->getMark();
    int n = alias->nparams;
    bool given[MAX_ALIAS_PARAMS + 1] = {};
    bool closed = false;
    for (int j = 1; j <= n; ++j) {
        int index = j;
        Lexem next = p->lookForward(1);
        if (isPlainAssign(&next)) {
            KivString argName = p->lexem->asString();
            index = alias->name2index(argName.c_str(), -1);
            if (index < 1) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("unknown argument '%s' in alias '%s'\n", argName.c_str(),
                            alias->name.c_str());
                return false;
            }
            if (!p->getLexem() || !p->getLexem()) return p->setError(ERR_SYNTAX), false;
        }
        int from = p->scanner->getMark();
        int empty = 0;
        if (!p->expression(empty, 1, 0, nullptr)) return false;
        if (!empty) {
            int to = p->scanner->getMark();
            KivString text(p->scanner->text() + from, to > from ? to - from : 0);
            TrimFirstSpaces(text);
            if (index <= MAX_ALIAS_PARAMS) given[index] = true;
            work->setParam(index, text);
            if (!parenthesised) end = to;
        }
        if (isDelim(p->lexem, ',')) {
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        } else if (parenthesised && isDelim(p->lexem, ')')) {
            end = p->scanner->position();
            closed = true;
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
            break;
        }
    }
    if (alias->named)
        for (int j = 1; j <= n; ++j)
            if (!given[j]) work->setParam(j, alias->defaults ? alias->defaults[j - 1] : KivString(""));
    if (parenthesised && !closed && isDelim(p->lexem, ')')) {
        end = p->scanner->position();
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    }
    return true;
}

// Records an expansion of the range from `start` to `end` by `length`
// bytes among the texts of the expansions still being read; false when it
// passes a limit.
static bool nestExpansion(Parser* p, int start, int end, int length) {
    int grown = length - (end - start);
    if (-p->textShift + grown > MAX_ALIAS_GROWTH) return false;
    std::vector<int>& open = p->aliasRegions;
    while (!open.empty() && start >= open.back()) open.pop_back();
    for (int& regionEnd : open) regionEnd += grown;
    open.push_back(start + length);
    if (int(open.size()) > MAX_ALIAS_NESTING) {
        open.clear();
        return false;
    }
    return true;
}

bool Parser::aliasI() {
    auto* alias = static_cast<AliasValue*>(lexem->value);
    if (!expandAliases || !alias) {
        addInstr(BC_OPERAND, alias, false, 0);
        if (!getLexem(true, false, true)) return setError(ERR_SYNTAX), false;
        return true;
    }
    // Expansions may go on long inside one text: an interrupt (Ctrl-\,
    // the daemon's KILL) ends the compile here; the session reports it.
    if (sigQuit) return setError(ERR_SYNTAX), false;
    bool savedInAlias = inAlias;
    int savedEmitting = emitting;
    inAlias = true;
    auto* work = static_cast<AliasValue*>(alias->makeCopy());
    work->incRef();
    // The replaced range starts at the alias's name.
    int start = scanner->position() - alias->name.length();
    Scaner::State state = scanner->saveState();
    auto restore = [&]() {
        work->release();
        emitting = savedEmitting;
        inAlias = savedInAlias;
    };
    int end = 0;
    bool ok = getLexem(true, false, true) != nullptr;
    if (!ok) setError(ERR_SYNTAX);
    if (ok) {
        emitting = 0;
        ok = aliasArguments(this, alias, work, end);
        emitting = savedEmitting;
    }
    if (ok && !nestExpansion(this, start, end, work->work.length())) {
        scanner->restoreState(state);  // the message names the alias's line
        setError(ERR_SYNTAX);
        kiv_wrer("alias '%s' expands without end\n", alias->name.c_str());
        ok = false;
    }
    if (!ok) {
        restore();
        return false;
    }
    scanner->splice(start, end, work->work);
    textShift += (end - start) - work->work.length();
    scanner->restoreState(state);
    scanner->setPosition(start);
    ok = getLexem(true, false, true) != nullptr;
    restore();
    if (!ok) return setError(ERR_SYNTAX), false;
    // An expansion that yields only another alias counts towards the chain.
    if (current.type == LEX_ALIAS) {
        if (++aliasChain > MAX_ALIAS_CHAIN) {
            aliasChain = 0;
            setError(ERR_SYNTAX);
            kiv_wrer("alias '%s' expands without end\n", alias->name.c_str());
            return false;
        }
    } else {
        aliasChain = 0;
    }
    return true;
}

bool Parser::showAliasI() {
    expandAliases = false;
    addInstr(BC_OPERAND, lexem->value, false, 0);
    bool ok = commandI();
    expandAliases = true;
    return ok;
}

bool Parser::getUnixBody() {
    Lexem next = lookForward(1);
    if (next.type == LEX_OP && next.number == OT_LSHIFT) {
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return F2(1, nullptr, 0, 0);
    }
    pushPos();
    KivString line = scanner->getUnixBody();
    if (!hasHereMarker(line)) {
        popPosDummy();
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        // The command substitutes its "$" forms itself, once, when it runs.
        addInstr(BC_OPERAND, newStringValue(line), false, 0);
        return true;
    }
    popPos();
    for (;;) {
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (lexem->type == LEX_NONE) return setError(ERR_SYNTAX), false;
        if (lexem->type == LEX_OP && lexem->number == OT_LSHIFT) break;
    }
    int start = 0, end = 0;
    return stringUntilLabel(start, end, line, false);
}
