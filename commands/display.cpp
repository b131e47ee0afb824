// Target scope display: grid, mode, view mode, y-limits and update.
#include "commands/pending.h"

ZEL_PENDING(gettgscgrid)
ZEL_PENDING(gettgscmode)
ZEL_PENDING(gettgscylimits)
ZEL_PENDING(gettgscviewmode)
ZEL_PENDING(settgscgrid)
ZEL_PENDING(settgscmode)
ZEL_PENDING(settgscylimits)
ZEL_PENDING(settgscviewmode)
ZEL_PENDING(settgscopeupdate)
ZEL_PENDING(istgscope)
