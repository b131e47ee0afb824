// Paths of the target's file system in their normal form: the components
// below the file system's root, without empty ones, "." or "..", joined by
// '/'; "" is the root itself. Only normal paths reach the kernel, which
// confines them to the root (confined_root.h): this form decides what a
// path names, the kernel that it stays inside.
#ifndef ZEL_TARGET_CORE_FS_PATHS_H
#define ZEL_TARGET_CORE_FS_PATHS_H

#include <string>
#include <string_view>

#include "proto/fs_errors.h"

namespace zeltarget::fs {

using zelwire::FsError;

// The longest path text a host may give.
inline constexpr std::size_t kMaxPathText = 1024;

// `given` taken against the current directory `cwd` (a normal path): a
// leading '/' starts at the root, '/' and '\' both separate components, ".."
// climbs one component and may not climb above the root (FsError::outside).
// Components with control bytes are refused (badName), a text beyond
// kMaxPathText too (pathTooLong). Gives 0 and the normal path in `out`.
FsError normalize(std::string_view cwd, std::string_view given, std::string &out);

// The normal path `path` as its parent ("" for the root) and last
// component; false for the root itself, which has neither.
bool splitLeaf(const std::string &path, std::string &parent, std::string &leaf);

// The path as the host sees it: '/' followed by the normal path.
inline std::string shown(const std::string &path) { return "/" + path; }

}  // namespace zeltarget::fs

#endif
