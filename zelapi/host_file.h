// Files of the host, read and written: what differs between systems about
// them (host_file_posix.cpp, host_file_win32.cpp).
#ifndef ZEL_ZELAPI_HOST_FILE_H
#define ZEL_ZELAPI_HOST_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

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

private:
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
    FileRead opened_ = FileRead::unreadable;
};

// A host file made whole or not at all: written under a temporary name beside
// its own and renamed into place by commit(), replacing a file of that name;
// one never committed is removed, and an older file stays as it was.
class HostFileOut {
public:
    explicit HostFileOut(const std::string &path);
    ~HostFileOut();
    HostFileOut(const HostFileOut &) = delete;
    HostFileOut &operator=(const HostFileOut &) = delete;

    bool opened() const { return handle_ != -1; }
    bool write(const std::uint8_t *bytes, std::size_t n);
    bool commit();
    // The system's reason for the last failure.
    const std::string &reason() const { return reason_; }

private:
    std::string path_, temporary_, reason_;
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
    std::int64_t written_ = 0;   // bytes written so far
    bool committed_ = false;
};

}  // namespace zelapi

#endif
