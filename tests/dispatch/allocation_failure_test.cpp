// A command of every family while the host cannot allocate: its k-th
// allocation fails, for k = 1, 2, ... until the command gets through. Each
// failure is a clean host error (the module's own text for a block it asked
// for and found missing, the host's for a value it could not make), leaves
// the host holding what it held before, and the same command succeeds next.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "module/dispatch/messages.h"
#include "gateway_fixture.h"

using hostrt::testing::Failed;
using zelfake::Times;

namespace {

bool operator==(const hostrt::Allocation &a, const hostrt::Allocation &b) {
    return a.values == b.values && a.blocks == b.blocks && a.persistentBlocks == b.persistentBlocks;
}
std::string describe(const hostrt::Allocation &a) {
    return std::to_string(a.values) + " values, " + std::to_string(a.blocks) + " blocks, " +
           std::to_string(a.persistentBlocks) + " persistent";
}

template <class T>
void writes(const char *entry, std::size_t k, std::vector<T> values) {
    zelfake::setWriteValues<T>(entry, k, values);
}

// Makes a command's arguments afresh for every call: the program's own
// values, destroyed after the call.
using Arguments = std::function<std::vector<kxArray *>()>;

kxArray *chars(const char *t) { return kxCreateString(t); }
kxArray *chars(std::string_view bytes) {
    const kxSize dims[2] = {1, bytes.size()};
    kxArray *value = kxCreateCharArray(2, dims);
    std::memcpy(kxGetData(value), bytes.data(), bytes.size());
    return value;
}
kxArray *number(double n) { return kxCreateDoubleScalar(n); }
kxArray *doubles(std::vector<double> elements, std::size_t rows = 1) {
    kxArray *value = kxCreateDoubleMatrix(rows, elements.size() / rows, kxREAL);
    std::copy(elements.begin(), elements.end(), kxGetPr(value));
    return value;
}

struct Case {
    const char *family;
    int nlhs;
    Arguments arguments;                        // the command name first
    std::function<void()> script = [] {};       // what the fake answers
    bool fresh = false;                         // the first call of a newly loaded module
};

// A script the module runs for a name it does not know: as long a name as
// it looks up.
constexpr char kScript[] = "a_script_of_25_characters";

class AllocationFailure : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        openDefaultTarget("getname");
        existAnswer = 2;
        hostrt::registerFunction(kScript, [](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateDoubleScalar(1);
        });
    }
    void TearDown() override {
        hostrt::unregisterFunction(kScript);
        GatewayTest::TearDown();
    }

    hostrt::CallOutcome call(const Case &c) {
        std::vector<kxArray *> args = c.arguments();
        const std::vector<const kxArray *> inputs(args.begin(), args.end());
        hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", c.nlhs, inputs);
        for (kxArray *output : outcome.outputs) kxDestroyArray(output);
        for (kxArray *arg : args) kxDestroyArray(arg);
        return outcome;
    }
};

TEST_F(AllocationFailure, EveryFailureIsACleanErrorAndTheCommandWorksNext) {
    const Case cases[] = {
        {"connection", 1, [] { return std::vector{chars("initconn"), number(2), chars("127.0.0.1"), chars("22223"), number(0), number(115200)}; }},
        {"connection", 0, [] { return std::vector{chars("listallconn")}; }},
        {"connection", 1, [] { return std::vector{chars("targetping")}; }},
        {"application", 1, [] { return std::vector{chars("getname")}; },
         [] { zelfake::setWriteText("ZelGetAppName", 1, "pump_control"); }},
        {"application", 1, [] { return std::vector{chars("isrun")}; }},
        {"timing", 2, [] { return std::vector{chars("maxtet")}; },
         [] { writes<double>("ZelMaximumTET", 1, {0.002, 4.5}); }},
        {"timing", 1, [] { return std::vector{chars("getsessiontime")}; },
         [] { zelfake::setWriteText("ZelSendMessage", 2, "12.5"); }},
        {"text messages", 1, [] { return std::vector{chars("sendmsg"), chars("1060;"), number(40)}; },
         [] { zelfake::setWriteText("ZelSendMessage", 2, "10,20,0,0"); }},
        {"text messages", 1, [] { return std::vector{chars("sendstring"), chars(std::string_view("\1\0\0\0\2\0\0\0ab", 10)), number(10)}; }},
        {"parameters", 1, [] { return std::vector{chars("getpar"), number(3)}; },
         [] {
             writes<int>("ZelGetParamDims", 2, {2, 3});
             writes<double>("ZelGetParam", 2, {1, 2, 3, 4, 5, 6});
         }},
        {"parameters", 0, [] { return std::vector{chars("setpar"), number(3), doubles({1, 2, 3, 4, 5, 6}, 2)}; },
         [] { writes<int>("ZelGetParamDims", 2, {2, 3}); }},
        {"parameters", 2, [] { return std::vector{chars("getparamname"), number(3)}; },
         [] {
             zelfake::setWriteText("ZelGetParamName", 2, "pump/gain");
             zelfake::setWriteText("ZelGetParamName", 3, "Gain");
         }},
        {"bulk update", 0, [] { return std::vector{chars("setdtparam"), doubles({0, 4, 3, 1, 7, 9})}; },
         [] { zelfake::setWriteText("ZelSendMessage", 2, "ok"); }},
        {"signals", 1, [] { return std::vector{chars("getmonsignals"), doubles({1, 2, 3})}; },
         [] { writes<double>("ZelGetSignals", 3, {0.5, 1.5, 2.5}); }},
        {"signals", 1, [] { return std::vector{chars("getsigindex"), chars("pump/out")}; }},
        {"logs", 1, [] { return std::vector{chars("gettime")}; }, [] { zelfake::setResult("ZelNumLogSamples", 5); }},
        {"logs", 1, [] { return std::vector{chars("getstate"), doubles({0}), doubles({3}), doubles({1}), doubles({0, 1})}; }},
        {"logs", 2, [] { return std::vector{chars("getlgmod")}; }},
        {"scopes", 1, [] { return std::vector{chars("getscope"), doubles({1, 2})}; },
         [] { writes<int>("ZelScGetSignals", 2, {4, 5, -1}); }},
        {"scopes", 1, [] { return std::vector{chars("getscdata"), number(1)}; },
         [] {
             writes<int>("ZelScGetSignals", 2, {4, 5, -1});
             zelfake::setResult("ZelScGetNumSamples", 20);
         }},
        {"scopes", 1, [] { return std::vector{chars("defscope"), chars("target")}; },
         [] { writes<int>("ZelGetScopes", 1, {1, 2, -1}); }},
        {"display", 1, [] { return std::vector{chars("gettgscylimits"), doubles({1, 2})}; },
         [] { writes<double>("ZelTgScGetYLimits", 2, {-1, 1}); }},
        {"display", 0, [] { return std::vector{chars("settgscylimits"), doubles({1}), doubles({-2, 2})}; }},
        {"files", 1, [] { return std::vector{chars("fsdir"), chars("/data")}; },
         [] {
             zelfake::setResult("ZelFSDirSize", 13);
             zelfake::setWriteText("ZelFSDir", 2, "a.bin\nb.bin\n");
         }},
        {"files", 1, [] { return std::vector{chars("fsopenfile"), chars("data.bin"), chars("r")}; },
         [] { zelfake::setResult("ZelFSOpenFile", 7); }},
        {"files", 1, [] { return std::vector{chars("fsreadfile"), number(7)}; },
         [] { zelfake::setResult("ZelFSGetFileSize", 100); }},
        {"files", 1, [] { return std::vector{chars("fsgetpwd")}; },
         [] { zelfake::setWriteText("ZelFSGetPWD", 1, "/data"); }},
        {"script", 1, [] { return std::vector{chars(kScript)}; }},
        // Last: the module loaded again has no target registered.
        {"first call", 0, [] { return std::vector{chars("listallconn")}; }, [] {}, true},
    };
    for (const Case &c : cases) {
        const std::string command = [&] {
            std::vector<kxArray *> args = c.arguments();
            char *name = kxArrayToString(args[0]);
            const std::string copy = name;
            kxFree(name);
            for (kxArray *arg : args) kxDestroyArray(arg);
            return c.family + std::string(": ") + copy;
        }();
        zelfake::reset();
        c.script();
        std::size_t k = 1;
        for (;; ++k) {
            if (c.fresh) {
                hostrt::unloadModule("zelgate", true);
                hostrt::loadModule(ZELGATE_PATH, "zelgate");
            }
            const hostrt::Allocation before = hostrt::allocation();
            hostrt::testing::failAllocation(k);
            const hostrt::CallOutcome outcome = call(c);
            const Failed failed = hostrt::testing::failedAllocation();
            if (failed == Failed::nothing) {
                EXPECT_TRUE(outcome.ok) << command << ": " << outcome.error;
                break;
            }
            // A block the module asked for is its own to check; a value the
            // host could not make raises the host's error through the module.
            if (!outcome.ok) {
                EXPECT_EQ(outcome.error, failed == Failed::block ? zelgate::msg::kMemoryAllocation : hostrt::kOutOfMemory)
                    << command << ", allocation " << k;
            }
            // The root path stays with a module that found it.
            hostrt::Allocation after = hostrt::allocation();
            if (c.fresh && after.persistentBlocks == before.persistentBlocks + 1) --after.persistentBlocks;
            EXPECT_TRUE(after == before) << command << ", allocation " << k << " left " << describe(after)
                                         << " (before: " << describe(before) << ")";
            const hostrt::CallOutcome next = call(c);
            EXPECT_TRUE(next.ok) << command << " after allocation " << k << " failed: " << next.error;
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(k, 1u) << command << ": made no allocation";
    }
    // A failure while the script was looked up left the root path as it was.
    ASSERT_FALSE(existPaths.empty());
    for (const std::string &path : existPaths) EXPECT_EQ(path, privateDir + kScript);
}

}  // namespace
