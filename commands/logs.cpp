// Data logging: the log mode and the logs.
#include "commands/pending.h"

ZEL_PENDING(getlgmod)
ZEL_PENDING(setlgmod)
ZEL_PENDING(maxsamp)
ZEL_PENDING(numsamp)
ZEL_PENDING(waround)
ZEL_PENDING(getoutp)
ZEL_PENDING(getstate)
ZEL_PENDING(gettime)
ZEL_PENDING(gettet)
