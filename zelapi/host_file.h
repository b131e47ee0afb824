// Files of the host, read and written: what differs between systems about
// them (host_file_posix.cpp, host_file_win32.cpp).
#ifndef ZEL_ZELAPI_HOST_FILE_H
#define ZEL_ZELAPI_HOST_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "zelapi/regular_file.h"

namespace zelapi {

class HostFile {
public:
    // Opens the file without waiting: a FIFO or a device is not waited for.
    explicit HostFile(const std::string &path);
    ~HostFile();
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;

    // ok once open, else missing or unreadable.
    FileRead opened() const { return opened_; }
    // Of an open file: ok with its size for a regular file, else notRegular
    // or unreadable.
    FileRead inspect(std::uint64_t &size) const;
    // Reads up to `n` bytes: the count read, 0 at the end, -1 on a failure.
    std::ptrdiff_t read(char *into, std::size_t n);
    // The system's handle of an open file, which the system may send from.
    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
    FileRead opened_ = FileRead::unreadable;
};

// The system's calls a host file's writing is made of, one set per system
// (host_file_posix.cpp, host_file_win32.cpp); a test hands HostFileOut a set
// of its own that fails where it wants. Each gives the system's error.
struct HostWrites {
    // A file made new under `path`; `taken` when a file of that name exists.
    std::error_code (*createNew)(const std::string &path, std::intptr_t &handle, bool &taken);
    // All `n` bytes, or the error that stopped them.
    std::error_code (*write)(std::intptr_t handle, const std::uint8_t *bytes, std::size_t n);
    // Starts the disk on bytes written, so that the final flush waits for
    // the last of them only; where the system has no such call, nothing.
    void (*startWriteBack)(std::intptr_t handle, std::int64_t offset, std::size_t n);
    std::error_code (*flush)(std::intptr_t handle);
    std::error_code (*close)(std::intptr_t handle);
    // Renames `from` to `to`, replacing a file of that name.
    std::error_code (*replace)(const std::string &from, const std::string &to);
    void (*remove)(const std::string &path);
    unsigned long (*processId)();
    // Up to `n` bytes moved from the pipe `pipe` into the file by the
    // system, `moved` of them: all of them unless the pipe's other end
    // closed first, or the error that stopped them (where the system moves
    // no pipe's bytes into a file: an error at once).
    std::error_code (*fromPipe)(std::intptr_t handle, int pipe, std::size_t n, std::size_t &moved);
};
extern const HostWrites kSystemHostWrites;

// A host file made whole or not at all: written under a temporary name beside
// its own, made durable and renamed into place by commit(), replacing a file
// of that name. A failure anywhere, a full disk included, leaves no file under
// a temporary name and an older file under the real name as it was.
class HostFileOut {
public:
    explicit HostFileOut(const std::string &path, const HostWrites &system = kSystemHostWrites);
    ~HostFileOut();
    HostFileOut(const HostFileOut &) = delete;
    HostFileOut &operator=(const HostFileOut &) = delete;

    bool opened() const { return handle_ != kClosed; }
    bool write(const std::uint8_t *bytes, std::size_t n);
    // The same for `n` bytes that come through the pipe `pipe`: `moved`
    // of them written, fewer when the pipe's other end closed first.
    bool writeFromPipe(int pipe, std::size_t n, std::size_t &moved);
    bool commit();
    // The system's reason for the last failure.
    const std::string &reason() const { return reason_; }

private:
    static constexpr std::intptr_t kClosed = -1;
    bool failed(std::error_code error);

    const HostWrites &system_;
    std::string path_, temporary_, reason_;
    std::intptr_t handle_ = kClosed;  // a descriptor, or a HANDLE
    std::int64_t written_ = 0;        // bytes written so far
    bool made_ = false;               // the temporary file exists
};

}  // namespace zelapi

#endif
