// The services as requests: payload checks for every request, what needs an
// application, parameters and their sets, and reboot.
#include <chrono>
#include <fstream>
#include <thread>

#include "target_fixture.h"

namespace {

// A well-formed payload of every request the core serves.
struct Request {
    Msg type;
    Writer payload;
};
std::vector<Request> everyRequest() {
    const std::string model = appText("sine.zelapp");
    const std::vector<std::uint8_t> bytes(model.begin(), model.end());
    std::vector<Request> r;
    r.push_back({Msg::ping, Writer()});
    r.push_back({Msg::reboot, Writer()});
    r.push_back({Msg::version, Writer()});
    r.push_back({Msg::loadApp, std::move(Writer().text("sine").bytes(bytes))});
    r.push_back({Msg::loadStoredApp, std::move(Writer().text("sine"))});
    r.push_back({Msg::unloadApp, Writer()});
    r.push_back({Msg::startApp, Writer()});
    r.push_back({Msg::stopApp, Writer()});
    r.push_back({Msg::appName, Writer()});
    r.push_back({Msg::getValue, std::move(Writer().u16(1).i32(0))});
    r.push_back({Msg::setValue, std::move(Writer().u16(2).i32(0).f64s(std::vector<double>{1.0}))});
    r.push_back({Msg::paramName, std::move(Writer().i32(0))});
    r.push_back({Msg::paramIndex, std::move(Writer().text("gain1").text("K"))});
    r.push_back({Msg::paramDims, std::move(Writer().i32(0))});
    r.push_back({Msg::getParam, std::move(Writer().i32(0))});
    r.push_back({Msg::setParam, std::move(Writer().i32(0).f64s(std::vector<double>{1.0}))});
    r.push_back({Msg::signalName, std::move(Writer().i32(0))});
    r.push_back({Msg::signalIndex, std::move(Writer().text("wave"))});
    r.push_back({Msg::signalWidth, std::move(Writer().i32(0))});
    r.push_back({Msg::getSignals, std::move(Writer().i32s(std::vector<std::int32_t>{0}))});
    r.push_back({Msg::saveParamSet, std::move(Writer().text("set"))});
    r.push_back({Msg::loadParamSet, std::move(Writer().text("set"))});
    r.push_back({Msg::getLog, std::move(Writer().u8(0).i32(0).i32(0).i32(0).i32(1))});
    r.push_back({Msg::sendMessage, std::move(Writer().text("1010;"))});
    r.push_back({Msg::sendString, std::move(Writer().bytes(std::vector<std::uint8_t>(8, 0)))});
    return r;
}

TEST_F(TargetTest, PayloadsMustBeReadToTheirEnd) {
    for (Request &r : everyRequest()) {
        load("sine", appText("sine.zelapp"));
        Writer longer;
        longer.raw(r.payload.data()).u8(0);
        EXPECT_EQ(call(r.type, longer).status, Status::badRequest) << std::hex << unsigned(r.type);
        if (!r.payload.data().empty()) {
            std::vector<std::uint8_t> shorter = r.payload.data();
            shorter.pop_back();
            EXPECT_EQ(call(r.type, Writer().raw(shorter)).status, Status::badRequest) << std::hex << unsigned(r.type);
        }
    }
}

TEST_F(TargetTest, RequestsWithoutAnApplication) {
    for (Request &r : everyRequest()) {
        const Reply reply = call(r.type, r.payload);
        switch (r.type) {
        case Msg::getParam: case Msg::setParam: case Msg::paramName: case Msg::paramIndex: case Msg::paramDims:
        case Msg::signalName: case Msg::signalIndex: case Msg::signalWidth: case Msg::getSignals:
        case Msg::saveParamSet: case Msg::loadParamSet: case Msg::getLog: case Msg::startApp:
        case Msg::getValue: case Msg::setValue:
            EXPECT_EQ(reply.status, Status::noApplication) << std::hex << unsigned(r.type);
            break;
        case Msg::loadStoredApp: EXPECT_EQ(reply.status, Status::appFileNotFound); break;
        default: EXPECT_EQ(reply.status, Status::ok) << std::hex << unsigned(r.type); break;
        }
        call(Msg::unloadApp);
    }
    EXPECT_EQ(value(Prop::running), 0.0);
    EXPECT_EQ(value(Prop::overloaded), 0.0);
    EXPECT_EQ(value(Prop::simulationMode), 1.0);
    EXPECT_EQ(call(Msg::appName).reader().text(), "");
}

TEST_F(TargetTest, UnservedRequestsAndProperties) {
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(call(Msg::hello).status, Status::unknownRequest);
    EXPECT_EQ(call(Msg(0x0999)).status, Status::unknownRequest);
    for (std::uint16_t type : {std::uint16_t(0x0701)})
        EXPECT_EQ(call(Msg(type), Writer().u16(0).i32(0)).status, Status::notSupported) << std::hex << type;
    EXPECT_EQ(call(Msg::getValue, Writer().u16(0x0401).i32(0)).status, Status::notSupported);
    EXPECT_EQ(call(Msg::getValue, Writer().u16(99).i32(0)).status, Status::badRequest);
    EXPECT_EQ(call(Msg::getValue, Writer().u16(std::uint16_t(Prop::execTime)).i32(1)).status, Status::badRequest);
    EXPECT_EQ(set(Prop::echo, {2.0}).status, Status::badValue);
    EXPECT_EQ(set(Prop::stopTime, {1.0, 2.0}).status, Status::badValue);
    EXPECT_EQ(call(Msg::version).reader().text(), "zeltarget 1.0 (simulation)");
}

TEST_F(TargetTest, SetParamChecksCountAndTheBlocksRules) {
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(setParam(6, {1.0}).status, Status::badValue);  // filter/den is 1x2
    EXPECT_EQ(setParam(6, {0.0, 1.0}).status, Status::badValue);
    EXPECT_EQ(setParam(6, {1.0, -0.5}).status, Status::ok);
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.5}));
    EXPECT_EQ(setParam(7, {1.0}).status, Status::indexRange);
    const Reply refused = setParam(6, {0.0, 1.0});
    EXPECT_EQ(refused.detail, "block 'filter': 'den' must not begin with 0");
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.5}));
}

TEST_F(TargetTest, ParameterSetsAreSavedAndLoadedWhole) {
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(setParam(4, {5.0}).status, Status::ok);
    ASSERT_EQ(setParam(6, {1.0, -0.5}).status, Status::ok);
    ASSERT_EQ(call(Msg::saveParamSet, Writer().text("tuned")).status, Status::ok);
    EXPECT_TRUE(std::filesystem::exists(root_ / "paramsets" / "sine" / "tuned.json"));
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(param(4), std::vector<double>{2.0});
    ASSERT_EQ(call(Msg::loadParamSet, Writer().text("tuned")).status, Status::ok);
    EXPECT_EQ(param(4), std::vector<double>{5.0});
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.5}));

    EXPECT_EQ(call(Msg::loadParamSet, Writer().text("none")).status, Status::paramSetMissing);
    for (const char *name : {"../tuned", "", ".x", "a/b"}) {
        EXPECT_EQ(call(Msg::saveParamSet, Writer().text(name)).status, Status::badValue) << name;
        EXPECT_EQ(call(Msg::loadParamSet, Writer().text(name)).status, Status::badValue) << name;
    }
    // A set with an entry that does not fit changes nothing.
    std::ofstream(root_ / "paramsets" / "sine" / "odd.json")
        << R"({"parameters": [{"block": "gain1", "name": "K", "rows": 1, "cols": 1, "values": [9]},
                              {"block": "filter", "name": "den", "rows": 1, "cols": 1, "values": [1]}]})";
    const Reply odd = call(Msg::loadParamSet, Writer().text("odd"));
    EXPECT_EQ(odd.status, Status::badValue);
    EXPECT_EQ(odd.detail, "set does not fit: filter/den");
    EXPECT_EQ(param(4), std::vector<double>{5.0});
}

TEST_F(TargetTest, RebootReturnsToTheBootState) {
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(set(Prop::echo, {1.0}).status, Status::ok);
    start();
    waitRunFor(0.01);
    const double before = value(Prop::sessionTime);
    target_->reboot();
    EXPECT_EQ(call(Msg::appName).reader().text(), "");
    EXPECT_EQ(value(Prop::running), 0.0);
    EXPECT_EQ(value(Prop::echo), 0.0);
    EXPECT_LE(value(Prop::sessionTime), before);
    EXPECT_EQ(value(Prop::simulationMode), 1.0);  // the options stay
    EXPECT_EQ(call(Msg::getLog, Writer().u8(0).i32(0).i32(0).i32(0).i32(1)).status, Status::noApplication);
}

}  // namespace
