// A loadable module whose start fails.
#include "objects/modulevalues.h"

static bool failToStart(KIVShell*) { return false; }

extern "C" {
KivModuleRecord InitModuleStruct = {"kivbadmod", failToStart};
}
