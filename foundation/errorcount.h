// The count of "integer overflow" reports: an operation that made one has
// failed and is not tried another way (with the operands converted).
#ifndef KIV_FOUNDATION_ERRORCOUNT_H
#define KIV_FOUNDATION_ERRORCOUNT_H

// Writes "integer overflow" through kiv_wrer and counts it.
void reportIntegerOverflow();
// Read around every assignment, so inline.
extern unsigned integerOverflowCount;
inline int integerOverflowsReported() { return (int)integerOverflowCount; }

// Script code that an operation ran (an operand's operator method, say)
// and that failed has reported why, as an overflow has: the count of such
// failures, and of both kinds together.
extern unsigned scriptFailureCount;
inline void countScriptFailure() { ++scriptFailureCount; }  // wraps harmlessly
inline int failuresReported() { return (int)(integerOverflowCount + scriptFailureCount); }

#endif
