// The scope entries against a real zeltarget in simulation mode: definitions
// and lists with their ends, every property, the record, an acquisition of
// the sine application read back, and the target's refusals as last errors.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "test_support.h"
#include "target_fixture.h"

namespace zelapitest {
namespace {

constexpr double kTs = 0.001;
// At 5 Hz and 1 ms a period is 200 steps. The value first reaches 1.0 on the way up at step 17:
// step 16 gives about 0.96, step 17 about 1.02.
double gainAt(long long step) { return 2.0 * std::sin(2.0 * std::numbers::pi * 5.0 * (double(step) * kTs)); }

class ScopeTarget : public OnTarget {
protected:
    // A fatal failure while loading makes gtest skip the test body, so the tests can count on a
    // loaded application.
    void SetUp() override { loadSine(); }
    std::vector<int> scopes() {
        // The 7s are filler, so a -1 found in the list was written by the library. The returned
        // list keeps that -1 and is therefore one longer than the number of scopes.
        std::vector<int> list(32, 7);
        ZelGetScopes(port(), list.data());
        return {list.begin(), list.begin() + 1 + (std::find(list.begin(), list.end(), -1) - list.begin())};
    }
    void runSteps(int steps) {
        // Step 0 runs at time zero, so the last of 500 steps is at 0.499 s.
        ZelSetStopTime(port(), (steps - 1) * kTs);
        ZelStartApp(port());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ZelIsAppRunning(port()) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A failed assertion here ends only this helper; the calling test goes on to its own
        // checks.
        ASSERT_EQ(takeFailure(), "");
    }
};

TEST_F(ScopeTarget, DefinitionsSignalsAndEveryProperty) {
    ZelAddScope(port(), 1, 2);
    ZelAddScope(port(), 2, 5);
    ASSERT_EQ(takeFailure(), "");
    EXPECT_EQ(scopes(), (std::vector<int>{2, 5, -1}));
    EXPECT_EQ(ZelScGetType(port(), 2), 1);
    EXPECT_EQ(ZelScGetType(port(), 5), 2);
    ZelScAddSignal(port(), 2, 1);
    ZelScAddSignal(port(), 2, 0);
    int signals[21];
    ZelScGetSignals(port(), 2, signals);
    // Signals come back in the order they were added, not sorted, with -1 behind the last.
    EXPECT_EQ(std::vector<int>(signals, signals + 3), (std::vector<int>{1, 0, -1}));
    ASSERT_EQ(takeFailure(), "");

    struct Property {
        void (*set)(int, int, int);
        int (*get)(int, int);
        int value;
    };
    // Each value differs from what the untouched scope 5 is expected to hold, so a setter that did
    // nothing would show.
    const Property properties[] = {
        {ZelScSetNumSamples, ZelScGetNumSamples, 250},       {ZelScSetNumPrePostSamples, ZelScGetNumPrePostSamples, -20},
        {ZelScSetDecimation, ZelScGetDecimation, 4},         {ZelScSetTriggerMode, ZelScGetTriggerMode, 2},
        {ZelScSetTriggerSignal, ZelScGetTriggerSignal, 2},   {ZelScSetTriggerScope, ZelScGetTriggerScope, 5},
        {ZelScSetTriggerScopeSample, ZelScGetTriggerScopeSample, 17},
        {ZelScSetTriggerSlope, ZelScGetTriggerSlope, 2},     {ZelScSetAutoRestart, ZelScGetAutoRestart, 1},
    };
    for (const Property &p : properties) {
        p.set(port(), 2, p.value);
        EXPECT_EQ(p.get(port(), 2), p.value);
        // Scope 5 is never set: it must keep 1000 samples, decimation 1 and zeros elsewhere, which
        // shows that a set reaches only the scope it names.
        EXPECT_EQ(p.get(port(), 5), p.get == ZelScGetNumSamples ? 1000 : p.get == ZelScGetDecimation ? 1 : 0);
    }
    ZelScSetTriggerLevel(port(), 2, 0.25);
    EXPECT_EQ(ZelScGetTriggerLevel(port(), 2), 0.25);
    EXPECT_EQ(ZelScGetState(port(), 2), 0);
    EXPECT_EQ(ZelIsScFinished(port(), 2), 0);
    ASSERT_EQ(takeFailure(), "");

    // The target's refusals.
    ZelScSetTriggerSlope(port(), 2, 3);
    EXPECT_EQ(takeError(), 11);
    // The refused slope leaves the 2 from the table in place.
    EXPECT_EQ(ZelScGetTriggerSlope(port(), 2), 2);
    ZelScStart(port(), 9);
    EXPECT_EQ(takeError(), 6);
    ZelScAddSignal(port(), 2, 3);
    EXPECT_EQ(takeError(), 6);
    // Scopes 10 to 37 are 28 more, which with 2 and 5 makes 30. All of these are accepted; the
    // next one is refused.
    for (int s = 10; s < 38; ++s) ZelAddScope(port(), 1, s);
    EXPECT_EQ(takeError(), 0);
    ZelAddScope(port(), 1, 38);
    EXPECT_EQ(takeError(), 11);
    // Thirty scopes and the closing -1.
    EXPECT_EQ(scopes().size(), 31u);
    ZelRemScope(port(), 5);
    EXPECT_EQ(takeError(), 0);
    EXPECT_EQ(scopes().size(), 30u);
}

TEST_F(ScopeTarget, RecordRoundTrip) {
    ZelAddScope(port(), 3, 4);
    ZelScAddSignal(port(), 4, 2);
    ScopeRecord record = ZelGetScope(port(), 4);
    ASSERT_EQ(takeFailure(), "");
    EXPECT_EQ(record.scopeno, 4);
    EXPECT_EQ(record.scopetype, 3);
    EXPECT_EQ(record.signals[0], 2);
    EXPECT_EQ(record.signals[1], -1);
    // The new signal takes the place of the end mark, so a new -1 must follow it: the list becomes
    // 2, 0, -1.
    record.signals[1] = 0;
    record.signals[2] = -1;
    record.nosamples = 77;
    record.interleave = 2;
    record.noprepostsamples = 5;
    record.triggerlevel = -0.5;
    ZelSetScope(port(), record);
    ASSERT_EQ(takeFailure(), "");
    const ScopeRecord back = ZelGetScope(port(), 4);
    EXPECT_EQ(back.signals[1], 0);
    // The record was written as a whole; reading it through the single getters shows that both
    // ways reach the same settings.
    EXPECT_EQ(ZelScGetNumSamples(port(), 4), 77);
    EXPECT_EQ(ZelScGetDecimation(port(), 4), 2);
    EXPECT_EQ(ZelScGetNumPrePostSamples(port(), 4), 5);
    EXPECT_EQ(ZelScGetTriggerLevel(port(), 4), -0.5);
    // No scope 8 was added. Setting a record does not create one but is refused, with the same
    // code as starting the absent scope 9 above.
    record.scopeno = 8;
    ZelSetScope(port(), record);
    EXPECT_EQ(takeError(), 6);
}

TEST_F(ScopeTarget, AnAcquisitionOfTheSineReadBack) {
    ZelAddScope(port(), 1, 1);
    ZelScAddSignal(port(), 1, 1);
    ZelScSetNumSamples(port(), 1, 100);
    // The record begins ten samples ahead of the trigger, which puts the trigger sample at index
    // 10.
    ZelScSetNumPrePostSamples(port(), 1, -10);
    ZelScSetTriggerMode(port(), 1, 2);
    ZelScSetTriggerSignal(port(), 1, 1);
    ZelScSetTriggerLevel(port(), 1, 1.0);
    ZelScSetTriggerSlope(port(), 1, 1);
    ZelScStart(port(), 1);
    // The scope is started before the application, so it is already waiting when step 0 runs.
    EXPECT_EQ(ZelScGetState(port(), 1), 1);
    // Rising crossings come at steps 17, 217 and 417. Either of the first two leaves room for the
    // whole record of 100 samples within 500 steps.
    runSteps(500);
    EXPECT_EQ(ZelIsScFinished(port(), 1), 1);
    EXPECT_EQ(ZelScGetState(port(), 1), 3);
    // The quotient can fall just beside a whole number; rounding gives the right step where
    // truncation could give the one before.
    const long long first = std::llround(ZelScGetStartTime(port(), 1) / kTs);
    // Two elements more than are read. The sine never exceeds 2, so a 9.0 still standing behind
    // the data proves nothing was written past the 100 samples.
    std::vector<double> data(102, 9.0);
    ZelScGetData(port(), 1, 1, 0, 100, 1, data.data());
    ASSERT_EQ(takeFailure(), "");
    // The target's C library computes its sine; a Windows test's own differs
    // from it in the last bits, far below a lost digit or a shifted sample.
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(data[std::size_t(i)], gainAt(first + i), 1e-12) << i;
    EXPECT_EQ(data[100], 9.0);
    EXPECT_LT(data[9], 1.0);  // sample 10 is the trigger sample
    EXPECT_GE(data[10], 1.0);
    double every3[4];
    ZelScGetData(port(), 1, 1, 4, 4, 3, every3);
    // From sample 4 in steps of 3 the four values are samples 4, 7, 10 and 13.
    EXPECT_EQ(every3[3], data[13]);
    // The same samples read straight into a window's columns, whole (sent
    // from the acquisition itself) and with a step (copied by the target).
    for (const int step : {1, 3}) {
        // The same signal twice must give two equal columns, stored one after the other: the
        // second starts at element 30.
        const int twice[] = {1, 1};
        std::vector<double> window(2 * 30 + 1, 9.0);
        ZelScGetWindow(port(), 1, 2, twice, 2, 30, step, window.data());
        ASSERT_EQ(takeFailure(), "");
        for (std::size_t i = 0; i < 30; ++i) {
            // The window starts at sample 2. With step 3 its last row is sample 2 + 29 * 3 = 89,
            // still inside the record.
            EXPECT_EQ(window[i], data[2 + i * std::size_t(step)]) << i;
            EXPECT_EQ(window[30 + i], window[i]);
        }
        EXPECT_EQ(window[60], 9.0);
    }
    // Samples 90 to 100 reach one past the last index, 99, and the whole read is refused.
    ZelScGetData(port(), 1, 1, 90, 11, 1, data.data());
    EXPECT_EQ(takeError(), 6);

    ZelScSetTriggerMode(port(), 1, 1);
    ZelScStart(port(), 1);
    ZelScStop(port(), 1);
    EXPECT_EQ(ZelScGetState(port(), 1), 4);
    // A software trigger on a scope already stopped is no error.
    ZelScSoftwareTrigger(port(), 1);
    EXPECT_EQ(takeFailure(), "");
}

}  // namespace
}  // namespace zelapitest
