/*
 * Reads host files through Windows handles and supplies the system calls that HostFileOut writes
 * with. A HostFile opens in its constructor, and its caller looks at opened() before inspect() and
 * read(). The writing functions keep no state and report GetLastError codes in the system
 * category; HostFileOut runs them from createNew through writeAll to flush, closeFile and replace.
 * Handles travel as integers and become a HANDLE again at each call.
 */
#include "zelapi/host_file.h"

#include <algorithm>
#include <system_error>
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
        // Taken at once, before another system call can change it. A missing folder on the way
        // counts as a missing file.
        const DWORD error = GetLastError();
        opened_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::missing
                                                                                  : FileRead::unreadable;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    opened_ = FileRead::ok;
}

HostFile::~HostFile() {
    // opened_ becomes ok only together with handle_, so a failed open closes nothing.
    if (opened_ == FileRead::ok) CloseHandle(handleOf(handle_));
}

FileRead HostFile::inspect(std::uint64_t &size) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(handle_), &info)) return FileRead::unreadable;
    // The type tells pipes and consoles apart from disk files; a folder is of the disk type too,
    // so its attribute is asked as well.
    if (GetFileType(handleOf(handle_)) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return FileRead::notRegular;
    // Widened before the shift, since a 32-bit value cannot be shifted by 32. A high part of 1 and
    // a low part of 5 give 4294967301 bytes.
    size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return FileRead::ok;
}

std::ptrdiff_t HostFile::read(char *into, std::size_t n) {
    DWORD got = 0;
    // ReadFile counts in 32 bits. Without the bound, a request of 4294967296 bytes would be cut to
    // 0, and the 0 read would look like the file's end.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
    if (!ReadFile(handleOf(handle_), into, chunk, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::error_code createNew(const std::string &path, std::intptr_t &handle, bool &taken) {
    // Share mode 0 keeps others from opening the temporary file while it is written; CREATE_NEW
    // refuses a name that exists.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const std::error_code error = lastError();
        taken = error.value() == ERROR_FILE_EXISTS;
        return error;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return {};
}

std::error_code writeAll(std::intptr_t handle, const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        DWORD wrote = 0;
        // More than a DWORD holds goes in turns: 5368709120 bytes are asked for as 4294967295 and
        // then 1073741825, if each call takes all it is given.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, MAXDWORD));
        if (!WriteFile(handleOf(handle), bytes + done, chunk, &wrote, nullptr)) return lastError();
        done += wrote;
    }
    return {};
}

// Nothing is started early here, so the flush at commit waits for whatever is still unwritten.
void startWriteBack(std::intptr_t, std::int64_t, std::size_t) {}

std::error_code flush(std::intptr_t handle) { return FlushFileBuffers(handleOf(handle)) ? std::error_code() : lastError(); }
std::error_code closeFile(std::intptr_t handle) { return CloseHandle(handleOf(handle)) ? std::error_code() : lastError(); }
std::error_code replace(const std::string &from, const std::string &to) {
    // Write-through returns only once the move is on the disk, so a commit that succeeded covers
    // the new name as well as the bytes.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? std::error_code()
                                                                                                   : lastError();
}
void removeFile(const std::string &path) { DeleteFileA(path.c_str()); }
unsigned long processId() { return GetCurrentProcessId(); }

// Windows moves no pipe's bytes into a file: a transfer there writes from memory.
std::error_code fromPipe(std::intptr_t, int, std::size_t, std::size_t &moved) {
    // Zeroed so that writeFromPipe advances its offset by nothing.
    moved = 0;
    return std::make_error_code(std::errc::not_supported);
}

}  // namespace

// Filled by position, in the order of the fields of HostWrites.
const HostWrites kSystemHostWrites{createNew,  writeAll,   startWriteBack, flush,   closeFile,
                                   replace,    removeFile, processId,      fromPipe};

}  // namespace zelapi
