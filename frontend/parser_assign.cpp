// What a bare name stands for, and assignments: plain, compound,
// temporary and group forms, chosen by the last instruction of the
// compiled left side.
#include <cstring>

#include "frontend/parser.h"
#include "arrays/collectionvalues.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "objects/userclassvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "values/variablevalues.h"

namespace {

bool isOperand(KivInstr const* i) { return i && i->kind <= BC_HELD; }
bool isVariable(Value const* v) { return v && (v->type == '&' || v->type == '%'); }
bool isOp(Lexem const* l, int op) { return l->type == LEX_OP && l->number == op && l->second < 0; }

// Target forms of an assignment and their opcodes: plain, temporary, and
// the base of the compound forms.
enum Target { T_VARIABLE, T_KEY, T_INDICES, T_ATTRIBUTE, T_POINTER };

char const* const targetNames[] = {"a variable", "an element", "an element with several indices",
                                   "an attribute", "a variable"};

// Whether the interpreter has the compound operation `base + op`: a code
// of the list below the next base.
bool compoundExists(Target t, int op) {
    int base, next;
    switch (t) {
    case T_KEY: base = OP_COMPOUND_IX, next = OP_COMPOUND_IXN; break;
    case T_INDICES: base = OP_COMPOUND_IXN, next = OP_COMPOUND_ATT; break;
    case T_ATTRIBUTE: base = OP_COMPOUND_ATT, next = OP_LAST + 1; break;
    default: base = OP_COMPOUND_VAR, next = OP_COMPOUND_IX; break;
    }
    return op >= 0 && base + op < next && isValidOpCode(base + op);
}

OpCode assignOpcode(Target t, int op, int temporary) {
    switch (t) {
    case T_KEY:
        return op >= 0 ? OpCode(OP_COMPOUND_IX + op) : temporary ? OP_SETOPTIX : OP_STOREIX;
    case T_INDICES:
        // A setting on several indices is refused before.
        return op >= 0 ? OpCode(OP_COMPOUND_IXN + op) : OP_STOREIXN;
    case T_ATTRIBUTE: return op >= 0 ? OpCode(OP_COMPOUND_ATT + op) : OP_STOREATT;
    default: return op >= 0 ? OpCode(OP_COMPOUND_VAR + op) : temporary ? OP_SETOPT : OP_STORE;
    }
}

}  // namespace

// A bare name of a member of the class being compiled: 1 compiled, 0 not
// a member, -1 failed.
static int classMemberName(Parser* p, KivString const& name) {
    UserClassValue* c = p->curClass;
    if (!c) return 0;
    char const* n = name.c_str();
    bool ok;
    if (c->name2index(n, -1) >= 1 || c->getMethod(n))
        ok = p->classMemberI(c, name, true);
    else if (c->classFields->store->ValueAt(n))
        ok = p->staticClassMemberI(c, name, true);
    else if (c->getClassMethod(n))
        ok = p->staticClassMethodI(c, name, false, false, nullptr);
    else
        return 0;
    return ok ? 1 : -1;
}

// A local of the functions being compiled, by name; null when none.
static VariableValue* localVariable(Parser* p, char const* name) {
    bool outer = false;
    return p->getLocalVar(name, outer);
}

// An unknown name assigned inside a function becomes a new local of the
// innermost function being compiled; null at the top level.
static VariableValue* newLocal(Parser* p, char const* name) {
    if (!p->referenceMode || !p->functions.count) return nullptr;
    auto* fn = dynamic_cast<UserFunctionValue*>(p->functions.items[p->functions.count - 1]);
    if (!fn) return nullptr;
    int slot = int(fn->params.size() + fn->locals.size());
    auto* var = new LocalVariableValue(KivString(name), slot, -1, VF_DEFAULT);
    var->incRef();
    p->updateLinks(var);
    if (LocalData* level = p->topLevel())
        if (level->objects) level->objects->Insert(var);
    fn->addLocal(KivString(name), var, p->depth);
    var->release();
    return var;
}

bool Parser::variableI(VariableValue*& var, short& flags, bool pushValue, Value* callable) {
    var = nullptr;
    if (lexem->type != LEX_NAME) return false;
    KivString name(lexem->name);
    if (!emitting) {  // what is pushed below sets them again
        dryType = 0;
        dryOperand = nullptr;
    }
    if (callable) {
        Value* found = nullptr;
        int pos = 0;
        KivString path[5];
        // The answer is the search path's number (-1: none); `pos` counts
        // the names from the path's root to the word itself.
        int k = callable->isInSearchPath(name.c_str(), found, pos, path, false);
        if (k >= 0 && pos > 0 && pos <= 5 && found) {
            addInstr(BC_OPERAND, found, false, 0);
            for (int i = 0; i < pos; ++i) {
                addInstr(BC_OPERAND, newStringValue(path[i]), false, 0);
                addInstr(BC_OPERATION, OP_INDEX, pushValue ? 1 : 0, 0);
            }
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return true;
        }
    }
    Value* operand = localVariable(this, name.c_str());
    if (!operand) {
        int member = classMemberName(this, name);
        if (member < 0) return false;
        if (member > 0) {
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return true;
        }
    }
    if (!operand && !emitting) {
        // A dry pass makes nothing; an object that exists stands as itself.
        dryOperand = objects ? objects->atObj(name.c_str(), true) : nullptr;
        dryType = operandType(dryOperand);
    }
    if (!operand && emitting) {
        KivObjectValue* o = objects ? objects->atObj(name.c_str(), true) : nullptr;
        if (!o) operand = newLocal(this, name.c_str());
        if (Value* f = operand ? nullptr : getLocalFunc(name.c_str())) {
            addInstr(BC_OPERAND, f, false, 0);
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return true;
        }
        if (!operand && !o && strictNames && !referenceMode && !inlineArgs) {
            setError(ERR_SYNTAX);
            kiv_wrer("unknown or undeclared identifier '%s' used in expression\n", name.c_str());
            return false;
        }
        if (!operand) operand = objects ? objects->getAddVariable(name.c_str()) : nullptr;
    }
    if (operand) {
        if (isVariable(operand)) var = static_cast<VariableValue*>(operand);
        addInstr(BC_OPERAND, operand, pushValue, 0);
        flags = 16;
        if (is_loop_index_var(operand, &loopVars)) {
            addInstr(OP_NOP, KIV_NOTARGET);
            addInstr(OP_NOP, KIV_NOTARGET);
        }
    }
    if (!getLexem()) return setError(ERR_SYNTAX), false;
    return true;
}

bool Parser::processVariable(char const* name, VariableValue*& var, bool& outer, bool, Value*) {
    var = localVariable(this, name);
    outer = false;
    if (var || !emitting) return true;
    KivObjectValue* o = objects ? objects->atObj(name, true) : nullptr;
    if (!o && (var = newLocal(this, name)) != nullptr) return true;
    if (!o && strictNames && !referenceMode && !inlineArgs) {
        setError(ERR_SYNTAX);
        kiv_wrer("unknown or undeclared variable '%s' used in expression\n", name);
        return false;
    }
    KivObjectValue* v = objects ? objects->getAddVariable(name) : nullptr;
    if (isVariable(v)) var = static_cast<VariableValue*>(v);
    return true;
}

bool Parser::assignI(int& empty, int temporary, int, bool noPipe) {
    if (lexem->type == LEX_NAME) {
        Lexem next = lookForward(1);
        if (next.type == LEX_DELIM && next.ch == ':' &&
            !(objects && objects->atObj(lexem->name, false))) {
            empty = 0;
            KivString name(lexem->name);
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return labelI(name);
        }
    }
    // Read the statement once without code to see whether '=' follows.
    int before = scanner->position();
    Lexem first = *lexem;
    pushPos();
    int savedEmit = emitting;
    emitting = 0;
    int e = 0;
    bool ok = noPipe ? E00(0, nullptr) : expression(e, 0, 0, nullptr);
    emitting = savedEmit;
    if (!ok) {
        popPosDummy();
        return false;
    }
    if (scanner->position() == before && lexem->type == first.type &&
        (first.type != LEX_DELIM || lexem->ch == first.ch)) {
        popPos();
        empty = 1;
        return true;
    }
    empty = 0;
    bool assignment = lexem->type == LEX_OP && lexem->number == OT_ASSIGN;
    popPos();
    if (assignment) {
        if (lexem->type == LEX_DELIM && lexem->ch == '{') return groupAssignI(empty, 0, 0);
        int start = code->count;
        bool saved = referenceMode;
        referenceMode = true;
        ok = noPipe ? E00(0, nullptr) : expression(e, 0, 0, nullptr);
        referenceMode = saved;
        if (!ok) return false;
        int op = lexem->second;
        if (!getLexem()) return setError(ERR_SYNTAX), false;
        KivInstr* last = emitting ? getInstr(0) : nullptr;
        if (isOperand(last) && last->operand.value) last->operand.value->flags |= VF_CONSTANT;
        return l_value(empty, start, op, temporary, 0);
    }
    ok = noPipe ? E00(0, nullptr) : expression(e, 1, 0, nullptr);
    if (!ok) return false;
    if (echoValues && emitting) {
        KivInstr* last = getInstr(0);
        if (last && last->kind == BC_VALUE) last->kind = BC_OPERAND;
        // The statement shows one value: a '$' form that gives several
        // leaves its last.
        if (last && last->isOperation(OP_DOLLAR)) last->flags |= IF_ONEVALUE;
        addInstr(BC_OPERATION, OP_SHOW, last && last->isOperation(OP_NOPEND) ? 2 : 0, 0);
    }
    return true;
}

// Whether `L` is the one index of the chain from `from` on: no other element
// read stands between (reads inside its brackets aside).
static bool oneKeyAfter(Parser* p, int from, KivInstr* L) {
    for (int i = from; i < p->code->count; ++i) {
        KivInstr* instr = p->code->at(i);
        if (instr == L) return i == p->code->count - 1;
        bool chain = size_t(i) >= p->indexDepths.size() || p->indexDepths[size_t(i)] == 0 ||
                     p->indexDepths[size_t(i)] == p->bracketDepth + 1;
        if (chain && (instr->isOperation(OP_INDEX) || instr->isOperation(OP_INDEXN))) return false;
    }
    return false;
}

// How many for-in loops being compiled stand inside the loop whose item
// is `var` (the innermost loop of that name); -1 when none is its loop.
int Parser::loopItemDepth(Value* var) {
    for (int k = loopVars.count - 1; k >= 0; --k)
        if (loopVars.items[k] == var) return loopVars.count - 1 - k;
    return -1;
}

// The code from `from` on, an argument of a script call (or the object of
// a method), reads a loop's item alone: that loop's item is given away.
void Parser::noteItemGiven(int from) {
    if (!emitting || from < 0 || from >= code->count || !loopVars.count) return;
    KivInstr* alone = code->at(from);
    if (code->count - from == 1 && isOperand(alone) && isVariable(alone->operand.value))
        varsGiven.push_back(alone->operand.value);
    if (code->count - from != 3) return;
    KivInstr* read = code->at(from);
    int depth = isOperand(read) ? loopItemDepth(read->operand.value) : -1;
    if (depth < 0 || !code->at(from + 1)->isOperation(OP_NOP) || !code->at(from + 2)->isOperation(OP_NOP)) return;
    size_t k = loopItemsGiven.size() - 1 - size_t(depth);
    if (k < loopItemsGiven.size()) loopItemsGiven[k] = true;
}

// False after a message when the code at `start` pushes a loop item too
// many loops out for a change through it.
bool Parser::loopItemInReach(int start) {
    KivInstr* F = emitting && start >= 0 && start < code->count ? code->at(start) : nullptr;
    Value* var = isOperand(F) ? F->operand.value : nullptr;
    if (!var || loopItemDepth(var) <= MAX_LOOP_ITEM_DEPTH) return true;
    setError(ERR_SYNTAX);
    kiv_wrer("can not change the loop item '%s' inside more than %d loops of its own\n",
             var->obj_name(false).c_str(), MAX_LOOP_ITEM_DEPTH);
    return false;
}

// The loop's item in a change is its container's element: `v…` compiles as
// `c[i]…`, the element read for a change (the container hands out an item
// of its own), followed by the rest of the statement. As an assignment's
// target (`L` its last instruction), an item with one key (`v[a]`, `v.a`)
// is the element with two indices, `c[i, a]`: a table's row holds no cells
// of its own, the table does.
Value* Parser::loopItemAsElement(int start, KivInstr* L) {
    KivInstr* F = code->at(start);
    if (!isOperand(F) || !is_loop_index_var(F->operand.value, &loopVars)) return nullptr;
    if (start + 2 >= code->count) return nullptr;
    Value* itemVar = F->operand.value;
    int depth = loopItemDepth(itemVar);
    if (depth > MAX_LOOP_ITEM_DEPTH) return nullptr;
    itemVar->incRef();
    F->kind = BC_OPERATION;
    F->opcode = OP_PUSHSET;
    F->arg = KIV_NOTARGET;  // the loop names the path of its set at its end
    F->flags = withLoopDepth(uint16_t(F->flags | IF_UNSHARE), depth);
    set_new_operand(F, nullptr);
    KivInstr* first = code->at(start + 1);
    KivInstr* second = code->at(start + 2);
    KivInstr* index;
    if (L && L->isOperation(OP_INDEX) && oneKeyAfter(this, start + 3, L)) {
        first->kind = BC_OPERAND;
        set_new_operand(first, termMarker());
        index = second;
        L->opcode = OP_INDEXN;
    } else if (start + 2 == code->count - 1) {  // the item alone: its element follows
        index = addInstr(OP_PUSHINDEX, KIV_NOTARGET);
        if (KivInstr* element = addInstr(OP_INDEX, KIV_NOTARGET)) element->flags |= IF_UNSHARE;
    } else {
        index = first;
        second->opcode = OP_INDEX;
        second->flags |= IF_UNSHARE;
    }
    if (index) {
        index->opcode = OP_PUSHINDEX;
        index->flags = withLoopDepth(index->flags, depth);
    }
    return itemVar;
}

bool Parser::changedAsElement(int start) {
    if (!emitting || start < 0 || start >= code->count) return true;
    if (!loopItemInReach(start)) return false;
    bool saved = referenceMode;
    referenceMode = true;  // the element reads unshare, as an assignment's target's do
    Value* itemVar = loopItemAsElement(start, nullptr);  // the element form: no target given
    referenceMode = saved;
    if (itemVar) {
        releaseValue(changedItemVar);
        changedItemVar = itemVar;
    }
    KivInstr* base = code->at(start);
    if (start == code->count - 1) {  // a variable alone gets a value of its own
        if (isOperand(base) && base->operand.value && isVariable(base->operand.value)) base->flags |= IF_UNSHARE;
        return true;
    }
    elementReads(start);
    return true;
}

void Parser::refreshChangedItem(Value*& itemVar) {
    if (!itemVar) return;
    addInstr(BC_OPERAND, itemVar, false, 0);
    if (KivInstr* refresh = addInstr(OP_FORITEM, KIV_NOTARGET))
        refresh->flags = withLoopDepth(refresh->flags, loopItemDepth(itemVar));
    itemVar->release();
    itemVar = nullptr;
}

bool Parser::l_value(int& empty, int start, int op, int temporary, VType) {
    empty = 0;
    KivInstr* L = emitting ? getInstr(0) : nullptr;
    KivInstr* F = emitting ? code->at(start) : nullptr;
    if (L && L->isOperation(OP_DOLLAR)) L->opcode = OP_DOLLARREF;
    bool classTarget = isOperand(F) && F->operand.value && F->operand.value->type == 'x';

    // The item variable of a for-in loop: assign the current element.
    if (!loopItemInReach(start)) return false;
    Value* itemVar = emitting ? loopItemAsElement(start, L) : nullptr;
    if (itemVar) L = getInstr(0);

    Target target = T_VARIABLE;
    if (L && L->kind == BC_OPERATION) {
        switch (L->opcode) {
        case OP_INDEX: target = T_KEY; break;
        case OP_INDEXN: target = T_INDICES; break;
        case OP_GETATT: target = T_ATTRIBUTE; break;
        case OP_DEREF: target = T_POINTER; break;
        default: break;
        }
    }
    if (op >= 0 ? !compoundExists(target, op) : (temporary && target == T_INDICES)) {
        setError(ERR_SYNTAX);
        if (op >= 0)
            kiv_wrer("operator '%s=' can not assign to %s\n", opStr[op < OT_NONE ? op : OT_NONE],
                     targetNames[target]);
        else
            kiv_wrer("a setting can not assign to %s\n", targetNames[target]);
        releaseValue(itemVar);
        return false;
    }

    int e = 0;
    bool ok = expression(e, 1, 0, nullptr);
    if (!ok || e) {
        if (ok || !errorCode) {  // a failing right side has reported already
            setError(ERR_SYNTAX);
            kiv_wrer("right expression expected in assignment\n ");
        }
        releaseValue(itemVar);
        return false;
    }
    KivInstr* right = emitting ? getInstr(0) : nullptr;
    if (op >= 0) {
        KivInstr* before = getInstr(1);
        if (before && before->isOperation(OP_ASSIGNVAL)) before->opcode = OP_ASSIGN;
    }
    if (classTarget && right && right->kind == BC_VALUE) right->kind = BC_OPERAND;

    VariableValue* var = nullptr;
    VType known = 0;
    if (isOperand(L) && isOperand(F) && isVariable(F->operand.value) && right) {
        var = static_cast<VariableValue*>(F->operand.value);
        known = right->resultType;
        if (!known && isOperand(right) && right->operand.value) {
            Value* v = right->operand.value;
            known = isVariable(v) ? static_cast<VariableValue*>(v)->knownVType : v->type;
        }
        var->knownVType = known;
    }

    if (L && target != T_VARIABLE && target != T_POINTER) {
        L->opcode = OP_NOP;
        if (F && F->kind == BC_VALUE) F->kind = BC_OPERAND;
    }
    if (target == T_POINTER && L) L->opcode = OP_DEREFVAR;
    if (target == T_INDICES && op < 0) {
        KivInstr* before = getInstr(1);
        if (before && before->isOperation(OP_ASSIGNVAL)) before->opcode = OP_ASSIGN;
    }
    addInstr(BC_OPERATION, assignOpcode(target, op, temporary), 0, 0);
    if (var && known == 'p') {
        addInstr(BC_OPERAND, var, false, 0);
        addInstr(OP_PREFHOLDER, KIV_NOTARGET);
    }
    refreshChangedItem(itemVar);
    return true;
}

bool Parser::groupAssignI(int& empty, int, VType) {
    empty = 0;
    bool saved = referenceMode;
    referenceMode = true;
    ArrayItems items;
    bool ok = constArrayI(0, &items, false);
    if (ok && !isOp(lexem, OT_ASSIGN)) ok = false;
    if (ok && !getLexem()) ok = false, setError(ERR_SYNTAX);
    int e = 0;
    if (ok && (!expression(e, 1, 0, nullptr) || e)) {
        setError(ERR_SYNTAX);
        kiv_wrer("right expression expected in assignment\n ");
        ok = false;
    }
    if (!ok) {
        referenceMode = saved;
        return false;
    }
    addInstr(OP_PUSHINDEXED, KIV_NOTARGET);
    pushPos();
    int mark = code->count;
    for (int k = int(items.size()) - 1; k >= 0 && ok; --k) {
        ArrayItem const& item = items[size_t(k)];
        if (item.kind == 2) continue;
        *lexem = item.start.lexem;
        scanner->restoreState(item.start.state);
        if (!expression(e, 0, 0, nullptr) || e) {
            setError(ERR_SYNTAX);
            kiv_wrer("truncated array expr.: '}' expected\n");
            ok = false;
            break;
        }
        KivInstr* last = emitting ? getInstr(0) : nullptr;
        addInstr(OP_GROUPITEM, k + 1);
        if (last && last->isOperation(OP_INDEX)) {
            last->opcode = OP_NOP;
            addInstr(OP_STOREIX, KIV_NOTARGET);
        } else {
            addInstr(OP_STORE, KIV_NOTARGET);
        }
    }
    popPos();
    referenceMode = saved;
    if (!ok) return false;
    if (emitting) code->fillTargets(mark, code->count, TARGET_CLEANUP, code->count, 1u << TARGET_EXIT);
    addInstr(OP_POPINDEXED, KIV_NOTARGET);
    addInstr(OP_ENDCLEANUP, KIV_NOTARGET);
    return true;
}

void Parser::updateLinks(VariableValue* local) {
    if (!local || !objects) return;
    KivObjectValue* o = objects->atObj(local->name.c_str(), false);
    if (!isVariable(o)) return;
    VariableValue* global = static_cast<VariableValue*>(o);
    if (global->linkIndex < 0) return;
    local->linkIndex = global->linkIndex;
    local->linked = global;
    addInstr(BC_OPERAND, local, false, 0);
    addInstr(OP_LINK, KIV_NOTARGET);
    topLevel()->links->Insert(local);
}

void Parser::restoreLinks() {
    LocalData* level = topLevel();
    if (!level) return;
    for (int i = 0; i < level->links->count; ++i) {
        addInstr(BC_OPERAND, static_cast<Value*>(level->links->items[i]), false, 0);
        addInstr(OP_UNLINK, KIV_NOTARGET);
    }
}
