// The sizes of the buffers that the gateway hands the target API library.
// Both sides include this header: the gateway sizes its buffers from it and the
// library never writes more than these into them. Sizes count the final NUL.
#ifndef ZEL_API_ZELAPI_BUFFERS_H
#define ZEL_API_ZELAPI_BUFFERS_H

namespace zelbuf {

// ZelErrorMsg: the text of an error code with its detail. Room for the
// longest of the details the library makes of bounded parts (a numeric
// address or serial device, a port or baud rate, the system's reason); a
// longer one (a path, a text from outside) is cut in its middle to fit.
inline constexpr int kErrorText = 256;
// ZelFSGetError: the text of a target file-system error.
inline constexpr int kFileErrorText = 1000;
// The gateway's reply buffer: replies to the fixed text messages, the
// application name (ZelGetAppName) and the parameter identifier text.
inline constexpr int kReply = 96;
// The settgscopeupdate message is formatted into the first part of the reply
// buffer; its reply goes into the rest.
inline constexpr int kUpdateMessagePart = 40;
inline constexpr int kUpdateReply = kReply - kUpdateMessagePart;
// The longest reply, with its NUL, that any text message or string packet
// receives: the smallest reply area of a fixed message. sendmsg and sendstring
// give an area of at least this size whatever reply length the caller expects.
inline constexpr int kMessageReply = kUpdateReply;
// sendmsg and sendstring: the caller's expected reply length n gets n + 5.
inline constexpr int kMessageReplySpare = 5;
// Parameter paths and names, signal names.
inline constexpr int kName = 2048;
// The bulk parameter update's working buffer and the file buffer information.
inline constexpr int kBulk = 8192;
// fsgetpwd's buffer.
inline constexpr int kWorkingDirectory = 100;
// fsscgetfilename's buffer: the file name of a file scope.
inline constexpr int kScopeFileName = 260;

}  // namespace zelbuf

#endif
