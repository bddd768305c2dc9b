// Non-local failures, thrown by value. They carry no data: the code that
// catches them (the interpreter's built-in call step, the run routine)
// knows which call failed and writes the message itself.
#ifndef KIV_SESSION_EXCEPTIONS_H
#define KIV_SESSION_EXCEPTIONS_H

class EOutOfMemory {};
class EStackOverflow {};
class EAssert {};
class EUnknownFunction {};
class ERunFunction {};
class ERegexError {};

// Numeric libraries.
class ESparseVectorRTError {};
class EInfIntRTError {};
class EBadMinimizeFuncResult {};
class EBadMinimizeGradientFuncResult {};
class EBadGradient {};

#endif
