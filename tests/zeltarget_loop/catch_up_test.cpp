// Catching up after a late step: the late step runs at once, the deadlines
// that passed while it waited are skipped and counted, and the steps that run
// keep an even execution time. A clock of the test's own makes one wake-up
// late by as much as each case asks.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "zeltarget/core/model.h"
#include "zeltarget/loop/engine.h"

namespace {

using zeltarget::nextDeadline;

TEST(CatchUp, NextDeadlineSkipsTheDeadlinesPassedWhileAStepWaited) {
    constexpr std::int64_t kPeriod = 1000;
    const struct {
        std::int64_t late;
        std::int64_t next;
        std::uint64_t skipped;
    } cases[] = {
        {-5, 1000, 0},  // early (a clock read before the deadline): the next one as usual
        {0, 1000, 0},       {999, 1000, 0},    // late within its own period
        {1000, 2000, 1},  // the next deadline is due as the step begins: skipped
        {1001, 2000, 1},    {3500, 4000, 3},
    };
    for (const auto &c : cases) {
        const zeltarget::NextDeadline n = nextDeadline(5000, 5000 + c.late, kPeriod);
        EXPECT_EQ(n.at, 5000 + c.next) << c.late;
        EXPECT_EQ(n.skipped, c.skipped) << c.late;
    }
}

// A clock that is at each deadline the loop sleeps to, except once: the
// wake-up before step kLateStep comes `lateBy` after its deadline.
namespace fake {
constexpr std::uint64_t kLateStep = 3;
constexpr std::size_t kMostSleeps = 64;
std::atomic<std::int64_t> now{0};
std::int64_t lateBy = 0;
std::array<std::int64_t, kMostSleeps> sleptTo{};
std::atomic<std::size_t> sleeps{0};

std::int64_t read() noexcept { return now.load(); }
void sleepUntil(std::int64_t ns) noexcept {
    const std::size_t n = sleeps.fetch_add(1);
    if (n < kMostSleeps) sleptTo[n] = ns;
    now.store(n + 1 == kLateStep ? ns + lateBy : ns);
}
constexpr zeltarget::LoopClock kClock{read, sleepUntil};
}  // namespace fake

zeltarget::Application sine() {
    std::ifstream in(std::string(ZEL_APPS_DIR) + "/sine.zelapp");
    std::stringstream text;
    text << in.rdbuf();
    const std::string model = text.str();
    const std::vector<std::uint8_t> bytes(model.begin(), model.end());
    zeltarget::Application app;
    std::string why;
    EXPECT_TRUE(zeltarget::parseModel("sine", bytes, app, why)) << why;
    return app;
}

TEST(CatchUp, ARealTimeRunSkipsAndCountsTheDeadlinesALateStepMissed) {
    constexpr std::int64_t kPeriod = 1000000;  // sine.zelapp: 1 ms
    constexpr std::uint64_t kSteps = 10;
    const zeltarget::Application app = sine();
    const struct {
        std::int64_t lateBy;
        std::uint64_t skipped;
    } cases[] = {{kPeriod / 2, 0}, {kPeriod, 1}, {3 * kPeriod + kPeriod / 2, 3}};
    for (const auto &c : cases) {
        fake::now = 1000 * kPeriod;
        fake::lateBy = c.lateBy;
        fake::sleeps = 0;
        zeltarget::EngineOptions options;
        options.lockMemory = false;
        options.clock = &fake::kClock;
        zeltarget::Engine engine(app, options);
        engine.setStopTime(double(kSteps - 1) * app.sampleTime);
        engine.start();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (engine.running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_FALSE(engine.running()) << c.lateBy;
        engine.settle();

        // Every step ran, at its own execution time, and none overran.
        EXPECT_FALSE(engine.overloaded());
        EXPECT_EQ(engine.latest().steps, kSteps);
        std::vector<double> times;
        ASSERT_EQ(engine.log().read(zeltarget::LogRing::kTime, 0, std::int32_t(kSteps), 1, times),
                  zeltarget::LogRing::Read::ok);
        for (std::uint64_t k = 0; k < kSteps; ++k) EXPECT_DOUBLE_EQ(times[k], double(k) * app.sampleTime);
        // The loop slept to every deadline on the grid but the skipped ones.
        ASSERT_EQ(fake::sleeps.load(), kSteps - 1) << c.lateBy;
        for (std::uint64_t k = 1; k < kSteps; ++k) {
            const std::uint64_t slot = k <= fake::kLateStep ? k : k + c.skipped;
            EXPECT_EQ(fake::sleptTo[k - 1], (1000 + std::int64_t(slot)) * kPeriod) << c.lateBy << " step " << k;
        }
        const zeltarget::Lateness::Summary late = engine.lateness().summary();
        EXPECT_EQ(late.steps, kSteps);
        EXPECT_EQ(late.skipped, c.skipped) << c.lateBy;
        EXPECT_DOUBLE_EQ(late.max, double(c.lateBy) / 1000.0);
    }
}

// A loop thread's sleeps have no timer slack, so that one the system keeps
// out of SCHED_FIFO still wakes at its deadlines; the thread that started
// it keeps its own.
namespace slack {
std::atomic<std::int64_t> now{0};
std::atomic<long> duringSleep{-1};
std::int64_t read() noexcept { return now.load(); }
void sleepUntil(std::int64_t ns) noexcept {
    duringSleep = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    now.store(ns);
}
constexpr zeltarget::LoopClock kClock{read, sleepUntil};
}  // namespace slack

TEST(CatchUp, ARealTimeLoopSleepsWithoutTimerSlack) {
    const zeltarget::Application app = sine();
    const long ownSlack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    zeltarget::EngineOptions options;
    options.lockMemory = false;
    options.clock = &slack::kClock;
    zeltarget::Engine engine(app, options);
    engine.setStopTime(4 * app.sampleTime);
    engine.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine.running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_FALSE(engine.running());
    // 0 where the system granted SCHED_FIFO, which has no slack at all.
    EXPECT_GE(slack::duringSleep.load(), 0);
    EXPECT_LE(slack::duringSleep.load(), 1);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), ownSlack);
}

}  // namespace
