/*
 * Serves a host's file requests inside one confined folder: names are normalized against a current
 * directory, then opened through the root or a parent directory's descriptor. Reads go to the file
 * directly. Writes are checked for size and quota under the mutex and then queued, so whatever
 * depends on a file's true contents or size drains the queue first. A truncating open writes to a
 * temporary file that takes the real name only at a successful close. A handle's first failed
 * write stays in its slot and decides how later writes and the close are answered.
 */
#include "zeltarget/core/fs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <signal.h>

#include "proto/messages.h"
#include "proto/printable.h"
#include "zeltarget/core/fs/paths.h"

namespace zeltarget::fs {
namespace {

static_assert(kMaxListing <= zelwire::kMaxFileChunk, "a listing travels in one reply");

// The open modes: the letters of the C library's fopen, a 'b' anywhere after
// the first letter allowed and meaningless.
struct Mode {
    std::string_view text;
    // O_TRUNC here is also a switch: open() sends such modes to openAfresh, and neither open path
    // passes the flag on to the system.
    int flags;
    bool readable, writable;
};
// The r modes lack O_CREAT, so a missing file is an error for them, while the w and a modes make
// one.
constexpr Mode kModes[] = {
    {"r", O_RDONLY, true, false},
    {"w", O_WRONLY | O_CREAT | O_TRUNC, false, true},
    {"a", O_WRONLY | O_CREAT | O_APPEND, false, true},
    {"r+", O_RDWR, true, true},
    {"w+", O_RDWR | O_CREAT | O_TRUNC, true, true},
    {"a+", O_RDWR | O_CREAT | O_APPEND, true, true},
};

const Mode *findMode(std::string_view text) {
    std::string plain(text);
    // The search starts at index 1, so a leading 'b' is not dropped. "rb+" and "r+b" both become
    // "r+"; only one 'b' goes, so "rbb" becomes "rb" and matches nothing.
    if (const std::size_t b = plain.find('b', 1); b != std::string::npos) plain.erase(b, 1);
    for (const Mode &m : kModes)
        if (m.text == plain) return &m;
    return nullptr;
}

constexpr mode_t kFileMode = 0644, kDirectoryMode = 0755;
// Open files in bufferInfo show at most this much of their path.
constexpr std::size_t kShownPath = 200;

FsError fail(FsError code, std::string &detail, std::string text) {
    detail = std::move(text);
    return code;
}
FsError failErrno(std::string &detail, std::string_view what) {
    // Copied first: the string work below may allocate and change errno.
    const int error = errno;
    const FsError code = fromErrno(error);
    detail = std::string(what);
    // Only the catch-all code needs the system's own words; the other codes already say what
    // happened.
    if (code == FsError::failed) detail += std::string(": ") + std::strerror(error);
    return code;
}

// Names from outside the host's reach (made on the target's own computer)
// may hold bytes that would break a listing's lines.
using zelwire::printable;

struct Entry {
    std::string name;
    char kind;
    long long size;
    std::time_t modified;
};

char kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return 'd';
    if (S_ISREG(mode)) return 'f';
    if (S_ISLNK(mode)) return 'l';
    return '?';
}

// The time is UTC, so a listing does not depend on the target's time zone. The name comes last,
// after fields without line breaks, and goes through printable so that an entry stays on one line.
std::string line(const Entry &e) {
    std::tm utc{};
    ::gmtime_r(&e.modified, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    char head[64];
    // Sizes are padded to ten characters, and a longer one widens its line. Even a 20-character
    // size gives 43 characters in front of the name, which fits the 64 bytes.
    std::snprintf(head, sizeof head, "%c %10lld %s ", e.kind, e.size, when);
    return head + printable(e.name) + "\n";
}

std::atomic<unsigned> gTemporaries{0};

constexpr std::string_view kTemporaryPrefix = ".zel", kTemporarySuffix = ".part";

// A name no other file of the target's takes, for a file until it is whole,
// and for the file it replaced until that is removed.
std::string temporaryName() {
    // Process 123 gets ".zel123-1.part", then ".zel123-2.part". The process number keeps two
    // targets apart, and the atomic counter keeps apart all users within one process.
    // temporaryOwner must go on parsing exactly this form.
    return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" + std::to_string(++gTemporaries) +
           std::string(kTemporarySuffix);
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that named a temporary file, or 0 for a name not of that form.
pid_t temporaryOwner(std::string_view name) {
    // ".zel123-7.part" is cut to "123-7", the dash is found at 3 and the owner is 123.
    // ".zel-7.part" has no digits before the dash and gives 0.
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return 0;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dash = name.find('-');
    // At most nine digits may stand before the dash, so the number is no more than 999999999: stol
    // cannot throw on it and it fits a 32-bit pid_t.
    if (dash == std::string_view::npos || !allDigits(name.substr(0, dash)) || !allDigits(name.substr(dash + 1)) ||
        dash > 9)
        return 0;
    return pid_t(std::stol(std::string(name.substr(0, dash))));
}

// Calls `each` with every regular file below `folder`. Symbolic links are
// not followed: a file is met once, where it is.
template <class Each>
void forEachFile(const std::filesystem::path &folder, Each each) {
    // With an error code the iterator does not throw; the first error ends the walk, and the files
    // met until then have been handled.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        // is_regular_file follows links, so the link test has to come first to keep linked files
        // out.
        if (!it->is_symlink(kind) && it->is_regular_file(kind)) each(*it);
    }
}

// Removes the temporary files of target processes that are gone: a file cut
// short, or one replaced, when its process was killed. Those of live
// processes (this one's among them) are theirs.
void removeLeftovers(const std::filesystem::path &folder) {
    forEachFile(folder, [](const std::filesystem::directory_entry &file) {
        const pid_t owner = temporaryOwner(file.path().filename().string());
        std::error_code ignored;
        // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
        // another user's process, means that it does, and the file stays. An owner of 0 must not
        // get here, as kill would then address the caller's process group.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) std::filesystem::remove(file.path(), ignored);
    });
}

// The names of the target's temporary files are its own: a host's file of
// such a name would be taken for one that a killed target left behind, and
// removed at the next start.
bool reservedPath(std::string_view path) {
    // Each part between slashes is tested, so a directory of such a name is refused too. For
    // "a/.zel12-3.part" the parts start at 0 and 2; the second ends at 15, the length, so the next
    // start of 16 ends the loop.
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (temporaryOwner(path.substr(at, slash - at)) > 0) return true;
        at = slash + 1;
    }
    return false;
}

}  // namespace

FileSystem::FileSystem(const std::filesystem::path &folder, std::uint64_t quota, WriteChunk writeChunk)
    : folder_(folder), quota_(quota), root_(folder), behind_(writeChunk) {
    // Done before any handle exists, and not at all when the root is unavailable.
    if (root_.available()) removeLeftovers(folder_);
}

// Walks the whole folder, temporary files included, so its cost grows with the number of files.
// The caller holds the mutex, so no write is queued during the walk.
std::uint64_t FileSystem::measureUse() {
    // The writes queued, and the replaced files still to go, change it.
    behind_.drain();
    std::uint64_t bytes = 0;
    forEachFile(folder_, [&](const std::filesystem::directory_entry &file) {
        std::error_code sizeError;
        const std::uintmax_t size = file.file_size(sizeError);
        if (!sizeError) bytes += size;
    });
    return bytes;
}

// A file opened in a w mode and not yet closed is discarded here, not given its name.
FileSystem::~FileSystem() { closeAll(); }

void FileSystem::takeOutcome(OpenFile &f) {
    const int error = f.behind->error.load();
    // The first failure is the one kept: a later outcome does not replace the code or the detail
    // of an earlier one.
    if (error == 0 || f.failed != FsError::none) return;
    f.failed = fromErrno(error);
    f.failedDetail = shown(f.path);
    if (f.failed == FsError::failed) f.failedDetail += std::string(": ") + std::strerror(error);
}

// Callers drain the queue first, as the descriptor closes here. The temporary file is unlinked
// before the reset because the reset closes the directory descriptor it needs. The fresh OpenFile
// also brings a new WriteOutcome, so an old failure cannot reach the slot's next file.
void FileSystem::drop(OpenFile &f) {
    if (f.afresh) ::unlinkat(f.afresh->dir.get(), f.afresh->temporary.c_str(), 0);
    f = OpenFile{};
}

FileSystem::OpenFile *FileSystem::find(std::int32_t handle) {
    // Free slots carry handle 0, so without this test a request for handle 0 would be given a free
    // slot.
    if (handle == 0) return nullptr;
    for (OpenFile &f : files_)
        if (f.handle == handle) return &f;
    return nullptr;
}

// On success `path` is the normal form the other methods expect. Reserved names are tested on that
// form, so no spelling of a path gets round the test, and a failure shows the name as the host
// gave it.
FsError FileSystem::resolve(std::string_view given, std::string &path, std::string &detail) const {
    if (!root_.available()) return fail(FsError::unavailable, detail, root_.unavailableReason());
    FsError code = normalize(cwd_, given, path);
    if (code == FsError::none && reservedPath(path)) code = FsError::badName;
    if (code != FsError::none) detail = std::string(given);
    return code;
}

FsError FileSystem::openRegular(const std::string &path, int flags, UniqueFd &fd, std::string &detail) const {
    // A FIFO would block the open, and truncating is for regular files only:
    // open without either, look, then truncate.
    const bool truncate = (flags & O_TRUNC) != 0;
    // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal before the
    // type check turns it away. O_NONBLOCK stays on the descriptor but does not matter for a
    // regular file.
    FsError code = root_.open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY, kFileMode, fd);
    if (code != FsError::none) return fail(code, detail, shown(path));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return failErrno(detail, shown(path));
    // A read-only open of a directory succeeds, so directories have to be sorted out here.
    if (S_ISDIR(st.st_mode)) return fail(FsError::isDirectory, detail, shown(path));
    if (!S_ISREG(st.st_mode)) return fail(FsError::notRegular, detail, shown(path));
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return failErrno(detail, shown(path));
    return FsError::none;
}

FsError FileSystem::openAfresh(const std::string &path, int flags, UniqueFd &fd, std::optional<Afresh> &afresh,
                               std::string &detail) const {
    // The name must hold a regular file or nothing: it is looked at, not opened.
    std::uint64_t replaces = 0;
    UniqueFd existing;
    // O_PATH gives a descriptor good for fstat without needing read permission on the file or
    // acting on a device or FIFO.
    const FsError now = root_.open(path, O_PATH, 0, existing);
    if (now == FsError::none) {
        struct stat st{};
        if (::fstat(existing.get(), &st) != 0) return failErrno(detail, shown(path));
        if (S_ISDIR(st.st_mode)) return fail(FsError::isDirectory, detail, shown(path));
        if (!S_ISREG(st.st_mode)) return fail(FsError::notRegular, detail, shown(path));
        // open() takes these bytes off the use it has measured. With 900 bytes in use, 300 of them
        // in the old file, it counts 600, so a quota of 1000 leaves 400 for the new file.
        replaces = std::uint64_t(st.st_size);
    } else if (now != FsError::notFound) {
        return fail(now, detail, shown(path));
    }
    std::string parent, leaf;
    if (!splitLeaf(path, parent, leaf)) return fail(FsError::isDirectory, detail, shown(path));
    Afresh made;
    // The directory stays open until the close, so the final rename happens in this very directory
    // even if its path is renamed meanwhile.
    if (const FsError code = root_.openDirectory(parent, made.dir); code != FsError::none)
        return fail(code, detail, shown(parent));
    made.temporary = temporaryName();
    made.leaf = leaf;
    made.replaces = replaces;
    // Made beside the final name, so that the rename stays within one directory. O_EXCL refuses a
    // name that already exists instead of writing into that file.
    if (const FsError code = openBeneath(made.dir.get(), made.temporary, (flags & ~O_TRUNC) | O_EXCL, kFileMode, fd);
        code != FsError::none)
        return fail(code, detail, shown(path));
    // Handed over only once everything has succeeded, so after a failure the caller's optional is
    // still empty and there is no temporary file to remove.
    afresh = std::move(made);
    return FsError::none;
}

FsError FileSystem::open(std::string_view name, std::string_view modeText, std::int32_t &handle,
                         std::string &detail) {
    std::lock_guard lock(mutex_);
    const Mode *mode = findMode(modeText);
    if (!mode) return fail(FsError::badMode, detail, '"' + printable(modeText) + '"');
    OpenFile *slot = nullptr;
    for (OpenFile &f : files_)
        if (!slot && f.handle == 0) slot = &f;
    if (!slot) return fail(FsError::tooManyOpen, detail, "at most " + std::to_string(kMaxOpenFiles));
    std::string path;
    if (const FsError code = resolve(name, path, detail); code != FsError::none) return code;
    UniqueFd fd;
    std::optional<Afresh> afresh;
    // Measured anew at each open for writing, which also picks up files removed or changed by
    // other means since the last one. Read-only opens skip the walk.
    if (mode->writable) used_ = measureUse();
    const FsError opened = (mode->flags & O_TRUNC) != 0 ? openAfresh(path, mode->flags, fd, afresh, detail)
                                                        : openRegular(path, mode->flags, fd, detail);
    if (opened != FsError::none) return opened;
    // The file a fresh one replaces goes when it is closed: replacing a file
    // takes no more of the quota than the new file needs.
    if (afresh) used_ -= std::min(used_, afresh->replaces);
    // Handles count up, so that a handle closed long ago does not name the
    // next file opened.
    while (find(nextHandle_)) nextHandle_ = nextHandle_ == 0x7FFFFFFF ? 1 : nextHandle_ + 1;
    // The search above ends because at most kMaxOpenFiles handles are in use. Past 0x7FFFFFFF the
    // count returns to 1, skipping 0, the mark of a free slot.
    handle = nextHandle_;
    nextHandle_ = nextHandle_ == 0x7FFFFFFF ? 1 : nextHandle_ + 1;
    *slot = OpenFile{handle,        std::move(fd),           mode->readable,   mode->writable,
                     (mode->flags & O_APPEND) != 0, path, std::string(mode->text), std::move(afresh),
                     FsError::none, std::string()};
    struct stat st{};
    // The position starts at 0 even for an existing file, so "r+" overwrites from the beginning;
    // the append modes write at `end` instead.
    slot->end = ::fstat(slot->fd.get(), &st) == 0 ? std::int64_t(st.st_size) : 0;
    return FsError::none;
}

// Once the handle is found, its slot is freed whatever the result, so a close that reports a
// failure must not be repeated.
FsError FileSystem::close(std::int32_t handle, std::string &detail) {
    std::lock_guard lock(mutex_);
    OpenFile *f = find(handle);
    if (!f) return fail(FsError::badHandle, detail, "handle " + std::to_string(handle));
    // The close says whether every write reached the file.
    behind_.drain();
    // Only after the drain is the outcome final; taken earlier, it could miss a write still
    // queued.
    takeOutcome(*f);
    // A file written afresh that lost a write is not whole: it is given up.
    if (f->afresh && f->failed != FsError::none) {
        // The detail is built before drop(), which clears failedDetail.
        const FsError code = fail(f->failed, detail, "not written whole, so not kept: " + f->failedDetail);
        drop(*f);
        return code;
    }
    // Any other file keeps what was written; a failure no reply has told
    // yet is told now.
    if (f->failed != FsError::none && !f->failureReported) {
        // Reached only when no write reply carried the failure. If one did, the close of a file
        // not written afresh succeeds.
        const FsError code = fail(f->failed, detail, "a write failed: " + f->failedDetail);
        *f = OpenFile{};
        return code;
    }
    if (f->afresh) {
        // A file written afresh takes its name now, whole. The file it
        // replaces takes the temporary name in the same step and is removed
        // behind the reply: freeing its pages takes a while.
        Afresh &a = *f->afresh;
        struct stat old{};
        // An exchange would also swap with a directory that took the name since the open, so only
        // files and links qualify; for a directory the plain rename below fails and the new file
        // is given up. A link is itself replaced, not its target.
        const bool replaces = ::fstatat(a.dir.get(), a.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                              (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode));
        // Where the file system cannot exchange names, or the old file is gone, the plain rename
        // takes over. It too puts the whole file in place in one step.
        const bool swapped = replaces && ::renameat2(a.dir.get(), a.temporary.c_str(), a.dir.get(),
                                                     a.leaf.c_str(), RENAME_EXCHANGE) == 0;
        if (!swapped &&
            ::renameat(a.dir.get(), a.temporary.c_str(), a.dir.get(), a.leaf.c_str()) != 0) {
            // errno is read before drop(), whose unlinkat could overwrite it.
            const FsError code = failErrno(detail, shown(f->path));
            drop(*f);
            return code;
        }
        // After the swap the temporary name stands for the old file. The directory descriptor
        // moves along with it, since the slot is reset below. If the process dies before the
        // removal, removeLeftovers can still recognize the name.
        if (swapped) behind_.remove(std::move(a.dir), std::move(a.temporary));
    }
    *f = OpenFile{};
    return FsError::none;
}

void FileSystem::closeAll() {
    std::lock_guard lock(mutex_);
    // Queued writes were given bare descriptor numbers, so those must stay open until the queue is
    // empty.
    behind_.drain();
    for (OpenFile &f : files_) drop(f);
}

// A read's handle and range, checked; with the mutex held. A read sees every
// write taken before it.
FsError FileSystem::startRead(std::int32_t handle, std::int32_t offset, std::int32_t count, OpenFile *&f,
                              std::string &detail) {
    f = find(handle);
    if (!f) return fail(FsError::badHandle, detail, "handle " + std::to_string(handle));
    if (!f->readable) return fail(FsError::notReadable, detail, shown(f->path));
    // The sign is tested before the cast, as a negative count would turn into a huge unsigned one.
    // A count of 0 is allowed and reads nothing.
    if (offset < 0 || count < 0 || std::uint32_t(count) > zelwire::kMaxFileChunk)
        return fail(FsError::badRange, detail,
                    "offset " + std::to_string(offset) + ", count " + std::to_string(count));
    behind_.drain();
    return FsError::none;
}

FsError FileSystem::read(std::int32_t handle, std::int32_t offset, std::int32_t count, std::uint8_t *into,
                         std::uint32_t &got, std::string &detail) {
    got = 0;
    std::lock_guard lock(mutex_);
    OpenFile *f = nullptr;
    if (const FsError code = startRead(handle, offset, count, f, detail); code != FsError::none) return code;
    const auto want = static_cast<std::uint32_t>(count);
    // pread may give less than asked, so it is repeated until the count is met or the file ends.
    // From a file of 100 bytes, offset 80 and count 50 give 20 bytes, then 0: `got` is 20 and the
    // result is still none.
    while (got < want) {
        const ssize_t n = ::pread(f->fd.get(), into + got, want - got, off_t(offset) + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failErrno(detail, shown(f->path));
        if (n == 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    return FsError::none;
}

FsError FileSystem::readFrom(std::int32_t handle, std::int32_t offset, std::int32_t count, UniqueFd &from,
                             std::uint32_t &got, std::string &detail) {
    got = 0;
    std::lock_guard lock(mutex_);
    OpenFile *f = nullptr;
    if (const FsError code = startRead(handle, offset, count, f, detail); code != FsError::none) return code;
    struct stat st{};
    if (::fstat(f->fd.get(), &st) != 0) return failErrno(detail, shown(f->path));
    // For a file of 100 bytes, offset 80 and count 50 give 20; offset 200 gives -100, raised to 0.
    // A range past the end is an empty read, not an error.
    got = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(st.st_size) - offset, 0, count));
    if (got == 0) return FsError::none;
    // The duplicate stays valid after the handle is closed. It shares its file offset with the
    // handle's descriptor, so the caller should read at explicit offsets.
    from = UniqueFd(::fcntl(f->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!from) {
        got = 0;
        return failErrno(detail, shown(f->path));
    }
    return FsError::none;
}

FsError FileSystem::write(std::int32_t handle, std::span<const std::uint8_t> bytes, std::string &detail,
                          zelwire::FrameAssembler *frame) {
    std::lock_guard lock(mutex_);
    OpenFile *f = find(handle);
    if (!f) return fail(FsError::badHandle, detail, "handle " + std::to_string(handle));
    if (!f->writable) return fail(FsError::notWritable, detail, shown(f->path));
    // There is no drain here, so only failures already known are seen; one that comes later is
    // left to the next write or the close.
    takeOutcome(*f);
    if (f->failed != FsError::none) {
        f->failureReported = true;
        return fail(f->failed, detail, "an earlier write failed: " + f->failedDetail);
    }
    const FsError code = writeAt(*f, bytes, detail, frame);
    if (code != FsError::none) {
        // Refusals by writeAt, such as overQuota, stick just as system errors do: a smaller write
        // that would fit is refused as well.
        f->failed = code;
        f->failedDetail = detail;
        f->failureReported = true;
    }
    return code;
}

FsError FileSystem::writeAt(OpenFile &f, std::span<const std::uint8_t> bytes, std::string &detail,
                            zelwire::FrameAssembler *frame) {
    // The file's size once the queued writes are done: another handle may
    // have made it larger since.
    struct stat st{};
    if (::fstat(f.fd.get(), &st) != 0) return failErrno(detail, shown(f.path));
    // fstat does not yet see this handle's queued bytes, and `end` does not see another handle's,
    // so the larger of the two counts.
    f.end = std::max<std::int64_t>(f.end, st.st_size);
    const std::int64_t at = f.append ? f.end : f.position;
    const std::int64_t after = at + std::int64_t(bytes.size());
    if (after > kMaxFileSize)
        return fail(FsError::tooLarge, detail, shown(f.path) + ": at most " + std::to_string(kMaxFileSize) + " bytes");
    // Only what a write adds to the file counts against the quota.
    const std::uint64_t growth = std::uint64_t(std::max<std::int64_t>(after - f.end, 0));
    if (used_ + growth > quota_)
        return fail(FsError::overQuota, detail, shown(f.path) + ": the hosts' files may hold " + std::to_string(quota_) + " bytes");
    // Counted when queued, so that several writes in flight cannot together pass the quota. A
    // write that fails later is not taken off again; the next open for writing measures afresh.
    used_ += growth;
    f.end = std::max(f.end, after);
    f.position = after;
    // Nothing may use `bytes` after this call, as the queue may have taken the frame's buffer. The
    // shared outcome is where takeOutcome later finds an error.
    behind_.write(f.fd.get(), bytes, off_t(at), f.append, f.behind, frame);
    return FsError::none;
}

FsError FileSystem::size(std::int32_t handle, std::int32_t &bytes, std::string &detail) {
    std::lock_guard lock(mutex_);
    OpenFile *f = find(handle);
    if (!f) return fail(FsError::badHandle, detail, "handle " + std::to_string(handle));
    behind_.drain();
    struct stat st{};
    if (::fstat(f->fd.get(), &st) != 0) return failErrno(detail, shown(f->path));
    // A file that came into the folder by other means may be larger than the reply's 32 bits can
    // tell, so it is refused rather than cut.
    if (st.st_size > kMaxFileSize) return fail(FsError::tooLarge, detail, shown(f->path));
    bytes = std::int32_t(st.st_size);
    return FsError::none;
}

std::string FileSystem::pwd() const {
    std::lock_guard lock(mutex_);
    return shown(cwd_);
}

FsError FileSystem::cd(std::string_view given, std::string &detail) {
    std::lock_guard lock(mutex_);
    std::string path;
    if (const FsError code = resolve(given, path, detail); code != FsError::none) return code;
    // The limit applies to the shown form, since that is what pwd() returns.
    if (shown(path).size() > kMaxWorkingDirectory)
        return fail(FsError::pathTooLong, detail,
                    "a current directory has at most " + std::to_string(kMaxWorkingDirectory) + " characters");
    // Opened only to prove that the directory exists and can be reached. What is kept is the path,
    // so if the directory is removed later, requests that rely on it fail then.
    UniqueFd fd;
    if (const FsError code = root_.openDirectory(path, fd); code != FsError::none)
        return fail(code, detail, shown(path));
    cwd_ = path;
    return FsError::none;
}

// The parent is opened and `op` gets just the last name, so a link in that place is itself the
// entry worked on. `op` is a plain function pointer, so its lambdas cannot capture, and it must
// leave its reason in errno.
FsError FileSystem::entryOp(std::string_view given, int (*op)(int dirfd, const char *leaf), FsError onRoot,
                            std::string &detail) {
    std::lock_guard lock(mutex_);
    std::string path, parent, leaf;
    if (const FsError code = resolve(given, path, detail); code != FsError::none) return code;
    if (!splitLeaf(path, parent, leaf)) return fail(onRoot, detail, "the root directory");
    UniqueFd dir;
    if (const FsError code = root_.openDirectory(parent, dir); code != FsError::none)
        return fail(code, detail, shown(parent));
    if (op(dir.get(), leaf.c_str()) != 0) return failErrno(detail, shown(path));
    return FsError::none;
}

FsError FileSystem::mkdir(std::string_view path, std::string &detail) {
    return entryOp(path, [](int dir, const char *leaf) { return ::mkdirat(dir, leaf, kDirectoryMode); }, FsError::exists,
                   detail);
}

FsError FileSystem::rmdir(std::string_view path, std::string &detail) {
    return entryOp(
        path,
        [](int dir, const char *leaf) {
            const int result = ::unlinkat(dir, leaf, AT_REMOVEDIR);
            if (result != 0 && errno == EEXIST) errno = ENOTEMPTY;  // what some file systems say instead
            return result;
        },
        FsError::busy, detail);
}

FsError FileSystem::remove(std::string_view path, std::string &detail) {
    // Without AT_REMOVEDIR unlinkat refuses directories, which matches the answer given for the
    // root.
    return entryOp(path, [](int dir, const char *leaf) { return ::unlinkat(dir, leaf, 0); }, FsError::isDirectory, detail);
}

FsError FileSystem::list(std::string_view given, std::string &listing, std::string &detail) {
    std::lock_guard lock(mutex_);
    // Sizes as written, and no replaced file still to go.
    behind_.drain();
    std::string path;
    if (const FsError code = resolve(given, path, detail); code != FsError::none) return code;
    UniqueFd fd;
    if (const FsError code = root_.open(path, O_RDONLY | O_DIRECTORY, 0, fd); code != FsError::none)
        return fail(code, detail, shown(path));
    DIR *dir = ::fdopendir(fd.get());
    if (!dir) return failErrno(detail, shown(path));
    // From here closedir closes the descriptor. Releasing it only after fdopendir succeeds lets
    // UniqueFd close it on the failure path, and nothing closes it twice.
    fd.release();
    std::vector<Entry> entries;
    std::size_t bytes = 0;
    FsError code = FsError::none;
    while (const dirent *d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        // An entry removed since readdir saw it is left out.
        if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The name is copied because the next readdir may overwrite the entry. A link is listed as
        // 'l' with its own size, not its target's.
        entries.push_back({std::string(name), kindOf(st.st_mode), (long long)st.st_size, st.st_mtime});
        bytes += line(entries.back()).size();
        // The finished lines are counted while reading, so a huge directory is given up early
        // instead of being collected whole.
        if (bytes > kMaxListing) {
            code = fail(FsError::listingTooLarge, detail, shown(path));
            break;
        }
    }
    ::closedir(dir);
    if (code != FsError::none) return code;
    // readdir has no fixed order; sorting by bytes makes the listing of an unchanged directory the
    // same each time.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    listing.clear();
    listing.reserve(bytes);
    for (const Entry &e : entries) listing += line(e);
    return FsError::none;
}

std::string FileSystem::bufferInfo() {
    std::lock_guard lock(mutex_);
    behind_.drain();
    std::size_t open = 0;
    for (const OpenFile &f : files_) open += f.handle != 0;
    std::string text = "Open files: " + std::to_string(open) + " of " + std::to_string(kMaxOpenFiles) + "\n";
    for (const OpenFile &f : files_) {
        if (f.handle == 0) continue;
        struct stat st{};
        // A size of -1 in the text means that fstat failed.
        const long long size = ::fstat(f.fd.get(), &st) == 0 ? (long long)st.st_size : -1;
        std::string where = shown(f.path);
        if (where.size() > kShownPath) where = where.substr(0, kShownPath) + "...";
        // The mode is the table's spelling, so a file opened with "rb+" shows "r+". For a w mode
        // the path is the final name, while the size is that of the temporary file.
        text += "  handle " + std::to_string(f.handle) + " (" + f.mode + ", " + std::to_string(size) +
                " bytes): " + printable(where) + "\n";
    }
    text += "Current directory: " + printable(shown(cwd_)) + "\n";
    text += "Largest read or write: " + std::to_string(zelwire::kMaxFileChunk) + " bytes\n";
    text += "Largest listing: " + std::to_string(kMaxListing) + " bytes\n";
    if (!root_.available()) text += "Unavailable: " + root_.unavailableReason() + "\n";
    return text;
}

// Writes directly, not through the queue, and neither checks the quota nor adds to used_; the next
// measureUse counts the file. Empty `bytes` leave an empty file under the name.
FsError FileSystem::replace(const std::string &name, std::span<const std::uint8_t> bytes, std::string &detail) {
    std::lock_guard lock(mutex_);
    if (!root_.available()) return fail(FsError::unavailable, detail, root_.unavailableReason());
    std::string parent, leaf;
    if (!splitLeaf(name, parent, leaf)) return fail(FsError::isDirectory, detail, shown(name));
    UniqueFd dir;
    if (const FsError code = root_.openDirectory(parent, dir); code != FsError::none)
        return fail(code, detail, shown(parent));
    const std::string temporary = temporaryName();
    UniqueFd fd;
    if (const FsError code = openBeneath(dir.get(), temporary, O_WRONLY | O_CREAT | O_EXCL, kFileMode, fd);
        code != FsError::none)
        return fail(code, detail, shown(name));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += std::size_t(n);
    }
    // When a write failed, the rename is skipped, so errno still holds the write's reason. It is
    // read before the unlinkat below can change it.
    if (done < bytes.size() || ::renameat(dir.get(), temporary.c_str(), dir.get(), leaf.c_str()) != 0) {
        const FsError code = failErrno(detail, shown(name));
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return code;
    }
    return FsError::none;
}

FsError FileSystem::openForUpdate(const std::string &name, UniqueFd &fd, std::string &detail) {
    std::lock_guard lock(mutex_);
    if (!root_.available()) return fail(FsError::unavailable, detail, root_.unavailableReason());
    // Without O_TRUNC the existing contents are kept. The descriptor becomes the caller's own: it
    // takes no slot, and closeAll() does not close it.
    return openRegular(name, O_RDWR | O_CREAT, fd, detail);
}

}  // namespace zeltarget::fs
