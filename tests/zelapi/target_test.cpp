// The library against real zeltargets, in simulation mode where values must
// be deterministic: the link's life, the application, parameters and signals,
// logs and TET, messages, a stored application, takeover, reboot.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <regex>
#include <vector>

#include "test_support.h"
#include "target_fixture.h"

namespace zelapitest {
namespace {

constexpr double kSineSampleTime = 0.001;

class RealTarget : public OnTarget {
protected:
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
        EXPECT_NEAR(out1[i], 2 * std::sin(2 * std::numbers::pi * 5 * time[i]), 1e-9) << "at " << time[i];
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

    std::filesystem::create_directories(zeltarget.root() / "apps");
    std::filesystem::copy_file(std::filesystem::path(ZELAPI_APPS_DIR) / "sine.zelapp",
                               zeltarget.root() / "apps" / "stored.zelapp",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::current_path(zeltarget.root());  // holds no stored.zelapp
    ZelLoadApp(port(), nullptr, "stored");
    std::filesystem::current_path(here);
    EXPECT_EQ(takeFailure(), "");
    EXPECT_STREQ(ZelGetAppName(port(), name), "stored");
    ZelLoadApp(port(), nullptr, "nowhere");
    EXPECT_EQ(takeError(), 4);
}

TEST_F(RealTarget, ATakenOverLinkSaysByWhomOnceAndReconnects) {
    Registered second{zeltarget.address(), zeltarget.port()};
    ZelOpenConnection(port());
    ZelOpenConnection(second.port());
    EXPECT_EQ(takeError(), 0);
    // The second host holds the target now; the first is told so, with the
    // second's address, at its next request.
    char version[64] = "";
    ZelGetTargetVersion(port(), version, sizeof version);
    EXPECT_EQ(ZelGetLastError(), 29);
    const std::string failure = takeFailure();
    EXPECT_TRUE(std::regex_match(failure, std::regex(R"(The target was taken over by another host \(127\.0\.0\.1:[0-9]+\))")))
        << failure;
    EXPECT_EQ(ZelTargetPing(port()), 1);
    EXPECT_EQ(takeError(), 0);
}

// Another host's load, even of the same application, makes what this host
// read of the parameters stale: its requests are refused (code 17) and change
// nothing until the dimensions are read again.
TEST_F(RealTarget, ParametersReadBeforeAnotherHostsLoadAreRefusedUntilReadAgain) {
    loadSine();
    const int k = ZelGetParamIdx(port(), "gain1", "K");
    int dims[2] = {0, 0};
    ZelGetParamDims(port(), k, dims);
    ASSERT_EQ(takeError(), 0);
    Registered second{zeltarget.address(), zeltarget.port()};
    ZelLoadApp(second.port(), ZELAPI_APPS_DIR, "sine");
    const double theirs = 4.0;
    ZelSetParam(second.port(), k, &theirs);
    ASSERT_EQ(takeError(), 0);

    const double mine = 7.0;
    ZelSetParam(port(), k, &mine);
    EXPECT_EQ(takeError(), 29);
    ZelSetParam(port(), k, &mine);
    EXPECT_EQ(takeError(), 17);
    double got = 0.0;
    ZelGetParam(port(), k, &got);
    EXPECT_EQ(takeError(), 17);
    EXPECT_EQ(got, 0.0);
    ZelGetParamDims(port(), k, dims);
    ZelGetParam(port(), k, &got);
    EXPECT_EQ(takeError(), 0);
    EXPECT_EQ(got, theirs);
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

}  // namespace
}  // namespace zelapitest
