// The local error codes and their texts.
#include <gtest/gtest.h>

#include "module/dispatch/errors.h"
#include "module/dispatch/state.h"
#include "in_host_call.h"

using namespace zelgate;

TEST(LocalErrors, EachCodeRaisesItsTextAndHidesTheLibrarysError) {
    struct Case {
        int code;
        const char *raised;
    } cases[] = {
        {1, "Complex numbers not permitted as argument\n"},
        {2, "Argument is not of type 'char'\n"},
        {3, "Unknown Error\n"},
        {4, "Argument is not of type 'double'\n"},
        {5, "Matrices with > 2 dimensions not allowed\n"},
        {7, "Memory Allocation Error\n"},
        {8, "Scope Index must be a scalar\n"},
        {9, "Argument must be a row vector\n"},
        {11, "Too many signals specified\n"},
        {12, "Too many values specified\n"},
    };
    // The library is never asked while a local error is pending: it is not
    // even bound here.
    for (const Case &c : cases) {
        errorState = c.code;
        EXPECT_EQ(raisedBy([] { raiseIfError(); }), c.raised) << c.code;
    }
    errorState = 0;
}
