// Connections that try to take the display, and the process's descriptors
// with it: hundreds left idle, others trickling a header line at a time.
// The display holds a few of them at most, each no longer than its head
// deadline, and the pages, the link and the file system keep being served.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proto/messages.h"
#include "zeltarget/display/display_server.h"
#include "tests/zeltarget_network/host_line.h"
#include "tests/zeltarget_network/target_process.h"
#include "tests/zeltarget_attacks/attack_tools.h"

namespace {

using namespace zeltest;
using zeltarget::DisplayLimits;

constexpr std::size_t kIdle = 300;
constexpr std::size_t kTricklers = 8;
// How long the waits for the display's answers may take on a loaded machine:
// not what is tested, which is that they come.
constexpr std::chrono::milliseconds kLoadedMachine = 20s;

TEST(DisplayConnectionAttack, IdleAndTricklingConnectionsLeaveTheTargetServing) {
    ASSERT_TRUE(TargetProcess::built());
    TargetProcessOptions options;
    options.arguments = {"--display-port", "0"};
    TargetProcess target(options);
    const std::uint16_t port = displayPort(target.displayUrl());
    const std::size_t descriptors = openDescriptors(target.pid());

    std::vector<RawConnection> idle;
    for (std::size_t i = 0; i < kIdle; ++i) idle.emplace_back(port);
    std::atomic<bool> trickling{true}, connected{false};
    std::thread trickle([&] {
        std::vector<RawConnection> slow;
        for (std::size_t i = 0; i < kTricklers; ++i) {
            slow.emplace_back(port);
            slow.back().send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        connected = true;
        while (trickling) {
            for (auto &c : slow) c.send("X-Slow: a\r\n", 10ms);
            std::this_thread::sleep_for(100ms);
        }
    });

    ASSERT_TRUE(eventually([&] { return connected.load(); }));
    // The display holds at most its own share of descriptors once it has
    // taken every attacker in (a loaded machine takes a while) ...
    EXPECT_TRUE(eventually([&] {
        return openDescriptors(target.pid()) <= descriptors + DisplayLimits::kConnections;
    }, kLoadedMachine)) << openDescriptors(target.pid()) << " descriptors, " << descriptors << " before";
    // ... and answers real requests among the attackers.
    for (const char *path : {"/", "/panels", "/display.png"})
        EXPECT_EQ(getStatus(port, path, kLoadedMachine), 200) << path;

    // The link takes a host, which opens a file.
    HostLine host = HostLine::tcp(target.port());
    EXPECT_EQ(host.hello(), 0);
    zelwire::Writer open;
    open.text("attacked.txt").text("w");
    const auto opened = host.request(zelwire::Msg::fsOpen, 2, open.data());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status(), 0);

    // A connection that trickles its head is ended at its deadline.
    RawConnection slow(port);
    slow.send("GET / HTTP/1.1\r\n");
    const auto until = std::chrono::steady_clock::now() + DisplayLimits::kHeadDeadline + 3s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
        ended = !slow.send("X-Slow: a\r\n", 100ms) || slow.readToEnd(100ms).has_value();
    }
    EXPECT_TRUE(ended);

    trickling = false;
    trickle.join();
    EXPECT_EQ(target.stop(), 0);
}

}  // namespace
