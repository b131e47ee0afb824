// A replayed handshake: a listener on the line captured the bytes of a host
// that greeted a target with its secret, and sends them again on a
// connection of its own, with the host gone or still there. Each hello gets
// a challenge of its own, so the captured proof answers none of them; and a
// hello of the old form, the secret in clear, is of another version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/messages.h"
#include "tests/zeltarget_network/host_line.h"
#include "tests/zeltarget_network/target_process.h"

namespace {

using namespace zeltest;
using zelwire::Msg;

constexpr char kSecret[] = "replay me if you can";

// The frames of one handshake, as they went on the line.
struct Capture {
    std::vector<std::uint8_t> hello, proof;
};

// Greets as the rightful host does, keeping what it sent: 0 or the status
// that refused it.
std::int32_t greetAndCapture(HostLine &host, Capture &capture) {
    capture.hello = zelwire::encodeFrame(std::uint16_t(Msg::hello), 1,
                                         zelwire::Writer().u32(zelwire::kProtocolVersion).data(), false);
    host.send(capture.hello);
    const auto reply = host.receive();
    const auto challenge = reply ? challengeOf(*reply) : std::nullopt;
    if (!challenge) return -1;
    capture.proof = zelwire::encodeFrame(std::uint16_t(Msg::proof), 2, proofPayload(kSecret, *challenge), false);
    host.send(capture.proof);
    const auto accepted = host.receive();
    return accepted ? accepted->status() : -1;
}

// Sends the captured frames and gives the status of the last reply.
std::optional<std::int32_t> replay(HostLine &intruder, const Capture &capture) {
    intruder.send(capture.hello);
    if (!intruder.receive()) return std::nullopt;
    intruder.send(capture.proof);
    const auto reply = intruder.receive();
    return reply ? std::optional(reply->status()) : std::nullopt;
}

TEST(ReplayAttack, ACapturedHandshakeTakesNothingOver) {
    ASSERT_TRUE(TargetProcess::built());
    TargetProcessOptions options;
    options.secret = kSecret;
    TargetProcess target(options);
    const auto refused = std::int32_t(zelwire::Status::accessRefused);

    Capture capture;
    {
        HostLine gone = HostLine::tcp(target.port());
        ASSERT_EQ(greetAndCapture(gone, capture), 0);
    }
    // The target is free: a replay still proves nothing.
    HostLine first = HostLine::tcp(target.port());
    EXPECT_EQ(replay(first, capture), refused);
    EXPECT_TRUE(first.closedWithin());

    // The rightful host holds it: a replay takes nothing over.
    HostLine host = HostLine::tcp(target.port());
    ASSERT_EQ(host.hello(kSecret), 0);
    HostLine second = HostLine::tcp(target.port());
    EXPECT_EQ(replay(second, capture), refused);
    EXPECT_TRUE(second.closedWithin());

    // A hello of the old form, the secret in clear, is of another version.
    HostLine old = HostLine::tcp(target.port());
    const auto inClear = old.request(Msg::hello, 1, zelwire::Writer().u32(1).text(kSecret).data());
    ASSERT_TRUE(inClear);
    EXPECT_EQ(inClear->status(), std::int32_t(zelwire::Status::versionMismatch));
    EXPECT_TRUE(old.closedWithin());

    const auto still = host.request(Msg::ping, 3);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status(), 0);
}

}  // namespace
