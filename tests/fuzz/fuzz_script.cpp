// Script text through the compiler and the interpreter. A text that fails
// to compile must have said why: a silent failure aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  KIVShell* shell = fuzzSession();
  // The session's source list keeps every text, as it does for requests.
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;
  Parser* parser = shell->parser;
  // A message comes from the compiler's writer, or as a raised error from
  // a writer below it (the scanner's).
  int messages = parser->messagesWritten, raised = raisedErrors();
  parser->errorCode = 0;
  shell->runBuffer(shell->interpreter, parser, "fuzz", text, int(size), true, nullptr);
  free(text);
  if (parser->errorCode && parser->messagesWritten == messages && raisedErrors() == raised) {
    fprintf(stderr, "compile error %d without a message\n", parser->errorCode);
    abort();
  }
  return 0;
}
