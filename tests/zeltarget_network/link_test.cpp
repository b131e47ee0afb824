// The link layer over real loopback connections and a real pseudo-terminal,
// serving the stub service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "zeltarget/network/link_server.h"
#include "zeltarget/network/stream_link.h"
#include "tests/eventually.h"
#include "tests/zeltarget_network/host_line.h"
#include "tests/zeltarget_network/stub_service.h"

namespace {

using namespace std::chrono_literals;
using zeltest::challengeOf;
using zeltest::HostLine;
using zeltest::proofPayload;
using zelwire::Msg;
using zelwire::Status;

constexpr auto kDeadline = 300ms;

// A target of the stub service on a free port, with short deadlines.
struct Target {
    explicit Target(std::string secret = {}, std::string serial = {})
        : service(zeltarget::ServiceOptions{}), server(service, options(std::move(secret), std::move(serial))) {}

    static zeltarget::LinkOptions options(std::string secret, std::string serial) {
        zeltarget::LinkOptions o;
        o.port = 0;
        o.secret = std::move(secret);
        o.serial = std::move(serial);
        o.frameDeadline = kDeadline;
        return o;
    }
    HostLine connect() const { return HostLine::tcp(server.port()); }

    zeltarget::Service service;
    zeltarget::LinkServer server;
};

constexpr std::int32_t code(Status s) { return static_cast<std::int32_t>(s); }

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> header(std::uint16_t type, std::uint32_t length, char magic0 = 'Z') {
    std::vector<std::uint8_t> head(zelwire::kHeaderSize);
    zelwire::encodeHeader({type, 1, length}, head.data());
    head[0] = static_cast<std::uint8_t>(magic0);
    return head;
}

// The target still serves: a new host can greet it and ping it.
void expectServes(const Target &target) {
    auto host = target.connect();
    ASSERT_EQ(host.hello(), 0);
    const auto pong = host.request(Msg::ping, 9);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->status(), 0);
}

// After a frame is dropped on a serial line nothing tells the host when the
// line is clear, so it greets again until answered.
std::optional<std::int32_t> greetUntilAnswered(HostLine &line) {
    for (int attempt = 0; attempt < 10; ++attempt)
        if (const auto status = line.hello()) return status;
    return std::nullopt;
}

TEST(TargetLink, HandshakeChecksVersionAndSecret) {
    struct Case {
        const char *name;
        std::string targetSecret;
        std::uint32_t version;
        std::string hostSecret;
        Status status;
    };
    const Case cases[] = {
        {"no secret set: any is taken", "", zelwire::kProtocolVersion, "whatever", Status::ok},
        {"no secret on either side", "", zelwire::kProtocolVersion, "", Status::ok},
        {"the secret matches", "s3cret", zelwire::kProtocolVersion, "s3cret", Status::ok},
        {"the secret differs in its last byte", "s3cret", zelwire::kProtocolVersion, "s3creX", Status::accessRefused},
        {"a prefix of the secret", "s3cret", zelwire::kProtocolVersion, "s3c", Status::accessRefused},
        {"no secret given", "s3cret", zelwire::kProtocolVersion, "", Status::accessRefused},
        {"another protocol version", "", zelwire::kProtocolVersion + 1, "", Status::versionMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Target target(c.targetSecret);
        auto host = target.connect();
        zelwire::Writer hello;
        encode(hello, zelwire::msg::hello::Request{c.version});
        const auto reply = host.request(Msg::hello, 77, hello.data());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.type, 0x0101 | zelwire::kReplyBit);
        EXPECT_EQ(reply->header.id, 77u);
        if (c.status == Status::versionMismatch) {
            EXPECT_EQ(reply->status(), code(c.status));
            EXPECT_TRUE(host.closedWithin());
            continue;
        }
        const auto challenge = challengeOf(*reply);
        ASSERT_TRUE(challenge);
        const auto proved = host.request(Msg::proof, 78, proofPayload(c.hostSecret, *challenge));
        ASSERT_TRUE(proved);
        zelwire::Reader in(proved->payload);
        ASSERT_EQ(in.i32(), code(c.status));
        if (c.status == Status::ok) {
            EXPECT_EQ(in.text(), stub::kIdentification);
            EXPECT_TRUE(in.atEnd());
            const auto pong = host.request(Msg::ping, 2);
            ASSERT_TRUE(pong);
            EXPECT_EQ(pong->status(), 0);
        } else {
            EXPECT_TRUE(host.closedWithin());
        }
    }
}

// The bytes a host sent in a handshake that succeeded, sent again on a new
// connection, take nothing over: each hello has a challenge of its own. A
// proof needs a hello before it, answers it once, and has its one size.
TEST(TargetLink, AReplayedOrMisplacedProofIsRefused) {
    Target target("s3cret");
    auto first = target.connect();
    const auto hello = zelwire::encodeFrame(std::uint16_t(Msg::hello), 1,
                                            zelwire::Writer().u32(zelwire::kProtocolVersion).data(), false);
    first.send(hello);
    const auto reply = first.receive();
    ASSERT_TRUE(reply);
    const auto challenge = challengeOf(*reply);
    ASSERT_TRUE(challenge);
    const auto proof = zelwire::encodeFrame(std::uint16_t(Msg::proof), 2, proofPayload("s3cret", *challenge), false);
    first.send(proof);
    const auto accepted = first.receive();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status(), 0);

    struct Case {
        const char *name;
        bool helloFirst;
        std::vector<std::uint8_t> proof;
    };
    // The right proof cut by a byte: a truncated MAC is no proof.
    std::vector<std::uint8_t> shorter = proofPayload("s3cret", *challenge);
    shorter[0] -= 1;  // the bytes' count
    shorter.pop_back();
    const Case cases[] = {
        {"the captured hello and proof", true, proof},
        {"a proof without a hello", false, proof},
        {"a proof one byte shorter", true, zelwire::encodeFrame(std::uint16_t(Msg::proof), 2, shorter, false)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto intruder = target.connect();
        if (c.helloFirst) {
            intruder.send(hello);
            const auto fresh = intruder.receive();
            ASSERT_TRUE(fresh);
            EXPECT_NE(challengeOf(*fresh), challenge);
        }
        intruder.send(c.proof);
        const auto refused = intruder.receive();
        if (c.helloFirst) {
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status(), code(Status::accessRefused));
        }
        EXPECT_TRUE(intruder.closedWithin());
    }
    // The first host still holds the target.
    const auto still = first.request(Msg::ping, 3);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status(), 0);
}

// Frames that can't be framed, or come when nothing but a hello may: the
// connection is dropped, within the deadline when the frame stops short, and
// the next host is served.
TEST(TargetLink, BadFrameDropsThatConnectionOnly) {
    struct Case {
        const char *name;
        bool greetFirst;
        std::vector<std::uint8_t> bytes;
    };
    const std::uint16_t hello = 0x0101;
    const std::uint16_t ping = 0x0102;
    auto truncated = header(hello, 10);
    truncated.insert(truncated.end(), {1, 0, 0});
    const auto greeting = zelwire::encodeFrame(hello, 1, zelwire::Writer().u32(zelwire::kProtocolVersion).data(), false);
    auto pingAfterHello = greeting;
    const auto ping1 = zelwire::encodeFrame(ping, 2, {}, false);
    pingAfterHello.insert(pingAfterHello.end(), ping1.begin(), ping1.end());
    const Case cases[] = {
        {"garbage", false, bytesOf("GET / HTTP/1.0\r\n\r\n")},
        {"bad magic", false, header(hello, 6, 'X')},
        {"a hello longer than any hello", false, header(hello, zeltarget::kHelloBound + 1)},
        {"a request before the hello", false, zelwire::encodeFrame(ping, 1, {}, false)},
        {"a frame that stops short", false, truncated},
        {"nothing at all", false, {}},
        {"a hello and no proof", false, greeting},
        {"a request after the hello, before the proof", false, pingAfterHello},
        {"a frame above the bound", true, header(ping, zelwire::kMaxPayload + 1)},
        {"a reply from the host", true, zelwire::encodeFrame(ping | zelwire::kReplyBit, 1, {}, false)},
        {"half a header after the hello", true, {'Z', 'T', 2}},
    };
    Target target;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto host = target.connect();
        if (c.greetFirst) {
            ASSERT_EQ(host.hello(), 0);
        }
        host.send(c.bytes);
        EXPECT_TRUE(host.closedWithin(kDeadline * 5));
        expectServes(target);
    }
}

TEST(TargetLink, RequestsAreAnsweredWithTheirIdAndStatus) {
    Target target;
    auto host = target.connect();
    ASSERT_EQ(host.hello(), 0);

    zelwire::Writer message;
    encode(message, zelwire::msg::sendMessage::Request{"hi there"});
    const auto echo = host.request(Msg::sendMessage, 0xFFFFFFFFu, message.data());
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->header.type, 0x0501 | zelwire::kReplyBit);
    EXPECT_EQ(echo->header.id, 0xFFFFFFFFu);
    zelwire::Reader in(echo->payload);
    EXPECT_EQ(in.i32(), 0);
    EXPECT_EQ(in.text(), "hi there");
    EXPECT_TRUE(in.atEnd());

    // Refusals carry their status and a detail text; the link stays, as
    // their frames were whole.
    struct Case {
        std::uint16_t type;
        std::vector<std::uint8_t> payload;
        Status status;
    };
    const Case refusals[] = {
        {0x0999, {}, Status::unknownRequest},
        {0x0999, std::vector<std::uint8_t>(zelwire::kMaxPayload, 0xAB), Status::unknownRequest},
        {0x0501, {5, 0, 'a'}, Status::badRequest},
        {0x0103, {1}, Status::badRequest},
    };
    std::uint32_t id = 100;
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.type);
        host.send(zelwire::encodeFrame(c.type, ++id, c.payload, false));
        const auto reply = host.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.id, id);
        zelwire::Reader refusal(reply->payload);
        EXPECT_EQ(refusal.i32(), code(c.status));
        refusal.text();
        EXPECT_TRUE(refusal.atEnd());
    }
    const auto pong = host.request(Msg::ping, 5);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->status(), 0);
}

// A host that sends frames back to back, in one write and across writes,
// has each answered in order; a frame that spans two writes waits for its rest.
// Also when the middle one is answered later: the link reads the next only
// once it is.
TEST(TargetLink, FramesSentTogetherAreAnsweredInOrder) {
    for (const bool serial : {false, true})
    for (const std::string_view text : {std::string_view("together"), std::string_view(stub::kAnswerLater)}) {
        SCOPED_TRACE(std::string(serial ? "serial line, " : "TCP, ") + std::string(text));
        Target target({}, serial ? std::string(zeltarget::kPtySerial) : std::string());
        auto host = serial ? HostLine::serial(target.server.serialPath()) : target.connect();
        ASSERT_EQ(greetUntilAnswered(host), 0);
        zelwire::Writer message;
        encode(message, zelwire::msg::sendMessage::Request{text});
        std::vector<std::uint8_t> burst;
        for (const auto &frame : {zelwire::encodeFrame(0x0102, 10, {}, serial),
                                  zelwire::encodeFrame(0x0501, 11, message.data(), serial),
                                  zelwire::encodeFrame(0x0102, 12, {}, serial)})
            burst.insert(burst.end(), frame.begin(), frame.end());
        const std::size_t split = burst.size() - 3;
        host.send(std::span(burst).first(split));
        for (std::uint32_t id : {10u, 11u}) {
            const auto reply = host.receive();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->header.id, id);
            EXPECT_EQ(reply->status(), 0);
            if (id == 11u) {
                zelwire::Reader echo(reply->payload);
                echo.i32();
                EXPECT_EQ(echo.text(), text);
            }
        }
        EXPECT_FALSE(host.receive(kDeadline / 3));
        host.send(std::span(burst).subspan(split));
        const auto last = host.receive();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->header.id, 12u);
    }
}

// A reply that gathers bytes from elsewhere goes out whole (checksummed on a
// serial line), also when it is larger than the stream takes at once, and
// what it gathered is held until the link serves its next request.
TEST(TargetLink, GatheredRepliesAreWholeAndHeldUntilTheNextRequest) {
    for (const bool serial : {false, true}) {
        for (const std::int32_t count : {0, 7, 3'000'000}) {
            SCOPED_TRACE(std::string(serial ? "serial line, " : "TCP, ") + std::to_string(count));
            Target target({}, serial ? std::string(zeltarget::kPtySerial) : std::string());
            auto host = serial ? HostLine::serial(target.server.serialPath()) : target.connect();
            ASSERT_EQ(greetUntilAnswered(host), 0);
            zelwire::Writer request;
            encode(request, zelwire::msg::scopeData::Request{0, 0, 0, count, 1});
            const auto reply = host.request(Msg::scopeData, 3, request.data());
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status(), 0);
            zelwire::Reader in(reply->payload);
            in.i32();
            const std::vector<std::uint8_t> data = in.bytes();
            EXPECT_TRUE(in.atEnd());
            ASSERT_EQ(data.size(), std::size_t(count));
            std::size_t wrong = 0;
            for (std::size_t k = 0; k < data.size(); ++k) wrong += data[k] != stub::gatheredByte(k);
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(stub::lastGathered.expired(), count == 0);
            const auto pong = host.request(Msg::ping, 4);
            ASSERT_TRUE(pong);
            EXPECT_TRUE(stub::lastGathered.expired());
        }
    }
}

// A file read's reply on TCP is sent from the file itself: it arrives whole
// and in its place among the replies even when the host reads it slowly
// (the connection takes it in parts), as on a serial line, where it is read
// into the reply. A file that holds fewer bytes than its reply announced by
// the time they are sent cannot make the frame whole: the connection goes,
// and the target serves on.
TEST(TargetLink, AFileReadsReplyIsSentWholeFromTheFile) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zel-link-read-" + std::to_string(::getpid()));
    std::vector<std::uint8_t> bytes(3'000'000);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    stub::readFile = file.string();
    const auto read = [](std::int32_t offset, std::int32_t count) {
        zelwire::Writer request;
        encode(request, zelwire::msg::fsRead::Request{1, offset, count});
        return request;
    };
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "TCP");
        Target target({}, serial ? std::string(zeltarget::kPtySerial) : std::string());
        auto host = serial ? HostLine::serial(target.server.serialPath()) : target.connect();
        ASSERT_EQ(greetUntilAnswered(host), 0);
        const std::int32_t offset = 1000, count = serial ? 100'000 : 2'500'000;
        host.send(zelwire::encodeFrame(0x0802, 7, read(offset, count).data(), serial));
        host.send(zelwire::encodeFrame(0x0102, 8, {}, serial));
        std::this_thread::sleep_for(kDeadline / 3);  // the host is slow to read
        const auto reply = host.receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.id, 7u);
        zelwire::Reader in(reply->payload);
        EXPECT_EQ(in.i32(), 0);
        const std::vector<std::uint8_t> got = in.bytes();
        EXPECT_TRUE(in.atEnd());
        EXPECT_TRUE(got == std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count));
        const auto pong = host.receive();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->header.id, 8u);
    }
    Target target;
    auto host = target.connect();
    ASSERT_EQ(host.hello(), 0);
    host.send(zelwire::encodeFrame(0x0802, 9, read(2'900'000, 200'000).data(), false));
    EXPECT_FALSE(host.receive());
    expectServes(target);
    std::filesystem::remove(file);
}

TEST(TargetLink, SecondHostTakesOverOnlyWithTheSecret) {
    Target target("s3cret");
    auto first = target.connect();
    ASSERT_EQ(first.hello("s3cret"), 0);

    auto intruder = target.connect();
    EXPECT_EQ(intruder.hello("guess"), code(Status::accessRefused));
    EXPECT_TRUE(intruder.closedWithin());
    const auto still = first.request(Msg::ping, 3);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status(), 0);

    auto second = target.connect();
    ASSERT_EQ(second.hello("s3cret"), 0);
    EXPECT_TRUE(first.closedWithin());
    const auto pong = second.request(Msg::ping, 4);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->status(), 0);
}

TEST(TargetLink, RebootAnswersThenDropsAndReboots) {
    Target target;
    auto host = target.connect();
    ASSERT_EQ(host.hello(), 0);
    const int before = stub::reboots;
    const auto reply = host.request(Msg::reboot, 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.id, 5u);
    EXPECT_EQ(reply->status(), 0);
    EXPECT_TRUE(host.closedWithin());
    expectServes(target);  // also waits for the reboot, done before the next accept is served
    EXPECT_EQ(stub::reboots, before + 1);
}

// A serial host whose reboot reply was lost sends the request again: the
// rebooted target answers it with the same reply and does not reboot twice;
// the new session then begins with a hello as always.
TEST(TargetLink, ASerialRebootAskedAgainGetsItsReplyOnce) {
    Target target({}, std::string(zeltarget::kPtySerial));
    auto line = HostLine::serial(target.server.serialPath());
    ASSERT_EQ(line.hello(), 0);
    const int before = stub::reboots;
    const auto reply = line.request(Msg::reboot, 7);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 0);
    // Asked again once the reboot is done (it clears what the line held).
    ASSERT_TRUE(zeltest::eventually([&] { return stub::reboots != before; })) << "no reboot";
    const auto again = line.request(Msg::reboot, 7);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header.id, 7u);
    EXPECT_EQ(again->payload, reply->payload);
    EXPECT_EQ(stub::reboots, before + 1);
    ASSERT_EQ(line.hello(), 0);
    const auto pong = line.request(Msg::ping, 8);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->status(), 0);
}

// Noise on a serial line costs the frame it hit, never the session: a
// request whose header came whole is asked for again (a resend notice of its
// id), other damage is skipped, and the request sent again whole is served.
// Sent once more with its id, it gets the reply already sent and is not
// carried out again.
TEST(TargetLink, SerialNoiseCostsAFrameAndARepeatedIdIsAnsweredWithoutServingAgain) {
    Target target({}, std::string(zeltarget::kPtySerial));
    auto line = HostLine::serial(target.server.serialPath());
    // Line noise before the first frame is skipped.
    line.send(bytesOf("noise Z and more noise"));
    ASSERT_EQ(line.hello(), 0);

    const auto message = zelwire::Writer().text("075;").take();
    const auto request = [&](std::uint32_t id) { return zelwire::encodeFrame(0x0501, id, message, true); };
    struct Case {
        const char *name;
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;
        enum { askedAgain, skipped, served } then;
    };
    const Case cases[] = {
        {"a payload bit", [](auto f) { f[zelwire::headSize(true) + 3] ^= 0x10; return f; }, Case::askedAgain},
        {"a trailer bit", [](auto f) { f.back() ^= 0x01; return f; }, Case::askedAgain},
        {"a header bit", [](auto f) { f[5] ^= 0x01; return f; }, Case::skipped},
        {"the length's top bit", [](auto f) { f[11] ^= 0x80; return f; }, Case::skipped},
        {"a byte lost", [](auto f) { f.erase(f.begin() + 7); return f; }, Case::skipped},
        {"the magic lost", [](auto f) { f.erase(f.begin()); return f; }, Case::skipped},
        {"noise before it", [](auto f) { f.insert(f.begin(), {'Z', 'T', 'Z', 0}); return f; }, Case::served},
    };
    std::uint32_t id = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const zeltarget::LinkCounts before = target.server.counts();
        line.send(c.damage(request(id)));
        if (c.then == Case::askedAgain) {
            const auto notice = line.receive();
            ASSERT_TRUE(notice);
            EXPECT_EQ(notice->header.type, std::uint16_t(Msg::resend) | zelwire::kReplyBit);
            EXPECT_EQ(notice->header.id, id);
        }
        if (c.then != Case::served) line.send(request(id));
        const auto reply = line.receive();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->header.id, id);
        EXPECT_EQ(reply->status(), 0);
        line.send(request(id));
        const auto again = line.receive();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->header.id, id);
        EXPECT_EQ(again->payload, reply->payload);

        const zeltarget::LinkCounts after = target.server.counts();
        EXPECT_EQ(after.served, before.served + 1);
        EXPECT_EQ(after.repliesResent, before.repliesResent + 1);
        EXPECT_GE(after.framesSkipped, before.framesSkipped + (c.then == Case::served ? 0 : 1));
    }
    // A new id is served anew.
    const auto next = line.request(Msg::ping, id + 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status(), 0);
}

TEST(TargetLink, PseudoTerminalOutlivesItsHosts) {
    Target target({}, std::string(zeltarget::kPtySerial));
    for (int host = 0; host < 3; ++host) {
        SCOPED_TRACE(host);
        auto line = HostLine::serial(target.server.serialPath());
        ASSERT_EQ(greetUntilAnswered(line), 0);
        const auto pong = line.request(Msg::ping, 2);
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->status(), 0);
    }
    expectServes(target);
}

TEST(TargetLink, SerialHostTakesOverFromTcp) {
    Target target({}, std::string(zeltarget::kPtySerial));
    auto tcp = target.connect();
    ASSERT_EQ(tcp.hello(), 0);
    auto line = HostLine::serial(target.server.serialPath());
    ASSERT_EQ(greetUntilAnswered(line), 0);
    EXPECT_TRUE(tcp.closedWithin());
}

}  // namespace
