// The settings of file scopes of getValue and setValue (the file system's
// request handlers are declared with all the others in
// zeltarget/core/handlers.h).
#ifndef ZEL_TARGET_CORE_FS_FILE_REQUESTS_H
#define ZEL_TARGET_CORE_FS_FILE_REQUESTS_H

#include <string>
#include <vector>

#include "zeltarget/core/target_state.h"

namespace zeltarget {

// The properties of file scopes (0x03xx) of getValue and setValue; the
// argument is the scope number.
bool isFileScopeProperty(std::uint16_t id);
Status getFileScopeValue(Service::State &s, std::uint16_t id, std::int32_t scope, std::vector<double> &values,
                         std::string &detail);
Status setFileScopeValue(Service::State &s, std::uint16_t id, std::int32_t scope, const std::vector<double> &values,
                         std::string &detail);

}  // namespace zeltarget

#endif
