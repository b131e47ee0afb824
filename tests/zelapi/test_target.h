// The zeltarget of a library test, in simulation mode. On POSIX each test
// starts its own, in a temporary root. A Windows test program cannot start
// the Linux program: there the tests use the one their run started (./zel
// test-windows does), named by ZEL_TEST_TARGET=HOST:PORT, with its root in
// ZEL_TEST_TARGET_ROOT.
#ifndef ZEL_TESTS_ZELAPI_TEST_TARGET_H
#define ZEL_TESTS_ZELAPI_TEST_TARGET_H

#include <filesystem>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include "tests/zeltarget_network/target_process.h"
#endif

namespace zelapitest {

class TestTarget {
public:
    // Throws std::runtime_error when there is no target to use.
    TestTarget();

    const std::string &address() const { return address_; }
    const std::string &port() const { return port_; }
    // The target's own directory (its stored applications).
    const std::filesystem::path &root() const { return root_; }

private:
#if !defined(_WIN32)
    std::optional<zeltest::TargetProcess> process_;
#endif
    std::string address_;
    std::string port_;
    std::filesystem::path root_;
};

}  // namespace zelapitest

#endif
