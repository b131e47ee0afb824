// Request heads that try to make the display keep memory: 40 MB of short
// header lines with a foreign Host, four at once. The display ends each once
// its head passes the bound, and the target's resident memory stays put.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "zeltarget/display/request_head.h"
#include "tests/zeltarget_network/target_process.h"
#include "tests/zeltarget_attacks/attack_tools.h"

namespace {

using namespace zeltest;

constexpr std::size_t kAttackBytes = 40u << 20;
constexpr std::size_t kAttackers = 4;
// What the target may take on for four refused heads: far below what
// keeping any one of them would.
constexpr std::size_t kMostGrowth = 16u << 20;

std::string padLines(std::size_t bytes) {
    std::string lines;
    for (std::size_t i = 0; lines.size() < bytes; ++i) lines += "X-Pad-" + std::to_string(i % 10000) + ": a\r\n";
    return lines;
}

TEST(DisplayHeadAttack, HugeHeadsAreRefusedBeforeTheTargetKeepsThem) {
    ASSERT_TRUE(TargetProcess::built());
    TargetProcessOptions options;
    options.arguments = {"--display-port", "0"};
    TargetProcess target(options);
    const std::uint16_t port = displayPort(target.displayUrl());
    ASSERT_EQ(getStatus(port, "/"), 200);
    const std::size_t before = residentBytes(target.pid());

    const std::string chunk = padLines(1u << 20);
    std::array<bool, kAttackers> tookItAll{};
    std::vector<std::thread> attackers;
    for (std::size_t a = 0; a < kAttackers; ++a)
        attackers.emplace_back([&, a] {
            RawConnection c(port);
            bool sending = c.send("GET / HTTP/1.1\r\nHost: zel.example\r\n");
            for (std::size_t sent = 0; sending && sent < kAttackBytes; sent += chunk.size()) sending = c.send(chunk);
            tookItAll[a] = sending;
        });
    for (auto &t : attackers) t.join();

    for (std::size_t a = 0; a < kAttackers; ++a) EXPECT_FALSE(tookItAll[a]) << "attacker " << a;
    const std::size_t after = residentBytes(target.pid());
    EXPECT_LT(after, before + kMostGrowth) << "resident " << before << " -> " << after << " bytes";

    // A head just within the bound is still a request.
    RawConnection near(port);
    ASSERT_TRUE(near.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          padLines(zeltarget::RequestHead::kLongestHead - 4096) + "\r\n"));
    const auto answer = near.readToEnd();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("HTTP/1.1 200 ", 0), 0u) << answer->substr(0, 80);
    EXPECT_EQ(target.stop(), 0);
}

}  // namespace
