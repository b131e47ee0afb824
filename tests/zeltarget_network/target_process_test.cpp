// The zeltarget program through the test helper that starts it: its flags,
// its listening line, its secret, and a clean end on a signal. Runs against
// the program built with the stub service, and against the real program once
// that is built.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/zeltarget_network/host_line.h"
#include "tests/zeltarget_network/target_process.h"

namespace {

using zeltest::HostLine;
using zeltest::TargetProcess;
using zeltest::TargetProcessOptions;

class TargetProgram : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (std::string_view(GetParam()) == "built") {
            if (!TargetProcess::built()) GTEST_SKIP() << "zeltarget is not built";
        }
    }
    TargetProcessOptions options() const {
        TargetProcessOptions o;
        if (std::string_view(GetParam()) == "stub") o.executable = ZELTARGET_STUB;
        return o;
    }
};

TEST_P(TargetProgram, ListensOnTcpAndPtyWithItsSecretAndEndsCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto o = options();
        o.serialPty = true;
        o.simulation = true;
        o.secret = "from the environment";
        TargetProcess target(o);
        EXPECT_EQ(target.address(), "127.0.0.1");
        EXPECT_TRUE(std::filesystem::is_directory(target.root()));

        auto intruder = HostLine::tcp(target.port());
        EXPECT_EQ(intruder.hello("guess"), 12);
        auto tcp = HostLine::tcp(target.port());
        EXPECT_EQ(tcp.hello(o.secret), 0);
        auto line = HostLine::serial(target.ptyPath());
        EXPECT_EQ(line.hello(o.secret), 0);
        EXPECT_EQ(target.stop(signal), 0);
    }
}

TEST_P(TargetProgram, SecretFromAFile) {
    const auto file = std::filesystem::temp_directory_path() / ("zeltarget-secret-" + std::to_string(::getpid()));
    std::ofstream(file) << "first line\nsecond line\n";
    auto o = options();
    o.arguments = {"--secret-file", file.string()};
    TargetProcess target(o);
    std::filesystem::remove(file);
    auto host = HostLine::tcp(target.port());
    EXPECT_EQ(host.hello("first line"), 0);
}

TEST_P(TargetProgram, KilledTargetDropsItsHost) {
    TargetProcess target(options());
    auto host = HostLine::tcp(target.port());
    ASSERT_EQ(host.hello(), 0);
    target.kill();
    EXPECT_FALSE(target.running());
    EXPECT_TRUE(host.closedWithin());
}

TEST_P(TargetProgram, RefusesBadFlagsBeforeListening) {
    for (const char *flag : {"--priority=0", "--address=not-an-address", "--no-such-flag"}) {
        SCOPED_TRACE(flag);
        auto o = options();
        o.arguments = {flag};
        EXPECT_THROW(TargetProcess{o}, std::runtime_error);
    }
}

// The display stays on loopback wherever the link listens, unless asked for
// by its own address. (127.0.0.2 and .3 are loopback too: the test listens
// nowhere else.)
TEST_P(TargetProgram, TheDisplayListensWhereItsOwnFlagSays) {
    struct Case {
        std::vector<std::string> arguments;
        const char *display;
    } cases[] = {
        {{"--address", "127.0.0.2"}, "http://127.0.0.1:"},
        {{"--address", "127.0.0.2", "--display-address", "127.0.0.3"}, "http://127.0.0.3:"},
        {{"--display-address", "::1"}, "http://[::1]:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display);
        auto o = options();
        o.arguments = c.arguments;
        o.arguments.insert(o.arguments.end(), {"--display-port", "0"});
        TargetProcess target(o);
        EXPECT_EQ(target.displayUrl().rfind(c.display, 0), 0u) << target.displayUrl();
    }
}

INSTANTIATE_TEST_SUITE_P(, TargetProgram, ::testing::Values("stub", "built"),
                         [](const auto &p) { return std::string(p.param); });

}  // namespace
