// A host file's writing, the same on every system: its system calls are the
// HostWrites it is given.
#include <atomic>

#include "zelapi/host_file.h"

namespace zelapi {
namespace {

// A temporary name is made new, never one that exists; a few are tried
// before giving up.
constexpr int kNameAttempts = 16;
constexpr char kTemporarySuffix[] = ".zelpart-";
std::atomic<unsigned> gTemporaries{0};

}  // namespace

HostFileOut::HostFileOut(const std::string &path, const HostWrites &system) : system_(system), path_(path) {
    std::error_code error;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary_ = path + kTemporarySuffix + std::to_string(system_.processId()) + "-" + std::to_string(++gTemporaries);
        bool taken = false;
        error = system_.createNew(temporary_, handle_, taken);
        if (!error) {
            made_ = true;
            return;
        }
        handle_ = kClosed;
        if (!taken) break;
    }
    failed(error);
}

HostFileOut::~HostFileOut() {
    if (opened()) system_.close(handle_);
    if (made_) system_.remove(temporary_);
}

bool HostFileOut::failed(std::error_code error) {
    reason_ = error.message();
    return false;
}

bool HostFileOut::write(const std::uint8_t *bytes, std::size_t n) {
    if (const std::error_code error = system_.write(handle_, bytes, n)) return failed(error);
    system_.startWriteBack(handle_, written_, n);
    written_ += static_cast<std::int64_t>(n);
    return true;
}

bool HostFileOut::writeFromPipe(int pipe, std::size_t n, std::size_t &moved) {
    moved = 0;
    const std::error_code error = system_.fromPipe(handle_, pipe, n, moved);
    if (moved > 0) system_.startWriteBack(handle_, written_, moved);
    written_ += static_cast<std::int64_t>(moved);
    return error ? failed(error) : true;
}

// Durable before it takes its name; closed before the rename, which some
// systems refuse for an open file.
bool HostFileOut::commit() {
    if (!opened()) return failed(std::make_error_code(std::errc::bad_file_descriptor));
    if (const std::error_code error = system_.flush(handle_)) return failed(error);
    const std::error_code closing = system_.close(handle_);
    handle_ = kClosed;
    if (closing) return failed(closing);
    if (const std::error_code error = system_.replace(temporary_, path_)) return failed(error);
    made_ = false;
    return true;
}

}  // namespace zelapi
