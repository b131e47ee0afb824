// Application models: what the target refuses, with which detail, and that a
// refused model leaves the loaded application in place.
#include <fstream>

#include "api/zelapi_buffers.h"
#include "target_fixture.h"

namespace {

// A model of a few blocks around `blocks`.
std::string model(const std::string &blocks, const std::string &settings = "\"sampleTime\": 0.001") {
    // `settings` goes in as bare JSON members, so it must hold at least one member and no trailing
    // comma. An empty `blocks` gives `"blocks": []`, which is how the "no blocks" case is built.
    return "{" + settings + ", \"blocks\": [" + blocks + "]}";
}
// Valid without parameters, so a case that uses it is refused for the one fault the case adds.
const std::string kWave = R"({"name": "wave", "type": "sine"})";

// One row of the table: `what` only labels a failing check, `text` is an owned string because most
// models are put together at run time, and `detail` is the exact message expected.
struct BadModel {
    const char *what;
    std::string text;
    const char *detail;
};

// A good application is loaded first, then each bad model is sent. The queries after the loop show
// that the good one still answers.
TEST_F(TargetTest, RefusedModelsNameWhatIsWrongAndKeepTheLoadedApplication) {
    load("sine", appText("sine.zelapp"));
    std::string tooMany;
    // The `<=` is deliberate: it makes 10001 blocks, one more than the 10000 in the expected
    // detail. The names c0 to c10000 all differ, so the model cannot be refused for a duplicate.
    for (int i = 0; i <= 10000; ++i)
        tooMany.append(i ? "," : "").append(R"({"name":"c)").append(std::to_string(i)).append(
            R"(","type":"constant","params":{"value":1}})");
    const BadModel cases[] = {
        {"not JSON", "{\"sampleTime\": 0.001,\n \"blocks\": [}", "not JSON: error at line 2"},
        {"not an object", "[1, 2]", "the model must be a JSON object"},
        {"too deep", model(R"({"name": "c", "type": "constant", "params": {"value": [[[[[[[1]]]]]]]}})"),
         "model nested deeper than 8"},
        {"no sample time", R"({"blocks": []})", "'sampleTime' must be 1e-05 to 3600 s"},
        {"sample time 0", model(kWave, "\"sampleTime\": 0"), "'sampleTime' must be 1e-05 to 3600 s"},
        {"stop time", model(kWave, "\"sampleTime\": 0.001, \"stopTime\": -2"), "'stopTime' must be -1 or at least 0"},
        {"unknown field", model(kWave, "\"sampleTime\": 0.001, \"colour\": 1"), "unknown field 'colour'"},
        {"log capacity", model(kWave, "\"sampleTime\": 0.001, \"log\": {\"capacity\": 0}"),
         "'log.capacity' must be 1 to 100000"},
        {"no blocks", model(""), "'blocks' must be a non-empty list"},
        {"bad name", model(R"({"name": "1wave", "type": "sine"})"), "block 1: bad or missing 'name'"},
        {"twice", model(kWave + "," + kWave), "block 'wave': defined twice"},
        {"unknown type", model(R"({"name": "b", "type": "bogus"})"), "block 'b': unknown type 'bogus'"},
        {"gain shape", model(kWave + R"(,{"name": "gain1", "type": "gain", "input": "wave", "params": {"K": [1, 2]}})"),
         "block 'gain1': parameter 'K' must be 1x1"},
        {"not numbers", model(R"({"name": "c", "type": "constant", "params": {"value": [[1, 2], [3]]}})"),
         "block 'c': parameter 'value' is not a number matrix"},
        {"missing", model(R"({"name": "c", "type": "constant"})"), "block 'c': parameter 'value' missing"},
        {"unknown parameter", model(R"({"name": "w", "type": "sine", "params": {"Q": 1}})"),
         "block 'w': no parameter 'Q'"},
        {"no input", model(R"({"name": "g", "type": "gain", "input": "nope"})"), "block 'g': no block or signal 'nope'"},
        {"input count", model(R"({"name": "g", "type": "gain"})"), "block 'g': needs 1 input"},
        {"own output", model(R"({"name": "g", "type": "gain", "input": "g"})"), "block 'g': reads its own output"},
        {"no element",
         model(R"({"name": "v", "type": "constant", "params": {"value": [1, 2]}}, {"name": "g", "type": "gain", "input": "v/3"})"),
         "block 'g': no element 3 in 'v'"},
        {"widths",
         model(R"({"name": "v", "type": "constant", "params": {"value": [1, 2]}}, )" + kWave +
               R"(, {"name": "s", "type": "sum", "inputs": ["v", "wave"]})"),
         "block 's': inputs must have equal widths"},
        {"den", model(kWave + R"(, {"name": "f", "type": "transferFcn", "input": "wave", "params": {"num": [1], "den": [0, 1]}})"),
         "block 'f': 'den' must not begin with 0"},
        {"lookup", model(kWave + R"(, {"name": "t", "type": "lookup", "input": "wave", "params": {"x": [0, 0], "y": [1, 2]}})"),
         "block 't': 'x' must be strictly increasing"},
        {"state space",
         model(kWave + R"(, {"name": "ss", "type": "stateSpace", "input": "wave", "params": {"A": [[1, 0], [0, 1]], "B": [1, 1], "C": [1, 0], "D": 0}})"),
         "block 'ss': 'B' must be 2x1"},
        {"loop", model(R"({"name": "a", "type": "gain", "input": "b"}, {"name": "b", "type": "gain", "input": "a"})"),
         "block 'a': width unknown (a loop needs 'width')"},
        {"output as input",
         model(kWave + R"(, {"name": "o", "type": "output", "input": "wave"}, {"name": "g", "type": "gain", "input": "o"})"),
         "block 'g': input 'o' is an output block"},
        {"too many blocks", model(tooMany), "more than 10000 blocks"},
    };
    for (const BadModel &c : cases) {
        // The name differs from "sine", so a refused model that was installed anyway would show in
        // the name query after the loop.
        const Reply r = tryLoad("bad", c.text);
        EXPECT_EQ(r.status, Status::appFileInvalid) << c.what;
        EXPECT_EQ(r.detail, c.detail) << c.what;
        // Strictly less: a detail of exactly kErrorText characters fails as well.
        EXPECT_LT(r.detail.size(), std::size_t(zelbuf::kErrorText)) << c.what;
    }
    EXPECT_EQ(call(Msg::appName).reader().text(), "sine");
    // The parameter count is checked besides the name, so a load that kept the name but replaced
    // the contents is noticed too.
    EXPECT_EQ(value(Prop::numParams), 7.0);
}

// Lookups are tried in both directions, name to index and index to name, and then with a name or
// index just outside what exists.
TEST_F(TargetTest, DirectoryOfTheSineApplication) {
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(value(Prop::numParams), 7.0);
    EXPECT_EQ(value(Prop::numSignals), 3.0);
    EXPECT_EQ(value(Prop::numStates), 1.0);
    EXPECT_EQ(value(Prop::numOutputs), 2.0);
    EXPECT_EQ(value(Prop::sampleTime), 0.001);
    EXPECT_EQ(value(Prop::stopTime), -1.0);

    Reply r = ask<zelwire::msg::paramIndex>({"gain1", "K"});
    ASSERT_EQ(r.status, Status::ok);
    EXPECT_EQ(r.reader().i32(), 4);
    r = ask<zelwire::msg::paramName>({6});
    // One reader serves both texts because each read moves it on: the block's name comes first,
    // then the parameter's.
    zelwire::Reader names = r.reader();
    EXPECT_EQ(names.text(), "filter");
    EXPECT_EQ(names.text(), "den");
    const Reply d = ask<zelwire::msg::paramDims>({6});
    zelwire::Reader dims = d.reader();
    // Rows come before columns: the two coefficients of `den` form a 1x2 matrix.
    EXPECT_EQ(dims.i32(), 1);
    EXPECT_EQ(dims.i32(), 2);
    // Names are matched by case: `K` was found above, `k` is not.
    EXPECT_EQ(ask<zelwire::msg::paramIndex>({"gain1", "k"}).status, Status::unknownParameter);

    EXPECT_EQ(ask<zelwire::msg::signalIndex>({"filter"}).reader().i32(), 2);
    EXPECT_EQ(ask<zelwire::msg::signalName>({1}).reader().text(), "gain1");
    EXPECT_EQ(ask<zelwire::msg::signalWidth>({1}).reader().i32(), 1);
    // An output block is counted by numOutputs but has no signal, so its name is unknown here.
    EXPECT_EQ(ask<zelwire::msg::signalIndex>({"Out1"}).status, Status::unknownSignal);
    // Three signals have indices 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(ask<zelwire::msg::signalName>({3}).status, Status::indexRange);
    EXPECT_EQ(ask<zelwire::msg::paramDims>({-1}).status, Status::indexRange);
}

TEST_F(TargetTest, VectorSignalsAreNamedByElementAndALoopNeedsADeclaredWidth) {
    // `err` and `acc` read each other, so neither width could be worked out from the other. The
    // declared `width` of 2 on `acc` breaks that circle; the "loop" case above shows the refusal
    // without it.
    load("loop", model(R"({"name": "ref", "type": "constant", "params": {"value": [1, 2]}},
        {"name": "err", "type": "sum", "inputs": ["ref", "acc"], "params": {"signs": [1, -1]}},
        {"name": "acc", "type": "integrator", "input": "err", "width": 2, "params": {"K": 100}},
        {"name": "Out", "type": "output", "input": "acc/2"})"));
    // `ref`, `err` and `acc` have two elements each and `Out` adds no signal, so there are 3 x 2 =
    // 6. In list order `ref` takes indices 0 and 1, `err` 2 and 3, `acc` 4 and 5. Elements are
    // numbered from 1, so `acc/2` is index 5.
    EXPECT_EQ(value(Prop::numSignals), 6.0);
    // The integrator keeps one state for each element.
    EXPECT_EQ(value(Prop::numStates), 2.0);
    EXPECT_EQ(value(Prop::numOutputs), 1.0);
    EXPECT_EQ(ask<zelwire::msg::signalIndex>({"acc/2"}).reader().i32(), 5);
    EXPECT_EQ(ask<zelwire::msg::signalName>({2}).reader().text(), "err/1");
    // K Ts = 0.1; err reads acc of the step before (acc comes later in the
    // list), so acc goes 0, 0.2, 0.4, 0.58, ...
    ASSERT_EQ(set(Prop::stopTime, {0.002}).status, Status::ok);
    start();
    waitStopped();
    const std::vector<double> out = logValues(LogKind::output);
    // Steps 0, 1 and 2 are logged, because the step at the stop time itself still runs.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_DOUBLE_EQ(out[1], 0.2);
    // This value tells the two orders apart: with `acc` read from the step before, the error is
    // still 2 and the sum is 0.2 + 0.1 x 2 = 0.4. Reading it within the same step would give 0.2 +
    // 0.1 x 1.8 = 0.38.
    EXPECT_DOUBLE_EQ(out[2], 0.4);
}

TEST_F(TargetTest, StoredApplicationsAreFoundByPlainNameOnly) {
    // The file is put where the target looks for it; the request gives the bare name, and the
    // target adds the folder and the extension.
    std::filesystem::create_directories(root_ / "apps");
    std::ofstream(root_ / "apps" / "sine.zelapp") << appText("sine.zelapp");
    EXPECT_EQ(ask<zelwire::msg::loadStoredApp>({"sine"}).status, Status::ok);
    EXPECT_EQ(call(Msg::appName).reader().text(), "sine");
    // A well-formed name without a file gets a status of its own, distinct from the badValue of a
    // malformed name.
    const Reply missing = ask<zelwire::msg::loadStoredApp>({"other"});
    EXPECT_EQ(missing.status, Status::appFileNotFound);
    EXPECT_EQ(missing.detail, "no apps/other.zelapp");
    // `../apps/sine` would lead to the file written above, so its refusal comes from the form of
    // the name and not from a missing file.
    for (const char *name : {"../apps/sine", ".hidden", "a/b", "", "sine app"}) {
        EXPECT_EQ(ask<zelwire::msg::loadStoredApp>({name}).status, Status::badValue) << name;
        // The model text is valid, so only the name can cause this refusal.
        EXPECT_EQ(tryLoad(name, appText("sine.zelapp")).status, Status::badValue) << name;
    }
}

TEST_F(TargetTest, TheLargeApplicationLoads) {
    load("large", appText("large.zelapp"));
    EXPECT_GE(value(Prop::numParams), 2000.0);
    EXPECT_GE(value(Prop::numSignals), 2000.0);
    ASSERT_EQ(set(Prop::stopTime, {0.0}).status, Status::ok);
    // A stop time of 0 still runs step 0, so exactly one output value is logged.
    start();
    waitStopped();
    // Out0 sums c_i * (1 + i % 7) over the first 50 constants.
    double expected = 0.0;
    // Constant i has the value i, so i = 8 adds 8 x (1 + 1) = 16. The sum is 4949; whole numbers
    // of this size are exact in a double, which allows the exact comparison below.
    for (int i = 0; i < 50; ++i) expected += i * (1 + i % 7);
    EXPECT_EQ(logValues(LogKind::output, 0), std::vector<double>{expected});
}

}  // namespace

// Widths settle along the chain whichever way the blocks are listed: each
// gain comes before the block it reads, so every width waits on the next one.
TEST_F(TargetTest, AChainListedBackwardsSettlesItsWidths) {
    // With the constant `v` this makes 10000 blocks, the most a model may have.
    constexpr int kGains = 9999;
    std::string blocks;
    for (int i = 0; i < kGains; ++i) {
        blocks.append(R"({"name":"g)").append(std::to_string(i)).append(R"(","type":"gain","input":")");
        // g0 reads g1, g1 reads g2 and so on; the last gain, g9998, reads `v`.
        if (i + 1 < kGains) blocks.append("g").append(std::to_string(i + 1));
        else blocks.append("v");
        // The comma is right even after the last gain, because the constant follows it.
        blocks.append(R"("},)");
    }
    // The only block whose width is known from the start is listed last, so its 3 has to travel
    // back through every gain.
    blocks.append(R"({"name":"v","type":"constant","params":{"value":[1,2,3]}})");
    load("backwards", model(blocks));
    EXPECT_EQ(value(Prop::numSignals), 3.0 * (kGains + 1));
    // g0 is first in the list and takes indices 0 to 2, so listing the blocks backwards does not
    // change the numbering of signals.
    EXPECT_EQ(ask<zelwire::msg::signalIndex>({"g0/3"}).reader().i32(), 2);
}
