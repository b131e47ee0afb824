#include "zelapi/exchange.h"

#include <cstdio>
#include <cstring>

namespace zelapi {
namespace {

using zelwire::Msg;

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Ends the link on a link code and sets it as the last error.
void linkLost(Target &target, const Fault &fault) {
    target.transport.close();
    fail(fault.code, fault.detail);
}

// One frame out (in one write) and its reply's payload in, by the deadline,
// into the first `length` bytes of `area` (which only grows). The reply must
// carry the request's id and type; nothing is allocated for a payload before
// its header has passed the bound.
Fault transact(Target &target, Msg type, const std::vector<std::uint8_t> &payload,
               Clock::time_point deadline, std::vector<std::uint8_t> &area, std::size_t &length) {
    Transport &link = target.transport;
    if (++target.lastId == 0) target.lastId = 1;
    const std::uint32_t id = target.lastId;
    const auto request = static_cast<std::uint16_t>(type);
    std::uint8_t out[zelwire::kHeaderSize];
    zelwire::encodeHeader({request, id, static_cast<std::uint32_t>(payload.size())}, out);
    std::uint32_t outChecksum = 0;
    if (link.serial()) outChecksum = zelwire::crc32(payload, zelwire::crc32(out));
    const Transport::Parts frame{asio::buffer(out), asio::buffer(payload),
                                 asio::buffer(&outChecksum, link.serial() ? sizeof outChecksum : 0)};
    if (Fault f = link.write(frame, deadline)) return f;

    std::uint8_t head[zelwire::kHeaderSize];
    if (Fault f = link.read(head, deadline)) return f;
    zelwire::Header header;
    switch (zelwire::decodeHeader(head, header)) {
        case zelwire::HeaderCheck::badMagic:
            return {Code::protocolError, "a reply without the frame magic"};
        case zelwire::HeaderCheck::tooLarge:
            return {Code::protocolError, "a reply of " + std::to_string(header.length) + " bytes"};
        case zelwire::HeaderCheck::ok:
            break;
    }
    if (header.type != (request | zelwire::kReplyBit) || header.id != id)
        return {Code::protocolError, "reply " + hex(header.type) + " #" + std::to_string(header.id) +
                                         " to request " + hex(request) + " #" + std::to_string(id)};
    if (area.size() < header.length) area.resize(header.length);
    length = header.length;
    const std::span<std::uint8_t> reply(area.data(), length);
    if (Fault f = link.read(reply, deadline)) return f;
    if (link.serial()) {
        std::uint8_t sent[zelwire::kChecksumSize];
        if (Fault f = link.read(sent, deadline)) return f;
        std::uint32_t checksum = 0;
        std::memcpy(&checksum, sent, sizeof checksum);
        const std::uint32_t crc = zelwire::crc32(reply, zelwire::crc32({head, sizeof head}));
        if (checksum != crc) return {Code::serialLineError, "a reply with a wrong checksum"};
    }
    return {};
}

// The reply's status: 0 with the reader at the fields, or the target's error
// code and detail. A reply too short for its status, or with bytes after an
// error's detail, is a protocol error.
Fault replyStatus(zelwire::Reader &in) {
    const std::int32_t status = in.i32();
    if (!in.ok()) return {Code::protocolError, "a reply without status"};
    if (status == 0) return {};
    std::string detail = in.text();
    if (!in.atEnd()) return {Code::protocolError, "a malformed error reply"};
    // Link codes are the library's own: a target never sends them.
    if (isLinkLoss(status)) return {Code::protocolError, "a reply with status " + std::to_string(status)};
    return {status, std::move(detail)};
}

}  // namespace

void closeLink(Target &target) { target.transport.close(); }

bool openLink(Target &target) {
    if (target.transport.isOpen()) return true;
    std::string problem;
    const std::optional<std::string> secret = sharedSecret(problem);
    if (!secret) {
        fail(Code::accessRefused, problem);
        return false;
    }
    const Clock::time_point deadline = Clock::now() + connectTimeout();
    if (Fault f = target.transport.open(target.endpoint, deadline)) {
        fail(f.code, f.detail);
        return false;
    }
    zelwire::Writer hello;
    hello.u32(zelwire::kProtocolVersion).text(*secret);
    std::vector<std::uint8_t> area;
    std::size_t length = 0;
    if (Fault f = transact(target, Msg::hello, hello.data(), deadline, area, length)) {
        linkLost(target, f);
        return false;
    }
    zelwire::Reader in({area.data(), length});
    if (Fault f = replyStatus(in)) {
        // The target drops a link whose hello it refuses.
        target.transport.close();
        fail(f.code, f.detail);
        return false;
    }
    const std::uint32_t version = in.u32();
    in.text();
    if (!in.atEnd()) {
        linkLost(target, {Code::protocolError, "a malformed hello reply"});
        return false;
    }
    if (version != zelwire::kProtocolVersion) {
        target.transport.close();
        fail(Code::versionMismatch, "the target speaks version " + std::to_string(version));
        return false;
    }
    return true;
}

bool Exchange::run(Clock::duration timeout) {
    if (!openLink(target_)) return false;
    std::size_t length = 0;
    if (Fault f = transact(target_, type_, request_.data(), Clock::now() + timeout, reply_, length)) {
        linkLost(target_, f);
        return false;
    }
    reader_.emplace(std::span<const std::uint8_t>(reply_.data(), length));
    if (Fault f = replyStatus(*reader_)) {
        if (isLinkLoss(f.code)) linkLost(target_, f);
        else fail(f.code, f.detail);
        return false;
    }
    return true;
}

bool Exchange::finish() {
    if (reader_ && reader_->atEnd()) return true;
    return refuse("a malformed reply to request " + hex(static_cast<unsigned>(type_)));
}

bool plainRequest(Target &target, Msg type) {
    Exchange exchange(target, type);
    return exchange.run() && exchange.finish();
}

bool refuseReply(Target &target, std::string_view detail) {
    linkLost(target, {Code::protocolError, std::string(detail)});
    return false;
}

}  // namespace zelapi
