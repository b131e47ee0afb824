// Fixed texts of the application commands; included by module/dispatch/messages.h.
#pragma once

namespace zelgate::msg {

// Application lifecycle.
inline constexpr char kStartRequest[] = "start";
inline constexpr char kSecondArgumentOnlyStart[] = "The second argument can only be 'start'\n";

// The fixed messages sent to the target, byte for byte (leading zeros count).
inline constexpr char kMessageSessionTime[] = "075;";
inline constexpr char kMessageSimulationMode[] = "1010;";
inline constexpr char kMessageStopTime[] = "018;";
inline constexpr char kMessageChecksum[] = "100;";
inline constexpr char kMessageLogStatus[] = "1060;";

// Raw messages and string packets.
inline constexpr char kNegativeReplyLength[] = "The expected reply length must not be negative\n";
inline constexpr char kPacketTooShort[] =
    "sendstring: the packet must hold at least 8 bytes (bytes 4 to 7 are its length field)\n";
inline constexpr char kPacketLengthTooLarge[] =
    "sendstring: the length field of the packet (bytes 4 to 7) claims more bytes than the packet holds\n";
inline constexpr char kReplyOutsideArea[] =
    "sendstring: the reply that the target API reports does not fit the reply area "
    "(expected length + 5 bytes, at least the longest reply)\n";

}  // namespace zelgate::msg
