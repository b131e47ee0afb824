// Scope acquisition: starting, stopping and triggering scopes, asking whether
// they finished, and reading their data.
#include <string>
#include <vector>

#include "scope_target.h"

using zelfake::Filter;
using zelfake::Times;

using ScopeAcquisitionTest = ScopeTargetTest;

// With no list the three commands act on the scopes the library reports, in its order. A given
// list is used in its own order with fractions cut off, and an empty list means no scope at all.
TEST_F(ScopeAcquisitionTest, ActionsActOnEachListedScope) {
    for (const auto &[command, entry] : {std::pair{"scstart", "ZelScStart"}, std::pair{"scstop", "ZelScStop"},
                                         std::pair{"softtrig", "ZelScSoftwareTrigger"}}) {
        zelfake::reset();
        scopesOnTarget({{3, kHost}, {1, kTarget}, {2, kFile}});
        gate(0, {command});
        gate(0, {command, row({5, 1.5})});
        gate(0, {command, empty()});
        // The calls of all three gates add up here: 3, 1, 2 come from the library's list, then 5
        // and 1 from the row, where 1.5 becomes 1. The empty list adds nothing; were it read as
        // "all scopes", 3, 1, 2 would appear a second time.
        EXPECT_EQ(intArgs(entry), (std::vector<int>{3, 1, 2, 5, 1})) << command;
        // One query for three calls: the scopes are listed just for the call that names none.
        EXPECT_EQ(zelfake::count("ZelGetScopes"), 1u) << command;

        // The first failure stops; the scopes before it stay acted on.
        zelfake::reset();
        // One-time results are used up in the order they are set, and 0 stands for success. Scope
        // 1 therefore succeeds, scope 2 raises 19, and scope 3 must not show up among the calls.
        zelfake::setError(entry, 0, Times::once);
        zelfake::setError(entry, 19, Times::once);
        EXPECT_EQ(gateError(0, {command, row({1, 2, 3})}), "zelapi error 19");
        EXPECT_EQ(intArgs(entry), (std::vector<int>{1, 2})) << command;
    }
}

TEST_F(ScopeAcquisitionTest, IsscfinishedStopsAtTheFirstUnfinishedScope) {
    // Argument 1 is the scope number, so scope 2 is the unfinished one and the others answer
    // finished.
    zelfake::setHook("ZelIsScFinished", [](zelfake::Call &call) { call.result = call.arg<int>(1) == 2 ? 0 : 1; });
    // The whole list gives a single value. Scope 2 settles it as 0, so scope 3 is not asked and
    // the log checked next ends at 2.
    EXPECT_EQ(elements(gate(1, {"isscfinished", row({1, 2, 3})})[0]), std::vector<double>{0});
    EXPECT_EQ(intArgs("ZelIsScFinished"), (std::vector<int>{1, 2}));
    EXPECT_EQ(elements(gate(1, {"isscfinished", row({1, 3})})[0]), std::vector<double>{1});
    // With no scope in the list nothing is unfinished, hence 1.
    EXPECT_EQ(elements(gate(1, {"isscfinished", empty()})[0]), std::vector<double>{1});

    zelfake::reset();
    // Without an output the command makes no library call, even though a scope is named.
    gate(0, {"isscfinished", row({1})});
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});

    // A failing finished scope is reported at the end, after the others.
    zelfake::setResult("ZelIsScFinished", 1);
    // The failure is set for the first query, which still answers 1. Scope 1 thus counts as
    // finished, the walk goes on to scope 3, and 31 is raised only afterwards. This differs from
    // the action commands, which stop at the failing scope.
    zelfake::setError("ZelIsScFinished", 31, Times::once);
    EXPECT_EQ(gateError(1, {"isscfinished", row({1, 3})}), "zelapi error 31");
    EXPECT_EQ(intArgs("ZelIsScFinished"), (std::vector<int>{1, 3}));
}

class ScopeDataTest : public ScopeTargetTest {
protected:
    // A test that calls zelfake::reset() later has to call scriptScope() again, as the tests below
    // do, or the scope has no scripted signals, samples or data.
    void SetUp() override {
        ScopeTargetTest::SetUp();
        scriptScope();
    }
    // Scope 4 with signals 2 and 5 and 3 samples.
    static void scriptScope() {
        signalsOnTarget({{4, {2, 5}}});
        zelfake::setResult("ZelScGetNumSamples", 3);
        // Sample k of signal s starting at `first` with `step`: s * 1000 + first + k * step.
        zelfake::setHook("ZelScGetData", [](zelfake::Call &call) {
            // The arguments used are 2 signal, 3 first sample, 4 count, 5 step and 6 the buffer,
            // which needs room for count doubles. Signal 5 from 10 with step 3 and count 2 gives
            // 5010 and 5013, so each value shows which request produced it.
            double *out = call.pointer<double>(6);
            for (int k = 0; k < call.arg<int>(4); ++k)
                out[k] = call.arg<int>(2) * 1000 + call.arg<int>(3) + k * call.arg<int>(5);
        });
    }
};

TEST_F(ScopeDataTest, ArgumentsReplaceTheDefaults) {
    struct Case {
        std::vector<Arg> args;
        // Kept apart from the data because an output without columns still has rows: an empty
        // signal list with count 2 gives 2 rows and no values.
        std::size_t rows;
        std::vector<double> data;  // column by column
        // False where no count needs the scope's size: a start given without a count reads one
        // sample, and a count of 0 reads none. Otherwise the size serves as the default or as the
        // limit.
        bool countAsked;
    } cases[] = {
        {{4.0}, 3, {2000, 2001, 2002, 5000, 5001, 5002}, true},
        {{4.9, row({7})}, 3, {7000, 7001, 7002}, true},
        {{4.0, row({5, 2}), 10.0}, 1, {5010, 2010}, false},
        // A count given is checked against what the scope holds.
        {{4.0, row({5}), 10.0, 3.0}, 3, {5010, 5011, 5012}, true},
        {{4.0, row({5}), 10.0, 2.0, 3.9}, 2, {5010, 5013}, true},
        {{4.0, empty(), 10.0, 2.0}, 2, {}, true},
        {{4.0, row({5}), 0.0, 0.0}, 0, {}, false},
    };
    for (const Case &c : cases) {
        // The reset clears the call log, so the counts below belong to one case; it also drops the
        // script, which is why scriptScope() follows.
        zelfake::reset();
        scriptScope();
        std::vector<Arg> args{"getscdata"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const kxArray *out = gate(1, args)[0];
        EXPECT_EQ(kxGetM(out), c.rows);
        EXPECT_EQ(elements(out), c.data);
        EXPECT_EQ(intArgs("ZelScGetSignals"), std::vector<int>{4});  // asked even when signals are given
        EXPECT_EQ(zelfake::count("ZelScGetNumSamples"), c.countAsked ? 1u : 0u);
        // Holds for the case with 4.9 too, which must reach the library as scope 4.
        for (const zelfake::Call &call : zelfake::callsTo("ZelScGetData")) EXPECT_EQ(call.arg<int>(1), 4);
    }
}

TEST_F(ScopeDataTest, Refusals) {
    kxArray *eleven = matrix(1, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{"getscdata", row({1, 2})}, "Array must be a scalar\n"},
        {{"getscdata", 4.0, eleven}, "Too many signals specified\n"},
        {{"getscdata", 4.0, "2"}, "Argument is not of type 'double'\n"},
        {{"getscdata", 4.0, row({2}), 0.0, -1.0}, "Number of samples must not be negative\n"},
        {{"getscdata", 4.0, row({2}), 0.0, row({1, 2})}, "Array must be a scalar\n"},
        // The last argument is read first.
        {{"getscdata", 4.0, eleven, 0.0, 1.0, row({})}, "Array must be a scalar\n"},
    };
    // In the last case both the signal list and the empty step are bad. The step's message wins,
    // which fixes the reading order from the last argument to the first.
    for (const Case &c : cases) EXPECT_EQ(gateError(1, c.args), c.raised);
    EXPECT_EQ(zelfake::count("ZelScGetData"), 0u);

    // More samples than the scope holds: refused before the area is made.
    EXPECT_EQ(gateError(1, {"getscdata", 4.0, row({2}), 0.0, 2147483647.0}),
              "getscdata: 2147483647 samples asked, but scope 4 holds 3\n");
    // The boundary: 3 samples are accepted in ArgumentsReplaceTheDefaults, and one more is
    // refused.
    EXPECT_EQ(gateError(1, {"getscdata", 4.0, row({2}), 0.0, 4.0}), "getscdata: 4 samples asked, but scope 4 holds 3\n");
    EXPECT_EQ(zelfake::count("ZelScGetData"), 0u);

    // A negative count of the scope's own.
    zelfake::setResult("ZelScGetNumSamples", -5);
    // The default count passes through the same check as a count from the caller, so -5 never
    // becomes a size.
    EXPECT_EQ(gateError(1, {"getscdata", 4.0}), "Number of samples must not be negative\n");
    EXPECT_EQ(zelfake::count("ZelScGetData"), 0u);
}

TEST_F(ScopeDataTest, LibraryFailuresAndNoOutput) {
    // The signal list is queried although signal 1 is given, so its failure is raised even here.
    zelfake::setError("ZelScGetSignals", 56, Times::once);
    EXPECT_EQ(gateError(1, {"getscdata", 4.0, row({1})}), "zelapi error 56");
    zelfake::setError("ZelScGetNumSamples", 23, Times::once);
    EXPECT_EQ(gateError(1, {"getscdata", 4.0}), "zelapi error 23");
    // Here the sample count is read to check the given 2, not to supply a default; the failure is
    // raised in both roles.
    zelfake::setError("ZelScGetNumSamples", 23, Times::once);
    EXPECT_EQ(gateError(1, {"getscdata", 4.0, row({1}), 0.0, 2.0}), "zelapi error 23");
    EXPECT_EQ(zelfake::count("ZelScGetData"), 0u);
    // Signal 1 is read, signal 2 fails, and signal 3 is not asked for: two data calls in all.
    zelfake::setError("ZelScGetData", 0, Times::once);
    zelfake::setError("ZelScGetData", 24, Times::once);
    EXPECT_EQ(gateError(1, {"getscdata", 4.0, row({1, 2, 3})}), "zelapi error 24");
    EXPECT_EQ(zelfake::count("ZelScGetData"), 2u);

    zelfake::reset();
    EXPECT_EQ(gate(0, {"getscdata", 4.0})[0], nullptr);
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});
}

// A target whose scopes changed since the library read the scope's shape
// refuses the window (18): the command asks everything again, once.
TEST_F(ScopeDataTest, AWindowOfAChangedScopeIsAskedOnceAgain) {
    // Only the first window is refused. The counts of 2 below show that the signals and the sample
    // count are both read again, not just the data.
    zelfake::setError("ZelScGetData", 18, Times::once);
    const kxArray *out = gate(1, {"getscdata", 4.0})[0];
    EXPECT_EQ(elements(out), (std::vector<double>{2000, 2001, 2002, 5000, 5001, 5002}));
    EXPECT_EQ(zelfake::count("ZelScGetSignals"), 2u);
    EXPECT_EQ(zelfake::count("ZelScGetNumSamples"), 2u);

    zelfake::reset();
    scriptScope();
    // With both attempts refused the error reaches the caller after two data calls, so a scope
    // that keeps changing cannot hold the command in a loop.
    zelfake::setError("ZelScGetData", 18, Times::once);
    zelfake::setError("ZelScGetData", 18, Times::once);
    EXPECT_EQ(gateError(1, {"getscdata", 4.0}), "zelapi error 18");
    EXPECT_EQ(zelfake::count("ZelScGetData"), 2u);
}

TEST_F(ScopeDataTest, TwentySignalsWithoutATerminator) {
    std::vector<int> twenty;
    for (int signal = 1; signal <= 20; ++signal) twenty.push_back(signal);
    // Clears the hook on this entry, so that the list written next is the one the command reads.
    zelfake::setHook("ZelScGetSignals", {});
    // No -1 ends this list, so reading has to stop at the twentieth slot. Each signal then becomes
    // one column of 3 samples.
    writesList("ZelScGetSignals", 2, twenty);
    const kxArray *out = gate(1, {"getscdata", 4.0})[0];
    EXPECT_EQ(dims(out), (std::pair<std::size_t, std::size_t>{3, 20}));
    EXPECT_EQ(intArgs("ZelScGetData", 2), twenty);
}
