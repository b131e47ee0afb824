// The fixture of the library's tests against a zeltarget of their own.
#ifndef ZEL_TESTS_ZELAPI_TARGET_FIXTURE_H
#define ZEL_TESTS_ZELAPI_TARGET_FIXTURE_H

#include <gtest/gtest.h>

#include "test_support.h"
#include "test_target.h"

namespace zelapitest {

// A test of the library against a zeltarget of its own, registered.
class OnTarget : public ::testing::Test {
protected:
    TestTarget zeltarget;
    Registered target{zeltarget.address(), zeltarget.port()};
    int port() const { return target.port(); }

    // Loads the sine application from apps/; a failure fails the test.
    void loadSine() {
        ZelLoadApp(port(), ZELAPI_APPS_DIR, "sine");
        ASSERT_EQ(takeFailure(), "");
    }
};

}  // namespace zelapitest

#endif
