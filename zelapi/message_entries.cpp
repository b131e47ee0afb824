// The raw channels: text messages and string packets.
#include <algorithm>
#include <cstring>

#include "api/zelapi_buffers.h"
#include "zelapi/bounded_text.h"
#include "zelapi/entries.h"
#include "zelapi/exchange.h"

namespace zelapi::entries {
namespace {

namespace msg = zelwire::msg;

constexpr int kPacketPrefix = static_cast<int>(zelwire::kPacketHeader);
// The sendString payload beside the packet: its count.
constexpr std::size_t kLargestPacket = zelwire::kMaxPayload - sizeof(std::uint32_t);

}  // namespace

// The reply, cut to the smallest reply area a caller gives.
void ZelSendMessage(int port, const char *message, char *reply) {
    if (message == nullptr || reply == nullptr || std::string_view(message).size() > zelwire::kMaxText) {
        fail(Code::badArgument, "no message or no room for its reply");
        return;
    }
    reply[0] = '\0';
    onTarget(port, [&](Target &target) {
        Call<msg::sendMessage> call(target);
        if (call.run({message})) copyText(call.reply().reply, reply, zelbuf::kMessageReply);
    });
}

// The reply packet, cut to the smallest reply area a caller gives; the result
// is its length less the 8 prefix bytes, so the caller's R + 8 bytes are the
// bytes written.
int ZelSendString(int port, const char *packet, int length, char *reply) {
    if (length < 0 || static_cast<std::size_t>(length) > kLargestPacket || reply == nullptr ||
        (length > 0 && packet == nullptr)) {
        fail(Code::badArgument, "packet length " + std::to_string(length));
        return -kPacketPrefix;
    }
    return onTarget(port, -kPacketPrefix, [&](Target &target) {
        Call<msg::sendString> call(target);
        if (!call.run({{reinterpret_cast<const std::uint8_t *>(packet), static_cast<std::size_t>(length)}}))
            return -kPacketPrefix;
        const std::span<const std::uint8_t> answer = call.reply().packet;
        const std::size_t n = std::min(answer.size(), static_cast<std::size_t>(zelbuf::kMessageReply));
        if (n > 0) std::memcpy(reply, answer.data(), n);
        return static_cast<int>(n) - kPacketPrefix;
    });
}

}  // namespace zelapi::entries
