// A test of the host runtime that leaves the runtime as it found it: the
// values it keeps are destroyed, the functions it defines are removed, and
// nothing it made is still allocated at the end.
#ifndef ZEL_TESTS_HOSTRT_HOST_TEST_H
#define ZEL_TESTS_HOSTRT_HOST_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runtime/host.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The value is the test's: destroyed when the test ends.
    kxArray *keep(kxArray *value);
    std::vector<kxArray *> keep(std::vector<kxArray *> values);
    // A host function for the time of the test.
    void define(const std::string &name, hostrt::Function function);

    static std::string text(const kxArray *value);

private:
    hostrt::Allocation before_;
    std::vector<kxArray *> kept_;
    std::vector<std::string> defined_;
};

void expectAllocation(const hostrt::Allocation &actual, const hostrt::Allocation &expected);

#endif
