// Parameters and signals: parameters, the bulk parameter update, signals.
#include "commands/pending.h"

ZEL_PENDING(getnpar)
ZEL_PENDING(getpar)
ZEL_PENDING(setpar)
ZEL_PENDING(getparamname)
ZEL_PENDING(getparindex)
ZEL_PENDING(saveparamset)
ZEL_PENDING(loadparamset)
ZEL_PENDING(setdtparam)
ZEL_PENDING(getnsig)
ZEL_PENDING(getsigindex)
ZEL_PENDING(getsignalname)
ZEL_PENDING(getmonsignals)
