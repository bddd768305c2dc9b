#include "values/values.h"
