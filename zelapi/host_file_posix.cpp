#include "zelapi/host_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelapi {

HostFile::HostFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        opened_ = errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unreadable;
        return;
    }
    handle_ = fd;
    opened_ = FileRead::ok;
}

HostFile::~HostFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

FileRead HostFile::inspect(std::uint64_t &size) const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) return FileRead::unreadable;
    if (!S_ISREG(info.st_mode)) return FileRead::notRegular;
    size = static_cast<std::uint64_t>(info.st_size);
    return FileRead::ok;
}

std::ptrdiff_t HostFile::read(char *into, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace zelapi
