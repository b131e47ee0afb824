// The requests of the file system and the settings of file scopes, served
// for Service::serve.
#ifndef ZEL_TARGET_CORE_FS_FILE_REQUESTS_H
#define ZEL_TARGET_CORE_FS_FILE_REQUESTS_H

#include <string>
#include <vector>

#include "zeltarget/core/target_state.h"

namespace zeltarget {

// Serves `type` when it is a file-system request (fsOpen to fsBufferInfo) or
// getText/setText; false for any other type.
bool serveFileRequest(Service::State &s, zelwire::Msg type, Reader &in, Writer &out, std::string &detail,
                      Status &status);

// The properties of file scopes (0x03xx) of getValue and setValue; the
// argument is the scope number.
bool isFileScopeProperty(std::uint16_t id);
Status getFileScopeValue(Service::State &s, std::uint16_t id, std::int32_t scope, std::vector<double> &values,
                         std::string &detail);
Status setFileScopeValue(Service::State &s, std::uint16_t id, std::int32_t scope, const std::vector<double> &values,
                         std::string &detail);

}  // namespace zeltarget

#endif
