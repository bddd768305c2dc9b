// Encoding the code block as a compiled-code file.
#include "foundation/kivio.h"
#include "interpreter/kivcode.h"

int KivCode::write(char const* path, Interpreter* in) {
    kiv_wrer("can not open file '%s' for writing\n", path);
    return 0;
}

int KivCode::write(KivString& text, Interpreter* in) { return -1; }
