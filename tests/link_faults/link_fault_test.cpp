// A command of each family through the gateway and our target API library to
// a real zeltarget, with the link cut at each point of an exchange: as the
// request goes out, once it is through, within the reply, and with the
// target killed. Each fault is the library's link-loss text, leaves the host
// holding what it held before, and the next command connects again (a new
// connection) once the link is back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cutting_proxy.h"
#include "host/runtime/host.h"
#include "tests/zeltarget_network/target_process.h"
#include "tests/zelapi/zelapi_api.h"

namespace linkfaults {
namespace {

using Cut = CuttingProxy::Cut;
using zeltest::TargetProcess;

bool isHandle(const kxArray *value) {
    return kxGetClassID(value) == kxDOUBLE_CLASS && kxGetNumberOfElements(value) == 1 && !kxIsComplex(value);
}

bool operator==(const hostrt::Allocation &a, const hostrt::Allocation &b) {
    return a.values == b.values && a.blocks == b.blocks && a.persistentBlocks == b.persistentBlocks;
}

std::unique_ptr<TargetProcess> startTarget() {
    zeltest::TargetProcessOptions options;
    options.simulation = true;
    return std::make_unique<TargetProcess>(options);
}

// An argument of a command: a number, a text or a row of numbers.
struct Arg {
    Arg(double n) : kind(Kind::number), numbers{n} {}
    Arg(const char *t) : kind(Kind::text), chars(t) {}
    Arg(std::vector<double> row) : kind(Kind::row), numbers(std::move(row)) {}
    kxArray *make() const {
        if (kind == Kind::text) return kxCreateString(chars);
        if (kind == Kind::number) return kxCreateDoubleScalar(numbers[0]);
        kxArray *row = kxCreateDoubleMatrix(1, numbers.size(), kxREAL);
        std::copy(numbers.begin(), numbers.end(), kxGetPr(row));
        return row;
    }
    enum class Kind { number, text, row } kind;
    const char *chars = nullptr;
    std::vector<double> numbers;
};

// The gateway in the host runtime; the build tree is the product root, so
// the module loads our library. One target, registered through the proxy.
class LinkFault : public ::testing::Test {
protected:
    void SetUp() override {
        hostrt::setPrintSink([](std::string_view) {});
        hostrt::registerFunction("zelroot", [](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[0] = kxCreateString(ZEL_BUILD_ROOT);
        });
        hostrt::registerFunction("getportfunc", [](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
            const bool given = nrhs > 0 && isHandle(prhs[0]);
            plhs[0] = kxCreateDoubleScalar(given ? kxGetPr(prhs[0])[0] : 0.0);
            plhs[1] = kxCreateDoubleScalar(given ? 1.0 : 0.0);
        });
        hostrt::registerFunction("zelDefaultPort", [](int, kxArray *[], int, const kxArray *[]) {
            kexErrMsgTxt("no default target\n");
        });
        for (const char *name : {"exist", "isguiopen"})
            hostrt::registerFunction(name, [](int, kxArray *plhs[], int, const kxArray *[]) {
                plhs[0] = kxCreateDoubleScalar(0);
            });
        hostrt::loadModule(ZELGATE_PATH, "zelgate");
        const hostrt::CallOutcome registered =
            call(1, {"initconn", 2.0, "127.0.0.1", std::to_string(proxy.port()).c_str(), 0.0, 115200.0}, false);
        ASSERT_TRUE(registered.ok) << registered.error;
        loadApplication();
    }

    void TearDown() override {
        hostrt::unloadModule("zelgate", true);
        for (const char *name : {"zelroot", "getportfunc", "zelDefaultPort", "exist", "isguiopen"})
            hostrt::unregisterFunction(name);
        hostrt::setPrintSink(nullptr);
    }

    // One zelgate call on the target's handle (unless `onTarget` is false);
    // what it made is destroyed before it returns.
    hostrt::CallOutcome call(int nlhs, const std::vector<Arg> &args, bool onTarget = true) {
        std::vector<kxArray *> values;
        if (onTarget) values.push_back(kxCreateDoubleScalar(handle));
        for (const Arg &arg : args) values.push_back(arg.make());
        const std::vector<const kxArray *> inputs(values.begin(), values.end());
        hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", nlhs, inputs);
        if (!onTarget && outcome.ok) handle = kxGetPr(outcome.outputs[0])[0];
        if (outcome.ok && nlhs > 0 && outcome.outputs[0] != nullptr) {
            char *text = kxArrayToString(outcome.outputs[0]);
            answer = text != nullptr ? text : std::to_string(kxGetScalar(outcome.outputs[0]));
            kxFree(text);
        }
        for (kxArray *output : outcome.outputs) kxDestroyArray(output);
        for (kxArray *value : values) kxDestroyArray(value);
        return outcome;
    }

    void loadApplication() {
        const hostrt::CallOutcome loaded = call(0, {"rlload", ZEL_APPS_DIR "/sine.zelapp"});
        ASSERT_TRUE(loaded.ok) << loaded.error;
    }

    // Run until the log holds a sample, and stopped, so that the log stays
    // as it is while it is read.
    void runApplication() {
        ASSERT_TRUE(call(0, {"rlstart"}).ok);
        do ASSERT_TRUE(call(1, {"numsamp"}).ok);
        while (std::stod(answer) < 1);
        ASSERT_TRUE(call(0, {"rlstop"}).ok);
    }

    std::unique_ptr<TargetProcess> target = startTarget();
    CuttingProxy proxy{target->port()};
    double handle = 0;
    std::string answer;  // the last call's first output, as text
};

bool isLinkLossText(const std::string &error) {
    for (const int code : {8, 9, 10, 20, 21, 22})
        if (error.rfind(ZelErrorMsg(code, nullptr), 0) == 0) return true;
    return false;
}

struct Command {
    const char *family;
    int nlhs;
    std::vector<Arg> args;
};

struct Fault {
    const char *what;
    Cut cut;
    std::size_t replyBytes;
    bool kill;
};

TEST_F(LinkFault, EveryCutIsALinkLossAndTheNextCommandConnectsAgain) {
    const Command commands[] = {
        {"application", 1, {"getname"}},
        {"application", 1, {"isrun"}},
        {"timing", 1, {"getts"}},
        {"timing", 2, {"maxtet"}},
        {"text messages", 1, {"sendmsg", "075;", 20.0}},
        {"parameters", 1, {"getpar", 0.0}},
        {"parameters", 0, {"setpar", 0.0, 1.5}},
        // Records of index, count and values: parameter 0 becomes 2.
        {"bulk update", 0, {"setdtparam", std::vector<double>{0, 3, 0, 1, 2}}},
        {"signals", 1, {"getmonsignals", std::vector<double>{0, 1}}},
        {"logs", 1, {"numsamp"}},
        {"logs", 1, {"gettime", 0.0, 1.0}},
        {"scopes", 1, {"getscopes"}},
        {"target display", 1, {"istgscope"}},
        {"file system", 1, {"fsgetpwd"}},
        {"file system", 1, {"fsdir", "/"}},
    };
    const Fault faults[] = {
        {"as the request goes out", Cut::beforeRequest, 0, false},
        {"once the request is through", Cut::afterRequest, 0, false},
        {"within the reply's header", Cut::midReply, 5, false},
        {"after the reply's header", Cut::midReply, 13, false},
        {"with the target killed", Cut::none, 0, true},
    };
    runApplication();
    for (const Command &command : commands) {
        for (const Fault &fault : faults) {
            const std::string where = std::string(command.family) + " " + command.args[0].chars + ", " + fault.what;
            const hostrt::CallOutcome warm = call(command.nlhs, command.args);
            ASSERT_TRUE(warm.ok) << where << ": before the fault: " << warm.error;

            const hostrt::Allocation before = hostrt::allocation();
            if (fault.kill) target->kill();
            else proxy.cutNext(fault.cut, fault.replyBytes);
            const hostrt::CallOutcome cut = call(command.nlhs, command.args);
            EXPECT_FALSE(cut.ok) << where;
            EXPECT_TRUE(isLinkLossText(cut.error)) << where << ": " << cut.error;
            EXPECT_TRUE(hostrt::allocation() == before) << where;

            const int connections = proxy.connections();
            if (fault.kill) {
                target = startTarget();
                proxy.setTarget(target->port());
                loadApplication();
                runApplication();
            }
            const hostrt::CallOutcome next = call(command.nlhs, command.args);
            EXPECT_TRUE(next.ok) << where << ": the next command: " << next.error;
            EXPECT_EQ(proxy.connections(), connections + 1) << where << ": one new connection";
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A ping is a question: a cut link answers "failed" without an error, and the
// next ping connects again.
TEST_F(LinkFault, APingOverACutLinkAnswersFailedAndTheNextConnectsAgain) {
    for (const Cut cut : {Cut::beforeRequest, Cut::afterRequest, Cut::midReply}) {
        ASSERT_TRUE(call(1, {"targetping"}).ok);
        ASSERT_EQ(answer, "success");
        proxy.cutNext(cut, 5);
        const hostrt::CallOutcome failed = call(1, {"targetping"});
        ASSERT_TRUE(failed.ok) << failed.error;
        EXPECT_EQ(answer, "failed");
        const int connections = proxy.connections();
        ASSERT_TRUE(call(1, {"targetping"}).ok);
        EXPECT_EQ(answer, "success");
        EXPECT_EQ(proxy.connections(), connections + 1);
    }
}

}  // namespace
}  // namespace linkfaults
