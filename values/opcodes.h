// The one list of operation codes: name, number and operator text (null
// for codes that have none). The numbers are written into compiled-code
// files: never renumber them. A number missing from the list is an illegal
// code. The operators' numbers name the operations of values and arrays,
// and the flag bits those of the operation being run.
#ifndef KIV_VALUES_OPCODES_H
#define KIV_VALUES_OPCODES_H

#include <cstdint>

#define KIV_OPCODES(X) \
  X(ADD, 0, "+") \
  X(SUB, 1, "-") \
  X(MUL, 2, "*") \
  X(DIV, 3, "/") \
  X(AND, 4, "&") \
  X(OR, 5, "|") \
  X(BITAND, 6, "&&") \
  X(BITOR, 7, "||") \
  X(SHL, 8, "shl") \
  X(SHR, 9, "shr") \
  X(EQ, 10, "==") \
  X(LT, 11, "<") \
  X(GT, 12, ">") \
  X(LE, 13, "<=") \
  X(GE, 14, ">=") \
  X(NEG, 15, "-") \
  X(NOT, 16, "!") \
  X(BITNOT, 17, "!!") \
  X(NE, 18, "!=") \
  X(APPEND, 19, "//") \
  X(APPENDCOL, 20, "///") \
  X(MATCH, 21, "~") \
  X(NMATCH, 22, "!~") \
  X(ASSIGN, 23, nullptr) \
  X(ASSIGNVAL, 24, nullptr) \
  X(POW, 25, "**") \
  X(IN, 26, "in") \
  X(JOIN, 28, "->") \
  X(CONDEQ, 30, nullptr) \
  X(CONDLT, 31, nullptr) \
  X(CONDGT, 32, nullptr) \
  X(CONDLE, 33, nullptr) \
  X(CONDGE, 34, nullptr) \
  X(CASE, 35, nullptr) \
  X(GROUPITEM, 37, nullptr) \
  X(STORE, 38, nullptr) \
  X(SETOPT, 39, nullptr) \
  X(STOREDEF, 40, nullptr) \
  X(RESTORE, 41, nullptr) \
  X(DELETE, 42, nullptr) \
  X(DELSEL, 43, nullptr) \
  X(DELCLASS, 44, nullptr) \
  X(JUMP, 45, nullptr) \
  X(JUMPTABLE, 46, nullptr) \
  X(JUMPTRUE, 47, nullptr) \
  X(SHORTOR, 48, nullptr) \
  X(JUMPFALSE, 49, nullptr) \
  X(SHORTAND, 50, nullptr) \
  X(CALLFILE, 51, nullptr) \
  X(CALLFILE2, 52, nullptr) \
  X(CALL, 53, nullptr) \
  X(CALLALT, 54, nullptr) \
  X(CALLINIT, 55, nullptr) \
  X(RETURN, 56, nullptr) \
  X(RETURNVAL, 57, nullptr) \
  X(JUMPCOND, 58, nullptr) \
  X(JUMPNCOND, 59, nullptr) \
  X(GETATT, 60, nullptr) \
  X(STOREATT, 61, nullptr) \
  X(ASSIGNATT, 62, nullptr) \
  X(FOREACH, 63, nullptr) \
  X(FOREACHDEEP, 64, nullptr) \
  X(METHOD, 65, nullptr) \
  X(CLASSMETHOD, 66, nullptr) \
  X(BIND, 67, nullptr) \
  X(INDEX, 68, nullptr) \
  X(SELECT, 69, nullptr) \
  X(INDEXREF, 70, nullptr) \
  X(INDEXN, 71, nullptr) \
  X(SELECTN, 72, nullptr) \
  X(STOREIX, 73, nullptr) \
  X(SETOPTIX, 74, nullptr) \
  X(STOREIXN, 75, nullptr) \
  X(DELIX, 77, nullptr) \
  X(DELIXN, 78, nullptr) \
  X(CURRENT, 79, nullptr) \
  X(ASSIGNIX, 80, nullptr) \
  X(ASSIGNIXN, 81, nullptr) \
  X(STOREIXDEF, 82, nullptr) \
  X(TOPINDEXED, 83, nullptr) \
  X(PUSHINDEXED, 84, nullptr) \
  X(DUPINDEXED, 85, nullptr) \
  X(VALINDEXED, 86, nullptr) \
  X(POPINDEXED, 87, nullptr) \
  X(FOREND, 88, nullptr) \
  X(SWAP, 89, nullptr) \
  X(POP, 90, nullptr) \
  X(LINK, 91, nullptr) \
  X(UNLINK, 92, nullptr) \
  X(INC, 94, nullptr) \
  X(TRY, 95, nullptr) \
  X(ONERROR, 96, nullptr) \
  X(CD, 97, nullptr) \
  X(PUSHDIR, 98, nullptr) \
  X(POPDIR, 99, nullptr) \
  X(PIPEGET, 100, nullptr) \
  X(PIPEPUT, 101, nullptr) \
  X(NOP102, 102, nullptr) \
  X(PREFHOLDER, 103, nullptr) \
  X(DECLARE, 104, nullptr) \
  X(INNAME, 105, "in") \
  X(NEGINDEX, 106, "-") \
  X(SUBSTADD, 107, nullptr) \
  X(SUBSTFIRST, 108, nullptr) \
  X(FORIN, 109, nullptr) \
  X(FORNEXT, 110, nullptr) \
  X(FORITEM, 111, nullptr) \
  X(FORINDEX, 112, nullptr) \
  X(PUSHINDEX, 113, nullptr) \
  X(PUSHSET, 114, nullptr) \
  X(ARRAY, 115, nullptr) \
  X(ARRAYAPPEND, 116, nullptr) \
  X(GROUP, 117, nullptr) \
  X(RANGE, 118, nullptr) \
  X(NOP, 119, nullptr) \
  X(NOPARG, 120, nullptr) \
  X(NOPEND, 121, nullptr) \
  X(SHOW, 122, nullptr) \
  X(DIMSIZE, 123, nullptr) \
  X(EVAL, 124, nullptr) \
  X(SUBSTSCAN, 125, nullptr) \
  X(DOLLAR, 126, nullptr) \
  X(DOLLARREF, 127, nullptr) \
  X(DOLLARMEMBER, 128, nullptr) \
  X(TOTEXT, 129, nullptr) \
  X(ENTER, 130, nullptr) \
  X(LEAVE, 131, nullptr) \
  X(THIS, 132, nullptr) \
  X(FIELD, 133, nullptr) \
  X(FIELDCALL, 134, nullptr) \
  X(ENTERCLASS, 135, nullptr) \
  X(LEAVECLASS, 136, nullptr) \
  X(THISCLASS, 137, nullptr) \
  X(DEREF, 138, nullptr) \
  X(DEREFVAR, 139, nullptr) \
  X(POINTER, 140, nullptr) \
  X(END, 141, nullptr) \
  X(ENDCLEANUP, 142, nullptr) \
  X(STOP, 143, nullptr) \
  X(SETFOLDER, 144, nullptr) \
  X(PROFSTART, 145, nullptr) \
  X(PROFEND, 146, nullptr) \
  X(NOP147, 147, nullptr) \
  X(NOP148, 148, nullptr) \
  X(SIZE, 149, nullptr) \
  X(TOINT, 150, nullptr) \
  X(TOREAL, 151, nullptr) \
  X(TOSTRING, 152, nullptr) \
  X(TOCHAR, 153, nullptr) \
  X(ORD, 154, nullptr) \
  X(TOINDEX, 155, nullptr) \
  X(TOINDEXINV, 156, nullptr) \
  X(ADDEQ, 157, "+=") \
  X(SUBEQ, 158, "-=") \
  X(MULEQ, 159, "*=") \
  X(DIVEQ, 160, "/=") \
  X(ANDEQ, 161, "&=") \
  X(OREQ, 162, "|=") \
  X(BITANDEQ, 163, "&&=") \
  X(BITOREQ, 164, "||=") \
  X(APPENDEQ, 176, "//=") \
  X(APPENDCOLEQ, 177, "///=") \
  X(MATCHEQ, 178, "~=") \
  X(ADDEQIX, 183, nullptr) \
  X(SUBEQIX, 184, nullptr) \
  X(MULEQIX, 185, nullptr) \
  X(DIVEQIX, 186, nullptr) \
  X(ANDEQIX, 187, nullptr) \
  X(OREQIX, 188, nullptr) \
  X(BITANDEQIX, 189, nullptr) \
  X(BITOREQIX, 190, nullptr) \
  X(APPENDEQIX, 202, nullptr) \
  X(APPENDCOLEQIX, 203, nullptr) \
  X(ADDEQIXN, 205, nullptr) \
  X(SUBEQIXN, 206, nullptr) \
  X(MULEQIXN, 207, nullptr) \
  X(DIVEQIXN, 208, nullptr) \
  X(ADDEQATT, 211, nullptr) \
  X(SUBEQATT, 212, nullptr) \
  X(MULEQATT, 213, nullptr) \
  X(DIVEQATT, 214, nullptr) \
  X(ANDEQATT, 215, nullptr) \
  X(OREQATT, 216, nullptr) \
  X(APPENDEQATT, 230, nullptr)

// Operation codes. A binary or unary operator's code equals its operator
// number; compound assignments are a base plus the operator number:
// variable 157, element 183, several indices 205, attribute 211.
enum OpCode : uint8_t {
#define KIV_OPCODE_ENUM(name, number, text) OP_##name = number,
    KIV_OPCODES(KIV_OPCODE_ENUM)
#undef KIV_OPCODE_ENUM
    OP_LAST = 230  // highest code the first dispatch table covers
};

// Bases of the compound assignments; the operator number is added.
const int OP_COMPOUND_VAR = 157;
const int OP_COMPOUND_IX = 183;
const int OP_COMPOUND_IXN = 205;
const int OP_COMPOUND_ATT = 211;

// Number of valid codes among 0..OP_LAST.
#define KIV_OPCODE_ONE(name, number, text) +1
const int OP_VALID_COUNT = 0 KIV_OPCODES(KIV_OPCODE_ONE);
#undef KIV_OPCODE_ONE

// Flag bits of KivInstr::flags, and of Interpreter::instrFlags while the
// operation runs.
const uint16_t IF_VALUE = 0x0001;    // replace a variable result by its value
const uint16_t IF_NOSHOW = 0x0002;   // OP_SHOW does not show the value
const uint16_t IF_HANDLER = 0x0004;  // compiler: has an error-handling target
const uint16_t IF_OUTER = 0x0010;    // compiler: operand is a variable of an enclosing function
const uint16_t IF_NOFOLD = 0x0020;   // compiler: never fold into a constant
const uint16_t IF_UNSHARE = 0x0040;  // value will be changed in place
const uint16_t IF_REFERENCE = 0x0080;  // compiler: part of an assignment target
const uint16_t IF_LOOPSTEP = 0x0100;  // the step of a counted loop's counter
const uint16_t IF_HEREDOC = 0x0200;  // compiler: a call with a here-document
const uint16_t IF_ONEVALUE = 0x0400; // a '$' form whose statement takes its last value alone
// On a loop item's OP_PUSHSET and on OP_FORNEXT: the item is written and
// read where the loop stands, and its set not named again, while no script
// code has run since the loop last followed its set's path.
const uint16_t IF_DIRECT = IF_LOOPSTEP;
// A change through a loop's item (OP_PUSHSET, OP_PUSHINDEX, the OP_FORITEM
// after it): how many for-in loops stand between the statement and the
// item's own loop, in the top bits.
const uint16_t IF_LOOPDEPTH = 0xF800;
const int IF_LOOPDEPTH_SHIFT = 11;
const int MAX_LOOP_ITEM_DEPTH = IF_LOOPDEPTH >> IF_LOOPDEPTH_SHIFT;
inline int loopDepthOf(uint16_t flags) { return (flags & IF_LOOPDEPTH) >> IF_LOOPDEPTH_SHIFT; }
inline uint16_t withLoopDepth(uint16_t flags, int depth) {
  return uint16_t((flags & ~IF_LOOPDEPTH) | (depth << IF_LOOPDEPTH_SHIFT));
}
// 0x0008 is not a flag: compiled-code files mark with it that positions follow.

#endif
