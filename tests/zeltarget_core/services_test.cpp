// The services as requests: payload checks for every request, what needs an
// application, parameters and their sets, and reboot.
#include <chrono>
#include <fstream>
#include <thread>

#include "target_fixture.h"

namespace {

namespace msg = zelwire::msg;

// Owns its payload, so a request can be kept in a list and sent later.
struct Request {
    Msg type;
    Writer payload;
};
// A request built by the schema's encoder.
template <class K>
Request request(const typename K::Request &fields = {}) {
    Writer w;
    encode(w, fields);
    return {K::kind, std::move(w)};
}

// Every kind the core serves, each with its fields at their defaults.
std::vector<Request> everyCoreKind() {
    // The list is built from the schema's own table, so a core kind added there is tested without
    // a change here. visitCoreKind turns the kind known at run time into the type K that request()
    // needs.
    std::vector<Request> r;
    for (const zelwire::KindInfo &k : zelwire::kKinds)
        if (k.role == zelwire::Role::core)
            zelwire::visitCoreKind(std::uint16_t(k.kind), [&]<class K>() { r.push_back(request<K>()); });
    return r;
}

// Sends each core kind with one byte too many and, if it has a payload, one too few. An
// application is loaded first, so that noApplication cannot take the place of the expected
// badRequest.
TEST_F(TargetTest, PayloadsMustBeReadToTheirEnd) {
    load("sine", appText("sine.zelapp"));
    const std::vector<Request> kinds = everyCoreKind();
    ASSERT_FALSE(kinds.empty());
    for (const Request &r : kinds) {
        Writer longer;
        longer.raw(r.payload.data()).u8(0);
        EXPECT_EQ(call(r.type, longer).status, Status::badRequest) << std::hex << unsigned(r.type);
        // An empty payload cannot be shortened, so those kinds are only tried with the extra byte.
        if (!r.payload.data().empty()) {
            std::vector<std::uint8_t> shorter = r.payload.vector();
            shorter.pop_back();
            EXPECT_EQ(call(r.type, Writer().raw(shorter)).status, Status::badRequest) << std::hex << unsigned(r.type);
        }
    }
}

// A well-formed request of each kind as a host sends it.
std::vector<Request> hostRequests() {
    // The model is read as text, but the load request carries bytes, hence the copy.
    const std::string model = appText("sine.zelapp");
    const std::vector<std::uint8_t> bytes(model.begin(), model.end());
    const std::vector<double> one{1.0};
    const std::vector<std::int32_t> first{0};
    // As long as a packet header and no longer, so the packet carries no data after it.
    const std::vector<std::uint8_t> packet(zelwire::kPacketHeader, 0);
    return {
        request<msg::ping>(),
        request<msg::version>(),
        request<msg::loadApp>({"sine", bytes}),
        request<msg::loadStoredApp>({"sine"}),
        request<msg::unloadApp>(),
        request<msg::startApp>(),
        request<msg::stopApp>(),
        request<msg::appName>(),
        request<msg::getValue>({std::uint16_t(Prop::execTime), 0}),
        request<msg::setValue>({std::uint16_t(Prop::stopTime), 0, one}),
        request<msg::paramName>({0}),
        request<msg::paramIndex>({"gain1", "K"}),
        request<msg::paramDims>({0}),
        request<msg::getParam>({0, 0}),
        request<msg::setParam>({0, 0, one}),
        request<msg::paramTable>({0}),
        request<msg::signalName>({0}),
        request<msg::signalIndex>({"wave"}),
        request<msg::signalWidth>({0}),
        request<msg::getSignals>({first}),
        request<msg::saveParamSet>({"set"}),
        request<msg::loadParamSet>({"set"}),
        request<msg::getLog>({std::uint8_t(LogKind::time), 0, 0, 0, 1}),
        request<msg::sendMessage>({"1010;"}),
        request<msg::sendString>({packet}),
    };
}

// Sends well-formed requests with nothing loaded, so that each status shows whether that request
// needs an application.
TEST_F(TargetTest, RequestsWithoutAnApplication) {
    for (Request &r : hostRequests()) {
        const Reply reply = call(r.type, r.payload);
        // getValue and setValue are in the first group because of the properties chosen, execTime
        // and stopTime. Others, such as running and echo, can be read without an application, as
        // the checks after the loop and the reboot test do.
        switch (r.type) {
        case Msg::getParam: case Msg::setParam: case Msg::paramName: case Msg::paramIndex: case Msg::paramDims:
        case Msg::paramTable:
        case Msg::signalName: case Msg::signalIndex: case Msg::signalWidth: case Msg::getSignals:
        case Msg::saveParamSet: case Msg::loadParamSet: case Msg::getLog: case Msg::startApp:
        case Msg::getValue: case Msg::setValue:
            EXPECT_EQ(reply.status, Status::noApplication) << std::hex << unsigned(r.type);
            break;
        case Msg::loadStoredApp: EXPECT_EQ(reply.status, Status::appFileNotFound); break;
        default: EXPECT_EQ(reply.status, Status::ok) << std::hex << unsigned(r.type); break;
        }
        // The list contains a loadApp that succeeds; without this unload, the requests after it
        // would find an application.
        call(Msg::unloadApp);
    }
    EXPECT_EQ(value(Prop::running), 0.0);
    EXPECT_EQ(value(Prop::overloaded), 0.0);
    EXPECT_EQ(value(Prop::simulationMode), 1.0);
    EXPECT_EQ(call(Msg::appName).reader().text(), "");
}

TEST_F(TargetTest, UnservedRequestsAndProperties) {
    load("sine", appText("sine.zelapp"));
    // The link's own kinds never reach the core, nor does a kind outside the schema.
    for (std::uint16_t type : {std::uint16_t(Msg::hello), std::uint16_t(Msg::reboot), std::uint16_t(0x0701),
                               std::uint16_t(0x0999)})
        EXPECT_EQ(call(Msg(type)).status, Status::unknownRequest) << std::hex << type;
    // Two different refusals: 0x0401 gets notSupported, while 99 and an index of 1 on execTime are
    // badRequest.
    EXPECT_EQ(ask<zelwire::msg::getValue>({0x0401, 0}).status, Status::notSupported);
    EXPECT_EQ(ask<zelwire::msg::getValue>({99, 0}).status, Status::badRequest);
    EXPECT_EQ(ask<zelwire::msg::getValue>({std::uint16_t(Prop::execTime), 1}).status, Status::badRequest);
    // The value is wrong here, not the request: echo does not take 2, and stopTime takes a single
    // value.
    EXPECT_EQ(set(Prop::echo, {2.0}).status, Status::badValue);
    EXPECT_EQ(set(Prop::stopTime, {1.0, 2.0}).status, Status::badValue);
    EXPECT_EQ(call(Msg::version).reader().text(), "zeltarget 1.0 (simulation)");
}

// Parameter 6 is refused first for its count, then for the block's own rule on the first value.
// Index 7 is one past the last parameter.
TEST_F(TargetTest, SetParamChecksCountAndTheBlocksRules) {
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(setParam(6, {1.0}).status, Status::badValue);  // filter/den is 1x2
    EXPECT_EQ(setParam(6, {0.0, 1.0}).status, Status::badValue);
    EXPECT_EQ(setParam(6, {1.0, -0.5}).status, Status::ok);
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.5}));
    EXPECT_EQ(setParam(7, {1.0}).status, Status::indexRange);
    // Sends the refused value again after a valid one has been stored, to check the message and
    // that {1.0, -0.5} survives the refusal.
    const Reply refused = setParam(6, {0.0, 1.0});
    EXPECT_EQ(refused.detail, "block 'filter': 'den' must not begin with 0");
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.5}));
}

TEST_F(TargetTest, ParameterSetsAreSavedAndLoadedWhole) {
    load("sine", appText("sine.zelapp"));
    ASSERT_EQ(setParam(4, {5.0}).status, Status::ok);
    ASSERT_EQ(setParam(6, {1.0, -0.5}).status, Status::ok);
    ASSERT_EQ(ask<msg::saveParamSet>({"tuned"}).status, Status::ok);
    EXPECT_TRUE(std::filesystem::exists(root_ / "paramsets" / "sine" / "tuned.json"));
    // Loading the model again puts parameter 4 back to 2.0, so the 5.0 below can only come from
    // the saved set.
    load("sine", appText("sine.zelapp"));
    EXPECT_EQ(param(4), std::vector<double>{2.0});
    ASSERT_EQ(ask<msg::loadParamSet>({"tuned"}).status, Status::ok);
    EXPECT_EQ(param(4), std::vector<double>{5.0});
    EXPECT_EQ(param(6), (std::vector<double>{1.0, -0.5}));

    EXPECT_EQ(ask<msg::loadParamSet>({"none"}).status, Status::paramSetMissing);
    // The set's name becomes part of a file path, so names that are empty, begin with a dot or
    // contain a slash are refused, for saving and loading alike.
    for (const char *name : {"../tuned", "", ".x", "a/b"}) {
        EXPECT_EQ(ask<msg::saveParamSet>({name}).status, Status::badValue) << name;
        EXPECT_EQ(ask<msg::loadParamSet>({name}).status, Status::badValue) << name;
    }
    // A set with an entry that does not fit changes nothing.
    std::ofstream(root_ / "paramsets" / "sine" / "odd.json")
        << R"({"parameters": [{"block": "gain1", "name": "K", "rows": 1, "cols": 1, "values": [9]},
                              {"block": "filter", "name": "den", "rows": 1, "cols": 1, "values": [1]}]})";
    const Reply odd = ask<msg::loadParamSet>({"odd"});
    EXPECT_EQ(odd.status, Status::badValue);
    EXPECT_EQ(odd.detail, "set does not fit: filter/den");
    EXPECT_EQ(param(4), std::vector<double>{5.0});
}

TEST_F(TargetTest, RebootReturnsToTheBootState) {
    load("sine", appText("sine.zelapp"));
    // Echo is switched on and the application left running, so that the reboot has a changed
    // property and a running loop to undo.
    ASSERT_EQ(set(Prop::echo, {1.0}).status, Status::ok);
    start();
    waitRunFor(0.01);
    // The session time counts from the reboot: no longer than the test has
    // watched it.
    const auto rebooted = std::chrono::steady_clock::now();
    target_->reboot();
    EXPECT_EQ(call(Msg::appName).reader().text(), "");
    EXPECT_EQ(value(Prop::running), 0.0);
    EXPECT_EQ(value(Prop::echo), 0.0);
    const double session = value(Prop::sessionTime);
    // The clock was read before the reboot and is read again after the session time, so the span
    // encloses the session. A session time still counting from before the reboot could exceed it.
    EXPECT_LE(session, std::chrono::duration<double>(std::chrono::steady_clock::now() - rebooted).count());
    EXPECT_EQ(value(Prop::simulationMode), 1.0);  // the options stay
    EXPECT_EQ(logWindow(LogKind::time, 0, 0, 0).status, Status::noApplication);
}

}  // namespace
