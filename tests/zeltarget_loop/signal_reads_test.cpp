// Reads of signals from the loop, which hands over only the signals read:
// every read gives one step, whichever signals it adds to those read before,
// whether it waits for the loop's hand-over or is tried again until it comes;
// signals first read while the loop sleeps through a long sample time come
// from the step that ended last; after the run, the last step, whatever
// changes after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zeltarget/core/model.h"
#include "zeltarget/loop/engine.h"

namespace zeltarget {
namespace {

// Signal 0: 5 + the execution time; 1: the constant 7; 2: twice signal 0.
Application ramp(double sampleTime) {
    const std::string text = R"({"sampleTime": )" + std::to_string(sampleTime) + R"(, "blocks": [
        {"name": "t", "type": "ramp", "params": {"slope": 1, "start": 0, "initial": 5}},
        {"name": "c", "type": "constant", "params": {"value": 7}},
        {"name": "g", "type": "gain", "input": "t", "params": {"K": 2}}]})";
    Application app;
    std::string why;
    EXPECT_TRUE(parseModel("ramp", {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()}, app, why))
        << why;
    return app;
}

template <class Done>
bool eventually(Done done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until; std::this_thread::yield())
        if (done()) return true;
    return done();
}

std::vector<double> read(Engine &engine, std::vector<std::int32_t> indices) {
    std::vector<double> values;
    engine.readSignals(indices, values);
    return values;
}

TEST(SignalReads, EachReadIsOneStepWhateverItAdds) {
    const Application app = ramp(0.001);
    Engine engine(app, EngineOptions{.simulation = true});
    engine.setStopTime(-1);
    EXPECT_EQ(read(engine, {2, 0, 1}), std::vector<double>(3, 0.0)) << "before the first run";

    // Sets that add signals to those read before, repeat some, and read them
    // in other orders; the ramp moves every step, so a read of two steps
    // shows as a gain that is not twice its input. A second run's reads do
    // not wait: each is tried until it is answered.
    const std::vector<std::vector<std::int32_t>> reads = {{0}, {2, 0}, {1}, {0, 2, 2}, {2, 1, 0}};
    engine.start();
    for (int round = 0; round < 400; ++round) {
        const std::vector<std::int32_t> &indices = reads[std::size_t(round) % reads.size()];
        if (round == 200) {
            engine.stop();
            engine.start();
        }
        std::vector<double> values;
        if (round < 200)
            values = read(engine, indices);
        else
            ASSERT_TRUE(eventually([&] { return engine.tryReadSignals(indices, values); }));
        ASSERT_EQ(values.size(), indices.size());
        double t = -1;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] == 0) t = values[i];
            if (indices[i] == 1) {
                EXPECT_EQ(values[i], 7.0);
            }
        }
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] == 2 && t >= 0) {
                ASSERT_EQ(values[i], 2 * t) << "round " << round;
            }
        }
    }
    engine.stop();

    // After the run: its last step, a parameter changed since included.
    const double t = 5 + engine.latest().time;
    EXPECT_EQ(read(engine, {2, 1, 0}), (std::vector<double>{2 * t, 7, t}));
    const std::vector<double> eight = {8};
    const ParamChange change{app.blocks[1].firstParam, eight};
    std::string why;
    ASSERT_TRUE(engine.setParams({&change, 1}, why)) << why;
    EXPECT_EQ(read(engine, {1, 0}), (std::vector<double>{7, t}));
}

TEST(SignalReads, NewSignalsDuringALongPeriodComeFromTheStepThatEndedLast) {
    const Application app = ramp(2.0);
    Engine engine(app, EngineOptions{.lockMemory = false});
    engine.start();
    ASSERT_TRUE(eventually([&] { return engine.latest().steps == 1; }));
    EXPECT_EQ(read(engine, {2}), std::vector<double>{10});
    EXPECT_EQ(read(engine, {0, 1, 2}), (std::vector<double>{5, 7, 10}));
    EXPECT_EQ(engine.latest().steps, 1u) << "the read waited for the next step";
    engine.stop();
    EXPECT_EQ(read(engine, {1, 2, 0}), (std::vector<double>{7, 10, 5}));
}

}  // namespace
}  // namespace zeltarget
