// Commands whose handlers are not built yet answer with a clear host error.
#ifndef ZEL_COMMANDS_PENDING_H
#define ZEL_COMMANDS_PENDING_H

#include "gateway/call.h"

namespace zelgate {

// Raises "Command '<name>' is not available in this gateway build\n".
[[noreturn]] void raiseNotAvailable(const char *name);

}  // namespace zelgate

#define ZEL_PENDING(name) \
    void zelgate::cmd_##name(const Call &) { raiseNotAvailable(#name); }

#endif
