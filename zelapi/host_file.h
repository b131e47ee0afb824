// A file of the host opened for reading: what differs between systems about
// reading one (host_file_posix.cpp, host_file_win32.cpp).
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

}  // namespace zelapi

#endif
