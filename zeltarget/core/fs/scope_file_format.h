// The file a file scope writes (docs/file-scope-format.md): a header with
// the scope's signals and sample interval, then rows of doubles, all
// little-endian. In append mode the rows form a ring bounded by the scope's
// write size, and the header says where its oldest row is.
#ifndef ZEL_TARGET_CORE_FS_SCOPE_FILE_FORMAT_H
#define ZEL_TARGET_CORE_FS_SCOPE_FILE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeltarget::fs {

inline constexpr std::uint8_t kScopeFileMagic[4] = {'Z', 'S', 'C', 'F'};
inline constexpr std::uint16_t kScopeFileVersion = 1;
// The fixed part of the header, before the signal indices and names.
inline constexpr std::size_t kScopeFileFixed = 48;
// Offsets of the header fields that change as rows are added.
inline constexpr std::size_t kRowsAt = 24, kFirstAt = 32;

struct ScopeFileHeader {
    std::int32_t scope = 0;
    double interval = 0.0;
    std::uint64_t rows = 0;      // rows held
    std::uint64_t first = 0;     // the oldest row's place in the ring
    std::uint64_t capacity = 0;  // rows the file holds at most
    std::vector<std::int32_t> signals;
    std::vector<std::string> names;  // one per signal, at most 65535 bytes each

    // Bytes from the start of the file to the first row: a multiple of 8.
    std::size_t size() const;
    std::size_t rowBytes() const { return 8 * (1 + signals.size()); }
};

std::vector<std::uint8_t> encodeHeader(const ScopeFileHeader &header);
// False for bytes that do not begin with a whole header of this version.
bool decodeHeader(std::span<const std::uint8_t> bytes, ScopeFileHeader &header);

}  // namespace zeltarget::fs

#endif
