// The target's own files under its root: stored applications and parameter
// sets. Every name that comes from a host is a plain name, never a path.
#ifndef ZEL_TARGET_CORE_STORAGE_H
#define ZEL_TARGET_CORE_STORAGE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zeltarget {

inline constexpr std::string_view kParamSetExtension = ".json";
inline constexpr std::size_t kMaxPlainName = 128;

// Letters, digits, '_', '-' and '.', not beginning with '.', 1 to 128 of them.
bool plainName(std::string_view name);

enum class FileRead { ok, missing, failed };
// Reads a whole file of at most `limit` bytes (a larger one fails).
FileRead readFile(const std::filesystem::path &path, std::size_t limit, std::vector<std::uint8_t> &bytes);

// Writes through a temporary file and a rename, so that a reader never sees
// half a file; creates the folders on the way.
bool writeFile(const std::filesystem::path &path, std::string_view text);

}  // namespace zeltarget

#endif
