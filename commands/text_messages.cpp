#include "commands/text_messages.h"

#include <cstdlib>

#include "gateway/errors.h"
#include "gateway/state.h"
#include "link/bound_api.h"

namespace zelgate {

void sendFixedMessage(int port, const char *message) {
    replyBuffer[0] = '\0';
    api::ZelSendMessage(port, message, replyBuffer);
    // The library takes no size: never read past the buffer, whatever it wrote.
    replyBuffer[sizeof replyBuffer - 1] = '\0';
    raiseIfError();
}

double replyAsDouble() { return std::atof(replyBuffer); }

int replyAsInt() { return std::atoi(replyBuffer); }

}  // namespace zelgate
