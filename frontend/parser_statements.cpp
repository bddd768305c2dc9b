// Entry points of the statement and expression compilers that the driver
// dispatches to. Each family (branches and loops, switch/try/remote,
// declarations, definitions, commands and arguments, expressions and
// assignment) completes its routine here; until a family is in, its
// statements start nothing the driver accepts and end the text with the
// driver's own syntax error.
#include "frontend/parser.h"

// The assignment and expression statement. Of it, the label definition is
// in: a plain name (no object of the current folder) followed by ':'.
bool Parser::assignI(int& empty, int, int, bool) {
    if (lexem->type == LEX_NAME) {
        Lexem next = lookForward(1);
        if (next.type == LEX_DELIM && next.ch == ':') {
            empty = 0;
            KivString name(lexem->name);
            if (!getLexem()) return setError(ERR_SYNTAX), false;
            return labelI(name);
        }
    }
    return true;
}

bool Parser::whileI() { return false; }
bool Parser::ifI() { return false; }
bool Parser::forI() { return false; }
bool Parser::switchI() { return false; }
bool Parser::tryI() { return false; }
bool Parser::remoteI() { return false; }
bool Parser::continueI() { return false; }
bool Parser::breakI() { return false; }
bool Parser::returnI() { return false; }
bool Parser::profileI() { return false; }
bool Parser::endProfileI() { return false; }
bool Parser::callI() { return false; }
bool Parser::importI() { return false; }
bool Parser::localI() { return false; }
bool Parser::globalI() { return false; }
bool Parser::cdI() { return false; }
bool Parser::external_function() { return false; }
bool Parser::deleteI() { return false; }
bool Parser::showAliasI() { return false; }
bool Parser::mkDirI() { return false; }
bool Parser::readModuleI() { return false; }
bool Parser::getUnixBody() { return false; }
bool Parser::commandI() { return false; }
bool Parser::macroI() { return false; }
bool Parser::alias() { return false; }
bool Parser::function(bool, bool) { return false; }
bool Parser::classI() { return false; }
bool Parser::macro() { return false; }
bool Parser::explictDeclaration(Value*) { return false; }
bool Parser::aliasI() { return false; }
