// The row cache: the complete result of one query in memory, cells in
// blocks of 2500 and text bytes in chunks of 14096, freed all at once.
#ifndef KIV_DB_DB_CASH_H
#define KIV_DB_DB_CASH_H

#include <cstdint>
#include <vector>

#include "db/db_int.h"
#include "foundation/kivstring.h"
#include "values/date_misc.h"

// One cell: the value by the column's kind, the length of a text and the
// null flag; a large-object value keeps its text in `lob`.
struct TCashField {
  union {
    int32_t integer;      // ftInteger
    int64_t int64;        // ftInt64
    double real;          // ftReal
    Tdatetime datetime;   // ftDateTime
    char const* bytes;    // ftString, ftRaw, ftBlob, ftClob
  } value;
  int length = 0;
  int isNull = 0;
  KivString lob;

  TCashField() { value.bytes = nullptr; }
};

struct TCashFieldsList {
  static constexpr int CELLS = 2500;

  TCashField cells[CELLS];
  TCashFieldsList* next = nullptr;  // owned by the cache
};

struct TCashStringBuffer {
  static constexpr int SIZE = 14096;

  char* bytes;
  int capacity;
  int used = 0;
  TCashStringBuffer* next = nullptr;  // owned by the cache

  explicit TCashStringBuffer(int capacity = SIZE) : bytes(new char[capacity]), capacity(capacity) {}
  ~TCashStringBuffer() { delete[] bytes; }
  TCashStringBuffer(TCashStringBuffer const&) = delete;
  TCashStringBuffer& operator=(TCashStringBuffer const&) = delete;
};

class TTableCash {
 public:
  int fieldCount = 0;  // set by the driver
  int rowCount = 0;    // set by the driver
  FieldType kinds[TDataset::MAX_FIELDS] = {};
  KivString* names[TDataset::MAX_FIELDS] = {};  // owned

  TCashFieldsList* firstBlock;
  std::vector<TCashFieldsList*> blocks;  // every block in order, not owning
  TCashStringBuffer* firstChunk;
  TCashStringBuffer* currentChunk;

  TTableCash();
  TTableCash(TTableCash const&) = delete;
  TTableCash& operator=(TTableCash const&) = delete;
  ~TTableCash();

  // The cell of a row and column (from 0), blocks added as needed; null
  // for a negative row or column or a cell number beyond 32 bits.
  TCashField* get_field(int row, int column);
  // Room for `size` bytes that stays until the cache goes; a request
  // larger than a chunk gets a chunk of its own size. Null when size < 0.
  char* get_mem_for_string(int size);
  // Chains a new block after the last one.
  TCashFieldsList* add_block();
};

#endif
