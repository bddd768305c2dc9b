// The operator chain, primary expressions, constant folding and array
// literals. Instructions are appended as the text is read: operands first,
// then the operator, which may fold constant operands at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "arrays/collectionvalues.h"
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "objects/classvalues.h"
#include "objects/userclassvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/userfunctions.h"
#include "foundation/exceptions.h"
#include "frontend/compilesession.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/variablevalues.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }

bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }

bool isRword(Lexem const* l, int id) { return l->type == LEX_RWORD && l->number == id; }

bool isOperand(KivInstr const* i) { return i && i->kind <= BC_HELD; }

bool isVariable(Value const* v) { return v && (v->type == '&' || v->type == '%'); }

// An operand whose constant may take part in folding.
bool foldable(KivInstr const* i) {
    return isOperand(i) && !(i->flags & IF_NOFOLD) && i->operand.value &&
           !isVariable(i->operand.value);
}

int wordId(Value const* v) {
    if (!v || v->type != 'w') return -1;
    return static_cast<RWordValue const*>(v)->id;
}

OperatorFunction binaryFolder(OpCode op) {
    switch (op) {
    case OP_ADD: return add;
    case OP_SUB: return sub;
    case OP_MUL: return mul;
    case OP_DIV: return dv;
    case OP_SHL: return shift_left;
    case OP_SHR: return shift_right;
    default: return nullptr;
    }
}

// The item type an array literal's item brings in.
VType itemType(Value* v) {
    if (v->type == ':') return 'i';
    if (v->type == 's') return 's';
    if (v->subtype && v->subtype != ST_BIGINT && v->subtype != ST_NOFINT) return v->subtype;
    return v->type;
}

// Lets go of a result nobody took, unless something else holds it.
void dropUnheld(Value* v) {
    v->incRef();
    v->release();
}

// An operator applied to constants without a word: null when it cannot
// combine them, or when it had something to say, which the run then says
// where it happens. The operands are held meanwhile, as the value stack
// holds them at run time: an operator changes no shared operand in place,
// so the constants stay as written whether the fold is kept or not.
Value* applyQuietly(OperatorFunction f, Value* a, Value* b, Interpreter* in) {
    QuietMessages quiet;
    a->incRef();
    if (b) b->incRef();
    Value* r = nullptr;
    try {
        r = f(a, b, in);
    } catch (...) {
        releaseValue(a);
        releaseValue(b);
        throw;
    }
    if (r && quiet.held()) {
        dropUnheld(r);
        r = nullptr;
    }
    if (r) r->incRef();  // a result that is an operand outlives the holds
    releaseValue(a);
    releaseValue(b);
    if (r) --r->refcount;
    return r;
}

// The conversion of a collection of constants of one type; null when it
// fails or has something to say, and the collection stays.
Value* typedArray(CollectionValue* c, VType t) {
    QuietMessages quiet;
    Value* r = nullptr;
    VType want = 0;
    switch (t) {
    case 'i': r = c->asIarrayValue(nullptr); want = 'I'; break;
    case 'l': r = c->asLarrayValue(nullptr); want = 'L'; break;
    case 'r': r = c->asRarrayValue(nullptr); want = 'R'; break;
    case 's': r = c->asSarrayValue(nullptr); want = 'S'; break;
    default: r = c->asArrayValue(nullptr, t); break;
    }
    if (r && !quiet.held() && (want ? r->type == want : r->type != 0 && r->type != '0')) return r;
    if (r && r != c) dropUnheld(r);
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------- folding

// Replaces the items of a constant array literal above its marker by one
// push of the array; null when an item is not constant.
static KivInstr* foldArray(Parser* p) {
    KivCode* code = p->code;
    CollectionValue* coll = new CollectionValue();
    coll->incRef();
    VType type = 0;
    bool mixed = false;
    int i = code->count - 1;
    for (; i >= 0; --i) {
        KivInstr* instr = code->at(i);
        if (!foldable(instr) || instr->operand.value->type == 'f') break;
        Value* v = instr->operand.value;
        int id = wordId(v);
        if (id == TERM_WORD_ID) break;
        char const* name = nullptr;
        KivString nameText;
        if (id == SET_NAME_WORD_ID) {
            KivInstr* n = code->at(i - 1);
            KivInstr* val = code->at(i - 2);
            if (!foldable(n) || !foldable(val) || val->operand.value->type == 'f') {
                i = -1;
                break;
            }
            nameText = n->operand.value->asString(nullptr, nullptr);
            name = nameText.c_str();
            v = val->operand.value;
            mixed = true;  // named items keep a plain collection
            i -= 2;
        }
        if (v->type != '0') {
            VType t = itemType(v);
            if (!type) type = t;
            else if (t != type) mixed = true;
        }
        // A named object (a class, a function) answers itself with one more
        // hold: the collection's own hold replaces it.
        Value* item = v->makeCopy();
        int before = item ? item->refcount : 0;
        bool inserted = item && coll->Insert(item, name, -1, false);
        dropUsed(item, before);
        if (!inserted) {
            i = -1;
            break;
        }
    }
    KivInstr* marker = code->at(i);
    if (i < 0 || !isOperand(marker) || wordId(marker->operand.value) != TERM_WORD_ID) {
        coll->release();
        return nullptr;
    }
    Value* result = coll;
    if (!mixed && type) {
        if (Value* typed = typedArray(coll, type)) result = typed->incRef();
    }
    if (result != coll) coll->release();
    while (code->count > i + 1) {
        KivInstr* last = code->at(code->count - 1);
        code->Delete(code->count - 1);
        releaseInstr(last);
    }
    p->set_new_operand(marker, result);
    marker->resultType = result->type;
    marker->flags &= ~IF_NOFOLD;
    result->release();
    return marker;
}

// Folds an operation into the constants it applies to; null when it
// cannot, and the instruction to append is made as usual.
static KivInstr* fold(Parser* p, OpCode op) {
    KivInstr* last = p->getInstr(0);
    if (OperatorFunction f = binaryFolder(op)) {
        KivInstr* before = p->getInstr(1);
        if (!foldable(last) || !foldable(before)) return nullptr;
        Value* r = nullptr;
        try {
            r = applyQuietly(f, before->operand.value, last->operand.value, nullptr);
        } catch (EOutOfMemory&) {
            return nullptr;  // left to run time, which reports it
        } catch (std::bad_alloc&) {
            return nullptr;
        }
        if (!r) return nullptr;
        r->incRef();
        p->set_new_operand(before, r);
        before->resultType = r->type;
        r->release();
        p->code->Delete(p->code->count - 1);
        releaseInstr(last);
        return before;
    }
    switch (op) {
    case OP_NEG:
    case OP_NOT: {
        if (!foldable(last)) return nullptr;
        Interpreter* in = p->shell ? p->shell->interpreter : nullptr;
        Value* r = applyQuietly(op == OP_NEG ? uminus : lnot, last->operand.value, nullptr, in);
        if (!r) return nullptr;
        r->incRef();
        p->set_new_operand(last, r);
        last->resultType = r->type;
        r->release();
        return last;
    }
    case OP_TOCHAR: {
        if (!foldable(last) || last->operand.value->type != 'i' ||
            last->operand.value->subtype != 0)
            return nullptr;
        int32_t code = static_cast<IntValue*>(last->operand.value)->value & 0xff;
        IntValue* c = new CharValue(code);
        c->incRef();
        p->set_new_operand(last, c);
        c->release();
        return last;
    }
    case OP_ARRAY:
        return foldArray(p);
    default:
        return nullptr;
    }
}

// Substitutes the '$' forms of a constant text at compile time: the push
// of the text becomes a no-operation followed by the forms' code. Null
// after a form failed; a "$(" left open is left to the run time.
static KivInstr* substituteConstant(Parser* p, KivInstr* text, OpCode op) {
    KivString s = text->operand.value->asString(nullptr, nullptr);
    int mark = p->code->count;
    int error = p->errorCode;
    if (p->evalI(s, nullptr, op == OP_SUBSTSCAN)) {
        p->set_new_operand(text, nullptr);
        text->kind = BC_OPERATION;
        text->opcode = OP_NOP;
        text->resultType = 0;
        return text;
    }
    if (p->errorCode != error) return nullptr;
    while (p->code->count > mark) {
        KivInstr* last = p->code->at(p->code->count - 1);
        p->code->Delete(p->code->count - 1);
        releaseInstr(last);
    }
    return p->appendOperation(BC_OPERATION, op, 0, 0);
}

KivInstr* Parser::addSharedOperation(KivInstr*& shared, OpCode op) {
    if (!emitting) return nullptr;
    bool folds = binaryFolder(op) && foldable(getInstr(0)) && foldable(getInstr(1));
    if (shared && !folds && shared->count < MAX_SHARED_HOLDERS && shared->isOperation(op))
        return addInstr(shared);
    KivInstr* made = addInstr(BC_OPERATION, op, 0, 0);
    if (made && made->isOperation(op)) shared = made;
    return made;
}

KivInstr* Parser::addInstr(ByteCodeType kind, OpCode op, int flags, VType type) {
    if (!emitting) {
        // A dereference gives what the value before it gives.
        if (op != OP_DEREF && op != OP_DEREFVAR && op != OP_POINTER) dryType = type;
        dryOperand = nullptr;
        return nullptr;
    }
    if (kind == BC_OPERATION && (op == OP_EVAL || op == OP_SUBSTSCAN)) {
        KivInstr* last = getInstr(0);
        if (isOperand(last) && !(last->flags & IF_NOFOLD) && last->operand.value &&
            last->operand.value->type == 's')
            return substituteConstant(this, last, op);
    }
    if (kind == BC_OPERATION) {
        if ((op == OP_INDEX || op == OP_INDEXN) && referenceMode) flags |= IF_UNSHARE;
        if (op == OP_PIPEGET) --pipeDepth;
        if (op == OP_PIPEPUT) ++pipeDepth;
        if (KivInstr* folded = fold(this, op)) return folded;
    }
    if (op == OP_DEREF || op == OP_DEREFVAR || op == OP_POINTER) {
        KivInstr* before = getInstr(0);
        type = before ? before->resultType : 0;
    }
    // While profiling is on every call is measured.
    bool profiled = kind == BC_OPERATION && op == OP_CALL && shell && (shell->flags & SH_PROFILE);
    if (profiled) startProfile();
    KivInstr* instr = appendOperation(kind, op, flags, type);
    if (profiled) endProfile();
    int at = code->count - 1;
    if (emitting && kind == BC_OPERATION && (op == OP_INDEX || op == OP_INDEXN) && at >= 0 && code->at(at) == instr) {
        if (indexDepths.size() <= size_t(at)) indexDepths.resize(size_t(at) + 1, 0);
        indexDepths[size_t(at)] = bracketDepth + 1;
    }
    return instr;
}

// ----------------------------------------------------- the operator chain

namespace {

// Operators of the binary levels (E00 loosest).
enum Level { L_OR, L_AND, L_CMP, L_ADD, L_MUL, L_POW };

bool levelHas(Level level, int op) {
    switch (level) {
    case L_OR: return op == OT_AND + 1 || op == OT_BITOR;  // | ||
    case L_AND: return op == OT_AND || op == OT_BITAND;   // & &&
    case L_CMP:
        return (op >= OT_EQ && op <= OT_GE) || op == OT_NE || op == OT_MATCH ||
               op == OT_NMATCH || op == OT_IN || op == OT_JOIN;
    case L_ADD: return op == OT_ADD || op == OT_SUB || op == OT_APPEND || op == OT_APPENDCOL;
    case L_MUL:
        return op == OT_MUL || op == OT_DIV || op == OT_SHL || op == OT_SHR || op == OT_POW;
    case L_POW: return op == OT_POW;
    }
    return false;
}

}  // namespace

// One binary level: the left operand, then its operators, left-associative.
static bool binaryLevel(Parser* p, Level level, int vw, Value* ctx);

static bool nextLevel(Parser* p, Level level, int vw, Value* ctx) {
    switch (level) {
    case L_OR: return p->E0(vw, ctx);
    case L_AND: return p->E1(vw, ctx);
    case L_CMP: return p->E(vw, ctx);
    case L_ADD: return p->T(vw, ctx);
    case L_MUL: return p->T1(vw, ctx);
    case L_POW: return p->F1(vw, ctx);
    }
    return false;
}

static void toHeld(KivInstr* i) {
    if (isOperand(i)) i->kind = BC_HELD;
}

// The implicit-function level a binary level asks for (-1: none).
static int compositionLevel(Level level) {
    switch (level) {
    case L_AND: return 0;
    case L_CMP: return 1;
    case L_ADD: return 2;
    case L_MUL: case L_POW: return 3;
    default: return -1;
    }
}

static bool binaryOperators(Parser* p, Level level, int vw, Value* ctx);

// An operand that starts with a function or class name used as a value
// becomes an implicit function spanning this level's whole operand.
static bool binaryLevel(Parser* p, Level level, int vw, Value* ctx) {
    int c = compositionLevel(level);
    if (c < 0 || (level != L_OR && p->errorCode) || !p->check_composition(c))
        return binaryOperators(p, level, vw, ctx);
    UserFunctionValue* fn = nullptr;
    UserFunctionValue* outer = nullptr;
    KivInstr* jump = nullptr;
    int start = 0;
    if (!p->start_composition(fn, outer, jump, start)) return false;
    // A failing body leaves the implicit function open; the text fails.
    if (!binaryOperators(p, level, vw, ctx)) return false;
    p->end_composition(fn, outer, jump, start);
    return true;
}

static bool binaryOperators(Parser* p, Level level, int vw, Value* ctx) {
    if (level != L_OR && p->errorCode) return false;
    int start = p->scanner->position();
    if (!nextLevel(p, level, vw, ctx)) return false;
    KivInstr* shortJump = nullptr;  // shared by every | (or &) of the chain
    bool ok = true;
    while (p->lexem->type == LEX_OP && p->lexem->second < 0 && levelHas(level, p->lexem->number)) {
        int op = p->lexem->number;
        if (level == L_CMP && p->lookForward(1).type == LEX_COMMAND) break;
        // Checked while reading dry too, so that the dry reading of a
        // statement reports the operator rather than what follows it.
        if (p->scanner->position() == start) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("unexpected token '%s'\n", opStr[op]);
            ok = false;
            break;
        }
        KivInstr* left = p->emitting ? p->lastOperand() : nullptr;
        if (p->emitting) p->makePushValue(p->code->count - 1);
        if (level == L_OR || level == L_AND) clearFlags(left);
        if (op == OT_BITOR || op == OT_BITAND) toHeld(left);
        if (op == OT_APPENDCOL) {
            KivInstr* l = left;
            if (l && l->isOperation(OP_NOPEND)) l = p->getInstr(1);
            p->const2var(l);
        }
        if (!p->getLexem()) {
            p->setError(ERR_SYNTAX);
            ok = false;
            break;
        }
        if (p->lexem->type == LEX_NONE) {
            if (level == L_OR || p->partialInput) {
                p->setError(ERR_OPEN_EXPR);
            } else {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("unexpected end of file");
            }
            ok = false;
            break;
        }
        if (op == OT_AND + 1 || op == OT_AND) {  // | and &: short-circuit jump
            if (!shortJump) {
                shortJump = new KivInstr(op == OT_AND ? OP_SHORTAND : OP_SHORTOR, KIV_NOTARGET);
                shortJump->count = 1;
            }
            p->addInstr(shortJump);
        }
        if (level == L_OR) p->addInstr(OP_NOP, KIV_NOTARGET);
        int right = p->scanner->position();
        int rvw = (level == L_OR) ? vw : (op == OT_APPENDCOL ? 0 : 1);
        bool rok = nextLevel(p, level, rvw, ctx);
        if (!rok || (p->scanner->position() == right &&
                     p->lexem->type != LEX_NONE)) {
            if (!p->errorCode) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("unexpected token '%s'\n", p->lexem->AsString().c_str());
            }
            ok = false;
            break;
        }
        // The right operand of | keeps the level's value-wanted flag, which
        // in an argument list pushes a variable itself: | takes its value,
        // as it takes the left operand's.
        if (level == L_OR) p->makePushValue(p->code->count - 1);
        KivInstr* rlast = p->emitting ? p->lastOperand() : nullptr;
        if (level == L_OR || level == L_AND) clearFlags(rlast);
        if (op == OT_BITOR || op == OT_BITAND) toHeld(rlast);
        if (op == OT_APPENDCOL) {
            KivInstr* l = rlast;
            if (l && l->isOperation(OP_NOPEND)) l = p->getInstr(1);
            p->const2var(l);
        }
        int flags = level == L_ADD ? 0 : vw;
        p->addInstr(BC_OPERATION, OpCode(op), flags, 0);
    }
    if (shortJump) {
        shortJump->arg = p->code->count;
        releaseInstr(shortJump);
    }
    return ok;
}

bool Parser::E00(int vw, Value* ctx) {
    NestingGuard nested(this);
    return nested.ok && binaryLevel(this, L_OR, vw, ctx);
}
bool Parser::E0(int vw, Value* ctx) { return binaryLevel(this, L_AND, vw, ctx); }
bool Parser::E1(int vw, Value* ctx) { return binaryLevel(this, L_CMP, vw, ctx); }
bool Parser::E(int vw, Value* ctx) { return binaryLevel(this, L_ADD, vw, ctx); }
bool Parser::T(int vw, Value* ctx) { return binaryLevel(this, L_MUL, vw, ctx); }
bool Parser::T1(int vw, Value* ctx) { return binaryLevel(this, L_POW, vw, ctx); }

// Writes through a pointer to an element, and calls that change an element
// in place, change its container: the element is taken as an element
// assignment takes it, from a variable's own value (the code from `start`
// on reads the element).
void Parser::elementReads(int start) {
    Parser* p = this;
    KivInstr* last = p->getInstr(0);
    if (!last || !(last->isOperation(OP_INDEX) || last->isOperation(OP_INDEXN))) return;
    // Only the reads of the chain itself: a read inside its brackets (the
    // `t.c` of `t.c[t.c > 1]`) would copy the element the chain holds.
    for (int i = start; i < p->code->count; ++i) {
        KivInstr* instr = p->code->at(i);
        bool chain = size_t(i) >= p->indexDepths.size() || p->indexDepths[size_t(i)] == 0 ||
                     p->indexDepths[size_t(i)] == p->bracketDepth + 1;
        if (chain && (instr->isOperation(OP_INDEX) || instr->isOperation(OP_INDEXN))) instr->flags |= IF_UNSHARE;
    }
    // A variable indexed directly (the index's hold follows it) is pushed
    // as the variable.
    KivInstr* base = p->code->at(start);
    KivInstr* hold = p->code->at(start + 1);
    // A member read (the variable, the member's name, the index) takes the
    // variable too: an instance or table it shares is copied first.
    KivInstr* member = start + 2 < p->code->count ? p->code->at(start + 2) : nullptr;
    bool indexed = hold && (hold->isOperation(OP_NOP) || hold->isOperation(OP_DUPINDEXED) ||
                            (isOperand(hold) && wordId(hold->operand.value) == TERM_WORD_ID) ||
                            (isOperand(hold) && member && member->isOperation(OP_INDEX)));
    if (indexed && base->kind == BC_VALUE && isVariable(base->operand.value)) base->kind = BC_OPERAND;
}

bool Parser::F1(int vw, Value* ctx) {
    bool ok;
    if (lexem->type == LEX_OP && lexem->second < 0 &&
        (lexem->number == OT_SUB || lexem->number == OT_MUL || lexem->number == OT_AND ||
         lexem->number == OT_NOT || lexem->number == OT_BITNOT)) {
        int op = lexem->number;
        NestingGuard prefixes(this);  // a chain of prefix operators recurses
        if (!prefixes.ok) return false;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (lexem->type == LEX_NONE) return false;
        int start = scanner->position();
        bool nested = lexem->type == LEX_OP && lexem->second < 0 &&
                      (lexem->number == OT_SUB || lexem->number == OT_NOT ||
                       lexem->number == OT_BITNOT);
        int codeStart = emitting ? code->count : 0;
        if (!(nested ? F1(1, ctx) : F2(1, ctx, 1, 1))) return false;
        if (emitting && scanner->position() == start && lexem->type != LEX_NONE) return false;
        if (emitting) {
            KivInstr* last = getInstr(0);
            OpCode code = OpCode(op);
            switch (op) {
            case OT_SUB: code = inIndex ? OP_NEGINDEX : OP_NEG; break;
            case OT_MUL: code = OP_DEREF; break;
            case OT_AND:
                if (isOperand(last)) last->kind = BC_OPERAND;
                code = OP_POINTER;
                break;
            case OT_BITNOT:
                if (isOperand(last)) last->kind = BC_HELD;
                else if (last && last->isOperation(OP_INDEX)) last->opcode = OP_INDEXREF;
                break;
            default: break;
            }
            clearFlags(last);
            if (op == OT_AND) elementReads(codeStart);
            addInstr(BC_OPERATION, code, vw, 0);
        }
        ok = true;
    } else {
        ok = F2(vw, ctx, 1, 1);
    }
    if (ok && isDelim(lexem, '?')) return testExpr(ctx);
    return ok;
}

bool Parser::testExpr(Value* ctx) {
    if (emitting) makePushValue(code->count - 1);
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    KivInstr* test = nullptr;
    if (emitting) test = addInstr(testLastInstr() ? OP_JUMPNCOND : OP_JUMPFALSE, KIV_NOTARGET);
    int empty = 0;
    if (!expression(empty, 1, 0, ctx) || empty) {
        setError(ERR_OPERAND);
        kiv_wrer("wrong '(..)?x:y' expression\n");
        return false;
    }
    if (!isDelim(lexem, ':')) {
        setError(ERR_COLON);
        kiv_wrer("colon expected in '(expr)?x:y' expression\n");
        return false;
    }
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    KivInstr* over = addInstr(OP_JUMP, KIV_NOTARGET);
    if (test) test->arg = code->count;
    if (!E00(1, ctx)) return false;
    if (emitting) {
        KivInstr* last = getInstr(0);
        if (isOperand(last)) last->flags |= IF_NOFOLD;
    }
    if (over) over->arg = code->count;
    return true;
}

bool Parser::Expression(int& empty, int vw, int arg, Value* ctx) {
    if (!expression(empty, vw, arg, ctx)) return false;
    while (isDelim(lexem, ',')) {
        addInstr(OP_POP, KIV_NOTARGET);
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (!expression(empty, vw, arg, ctx)) return false;
    }
    return true;
}

bool Parser::expression(int& empty, int vw, int, Value* ctx) {
    empty = 0;
    if (lexem->type == LEX_NONE) {
        empty = 1;
        return true;
    }
    Lexem first = *lexem;
    int startPos = scanner->position();
    int startCode = code->count;
    if (!pipe_expression(vw, ctx)) return false;
    bool assigned = false;
    while (isOp(lexem, OT_ASSIGNVAL)) {
        // Checked while reading dry too: '=>' needs a value on its left.
        if (!assigned && (isOp(&first, OT_ASSIGNVAL) || (emitting && code->count == startCode))) {
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected token '%s'\n", opStr[OT_ASSIGNVAL]);
            return false;
        }
        VType letter = 0;
        KivInstr* at = emitting ? code->at(startCode) : nullptr;
        if (isOperand(at) && at->operand.value) {
            Value* v = at->operand.value;
            if (isVariable(v)) letter = static_cast<VariableValue*>(v)->declaredVType;
            else if (v->type == 'x') letter = static_cast<ClassValue*>(v)->code;
            else letter = v->type;
        }
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        if (lexem->type == LEX_NONE) {
            if (partialInput) {
                setError(ERR_OPEN_EXPR);
            } else {
                setError(ERR_SYNTAX);
                kiv_wrer("unexpected end of file");
            }
            return false;
        }
        int targetPos = scanner->position();
        int targetCode = code->count;
        Lexem target = *lexem;
        bool saved = referenceMode;
        referenceMode = true;
        bool ok = pipe_expression(0, ctx);
        referenceMode = saved;
        if (!ok) return false;
        bool none = scanner->position() == targetPos && lexem->type == target.type &&
                    (target.type != LEX_DELIM || lexem->ch == target.ch) &&
                    (target.type != LEX_OP || lexem->number == target.number);
        if (none || (emitting && code->count == targetCode)) {
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected token '%s'\n", lexem->AsString().c_str());
            return false;
        }
        assigned = true;
        if (!emitting) continue;
        KivInstr* last = getInstr(0);
        OpCode assign = OpCode(OP_ASSIGN + vw);
        if (isOperand(last)) {
            if (isVariable(last->operand.value))
                static_cast<VariableValue*>(last->operand.value)->declaredVType = letter;
            if (last->kind == BC_VALUE) last->kind = BC_OPERAND;
            addInstr(BC_OPERATION, assign, vw, 0);
            continue;
        }
        switch (last->kind == BC_OPERATION ? int(last->opcode) : -1) {
        case OP_GETATT: last->opcode = OP_ASSIGNATT; addInstr(OP_NOPEND, KIV_NOTARGET); break;
        case OP_INDEX: last->opcode = OP_ASSIGNIX; addInstr(OP_NOPEND, KIV_NOTARGET); break;
        case OP_INDEXN: last->opcode = OP_ASSIGNIXN; addInstr(OP_NOPEND, KIV_NOTARGET); break;
        case OP_DEREF: last->opcode = OP_DEREFVAR; addInstr(OP_NOPEND, KIV_NOTARGET); break;
        case OP_ARRAY:
            last->opcode = OP_GROUP;
            addInstr(BC_OPERATION, assign, vw, 0);
            addInstr(OP_NOPEND, KIV_NOTARGET);
            break;
        case OP_DOLLAR:
            last->opcode = OP_DOLLARREF;
            addInstr(BC_OPERATION, assign, vw, 0);
            break;
        default: addInstr(BC_OPERATION, assign, vw, 0); break;
        }
    }
    if (assigned) addInstr(OP_NOPEND, KIV_NOTARGET);
    bool same = scanner->position() == startPos && lexem->type == first.type &&
                (first.type != LEX_DELIM || lexem->ch == first.ch);
    bool neverEmpty = first.type >= LEX_FOLDER && first.type <= LEX_NAMELIKE;
    if (same && neverEmpty) {
        // Such a lexeme counts as an expression: one that was not read
        // would make every caller's loop stand still on it.
        setError(ERR_SYNTAX);
        kiv_wrer("unexpected token '%s'\n", first.AsString().c_str());
        return false;
    }
    empty = same ? 1 : 0;
    return true;
}

// ------------------------------------------------------------------ pipes

// Whether an operand names nothing yet: a global variable that holds the
// void value and was never assigned.
static bool namesNothing(KivInstr const* instr) {
    Value* v = isOperand(instr) ? instr->operand.value : nullptr;
    if (!v || v->type != '&' || (v->flags & VF_CONSTANT)) return false;
    Value* held = static_cast<GlobalVariableValue*>(v)->value;
    return !held || held->type == 0;
}

// A name called before its definition is declared in advance: a script
// function without code, held by a new variable of the folder that the name
// was found in (the current one, or fb for fb.h), which the later definition
// there completes.
static void declareInAdvance(Parser* p, KivInstr* instr) {
    auto* named = static_cast<VariableValue*>(instr->operand.value);
    IndexedKivObjects* list = named->ownerList ? named->ownerList : p->objects;
    if (!list) return;
    KivString name = named->name;
    auto* fn = new UserFunctionValue(NO_BODY, name, VF_DEFAULT);
    auto* var = new GlobalVariableValue(name, fn, VF_DEFAULT);
    list->removeFromList(name.c_str());
    list->Insert(var);
    p->set_new_operand(instr, var);
}

namespace {
bool isPipeBinary(int op) {
    switch (op) {
    case OT_ADD: case OT_SUB: case OT_APPEND: case OT_APPENDCOL: case OT_MUL: case OT_DIV:
    case OT_SHL: case OT_SHR: case OT_POW: case OT_AND: case OT_BITAND: case OT_OR:
    case OT_BITOR: case OT_EQ: case OT_LT: case OT_GT: case OT_LE: case OT_GE: case OT_NE:
    case OT_MATCH: case OT_NMATCH: case OT_IN: case OT_JOIN: case OT_NOT: case OT_BITNOT:
        return true;
    default:
        return false;
    }
}
}  // namespace

static bool unbalanced(Parser* p) {
    if (!p->emitting || p->pipeDepth == 0) return false;
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("unbalanced pipe\n");
    return true;
}

// The right side of '>>' after opcode 101.
static bool pipeRight(Parser* p, KivInstr* left, int vw, Value* ctx) {
    Lexem* l = p->lexem;
    if (isRword(l, RWD_RETURN)) {
        if (!p->functions.count || !p->functions.items[p->functions.count - 1]) {
            p->setError(ERR_RETURN);
            p->kiv_wrer("can not 'return' outside a function or a macro");
            return false;
        }
        p->addInstr(OP_PIPEGET, KIV_NOTARGET);
        p->emitReturnCleanups(true);
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        p->restoreLinks();
        p->addInstr(OP_RETURNVAL, KIV_NOTARGET);
        return true;
    }
    if (l->type == LEX_OP && l->second < 0 && isPipeBinary(l->number)) {
        int op = l->number;
        if (op == OT_NOT || op == OT_BITNOT) {
            if (op == OT_BITNOT && p->emitting) {
                if (isOperand(left)) left->kind = BC_HELD;
                else if (left && left->isOperation(OP_INDEX)) left->opcode = OP_INDEXREF;
            }
            if (!p->F1(1, ctx)) return false;
            return !unbalanced(p);
        }
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        if (op == OT_SUB) {
            KivInstr* hold = p->addInstr(OP_NOP, KIV_NOTARGET);
            if (!p->T(1, ctx)) return false;
            if (p->pipeDepth == 1) {
                p->pipeDepth = 0;
                if (hold) hold->opcode = OP_PIPEGET;
                p->addInstr(OP_SUB, KIV_NOTARGET);
            } else {
                p->addInstr(OP_NEG, KIV_NOTARGET);
            }
            return !unbalanced(p);
        }
        p->addInstr(OP_PIPEGET, KIV_NOTARGET);
        bool ok;
        if (op == OT_ADD || op == OT_APPEND || op == OT_APPENDCOL) ok = p->T(1, ctx);
        else if (levelHas(L_MUL, op)) ok = p->F1(1, ctx);
        else if (op == OT_AND || op == OT_BITAND) ok = p->E1(1, ctx);
        else if (op == OT_OR || op == OT_BITOR) ok = p->E0(1, ctx);
        else ok = p->E(1, ctx);
        if (!ok) return false;
        p->addInstr(OpCode(op), KIV_NOTARGET);
        return !unbalanced(p);
    }
    if (isDelim(l, '[')) {  // x >> [i]: index the piped value
        KivInstr* hold = p->addInstr(OP_NOP, KIV_NOTARGET);
        if (!p->indmbrI(vw)) return false;
        if (p->emitting && p->pipeDepth != 1) return unbalanced(p);
        if (hold) hold->opcode = OP_PIPEGET;
        p->pipeDepth = 0;
        return true;
    }
    int start = p->scanner->position();
    if (!p->E00(vw, ctx)) return false;
    if (p->emitting && p->scanner->position() == start && p->lexem->type != LEX_NONE)
        return false;
    if (p->emitting) {
        KivInstr* last = p->getInstr(0);
        Value* v = isOperand(last) ? last->operand.value : nullptr;
        VType t = v ? v->type : 0;
        if (isVariable(v)) {
            VType d = static_cast<VariableValue*>(v)->declaredVType;
            if (d == 'f' || d == 'x') t = d;
        }
        if (t == 'f' || t == 'x') {
            p->addInstr(BC_OPERAND, p->termMarker(), false, 0);
            p->addInstr(OP_PIPEGET, KIV_NOTARGET);
            ++p->scriptCalls;
            p->addInstr(OP_CALL, KIV_NOTARGET);
            if (isOperand(left)) left->kind = BC_OPERAND;
        } else {
            clearFlags(last);
        }
    }
    return !unbalanced(p);
}

static bool pipeLevel(Parser* p, int vw, Value* ctx) {
    int start = p->scanner->position();
    if (!p->E00(vw, ctx)) return false;
    for (;;) {
        Lexem* l = p->lexem;
        if (l->type != LEX_OP || l->second >= 0) return true;
        int op = l->number;
        if (op != OT_FOREACH && op != OT_FOREACHDEEP && op != OT_PIPE) return true;
        if (p->emitting && p->scanner->position() == start) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("unexpected token '%s'\n", opStr[op]);
            return false;
        }
        KivInstr* left = p->emitting ? p->lastOperand() : nullptr;
        if (p->emitting) p->makePushValue(p->code->count - 1);
        clearFlags(left);
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        if (p->lexem->type == LEX_NONE) {
            if (op == OT_PIPE || p->partialInput) {
                p->setError(ERR_OPEN_EXPR);
            } else {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("unexpected end of file");
            }
            return false;
        }
        if (op == OT_PIPE) {
            // An SQL text piped into ExecSql records its '$' places first.
            if (p->shell && p->shell->execSqlFunction && p->lexem->asString() == "ExecSql")
                p->addInstr(OP_SUBSTSCAN, KIV_NOTARGET);
            p->addInstr(OP_PIPEPUT, KIV_NOTARGET);
            if (!pipeRight(p, left, vw, ctx)) return false;
            continue;
        }
        if (!p->E00(vw, ctx)) return false;
        p->addInstr(BC_OPERATION, op == OT_FOREACH ? OP_FOREACH : OP_FOREACHDEEP, 0, 0);
    }
}

bool Parser::pipe_expression(int vw, Value* ctx) {
    int saved = pipeDepth, outer = pipeOuter;
    pipeDepth = 0;
    pipeOuter = outer + saved;
    bool ok = pipeLevel(this, vw, ctx);
    // A '@' in here (a call's argument on a pipe's right side, say) used
    // the value of an enclosing pipe: the enclosing balance counts it.
    int used = pipeOuter > 0 && pipeDepth < 0 ? pipeDepth : 0;
    pipeOuter = outer;
    pipeDepth = saved + used;
    return ok;
}

Value* Parser::constant_expression() {
    int start = code->count;
    int empty = 0;
    if (!expression(empty, 1, 0, nullptr) || empty) return nullptr;
    if (code->count != start + 1) return nullptr;
    KivInstr* i = getInstr(0);
    if (!isOperand(i) || !i->operand.value) return nullptr;
    Value* v = i->operand.value->incRef();
    code->Delete(code->count - 1);
    releaseInstr(i);
    return v;
}

// --------------------------------------------------------------- primaries

namespace {
// The byte right after the current lexeme in the text.
char charAfterLexem(Scaner* s) {
    int pos = s->position();
    return pos < s->textLength() ? s->text()[pos] : 0;
}

// Whether the current lexeme '(' follows the previous one with no blank.
bool directlyAfter(Scaner* s) {
    int mark = s->getMark();
    return mark < s->textLength() && s->text()[mark] == '(';
}
}  // namespace

static bool postfixLoop(Parser* p, int vw, Value* ctx, int postfix, int call);

static bool parentheses(Parser* p, int vw) {
    int line = p->scanner->getLine();
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    if (p->lexem->type == LEX_NONE) return p->setError(ERR_OPERAND), false;
    int empty = 0;
    bool ok = p->Expression(empty, vw, 0, nullptr);
    // An empty list before anything but ')' (a closing word on a later
    // line, say) is an unclosed parenthesis.
    if (ok && empty && p->lexem->type != LEX_NONE && !isDelim(p->lexem, ')'))
        return p->RBracketMissingError(line), false;
    if (!ok || empty) return p->setError(ERR_OPERAND), false;
    if (!isDelim(p->lexem, ')')) return p->RBracketMissingError(line), false;
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    return true;
}

static bool dollarForm(Parser* p) {
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    Lexem* l = p->lexem;
    if (l->type == LEX_NAME) {
        VariableValue* var = nullptr;
        short flags = 0;
        if (!p->variableI(var, flags, false, nullptr)) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("wrong 'var' in '$var' substitution\n");
            return false;
        }
        p->addInstr(OP_DOLLAR, KIV_NOTARGET);
        return true;
    }
    if (isDelim(l, '(') || isDelim(l, '{') || l->type == LEX_CONST) {
        if (!p->F2(1, nullptr, 1, 0)) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("wrong 'var' in '$var' substitution\n");
            return false;
        }
        p->addInstr(OP_DOLLAR, KIV_NOTARGET);
        return true;
    }
    if (p->inIndex) {
        p->addInstr(OP_DIMSIZE, p->indexArg);
        p->indexSizeUsed = true;
        return true;
    }
    p->setError(ERR_SYNTAX);
    p->kiv_wrer("can not use '$' outside index expression\n");
    return false;
}

// <object, name=value ...>
static bool attributeForm(Parser* p) {
    bool savedShift = p->scanner->shiftOp;
    p->scanner->shiftOp = false;
    bool ok = false;
    do {
        if (!p->getLexem()) {
            p->setError(ERR_SYNTAX);
            break;
        }
        if (!p->E(0, nullptr)) break;
        p->addInstr(OP_VALINDEXED, KIV_NOTARGET);
        for (;;) {
            Lexem* l = p->lexem;
            if (isDelim(l, ',')) {
                if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
                continue;
            }
            if (isOp(l, OT_GT)) {
                p->scanner->shiftOp = savedShift;
                if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
                p->addInstr(OP_TOPINDEXED, KIV_NOTARGET);
                p->addInstr(OP_POPINDEXED, KIV_NOTARGET);
                return true;
            }
            if (l->type == LEX_NONE) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("'%s' expected\n", ">");
                goto failed;
            }
            KivString name = l->asString();
            if (!name.length()) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("wrong attribute name in <object, name=value> expression\n");
                goto failed;
            }
            if (!p->getLexem()) {
                p->setError(ERR_SYNTAX);
                goto failed;
            }
            if (!isOp(p->lexem, OT_ASSIGN)) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("'%s' expected\n", "=");
                goto failed;
            }
            if (!p->getLexem()) {
                p->setError(ERR_SYNTAX);
                goto failed;
            }
            p->addInstr(OP_TOPINDEXED, KIV_NOTARGET);
            Value* text = newStringValue(name);
            p->addInstr(BC_OPERAND, text, false, 0);
            if (!p->E(1, nullptr)) goto failed;
            p->addInstr(name == "attlist" ? OP_STOREIX : OP_STOREATT, KIV_NOTARGET);
        }
    } while (false);
failed:
    p->scanner->shiftOp = savedShift;
    return ok;
}

static bool compileTimeName(Parser* p, char const* name) {
    Value* v = nullptr;
    if (!std::strcmp(name, "__FILE__")) {
        v = newStringValue(p->source ? p->source->name : KivString(""));
    } else if (!std::strcmp(name, "__LINE__")) {
        v = new IntValue(p->scanner->getLine() + 1);
    } else if (!std::strcmp(name, "__FUNCTION__")) {
        Value* f = p->functions.count ? p->functions.items[p->functions.count - 1] : nullptr;
        v = newStringValue(f && f->isKivObject() ? static_cast<KivObjectValue*>(f)->name
                                                 : KivString("no function"));
    } else if (!std::strcmp(name, "__CLASS__")) {
        v = newStringValue(p->curClass ? reinterpret_cast<KivObjectValue*>(p->curClass)->name
                                       : KivString("no class"));
    } else {
        return false;
    }
    p->addInstr(BC_OPERAND, v, false, 0);
    return true;
}

static bool callsAfterName(Parser* p, Value* f, int vw, Value* ctx, int postfix) {
    p->addInstr(BC_OPERAND, f, false, 0);
    if (!p->funcI(f, vw != 0, true)) return false;
    (void)ctx;
    (void)postfix;
    return true;
}

// name( in a class body: a method of the class called on the current
// object, a class method, a local function or an object of the folder.
static bool classBodyCall(Parser* p, int vw, Value* ctx, int postfix, int call) {
    KivString name(p->lexem->name);
    UserClassValue* c = p->curClass;
    int line = p->scanner->getLine();
    auto callArgs = [&](Value* callee) {
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;  // past '('
        if (!p->argsI(callee, Lexem(LEX_DELIM, ')'), false, true, vw != 0, false, false, false))
            return false;
        if (!(p->lexem->type == LEX_DELIM && p->lexem->ch == ')')) return p->RBracketMissingError(line), false;
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        return postfixLoop(p, vw, ctx, postfix, call);
    };
    if (Value* m = c->getMethod(name.c_str())) {
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        p->addInstr(OP_THIS, KIV_NOTARGET);
        p->addInstr(BC_OPERAND, newStringValue(name), false, 0);
        p->addInstr(BC_OPERATION, OP_INDEX, 1, 0);
        return callArgs(m);
    }
    if (Value* m = c->getClassMethod(name.c_str())) {
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        if (!p->staticClassMethodI(c, name, false, true, m)) return false;
        return postfixLoop(p, vw, ctx, postfix, call);
    }
    Value* callee = p->getLocalFunc(name.c_str());
    if (!callee && p->objects) callee = p->objects->atObj(name.c_str(), false);
    if (!callee) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("unknown function '%s()'\n", name.c_str());
        return false;
    }
    p->addInstr(BC_OPERAND, callee, false, 0);
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    return callArgs(callee);
}

static bool nameForm(Parser* p, int vw, Value* ctx, int postfix, int call) {
    char const* name = p->lexem->name;
    if (name[0] == '_' && name[1] == '_' && compileTimeName(p, name)) {
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        return true;
    }
    char after = charAfterLexem(p->scanner);
    if (after == '(' && p->curClass) return classBodyCall(p, vw, ctx, postfix, call);
    if (after == '(') {
        if (Value* local = p->getLocalFunc(name)) {
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
            return callsAfterName(p, local, vw, ctx, postfix);
        }
    }
    VariableValue* var = nullptr;
    short flags = 0;
    if (!p->variableI(var, flags, vw != 0, ctx)) return false;
    return postfixLoop(p, vw, ctx, postfix, call);
}

// Inside an implicit function a bare function or class name is called
// with the implicit parameter.
static void callWithParam(Parser* p, int vw) {
    Value* param = p->compositionParam();
    if (!param) return;
    p->addInstr(BC_OPERAND, p->termMarker(), false, 0);
    p->addInstr(BC_OPERAND, param, true, 0);
    ++p->scriptCalls;
    p->addInstr(BC_OPERATION, OP_CALL, vw ? 1 : 0, 0);
}

// Whether `f` is the built-in of that name in the session's root registry:
// the inline forms are recognised by identity, never by name alone.
static bool isRootBuiltin(Parser* p, Value* f, char const* name) {
    IndexedKivObjects* root = p->shell ? p->shell->rootList : nullptr;
    return f && root && root->atObj(name, false) == f && !f->isUser();
}

// Eval(text) at its '(': opcode 124 substitutes the text's '$' forms, at
// compile time when the text is a constant.
static bool inlineEval(Parser* p, Value* f) {
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    int empty = 0;
    if (!p->expression(empty, 1, 0, f) || empty) return false;
    if (!isDelim(p->lexem, ')')) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("'%c' expected\n", ')');
        return false;
    }
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    return p->addInstr(OP_EVAL, KIV_NOTARGET) || !p->emitting;
}

// Index, Nof, Ord and Eval with an argument that compiles in line, at the
// '(' of the call; `handled` is cleared when the call is an ordinary one.
static bool inlineCall(Parser* p, Value* f, bool& handled) {
    handled = true;
    if (isRootBuiltin(p, f, "Eval")) return inlineEval(p, f);
    if (isRootBuiltin(p, f, "Index") && p->inlineArgsI(f, 1, false)) {
        KivInstr* last = p->emitting ? p->getInstr(0) : nullptr;
        if (last && last->kind == BC_OPERATION) {
            last->flags &= ~1;
            if (last->opcode == OP_INDEX) last->opcode = OP_SELECT;
            p->addInstr(OP_TOINDEX, KIV_NOTARGET);
        } else if (isOperand(last)) {
            last->kind = BC_HELD;
        }
        return true;
    }
    if (isRootBuiltin(p, f, "Nof") && p->inlineArgsI(f, 1, false)) {
        p->addInstr(OP_SIZE, KIV_NOTARGET);
        return true;
    }
    if (isRootBuiltin(p, f, "Ord") && p->inlineArgsI(f, 1, false)) {
        p->addInstr(OP_ORD, KIV_NOTARGET);
        return true;
    }
    handled = false;
    return true;
}

static bool functionForm(Parser* p, int vw, Value* ctx, int postfix, int call) {
    Value* f = p->lexem->value;
    if (Value* local = p->getLocalFunc(p->lexem->asString().c_str())) f = local;
    Lexem next = p->lookForward(1);
    if (isDelim(&next, '(')) {
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        bool handled = false;
        if (!inlineCall(p, f, handled)) return false;
        if (handled) return postfixLoop(p, vw, ctx, postfix, call);
        p->addInstr(BC_OPERAND, f, false, 0);
        if (!p->funcI(f, vw != 0, true)) return false;
        return postfixLoop(p, vw, ctx, postfix, call);
    }
    p->addInstr(BC_OPERAND, f, false, 0);
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    callWithParam(p, vw);
    return postfixLoop(p, vw, ctx, postfix, call);
}

static bool classForm(Parser* p, int vw, Value* ctx, int postfix, int call) {
    ClassValue* cls = static_cast<ClassValue*>(p->lexem->value);
    Lexem next = p->lookForward(1);
    if (isDelim(&next, '(') && cls && cls->code == 'f') {
        if (!p->lambdaI()) return false;
        return postfixLoop(p, vw, ctx, postfix, call);
    }
    if (isDelim(&next, '(') && cls) {
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        OpCode conv = OP_NOP;
        switch (cls->code) {
        case 'i': conv = OP_TOINT; break;
        case 'r': conv = OP_TOREAL; break;
        case 's': conv = OP_TOSTRING; break;
        case 'h': conv = OP_TOCHAR; break;
        default: break;
        }
        if (conv != OP_NOP && p->inlineArgsI(cls, 1, false)) {
            p->addInstr(conv, KIV_NOTARGET);
            return postfixLoop(p, vw, ctx, postfix, call);
        }
        p->addInstr(BC_OPERAND, cls, false, 0);
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        if (!p->argsI(cls, Lexem(LEX_DELIM, ')'), false, true, vw != 0, false, false, false))
            return false;
        if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        return postfixLoop(p, vw, ctx, postfix, call);
    }
    p->addInstr(BC_OPERAND, cls, false, 0);
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    callWithParam(p, vw);
    return postfixLoop(p, vw, ctx, postfix, call);
}

// `text`: Unix called on the text, its '$' forms substituted first (at
// compile time when the text is constant).
static bool shellCommand(Parser* p, int vw, Value* ctx, int postfix, int call) {
    Value* unixFn = p->shell ? p->shell->unixFunction : nullptr;
    if (!unixFn) {
        p->setError(ERR_SYNTAX);
        p->kiv_wrer("unknown function '%s'\n", "Unix");
        return false;
    }
    p->addInstr(BC_OPERAND, unixFn, false, 0);
    p->addInstr(BC_OPERAND, p->termMarker(), false, 0);
    p->addInstr(BC_OPERAND, p->lexem->value, false, 0);
    p->addInstr(OP_EVAL, KIV_NOTARGET);
    p->addInstr(BC_OPERATION, OP_CALL, vw ? 1 : 0, 0);
    if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
    return postfixLoop(p, vw, ctx, postfix, call);
}

bool Parser::F2(int vw, Value* ctx, int postfix, int call) {
    // Where this value's code begins, for the calls that change it; a value
    // compiled inside it (an index) puts back the outer one when done.
    struct StartOfValue {
        int& start;
        int outer;
        StartOfValue(int& s, int now) : start(s), outer(s) { start = now; }
        ~StartOfValue() { start = outer; }
    } startOfValue(primaryStart, code ? code->count : 0);
    Lexem* l = lexem;
    switch (l->type) {
    case LEX_CONST:
        addInstr(BC_OPERAND, l->value, false, 0);
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return postfixLoop(this, vw, ctx, postfix, call);
    case LEX_DELIM:
        switch (l->ch) {
        case '.': {
            FolderValue* root = shell && shell->rootFolder ? shell->rootFolder : folder;
            if (!root || !folderI(root, !referenceMode)) return false;
            return postfixLoop(this, vw, ctx, postfix, call);
        }
        case '(':
            if (!parentheses(this, vw)) return false;
            return postfixLoop(this, vw, ctx, postfix, call);
        case '$':
            if (!dollarForm(this)) return false;
            return postfixLoop(this, vw, ctx, postfix, call);
        case '@':
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            if (Value* param = compositionParam()) addInstr(BC_OPERAND, param, true, 0);
            else addInstr(OP_PIPEGET, KIV_NOTARGET);
            return postfixLoop(this, vw, ctx, postfix, call);
        case '{':
            if (!constArrayI(0, nullptr, true)) return false;
            return postfixLoop(this, vw, ctx, postfix, call);
        default:
            return true;
        }
    case LEX_NAME:
        return nameForm(this, vw, ctx, postfix, call);
    case LEX_OP:
        if (isOp(l, OT_LT)) {
            if (!attributeForm(this)) return false;
            return postfixLoop(this, vw, ctx, postfix, call);
        }
        if (isOp(l, OT_SCOPE)) return postfixLoop(this, vw, ctx, postfix, call);
        if (isOp(l, OT_LSHIFT) && !(ctx && (ctx->flags & VF_HERE_TEXT))) {
            int start = 0, end = 0;
            return stringUntilLabel(start, end, KivString(""), true);
        }
        return true;
    case LEX_COMMAND: {
        Lexem next = lookForward(1);
        if (!(isDelim(&next, ';') || isDelim(&next, '.') || next.type == LEX_NONE)) {
            setError(ERR_SYNTAX);
            kiv_wrer("wrong usage of '%s' command\n", l->asString().c_str());
            return false;
        }
        addInstr(BC_OPERAND, l->value, false, 0);
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return postfixLoop(this, vw, ctx, postfix, call);
    }
    case LEX_UNIXCMD:
        return shellCommand(this, vw, ctx, postfix, call);
    case LEX_RWORD:
        switch (l->number) {
        case RWD_THIS: addInstr(OP_THIS, KIV_NOTARGET); break;
        case RWD_THISCLASS: addInstr(OP_THISCLASS, KIV_NOTARGET); break;
        case RWD_SUPERCLASS:
            if (!curClass) {
                setError(ERR_SYNTAX);
                kiv_wrer("can not user 'super' keyword outside class method\n");
                return false;
            }
            if (curClass->parent) addInstr(BC_OPERAND, curClass->parent, false, 0);
            else addInstr(BC_OPERAND, new NULLValue(), false, 0);
            break;
        case RWD_NULL: addInstr(BC_OPERAND, new NULLValue(), false, 0); break;
        default:
            return true;
        }
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        return postfixLoop(this, vw, ctx, postfix, call);
    case LEX_FUNCTION:
        return functionForm(this, vw, ctx, postfix, call);
    case LEX_CLASS:
        return classForm(this, vw, ctx, postfix, call);
    case LEX_FOLDER:
        if (!folderI(static_cast<FolderValue*>(l->value), !referenceMode)) return false;
        return postfixLoop(this, vw, ctx, postfix, call);
    case LEX_ALIAS:
        // With expansion off (show alias) an alias is a value.
        if (expandAliases) return true;
        if (!aliasI()) return false;
        return postfixLoop(this, vw, ctx, postfix, call);
    default:
        return true;
    }
}

// '::' attributes, selectors and calls of the value just compiled.
static bool postfixLoop(Parser* p, int vw, Value* ctx, int postfix, int call) {
    for (;;) {
        Lexem* l = p->lexem;
        if (postfix && (isDelim(l, '[') || isDelim(l, '.') || isOp(l, OT_ARROW))) {
            if (!p->indmbrI(vw)) return false;
            continue;
        }
        if (isOp(l, OT_SCOPE)) {
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
            if (isDelim(p->lexem, '$')) {
                int empty = 0;
                if (!p->expression(empty, 1, 0, ctx)) return false;
                KivInstr* last = p->emitting ? p->getInstr(0) : nullptr;
                if (last && last->isOperation(OP_DOLLAR)) last->opcode = OP_TOTEXT;
            } else {
                KivString name = p->lexem->asString();
                if (!name.length()) {
                    p->setError(ERR_SYNTAX);
                    p->kiv_wrer("'attlist' member expected\n");
                    return false;
                }
                if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
                p->addInstr(BC_OPERAND, newStringValue(name), false, 0);
            }
            p->addInstr(OP_GETATT, KIV_NOTARGET);
            continue;
        }
        if (call && isDelim(l, '(') && directlyAfter(p->scanner)) {
            KivInstr* last = p->emitting ? p->getInstr(0) : nullptr;
            Value* callee = p->shell ? interpreterVoid(p->shell->interpreter) : nullptr;
            if (isOperand(last)) {
                if (namesNothing(last)) {
                    if (p->strictNames) {
                        p->setError(ERR_SYNTAX);
                        p->kiv_wrer("unknown function '%s'\n",
                                    static_cast<KivObjectValue*>(last->operand.value)->name.c_str());
                        return false;
                    }
                    declareInAdvance(p, last);
                }
                last->kind = BC_OPERAND;
                callee = last->operand.value;
            }
            if (!p->funcI(callee, vw != 0, true)) return false;
            continue;
        }
        return true;
    }
}

// ---------------------------------------------------------- array literals

namespace {
// Whether the current lexeme closes an item list.
bool closesList(Lexem const* l) { return isDelim(l, '}'); }

// The first reading of a literal to compile lets go of what its items
// parked after every group of this many items, and keeps where it began,
// not where each item does: the items are read again, with emission off,
// a chunk at a time when they are compiled. So a long literal holds the
// positions of one chunk at a time.
const size_t ARRAY_ITEM_GROUP = 256;

// Where a reading of items begins.
struct ItemsStart {
    SavedPos at;
    bool afterComma;
};

// One reading of array literal items, emission off, from the current
// lexeme: up to the closing '}' (left current) or until `limit` items.
struct ItemReading {
    ArrayItems* items = nullptr;  // the items read, or null to count them
    ItemsStart* start = nullptr;  // set to where the reading begins, or null
    size_t count = 0;
    bool afterComma = false;
    int parkedMark = 0;           // with `start`: values parked before it are kept
    size_t releasedAt = SIZE_MAX;  // the count at the last letting go
};

bool readItems(Parser* p, ItemReading& r, size_t limit) {
    auto record = [&](ArrayItem const& item) {
        if (r.items) r.items->push_back(item);
        ++r.count;
    };
    for (;;) {
        if (r.start && r.count % ARRAY_ITEM_GROUP == 0 && r.releasedAt != r.count) {
            if (r.count == 0) *r.start = ItemsStart{SavedPos{*p->lexem, p->scanner->saveState()}, r.afterComma};
            // Of what the items before parked, only the current lexeme
            // (the first, where the reading begins) may be needed again.
            p->parkedValues.releaseFrom(r.parkedMark, {p->lexem->value});
            if (r.count == 0) r.parkedMark = p->parkedValues.count;
            r.releasedAt = r.count;
        }
        if (r.count >= limit) return true;
        if (closesList(p->lexem)) {
            if (r.afterComma) record(ArrayItem{2, SavedPos{*p->lexem, p->scanner->saveState()}, ""});
            return true;
        }
        if (isDelim(p->lexem, ',')) {
            record(ArrayItem{2, SavedPos{*p->lexem, p->scanner->saveState()}, ""});
            r.afterComma = true;
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
            continue;
        }
        r.afterComma = false;
        ArrayItem item{0, SavedPos{*p->lexem, p->scanner->saveState()}, ""};
        Lexem next = p->lookForward(1);
        if (p->lexem->asString().length() && isOp(&next, OT_ASSIGN)) {
            item.kind = 1;
            item.name = p->lexem->asString();
            if (!p->getLexem() || !p->getLexem()) return p->setError(ERR_SYNTAX), false;
            item.start = SavedPos{*p->lexem, p->scanner->saveState()};
        }
        int empty = 0;
        if (!p->expression(empty, 0, 0, nullptr) || empty) {
            p->setError(ERR_SYNTAX);
            // At the prompt, more text may close it.
            if (!p->partialInput || p->lexem->type != LEX_NONE)
                p->kiv_wrer("truncated array expr.: '}' expected\n");
            return false;
        }
        if (isDelim(p->lexem, ':')) {
            item.kind = 3;
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
            if (!p->expression(empty, 0, 0, nullptr) || empty) {
                p->setError(ERR_SYNTAX);
                p->kiv_wrer("unfinished '{.. from:to ..}' expression\n");
                return false;
            }
        }
        record(item);
        if (isDelim(p->lexem, ',')) {
            r.afterComma = true;
            if (!p->getLexem()) return p->setError(ERR_SYNTAX), false;
        }
    }
}
}  // namespace

bool Parser::constArrayI(int, ArrayItems* out, bool compile) {
    int savedEmit = emitting;
    emitting = 0;
    bool ok = getLexem() != nullptr;
    if (!ok) setError(ERR_SYNTAX);
    // Inside an enclosing dry pass the one reading is enough.
    bool compiling = compile && savedEmit;
    int parkedFrom = parkedValues.count;
    ItemsStart start;
    ItemReading first;
    first.items = out;
    if (out) out->clear();
    if (compiling) {
        first.start = &start;
        first.parkedMark = parkedFrom;
    }
    if (ok) ok = readItems(this, first, SIZE_MAX);
    if (ok && !getLexem()) ok = false, setError(ERR_SYNTAX);
    emitting = savedEmit;
    if (!ok || !compiling) return ok;
    // What the first reading parked is needed no more, but for the
    // lexemes the items begin on and the current one.
    parkedValues.releaseFrom(parkedFrom, {lexem->value, start.at.lexem.value});
    int chunkParked = parkedValues.count;

    // At the outermost level a closed chunk is not looked at again: its
    // equal constants share records now, not when the statement ends.
    // Chunks run in written order, each one's items last to first; the
    // first builds the array (OP_ARRAY), every later one appends to it.
    bool shareChunks = atOutermostBoundary();
    pushPos();
    if (first.count == 0) {
        addInstr(BC_OPERAND, termMarker(), false, 0);
        addInstr(OP_ARRAY, KIV_NOTARGET);
    }
    ArrayItems chunk;
    for (size_t done = 0; done < first.count && ok;) {
        // The chunk compiled before is held by its instructions alone.
        parkedValues.releaseFrom(chunkParked, {start.at.lexem.value});
        // A chunk ends after the item that takes it past 250 pushes (a
        // named item makes 3), or with the literal.
        *lexem = start.at.lexem;
        scanner->restoreState(start.at.state);
        ItemReading again;
        again.items = &chunk;
        again.afterComma = start.afterComma;
        chunk.clear();
        emitting = 0;
        for (int pushes = 0; ok && pushes <= 250 && done + again.count < first.count;) {
            size_t before = again.count;
            ok = readItems(this, again, before + 1);
            if (ok && again.count != before + 1) ok = false, setError(ERR_SYNTAX);
            if (ok) pushes += chunk.back().kind == 1 ? 3 : 1;
        }
        emitting = savedEmit;
        if (!ok) break;
        start = ItemsStart{SavedPos{*lexem, scanner->saveState()}, again.afterComma};
        done += chunk.size();
        int chunkStart = code->count;
        addInstr(BC_OPERAND, termMarker(), false, 0);
        for (size_t k = chunk.size(); k-- > 0 && ok;) {
            ArrayItem const& item = chunk[k];
            if (item.kind == 2) {
                addInstr(BC_OPERAND, new NULLValue(), false, 0);
                continue;
            }
            *lexem = item.start.lexem;
            scanner->restoreState(item.start.state);
            int empty = 0;
            ok = expression(empty, 0, 0, nullptr);
            if (ok && item.kind == 1) {
                addInstr(BC_OPERAND, newStringValue(item.name), false, 0);
                addInstr(BC_OPERAND, new RWordValue(KivString("set_name"), SET_NAME_WORD_ID),
                         false, 0);
            }
            if (ok && item.kind == 3) {
                if (!getLexem()) ok = false, setError(ERR_SYNTAX);
                else ok = expression(empty, 0, 0, nullptr);
                addInstr(OP_RANGE, KIV_NOTARGET);
            }
        }
        if (!ok) break;
        addInstr(done > chunk.size() ? OP_ARRAYAPPEND : OP_ARRAY, KIV_NOTARGET);
        if (shareChunks && done < first.count) sharedInstrs.share(code, chunkStart, code->count, true);
    }
    popPos();
    return ok;
}
