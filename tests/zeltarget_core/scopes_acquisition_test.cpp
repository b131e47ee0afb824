// Acquisitions of host scopes against the sine application's known samples:
// the trigger sample, pre- and post-trigger samples and decimation for every
// trigger mode, a scope triggered by another, autorestart and the samples a
// slow host loses.
#include <array>
#include <cinttypes>
#include <cstdio>

#include "scope_fixture.h"

namespace {

// Where an acquisition of a scope armed at step 0 begins, from the scope's
// own rules told plainly: samples at steps j * d; a trigger is taken at
// sample j once j >= the pre-trigger samples; the acquisition's sample 0 is
// sample j + prePost.
struct Case {
    TriggerMode mode;
    std::int32_t samples, prePost, decimation;
    double level;
    TriggerSlope slope;
};

bool crosses(double a, double b, double level, TriggerSlope slope) {
    const bool rising = a < level && b >= level, falling = a > level && b <= level;
    return slope == TriggerSlope::rising ? rising : slope == TriggerSlope::falling ? falling : rising || falling;
}

// The step of the trigger sample.
std::int64_t triggerStep(const Case &c) {
    const std::int64_t pre = c.prePost < 0 ? -c.prePost : 0, d = c.decimation;
    if (c.mode == TriggerMode::freeRun) return pre * d;
    for (std::int64_t j = std::max<std::int64_t>(1, pre);; ++j)
        if (crosses(gainAt((j - 1) * d), gainAt(j * d), c.level, c.slope)) return j * d;
}
std::int64_t firstStepOf(const Case &c) { return triggerStep(c) + std::int64_t(c.prePost) * c.decimation; }

class Triggered : public ScopeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Triggered, AcquisitionBeginsWhereTheRulesSay) {
    const Case c = GetParam();
    hostScope(1, {{Prop::scopeSamples, c.samples}, {Prop::scopePrePost, c.prePost},
                  {Prop::scopeDecimation, c.decimation}, {Prop::scopeTriggerMode, double(c.mode)},
                  {Prop::scopeTriggerSignal, kGain}, {Prop::scopeTriggerLevel, c.level},
                  {Prop::scopeTriggerSlope, double(c.slope)}});
    EXPECT_EQ(state(1), ScopeState::idle);
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    EXPECT_EQ(state(1), ScopeState::waiting);  // until the application runs
    EXPECT_FALSE(finished(1));
    runSteps(1000);
    EXPECT_EQ(state(1), ScopeState::finished);
    ASSERT_TRUE(finished(1));
    const std::int64_t first = firstStepOf(c);
    EXPECT_DOUBLE_EQ(property(1, Prop::scopeStartTime), double(first) * kTs);
    expectSine(1, first, c.samples, c.decimation);
    EXPECT_EQ(property(1, Prop::scopeLostSamples), 0.0);
    // The acquisition stays until the scope starts again.
    EXPECT_TRUE(finished(1));
    EXPECT_DOUBLE_EQ(property(1, Prop::scopeStartTime), double(first) * kTs);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, Triggered,
    ::testing::Values(Case{TriggerMode::signal, 100, 0, 1, 1.0, TriggerSlope::rising},
                      Case{TriggerMode::signal, 100, -10, 1, 1.0, TriggerSlope::falling},
                      Case{TriggerMode::signal, 60, -5, 3, 0.5, TriggerSlope::either},
                      Case{TriggerMode::signal, 40, 20, 2, -1.5, TriggerSlope::rising},
                      Case{TriggerMode::signal, 50, -49, 1, 1.9, TriggerSlope::rising},
                      Case{TriggerMode::freeRun, 30, -3, 2, 0.0, TriggerSlope::either},
                      Case{TriggerMode::freeRun, 30, 7, 2, 0.0, TriggerSlope::either},
                      Case{TriggerMode::freeRun, 1000, 0, 1, 0.0, TriggerSlope::either}),
    [](const auto &param) {
        const Case &c = param.param;
        return std::string(c.mode == TriggerMode::freeRun ? "FreeRun" : "Level") + std::to_string(param.index) +
               "_Samples" + std::to_string(c.samples) + "_PrePost" + (c.prePost < 0 ? "M" : "") +
               std::to_string(std::abs(c.prePost)) + "_Decimation" + std::to_string(c.decimation);
    });

TEST_F(ScopeTest, WindowsOutsideTheAcquisitionAreRefused) {
    hostScope(1, {{Prop::scopeSamples, 20}});
    EXPECT_EQ(window(1, kGain, 0, 1).status, Status::indexRange);  // nothing acquired yet
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    runSteps(50);
    EXPECT_EQ(data(1, kGain, 20, 0), std::vector<double>{});
    const std::vector<double> last = data(1, kGain, 19, 1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_DOUBLE_EQ(last[0], gainAt(19));
    for (const auto &[first, count, step] : std::vector<std::tuple<int, int, int>>{
             {0, 21, 1}, {21, 0, 1}, {-1, 2, 1}, {0, -1, 1}, {10, 4, 4}})
        EXPECT_EQ(window(1, kGain, first, count, step).status, Status::indexRange) << first << " " << count;
    EXPECT_EQ(window(1, kGain, 0, 1, 0).status, Status::badValue);
    EXPECT_EQ(window(1, kFilter, 0, 1).status, Status::indexRange);  // not one of its signals
    EXPECT_EQ(columns(1, 10, 4, 4).status, Status::indexRange);
    EXPECT_EQ(columns(1, 0, 1, 0).status, Status::badValue);
    EXPECT_EQ(columns(1, 0, 1, 1, 2).status, Status::indexRange);  // past its two signals
    EXPECT_EQ(columns(1, 0, 1, 1, -1).status, Status::indexRange);
    EXPECT_EQ(columns(1, 0, std::int32_t(zelwire::kWindowDoublesPerReply) + 1).status, Status::badValue);
    EXPECT_EQ(columns(1, 20, 0).samples, std::vector<double>{});
}

// A software trigger is held until the pre-trigger samples are in, and
// forces a scope of any mode; a scope never triggered ends interrupted when
// the application stops.
TEST_F(ScopeTest, SoftwareTrigger) {
    hostScope(1, {{Prop::scopeSamples, 50}, {Prop::scopePrePost, -20}, {Prop::scopeTriggerMode, 1}});
    hostScope(2, {{Prop::scopeSamples, 50}, {Prop::scopeTriggerMode, 2}, {Prop::scopeTriggerLevel, 5.0}});
    hostScope(3, {{Prop::scopeSamples, 50}, {Prop::scopeTriggerMode, 1}});
    for (std::int32_t s : {1, 2, 3}) ASSERT_EQ(act(Msg::scopeStart, s).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeTrigger, 1).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeTrigger, 2).status, Status::ok);
    runSteps(200);
    for (std::int32_t s : {1, 2}) {
        ASSERT_TRUE(finished(s)) << s;
        EXPECT_EQ(firstStep(s), 0) << s;
        expectSine(s, 0, 50, 1);
    }
    EXPECT_EQ(state(3), ScopeState::interrupted);
    EXPECT_FALSE(finished(3));

    // While the application runs: the scope waits until told.
    ASSERT_EQ(set(Prop::stopTime, {-1.0}).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeStart, 3).status, Status::ok);
    start();
    waitRunFor(0.01);  // the trigger then comes after step 0
    EXPECT_EQ(state(3), ScopeState::waiting);
    ASSERT_EQ(act(Msg::scopeTrigger, 3).status, Status::ok);
    waitFinished(3);
    const std::int64_t first = firstStep(3);
    EXPECT_GT(first, 0);
    expectSine(3, first, 50, 1);
}

TEST_F(ScopeTest, StopInterruptsAndStartBeginsAnew) {
    hostScope(1, {{Prop::scopeSamples, 50}, {Prop::scopeTriggerMode, 1}});
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeStop, 1).status, Status::ok);
    EXPECT_EQ(state(1), ScopeState::interrupted);
    ASSERT_EQ(setting(1, Prop::scopeTriggerMode, 0).status, Status::ok);
    runSteps(100);
    EXPECT_EQ(state(1), ScopeState::interrupted);  // settings take effect at a start
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    EXPECT_EQ(state(1), ScopeState::waiting);
    runSteps(100);
    ASSERT_TRUE(finished(1));
    ASSERT_EQ(act(Msg::scopeStop, 1).status, Status::ok);  // a finished one stays finished
    EXPECT_EQ(state(1), ScopeState::finished);
    expectSine(1, 0, 50, 1);
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);  // drops it
    EXPECT_FALSE(finished(1));
    EXPECT_EQ(window(1, kGain, 0, 1).status, Status::indexRange);
}

// Scope 1 triggers on a sample of scope 2. Scope 1 is served first in the
// loop's order of slots, so a trigger of the same step must still reach it.
struct ByScope {
    std::int32_t prePost2, sample, prePost1, decimation1;
};
class TriggeredByScope : public ScopeTest, public ::testing::WithParamInterface<ByScope> {};

TEST_P(TriggeredByScope, AtTheStepOfTheTriggerScopesSample) {
    const ByScope c = GetParam();
    hostScope(1, {{Prop::scopeSamples, 40}, {Prop::scopePrePost, c.prePost1}, {Prop::scopeDecimation, c.decimation1},
                  {Prop::scopeTriggerMode, 3}, {Prop::scopeTriggerScope, 2}, {Prop::scopeTriggerScopeSample, c.sample}});
    const Case two{TriggerMode::signal, 50, c.prePost2, 1, 1.0, TriggerSlope::rising};
    hostScope(2, {{Prop::scopeSamples, two.samples}, {Prop::scopePrePost, two.prePost}, {Prop::scopeTriggerMode, 2},
                  {Prop::scopeTriggerSignal, kGain}, {Prop::scopeTriggerLevel, two.level},
                  {Prop::scopeTriggerSlope, 1}});
    for (std::int32_t s : {1, 2}) ASSERT_EQ(act(Msg::scopeStart, s).status, Status::ok);
    runSteps(1000);
    ASSERT_TRUE(finished(2));
    ASSERT_TRUE(finished(1));
    // Scope 2's sample k is known at its step, or at the trigger for one before it.
    const std::int64_t at = std::max(firstStepOf(two) + c.sample, triggerStep(two));
    const std::int64_t d = c.decimation1, trigger1 = (at + d - 1) / d * d;
    const std::int64_t first1 = trigger1 + std::int64_t(c.prePost1) * d;
    EXPECT_EQ(firstStep(1), first1);
    expectSine(1, first1, 40, c.decimation1);
}

INSTANTIATE_TEST_SUITE_P(Scopes, TriggeredByScope,
                         ::testing::Values(ByScope{0, 0, 0, 1}, ByScope{-10, 5, 0, 1}, ByScope{-10, 15, -3, 1},
                                           ByScope{0, 4, 0, 3}, ByScope{5, 0, 2, 1}),
                         [](const auto &param) {
                             const ByScope &c = param.param;
                             return "Case" + std::to_string(param.index) + "_Sample" + std::to_string(c.sample) +
                                    "_Decimation" + std::to_string(c.decimation1);
                         });

TEST_F(ScopeTest, ATriggerScopeThatIsNotThereRefusesTheStart) {
    hostScope(1, {{Prop::scopeTriggerMode, 3}, {Prop::scopeTriggerScope, 2}});
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::badValue);
    ASSERT_EQ(setting(1, Prop::scopeTriggerScope, 1).status, Status::ok);
    EXPECT_EQ(act(Msg::scopeStart, 1).status, Status::badValue);  // not itself
}

// Autorestart with a host that fetches nothing: two acquisitions wait in the
// scope's two buffers, every later sample is lost and counted, and the host
// then gets both, oldest first, and nothing overwritten.
TEST_F(ScopeTest, ASlowHostLosesCountedSamplesNotAcquisitions) {
    hostScope(1, {{Prop::scopeSamples, 10}, {Prop::scopeAutoRestart, 1}});
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    runSteps(1000);
    EXPECT_EQ(state(1), ScopeState::finished);
    EXPECT_EQ(property(1, Prop::scopeLostSamples), 980.0);
    EXPECT_EQ(record(1).reserved1, 980);
    for (std::int64_t first : {0, 10}) {
        // Asking again without reading does not skip an acquisition.
        for (int ask = 0; ask < 2; ++ask) ASSERT_TRUE(finished(1));
        EXPECT_EQ(firstStep(1), first);
        expectSine(1, first, 10, 1);
    }
    EXPECT_FALSE(finished(1));
}

// The counts message ("lost,completed,lostbefore") says what a held-up run
// lost, and the acquisition after the hold-up begins exactly that many
// samples after the one before it ended: its lost-before count is the gap.
TEST_F(ScopeTest, TheCountsMessageTellsTheSamplesLostBeforeEachAcquisition) {
    EXPECT_EQ(reply("1090,1;"), "nolegalmessage");  // no such scope
    hostScope(1, {{Prop::scopeSamples, 10}, {Prop::scopeAutoRestart, 1}});
    EXPECT_EQ(reply("1090,1;"), "0,0,0");  // not started
    for (const char *bad : {"1090;", "1090,x;", "1090,1,2;"}) EXPECT_EQ(reply(bad), "nolegalmessage") << bad;
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (property(1, Prop::scopeLostSamples) < 50.0)
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no samples lost";
    const auto counts = [&] {
        std::uint64_t lost = 0, completed = 0, before = 0;
        EXPECT_EQ(std::sscanf(reply("1090,1;").c_str(), "%" SCNu64 ",%" SCNu64 ",%" SCNu64, &lost, &completed, &before), 3);
        return std::array<std::uint64_t, 3>{lost, completed, before};
    };
    for (std::int64_t first : {0, 10}) {  // the two held in the buffers, nothing lost before them
        ASSERT_TRUE(finished(1));
        EXPECT_EQ(firstStep(1), first);
        const auto [lost, completed, before] = counts();
        EXPECT_GE(lost, 50u);
        EXPECT_GE(completed, 2u);
        EXPECT_EQ(before, 0u);
        data(1, kGain, 0, 10);
    }
    waitFinished(1);
    const auto [lost, completed, before] = counts();
    EXPECT_GE(before, 50u);
    EXPECT_GE(lost, before);
    EXPECT_EQ(firstStep(1), 20 + std::int64_t(before));
    ASSERT_EQ(call(Msg::stopApp).status, Status::ok);
}

// Autorestart with a host that keeps up: each acquisition it reads, in
// several requests while the next ones are taken, is one whole acquisition.
TEST_F(ScopeTest, AutorestartHandsTheHostWholeAcquisitionsInOrder) {
    hostScope(1, {{Prop::scopeSamples, 300}, {Prop::scopeDecimation, 2}, {Prop::scopeAutoRestart, 1}});
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    start();
    std::int64_t last = -600;
    std::uint32_t lastView = 0;
    for (int n = 0; n < 5; ++n) {
        waitFinished(1);
        const std::int64_t first = firstStep(1);
        EXPECT_GE(first, last + 600);
        last = first;
        // Each acquisition is a view of its own number.
        const std::uint32_t view = columns(1, 0, 1).view;
        EXPECT_NE(view, lastView);
        lastView = view;
        std::vector<double> gain;
        for (std::int32_t at = 0; at < 300; at += 100) {
            const std::vector<double> part = data(1, kGain, at, 100);
            gain.insert(gain.end(), part.begin(), part.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(gain.size(), 300u);
        for (std::size_t i = 0; i < gain.size(); ++i)
            ASSERT_DOUBLE_EQ(gain[i], gainAt(first + 2 * std::int64_t(i))) << "acquisition " << n << " sample " << i;
        EXPECT_DOUBLE_EQ(property(1, Prop::scopeStartTime), double(first) * kTs);
    }
    ASSERT_EQ(call(Msg::stopApp).status, Status::ok);
}

// Across an autorestart the level is crossed from the last sample of the
// acquisition before, whatever sample triggered it: the gain rises through
// 1.0 between steps 216 and 217 (216 and 218 on the even steps) and crosses
// nothing between 116 and 117 (-0.96, -1.02) or 116 and 118. The steps of the
// first two acquisitions' sample 0, for a host that fetches nothing.
struct Restart {
    std::int32_t samples, prePost, decimation;
    TriggerSlope slope;
    std::int64_t first, second;
};

class TriggeredAgain : public ScopeTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(TriggeredAgain, ComparesTheLevelWithTheLastSampleOfTheAcquisitionBefore) {
    const Restart c = GetParam();
    hostScope(1, {{Prop::scopeSamples, c.samples}, {Prop::scopePrePost, c.prePost},
                  {Prop::scopeDecimation, c.decimation}, {Prop::scopeTriggerMode, double(TriggerMode::signal)},
                  {Prop::scopeTriggerSignal, kGain}, {Prop::scopeTriggerLevel, 1.0},
                  {Prop::scopeTriggerSlope, double(c.slope)}, {Prop::scopeAutoRestart, 1}});
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    runSteps(1000);
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(firstStep(1), c.first);
    expectSine(1, c.first, c.samples, c.decimation);  // read: the next finished call moves on
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(firstStep(1), c.second);
    expectSine(1, c.second, c.samples, c.decimation);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, TriggeredAgain,
    ::testing::Values(Restart{200, 0, 1, TriggerSlope::rising, 17, 217},
                      Restart{100, 0, 1, TriggerSlope::either, 17, 217},
                      Restart{100, 0, 2, TriggerSlope::rising, 18, 218},
                      Restart{50, 0, 2, TriggerSlope::either, 18, 218},
                      Restart{200, -10, 1, TriggerSlope::rising, 7, 207},
                      Restart{100, -10, 1, TriggerSlope::either, 7, 207},
                      Restart{100, -5, 2, TriggerSlope::rising, 8, 208},
                      Restart{195, 5, 1, TriggerSlope::rising, 22, 222},
                      Restart{50, 2, 2, TriggerSlope::either, 22, 222}),
    [](const ::testing::TestParamInfo<Restart> &param) {
        const Restart &c = param.param;
        return std::string(c.slope == TriggerSlope::rising ? "Rising" : "Either") + "_Samples" +
               std::to_string(c.samples) + "_PrePost" + (c.prePost < 0 ? "M" : "") +
               std::to_string(std::abs(c.prePost)) + "_Decimation" + std::to_string(c.decimation);
    });

// The loop keeps the signals in an order of its own (a constant set apart
// before the blocks of the step, each block's outputs as they are written),
// here unlike the model's: the scope, its trigger, the log and the signals
// read each find the model's signal all the same.
TEST_F(ScopeTest, EveryReaderFindsTheModelsSignalsWhereverTheLoopKeepsThem) {
    load("apart", R"({"sampleTime": 0.001, "blocks": [
        {"name": "t", "type": "ramp", "params": {"slope": 1, "start": 0, "initial": 0}},
        {"name": "c", "type": "constant", "params": {"value": 7}},
        {"name": "g", "type": "gain", "input": "t", "params": {"K": 2}},
        {"name": "OutG", "type": "output", "input": "g"},
        {"name": "OutC", "type": "output", "input": "c"}]})");
    constexpr std::int32_t kT = 0, kC = 1, kG = 2, kSamples = 20;
    ASSERT_EQ(define(1).status, Status::ok);
    for (const std::int32_t signal : {kC, kG, kT}) ASSERT_EQ(addSignal(1, signal).status, Status::ok);
    // Triggered by the ramp's crossing of 0.0045: at step 5.
    for (const auto &[prop, v] : std::vector<std::pair<Prop, double>>{
             {Prop::scopeSamples, kSamples}, {Prop::scopeTriggerMode, double(TriggerMode::signal)},
             {Prop::scopeTriggerSignal, kT}, {Prop::scopeTriggerLevel, 0.0045},
             {Prop::scopeTriggerSlope, double(TriggerSlope::rising)}})
        ASSERT_EQ(setting(1, prop, v).status, Status::ok);
    ASSERT_EQ(act(Msg::scopeStart, 1).status, Status::ok);
    runSteps(100);
    ASSERT_TRUE(finished(1));
    EXPECT_EQ(firstStep(1), 5);
    const std::vector<double> c = data(1, kC, 0, kSamples), g = data(1, kG, 0, kSamples), t = data(1, kT, 0, kSamples);
    for (std::size_t i = 0; i < std::size_t(kSamples); ++i) {
        EXPECT_EQ(c[i], 7.0) << i;
        EXPECT_DOUBLE_EQ(t[i], double(5 + i) * kTs) << i;
        EXPECT_EQ(g[i], 2.0 * t[i]) << i;
    }
    const std::vector<double> time = logValues(LogKind::time), logG = logValues(LogKind::output, 0),
                              logC = logValues(LogKind::output, 1);
    ASSERT_EQ(time.size(), 100u);
    for (std::size_t k = 0; k < time.size(); ++k) {
        EXPECT_EQ(logG[k], 2.0 * time[k]) << k;
        EXPECT_EQ(logC[k], 7.0) << k;
    }
    EXPECT_EQ(signals({kG, kT, kC}), (std::vector<double>{2.0 * time.back(), time.back(), 7.0}));
}

}  // namespace
