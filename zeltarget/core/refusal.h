// A request refused: the status it gets, and the detail that tells the host why.
#ifndef ZEL_TARGET_CORE_REFUSAL_H
#define ZEL_TARGET_CORE_REFUSAL_H

#include <string>
#include <utility>

#include "proto/messages.h"

namespace zeltarget {

inline zelwire::Status refuse(std::string &detail, zelwire::Status status, std::string text) {
    detail = std::move(text);
    return status;
}

}  // namespace zeltarget

#endif
