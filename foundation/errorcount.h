// The count of "integer overflow" reports: an operation that made one has
// failed and is not tried another way (with the operands converted).
#ifndef KIV_FOUNDATION_ERRORCOUNT_H
#define KIV_FOUNDATION_ERRORCOUNT_H

// Writes "integer overflow" through kiv_wrer and counts it.
void reportIntegerOverflow();
// Read around every assignment, so inline.
extern unsigned integerOverflowCount;
inline int integerOverflowsReported() { return (int)integerOverflowCount; }
// Of those, the ones that fail the instruction, or the built-in's call,
// that was running when they were reported, whatever that made of them:
// not those made while messages were held back (QuietMessages), an attempt
// whose failure is reported where it counts if at all, nor those made
// inside script code that an instruction ran (ScriptCodeRun). Read around
// every slow instruction, so one counter.
extern unsigned raisedOverflowCount;
inline int overflowsRaised() { return (int)raisedOverflowCount; }

// A run of script code (a function's body, a callback, a script file), or
// an evaluation whose failure its caller handles (a "$" substitution): the
// overflows reported inside it were dealt with there, and do not fail the
// instruction that ran it.
class ScriptCodeRun {
 public:
  ScriptCodeRun() : before(raisedOverflowCount) {}
  ~ScriptCodeRun() { raisedOverflowCount = before; }
  ScriptCodeRun(ScriptCodeRun const&) = delete;
  ScriptCodeRun& operator=(ScriptCodeRun const&) = delete;

 private:
  unsigned before;
};

// Script code that an operation ran (an operand's operator method, say)
// and that failed has reported why, as an overflow has: the count of such
// failures, and of both kinds together.
extern unsigned scriptFailureCount;
inline void countScriptFailure() { ++scriptFailureCount; }  // wraps harmlessly
inline int failuresReported() { return (int)(integerOverflowCount + scriptFailureCount); }

#endif
