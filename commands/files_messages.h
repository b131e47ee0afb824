// Fixed texts of the files commands; included by gateway/messages.h.
#pragma once

namespace zelgate::msg {

}  // namespace zelgate::msg
