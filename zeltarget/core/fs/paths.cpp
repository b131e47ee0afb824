/*
 * Resolves a path with a stack of components: a relative path starts from those of the current
 * directory, an absolute one from none, and each given part then pushes, pops or is skipped.
 * splitLeaf relies on the form this leaves, with no '/' at either end, and cuts at the last one.
 */
#include "zeltarget/core/fs/paths.h"

#include <vector>

namespace zeltarget::fs {
namespace {

bool separator(char c) { return c == '/' || c == '\\'; }
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Adds only non-empty pieces, so "a//b/" gives "a" and "b". The pieces are views into `text`,
// which must outlive `parts`.
void push(std::vector<std::string_view> &parts, std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = at;
        while (end < text.size() && !separator(text[end])) ++end;
        if (end > at) parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace

FsError normalize(std::string_view cwd, std::string_view given, std::string &out) {
    if (given.size() > kMaxPathText) return FsError::pathTooLong;
    for (char c : given)
        if (control(c)) return FsError::badName;
    std::vector<std::string_view> parts;
    if (given.empty() || !separator(given[0])) push(parts, cwd);
    std::vector<std::string_view> asked;
    push(asked, given);
    for (std::string_view part : asked) {
        if (part == ".") continue;
        if (part == "..") {
            // With cwd "a/b", "../c" gives "a/c", while the third ".." of "../../.." finds the
            // stack empty.
            if (parts.empty()) return FsError::outside;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // The parts still view `cwd` and `given`, so `out` must not be the string behind either.
    out.clear();
    for (std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return FsError::none;
}

bool splitLeaf(const std::string &path, std::string &parent, std::string &leaf) {
    if (path.empty()) return false;
    const std::size_t slash = path.rfind('/');
    parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

}  // namespace zeltarget::fs
