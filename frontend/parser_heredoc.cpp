// Here-documents, and the compile-time substitution of the '$' forms of a
// constant text: each form compiles into ordinary instructions joined to
// the text around it, so that nothing is parsed when the code runs.
#include <cstring>
#include <string>
#include <unordered_map>

#include "frontend/parser.h"
#include "objects/kivobjects.h"
#include "frontend/compilesession.h"
#include "values/values.h"
#include "values/variablevalues.h"

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

// Where the text of a label stands alone from `from` on; -1 when nowhere.
int findLabel(char const* text, int length, int from, KivString const& label) {
    int n = label.length();
    for (int p = from; p + n <= length; ++p) {
        if (std::memcmp(text + p, label.c_str(), size_t(n)) != 0) continue;
        if (p > 0 && isWordChar(text[p - 1])) continue;
        if (p + n < length && isWordChar(text[p + n])) continue;
        return p;
    }
    return -1;
}

// The end of the '$' form at `at` (one past it), with the text that
// compiles: a parenthesised expression or a dotted name. 0 when no form
// starts there, -1 for a '$(' without its ')'.
int formEnd(char const* s, int n, int at, int& exprStart) {
    if (at + 1 >= n) return 0;
    char c = s[at + 1];
    exprStart = at + 1;
    if (c == '(') {
        int depth = 0;
        for (int j = at + 1; j < n; ++j) {
            if (s[j] == '(') ++depth;
            else if (s[j] == ')' && --depth == 0) return j + 1;
        }
        return -1;
    }
    if (!isLetter(c) && c != '_') return 0;
    int j = at + 1;
    while (j < n && (isWordChar(s[j]) || s[j] == '.')) ++j;
    return j;
}

}  // namespace

namespace {

// The short pieces of one text, made once: a long text of forms repeats
// the same few separators many times. A piece after the first is pushed
// by one instruction in all its places: it is joined at once, so nothing
// folds into it. Values and instructions are held until the text is
// compiled.
class Pieces {
public:
    Pieces() = default;
    Pieces(Pieces const&) = delete;
    Pieces& operator=(Pieces const&) = delete;
    ~Pieces() {
        for (auto& piece : pieces) {
            piece.second.value->release();
            releaseInstr(piece.second.push);
        }
    }
    void push(Parser* p, char const* s, int n, bool first) {
        if (n > MAX_SHARED) {
            p->addInstr(BC_OPERAND, newStringValue(KivString(s, n)), false, 0);
            return;
        }
        Piece& piece = pieces[std::string(s, size_t(n))];
        if (!piece.value) piece.value = newStringValue(KivString(s, n))->incRef();
        KivInstr* shared = piece.push;
        if (!first && shared && shared->count < Parser::MAX_SHARED_HOLDERS && shared->kind == BC_OPERAND &&
            shared->operand.value == piece.value) {
            p->addInstr(shared);
            return;
        }
        KivInstr* made = p->addInstr(BC_OPERAND, piece.value, false, 0);
        if (first || !made) return;
        releaseInstr(piece.push);
        piece.push = made;
        ++made->count;
    }

private:
    static const int MAX_SHARED = 16;  // longer pieces are rarely repeated
    struct Piece {
        Value* value = nullptr;
        KivInstr* push = nullptr;
    };
    std::unordered_map<std::string, Piece> pieces;
};

// The pushes of a text's name forms. A name that compiles to the push of
// a variable alone pushes it the same way in all its places, and all the
// instructions of one text take one position: one instruction serves all
// the places. Instructions are held until the text is compiled.
class NameForms {
public:
    NameForms() = default;
    NameForms(NameForms const&) = delete;
    NameForms& operator=(NameForms const&) = delete;
    ~NameForms() {
        for (auto& form : pushes) releaseInstr(form.second);
    }
    // The instruction pushing the form `name`, while it takes more holders
    // and the variable's declared type (which a push records) is the same.
    KivInstr* find(std::string const& name) const {
        auto at = pushes.find(name);
        if (at == pushes.end()) return nullptr;
        KivInstr* push = at->second;
        auto* variable = static_cast<VariableValue*>(push->operand.value);
        if (push->count >= Parser::MAX_SHARED_HOLDERS || push->resultType != variable->declaredVType)
            return nullptr;
        return push;
    }
    // Remembers `push` for `name` when it is the push of a variable.
    void remember(std::string const& name, KivInstr* push) {
        Value* v = push->kind <= BC_HELD ? push->operand.value : nullptr;
        if (!v || (v->type != '&' && v->type != '%') || pushes.size() >= MAX_FORMS) return;
        KivInstr*& held = pushes[name];
        releaseInstr(held);
        held = push;
        ++push->count;
    }

private:
    static const size_t MAX_FORMS = 4096;  // names of one text, at most
    std::unordered_map<std::string, KivInstr*> pushes;
};

}  // namespace

// Pushes part of the text as a string; joined to what came before unless
// it is the first piece. The joins of one text are alike (one operation at
// one position) and share one instruction.
static void pushPiece(Parser* p, Pieces& pieces, KivInstr*& join, char const* s, int from, int to,
                      bool& first) {
    pieces.push(p, s + from, to - from, first);
    if (!first) p->addSharedOperation(join, OP_ADD);
    first = false;
}

// Gives an instruction of a form the column of the text it substitutes
// into (`own` is the scanner of that text); its line is the text's.
static void placeInText(Parser* p, int at, Scaner* own) {
    p->code->at(at)->setColumn(own->getColumn());
}

// Compiles the text of one form with a scanner of its own; the
// instructions take the position of the text they substitute into.
static bool compileForm(Parser* p, KivString const& form, Value* ctx) {
    Scaner* own = p->scanner;
    IndexedKivObjects* table = p->shell ? p->shell->rootList : own->objectTable();
    Scaner formScanner(form.c_str(), table, false, SCRIPT_STYLE);
    formScanner.attachParser(p, &p->emitting);
    // Messages name the line of the text the form stands in.
    formScanner.restoreState(
        Scaner::State{0, 0, own->getLine(), 0, own->getLine(), own->getLine(), 0, false, own->lineStart(),
                      own->prevLineStart()});
    // The parser's own scanner comes back however the form ends (memory
    // running out leaves by an exception).
    struct Restore {
        Parser* p;
        Scaner* own;
        ~Restore() { p->scanner = own; }
    } restore{p, own};
    p->scanner = &formScanner;
    int mark = p->code->count;
    bool ok = p->getLexem() != nullptr;
    if (!ok) p->setError(ERR_SYNTAX);
    int empty = 0;
    if (ok) ok = p->expression(empty, 1, 0, ctx) && !empty;
    for (int i = mark; i < p->code->count; ++i) placeInText(p, i, own);
    return ok;
}

// A name form: the push made for an earlier place of the same name, else
// the form compiled.
static bool compileName(Parser* p, NameForms& forms, KivString const& name, Value* ctx) {
    std::string key(name.c_str(), size_t(name.length()));
    if (KivInstr* shared = forms.find(key)) {
        if (p->addInstr(shared)) placeInText(p, p->code->count - 1, p->scanner);
        return true;
    }
    int mark = p->code->count;
    if (!compileForm(p, name, ctx)) return false;
    if (p->code->count == mark + 1) forms.remember(key, p->code->at(mark));
    return true;
}

bool Parser::evalI(KivString const& text, Value* ctx, bool collect) {
    pushPos();
    // Pieces, joins and forms all stand on the line of the statement that
    // holds the text: one run of the code array's line table for a whole
    // here-document.
    int outerLine = substLine;
    substLine = placeLine();
    char const* s = text.c_str();
    int n = text.length();
    bool first = true, inDouble = false, inSingle = false, ok = true;
    int pieceStart = 0, forms = 0;
    Pieces pieces;
    NameForms names;
    KivInstr* join = nullptr;
    for (int i = 0; i < n && ok;) {
        char c = s[i];
        if (c == '\'' && !collect) {
            // Substituted as at run time: a single-quoted stretch stays as
            // written, up to the next single quote or the end of the text.
            char const* close = static_cast<char const*>(memchr(s + i + 1, '\'', size_t(n - i - 1)));
            i = close ? int(close - s) + 1 : n;
            continue;
        }
        if (c == '"' && !inSingle) inDouble = !inDouble;
        else if (c == '\'' && !inDouble) inSingle = !inSingle;
        if (c != '$') {
            ++i;
            continue;
        }
        if (i > 0 && s[i - 1] == '\\') {  // "\$": a plain '$'
            if (!collect) {
                pushPiece(this, pieces, join, s, pieceStart, i - 1, first);
                pushPiece(this, pieces, join, s, i, i, first);
                pieceStart = i;
            }
            ++i;
            continue;
        }
        int exprStart = 0;
        int end = formEnd(s, n, i, exprStart);
        if (end < 0) {
            ok = false;
            break;
        }
        if (end == 0) {
            ++i;
            continue;
        }
        if (!collect) pushPiece(this, pieces, join, s, pieceStart, i, first);
        KivString form(s + exprStart, end - exprStart);
        if (!(s[exprStart] == '(' ? compileForm(this, form, ctx) : compileName(this, names, form, ctx))) {
            ok = false;
            break;
        }
        if (collect) {
            KivInstr* record = addInstr(forms ? OP_SUBSTADD : OP_SUBSTFIRST, KIV_NOTARGET);
            if (record) {
                record->substPos = i;
                record->operand.length = end - i;
                record->substQuoted = (inDouble || inSingle) ? 1 : 0;
            }
        } else {
            addSharedOperation(join, OP_ADD);
        }
        ++forms;
        pieceStart = i = end;
    }
    if (ok) {
        if (collect) addInstr(BC_OPERAND, newStringValue(text), false, 0);
        else pushPiece(this, pieces, join, s, pieceStart, n, first);
    }
    substLine = outerLine;
    popPos();
    return ok;
}

bool Parser::stringUntilLabel(int& start, int& end, KivString const& prefix, bool substitute) {
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    KivString label = lexem->asString();
    start = end = scanner->position();
    if (!label.length()) {
        setError(ERR_SYNTAX);
        kiv_wrer("label expected after <<\n");
        return false;
    }
    char const* text = scanner->text();
    int length = scanner->textLength();
    int from = start + 1;  // past the line end after the label
    int found = findLabel(text, length, from, label);
    if (found < 0) {
        scanner->moveTo(length);
        if (partialInput) {
            setError(ERR_OPEN_EXPR);
        } else {
            setError(ERR_SYNTAX);
            kiv_wrer("end of <<%s not found", label.c_str());
        }
        return false;
    }
    end = found;
    // Without the line ends after the opening and before the closing label.
    int last = found - 1;
    KivString body = last > from ? KivString(text + from, last - from) : KivString("");
    if (prefix.length()) body = prefix + "\n" + body;
    scanner->moveTo(found + label.length());
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    addInstr(BC_OPERAND, newStringValue(body), false, 0);
    // A failed substitution has reported its error.
    if (substitute && !addInstr(OP_EVAL, KIV_NOTARGET) && emitting) return false;
    return true;
}
