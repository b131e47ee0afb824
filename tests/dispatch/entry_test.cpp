// The entry through the host: preparation, handle split, lookup, count
// checks, connection resolution, the fallback to host scripts, errors.
#include <string>
#include <vector>

#include "gateway_fixture.h"
#include "api/zelapi_buffers.h"

using zelfake::Filter;
using zelfake::Times;

namespace {

// Calls the module through the host and checks what happens around a command: the root lookup, the
// split of a leading handle, the argument counts, the choice and opening of a connection, the
// fallback to scripts and the error reports. A typical test gets a handle from tcpTarget, passes
// it with a command name to gate or gateError, and then looks at the raised text and at the
// library calls that zelfake recorded. Registered targets, open connections and the remembered
// default handle last from one call to the next, so the order of calls within a test matters.
std::vector<std::string> realCalls() { return zelfake::names(Filter::skipLastError); }

}  // namespace

using EntryTest = GatewayTest;

TEST_F(EntryTest, FirstCallFindsTheRootAndBindsOnce) {
    gate(0, {"listallconn"});
    gate(0, {"listallconn"});
    EXPECT_EQ(zelrootCalls, 1);
    EXPECT_EQ(printed, "");  // every slot is free after binding
    // Each call starts by clearing the library's last error.
    EXPECT_EQ(zelfake::count("ZelSetLastError"), 2u);

    // The exit handler runs once, at unload, and releases what is registered.
    tcpTarget();
    // Asserted, because the counts below say nothing unless the module was really unloaded.
    ASSERT_TRUE(hostrt::unloadModule("zelgate", true).unloaded);
    EXPECT_EQ(zelfake::count("ZelDeRegisterTarget"), 1u);
    EXPECT_EQ(hostrt::allocation().persistentBlocks, 0u);  // the root path is freed
}

TEST_F(EntryTest, RootPathThatIsNoTextIsAMemoryErrorAndIsTriedAgain) {
    // A number in place of the path makes the first call fail. Nothing is kept from that failure,
    // so the next call asks for the root again and zelrootCalls reaches 2, whereas a good answer
    // is asked for only once.
    rootValue = [] { return kxCreateDoubleScalar(1); };
    EXPECT_EQ(gateError(0, {"listallconn"}), "Memory Allocation Error\n");
    rootValue = nullptr;
    gate(0, {"listallconn"});
    EXPECT_EQ(zelrootCalls, 2);
}

TEST_F(EntryTest, CallShapesWithoutACommandName) {
    EXPECT_EQ(gateError(0, {}), "At least one argument needed\n");
    const double handle = tcpTarget();
    EXPECT_EQ(gateError(0, {handle}), "Command name expected after the connection handle\n");
    // Two elements make no handle, so the matrix is taken for the command name and refused as
    // such.
    EXPECT_EQ(gateError(0, {keep(kxCreateDoubleMatrix(1, 2, kxREAL))}), "Command name must be a character array\n");
}

// Either answer of "getportfunc" left empty is named before any command runs,
// and the answer that was given goes back with the call.
TEST_F(EntryTest, AHandleSplitWithAMissingAnswerIsRefused) {
    for (const int missing : {0, 1}) {
        SCOPED_TRACE(missing);
        // The index 1 - missing fills the other answer: with missing 0 only plhs[1] is set, with
        // missing 1 only plhs[0].
        hostrt::registerFunction("getportfunc", [missing](int, kxArray *plhs[], int, const kxArray *[]) {
            plhs[1 - missing] = kxCreateDoubleScalar(0.0);
        });
        const hostrt::Allocation before = hostrt::allocation();
        EXPECT_EQ(gateError(0, {"listallconn"}), "Host function 'getportfunc' returned no value\n");
        EXPECT_EQ(hostrt::allocation().values, before.values + 1);  // the name the test keeps
    }
}

TEST_F(EntryTest, CountChecksComeBeforeTheConnection) {
    // The first case has too many outputs and also lacks an argument; the outputs are reported, so
    // they are checked first. The wording follows the limits: a command with a range, such as
    // remsignal with 1 to 2 arguments, says "at least" or "at most", while a fixed count is named
    // alone.
    struct Case {
        int nlhs;
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {2, {"getpar"}, "Too many output arguments, 1 expected\n"},
        {1, {"getpar"}, "Incorrect number of arguments; 1 expected\n"},
        {0, {"remsignal", 1.0, 2.0, 3.0}, "Incorrect number of arguments; at most 2 expected\n"},
        {0, {"remsignal"}, "Incorrect number of arguments; at least 1 expected\n"},
        {0, {"getscautorestart"}, "Incorrect number of arguments; 1 expected\n"},
        {1, {"listallconn"}, "Too many output arguments, 0 expected\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(c.nlhs, c.args), c.raised);
    // None of these calls carries a handle, so one that got past the count check could have gone
    // on to ask for the default port.
    EXPECT_EQ(defaultPortCalls, 0);
    EXPECT_EQ(zelfake::count("ZelOpenConnection"), 0u);
    // closeallconn accepts one output and gives none.
    EXPECT_EQ(gate(1, {"closeallconn"})[0], nullptr);
}

TEST_F(EntryTest, HandleValidation) {
    const double handle = tcpTarget();
    // A handle is a double whose two 32-bit words carry the slot reference and a checksum.
    const std::uint32_t reference = word(handle, 0);
    const std::uint32_t checksum = word(handle, 1);
    // The cases follow the order of the checks: range, offset, checksum. A reference one too low
    // is reported as out of range, not as a bad offset. Four bytes on is within range but not the
    // start of a slot, and 136 on is a valid start whose checksum is another.
    struct Case {
        double handle;
        const char *raised;
    } cases[] = {
        {1.0, "port not in valid range\n"},  // word 0 of 1.0 is 0
        {handleOf(reference - 1, checksum), "port not in valid range\n"},
        {handleOf(reference + 5 * 136, checksum), "port not in valid range\n"},
        {handleOf(reference + 4, checksum), "Not at a valid offset\n"},
        {handleOf(reference + 136, checksum), "Checksum does not match\n"},
        {handleOf(reference, checksum ^ 1u), "Checksum does not match\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(0, {c.handle, "closecom"}), c.raised);
    // A refused handle stops the command before it reaches the library.
    EXPECT_EQ(zelfake::count("ZelCloseConnection"), 0u);
}

TEST_F(EntryTest, ConnectionIsOpenedOnDemandAndAgainAfterAFailedOpen) {
    const double handle = tcpTarget();
    zelfake::setError("ZelOpenConnection", 9, Times::once);
    EXPECT_EQ(gateError(1, {handle, "getname"}), "zelapi error 9");
    // The handler runs once the connection is open.
    EXPECT_EQ(gateError(1, {handle, "getname"}), "");
    EXPECT_EQ(gateError(1, {handle, "getname"}), "");
    // Three calls make two opens: the first fails with error 9, the second opens again, and the
    // third finds the connection open.
    EXPECT_EQ(zelfake::count("ZelOpenConnection"), 2u);
}

TEST_F(EntryTest, NoOpenCommandsLeaveTheConnectionClosed) {
    const double handle = tcpTarget();
    gate(0, {handle, "closecom"});
    gate(0, {handle, "settimeout", 12.9});
    // No ZelOpenConnection appears between the registration and the two commands, although the
    // connection was never opened.
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelRegisterTarget", "ZelCloseConnection", "ZelSetLoadTimeOut"}));
    // The timeout is cut to a whole number, 12.9 to 12, not rounded to 13.
    EXPECT_EQ(zelfake::callsTo("ZelSetLoadTimeOut")[0].arg<int>(1), 12);
}

TEST_F(EntryTest, NoPortCommandsIgnoreALeadingHandle) {
    const double handle = tcpTarget();
    // The handle is taken off the front and the listing runs as if it had not been given. It shows
    // the target that tcpTarget registered.
    gate(0, {handle, "listallconn"});
    EXPECT_NE(printed.find("Mode TCPIP"), std::string::npos);
    EXPECT_EQ(defaultPortCalls, 0);
}

TEST_F(EntryTest, DefaultConnectionIsAskedForOnceAndForgottenWithItsSlot) {
    // The host's default port registers its target with a nested call.
    defaultPortValue = [] {
        std::vector<const kxArray *> args = {kxCreateString("initconn"), kxCreateDoubleScalar(2),
                                             kxCreateString("10.0.0.9"), kxCreateString("22222"),
                                             kxCreateDoubleScalar(0), kxCreateDoubleScalar(115200)};
        // The module is entered again here, while the outer settimeout call is still looking for
        // its connection.
        kxArray *handle = hostrt::call("zelgate", 1, args)[0];
        // The nested call does not take over its arguments, so they are destroyed here; the handle
        // goes back to the caller.
        for (const kxArray *arg : args) kxDestroyArray(const_cast<kxArray *>(arg));
        return handle;
    };
    gate(0, {"settimeout", 5.0});
    // Uses the handle remembered from the call before, so neither the port question nor the
    // registration is repeated.
    gate(0, {"settimeout", 6.0});
    EXPECT_EQ(defaultPortCalls, 1);
    EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 1u);

    // Without a handle, resetconn acts on the default connection. Its slot is released and the
    // remembered handle goes with it, so the next command has to ask again.
    gate(0, {"resetconn"});
    gate(0, {"settimeout", 7.0});
    EXPECT_EQ(defaultPortCalls, 2);

    defaultPortValue = nullptr;
    // Closing all connections forgets the default as well. The last command therefore asks again
    // and gets the error; with the old handle still remembered, it would not have asked.
    gate(0, {"closeallconn"});
    EXPECT_EQ(gateError(0, {"settimeout", 8.0}), "no default target\n");
}

TEST_F(EntryTest, ReleasedHandleIsABadPortUntilTheSlotIsTakenAgain) {
    const double first = tcpTarget("10.0.0.1");
    gate(0, {first, "resetconn"});
    // The slot is empty now, which is reported before any checksum is compared.
    EXPECT_EQ(gateError(0, {first, "closecom"}), "Bad port passed in\n");
    const double second = tcpTarget("10.0.0.2");
    EXPECT_EQ(word(second, 0), word(first, 0));  // the same slot
    // With the slot in use again, only the checksum tells the old handle from the new one. Two
    // targets may happen to share a checksum, so the refusal is expected only when they differ.
    if (word(second, 1) != word(first, 1)) {
        EXPECT_EQ(gateError(0, {first, "closecom"}), "Checksum does not match\n");
    }
    EXPECT_EQ(gateError(0, {second, "closecom"}), "");
}

TEST_F(EntryTest, ErrorReportsByLastErrorClass) {
    const double handle = tcpTarget();
    zelfake::setErrorText(999, "general 999\n");
    zelfake::setFileErrorText(1000, "file 1000\n");
    zelfake::setFileErrorText(1500, "file 1500\n");
    zelfake::setErrorText(1501, "general 1501\n");
    // The codes sit on both sides of each limit: 1000 to 1500, both included, take their text from
    // ZelFSGetError, while 999 and 1501 take the general one.
    struct Case {
        int code;
        const char *raised;
    } cases[] = {{999, "general 999\n"}, {1000, "file 1000\n"}, {1500, "file 1500\n"}, {1501, "general 1501\n"}};
    for (const Case &c : cases) {
        zelfake::setError("ZelSetLoadTimeOut", c.code, Times::once);
        EXPECT_EQ(gateError(0, {handle, "settimeout", 1.0}), c.raised);
    }
    EXPECT_EQ(zelfake::count("ZelFSGetError"), 2u);
    // None of these codes counts as a lost link, unlike the 9 in
    // LinkLossClosesTheConnectionAndTheNextCommandReopens, so the connection is left alone.
    EXPECT_EQ(zelfake::count("ZelCloseConnection"), 0u);
}

// The library is not told the room of the error text buffers: a text that
// fills one without its NUL ends at the buffer's last byte.
TEST_F(EntryTest, ErrorTextsEndWithinTheirBuffers) {
    const double handle = tcpTarget();
    struct Case {
        int code;
        const char *entry;
        std::size_t buffer;  // the entry's text parameter
        int size;
    } cases[] = {{5, "ZelErrorMsg", 1, zelbuf::kErrorText}, {1000, "ZelFSGetError", 2, zelbuf::kFileErrorText}};
    for (const Case &c : cases) {
        // Fills the whole buffer with 'e' and no NUL. The raised text is one character shorter
        // than the buffer, because the last byte is given up for the terminator.
        zelfake::setWrite(c.entry, c.buffer, std::vector<unsigned char>(static_cast<std::size_t>(c.size), 'e'),
                          Times::once);
        zelfake::setError("ZelSetLoadTimeOut", c.code, Times::once);
        EXPECT_EQ(gateError(0, {handle, "settimeout", 1.0}), std::string(static_cast<std::size_t>(c.size - 1), 'e'))
            << c.entry;
    }
}

TEST_F(EntryTest, LinkLossClosesTheConnectionAndTheNextCommandReopens) {
    const double handle = serialTarget();
    gateError(1, {handle, "getname"});  // opens the connection
    ASSERT_EQ(zelfake::count("ZelOpenConnection"), 1u);
    zelfake::setError("ZelTargetPing", 9, Times::once);
    // Closing the connection must not hide the failure: the text for error 9 still reaches the
    // caller.
    EXPECT_EQ(gateError(0, {handle, "targetping"}), "zelapi error 9");
    EXPECT_EQ(zelfake::count("ZelCloseConnection"), 1u);
    gateError(1, {handle, "getname"});
    EXPECT_EQ(zelfake::count("ZelOpenConnection"), 2u);
}

TEST_F(EntryTest, UnknownNamesGoToAScriptInThePrivateDirectory) {
    // Command names are matched by case, so "Getname" is not the command "getname" and is looked
    // for as a script.
    EXPECT_EQ(gateError(0, {"Getname"}), "Unknown function\n");
    EXPECT_EQ(existPaths, (std::vector<std::string>{privateDir + "Getname"}));

    // A long name is looked for by its first 25 characters, called by its whole
    // name, with the command arguments only, and the module stays locked while
    // the script runs.
    const std::string longName = "averyveryverylongscriptname_2";
    std::vector<int> seen;
    // Starts at -1, so that a script that never ran is not mistaken for one that ran without a
    // lock.
    int locks = -1;
    hostrt::registerFunction(longName, [&](int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
        locks = hostrt::lockCount("zelgate");
        for (int i = 0; i < nrhs; ++i) seen.push_back(static_cast<int>(kxGetScalar(prhs[i])));
        // Returns the number of outputs it was asked for, which lets the test see that nlhs is
        // passed on.
        plhs[0] = kxCreateDoubleScalar(nlhs);
    });
    existAnswer = 2;
    const double handle = tcpTarget();
    const std::vector<kxArray *> out = gate(1, {handle, longName.c_str(), 4.0, 5.0});
    // The name has 29 characters, so the lookup drops the last four and asks for
    // "averyveryverylongscriptna".
    EXPECT_EQ(existPaths.back(), privateDir + longName.substr(0, 25));
    EXPECT_EQ(seen, (std::vector<int>{4, 5}));
    EXPECT_EQ(kxGetScalar(out[0]), 1.0);
    EXPECT_EQ(locks, 2);  // one for the handle, one for the script
    EXPECT_EQ(hostrt::lockCount("zelgate"), 1);
    // The registered function refers to seen and locks on this stack, so it must be gone before
    // the test returns.
    hostrt::unregisterFunction(longName);
}

TEST_F(EntryTest, AScriptThatRaisesLeavesTheModuleUnlocked) {
    hostrt::registerFunction("failing", [](int, kxArray *[], int, const kxArray *[]) { kexErrMsgTxt("script failed\n"); });
    existAnswer = 2;
    EXPECT_EQ(gateError(0, {"failing"}), "script failed\n");
    // The script's lock must also be given back when an error cuts the call short. No target is
    // registered here, so the count returns to 0, not to 1.
    EXPECT_EQ(hostrt::lockCount("zelgate"), 0);
    hostrt::unregisterFunction("failing");
}

TEST_F(EntryTest, NamesThatAreNotPlainNeverReachTheHost) {
    // With this answer any name that the host is asked about would count as a script, so the
    // refusals can only come from the check of the name itself.
    existAnswer = 2;
    for (const char *name : {"../../etc/passwd", "a/b", "..", "x.y"})
        EXPECT_EQ(gateError(0, {name}), "Unknown function\n") << name;
    EXPECT_TRUE(existPaths.empty());
}

TEST_F(EntryTest, ExistAnswersThatCountAsScripts) {
    int runs = 0;
    hostrt::registerFunction("myscript", [&](int, kxArray *[], int, const kxArray *[]) { ++runs; });
    for (int answer : {0, 1, 2, 3, 4, 5, 6, 7}) {
        existAnswer = answer;
        // The result is ignored, since an answer that does not count as a script ends in an error.
        // Only the number of runs matters: three of the eight answers start the script.
        gateError(0, {"myscript"});
    }
    EXPECT_EQ(runs, 3);
    hostrt::unregisterFunction("myscript");
}

TEST_F(EntryTest, NothingIsLeftAllocatedAfterACall) {
    const double handle = tcpTarget();
    // Values and blocks a call leaves behind, its outputs destroyed.
    auto leftBehind = [](int nlhs, const std::vector<const kxArray *> &args) {
        const hostrt::Allocation before = hostrt::allocation();
        const hostrt::CallOutcome outcome = hostrt::tryCall("zelgate", nlhs, args);
        // Outputs belong to the caller, so they are destroyed before the second count. An output
        // that was not set is null and is skipped.
        for (kxArray *output : outcome.outputs)
            if (output != nullptr) kxDestroyArray(output);
        const hostrt::Allocation after = hostrt::allocation();
        return (after.values - before.values) + (after.blocks - before.blocks) +
               (after.persistentBlocks - before.persistentBlocks);
    };
    // Arguments are made and kept outside leftBehind, so they exist before its first count and do
    // not show up in the difference.
    auto text = [this](const char *t) -> const kxArray * { return keep(kxCreateString(t)); };
    auto number = [this](double v) -> const kxArray * { return keep(kxCreateDoubleScalar(v)); };
    const kxArray *h = number(handle);
    // Two elements where settimeout wants a scalar, so the call fails only once its handle has
    // been accepted.
    const kxArray *pair = keep(kxCreateDoubleMatrix(1, 2, kxREAL));
    existAnswer = 0;
    // Successful calls stand beside calls that fail at different stages, since an error leaves by
    // another path than a normal return. A target registered by initconn outlives its call, yet it
    // must not hold any host memory.
    const std::vector<std::pair<int, std::vector<const kxArray *>>> calls = {
        {1, {h, text("targetping")}},
        {1, {text("initconn"), number(2), text("127.0.0.1"), text("22222"), number(0), number(115200)}},
        {1, {text("initconn"), number(2), text("10.9.9.9"), text("1"), number(0), number(0)}},
        {0, {text("listallconn")}},
        {0, {h, text("settimeout"), pair}},  // fails in the reader
        {1, {text("unknowncmd")}},           // fails in the fallback
        {2, {text("getpar")}},               // fails in the count check
    };
    for (const auto &[nlhs, args] : calls) EXPECT_EQ(leftBehind(nlhs, args), 0u);
}
