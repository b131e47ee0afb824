// Scope definition: defining, deleting and listing scopes, their types, and
// the signals of a scope.
#include <string>
#include <vector>

#include "scope_target.h"

using zelfake::Filter;
using zelfake::Times;

using ScopeDefinitionTest = ScopeTargetTest;

// With 1, 2 and 4 taken the gap at 3 is used; with only 2 taken the answer is 1; with 1 and 2
// taken it is 3, the number after the last.
TEST_F(ScopeDefinitionTest, DefscopeTakesTheSmallestFreeNumber) {
    struct Case {
        std::vector<std::pair<int, int>> defined;
        // Empty when the command is called without a type, in which case a host scope is defined.
        std::vector<Arg> typeArg;
        int type;
        int number;
    } cases[] = {
        {{{1, kHost}, {2, kHost}, {4, kTarget}}, {}, kHost, 3},
        {{}, {}, kHost, 1},
        {{{2, kHost}}, {"target"}, kTarget, 1},
        {{{1, kHost}, {2, kHost}}, {"file"}, kFile, 3},
        {{{1, kHost}}, {"host"}, kHost, 2},
    };
    for (const Case &c : cases) {
        // Each case needs an empty call log, since exactly one definition is expected from it.
        zelfake::reset();
        scopesOnTarget(c.defined);
        std::vector<Arg> args{"defscope"};
        args.insert(args.end(), c.typeArg.begin(), c.typeArg.end());
        const std::vector<kxArray *> out = gate(1, args);
        ASSERT_EQ(zelfake::count("ZelAddScope"), 1u);
        EXPECT_EQ(intArgs("ZelAddScope", 1), std::vector<int>{c.type});
        EXPECT_EQ(intArgs("ZelAddScope", 2), std::vector<int>{c.number});
        // The output is the number just chosen, so a caller can go on to use the new scope.
        EXPECT_EQ(elements(out[0]), std::vector<double>{double(c.number)});
    }
    // Without an output the scope is defined all the same.
    zelfake::reset();
    // The reset left no scopes scripted, so the smallest free number is 1.
    EXPECT_EQ(gate(0, {"defscope"})[0], nullptr);
    EXPECT_EQ(intArgs("ZelAddScope", 2), std::vector<int>{1});
}

TEST_F(ScopeDefinitionTest, DefscopeWithGivenNumbers) {
    // The numbers are cut to integers for the library only: scope 3 is defined, while the output
    // still says 3.7 and keeps the 2 x 1 shape.
    const std::vector<kxArray *> out = gate(1, {"defscope", "target", matrix(2, 1, {3.7, 5})});
    EXPECT_EQ(intArgs("ZelAddScope", 2), (std::vector<int>{3, 5}));
    EXPECT_EQ(intArgs("ZelAddScope", 1), (std::vector<int>{kTarget, kTarget}));
    EXPECT_EQ(dims(out[0]), (std::pair<std::size_t, std::size_t>{2, 1}));  // the argument as given
    EXPECT_EQ(elements(out[0]), (std::vector<double>{3.7, 5}));
    // Given numbers are passed on without listing the existing scopes, so the command itself does
    // not look for a number already in use.
    EXPECT_EQ(zelfake::count("ZelGetScopes"), 0u);

    zelfake::reset();
    EXPECT_EQ(gate(0, {"defscope", "host", row({7})})[0], nullptr);
    EXPECT_EQ(intArgs("ZelAddScope", 2), std::vector<int>{7});

    zelfake::reset();
    // An empty list defines nothing and does not fall back to choosing a free number.
    EXPECT_EQ(kxGetNumberOfElements(gate(1, {"defscope", "host", empty()})[0]), 0u);
    EXPECT_EQ(zelfake::count("ZelAddScope"), 0u);

    // The first failure stops the definitions; the scopes before it stay.
    zelfake::reset();
    // Scope 1 is defined, scope 2 fails with 40, and scope 3 is not attempted. There is no
    // rollback: no removal of scope 1 is expected.
    zelfake::setError("ZelAddScope", 0, Times::once);
    zelfake::setError("ZelAddScope", 40, Times::once);
    EXPECT_EQ(gateError(1, {"defscope", "host", row({1, 2, 3})}), "zelapi error 40");
    EXPECT_EQ(intArgs("ZelAddScope", 2), (std::vector<int>{1, 2}));
}

// Case and length both count, and the two commands accept different words: "all" is a filter for
// getscopes but no type for defscope, while "file" is a type for defscope but no filter for
// getscopes.
TEST_F(ScopeDefinitionTest, TypeTextsAreMatchedExactly) {
    struct Case {
        const char *command;
        Arg type;
        const char *raised;
    } cases[] = {
        {"defscope", "Target", "Scope Type must be 'host', 'target' or 'file'\n"},
        {"defscope", "all", "Scope Type must be 'host', 'target' or 'file'\n"},
        {"defscope", "", "Scope Type must be 'host', 'target' or 'file'\n"},
        {"defscope", 2.0, "Argument is not of type 'char'\n"},
        {"getscopes", "file", "Scope type must be 'host' or 'target'\n"},
        {"getscopes", "HOST", "Scope type must be 'host' or 'target'\n"},
        {"getscopes", "hosts", "Scope type must be 'host' or 'target'\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(gateError(1, {c.command, c.type}), c.raised) << c.command;
    // The text is checked before the library is called, so a refused type leaves the target as it
    // was.
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});
}

TEST_F(ScopeDefinitionTest, GetscopesFiltersByType) {
    scopesOnTarget({{4, kTarget}, {1, kHost}, {3, kFile}, {2, kTarget}});
    struct Case {
        std::vector<Arg> filter;
        std::vector<double> scopes;
        // Four scopes asked in two passes, one to count the matches and one to fill the row, make
        // 8. Without a filter, or with "all", no type is needed.
        std::size_t typeQueries;
    } cases[] = {
        {{}, {4, 1, 3, 2}, 0},
        {{"all"}, {4, 1, 3, 2}, 0},
        {{"host"}, {1}, 8},  // every type is asked twice
        {{"target"}, {4, 2}, 8},
    };
    for (const Case &c : cases) {
        zelfake::reset();
        scopesOnTarget({{4, kTarget}, {1, kHost}, {3, kFile}, {2, kTarget}});
        std::vector<Arg> args{"getscopes"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const std::vector<kxArray *> out = gate(1, args);
        // Checked separately because the values alone do not show whether the output is a row.
        EXPECT_EQ(dims(out[0]).first, 1u);
        EXPECT_EQ(elements(out[0]), c.scopes);
        EXPECT_EQ(zelfake::count("ZelScGetType"), c.typeQueries);
    }
    zelfake::reset();
    scopesOnTarget({{1, kHost}});
    // No match gives a 1 x 0 row rather than an error.
    EXPECT_EQ(dims(gate(1, {"getscopes", "target"})[0]), (std::pair<std::size_t, std::size_t>{1, 0}));

    // No output asked for: nothing is asked of the library.
    zelfake::reset();
    gate(0, {"getscopes", "host"});
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});
}

TEST_F(ScopeDefinitionTest, GetscopesStaysWithinItsRowAndTheLibrarysList) {
    // Types that change between the counting and the filling pass: the row
    // keeps the size the first pass counted.
    std::vector<int> thirty;
    for (int scope = 1; scope <= 30; ++scope) thirty.push_back(scope);
    // The -1 ends the library's list, so exactly thirty scopes are read here.
    thirty.push_back(-1);
    writesList("ZelGetScopes", 1, thirty);
    int asked = 0;
    // Queries 1 to 30 are the counting pass, and the first five answer target, so the row gets
    // five places. Queries 31 to 60 are the filling pass, and all of them answer target. Without a
    // bound on the filling, thirty numbers would be written into five places.
    zelfake::setHook("ZelScGetType", [&asked](zelfake::Call &call) { call.result = ++asked <= 5 || asked > 30 ? kTarget : kHost; });
    EXPECT_EQ(elements(gate(1, {"getscopes", "target"})[0]), (std::vector<double>{1, 2, 3, 4, 5}));
    // Thirty queries per pass: the second pass asks about each scope even after the row is full.
    EXPECT_EQ(zelfake::count("ZelScGetType"), 60u);

    // A list of 31 numbers without a terminator: the list's 30 are read.
    zelfake::reset();
    std::vector<int> full;
    // The number 31 stands in the slot after the last one that may be read; it would become the
    // last element if reading relied on the -1 alone.
    for (int scope = 1; scope <= 31; ++scope) full.push_back(scope);
    writesList("ZelGetScopes", 1, full);
    const std::vector<double> scopes = elements(gate(1, {"getscopes"})[0]);
    EXPECT_EQ(scopes.size(), 30u);
    EXPECT_EQ(scopes.back(), 30.0);
}

TEST_F(ScopeDefinitionTest, GetscopesRaisesAFailedTypeQuery) {
    scopesOnTarget({{1, kHost}, {2, kHost}});
    // The first query succeeds and the second fails, so the error comes up while still counting
    // and the filling pass does not start.
    zelfake::setError("ZelScGetType", 0, Times::once);
    zelfake::setError("ZelScGetType", 31, Times::once);
    EXPECT_EQ(gateError(1, {"getscopes", "host"}), "zelapi error 31");
    EXPECT_EQ(zelfake::count("ZelScGetType"), 2u);
}

TEST_F(ScopeDefinitionTest, DelscopeDeletesEachListedScope) {
    scopesOnTarget({{2, kHost}, {7, kTarget}});
    gate(0, {"delscope"});
    // Without a list the scopes the library reports are deleted, in its order and whatever their
    // type.
    EXPECT_EQ(intArgs("ZelRemScope"), (std::vector<int>{2, 7}));

    zelfake::reset();
    gate(0, {"delscope", row({5, 1.9})});
    // An empty list deletes nothing. Read as "no list", it would delete all scopes, so the two
    // cases must stay apart.
    gate(0, {"delscope", empty()});
    EXPECT_EQ(intArgs("ZelRemScope"), (std::vector<int>{5, 1}));

    zelfake::reset();
    // Scope 1 stays deleted, scope 2 raises 12, and scope 3 is left alone.
    zelfake::setError("ZelRemScope", 0, Times::once);
    zelfake::setError("ZelRemScope", 12, Times::once);
    EXPECT_EQ(gateError(0, {"delscope", row({1, 2, 3})}), "zelapi error 12");
    EXPECT_EQ(intArgs("ZelRemScope"), (std::vector<int>{1, 2}));
}

TEST_F(ScopeDefinitionTest, AddsigAndRemsignalArgumentErrors) {
    kxArray *eleven = matrix(1, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // One element, so the shape is right, but the class is int32: the class is refused even where
    // the value could be converted.
    kxArray *integer = keep(kxCreateNumericMatrix(1, 1, kxINT32_CLASS, kxREAL));
    struct Case {
        std::vector<Arg> args;
        const char *raised;
    } cases[] = {
        {{"addsig", row({1, 2}), row({3})}, "Scope Index must be a scalar\n"},
        {{"addsig", empty(), row({3})}, "Scope Index must be a scalar\n"},
        {{"addsig", integer, row({3})}, "Argument is not of type 'double'\n"},
        {{"addsig", 1.0, eleven}, "Too many signals specified\n"},
        {{"addsig", 1.0, "3"}, "Argument is not of type 'double'\n"},
        {{"remsignal", row({1, 2})}, "Scope Index must be a scalar\n"},
        {{"remsignal", 1.0, eleven}, "Too many signals specified\n"},
    };
    // Both an empty and a two-element scope index break the one-scope rule and give the same
    // message.
    for (const Case &c : cases) EXPECT_EQ(gateError(0, c.args), c.raised);
    // Arguments are checked in full before the first library call, so a refused command changes no
    // scope.
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});
}

TEST_F(ScopeDefinitionTest, AddsigAddsEachSignalAndStopsAtTheFirstFailure) {
    // The scope index is cut to 2 and used for each signal. Signals are taken in storage order
    // whatever the shape, and fractions are cut toward zero: -1.5 becomes -1, not -2. A negative
    // number is passed on for the library to judge.
    gate(0, {"addsig", 2.9, matrix(2, 2, {4.9, 5, -1.5, 10})});
    EXPECT_EQ(intArgs("ZelScAddSignal", 1), (std::vector<int>{2, 2, 2, 2}));
    EXPECT_EQ(intArgs("ZelScAddSignal", 2), (std::vector<int>{4, 5, -1, 10}));

    zelfake::reset();
    gate(0, {"addsig", 2.0, empty()});
    EXPECT_EQ(zelfake::count("ZelScAddSignal"), 0u);

    zelfake::reset();
    // Signal 1 is added, signal 2 fails with 57, and signal 3 is not tried; signal 1 is not taken
    // back.
    zelfake::setError("ZelScAddSignal", 0, Times::once);
    zelfake::setError("ZelScAddSignal", 57, Times::once);
    EXPECT_EQ(gateError(0, {"addsig", 2.0, row({1, 2, 3})}), "zelapi error 57");
    EXPECT_EQ(intArgs("ZelScAddSignal", 2), (std::vector<int>{1, 2}));
}

TEST_F(ScopeDefinitionTest, RemsignalRemovesTheGivenOrEverySignal) {
    signalsOnTarget({{3, {8, 6, 7}}});
    // Without a list the scope's own signals are read first and then removed in the order they
    // were read.
    gate(0, {"remsignal", 3.0});
    EXPECT_EQ(intArgs("ZelScRemSignal", 2), (std::vector<int>{8, 6, 7}));

    zelfake::reset();
    gate(0, {"remsignal", 3.0, row({6.5})});
    // An empty list removes nothing, unlike a missing one, which removes all. Neither of these
    // calls reads the scope's signals, as the zero count shows.
    gate(0, {"remsignal", 3.0, empty()});
    EXPECT_EQ(intArgs("ZelScRemSignal", 2), std::vector<int>{6});
    EXPECT_EQ(zelfake::count("ZelScGetSignals"), 0u);

    // Twenty signals without a terminator fill the record's slots: all
    // twenty are removed, nothing beyond.
    zelfake::reset();
    std::vector<int> twenty;
    for (int signal = 1; signal <= 20; ++signal) twenty.push_back(signal);
    writesList("ZelScGetSignals", 2, twenty);
    gate(0, {"remsignal", 3.0});
    EXPECT_EQ(intArgs("ZelScRemSignal", 2), twenty);

    zelfake::reset();
    signalsOnTarget({{3, {8, 6, 7}}});
    // The first removal, signal 8, fails, so signals 6 and 7 are not tried.
    zelfake::setError("ZelScRemSignal", 57, Times::once);
    EXPECT_EQ(gateError(0, {"remsignal", 3.0}), "zelapi error 57");
    EXPECT_EQ(zelfake::count("ZelScRemSignal"), 1u);
}

TEST_F(ScopeDefinitionTest, GetscsignalsGivesARowForOneScopeAndCellsOtherwise) {
    signalsOnTarget({{1, {4, 2}}, {2, {}}, {5, {9}}});
    struct Case {
        // The scopes the library reports, which matter to the cases that pass no list.
        std::vector<std::pair<int, int>> defined;
        std::vector<Arg> list;
        std::vector<std::vector<double>> rows;
        // True unless exactly one scope is answered for. One scope gives a plain row whether it
        // was listed or is the only one defined; several scopes, or none, give a cell array.
        bool cell;
    } cases[] = {
        {{}, {row({1})}, {{4, 2}}, false},
        {{}, {row({2})}, {{}}, false},
        {{}, {row({5, 1})}, {{9}, {4, 2}}, true},
        {{{1, kHost}, {5, kTarget}}, {}, {{4, 2}, {9}}, true},
        {{{5, kHost}}, {}, {{9}}, false},
        {{}, {}, {}, true},
    };
    for (const Case &c : cases) {
        // There is no reset in this loop because the signals scripted above must last through all
        // cases; just the list of scopes is set anew.
        scopesOnTarget(c.defined);
        std::vector<Arg> args{"getscsignals"};
        args.insert(args.end(), c.list.begin(), c.list.end());
        const kxArray *out = gate(1, args)[0];
        if (!c.cell) {
            ASSERT_EQ(kxGetClassID(out), kxDOUBLE_CLASS);
            // Scope 2 has no signals, so its row is 1 x 0.
            EXPECT_EQ(dims(out), (std::pair<std::size_t, std::size_t>{1, c.rows[0].size()}));
            EXPECT_EQ(elements(out), c.rows[0]);
            continue;
        }
        // A fatal check, because the lines below reach into the cells and make sense only for a
        // cell array.
        ASSERT_EQ(kxGetClassID(out), kxCELL_CLASS);
        // With no list and no scopes this is a 1 x 0 cell array, and the loop below does not run.
        EXPECT_EQ(dims(out), (std::pair<std::size_t, std::size_t>{1, c.rows.size()}));
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const kxArray *cell = child(out, i);
            EXPECT_EQ(dims(cell), (std::pair<std::size_t, std::size_t>{1, c.rows[i].size()}));
            EXPECT_EQ(elements(cell), c.rows[i]);
        }
    }
    zelfake::reset();
    gate(0, {"getscsignals", row({1})});
    EXPECT_EQ(zelfake::names(Filter::skipLastError), std::vector<std::string>{});
}
