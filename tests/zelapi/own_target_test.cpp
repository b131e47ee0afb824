// The library against zeltargets of a test's own: a target stopped, killed or
// paused, one with a secret, one on a pseudo-terminal's serial line. A
// Windows test program cannot start the Linux zeltarget; there the scripted
// targets of zelapi_tests stand in for a target that hangs up or goes silent.
#include <gtest/gtest.h>

#if defined(_WIN32)

TEST(RealTargetLink, NeedsATargetOfItsOwn) {
    GTEST_SKIP() << "stopping, killing or pausing a zeltarget, giving it a secret or a pseudo-terminal "
                    "needs one the test starts itself, which a Windows program cannot";
}

#else

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "test_support.h"
#include "tests/zeltarget_network/target_process.h"

namespace zelapitest {
namespace {

using zeltest::TargetProcess;
using zeltest::TargetProcessOptions;

TargetProcessOptions simulated() {
    TargetProcessOptions options;
    options.simulation = true;
    return options;
}

// Whether every thread of the process has stopped (a stop signal is
// delivered at some later moment).
bool allThreadsStopped(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto state = line.find(") ");
        if (state == std::string::npos || line[state + 2] != 'T') return false;
    }
    return true;
}

TEST(RealTargetLink, AStoppedTargetAnswersAPingWithFailedAndNoError) {
    TargetProcess process(simulated());
    Registered target{process.address(), std::to_string(process.port())};
    EXPECT_EQ(ZelTargetPing(target.port()), 1);
    process.stop();
    EXPECT_EQ(ZelTargetPing(target.port()), 0);
    EXPECT_EQ(ZelGetLastError(), 0);
}

TEST(RealTargetLink, AKilledTargetGivesALinkCodeAndTheLinkComesBackWithIt) {
    auto options = simulated();
    options.serialPty = true;
    std::optional<TargetProcess> first(std::in_place, options);
    std::optional<EnvSetting> line(std::in_place, "ZELAPI_COM7", first->ptyPath());
    Registered overSerial(6, 115200);
    Registered overTcp{first->address(), std::to_string(first->port())};
    ZelOpenConnection(overSerial.port());
    ZelOpenConnection(overTcp.port());
    ASSERT_EQ(takeError(), 0);
    first->kill();
    char name[zelbuf::kReply];
    ZelGetAppName(overTcp.port(), name);
    const int lost = takeError();
    EXPECT_TRUE(lost == 9 || lost == 10) << lost;
    ZelGetAppName(overSerial.port(), name);
    EXPECT_EQ(takeError(), 22);

    // A target is back on the line that COM7 names now: the next entry reconnects.
    first.reset();
    TargetProcess second(options);
    line.emplace("ZELAPI_COM7", second.ptyPath());
    EXPECT_STREQ(ZelGetAppName(overSerial.port(), name), "");
    EXPECT_EQ(takeError(), 0);
    EXPECT_EQ(ZelTargetPing(overSerial.port()), 1);
}

TEST(RealTargetLink, ATargetThatStopsAnsweringIsCode20AndIsReachedAgainOnceItAnswers) {
    EnvSetting quick("ZELAPI_REQUEST_TIMEOUT", "0.3");
    TargetProcess process(simulated());
    Registered target{process.address(), std::to_string(process.port())};
    ZelOpenConnection(target.port());
    ASSERT_EQ(takeError(), 0);
    ::kill(process.pid(), SIGSTOP);
    ASSERT_TRUE(eventually([&] { return allThreadsStopped(process.pid()); }));
    EXPECT_EQ(ZelGetNumParams(target.port()), 0);
    EXPECT_EQ(takeError(), 20);
    ::kill(process.pid(), SIGCONT);
    EXPECT_EQ(ZelTargetPing(target.port()), 1);
    EXPECT_EQ(takeError(), 0);
}

TEST(RealTargetLink, ASecretThatDoesNotMatchIsRefused) {
    auto options = simulated();
    options.secret = "the target's own";
    TargetProcess process(options);
    Registered target{process.address(), std::to_string(process.port())};
    {
        EnvSetting wrong("ZELAPI_SECRET", "a guess");
        ZelOpenConnection(target.port());
        EXPECT_EQ(takeError(), 12);
    }
    EnvSetting right("ZELAPI_SECRET", options.secret);
    ZelOpenConnection(target.port());
    EXPECT_EQ(takeError(), 0);
}

// One secret file gives the target and the library the same secret, whatever
// its line ends and whatever follows its first line.
TEST(RealTargetLink, OneSecretFileServesBothSides) {
    const std::filesystem::path file = ::testing::TempDir() + "zel_shared_secret";
    for (const char *content : {"s3cret\n\n", "s3cret\r\n\r\n", "s3cret", "s3cret\nsecond line\n"}) {
        SCOPED_TRACE(content);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        auto options = simulated();
        options.arguments = {"--secret-file", file.string()};
        TargetProcess process(options);
        Registered target{process.address(), std::to_string(process.port())};
        EnvSetting secret("ZELAPI_SECRET_FILE", file.string());
        ZelOpenConnection(target.port());
        EXPECT_EQ(takeError(), 0);
    }
    std::filesystem::remove(file);
}

TEST(RealTargetLink, ASerialLineOnTheTargetsPseudoTerminal) {
    auto options = simulated();
    options.serialPty = true;
    TargetProcess process(options);
    EnvSetting device("ZELAPI_COM5", process.ptyPath());
    Registered target(4, 115200);
    ZelLoadApp(target.port(), ZELAPI_APPS_DIR, "sine");
    EXPECT_EQ(takeFailure(), "");
    char name[zelbuf::kReply];
    EXPECT_STREQ(ZelGetAppName(target.port(), name), "sine");
    EXPECT_EQ(ZelTargetPing(target.port()), 1);
    ZelCloseConnection(target.port());
    EXPECT_EQ(ZelGetNumOutputs(target.port()), 2);
    EXPECT_EQ(takeError(), 0);
}

}  // namespace
}  // namespace zelapitest

#endif
