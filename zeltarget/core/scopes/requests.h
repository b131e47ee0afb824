// The scope properties of getValue / setValue (0x01xx), served from the
// target's scopes (the scope requests' handlers are declared with all the
// others in zeltarget/core/handlers.h).
#ifndef ZEL_TARGET_CORE_SCOPES_REQUESTS_H
#define ZEL_TARGET_CORE_SCOPES_REQUESTS_H

#include <string>

#include "zeltarget/core/target_state.h"

namespace zeltarget {

inline bool isScopeProperty(std::uint16_t id) { return id >= 0x0100 && id < 0x0200; }
Status getScopeValue(Service::State &s, std::uint16_t id, std::int32_t scope, std::vector<double> &out,
                     std::string &detail);
Status setScopeValue(Service::State &s, std::uint16_t id, std::int32_t scope, const std::vector<double> &values,
                     std::string &detail);

}  // namespace zeltarget

#endif
