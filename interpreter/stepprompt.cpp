// The stepping prompt: with stepping on, each completed statement shows its
// line and asks how to go on.
#include "foundation/kivio.h"
#include "frontend/parser.h"
#include "interpreter/interpreter.h"
#include "frontend/kivcode.h"
#include "interpreter/liteparser.h"

void Interpreter::stepPrompt() {
  if (!code || !code->at(index)) return;
  KivString line = code->sourceLinePrev(index);
  if (line == lastShownLine) return;
  kivout.write(line);
  kivout.write("\n");
  lastShownLine = line;
  static char const prompt[] = "Debug(N(ext)/S(tep)/C(ontinue)> ";
  for (;;) {
    KivString answer = stepReader ? stepReader(prompt, "N", "NSC") : pagerQuestion(kivout, prompt, "NSC");
    if (answer == "C") {
      stepping = false;
      return;
    }
    if (answer == "quit") {
      aborted = true;
      return;
    }
    // An empty answer (end of input) goes on like "N": no endless prompt.
    if (answer == "N" || answer == "S" || answer.empty()) return;
    // Other texts are expressions for the inline evaluator; ask again.
    showEvaluated(this, answer);
  }
}
