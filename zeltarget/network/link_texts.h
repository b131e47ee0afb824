// The detail texts the link layer sends with its refusals, and the lines it
// writes to the target's log (stderr).
#ifndef ZEL_TARGET_LINK_LINK_TEXTS_H
#define ZEL_TARGET_LINK_LINK_TEXTS_H

namespace zeltarget::texts {

inline constexpr char kBadHello[] = "the hello does not parse";
inline constexpr char kBadProof[] = "the hello's proof does not parse";
inline constexpr char kVersionMismatch[] = "the target speaks another protocol version";
inline constexpr char kAccessRefused[] = "the shared secret does not match";
inline constexpr char kReplyTooLarge[] = "the reply exceeds the frame bound";
inline constexpr char kSerialPeer[] = "the serial line";
// Diagnostics, said through the target's writer of lines (which adds "zeltarget: ").
inline constexpr char kSerialError[] = "serial line: ";
inline constexpr char kAcceptError[] = "accepting a connection: ";
// A TCP address the target cannot listen on: "cannot listen on tcp ADDRESS:PORT: why".
inline constexpr char kListenError[] = "cannot listen on tcp ";
// Added when another program holds the port.
inline constexpr char kPortInUse[] = " (another program, perhaps another zeltarget, listens there): give another "
                                     "--port, or --port 0 for a free one";

}  // namespace zeltarget::texts

#endif
