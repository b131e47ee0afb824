// Scratch folders and library links for the tests, on POSIX and Windows.
#ifndef ZEL_TESTS_TEMP_FOLDER_H
#define ZEL_TESTS_TEMP_FOLDER_H

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testfs {

// A new empty folder in the system's temporary folder.
inline std::filesystem::path makeTempFolder(const std::string &prefix) {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path folder = base / (prefix + std::to_string(random()));
        if (std::filesystem::create_directory(folder)) return folder;
    }
}

// Places a library file under another path, as a user puts one in a private
// directory. Loading the link must meet the library already loaded from the
// original: a symbolic link on POSIX; a hard link on Windows, which Wine
// supports, and which it maps to the module already loaded from the file.
inline void linkLibrary(const std::filesystem::path &library, const std::filesystem::path &link) {
#if defined(_WIN32)
    std::filesystem::create_hard_link(library, link);
#else
    std::filesystem::create_symlink(library, link);
#endif
}

// Removes the folder. On Windows the file of a loaded DLL cannot be removed,
// so a link to a library the program still holds stays behind (./zel
// test-windows empties Wine's temporary folder before it runs the tests).
inline void removeFolder(const std::filesystem::path &folder) {
#if defined(_WIN32)
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
#else
    std::filesystem::remove_all(folder);
#endif
}

}  // namespace testfs

#endif
