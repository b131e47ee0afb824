#include "zeltarget/network/hub.h"

#include <exception>

#include "zeltarget/network/link_texts.h"

namespace zeltarget {
namespace {

using zelwire::Msg;
using zelwire::Status;

// Compares all of a secret whatever the first difference, so that the time
// of a refusal tells nothing about how much of a guess was right.
bool sameSecret(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

void fail(zelwire::Writer &reply, Status status, std::string_view detail) {
    reply.i32(static_cast<std::int32_t>(status)).text(detail);
}

}  // namespace

After Hub::hello(Link &link, std::span<const std::uint8_t> payload, zelwire::Writer &reply) {
    zelwire::Reader in(payload);
    const std::uint32_t version = in.u32();
    if (!in.ok()) {
        fail(reply, Status::badRequest, texts::kBadHello);
        return After::replyThenDrop;
    }
    // The version comes first: a host of another version may lay out the
    // rest of its hello differently.
    if (version != zelwire::kProtocolVersion) {
        fail(reply, Status::versionMismatch, texts::kVersionMismatch);
        return After::replyThenDrop;
    }
    const std::string secret = in.text();
    if (!in.atEnd()) {
        fail(reply, Status::badRequest, texts::kBadHello);
        return After::replyThenDrop;
    }
    if (!secret_.empty() && !sameSecret(secret, secret_)) {
        fail(reply, Status::accessRefused, texts::kAccessRefused);
        return After::replyThenDrop;
    }
    // A host that passed the handshake takes the target over from the one
    // that held it.
    if (holder_ != nullptr && holder_ != &link) holder_->drop();
    holder_ = &link;
    reply.i32(0).u32(zelwire::kProtocolVersion).text(service_.identification());
    return After::reply;
}

After Hub::serve(Link &link, const zelwire::Header &header, std::span<const std::uint8_t> payload,
                 zelwire::Writer &reply) {
    reply.clear();
    if (header.type == static_cast<std::uint16_t>(Msg::hello)) return hello(link, payload, reply);
    // Before the handshake nothing else is served, and a host never sends a reply.
    if (holder_ != &link || (header.type & zelwire::kReplyBit) != 0) return After::drop;

    if (header.type == static_cast<std::uint16_t>(Msg::reboot)) {
        if (!payload.empty()) {
            fail(reply, Status::badRequest, {});
            return After::reply;
        }
        reply.i32(0);
        return After::replyThenReboot;
    }

    // A payload that does not parse is answered with its status: its frame
    // was whole, so the link is still in step. The fields go straight after
    // the status of success; a failure answers its status and detail alone.
    detail_.clear();
    zelwire::Reader in(payload);
    reply.i32(0);
    Status status;
    try {
        status = service_.serve(static_cast<Msg>(header.type), in, reply, detail_);
    } catch (const std::exception &e) {
        // The one boundary of the service's faults: the request fails, the
        // target and its link go on.
        status = Status::badValue;
        detail_ = e.what();
    }
    if (status == Status::ok && reply.data().size() > zelwire::kMaxPayload) {
        status = Status::badValue;
        detail_ = texts::kReplyTooLarge;
    }
    if (status != Status::ok) {
        reply.clear();
        fail(reply, status, detail_);
    }
    return After::reply;
}

}  // namespace zeltarget
