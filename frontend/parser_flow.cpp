// Branches and loops, break/continue/return, profiled regions, switch,
// try and remote blocks. Jumps to places not compiled yet keep the target
// INT_MAX until the place is reached.
#include <cstring>

#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "values/intvalues.h"
#include "values/variablevalues.h"

namespace {

bool isDelim(Lexem const* l, char c) { return l->type == LEX_DELIM && l->ch == c; }
bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }
bool isRword(Lexem const* l, int id) { return l->type == LEX_RWORD && l->number == id; }
bool isOperand(KivInstr const* i) { return i && i->kind <= BC_HELD; }
bool isVariable(Value const* v) { return v && (v->type == '&' || v->type == '%'); }

void setTarget(KivInstr* jump, int target) {
    if (jump) jump->arg = target;
}

// A jump held by the statement until it is appended and its target set.
KivInstr* heldJump(OpCode op) {
    KivInstr* j = new KivInstr(op, KIV_NOTARGET);
    j->count = 1;
    return j;
}

}  // namespace

static bool readOn(Parser* p) {
    if (p->getLexem()) return true;
    p->setError(ERR_SYNTAX);
    return false;
}

static bool failWith(Parser* p, int code, char const* message) {
    p->setError(code);
    if (message) p->kiv_wrer("%s", message);
    return false;
}

// The text ended inside a block.
static bool incomplete(Parser* p, int code, char const* message) {
    if (p->partialInput) return failWith(p, code, nullptr);
    return failWith(p, ERR_SYNTAX, message);
}

// A condition or value: it must compile and consume something.
static bool value(Parser* p) {
    int empty = 0;
    return p->expression(empty, 1, 0, nullptr) && !empty;
}

// The jump that leaves when the condition just compiled does not hold.
static KivInstr* conditionJump(Parser* p) {
    if (!p->emitting) return nullptr;
    return p->addInstr(p->testLastInstr() ? OP_JUMPNCOND : OP_JUMPFALSE, KIV_NOTARGET);
}

// Sets the first (and with `cleanup` the fourth) target of the
// instructions from `from` that have none. Bodies of functions, lambdas
// and macros inside keep to their own: their code runs for a call.
static void setLoopTargets(Parser* p, int from, int to, int exit, bool cleanup) {
    if (!p->emitting) return;
    p->code->fillTargets(from, to, TARGET_BREAK, exit, 1u << TARGET_EXIT);
    if (cleanup) p->code->fillTargets(from, to, TARGET_CLEANUP, exit, 1u << TARGET_EXIT);
}

void Parser::emitReturnCleanups(bool piped) {
    for (int i = jumpBlocks->count - 1; i >= 0; --i) {
        CodeBlock& block = (*jumpBlocks)[i];
        if (block.kind == BLOCK_FUNCTION) break;
        if (block.kind == BLOCK_SWITCH) {
            if (piped) addInstr(OP_SWAP, KIV_NOTARGET);
            addInstr(OP_POP, KIV_NOTARGET);
        } else if (block.kind == BLOCK_FORIN) {
            addInstr(OP_FOREND, KIV_NOTARGET);
        } else if (block.kind == BLOCK_FORSTEP) {
            addInstr(OP_POPINDEXED, KIV_NOTARGET);
        }
    }
}

// ----------------------------------------------------------------- if

bool Parser::ifI() {
    ++openStatements;
    if (!readOn(this)) return false;
    if (lexem->type == LEX_NONE) return failWith(this, ERR_OPERAND, "truncated or wrong 'if' statement\n");
    if (!value(this))
        return failWith(this, ERR_OPERAND, "wrong condition in an 'if(<cond>)' statement\n");
    KivInstr* j = conditionJump(this);
    if (!isRword(lexem, RWD_THEN)) {
        if (lexem->type == LEX_NONE)
            return failWith(this, ERR_OPERAND, "wrong 'if(<expr>) ..' statement\n");
        int empty = 1;
        bool expr = false;
        if (!instruction(empty, expr, false) || empty)
            return failWith(this, ERR_OPERAND, "wrong 'if(<expr>) ..' statement\n");
        setTarget(j, code->count);
        --openStatements;
        return true;
    }
    if (!readOn(this)) return false;
    if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_IF, "'endif' expected");
    if (!kiv()) return false;
    while (isRword(lexem, RWD_ELSEIF)) {
        KivInstr* e = addInstr(OP_JUMP, KIV_NOTARGET);
        setTarget(j, code->count);
        if (!readOn(this)) return false;
        if (lexem->type == LEX_NONE || !value(this))
            return failWith(this, ERR_SYNTAX, "wrong condition in 'elseif(cond)..'\n");
        if (!isRword(lexem, RWD_THEN))
            return failWith(this, ERR_SYNTAX, "truncated 'elseif(cond) then': missing 'then'\n");
        j = conditionJump(this);
        if (!readOn(this)) return false;
        if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_IF, "'endif' expected\n");
        if (!kiv()) return false;
        setTarget(e, code->count);
    }
    if (isRword(lexem, RWD_ELSE)) {
        KivInstr* x = addInstr(OP_JUMP, KIV_NOTARGET);
        setTarget(j, code->count);
        j = nullptr;
        if (!readOn(this)) return false;
        if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_IF, "'endif' expected");
        if (!kiv()) return false;
        setTarget(x, code->count);
    }
    setTarget(j, code->count);
    if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_IF, "'endif' expected");
    if (!isRword(lexem, RWD_ENDIF)) return failWith(this, ERR_SYNTAX, "'endif' expected");
    if (!readOn(this)) return false;
    --openStatements;
    return true;
}

// -------------------------------------------------------------- while

bool Parser::whileI() {
    ++openStatements;
    if (!openBlock(BLOCK_WHILE)) return false;
    if (!readOn(this)) return false;
    if (lexem->type == LEX_NONE) return failWith(this, ERR_OPERAND, "truncated 'while' statement\n");
    int loop = code->count;
    if (!value(this))
        return failWith(this, ERR_OPERAND,
                        "missing or wrong expression in a 'while( <expression> )' statement\n");
    KivInstr* j = conditionJump(this);
    if (!kiv()) return false;
    if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_WHILE, "'endwhile' expected");
    if (!isRword(lexem, RWD_ENDWHILE)) return failWith(this, ERR_SYNTAX, "'endwhile' expected");
    if (!readOn(this)) return false;
    addInstr(OP_JUMP, loop);
    int exit = code->count;
    setTarget(j, exit);
    setLoopTargets(this, loop, exit, exit, false);
    topBlock()->setAddr(exit, loop);
    closeBlock();
    --openStatements;
    return true;
}

// ---------------------------------------------------------------- for

bool Parser::forI() {
    ++openStatements;
    if (!readOn(this)) return false;
    if (lexem->type == LEX_NONE) return failWith(this, ERR_FOR, "truncated 'for' statement\n");
    Lexem next = lookForward(1);
    if (isOp(&next, OT_IN)) return forInI();
    int start = code->count;
    VariableValue* var = nullptr;
    short flags = 0;
    bool saved = referenceMode;
    referenceMode = true;
    bool ok = lexem->type == LEX_NAME && variableI(var, flags, false, nullptr);
    referenceMode = saved;
    if (!ok || !isOp(lexem, OT_ASSIGN)) return failWith(this, ERR_FOR, "wrong 'for' statement\n");
    if (!var && emitting)
        return failWith(this, ERR_SYNTAX, "can not use class members as loop variables\n");
    if (!readOn(this)) return false;
    if (!value(this)) return failWith(this, ERR_FOR, "wrong 'for' statement\n");
    addInstr(OP_STORE, KIV_NOTARGET);
    if (!isDelim(lexem, ','))
        return failWith(this, ERR_FOR_COMMA,
                        "missing comma in a 'for <x>=<from> , <to>' statement\n");
    if (!readOn(this)) return false;
    int loop = code->count;
    addInstr(BC_OPERAND, var, true, 0);
    if (!value(this)) return failWith(this, ERR_OPERAND, "wrong limit(s) in a 'for' statement\n");
    KivInstr* exitJump = nullptr;
    int stepFrom = 0;  // the step's test
    bool step = isDelim(lexem, ',');
    if (step) {
        if (!readOn(this)) return false;
        if (!value(this))
            return failWith(this, ERR_OPERAND,
                            "wrong <step> in a 'for <x>=<from>,<to>,<step>' statement x\n");
        if (!openBlock(BLOCK_FORSTEP)) return false;
        addInstr(OP_PUSHINDEXED, KIV_NOTARGET);
        stepFrom = code->count;
        if (emitting) {
            for (CodeShapeStep const& s : STEP_TEST)  // its last jump is the exit
                exitJump = s.kind == BC_OPERAND
                               ? addInstr(BC_OPERAND, new IntValue(0), false, 0)
                               : addInstr(s.op, s.jump >= 0 ? stepFrom + s.jump : KIV_NOTARGET);
        }
    } else {
        if (!openBlock(BLOCK_FOR)) return false;
        addInstr(BC_OPERATION, OP_CONDLE, 0, 0);
        exitJump = addInstr(OP_JUMPNCOND, KIV_NOTARGET);
    }
    if (!kiv()) return false;
    if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_FOR, "'endfor' expected");
    if (!isRword(lexem, RWD_ENDFOR)) return failWith(this, ERR_SYNTAX, "'endfor' expected");
    if (!readOn(this)) return false;
    int cont = code->count;
    addInstr(BC_OPERAND, var, false, 0);
    if (step) {
        addInstr(OP_TOPINDEXED, KIV_NOTARGET);
        if (KivInstr* add = addInstr(OP_ADDEQ, KIV_NOTARGET)) add->flags |= IF_LOOPSTEP;
        addInstr(OP_POPINDEXED, KIV_NOTARGET);
        addInstr(OP_ENDCLEANUP, KIV_NOTARGET);
    } else {
        addInstr(OP_INC, KIV_NOTARGET);
    }
    addInstr(OP_JUMP, loop);
    int exit = code->count;
    setTarget(exitJump, exit);
    topBlock()->setAddr(exit, cont);
    closeBlock();
    if (step) {
        addInstr(OP_POPINDEXED, KIV_NOTARGET);
        addInstr(OP_ENDCLEANUP, KIV_NOTARGET);
        if (emitting) code->holdStep(stepFrom, exit);
    }
    setLoopTargets(this, start, exit, exit, step);
    --openStatements;
    return true;
}

// How many loops inside the body [from, to) stand around the code index
// `at`: each loop's body runs from its OP_FORNEXT's target to it.
static int innerLoops(Parser* p, int from, int to, int at) {
    int around = 0;
    for (int j = from; j < to; ++j) {
        KivInstr* instr = p->code->at(j);
        if (instr->isOperation(OP_FORNEXT) && instr->arg > from && instr->arg <= at && at < j) ++around;
    }
    return around;
}

// A change through a loop's item starts with OP_PUSHSET marked for a
// change; a read of the item as it is now starts with one unmarked.
static bool startsItemChange(KivInstr* instr) {
    return instr->isOperation(OP_PUSHSET) && (instr->flags & IF_UNSHARE);
}

// Whether the instruction at `at` in the body [from, to) names the item of
// the loop of that body (not of a loop around it) to change or read it now.
static bool namesOwnItem(Parser* p, int from, int to, int at) {
    KivInstr* instr = p->code->at(at);
    return instr->isOperation(OP_PUSHSET) && loopDepthOf(instr->flags) == innerLoops(p, from, to, at);
}

// Whether the instruction at `at` in the body [from, to) changes the item
// of the loop of that body.
static bool changesOwnItem(Parser* p, int from, int to, int at) {
    return startsItemChange(p->code->at(at)) && namesOwnItem(p, from, to, at);
}

// A loop whose body may change its set walks the set's own items: a
// variable first takes a value of its own (as for an element write), a
// container read on the way hands out items of its own (as for an element
// write), and a loop that changes its item over a constant, or over a
// call's result that something else holds (a function's returned
// constant), works on a copy of it.
static void ownChangedSet(Parser* p, int setStart, KivInstr* set, KivInstr* begin, bool written) {
    if (!set || !begin) return;
    if (set->isOperation(OP_SELECT) || set->isOperation(OP_SELECTN)) {
        set->flags |= IF_UNSHARE;
        for (int i = setStart; i < p->code->count && p->code->at(i) != set; ++i) {
            KivInstr* instr = p->code->at(i);
            bool chain = size_t(i) >= p->indexDepths.size() || p->indexDepths[size_t(i)] == 0 ||
                         p->indexDepths[size_t(i)] == p->bracketDepth + 1;
            if (chain && (instr->isOperation(OP_INDEX) || instr->isOperation(OP_INDEXN))) instr->flags |= IF_UNSHARE;
        }
        return;
    }
    bool called = set->isOperation(OP_CALL);
    if (!(called || (isOperand(set) && set->operand.value))) return;
    Value* v = called ? nullptr : set->operand.value;
    if (v && (v->type == '&' || v->type == '%')) set->flags |= IF_UNSHARE;
    else if (written) begin->flags |= IF_UNSHARE;
}

// Whether the set's code [from, to) starts with a variable or the running
// instance, which script code may reach.
static bool namedSet(Parser* p, int from, int to) {
    KivInstr* root = from < to ? p->code->at(from) : nullptr;
    return root && (root->isOperation(OP_THIS) || (isOperand(root) && isVariable(root->operand.value)));
}

// The set's code as a path the loop may run again: a variable or the
// running instance, then names and element reads only (nothing that calls
// or changes), not read through another loop's item.
static bool plainSteps(Parser* p, int from, int to);

static bool plainPath(Parser* p, int from, int to) {
    return namedSet(p, from, to) && plainSteps(p, from, to) && to > from;
}

// Names and element reads only in [from, to), none read through a loop's
// item.
static bool plainSteps(Parser* p, int from, int to) {
    for (int i = from; i < to; ++i) {
        KivInstr* instr = p->code->at(i);
        if (isOperand(instr)) {
            if (instr->operand.value && is_loop_index_var(instr->operand.value, &p->loopVars)) return false;
            continue;
        }
        if (instr->kind != BC_OPERATION) return false;
        switch (instr->opcode) {
        case OP_INDEX: case OP_INDEXN: case OP_SELECT: case OP_SELECTN: case OP_THIS: case OP_NOP: break;
        default: return false;
        }
    }
    return true;
}

// The set's code [from, to) as a path through the item of a loop around
// the loop (`for b in a`, `for e in o.items`): the item's read, then names
// and element reads. That loop's depth (how many loops stand between), or
// -1 for any other set.
static int outerItemPath(Parser* p, int from, int to) {
    if (to - from < 3) return -1;
    KivInstr* read = p->code->at(from);
    if (!isOperand(read) || !read->operand.value || !p->code->at(from + 1)->isOperation(OP_NOP) ||
        !p->code->at(from + 2)->isOperation(OP_NOP))
        return -1;
    int depth = p->loopItemDepth(read->operand.value);
    return depth >= 0 && depth <= MAX_LOOP_ITEM_DEPTH && plainSteps(p, from + 3, to) ? depth : -1;
}

// Whether the body [from, to) of the loop over the set [setFrom, setTo) may
// change the container while a pass runs: it changes a loop's item, or
// names the set's variable to change it (a target, a value changed in
// place, one given to a script call from `given` on in varsGiven), or
// names the running instance again. Only such bodies read their item
// again; a body that does none of these sees the item its pass began with,
// as it is. Without `ownItem`, a change through this loop's own item does
// not count.
static bool mayChangeSet(Parser* p, int setFrom, int setTo, int from, int to, size_t given, bool ownItem = true) {
    KivInstr* root = setFrom < setTo ? p->code->at(setFrom) : nullptr;
    Value* rootVar = isOperand(root) && isVariable(root->operand.value) ? root->operand.value : nullptr;
    bool rootIsThis = root && root->isOperation(OP_THIS);
    for (size_t k = given; rootVar && k < p->varsGiven.size(); ++k)
        if (p->varsGiven[k] == rootVar) return true;
    for (int i = from; i < to; ++i) {
        KivInstr* instr = p->code->at(i);
        if (isOperand(instr)) {
            bool changing = instr->flags & (IF_UNSHARE | IF_REFERENCE);
            if (rootVar && instr->operand.value == rootVar && changing) return true;
            continue;
        }
        if (startsItemChange(instr) && (ownItem || !namesOwnItem(p, from, to, i))) return true;
        if (rootIsThis && instr->isOperation(OP_THIS)) return true;
    }
    return false;
}

// Whether the body [from, to) of the loop over the set [setFrom, setTo)
// names the set's root (its variable, or the running instance) anywhere:
// only then, or through script code it calls, can the container be
// shared, replaced or changed other than through the loop's items.
static bool namesSetRoot(Parser* p, int setFrom, int setTo, int from, int to) {
    KivInstr* root = setFrom < setTo ? p->code->at(setFrom) : nullptr;
    Value* rootVar = isOperand(root) && isVariable(root->operand.value) ? root->operand.value : nullptr;
    bool rootIsThis = root && root->isOperation(OP_THIS);
    for (int i = from; i < to; ++i) {
        KivInstr* instr = p->code->at(i);
        if (rootVar && isOperand(instr) && instr->operand.value == rootVar) return true;
        if (rootIsThis && instr->isOperation(OP_THIS)) return true;
    }
    return false;
}

// Whether the set's code [from, to) is a variable and member names after
// it (`x`, `o.items`, `t.v`): a container of its holder, never a
// temporary the loop would have to refuse changes through.
// A member is its name (or a field's place) and the read, with none of the
// placeholders an element's brackets leave.
static bool namedMembers(Parser* p, int from, int to) {
    if (!plainPath(p, from, to) || (to - from) % 2 != 1) return false;
    for (int i = from + 1; i + 1 < to; i += 2) {
        KivInstr* key = p->code->at(i);
        Value* name = isOperand(key) ? key->operand.value : nullptr;
        if (!name || (name->type != 's' && name->type != 'i') || p->code->at(i + 1)->kind != BC_OPERATION ||
            p->code->at(i + 1)->isOperation(OP_NOP))
            return false;
    }
    return true;
}

// A change through the loop's item first runs the set's path again, for
// the container as the set names it now: the path [from, to), and over a
// selection the path of the selection's container [from, base), are kept
// in three carriers after the loop's clean-up, which each change names
// (none where that path is not to be run again).
//
// A set read through an outer loop's item has that item's place for its
// root: the path is written again after the carriers (jumped over), the
// item's read becoming the element of the outer loop's set, `OUTER[j]`.
// The loop's OP_FORNEXT also follows the path when `follow` is set; false
// when no carriers were written.
static bool markLoopPath(Parser* p, int from, int base, int to, int bodyStart, int bodyEnd, bool follow,
                         bool direct) {
    int outer = outerItemPath(p, from, to);
    if (outer < 0 && !plainPath(p, from, to)) to = -1;
    if (base <= from || (outer < 0 ? !plainPath(p, from, base) : base < from + 3 || !plainSteps(p, from + 3, base)))
        base = -1;
    if (to < 0 && base < 0) return false;
    int carrier = p->code->count;
    bool named = follow;
    for (int i = bodyStart; i < bodyEnd; ++i) {
        KivInstr* instr = p->code->at(i);
        // An outer loop's item changed in here names that loop's path; the
        // loop's own item, when nothing but its changes can touch the
        // container (`direct`), is written and read where the loop stands
        // while no script code runs unseen (a built-in's callback, a
        // handler, an operator of a class), and by the path after that.
        if (instr->arg == KIV_NOTARGET && namesOwnItem(p, bodyStart, bodyEnd, i)) {
            instr->arg = carrier;
            if (direct && innerLoops(p, bodyStart, bodyEnd, i) == 0) instr->flags |= IF_DIRECT;
            named = true;
        }
    }
    if (!named) return false;
    int path = outer < 0 ? from : carrier + 4;  // past the carriers and the jump over the path
    auto moved = [&](int at) { return at < 0 ? KIV_NOTARGET : path + (at - from); };
    p->addInstr(OP_NOPARG, path);
    p->addInstr(OP_NOPARG, moved(base));
    p->addInstr(OP_NOPARG, moved(to));
    if (outer < 0) return true;
    KivInstr* over = p->addInstr(OP_JUMP, KIV_NOTARGET);
    if (KivInstr* set = p->addInstr(OP_PUSHSET, KIV_NOTARGET)) set->flags = withLoopDepth(IF_UNSHARE, outer);
    if (KivInstr* index = p->addInstr(OP_PUSHINDEX, KIV_NOTARGET)) index->flags = withLoopDepth(0, outer);
    if (KivInstr* element = p->addInstr(OP_INDEX, KIV_NOTARGET)) element->flags |= IF_UNSHARE;
    for (int i = from + 3; i < to; ++i) p->addInstr(p->code->at(i));
    setTarget(over, p->code->count);
    return true;
}

// In a loop whose body may change its container, a read of the item gives
// the item as it is now: the read (the variable and its two placeholders)
// becomes OP_PUSHSET unmarked, of the loop (how many loops stand inside it
// there), which reads the item into the variable, a placeholder, and the
// variable (or its value) as read before.
static void readItemsNow(Parser* p, Value* var, int from, int to, uint16_t flags = 0) {
    for (int i = from; i + 2 < to; ++i) {
        KivInstr* read = p->code->at(i);
        if (read->kind > BC_VALUE || read->operand.value != var || !p->code->at(i + 1)->isOperation(OP_NOP) ||
            !p->code->at(i + 2)->isOperation(OP_NOP))
            continue;
        ByteCodeType kind = read->kind;  // the variable itself (print names it) or its value
        int16_t resultType = read->resultType;
        uint16_t varFlags = read->flags;
        int depth = innerLoops(p, from, to, i);
        p->set_new_operand(read, nullptr);
        read->kind = BC_OPERATION;
        read->opcode = OP_PUSHSET;
        read->arg = KIV_NOTARGET;  // the loop names the path of its set at its end
        read->flags = withLoopDepth(flags, depth);
        KivInstr* value = p->code->at(i + 2);
        value->kind = kind;
        p->set_new_operand(value, var);
        value->resultType = resultType;
        value->flags = varFlags;
        i += 2;
    }
}

bool Parser::forInI() {
    if (!openBlock(BLOCK_FORIN)) return false;
    int start = code->count;
    char const* wrongVar = "wrong argument type in a 'for x in set' statement\n";
    if (lexem->type != LEX_NAME) return failWith(this, ERR_SYNTAX, wrongVar);
    VariableValue* var = nullptr;
    short flags = 0;
    bool saved = referenceMode;
    referenceMode = true;
    bool ok = variableI(var, flags, false, nullptr);
    referenceMode = saved;
    if (!ok) return failWith(this, ERR_SYNTAX, wrongVar);
    if (!readOn(this)) return false;
    int setStart = code->count;
    if (!value(this))
        return failWith(this, ERR_SYNTAX, "wrong set in a 'for x in set' statement\n");
    KivInstr* set = emitting ? getInstr(0) : nullptr;
    int setEnd = code->count;
    bool selects = set && (set->isOperation(OP_INDEX) || set->isOperation(OP_INDEXN));
    int setBase = selects && lastIndexStart > setStart && lastIndexStart < setEnd ? lastIndexStart : -1;
    if (set && set->isOperation(OP_INDEX)) {
        set->opcode = OP_SELECT;
        set->flags |= IF_LOOPSTEP;  // on a selection: the set of a for-in loop
    } else if (set && set->isOperation(OP_INDEXN)) {
        set->opcode = OP_SELECTN;
    }
    VariableValue* indexVar = nullptr;
    if (isDelim(lexem, ',')) {
        if (!readOn(this)) return false;
        if (lexem->type != LEX_NAME || !variableI(indexVar, flags, false, nullptr))
            return failWith(this, ERR_SYNTAX,
                            "loop variable name expected after comman in a 'for x in "
                            "set[,index_var]' statement ");
        addInstr(BC_OPERAND, new IntValue(1), false, 0);
        addInstr(OP_STORE, KIV_NOTARGET);
    }
    KivInstr* begin = addInstr(OP_FORIN, KIV_NOTARGET);
    int top = code->count;
    if (indexVar) {
        addInstr(BC_OPERAND, indexVar, false, 0);
        addInstr(OP_FORINDEX, KIV_NOTARGET);
    }
    if (loopVars.count >= loopVars.capacity) {
        setError(ERR_SYNTAX);
        kiv_wrer("loops nested too deeply (at most %d)\n", loopVars.capacity);
        return false;
    }
    size_t varsGivenFrom = varsGiven.size();
    int callsFrom = scriptCalls;
    loopVars.push(var);
    loopItemsGiven.push_back(false);
    ok = kiv();
    bool given = loopItemsGiven.back();
    loopItemsGiven.pop_back();
    loopVars.pop();
    if (!ok) return false;
    bool written = false;
    for (int i = top; emitting && i < code->count && !written; ++i) written = changesOwnItem(this, top, code->count, i);
    // A script call given the item may change the variable's value in place:
    // the item is then read again only where the loop changes it itself.
    bool changes = written || (!given && mayChangeSet(this, setStart, setEnd, top, code->count, varsGivenFrom));
    // Script code the body calls may change a named set without the body
    // naming it: the item is read again, the set left as it is.
    bool called = !changes && !given && scriptCalls != callsFrom && namedSet(this, setStart, setEnd);
    // Whatever the body reads, the walk goes on in the container as the set
    // names it now, when the body may change it other than through the item.
    bool changedSeen = mayChangeSet(this, setStart, setEnd, top, code->count, varsGivenFrom, false);
    bool follow = emitting && ((scriptCalls != callsFrom && namedSet(this, setStart, setEnd)) || changedSeen);
    if (!loopVars.count) varsGiven.clear();
    // Nothing but changes through the loop's own item can touch a
    // container the body never names and no script code reaches.
    bool direct = emitting && !follow && scriptCalls == callsFrom && namedMembers(this, setStart, setEnd) &&
                  !namesSetRoot(this, setStart, setEnd, top, code->count);
    if (emitting && changes) {
        ownChangedSet(this, setStart, set, begin, written);
        if (var) readItemsNow(this, var, top, code->count);
    } else if (emitting && var && !given && (called || (!changedSeen && namedSet(this, setStart, setEnd)))) {
        // Only script code, called or run unseen (a function given to a
        // built-in, a handler, an operator), can change the set: the item
        // is read again after some ran.
        readItemsNow(this, var, top, code->count, IF_DIRECT);
    }
    if (lexem->type == LEX_NONE) return incomplete(this, ERR_OPEN_FOR, "'endfor' expected");
    if (!isRword(lexem, RWD_ENDFOR)) return failWith(this, ERR_SYNTAX, "'endfor' expected");
    if (!readOn(this)) return false;
    int cont = code->count;
    addInstr(BC_OPERAND, var, false, 0);
    KivInstr* next = addInstr(OP_FORNEXT, top);
    int exit = code->count;
    setLoopTargets(this, start, exit, exit, true);
    addInstr(OP_FOREND, KIV_NOTARGET);
    addInstr(OP_ENDCLEANUP, KIV_NOTARGET);
    // A set that nothing but script code (called, or run unseen: a function
    // given to a built-in, a handler, an operator) and the loop's own items
    // can change is followed only after some ran.
    bool guarded = emitting && !changedSeen && namedSet(this, setStart, setEnd);
    if (emitting && set && markLoopPath(this, setStart, setBase, setEnd, top, cont, follow || guarded, direct) &&
        next && (follow || guarded))
        next->flags |= guarded ? IF_UNSHARE | IF_DIRECT : IF_UNSHARE;
    setTarget(begin, code->count);
    topBlock()->setAddr(exit, cont);
    closeBlock();
    --openStatements;
    return true;
}

// --------------------------------------------------- break, continue, return

static bool leaveI(Parser* p, bool isBreak) {
    p->scanner->lineMode = 1;
    bool ok = readOn(p);
    p->scanner->lineMode = 0;
    if (!ok) return false;
    int level = 1;
    Lexem* l = p->lexem;
    if (l->type == LEX_CONST && l->value && l->value->type == 'i') {
        int64_t given = int64Of(l->value);
        if (given < 1 || given > INT32_MAX) {
            p->setError(ERR_SYNTAX);
            p->kiv_wrer("wrong level '%lld' specified in 'break' command\n", (long long)given);
            return false;
        }
        level = int(given);
        if (!readOn(p)) return false;
    }
    if (p->lexem->type == LEX_EOL && !readOn(p)) return false;
    CodeBlock* block = get_top_block(p, p->jumpBlocks, isBreak ? 31 : 30, level - 1);
    if (!block)
        return failWith(p, ERR_SYNTAX, isBreak ? "can not 'break' outside a loop or switch"
                                               : "can not 'continue' outside a loop");
    p->addInstr(isBreak ? block->getBreak() : block->getContinue());
    return true;
}

bool Parser::breakI() { return leaveI(this, true); }
bool Parser::continueI() { return leaveI(this, false); }

bool Parser::returnI() {
    if (!functions.count || !functions.items[functions.count - 1])
        return failWith(this, ERR_RETURN, "can not 'return' outside a function or a macro");
    if (!readOn(this)) return false;
    restoreLinks();
    int empty = 0;
    // The value is taken while the loops around the statement are open (a
    // loop item read or changed there is its loop's), then they close.
    if (!expression(empty, 1, 0, nullptr)) return false;
    emitReturnCleanups(!empty);
    if (empty) {
        addInstr(BC_OPERAND, new Value(VF_DEFAULT), false, 0);
        addInstr(OP_RETURN, KIV_NOTARGET);
    } else {
        addInstr(OP_RETURNVAL, KIV_NOTARGET);
    }
    return true;
}

// ------------------------------------------------------------- profiling

bool Parser::profileI() {
    if (!readOn(this)) return false;
    // On at once, while the text compiles: the calls after it are bracketed.
    if (shell) {
        shell->flags |= SH_PROFILE;
        startProfiling(shell->interpreter);
    }
    Value* voidValue = shell ? interpreterVoid(shell->interpreter) : nullptr;
    addInstr(BC_OPERAND, voidValue, false, 0);
    addInstr(BC_OPERAND, termMarker(), false, 0);
    addInstr(OP_PROFSTART, KIV_NOTARGET);
    return true;
}

bool Parser::endProfileI() {
    addInstr(OP_PROFEND, KIV_NOTARGET);
    return readOn(this);
}

KivInstr* Parser::startProfile() { return addInstr(OP_PROFSTART, KIV_NOTARGET); }

KivInstr* Parser::endProfile() {
    if (emitting && code->count) code->setTarget(code->count - 1, TARGET_CLEANUP, code->count);
    addInstr(OP_PROFEND, KIV_NOTARGET);
    return addInstr(OP_ENDCLEANUP, KIV_NOTARGET);
}

// ---------------------------------------------------------------- switch

namespace {
// The state of one switch statement; the jumps it holds are let go with it.
struct SwitchState {
    KivInstr* end = heldJump(OP_JUMP);
    KivInstr* next = nullptr;  // to the next case's comparisons
    KivJumpTable* table = new KivJumpTable(500);
    bool usable;
    int defaultAddr = KIV_NOTARGET;

    explicit SwitchState(bool emitting) : usable(emitting) {}
    ~SwitchState() {
        releaseInstr(end);
        releaseInstr(next);
        dropTable();
    }
    void dropTable() {
        if (!table) return;
        for (int i = 0; i < table->count; ++i) releaseInstr((*table)[i]);
        delete table;
        table = nullptr;
    }
    void landNext(int target) {
        if (!next) return;
        next->arg = target;
        releaseInstr(next);
        next = nullptr;
    }
};
}  // namespace

static bool caseI(Parser* p, SwitchState& s) {
    KivInstr* matched = heldJump(OP_JUMPTRUE);
    bool ok = readOn(p);
    if (ok) {
        s.landNext(p->code->count);
        s.next = heldJump(OP_JUMP);
    }
    while (ok) {
        int before = p->code->count;
        if (!value(p)) {
            ok = failWith(p, ERR_OPERAND, "wrong 'case' statement\n");
            break;
        }
        if (s.usable) {
            KivInstr* v = p->code->count == before + 1 ? p->getInstr(0) : nullptr;
            Value* c = isOperand(v) ? v->operand.value : nullptr;
            if (c && c->type == 'i' && c->subtype == 0 && static_cast<IntValue*>(c)->value >= 0 &&
                static_cast<IntValue*>(c)->value < 500) {
                KivInstr*& entry = (*s.table)[static_cast<IntValue*>(c)->value];
                if (!entry) {  // the first case of a value wins, as in the comparisons
                    entry = matched;
                    ++matched->count;
                }
            } else {
                s.usable = false;
            }
        }
        p->addInstr(OP_CASE, KIV_NOTARGET);
        p->addInstr(matched);
        if (isDelim(p->lexem, ':')) break;
        if (!isDelim(p->lexem, ',')) {
            ok = failWith(p, ERR_OPERAND, "wrong 'case' statement\n");
            break;
        }
        ok = readOn(p);
    }
    if (ok) ok = readOn(p);
    if (ok) {
        p->addInstr(s.next);
        matched->arg = p->code->count;
        ok = p->kiv();
    }
    if (ok) p->addInstr(s.end);
    releaseInstr(matched);
    return ok;
}

bool Parser::switchI() {
    ++openStatements;
    if (!readOn(this)) return false;
    if (!value(this)) return failWith(this, ERR_SYNTAX, "expression expected after 'switch'\n");
    if (!openBlock(BLOCK_SWITCH)) return false;
    SwitchState s(emitting != 0);
    int held = code->count;
    KivInstr* dispatch = addInstr(OP_NOP, KIV_NOTARGET);
    for (;;) {
        Lexem* l = lexem;
        if (isRword(l, RWD_CASE)) {
            if (!caseI(this, s)) return false;
        } else if (isRword(l, RWD_DEFAULT)) {
            if (!readOn(this)) return false;
            if (isDelim(lexem, ':') && !readOn(this)) return false;
            s.landNext(code->count);
            s.defaultAddr = code->count;
            if (!kiv()) return false;
            addInstr(s.end);
        } else if (isRword(l, RWD_ENDSWITCH)) {
            if (!readOn(this)) return false;
            s.landNext(code->count);
            s.end->arg = code->count;
            addInstr(OP_POP, KIV_NOTARGET);
            // The switch value is held from the dispatch to its drop.
            if (dispatch) code->holdSwitch(held, code->count - 1);
            if (s.usable && dispatch) {
                dispatch->opcode = OP_JUMPTABLE;
                dispatch->operand.table = s.table;
                dispatch->arg = s.defaultAddr != KIV_NOTARGET ? s.defaultAddr : s.end->arg;
                s.table = nullptr;
            }
            topBlock()->setAddr(s.end->arg, KIV_NOTARGET);
            closeBlock();
            --openStatements;
            return true;
        } else if (l->type == LEX_RWORD) {
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected keyword '%s'", l->asString().c_str());
            return false;
        } else if (l->type == LEX_NONE) {
            return incomplete(this, ERR_OPEN_SWITCH, "'endswitch' expected");
        } else {
            setError(ERR_SYNTAX);
            kiv_wrer("unexpected token '%s'", l->AsString().c_str());
            return false;
        }
    }
}

// ------------------------------------------------------------------- try

bool Parser::tryI() {
    ++openStatements;
    if (!readOn(this)) return false;
    int start = code->count;
    addInstr(OP_TRY, KIV_NOTARGET);
    if (!kiv()) return false;
    if (lexem->type == LEX_NONE) return failWith(this, ERR_OPEN_TRY, nullptr);
    if (lexem->type != LEX_RWORD) return failWith(this, ERR_SYNTAX, "'endtry' expected\n");
    KivInstr* over = nullptr;
    if (isRword(lexem, RWD_ONERROR)) {
        over = addInstr(OP_JUMP, KIV_NOTARGET);
        if (!readOn(this)) return false;
        // Bodies of functions, lambdas and macros inside keep to their own.
        if (emitting)
            code->fillTargets(start, code->count, TARGET_TRY, code->count, 1u << TARGET_EXIT);
        addInstr(OP_ONERROR, KIV_NOTARGET);
        if (!kiv()) return false;
        if (lexem->type == LEX_NONE) return failWith(this, ERR_OPEN_TRY, nullptr);
        if (lexem->type != LEX_RWORD) return failWith(this, ERR_SYNTAX, "'endtry' expected\n");
    }
    if (!isRword(lexem, RWD_ENDTRY)) return failWith(this, ERR_SYNTAX, "'endtry' expected\n");
    if (!readOn(this)) return false;
    setTarget(over, code->count);
    --openStatements;
    return true;
}

// ---------------------------------------------------------------- remote

bool Parser::remoteI() {
    ++openStatements;
    scanner->lineMode = 1;
    if (!readOn(this)) return false;
    addInstr(BC_OPERAND, termMarker(), false, 0);
    for (;;) {
        VariableValue* var = nullptr;
        short flags = 0;
        if (lexem->type != LEX_NAME || !variableI(var, flags, false, nullptr))
            return failWith(this, ERR_SYNTAX, "bad syntax in 'remote'\n");
        if (isDelim(lexem, ',')) {
            if (!readOn(this)) return false;
            continue;
        }
        if (lexem->type == LEX_EOL) break;
        if (lexem->type == LEX_NONE) return failWith(this, ERR_OPEN_REMOTE, nullptr);
        return failWith(this, ERR_SYNTAX, "bad syntax in 'remote'\n");
    }
    scanner->lineMode = 0;
    int bodyStart = scanner->position();
    if (!readOn(this)) return false;
    int saved = emitting;
    emitting = 0;
    bool ok = kiv();
    emitting = saved;
    if (!ok) return false;
    if (lexem->type == LEX_NONE) return failWith(this, ERR_OPEN_REMOTE, nullptr);
    if (!isRword(lexem, RWD_ENDREMOTE)) return failWith(this, ERR_SYNTAX, nullptr);
    int bodyEnd = scanner->position() - int(std::strlen(rwdStr[RWD_ENDREMOTE]));
    if (!readOn(this)) return false;
    if (bodyEnd > bodyStart) kivout.write(KivString(scanner->text() + bodyStart, bodyEnd - bodyStart));
    kivout.write(KivString("\n"));
    --openStatements;
    return true;
}
