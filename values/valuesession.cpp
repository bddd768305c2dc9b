/*
 * Holds the running session's pointer and replaces its parsed date format.
 */
#include "values/valuesession.h"

ValueSession* Current_ValueSession = nullptr;

void ValueSession::setDateFormat(char const* format) { parse_date_format(dateFormat, dateFormatCount, format); }
