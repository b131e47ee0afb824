// The library against real zeltargets, in simulation mode where values must
// be deterministic: the link's life, the application, parameters and signals,
// logs and TET, messages, a serial line, a target lost and back, deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tests/target_link/target_process.h"

namespace zelapitest {
namespace {

using zeltest::TargetProcess;
using zeltest::TargetProcessOptions;

constexpr double kSineSampleTime = 0.001;

TargetProcessOptions simulated() {
    TargetProcessOptions options;
    options.simulation = true;
    return options;
}

// Waits, with a generous bound, until the condition holds.
template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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

class RealTarget : public ::testing::Test {
protected:
    TargetProcess process{simulated()};
    Registered target{process.address(), std::to_string(process.port())};
    int port() const { return target.port(); }

    void loadSine() {
        ZelLoadApp(port(), ZELAPI_APPS_DIR, "sine");
        ASSERT_EQ(takeFailure(), "");
    }
    // Runs the sine application to its stop time.
    void runTo(double stopTime) {
        loadSine();
        ZelSetStopTime(port(), stopTime);
        ZelStartApp(port());
        ASSERT_EQ(takeError(), 0);
        ASSERT_TRUE(eventually([&] { return ZelIsAppRunning(port()) == 0; }));
    }
};

TEST_F(RealTarget, RegisterOpenPingCloseAndPingAgain) {
    ZelOpenConnection(port());
    EXPECT_EQ(takeError(), 0);
    EXPECT_EQ(ZelTargetPing(port()), 1);
    char version[64] = "";
    ZelGetTargetVersion(port(), version, sizeof version);
    EXPECT_NE(std::string(version), "");
    ZelCloseConnection(port());
    // A ping opens the link itself, as the gateway pings a TCP target unopened.
    EXPECT_EQ(ZelTargetPing(port()), 1);
    EXPECT_EQ(takeError(), 0);
    process.stop();
    EXPECT_EQ(ZelTargetPing(port()), 0);
    EXPECT_EQ(ZelGetLastError(), 0);
}

TEST_F(RealTarget, TheSineApplicationRunsToItsStopTimeWithItsValuesAndLogs) {
    runTo(0.25);
    char name[zelbuf::kReply];
    EXPECT_STREQ(ZelGetAppName(port(), name), "sine");
    EXPECT_EQ(ZelGetNumOutputs(port()), 2);
    EXPECT_DOUBLE_EQ(ZelGetSampleTime(port()), kSineSampleTime);
    EXPECT_DOUBLE_EQ(ZelGetStopTime(port()), 0.25);
    EXPECT_NEAR(ZelGetExecTime(port()), 0.25, kSineSampleTime);

    const int samples = ZelNumLogSamples(port());
    ASSERT_GT(samples, 100);
    EXPECT_GE(ZelMaxLogSamples(port()), samples);
    EXPECT_EQ(ZelNumLogWraps(port()), 0);
    std::vector<double> time(static_cast<std::size_t>(samples)), out1(time.size()), tet(time.size());
    ZelGetTimeLog(port(), 0, samples, 1, time.data());
    ZelGetOutputLog(port(), 0, samples, 1, 0, out1.data());
    ZelGetTETLog(port(), 0, samples, 1, tet.data());
    ASSERT_EQ(takeError(), 0);
    EXPECT_NEAR(time[1] - time[0], kSineSampleTime, 1e-12);
    // Out1 is the sine of amplitude 1 and 5 Hz through the gain K = 2.
    for (std::size_t i = 0; i < time.size(); i += 37)
        EXPECT_NEAR(out1[i], 2 * std::sin(2 * M_PI * 5 * time[i]), 1e-9) << "at " << time[i];
    for (double t : tet) EXPECT_GE(t, 0.0);

    // A window with decimation reads every other sample.
    double every2[3];
    ZelGetTimeLog(port(), 10, 3, 2, every2);
    EXPECT_EQ(takeError(), 0);
    EXPECT_DOUBLE_EQ(every2[1], time[12]);

    double low[2], high[2];
    ZelMinimumTET(port(), low);
    ZelMaximumTET(port(), high);
    EXPECT_EQ(takeError(), 0);
    EXPECT_LE(low[0], high[0]);
    EXPECT_LE(low[0], ZelAverageTET(port()));
    EXPECT_GE(high[0], ZelAverageTET(port()));

    const LogMode mode = ZelGetLogMode(port());
    ZelSetLogMode(port(), LogMode{1, 0.01});
    EXPECT_EQ(ZelGetLogMode(port()).mode, 1);
    EXPECT_DOUBLE_EQ(ZelGetLogMode(port()).increment, 0.01);
    EXPECT_EQ(takeFailure(), "");
    ZelSetLogMode(port(), mode);
}

TEST_F(RealTarget, ParametersAndSignalsByNameAndATunedGainInTheSignals) {
    loadSine();
    const int k = ZelGetParamIdx(port(), "gain1", "K");
    ASSERT_GE(k, 0) << takeFailure();
    char path[zelbuf::kName], name[zelbuf::kName];
    ZelGetParamName(port(), k, path, name);
    EXPECT_STREQ(path, "gain1");
    EXPECT_STREQ(name, "K");
    int dims[2] = {0, 0};
    ZelGetParamDims(port(), k, dims);
    EXPECT_EQ(dims[0] * dims[1], 1);
    double gain = 0;
    ZelGetParam(port(), k, &gain);
    EXPECT_EQ(gain, 2.0);
    EXPECT_EQ(takeError(), 0);

    EXPECT_EQ(ZelGetParamIdx(port(), "gain1", "nothing"), -1);
    EXPECT_EQ(takeError(), 56);
    EXPECT_EQ(ZelGetSignalIdx(port(), "nothing"), -1);
    EXPECT_EQ(takeError(), 57);

    const int signals[2] = {ZelGetSignalIdx(port(), "wave"), ZelGetSignalIdx(port(), "gain1")};
    ASSERT_GE(signals[0], 0);
    ASSERT_GE(signals[1], 0);
    char signalName[zelbuf::kName];
    EXPECT_STREQ(ZelGetSignalName(port(), signals[1], signalName), "gain1");

    const double tuned = 4.0;
    ZelSetParam(port(), k, &tuned);
    ZelStartApp(port());
    ASSERT_EQ(takeError(), 0);
    // One step's values: the gain's output is K times its input, exactly.
    ASSERT_TRUE(eventually([&] { return ZelGetExecTime(port()) > 0.01; }));
    double values[2];
    ZelGetSignals(port(), 2, signals, values);
    EXPECT_EQ(takeError(), 0);
    EXPECT_DOUBLE_EQ(values[1], tuned * values[0]);
    EXPECT_NE(values[0], 0.0);

    ZelStopApp(port());
    EXPECT_EQ(ZelIsAppRunning(port()), 0);
    ZelUnloadApp(port());
    EXPECT_EQ(takeError(), 0);
    EXPECT_EQ(ZelGetNumParams(port()), 0);
    EXPECT_EQ(takeError(), 3);
}

TEST_F(RealTarget, MessagesAndStringPackets) {
    char reply[zelbuf::kReply];
    ZelSendMessage(port(), "1010;", reply);
    EXPECT_EQ(takeError(), 0);
    EXPECT_EQ(std::atoi(reply), 1);  // simulation mode
    ZelSendMessage(port(), "075;", reply);
    EXPECT_EQ(takeError(), 0);
    EXPECT_GE(std::atof(reply), 0.0);
    ZelSendMessage(port(), "no such message", reply);
    EXPECT_EQ(takeError(), 0);
    EXPECT_STREQ(reply, "nolegalmessage");

    char packetReply[zelbuf::kMessageReply];
    const char packet[8 + 3] = {'Z', 'P', 'K', 'T', 3, 0, 0, 0, 'a', 'b', 'c'};
    const int r = ZelSendString(port(), packet, sizeof packet, packetReply);
    EXPECT_EQ(takeError(), 0);
    EXPECT_GE(r, 0);
    EXPECT_LE(r + 8, zelbuf::kMessageReply);
}

// Without a directory, <name>.zelapp of the current directory is loaded when
// there is one, else the application the target stores under that name.
TEST_F(RealTarget, WithoutADirectoryTheHostsFileComesFirstThenTheStoredApplication) {
    const auto here = std::filesystem::current_path();
    char name[zelbuf::kReply];
    std::filesystem::current_path(ZELAPI_APPS_DIR);
    ZelLoadApp(port(), nullptr, "sine");
    std::filesystem::current_path(here);
    EXPECT_EQ(takeFailure(), "");
    EXPECT_STREQ(ZelGetAppName(port(), name), "sine");
    ZelUnloadApp(port());

    std::filesystem::create_directories(process.root() / "apps");
    std::filesystem::copy_file(std::filesystem::path(ZELAPI_APPS_DIR) / "sine.zelapp",
                               process.root() / "apps" / "stored.zelapp");
    std::filesystem::current_path(process.root());  // holds no stored.zelapp
    ZelLoadApp(port(), nullptr, "stored");
    std::filesystem::current_path(here);
    EXPECT_EQ(takeFailure(), "");
    EXPECT_STREQ(ZelGetAppName(port(), name), "stored");
    ZelLoadApp(port(), nullptr, "nowhere");
    EXPECT_EQ(takeError(), 4);
}

TEST_F(RealTarget, ATakenOverLinkFailsOnceAndReconnects) {
    Registered second{process.address(), std::to_string(process.port())};
    ZelOpenConnection(port());
    ZelOpenConnection(second.port());
    EXPECT_EQ(takeError(), 0);
    // The second host holds the target now; the first finds its link closed.
    EXPECT_EQ(ZelTargetPing(port()), 0);
    EXPECT_EQ(ZelTargetPing(port()), 1);
    EXPECT_EQ(takeError(), 0);
}

TEST_F(RealTarget, RebootClosesTheLinkAndTheTargetComesBackEmpty) {
    loadSine();
    ZelReboot(port());
    EXPECT_EQ(takeError(), 0);
    char name[zelbuf::kReply] = "x";
    EXPECT_TRUE(eventually([&] { return ZelTargetPing(port()) == 1; }));
    EXPECT_STREQ(ZelGetAppName(port(), name), "");
    EXPECT_EQ(takeError(), 0);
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
