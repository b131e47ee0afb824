#include "zelapi/host_file.h"

#include <cerrno>
#include <cstring>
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

HostFileOut::HostFileOut(const std::string &path) : path_(path), temporary_(path + ".zelpart-XXXXXX") {
    const int fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0) {
        reason_ = std::strerror(errno);
        return;
    }
    ::fchmod(fd, 0644);  // mkostemp's 0600 would keep the copy from the user's other programs
    handle_ = fd;
}

HostFileOut::~HostFileOut() {
    if (!opened()) return;
    ::close(static_cast<int>(handle_));
    if (!committed_) ::unlink(temporary_.c_str());
}

bool HostFileOut::write(const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t wrote = ::write(static_cast<int>(handle_), bytes + done, n - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            reason_ = std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
#ifdef __linux__
    // The disk starts on these bytes now rather than all at commit's flush,
    // which then waits for the last of them only; a failure shows there.
    ::sync_file_range(static_cast<int>(handle_), off_t(written_), off_t(n), SYNC_FILE_RANGE_WRITE);
#endif
    written_ += static_cast<std::int64_t>(n);
    return true;
}

bool HostFileOut::commit() {
    if (::fsync(static_cast<int>(handle_)) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        reason_ = std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace zelapi
