// The shared secret as a file holds it, read the same way by the target and by
// the target API library, so that one file gives both sides the same secret.
#ifndef ZEL_PROTO_SECRET_FILE_H
#define ZEL_PROTO_SECRET_FILE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "proto/wire.h"

namespace zelwire {

// A secret file is never larger than this: the longest secret a host can
// send and room for what an editor leaves after it.
inline constexpr std::size_t kSecretFileLimit = kMaxText + 4096;

// The secret is the file's first line, without its line end ("\n" or "\r\n");
// what follows it is not read. A first line that is empty or longer than a
// host can send, or a file of more than kSecretFileLimit bytes, is refused:
// nullopt, with the reason ("the secret ...", the path to follow) in
// `problem`. The secret's own bytes are never part of the reason.
std::optional<std::string> secretFromFile(std::string_view content, std::string &problem);

}  // namespace zelwire

#endif
