#include "zeltarget/network/hub.h"

#include <unistd.h>

#include <exception>

#include "zeltarget/network/link_texts.h"

namespace zeltarget {
namespace {

using zelwire::Msg;
using zelwire::Status;

void fail(zelwire::Writer &reply, Status status, std::string_view detail) {
    reply.i32(static_cast<std::int32_t>(status)).text(detail);
}

}  // namespace

// The first half of the handshake: the version, and a fresh challenge that
// the host's proof must answer. Nothing is taken over yet.
After Hub::handle(Link &link, zelwire::msg::hello, std::span<const std::uint8_t> payload, zelwire::Writer &reply) {
    link.challenge.reset();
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
    link.challenge = zelwire::freshChallenge();
    reply.i32(0);
    encode(reply, zelwire::msg::hello::Reply{zelwire::kProtocolVersion, *link.challenge});
    return After::reply;
}

// The second half: the host's proof of the secret for this link's
// challenge, which is used up whatever the proof. A target without a secret
// takes any proof.
After Hub::handle(Link &link, zelwire::msg::proof, std::span<const std::uint8_t> payload, zelwire::Writer &reply) {
    if (!link.challenge) return After::drop;
    const zelwire::Challenge challenge = *link.challenge;
    link.challenge.reset();
    zelwire::Reader in(payload);
    zelwire::msg::proof::Request proof;
    if (!decode(in, proof)) {
        fail(reply, Status::badRequest, texts::kBadProof);
        return After::replyThenDrop;
    }
    if (!secret_.empty() && !zelwire::proofMatches(secret_, zelwire::kProtocolVersion, challenge, proof.proof)) {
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
    encode(reply, zelwire::msg::proof::Reply{service_.identification()});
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
                 zelwire::Writer &reply, ServeContext *context) {
    reply.clear();
    // The link's own kinds: the handshake's hello and proof, which are all a
    // link takes before its handshake, and the reboot.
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
    if (context != nullptr) context->later = false;
    try {
        status = service_.serve(static_cast<Msg>(header.type), in, reply, detail_, context);
    } catch (const std::exception &e) {
        // The one boundary of the service's faults: the request fails, the
        // target and its link go on.
        status = Status::badValue;
        detail_ = e.what();
    }
    if (status == Status::ok && context != nullptr && context->later) {
        reply.clear();
        return After::later;
    }
    served_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t region = context != nullptr ? context->region.length : 0;
    if (status == Status::ok && reply.size() + region > zelwire::kMaxPayload) {
        status = Status::badValue;
        detail_ = texts::kReplyTooLarge;
    }
    if (status != Status::ok) {
        reply.clear();
        fail(reply, status, detail_);
        if (context != nullptr && context->region.fd >= 0) ::close(context->region.fd);
        if (context != nullptr) context->region = {};
    }
    return After::reply;
}

}  // namespace zeltarget
