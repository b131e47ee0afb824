// Command names without a row reach a host script of that name.
#ifndef ZEL_MODULE_DISPATCH_FALLBACK_H
#define ZEL_MODULE_DISPATCH_FALLBACK_H

#include "module/dispatch/call.h"

namespace zelgate {

// Looks for a script `name` in the private directory through the host
// function "exist" and runs it with the call's outputs and command arguments;
// "Unknown function\n" when there is none. Frees `name`.
void runFallback(char *name, const Call &call);

// A plain script name: a letter, then letters, digits and underscores. Only
// such names are looked for, so that no name can reach outside the private
// directory.
bool isPlainScriptName(const char *name);

}  // namespace zelgate

#endif
