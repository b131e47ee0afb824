// The lateness record of the real-time loop: its percentiles in whole
// microseconds, the wake-ups beyond its bins, and a real-time run that fills it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "zeltarget/loop/lateness.h"
#include "target_fixture.h"

namespace {

using zeltarget::Lateness;

struct Case {
    const char *name;
    std::vector<std::pair<std::int64_t, int>> lateNs;  // lateness, how many steps
    Lateness::Summary expected;
    std::vector<std::int64_t> caughtUpNs = {};  // steps begun without a wake-up, after the others
};

TEST(Lateness, PercentilesAreWholeMicrosecondBins) {
    const Case cases[] = {
        {"none", {}, {0, 0, 0, 0, 0, 0}},
        {"one bin", {{3999, 10}}, {10, 3.999, 3, 3, 3, 3.999}},
        {"a late tail", {{5000, 990}, {9000, 9}, {70500, 1}}, {1000, 5.1015, 5, 5, 9, 70.5}},
        {"early is on time", {{-2000, 1}, {1000, 1}}, {2, 0.5, 0, 1, 1, 1}},
        {"beyond the bins", {{1000, 1}, {5'000'000, 1}}, {2, 2500.5, 1, 5000, 5000, 5000}},
        {"beyond the bins by a part", {{1000, 1}, {5'000'600, 1}}, {2, 2500.8, 1, 5000, 5000, 5000.6}},
        // Counted, but out of the wake-ups' figures.
        {"caught up", {{2000, 3}}, {5, 2.0, 2, 2, 2, 2.0, 0, 2}, {900'000, 800'000}},
        {"only caught up", {}, {1, 0, 0, 0, 0, 0, 0, 1}, {5000}},
    };
    for (const Case &c : cases) {
        Lateness record;
        for (auto [ns, steps] : c.lateNs)
            for (int i = 0; i < steps; ++i) record.add(ns);
        for (std::int64_t ns : c.caughtUpNs) record.add(ns, 0, false);
        const Lateness::Summary s = record.summary();
        EXPECT_EQ(s.steps, c.expected.steps) << c.name;
        EXPECT_EQ(s.caughtUp, c.expected.caughtUp) << c.name;
        EXPECT_NEAR(s.mean, c.expected.mean, 1e-9) << c.name;
        EXPECT_EQ(s.p50, c.expected.p50) << c.name;
        EXPECT_EQ(s.p99, c.expected.p99) << c.name;
        EXPECT_EQ(s.p999, c.expected.p999) << c.name;
        EXPECT_EQ(s.max, c.expected.max) << c.name;
        record.clear();
        EXPECT_EQ(record.summary().steps, 0u) << c.name;
    }
}

// "steps,mean,p50,p99,p999,max,skipped,caughtUp" of the last run: every step in real time,
// none in simulation. A step that a loaded machine holds past its sample time
// ends the run early as an overload; the steps it made are counted all the same.
TEST_F(TargetTest, TheLatenessOfARealTimeRun) {
    for (const bool simulation : {true, false}) {
        makeTarget(simulation);
        load("sine", appText("sine.zelapp"));
        ASSERT_EQ(set(Prop::stopTime, {0.02}).status, Status::ok);
        start();
        waitStopped();
        const std::string text = reply("1070;");
        const long long ran = std::llround(value(Prop::execTime) / value(Prop::sampleTime)) + 1;
        if (value(Prop::overloaded) == 0.0) {
            EXPECT_EQ(ran, 21);
        }
        EXPECT_EQ(std::atoll(text.c_str()), simulation ? 0 : ran) << text;
        char *at = nullptr;
        std::vector<double> fields;
        for (const char *p = text.c_str(); *p; p = *at ? at + 1 : at) fields.push_back(std::strtod(p, &at));
        ASSERT_EQ(fields.size(), 8u) << text;
        EXPECT_LE(fields[2], fields[3]);
        EXPECT_LE(fields[3], fields[4]);
        EXPECT_LE(fields[4], fields[5]);
    }
}

}  // namespace
