/*
 * Formats the command's name into the shared messageBuffer, cut to fit if long, and raises it as a
 * host error.
 */
#include "commands/pending.h"

#include <cstdio>

#include "gateway/messages.h"
#include "gateway/state.h"
#include "host/kex.h"

namespace zelgate {

void raiseNotAvailable(const char *name) {
    std::snprintf(messageBuffer, sizeof messageBuffer, msg::kCommandNotAvailable, name);
    kexErrMsgTxt(messageBuffer);
}

}  // namespace zelgate
