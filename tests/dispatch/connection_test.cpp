// The connection commands: registering targets, handles, slots, releases,
// listing, the default handle, the load time-out and the ping.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_fixture.h"

using zelfake::Filter;
using zelfake::Times;

using ConnectionTest = GatewayTest;

// The call succeeds but hands out no handle, so it must neither take a slot nor lock the module.
TEST_F(ConnectionTest, InitconnWithoutAnOutputRegistersNothing) {
    EXPECT_TRUE(gate(0, {"initconn", 2.0, "127.0.0.1", "22222", 0.0, 115200.0})[0] == nullptr);
    EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 0u);
    EXPECT_EQ(hostrt::lockCount("zelgate"), 0);
}

TEST_F(ConnectionTest, InitconnRegistersWithTheReadArguments) {
    struct Case {
        double protocol;
        int registered;
    } cases[] = {{2.0, 2}, {2.7, 2}, {3.0, 1}, {1.0, 1}, {0.0, 1}};
    // The protocol is truncated first, so 2.7 still means TCP/IP; values that do not truncate to 2
    // are registered as 1. The COM port follows the same rule, 4.9 becoming 4.
    for (const Case &c : cases) {
        // Without this release a later round could find its target already in a slot, and
        // ZelRegisterTarget would not be called again.
        gate(0, {"closeallconn"});
        zelfake::reset();
        gate(1, {"initconn", c.protocol, "10.1.2.3", "7777", 4.9, 9600.0});
        const std::vector<zelfake::Call> calls = zelfake::callsTo("ZelRegisterTarget");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arg<int>(0), c.registered) << c.protocol;
        EXPECT_EQ(calls[0].arg<zelfake::Text>(1), "10.1.2.3");
        EXPECT_EQ(calls[0].arg<zelfake::Text>(2), "7777");
        EXPECT_EQ(calls[0].arg<int>(3), 4);
        EXPECT_EQ(calls[0].arg<int>(4), 9600);
    }
}

TEST_F(ConnectionTest, InitconnArgumentErrors) {
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{"initconn", keep(kxCreateDoubleMatrix(1, 2, kxREAL)), "a", "1", 0.0, 0.0}, "Array must be a scalar\n"},
        {{"initconn", 2.0, 5.0, "1", 0.0, 0.0}, "Argument is not of type 'char'\n"},
        {{"initconn", 2.0, "a", charMatrix(2, 3), 0.0, 0.0}, "Argument must be a row vector\n"},
        {{"initconn", 2.0, "a", "1", keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX)), 0.0},
         "Complex numbers not permitted as argument\n"},
        {{"initconn", 2.0, "a", "1", 0.0}, "Incorrect number of arguments; 5 expected\n"},
    };
    // The arguments are checked before the library is asked for anything, so the count below stays
    // 0 over all the cases. The last case passes 4 arguments after the command name, one short of
    // 5.
    for (const Case &c : cases) EXPECT_EQ(gateError(1, c.args), c.raised);
    EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 0u);
}

TEST_F(ConnectionTest, SameTargetSameSlotAndOneRegistration) {
    const double a = tcpTarget("127.0.0.1", "22222");
    const double b = tcpTarget("127.0.0.1", "22222");
    // Handles are compared by their bits because a handle's checksum can make the double a NaN,
    // which never equals itself.
    EXPECT_TRUE(sameBits(a, b));
    const double c = tcpTarget("127.0.0.1", "22223");
    EXPECT_NE(word(c, 0), word(a, 0));
    // For RS-232 the texts do not matter, the COM port and baud rate do.
    const double s1 = serialTarget(0, 115200);
    const std::vector<kxArray *> s2 = gate(1, {"initconn", 1.0, "other", "texts", 0.0, 115200.0});
    EXPECT_TRUE(sameBits(s1, kxGetPr(s2[0])[0]));
    // Five initconn calls reach only three distinct targets: two TCP ports and one COM port with
    // its baud rate.
    EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 3u);
    // Every handle handed out locks the module once.
    EXPECT_EQ(hostrt::lockCount("zelgate"), 5);
}

TEST_F(ConnectionTest, AtMostFiveTargets) {
    for (const char *port : {"1", "2", "3", "4", "5"}) tcpTarget("10.0.0.1", port);
    // The sixth target is refused before the library is called, so the count stays at 5. The
    // search for a known target has to come before the search for a free slot, or the repeated
    // port "3" below would fail too.
    EXPECT_EQ(gateError(1, {"initconn", 2.0, "10.0.0.1", "6", 0.0, 0.0}),
              "No free connection: at most 5 targets can be registered at a time\n");
    EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 5u);
    // A registered target still gets its handle.
    tcpTarget("10.0.0.1", "3");
}

// The slot and the lock may be taken only once the library has accepted the target. Otherwise a
// failed initconn would leave a lock with no handle to release it by, and one of the five slots
// would be lost.
TEST_F(ConnectionTest, FailedRegistrationLeavesTheSlotFree) {
    zelfake::setError("ZelRegisterTarget", 5, Times::once);
    EXPECT_EQ(gateError(1, {"initconn", 2.0, "10.0.0.1", "1", 0.0, 0.0}), "zelapi error 5");
    EXPECT_EQ(hostrt::lockCount("zelgate"), 0);
    gate(0, {"listallconn"});
    EXPECT_EQ(printed, "");
}

TEST_F(ConnectionTest, ListallconnPrintsEveryRegisteredSlot) {
    // 99 characters is the longest address a slot accepts, so this also shows that the listing
    // prints it uncut.
    const std::string longAddress(99, 'a');
    const double tcp = tcpTarget(longAddress.c_str(), "123456789");
    const double serial = serialTarget(0, 115200);
    gate(0, {"listallconn"});
    char expected[512];
    // Word 0 of the handle is shown as ptr and word 1 as the checksum. COM port 0 is listed as
    // COM1.
    std::snprintf(expected, sizeof expected,
                  "port 1, ptr 0x%08X, checksum %u\nMode TCPIP, IPAdd %s Port 123456789\n"
                  "port 2, ptr 0x%08X, checksum %u\nMode RS232, COM1, baud 115200\n",
                  word(tcp, 0), word(tcp, 1), std::string(99, 'a').c_str(), word(serial, 0), word(serial, 1));
    EXPECT_EQ(printed, expected);
    // Checksums take 15 bits per draw: bits 15 and 31 are always 0.
    EXPECT_EQ(word(tcp, 1) & 0x80008000u, 0u);
}

TEST_F(ConnectionTest, ListallconnCountsComPortsFromOneForEveryPort) {
    // Adding one to 2147483647 does not fit in 32 bits, so the shown number must be computed in a
    // wider type; a 32-bit sum could not give COM2147483648.
    const std::pair<double, const char *> ports[] = {{2147483647.0, "COM2147483648"}, {-2147483648.0, "COM-2147483647"}};
    for (const auto &[comPort, shown] : ports) {
        gate(0, {"closeallconn"});
        serialTarget(comPort, 9600);
        // The printed text gathers over calls, so the earlier round's listing has to go before
        // this one is searched.
        printed.clear();
        gate(0, {"listallconn"});
        EXPECT_NE(printed.find(std::string("Mode RS232, ") + shown + ", baud 9600\n"), std::string::npos) << printed;
    }
}

// A TCP/IP target is known again by its texts, so its slot keeps them whole:
// longer ones are refused before anything is registered. A serial target's
// texts are never compared.
TEST_F(ConnectionTest, TextsASlotCannotKeepWhole) {
    const std::string address99(99, 'a'), address100(100, 'a');
    struct Case {
        double protocol;
        std::string address, ipPort;
        const char *raised;  // nullptr: registered once for two initconn
    } cases[] = {
        {2, address99, "123456789", nullptr},
        {2, address100, "1", "initconn: the target address must not be longer than 99 characters\n"},
        {2, "10.0.0.1", "1234567890", "initconn: the TCP port text must not be longer than 9 characters\n"},
        {1, address100, "1234567890", nullptr},
    };
    for (const Case &c : cases) {
        gate(0, {"closeallconn"});
        zelfake::reset();
        const std::vector<Arg> initconn = {"initconn", c.protocol, c.address.c_str(), c.ipPort.c_str(), 0.0, 0.0};
        if (c.raised != nullptr) {
            EXPECT_EQ(gateError(1, initconn), c.raised);
            EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 0u);
            continue;
        }
        // Two calls with one registration show that the stored texts still match the full
        // arguments. A shortened copy would not match, and the second call would take another
        // slot.
        EXPECT_TRUE(sameBits(kxGetPr(gate(1, initconn)[0])[0], kxGetPr(gate(1, initconn)[0])[0]));
        EXPECT_EQ(zelfake::count("ZelRegisterTarget"), 1u) << c.address.size();
    }
}

// Closing drops the link but keeps the slot, so the same handle opens the link again on its next
// use. The second closecom still reaches the library although the link is already closed.
TEST_F(ConnectionTest, ClosecomKeepsTheRegistration) {
    const double handle = tcpTarget();
    // The outcome of getname is ignored here; the call serves only to make the module open the
    // link.
    gateError(1, {handle, "getname"});  // opens
    gate(0, {handle, "closecom"});
    gate(0, {handle, "closecom"});
    EXPECT_EQ(zelfake::count("ZelCloseConnection"), 2u);
    EXPECT_EQ(zelfake::count("ZelDeRegisterTarget"), 0u);
    gateError(1, {handle, "getname"});
    EXPECT_EQ(zelfake::count("ZelOpenConnection"), 2u);
}

// Only a slot whose link is open gets a ZelCloseConnection, and it comes before the
// deregistration. Each release also gives back the lock its handle took, and the handle is refused
// from then on.
TEST_F(ConnectionTest, ResetconnReleasesTheSlotOfTheCall) {
    const double open = tcpTarget("10.0.0.1");
    const double closed = tcpTarget("10.0.0.2");
    gateError(1, {open, "getname"});
    zelfake::reset();
    gate(0, {open, "resetconn"});
    gate(0, {closed, "resetconn"});
    EXPECT_EQ(zelfake::names(Filter::skipLastError),
              (std::vector<std::string>{"ZelCloseConnection", "ZelDeRegisterTarget", "ZelDeRegisterTarget"}));
    EXPECT_EQ(hostrt::lockCount("zelgate"), 0);
    EXPECT_EQ(gateError(0, {open, "resetconn"}), "Bad port passed in\n");
}

// The slot and its lock are given up before the error is raised. In the other order a target that
// the library fails to deregister would hold its slot and keep the module locked.
TEST_F(ConnectionTest, AFailedReleaseIsReportedAfterTheSlotIsFree) {
    const double handle = tcpTarget();
    zelfake::setError("ZelDeRegisterTarget", 7, Times::once);
    EXPECT_EQ(gateError(0, {handle, "resetconn"}), "zelapi error 7");
    EXPECT_EQ(gateError(0, {handle, "closecom"}), "Bad port passed in\n");
    EXPECT_EQ(hostrt::lockCount("zelgate"), 0);
}

TEST_F(ConnectionTest, CloseallconnReleasesEverySlotAndStopsAtAFailure) {
    for (const char *address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) tcpTarget(address);
    gate(0, {"closeallconn"});
    EXPECT_EQ(zelfake::count("ZelDeRegisterTarget"), 3u);
    EXPECT_EQ(hostrt::lockCount("zelgate"), 0);

    for (const char *address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) tcpTarget(address);
    zelfake::reset();
    zelfake::setError("ZelDeRegisterTarget", 7, Times::once);
    EXPECT_EQ(gateError(0, {"closeallconn"}), "zelapi error 7");
    EXPECT_EQ(zelfake::count("ZelDeRegisterTarget"), 1u);
    printed.clear();
    gate(0, {"listallconn"});
    EXPECT_NE(printed.find("10.0.0.2"), std::string::npos);
}

TEST_F(ConnectionTest, SetdefaultgateidChoosesTheDefaultHandle) {
    const double first = tcpTarget("10.0.0.1");
    const double second = tcpTarget("10.0.0.2");
    // 1.0 has the bits 0x3FF0000000000000, so its word 0 is 0, which belongs to no slot.
    EXPECT_EQ(gateError(0, {"setdefaultgateid", 1.0}), "port not in valid range\n");
    gate(0, {"setdefaultgateid", first});
    gate(0, {"setdefaultgateid", first});  // the same handle again is accepted
    // A default is never silently replaced: another handle is refused until the default slot has
    // been released.
    EXPECT_EQ(gateError(0, {"setdefaultgateid", second}), "Close existing default connection before setting new one\n");
    gate(0, {"settimeout", 3.0});
    EXPECT_EQ(zelfake::callsTo("ZelSetLoadTimeOut")[0].arg<int>(0), 1);  // the first target's port
    // The handle chosen by setdefaultgateid serves calls that pass none, so the fixture's own
    // source of a default is not consulted.
    EXPECT_EQ(defaultPortCalls, 0);

    gate(0, {first, "resetconn"});  // releasing the default slot forgets it
    gate(0, {"setdefaultgateid", second});
    gate(0, {"settimeout", 4.0});
    EXPECT_EQ(zelfake::callsTo("ZelSetLoadTimeOut")[1].arg<int>(0), 2);
}

TEST_F(ConnectionTest, HandlesWithANaNBitPatternAreComparedByTheirBits) {
    // Word 1 with all exponent bits set makes the handle a NaN.
    const double handle = tcpTarget();
    // 0x7FF00001 has bits 15 and 31 clear, as every drawn checksum does, so a real handle can be a
    // NaN. Comparing such doubles with == would refuse the current default when it is set a second
    // time.
    const double nan = handleOf(word(handle, 0), 0x7FF00001u);
    EXPECT_EQ(gateError(0, {"setdefaultgateid", nan}), "Checksum does not match\n");
    gate(0, {"setdefaultgateid", handle});
    // The same value now raises the other text, because the existing default is compared before
    // the checksum is looked at.
    EXPECT_EQ(gateError(0, {"setdefaultgateid", nan}), "Close existing default connection before setting new one\n");
}

// setdefaultgateid checks the handle's two words, which still match after the release. Whether the
// slot is registered is checked only when a command uses the default, so the error comes from
// settimeout.
TEST_F(ConnectionTest, AReleasedHandleCanBecomeTheDefault) {
    const double handle = tcpTarget();
    gate(0, {handle, "resetconn"});
    gate(0, {"setdefaultgateid", handle});
    EXPECT_EQ(gateError(0, {"settimeout", 1.0}), "Bad port passed in\n");
}

TEST_F(ConnectionTest, TargetpingOverTcpIpClosesTheLinkAfterwards) {
    const double handle = tcpTarget();
    gateError(1, {handle, "getname"});  // open before the ping
    zelfake::reset();
    // The scripted result 1 holds for one ping and reads as "success". Later pings get the fake's
    // own answer, which reads as "failed".
    zelfake::setResult("ZelTargetPing", 1, Times::once);
    const std::vector<kxArray *> out = gate(1, {handle, "targetping"});
    char *text = kxArrayToString(out[0]);
    EXPECT_STREQ(text, "success");
    kxFree(text);
    EXPECT_EQ(zelfake::names(Filter::skipLastError),
              (std::vector<std::string>{"ZelTargetPing", "ZelCloseConnection"}));

    zelfake::reset();
    EXPECT_EQ(gate(0, {handle, "targetping"})[0], nullptr);  // no output: still pings and closes
    // The first ping has closed the link, yet no ZelOpenConnection appears: over TCP/IP the ping
    // needs no open link, and the close is called whether or not one was open.
    EXPECT_EQ(zelfake::names(Filter::skipLastError),
              (std::vector<std::string>{"ZelTargetPing", "ZelCloseConnection"}));
    text = kxArrayToString(gate(1, {handle, "targetping"})[0]);
    EXPECT_STREQ(text, "failed");
    kxFree(text);
}

TEST_F(ConnectionTest, TargetpingOverRs232OpensForThePingOnly) {
    const double handle = serialTarget();
    gate(1, {handle, "targetping"});
    gate(1, {handle, "targetping"});
    // The second ZelOpenConnection shows that the module does not count the link as open after a
    // ping. Unlike the TCP/IP case, no ZelCloseConnection is recorded.
    EXPECT_EQ(zelfake::names(Filter::skipLastError),
              (std::vector<std::string>{"ZelRegisterTarget", "ZelOpenConnection", "ZelTargetPing",
                                        "ZelOpenConnection", "ZelTargetPing"}));
}

TEST_F(ConnectionTest, SettimeoutTruncatesTheTimeOut) {
    const double handle = tcpTarget();
    gate(0, {handle, "settimeout", -3.9});
    // Truncation goes toward zero, so -3.9 becomes -3, not -4, and a negative time-out is passed
    // on to the library as it is.
    EXPECT_EQ(zelfake::callsTo("ZelSetLoadTimeOut")[0].arg<int>(1), -3);
    EXPECT_EQ(gateError(0, {handle, "settimeout", keep(kxCreateDoubleMatrix(0, 0, kxREAL))}),
              "Array must be a scalar\n");
}

// The lock taken for the handle is what refuses a plain unload; closeallconn gives it back.
TEST_F(ConnectionTest, UnloadIsRefusedWhileTargetsAreRegistered) {
    tcpTarget();
    EXPECT_FALSE(hostrt::unloadModule("zelgate").unloaded);
    gate(0, {"closeallconn"});
    EXPECT_TRUE(hostrt::unloadModule("zelgate").unloaded);
}

TEST_F(ConnectionTest, ExitReleasesEveryTarget) {
    const double open = tcpTarget("10.0.0.1");
    tcpTarget("10.0.0.2");
    gateError(1, {open, "getname"});
    zelfake::reset();
    // The second argument forces the unload in spite of the locks, so the module's exit must
    // release the targets itself. It follows the rule of resetconn: only the link that is open is
    // closed first.
    ASSERT_TRUE(hostrt::unloadModule("zelgate", true).unloaded);
    EXPECT_EQ(zelfake::names(Filter::skipLastError),
              (std::vector<std::string>{"ZelCloseConnection", "ZelDeRegisterTarget", "ZelDeRegisterTarget"}));
}

TEST_F(ConnectionTest, ExitAfterAFailureReleasesEverythingAndReportsOnlyItsOwnError) {
    struct Case {
        const char *what;
        std::function<void(double open)> before;  // runs before the unload
        const char *reported;                      // by the unload
    } cases[] = {
        {"argument error", [this](double open) { gateError(0, {open, "fsremovefile", 1.0}); }, ""},
        {"library error",
         [this](double open) {
             zelfake::setError("ZelUnloadApp", 5, Times::once);
             gateError(0, {open, "stopsess"});
         },
         ""},
        {"failed release", [](double) { zelfake::setError("ZelCloseConnection", 7, Times::once); }, "zelapi error 7"},
        {"failed releases",
         [](double) {
             // The two one-time errors are used up in turn, 8 by the first target and 9 by the
             // second. Exit reports the first and drops the other.
             zelfake::setError("ZelDeRegisterTarget", 8, Times::once);
             zelfake::setError("ZelDeRegisterTarget", 9, Times::once);
         },
         "zelapi error 8"},
    };
    for (const Case &c : cases) {
        // Each round ends with the module unloaded, so every round after the first has to load it
        // again.
        if (!hostrt::isModuleLoaded("zelgate")) hostrt::loadModule(ZELGATE_PATH, "zelgate");
        // Taken before the module's first command, which is when it finds and keeps the root path;
        // a later reading would already include that block.
        const std::size_t persistent = hostrt::allocation().persistentBlocks;
        const double open = tcpTarget("10.0.0.1");
        tcpTarget("10.0.0.2");
        gate(0, {open, "stopsess"});  // opens the first target's link
        // Emptying the record here leaves out the calls that set the round up, so the counts below
        // belong to c.before and the unload.
        zelfake::reset();
        c.before(open);
        const hostrt::UnloadResult unloaded = hostrt::unloadModule("zelgate", true);
        ASSERT_TRUE(unloaded.unloaded) << c.what;
        // An error that an earlier command raised has already been reported, so exit must not
        // repeat it; only a failure of its own releases appears here.
        EXPECT_EQ(unloaded.error, c.reported) << c.what;
        EXPECT_EQ(zelfake::count("ZelCloseConnection"), 1u) << c.what;
        // Both targets are deregistered in every case, even when closing the link or the first
        // deregistration fails: no later call could release what exit left behind.
        EXPECT_EQ(zelfake::count("ZelDeRegisterTarget"), 2u) << c.what;
        // The root path is given back.
        EXPECT_EQ(hostrt::allocation().persistentBlocks, persistent) << c.what;
    }
}
