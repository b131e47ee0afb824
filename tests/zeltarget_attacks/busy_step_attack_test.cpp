// Models that try to keep a step busy past any stop: a dozen cpuLoad blocks
// of a second is refused at load and by tuning; the busiest model allowed
// still answers a stop, an unload, a reboot and SIGTERM within the bound,
// asked in the middle of its busy block, also while a read of signals on a
// link waits for that block's step to end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "proto/messages.h"
#include "tests/zeltarget_network/host_line.h"
#include "tests/zeltarget_network/target_process.h"
#include "tests/zeltarget_attacks/attack_tools.h"

namespace {

using namespace zeltest;
using zelwire::Msg;

// How soon the target answers a stop, whatever the model does.
constexpr auto kStopBound = 250ms;
constexpr double kInsideBusy = 0.05;  // seconds of a 1 s busy block

std::string busyModel(std::size_t blocks, double load) {
    std::string list;
    for (std::size_t i = 0; i < blocks; ++i)
        list += std::string(i ? "," : "") + R"({"name":"busy)" + std::to_string(i) +
                R"(","type":"cpuLoad","params":{"load":)" + std::to_string(load) + "}}";
    return R"({"sampleTime":0.001,"blocks":[)" + list + "]}";
}

// The busiest model with a ramp and its double behind the busy block:
// signal 1 is 5 + the execution time, signal 2 twice signal 1.
std::string busyRampModel() {
    return R"({"sampleTime":0.001,"blocks":[{"name":"busy","type":"cpuLoad","params":{"load":1}},)"
           R"({"name":"t","type":"ramp","params":{"slope":1,"start":0,"initial":5}},)"
           R"({"name":"g","type":"gain","input":"t","params":{"K":2}}]})";
}

std::vector<std::uint8_t> loadPayload(const std::string &model) {
    zelwire::Writer w;
    w.text("busy").bytes({reinterpret_cast<const std::uint8_t *>(model.data()), model.size()});
    return w.vector();
}

class BusyStepAttack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TargetProcess::built());
        TargetProcessOptions options;
        options.simulation = true;  // step after step, never an overload to end the run
        options.stopDeadline = kStopBound;
        target_.emplace(options);
        host_.emplace(HostLine::tcp(target_->port()));
        ASSERT_EQ(host_->hello(), 0);
    }
    std::int32_t status(Msg type, const std::vector<std::uint8_t> &payload = {},
                        std::chrono::milliseconds within = 2000ms) {
        host_->send(type, ++id_, payload);
        const auto reply = host_->receive(within);
        return reply ? reply->status() : -1;
    }
    // The busiest model allowed, loaded and running, well inside its busy
    // block: the target has burnt processor time since the start.
    void startBusy(const std::string &model = busyModel(1, 1.0)) {
        ASSERT_EQ(status(Msg::loadApp, loadPayload(model)), 0);
        const double before = cpuSeconds(target_->pid());
        ASSERT_EQ(status(Msg::startApp), 0);
        ASSERT_TRUE(eventually([&] { return cpuSeconds(target_->pid()) >= before + kInsideBusy; }));
    }

    // Asks, well inside the busy step, for signals that no read has asked
    // for in the run: the loop hands them over at the step's end, most of a
    // second on.
    void readDuringBusy() {
        startBusy(busyRampModel());
        host_->send(Msg::getSignals, ++id_, zelwire::Writer().i32s(std::vector<std::int32_t>{2, 1}).take());
    }

    std::optional<TargetProcess> target_;
    std::optional<HostLine> host_;
    std::uint32_t id_ = 1;
};

TEST_F(BusyStepAttack, ModelsBusierThanTheBoundAreRefused) {
    host_->send(Msg::loadApp, ++id_, loadPayload(busyModel(12, 1.0)));
    const auto refused = host_->receive();
    ASSERT_TRUE(refused);
    zelwire::Reader in(refused->payload);
    EXPECT_EQ(in.i32(), std::int32_t(zelwire::Status::appFileInvalid));
    EXPECT_EQ(in.text(), "cpuLoad blocks busy for more than 1 s a step in all");
    EXPECT_EQ(status(Msg::loadApp, loadPayload(busyModel(10, 0.1))), 0);  // the bound itself
    host_->send(Msg::paramTable, ++id_, zelwire::Writer().i32(0).take());
    const auto table = host_->receive();
    ASSERT_TRUE(table);
    zelwire::Reader fields(table->payload);
    ASSERT_EQ(fields.i32(), 0);
    zelwire::Writer tune;
    tune.u32(fields.u32()).i32(0).f64s(std::vector<double>{0.2});
    EXPECT_EQ(status(Msg::setParam, tune.vector()), std::int32_t(zelwire::Status::badValue));
}

TEST_F(BusyStepAttack, StopUnloadAndRebootAnswerWithinTheBound) {
    for (const Msg ask : {Msg::stopApp, Msg::unloadApp}) {
        SCOPED_TRACE(int(ask));
        startBusy();
        EXPECT_EQ(status(ask, {}, kStopBound), 0);
    }
    // A reboot is answered first, then done, and ends the connection: the
    // next host is greeted within the bound.
    startBusy();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(status(Msg::reboot, {}, kStopBound), 0);
    host_.emplace(HostLine::tcp(target_->port()));
    EXPECT_EQ(host_->hello(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kStopBound);
}

TEST_F(BusyStepAttack, SigtermEndsTheTargetWithinTheBound) {
    startBusy();
    EXPECT_EQ(target_->stop(SIGTERM), 0);
}

}  // namespace

// The read's link waits for its reply; the target serves another link at
// once, and the read's reply, when it comes, holds one step, before the
// stop sent behind it on the same link.
TEST_F(BusyStepAttack, AReadWaitingForTheStepHoldsUpNoOtherLink) {
    readDuringBusy();
    const std::uint32_t readId = id_;
    host_->send(Msg::stopApp, ++id_);
    const auto asked = std::chrono::steady_clock::now();
    HostLine other = HostLine::tcp(target_->port());
    EXPECT_EQ(other.hello({}, zelwire::kProtocolVersion + 1), std::int32_t(zelwire::Status::versionMismatch));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kStopBound);

    const auto read = host_->receive();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.id, readId);
    zelwire::Reader in(read->payload);
    ASSERT_EQ(in.i32(), 0);
    const std::vector<double> values = in.f64s();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_GE(values[1], 5.0);
    EXPECT_EQ(values[0], 2 * values[1]);
    const auto stopped = host_->receive();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->header.id, id_);
    EXPECT_EQ(stopped->status(), 0);
}

// A read still waiting when its link goes is never answered on it: the
// next host takes the target and stops the run within the bound.
TEST_F(BusyStepAttack, AReadWaitingOnALinkThatGoesIsDropped) {
    for (const bool hostCloses : {false, true}) {
        SCOPED_TRACE(hostCloses ? "its host closes the connection" : "another host takes the target over");
        readDuringBusy();
        if (hostCloses) {
            // The target finds the connection gone once the step has ended
            // and the reply is written, and closes its end.
            const std::size_t open = openDescriptors(target_->pid());
            host_.reset();
            ASSERT_TRUE(eventually([&] { return openDescriptors(target_->pid()) < open; }));
        }
        const auto asked = std::chrono::steady_clock::now();
        HostLine next = HostLine::tcp(target_->port());
        ASSERT_EQ(next.hello(), 0);
        next.send(Msg::stopApp, ++id_);
        const auto stopped = next.receive(kStopBound);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->status(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kStopBound);
        if (!hostCloses) {
            EXPECT_TRUE(host_->closedWithin());
        }
        host_.emplace(std::move(next));
    }
}

TEST_F(BusyStepAttack, SigtermEndsTheTargetWhileAReadWaitsForTheStep) {
    readDuringBusy();
    EXPECT_EQ(target_->stop(SIGTERM), 0);
}
