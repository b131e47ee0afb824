// zelapi::Transport over replies from a fuzz input (see scripted_transport.h).
#include "scripted_transport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "proto/hello_proof.h"
#include "proto/wire.h"
#include "zelapi/errors.h"
#include "zelapi/transport.h"

namespace replyscript {
namespace {

FuzzInput *input = nullptr;

// What the library has still to read on each open link, and whether it was
// sent a reply it must close the link for.
struct Line {
    std::vector<std::uint8_t> unread;
    bool mustClose = false;
};
std::map<const zelapi::Transport *, Line> lines;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "zelapi_reply_fuzz: %s\n", what);
    std::abort();
}

enum class Flaw { none, magic, id, type, oversized, shortLength, longLength, checksum, cut, silence, resend, noise };

// Detail texts and statuses as targets send them, and some no target sends.
std::int32_t someStatus(FuzzInput &in) {
    constexpr std::int32_t kStatuses[] = {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 56, 57, 99,
                                          8, 9, 10, 20, 21, 22, -1, 1000, 1234};
    const std::uint8_t choice = in.byte();
    return choice < 240 ? kStatuses[choice % std::size(kStatuses)] : in.raw<std::int32_t>();
}

// The reply to a request of `type` and `id`, as the input has it.
void answer(Line &line, std::uint16_t type, std::uint32_t id, bool checksummed, FuzzInput &in) {
    const std::uint8_t kind = in.byte();
    zelwire::Writer payload;
    if (kind < 24 && type == static_cast<std::uint16_t>(zelwire::Msg::hello)) {
        payload.i32(0);
        const std::vector<std::uint8_t> challenge = in.bytes(zelwire::kChallengeSize);
        encode(payload, zelwire::msg::hello::Reply{zelwire::kProtocolVersion, challenge});
    } else if (kind < 24 && type == static_cast<std::uint16_t>(zelwire::Msg::proof)) {
        payload.i32(0);
        encode(payload, zelwire::msg::proof::Reply{"zeltarget fuzz"});
    } else if (kind < 120 && type == static_cast<std::uint16_t>(zelwire::Msg::scopeWindow)) {
        // A window of a few acquisitions, signals and samples, so that the
        // serving of later signals from one fetch is reached.
        payload.i32(0).u32(static_cast<std::uint32_t>(in.below(3)));
        std::vector<std::int32_t> signals(in.below(zelwire::kScopeSignals + 2));
        for (std::int32_t &signal : signals) signal = static_cast<std::int32_t>(in.below(4));
        std::vector<double> samples(in.below(9) * in.below(9));
        for (double &v : samples) v = static_cast<double>(in.byte());
        payload.i32s(signals).f64s(samples);
    } else if (kind < 120 && type == static_cast<std::uint16_t>(zelwire::Msg::scopeShape)) {
        // A shape of a few definitions, signals and sample counts, which the
        // library keeps for the requests after it.
        payload.i32(0).u32(static_cast<std::uint32_t>(in.below(3)));
        std::vector<std::int32_t> signals(in.below(zelwire::kScopeSignals + 2));
        for (std::int32_t &signal : signals) signal = static_cast<std::int32_t>(in.below(4));
        payload.i32s(signals).i32(static_cast<std::int32_t>(in.below(10)) - 1);
    } else if (kind < 200) {
        payload.i32(0);
        const std::vector<std::uint8_t> fields = in.bytes(8192);
        payload.raw(fields);
    } else {
        payload.i32(someStatus(in)).text(in.text(200));
    }
    const std::uint8_t flawChoice = in.byte();
    const Flaw flaw = flawChoice < 176 ? Flaw::none : static_cast<Flaw>(1 + flawChoice % 11);
    std::vector<std::uint8_t> frame = zelwire::encodeFrame(
        static_cast<std::uint16_t>(flaw == Flaw::type ? type ^ (1u + in.byte()) : type | zelwire::kReplyBit),
        flaw == Flaw::id ? id + 1 + in.byte() : id, payload.data(), checksummed);
    std::uint32_t length = static_cast<std::uint32_t>(payload.data().size());
    switch (flaw) {
        case Flaw::none: case Flaw::id: case Flaw::type: break;
        case Flaw::magic: frame[in.below(2)] ^= static_cast<std::uint8_t>(1 + in.byte() % 255); break;
        case Flaw::oversized: length = zelwire::kMaxPayload + 1 + in.byte(); break;
        case Flaw::shortLength: length -= std::min<std::uint32_t>(length, 1 + in.byte()); break;
        case Flaw::longLength: length += 1 + in.byte(); break;
        case Flaw::checksum:
            if (!checksummed) break;
            frame.back() ^= static_cast<std::uint8_t>(1 + in.byte() % 255);
            break;
        case Flaw::cut: frame.resize(frame.size() - std::min<std::size_t>(frame.size(), 1 + in.byte())); break;
        case Flaw::silence: frame.clear(); break;
        case Flaw::resend:
            // A serial target's request for the frame again, or one of another id.
            frame = zelwire::encodeFrame(static_cast<std::uint16_t>(zelwire::Msg::resend) | zelwire::kReplyBit,
                                         in.flag() ? id : id - 1, {}, checksummed);
            break;
        case Flaw::noise: {
            // A serial line's; a connection carries none.
            if (!checksummed) break;
            const std::vector<std::uint8_t> noise = in.bytes(64);
            frame.insert(frame.begin(), noise.begin(), noise.end());
            break;
        }
    }
    if (flaw == Flaw::oversized || flaw == Flaw::shortLength || flaw == Flaw::longLength)
        std::memcpy(frame.data() + 8, &length, sizeof length);
    // These the library must refuse, whatever it reads before or after them;
    // on a serial line only a reply of its id and another type: the rest is
    // noise or an earlier reply, skipped, and the request sent again.
    if (checksummed ? flaw == Flaw::type
                    : (flaw == Flaw::magic || flaw == Flaw::id || flaw == Flaw::type || flaw == Flaw::oversized ||
                       flaw == Flaw::resend))
        line.mustClose = true;
    line.unread.insert(line.unread.end(), frame.begin(), frame.end());
}

}  // namespace

void use(FuzzInput *in) { input = in; }

void checkClosedAfterBadReplies() {
    for (const auto &[transport, line] : lines)
        if (line.mustClose) fail("a link still open after a reply no host may accept");
}

}  // namespace replyscript

namespace zelapi {

using replyscript::lines;

std::string Endpoint::describe() const {
    return kind == Kind::serial ? "COM" + std::to_string(comPort + 1) : address.to_string() + ":" + std::to_string(port);
}

Fault Transport::open(const Endpoint &endpoint, Clock::time_point) {
    close();
    where_ = endpoint.describe();
    FuzzInput *in = replyscript::input;
    if (in == nullptr || in->byte() % 16 == 0) return {Code::cannotConnect, where_ + ": refused"};
    if (endpoint.kind == Endpoint::Kind::serial) serial_.emplace(io_);
    else tcp_.emplace(io_);
    lines[this] = {};
    return {};
}

void Transport::close() {
    tcp_.reset();
    serial_.reset();
    lines.erase(this);
}

Fault Transport::write(Parts parts, Clock::time_point) {
    std::vector<std::uint8_t> bytes;
    for (const asio::const_buffer &part : parts) {
        const auto *at = static_cast<const std::uint8_t *>(part.data());
        bytes.insert(bytes.end(), at, at + part.size());
    }
    replyscript::Line &line = lines.at(this);
    if (line.mustClose) replyscript::fail("a link used again after a reply no host may accept");
    FuzzInput &in = *replyscript::input;
    if (in.byte() % 32 == 0) return {serial() ? Code::serialLineError : Code::sendFailed, where_ + ": refused"};
    zelwire::Header header;
    if (bytes.size() < zelwire::kHeaderSize || zelwire::decodeHeader(bytes.data(), header) != zelwire::HeaderCheck::ok ||
        bytes.size() != zelwire::headSize(serial()) + header.length + (serial() ? zelwire::kChecksumSize : 0))
        replyscript::fail("the library wrote something that is not one whole frame");
    replyscript::answer(line, header.type, header.id, serial(), in);
    return {};
}

Fault Transport::readSome(std::span<std::uint8_t> bytes, Clock::time_point, std::size_t &got) {
    replyscript::Line &line = lines.at(this);
    got = 0;
    if (line.unread.empty()) return {serial() ? Code::serialLineError : Code::receiveFailed, where_ + ": end of stream"};
    // The input decides how the bytes come: all that fits, or a few at a time.
    const std::size_t most = replyscript::input->byte() % 4 == 0 ? 1 + replyscript::input->byte() % 16 : bytes.size();
    got = std::min({bytes.size(), line.unread.size(), most});
    std::copy_n(line.unread.begin(), got, bytes.begin());
    line.unread.erase(line.unread.begin(), line.unread.begin() + static_cast<std::ptrdiff_t>(got));
    return {};
}

// The same, scattered over the areas in order: as many bytes as one
// readSome of their whole size would give.
Fault Transport::readSomeInto(std::span<const asio::mutable_buffer> areas, Clock::time_point deadline, std::size_t &got) {
    got = 0;
    if (!tcp_) replyscript::fail("a reply read in parts on a serial line");
    std::vector<std::uint8_t> bytes(asio::buffer_size(areas));
    if (bytes.empty()) replyscript::fail("a read into no room");
    if (Fault f = readSome(bytes, deadline, got)) return f;
    asio::buffer_copy(areas, asio::buffer(bytes.data(), got));
    return {};
}

// The script is a byte stream of its own, not a connection the system
// moves file bytes on: transfers take their buffered path.
bool Transport::movesFileBytes() const { return false; }

Fault Transport::writeWithFile(Parts, std::intptr_t, std::int64_t, std::size_t, Clock::time_point, std::string &) {
    replyscript::fail("a file sent on a scripted link");
    return {};
}

Fault Transport::readSomeIntoPipe(int, std::size_t, bool, Clock::time_point, std::size_t &got) {
    got = 0;
    replyscript::fail("a pipe filled from a scripted link");
    return {};
}

}  // namespace zelapi
