// The byte stream of our target API library's links, played by a fuzz input
// instead of a socket: fuzz/scripted_transport.cpp takes the place of
// zelapi/transport.cpp in the library's fuzz build. Each request the library
// writes is answered from the input: a reply right for it, with any fields
// after its status, or an error status and its detail, or one that is wrong
// (magic, id, type, length, checksum, cut short, nothing at all; on a serial
// line a resend notice, or noise before it), or the
// write or the connect fails. Bytes the library leaves unread stay on the
// link for its next read, as on a socket.
#ifndef ZEL_FUZZ_SCRIPTED_TRANSPORT_H
#define ZEL_FUZZ_SCRIPTED_TRANSPORT_H

#include "fuzz_input.h"

namespace replyscript {

// The input the replies of the next calls come from; nullptr: none (every
// connect fails).
void use(FuzzInput *input);

// Aborts when a link that was sent a reply no host may accept (bad magic,
// id, type, oversized length, checksum) was not closed before it was used
// again, or is still open now.
void checkClosedAfterBadReplies();

}  // namespace replyscript

#endif
