/*
 * Gives each test a host of its own and one way to call the module. SetUp makes a temporary root,
 * links the library into its private directory, registers host functions that answer from the
 * fixture's fields, and loads the module last. The calling helpers go through run, which turns
 * arguments into host arrays and reports a failure in its outcome instead of throwing it. TearDown
 * undoes the set-up, starting with the module.
 */
#include "gateway_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "api/zelapi.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

kxArray *makeArg(const Arg &arg) {
    if (const double *number = std::get_if<double>(&arg)) return kxCreateDoubleScalar(*number);
    if (const char *const *text = std::get_if<const char *>(&arg)) return kxCreateString(*text);
    return std::get<kxArray *>(arg);
}

// A real double scalar. A complex, empty or longer value is refused, and getportfunc then answers
// 0 and 0 instead of the value and 1.
bool isHandle(const kxArray *value) {
    return kxGetClassID(value) == kxDOUBLE_CLASS && kxGetNumberOfElements(value) == 1 && !kxIsComplex(value);
}

}  // namespace

void GatewayTest::SetUp() {
    // The test and the module share one fake, so scripts and calls left by an earlier test would
    // show up in this one.
    zelfake::reset();
    root = testfs::makeTempFolder("zelgate-test-").string();
    privateDir = root + kPrivateDirectory;
    fs::create_directories(privateDir);
    // A fixture built with an empty library name gets a private directory without a library file
    // in it.
    if (!library_.empty()) testfs::linkLibrary(library_, privateDir + kZelApiFileName);

    hostrt::setPrintSink([this](std::string_view text) { printed += text; });
    hostrt::registerFunction("zelroot", [this](int, kxArray *plhs[], int, const kxArray *[]) {
        ++zelrootCalls;
        // The function is looked up at the call, so a test may set rootValue after SetUp and still
        // change the answer.
        plhs[0] = rootValue ? rootValue() : kxCreateString(root.c_str());
    });
    hostrt::registerFunction("getportfunc", [](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        const bool handle = nrhs > 0 && isHandle(prhs[0]);
        plhs[0] = kxCreateDoubleScalar(handle ? kxGetPr(prhs[0])[0] : 0.0);
        plhs[1] = kxCreateDoubleScalar(handle ? 1.0 : 0.0);
    });
    hostrt::registerFunction("zelDefaultPort", [this](int, kxArray *plhs[], int, const kxArray *[]) {
        ++defaultPortCalls;
        // The raise leaves the function here, so the empty defaultPortValue is not called below.
        if (!defaultPortValue) kexErrMsgTxt("no default target\n");
        plhs[0] = defaultPortValue();
    });
    hostrt::registerFunction("exist", [this](int, kxArray *plhs[], int, const kxArray *prhs[]) {
        // Read in place: the host function asks for no memory of its own.
        existPaths.emplace_back(static_cast<const char *>(kxGetData(prhs[0])), kxGetNumberOfElements(prhs[0]));
        plhs[0] = kxCreateDoubleScalar(existAnswer);
    });
    hostrt::loadModule(ZELGATE_PATH, "zelgate");
}

void GatewayTest::TearDown() {
    // A test may have unloaded the module itself. Otherwise it goes first, while the host
    // functions and the kept arrays still exist.
    if (hostrt::isModuleLoaded("zelgate")) hostrt::unloadModule("zelgate", true);
    for (kxArray *value : kept_) kxDestroyArray(value);
    kept_.clear();
    for (const char *name : {"zelroot", "getportfunc", "zelDefaultPort", "exist"}) hostrt::unregisterFunction(name);
    hostrt::setPrintSink(nullptr);
    testfs::removeFolder(root);
}

kxArray *GatewayTest::keep(kxArray *value) {
    kept_.push_back(value);
    return value;
}

kxArray *GatewayTest::charMatrix(std::size_t rows, std::size_t columns) {
    const kxSize dims[2] = {rows, columns};
    kxArray *chars = kxCreateCharArray(2, dims);
    std::memset(kxGetData(chars), 'x', rows * columns);
    return keep(chars);
}

hostrt::CallOutcome GatewayTest::run(int nlhs, const std::vector<Arg> &args) {
    std::vector<const kxArray *> values;
    for (const Arg &arg : args) values.push_back(keep(makeArg(arg)));
    hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", nlhs, values);
    // An output the command did not set stays null in the outcome, and registered relies on that
    // to give 0.0.
    for (kxArray *output : outcome.outputs)
        if (output != nullptr) keep(output);
    return outcome;
}

std::vector<kxArray *> GatewayTest::gate(int nlhs, std::vector<Arg> args) {
    // A failed expectation does not stop the test, so the slots are filled up even after an error:
    // nlhs 3 with no outputs gives three nulls, and nlhs 0 still gives one, which lets callers
    // read element 0.
    hostrt::CallOutcome outcome = run(nlhs, args);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    // Always one slot per output wanted, and at least one.
    outcome.outputs.resize(std::max<std::size_t>(outcome.outputs.size(), std::max(nlhs, 1)), nullptr);
    return outcome.outputs;
}

std::string GatewayTest::gateError(int nlhs, std::vector<Arg> args) {
    const hostrt::CallOutcome outcome = run(nlhs, args);
    return outcome.ok ? std::string() : outcome.error;
}

double GatewayTest::registered(std::vector<Arg> initconn) {
    const kxArray *handle = gate(1, std::move(initconn))[0];
    return handle == nullptr ? 0.0 : kxGetPr(handle)[0];
}

double GatewayTest::tcpTarget(const char *address, const char *ipPort) {
    return registered({"initconn", 2.0, address, ipPort, 0.0, 115200.0});
}

double GatewayTest::serialTarget(double comPort, double baudRate) {
    return registered({"initconn", 1.0, "", "", comPort, baudRate});
}

double GatewayTest::openDefaultTarget(const char *opener) {
    const double handle = tcpTarget();
    // Makes a new array at each call, since the array is handed to the host as an output. The
    // handle is captured by value because the local ends with this method.
    defaultPortValue = [handle] { return kxCreateDoubleScalar(handle); };
    gate(0, {opener});
    // This drops scripts as well as the record, so a test must script the fake after this call,
    // not before it. Port numbers also start from 1 again.
    zelfake::reset();
    return handle;
}

kxArray *GatewayTest::matrix(std::size_t rows, std::size_t columns, std::vector<double> elements) {
    kxArray *value = keep(kxCreateDoubleMatrix(rows, columns, kxREAL));
    // There must be no more elements than rows * columns, as the copy is bounded only by the
    // elements given.
    std::copy(elements.begin(), elements.end(), kxGetPr(value));
    return value;
}

double GatewayTest::handleOf(std::uint32_t word0, std::uint32_t word1) {
    // Copies bits and converts nothing. On a little-endian machine word 0 is the low half, so the
    // words 0 and 0x3FF00000 give 1.0.
    const std::uint32_t words[2] = {word0, word1};
    double handle;
    std::memcpy(&handle, words, sizeof handle);
    return handle;
}

std::uint32_t GatewayTest::word(double handle, int index) {
    std::uint32_t words[2];
    std::memcpy(words, &handle, sizeof words);
    return words[index];
}

// Compares bits because == would call a NaN handle different from itself, and 0.0 equal to -0.0.
bool GatewayTest::sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
