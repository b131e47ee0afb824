// What a command handler receives from the entry.
#ifndef ZEL_MODULE_DISPATCH_CALL_H
#define ZEL_MODULE_DISPATCH_CALL_H

#include "module/kex/kex.h"

namespace zelgate {

// One call of a command: the outputs wanted (0 is possible; plhs still has
// room for one), the command arguments (handle and name removed), and, for a
// command that uses a connection, the API port number of currentSlot (-1 for
// commands without a connection).
struct Call {
    int nlhs;
    kxArray **plhs;
    int nrhs;
    const kxArray **prhs;
    int port;
};

using Handler = void (*)(const Call &call);

// One handler per command, named after it.
#define ZEL_COMMAND(name, code, flags) void cmd_##name(const Call &call);
#include "module/dispatch/commands.def"

}  // namespace zelgate

#endif
