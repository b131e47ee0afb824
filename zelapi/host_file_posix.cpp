/*
 * Reads host files through descriptors and supplies the system calls that HostFileOut writes with.
 * A HostFile opens in its constructor, so its caller looks at opened() before inspect() and
 * read(), which use the descriptor unchecked. For writing, HostFileOut calls createNew, then
 * writeAll or fromPipe, each followed by startWriteBack, and on commit flush, closeFile and
 * replace in that order. The writing functions keep no state of their own: the handle is passed
 * in.
 */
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
        // ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, no such file can
        // exist. A refused permission gives unreadable.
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
    // Asks about the open descriptor, not the path, so a rename meanwhile cannot swap the file.
    // `size` is set only for a regular file.
    if (::fstat(static_cast<int>(handle_), &info) != 0) return FileRead::unreadable;
    if (!S_ISREG(info.st_mode)) return FileRead::notRegular;
    size = static_cast<std::uint64_t>(info.st_size);
    return FileRead::ok;
}

std::ptrdiff_t HostFile::read(char *into, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), into, n);
        // A signal that came before any byte is no failure, so the read is tried again. A count
        // below `n` is not yet the end; only 0 is.
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code createNew(const std::string &path, std::intptr_t &handle, bool &taken) {
    // Read and write for all, as the user's umask allows: the user's other
    // programs read the file as any other they made.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        // O_EXCL turns an existing name into EEXIST, on which HostFileOut tries its next name; any
        // other error ends its attempts.
        taken = errno == EEXIST;
        return lastError();
    }
    handle = fd;
    return {};
}

std::error_code writeAll(std::intptr_t handle, const std::uint8_t *bytes, std::size_t n) {
    // One write may take only a part: of 10 bytes with 6 taken, the next call starts at byte 6
    // with 4 left.
    for (std::size_t done = 0; done < n;) {
        const ssize_t wrote = ::write(static_cast<int>(handle), bytes + done, n - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return lastError();
        done += static_cast<std::size_t>(wrote);
    }
    return {};
}

std::error_code fromPipe([[maybe_unused]] std::intptr_t handle, [[maybe_unused]] int pipe, [[maybe_unused]] std::size_t n,
                         std::size_t &moved) {
    moved = 0;
#ifdef __linux__
    while (moved < n) {
        // Null offsets make the file's own position advance, so later writes follow on. After an
        // error `moved` still counts the bytes that arrived.
        const ssize_t got = ::splice(pipe, nullptr, static_cast<int>(handle), nullptr, n - moved, SPLICE_F_MOVE);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return lastError();
        if (got == 0) break;  // the pipe's other end closed
        moved += static_cast<std::size_t>(got);
    }
    return {};
#else
    return std::make_error_code(std::errc::not_supported);
#endif
}

void startWriteBack([[maybe_unused]] std::intptr_t handle, [[maybe_unused]] std::int64_t offset,
                    [[maybe_unused]] std::size_t n) {
#ifdef __linux__
    // A failure shows at the flush.
    ::sync_file_range(static_cast<int>(handle), off_t(offset), off_t(n), SYNC_FILE_RANGE_WRITE);
#endif
}

std::error_code flush(std::intptr_t handle) { return ::fsync(static_cast<int>(handle)) == 0 ? std::error_code() : lastError(); }
std::error_code closeFile(std::intptr_t handle) { return ::close(static_cast<int>(handle)) == 0 ? std::error_code() : lastError(); }
std::error_code replace(const std::string &from, const std::string &to) {
    // The temporary name lies in the same folder, as rename needs one file system for both names.
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : lastError();
}
void removeFile(const std::string &path) { ::unlink(path.c_str()); }
unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace

// Filled by position: the order must follow the fields of HostWrites.
const HostWrites kSystemHostWrites{createNew,  writeAll,   startWriteBack, flush,   closeFile,
                                   replace,    removeFile, processId,      fromPipe};

}  // namespace zelapi
