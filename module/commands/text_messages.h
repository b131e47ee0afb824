// The fixed text messages the gateway sends to the target, and their replies.
#ifndef ZEL_MODULE_COMMANDS_TEXT_MESSAGES_H
#define ZEL_MODULE_COMMANDS_TEXT_MESSAGES_H

namespace zelgate {

// Sends a fixed message with replyBuffer as the reply area; the reply then
// stands in replyBuffer as a text, bounded by the buffer. A failed send is
// left in the library's last error.
void sendMessage(int port, const char *message);

// Sends as sendMessage and reports an API error at once.
void sendFixedMessage(int port, const char *message);

// The reply in replyBuffer read as the C library's atof and atoi read it: a
// reply that does not begin with a number reads as 0.
double replyAsDouble();
int replyAsInt();

}  // namespace zelgate

#endif
