// The detail texts the link layer sends with its refusals, and the lines it
// writes to the target's log (stderr).
#ifndef ZEL_TARGET_LINK_LINK_TEXTS_H
#define ZEL_TARGET_LINK_LINK_TEXTS_H

namespace zeltarget::texts {

inline constexpr char kBadHello[] = "the hello does not parse";
inline constexpr char kVersionMismatch[] = "the target speaks another protocol version";
inline constexpr char kAccessRefused[] = "the shared secret does not match";
inline constexpr char kReplyTooLarge[] = "the reply exceeds the frame bound";
inline constexpr char kSerialError[] = "zeltarget: serial line: ";
inline constexpr char kAcceptError[] = "zeltarget: accepting a connection: ";

}  // namespace zeltarget::texts

#endif
