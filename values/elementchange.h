// Whether an operation changes the element a container hands out.
#ifndef KIV_VALUES_ELEMENTCHANGE_H
#define KIV_VALUES_ELEMENTCHANGE_H

#include "values/interpreterstate.h"
#include "values/opcodes.h"

// Whether the operation being run changes the element that a container
// hands out (its instruction carries the unshare bit). Inline: containers
// ask it on every item read.
inline bool changesElement(Interpreter const* in) { return in && (in->instrFlags & IF_UNSHARE); }

#endif
