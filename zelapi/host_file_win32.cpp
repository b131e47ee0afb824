#include "zelapi/host_file.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <windows.h>

namespace zelapi {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string systemReason() { return std::system_category().message(static_cast<int>(GetLastError())); }

std::atomic<unsigned> gTemporaries{0};

}  // namespace

// Others may read and write the file meanwhile, as an editor that holds it
// open does. A folder opens only with backup semantics, which tells it apart
// from a file that cannot be read.
HostFile::HostFile(const std::string &path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        opened_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::missing
                                                                                  : FileRead::unreadable;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    opened_ = FileRead::ok;
}

HostFile::~HostFile() {
    if (opened_ == FileRead::ok) CloseHandle(handleOf(handle_));
}

FileRead HostFile::inspect(std::uint64_t &size) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(handle_), &info)) return FileRead::unreadable;
    if (GetFileType(handleOf(handle_)) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileRead::notRegular;
    size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return FileRead::ok;
}

std::ptrdiff_t HostFile::read(char *into, std::size_t n) {
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
    if (!ReadFile(handleOf(handle_), into, chunk, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

// The temporary file is made new (never one that exists); a few names are
// tried before giving up.
HostFileOut::HostFileOut(const std::string &path) : path_(path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = path + ".zelpart-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++gTemporaries);
        const HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            return;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    reason_ = systemReason();
}

HostFileOut::~HostFileOut() {
    if (!opened()) return;
    if (!committed_) {
        CloseHandle(handleOf(handle_));
        DeleteFileA(temporary_.c_str());
    }
}

bool HostFileOut::write(const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        DWORD wrote = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, MAXDWORD));
        if (!WriteFile(handleOf(handle_), bytes + done, chunk, &wrote, nullptr)) {
            reason_ = systemReason();
            return false;
        }
        done += wrote;
    }
    return true;
}

// The file is closed before its rename, which Windows refuses for an open one.
bool HostFileOut::commit() {
    if (!FlushFileBuffers(handleOf(handle_))) {
        reason_ = systemReason();
        return false;
    }
    CloseHandle(handleOf(handle_));
    committed_ = true;  // closed: nothing is left for the destructor
    if (!MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason_ = systemReason();
        DeleteFileA(temporary_.c_str());
        return false;
    }
    return true;
}

}  // namespace zelapi
