// The interpreter of one session (its state: values/interpreterstate.h), the
// records of its main loop and the operand messages of every operation group.
#ifndef KIV_INTERPRETER_INTERPRETER_H
#define KIV_INTERPRETER_INTERPRETER_H

#include "interpreter/errorwriters.h"  // the operand messages of every operation group
#include "values/interpreterstate.h"

// A value saved for the length of one call (a temporary option setting),
// written back by OP_RESTORE.
class RestoreData {
 public:
  Value* target;  // held
  Value* saved;   // held, may be null
  Interpreter* interpreter;
  Value* index;   // held, may be null: the element of target at index is restored
  bool active;

  RestoreData(Value* target, Value* current, Value* index, Interpreter* in, bool active);
  ~RestoreData();
  RestoreData(RestoreData const&) = delete;
  RestoreData& operator=(RestoreData const&) = delete;

  int restore();
};

// Results of the operation groups that live outside the loop's own file;
// each group advances or jumps itself before giving GROUP_NEXT or
// GROUP_COMPLETE (the latter passes through the completion step).
enum GroupResult { GROUP_FAIL = 0, GROUP_NEXT = 1, GROUP_COMPLETE = 2 };

inline void swp(Value*& a, Value*& b) {
  Value* t = a;
  a = b;
  b = t;
}

// Deletes every relation of the interpreter's list. Defined in
// db/db_class.cpp: the relations are the database library's.
void free_relations(Interpreter* in);

#endif
