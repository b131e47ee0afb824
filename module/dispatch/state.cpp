/*
 * Defines the globals that calls share, with the values they hold at loading.
 */
#include "module/dispatch/state.h"

namespace zelgate {

char *rootPath = nullptr;
int bindCount = 0;
int errorState = 0;
double defaultPort = 0.0;
const char *currentCommand = "";
PortSlot *currentSlot = nullptr;
char messageBuffer[zelbuf::kErrorText];
char replyBuffer[zelbuf::kReply];

}  // namespace zelgate
