// Reading a model of a 10,000-block chain, its blocks listed in the order
// they run and backwards: both take one pass over the blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zeltarget/core/model.h"

namespace {

// The gains are g0 to g9998; the constant that feeds them takes the next number, g9999, which
// brings the chain to 10,000 blocks.
constexpr int kGains = 9999;

std::vector<std::uint8_t> chain(bool backwards) {
    std::string blocks = R"({"sampleTime": 0.001, "blocks": [)";
    if (!backwards) blocks.append(R"({"name":"g)" + std::to_string(kGains) + R"(","type":"constant","params":{"value":1}},)");
    for (int n = 0; n < kGains; ++n) {
        // Gain i reads block i + 1, so running order counts down: n = 0 gives g9998, which reads
        // the constant g9999 listed just before it. Backwards, g0 comes first and names g1 before
        // it is listed.
        const int i = backwards ? n : kGains - 1 - n;
        blocks.append(R"({"name":"g)" + std::to_string(i) + R"(","type":"gain","input":"g)" +
                      std::to_string(i + 1) + R"("},)");
    }
    if (backwards) blocks.append(R"({"name":"g)" + std::to_string(kGains) + R"(","type":"constant","params":{"value":1}},)");
    // Each block was appended with a trailing comma; the last one becomes the array's closing
    // bracket, since JSON allows no comma there.
    blocks.back() = ']';
    blocks.append("}");
    return {blocks.begin(), blocks.end()};
}

void parseChain(benchmark::State &state) {
    const std::vector<std::uint8_t> file = chain(state.range(0) != 0);
    for (auto _ : state) {
        // A new application for each pass, so its destruction is timed along with the parse.
        zeltarget::Application app;
        std::string why;
        if (!zeltarget::parseModel("chain", file, app, why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(app.blocks.data());
    }
}
BENCHMARK(parseChain)->ArgName("backwards")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
