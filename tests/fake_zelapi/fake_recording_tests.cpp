// The fake's recording and scripting, driven through its entries as the
// gateway calls them.
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/zelapi_buffers.h"
#include "fake_control.h"

// The entries, as the test executable links them from the fake.
#define ZEL_ENTRY(name, ret, params, args) extern "C" ret name params;
#include "api/zelapi_entries.def"

namespace {

using zelfake::Call;
using zelfake::Text;
using zelfake::Times;
using Names = std::vector<std::string>;

// The fake keeps one instance for the whole process, so scripts, the log and the last error
// outlive a test. Resetting on both sides keeps a test from seeing what came before it and from
// leaving a hook or a script to whatever runs next.
class Fake : public ::testing::Test {
protected:
    void SetUp() override { zelfake::reset(); }
    void TearDown() override { zelfake::reset(); }
};

TEST_F(Fake, RecordsEveryCallInOrderWithItsArguments) {
    std::string directory = "apps";
    ScopeRecord record{};
    record.scopeno = 7;
    record.signals[19] = -1;
    record.triggerlevel = 2.5;
    // Left unset on purpose: a pointer argument is recorded as its address, and only that address
    // is compared below.
    double values[2];

    // A NULL text and an empty one are recorded differently: nullptr becomes a Text without a
    // value, while the "" passed to the next entry becomes a Text that holds an empty string.
    ZelLoadApp(1, directory.c_str(), nullptr);
    ZelFSOpenFile(1, "", "w");
    ZelScSetTriggerLevel(2, 3, 1.5);
    ZelFSScSetWriteSize(1, 2, 4000000000u);
    ZelSetLogMode(1, LogMode{1, 0.25});
    ZelSetScope(4, record);
    ZelGetParam(1, 9, values);
    ZelGetLastError();
    directory = "changed";  // a text is copied at the call

    EXPECT_EQ(zelfake::names(), (Names{"ZelLoadApp", "ZelFSOpenFile", "ZelScSetTriggerLevel", "ZelFSScSetWriteSize",
                                       "ZelSetLogMode", "ZelSetScope", "ZelGetParam", "ZelGetLastError"}));
    // A copy of the log taken here, so the checks below don't depend on later calls.
    const std::vector<Call> calls = zelfake::calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].arg<int>(0), 1);
    EXPECT_EQ(calls[0].arg<Text>(1), Text{"apps"});
    EXPECT_EQ(calls[0].arg<Text>(2), std::nullopt);
    EXPECT_EQ(calls[1].arg<Text>(1), Text{""});
    EXPECT_EQ(calls[2].arg<int>(1), 3);
    EXPECT_EQ(calls[2].arg<double>(2), 1.5);
    EXPECT_EQ(calls[3].arg<unsigned>(2), 4000000000u);
    EXPECT_EQ(calls[4].arg<LogMode>(1).mode, 1);
    EXPECT_EQ(calls[4].arg<LogMode>(1).increment, 0.25);
    EXPECT_EQ(calls[5].arg<ScopeRecord>(1).scopeno, 7);
    EXPECT_EQ(calls[5].arg<ScopeRecord>(1).signals[19], -1);
    EXPECT_EQ(calls[5].arg<ScopeRecord>(1).triggerlevel, 2.5);
    // Pointers to anything but text are stored as void *, so the check compares addresses and not
    // the doubles behind them.
    EXPECT_EQ(calls[6].arg<void *>(2), values);
    EXPECT_EQ(calls[6].args().size(), 3u);
    EXPECT_TRUE(calls[7].args().empty());
    // The log entry is filled at the end of the call, so it carries the result as well as the
    // arguments.
    EXPECT_EQ(std::get<int>(calls[7].result), 0);

    // Argument 2 was recorded as a double, and reading it as an int is refused without conversion.
    // Index 3 is one past the three arguments of this call. Inside a hook the same exceptions
    // would end the process through fault().
    EXPECT_THROW(calls[2].arg<int>(2), std::bad_variant_access);
    EXPECT_THROW(calls[2].arg<int>(3), std::out_of_range);
}

TEST_F(Fake, SelectsCallsByEntryAndCanSkipTheLastErrorEntries) {
    ZelSetLastError(0);
    ZelGetNumParams(1);
    ZelGetLastError();
    ZelGetNumParams(2);

    // The filter drops both the setter and the getter of the last error, which leaves two of the
    // four calls.
    EXPECT_EQ(zelfake::names(zelfake::Filter::skipLastError), (Names{"ZelGetNumParams", "ZelGetNumParams"}));
    EXPECT_EQ(zelfake::names().size(), 4u);
    EXPECT_EQ(zelfake::count("ZelGetNumParams"), 2u);
    EXPECT_EQ(zelfake::count("ZelGetLastError"), 1u);
    // An entry that exists but was not called counts 0, unlike the misspelt name below, which
    // throws.
    EXPECT_EQ(zelfake::count("ZelStartApp"), 0u);
    ASSERT_EQ(zelfake::callsTo("ZelGetNumParams").size(), 2u);
    EXPECT_EQ(zelfake::callsTo("ZelGetNumParams")[1].arg<int>(0), 2);
    // A misspelt name is a fault of the test, not a count of 0.
    EXPECT_THROW(zelfake::count("ZelGetNumParam"), std::invalid_argument);
    EXPECT_THROW(zelfake::callsTo("zelgetnumparams"), std::invalid_argument);
}

TEST_F(Fake, DefaultResultsAreZeroAndLeaveTheLastErrorAlone) {
    EXPECT_EQ(ZelGetNumParams(1), 0);
    EXPECT_EQ(ZelScGetTriggerLevel(1, 2), 0.0);
    EXPECT_EQ(ZelFSScGetWriteSize(1, 2), 0u);
    EXPECT_EQ(ZelGetLogMode(1).mode, 0);
    EXPECT_EQ(ZelGetScope(1, 2).scopeno, 0);
    EXPECT_EQ(zelfake::lastError(), 0);

    // The default result is a counter that starts at 1 and goes up by one per call, whatever the
    // arguments are: even the NULL texts of the third call get the next number. Only the reset
    // brings it back to 1.
    EXPECT_EQ(ZelRegisterTarget(2, "10.0.0.1", "22222", 1, 115200), 1);
    EXPECT_EQ(ZelRegisterTarget(2, "10.0.0.2", "22222", 1, 115200), 2);
    EXPECT_EQ(ZelRegisterTarget(1, nullptr, nullptr, 3, 9600), 3);
    zelfake::reset();
    EXPECT_EQ(ZelRegisterTarget(2, "10.0.0.1", "22222", 1, 115200), 1);

    // The entry and the control function set the same stored code. The entry does so through its
    // default result, so a scripted result for ZelSetLastError would keep the code from being
    // stored.
    ZelSetLastError(12);
    EXPECT_EQ(zelfake::lastError(), 12);
    EXPECT_EQ(ZelGetLastError(), 12);
    zelfake::setLastError(8);
    EXPECT_EQ(ZelGetLastError(), 8);
}

TEST_F(Fake, TextEntriesWriteTheirDefaultTextIntoTheCallersBuffer) {
    zelfake::setErrorText(56, "unknown parameter");
    zelfake::setFileErrorText(1200, "no such file");
    struct Case {
        const char *what;
        std::function<const char *(char *)> call;  // gives the returned pointer, or the buffer
        const char *text;
    };
    // ZelFSGetError doesn't hand back the buffer as its result, so its two rows use the comma
    // operator to give the buffer and fit the same check.
    const Case cases[] = {
        {"code text", [](char *b) { return ZelErrorMsg(9, b); }, "zelapi error 9"},
        {"scripted code text", [](char *b) { return ZelErrorMsg(56, b); }, "unknown parameter"},
        {"file code text", [](char *b) { return ZelFSGetError(1, 1000, b), b; }, "zelapi file error 1000"},
        {"scripted file code text", [](char *b) { return ZelFSGetError(1, 1200, b), b; }, "no such file"},
        {"application name", [](char *b) { return ZelGetAppName(1, b); }, ""},
        {"signal name", [](char *b) { return ZelGetSignalName(1, 4, b); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[1000];
        // Filling the buffer shows that the entry writes the closing NUL itself. For the two name
        // entries that NUL is all the default writes, since their default text is empty.
        std::memset(buffer, 'x', sizeof buffer);
        // The default gives the caller's own address back as the result, not a pointer to a copy
        // inside the fake.
        EXPECT_EQ(c.call(buffer), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(Fake, ErrorTextsStayWithinTheBufferSizesOfTheConventions) {
    // Both texts are longer than their buffers, so they must be cut to the size less one, with the
    // NUL in the last byte. The 2000 characters of the file text become 999 and a NUL at index
    // 999.
    zelfake::setErrorText(3, std::string(2 * zelbuf::kErrorText, 'e'));
    zelfake::setFileErrorText(1001, std::string(2000, 'f'));
    char message[zelbuf::kErrorText + 1];
    // A guard byte just past the agreed size: it changes if the entry writes even one byte too
    // many.
    message[zelbuf::kErrorText] = 'G';
    ZelErrorMsg(3, message);
    EXPECT_EQ(std::strlen(message), std::size_t(zelbuf::kErrorText - 1));
    EXPECT_EQ(message[zelbuf::kErrorText], 'G');
    char fileText[1001];
    fileText[1000] = 'G';
    ZelFSGetError(1, 1001, fileText);
    EXPECT_EQ(std::strlen(fileText), 999u);
    EXPECT_EQ(fileText[1000], 'G');
}

TEST_F(Fake, ScriptedResultsAreGivenOnceInOrderThenAlways) {
    const struct {
        const char *what;
        std::vector<int> once;
        std::vector<int> always;  // set one after the other: the last one holds
        // The length of this list also sets how many calls are made, so a case needs one more
        // result than its queue holds to show what follows the queue.
        std::vector<int> results;
    } cases[] = {
        {"once only, then the default", {1, 2}, {}, {1, 2, 0}},
        {"always only", {}, {7}, {7, 7, 7}},
        {"once before always", {1, 2}, {7}, {1, 2, 7, 7}},
        {"the last always holds", {}, {6, 7}, {7, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each case, because an "always" value stays in force and would otherwise
        // replace the default 0 that the first case expects at its end.
        zelfake::reset();
        // The "always" values go in first, yet queued ones are given first: with 7 always and 1, 2
        // once, four calls give 1, 2, 7, 7. The order of the setting calls matters only within
        // each group.
        for (int value : c.always) zelfake::setResult("ZelGetNumParams", value);
        for (int value : c.once) zelfake::setResult("ZelGetNumParams", value, Times::once);
        std::vector<int> results;
        for (std::size_t i = 0; i < c.results.size(); ++i) results.push_back(ZelGetNumParams(1));
        EXPECT_EQ(results, c.results);
    }
}

TEST_F(Fake, ScriptedResultsOfEveryKind) {
    zelfake::setResult("ZelScGetTriggerLevel", 2);  // an int serves a double result
    // This value is beyond the range of a 32-bit int, so it shows that an unsigned result is
    // carried as unsigned all the way.
    zelfake::setResult("ZelFSScGetWriteSize", 4000000000u);
    zelfake::setResult("ZelGetLogMode", LogMode{1, 0.5});
    ScopeRecord record{};
    record.scopeno = 3;
    record.triggerslope = 2;
    zelfake::setResult("ZelGetScope", record);
    // Two queued results and no "always" value: the first call gives the text, the second a NULL
    // pointer, and the third falls back to the default, which writes into the buffer.
    zelfake::setResult("ZelGetAppName", Text{"pendulum"}, Times::once);
    zelfake::setResult("ZelGetAppName", Text{}, Times::once);

    EXPECT_EQ(ZelScGetTriggerLevel(1, 1), 2.0);
    EXPECT_EQ(ZelFSScGetWriteSize(1, 1), 4000000000u);
    EXPECT_EQ(ZelGetLogMode(1).increment, 0.5);
    EXPECT_EQ(ZelGetScope(1, 3).scopeno, 3);
    EXPECT_EQ(ZelGetScope(1, 3).triggerslope, 2);
    char buffer[96] = "untouched";
    const char *name = ZelGetAppName(1, buffer);  // the fake's own copy; the buffer is left as it is
    // The text lives in storage kept per entry, which the next scripted text of that entry
    // overwrites. Check or copy it before calling the entry again.
    EXPECT_STREQ(name, "pendulum");
    EXPECT_NE(name, buffer);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(ZelGetAppName(1, buffer), nullptr);
    EXPECT_EQ(ZelGetAppName(1, buffer), buffer);  // the default again
}

TEST_F(Fake, RefusesScriptsThatDoNotFitTheEntry) {
    // Each script must be refused when it is set, not when the entry is called. An int is accepted
    // for integer, unsigned and real results, but 1.5 isn't accepted for an integer one.
    const std::function<void()> scripts[] = {
        [] { zelfake::setResult("ZelGetNumParam", 1); },
        [] { zelfake::setResult("ZelStartApp", 1); },
        [] { zelfake::setResult("ZelGetNumParams", 1.5); },
        [] { zelfake::setResult("ZelGetNumParams", Text{"1"}); },
        [] { zelfake::setResult("ZelGetLogMode", 0); },
        [] { zelfake::setError("ZelGetNumParam", 9); },
        [] { zelfake::setHook("ZelGetNumParam", [](Call &) {}); },
        [] { zelfake::setWriteValues("ZelGetParam", 3, {1.0}); },   // no such parameter
        [] { zelfake::setWriteValues("ZelGetParam", 1, {1}); },     // an int
        [] { zelfake::setWriteValues("ZelSetParam", 2, {1.0}); },   // an array the entry reads
        [] { zelfake::setWriteText("ZelLoadApp", 1, "x"); },        // a text the entry reads
    };
    for (std::size_t i = 0; i < std::size(scripts); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(scripts[i](), std::invalid_argument);
    }
    // The refused values left nothing behind: the entry still gives its default.
    EXPECT_EQ(ZelGetNumParams(1), 0);
}

TEST_F(Fake, ScriptedErrorsAreSetWhenTheEntryIsCalled) {
    zelfake::setError("ZelLoadApp", 20);
    zelfake::setError("ZelLoadApp", 9, Times::once);
    // A scripted error belongs to its entry, so calling another one neither sets the code nor uses
    // up the queued 9.
    ZelStartApp(1);
    EXPECT_EQ(zelfake::lastError(), 0);
    ZelLoadApp(1, "apps", "model");
    EXPECT_EQ(ZelGetLastError(), 9);
    // Entries don't clear the last error by themselves. Cleared here, the 20 read next can only
    // come from the second ZelLoadApp, which finds the queue empty and takes the "always" code.
    ZelSetLastError(0);
    ZelLoadApp(1, "apps", "model");
    EXPECT_EQ(ZelGetLastError(), 20);
    ZelSetLastError(0);
    ZelStartApp(1);
    EXPECT_EQ(ZelGetLastError(), 0);
}

TEST_F(Fake, ScriptedWritesGoExactlyIntoThePointerArguments) {
    // Two ints are written into an array of three, so the -7 in the last element must survive.
    zelfake::setWriteValues("ZelGetParamDims", 2, {2, 3});
    zelfake::setWriteValues("ZelGetParam", 2, {1.5, -2.0});
    zelfake::setWriteText("ZelGetParamName", 2, "Gain/");
    zelfake::setWriteText("ZelGetParamName", 3, "Value");
    zelfake::setWriteText("ZelFSGetPWD", 1, "/a", Times::once);
    zelfake::setWriteText("ZelFSGetPWD", 1, "/b");
    zelfake::setWrite("ZelFSReadFile", 4, {1, 2, 3});
    // Scripted writes run after the default result, so this text replaces the empty one, while the
    // returned pointer is still the caller's buffer.
    zelfake::setWriteText("ZelGetAppName", 1, "app");  // over the default ""

    int dims[3] = {0, 0, -7};
    ZelGetParamDims(1, 0, dims);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(dims[2], -7);
    double values[2] = {};
    ZelGetParam(1, 0, values);
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], -2.0);
    // These buffers start unset, so the text comparisons rely on the scripted write bringing its
    // own closing NUL.
    char path[16], name[16];
    ZelGetParamName(1, 0, path, name);
    EXPECT_STREQ(path, "Gain/");
    EXPECT_STREQ(name, "Value");
    char pwd[8];
    ZelFSGetPWD(1, pwd);
    EXPECT_STREQ(pwd, "/a");
    ZelFSGetPWD(1, pwd);
    EXPECT_STREQ(pwd, "/b");
    unsigned char data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ZelFSReadFile(1, 5, 0, 3, data);
    // Three bytes were scripted, and the fourth keeps its 0xEE.
    EXPECT_EQ(std::vector<unsigned char>(data, data + 4), (std::vector<unsigned char>{1, 2, 3, 0xEE}));
    char app[8];
    EXPECT_EQ(ZelGetAppName(1, app), app);
    EXPECT_STREQ(app, "app");
}

TEST_F(Fake, HookSeesTheArgumentsAndHasTheLastWord) {
    // This hook works through the caller's pointers alone: it reads 3 and 5 and stores 30.0 and
    // 50.0. It leaves call.result as it was.
    zelfake::setHook("ZelGetSignals", [](Call &call) {
        const int *signals = call.pointer<const int>(2);
        double *values = call.pointer<double>(3);
        for (int i = 0; i < call.arg<int>(1); ++i) values[i] = signals[i] * 10.0;
    });
    // The script sets 99 first and the hook then replaces it with the length of "Speed", 5. The
    // log is filled after the hook, so the recorded result is 5 too.
    zelfake::setResult("ZelGetSignalIdx", 99);
    zelfake::setHook("ZelGetSignalIdx",
                     [](Call &call) { call.result = static_cast<int>(call.arg<Text>(1)->size()); });
    zelfake::setHook("ZelGetSignal", [](Call &call) { call.result = 4; });  // an int for a double

    const int signals[2] = {3, 5};
    double values[2] = {};
    ZelGetSignals(1, 2, signals, values);
    EXPECT_EQ(values[0], 30.0);
    EXPECT_EQ(values[1], 50.0);
    EXPECT_EQ(ZelGetSignalIdx(1, "Speed"), 5);
    EXPECT_EQ(std::get<int>(zelfake::callsTo("ZelGetSignalIdx").at(0).result), 5);
    EXPECT_EQ(ZelGetSignal(1, 0), 4.0);
}

TEST_F(Fake, ResetForgetsCallsScriptsAndState) {
    zelfake::setResult("ZelGetNumParams", 3);
    zelfake::setError("ZelGetNumParams", 9);
    zelfake::setWriteText("ZelGetAppName", 1, "app");
    zelfake::setHook("ZelGetNumSignals", [](Call &call) { call.result = 4; });
    zelfake::setErrorText(9, "link lost");
    ZelRegisterTarget(2, "h", "p", 1, 1);
    ZelGetNumParams(1);
    // Switched off last, so that the reset has something to turn back on and the calls above are
    // still in the log for it to forget.
    zelfake::setRecording(false);

    zelfake::reset();
    EXPECT_TRUE(zelfake::calls().empty());
    EXPECT_EQ(zelfake::lastError(), 0);
    EXPECT_EQ(ZelGetNumParams(1), 0);
    EXPECT_EQ(zelfake::lastError(), 0);
    EXPECT_EQ(ZelGetNumSignals(1), 0);
    char buffer[80];
    EXPECT_STREQ(ZelGetAppName(1, buffer), "");
    EXPECT_STREQ(ZelErrorMsg(9, buffer), "zelapi error 9");
    EXPECT_EQ(ZelRegisterTarget(2, "h", "p", 1, 1), 1);
    // The five entries called since the reset: ZelGetNumParams, ZelGetNumSignals, ZelGetAppName,
    // ZelErrorMsg and ZelRegisterTarget. The control functions, such as lastError(), add nothing
    // to the log.
    EXPECT_EQ(zelfake::calls().size(), 5u);  // recording is on again
}

TEST_F(Fake, WithRecordingOffScriptsStillApply) {
    // With recording off, an entry without scripts takes a short path that only gives its default.
    // A script must lead the call back to the full path, or the 3 and the 7 would be lost.
    zelfake::setRecording(false);
    zelfake::setResult("ZelGetNumParams", 3);
    zelfake::setError("ZelGetNumParams", 7);
    EXPECT_EQ(ZelGetNumParams(1), 3);
    EXPECT_EQ(zelfake::lastError(), 7);
    EXPECT_TRUE(zelfake::calls().empty());
    zelfake::setRecording(true);
    ZelGetNumParams(2);
    // Only the call made after recording came back on is listed; the earlier one isn't added
    // later.
    EXPECT_EQ(zelfake::names(), Names{"ZelGetNumParams"});
}

TEST_F(Fake, FaultsInsideACallAbortWithTheirEntry) {
    // A fault aborts the process, so each statement runs in a child process. Its scripts are set
    // inside the statement and don't reach this process or the next case.
    EXPECT_DEATH(
        {
            zelfake::setHook("ZelGetNumParams", [](Call &call) { call.result = Text{"3"}; });
            ZelGetNumParams(1);
        },
        "ZelGetNumParams: the hook's result does not fit");
    // The NULL is found when the write is carried out, since only the call itself brings the
    // pointer.
    EXPECT_DEATH(
        {
            zelfake::setWriteValues("ZelGetParam", 2, {1.0});
            ZelGetParam(1, 0, nullptr);
        },
        "ZelGetParam: a write is scripted into a NULL pointer");
    // The argument is an int, so reading it as a double throws. The hook runner catches the
    // exception and turns it into a fault, as it must not pass through the entry.
    EXPECT_DEATH(
        {
            zelfake::setHook("ZelStartApp", [](Call &call) { (void)call.arg<double>(0); });
            ZelStartApp(1);
        },
        "ZelStartApp: the hook threw");
}

}  // namespace
