#include "session/kivsh.h"
