// A library for the loading layer's tests: one entry, nothing else.
#include "module/dispatch/export.h"

extern "C" ZEL_EXPORT int zel_probe() { return 7; }
