/*
 * Resolves paths beneath one directory held open as a descriptor, and turns what the system
 * answers into FsError codes. The constructor makes the folder, opens it and tries openat2 on it
 * once; only after all three succeed does root_ get its descriptor, and otherwise reason_ says
 * which step failed. A later open runs from ConfinedRoot::open through openBeneath to the openat2
 * wrapper, and the errno of a failure comes back through fromErrno.
 */
#include "zeltarget/core/fs/confined_root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zeltarget::fs {
namespace {

// A rename anywhere on the system while openat2 resolves ".." below the
// root makes it answer EAGAIN rather than risk a path outside; it is tried
// again a few times.
constexpr int kRetries = 8;

int openat2(int dirfd, const char *path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Attempts count from 0, so a path that keeps answering EAGAIN is tried nine times: once,
        // then kRetries more. The last errno is left for the caller to read.
        if (errno != EAGAIN || attempt == kRetries) return -1;
    }
}

}  // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
    // Without this test a move onto itself would close the descriptor and lose it.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// EXDEV stands for "outside" because that is how openat2 reports a path that would leave the
// directory under RESOLVE_BENEATH.
FsError fromErrno(int error) {
    switch (error) {
    case ENOENT: return FsError::notFound;
    case EEXIST: return FsError::exists;
    case EXDEV: return FsError::outside;
    case ENOTDIR: return FsError::notDirectory;
    case EISDIR: return FsError::isDirectory;
    case ENOTEMPTY: return FsError::notEmpty;
    case EACCES: case EPERM: case EROFS: return FsError::accessDenied;
    case ENOSPC: case EDQUOT: return FsError::noSpace;
    case EFBIG: return FsError::tooLarge;
    case ENAMETOOLONG: return FsError::pathTooLong;
    case ELOOP: return FsError::linkLoop;
    case EBUSY: case ETXTBSY: return FsError::busy;
    case EMFILE: case ENFILE: return FsError::tooManyOpen;
    case ENXIO: case ENODEV: return FsError::notRegular;
    default: return FsError::failed;
    }
}

ConfinedRoot::ConfinedRoot(const std::filesystem::path &folder) {
    if (folder.empty()) {
        reason_ = "the target has no root directory";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        reason_ = "cannot make " + folder.string() + ": " + ec.message();
        return;
    }
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        reason_ = "cannot open " + folder.string() + ": " + std::strerror(errno);
        return;
    }
    // Without openat2 no path could be confined: the file system stays shut.
    UniqueFd probe(openat2(fd.get(), ".", O_PATH | O_DIRECTORY, 0));
    if (!probe) {
        reason_ = std::string("the kernel cannot confine paths (openat2): ") + std::strerror(errno);
        return;
    }
    // Set last, so every early return above leaves root_ empty and open() answers unavailable.
    root_ = std::move(fd);
}

FsError openBeneath(int dirfd, const std::string &path, int flags, mode_t mode, UniqueFd &fd) {
    // The kernel answers ENOENT to an empty path, so the root itself is asked for as ".".
    const int opened = openat2(dirfd, path.empty() ? "." : path.c_str(), flags, mode);
    // Kept before the assignment below, which may close the descriptor `fd` held until now and so
    // change errno.
    const int error = errno;
    fd = UniqueFd(opened);
    return opened >= 0 ? FsError::none : fromErrno(error);
}

FsError ConfinedRoot::open(const std::string &path, int flags, mode_t mode, UniqueFd &fd) const {
    if (!root_) return FsError::unavailable;
    return openBeneath(root_.get(), path, flags, mode, fd);
}

FsError ConfinedRoot::openDirectory(const std::string &path, UniqueFd &fd) const {
    return open(path, O_PATH | O_DIRECTORY, 0, fd);
}

}  // namespace zeltarget::fs
