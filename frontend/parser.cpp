// The parser frame: life cycle, code emission, error state and messages,
// scope levels, goto labels, jump blocks and saved positions.
#include "frontend/parser.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/kivio.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "frontend/compilesession.h"
#include "values/variablevalues.h"

bool QuitShell = false;

namespace {
// The template of error messages while the session sets none.
char const* const defaultErrorFormat = " Error> %s (%F:%L)";
}  // namespace

// ------------------------------------------------------------- sources

namespace {

// Where a NUL byte cuts the first `given` bytes of `t` short, or -1; NUL
// bytes that only end the text are no part of it.
int nulByteIn(char const* t, size_t length, int given) {
    for (size_t i = length; given >= 0 && i < size_t(given); ++i)
        if (t[i]) return int(length);
    return -1;
}

}  // namespace

Source::Source(char const* t, char const* n, int given) : text(nullptr), name(n ? n : "") {
    size_t length = t ? std::strlen(t) : 0;
    if (t) nulByte = nulByteIn(t, length, given);
    text = static_cast<char*>(std::malloc(length + 1));
    if (!text) throw EOutOfMemory();
    if (length) std::memcpy(text, t, length);
    text[length] = 0;
}

Source::Source(char* buffer, size_t length, char const* n) : text(buffer), name(n ? n : "") {
    nulByte = nulByteIn(buffer, std::strlen(buffer), int(length));
}

Source* Source::adopt(char* buffer, size_t length, char const* n) {
    if (!buffer) return new Source("", n);
    try {
        return new Source(buffer, length, n);
    } catch (...) {
        std::free(buffer);
        throw;
    }
}

Source::Source(KivString const& whole, int offset, char const* n, int given)
    : text(nullptr), name(n ? n : ""), held(whole), owned(false) {
    int length = held.length();
    if (offset < 0) offset = 0;
    if (offset > length) offset = length;
    if (given > length - offset) given = length - offset;
    // A string without a buffer reads as the shared empty text.
    text = const_cast<char*>(held.c_str()) + offset;
    nulByte = nulByteIn(text, std::strlen(text), given);
}

Source::~Source() {
    if (owned) std::free(text);
}

Sources::Sources() : TCollection(50, 50) { sorted = 1; }

Sources::~Sources() { FreeAll(); }

void Sources::FreeItem(void* item) { delete static_cast<Source*>(item); }

// -------------------------------------------------------------- errors

bool isWeakError(int code) {
    switch (code) {
    case ERR_OPEN_FOR: case ERR_OPEN_IF: case ERR_OPEN_WHILE: case ERR_OPEN_SWITCH:
    case ERR_OPEN_CLASS: case ERR_OPEN_FUNCTION: case ERR_OPEN_MACRO: case ERR_LABEL:
    case ERR_OPEN_REMOTE: case ERR_OPEN_TRY: case ERR_OPEN_EXPR:
        return true;
    default:
        return false;
    }
}

namespace {

void replaceAll(KivString& text, char const* what, KivString const& with) {
    KivString out;
    int n = int(std::strlen(what));
    char const* s = text.c_str();
    int length = text.length();
    for (int i = 0; i < length;) {
        if (i + n <= length && std::memcmp(s + i, what, n) == 0) {
            out += with;
            i += n;
        } else {
            out += s[i++];
        }
    }
    text = out;
}

// The message of a printf format with its arguments, any length.
KivString formatMessage(char const* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return KivString("");
    if (n < int(sizeof small)) return KivString(small, n);
    std::vector<char> big(size_t(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return KivString(big.data(), n);
}

}  // namespace

void set_file_line(KivString& text, char const* file, int line) {
    if (line == -1) {
        replaceAll(text, "%F", KivString(""));
        replaceAll(text, "%L", KivString(""));
        replaceAll(text, ":", KivString(""));
        replaceAll(text, "()", KivString(""));
        return;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d", line);
    replaceAll(text, "%F", KivString(file ? file : ""));
    replaceAll(text, "%L", KivString(number));
}

// The template is script data: it is never handed to printf, and what is
// put in (a file name, the message) is never scanned for '%' again.
KivString fillErrorTemplate(char const* templ, KivString const& message, char const* file,
                            int line) {
    KivString out;
    for (char const* p = templ; *p; ++p) {
        if (*p == '%' && p[1]) {
            char c = p[1];
            if (c == 's') {
                out += message;
                ++p;
                continue;
            }
            if (c == 'F') {
                out += file ? file : "";
                ++p;
                continue;
            }
            if (c == 'L') {
                char number[16];
                std::snprintf(number, sizeof number, "%d", line);
                out += number;
                ++p;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

// ---------------------------------------------------------- containers

Labels::~Labels() { FreeAll(); }

void* Labels::KeyOf(void* item) {
    return const_cast<char*>(static_cast<Label*>(item)->name.c_str());
}

// The record holds one reference to the label's jump: a label that no
// goto used is freed with it.
void Labels::FreeItem(void* item) {
    Label* label = static_cast<Label*>(item);
    if (!label) return;
    releaseInstr(label->jump);
    delete label;
}

Label* Labels::find(char const* name) {
    int index;
    if (!Search(const_cast<char*>(name), index)) return nullptr;
    return static_cast<Label*>(items[index]);
}

LocalData::LocalData(KivObjects* o)
    : objects(o), labels(new Labels()), links(new TCollection(10, 5)),
      localFunctions(new KivObjects(Current_CompileSession, true)) {}

LocalData::~LocalData() {
    delete links;
    delete labels;
    localFunctions->FreeAll();
    delete localFunctions;
}

ParkedValues::~ParkedValues() {
    // From the end: freeing the first one each time would move all the others.
    while (count > 0) Free(count - 1);
}

void ParkedValues::FreeItem(void* item) { releaseValue(static_cast<Value*>(item)); }

void ParkedValues::releaseAllBut(void const* keep) {
    // One hold on `keep` is enough: a name that starts statement after
    // statement is parked again by each of them.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (items[i] == keep && kept == 0) items[kept++] = items[i];
        else FreeItem(items[i]);
    }
    count = kept;
    // A statement that parked many (a long array literal) gives the room back.
    if (limit > 64 && kept <= 10) {
        if (void** fewer = static_cast<void**>(std::realloc(items, sizeof(void*) * 10))) {
            items = fewer;
            limit = 10;
        }
    }
}

void ParkedValues::releaseFrom(int from, std::vector<void const*> keep) {
    std::sort(keep.begin(), keep.end());
    int kept = from;
    for (int i = from; i < count; ++i) {
        if (std::binary_search(keep.begin(), keep.end(), items[i])) items[kept++] = items[i];
        else FreeItem(items[i]);
    }
    count = kept;
}

// Between two statements of the outermost level no lexeme but the current
// one (the next statement's first) refers to a parked value, and every
// constant the finished statement emitted is held by its instruction: the
// rest can go now rather than with the parser, which a long text would
// otherwise keep as one reference per constant until its run ends.
void Parser::releaseParked() {
    if (!atOutermostBoundary()) return;
    parkedValues.releaseAllBut(lexem ? lexem->value : nullptr);
    dryOperand = nullptr;  // it may have been parked only
    dryType = 0;
}

bool Parser::atOutermostBoundary() const {
    return depth == 1 && !functions.count && !positions.count && !curClass && !inAlias;
}

// The statement before the one just finished is shared: by then no
// construct reaches back into its code (a statement that finds no code
// of its own may still look at the instruction before it).
void Parser::shareFinished() {
    if (!emitting || !code || !atOutermostBoundary()) return;
    int end = code->count;
    if (end < shareUpTo) {  // code was cut: start again from here
        shareFrom = shareUpTo = end;
        return;
    }
    if (end == shareUpTo) return;
    sharedInstrs.share(code, shareFrom, shareUpTo);
    shareFrom = shareUpTo;
    shareUpTo = end;
}

// ---------------------------------------------------------- jump blocks

namespace {
KivInstr* holdInstr(KivInstr* instr) {
    if (instr) ++instr->count;
    return instr;
}

KivInstr* newJump(int target) {
    KivInstr* jump = new KivInstr(OP_JUMP, target);
    jump->count = 1;
    return jump;
}
}  // namespace

CodeBlock::CodeBlock(int k) : kind(k), breakJump(nullptr), continueJump(nullptr) {}

CodeBlock::CodeBlock(CodeBlock const& other)
    : kind(other.kind), breakJump(holdInstr(other.breakJump)),
      continueJump(holdInstr(other.continueJump)) {}

CodeBlock& CodeBlock::operator=(CodeBlock const& other) {
    if (this == &other) return *this;
    KivInstr* b = holdInstr(other.breakJump);
    KivInstr* c = holdInstr(other.continueJump);
    releaseInstr(breakJump);
    releaseInstr(continueJump);
    kind = other.kind;
    breakJump = b;
    continueJump = c;
    return *this;
}

CodeBlock::~CodeBlock() {
    releaseInstr(breakJump);
    releaseInstr(continueJump);
}

KivInstr* CodeBlock::getBreak() {
    if (!breakJump) breakJump = newJump(KIV_NOTARGET);
    return breakJump;
}

KivInstr* CodeBlock::getContinue() {
    if (!continueJump) continueJump = newJump(KIV_NOTARGET);
    return continueJump;
}

void CodeBlock::setAddr(int breakTarget, int continueTarget) {
    getBreak()->arg = breakTarget;
    getContinue()->arg = continueTarget;
}

int CodeBlock::cleanupOp() const {
    switch (kind) {
    case BLOCK_SWITCH: return OP_POP;
    case BLOCK_FORIN: return OP_FOREND;
    case BLOCK_FORSTEP: return OP_POPINDEXED;
    default: return -1;
    }
}

CodeBlock* get_top_block(Parser* p, Array<CodeBlock>* blocks, int mask, int skip) {
    for (int i = blocks->count - 1; i >= 0; --i) {
        CodeBlock& block = (*blocks)[i];
        if (block.kind == BLOCK_FUNCTION) return nullptr;
        if (skip <= 0 && (block.kind & mask)) return &block;
        if (skip > 0) --skip;
        int op = block.cleanupOp();
        if (op >= 0) p->addInstr(OpCode(op), KIV_NOTARGET);
    }
    return nullptr;
}

void clearFlags(KivInstr* instr) {
    if (instr) instr->flags &= (IF_NOSHOW | IF_OUTER);
}

bool is_loop_index_var(Value* v, KivStack<Value*>* stack) {
    for (int i = 0; i < stack->count; ++i)
        if (stack->items[i] == v) return true;
    return false;
}

// ---------------------------------------------------------- life cycle

// Storage of the work stacks that cannot be had is reported as the rest
// of the system reports it.
Parser::Parser(Source* src, Sources* srcs, KivCode* c, IndexedKivObjects* registry,
               bool partial) try
    : scanner(nullptr), lexem(nullptr), errorCode(0), errorPos(0), openStatements(0),
      emitting(1), blockMasks(MAX_FUNCTIONS), jumpBlocks(nullptr), condStack(MAX_IFDEF),
      code(c), objects(nullptr), shell(Current_CompileSession), source(src), sources(srcs),
      echoValues(true), partialInput(partial), curClass(nullptr), functions(MAX_FUNCTIONS),
      loopVars(MAX_LOOPVARS), compositions(MAX_COMPOSITIONS), folder(nullptr),
      levelObjects(nullptr), levelLocals(nullptr), textShift(0), reportLoads(false),
      expandAliases(true), trackDir(true), strictNames(false), inAlias(false), inIndex(false),
      referenceMode(false), inlineArgs(false), indexSizeUsed(false), pipeDepth(0), depth(0),
      indexArg(0), term(nullptr) {
    lexem = &current;
    jumpBlocks = new Array<CodeBlock>(DEFAULT_BLOCKS);
    if (shell && shell->currentFolder) {
        folder = shell->currentFolder;
        objects = folder->objects;
    } else {
        // Without a session (the registry's own readers) names resolve in
        // the list given.
        objects = registry;
    }
    makeLevelZero();
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) dir = buffer;
    makeScanner();
} catch (std::bad_alloc const&) {
    throw EOutOfMemory();
}

Parser::~Parser() {
    delete scanner;
    dropLevels();
    while (positions.count) delete static_cast<SavedPos*>(positions.pop());
    delete jumpBlocks;
    levelObjects->FreeAll();
    delete levelObjects;
    releaseValue(term);
    releaseValue(changedItemVar);
    for (int i = 0; i < functions.count; ++i) releaseValue(functions.items[i]);
    if (!sources) delete source;
}

void Parser::makeLevelZero() {
    levelObjects = new KivObjects(shell, true);
    LocalData* level = new LocalData(levelObjects);
    levelLocals = level->localFunctions;
    levels.push(level);
}

void Parser::dropLevels() {
    while (levels.count) delete static_cast<LocalData*>(levels.pop());
}

// The scanner reads the source's own text in place (an alias expansion
// first takes a private copy); line starts point into that text, which
// lives with the session.
void Parser::makeScanner() {
    delete scanner;
    scanner = nullptr;
    if (!source) return;
    scanner = new Scaner(source->text, objects, true, SCRIPT_STYLE);
    scanner->attachParser(this, &emitting);
}

void Parser::Reset(Source* src, Sources* srcs, KivCode* c, KivObjects*) {
    statementLine = 0;
    substLine = -1;
    if (!sources && source != src) delete source;  // owned when there is no list
    source = src;
    sources = srcs;
    code = c;
    if (shell && shell->currentFolder) {
        folder = shell->currentFolder;
        objects = folder->objects;
    }
    dropLevels();
    levelObjects->FreeAll();
    delete levelObjects;
    makeLevelZero();
    makeScanner();
    emitting = 1;
    errorCode = openStatements = depth = pipeDepth = pipeOuter = indexArg = textShift = 0;
    keepsCode = false;
    tooDeep = false;
    loopItemsGiven.clear();
    varsGiven.clear();
    scriptCalls = 0;
    curClass = nullptr;
    inIndex = referenceMode = inlineArgs = indexSizeUsed = false;
    blockMasks.count = 0;
    compositions.count = 0;
    aliasChain = 0;
    aliasRegions.clear();
    for (int i = 0; i < functions.count; ++i) releaseValue(functions.items[i]);
    functions.count = 0;
    for (int i = DEFAULT_BLOCKS; i < jumpBlocks->count; ++i) (*jumpBlocks)[i] = CodeBlock();
    if (jumpBlocks->count > DEFAULT_BLOCKS)
        jumpBlocks->Delete(DEFAULT_BLOCKS, jumpBlocks->count - DEFAULT_BLOCKS);
    current = Lexem();
}

void Parser::ch_parser_dir(FolderValue* f) {
    folder = f;
    objects = f ? f->objects : nullptr;
    if (scanner) scanner->setObjectTable(objects);
}

// ------------------------------------------------------------ emission

namespace {
// Source position and owner of an instruction just appended.
void stamp(KivInstr* instr, Parser* p) {
    int at = p->code->count - 1;
    if (p->scanner) instr->setColumn(p->scanner->getColumn());
    p->code->setPosition(at, p->source, p->placeLine());
    Value* owner = p->functions.count ? p->functions.items[p->functions.count - 1] : nullptr;
    p->code->setOwner(at, owner);
}
}  // namespace

int Parser::placeLine() const {
    if (substLine >= 0) return substLine;
    if (!scanner) return -1;
    // The last token the instruction's construct read, but never a line
    // before the statement began (an instruction made while the
    // statement's own first token is still current).
    int line = scanner->statementLine();
    return line > statementLine ? line : statementLine;
}

void Parser::insertInstr(KivInstr* instr) { code->Insert(instr); }

KivInstr* Parser::addInstr(ByteCodeType kind, Value* operand, bool valueOf, short flags) {
    if (!emitting) {
        dryType = operandType(operand);
        dryOperand = operand;
        if (operand) parkedValues.Insert(operand->incRef());
        return nullptr;
    }
    KivInstr* instr = new KivInstr(ByteCodeType(kind + (valueOf ? 1 : 0)), operand);
    insertInstr(instr);
    ++instr->count;
    if (operand) markSharedConstant(operand->incRef());
    stamp(instr, this);
    instr->flags |= uint16_t(flags);
    if (referenceMode) instr->flags |= IF_REFERENCE;
    if (operand) {
        instr->resultType = operand->type;
        if (operand->type == '&' || operand->type == '%')
            instr->resultType = static_cast<VariableValue*>(operand)->declaredVType;
    }
    return instr;
}

KivInstr* Parser::addInstr(KivInstr* instr) {
    if (!emitting || !instr) return nullptr;
    insertInstr(instr);
    ++instr->count;
    stamp(instr, this);
    return instr;
}

// The operation form, which folds constants, is in parser_expr.cpp.
KivInstr* Parser::appendOperation(ByteCodeType kind, OpCode op, int flags, VType type) {
    KivInstr* instr = new KivInstr(kind, op);
    insertInstr(instr);
    ++instr->count;
    stamp(instr, this);
    instr->flags |= uint16_t(flags);
    if (referenceMode) instr->flags |= IF_REFERENCE;
    instr->resultType = type;
    return instr;
}

KivInstr* Parser::addInstr(OpCode op, int arg, VType type) {
    KivInstr* instr = addInstr(BC_OPERATION, op, 0, type);
    if (instr) instr->arg = arg;
    return instr;
}

KivInstr* Parser::getInstr(int n) {
    if (!code) return nullptr;
    return code->at(code->count - 1 - n);
}

KivInstr* Parser::testLastInstr() {
    if (!emitting) return nullptr;
    KivInstr* last = getInstr(0);
    if (!last || last->kind != BC_OPERATION || last->opcode < OP_EQ || last->opcode > OP_GE)
        return nullptr;
    last->opcode = OpCode(last->opcode + (OP_CONDEQ - OP_EQ));
    return last;
}

int Parser::const2var(KivInstr* instr) {
    if (!instr) return 1;
    if (instr->kind == BC_VALUE) instr->kind = BC_OPERAND;
    else if (instr->isOperation(OP_ASSIGNVAL)) instr->opcode = OP_ASSIGN;
    return 1;
}

int Parser::var2const(KivInstr* instr) {
    if (!instr) return 1;
    if (instr->kind == BC_OPERAND) instr->kind = BC_VALUE;
    else if (instr->isOperation(OP_ASSIGN)) instr->opcode = OP_ASSIGNVAL;
    return 1;
}

void Parser::makePushValue(int index) {
    if (!emitting || !code) return;
    KivInstr* instr = index == code->count - 1 ? lastOperand() : code->at(index);
    if (instr && instr->kind == BC_OPERAND) instr->kind = BC_VALUE;
}

KivInstr* Parser::lastOperand() {
    KivInstr* last = getInstr(0);
    if (!last || !last->isOperation(OP_NOP) || code->count < 3) return last;
    KivInstr* push = getInstr(2);
    if (getInstr(1)->isOperation(OP_NOP) && push->kind <= BC_HELD &&
        is_loop_index_var(push->operand.value, &loopVars))
        return push;
    return last;
}

void Parser::set_new_operand(KivInstr* instr, Value* value) {
    if (!instr) return;
    Value* old = instr->operand.value;
    if (old && (old->flags & VF_COLUMN)) detachFromTable(old);
    releaseValue(old);
    instr->operand.value = value ? value->incRef() : nullptr;
    markSharedConstant(value);
}

Value* Parser::termMarker() {
    if (!term) term = (new RWordValue(KivString("term"), TERM_WORD_ID))->incRef();
    return term;
}

// -------------------------------------------------------------- errors

int Parser::setError(int code, bool force) {
    if (errorCode == 0 || force) errorCode = code;
    else if (isWeakError(errorCode) && !isWeakError(code)) errorCode = code;
    errorPos = scanner ? scanner->position() : 0;
    return 1;
}

namespace {
// The session's error.format, or the default template.
KivString errorTemplate(CompileSession* shell) {
    if (shell && shell->rootList) {
        KivObjectValue* o = shell->rootList->existObject("error.format", true);
        Value* v = o ? o->getValue(nullptr) : nullptr;
        if (v && v->type == 's') return v->asString(nullptr, nullptr);
    }
    return KivString(defaultErrorFormat);
}
}  // namespace

void Parser::writeMessage(KivString const& message, int line) {
    ++messagesWritten;
    KivString text = message;
    if (text.length() && text[text.length() - 1] == '\n') text.resize(text.length() - 1);
    if (line < 0) line = scanner ? scanner->getLine() + 1 : 0;
    KivString out = fillErrorTemplate(errorTemplate(shell).c_str(), text,
                                      source ? source->name.c_str() : "", line);
    if (!out.length() || out[out.length() - 1] != '\n') out += '\n';
    countReportedError();
    kivout.write(out);
}

int Parser::kiv_wrer(char const* format, ...) {
    if (tooDeep) return 0;  // what follows the nesting limit is its echo
    va_list args;
    va_start(args, format);
    KivString message = formatMessage(format, args);
    va_end(args);
    writeMessage(message);
    return 0;
}

int Parser::RBracketMissingError(int startLine) {
    setError(ERR_SYNTAX);
    if (partialInput && lexem && lexem->type == LEX_NONE) return 0;  // more text may close it
    if (!scanner || scanner->getLine() == startLine)
        kiv_wrer("')' expected");
    else
        kiv_wrer("')' expected. Expression started at line %d", startLine + 1);
    return 0;
}

KivInstr* Parser::getErrorInstr(int start) {
    if (!code) return nullptr;
    for (int i = code->count - 1; i > start; --i) {
        KivInstr* instr = code->at(i);
        if (instr && instr->column != -1) return instr;
    }
    return nullptr;
}

void Parser::showErrorLocation(KivInstr*) {}

// ------------------------------------------------------ scopes and labels

void Parser::downLocalLevel() {
    LocalData* top = topLevel();
    levels.push(new LocalData(top ? top->objects : levelObjects));
}

void Parser::upLocalLevel() {
    if (levels.count) delete static_cast<LocalData*>(levels.pop());
}

Value* Parser::getLocalFunc(char const* name) {
    for (int i = levels.count - 1; i >= 0; --i) {
        KivObjects* list = static_cast<LocalData*>(levels.items[i])->localFunctions;
        for (int k = list->count - 1; k >= 0; --k) {
            KivObjectValue* o = list->atObj(k);
            if (o && o->name == name) return o;
        }
    }
    return nullptr;
}

// A label defined twice is refused: moving the jump would silently send
// every earlier goto to the later place.
bool Parser::labelI(KivString name) {
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        return false;
    }
    if (!emitting) return true;
    Labels* labels = topLevel()->labels;
    Label* label = labels->find(name.c_str());
    int here = code->count;
    if (!label) {
        labels->Insert(new Label{name, here, newJump(here)});
        return true;
    }
    if (label->address != -1) {
        setError(ERR_SYNTAX);
        kiv_wrer("label '%s' is already defined\n", name.c_str());
        return false;
    }
    label->address = here;
    label->jump->arg = here;
    return true;
}

bool Parser::gotoI() {
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        return false;
    }
    if (lexem->type != LEX_NAME) {
        setError(ERR_SYNTAX);
        return false;
    }
    if (emitting) {
        Labels* labels = topLevel()->labels;
        Label* label = labels->find(lexem->name);
        if (!label) {
            label = new Label{KivString(lexem->name), -1, newJump(KIV_NOTARGET)};
            labels->Insert(label);
        }
        addInstr(label->jump);
    }
    if (!getLexem()) {
        setError(ERR_SYNTAX);
        return false;
    }
    return true;
}

// ----------------------------------------------------------- jump blocks

bool Parser::openBlock(int kind) {
    if (blockMasks.count >= blockMasks.capacity) {
        setError(ERR_SYNTAX);
        kiv_wrer("blocks nested too deeply (at most %d)\n", blockMasks.capacity);
        return false;
    }
    int below = blockMasks.count ? blockMasks.items[blockMasks.count - 1] : 0;
    blockMasks.push(below | kind);
    jumpBlocks->insertAt(-1, CodeBlock(kind));
    return true;
}

bool Parser::openFunctionBlock() {
    if (blockMasks.count >= blockMasks.capacity) {
        setError(ERR_SYNTAX);
        kiv_wrer("blocks nested too deeply (at most %d)\n", blockMasks.capacity);
        return false;
    }
    blockMasks.push(0);
    jumpBlocks->insertAt(-1, CodeBlock(BLOCK_FUNCTION));
    return true;
}

// The block's jumps are let go at once, not when its slot is reused.
void Parser::closeBlock() {
    if (jumpBlocks->count > DEFAULT_BLOCKS) {
        (*jumpBlocks)[jumpBlocks->count - 1] = CodeBlock();
        jumpBlocks->Delete(jumpBlocks->count - 1, 1);
    }
    if (blockMasks.count) blockMasks.pop();
}

CodeBlock* Parser::topBlock() {
    return jumpBlocks->count ? &(*jumpBlocks)[jumpBlocks->count - 1] : nullptr;
}

// ------------------------------------------------------- saved positions

void Parser::pushPos() {
    SavedPos* saved = new SavedPos{current, scanner ? scanner->saveState() : Scaner::State{}};
    positions.push(saved);
}

void Parser::popPos() {
    SavedPos* saved = static_cast<SavedPos*>(positions.pop());
    if (!saved) return;
    current = saved->lexem;
    if (scanner) scanner->restoreState(saved->state);
    delete saved;
}

void Parser::popPosDummy() { delete static_cast<SavedPos*>(positions.pop()); }
