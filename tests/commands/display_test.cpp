// Target scope display: per-scope grid, mode and y-limits, all target scopes
// learnt through the module's own getscopes, the view mode, the update
// message and the display query.
#include <string>
#include <vector>

#include "scope_target.h"

using zelfake::Filter;
using zelfake::Times;

// Runs the display commands through gate, which takes the number of wanted outputs and the
// arguments, and compares the results and the recorded library calls with what is expected.
// Refused calls go through gateError, which yields the raised message. The fake library keeps its
// call log, hooks, results and scopes between calls, so a case that counts calls starts with
// zelfake::reset and then sets up again what it needs. With scopes 1 to 4 in place, a command
// without a scope list should act on 3 and 4.
class DisplayTest : public ScopeTargetTest {
protected:
    // The base set-up has to run first, since the scopes are laid over the state it leaves.
    void SetUp() override {
        ScopeTargetTest::SetUp();
        hostScopesAndTargetScopes();
    }
    // Host scopes 1 and 2, target scopes 3 and 4.
    static void hostScopesAndTargetScopes() { scopesOnTarget({{1, kHost}, {3, kTarget}, {2, kHost}, {4, kTarget}}); }

    // The y-limits pairs the library was given, one per call.
    std::vector<std::vector<double>> pairsSet;
    // Hooks do not survive zelfake::reset, so this has to be called again after each one. The hook
    // also holds this, because it appends to the fixture's own vector.
    void recordPairs() {
        zelfake::setHook("ZelTgScSetYLimits", [this](zelfake::Call &call) {
            // Argument 2 points at two doubles, lower then upper limit. The values are copied
            // during the call, because intArgs could not show them afterwards and the pointer need
            // not stay valid.
            const double *pair = call.pointer<const double>(2);
            pairsSet.push_back({pair[0], pair[1]});
        });
    }
};

TEST_F(DisplayTest, GettersListEveryTargetScopeWithoutAList) {
    for (const auto &[command, entry] : {std::pair{"gettgscgrid", "ZelTgScGetGrid"}, std::pair{"gettgscmode", "ZelTgScGetMode"}}) {
        zelfake::reset();
        hostScopesAndTargetScopes();
        answersTenTimesTheScope(entry);
        EXPECT_EQ(elements(gate(1, {command})[0]), (std::vector<double>{30, 40})) << command;
        EXPECT_EQ(intArgs(entry), (std::vector<int>{3, 4})) << command;

        // A given list: no nested listing.
        zelfake::reset();
        // The scopes are deliberately not set up again after the reset: a given list must work
        // without them. The order of the list is kept, so {2, 1} gives {20, 10}.
        answersTenTimesTheScope(entry);
        EXPECT_EQ(elements(gate(1, {command, row({2, 1})})[0]), (std::vector<double>{20, 10})) << command;
        EXPECT_EQ(zelfake::count("ZelGetScopes"), 0u);

        zelfake::reset();
        // With just a host scope there is nothing to report, and the result is an empty 1x0 row
        // instead of an error.
        scopesOnTarget({{1, kHost}});
        EXPECT_EQ(dims(gate(1, {command})[0]), (std::pair<std::size_t, std::size_t>{1, 0})) << command;

        zelfake::reset();
        // The two one-shot errors are used up in order: scope 1 succeeds, scope 2 fails with 61,
        // and scope 3 must not be asked.
        zelfake::setError(entry, 0, Times::once);
        zelfake::setError(entry, 61, Times::once);
        EXPECT_EQ(gateError(1, {command, row({1, 2, 3})}), "zelapi error 61");
        EXPECT_EQ(intArgs(entry), (std::vector<int>{1, 2}));
    }
}

TEST_F(DisplayTest, GettgscylimitsGivesOneRowPerScope) {
    // The limits depend on the scope and differ in sign and fraction, so a swapped row or column
    // shows up: scope 3 gives -3 and 3.5.
    zelfake::setHook("ZelTgScGetYLimits", [](zelfake::Call &call) {
        double *pair = call.pointer<double>(2);
        pair[0] = -call.arg<int>(1);
        pair[1] = call.arg<int>(1) + 0.5;
    });
    const kxArray *limits = gate(1, {"gettgscylimits"})[0];
    EXPECT_EQ(dims(limits), (std::pair<std::size_t, std::size_t>{2, 2}));
    // Elements are stored column by column: both lower limits come first, then both upper ones.
    // Row 0 is therefore (-3, 3.5) and row 1 is (-4, 4.5).
    EXPECT_EQ(elements(limits), (std::vector<double>{-3, -4, 3.5, 4.5}));
    EXPECT_EQ(elements(gate(1, {"gettgscylimits", row({4, 1, 2})})[0]), (std::vector<double>{-4, -1, -2, 4.5, 1.5, 2.5}));

    // The reset also removes the scopes, so no target scope is found. The empty result still has
    // its two columns.
    zelfake::reset();
    EXPECT_EQ(dims(gate(1, {"gettgscylimits"})[0]), (std::pair<std::size_t, std::size_t>{0, 2}));

    zelfake::setError("ZelTgScGetYLimits", 61);
    EXPECT_EQ(gateError(1, {"gettgscylimits", row({3, 4})}), "zelapi error 61");
    EXPECT_EQ(zelfake::count("ZelTgScGetYLimits"), 1u);
}

// When no output is wanted, the getters return before reading their arguments: the string given as
// a scope list would otherwise be refused as a wrong type.
TEST_F(DisplayTest, GettersWithoutAnOutputContactNothing) {
    zelfake::reset();
    for (const char *command : {"gettgscgrid", "gettgscmode", "gettgscylimits"}) {
        EXPECT_EQ(gate(0, {command})[0], nullptr);
        EXPECT_EQ(gate(0, {command, "not even read"})[0], nullptr);
    }
    for (const char *command : {"gettgscviewmode", "istgscope"}) EXPECT_EQ(gate(0, {command})[0], nullptr);
    // Calls that fetch the last error are filtered out of the log; no other library call may
    // remain, the nested scope listing included.
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});
}

// One value is repeated for each scope, while several values are paired with the scopes by
// position. Fractions are cut towards zero, so 2.9 becomes 2 and -8.5 becomes -8. A given list is
// not filtered by type: host scope 1 is passed on as well.
TEST_F(DisplayTest, GridAndModeSettersPairScopesAndValues) {
    struct Case {
        std::vector<Arg> args;
        std::vector<int> scopes;
        std::vector<int> values;
    } cases[] = {
        {{1.0}, {3, 4}, {1, 1}},  // no host scope
        {{row({1, 4}), 2.9}, {1, 4}, {2, 2}},
        {{row({3, 4}), row({7, -8.5})}, {3, 4}, {7, -8}},
    };
    for (const auto &[command, entry] : {std::pair{"settgscgrid", "ZelTgScSetGrid"}, std::pair{"settgscmode", "ZelTgScSetMode"}}) {
        for (const Case &c : cases) {
            zelfake::reset();
            hostScopesAndTargetScopes();
            std::vector<Arg> args{command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            gate(0, args);
            EXPECT_EQ(intArgs(entry, 1), c.scopes) << command;
            EXPECT_EQ(intArgs(entry, 2), c.values) << command;
        }
    }
}

// Values without a scope list must be a single number, so two values are refused even though there
// are exactly two target scopes. The 31 values raise the size message and not the scalar one,
// which fixes the order of those two checks.
TEST_F(DisplayTest, GridAndModeSetterRefusals) {
    struct Case {
        const char *command;
        std::vector<Arg> args;
        const char *raised;
        bool scopesListed;  // values alone: the target scopes are listed before the values are read
    } cases[] = {
        {"settgscgrid", {row({1, 2})}, "Grid must be a scalar\n", true},
        {"settgscmode", {row({1, 2})}, "Target Scope Mode must be a scalar\n", true},
        {"settgscmode", {row({3, 4, 5}), row({1, 2})}, "Both vectors must have the same length\n", false},
        {"settgscgrid", {empty()}, "No value given: give one value, or one value per scope\n", true},
        {"settgscmode", {row({3}), empty()}, "No value given: give one value, or one value per scope\n", false},
        {"settgscgrid", {keep(kxCreateDoubleMatrix(1, 31, kxREAL))}, "Too many values specified\n", true},
        {"settgscmode", {"1"}, "Argument is not of type 'double'\n", true},
        {"settgscgrid", {row({3}), "1"}, "Argument is not of type 'double'\n", false},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        hostScopesAndTargetScopes();
        std::vector<Arg> args{c.command};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(gateError(0, args), c.raised) << c.command;
        EXPECT_EQ(zelfake::count("ZelGetScopes"), c.scopesListed ? 1u : 0u) << c.command;
        // Both setters are counted together, so a refusal must leave no scope changed, whichever
        // command raised it.
        EXPECT_EQ(zelfake::count("ZelTgScSetGrid") + zelfake::count("ZelTgScSetMode"), 0u) << c.command;
    }
}

// A 1x2 pair is repeated for each scope, and an n x 2 matrix gives row i to scope i. As the matrix
// is filled by columns, {-1, -2, 1, 2} means (-1, 1) for scope 3 and (-2, 2) for scope 4. An empty
// scope list with a 0x2 matrix is accepted and sets nothing.
TEST_F(DisplayTest, SettgscylimitsSetsOnePairOrOnePairPerScope) {
    struct Case {
        std::vector<Arg> args;
        std::vector<int> scopes;
        std::vector<std::vector<double>> pairs;
    } cases[] = {
        {{row({-1, 1})}, {3, 4}, {{-1, 1}, {-1, 1}}},
        {{row({1, 3}), row({-1, 1})}, {1, 3}, {{-1, 1}, {-1, 1}}},
        {{row({3, 4}), matrix(2, 2, {-1, -2, 1, 2})}, {3, 4}, {{-1, 1}, {-2, 2}}},
        {{row({3}), matrix(1, 2, {0.25, 0.75})}, {3}, {{0.25, 0.75}}},
        {{empty(), matrix(0, 2, {})}, {}, {}},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        hostScopesAndTargetScopes();
        // The recorded pairs belong to the fixture, not to the fake library, so the reset does not
        // clear them.
        pairsSet.clear();
        recordPairs();
        std::vector<Arg> args{"settgscylimits"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        gate(0, args);
        EXPECT_EQ(intArgs("ZelTgScSetYLimits"), c.scopes);
        EXPECT_EQ(pairsSet, c.pairs);
    }
}

// The column count is checked before the row count: a 2x3 matrix given alone raises the [n x 2]
// message, not the [1x2] one. A 2x2 matrix alone is refused although two target scopes exist,
// because rows are matched to scopes only when the scopes are named.
TEST_F(DisplayTest, SettgscylimitsRefusals) {
    struct Case {
        std::vector<Arg> args;
        const char *raised;
        bool scopesListed;  // limits alone: the target scopes are listed before the limits are read
    } cases[] = {
        {{matrix(2, 2, {-1, -2, 1, 2})}, "Ylimits must be [1x2]\n", true},
        {{row({3, 4}), matrix(3, 2, {1, 2, 3, 4, 5, 6})}, "Dims of ylimits and scopes do not match\n", false},
        {{row({3, 4}), matrix(0, 2, {})}, "Dims of ylimits and scopes do not match\n", false},
        {{matrix(0, 2, {})}, "Dims of ylimits and scopes do not match\n", true},
        {{matrix(2, 3, {1, 2, 3, 4, 5, 6})}, "YLimits must be [n x 2] or [1 x 2]\n", true},
        {{row({3}), row({1, 2, 3})}, "YLimits must be [n x 2] or [1 x 2]\n", false},
        {{row({3}), empty()}, "YLimits must be [n x 2] or [1 x 2]\n", false},
        {{row({3}), "ab"}, "Argument is not of type 'double'\n", false},
        {{"ab"}, "Argument is not of type 'double'\n", true},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        hostScopesAndTargetScopes();
        std::vector<Arg> args{"settgscylimits"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(gateError(0, args), c.raised);
        EXPECT_EQ(zelfake::count("ZelGetScopes"), c.scopesListed ? 1u : 0u) << c.raised;
        EXPECT_EQ(zelfake::count("ZelTgScSetYLimits"), 0u);
    }

    // The scopes of the last loop round are still in place. Scope 3 is set, scope 4 fails with 62,
    // and no further call follows, so the limits already set on scope 3 are not put back.
    zelfake::setError("ZelTgScSetYLimits", 0, Times::once);
    zelfake::setError("ZelTgScSetYLimits", 62, Times::once);
    EXPECT_EQ(gateError(0, {"settgscylimits", row({-1, 1})}), "zelapi error 62");
    EXPECT_EQ(intArgs("ZelTgScSetYLimits"), (std::vector<int>{3, 4}));
}

// The mode is cut towards zero like the other numbers, -2.7 giving -2. A complex argument is
// refused even when it is 1x1.
TEST_F(DisplayTest, ViewMode) {
    zelfake::setResult("ZelTgScGetViewMode", 3);
    EXPECT_EQ(elements(gate(1, {"gettgscviewmode"})[0]), std::vector<double>{3});
    gate(0, {"settgscviewmode", -2.7});
    EXPECT_EQ(intArgs("ZelTgScSetViewMode", 1), std::vector<int>{-2});
    EXPECT_EQ(gateError(0, {"settgscviewmode", row({1, 2})}), "Array must be a scalar\n");
    EXPECT_EQ(gateError(0, {"settgscviewmode", keep(kxCreateDoubleMatrix(1, 1, kxCOMPLEX))}),
              "Complex numbers not permitted as argument\n");
    zelfake::setError("ZelTgScSetViewMode", 63, Times::once);
    EXPECT_EQ(gateError(0, {"settgscviewmode", 1.0}), "zelapi error 63");
}

TEST_F(DisplayTest, SettgscopeupdateSendsTheUpdateMessage) {
    // The longest reply that fits after the message.
    zelfake::setWriteText("ZelSendMessage", 2, std::string(55, 'r'));
    gate(0, {"settgscopeupdate", 3.7});
    gate(0, {"settgscopeupdate", -2147483648.0});
    // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1. The value before it,
    // -2147483648, is the lowest 32-bit integer and has to pass unchanged.
    gate(0, {"settgscopeupdate", 4294967297.0});  // the number rule wraps
    std::vector<std::string> sent;
    for (const zelfake::Call &call : zelfake::callsTo("ZelSendMessage")) sent.push_back(*call.arg<zelfake::Text>(1));
    EXPECT_EQ(sent, (std::vector<std::string>{"1040,3;", "1040,-2147483648;", "1040,1;"}));
    EXPECT_EQ(gateError(0, {"settgscopeupdate", row({})}), "Array must be a scalar\n");
    zelfake::setError("ZelSendMessage", 64, Times::once);
    EXPECT_EQ(gateError(0, {"settgscopeupdate", 1.0}), "zelapi error 64");
}

// Only the leading number of the reply counts: blanks before it are skipped, text after it is
// ignored, and a reply such as "x1" that does not start with a number gives 0 without an error.
TEST_F(DisplayTest, IstgscopeReadsTheReplyAsANumber) {
    for (const auto &[reply, number] : {std::pair{"12abc", 12.0}, std::pair{"  -3", -3.0}, std::pair{"x1", 0.0},
                                        std::pair{"", 0.0}}) {
        zelfake::setWriteText("ZelSendMessage", 2, reply, Times::once);
        EXPECT_EQ(elements(gate(1, {"istgscope"})[0]), std::vector<double>{number}) << reply;
    }
    for (const zelfake::Call &call : zelfake::callsTo("ZelSendMessage")) EXPECT_EQ(call.arg<zelfake::Text>(1), "1030;");
    zelfake::setError("ZelSendMessage", 64, Times::once);
    EXPECT_EQ(gateError(1, {"istgscope"}), "zelapi error 64");
}

TEST_F(DisplayTest, AllTargetScopesComeFromTheDefaultConnection) {
    // The next connection gets port 7, which tells it apart from the default connection's port 1
    // in the checks below.
    zelfake::setResult("ZelRegisterTarget", 7, Times::once);
    const double other = tcpTarget("10.0.0.9");
    zelfake::reset();
    hostScopesAndTargetScopes();
    gate(0, {other, "settgscgrid", 5.0});
    // The list is the default connection's (port 1), the grid goes to the
    // connection of the call (port 7).
    EXPECT_EQ(intArgs("ZelGetScopes", 0), std::vector<int>{1});
    EXPECT_EQ(intArgs("ZelTgScSetGrid", 0), (std::vector<int>{7, 7}));

    // A nested listing that fails ends the command.
    gate(0, {"closeallconn"});
    const double alone = tcpTarget("10.0.0.9");
    // Without a default port value no default connection can be opened, so the nested listing
    // fails although the connection named in the call is open. The getter and the setter both pass
    // that error on before they touch a scope.
    defaultPortValue = nullptr;
    zelfake::reset();
    EXPECT_EQ(gateError(0, {alone, "settgscgrid", 5.0}), "no default target\n");
    EXPECT_EQ(gateError(1, {alone, "gettgscylimits"}), "no default target\n");
    EXPECT_EQ(zelfake::count("ZelTgScSetGrid") + zelfake::count("ZelTgScGetYLimits"), 0u);
}
