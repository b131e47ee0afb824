// Fixed texts of the display commands; included by gateway/messages.h.
#pragma once

namespace zelgate::msg {

}  // namespace zelgate::msg
