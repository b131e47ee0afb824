// Fixed texts of the application commands; included by gateway/messages.h.
#pragma once

namespace zelgate::msg {

}  // namespace zelgate::msg
