// Texts from outside (a target, the system, a file name made on another
// computer) shown to a user: control characters become '?', so that a detail
// or a name a script prints can never steer the user's terminal.
#ifndef ZEL_PROTO_PRINTABLE_H
#define ZEL_PROTO_PRINTABLE_H

#include <string>
#include <string_view>

namespace zelwire {

inline constexpr char kControlStandIn = '?';

// The text with every control character replaced: the bytes 0x00 to 0x1F and
// 0x7F, the bytes 0x80 to 0x9F (the 8-bit controls), and the characters
// U+0080 to U+009F in UTF-8. Bytes 0x80 to 0x9F that continue a well-formed
// UTF-8 character of U+00A0 or above are that character's and stay.
std::string printable(std::string_view text);

}  // namespace zelwire

#endif
