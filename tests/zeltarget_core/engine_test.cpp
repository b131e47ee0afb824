// The engine through the services: the samples of the sine application, tuned
// parameters taking effect whole between two steps, signals of one step, the
// logs, TET statistics, overload and stop time.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

#include "target_fixture.h"
#include "zeltarget/loop/engine.h"

namespace {

constexpr std::int32_t kGainK = 4;  // sine.zelapp: gain1/K
constexpr double kTs = 0.001;

double wave(double t) { return std::sin(2.0 * std::numbers::pi * 5.0 * t); }

TEST_F(TargetTest, SineSamplesThroughGainAndFilter) {
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(set(Prop::stopTime, {0.099}).status, Status::ok);
    start();
    waitStopped();
    EXPECT_DOUBLE_EQ(value(Prop::execTime), 0.099);
    const std::vector<double> time = logValues(LogKind::time), gain = logValues(LogKind::output, 0),
                              filter = logValues(LogKind::output, 1), state = logValues(LogKind::state, 0);
    ASSERT_EQ(time.size(), 100u);
    double y = 0.0;
    for (std::size_t k = 0; k < time.size(); ++k) {
        EXPECT_DOUBLE_EQ(time[k], double(k) * kTs);
        EXPECT_DOUBLE_EQ(gain[k], 2.0 * wave(time[k]));
        EXPECT_DOUBLE_EQ(state[k], 0.8 * y);  // the filter's state as the step began
        y = 0.2 * gain[k] + 0.8 * y;
        EXPECT_NEAR(filter[k], y, 1e-12);
    }
    // The last step's signals stay readable after the stop.
    const std::vector<double> last = signals({0, 1});
    EXPECT_DOUBLE_EQ(last[0], wave(0.099));
    EXPECT_DOUBLE_EQ(last[1], 2.0 * wave(0.099));
}

// A gain tuned while the application runs: every step computes with the old
// or the new value, and the steps after the change all with the new one.
TEST_F(TargetTest, TunedGainShowsInTheOutputFromOneStepOn) {
    load("sine", appText("sine.zelapp"));
    start();
    ASSERT_EQ(setParam(kGainK, {3.0}).status, Status::ok);
    EXPECT_EQ(param(kGainK), std::vector<double>{3.0});
    for (int tries = 0;; ++tries) {
        const std::vector<double> s = signals({0, 1});
        if (std::fabs(s[0]) > 0.1 && s[1] == 3.0 * s[0]) break;
        ASSERT_LT(tries, 100000) << "the new gain never showed";
    }
    ASSERT_EQ(call(Msg::stopApp).status, Status::ok);
    const std::vector<double> time = logValues(LogKind::time), gain = logValues(LogKind::output, 0);
    bool tuned = false;
    for (std::size_t k = 0; k < time.size(); ++k) {
        const double w = wave(time[k]);
        if (std::fabs(w) < 1e-6) continue;
        // Which gain computed the sample: the two are far apart, the sines a
        // few units in the last place at most.
        const bool now = std::fabs(gain[k] - 3.0 * w) < 1e-12;
        EXPECT_TRUE(now || std::fabs(gain[k] - 2.0 * w) < 1e-12) << k;
        EXPECT_FALSE(tuned && !now) << "an old gain after the new one at sample " << k;
        tuned = tuned || now;
    }
    EXPECT_TRUE(tuned);
}

// Every element of a vector parameter comes from the same change, and a read
// of signals gives one step: a block and the copy of it made in the same
// step always agree.
TEST_F(TargetTest, VectorParametersAndSignalReadsAreWhole) {
    load("vector", R"({"sampleTime": 0.001, "blocks": [
        {"name": "v", "type": "constant", "params": {"value": [0, 0, 0, 0, 0, 0, 0, 0]}},
        {"name": "copy", "type": "gain", "input": "v"}]})");
    start();
    std::vector<std::int32_t> all(16);
    for (std::int32_t i = 0; i < 16; ++i) all[std::size_t(i)] = i;
    for (int round = 1; round <= 2000; ++round) {
        ASSERT_EQ(setParam(0, std::vector<double>(8, double(round))).status, Status::ok);
        const std::vector<double> s = signals(all);
        for (std::size_t i = 1; i < 16; ++i) ASSERT_EQ(s[i], s[0]) << "round " << round << ", signal " << i;
    }
    ASSERT_EQ(call(Msg::stopApp).status, Status::ok);
}

TEST_F(TargetTest, LogWrapsAndWindowsStayInsideTheSamplesHeld) {
    load("ramp", R"({"sampleTime": 0.001, "stopTime": 0.119, "log": {"capacity": 50}, "blocks": [
        {"name": "r", "type": "ramp"}, {"name": "integ", "type": "integrator", "input": "r"},
        {"name": "Out", "type": "output", "input": "r"}]})");
    start();
    waitStopped();
    EXPECT_EQ(value(Prop::logSamples), 50.0);
    EXPECT_EQ(value(Prop::logCapacity), 50.0);
    EXPECT_EQ(value(Prop::logWraps), 2.0);  // 120 samples in a ring of 50
    EXPECT_EQ(reply("1060;"), "50,50,2,0");

    // Window 10, 13, ... of the samples held: the oldest held is step 70.
    const Reply r = logWindow(LogKind::time, 0, 10, 5, 3);
    ASSERT_EQ(r.status, Status::ok) << r.detail;
    zelwire::Reader in = r.reader();
    const std::vector<double> times = in.f64s();
    ASSERT_EQ(times.size(), 5u);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(times[j], double(80 + 3 * j) * kTs);
    const std::vector<double> tet = logValues(LogKind::tet);
    EXPECT_EQ(tet.size(), 50u);

    struct Window {
        LogKind log;
        std::int32_t index, first, count, decimation;
        Status status;
    };
    const Window windows[] = {
        {LogKind::time, 0, 49, 1, 1, Status::ok},
        {LogKind::time, 0, 50, 0, 1, Status::ok},
        {LogKind::time, 0, 50, 1, 1, Status::indexRange},
        {LogKind::time, 0, 0, 51, 1, Status::indexRange},
        {LogKind::time, 0, 48, 2, 2, Status::indexRange},
        {LogKind::time, 0, -1, 1, 1, Status::indexRange},
        {LogKind::time, 0, 0, -1, 1, Status::indexRange},
        {LogKind::time, 0, 0, 1, 0, Status::badValue},
        {LogKind::time, 1, 0, 1, 1, Status::indexRange},
        {LogKind::state, 0, 0, 1, 1, Status::ok},
        {LogKind::state, 1, 0, 1, 1, Status::indexRange},
        {LogKind::output, 1, 0, 1, 1, Status::indexRange},
        {LogKind::output, -1, 0, 1, 1, Status::indexRange},
        {LogKind::tet, 0, 0, 2147483647, 2147483647, Status::indexRange},
    };
    for (const Window &w : windows)
        EXPECT_EQ(logWindow(w.log, w.index, w.first, w.count, w.decimation).status, w.status)
            << int(w.log) << " " << w.index << " " << w.first << " " << w.count << " " << w.decimation;
    EXPECT_EQ(ask<zelwire::msg::getLog>({4, 0, 0, 1, 1}).status, Status::badRequest);
}

// Mode 1 logs a sample when an output has moved by the increment since the
// last sample logged: a ramp of 1 per second and an increment of 9.5 ms log
// every tenth step.
TEST_F(TargetTest, LogModeOneLogsByIncrement) {
    load("ramp", R"({"sampleTime": 0.001, "stopTime": 0.099, "blocks": [
        {"name": "r", "type": "ramp"}, {"name": "Out", "type": "output", "input": "r"}]})");
    ASSERT_EQ(set(Prop::logMode, {1.0, 0.0095}).status, Status::ok);
    EXPECT_EQ(get(Prop::logMode), (std::vector<double>{1.0, 0.0095}));
    EXPECT_EQ(set(Prop::logMode, {2.0, 0.0}).status, Status::badValue);
    EXPECT_EQ(set(Prop::logMode, {1.0, -1.0}).status, Status::badValue);
    start();
    waitStopped();
    const std::vector<double> time = logValues(LogKind::time);
    ASSERT_EQ(time.size(), 10u);
    for (std::size_t j = 0; j < time.size(); ++j) EXPECT_DOUBLE_EQ(time[j], double(10 * j) * kTs);
}

TEST_F(TargetTest, TetStatisticsAndTheirExecutionTimes) {
    load("overload", appText("overload.zelapp"));
    ASSERT_EQ(set(Prop::stopTime, {0.004}).status, Status::ok);
    start();
    waitStopped();
    // In simulation mode a step may take as long as it likes: no overload.
    EXPECT_EQ(value(Prop::overloaded), 0.0);
    const std::vector<double> tet = logValues(LogKind::tet), time = logValues(LogKind::time);
    ASSERT_EQ(tet.size(), 5u);
    const std::vector<double> least = get(Prop::minimumTet), most = get(Prop::maximumTet);
    double sum = 0.0;
    for (std::size_t k = 0; k < tet.size(); ++k) {
        EXPECT_GE(tet[k], 0.003);
        sum += tet[k];
    }
    // Each extreme names the time of a step that took it (two steps may tie
    // to the nanosecond).
    const auto tetAt = [&](double when) {
        const auto at = std::find(time.begin(), time.end(), when);
        return at == time.end() ? -1.0 : tet[std::size_t(at - time.begin())];
    };
    EXPECT_EQ(tetAt(least[1]), least[0]);
    EXPECT_EQ(tetAt(most[1]), most[0]);
    EXPECT_EQ(least[0], *std::min_element(tet.begin(), tet.end()));
    EXPECT_EQ(most[0], *std::max_element(tet.begin(), tet.end()));
    EXPECT_DOUBLE_EQ(value(Prop::averageTet), sum / 5.0);
}

TEST_F(TargetTest, OverloadStopsTheApplicationUntilTheNextLoad) {
    makeTarget(false);
    load("overload", appText("overload.zelapp"));
    start();
    waitStopped();
    EXPECT_EQ(value(Prop::overloaded), 1.0);
    EXPECT_EQ(value(Prop::execTime), 0.0);  // its first step took longer than the sample time
    EXPECT_GE(get(Prop::maximumTet)[0], 0.003);
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(value(Prop::overloaded), 0.0);
}

TEST_F(TargetTest, StopTimeAndSampleTimeSettings) {
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(set(Prop::stopTime, {-5.0}).status, Status::ok);
    EXPECT_EQ(value(Prop::stopTime), -1.0);
    EXPECT_EQ(set(Prop::stopTime, {std::nan("")}).status, Status::badValue);
    ASSERT_EQ(set(Prop::sampleTime, {0.002}).status, Status::ok);
    EXPECT_EQ(set(Prop::sampleTime, {0.0}).status, Status::badValue);
    EXPECT_EQ(set(Prop::execTime, {1.0}).status, Status::badValue);
    ASSERT_EQ(set(Prop::stopTime, {0.05}).status, Status::ok);
    start();
    waitStopped();
    EXPECT_DOUBLE_EQ(value(Prop::execTime), 0.05);
    EXPECT_EQ(value(Prop::logSamples), 26.0);
    // A start begins a new run from time 0; a stop time set while it runs
    // and already passed ends it after the next step.
    ASSERT_EQ(set(Prop::stopTime, {-1.0}).status, Status::ok);
    start();
    EXPECT_EQ(set(Prop::sampleTime, {0.001}).status, Status::appRunning);
    ASSERT_EQ(set(Prop::stopTime, {0.0}).status, Status::ok);
    waitStopped();
    EXPECT_EQ(value(Prop::sampleTime), 0.002);
}

// What the system refused of real time, as the target's diagnostics say it
// (the line is said once per process, so it is read here as text).
TEST(RealTime, ARefusalNamesEachPartRefused) {
    const std::string sched = std::string("SCHED_FIFO (") + std::strerror(EPERM) + ")";
    const std::string lock = std::string("mlockall (") + std::strerror(ENOMEM) + ")";
    const std::string tail = "; the application runs as a normal thread";
    const struct {
        int schedError, lockError;
        std::string line;
    } cases[] = {
        {0, 0, ""},
        {EPERM, 0, "not permitted: " + sched + tail},
        {0, ENOMEM, "not permitted: " + lock + tail},
        {EPERM, ENOMEM, "not permitted: " + sched + ", " + lock + tail},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zeltarget::realTimeRefusal(c.schedError, c.lockError), c.line) << c.schedError << "/" << c.lockError;
}

}  // namespace
