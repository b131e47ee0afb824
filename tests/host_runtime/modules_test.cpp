// Modules: loading, the running module's services, locks, exit handlers and
// unloading.
#include <unistd.h>

#include <cstdlib>

#include "host_test.h"

namespace {

// Drives the test module, loaded afresh as "testmod" for each test, through commands given as its
// first input.
class Modules : public HostTest {
protected:
    void SetUp() override {
        // The allocation counts are taken before the load, so what loading allocates must be given
        // back by the unload in TearDown.
        HostTest::SetUp();
        hostrt::loadModule(TEST_MODULE_PATH, "testmod");
    }
    void TearDown() override {
        // Forced, because a test may leave the module locked. It comes before the base TearDown,
        // which expects the module's persistent blocks to be freed already.
        hostrt::unloadModule("testmod", true);
        HostTest::TearDown();
    }

    // Calls the module with a command and optional inputs.
    std::vector<kxArray *> run(const char *command, int nlhs = 0, std::vector<const kxArray *> inputs = {}) {
        // The command goes in front: run("call", 1, {str("probe")}) calls testmod with "call" and
        // "probe". Each run keeps one more value for the command, besides its outputs, which
        // matters where a test compares counts.
        inputs.insert(inputs.begin(), keep(kxCreateString(command)));
        return keep(hostrt::call("testmod", nlhs, inputs));
    }
    double number(const char *command) { return kxGetScalar(run(command, 1).at(0)); }
    kxArray *str(const char *value) { return keep(kxCreateString(value)); }
};

TEST_F(Modules, LoadFailuresAreHostErrors) {
    // Turns the outcome into text. A load that succeeds unexpectedly is undone at once, so it
    // cannot disturb the checks that follow.
    const auto loadError = [](const std::string &path, const std::string &name) {
        try {
            hostrt::loadModule(path, name);
        } catch (const hostrt::HostError &error) {
            return std::string(error.what());
        }
        hostrt::unloadModule(name, true);
        return std::string("loaded");
    };
    EXPECT_NE(loadError("/nonexistent/module.so", "missing").find("/nonexistent/module.so"), std::string::npos);
    // This library can be opened but lacks the entry point, so the load fails at a later step than
    // for the missing file.
    EXPECT_NE(loadError(HOSTRT_PATH, "plain").find("has no kexFunction"), std::string::npos);
    EXPECT_EQ(loadError(TEST_MODULE_PATH, "testmod"), "A module named 'testmod' is already loaded\n");
    EXPECT_FALSE(hostrt::isModuleLoaded("missing"));
    EXPECT_FALSE(hostrt::isModuleLoaded("plain"));
}

TEST_F(Modules, AModuleIsAHostFunctionUnderItsName) {
    EXPECT_TRUE(hostrt::hasFunction("testmod"));
    EXPECT_EQ(text(run("name", 1)[0]), "testmod");

    // A host function the module calls still sees the module as running.
    define("probe", [](int, kxArray *plhs[], int, const kxArray *[]) { plhs[0] = kxCreateString(kexFunctionName()); });
    EXPECT_EQ(text(run("call", 1, {str("probe")})[0]), "testmod");
    // Called directly by the program, probe has no module running beneath it, so the name is
    // empty.
    EXPECT_EQ(text(keep(hostrt::call("probe", 1, {})[0])), "");

    kxArray *input = str("back");
    const std::vector<kxArray *> echoed = run("echo", 1, {input});
    // The module hands back its own input; the caller gets a copy, so input and output can both be
    // kept and destroyed.
    EXPECT_NE(echoed[0], input);
    EXPECT_EQ(text(echoed[0]), "back");
}

TEST_F(Modules, ErrorsInsideTheModuleLeaveNothingBehind) {
    const hostrt::Allocation before = hostrt::allocation();
    const hostrt::CallOutcome outcome = hostrt::tryCall("testmod", 1, {str("fail"), str("module failed")});
    EXPECT_EQ(outcome.error, "module failed");
    // The two extra values are the kept inputs. The cell, the output and the message block made by
    // "fail" are gone.
    expectAllocation(hostrt::allocation(), {before.values + 2, before.blocks, before.persistentBlocks});

    // testmod -> host function -> testmod, failing at the bottom.
    define("reenter", [](int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        // Garbage in the middle frame, which the error passing through must reclaim too.
        kxCreateDoubleScalar(0);
        kexCallTAVRIN(nlhs, plhs, nrhs, prhs, "testmod");
    });
    const hostrt::Allocation beforeNested = hostrt::allocation();
    // Each "call" strips two inputs: reenter receives "fail" and "deep" and passes them on to
    // testmod, which raises "deep". The four inputs kept here are the + 4 below.
    EXPECT_EQ(hostrt::tryCall("testmod", 1, {str("call"), str("reenter"), str("fail"), str("deep")}).error, "deep");
    expectAllocation(hostrt::allocation(),
                     {beforeNested.values + 4, beforeNested.blocks, beforeNested.persistentBlocks});
    EXPECT_EQ(text(run("name", 1)[0]), "testmod");  // the running stack is back to empty
}

TEST_F(Modules, ALockedModuleIsUnloadedOnlyByForce) {
    run("lock");
    run("lock");
    EXPECT_EQ(hostrt::lockCount("testmod"), 2);
    EXPECT_EQ(number("locked"), 1.0);
    EXPECT_FALSE(hostrt::unloadModule("testmod").unloaded);
    EXPECT_TRUE(hostrt::isModuleLoaded("testmod"));
    // One unlock more than there were locks: the count stops at 0 and does not go to -1.
    for (int i = 0; i < 3; ++i) run("unlock");
    EXPECT_EQ(hostrt::lockCount("testmod"), 0);
    EXPECT_EQ(number("locked"), 0.0);

    run("lock");
    EXPECT_TRUE(hostrt::unloadModule("testmod", true).unloaded);
    EXPECT_FALSE(hostrt::isModuleLoaded("testmod"));
    EXPECT_EQ(hostrt::lockCount("testmod"), 0);
    // Unloading a name that is no longer loaded reports false and raises nothing.
    EXPECT_FALSE(hostrt::unloadModule("testmod").unloaded);
}

TEST_F(Modules, ARunningModuleIsNeverUnloaded) {
    // Runs from inside testmod through "call", so the module's code is still on the stack;
    // unloading it then would leave nothing to return to. Even force is refused.
    define("unloader", [](int, kxArray *plhs[], int, const kxArray *[]) {
        plhs[0] = kxCreateDoubleScalar(hostrt::unloadModule("testmod", true).unloaded ? 1 : 0);
    });
    EXPECT_EQ(kxGetScalar(run("call", 1, {str("unloader")})[0]), 0.0);
    EXPECT_TRUE(hostrt::isModuleLoaded("testmod"));
}

TEST_F(Modules, ExitHandlersRunOnceAtUnloadInAFrameOfTheirOwn) {
    std::string printed;
    hostrt::setPrintSink([&](std::string_view text) { printed += text; });
    const hostrt::Allocation before = hostrt::allocation();
    run("persist");
    run("atexit");
    run("atexit");  // registered again on a later call: still runs once
    EXPECT_EQ(hostrt::allocation().persistentBlocks, before.persistentBlocks + 1);
    // Taken again because the three runs kept their command texts; only what the unload itself
    // changes is compared below.
    const hostrt::Allocation loaded = hostrt::allocation();

    const hostrt::UnloadResult result = hostrt::unloadModule("testmod");
    EXPECT_TRUE(result.unloaded);
    EXPECT_EQ(result.error, "");
    // The three calls are "persist" and "atexit" twice; running the handler does not count as a
    // call.
    EXPECT_EQ(printed, "exit handler of testmod ran, 3 calls\n");
    // The value the handler creates is reclaimed with its frame, and the persistent block is freed
    // by the handler itself.
    expectAllocation(hostrt::allocation(), {loaded.values, loaded.blocks, before.persistentBlocks});
    hostrt::unloadAllModules();
    EXPECT_EQ(printed, "exit handler of testmod ran, 3 calls\n");
}

TEST_F(Modules, ARaisingExitHandlerIsReportedAndTheModuleStillUnloads) {
    std::string printed;
    hostrt::setPrintSink([&](std::string_view text) { printed += text; });
    // The extra input makes the module register the raising handler; the next run registers the
    // printing one, so both are pending at unload.
    run("atexit", 0, {str("raise")});
    run("atexit");
    const hostrt::Allocation before = hostrt::allocation();
    const hostrt::UnloadResult result = hostrt::unloadModule("testmod");
    EXPECT_TRUE(result.unloaded);
    EXPECT_EQ(result.error, "exit handler failed");
    EXPECT_EQ(printed, "exit handler of testmod ran, 2 calls\n");  // the next handler still ran
    EXPECT_FALSE(hostrt::isModuleLoaded("testmod"));
    // The block the raising handler allocated before its error is reclaimed as well.
    expectAllocation(hostrt::allocation(), before);
}

TEST_F(Modules, AReloadedModuleStartsAfresh) {
    run("lock");
    // The query counts itself: "lock" was call 1, this is call 2. After the reload the module's
    // counter starts from 0 again, so the same query gives 1.
    EXPECT_EQ(number("calls"), 2.0);
    ASSERT_TRUE(hostrt::unloadModule("testmod", true).unloaded);
    hostrt::loadModule(TEST_MODULE_PATH, "testmod");
    EXPECT_EQ(number("calls"), 1.0);
    EXPECT_EQ(hostrt::lockCount("testmod"), 0);
}

// The same file under a second name: one code, two modules to the host.
TEST_F(Modules, UnloadAllUnloadsNewestFirstLockedOrNot) {
    std::string printed;
    hostrt::setPrintSink([&](std::string_view text) { printed += text; });
    hostrt::loadModule(TEST_MODULE_PATH, "second");
    run("lock");
    run("atexit");
    keep(hostrt::call("second", 0, {str("atexit")}));
    hostrt::unloadAllModules();
    EXPECT_FALSE(hostrt::isModuleLoaded("testmod"));
    EXPECT_FALSE(hostrt::isModuleLoaded("second"));
    // Both names share one counter, so each handler prints 3: "lock" and one "atexit" for testmod,
    // one "atexit" for second. Only the reported name differs.
    EXPECT_EQ(printed, "exit handler of second ran, 3 calls\nexit handler of testmod ran, 3 calls\n");
}

// A program that exits with the module loaded still runs its exit handlers,
// printing to standard output: the program's sink may be gone by then.
TEST_F(Modules, ExitingWithAModuleLoadedRunsItsExitHandlers) {
    // The statement runs in a child process and its standard error is matched, hence the dup2 that
    // sends standard output there. The sink aborts if it is used, which would fail the exit code
    // 0.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            run("atexit");
            hostrt::setPrintSink([](std::string_view) { std::abort(); });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "exit handler of testmod ran, 1 calls");
}

TEST_F(Modules, ServicesWithoutARunningModuleDoNothing) {
    // The module is loaded but not running, so the lock has nothing to apply to and its count
    // stays 0.
    kexLock();
    kexUnlock();
    EXPECT_FALSE(kexIsLocked());
    // A result other than 0 means the handler was not registered.
    EXPECT_NE(kexAtExit([] {}), 0);
    EXPECT_STREQ(kexFunctionName(), "");
    EXPECT_EQ(hostrt::lockCount("testmod"), 0);
}

}  // namespace
