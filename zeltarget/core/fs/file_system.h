// The target's file system: a folder of the target's root, confined by the
// kernel (confined_root.h), with a current directory, files open by handle
// and directory listings. Every operation takes one lock: the I/O thread
// serves the host's requests and the file scopes' writer stores their files
// from its own thread.
#ifndef ZEL_TARGET_CORE_FS_FILE_SYSTEM_H
#define ZEL_TARGET_CORE_FS_FILE_SYSTEM_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "zeltarget/core/fs/confined_root.h"

namespace zeltarget::fs {

// The folder of the target's root that holds the file system, apart from
// the stored applications and parameter sets.
inline constexpr std::string_view kFolder = "fs";
// Files open at a time through handles.
inline constexpr std::size_t kMaxOpenFiles = 16;
// The longest current directory, as fsgetpwd shows it: the host's buffer
// holds 100 bytes with the terminator.
inline constexpr std::size_t kMaxWorkingDirectory = 99;
// A listing is sent in one reply, and no file grows beyond what a size (a
// 32-bit signed integer) can report.
inline constexpr std::size_t kMaxListing = 4u * 1024u * 1024u - 4096u;
inline constexpr std::int64_t kMaxFileSize = 0x7FFFFFFF;

class FileSystem {
public:
    explicit FileSystem(const std::filesystem::path &folder);
    ~FileSystem();  // closes every open file
    FileSystem(const FileSystem &) = delete;
    FileSystem &operator=(const FileSystem &) = delete;

    // Each gives FsError::none or a code, with `detail` naming the path or
    // the system's reason.
    FsError open(std::string_view name, std::string_view mode, std::int32_t &handle, std::string &detail);
    FsError close(std::int32_t handle, std::string &detail);
    // Closes every open file: their host is gone.
    void closeAll();
    // Reads up to `count` bytes at `offset` into `into` (room for count);
    // `got` is what the file held.
    FsError read(std::int32_t handle, std::int32_t offset, std::int32_t count, std::uint8_t *into,
                 std::uint32_t &got, std::string &detail);
    // Writes at the file's position (its end in an append mode).
    FsError write(std::int32_t handle, std::span<const std::uint8_t> bytes, std::string &detail);
    FsError size(std::int32_t handle, std::int32_t &bytes, std::string &detail);

    std::string pwd() const;
    FsError cd(std::string_view path, std::string &detail);
    FsError mkdir(std::string_view path, std::string &detail);
    FsError rmdir(std::string_view path, std::string &detail);
    FsError remove(std::string_view path, std::string &detail);
    // The listing of a directory (docs/protocol.md, "The file system").
    FsError list(std::string_view path, std::string &listing, std::string &detail);

    // The open files and the bounds, a few lines of text.
    std::string bufferInfo() const;

    // For the file scopes, whose names are taken from the root. `name` is a
    // normal path. Replaces the file with `bytes` through a temporary file
    // and a rename, so that a reader sees the old file or the new one.
    FsError replace(const std::string &name, std::span<const std::uint8_t> bytes, std::string &detail);
    // Opens a regular file for reading and writing, made when missing.
    FsError openForUpdate(const std::string &name, UniqueFd &fd, std::string &detail);

private:
    struct OpenFile {
        std::int32_t handle = 0;  // 0: the slot is free
        UniqueFd fd;
        bool readable = false, writable = false, append = false;
        std::string path, mode;
    };
    OpenFile *find(std::int32_t handle);
    FsError resolve(std::string_view given, std::string &path, std::string &detail) const;
    FsError openRegular(const std::string &path, int flags, UniqueFd &fd, std::string &detail) const;
    // One operation on the entry a path names, in its parent directory;
    // `onRoot` is the answer for the root, which has no parent.
    FsError entryOp(std::string_view given, int (*op)(int dirfd, const char *leaf), FsError onRoot,
                    std::string &detail);

    mutable std::mutex mutex_;
    ConfinedRoot root_;
    std::string cwd_;  // a normal path
    std::array<OpenFile, kMaxOpenFiles> files_;
    std::int32_t nextHandle_ = 1;
};

}  // namespace zeltarget::fs

#endif
