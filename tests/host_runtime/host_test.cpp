/*
 * Compares the runtime's allocation counts at the end of a test with those taken in SetUp, once
 * kept values are destroyed and defined functions unregistered, so a leak fails the test that
 * caused it.
 */
#include "host_test.h"

void expectAllocation(const hostrt::Allocation &actual, const hostrt::Allocation &expected) {
    EXPECT_EQ(actual.values, expected.values);
    EXPECT_EQ(actual.blocks, expected.blocks);
    EXPECT_EQ(actual.persistentBlocks, expected.persistentBlocks);
}

void HostTest::SetUp() { before_ = hostrt::allocation(); }

void HostTest::TearDown() {
    for (kxArray *value : kept_) kxDestroyArray(value);
    for (const std::string &name : defined_) hostrt::unregisterFunction(name);
    // A sink may capture locals of the test body, which are gone by now.
    hostrt::setPrintSink(nullptr);
    expectAllocation(hostrt::allocation(), before_);
}

kxArray *HostTest::keep(kxArray *value) {
    kept_.push_back(value);
    return value;
}

std::vector<kxArray *> HostTest::keep(std::vector<kxArray *> values) {
    for (kxArray *value : values) keep(value);
    return values;
}

void HostTest::define(const std::string &name, hostrt::Function function) {
    hostrt::registerFunction(name, std::move(function));
    defined_.push_back(name);
}

std::string HostTest::text(const kxArray *value) {
    char *chars = kxArrayToString(value);
    if (chars == nullptr) return "<not text>";
    // The element count gives the length, so a zero character does not end the text.
    std::string result(chars, kxGetNumberOfElements(value));
    kxFree(chars);
    return result;
}
