// The zeltarget program's settings from its command line and environment.
#ifndef ZEL_TARGET_APP_SETTINGS_H
#define ZEL_TARGET_APP_SETTINGS_H

#include <filesystem>
#include <string>

namespace zeltarget {

// The shared secret: the first line of `secretFile` when one is named, else
// the value of launch::kSecretVariable, else none. The variable is removed
// from the environment either way. Throws std::runtime_error for a file that can't be read, is
// empty or holds a line too long for the wire.
std::string readSecret(const std::string &secretFile);

// The target's root when none is given: "zeltarget" in the user's state
// directory ($XDG_STATE_HOME, else ~/.local/state), created if missing.
// Without either, a fresh temporary directory: `temporary` is set, and the
// caller removes it at the end.
std::filesystem::path defaultRoot(bool &temporary);

}  // namespace zeltarget

#endif
