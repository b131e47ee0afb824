// The loop's signals, step by step, against values recorded from the engine
// that stepped each block through its kind's function one after the other,
// before the model was compiled into a plan. Both were built by the same
// compiler with the same flags and the arithmetic of every block is the same
// expression in the same order, so the signals must agree bit for bit: a
// reordering that changes what a block reads, or a fused loop that computes
// differently, shows here.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zeltarget/core/model.h"
#include "zeltarget/core/plan.h"
#include "zeltarget/loop/engine.h"

namespace zeltarget {
namespace {

// A model with a block of every kind, vectors and a loop closed through a
// block that runs before the one it reads (so it reads the previous step's
// value), and blocks of one kind apart from each other in the file.
// `waves` gives its two sources "src" and "nz".
std::string model(const std::string &waves) {
    return R"({"sampleTime": 0.01, "blocks": [
    {"name": "back", "type": "gain", "input": "acc", "width": 1, "params": {"K": -0.5}},)" + waves + R"(
    {"name": "sq", "type": "square", "params": {"amplitude": 1.5, "frequency": 7, "duty": 0.3}},
    {"name": "rmp", "type": "ramp", "params": {"slope": 0.7, "start": 0.05, "initial": -1}},
    {"name": "stp", "type": "step", "params": {"time": 0.13, "before": -2, "after": 3}},
    {"name": "vec", "type": "constant", "params": {"value": [1.5, -2.25, 3.125]}},
    {"name": "k1", "type": "constant", "params": {"value": 0.3}},
    {"name": "mix", "type": "sum", "inputs": ["src", "sq", "rmp", "back"], "params": {"signs": [1, -1, 0.5, 1]}},
    {"name": "k2", "type": "constant", "params": {"value": -1.7}},
    {"name": "vg", "type": "gain", "input": "vec", "params": {"K": [2, -1, 0.5]}},
    {"name": "g1", "type": "gain", "input": "mix", "params": {"K": 1.25}},
    {"name": "g2", "type": "gain", "input": "k1", "params": {"K": 3}},
    {"name": "prod", "type": "product", "inputs": ["g1", "stp", "g2"]},
    {"name": "sat", "type": "saturation", "input": "prod", "params": {"lower": -4, "upper": 4}},
    {"name": "sw", "type": "switch", "inputs": ["sat", "nz", "k2"], "params": {"threshold": 0.05}},
    {"name": "lut", "type": "lookup", "input": "sw", "params": {"x": [-4, -1, 0, 2, 5], "y": [1, -2, 0.5, 3, -1]}},
    {"name": "acc", "type": "integrator", "input": "lut", "params": {"K": 2, "initial": 0.25}},
    {"name": "tf", "type": "transferFcn", "input": "lut", "params": {"num": [0.1, 0.2, 0.05], "den": [1, -1.1, 0.3]}},
    {"name": "ss", "type": "stateSpace", "input": "vg",
     "params": {"A": [[0.9, 0.1], [-0.2, 0.8]], "B": [[0.1, 0, 0.2], [0, 0.3, -0.1]],
                "C": [[1, 0], [0.5, -1]], "D": [[0, 0.1, 0], [0, 0, 0.2]], "initial": [1, -1]}},
    {"name": "vi", "type": "integrator", "input": "vec", "params": {"K": 1, "initial": [0, 1, 2]}},
    {"name": "pass", "type": "cpuLoad", "input": "tf", "params": {"load": 0}},
    {"name": "Out1", "type": "output", "input": "acc"},
    {"name": "Out2", "type": "output", "input": "ss"},
    {"name": "Out3", "type": "output", "input": "pass"}
]})";
}

// With the library's sine, logarithm and cosine, whose last bit may differ
// from one processor to another (the library picks its code by processor),
// a gain that reads a constant of the previous step, and a block that reads
// the previous step of a gain that would join the gains before it.
const std::string kEveryKind = model(R"(
    {"name": "early", "type": "gain", "input": "k2", "params": {"K": 2}},
    {"name": "held", "type": "saturation", "input": "later", "params": {"lower": -1, "upper": 1}},
    {"name": "later", "type": "gain", "input": "sq", "params": {"K": 0.75}},
    {"name": "src", "type": "sine", "params": {"amplitude": 2, "frequency": 3, "phase": 0.25, "bias": 0.5}},
    {"name": "nz", "type": "noise", "seed": 7, "params": {"mean": 0.1, "deviation": 0.3}},)");
// Arithmetic only: the same on every processor.
const std::string kArithmetic = model(R"(
    {"name": "src", "type": "ramp", "params": {"slope": -3, "start": 0.11, "initial": 0.5}},
    {"name": "nz", "type": "square", "params": {"amplitude": 0.4, "frequency": 11, "bias": 0.1}},)");

// Sums that run side by side in one loop: ramps a0..a8, three sums of three
// of them, and a fourth of those three sums, which must wait for them.
std::string ramps(const std::string &prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(i ? ", " : "") + R"({"name": ")" + prefix + std::to_string(i) + R"(", "type": "ramp", "params": {"slope": )" +
                std::to_string(0.25 * (i + 1)) + R"(, "start": )" + std::to_string(0.01 * (i % 3)) +
                R"(, "initial": )" + std::to_string(i - 4) + "}}";
    return text;
}
const std::string kSumsOfSums = R"({"sampleTime": 0.01, "blocks": [)" + ramps("a", 9) + R"(,
    {"name": "s0", "type": "sum", "inputs": ["a0", "a1", "a2"], "params": {"signs": [1, -2, 0.5]}},
    {"name": "s1", "type": "sum", "inputs": ["a3", "a4", "a5"], "params": {"signs": [0.25, 1, -1]}},
    {"name": "s2", "type": "sum", "inputs": ["a6", "a7", "a8"], "params": {"signs": [3, 1, 1]}},
    {"name": "s3", "type": "sum", "inputs": ["s0", "s1", "s2"], "params": {"signs": [1, 1, -0.5]}}]})";
// Nine sums side by side (more than one pass of the loop's lanes), the first
// two reading later ones, so their previous step's values.
const std::string kSumsReadingLaterSums = R"({"sampleTime": 0.01, "blocks": [
    {"name": "u0", "type": "sum", "inputs": ["u5", "u6"], "params": {"signs": [1, -1]}},
    {"name": "u1", "type": "sum", "inputs": ["u7", "u8"], "params": {"signs": [0.5, 2]}},
    {"name": "u2", "type": "sum", "inputs": ["b0", "b1"]},
    {"name": "u3", "type": "sum", "inputs": ["b2", "b3"], "params": {"signs": [-1, 3]}},
    {"name": "u4", "type": "sum", "inputs": ["b4", "b5"]},
    {"name": "u5", "type": "sum", "inputs": ["b6", "b7"], "params": {"signs": [0.25, -0.75]}},
    {"name": "u6", "type": "sum", "inputs": ["b8", "b9"]},
    {"name": "u7", "type": "sum", "inputs": ["b10", "b11"], "params": {"signs": [2, 2]}},
    {"name": "u8", "type": "sum", "inputs": ["b12", "b13"]}, )" + ramps("b", 14) + "]}";
// Gains each reading the one before, which the plan places side by side
// after the ramp they start from: one loop whose items read what the item
// before them wrote in this step, so it may not run as vector operations.
const std::string kGainChain = R"({"sampleTime": 0.01, "blocks": [
    {"name": "r", "type": "ramp", "params": {"slope": 0.5, "start": 0, "initial": 1}},
    {"name": "h1", "type": "gain", "input": "r", "params": {"K": 2}},
    {"name": "h2", "type": "gain", "input": "h1", "params": {"K": -0.5}},
    {"name": "h3", "type": "gain", "input": "h2", "params": {"K": 3}},
    {"name": "h4", "type": "gain", "input": "h3", "params": {"K": 1.25}},
    {"name": "h5", "type": "gain", "input": "h4", "params": {"K": -0.75}},
    {"name": "h6", "type": "gain", "input": "h5", "params": {"K": 0.1}}]})";

constexpr std::uint64_t kSteps = 40;

// FNV-1a over the bits of one step's signals.
std::uint64_t digest(std::span<const double> signals) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (double v : signals) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        for (int b = 0; b < 8; ++b, bits >>= 8) h = (h ^ (bits & 0xff)) * 0x100000001b3ull;
    }
    return h;
}

// Each step's signals in the model's order, whatever order the loop keeps them in.
struct Digests : StepHook {
    std::vector<std::uint64_t> steps;
    std::vector<double> signals;
    void onStep(const StepView &step) noexcept override {
        if (step.step >= kSteps) return;
        for (std::size_t i = 0; i < signals.size(); ++i) signals[i] = step.signal(i);
        steps[step.step] = digest(signals);
    }
};

std::string fileText(const std::string &name) {
    std::ifstream in(std::string(ZEL_APPS_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint64_t> run(const std::string &text) {
    Application app;
    std::string why;
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    EXPECT_TRUE(parseModel("app", bytes, app, why)) << why;
    Engine engine(app, EngineOptions{.simulation = true});
    Digests digests;
    digests.steps.assign(kSteps, 0);
    digests.signals.assign(app.signals.size(), 0.0);
    engine.addHook(&digests);
    engine.setStopTime(double(kSteps - 1) * app.sampleTime);
    engine.start();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         engine.running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    EXPECT_FALSE(engine.running()) << "the run did not reach its stop time";
    engine.stop();
    return digests.steps;
}

// Recorded from the engine as it was before its plan, steps 0 to 39.
constexpr std::uint64_t kArithmeticSteps[kSteps] = {
    0x51899503fe24d04dull, 0x78ff646e4a282794ull, 0x63d7f75b012d8b0cull, 0x311a7af8efd16557ull,
    0xe8f3527ecd5577c7ull, 0xc62cbca53e275127ull, 0xdb225176f11b8d7eull, 0x2cb20e121b94111cull,
    0xbfd41f9452810414ull, 0x4285fdb219dc39ecull, 0x5b100e520887b6b0ull, 0xb1ae93dc77ac3c3eull,
    0x9ed3ac541e36522full, 0x4dd69686d9cbe9e2ull, 0x38baa8cf98587b0aull, 0x82f5f1056b7279c8ull,
    0x50c572bc05dd4b90ull, 0x3fffd4e8b44500b0ull, 0x776b00a2024f3b12ull, 0xab33db8f0f073869ull,
    0xc0ced1dcb7a3b057ull, 0xe4506102cfd6bdd6ull, 0xc093c032d36ed73aull, 0x633fbe80e0fba90aull,
    0xf608a32f6edcbd4aull, 0x78224d1064287415ull, 0xe167489d0e571e39ull, 0x6ede55e6f1261c8ull,
    0xb77cb62f0bd75b86ull, 0x90b9902ff791a358ull, 0x989e21cf7ae19204ull, 0xa0cc631c77ea54caull,
    0xda52baf9349337f9ull, 0x719090227a5eb37dull, 0xc162b9e1076358d8ull, 0x3e1704be4688d227ull,
    0x8ab2ed47c7763473ull, 0xf83fa9730a372aafull, 0x9845cfee251127dcull, 0xad9d3fc29f37edbaull,
};
// Every step alike: constants through gains into sums.
constexpr std::uint64_t kLargeStep = 0xf26ac516639d5d4cull;

// The blocks stepped one after the other in the order of the model, each by
// its kind's function: what the engine did before it had a plan.
std::vector<std::uint64_t> reference(const std::string &text) {
    Application app;
    std::string why;
    const std::span bytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    EXPECT_TRUE(parseModel("app", bytes, app, why)) << why;
    std::vector<Block> blocks = app.blocks;
    std::vector<double> signals(app.signals.size(), 0.0), states(app.states, 0.0), work(app.works, 0.0);
    Frame f;
    f.signals = signals.data();
    f.states = states.data();
    f.work = work.data();
    f.params = app.paramValues.data();
    f.inputs = app.inputs.data();
    f.slots = app.slots.data();
    f.sampleTime = app.sampleTime;
    for (Block &b : blocks)
        if (b.kind->init) b.kind->init(b, f);
    std::vector<std::uint64_t> steps;
    for (std::uint64_t k = 0; k < kSteps; ++k) {
        f.time = double(k) * app.sampleTime;
        for (Block &b : blocks) b.kind->step(b, f);
        steps.push_back(digest(signals));
    }
    return steps;
}

TEST(StepOutputs, AsRecordedBeforeThePlan) {
    EXPECT_EQ(run(kArithmetic), std::vector<std::uint64_t>(std::begin(kArithmeticSteps), std::end(kArithmeticSteps)));
    EXPECT_EQ(run(fileText("large.zelapp")), std::vector<std::uint64_t>(kSteps, kLargeStep));
}

// The models whose blocks call the mathematical library are compared with the
// blocks stepped one by one in this same program, on this processor.
TEST(StepOutputs, AsTheBlocksSteppedOneByOne) {
    for (const std::string &text : {kEveryKind, kArithmetic, kSumsOfSums, kSumsReadingLaterSums, kGainChain,
                                    fileText("sine.zelapp"), fileText("large.zelapp")})
        EXPECT_EQ(run(text), reference(text)) << text.substr(0, 80);
}

// The models above form the loops they are meant to show: s0 to s2 as one
// loop and s3 apart; u0 to u8 as one loop; the chain of gains as one loop.
TEST(StepOutputs, LoopsFormWhereTheyMay) {
    const struct {
        const std::string &text;
        std::size_t ops;
    } cases[] = {{kSumsOfSums, 9 + 2}, {kSumsReadingLaterSums, 1 + 14}, {kGainChain, 1 + 1}};
    for (const auto &c : cases) {
        Application app;
        std::string why;
        ASSERT_TRUE(parseModel("app", {reinterpret_cast<const std::uint8_t *>(c.text.data()), c.text.size()}, app, why))
            << why;
        EXPECT_EQ(Plan(app).stepOps(), c.ops) << c.text.substr(0, 80);
    }
}

}  // namespace
}  // namespace zeltarget
