// Decoding a compiled-code image.
#include "foundation/kivio.h"
#include "interpreter/kivcode.h"

int KivCode::read(char const* data, int length, char version, FolderValue* folder, StringArray* names,
                  bool append) {
    kiv_wrer("error reading code\n");
    return 0;
}
