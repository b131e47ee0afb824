// The per-scope queries (types, run states and the ten properties) and the
// property setters, each family swept over all its members.
#include <string>
#include <vector>

#include "scope_target.h"

using zelfake::Filter;
using zelfake::Times;

using ScopePropertiesTest = ScopeTargetTest;

namespace {

// A table row pairs a command with the library entry it must call.
struct Query {
    const char *command;
    const char *entry;
};
// One loop applies the same rules to each row, so a query added here is tested for order,
// truncation, empty lists and failures without further code.
const Query kQueries[] = {
    {"getsctype", "ZelScGetType"},
    {"getscstate", "ZelScGetState"},
    {"getscstarttime", "ZelScGetStartTime"},
    {"getscnosamples", "ZelScGetNumSamples"},
    {"getscnoprepostsamples", "ZelScGetNumPrePostSamples"},
    {"getscinterleave", "ZelScGetDecimation"},
    {"getsctriggermode", "ZelScGetTriggerMode"},
    {"getsctriggersignal", "ZelScGetTriggerSignal"},
    {"getsctriggerscope", "ZelScGetTriggerScope"},
    {"getsctriggerscsample", "ZelScGetTriggerScopeSample"},
    {"getsctriggerslope", "ZelScGetTriggerSlope"},
    {"getsctriggerlevel", "ZelScGetTriggerLevel"},
    {"getscautorestart", "ZelScGetAutoRestart"},
};

// The entries that answer a double; the others answer an integer.
bool answersDouble(const std::string &entry) { return entry == "ZelScGetStartTime" || entry == "ZelScGetTriggerLevel"; }

// The third member is the message expected when several values are given without a list of scopes.
struct Setter {
    const char *command;
    const char *entry;
    const char *oneValue;
};
const Setter kSetters[] = {
    {"setscnosamples", "ZelScSetNumSamples", "NoSamples must be a scalar\n"},
    {"setscnoprepostsamples", "ZelScSetNumPrePostSamples", "PrePostSamples must be a scalar\n"},
    {"setscinterleave", "ZelScSetDecimation", "Interleave must be a scalar\n"},
    {"setsctriggermode", "ZelScSetTriggerMode", "Triggermode must be a scalar\n"},
    {"setsctriggersignal", "ZelScSetTriggerSignal", "Triggersignal must be a scalar\n"},
    {"setsctriggerscope", "ZelScSetTriggerScope", "Triggerscope must be a scalar\n"},
    {"setsctriggerscsample", "ZelScSetTriggerScopeSample", "Triggerscope must be a scalar\n"},
    {"setsctriggerslope", "ZelScSetTriggerSlope", "Triggerslope must be a scalar\n"},
    {"setsctriggerlevel", "ZelScSetTriggerLevel", "TriggerLevel must be a scalar\n"},
};

}  // namespace

TEST_F(ScopePropertiesTest, QueriesGiveOneValuePerScope) {
    for (const Query &q : kQueries) {
        // Entries that answer a double get 0.5 added to ten times the scope number, so scope 5
        // gives 50.5. A value passed through an integer on its way out would lose the half and
        // fail.
        const double fraction = answersDouble(q.entry) ? 0.5 : 0.0;
        zelfake::reset();
        scopesOnTarget({{1, kHost}, {2, kTarget}, {5, kFile}});
        answersTenTimesTheScope(q.entry);
        // This query has no form without a list; the refusal is checked once after the loop.
        const bool listRequired = std::string(q.command) == "getscautorestart";
        if (!listRequired) {
            EXPECT_EQ(elements(gate(1, {q.command})[0]), (std::vector<double>{10 + fraction, 20 + fraction, 50 + fraction}))
                << q.command;
        }
        // Values follow the order of the list, not of the library's scopes, and 2.9 asks about
        // scope 2.
        EXPECT_EQ(elements(gate(1, {q.command, row({5, 1, 2.9})})[0]),
                  (std::vector<double>{50 + fraction, 10 + fraction, 20 + fraction}))
            << q.command;
        // An empty list gives a 1 x 0 row; it does not mean all scopes.
        EXPECT_EQ(dims(gate(1, {q.command, empty()})[0]), (std::pair<std::size_t, std::size_t>{1, 0})) << q.command;

        // Asked and handed to the host even without an output.
        const kxArray *unasked = gate(0, {q.command, row({2})})[0];
        // A fatal check, since the next line reads from this array.
        ASSERT_NE(unasked, nullptr) << q.command;
        EXPECT_EQ(elements(unasked), std::vector<double>{20 + fraction}) << q.command;

        // The first failing scope stops the query.
        zelfake::reset();
        // Scope 1 answers, scope 2 fails with 45, and scope 3 is not asked. The call has no
        // output, so this also shows that failures are raised when no result is wanted.
        zelfake::setError(q.entry, 0, Times::once);
        zelfake::setError(q.entry, 45, Times::once);
        EXPECT_EQ(gateError(0, {q.command, row({1, 2, 3})}), "zelapi error 45") << q.command;
        EXPECT_EQ(intArgs(q.entry), (std::vector<int>{1, 2})) << q.command;
    }
    EXPECT_EQ(gateError(1, {"getscautorestart"}), "Incorrect number of arguments; 1 expected\n");
}

TEST_F(ScopePropertiesTest, SettersPairScopesAndValues) {
    struct Case {
        // The arguments after the command name: either the value alone, or the scopes followed by
        // the values.
        std::vector<Arg> args;
        std::vector<int> scopes;
        std::vector<double> values;
    };
    for (const Setter &s : kSetters) {
        // The trigger level is the one setter whose value reaches the library as a double; the
        // others send an int.
        const bool level = std::string(s.entry) == "ZelScSetTriggerLevel";
        // Built anew for each setter because the last two expectations depend on it: 2.75 and
        // -0.25 stay as they are for the level and become 2 and 0 elsewhere. One value is repeated
        // for each listed scope, and equal counts are paired by position, so a column {3, 1} and a
        // row {7, 8} send 7 to scope 3 and 8 to scope 1.
        const std::vector<Case> cases = {
            // Values alone: every scope of the connection, whatever its type.
            {{1000.0}, {1, 2, 5}, {1000, 1000, 1000}},
            {{row({1, 2, 3}), 500.0}, {1, 2, 3}, {500, 500, 500}},
            {{row({1, 2, 3}), row({100, 200, 300})}, {1, 2, 3}, {100, 200, 300}},
            {{matrix(2, 1, {3, 1}), matrix(1, 2, {7, 8})}, {3, 1}, {7, 8}},
            {{empty(), 4.0}, {}, {}},
            // Integers by the number rule, levels exactly as given.
            {{row({4}), 2.75}, {4}, {level ? 2.75 : 2}},
            {{row({4}), -0.25}, {4}, {level ? -0.25 : 0}},
        };
        for (const Case &c : cases) {
            zelfake::reset();
            // Three scopes of different types, so that a setter which skipped one type would show
            // up in the first case.
            scopesOnTarget({{1, kHost}, {2, kTarget}, {5, kFile}});
            std::vector<Arg> args{s.command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            gate(0, args);
            EXPECT_EQ(intArgs(s.entry), c.scopes) << s.command;
            std::vector<double> values;
            // The value has to be read back with the type the entry takes; both kinds are then
            // compared as doubles.
            for (const zelfake::Call &call : zelfake::callsTo(s.entry))
                values.push_back(level ? call.arg<double>(2) : call.arg<int>(2));
            EXPECT_EQ(values, c.values) << s.command;
        }
    }
}

TEST_F(ScopePropertiesTest, SetterRefusals) {
    // Used as scopes and as values, because the limit on the count applies to both lists.
    kxArray *thirtyOne = keep(kxCreateDoubleMatrix(1, 31, kxREAL));
    for (const Setter &s : kSetters) {
        struct Case {
            std::vector<Arg> args;
            const char *raised;
            // Tells where in the order a refusal falls. With a value alone the scopes are listed
            // first and the value is refused afterwards; with a given list the library is not
            // asked for scopes at all.
            bool scopesAsked;  // the list of all scopes comes before the values
        } cases[] = {
            {{row({100, 200})}, s.oneValue, true},
            {{row({1, 2, 3}), row({100, 200})}, "Both vectors must have the same length\n", false},
            {{empty()}, "No value given: give one value, or one value per scope\n", true},
            {{row({1, 2}), empty()}, "No value given: give one value, or one value per scope\n", false},
            {{thirtyOne}, "Too many values specified\n", true},
            {{row({1}), thirtyOne}, "Too many values specified\n", false},
            {{thirtyOne, 1.0}, "Too many values specified\n", false},
            {{"5"}, "Argument is not of type 'double'\n", true},
            {{row({1}), keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX))}, "Complex numbers not permitted as argument\n", false},
        };
        for (const Case &c : cases) {
            zelfake::reset();
            // Two scopes on purpose: the first case gives two values and no list, and is refused
            // although the counts would match. Pairing values with scopes needs an explicit list.
            scopesOnTarget({{1, kHost}, {2, kTarget}});
            std::vector<Arg> args{s.command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(gateError(0, args), c.raised) << s.command;
            // A refused call sets nothing, not even for the scopes that could have been paired.
            EXPECT_EQ(zelfake::count(s.entry), 0u) << s.command;
            EXPECT_EQ(zelfake::count("ZelGetScopes"), c.scopesAsked ? 1u : 0u) << s.command;
        }
        // The first failing scope stops; the scopes before it keep their value.
        zelfake::reset();
        // Scope 1 takes 100, scope 2 fails with 56, and scope 3 is never sent its 300.
        zelfake::setError(s.entry, 0, Times::once);
        zelfake::setError(s.entry, 56, Times::once);
        EXPECT_EQ(gateError(0, {s.command, row({1, 2, 3}), row({100, 200, 300})}), "zelapi error 56");
        EXPECT_EQ(intArgs(s.entry), (std::vector<int>{1, 2})) << s.command;
    }
}

TEST_F(ScopePropertiesTest, AutorestartTakesOneValueForTheListedScopes) {
    // The single value is cut from 1.9 to 1 and sent to both scopes. Unlike the setters in
    // kSetters, this command does not pair values with scopes.
    gate(0, {"setscautorestart", row({1, 3}), 1.9});
    EXPECT_EQ(intArgs("ZelScSetAutoRestart", 1), (std::vector<int>{1, 3}));
    EXPECT_EQ(intArgs("ZelScSetAutoRestart", 2), (std::vector<int>{1, 1}));

    // Two values and no value are both refused, but with different messages. A value without a
    // list is an argument count error here, where the other setters would apply it to all scopes.
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{row({1, 3}), row({1, 0})}, "Autorestart parameter should be a scalar.\n"},
        {{row({1, 3}), empty()}, "Array must be a scalar\n"},
        {{row({1, 3}), keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX))}, "Complex numbers not permitted as argument\n"},
        {{keep(kxCreateDoubleMatrix(1, 31, kxREAL)), 1.0}, "Too many values specified\n"},
        {{1.0}, "Incorrect number of arguments; 2 expected\n"},
    };
    for (const Case &c : cases) {
        // Clears the log for each case. The last case makes no setter call, so the failure check
        // after the loop also starts from an empty log.
        zelfake::reset();
        std::vector<Arg> args{"setscautorestart"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(gateError(0, args), c.raised);
        EXPECT_EQ(zelfake::count("ZelScSetAutoRestart"), 0u);
    }
    // The failure hits scope 1, so scope 3 is not tried and the log holds a single call.
    zelfake::setError("ZelScSetAutoRestart", 56, Times::once);
    EXPECT_EQ(gateError(0, {"setscautorestart", row({1, 3}), 0.0}), "zelapi error 56");
    EXPECT_EQ(intArgs("ZelScSetAutoRestart", 1), std::vector<int>{1});
}
