// The logs commands: the log mode, the log's numbers, and windows of the logs
// of outputs, states, time and TET.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gateway_fixture.h"

using zelfake::Filter;
using zelfake::Times;

namespace {

// Arrays are stored column by column, so a 2 by 3 result is listed as both rows of the first
// column, then of the second, then of the third.
std::vector<double> valuesOf(const kxArray *value) {
    const double *data = kxGetPr(value);
    return std::vector<double>(data, data + kxGetNumberOfElements(value));
}

std::pair<kxSize, kxSize> dimsOf(const kxArray *value) { return {kxGetM(value), kxGetN(value)}; }

// Fills the column of a signal log entry (port, first, count, decimation,
// index, column) with 100 * index + row, so that each value tells where it
// came from.
void fillByIndex(zelfake::Call &call) {
    const int count = call.arg<int>(2);
    const int index = call.arg<int>(4);
    double *column = call.pointer<double>(5);
    // The row counts from the start of the window and not from the start of the log: index 2 with
    // a count of 2 gives 200 and 201, whatever the first sample is.
    for (int row = 0; row < count; ++row) column[row] = 100.0 * index + row;
}

// getoutp and getstate follow the same rules and differ only in the library entries they use, so
// the tests below run over both through this table.
struct SignalLog {
    const char *command;
    const char *countEntry;
    const char *logEntry;
};
constexpr SignalLog kSignalLogs[] = {{"getoutp", "ZelGetNumOutputs", "ZelGetOutputLog"},
                                     {"getstate", "ZelGetNumStates", "ZelGetStateLog"}};

}  // namespace

// A target registered and open as the default connection; the fake's record
// starts empty.
class LogsTest : public GatewayTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up before a target can be opened on it.
        GatewayTest::SetUp();
        openDefaultTarget("numsamp");
    }
};

TEST_F(LogsTest, ScalarGettersAskOnlyWhenAnOutputIsRequested) {
    const std::pair<const char *, const char *> getters[] = {
        {"maxsamp", "ZelMaxLogSamples"}, {"numsamp", "ZelNumLogSamples"}, {"waround", "ZelNumLogWraps"}};
    for (const auto &[command, entry] : getters) {
        // Clears the one-time error and the calls of the getter before, so the check for an empty
        // record holds for this one.
        zelfake::reset();
        zelfake::setResult(entry, 1234);
        // A result is ready, yet without an output the library must not be asked for it.
        EXPECT_EQ(gate(0, {command})[0], nullptr);
        EXPECT_TRUE(entries().empty()) << command;
        EXPECT_EQ(valuesOf(gate(1, {command})[0]), std::vector<double>{1234}) << command;
        // Takes effect on the next call alone, after the good value has been checked.
        zelfake::setError(entry, 6, Times::once);
        EXPECT_EQ(gateError(1, {command}), "zelapi error 6") << command;
    }
}

TEST_F(LogsTest, GetlgmodReadsTheModeEvenWithoutAnOutput) {
    zelfake::setResult("ZelGetLogMode", LogMode{1, 0.25});
    EXPECT_EQ(gate(0, {"getlgmod"})[0], nullptr);
    // Unlike the getters above, getlgmod queries the library first and looks at the outputs
    // afterwards.
    EXPECT_EQ(zelfake::count("ZelGetLogMode"), 1u);
    EXPECT_EQ(valuesOf(gate(1, {"getlgmod"})[0]), std::vector<double>{1});
    const std::vector<kxArray *> both = gate(2, {"getlgmod"});
    EXPECT_EQ(valuesOf(both[0]), std::vector<double>{1});
    // The second output is the increment; with one output it is dropped and the mode alone is
    // returned.
    EXPECT_EQ(valuesOf(both[1]), std::vector<double>{0.25});
    zelfake::setError("ZelGetLogMode", 4, Times::once);
    // Because the query runs without an output as well, its error is raised there too.
    EXPECT_EQ(gateError(0, {"getlgmod"}), "zelapi error 4");
}

TEST_F(LogsTest, SetlgmodSendsTheModeAndItsIncrement) {
    // A missing increment is sent as 0.05 for modes 0 and 2, and an explicit one is sent
    // unchanged, including 0 and infinity. The mode is truncated, 2.7 to 2, and a negative one
    // such as -3 is passed on for the library to judge.
    struct Case {
        std::vector<Arg> args;
        int mode;
        double increment;
    } cases[] = {
        {{"setlgmod", 0.0}, 0, 0.05},
        {{"setlgmod", 2.7}, 2, 0.05},
        {{"setlgmod", 1.0, 0.0}, 1, 0.0},
        {{"setlgmod", 0.0, 0.5}, 0, 0.5},
        {{"setlgmod", -3.0, std::numeric_limits<double>::infinity()}, -3, std::numeric_limits<double>::infinity()},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        gate(0, c.args);
        const std::vector<zelfake::Call> calls = zelfake::callsTo("ZelSetLogMode");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arg<LogMode>(1).mode, c.mode);
        EXPECT_EQ(calls[0].arg<LogMode>(1).increment, c.increment);
    }
}

TEST_F(LogsTest, SetlgmodRefusesAMissingOrNegativeIncrement) {
    // The mode is truncated before it is tested, so 1.9 counts as mode 1 and needs an increment
    // just as 1.0 does. NaN is refused along with the negative values: it compares false with
    // everything, so a plain test for less than zero would let it through.
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{"setlgmod", 1.0}, "Increment value must be specified\n"},
        {{"setlgmod", 1.9}, "Increment value must be specified\n"},
        {{"setlgmod", 0.0, -0.1}, "Increment value must be nonnegative\n"},
        {{"setlgmod", 1.0, std::nan("")}, "Increment value must be nonnegative\n"},
        {{"setlgmod", 0.0, -std::numeric_limits<double>::infinity()}, "Increment value must be nonnegative\n"},
        {{"setlgmod", row({1, 2})}, "Array must be a scalar\n"},
        {{"setlgmod", 0.0, keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX))}, "Complex numbers not permitted as argument\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(0, c.args), c.raised);
    // Every refusal comes before the mode is sent, so the target keeps its old setting.
    EXPECT_TRUE(entries().empty());
}

// Every reader takes the same window: the whole log without arguments, one
// sample with one argument, and only the first element of each argument.
TEST_F(LogsTest, TheLogWindowOfEveryReader) {
    // With no arguments the window is 0, the 7 samples reported below, and 1. A lone 4.9 means one
    // sample from 4. Of {5, 6, 7} the 5 is used, and of {4, 9} the 4. Negative values for the
    // first sample and the decimation are truncated and passed on; a count of 0 is a valid window.
    struct Window {
        std::vector<Arg> args;
        int first, count, decimation;
    };
    const std::vector<Window> windows = {
        {{}, 0, 7, 1},
        {{4.9}, 4, 1, 1},
        {{row({5, 6, 7}), 3.9}, 5, 3, 1},
        {{2.0, 3.0, matrix(2, 1, {4, 9})}, 2, 3, 4},
        {{-1.5, 0.0, -2.0}, -1, 0, -2},
    };
    // The signal logs fetch nothing for a window of no sample (see below).
    struct Reader {
        const char *command;
        const char *logEntry;
        // True for the commands that call their log entry even when the count is 0.
        bool fetchesNoSample;
    } readers[] = {{"getoutp", "ZelGetOutputLog", false},
                   {"getstate", "ZelGetStateLog", false},
                   {"gettime", "ZelGetTimeLog", true},
                   {"gettet", "ZelGetTETLog", true}};
    for (const auto &[command, logEntry, fetchesNoSample] : readers) {
        for (const Window &w : windows) {
            zelfake::reset();
            zelfake::setResult("ZelNumLogSamples", 7);
            // One output and one state make one column, so getoutp and getstate fetch once, like
            // the other two readers, and the same checks fit all four.
            zelfake::setResult("ZelGetNumOutputs", 1);
            zelfake::setResult("ZelGetNumStates", 1);
            // Mode 1 keeps gettime from fetching only two times and building the others, which
            // would break the check of the count.
            zelfake::setResult("ZelGetLogMode", LogMode{1, 0.0});
            std::vector<Arg> args = {command};
            args.insert(args.end(), w.args.begin(), w.args.end());
            const kxArray *out = gate(1, args)[0];
            EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>(w.count, 1))) << command;
            // The number of samples is needed only to fill in the whole log; a window given by
            // arguments saves the query.
            EXPECT_EQ(zelfake::count("ZelNumLogSamples"), w.args.empty() ? 1u : 0u) << command;
            const std::vector<zelfake::Call> calls = zelfake::callsTo(logEntry);
            if (w.count == 0 && !fetchesNoSample) {
                EXPECT_TRUE(calls.empty()) << command;
                continue;
            }
            ASSERT_EQ(calls.size(), 1u) << command;
            EXPECT_EQ(calls[0].arg<int>(1), w.first) << command;
            EXPECT_EQ(calls[0].arg<int>(2), w.count) << command;
            EXPECT_EQ(calls[0].arg<int>(3), w.decimation) << command;
        }
    }
}

TEST_F(LogsTest, WindowArgumentsAreCheckedLastFirstEvenWithoutAnOutput) {
    // The first row has three bad arguments and reports the third. In the row of "x" and an empty
    // matrix the complaint is about the second argument, so checking runs from last to first. An
    // empty text in raised means that the window is accepted.
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{"x", "y", keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX))}, "Complex numbers not permitted as argument\n"},
        {{"x", "y"}, "Argument is not of type 'double'\n"},
        {{matrix(0, 0), 1.0}, "Log window arguments must not be empty\n"},
        {{"x", matrix(1, 0)}, "Log window arguments must not be empty\n"},
        {{0.0, 2.0, matrix(0, 3)}, "Log window arguments must not be empty\n"},
        {{0.0, -1.0}, "Number of log samples must not be negative\n"},
        {{0.0, -0.5}, ""},  // truncates to 0
    };
    for (const char *command : {"getoutp", "getstate", "gettime", "gettet"}) {
        for (const Case &c : cases) {
            std::vector<Arg> args = {command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            for (int nlhs : {0, 1}) {
                zelfake::reset();
                // Run with and without an output: the window is checked in both cases, unlike the
                // handles of the fs commands.
                EXPECT_EQ(gateError(nlhs, args), c.raised) << command << " " << nlhs;
                // The accepted window may go on to call the library, so the empty record is
                // demanded of the refused ones alone.
                if (*c.raised != '\0') {
                    EXPECT_TRUE(entries().empty()) << command;
                }
            }
        }
        // A log of a negative number of samples is refused too.
        zelfake::setResult("ZelNumLogSamples", -3);
        // No arguments, so the count is the library's -3 and has to pass the same check as a count
        // from the caller.
        EXPECT_EQ(gateError(1, {command}), "Number of log samples must not be negative\n");
    }
}

TEST_F(LogsTest, WithoutAnOutputOnlyTheWindowIsRead) {
    for (const char *command : {"getoutp", "getstate", "gettime", "gettet"}) {
        zelfake::reset();
        EXPECT_EQ(gate(0, {command})[0], nullptr);
        // The whole-log window needs the sample count, and that is the one query made; no log is
        // fetched.
        EXPECT_EQ(entries(), std::vector<std::string>{"ZelNumLogSamples"});
        zelfake::reset();
        gate(0, {command, 1.0, 2.0, 3.0});
        EXPECT_TRUE(entries().empty());
    }
    // The index list is not looked at.
    gate(0, {"getoutp", 0.0, 1.0, 1.0, "not a list"});
    EXPECT_TRUE(entries().empty());
}

TEST_F(LogsTest, SignalLogsOfEveryOutputOrState) {
    for (const SignalLog &log : kSignalLogs) {
        zelfake::reset();
        zelfake::setResult(log.countEntry, 3);
        zelfake::setHook(log.logEntry, fillByIndex);
        // The first sample is 10, yet the values start at row 0, because fillByIndex numbers the
        // rows within the window.
        const kxArray *out = gate(1, {log.command, 10.0, 2.0})[0];
        EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>{2, 3}));
        EXPECT_EQ(valuesOf(out), (std::vector<double>{0, 1, 100, 101, 200, 201})) << log.command;
        // One count query and then one fetch per column. ZelNumLogSamples is missing because the
        // window was given.
        EXPECT_EQ(entries(), (std::vector<std::string>{log.countEntry, log.logEntry, log.logEntry, log.logEntry}));
    }
}

TEST_F(LogsTest, SignalLogsOfAnIndexList) {
    for (const SignalLog &log : kSignalLogs) {
        zelfake::reset();
        zelfake::setHook(log.logEntry, fillByIndex);
        // Columns follow the order of the list: 2 comes first and 0.9, truncated to 0, second. The
        // fourth argument is read as a list, so the window has to be given in full before it.
        const kxArray *out = gate(1, {log.command, 0.0, 2.0, 1.0, row({2, 0.9})})[0];
        EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>{2, 2}));
        EXPECT_EQ(valuesOf(out), (std::vector<double>{200, 201, 0, 1})) << log.command;
        // With a list the number of signals is not asked for, so the command does not compare the
        // indexes with it.
        EXPECT_EQ(zelfake::count(log.countEntry), 0u);
        EXPECT_EQ(gateError(1, {log.command, 0.0, 2.0, 1.0, "ab"}), "Argument is not of type 'double'\n");
    }
}

TEST_F(LogsTest, SignalLogsOfNoSignalFetchNothing) {
    for (const SignalLog &log : kSignalLogs) {
        zelfake::reset();
        // After the reset the fake reports a count of 0. The result keeps the four rows of the
        // window and has no columns.
        const kxArray *none = gate(1, {log.command, 0.0, 4.0})[0];  // the application has none
        EXPECT_EQ(dimsOf(none), (std::pair<kxSize, kxSize>{4, 0}));
        // An empty list means no signals; it is not taken as a missing list, which would select
        // all of them.
        const kxArray *empty = gate(1, {log.command, 0.0, 4.0, 1.0, matrix(0, 0)})[0];
        EXPECT_EQ(dimsOf(empty), (std::pair<kxSize, kxSize>{4, 0}));
        EXPECT_EQ(zelfake::count(log.logEntry), 0u);
    }
}

// The count of outputs (states) is the library's: a negative one is refused,
// and a large one never drives a fetch for a window of no sample.
TEST_F(LogsTest, SignalLogCountsOfTheLibraryAreBounded) {
    // Matched to kSignalLogs by position, so both tables must keep the same order.
    const std::pair<const char *, const char *> refusals[] = {
        {"getoutp", "getoutp: the target reported a negative number of outputs\n"},
        {"getstate", "getstate: the target reported a negative number of states\n"}};
    for (std::size_t i = 0; i < std::size(kSignalLogs); ++i) {
        const SignalLog &log = kSignalLogs[i];
        zelfake::reset();
        zelfake::setResult(log.countEntry, -1);
        // The window is empty here, as the fake reports no samples, and the negative count is
        // still refused.
        EXPECT_EQ(gateError(1, {log.command}), refusals[i].second);

        // With 0 rows the largest int as column count still makes an array of no elements. The
        // test would hang or run for a very long time if the command fetched column by column
        // without looking at the row count first.
        zelfake::setResult(log.countEntry, std::numeric_limits<int>::max());
        const kxArray *none = gate(1, {log.command, 0.0, 0.0})[0];
        EXPECT_EQ(dimsOf(none), (std::pair<kxSize, kxSize>{0, std::numeric_limits<int>::max()}));
        EXPECT_EQ(zelfake::count(log.logEntry), 0u);
    }
}

// Without a list the first failure ends the fetching; with a list every
// column is fetched before the failure is reported.
TEST_F(LogsTest, SignalLogFailures) {
    for (const SignalLog &log : kSignalLogs) {
        zelfake::reset();
        zelfake::setResult(log.countEntry, 3);
        // One failure, then success: a second fetch would work, so a count of 1 shows that the
        // command stopped by itself.
        zelfake::setError(log.logEntry, 7, Times::once);
        EXPECT_EQ(gateError(1, {log.command, 0.0, 2.0}), "zelapi error 7");
        EXPECT_EQ(zelfake::count(log.logEntry), 1u);

        zelfake::reset();
        zelfake::setError(log.logEntry, 7, Times::once);
        // The first of three fetches fails and the other two succeed, so the error has to survive
        // them to be reported at the end.
        EXPECT_EQ(gateError(1, {log.command, 0.0, 2.0, 1.0, row({0, 1, 2})}), "zelapi error 7");
        EXPECT_EQ(zelfake::count(log.logEntry), 3u);

        zelfake::reset();
        // The failed count query is reported before any column is fetched.
        zelfake::setError(log.countEntry, 6, Times::once);
        EXPECT_EQ(gateError(1, {log.command}), "zelapi error 6");
        EXPECT_EQ(zelfake::count(log.logEntry), 0u);
    }
}

TEST_F(LogsTest, GettetFetchesTheWholeWindow) {
    // The values go through argument 4, since this entry has no signal index; in the signal logs
    // the column is argument 5.
    zelfake::setWriteValues<double>("ZelGetTETLog", 4, {0.001, 0.002, 0.0015});
    const kxArray *out = gate(1, {"gettet", 5.0, 3.0})[0];
    EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>{3, 1}));
    EXPECT_EQ(valuesOf(out), (std::vector<double>{0.001, 0.002, 0.0015}));
    zelfake::setError("ZelGetTETLog", 7, Times::once);
    EXPECT_EQ(gateError(1, {"gettet", 5.0, 3.0}), "zelapi error 7");
}

// In the equidistant mode two times come from the target and the others are
// built by repeated addition of their step (which differs from t0 + i * step
// in the last bits: 0.6 here where the product gives 0.6000000000000001).
TEST_F(LogsTest, GettimeInTheEquidistantModeFetchesTwoTimes) {
    // The step is the difference of the two fetched times. From 0.0 and 0.1 it is 0.1, and adding
    // it to 0.2 gives 0.30000000000000004. With two samples nothing is built, so the falling pair
    // 3.5 and 3.25 comes back as it is. One sample fetches one time, and none fetches nothing.
    struct Case {
        int count;
        std::vector<double> fetched;
        int fetchedCount;  // -1: no fetch
        std::vector<double> times;
    } cases[] = {
        {10, {0.0, 0.1}, 2,
         {0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999, 0.8999999999999999}},
        {2, {3.5, 3.25}, 2, {3.5, 3.25}},
        {1, {3.5}, 1, {3.5}},
        {0, {}, -1, {}},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        zelfake::setResult("ZelGetLogMode", LogMode{0, 0.1});
        // An empty list marks the case that must not fetch, so no write is armed for it.
        if (!c.fetched.empty()) zelfake::setWriteValues<double>("ZelGetTimeLog", 4, c.fetched);
        const kxArray *out = gate(1, {"gettime", 6.0, static_cast<double>(c.count), 2.0})[0];
        EXPECT_EQ(dimsOf(out), (std::pair<kxSize, kxSize>(c.count, 1)));
        EXPECT_EQ(valuesOf(out), c.times) << c.count;
        const std::vector<zelfake::Call> fetches = zelfake::callsTo("ZelGetTimeLog");
        ASSERT_EQ(fetches.size(), c.fetchedCount < 0 ? 0u : 1u) << c.count;
        if (c.fetchedCount >= 0) {
            EXPECT_EQ(fetches[0].arg<int>(1), 6);
            EXPECT_EQ(fetches[0].arg<int>(2), c.fetchedCount);
            // The decimation is passed to the target, so the two fetched times already lie one
            // decimated step apart.
            EXPECT_EQ(fetches[0].arg<int>(3), 2);
        }
        // The mode decides how many times to fetch, so it is queried first, even for a window of
        // no sample.
        EXPECT_EQ(entries().front(), "ZelGetLogMode");
    }
}

TEST_F(LogsTest, GettimeInOtherModesFetchesEveryTime) {
    // Any mode other than 0 among these takes the full fetch, a negative one included.
    for (int mode : {1, 2, -1}) {
        zelfake::reset();
        zelfake::setResult("ZelGetLogMode", LogMode{mode, 0.1});
        // Unevenly spaced on purpose: building from the first two times would give 0.6 as the
        // third value instead of 0.35.
        zelfake::setWriteValues<double>("ZelGetTimeLog", 4, {0.0, 0.3, 0.35, 1.0, 1.5});
        EXPECT_EQ(valuesOf(gate(1, {"gettime", 0.0, 5.0})[0]), (std::vector<double>{0.0, 0.3, 0.35, 1.0, 1.5}));
        EXPECT_EQ(zelfake::callsTo("ZelGetTimeLog")[0].arg<int>(2), 5);
    }
}

TEST_F(LogsTest, GettimeFailures) {
    // An error of the mode query is reported, not passed over; a single
    // sample is not fetched after it.
    const std::pair<double, std::size_t> counts[] = {{0.0, 0}, {1.0, 0}, {5.0, 1}};
    // Pairs of the sample count and the fetches expected after the failed mode query. With five
    // samples one fetch still runs and succeeds, and the mode query's error must be reported all
    // the same.
    for (const auto &[count, fetches] : counts) {
        zelfake::reset();
        zelfake::setError("ZelGetLogMode", 7, Times::once);
        EXPECT_EQ(gateError(1, {"gettime", 0.0, count}), "zelapi error 7") << count;
        EXPECT_EQ(zelfake::count("ZelGetTimeLog"), fetches) << count;
    }
    // Mode 0 fetches two of the four times and mode 1 fetches all four; a failed fetch has to be
    // reported on both paths.
    for (int mode : {0, 1}) {
        zelfake::reset();
        zelfake::setResult("ZelGetLogMode", LogMode{mode, 0.1});
        zelfake::setError("ZelGetTimeLog", 6, Times::once);
        EXPECT_EQ(gateError(1, {"gettime", 0.0, 4.0}), "zelapi error 6") << mode;
    }
}
