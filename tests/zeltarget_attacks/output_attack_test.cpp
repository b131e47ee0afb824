// An output nobody reads: the target's stdout is a pipe that is never read
// after the listening line, and a host turns echo on and sends long messages.
// The target goes on serving its link and ends on SIGTERM; what it cannot
// write is dropped.
#include <gtest/gtest.h>

#include <string>

#include "proto/messages.h"
#include "tests/zeltarget_network/host_line.h"
#include "tests/zeltarget_network/target_process.h"

namespace {

using namespace zeltest;
using zelwire::Msg;

constexpr std::size_t kMessage = 60000;
constexpr int kMessages = 4;  // more than the pipe and the echo's queue hold

TEST(OutputAttack, AnUnreadOutputNeverHoldsTheLinkOrTheEnd) {
    ASSERT_TRUE(TargetProcess::built());
    TargetProcessOptions options;
    options.stopDeadline = 2000ms;
    options.unreadOutput = true;
    TargetProcess target(options);
    HostLine host = HostLine::tcp(target.port());
    ASSERT_EQ(host.hello(), 0);
    zelwire::Writer echo;
    echo.u16(std::uint16_t(zelwire::Prop::echo)).i32(0).f64s(std::vector<double>{1.0});
    const auto on = host.request(Msg::setValue, 2, echo.data());
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status(), 0);

    // A message of terminal controls and a long one, again and again.
    const std::string text = "\x1b]0;title\x07\x9b" "2J" + std::string(kMessage, 'x') + ";";
    for (int i = 0; i < kMessages; ++i) {
        zelwire::Writer message;
        message.text(text);
        const auto reply = host.request(Msg::sendMessage, std::uint32_t(10 + i), message.data());
        ASSERT_TRUE(reply) << "message " << i << " was not answered";
    }
    const auto ping = host.request(Msg::ping, 99);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status(), 0);
    EXPECT_EQ(target.stop(SIGTERM), 0);
}

}  // namespace
