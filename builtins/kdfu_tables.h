// Built-ins on tables: Join of two key columns, Unique of columns and
// tables, Find of words in the rows of a table.
#ifndef KIV_BUILTINS_KDFU_TABLES_H
#define KIV_BUILTINS_KDFU_TABLES_H

#include "values/values.h"

// Join(col, col [, inner|left|right|full] [, columns]): the join of the two
// columns' tables through them.
Value* fJoin(int argc, Value** argv, Interpreter* in);
// Unique(column) of a table column or any array; Unique(col, col, ...) of
// columns of one table; Unique(table) of whole rows.
Value* fUnique_N(int argc, Value** argv, Interpreter* in);
Value* fUnique_ncols(int argc, Value** argv, Interpreter* in);
Value* fUnique_T(int argc, Value** argv, Interpreter* in);
// A sorted copy of an array, or of a table by its columns (kdfu_sort.cpp).
Value* fSort(int argc, Value** argv, Interpreter* in);
// Find(table, words): the rows in which every blank-separated word matches
// some cell.
Value* fFind_ts(int argc, Value** argv, Interpreter* in);

// Aggregation by key (builtins/kdfu_aggregate.cpp): Sum(keys, data),
// Min/Max(keys, data) and Count(keys) give a table of one row per distinct
// key; Mean's table form is meanByKey; Group(table, keys [, targets]
// [, funcs] [, names]) aggregates the rows of a table by key columns.
Value* fSum_T(int argc, Value** argv, Interpreter* in);
Value* meanByKey(int argc, Value** argv, Interpreter* in);
Value* fMin_T(int argc, Value** argv, Interpreter* in);
Value* fMax_T(int argc, Value** argv, Interpreter* in);
Value* fCount_T(int argc, Value** argv, Interpreter* in);
Value* fGroup(int argc, Value** argv, Interpreter* in);

#endif
