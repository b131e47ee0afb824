#include "zelapi/exchange.h"

#include "proto/hello_proof.h"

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
Fault takenOver(std::span<const std::uint8_t> payload) {
    zelwire::Reader in(payload);
    zelwire::msg::takenOver::Fields notice;
    if (!decode(in, notice)) return {Code::protocolError, "a malformed takeover notice"};
    return {Code::takenOver, std::string(notice.by)};
}

bool isNotice(const zelwire::Header &header, Msg kind) {
    return header.id == 0 && header.type == (static_cast<std::uint16_t>(kind) | zelwire::kReplyBit);
}

// Why a frame from the target is bad, as a link fault.
Fault badFrame(const zelwire::FrameAssembler &in) {
    switch (in.fault()) {
        case zelwire::FrameAssembler::Fault::badMagic: return {Code::protocolError, "a reply without the frame magic"};
        case zelwire::FrameAssembler::Fault::badHeaderCheck:
        case zelwire::FrameAssembler::Fault::badChecksum: return {Code::serialLineError, "a reply with a wrong checksum"};
        default: return {Code::protocolError, "a reply of " + std::to_string(in.header().length) + " bytes"};
    }
}

// The reply of request `request` #id must carry its id and type (or be the
// takeover notice), checked as soon as its header is in.
Fault foreignReply(const zelwire::Header &header, std::uint16_t request, std::uint32_t id) {
    if (isNotice(header, Msg::takenOver) || (header.type == (request | zelwire::kReplyBit) && header.id == id)) return {};
    return {Code::protocolError, "reply " + hex(header.type) + " #" + std::to_string(header.id) + " to request " +
                                     hex(request) + " #" + std::to_string(id)};
}

// A serial request is sent again once the line has been quiet this long
// since the request went out or the last byte came in, twice as long after
// each time it was (a target busy with a long request answers the copies
// with the reply it kept, once it is done).
constexpr auto kResendQuiet = std::chrono::milliseconds(100);
constexpr auto kLongestQuiet = std::chrono::seconds(2);
// Bits on a serial line per byte: start, eight data bits, stop.
constexpr double kSerialBitsPerByte = 10.0;

Clock::duration firstQuiet(const Endpoint &endpoint, std::size_t frameBytes) {
    const double lineSeconds = static_cast<double>(frameBytes) * kSerialBitsPerByte / endpoint.baudRate;
    return kResendQuiet + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * lineSeconds));
}

// A TCP request: the frame out (in one write) and its reply in, by the
// deadline. Anything but the reply is a protocol error: the stream carries
// no noise.
Fault transactOnce(Transport &link, const Transport::Parts &out, std::uint16_t request, std::uint32_t id,
                   Clock::time_point deadline, zelwire::FrameAssembler &in) {
    if (Fault f = link.write(out, deadline)) return f;
    in.mode(false, false);
    in.reset();
    bool checked = false;
    for (;;) {
        const std::span<std::uint8_t> space = in.space();
        std::size_t got = 0;
        if (Fault f = link.readSome(space, deadline, got)) return f;
        const zelwire::FrameAssembler::State state = in.commit(got);
        if (state == zelwire::FrameAssembler::State::bad) return badFrame(in);
        if (in.headerIn() && !checked) {
            checked = true;
            if (Fault f = foreignReply(in.header(), request, id)) return f;
        }
        if (state == zelwire::FrameAssembler::State::complete) break;
    }
    // One request is outstanding at a time: nothing may follow its reply.
    if (in.beyond() > 0) return {Code::protocolError, "bytes after the reply to request " + hex(request)};
    return {};
}

// A serial request: sent again, with its id, whenever its reply comes
// damaged, the target says it had the request damaged (a `resend` notice
// of its id), or the line stays quiet; until the deadline. Frames of
// another id are copies of earlier replies, and noise between frames is
// skipped. Only a line that stays bad to the deadline is a link fault (22;
// 20 when nothing came back at all).
Fault transactSerial(Target &target, const Transport::Parts &out, std::uint16_t request, std::uint32_t id,
                     Clock::time_point deadline, zelwire::FrameAssembler &in) {
    Transport &link = target.transport;
    in.mode(true, true);
    in.reset();
    Clock::duration quiet = firstQuiet(target.endpoint, asio::buffer_size(out));
    unsigned damaged = 0, sent = 0;
    const auto lineFault = [&]() -> Fault {
        if (damaged == 0) return {Code::timedOut, target.endpoint.describe()};
        return {Code::serialLineError, "no whole reply in time: " + std::to_string(damaged) + " frames damaged, " +
                                           std::to_string(sent) + " sends"};
    };
    for (;;) {
        ++sent;
        if (Fault f = link.write(out, deadline)) return f.code == Code::timedOut ? lineFault() : f;
        Clock::time_point resendAt = Clock::now() + quiet;
        bool resend = false;
        while (!resend) {
            std::size_t got = 0;
            if (Fault f = link.readSome(in.space(), std::min(deadline, resendAt), got)) {
                if (f.code != Code::timedOut) return f;
                if (Clock::now() >= deadline) return lineFault();
                quiet = std::min<Clock::duration>(2 * quiet, kLongestQuiet);
                break;
            }
            resendAt = Clock::now() + quiet;
            for (auto state = in.commit(got); state != zelwire::FrameAssembler::State::partial;) {
                if (state == zelwire::FrameAssembler::State::bad) {
                    ++damaged;
                    // A reply whose header came whole but not its payload is ours, damaged.
                    resend = resend || (in.fault() == zelwire::FrameAssembler::Fault::badChecksum && in.header().id == id);
                    state = in.resync();
                    continue;
                }
                const zelwire::Header &header = in.header();
                if (header.type == (static_cast<std::uint16_t>(Msg::resend) | zelwire::kReplyBit)) {
                    // The target had the request damaged.
                    if (header.id == id) {
                        ++damaged;
                        resend = true;
                    }
                } else if (isNotice(header, Msg::takenOver) || header.id == id) {
                    return foreignReply(header, request, id);
                }
                state = in.next();
            }
        }
    }
}

namespace {
// The requests that change no scope's definition: the shapes the library
// keeps outlive them.
bool keepsScopeShapes(Msg type) {
    switch (type) {
        case Msg::scopeList:
        case Msg::scopeSignals:
        case Msg::scopeShape:
        case Msg::scopeStart:
        case Msg::scopeStop:
        case Msg::scopeTrigger:
        case Msg::scopeData:
        case Msg::scopeWindow:
        case Msg::scopeGetRecord:
        case Msg::getValue:
        case Msg::getParam:
        case Msg::setParam:
        case Msg::paramTable: return true;
        default: return false;
    }
}
}  // namespace

// One request out and its reply in, by the deadline, through the frame
// reader `in` (whose buffer only grows): its payload is then in.payload().
// Nothing is allocated for a payload before its header has passed the bound.
Fault transact(Target &target, Msg type, std::span<const std::uint8_t> payload, Clock::time_point deadline,
               zelwire::FrameAssembler &in) {
    Transport &link = target.transport;
    // Whatever this request does, it may move the host's view of a scope on.
    if (type != Msg::scopeWindow) target.scopeWindow.held = false;
    if (!keepsScopeShapes(type)) target.scopeShapes.clear();
    if (++target.lastId == 0) target.lastId = 1;
    const std::uint32_t id = target.lastId;
    const auto request = static_cast<std::uint16_t>(type);
    const zelwire::Frame frame = zelwire::makeFrame(request, id, payload, link.serial());
    const auto parts = frame.parts();
    const Transport::Parts out{asio::buffer(parts[0].data(), parts[0].size()), asio::buffer(parts[1].data(), parts[1].size()),
                               asio::buffer(parts[2].data(), parts[2].size())};
    const Fault f = link.serial() ? transactSerial(target, out, request, id, deadline, in)
                                  : transactOnce(link, out, request, id, deadline, in);
    if (f) return f;
    if (isNotice(in.header(), Msg::takenOver)) return takenOver(in.payload());
    return {};
}

// A TCP request sent ahead of the replies still due, with a fresh id, by
// `write` (given the frame's parts and the deadline), which sends the
// `following` bytes that end the payload after them.
template <typename Write>
Fault sendAhead(Target &target, Msg type, std::span<const std::uint8_t> payload, std::size_t following,
                Clock::time_point deadline, const Write &write, std::uint32_t &id) {
    if (type != Msg::scopeWindow) target.scopeWindow.held = false;
    if (++target.lastId == 0) target.lastId = 1;
    id = target.lastId;
    zelwire::Frame frame = zelwire::makeFrame(static_cast<std::uint16_t>(type), id, payload, false);
    if (following > 0) zelwire::encodeHeader({static_cast<std::uint16_t>(type), id,
                                              static_cast<std::uint32_t>(payload.size() + following)}, frame.head);
    const auto parts = frame.parts();
    const Transport::Parts out{asio::buffer(parts[0].data(), parts[0].size()), asio::buffer(parts[1].data(), parts[1].size()),
                               asio::buffer(parts[2].data(), parts[2].size())};
    return write(out, deadline);
}

Fault sendAhead(Target &target, Msg type, std::span<const std::uint8_t> payload, Clock::time_point deadline,
                std::uint32_t &id) {
    return sendAhead(target, type, payload, 0, deadline,
                     [&](const Transport::Parts &out, Clock::time_point until) { return target.transport.write(out, until); },
                     id);
}

// The reply to TCP request `id` of `type`, by the deadline, through `in`:
// `fresh` when `in` holds nothing of it yet, else the bytes it read past the
// reply before begin this one.
Fault readAhead(Target &target, Msg type, std::uint32_t id, Clock::time_point deadline, zelwire::FrameAssembler &in,
                bool fresh) {
    zelwire::FrameAssembler::State state = zelwire::FrameAssembler::State::partial;
    if (fresh) {
        in.mode(false, false);
        in.reset();
    } else {
        state = in.next();
    }
    bool checked = false;
    for (;;) {
        if (state == zelwire::FrameAssembler::State::bad) return badFrame(in);
        if (in.headerIn() && !checked) {
            checked = true;
            if (Fault f = foreignReply(in.header(), static_cast<std::uint16_t>(type), id)) return f;
        }
        if (state == zelwire::FrameAssembler::State::complete) break;
        std::size_t got = 0;
        if (Fault f = target.transport.readSome(in.space(), deadline, got)) return f;
        state = in.commit(got);
    }
    if (isNotice(in.header(), Msg::takenOver)) return takenOver(in.payload());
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

// One request of the handshake and its typed reply, which views what
// `replies` holds. False with the last error set and the link closed: the
// target drops a link whose hello or proof it refuses.
template <class K>
bool handshakeStep(Target &target, const typename K::Request &request, Clock::time_point deadline,
                   zelwire::FrameAssembler &replies, typename K::Reply &reply) {
    zelwire::Writer out;
    encode(out, request);
    if (Fault f = transact(target, K::kind, out.data(), deadline, replies)) {
        linkLost(target, f);
        return false;
    }
    zelwire::Reader in(replies.payload());
    if (Fault f = replyStatus(in)) {
        target.transport.close();
        fail(f.code, f.detail);
        return false;
    }
    if (!decode(in, reply)) {
        linkLost(target, {Code::protocolError, "a malformed reply to the handshake"});
        return false;
    }
    return true;
}

}  // namespace

void closeLink(Target &target) { target.transport.close(); }

bool openLink(Target &target) {
    if (target.transport.isOpen()) return true;
    // Whatever the target held before, it may hold another application now.
    target.params.reset();
    target.scopeWindow.held = false;
    target.scopeShapes.clear();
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
    // The hello gives the target's version and a challenge; the proof
    // answers it under the secret, which never goes on the line.
    zelwire::FrameAssembler replies(target.transport.serial(), false);
    zelwire::msg::hello::Reply hello;
    if (!handshakeStep<zelwire::msg::hello>(target, {zelwire::kProtocolVersion}, deadline, replies, hello)) return false;
    if (hello.version != zelwire::kProtocolVersion) {
        target.transport.close();
        fail(Code::versionMismatch, "the target speaks version " + std::to_string(hello.version));
        return false;
    }
    if (hello.challenge.size() != zelwire::kChallengeSize) {
        linkLost(target, {Code::protocolError, "a hello reply without a challenge"});
        return false;
    }
    const zelwire::Proof proof = zelwire::helloProof(*secret, zelwire::kProtocolVersion, hello.challenge);
    zelwire::msg::proof::Reply accepted;
    return handshakeStep<zelwire::msg::proof>(target, {proof}, deadline, replies, accepted);
}

bool Exchange::run(Clock::duration timeout) {
    if (!openLink(target_)) return false;
    if (Fault f = transact(target_, type_, request_.data(), Clock::now() + timeout, replies_)) {
        linkLost(target_, f);
        return false;
    }
    reader_.emplace(replies_.payload());
    if (Fault f = replyStatus(*reader_)) {
        if (isLinkLoss(f.code)) linkLost(target_, f);
        else fail(f.code, f.detail);
        return false;
    }
    return true;
}

bool ReplyInto::send(Clock::duration timeout) {
    if (!openLink(target_)) return false;
    if (target_.transport.serial()) return refuse("a reply read in parts on a serial line");
    deadline_ = Clock::now() + timeout;
    if (Fault f = sendAhead(target_, type_, request_.data(), deadline_, id_)) {
        linkLost(target_, f);
        return false;
    }
    return true;
}

bool ReplyInto::receive(std::size_t head, bool report) {
    if (!target_.transport.isOpen()) return refuse("a reply read after its link closed");
    Transport &link = target_.transport;
    const Clock::time_point deadline = deadline_;
    const std::uint32_t id = id_;
    const auto lost = [&](const Fault &f) {
        linkLost(target_, f);
        return false;
    };
    // The header, then as much of the payload as the head takes: no byte
    // past the reply is read (a request sent after it has its own reply).
    head_.resize(zelwire::kHeaderSize + head);
    std::size_t have = 0, want = zelwire::kHeaderSize;
    zelwire::Header header;
    while (have < want) {
        std::size_t n = 0;
        if (Fault f = link.readSome(std::span(head_).subspan(have, want - have), deadline, n)) return lost(f);
        have += n;
        if (have == zelwire::kHeaderSize && want == zelwire::kHeaderSize) {
            if (zelwire::decodeHeader(head_.data(), header) != zelwire::HeaderCheck::ok)
                return lost({Code::protocolError, header.length > zelwire::kMaxPayload
                                                      ? "a reply of " + std::to_string(header.length) + " bytes"
                                                      : "a reply without the frame magic"});
            if (Fault f = foreignReply(header, static_cast<std::uint16_t>(type_), id)) return lost(f);
            // A notice or a failure is read whole, as any reply.
            const bool whole = isNotice(header, Msg::takenOver) || header.length <= head;
            want += whole ? header.length : head;
            head_.resize(want);
        }
    }
    length_ = header.length;
    got_ = have - zelwire::kHeaderSize;
    const std::span<const std::uint8_t> payload(head_.data() + zelwire::kHeaderSize, got_);
    if (isNotice(header, Msg::takenOver)) return lost(takenOver(payload));
    // A failure's detail may go past the head: it is read whole.
    if (zelwire::Reader status(payload); status.i32() != 0 && got_ < length_) {
        head_.resize(zelwire::kHeaderSize + length_);
        while (got_ < length_) {
            std::size_t n = 0;
            if (Fault r = link.readSome(std::span(head_).subspan(zelwire::kHeaderSize + got_, length_ - got_), deadline, n))
                return lost(r);
            got_ += n;
        }
    }
    reader_.emplace(std::span<const std::uint8_t>(head_.data() + zelwire::kHeaderSize, got_));
    if (Fault f = replyStatus(*reader_)) {
        if (isLinkLoss(f.code)) return lost(f);
        if (report) fail(f.code, f.detail);
        return false;
    }
    return true;
}

bool ReplyInto::intoPipe(int pipe, std::size_t most, std::size_t held, std::size_t &got) {
    got = 0;
    if (reader_->left() > 0) return refuse("a reply's head not read before its rest");
    if (std::min(most, length_ - got_) == 0) return true;
    if (Fault f = target_.transport.readSomeIntoPipe(pipe, std::min(most, length_ - got_), held > 0,
                                                     Clock::now() + requestTimeout(), got)) {
        linkLost(target_, f);
        return false;
    }
    got_ += got;
    return true;
}

bool ReplyInto::drop() {
    constexpr std::size_t kDropped = 64 * 1024;
    std::vector<std::uint8_t> scratch(std::min(kDropped, length_ - got_));
    const Clock::time_point deadline = Clock::now() + requestTimeout();
    while (got_ < length_) {
        std::size_t n = 0;
        if (Fault f = target_.transport.readSome(std::span(scratch).first(std::min(scratch.size(), length_ - got_)), deadline, n)) {
            linkLost(target_, f);
            return false;
        }
        got_ += n;
    }
    return true;
}

bool ReplyInto::finish(std::span<const asio::mutable_buffer> areas) {
    if (asio::buffer_size(areas) != rest()) return refuse("a reply whose parts do not fill its areas");
    const Clock::time_point deadline = Clock::now() + requestTimeout();
    std::vector<asio::mutable_buffer> left;
    for (const asio::mutable_buffer &area : areas)
        if (area.size() > 0) left.push_back(area);
    std::size_t k = 0;  // the first area not yet full
    // n more bytes in, copied from `from` (the head's) or read in place (null).
    const auto fill = [&](std::size_t n, const std::uint8_t *from) {
        while (n > 0) {
            asio::mutable_buffer &area = left[k];
            const std::size_t step = std::min(n, area.size());
            if (from != nullptr) {
                std::memcpy(area.data(), from, step);
                from += step;
            }
            area += step;
            n -= step;
            if (area.size() == 0) ++k;
        }
    };
    const std::size_t early = reader_->left();
    fill(early, head_.data() + zelwire::kHeaderSize + (got_ - early));
    while (got_ < length_) {
        std::size_t n = 0;
        if (Fault f = target_.transport.readSomeInto(std::span(left).subspan(k), deadline, n)) {
            linkLost(target_, f);
            return false;
        }
        got_ += n;
        fill(n, nullptr);
    }
    return true;
}

Pipeline::~Pipeline() {
    // The replies still due are read and dropped, so the link stays in step.
    while (!ids_.empty()) receive(false);
    target_.replies = std::move(replies_);
}

bool Pipeline::send(const zelwire::Writer &request) {
    if (ids_.empty() && !openLink(target_)) return false;
    if (!target_.transport.isOpen()) return false;
    // A serial line has a request's sending again to itself: one at a time.
    if (target_.transport.serial()) {
        const Fault f = transact(target_, type_, request.data(), Clock::now() + requestTimeout(), replies_);
        if (f) {
            linkLost(target_, f);
            ids_.clear();
            return false;
        }
        ids_.push_back(0);
        return true;
    }
    return sendAs([&](const Transport::Parts &out, Clock::time_point deadline) { return target_.transport.write(out, deadline); },
                  request.data(), 0);
}

template <typename Write>
bool Pipeline::sendAs(const Write &write, std::span<const std::uint8_t> payload, std::size_t following) {
    std::uint32_t id = 0;
    if (Fault f = sendAhead(target_, type_, payload, following, Clock::now() + requestTimeout(), write, id)) {
        linkLost(target_, f);
        ids_.clear();
        return false;
    }
    ids_.push_back(id);
    return true;
}

bool Pipeline::sendWithFile(const zelwire::Writer &fields, std::intptr_t file, std::int64_t offset, std::size_t n,
                            std::string &fileFault) {
    fileFault.clear();
    if (ids_.empty() && !openLink(target_)) return false;
    if (!target_.transport.isOpen()) return false;
    const bool sent = sendAs(
        [&](const Transport::Parts &out, Clock::time_point deadline) {
            return target_.transport.writeWithFile(out, file, offset, n, deadline, fileFault);
        },
        fields.data(), n);
    if (sent && fileFault.empty()) return true;
    if (!fileFault.empty()) {
        target_.transport.close();
        ids_.clear();
    }
    return false;
}

bool Pipeline::receive(bool report) {
    if (ids_.empty() || !target_.transport.isOpen()) {
        ids_.clear();
        return false;
    }
    const std::uint32_t id = ids_.front();
    ids_.pop_front();
    Fault f = target_.transport.serial() ? Fault{}
                                         : readAhead(target_, type_, id, Clock::now() + requestTimeout(), replies_, fresh_);
    fresh_ = ids_.empty();
    if (!f && ids_.empty() && !target_.transport.serial() && replies_.beyond() > 0)
        f = {Code::protocolError, "bytes after the reply to request " + hex(static_cast<unsigned>(type_))};
    if (f) {
        linkLost(target_, f);
        ids_.clear();
        return false;
    }
    reader_.emplace(replies_.payload());
    if (Fault status = replyStatus(*reader_)) {
        if (isLinkLoss(status.code)) {
            linkLost(target_, status);
            ids_.clear();
        } else if (report) {
            fail(status.code, status.detail);
        }
        return false;
    }
    return true;
}

bool Pipeline::refuse(std::string_view detail) {
    ids_.clear();
    return refuseReply(target_, detail);
}

bool Exchange::refuseMalformed() {
    return refuse("a malformed reply to request " + hex(static_cast<unsigned>(type_)));
}

bool refuseReply(Target &target, std::string_view detail) {
    linkLost(target, {Code::protocolError, std::string(detail)});
    return false;
}

}  // namespace zelapi
