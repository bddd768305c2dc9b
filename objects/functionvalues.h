// Callable named objects: the common base, built-in functions with their
// argument templates, shell commands and script functions.
#ifndef KIV_OBJECTS_FUNCTIONVALUES_H
#define KIV_OBJECTS_FUNCTIONVALUES_H

#include "objects/buildfunctions.h"
#include "objects/functiontemplates.h"
#include "objects/runablevalues.h"
#include "objects/userfunctions.h"

#endif
