// Binding against a library that lacks an entry, or no library at all.
// Linked with the fake that lacks ZelSendString.
#include "gateway_fixture.h"

namespace {

class MissingEntryTest : public GatewayTest {};

class NoLibraryTest : public GatewayTest {
protected:
    NoLibraryTest() : GatewayTest("") {}
};

}  // namespace

TEST_F(MissingEntryTest, BindingFailsAndIsTriedAgainOnTheNextCall) {
    EXPECT_EQ(gateError(0, {"listallconn"}), "Error loading zelapi.dll\n");
    EXPECT_EQ(gateError(0, {"listallconn"}), "Error loading zelapi.dll\n");
    EXPECT_EQ(zelrootCalls, 1);  // the root path stays
    // No exit handler was registered: unloading touches no target.
    EXPECT_TRUE(hostrt::unloadModule("zelgate").unloaded);
    EXPECT_EQ(zelfake::calls().size(), 0u);
}

TEST_F(NoLibraryTest, AMissingLibraryFileFailsTheBinding) {
    EXPECT_EQ(gateError(0, {"listallconn"}), "Error loading zelapi.dll\n");
    EXPECT_EQ(gateError(1, {"initconn", 2.0, "a", "1", 0.0, 0.0}), "Error loading zelapi.dll\n");
}
