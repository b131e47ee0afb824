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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zeltarget/core/fs/confined_root.h"
#include "zeltarget/core/fs/write_behind.h"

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
    // `quota`: the bytes the regular files of the folder may hold before a
    // host's write is refused (FsError::overQuota). Files left under a
    // temporary name by a target process that is gone (killed while it
    // wrote them) are removed. `writeChunk`: the system's write of a chunk,
    // or a test's own.
    explicit FileSystem(const std::filesystem::path &folder, std::uint64_t quota,
                        WriteChunk writeChunk = writeChunkNow);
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
    // The same read left to the caller, who sends the bytes from the file
    // itself: a descriptor of its own of the file (none for 0 bytes) and the
    // `got` bytes from `offset` that the file holds now.
    FsError readFrom(std::int32_t handle, std::int32_t offset, std::int32_t count, UniqueFd &from,
                     std::uint32_t &got, std::string &detail);
    // Writes at the file's position (its end in an append mode): the bounds
    // and the quota are checked at once, and the bytes written behind, on a
    // thread of their own (write_behind.h), while the next request is taken
    // in. A failed write stays with its handle: the writes after it are
    // refused with its code, as they would leave a gap in the file (a host
    // sends a few chunks ahead of their replies), and a file written afresh
    // is then given up at its close, which reports the failure, so that its
    // name keeps the old file. A write that fails behind its reply is
    // reported by the handle's next write or its close, whatever its mode.
    // `frame`: the reader whose complete frame holds `bytes`, whose buffer
    // the write may take instead of copying them.
    FsError write(std::int32_t handle, std::span<const std::uint8_t> bytes, std::string &detail,
                  zelwire::FrameAssembler *frame = nullptr);
    FsError size(std::int32_t handle, std::int32_t &bytes, std::string &detail);

    std::string pwd() const;
    FsError cd(std::string_view path, std::string &detail);
    FsError mkdir(std::string_view path, std::string &detail);
    FsError rmdir(std::string_view path, std::string &detail);
    FsError remove(std::string_view path, std::string &detail);
    // The listing of a directory (docs/protocol.md, "The file system").
    FsError list(std::string_view path, std::string &listing, std::string &detail);

    // The open files and the bounds, a few lines of text.
    std::string bufferInfo();

    // For the file scopes, whose names are taken from the root. `name` is a
    // normal path. Replaces the file with `bytes` through a temporary file
    // and a rename, so that a reader sees the old file or the new one.
    FsError replace(const std::string &name, std::span<const std::uint8_t> bytes, std::string &detail);
    // Opens a regular file for reading and writing, made when missing.
    FsError openForUpdate(const std::string &name, UniqueFd &fd, std::string &detail);

private:
    // A file opened to be written afresh (the w modes) is written under a
    // temporary name beside its own and takes its name when it is closed, so
    // that a write cut short (its host gone, the target stopped or killed)
    // never leaves part of a file under that name.
    struct Afresh {
        UniqueFd dir;
        std::string temporary, leaf;
        std::uint64_t replaces = 0;  // the bytes of the file it replaces
    };
    struct OpenFile {
        std::int32_t handle = 0;  // 0: the slot is free
        UniqueFd fd;
        bool readable = false, writable = false, append = false;
        std::string path, mode;
        std::optional<Afresh> afresh;
        FsError failed = FsError::none;  // the handle's first failed write
        std::string failedDetail;
        bool failureReported = false;    // a reply has said so
        // The file's size and the handle's position once the writes
        // queued are done.
        std::int64_t end = 0, position = 0;
        std::shared_ptr<WriteOutcome> behind = std::make_shared<WriteOutcome>();
    };
    // A write that failed behind its reply becomes the handle's failure.
    void takeOutcome(OpenFile &f);
    OpenFile *find(std::int32_t handle);
    FsError startRead(std::int32_t handle, std::int32_t offset, std::int32_t count, OpenFile *&f, std::string &detail);
    FsError writeAt(OpenFile &f, std::span<const std::uint8_t> bytes, std::string &detail,
                    zelwire::FrameAssembler *frame);
    FsError resolve(std::string_view given, std::string &path, std::string &detail) const;
    FsError openRegular(const std::string &path, int flags, UniqueFd &fd, std::string &detail) const;
    FsError openAfresh(const std::string &path, int flags, UniqueFd &fd, std::optional<Afresh> &afresh,
                       std::string &detail) const;
    // Frees the slot; a file written afresh is given up.
    static void drop(OpenFile &f);
    // One operation on the entry a path names, in its parent directory;
    // `onRoot` is the answer for the root, which has no parent.
    FsError entryOp(std::string_view given, int (*op)(int dirfd, const char *leaf), FsError onRoot,
                    std::string &detail);

    // The bytes the folder's regular files hold: measured when a file is
    // opened for writing, grown by each host write since.
    std::uint64_t measureUse();

    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    std::uint64_t quota_;
    std::uint64_t used_ = 0;
    ConfinedRoot root_;
    std::string cwd_;  // a normal path
    std::array<OpenFile, kMaxOpenFiles> files_;
    std::int32_t nextHandle_ = 1;
    // Last: its thread ends, what is queued done, before the files close.
    WriteBehind behind_;
};

}  // namespace zeltarget::fs

#endif
