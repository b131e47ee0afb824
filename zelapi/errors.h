// The library's error codes, its last error with the detail that came with
// it, and the texts of the codes.
#ifndef ZEL_ZELAPI_ERRORS_H
#define ZEL_ZELAPI_ERRORS_H

#include <string>
#include <string_view>

#include "proto/messages.h"

namespace zelapi {

// The codes a target sends (proto/messages.h) keep their numbers; the link
// codes and the library's own codes are set here only.
namespace Code {
inline constexpr int none = 0;
inline constexpr int appFileNotFound = static_cast<int>(zelwire::Status::appFileNotFound);
inline constexpr int accessRefused = static_cast<int>(zelwire::Status::accessRefused);
inline constexpr int versionMismatch = static_cast<int>(zelwire::Status::versionMismatch);
inline constexpr int unknownParameter = static_cast<int>(zelwire::Status::unknownParameter);
inline constexpr int unknownSignal = static_cast<int>(zelwire::Status::unknownSignal);
inline constexpr int notSupported = static_cast<int>(zelwire::Status::notSupported);
// The link failed; the link is closed and the next request reconnects.
inline constexpr int cannotConnect = 8;
inline constexpr int sendFailed = 9;
inline constexpr int receiveFailed = 10;
inline constexpr int timedOut = 20;
inline constexpr int protocolError = 21;
inline constexpr int serialLineError = 22;
// The library's own refusals.
inline constexpr int unknownPort = 23;
inline constexpr int registryFull = 24;
inline constexpr int badAddress = 25;
inline constexpr int badArgument = 26;
inline constexpr int appFileTooLarge = 27;
inline constexpr int paramSizeChanged = 28;
}  // namespace Code

bool isLinkLoss(int code);

// Sets the last error, with a detail text (the target's reason, a path, the
// system's error) that ZelErrorMsg appends to the code's text.
void fail(int code, std::string_view detail = {});

int lastError();
// The caller's own setting: clears the detail.
void setLastError(int code);

// The code's text, followed by ": detail" when the last error is this code
// and came with a detail that has a word of its own (one that only restates
// the code's text is left out); cut to fit `size` bytes with the NUL.
void errorText(int code, char *buffer, int size);
// The code's text alone ("Unknown error" for a code without one); lives as
// long as the library.
const char *baseText(int code);

}  // namespace zelapi

#endif
