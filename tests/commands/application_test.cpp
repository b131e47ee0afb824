// Application and run control: loading, starting, stopping and rebooting,
// the timing and status getters and setters, and the raw text channels.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_fixture.h"
#include "api/zelapi_buffers.h"

using zelfake::Filter;
using zelfake::Text;
using zelfake::Times;

namespace {

// Tests compare this list whole, so a call that is extra, missing or out of order fails them.
// ZelErrorMsg stays in the list, which is why the tests of failures expect it.
std::vector<std::string> realCalls() { return zelfake::names(Filter::skipLastError); }

// Every character of a char value, embedded zeros included.
std::string text(const kxArray *value) {
    // A missing value becomes a visible text, so the caller's comparison fails with a message
    // instead of a crash on a null pointer.
    if (value == nullptr) return "<no value>";
    char *chars = kxArrayToString(value);
    // The length is the element count, not the distance to a terminator, so "a\0b" stays three
    // characters.
    std::string result(chars, kxGetNumberOfElements(value));
    kxFree(chars);
    return result;
}

// The checks are EXPECT because googletest allows ASSERT only in functions that return void; after
// a failed check the value is still read.
double number(const kxArray *value) {
    EXPECT_EQ(kxGetClassID(value), kxDOUBLE_CLASS);
    EXPECT_EQ(kxGetNumberOfElements(value), 1u);
    return kxGetScalar(value);
}

// Adds no terminator: the bytes are just those of the view, which lets a test fill an area without
// leaving a NUL in it.
std::vector<unsigned char> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A string packet: 4 header bytes, the 32-bit little-endian length field, the rest.
std::string packet(std::string_view header, std::uint32_t length, std::string_view rest) {
    // The length field is given apart from the rest, so a test can make a packet whose field
    // disagrees with the bytes that follow it.
    std::string bytes(header);
    // Lowest byte first: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(length >> (8 * i) & 0xFF);
    return bytes += rest;
}

}  // namespace

// A registered target whose link is open, and the product's host functions
// "isguiopen", "fileparts" and "zelstrtok1" played by the test.
class ApplicationTest : public GatewayTest {
protected:
    // The base fixture is set up first, then the host functions the commands call back into are
    // registered, and the link is opened last. Every test therefore starts with an open link and
    // an empty record of calls.
    void SetUp() override {
        GatewayTest::SetUp();
        // Notes how many inputs it was called with, then answers 0 (not open) unless the test has
        // set guiAnswer.
        hostrt::registerFunction("isguiopen", [this](int, kxArray *plhs[], int nrhs, const kxArray *[]) {
            guiInputs.push_back(nrhs);
            plhs[0] = guiAnswer ? guiAnswer() : kxCreateDoubleScalar(0);
        });
        // Fills only the outputs asked for, three at most, so the recorded nlhs shows which parts
        // the command wanted.
        hostrt::registerFunction("fileparts", [this](int nlhs, kxArray *plhs[], int, const kxArray *prhs[]) {
            filepartsCalls.push_back({text(prhs[0]), nlhs});
            const std::string *parts[] = {&directory, &name, &extension};
            for (int i = 0; i < nlhs && i < 3; ++i) plhs[i] = kxCreateString(parts[i]->c_str());
        });
        // The call is recorded before the error is raised, so a split that fails still counts as
        // made. An input count other than one is recorded as "?", which no expected text matches.
        hostrt::registerFunction("zelstrtok1", [this](int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
            splitCalls.push_back({nrhs == 1 ? text(prhs[0]) : "?", nlhs});
            if (!splitError.empty()) kexErrMsgTxt(splitError.c_str());
            for (int i = 0; i < nlhs; ++i) plhs[i] = kxCreateString(("token" + std::to_string(i + 1)).c_str());
        });
        handle = tcpTarget();
        gate(0, {handle, "getname"});  // opens the link, asks nothing
        // Drops the calls that opened the link from the record, along with results set so far. The
        // link itself stays open, so ZelOpenConnection shows up later only if a command had to
        // open it again.
        zelfake::reset();
    }

    void TearDown() override {
        // The registered functions capture this fixture, so they must be gone from the host before
        // it is destroyed.
        for (const char *function : {"isguiopen", "fileparts", "zelstrtok1"}) hostrt::unregisterFunction(function);
        GatewayTest::TearDown();
    }

    // Builds a 1-by-n char array from exactly these bytes. Unlike a C string argument it can carry
    // embedded zeros, which the packets of sendstring need. The bytes are copied as they are, so a
    // host char is taken to be one byte wide.
    kxArray *charRow(std::string_view bytes) {
        const kxSize dims[2] = {1, bytes.size()};
        kxArray *chars = kxCreateCharArray(2, dims);
        if (!bytes.empty()) std::memcpy(kxGetData(chars), bytes.data(), bytes.size());
        return keep(chars);
    }

    // One call of a played host function: the text it was given and the number of outputs it was
    // asked for.
    struct HostCall {
        std::string input;
        int nlhs;
    };

    double handle = 0;
    // One entry for each call of "isguiopen", holding its input count; an empty vector means it
    // was never asked.
    std::vector<int> guiInputs;
    // Makes a new answer on each call; while it is empty the answer is 0.
    std::function<kxArray *()> guiAnswer;
    std::vector<HostCall> filepartsCalls;
    std::string directory, name, extension;  // what "fileparts" answers
    std::vector<HostCall> splitCalls;
    std::string splitError;  // raised by "zelstrtok1" when set
};

// ---- Application lifecycle ---------------------------------------------------

TEST_F(ApplicationTest, RlloadPassesDirectoryAndBareName) {
    struct Case {
        const char *file;
        const char *directory, *name, *extension;  // what "fileparts" answers
        // A leading '-' takes the rest of the text as the name without asking "fileparts":
        // "-/apps/pump.zel" loads "/apps/pump.zel", directory and extension included.
        bool split;                                 // "fileparts" asked
        // std::nullopt expects no directory at all, which differs from an empty text: "pump.zel"
        // makes "fileparts" answer an empty directory, and ZelLoadApp must then get none.
        Text loadDirectory;
        std::string loadName;
    } cases[] = {
        {"/apps/pump.zel", "/apps", "pump", ".zel", true, "/apps", "pump"},
        {"pump.zel", "", "pump", ".zel", true, std::nullopt, "pump"},
        {"", "", "", "", true, std::nullopt, ""},
        {"-pump.zel", "", "", "", false, std::nullopt, "pump.zel"},
        {"-/apps/pump.zel", "", "", "", false, std::nullopt, "/apps/pump.zel"},
        {"-", "", "", "", false, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        filepartsCalls.clear();
        directory = c.directory;
        name = c.name;
        extension = c.extension;
        gate(0, {handle, "rlload", c.file});
        // Must be an ASSERT, since the first recorded call is read next.
        ASSERT_EQ(filepartsCalls.size(), c.split ? 1u : 0u) << c.file;
        if (c.split) {
            EXPECT_EQ(filepartsCalls[0].input, c.file);
            EXPECT_EQ(filepartsCalls[0].nlhs, 2);  // the extension is not asked for
        }
        EXPECT_EQ(realCalls(), std::vector<std::string>{"ZelLoadApp"}) << c.file;
        const zelfake::Call load = zelfake::callsTo("ZelLoadApp").at(0);
        EXPECT_EQ(load.arg<int>(0), 1);
        EXPECT_EQ(load.arg<Text>(1), c.loadDirectory) << c.file;
        EXPECT_EQ(load.arg<Text>(2), c.loadName) << c.file;
    }
}

// The entry is set to report a running application, yet the start follows the load directly and
// the question never appears in the list. The command rlstart behaves differently and asks first.
TEST_F(ApplicationTest, RlloadStartStartsWithoutAskingWhetherItRuns) {
    zelfake::setResult("ZelIsAppRunning", 1);
    gate(0, {handle, "rlload", "-pump", "start"});
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelLoadApp", "ZelStartApp"}));
}

// The second argument is matched exactly, so another case, a trailing space, a shortened word and
// an empty text are all refused.
TEST_F(ApplicationTest, RlloadSecondArgumentMustBeStartBeforeAnythingElse) {
    // With the interface reported open, rlload would end quietly without an error. Getting the
    // argument's error instead shows that the argument is checked before that question.
    guiAnswer = [] { return kxCreateDoubleScalar(1); };
    // The last text is "start" with a zero byte after it, six characters long; a comparison that
    // stopped at the first zero would accept it.
    const std::vector<Arg> requests = {"Start", "START", "start ", "star", "", charRow(std::string("start\0", 6))};
    for (const Arg &request : requests)
        EXPECT_EQ(gateError(0, {handle, "rlload", "-pump", request}), "The second argument can only be 'start'\n");
    EXPECT_EQ(gateError(0, {handle, "rlload", "-pump", 1.0}), "Argument is not of type 'char'\n");
    EXPECT_TRUE(guiInputs.empty());
    EXPECT_TRUE(realCalls().empty());
}

// Both arguments are refused before a load: a number is not text, and a 2-by-3 char array is not a
// row.
TEST_F(ApplicationTest, RlloadFileArgumentErrors) {
    EXPECT_EQ(gateError(0, {handle, "rlload", 3.0}), "Argument is not of type 'char'\n");
    EXPECT_EQ(gateError(0, {handle, "rlload", charMatrix(2, 3)}), "Argument must be a row vector\n");
    EXPECT_TRUE(realCalls().empty());
}

// The answer is cut toward zero before it is tested: 0.9 and -0.9 count as 0 and let the load go
// on, while 2.5 and -1 stop it. A stopped rlload raises no error and simply makes no call.
TEST_F(ApplicationTest, RlloadLoadsNothingWhileTheInterfaceIsOpen) {
    struct Case {
        double answer;
        bool loads;
    } cases[] = {{1, false}, {-1, false}, {2.5, false}, {0.9, true}, {-0.9, true}, {0, true}};
    for (const Case &c : cases) {
        zelfake::reset();
        guiInputs.clear();
        guiAnswer = [&c] { return kxCreateDoubleScalar(c.answer); };
        gate(0, {handle, "rlload", "/apps/pump.zel", "start"});
        // Asked exactly once, with no inputs.
        EXPECT_EQ(guiInputs, std::vector<int>{0});
        EXPECT_EQ(realCalls(), c.loads ? (std::vector<std::string>{"ZelLoadApp", "ZelStartApp"})
                                       : std::vector<std::string>{})
            << c.answer;
    }
    // The record is not cleared between the cases, and only the three that load have added to it:
    // the question about the interface comes before the file name is split.
    EXPECT_EQ(filepartsCalls.size(), 3u);
    // An answer of two elements is an error, not a yes or a no.
    guiAnswer = [] { return kxCreateDoubleMatrix(1, 2, kxREAL); };
    EXPECT_EQ(gateError(0, {handle, "rlload", "-pump"}), "Array must be a scalar\n");
}

// The error ends the command before the start, and ZelErrorMsg is called after the failed load.
TEST_F(ApplicationTest, RlloadFailedLoadStartsNothing) {
    zelfake::setError("ZelLoadApp", 5);
    EXPECT_EQ(gateError(0, {handle, "rlload", "-pump", "start"}), "zelapi error 5");
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelLoadApp", "ZelErrorMsg"}));
}

// Both commands ask first and act only when the state must change. Any value but 0 counts as
// running, so -2 keeps rlstart from starting and 7 makes rlstop stop.
TEST_F(ApplicationTest, RlstartAndRlstopChangeOnlyWhatNeedsChanging) {
    struct Case {
        const char *command;
        int running;
        std::vector<std::string> calls;
    } cases[] = {
        {"rlstart", 0, {"ZelIsAppRunning", "ZelStartApp"}},
        {"rlstart", 1, {"ZelIsAppRunning"}},
        {"rlstart", -2, {"ZelIsAppRunning"}},
        {"rlstop", 0, {"ZelIsAppRunning"}},
        {"rlstop", 1, {"ZelIsAppRunning", "ZelStopApp"}},
        {"rlstop", 7, {"ZelIsAppRunning", "ZelStopApp"}},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        zelfake::setResult("ZelIsAppRunning", c.running);
        gate(0, {handle, c.command});
        EXPECT_EQ(realCalls(), c.calls) << c.command << " " << c.running;
    }
    // The argument of rlstart is accepted and not read.
    zelfake::reset();
    // The reset before this also dropped the 7 that the last case had set, so the application
    // reads as not running and is started.
    gate(0, {handle, "rlstart", charMatrix(2, 3)});
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelIsAppRunning", "ZelStartApp"}));
}

TEST_F(ApplicationTest, LifecycleErrorsAreRaised) {
    struct Case {
        const char *command;
        const char *failing;
    } cases[] = {
        {"rlstart", "ZelIsAppRunning"}, {"rlstart", "ZelStartApp"}, {"rlstop", "ZelStopApp"},
        {"stopsess", "ZelUnloadApp"},
    };
    for (const Case &c : cases) {
        // The state is chosen so that the command gets as far as the failing entry: rlstop reaches
        // ZelStopApp only when the application runs, rlstart reaches ZelStartApp only when it does
        // not.
        zelfake::setResult("ZelIsAppRunning", std::string(c.command) == "rlstop" ? 1 : 0);
        // Fails one call only, so the error cannot leak into the next case.
        zelfake::setError(c.failing, 5, Times::once);
        EXPECT_EQ(gateError(0, {handle, c.command}), "zelapi error 5") << c.failing;
    }
    zelfake::reset();
    gate(0, {handle, "stopsess"});
    // stopsess unloads without asking whether the application runs.
    EXPECT_EQ(realCalls(), std::vector<std::string>{"ZelUnloadApp"});
}

TEST_F(ApplicationTest, GetnameGivesTheTextTheEntryReturns) {
    // With no output asked for there is nothing to give back, so the target API is not called.
    EXPECT_EQ(gate(0, {handle, "getname"})[0], nullptr);
    EXPECT_TRUE(realCalls().empty());

    zelfake::setWriteText("ZelGetAppName", 1, "pump_control");
    EXPECT_EQ(text(gate(1, {handle, "getname"})[0]), "pump_control");
    EXPECT_EQ(zelfake::callsTo("ZelGetAppName").at(0).arg<int>(0), 1);

    // A name that fills the buffer without its NUL is cut to the buffer.
    zelfake::setWrite("ZelGetAppName", 1, std::vector<unsigned char>(96, 'n'), Times::once);
    // Of 96 bytes written without a NUL, 95 come back: the last place is kept for the terminator.
    EXPECT_EQ(text(gate(1, {handle, "getname"})[0]), std::string(95, 'n'));

    // The returned text counts, not the buffer; no text is an empty name.
    zelfake::setResult("ZelGetAppName", Text("other"), Times::once);
    EXPECT_EQ(text(gate(1, {handle, "getname"})[0]), "other");
    zelfake::setResult("ZelGetAppName", Text(), Times::once);
    EXPECT_EQ(text(gate(1, {handle, "getname"})[0]), "");

    zelfake::setError("ZelGetAppName", 5, Times::once);
    EXPECT_EQ(gateError(1, {handle, "getname"}), "zelapi error 5");
}

// Hooks note the moment each entry is called, so the pause is measured between the reboot and the
// close themselves and not around the whole command.
TEST_F(ApplicationTest, ZelrebootClosesTheLinkAfterAPause) {
    std::chrono::steady_clock::time_point rebooted, closed;
    zelfake::setHook("ZelReboot", [&](zelfake::Call &) { rebooted = std::chrono::steady_clock::now(); });
    zelfake::setHook("ZelCloseConnection", [&](zelfake::Call &) { closed = std::chrono::steady_clock::now(); });
    gate(0, {handle, "zelreboot"});
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelReboot", "ZelCloseConnection"}));
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(closed - rebooted, std::chrono::milliseconds(50));

    // The handle survives; the next command opens the link again.
    zelfake::reset();
    gate(1, {handle, "isrun"});
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelOpenConnection", "ZelIsAppRunning"}));
}

// The state of the link is seen through the command that follows: isrun calls ZelOpenConnection
// first only when the link was marked closed.
TEST_F(ApplicationTest, ZelrebootFailures) {
    // A refused reboot leaves the link open and closes nothing.
    zelfake::setError("ZelReboot", 5, Times::once);
    EXPECT_EQ(gateError(0, {handle, "zelreboot"}), "zelapi error 5");
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelReboot", "ZelErrorMsg"}));
    zelfake::reset();
    gate(1, {handle, "isrun"});
    EXPECT_EQ(realCalls(), std::vector<std::string>{"ZelIsAppRunning"});

    // A failed close still marks the link closed.
    zelfake::reset();
    zelfake::setError("ZelCloseConnection", 5, Times::once);
    // The error of the close is raised to the caller, although the reboot before it went through.
    EXPECT_EQ(gateError(0, {handle, "zelreboot"}), "zelapi error 5");
    zelfake::reset();
    gate(1, {handle, "isrun"});
    EXPECT_EQ(realCalls(), (std::vector<std::string>{"ZelOpenConnection", "ZelIsAppRunning"}));
}

// ---- Timing and execution status ----------------------------------------------

TEST_F(ApplicationTest, NumberGettersPassTheEntrysValueThrough) {
    // The results are chosen to show that nothing is judged or clamped on the way: a stop time of
    // -1, a running state of 2, an overload state of -3, and 2147483647, which a double holds
    // exactly.
    struct Case {
        const char *command;
        const char *entry;
        zelfake::Value result;
        double expected;
    } cases[] = {
        {"getsimtime", "ZelGetExecTime", 12.5, 12.5},
        {"gettfin", "ZelGetStopTime", -1.0, -1.0},
        {"getts", "ZelGetSampleTime", 0.001, 0.001},
        {"avgtet", "ZelAverageTET", 2.5e-5, 2.5e-5},
        {"getdisp", "ZelGetEcho", 1, 1},
        {"getnumop", "ZelGetNumOutputs", 0, 0},
        {"getnumst", "ZelGetNumStates", 2147483647, 2147483647.0},
        {"isrun", "ZelIsAppRunning", 2, 2},
        {"isoverl", "ZelIsOverloaded", -3, -3},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        // Without an output the getter returns nothing and leaves the target alone.
        EXPECT_EQ(gate(0, {handle, c.command})[0], nullptr);
        EXPECT_TRUE(realCalls().empty()) << c.command;

        zelfake::setResult(c.entry, c.result);
        EXPECT_EQ(number(gate(1, {handle, c.command})[0]), c.expected) << c.command;
        EXPECT_EQ(realCalls(), std::vector<std::string>{c.entry});
        EXPECT_EQ(zelfake::callsTo(c.entry).at(0).arg<int>(0), 1);

        // The result set above is still in place, so this shows that the error wins over a value
        // that could be returned.
        zelfake::setError(c.entry, 5, Times::once);
        EXPECT_EQ(gateError(1, {handle, c.command}), "zelapi error 5") << c.command;
    }
}

// The entry writes two doubles in one call. One output gives the first of them, 0.25, and two
// outputs give both in the order written.
TEST_F(ApplicationTest, TetGettersGiveOneOrBothValues) {
    for (const char *entry : {"ZelMinimumTET", "ZelMaximumTET"}) {
        const char *command = std::string(entry) == "ZelMinimumTET" ? "mintet" : "maxtet";
        zelfake::reset();
        EXPECT_EQ(gate(0, {handle, command})[0], nullptr);
        EXPECT_TRUE(realCalls().empty());

        zelfake::setWriteValues(entry, 1, {0.25, 7.0});
        const std::vector<kxArray *> one = gate(1, {handle, command});
        // As many values must come back as were asked for, although the entry has written two.
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(number(one[0]), 0.25);
        const std::vector<kxArray *> both = gate(2, {handle, command});
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(number(both[0]), 0.25);
        EXPECT_EQ(number(both[1]), 7.0);

        zelfake::setError(entry, 5, Times::once);
        EXPECT_EQ(gateError(2, {handle, command}), "zelapi error 5");
    }
}

// Each command sends a fixed message and reads the number at the start of the reply. Leading
// spaces are skipped and whatever follows the number is ignored. getsessiontime reads a
// floating-point number ("  -3.5e2;x" gives -350), getsimmode a whole one ("2.9" gives 2). A reply
// that does not begin with a number, or is empty, gives 0.
TEST_F(ApplicationTest, ReplyNumberQueriesReadTheReply) {
    struct Case {
        const char *command;
        const char *message;
        const char *reply;
        double expected;
    } cases[] = {
        {"getsessiontime", "075;", "12.75", 12.75},
        {"getsessiontime", "075;", "  -3.5e2;x", -350},
        {"getsessiontime", "075;", "up 5", 0},
        {"getsimmode", "1010;", "3;", 3},
        {"getsimmode", "1010;", "12ab", 12},
        {"getsimmode", "1010;", "2.9", 2},
        {"getsimmode", "1010;", "x1", 0},
        {"getsimmode", "1010;", "", 0},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        EXPECT_EQ(gate(0, {handle, c.command})[0], nullptr);
        EXPECT_TRUE(realCalls().empty()) << c.command;

        zelfake::setWriteText("ZelSendMessage", 2, c.reply);
        EXPECT_EQ(number(gate(1, {handle, c.command})[0]), c.expected) << c.command << " " << c.reply;
        const std::vector<zelfake::Call> sends = zelfake::callsTo("ZelSendMessage");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].arg<int>(0), 1);
        EXPECT_EQ(sends[0].arg<Text>(1), c.message);

        // The reply text is still set, so a failed send must raise its error and not turn that
        // text into a number.
        zelfake::setError("ZelSendMessage", 5, Times::once);
        EXPECT_EQ(gateError(1, {handle, c.command}), "zelapi error 5");
    }
}

// Positive infinity and NaN both go out as -1. Negative infinity is passed on unchanged, as is
// each finite value, a -1 given by the caller among them.
TEST_F(ApplicationTest, SettfinSendsInfinityAsMinusOne) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double given, sent;
    } cases[] = {{inf, -1}, {std::nan(""), -1}, {-inf, -inf}, {0, 0}, {2.5, 2.5}, {-1, -1}};
    for (const Case &c : cases) {
        zelfake::reset();
        gate(0, {handle, "settfin", c.given});
        EXPECT_EQ(realCalls(), std::vector<std::string>{"ZelSetStopTime"});
        EXPECT_EQ(zelfake::callsTo("ZelSetStopTime").at(0).arg<double>(1), c.sent) << c.given;
    }
    zelfake::setError("ZelSetStopTime", 5, Times::once);
    EXPECT_EQ(gateError(0, {handle, "settfin", 1.0}), "zelapi error 5");
    // The error set above was used up by the call before, so this one comes from the check of the
    // argument.
    EXPECT_EQ(gateError(0, {handle, "settfin", keep(kxCreateDoubleMatrix(1, 2, kxREAL))}), "Array must be a scalar\n");
}

// Leaving the value out takes another path: a fixed text message goes out and ZelSetStopTime is
// not called.
TEST_F(ApplicationTest, SettfinWithoutArgumentSendsTheStopMessage) {
    gate(0, {handle, "settfin"});
    EXPECT_EQ(realCalls(), std::vector<std::string>{"ZelSendMessage"});
    EXPECT_EQ(zelfake::callsTo("ZelSendMessage").at(0).arg<Text>(1), "018;");
    zelfake::setError("ZelSendMessage", 5, Times::once);
    EXPECT_EQ(gateError(0, {handle, "settfin"}), "zelapi error 5");
}

// Zero and negative times reach the entry as given; the command itself checks only the form of the
// argument.
TEST_F(ApplicationTest, SettsPassesTheSampleTimeUnchecked) {
    for (const double time : {0.001, -1.0, 0.0}) {
        zelfake::reset();
        gate(0, {handle, "setts", time});
        EXPECT_EQ(zelfake::callsTo("ZelSetSampleTime").at(0).arg<double>(1), time);
    }
    zelfake::setError("ZelSetSampleTime", 5, Times::once);
    EXPECT_EQ(gateError(0, {handle, "setts", 1.0}), "zelapi error 5");
    // A complex array is refused even though it has a single element.
    EXPECT_EQ(gateError(0, {handle, "setts", keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX))}),
              "Complex numbers not permitted as argument\n");
}

// The value is first cut to a whole number and then negated: 0.9 becomes 0 and turns the echo on,
// -3 is not zero and turns it off. 4294967296 is 2 to the power 32, whose low 32 bits are all
// zero, so it counts as 0.
TEST_F(ApplicationTest, SetdispSetsTheNegatedEcho) {
    struct Case {
        double given;
        int echo;
    } cases[] = {{0, 1}, {0.9, 1}, {-0.9, 1}, {1, 0}, {2, 0}, {-3, 0}, {4294967296.0, 1}};
    for (const Case &c : cases) {
        zelfake::reset();
        gate(0, {handle, "setdisp", c.given});
        EXPECT_EQ(zelfake::callsTo("ZelSetEcho").at(0).arg<int>(1), c.echo) << c.given;
    }
    zelfake::setError("ZelSetEcho", 5, Times::once);
    EXPECT_EQ(gateError(0, {handle, "setdisp", 1.0}), "zelapi error 5");
}

// ---- Text messages ---------------------------------------------------------------

TEST_F(ApplicationTest, SendmsgReturnsTheReplyFromAnAreaOfTheExpectedLengthAndFive) {
    // The library bounds its replies, not the area it is given: the area has
    // room for the longest reply whatever length the caller expects.
    const std::string longest(zelbuf::kMessageReply - 1, 'r');
    struct Case {
        // The area holds n + 5 bytes, or kMessageReply if that is more. An n of 70 gives 75 bytes,
        // so 75 characters without a NUL come back as 74. An n of 2.9 is far below the minimum and
        // gets kMessageReply bytes.
        double expected;  // the expected reply length n
        // Built with an explicit length where it holds a zero byte; the reply ends at that byte,
        // so "ok\0zz" gives "ok".
        std::string written;
        std::string reply;
    } cases[] = {
        {0, std::string("abcd\0", 5), "abcd"},
        {10, std::string("ok\0zz", 5), "ok"},
        {0, longest + '\0', longest},
        {2.9, longest + 'x', longest},  // no NUL: cut to the area
        {70, std::string(75, 'y'), std::string(74, 'y')},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        // Written as raw bytes, so the area has a terminator only where the case puts one.
        zelfake::setWrite("ZelSendMessage", 2, bytesOf(c.written));
        EXPECT_EQ(text(gate(1, {handle, "sendmsg", "007,1;", c.expected})[0]), c.reply) << c.expected;
        const std::vector<zelfake::Call> sends = zelfake::callsTo("ZelSendMessage");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].arg<int>(0), 1);
        EXPECT_EQ(sends[0].arg<Text>(1), "007,1;");
    }

    // The area is zero-filled; without an output the message is still sent.
    zelfake::reset();
    bool zeroFilled = false;
    zelfake::setHook("ZelSendMessage", [&](zelfake::Call &call) {
        const auto *area = call.pointer<unsigned char>(2);
        // Eight bytes are the 3 expected below plus 5, which the area has at the least. The hook
        // looks at them before any reply is written.
        zeroFilled = std::all_of(area, area + 8, [](unsigned char byte) { return byte == 0; });
    });
    EXPECT_EQ(gate(0, {handle, "sendmsg", "x", 3.0})[0], nullptr);
    EXPECT_TRUE(zeroFilled);
    EXPECT_EQ(zelfake::count("ZelSendMessage"), 1u);
}

// The first four requests are turned down by the command's own checks, and the empty record after
// them shows that no message went out. The last one is well formed and fails in the send.
TEST_F(ApplicationTest, SendmsgErrors) {
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{handle, "sendmsg", 1.0, 4.0}, "Argument is not of type 'char'\n"},
        {{handle, "sendmsg", charMatrix(2, 2), 4.0}, "Argument must be a row vector\n"},
        {{handle, "sendmsg", "x", keep(kxCreateDoubleMatrix(0, 0, kxREAL))}, "Array must be a scalar\n"},
        {{handle, "sendmsg", "x", -1.0}, "The expected reply length must not be negative\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(1, c.args), c.raised);
    EXPECT_TRUE(realCalls().empty());
    zelfake::setError("ZelSendMessage", 5, Times::once);
    EXPECT_EQ(gateError(1, {handle, "sendmsg", "x", 4.0}), "zelapi error 5");
}

// The packet's own length field L decides how much is sent: L + 8 bytes, whatever follows being
// left out. "HEAD" with length 3 and "abc-ignored" is 19 bytes long, of which 11 go out.
TEST_F(ApplicationTest, SendstringSendsTheLengthFieldsBytesWithTheirZeros) {
    struct Case {
        std::string packet;
        int sent;          // L + 8
        std::string seen;  // what the entry's recorder sees of it: up to the first zero byte
    } cases[] = {
        {packet(std::string("\0\1\0\2", 4), 3, std::string("a\0b", 3)), 11, ""},
        {packet("HEAD", 3, "abc-ignored"), 11, "HEAD\3"},
        {packet("HEAD", 0, "ignored"), 8, "HEAD"},
        {packet("HEAD", 0, ""), 8, "HEAD"},
        {packet("HEAD", 258, std::string(258, '\0')), 266, "HEAD\2\1"},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        gate(0, {handle, "sendstring", charRow(c.packet), 3.0});
        const std::vector<zelfake::Call> sends = zelfake::callsTo("ZelSendString");
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].arg<int>(0), 1);
        // The recorded text ends at the first zero byte, so the byte count checked next is what
        // shows that the zeros were sent too. With a length of 258 the text ends in the bytes 2
        // and 1, and the count is 266.
        EXPECT_EQ(sends[0].arg<Text>(1), c.seen);
        EXPECT_EQ(sends[0].arg<int>(2), c.sent);
    }
}

TEST_F(ApplicationTest, SendstringReturnsTheFirstReplyBytes) {
    // Holds zeros and bytes above 0x7F, so a copy that stopped at a zero or treated the bytes as
    // text would be noticed.
    const std::string area("\x10\0\x20\0\0\0\0\0\x7F\x80\xFF", 11);
    struct Case {
        double expected;  // n: the area has n + 5 bytes
        int reply;        // R: the reply is R + 8 bytes
        // R + 8 bytes come back: a reply of 3 gives 11, -2 gives 6, and -8 gives an empty row,
        // which is still valid.
        std::size_t bytes;
    } cases[] = {{3, 0, 8}, {6, 3, 11}, {6, -8, 0}, {20, -2, 6}};
    for (const Case &c : cases) {
        zelfake::reset();
        zelfake::setResult("ZelSendString", c.reply);
        const auto areaSize = static_cast<std::size_t>(c.expected) + 5;
        // Never writes more than the n + 5 bytes the command is sure to provide: for n = 3 only
        // the first 8 bytes of the sample.
        zelfake::setWrite("ZelSendString", 3, bytesOf(area.substr(0, std::min(area.size(), areaSize))));
        const kxArray *out = gate(1, {handle, "sendstring", charRow(packet("HEAD", 0, "")), c.expected})[0];
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(kxGetClassID(out), kxUINT8_CLASS);
        // Also holds for the empty reply, which is 1-by-0 and not 0-by-0.
        EXPECT_EQ(kxGetM(out), 1u);
        ASSERT_EQ(kxGetN(out), c.bytes) << c.reply;
        const auto *data = static_cast<const unsigned char *>(kxGetData(out));
        EXPECT_EQ(std::string(data, data + c.bytes), area.substr(0, c.bytes));
    }
    // The longest reply fits whatever length the caller expects.
    zelfake::reset();
    const std::string longest(zelbuf::kMessageReply, 'z');
    // With the 8 added this makes exactly kMessageReply bytes, the largest reply that fits when n
    // is 0.
    zelfake::setResult("ZelSendString", zelbuf::kMessageReply - 8);
    zelfake::setWrite("ZelSendString", 3, bytesOf(longest));
    const kxArray *reply = gate(1, {handle, "sendstring", charRow(packet("HEAD", 0, "")), 0.0})[0];
    ASSERT_NE(reply, nullptr);
    const auto *bytes = static_cast<const unsigned char *>(kxGetData(reply));
    EXPECT_EQ(std::string(bytes, bytes + kxGetNumberOfElements(reply)), longest);

    // Without an output the packet is still sent.
    zelfake::reset();
    EXPECT_EQ(gate(0, {handle, "sendstring", charRow(packet("HEAD", 0, "")), 3.0})[0], nullptr);
    EXPECT_EQ(zelfake::count("ZelSendString"), 1u);
}

TEST_F(ApplicationTest, SendstringRejectsWhatDoesNotFit) {
    const char *outside =
        "sendstring: the reply that the target API reports does not fit the reply area "
        "(expected length + 5 bytes, at least the longest reply)\n";
    // Replies longer than the area, or of negative size, after the send.
    struct ReplyCase {
        double expected;
        // Each size is just outside or far outside the area. With n = 100 the area has 105 bytes
        // and a reply of 98 claims 106; -9 claims -1 bytes. The largest int has no room for the
        // added 8 in int arithmetic, so it must be refused without a wrapped sum.
        int reply;
    } replies[] = {
        {3, zelbuf::kMessageReply - 7}, {100, 98}, {0, -9},
        {3, std::numeric_limits<int>::max()}, {3, std::numeric_limits<int>::min()},
    };
    for (const ReplyCase &r : replies) {
        zelfake::reset();
        zelfake::setResult("ZelSendString", r.reply);
        EXPECT_EQ(gateError(1, {handle, "sendstring", charRow(packet("HEAD", 0, "")), r.expected}), outside)
            << r.reply;
        // The size is checked even when no output is asked for.
        EXPECT_EQ(gateError(0, {handle, "sendstring", charRow(packet("HEAD", 0, "")), r.expected}), outside);
    }
    // A failed send is reported rather than the reply length it left.
    zelfake::setError("ZelSendString", 5, Times::once);
    // The last case's reply length, the smallest int, is still set here, so the error of the send
    // must come before the complaint about the size.
    EXPECT_EQ(gateError(1, {handle, "sendstring", charRow(packet("HEAD", 0, "")), 3.0}), "zelapi error 5");
    // The same with a length that would fit: the failed send must not return bytes as if it had
    // worked.
    zelfake::setResult("ZelSendString", 0);
    zelfake::setError("ZelSendString", 5, Times::once);
    EXPECT_EQ(gateError(1, {handle, "sendstring", charRow(packet("HEAD", 0, "")), 3.0}), "zelapi error 5");

    // Packets and lengths refused before anything is sent.
    zelfake::reset();
    struct ArgCase {
        // A packet of 7 bytes has no complete length field. A length of 4 with 3 bytes after it is
        // one too many. A length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and seem to fit
        // the 11-byte packet, so the check must not rely on such a sum.
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{handle, "sendstring", charRow(std::string("HEAD\0\0\0", 7)), 3.0},
         "sendstring: the packet must hold at least 8 bytes (bytes 4 to 7 are its length field)\n"},
        {{handle, "sendstring", "", 3.0},
         "sendstring: the packet must hold at least 8 bytes (bytes 4 to 7 are its length field)\n"},
        {{handle, "sendstring", charRow(packet("HEAD", 4, "abc")), 3.0},
         "sendstring: the length field of the packet (bytes 4 to 7) claims more bytes than the packet holds\n"},
        {{handle, "sendstring", charRow(packet("HEAD", 0xFFFFFFFFu, "abc")), 3.0},
         "sendstring: the length field of the packet (bytes 4 to 7) claims more bytes than the packet holds\n"},
        {{handle, "sendstring", charRow(packet("HEAD", 0, "")), -1.0},
         "The expected reply length must not be negative\n"},
        {{handle, "sendstring", 5.0, 3.0}, "Argument is not of type 'char'\n"},
        {{handle, "sendstring", charRow(packet("HEAD", 0, "")), keep(kxCreateDoubleMatrix(1, 2, kxREAL))},
         "Array must be a scalar\n"},
    };
    for (const ArgCase &c : cases) EXPECT_EQ(gateError(1, c.args), c.raised);
    // All of these requests were refused before the send.
    EXPECT_TRUE(realCalls().empty());
}

// The whole reply goes to "zelstrtok1" unchanged, and what that returns becomes the command's
// output.
TEST_F(ApplicationTest, SplitReplyQueriesHandTheReplyToZelstrtok1) {
    struct Case {
        const char *command;
        const char *message;
    } cases[] = {{"getchecksum", "100;"}, {"getlogstatus", "1060;"}};
    for (const Case &c : cases) {
        zelfake::reset();
        splitCalls.clear();
        zelfake::setWriteText("ZelSendMessage", 2, "12,34;");
        EXPECT_EQ(text(gate(1, {handle, c.command})[0]), "token1");
        // Asked for no output, it still sends and still splits, for no output.
        EXPECT_EQ(gate(0, {handle, c.command})[0], nullptr);
        // One split for each of the two calls above; the number of outputs asked for is passed
        // through, 1 and then 0.
        ASSERT_EQ(splitCalls.size(), 2u);
        EXPECT_EQ(splitCalls[0].input, "12,34;");
        EXPECT_EQ(splitCalls[0].nlhs, 1);
        EXPECT_EQ(splitCalls[1].nlhs, 0);
        const std::vector<zelfake::Call> sends = zelfake::callsTo("ZelSendMessage");
        ASSERT_EQ(sends.size(), 2u);
        EXPECT_EQ(sends[0].arg<int>(0), 1);
        EXPECT_EQ(sends[0].arg<Text>(1), c.message);

        splitError = "cannot split\n";
        // An error raised by the host function reaches the caller with its own text.
        EXPECT_EQ(gateError(1, {handle, c.command}), "cannot split\n");
        // Resetting the fake API does not touch this member, so it is cleared by hand for the next
        // case.
        splitError.clear();
    }
}

// getchecksum raises the error of its send at once. getlogstatus hands the reply area to the split
// first and raises the error only afterwards, so one split is recorded before the same error
// appears.
TEST_F(ApplicationTest, FailedSendIsReportedBeforeTheSplitOnlyByGetchecksum) {
    struct Case {
        const char *command;
        std::size_t splits;
    } cases[] = {{"getchecksum", 0}, {"getlogstatus", 1}};
    for (const Case &c : cases) {
        splitCalls.clear();
        // An earlier reply is not handed on as the reply of the failed send.
        zelfake::setWriteText("ZelSendMessage", 2, "stale;", Times::once);
        // Leaves "stale;" behind as the most recent reply before the failing send.
        gate(1, {handle, "getsimmode"});
        zelfake::setError("ZelSendMessage", 5, Times::once);
        EXPECT_EQ(gateError(1, {handle, c.command}), "zelapi error 5") << c.command;
        ASSERT_EQ(splitCalls.size(), c.splits) << c.command;
        if (c.splits > 0) {
            // The split gets an empty text: the failed send wrote nothing, and the earlier reply
            // is not seen again.
            EXPECT_EQ(splitCalls[0].input, "");
        }
    }
    // The split's own error comes first.
    splitError = "cannot split\n";
    zelfake::setError("ZelSendMessage", 5, Times::once);
    // When both fail, the split's error is the one raised, because it ends the command before the
    // error of the send is looked at.
    EXPECT_EQ(gateError(1, {handle, "getlogstatus"}), "cannot split\n");
}
