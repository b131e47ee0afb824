/*
 * Keeps the settings of each file scope and writes its finished acquisitions to files.
 * onAcquisition copies the settings under mutex_, stores under storing_ without holding mutex_,
 * then takes mutex_ again to count the result. Storing either replaces the whole file or adds rows
 * to a ring inside it, whose header tells how many rows it holds and where the oldest one lies. A
 * scope that is not in the table when its acquisition arrives is ignored.
 */
#include "zeltarget/core/fs/file_scopes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proto/wire.h"
#include "zeltarget/core/fs/paths.h"
#include "zeltarget/core/fs/scope_file_format.h"

namespace zeltarget::fs {
namespace {

constexpr std::size_t kMaxSignalName = 65535;

FsError fail(FsError code, std::string &detail, std::string text) {
    detail = std::move(text);
    return code;
}

// pwrite may take fewer bytes than asked, so it goes on from where the last call ended. On false,
// errno is still that of the failed pwrite, which store() reports.
bool pwriteAll(int fd, std::span<const std::uint8_t> bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Unlike in pwriteAll, a result of 0 is a failure: the file ended before the span was full. errno
// tells nothing in that case.
bool preadAll(int fd, std::span<std::uint8_t> bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// The header of an acquisition's file, with room for `capacity` rows: as
// many as the write size holds after the header, at least one, and never a
// file beyond what a size can report.
ScopeFileHeader headerOf(const Acquisition &a, std::uint32_t writeSize) {
    // Signals and names go in before size() and rowBytes() are asked, as the room for rows is
    // worked out from them.
    ScopeFileHeader h;
    h.scope = a.scope;
    h.interval = a.interval;
    h.signals = a.signals;
    for (std::size_t i = 0; i < a.signals.size(); ++i) {
        const std::string name = i < a.names.size() ? a.names[i] : std::string();
        h.names.push_back(name.substr(0, kMaxSignalName));
    }
    // A write size of 0 sets no limit of its own, which leaves kMaxFileSize.
    const std::uint64_t limit = writeSize == 0 ? std::uint64_t(kMaxFileSize)
                                               : std::min<std::uint64_t>(writeSize, kMaxFileSize);
    // Compared before subtracting, because the unsigned difference would wrap. With a limit of
    // 1000, a header of 200 bytes and rows of 24, there is room for 33 rows.
    const std::uint64_t room = limit > h.size() ? (limit - h.size()) / h.rowBytes() : 0;
    h.capacity = std::max<std::uint64_t>(room, 1);
    return h;
}

// Leaves out `rows` and `first`, which change as the ring fills. The capacity does count, so a new
// write size that alters it makes an append start the file again.
bool sameLayout(const ScopeFileHeader &a, const ScopeFileHeader &b) {
    return a.scope == b.scope && a.interval == b.interval && a.capacity == b.capacity && a.signals == b.signals &&
           a.names == b.names;
}

// Rows first to last of the acquisition: time, then each signal's value.
zelwire::Bytes rowsOf(const Acquisition &a, std::size_t first) {
    // The data lies signal by signal, the file row by row: with 2 signals of 100 samples, row 3
    // takes data[3] and data[103]. Time is worked out from the row's place in the whole
    // acquisition, so skipping the first rows does not shift it.
    zelwire::Writer out;
    const std::size_t signals = a.signals.size();
    for (std::size_t row = first; row < a.samples; ++row) {
        out.f64(a.startTime + double(row) * a.interval);
        for (std::size_t s = 0; s < signals; ++s) out.f64(a.data[s * a.samples + row]);
    }
    return out.take();
}

}  // namespace

// Makes the entry with its default name if there is none, so even reading settings can add a
// scope. Call it with mutex_ held, and use the reference no longer than the lock.
FileScopes::Scope &FileScopes::at(std::int32_t scope) {
    auto [it, added] = scopes_.try_emplace(scope);
    if (added) {
        it->second.settings.name = "scope" + std::to_string(scope) + ".dat";
        it->second.settings.path = it->second.settings.name;
    }
    return it->second;
}

FileScopeSettings FileScopes::settings(std::int32_t scope) {
    std::lock_guard lock(mutex_);
    return at(scope).settings;
}

FsError FileScopes::setName(std::int32_t scope, std::string_view name, std::string &detail) {
    if (name.size() > kMaxScopeFileName)
        return fail(FsError::pathTooLong, detail, "at most " + std::to_string(kMaxScopeFileName) + " characters");
    // The name is checked before the lock is taken, and a refused one leaves the old setting as it
    // was. Both forms are kept: `name` as the host gave it, to be read back, and `path` in normal
    // form, to open the file.
    std::string path;
    if (const FsError code = normalize("", name, path); code != FsError::none)
        return fail(code, detail, std::string(name));
    if (path.empty()) return fail(FsError::isDirectory, detail, "the root directory");
    std::lock_guard lock(mutex_);
    FileScopeSettings &s = at(scope).settings;
    s.name = std::string(name);
    s.path = path;
    return FsError::none;
}

FsError FileScopes::setMode(std::int32_t scope, std::int32_t mode, std::string &detail) {
    if (mode != std::int32_t(WriteMode::overwrite) && mode != std::int32_t(WriteMode::append))
        return fail(FsError::badWriteMode, detail, "mode " + std::to_string(mode) + ": 0 overwrite, 1 append");
    std::lock_guard lock(mutex_);
    at(scope).settings.mode = mode;
    return FsError::none;
}

void FileScopes::setSize(std::int32_t scope, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    at(scope).settings.size = size;
}

void FileScopes::added(std::int32_t scope) {
    std::lock_guard lock(mutex_);
    // Erased first, so that a scope number used again starts with default settings and zero
    // counts.
    scopes_.erase(scope);
    at(scope);
}

void FileScopes::removed(std::int32_t scope) {
    std::lock_guard lock(mutex_);
    scopes_.erase(scope);
}

void FileScopes::onAcquisition(const Acquisition &a) {
    FileScopeSettings s;
    {
        std::lock_guard lock(mutex_);
        const auto it = scopes_.find(a.scope);
        if (it == scopes_.end()) return;
        s = it->second.settings;
    }
    std::string detail;
    FsError code;
    {
        // One store at a time, so two acquisitions cannot interleave in the same file. Requests
        // for settings need only mutex_ and do not wait for the disk.
        std::lock_guard lock(storing_);
        code = store(s, a, detail);
    }
    std::lock_guard lock(mutex_);
    // Looked up again, since the scope may have been removed while its file was written; find()
    // does not bring it back as at() would.
    const auto it = scopes_.find(a.scope);
    if (it == scopes_.end()) return;
    Scope &scope = it->second;
    if (code == FsError::none) {
        ++scope.stored;
        return;
    }
    ++scope.failed;
    scope.lastFailure = std::string(zelwire::fsErrorText(std::int32_t(code))) + (detail.empty() ? "" : ": " + detail);
}

FsError FileScopes::store(const FileScopeSettings &s, const Acquisition &a, std::string &detail) {
    // rowsOf indexes the data by samples and signals, so a mismatch has to end here before it
    // reads past the end.
    if (a.data.size() != a.samples * a.signals.size())
        return fail(FsError::failed, detail, "an acquisition whose data does not fit its signals");
    ScopeFileHeader fresh = headerOf(a, s.size);
    // Only the newest rows that fit are kept: of 500 samples with a capacity of 33, rows 467 to
    // 499 are written.
    const std::size_t kept = std::size_t(std::min<std::uint64_t>(a.samples, fresh.capacity));
    const zelwire::Bytes rows = rowsOf(a, a.samples - kept);
    const std::size_t rowBytes = fresh.rowBytes(), headerBytes = fresh.size();

    if (s.mode == std::int32_t(WriteMode::overwrite)) {
        fresh.rows = kept;
        std::vector<std::uint8_t> file = encodeHeader(fresh);
        file.insert(file.end(), rows.begin(), rows.end());
        return files_.replace(s.path, file, detail);
    }

    UniqueFd fd;
    if (const FsError code = files_.openForUpdate(s.path, fd, detail); code != FsError::none) return code;
    // Reads errno, so it must be called right after the call that failed.
    const auto systemFailure = [&detail, &s] {
        const FsError code = fromErrno(errno);
        return fail(code, detail, shown(s.path));
    };
    // Rows are added to a file of this very layout; any other file, or one
    // that does not hold what its header says, starts again.
    ScopeFileHeader held;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return systemFailure();
    // A file shorter than the header, such as an empty one, gives a shorter `head`; the first test
    // below then fails and the file starts again.
    std::vector<std::uint8_t> head(std::min<std::size_t>(std::size_t(st.st_size), headerBytes));
    // The order matters: `held` means nothing until decodeHeader succeeds. An empty ring passes
    // only with `first` at 0.
    const bool continues = head.size() == headerBytes && preadAll(fd.get(), head, 0) && decodeHeader(head, held) &&
                           sameLayout(held, fresh) && held.rows <= held.capacity &&
                           held.first < std::max<std::uint64_t>(held.rows, 1) &&
                           std::uint64_t(st.st_size) >= headerBytes + held.rows * rowBytes;
    if (!continues) {
        held = fresh;
        if (::ftruncate(fd.get(), 0) != 0 || !pwriteAll(fd.get(), encodeHeader(held), 0)) return systemFailure();
    }
    // Into the ring: free places after the rows held first, then over the
    // oldest rows. The header is written last, so a reader meanwhile sees
    // the rows it announced.
    std::size_t done = 0;
    // With a capacity of 10, 8 rows held, `first` at 0 and 5 new rows, the first pass writes 2 at
    // places 8 and 9, and the second writes 3 at places 0 to 2 and moves `first` to 3. As `kept`
    // is at most the capacity, no new row is overwritten in the same call.
    while (done < kept) {
        std::uint64_t place, run;
        if (held.rows < held.capacity) {
            place = held.rows;
            run = std::min<std::uint64_t>(kept - done, held.capacity - held.rows);
            held.rows += run;
        } else {
            place = held.first;
            // A run stops at the end of the ring; the remainder then brings `first` back to 0 and
            // the next pass goes on from there.
            run = std::min<std::uint64_t>(kept - done, held.capacity - held.first);
            held.first = (held.first + run) % held.capacity;
        }
        const std::span<const std::uint8_t> part(rows.data() + done * rowBytes, std::size_t(run) * rowBytes);
        if (!pwriteAll(fd.get(), part, off_t(headerBytes + place * rowBytes))) return systemFailure();
        done += std::size_t(run);
    }
    if (!pwriteAll(fd.get(), encodeHeader(held), 0)) return systemFailure();
    return FsError::none;
}

std::string FileScopes::info() const {
    std::lock_guard lock(mutex_);
    std::string text = "File scopes: " + std::to_string(scopes_.size()) + "\n";
    for (const auto &[number, scope] : scopes_) {
        const FileScopeSettings &s = scope.settings;
        text += "  scope " + std::to_string(number) + ": " + shown(s.path) + ", mode " + std::to_string(s.mode) +
                ", size " + std::to_string(s.size) + ", " + std::to_string(scope.stored) + " stored, " +
                std::to_string(scope.failed) + " failed";
        // The last failure stays on show after later stores succeed, cut to 200 characters.
        if (!scope.lastFailure.empty()) text += " (last: " + scope.lastFailure.substr(0, 200) + ")";
        text += "\n";
    }
    return text;
}

}  // namespace zeltarget::fs
