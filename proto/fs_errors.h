// The error codes of the target's file system, 1000 to 1500, and their texts.
// A target answers a failed file-system request with one of these codes as
// its status; the target API library gives the text through ZelFSGetError.
// Both sides take them from this table: codes are wire values, never
// renumbered, only added.
#ifndef ZEL_PROTO_FS_ERRORS_H
#define ZEL_PROTO_FS_ERRORS_H

#include <cstdint>
#include <string_view>

#include "api/zelapi_codes.h"

namespace zelwire {

inline constexpr std::int32_t kFirstFsError = zelcode::kFirstFsCode;
inline constexpr std::int32_t kLastFsError = zelcode::kLastFsCode;

// code, name, text
#define ZEL_FS_ERRORS(X)                                                            \
    X(1000, failed, "Target file system error")                                     \
    X(1001, notFound, "No such file or directory")                                  \
    X(1002, exists, "File or directory already exists")                             \
    X(1003, outside, "Path leads outside the target's file system")                 \
    X(1004, notDirectory, "Not a directory")                                        \
    X(1005, isDirectory, "Is a directory")                                          \
    X(1006, notEmpty, "Directory not empty")                                        \
    X(1007, badName, "Invalid file or path name")                                   \
    X(1008, badMode, "Invalid open mode")                                           \
    X(1009, tooManyOpen, "Too many open files")                                     \
    X(1010, badHandle, "No open file with this handle")                             \
    X(1011, notReadable, "File not open for reading")                               \
    X(1012, notWritable, "File not open for writing")                               \
    X(1013, accessDenied, "Permission denied")                                      \
    X(1014, noSpace, "No space left on the target")                                 \
    X(1015, tooLarge, "File too large")                                             \
    X(1016, pathTooLong, "Path too long")                                           \
    X(1017, listingTooLarge, "Directory listing too large")                         \
    X(1018, badRange, "Invalid offset or count")                                    \
    X(1019, notRegular, "Not a regular file")                                       \
    X(1020, linkLoop, "Too many levels of symbolic links")                          \
    X(1021, busy, "File or directory busy")                                         \
    X(1022, notFileScope, "Not a file scope")                                       \
    X(1023, badWriteMode, "Invalid file scope write mode")                          \
    X(1024, hostRead, "Cannot read the host file")                                  \
    X(1025, hostWrite, "Cannot write the host file")                                \
    X(1026, bufferTooSmall, "Directory listing larger than the buffer")             \
    X(1027, unavailable, "The target's file system is not available")              \
    X(1028, shortFile, "The target file is shorter than the size to transfer")       \
    X(1029, overQuota, "The target's file system quota is used up")

enum class FsError : std::int32_t {
    none = 0,  // success; not a code of the table
#define ZEL_FS_ERROR_CODE(code, name, text) name = code,
    ZEL_FS_ERRORS(ZEL_FS_ERROR_CODE)
#undef ZEL_FS_ERROR_CODE
};

inline constexpr bool isFsError(std::int32_t code) { return code >= kFirstFsError && code <= kLastFsError; }

// The text of a code of the table; empty for any other.
inline constexpr std::string_view fsErrorText(std::int32_t code) {
    switch (code) {
#define ZEL_FS_ERROR_TEXT(value, name, text) \
    case value: return text;
        ZEL_FS_ERRORS(ZEL_FS_ERROR_TEXT)
#undef ZEL_FS_ERROR_TEXT
    default: return {};
    }
}

}  // namespace zelwire

#endif
