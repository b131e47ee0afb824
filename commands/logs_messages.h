// Fixed texts of the logs commands; included by gateway/messages.h.
#pragma once

namespace zelgate::msg {

}  // namespace zelgate::msg
