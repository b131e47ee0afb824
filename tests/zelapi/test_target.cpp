/*
 * The constructor fills address, port and root from one of two sources: the environment on
 * Windows, elsewhere a simulation process that the object starts and owns for its whole life.
 */
#include "test_target.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace zelapitest {

TestTarget::TestTarget() {
#if defined(_WIN32)
    const char *target = std::getenv("ZEL_TEST_TARGET");
    const char *root = std::getenv("ZEL_TEST_TARGET_ROOT");
    const std::string_view given = target != nullptr ? target : "";
    // The last colon splits host from port, so "::1:5000" gives "::1" and "5000".
    const std::size_t colon = given.rfind(':');
    if (colon == std::string_view::npos || root == nullptr || *root == '\0')
        throw std::runtime_error("no zeltarget: ZEL_TEST_TARGET=HOST:PORT and ZEL_TEST_TARGET_ROOT name the one "
                                 "running on Linux for this run (./zel test-windows starts it)");
    address_ = given.substr(0, colon);
    port_ = given.substr(colon + 1);
    root_ = root;
#else
    zeltest::TargetProcessOptions options;
    options.simulation = true;
    process_.emplace(options);
    address_ = process_->address();
    port_ = std::to_string(process_->port());
    root_ = process_->root();
#endif
}

}  // namespace zelapitest
