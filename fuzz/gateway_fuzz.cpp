// Fuzz target: the gateway module through the host runtime, against the fake
// target API library scripted by the input. Each input is one session: the
// module is loaded, the input's steps script the library or call zelgate
// (any command name, handle and arguments) or make an allocation of the next
// call fail, and the module is unloaded. After every call nothing the call
// made is left allocated in the host; at the end the module still answers,
// unloads cleanly and leaves nothing.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host_values.h"
#include "host/runtime/host.h"
#include "library_script.h"

// The module is also linked in, so that loading and unloading it between
// inputs keeps its code mapped, as the fuzzer's coverage needs.
extern "C" void kexFunction(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]);

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "gateway_fuzz: %s\n", what.c_str());
    std::abort();
}

bool operator==(const hostrt::Allocation &a, const hostrt::Allocation &b) {
    return a.values == b.values && a.blocks == b.blocks && a.persistentBlocks == b.persistentBlocks;
}
std::string describe(const hostrt::Allocation &a) {
    return std::to_string(a.values) + " values, " + std::to_string(a.blocks) + " blocks, " +
           std::to_string(a.persistentBlocks) + " persistent blocks";
}

// How the session's host functions answer.
enum class Root { text, number, raise };
enum class DefaultPort { raise, firstHandle, forged, zero, matrix };

struct Session {
    std::string root;                 // a product root whose private directory holds the fake
    std::vector<double> handles;      // every handle initconn gave, live or since released
    Root rootAnswer = Root::text;
    DefaultPort defaultPort = DefaultPort::raise;
    double forgedDefault = 0.0;
    int existAnswer = 0;
};
Session session;

bool isHandle(const kxArray *value) {
    return kxGetClassID(value) == kxDOUBLE_CLASS && kxGetNumberOfElements(value) == 1 && !kxIsComplex(value);
}

void registerHostFunctions() {
    hostrt::setPrintSink([](std::string_view) {});
    hostrt::registerFunction("zelroot", [](int, kxArray *plhs[], int, const kxArray *[]) {
        switch (session.rootAnswer) {
            case Root::text: plhs[0] = kxCreateString(session.root.c_str()); break;
            case Root::number: plhs[0] = kxCreateDoubleScalar(1.0); break;
            case Root::raise: kexErrMsgTxt("no root\n");
        }
    });
    hostrt::registerFunction("getportfunc", [](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        const bool handle = nrhs > 0 && isHandle(prhs[0]);
        plhs[0] = kxCreateDoubleScalar(handle ? kxGetPr(prhs[0])[0] : 0.0);
        plhs[1] = kxCreateDoubleScalar(handle ? 1.0 : 0.0);
    });
    hostrt::registerFunction("zelDefaultPort", [](int, kxArray *plhs[], int, const kxArray *[]) {
        switch (session.defaultPort) {
            case DefaultPort::raise: kexErrMsgTxt("no default target\n");
            case DefaultPort::firstHandle:
                plhs[0] = kxCreateDoubleScalar(session.handles.empty() ? 0.0 : session.handles.front());
                break;
            case DefaultPort::forged: plhs[0] = kxCreateDoubleScalar(session.forgedDefault); break;
            case DefaultPort::zero: plhs[0] = kxCreateDoubleScalar(0.0); break;
            case DefaultPort::matrix: plhs[0] = kxCreateDoubleMatrix(2, 2, kxREAL); break;
        }
    });
    hostrt::registerFunction("exist", [](int, kxArray *plhs[], int, const kxArray *[]) {
        plhs[0] = kxCreateDoubleScalar(session.existAnswer);
    });
    // A script the fallback may run: it gives as many outputs as asked.
    hostrt::registerFunction("fuzzscript", [](int nlhs, kxArray *plhs[], int nrhs, const kxArray *[]) {
        if (nrhs == 3) kexErrMsgTxt("fuzzscript: three\n");
        for (int i = 0; i < std::max(nlhs, 1); ++i) plhs[i] = kxCreateDoubleScalar(nrhs);
    });
}

// The text of a char value up to its first zero, as the module reads a name.
std::string nameOf(const kxArray *value) {
    if (kxGetClassID(value) != kxCHAR_CLASS) return {};
    const auto *chars = static_cast<const char *>(kxGetData(value));
    return std::string(chars, strnlen(chars, kxGetNumberOfElements(value)));
}

// One zelgate call; the program's arguments and outputs are destroyed after
// it, and then the host holds what it held before.
// Persistent blocks are left out: the first call keeps the root path.
void gate(int nlhs, std::vector<kxArray *> args, const std::string &name) {
    const hostrt::Allocation before = hostrt::allocation();
    const bool keepHandle = strcasecmp(name.c_str(), "initconn") == 0;
    std::vector<const kxArray *> inputs(args.begin(), args.end());
    hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", nlhs, inputs);
    for (kxArray *output : outcome.outputs) {
        if (output == nullptr) continue;
        if (keepHandle && isHandle(output)) session.handles.push_back(kxGetPr(output)[0]);
        kxDestroyArray(output);
    }
    for (kxArray *arg : args) kxDestroyArray(arg);
    // Each argument was one value of the program's, now destroyed.
    const hostrt::Allocation after = hostrt::allocation();
    if (after.values + args.size() != before.values || after.blocks != before.blocks)
        fail("the call of '" + name + "' left " + describe(after) + " (before, with its " +
             std::to_string(args.size()) + " arguments: " + describe(before) + ")");
}

void callStep(FuzzInput &in) {
    std::vector<kxArray *> args;
    const std::uint8_t handleChoice = in.byte();
    if (handleChoice % 3 == 0) args.push_back(kxCreateDoubleScalar(someHandle(in, session.handles)));
    const std::size_t first = args.size() + 1;  // the command's first argument
    if (in.byte() % 16 == 0) {
        args.push_back(someValue(in, session.handles));
    } else {
        const std::string name = someCommandName(in);
        const kxSize dims[2] = {1, name.size()};
        kxArray *text = kxCreateCharArray(2, dims);
        if (!name.empty()) std::memcpy(kxGetData(text), name.data(), name.size());
        args.push_back(text);
    }
    for (std::size_t n = in.below(8); n > 0; --n) args.push_back(someValue(in, session.handles));
    const int nlhs = static_cast<int>(in.below(4));
    const std::string name = nameOf(args[first - 1]);
    gate(nlhs, std::move(args), name);
}

// A command of the table called as meant: a live handle or none, typical
// arguments, as many as it takes.
void typicalCallStep(FuzzInput &in) {
    std::vector<kxArray *> args;
    if (!session.handles.empty() && in.byte() % 4 != 0)
        args.push_back(kxCreateDoubleScalar(session.handles[in.below(session.handles.size())]));
    const CommandShape shape = someCommandShape(in);
    args.push_back(kxCreateString(shape.name.c_str()));
    for (int n = shape.arguments; n > 0; --n) args.push_back(someTypicalValue(in, session.handles));
    gate(shape.outputs, std::move(args), shape.name);
}

// A target registered the way scripts do it, with a handle kept.
void connectStep(FuzzInput &in) {
    // The last address is longer than a slot keeps.
    static const std::string kLongAddress(120, 'h');
    static const char *const kAddresses[] = {"127.0.0.1", "10.0.0.2", "", kLongAddress.c_str()};
    static const char *const kPorts[] = {"22222", "1", "", "1234567890123"};
    const bool tcp = in.flag();
    std::vector<kxArray *> args{kxCreateString("initconn"), kxCreateDoubleScalar(tcp ? 2.0 : 1.0),
                                kxCreateString(kAddresses[in.below(4)]), kxCreateString(kPorts[in.below(4)]),
                                kxCreateDoubleScalar(static_cast<double>(in.below(4))),
                                kxCreateDoubleScalar(in.flag() ? 115200.0 : 9600.0)};
    gate(1, std::move(args), "initconn");
}

void startSession(FuzzInput &in) {
    session.handles.clear();
    const std::uint8_t host = in.byte();
    session.rootAnswer = host % 16 == 0 ? Root::number : host % 16 == 1 ? Root::raise : Root::text;
    session.defaultPort = static_cast<DefaultPort>((host >> 4) % 5);
    session.forgedDefault = someHandle(in, session.handles);
    constexpr int kExistAnswers[] = {0, 2, 5, 7, 3, 6};
    session.existAnswer = kExistAnswers[in.below(6)];
    resetLibrary();
    hostrt::loadModule(ZELGATE_PATH, "zelgate");
}

// The module still answers a cheap call, then unloads without an error and
// leaves the host as it was before the session.
void endSession(const hostrt::Allocation &start) {
    hostrt::testing::failAllocation(0);
    session.rootAnswer = Root::text;
    resetLibrary();
    const kxArray *name = kxCreateString("listallconn");
    hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", 0, {name});
    kxDestroyArray(const_cast<kxArray *>(name));
    for (kxArray *output : outcome.outputs) kxDestroyArray(output);
    if (!outcome.ok) fail("the module no longer answers listallconn: " + outcome.error);
    const hostrt::UnloadResult unloaded = hostrt::unloadModule("zelgate", true);
    if (!unloaded.unloaded) fail("the module did not unload");
    if (!unloaded.error.empty()) fail("unloading raised: " + unloaded.error);
    const hostrt::Allocation end = hostrt::allocation();
    if (!(end == start)) fail("the session left " + describe(end) + " (at its start: " + describe(start) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static volatile auto keep = &kexFunction;
    (void)keep;
    char pattern[] = "/tmp/zelgate-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("cannot make a product root");
    session.root = pattern;
    fs::create_directories(session.root + "/zel/private");
    fs::create_symlink(ZELFAKE_PATH, session.root + "/zel/private/libzelapi.so");
    std::atexit([] { fs::remove_all(session.root); });
    registerHostFunctions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    const hostrt::Allocation start = hostrt::allocation();
    startSession(in);
    for (int step = 0; step < 24 && !in.done(); ++step) {
        switch (in.below(9)) {
            case 0: case 1: scriptLibrary(in); break;
            case 2: connectStep(in); break;
            case 3: case 4: case 5: typicalCallStep(in); break;
            case 6: hostrt::testing::failAllocation(1 + in.below(48)); break;
            default: callStep(in); break;
        }
    }
    endSession(start);
    return 0;
}
