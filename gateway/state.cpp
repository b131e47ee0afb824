/*
 * Defines the mutable state shared across the gateway.
 */
#include "gateway/state.h"

namespace zelgate {

char *rootPath = nullptr;
int bindCount = 0;
int errorState = 0;
double defaultPort = 0.0;
PortSlot *currentSlot = nullptr;
// Static storage zero-fills both buffers.
char messageBuffer[80];
char replyBuffer[96];

}  // namespace zelgate
