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

After Hub::handle(Link &link, zelwire::msg::hello, std::span<const std::uint8_t> payload, zelwire::Writer &reply) {
    // The version comes first: a host of another version may lay out the
    // rest of its hello differently.
    zelwire::Reader first(payload);
    const std::uint32_t version = first.u32();
    if (!first.ok()) {
        fail(reply, Status::badRequest, texts::kBadHello);
        return After::replyThenDrop;
    }
    if (version != zelwire::kProtocolVersion) {
        fail(reply, Status::versionMismatch, texts::kVersionMismatch);
        return After::replyThenDrop;
    }
    zelwire::Reader in(payload);
    zelwire::msg::hello::Request hello;
    if (!decode(in, hello)) {
        fail(reply, Status::badRequest, texts::kBadHello);
        return After::replyThenDrop;
    }
    if (!secret_.empty() && !sameSecret(hello.secret, secret_)) {
        fail(reply, Status::accessRefused, texts::kAccessRefused);
        return After::replyThenDrop;
    }
    // A host that passed the handshake takes the target over from the one
    // that held it, which is told by whom.
    if (holder_ != nullptr && holder_ != &link) {
        zelwire::Writer notice;
        encode(notice, zelwire::msg::takenOver::Fields{link.peer()});
        holder_->notify(Msg::takenOver, notice.data());
        holder_->drop();
    }
    holder_ = &link;
    reply.i32(0);
    encode(reply, zelwire::msg::hello::Reply{zelwire::kProtocolVersion, service_.identification()});
    return After::reply;
}

// The reply is written before the target reboots.
After Hub::handle(Link &link, zelwire::msg::reboot, std::span<const std::uint8_t> payload, zelwire::Writer &reply) {
    if (holder_ != &link) return After::drop;
    zelwire::Reader in(payload);
    if (zelwire::msg::reboot::Request request; !decode(in, request)) {
        fail(reply, Status::badRequest, {});
        return After::reply;
    }
    reply.i32(0);
    return After::replyThenReboot;
}

After Hub::serve(Link &link, const zelwire::Header &header, std::span<const std::uint8_t> payload,
                 zelwire::Writer &reply) {
    reply.clear();
    // The link's own kinds: the hello, which is all a link takes before its
    // handshake, and the reboot.
    After after = After::drop;
    if (zelwire::visitLinkKind(header.type, [&]<class K>() { after = handle(link, K{}, payload, reply); }))
        return after;
    // Nothing else is served before the handshake, and a host never sends a reply.
    if (holder_ != &link || (header.type & zelwire::kReplyBit) != 0) return After::drop;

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
