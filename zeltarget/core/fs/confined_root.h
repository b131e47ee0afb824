// The root of the target's file system as a directory descriptor, and every
// path resolved beneath it by the kernel: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS, so that no symbolic link, ".." or mount point, not
// even one swapped in between two calls, leads outside. Operations on a
// directory entry (mkdir, rmdir, unlink, rename) act on a parent directory
// opened the same way.
#ifndef ZEL_TARGET_CORE_FS_CONFINED_ROOT_H
#define ZEL_TARGET_CORE_FS_CONFINED_ROOT_H

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

#include "proto/fs_errors.h"

namespace zeltarget::fs {

using zelwire::FsError;

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// What an errno of a file operation means to the host.
FsError fromErrno(int error);

// Opens `path` beneath the directory `dirfd` as ConfinedRoot::open does.
FsError openBeneath(int dirfd, const std::string &path, int flags, mode_t mode, UniqueFd &fd);

class ConfinedRoot {
public:
    // Makes the folder if it is missing and holds it open. Without it (or
    // without openat2 in the kernel) every operation fails with
    // FsError::unavailable and `detail` says why.
    explicit ConfinedRoot(const std::filesystem::path &folder);

    bool available() const { return static_cast<bool>(root_); }
    const std::string &unavailableReason() const { return reason_; }

    // Opens the normal path `path` ("" is the root) beneath the root with
    // open(2) flags and mode; O_CLOEXEC is added.
    FsError open(const std::string &path, int flags, mode_t mode, UniqueFd &fd) const;
    // The directory of a normal path, for the *at calls on its entries.
    FsError openDirectory(const std::string &path, UniqueFd &fd) const;

private:
    UniqueFd root_;
    std::string reason_;
};

}  // namespace zeltarget::fs

#endif
