// Files between the host and the target: an open target file copied to a
// host file and back, in chunks near the frame's bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "zelapi/entries.h"
#include "zelapi/file_requests.h"

namespace zelapi::entries {
namespace {

using zelwire::FsError;

std::string systemReason(const std::string &path) { return path + ": " + std::strerror(errno); }

// A host file made under a temporary name beside its final one and renamed
// into place once whole: a transfer that fails halfway leaves nothing
// behind, and an older file of that name stays as it was.
class HostFileOut {
public:
    explicit HostFileOut(std::string path) : path_(std::move(path)), temporary_(path_ + ".zelpart-XXXXXX") {
        fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd_ >= 0) ::fchmod(fd_, 0644);
    }
    ~HostFileOut() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && fd_ >= 0) ::unlink(temporary_.c_str());
    }
    HostFileOut(const HostFileOut &) = delete;
    HostFileOut &operator=(const HostFileOut &) = delete;

    bool opened() const { return fd_ >= 0; }
    bool write(const std::uint8_t *bytes, std::size_t count) {
        for (std::size_t done = 0; done < count;) {
            const ssize_t n = ::write(fd_, bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            done += std::size_t(n);
        }
        return true;
    }
    bool commit() {
        if (::fsync(fd_) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
        committed_ = true;
        return true;
    }

private:
    std::string path_, temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

bool hostName(const char *name, FsError code) {
    if (name == nullptr || *name == '\0') {
        failFs(code, "no host file name");
        return false;
    }
    return true;
}

}  // namespace

void ZelFTPGet(int port, int handle, int size, const char *name) {
    if (size < 0) {
        failFs(FsError::badRange, "size " + std::to_string(size));
        return;
    }
    if (!hostName(name, FsError::hostWrite)) return;
    onTarget(port, [&](Target &target) {
        HostFileOut out(name);
        if (!out.opened()) return failFs(FsError::hostWrite, systemReason(name));
        std::vector<std::uint8_t> chunk(std::min<std::size_t>(chunkSize(target), std::size_t(size)));
        for (std::int32_t done = 0; done < size;) {
            const std::size_t want = std::min<std::size_t>(chunk.size(), std::size_t(size - done));
            const std::int64_t got = readChunks(target, handle, done, want, chunk.data());
            if (got < 0) return;
            if (!out.write(chunk.data(), std::size_t(got))) return failFs(FsError::hostWrite, systemReason(name));
            done += static_cast<std::int32_t>(got);
            if (std::size_t(got) < want)
                return failFs(FsError::shortFile, std::to_string(done) + " of " + std::to_string(size) + " bytes");
        }
        if (!out.commit()) failFs(FsError::hostWrite, systemReason(name));
    });
}

void ZelFTPPut(int port, int handle, const char *name) {
    if (!hostName(name, FsError::hostRead)) return;
    // A FIFO or device is refused before it is read, so the copy never waits on it.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failFs(FsError::hostRead, systemReason(name));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || st.st_size > std::numeric_limits<std::int32_t>::max()) {
        ::close(fd);
        return failFs(regular ? FsError::tooLarge : FsError::notRegular, name);
    }
    onTarget(port, [&](Target &target) {
        std::vector<std::uint8_t> chunk(std::min<std::size_t>(chunkSize(target), std::size_t(st.st_size) + 1));
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failFs(FsError::hostRead, systemReason(name));
            if (n == 0 || !writeChunks(target, handle, chunk.data(), std::size_t(n))) return;
        }
    });
    ::close(fd);
}

}  // namespace zelapi::entries
