/*
 * Checks names against a fixed character set, reads a file whole under a size limit, and replaces
 * a file by way of a sibling with ".part" appended; failures come back as return values.
 */
#include "zeltarget/core/storage.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace zeltarget {

bool plainName(std::string_view name) {
    // The first-character test also turns away "." and "..", and the set below has no slash, so
    // "a/b" fails.
    if (name.empty() || name.size() > kMaxPlainName || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // isalnum is undefined for negative values, which a plain char can hold.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

FileRead readFile(const std::filesystem::path &path, std::size_t limit, std::vector<std::uint8_t> &bytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return FileRead::missing;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > limit) return FileRead::failed;
    std::ifstream in(path, std::ios::binary);
    bytes.resize(std::size_t(size));
    // Fails too when the file shrank after its size was taken.
    if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size))) return FileRead::failed;
    return FileRead::ok;
}

bool writeFile(const std::filesystem::path &path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return false;
    std::filesystem::path temporary = path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), std::streamsize(text.size())) || !out.flush()) return false;
    }
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace zeltarget
