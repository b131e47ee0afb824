#include "zelapi/host_file.h"

#include <algorithm>
#include <windows.h>

namespace zelapi {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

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

}  // namespace zelapi
