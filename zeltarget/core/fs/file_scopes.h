// File scopes: the settings of each (the file it writes, its write mode and
// write size) and the writer that stores every finished acquisition in that
// file, through the target's confined file system, from the non-real-time
// thread that hands acquisitions over (scope_sink.h).
//
// The I/O thread keeps the settings in step with the file scopes it defines
// and removes (added, removed), so that a scope made again at once
// under the same number starts from the defaults and keeps what the host
// sets it to, whenever the hand-over thread hears of the removal.
#ifndef ZEL_TARGET_CORE_FS_FILE_SCOPES_H
#define ZEL_TARGET_CORE_FS_FILE_SCOPES_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "zeltarget/core/fs/file_system.h"
#include "zeltarget/core/scope_sink.h"

namespace zeltarget::fs {

// The gateway's buffer for a scope's file name holds 260 bytes with the
// terminator.
inline constexpr std::size_t kMaxScopeFileName = 259;

// 0: each acquisition replaces the file. 1: each acquisition's rows are
// added, the oldest overwritten once the file holds its write size.
enum class WriteMode : std::int32_t { overwrite = 0, append = 1 };

struct FileScopeSettings {
    std::string name;   // as set: a path taken from the file system's root
    std::string path;   // its normal form
    std::int32_t mode = 0;
    std::uint32_t size = 0;  // bytes the file takes at most; 0 for no bound but the largest file
};

class FileScopes final : public ScopeSink {
public:
    explicit FileScopes(FileSystem &files) : files_(files) {}

    // A file scope defined or gone. A new one has the name "scope<N>.dat",
    // mode 0 and size 0.
    void added(std::int32_t scope);
    void removed(std::int32_t scope);

    FileScopeSettings settings(std::int32_t scope);
    FsError setName(std::int32_t scope, std::string_view name, std::string &detail);
    FsError setMode(std::int32_t scope, std::int32_t mode, std::string &detail);
    void setSize(std::int32_t scope, std::uint32_t size);

    // An acquisition of a scope that is gone is dropped.
    void onAcquisition(const Acquisition &acquisition) override;
    void onScopeRemoved(std::int32_t) override {}

    // A line per file scope: its file, settings, acquisitions stored, and
    // the last failure to store one.
    std::string info() const;

private:
    struct Scope {
        FileScopeSettings settings;
        std::uint64_t stored = 0, failed = 0;
        std::string lastFailure;
    };
    Scope &at(std::int32_t scope);
    FsError store(const FileScopeSettings &settings, const Acquisition &a, std::string &detail);

    FileSystem &files_;
    mutable std::mutex mutex_;   // the settings and counts
    std::mutex storing_;         // one acquisition stored at a time
    std::map<std::int32_t, Scope> scopes_;
};

}  // namespace zeltarget::fs

#endif
