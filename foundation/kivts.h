// Number conversions to and from text. The printf engine itself is a set of
// KivString members (vsprintf, sprintf, printf, appendf) defined in kivts.cpp.
#pragma once

#include "foundation/kivstring.h"

KivString itoa(int v);
// v with `format` when it holds one bounded integer directive, else itoa(v).
KivString itoa(int v, char const* format);
// Upper bound of the text one integer directive of `format` produces;
// *accepted tells whether the format is such a directive.
int upboundFormattedIntWidth(char const* format, bool* accepted);
KivString xtoa(int v);
KivString itob(int v, int n);
KivString ftoa(double x, char const* format);
KivString ftoa(float x, char const* format);
