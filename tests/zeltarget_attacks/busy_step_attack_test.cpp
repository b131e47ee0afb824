// Models that try to keep a step busy past any stop: a dozen cpuLoad blocks
// of a second is refused at load and by tuning; the busiest model allowed
// still answers a stop, an unload, a reboot and SIGTERM within the bound,
// asked in the middle of its busy block.
#include <gtest/gtest.h>

#include <string>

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
    void startBusy() {
        ASSERT_EQ(status(Msg::loadApp, loadPayload(busyModel(1, 1.0))), 0);
        const double before = cpuSeconds(target_->pid());
        ASSERT_EQ(status(Msg::startApp), 0);
        ASSERT_TRUE(eventually([&] { return cpuSeconds(target_->pid()) >= before + kInsideBusy; }));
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
