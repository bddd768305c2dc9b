// Pattern matching: the search loop over a text, Match and Find on a text,
// Match on a string array and Replace.
#ifndef KIV_BUILTINS_MATCH_H
#define KIV_BUILTINS_MATCH_H

#include <vector>

#include "objects/functionvalues.h"

// A match or a group: its first and last 1-based position (an empty one
// ends one before it starts).
struct MatchSpan {
  int from;
  int to;
};

// Searches the expression in the text: every match when `global`, else the
// first. A field n > 0 reports group n of each match in its place. Group
// positions go to `groups`: for every match with a field list, else those
// of the last match. False after the engine's message.
bool new_n_match(char const* text, int length, KivRegex* expression, std::vector<MatchSpan>& matches,
                 std::vector<MatchSpan>* groups, bool global, int field,
                 std::vector<int> const* fieldList);

Value* fMatch(int argc, Value** argv, Interpreter* in);
Value* fFind_ss(int argc, Value** argv, Interpreter* in);
Value* fMatch_S(int argc, Value** argv, Interpreter* in);
Value* fReplace(int argc, Value** argv, Interpreter* in);
Value* fReplace_Sss(int argc, Value** argv, Interpreter* in);
Value* fReplace_sSS(int argc, Value** argv, Interpreter* in);

#endif
