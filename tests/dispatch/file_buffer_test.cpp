// The file-buffer entry is bound only when the library has it.
#include <cstring>

#include "gateway_fixture.h"

using FileBufferTest = GatewayTest;

#ifdef ZELFAKE_LACKS_FILE_BUFFER

TEST_F(FileBufferTest, WithoutTheEntryTheCommandRaisesAndCallsNothing) {
    const double handle = tcpTarget();
    // No output asks for the text here, yet one is wanted, so the missing entry has to show as
    // this error.
    EXPECT_EQ(gateError(1, {handle, "fsbufferinfo", 0.0}),
              "fsbufferinfo: the target API library has no file buffer entry (ZelFSBufferInfo)\n");
    // With no output wanted, the same command must end without an error even though the entry is
    // missing.
    EXPECT_EQ(gateError(0, {handle, "fsbufferinfo", 0.0}), "");
}

#else

TEST_F(FileBufferTest, TheBufferComesBackAs8192Characters) {
    const double handle = tcpTarget();
    zelfake::setWriteText("ZelFSBufferInfo", 1, "buffers: 4 free");
    const std::vector<kxArray *> out = gate(1, {handle, "fsbufferinfo", 0.0});
    ASSERT_EQ(kxGetClassID(out[0]), kxCHAR_CLASS);
    EXPECT_EQ(kxGetM(out[0]), 1u);
    EXPECT_EQ(kxGetN(out[0]), 8192u);
    // Sixteen bytes cover the 15 characters and the NUL that setWriteText adds.
    EXPECT_EQ(std::memcmp(kxGetData(out[0]), "buffers: 4 free", 16), 0);

    EXPECT_EQ(gate(0, {handle, "fsbufferinfo", 0.0})[0], nullptr);
    // Still 1 after the second call: with no output wanted the command leaves the entry alone.
    EXPECT_EQ(zelfake::count("ZelFSBufferInfo"), 1u);
}

#endif
