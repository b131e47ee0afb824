// The target's file handles belong to the host that holds the target: a host
// that goes, or is taken over, leaves no handle behind for the next.
#include <gtest/gtest.h>

#include <string>

#include "proto/fs_errors.h"
#include "test_support.h"
#include "tests/zeltarget_network/target_process.h"

namespace zelapitest {
namespace {

constexpr int kTooManyOpen = static_cast<int>(zelwire::FsError::tooManyOpen);
constexpr int kOpenFiles = 16;  // the target's bound

// Opens as many files as the target allows, then one more, which must fail.
void fillTheHandles(int port, const std::string &prefix) {
    for (int i = 0; i < kOpenFiles; ++i) {
        EXPECT_GT(ZelFSOpenFile(port, (prefix + std::to_string(i)).c_str(), "w"), 0) << prefix << i;
        ASSERT_EQ(takeError(), 0) << prefix << i;
    }
    EXPECT_EQ(ZelFSOpenFile(port, (prefix + "x").c_str(), "w"), -1);
    EXPECT_EQ(takeError(), kTooManyOpen);
}

TEST(HandleOwner, AHostThatGoesOrIsTakenOverLeavesEveryHandleFree) {
    zeltest::TargetProcessOptions options;
    options.simulation = true;
    zeltest::TargetProcess process(options);
    const std::string port = std::to_string(process.port());
    Registered first{process.address(), port};
    Registered second{process.address(), port};

    ZelOpenConnection(first.port());
    ASSERT_EQ(takeError(), 0);
    fillTheHandles(first.port(), "first");
    // The second host takes the target over: the first one's files close.
    ZelOpenConnection(second.port());
    ASSERT_EQ(takeError(), 0);
    fillTheHandles(second.port(), "second");
    // The second host goes: the next session starts with every handle free.
    ZelCloseConnection(second.port());
    ZelOpenConnection(second.port());
    ASSERT_EQ(takeError(), 0);
    fillTheHandles(second.port(), "again");
}

}  // namespace
}  // namespace zelapitest
