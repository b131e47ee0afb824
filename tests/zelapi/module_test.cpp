// The gateway module through the host runtime, with our library in the
// product root's private directory (every build tree is a product root),
// against a real zeltarget: the first script's steps, from a connection to a
// parameter read and a tuning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime/host.h"
#include "test_target.h"

namespace zelapitest {
namespace {

// Runs one gateway session against a live target, checking that a value written through the module
// can be read back. SetUp puts three host functions in place before loading the module, and
// TearDown unloads the module before removing them. Each step goes through gate, which records
// arguments and outputs in kept_, so a result stays readable until TearDown. The steps depend on
// their order: the first returns the handle that the later ones pass.
class ModuleWithOurLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        hostrt::registerFunction("zelroot", [](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateString(ZEL_BUILD_ROOT);
        });
        // A first input that is a double scalar is a handle.
        hostrt::registerFunction("getportfunc", [](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
            // A call that starts with a text, such as initconn, gets 0 and 0; one that starts with
            // the handle h gets h and 1.
            const bool handle = nrhs > 0 && kxGetClassID(prhs[0]) == kxDOUBLE_CLASS &&
                                kxGetNumberOfElements(prhs[0]) == 1;
            plhs[0] = kxCreateDoubleScalar(handle ? kxGetPr(prhs[0])[0] : 0.0);
            plhs[1] = kxCreateDoubleScalar(handle ? 1.0 : 0.0);
        });
        hostrt::registerFunction("isguiopen", [](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateDoubleScalar(0.0);
        });
        hostrt::loadModule(ZELGATE_PATH, "zelgate");
    }

    void TearDown() override {
        hostrt::unloadModule("zelgate", true);
        for (kxArray *value : kept_) kxDestroyArray(value);
        for (const char *name : {"zelroot", "getportfunc", "isguiopen"}) hostrt::unregisterFunction(name);
    }

    // zelgate with these arguments; gives its first output (null for none).
    const kxArray *gate(int nlhs, const std::vector<kxArray *> &args) {
        // Arguments are recorded before the call, so they are freed even if it fails. TearDown
        // destroys each entry, so no array may be passed twice: the test makes a new number(h)
        // every time.
        kept_.insert(kept_.end(), args.begin(), args.end());
        const hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", nlhs, {args.begin(), args.end()});
        EXPECT_TRUE(outcome.ok) << outcome.error;
        for (kxArray *output : outcome.outputs)
            if (output != nullptr) kept_.push_back(output);
        return outcome.outputs.empty() ? nullptr : outcome.outputs[0];
    }
    static kxArray *text(const std::string &value) { return kxCreateString(value.c_str()); }
    static kxArray *number(double value) { return kxCreateDoubleScalar(value); }
    static std::string textOf(const kxArray *value) {
        if (value == nullptr) return "(none)";
        char *chars = kxArrayToString(value);
        const std::string copy = chars != nullptr ? chars : "(not a text)";
        kxFree(chars);
        return copy;
    }
    // A missing output reads as -1, which fails a comparison with 2 or 4 instead of going through
    // a null pointer.
    static double numberOf(const kxArray *value) { return value != nullptr ? kxGetScalar(value) : -1.0; }

    TestTarget zeltarget;

private:
    std::vector<kxArray *> kept_;
};

TEST_F(ModuleWithOurLibrary, ConnectsPingsLoadsAndReadsAndTunesAParameter) {
    const kxArray *handle = gate(1, {text("initconn"), number(2), text(zeltarget.address()), text(zeltarget.port()),
                                     number(0), number(115200)});
    ASSERT_NE(handle, nullptr);
    const double h = kxGetScalar(handle);
    EXPECT_EQ(textOf(gate(1, {number(h), text("targetping")})), "success");

    gate(0, {number(h), text("rlload"), text(ZELAPI_APPS_DIR "/sine.zelapp")});
    EXPECT_EQ(textOf(gate(1, {number(h), text("getname")})), "sine");
    const std::string id = textOf(gate(1, {number(h), text("getparindex"), text("gain1"), text("K")}));
    // The index comes as text, so "P3" would give 3. Both checks are fatal because stoi throws on
    // the empty rest of a bare "P".
    ASSERT_EQ(id.rfind('P', 0), 0u) << id;
    ASSERT_GT(id.size(), 1u) << "no parameter gain1/K";
    const double k = std::stoi(id.substr(1));
    EXPECT_EQ(numberOf(gate(1, {number(h), text("getpar"), number(k)})), 2.0);
    // The new value differs from the 2 read before, so reading 4 next shows that the write took
    // effect.
    gate(0, {number(h), text("setpar"), number(k), number(4)});
    EXPECT_EQ(numberOf(gate(1, {number(h), text("getpar"), number(k)})), 4.0);
    gate(0, {number(h), text("stopsess")});
    gate(0, {number(h), text("resetconn")});
}

}  // namespace
}  // namespace zelapitest
