// A library for the loading layer's tests: one entry, nothing else.
#include "gateway/export.h"

extern "C" ZEL_EXPORT int zel_probe() { return 7; }
