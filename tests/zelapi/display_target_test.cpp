// The display entries against a real zeltarget in simulation mode: every
// setting of a target scope and the view mode read back, their first values,
// and the target's refusals of other scopes and values as last errors.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "test_support.h"
#include "target_fixture.h"

namespace zelapitest {
namespace {

using Pair = std::array<double, 2>;

// Each test starts with the sine application loaded and three fresh scopes, so the first values
// can be checked and no test sees another's settings.
class DisplayTarget : public OnTarget {
protected:
    // Host scope 1, target scopes 2 and 5.
    void SetUp() override {
        loadSine();
        ZelAddScope(port(), 1, 1);
        ZelAddScope(port(), 2, 2);
        ZelAddScope(port(), 2, 5);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its scopes.
        ASSERT_EQ(takeFailure(), "");
    }
    Pair limits(int scope) {
        // The -7s are values no test expects: a getter that wrote nothing would show up as a wrong
        // pair.
        Pair pair = {-7.0, -7.0};
        ZelTgScGetYLimits(port(), scope, pair.data());
        return pair;
    }
};

TEST_F(DisplayTarget, SettingsReadBackPerScope) {
    // The first values: grid on, mode 1, limits 0 and 0, view mode 0.
    EXPECT_EQ(ZelTgScGetGrid(port(), 2), 1);
    EXPECT_EQ(ZelTgScGetMode(port(), 2), 1);
    EXPECT_EQ(limits(2), (Pair{0.0, 0.0}));
    EXPECT_EQ(ZelTgScGetViewMode(port()), 0);
    ASSERT_EQ(takeFailure(), "");

    ZelTgScSetGrid(port(), 2, 0);
    ZelTgScSetMode(port(), 2, 3);
    const Pair set = {-2.5, 1e6};
    ZelTgScSetYLimits(port(), 2, set.data());
    // A view mode other than 0 is the number of a target scope, here scope 5; the refusals in the
    // next test show that 1 and 9 are not accepted.
    ZelTgScSetViewMode(port(), 5);
    ASSERT_EQ(takeFailure(), "");
    EXPECT_EQ(ZelTgScGetGrid(port(), 2), 0);
    EXPECT_EQ(ZelTgScGetMode(port(), 2), 3);
    EXPECT_EQ(limits(2), set);
    EXPECT_EQ(ZelTgScGetViewMode(port()), 5);
    // Each scope keeps its own.
    EXPECT_EQ(ZelTgScGetGrid(port(), 5), 1);
    EXPECT_EQ(ZelTgScGetMode(port(), 5), 1);
    EXPECT_EQ(limits(5), (Pair{0.0, 0.0}));
    EXPECT_EQ(takeFailure(), "");
}

// Three codes are told apart: 11 for a value the target does not take, 6 for a number that is no
// target scope, 26 for a null pointer. The view mode's scope number is itself the value, so a
// wrong one gives 11 and not 6.
TEST_F(DisplayTarget, TheTargetsRefusalsAreLastErrorsAndChangeNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const Pair equal = {1.0, 1.0}, reversed = {2.0, 1.0}, unbounded = {0.0, inf}, good = {-1.0, 1.0};
    struct Case {
        const char *what;
        // A plain function pointer takes only lambdas without captures, so the port and the limits
        // come in as arguments.
        void (*call)(int port, const Pair &limits);
        int code;
    };
    const Case cases[] = {
        {"grid 2", [](int p, const Pair &) { ZelTgScSetGrid(p, 2, 2); }, 11},
        {"mode -1", [](int p, const Pair &) { ZelTgScSetMode(p, 2, -1); }, 11},
        {"mode 4", [](int p, const Pair &) { ZelTgScSetMode(p, 2, 4); }, 11},
        {"view of a host scope", [](int p, const Pair &) { ZelTgScSetViewMode(p, 1); }, 11},
        {"view of no scope", [](int p, const Pair &) { ZelTgScSetViewMode(p, 9); }, 11},
        {"grid of a host scope", [](int p, const Pair &) { ZelTgScSetGrid(p, 1, 0); }, 6},
        {"mode of no scope", [](int p, const Pair &) { ZelTgScSetMode(p, 9, 0); }, 6},
        {"limits of a host scope", [](int p, const Pair &l) { ZelTgScSetYLimits(p, 1, l.data()); }, 6},
        {"no limits", [](int p, const Pair &) { ZelTgScSetYLimits(p, 2, nullptr); }, 26},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The limits passed are good ones, so in the host scope's row only the scope can be the
        // reason for the refusal.
        c.call(port(), good);
        EXPECT_EQ(takeError(), c.code);
    }
    // The lower limit must be below the upper one, and an infinite upper limit is refused.
    for (const Pair &bad : {equal, reversed, unbounded}) {
        ZelTgScSetYLimits(port(), 2, bad.data());
        EXPECT_EQ(takeError(), 11);
    }
    // No call above succeeded, so scope 2 must still have its first values.
    EXPECT_EQ(ZelTgScGetGrid(port(), 2), 1);
    EXPECT_EQ(ZelTgScGetMode(port(), 2), 1);
    EXPECT_EQ(limits(2), (Pair{0.0, 0.0}));
    EXPECT_EQ(ZelTgScGetViewMode(port()), 0);
    EXPECT_EQ(takeFailure(), "");

    // Getters of a scope that is no target scope answer 0, the pair 0, 0.
    EXPECT_EQ(ZelTgScGetGrid(port(), 1), 0);
    EXPECT_EQ(takeError(), 6);
    // The pair comes back as 0, 0 and not as the -7s: the getter writes the area even when it
    // fails.
    EXPECT_EQ(limits(9), (Pair{0.0, 0.0}));
    EXPECT_EQ(takeError(), 6);
    ZelTgScGetYLimits(port(), 2, nullptr);
    EXPECT_EQ(takeError(), 26);
}

}  // namespace
}  // namespace zelapitest
