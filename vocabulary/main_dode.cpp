// The request daemon dode.
#include "session/dode.h"

int main(int argc, char** argv) { return dode_main(argc, argv); }
