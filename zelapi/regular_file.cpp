#include "zelapi/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelapi {

FileRead readRegularFile(const std::string &path, std::size_t maxBytes, std::string &content) {
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unreadable;
    FileRead result = FileRead::ok;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result = FileRead::unreadable;
    } else if (!S_ISREG(info.st_mode)) {
        result = FileRead::notRegular;
    } else if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        result = FileRead::tooLarge;
    } else {
        // The file may grow while it is read: never read more than the bound.
        const std::size_t limit = maxBytes + 1;
        content.resize(std::min(static_cast<std::size_t>(info.st_size) + 1, limit));
        std::size_t have = 0;
        for (;;) {
            if (have == content.size()) {
                if (content.size() == limit) break;
                content.resize(std::min(content.size() * 2, limit));
            }
            const ssize_t n = ::read(fd, content.data() + have, content.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = FileRead::unreadable;
                break;
            }
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        if (result == FileRead::ok && have > maxBytes) result = FileRead::tooLarge;
        content.resize(result == FileRead::ok ? have : 0);
    }
    ::close(fd);
    return result;
}

}  // namespace zelapi
