#include "module/commands/text_messages.h"

#include <cstdlib>

#include "module/dispatch/errors.h"
#include "module/dispatch/state.h"
#include "module/binding/bound_api.h"

namespace zelgate {

void sendMessage(int port, const char *message) {
    // A failed send must not leave the reply of an earlier message behind.
    replyBuffer[0] = '\0';
    api::ZelSendMessage(port, message, replyBuffer);
    // The library takes no size: never read past the buffer, whatever it wrote.
    replyBuffer[sizeof replyBuffer - 1] = '\0';
}

void sendFixedMessage(int port, const char *message) {
    sendMessage(port, message);
    raiseIfError();
}

double replyAsDouble() { return std::atof(replyBuffer); }

int replyAsInt() { return std::atoi(replyBuffer); }

}  // namespace zelgate
