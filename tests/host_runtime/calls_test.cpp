// Calls and their frames: what a call owns is reclaimed, on success and on
// error; outputs pass to the caller; errors go on through nested calls.
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "host_test.h"

namespace {

using Calls = HostTest;
using hostrt::allocation;

// Makes garbage of every kind: values (one with contents), blocks, text.
void litter() {
    kxArray *cell = kxCreateCellMatrix(1, 1);
    kxSetCell(cell, 0, kxCreateString("inside"));
    kxCreateDoubleMatrix(3, 3, kxCOMPLEX);
    kxCalloc(10, 8);
    kxRealloc(kxCalloc(1, 1), 100);
    kxArrayToString(kxCreateString("text"));
}

TEST_F(Calls, AReturningCallLeavesOnlyItsOutputs) {
    define("make", [](int, kxArray *plhs[], int, const kxArray *[]) {
        litter();
        plhs[0] = kxCreateDoubleScalar(42);
    });
    const hostrt::Allocation before = allocation();
    const std::vector<kxArray *> out = keep(hostrt::call("make", 1, {}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(kxGetScalar(out[0]), 42.0);
    expectAllocation(allocation(), {before.values + 1, before.blocks, before.persistentBlocks});
}

TEST_F(Calls, AFailingCallLeavesNothingAndReportsItsText) {
    define("fail", [](int, kxArray *plhs[], int, const kxArray *[]) {
        litter();
        plhs[0] = kxCreateDoubleScalar(1);
        // The text is in a block the unwinding frees.
        kexErrMsgTxt(kxArrayToString(kxCreateString("failed here\n")));
    });
    const hostrt::Allocation before = allocation();
    const hostrt::CallOutcome outcome = hostrt::tryCall("fail", 1, {});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "failed here\n");
    EXPECT_TRUE(outcome.outputs.empty());
    expectAllocation(allocation(), before);
}

TEST_F(Calls, OtherExceptionsBecomeHostErrors) {
    define("throws", [](int, kxArray *[], int nrhs, const kxArray *[]) {
        litter();
        if (nrhs == 0) throw std::runtime_error("plain exception");
        if (nrhs == 2) throw std::bad_alloc();
        throw 42;
    });
    EXPECT_EQ(hostrt::tryCall("throws", 0, {}).error, "plain exception");
    EXPECT_EQ(hostrt::tryCall("throws", 0, {keep(kxCreateDoubleScalar(0))}).error, "Unknown error\n");
    const kxArray *two[2] = {keep(kxCreateDoubleScalar(0)), keep(kxCreateDoubleScalar(0))};
    EXPECT_EQ(hostrt::tryCall("throws", 0, {two[0], two[1]}).error, hostrt::kOutOfMemory);
    try {
        hostrt::call("throws", 0, {});
        ADD_FAILURE() << "no error";
    } catch (const hostrt::HostError &error) {
        EXPECT_STREQ(error.what(), "plain exception");
    }
}

// outer -> middle -> inner: inner's outputs pass to middle's frame, middle's
// to outer's; an error in inner ends middle and outer too.
TEST_F(Calls, NestedCallsPassOutputsUpAndErrorsThrough) {
    bool middleResumed = false;
    define("inner", [](int, kxArray *plhs[], int nrhs, const kxArray *[]) {
        litter();
        if (nrhs > 0) kexErrMsgTxt("inner failed");
        plhs[0] = kxCreateDoubleScalar(1);
        plhs[1] = kxCreateDoubleScalar(2);
    });
    define("middle", [&](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        litter();
        const std::size_t values = allocation().values;
        kxArray *got[2] = {nullptr, nullptr};
        EXPECT_EQ(kexCallTAVRIN(2, got, nrhs, prhs, "inner"), 0);
        middleResumed = true;
        EXPECT_EQ(allocation().values, values + 2);  // inner's garbage is gone, its outputs are middle's
        kxDestroyArray(got[0]);
        EXPECT_EQ(allocation().values, values + 1);
        plhs[0] = got[1];
    });
    define("outer", [](int, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        kexCallTAVRIN(1, plhs, nrhs, prhs, "middle");
    });

    const hostrt::Allocation before = allocation();
    const std::vector<kxArray *> out = keep(hostrt::call("outer", 1, {}));
    EXPECT_TRUE(middleResumed);
    EXPECT_EQ(kxGetScalar(out[0]), 2.0);
    expectAllocation(allocation(), {before.values + 1, before.blocks, before.persistentBlocks});

    middleResumed = false;
    const kxArray *failing = keep(kxCreateDoubleScalar(0));
    const hostrt::Allocation beforeError = allocation();
    EXPECT_EQ(hostrt::tryCall("outer", 1, {failing}).error, "inner failed");
    EXPECT_FALSE(middleResumed);
    expectAllocation(allocation(), beforeError);
}

// Outputs the callee does not own are passed as copies: the input handed
// back, one value put in two slots, a value inside a container of the call.
TEST_F(Calls, OutputsTheCalleeDoesNotOwnAreCopied) {
    define("handBack", [](int, kxArray *plhs[], int, const kxArray *prhs[]) {
        kxDestroyArray(const_cast<kxArray *>(prhs[0]));  // the caller's: left alone
        plhs[0] = const_cast<kxArray *>(prhs[0]);
        plhs[1] = kxCreateString("twice");
        plhs[2] = plhs[1];
        const char *names[] = {"field"};
        kxArray *s = kxCreateStructMatrix(1, 1, 1, names);
        kxSetField(s, 0, "field", kxCreateDoubleScalar(3));
        plhs[3] = kxGetField(s, 0, "field");
    });
    kxArray *input = keep(kxCreateDoubleScalar(5));
    const std::vector<kxArray *> out = keep(hostrt::call("handBack", 4, {input}));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NE(out[0], input);
    EXPECT_EQ(kxGetScalar(input), 5.0);
    EXPECT_EQ(kxGetScalar(out[0]), 5.0);
    EXPECT_NE(out[1], out[2]);
    EXPECT_EQ(text(out[2]), "twice");
    EXPECT_EQ(kxGetScalar(out[3]), 3.0);
}

TEST_F(Calls, InputsStoredInAResultAreCopied) {
    define("wrap", [](int, kxArray *plhs[], int, const kxArray *prhs[]) {
        plhs[0] = kxCreateCellMatrix(1, 1);
        kxSetCell(plhs[0], 0, const_cast<kxArray *>(prhs[0]));
    });
    kxArray *input = keep(kxCreateString("mine"));
    kxArray *cell = keep(hostrt::call("wrap", 1, {input})[0]);
    EXPECT_NE(static_cast<kxArray **>(kxGetData(cell))[0], input);
    EXPECT_EQ(text(input), "mine");
}

TEST_F(Calls, OutputSlotsFollowTheNumberWanted) {
    int slotsSeen = 0;
    define("count", [&](int nlhs, kxArray *plhs[], int, const kxArray *[]) {
        slotsSeen = nlhs;
        plhs[0] = kxCreateDoubleScalar(nlhs);
    });
    define("silent", [](int, kxArray *[], int, const kxArray *[]) {});
    EXPECT_EQ(keep(hostrt::call("count", 0, {})).size(), 1u);  // output 1 is kept even for nlhs 0
    EXPECT_EQ(slotsSeen, 0);
    EXPECT_TRUE(hostrt::call("silent", 0, {}).empty());
    const std::vector<kxArray *> none = hostrt::call("silent", 2, {});
    EXPECT_EQ(none, (std::vector<kxArray *>{nullptr, nullptr}));

    kxArray *slot[1] = {reinterpret_cast<kxArray *>(std::uintptr_t{1})};
    kexCallTAVRIN(0, slot, 0, nullptr, "silent");
    EXPECT_EQ(slot[0], nullptr);  // the caller's slot is written even when left empty
}

TEST_F(Calls, NamesAreResolvedByFunctionThenResolver) {
    EXPECT_EQ(hostrt::tryCall("nowhere", 0, {}).error, "Undefined function 'nowhere'\n");
    hostrt::setResolver([](const std::string &name) -> hostrt::Function {
        if (name != "script") return {};
        return [](int, kxArray *plhs[], int, const kxArray *[]) { plhs[0] = kxCreateString("from resolver"); };
    });
    EXPECT_EQ(text(keep(hostrt::call("script", 1, {})[0])), "from resolver");
    EXPECT_EQ(hostrt::tryCall("nowhere", 0, {}).error, "Undefined function 'nowhere'\n");
    define("script", [](int, kxArray *plhs[], int, const kxArray *[]) { plhs[0] = kxCreateString("registered"); });
    EXPECT_EQ(text(keep(hostrt::call("script", 1, {})[0])), "registered");
    hostrt::setResolver(nullptr);
    EXPECT_TRUE(hostrt::hasFunction("script"));
    EXPECT_FALSE(hostrt::hasFunction("nowhere"));
}

// A module names what it calls with the same text on every call, and may
// reuse one buffer for several names: each call reaches what its name means
// at that time.
TEST_F(Calls, EachCallReachesWhatItsNameMeansNow) {
    const auto answer = [](double number) {
        return [number](int, kxArray *plhs[], int, const kxArray *[]) { plhs[0] = kxCreateDoubleScalar(number); };
    };
    char name[8];
    const auto callNamed = [&](const char *text) {
        std::strcpy(name, text);
        kxArray *out[1] = {nullptr};
        kexCallTAVRIN(1, out, 0, nullptr, name);
        return kxGetScalar(keep(out[0]));
    };
    define("one", answer(1));
    define("two", answer(2));
    EXPECT_EQ(callNamed("one"), 1.0);
    EXPECT_EQ(callNamed("one"), 1.0);
    EXPECT_EQ(callNamed("two"), 2.0);
    define("one", answer(3));
    EXPECT_EQ(callNamed("one"), 3.0);
    hostrt::unregisterFunction("two");
    EXPECT_THROW(callNamed("two"), hostrt::HostError);
}

TEST_F(Calls, AFunctionMayReplaceOrRemoveItselfWhileItRuns) {
    const std::function<void()> changes[] = {
        [] { hostrt::registerFunction("self", [](int, kxArray *[], int, const kxArray *[]) {}); },
        [] { hostrt::unregisterFunction("self"); },
    };
    // Called from inside another call too: it is kept until that call ends.
    define("outer", [](int, kxArray *plhs[], int, const kxArray *[]) {
        kexCallTAVRIN(1, plhs, 0, nullptr, "self");
        plhs[0] = kxCreateString((std::string(kxArrayToString(plhs[0])) + ", inside").c_str());
    });
    for (const auto &change : changes) {
        const auto defineSelf = [&] {
            define("self", [&change, captured = std::string("still here")](int, kxArray *plhs[], int, const kxArray *[]) {
                change();
                plhs[0] = kxCreateString(captured.c_str());
            });
        };
        defineSelf();
        EXPECT_EQ(text(keep(hostrt::call("self", 1, {})[0])), "still here");
        defineSelf();
        EXPECT_EQ(text(keep(hostrt::call("outer", 1, {})[0])), "still here, inside");
    }
}

TEST_F(Calls, BrokenArgumentsAndOutputsAreErrors) {
    EXPECT_EQ(hostrt::tryCall("fileparts", 1, {nullptr}).error, "Argument 1 of 'fileparts' is not a value\n");
    const kxArray *path = keep(kxCreateString("a.b"));
    kxArray *cell = keep(kxCreateCellMatrix(1, 1));
    kxArray *destroyed = kxCreateString("gone");
    kxDestroyArray(destroyed);
    EXPECT_EQ(hostrt::tryCall("fileparts", 1, {path, destroyed}).error, "Argument 2 of 'fileparts' is not a value\n");
    EXPECT_THROW(kxSetCell(cell, 0, destroyed), hostrt::HostError);
    define("dangling", [](int, kxArray *plhs[], int, const kxArray *[]) {
        plhs[0] = kxCreateDoubleScalar(1);
        kxDestroyArray(plhs[0]);
    });
    EXPECT_EQ(hostrt::tryCall("dangling", 1, {}).error, "Output 1 of 'dangling' is not a value\n");
}

TEST_F(Calls, PersistentBlocksOutliveTheCallAndKeepPersistingWhenResized) {
    void *block = nullptr;
    define("persist", [&](int, kxArray *[], int, const kxArray *[]) {
        block = kxCalloc(4, 1);
        kexMakeMemoryPersistent(block);
    });
    define("grow", [&](int, kxArray *[], int, const kxArray *[]) { block = kxRealloc(block, 64); });
    const hostrt::Allocation before = allocation();
    hostrt::call("persist", 0, {});
    hostrt::call("grow", 0, {});
    ASSERT_NE(block, nullptr);
    expectAllocation(allocation(), {before.values, before.blocks, before.persistentBlocks + 1});
    EXPECT_EQ(static_cast<char *>(block)[63], 0);  // the grown part is zero-filled
    kxFree(block);
    expectAllocation(allocation(), before);
}

TEST_F(Calls, AFailedResizeKeepsTheOldBlock) {
    define("resize", [](int, kxArray *[], int, const kxArray *[]) {
        char *block = static_cast<char *>(kxCalloc(8, 1));
        std::memcpy(block, "kept", 5);
        EXPECT_EQ(kxRealloc(block, SIZE_MAX), nullptr);
        EXPECT_STREQ(block, "kept");
        EXPECT_EQ(kxCalloc(SIZE_MAX / 2, 4), nullptr);
        EXPECT_EQ(kxRealloc(&block, 8), nullptr);  // not a block of the runtime
    });
    const hostrt::Allocation before = allocation();
    hostrt::call("resize", 0, {});
    expectAllocation(allocation(), before);  // the old block was still the call's
}

// A call may only free and resize what it owns: its caller's block stays valid.
TEST_F(Calls, ACallCannotFreeItsCallersBlocks) {
    char *mine = static_cast<char *>(kxCalloc(8, 1));
    define("intrude", [&](int, kxArray *[], int, const kxArray *[]) {
        kxFree(mine);
        EXPECT_EQ(kxRealloc(mine, 1000), nullptr);
    });
    const hostrt::Allocation before = allocation();
    hostrt::call("intrude", 0, {});
    expectAllocation(allocation(), before);  // still the program's block
    std::memcpy(mine, "valid", 6);
    kxFree(mine);
}

// A planned allocation failure: the k-th value or block of the next top-level
// call (nested calls included) fails, once, as the system's refusal would;
// what the program makes before the call does not count, and the plan ends
// with that call.
TEST_F(Calls, APlannedAllocationFailureHitsTheKthAllocationOfTheNextCall) {
    define("inner", [](int, kxArray *plhs[], int, const kxArray *[]) { plhs[0] = kxCreateDoubleScalar(3); });
    // Allocations: a value, a block, a resize, a value of the nested call.
    define("outer", [](int, kxArray *plhs[], int, const kxArray *[]) {
        kxArray *value = kxCreateDoubleScalar(1);
        void *block = kxCalloc(4, 1);
        if (block == nullptr) kexErrMsgTxt("no block\n");
        if (kxRealloc(block, 64) == nullptr) kexErrMsgTxt("no resize\n");
        kexCallTAVRIN(1, plhs, 0, nullptr, "inner");
        kxDestroyArray(value);
    });
    using hostrt::testing::Failed;
    const struct {
        std::size_t k;
        const char *error;  // nullptr: the call succeeds
        Failed failed;
    } cases[] = {
        {1, hostrt::kOutOfMemory, Failed::value}, {2, "no block\n", Failed::block},
        {3, "no resize\n", Failed::block},       {4, hostrt::kOutOfMemory, Failed::value},
        {5, nullptr, Failed::nothing},            {0, nullptr, Failed::nothing},
    };
    for (const auto &c : cases) {
        hostrt::testing::failAllocation(c.k);
        kxArray *argument = keep(kxCreateDoubleScalar(0));  // the program's: not counted
        const hostrt::Allocation before = allocation();
        const hostrt::CallOutcome outcome = hostrt::tryCall("outer", 1, {argument});
        EXPECT_EQ(outcome.ok, c.error == nullptr) << c.k;
        EXPECT_EQ(outcome.error, c.error != nullptr ? c.error : "") << c.k;
        EXPECT_EQ(hostrt::testing::failedAllocation(), c.failed) << c.k;
        keep(outcome.outputs);
        expectAllocation(allocation(), {before.values + outcome.outputs.size(), before.blocks,
                                        before.persistentBlocks});
        // The plan is spent: the program's next allocation succeeds.
        EXPECT_NE(keep(kxCreateDoubleScalar(2)), nullptr);
    }
}

}  // namespace
