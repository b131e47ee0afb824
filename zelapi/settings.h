// The library's settings, read from the environment when they are used (see
// docs/zelapi.md): time-outs, the shared secret, serial devices.
#ifndef ZEL_ZELAPI_SETTINGS_H
#define ZEL_ZELAPI_SETTINGS_H

#include <chrono>
#include <optional>
#include <string>

namespace zelapi {

using Clock = std::chrono::steady_clock;

// ZELAPI_CONNECT_TIMEOUT: seconds for a connect and its hello (default 2).
Clock::duration connectTimeout();
// ZELAPI_REQUEST_TIMEOUT: seconds from a request's send to its reply's end (default 5).
Clock::duration requestTimeout();
// The application load time-out a target starts with, in seconds.
inline constexpr int kDefaultLoadTimeout = 10;

// The shared secret of the hello: ZELAPI_SECRET, else the content of the file
// named by ZELAPI_SECRET_FILE (one final line end dropped), else empty. Gives
// no value, with the reason in `problem`, when the file cannot be read.
std::optional<std::string> sharedSecret(std::string &problem);

// The device of serial port n (counted from 0): ZELAPI_COM<n+1>, else the
// system's: /dev/ttyS<n>, on Windows \\.\COM<n+1>.
std::string serialDevice(int comPort);

}  // namespace zelapi

#endif
