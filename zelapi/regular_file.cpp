/*
 * Reads a file whole into a string, leaving the string empty on each result but ok.
 */
#include "zelapi/regular_file.h"

#include <algorithm>

#include "zelapi/host_file.h"

namespace zelapi {

FileRead readRegularFile(const std::string &path, std::size_t maxBytes, std::string &content) {
    content.clear();
    HostFile file(path);
    if (file.opened() != FileRead::ok) return file.opened();
    std::uint64_t size = 0;
    if (const FileRead kind = file.inspect(size); kind != FileRead::ok) return kind;
    if (size > maxBytes) return FileRead::tooLarge;

    // The file may grow while it is read: never read more than the bound.
    const std::size_t limit = maxBytes + 1;
    // One byte more than the reported size lets an unchanged file end without a regrowth: at size
    // 10 the room is 11, and once 10 are read the next read gives 0.
    content.resize(std::min(static_cast<std::size_t>(size) + 1, limit));
    std::size_t have = 0;
    FileRead result = FileRead::ok;
    for (;;) {
        if (have == content.size()) {
            if (content.size() == limit) break;
            content.resize(std::min(content.size() * 2, limit));
        }
        const std::ptrdiff_t n = file.read(content.data() + have, content.size() - have);
        if (n < 0) {
            result = FileRead::unreadable;
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    // The buffer stops at maxBytes + 1, so with a bound of 100 a 101st byte marks a file that grew
    // too large.
    if (result == FileRead::ok && have > maxBytes) result = FileRead::tooLarge;
    content.resize(result == FileRead::ok ? have : 0);
    return result;
}

}  // namespace zelapi
