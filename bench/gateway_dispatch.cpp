// The cost of one gateway call through the host runtime, without Python: a
// command with a handle against a target API library that does nothing,
// beside a bare host function of the same shape called through the same
// runtime (the goal: a gateway call within 3 times that).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "host/runtime/host.h"

namespace {

namespace fs = std::filesystem;

// A host with the gateway loaded and the fake in a temporary private directory.
struct Host {
    std::string root;
    double handle = 0.0;

    Host() {
        char pattern[] = "/tmp/zelgate-bench-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root + "/zel/private");
        fs::create_symlink(ZELNULL_PATH, root + "/zel/private/libzelapi.so");
        hostrt::registerFunction("zelroot", [this](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateString(root.c_str());
        });
        // Plain functions, as the front end registers its own (its
        // "getportfunc" among them): the runtime calls them without a
        // std::function, on both sides of the ratio.
        hostrt::registerFunction("getportfunc", +[](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
            const bool isHandle = nrhs > 0 && kxGetClassID(prhs[0]) == kxDOUBLE_CLASS &&
                                  kxGetNumberOfElements(prhs[0]) == 1;
            plhs[0] = kxCreateDoubleScalar(isHandle ? kxGetPr(prhs[0])[0] : 0.0);
            plhs[1] = kxCreateDoubleScalar(isHandle ? 1.0 : 0.0);
        });
        hostrt::loadModule(ZELGATE_PATH, "zelgate");
        hostrt::registerFunction("bare", +[](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateDoubleScalar(0.0);
        });
        // The shape of the module's own call of the host on every call
        // ("getportfunc": two 1x1 outputs), for where the time goes.
        hostrt::registerFunction("bare2", +[](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateDoubleScalar(0.0);
            plhs[1] = kxCreateDoubleScalar(0.0);
        });
        std::vector<const kxArray *> args = {kxCreateString("initconn"), kxCreateDoubleScalar(2),
                                             kxCreateString("127.0.0.1"), kxCreateString("22222"),
                                             kxCreateDoubleScalar(0), kxCreateDoubleScalar(115200)};
        kxArray *out = hostrt::call("zelgate", 1, args)[0];
        handle = kxGetPr(out)[0];
        kxDestroyArray(out);
        for (const kxArray *arg : args) kxDestroyArray(const_cast<kxArray *>(arg));
    }
    ~Host() {
        hostrt::unloadModule("zelgate", true);
        fs::remove_all(root);
    }
};

void run(benchmark::State &state, const char *function, const char *command, int nlhs) {
    static Host host;
    // Made once, as a program that calls often keeps the name it calls.
    const std::string callee = function;
    kxArray *handle = kxCreateDoubleScalar(host.handle);
    kxArray *name = kxCreateString(command);
    std::array<const kxArray *, 2> args = {handle, name};
    for (auto _ : state) {
        kxArray *outputs[2] = {nullptr, nullptr};
        hostrt::call(callee, nlhs, outputs, int(args.size()), args.data());
        for (kxArray *output : outputs)
            if (output != nullptr) kxDestroyArray(output);
    }
    kxDestroyArray(handle);
    kxDestroyArray(name);
}

void BM_bare_host_function(benchmark::State &state) { run(state, "bare", "targetping", 1); }
void BM_bare_host_function_two_outputs(benchmark::State &state) { run(state, "bare2", "targetping", 2); }
void BM_targetping(benchmark::State &state) { run(state, "zelgate", "targetping", 1); }
void BM_getsimtime(benchmark::State &state) { run(state, "zelgate", "getsimtime", 1); }
void BM_closecom(benchmark::State &state) { run(state, "zelgate", "closecom", 0); }

}  // namespace

BENCHMARK(BM_bare_host_function);
BENCHMARK(BM_bare_host_function_two_outputs);
BENCHMARK(BM_targetping);
BENCHMARK(BM_getsimtime);
BENCHMARK(BM_closecom);
BENCHMARK_MAIN();
