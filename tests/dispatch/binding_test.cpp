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
    // Unloading asks nothing of the half-bound library and gives the root
    // path back.
    EXPECT_TRUE(hostrt::unloadModule("zelgate").unloaded);
    EXPECT_EQ(zelfake::calls().size(), 0u);
    EXPECT_EQ(hostrt::allocation().persistentBlocks, 0u);
}

TEST_F(NoLibraryTest, AMissingLibraryFileFailsTheBinding) {
    EXPECT_EQ(gateError(0, {"listallconn"}), "Error loading zelapi.dll\n");
    EXPECT_EQ(gateError(1, {"initconn", 2.0, "a", "1", 0.0, 0.0}), "Error loading zelapi.dll\n");
    const hostrt::UnloadResult unloaded = hostrt::unloadModule("zelgate");
    EXPECT_TRUE(unloaded.unloaded);
    EXPECT_EQ(unloaded.error, "");
    EXPECT_EQ(hostrt::allocation().persistentBlocks, 0u);
}
