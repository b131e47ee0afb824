// The module's state: it lives from the module's loading to its unloading.
#ifndef ZEL_MODULE_DISPATCH_STATE_H
#define ZEL_MODULE_DISPATCH_STATE_H

#include <cstddef>

#include "api/zelapi_buffers.h"

namespace zelgate {

struct PortSlot;

// The product's private directory ("<root>/zel/private/"), NULL until found.
// Its block has 27 bytes to spare after the text for a file name and its NUL.
extern char *rootPath;
inline constexpr std::size_t kRootPathSpare = 40;

// 0 until the target API library is bound, then 1.
extern int bindCount;

// The pending local error code; 0 for none. Reset at the start of every call.
extern int errorState;

// The default connection handle; 0.0 when there is none.
extern double defaultPort;

// The name of the running command, as the command table spells it; "" before the first.
extern const char *currentCommand;

// The slot of the current call; nullptr before the first command that uses one.
extern PortSlot *currentSlot;

// Count messages and API error texts.
extern char messageBuffer[zelbuf::kErrorText];

// Replies of the fixed text messages, the application name, the parameter
// identifier text.
extern char replyBuffer[zelbuf::kReply];

}  // namespace zelgate

#endif
