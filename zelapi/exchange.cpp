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

// The target told this host that another took it over, and by whom; it
// closes the link after the notice.
Fault takenOver(Transport &link, const zelwire::Header &header, Clock::time_point deadline,
                std::vector<std::uint8_t> &area) {
    if (area.size() < header.length) area.resize(header.length);
    const std::span<std::uint8_t> payload(area.data(), header.length);
    if (Fault f = link.read(payload, deadline)) return f;
    zelwire::Reader in(payload);
    zelwire::msg::takenOver::Fields notice;
    if (!decode(in, notice)) return {Code::protocolError, "a malformed takeover notice"};
    return {Code::takenOver, std::string(notice.by)};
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
    const zelwire::Frame frame = zelwire::makeFrame(request, id, payload, link.serial());
    const auto parts = frame.parts();
    const Transport::Parts out{asio::buffer(parts[0].data(), parts[0].size()), asio::buffer(parts[1].data(), parts[1].size()),
                               asio::buffer(parts[2].data(), parts[2].size())};
    if (Fault f = link.write(out, deadline)) return f;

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
    if (header.id == 0 && header.type == (std::uint16_t(Msg::takenOver) | zelwire::kReplyBit))
        return takenOver(link, header, deadline, area);
    if (header.type != (request | zelwire::kReplyBit) || header.id != id)
        return {Code::protocolError, "reply " + hex(header.type) + " #" + std::to_string(header.id) +
                                         " to request " + hex(request) + " #" + std::to_string(id)};
    if (area.size() < header.length) area.resize(header.length);
    length = header.length;
    const std::span<std::uint8_t> reply(area.data(), length);
    if (Fault f = link.read(reply, deadline)) return f;
    if (link.serial()) {
        std::uint8_t trailer[zelwire::kChecksumSize];
        if (Fault f = link.read(trailer, deadline)) return f;
        if (!zelwire::trailerMatches(head, reply, trailer)) return {Code::serialLineError, "a reply with a wrong checksum"};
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
    encode(hello, zelwire::msg::hello::Request{zelwire::kProtocolVersion, *secret});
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
    zelwire::msg::hello::Reply reply;
    if (!decode(in, reply)) {
        linkLost(target, {Code::protocolError, "a malformed hello reply"});
        return false;
    }
    if (reply.version != zelwire::kProtocolVersion) {
        target.transport.close();
        fail(Code::versionMismatch, "the target speaks version " + std::to_string(reply.version));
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

bool Exchange::refuseMalformed() {
    return refuse("a malformed reply to request " + hex(static_cast<unsigned>(type_)));
}

bool refuseReply(Target &target, std::string_view detail) {
    linkLost(target, {Code::protocolError, std::string(detail)});
    return false;
}

}  // namespace zelapi
