// The error codes of the target API library, one table: the code, its name,
// where it comes from and its text. A target sends the `target` codes as the
// status of a reply; the library sets the `link` codes when the link itself
// fails (link loss: the link is closed and the next command reconnects) and
// its own refusals, `library`. The file system's codes, 1000 to 1500, have a
// table of their own (proto/fs_errors.h). Codes are never renumbered, only
// added.
#ifndef ZEL_API_ZELAPI_CODES_H
#define ZEL_API_ZELAPI_CODES_H

#include <string_view>

namespace zelcode {

// code, name, origin, text
#define ZEL_ERROR_CODES(X)                                                                 \
    X(0, ok, target, "No error")                                                           \
    X(1, unknownRequest, target, "The target does not serve this request")                 \
    X(2, badRequest, target, "The target could not read the request")                      \
    X(3, noApplication, target, "No application is loaded")                                \
    X(4, appFileNotFound, target, "Application file not found")                            \
    X(5, appFileInvalid, target, "Application file refused by the target")                 \
    X(6, indexRange, target, "Index out of range")                                         \
    X(7, appRunning, target, "The application must be stopped first")                      \
    X(8, cannotConnect, link, "Cannot connect to the target")                              \
    X(9, sendFailed, link, "Sending to the target failed")                                 \
    X(10, receiveFailed, link, "The link to the target closed")                            \
    X(11, badValue, target, "Value refused by the target")                                 \
    X(12, accessRefused, target, "Access refused: the shared secret does not match")       \
    X(13, versionMismatch, target, "The target speaks another protocol version")           \
    X(14, paramSetMissing, target, "No parameter set of that name")                        \
    X(15, storageFailed, target, "The target could not store or read a file")              \
    X(16, busy, target, "The target is busy")                                              \
    X(17, appChanged, target, "The application on the target changed since its parameters were read") \
    X(18, scopeChanged, target, "The scopes on the target changed since their definition was read") \
    X(20, timedOut, link, "The target did not answer in time")                             \
    X(21, protocolError, link, "Protocol error on the link to the target")                 \
    X(22, serialLineError, link, "Serial line error")                                      \
    X(23, unknownPort, library, "No target is registered under this port")                 \
    X(24, registryFull, library, "Too many registered targets")                            \
    X(25, badAddress, library, "Invalid target address")                                   \
    X(26, badArgument, library, "Invalid argument")                                        \
    X(27, appFileTooLarge, library, "Application file too large")                          \
    X(28, paramSizeChanged, library, "Parameter size changed on the target")               \
    X(29, takenOver, link, "The target was taken over by another host")                    \
    X(56, unknownParameter, target, "Unknown parameter name")                              \
    X(57, unknownSignal, target, "Unknown signal name")                                    \
    X(99, notSupported, target, "Not supported by the target")

enum class Origin { target, link, library };

struct CodeInfo {
    int code;
    std::string_view name;
    Origin origin;
    std::string_view text;
};

inline constexpr CodeInfo kCodes[] = {
#define ZEL_CODE_INFO(code, name, origin, text) {code, #name, Origin::origin, text},
    ZEL_ERROR_CODES(ZEL_CODE_INFO)
#undef ZEL_CODE_INFO
};

// The codes of the target's file system.
inline constexpr int kFirstFsCode = 1000;
inline constexpr int kLastFsCode = 1500;
inline constexpr bool isFsCode(int code) { return code >= kFirstFsCode && code <= kLastFsCode; }

// The entry of a code of the table; nullptr for any other.
inline constexpr const CodeInfo *find(int code) {
    for (const CodeInfo &c : kCodes)
        if (c.code == code) return &c;
    return nullptr;
}

// The code of a name of the table; -1 for none.
inline constexpr int codeOf(std::string_view name) {
    for (const CodeInfo &c : kCodes)
        if (c.name == name) return c.code;
    return -1;
}

// The link failed: the library closed it, and the next command reconnects.
inline constexpr bool isLinkLoss(int code) {
    const CodeInfo *c = find(code);
    return c != nullptr && c->origin == Origin::link;
}

}  // namespace zelcode

#endif
