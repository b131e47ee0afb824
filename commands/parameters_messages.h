// Fixed texts of the parameters commands; included by gateway/messages.h.
#pragma once

namespace zelgate::msg {

}  // namespace zelgate::msg
