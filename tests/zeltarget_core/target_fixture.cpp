/*
 * Runs a target core inside the test process and talks to it in encoded messages by direct calls.
 * The typed helpers encode a request through ask, and call hands it to Service::serve and packs
 * status, output bytes and detail into a Reply, which the getters decode with a Reader. SetUp
 * needs the root folder before it makes the first service, and makeTarget can later put another
 * service on the same folder. Getters check the status with EXPECT, so a refused request fails the
 * test but still goes on to the decoding.
 */
#include "target_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/temp_folder.h"

// A name that can't be opened gives an empty text and no error here.
std::string appText(const std::string &name) {
    std::ifstream in(std::string(ZEL_APPS_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void TargetTest::SetUp() {
    root_ = testfs::makeTempFolder("zeltarget_core_");
    makeTarget(true);
}

void TargetTest::TearDown() {
    // The service is destroyed before the folder it was given as its root is deleted.
    target_.reset();
    testfs::removeFolder(root_);
}

void TargetTest::makeTarget(bool simulation, std::uint64_t fsQuota) {
    // Without this reset, make_unique would build the new service while the old one still lived,
    // and two would share root_ for a moment.
    target_.reset();
    zeltarget::ServiceOptions options;
    options.root = root_;
    options.simulation = simulation;
    options.lockMemory = false;
    options.fsQuota = fsQuota;
    target_ = std::make_unique<zeltarget::Service>(options);
}

Reply TargetTest::call(Msg type, const Writer &payload) {
    Reply r;
    zelwire::Reader in(payload.data());
    Writer out;
    r.status = target_->serve(type, in, out, r.detail);
    // The output is kept whatever the status, so a test can look at both.
    r.bytes = out.vector();
    return r;
}

// Leaves the status unjudged, for tests that expect a refusal; load is for models that must be
// accepted.
Reply TargetTest::tryLoad(const std::string &name, const std::string &model) {
    const std::vector<std::uint8_t> bytes(model.begin(), model.end());
    return ask<zelwire::msg::loadApp>({name, bytes});
}

void TargetTest::load(const std::string &name, const std::string &model) {
    const Reply r = tryLoad(name, model);
    // A failed ASSERT returns from load only: the calling test runs on.
    ASSERT_EQ(r.status, Status::ok) << r.detail;
}

std::vector<double> TargetTest::get(Prop prop) {
    const Reply r = ask<zelwire::msg::getValue>({std::uint16_t(prop), 0});
    EXPECT_EQ(r.status, Status::ok) << r.detail;
    zelwire::Reader in = r.reader();
    std::vector<double> v = in.f64s();
    // The answer must be one list of doubles and nothing after it.
    EXPECT_TRUE(in.atEnd());
    return v;
}

Reply TargetTest::set(Prop prop, std::vector<double> values) {
    return ask<zelwire::msg::setValue>({std::uint16_t(prop), 0, values});
}

// Takes the first field of the parameter table's answer and ignores the rest. param and setParam
// ask for it again at every call, so it fits the application loaded at that time.
std::uint32_t TargetTest::application() {
    const Reply r = ask<zelwire::msg::paramTable>({0});
    EXPECT_EQ(r.status, Status::ok) << r.detail;
    zelwire::Reader in = r.reader();
    return in.u32();
}

std::vector<double> TargetTest::param(std::int32_t index) {
    const Reply r = ask<zelwire::msg::getParam>({application(), index});
    EXPECT_EQ(r.status, Status::ok) << r.detail;
    zelwire::Reader in = r.reader();
    return in.f64s();
}

Reply TargetTest::setParam(std::int32_t index, std::vector<double> values) {
    return ask<zelwire::msg::setParam>({application(), index, values});
}

std::vector<double> TargetTest::signals(std::vector<std::int32_t> indices) {
    const Reply r = ask<zelwire::msg::getSignals>({indices});
    EXPECT_EQ(r.status, Status::ok) << r.detail;
    zelwire::Reader in = r.reader();
    return in.f64s();
}

Reply TargetTest::logWindow(LogKind log, std::int32_t index, std::int32_t first, std::int32_t count,
                            std::int32_t decimation) {
    return ask<zelwire::msg::getLog>({std::uint8_t(log), index, first, count, decimation});
}

std::vector<double> TargetTest::logValues(LogKind log, std::int32_t index) {
    // The log's length is asked for first, then used as the count of a window from sample 0 with
    // decimation 1.
    const Reply r = logWindow(log, index, 0, std::int32_t(value(Prop::logSamples)));
    EXPECT_EQ(r.status, Status::ok) << r.detail;
    zelwire::Reader in = r.reader();
    return in.f64s();
}

Reply TargetTest::message(const std::string &text) { return ask<zelwire::msg::sendMessage>({text}); }

std::string TargetTest::reply(const std::string &text) {
    const Reply r = message(text);
    EXPECT_EQ(r.status, Status::ok) << text << ": " << r.detail;
    zelwire::Reader in = r.reader();
    return in.text();
}

void TargetTest::start() {
    const Reply r = call(Msg::startApp);
    ASSERT_EQ(r.status, Status::ok) << r.detail;
}

void TargetTest::waitRunFor(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Returns only once the time is strictly past the given seconds; a run that stalls fails after
    // 20 s of real time instead of hanging.
    while (value(Prop::execTime) <= seconds) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the application did not run for " << seconds << " s";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TargetTest::waitStopped() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Only polls: it sends no request to stop, so the application has to end by itself within the
    // 20 s.
    while (value(Prop::running) != 0.0) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the application did not stop";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
