// One step of apps/large.zelapp (1000 constants, each through a gain of its
// own, summed in groups of 50 into 20 outputs) in simulation:
// - hand_written: the same arithmetic as a plain loop over arrays, built with
//   the same flags (the release build's, -O3): the reference;
// - plan: the engine's compiled plan of the model, one step;
// - blocks_one_by_one: each block through its kind's step function in the
//   model's order, as the engine ran before it had a plan;
// - simulated_step/N: a whole step of the engine's loop in simulation (the
//   plan, the TET clock, the hand-over of the step and the log), timed
//   inside the loop, while N signals are read from the I/O side (the loop
//   hands over each step the signals read during the run: none, the 20
//   sums, or all 2020).
// Goal: plan at least 0.5 times as fast as hand_written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zeltarget/core/model.h"
#include "zeltarget/core/plan.h"
#include "zeltarget/loop/engine.h"

namespace {

using namespace zeltarget;

constexpr int kCount = 1000, kGroups = 20, kPer = kCount / kGroups;

const Application &large() {
    static const Application app = [] {
        std::ifstream in(std::string(ZEL_APPS_DIR) + "/large.zelapp", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string file = text.str();
        Application parsed;
        std::string why;
        if (!parseModel("large", {reinterpret_cast<const std::uint8_t *>(file.data()), file.size()}, parsed, why))
            throw std::runtime_error(why);
        return parsed;
    }();
    return app;
}

// What the model computes, written by hand: the constants' values and gains
// as make_large.py sets them, each group's sum with its signs (all 1).
void handWritten(benchmark::State &state) {
    std::vector<double> value(kCount), gain(kCount), gained(kCount), signs(kCount, 1.0), out(kGroups);
    for (int i = 0; i < kCount; ++i) {
        value[std::size_t(i)] = i;
        gain[std::size_t(i)] = 1 + i % 7;
    }
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) gained[std::size_t(i)] = gain[std::size_t(i)] * value[std::size_t(i)];
        for (int g = 0; g < kGroups; ++g) {
            double v = 0.0;
            for (int j = g * kPer; j < (g + 1) * kPer; ++j) v += signs[std::size_t(j)] * gained[std::size_t(j)];
            out[std::size_t(g)] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

struct Vectors {
    std::vector<double> signals, states, work, params;
    Frame frame;
    explicit Vectors(const Application &app)
        : signals(app.signals.size(), 0.0), states(app.states, 0.0), work(app.works, 0.0), params(app.paramValues) {
        frame.signals = signals.data();
        frame.states = states.data();
        frame.work = work.data();
        frame.params = params.data();
        frame.inputs = app.inputs.data();
        frame.slots = app.slots.data();
        frame.sampleTime = app.sampleTime;
    }
};

void plan(benchmark::State &state) {
    Vectors v(large());
    Plan compiled(large());
    compiled.initStates(v.frame);
    compiled.refresh(v.frame);
    for (auto _ : state) {
        compiled.step(v.frame);
        benchmark::ClobberMemory();
    }
    state.counters["step_ops"] = double(compiled.stepOps());
}

void blocksOneByOne(benchmark::State &state) {
    Vectors v(large());
    std::vector<Block> blocks = large().blocks;
    for (auto _ : state) {
        for (Block &b : blocks) b.kind->step(b, v.frame);
        benchmark::ClobberMemory();
    }
}

// Runs of kSteps steps, timed from inside the loop (a hook reads the clock
// as the first step ends and as the last one does), while this thread reads
// the signals once and then sleeps.
void simulatedStep(benchmark::State &state) {
    constexpr std::uint64_t kSteps = 20000;
    struct Timer : StepHook {
        std::chrono::steady_clock::time_point first, last;
        void onStep(const StepView &step) noexcept override {
            if (step.step == 0) first = std::chrono::steady_clock::now();
            if (step.step == kSteps - 1) last = std::chrono::steady_clock::now();
        }
    } timer;
    Engine engine(large(), EngineOptions{.simulation = true});
    engine.addHook(&timer);
    engine.setStopTime(double(kSteps - 1) * large().sampleTime);
    // The last signals, the sums among them.
    std::vector<std::int32_t> read(std::size_t(state.range(0)));
    for (std::size_t i = 0; i < read.size(); ++i) read[i] = std::int32_t(large().signals.size() - read.size() + i);
    std::vector<double> values;
    for (auto _ : state) {
        engine.start();
        engine.readSignals(read, values);
        engine.runningFlag().wait(true, std::memory_order_acquire);
        engine.settle();
        const std::chrono::duration<double> took = timer.last - timer.first;
        state.SetIterationTime(took.count() / double(kSteps - 1));
    }
}

}  // namespace

BENCHMARK(handWritten)->Name("hand_written");
BENCHMARK(plan);
BENCHMARK(blocksOneByOne)->Name("blocks_one_by_one");
BENCHMARK(simulatedStep)->Name("simulated_step")->Arg(0)->Arg(kGroups)->Arg(2 * kCount + kGroups)->UseManualTime()->Iterations(20);
BENCHMARK_MAIN();
