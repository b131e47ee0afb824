// The display's settings as a host reaches them: getValue/setValue with the
// display properties and the display's text messages, through Service::serve.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "display_fixture.h"
#include "proto/messages.h"
#include "proto/wire.h"
#include "tests/eventually.h"
#include "tests/temp_folder.h"
#include "zeltarget/core/display_settings.h"
#include "zeltarget/core/fs/file_system.h"
#include "zeltarget/display/display_store.h"
#include "zeltarget/display/picture.h"
#include "zeltarget/service.h"

namespace {

using zelwire::Msg;
using zelwire::Prop;
using zelwire::Status;
using zelwire::Writer;
using Values = std::vector<double>;

// The reply text of a refused message. The request itself still returns Status::ok, so a refusal
// shows only in the text.
const std::string kRejected = "nolegalmessage";

// Runs a Service on a temporary folder and sends it encoded requests as a host would. The tests
// also hold the settings object the service was given, so they can add or remove scopes directly
// and then see the effect through requests.
class DisplaySettingsServed : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testfs::makeTempFolder("zeltarget_display_");
        zeltarget::ServiceOptions options;
        options.root = root_;
        options.simulation = true;
        options.lockMemory = false;
        // Shared, not copied: what a request changes can be read from settings_, and the other way
        // round.
        options.display = settings_;
        target_ = std::make_unique<zeltarget::Service>(options);
        // The target scopes 3 and 4, as the scopes define them.
        settings_->addScope(3);
        settings_->addScope(4);
    }
    void TearDown() override {
        // The service goes before the folder it was given as its root.
        target_.reset();
        testfs::removeFolder(root_);
    }

    // A request's payload built by the schema's encoder.
    template <class K>
    static Writer encoded(const typename K::Request &request) {
        // K cannot be deduced from K::Request, so each caller names the message type explicitly.
        Writer w;
        encode(w, request);
        return w;
    }
    // Serves one request without any transport. The reply is filled whatever the status, and the
    // detail text is dropped, so tests judge failures by status alone.
    Status call(Msg type, const Writer &payload, std::vector<std::uint8_t> &reply) {
        zelwire::Reader in(payload.data());
        Writer out;
        std::string detail;
        const Status st = target_->serve(type, in, out, detail);
        reply = out.vector();
        return st;
    }
    // Writes to values only when the status is ok; on a refusal the caller's values stay as they
    // were.
    Status get(Prop p, std::int32_t argument, Values &values) {
        std::vector<std::uint8_t> reply;
        const Status st = call(Msg::getValue, encoded<zelwire::msg::getValue>({std::uint16_t(p), argument}), reply);
        if (st == Status::ok) values = zelwire::Reader(reply).f64s();
        return st;
    }
    // For reads that must succeed. A failure is recorded and an empty list returned, so the test
    // goes on and the caller's comparison with expected values fails too.
    Values get(Prop p, std::int32_t argument) {
        Values v;
        EXPECT_EQ(get(p, argument, v), Status::ok);
        return v;
    }
    Status set(Prop p, std::int32_t argument, const Values &values) {
        std::vector<std::uint8_t> reply;
        return call(Msg::setValue, encoded<zelwire::msg::setValue>({std::uint16_t(p), argument, values}), reply);
    }
    // Expects Status::ok even for a message the display refuses; callers compare the returned text
    // with kRejected.
    std::string message(const std::string &text) {
        std::vector<std::uint8_t> reply;
        EXPECT_EQ(call(Msg::sendMessage, encoded<zelwire::msg::sendMessage>({text}), reply), Status::ok) << text;
        return zelwire::Reader(reply).text();
    }

    std::filesystem::path root_;
    // Made with the fixture, before SetUp hands it to the service. Each test gets its own fixture,
    // so no settings carry over from one test to the next.
    std::shared_ptr<zeltarget::DisplaySettings> settings_ = std::make_shared<zeltarget::DisplaySettings>();
    std::unique_ptr<zeltarget::Service> target_;
};

TEST_F(DisplaySettingsServed, DefaultsAndWhatASetLeaves) {
    EXPECT_EQ(get(Prop::displayGrid, 3), Values{1});
    EXPECT_EQ(get(Prop::displayMode, 3), Values{1});
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(get(Prop::displayYLimits, 3), (Values{0, 0}));
    EXPECT_EQ(get(Prop::displayViewMode, 0), Values{0});

    struct Case {
        Prop property;
        // The scope's number for the grid, mode and limits. The view mode belongs to no single
        // scope and takes only 0 here.
        std::int32_t argument;
        Values values;
        Status status;
    };
    // The rows run in order on the same service, and the reads after the loop depend on what the
    // accepted ones leave. Equal limits pass only as 0, 0: the pair 1, 1 is refused, as are
    // reversed and non-finite limits.
    const Case cases[] = {
        {Prop::displayGrid, 3, {0}, Status::ok},
        {Prop::displayGrid, 3, {2}, Status::badValue},
        {Prop::displayGrid, 3, {0.5}, Status::badValue},
        {Prop::displayGrid, 3, {1, 1}, Status::badValue},
        {Prop::displayMode, 4, {3}, Status::ok},
        {Prop::displayMode, 4, {4}, Status::badValue},
        {Prop::displayMode, 4, {-1}, Status::badValue},
        {Prop::displayYLimits, 3, {-2, 2}, Status::ok},
        {Prop::displayYLimits, 4, {0, 0}, Status::ok},
        {Prop::displayYLimits, 4, {1, 1}, Status::badValue},
        {Prop::displayYLimits, 4, {2, -2}, Status::badValue},
        {Prop::displayYLimits, 4, {NAN, 1}, Status::badValue},
        {Prop::displayYLimits, 4, {-INFINITY, 1}, Status::badValue},
        {Prop::displayYLimits, 4, {1}, Status::badValue},
        // scopes that are not target scopes of this target
        {Prop::displayGrid, 1, {1}, Status::indexRange},
        {Prop::displayMode, 0, {1}, Status::indexRange},
        {Prop::displayYLimits, 31, {-1, 1}, Status::indexRange},
        {Prop::displayViewMode, 0, {4}, Status::ok},
        {Prop::displayViewMode, 0, {5}, Status::badValue},
        {Prop::displayViewMode, 0, {4.5}, Status::badValue},
        {Prop::displayViewMode, 1, {0}, Status::badRequest},
    };
    // The failure text prints the first value, so every row needs at least one.
    for (const Case &c : cases)
        EXPECT_EQ(set(c.property, c.argument, c.values), c.status)
            << std::hex << std::uint16_t(c.property) << " scope " << std::dec << c.argument << " " << c.values[0];
    // Refused sets changed nothing.
    EXPECT_EQ(get(Prop::displayGrid, 3), Values{0});
    // Scope 4's grid was never set, so it keeps the default although scope 3's is now 0.
    EXPECT_EQ(get(Prop::displayGrid, 4), Values{1});
    // The 3 was accepted first; the 4 and the -1 that followed were refused and left it in place.
    EXPECT_EQ(get(Prop::displayMode, 4), Values{3});
    EXPECT_EQ(get(Prop::displayYLimits, 3), (Values{-2, 2}));
    EXPECT_EQ(get(Prop::displayYLimits, 4), (Values{0, 0}));
    EXPECT_EQ(get(Prop::displayViewMode, 0), Values{4});
    Values ignored;
    EXPECT_EQ(get(Prop::displayGrid, 5, ignored), Status::indexRange);
    EXPECT_EQ(get(Prop::displayViewMode, 3, ignored), Status::badRequest);
    // Scope 3 exists, so it is the property number that is refused here, not the argument.
    EXPECT_EQ(get(Prop(0x0205), 3, ignored), Status::notSupported);
}

TEST_F(DisplaySettingsServed, AScopeThatGoesTakesItsSettingsAndItsView) {
    // Both values differ from their defaults, 1 and 0, so the reads below can tell a reset from a
    // value left over.
    ASSERT_EQ(set(Prop::displayGrid, 4, {0}), Status::ok);
    ASSERT_EQ(set(Prop::displayViewMode, 0, {4}), Status::ok);
    // Removed on the settings object itself, not by a request. The view mode of 4 then falls back
    // to 0.
    settings_->removeScope(4);
    EXPECT_EQ(get(Prop::displayViewMode, 0), Values{0});
    Values ignored;
    EXPECT_EQ(get(Prop::displayGrid, 4, ignored), Status::indexRange);
    // The same number added again starts from the defaults: the grid reads 1, not the 0 set
    // before.
    settings_->addScope(4);
    EXPECT_EQ(get(Prop::displayGrid, 4), Values{1});
}

TEST_F(DisplaySettingsServed, MessagesCountScopesAndSetTheInterval) {
    EXPECT_EQ(message("1030;"), "2");
    // Both ends of the range, 0 and 3600000, are accepted, and the values one beyond each are
    // refused, as is a fraction.
    const std::pair<const char *, std::string> exchanges[] = {
        {"1040,0;", "ok"},       {"1040,250;", "ok"},          {"1040,3600000;", "ok"},
        {"1040,-1;", kRejected}, {"1040,3600001;", kRejected}, {"1040,1.5;", kRejected},
    };
    for (const auto &[text, reply] : exchanges) EXPECT_EQ(message(text), reply) << text;
    // The last accepted interval; the three refused messages came after it and did not change it.
    EXPECT_EQ(settings_->interval(), 3600000);
}

// The display names the application and says whether it runs, as the
// service's load, start, stop and unload leave it.
TEST_F(DisplaySettingsServed, TheApplicationsStateAsTheServiceLeavesIt) {
    using App = zeltarget::DisplaySettings::Application;
    const std::string model = R"({"sampleTime": 0.001, "blocks": [{"name": "c", "type": "constant", "params": {"value": 1}}]})";
    const std::vector<std::uint8_t> file(model.begin(), model.end());
    std::vector<std::uint8_t> reply;
    EXPECT_EQ(settings_->application(), App{});
    // Each step starts from the state the one before it left, so the order matters. Stopping keeps
    // the name and clears only the running flag; unloading clears both.
    const struct {
        Msg request;
        App shown;
    } steps[] = {{Msg::loadApp, {"lamp", false}}, {Msg::startApp, {"lamp", true}}, {Msg::stopApp, {"lamp", false}},
                 {Msg::unloadApp, {}}};
    for (const auto &step : steps) {
        // Only the load carries a payload, the name followed by the model's bytes; the other
        // requests are sent empty.
        const Writer payload = step.request == Msg::loadApp ? Writer().text("lamp").bytes(file) : Writer();
        ASSERT_EQ(call(step.request, payload, reply), Status::ok) << int(step.request);
        EXPECT_EQ(settings_->application(), step.shown) << int(step.request);
    }
}

// A run that reaches its stop time ends on the display too, with no request
// from a host to tell the display so.
TEST_F(DisplaySettingsServed, ARunThatEndsByItselfShowsStopped) {
    const std::string model = R"({"sampleTime": 0.001, "blocks": [{"name": "c", "type": "constant", "params": {"value": 1}}]})";
    std::vector<std::uint8_t> reply;
    ASSERT_EQ(call(Msg::loadApp, Writer().text("lamp").bytes(std::vector<std::uint8_t>(model.begin(), model.end())), reply),
              Status::ok);
    // Ten sample times of 0.001, set before the start so that the run soon ends by itself.
    ASSERT_EQ(set(Prop::stopTime, 0, {0.01}), Status::ok);
    ASSERT_EQ(call(Msg::startApp, Writer(), reply), Status::ok);
    // No request marks the end of the run, so the flag is polled.
    ASSERT_TRUE(zeltest::eventually([&] { return !settings_->application().running; }))
        << "the display still shows the run";
    // The application has stopped but is still loaded, so its name stays.
    EXPECT_EQ(settings_->application().name, "lamp");
}

TEST_F(DisplaySettingsServed, RebootForgetsScopesAndSettings) {
    // A grid of 0 differs from the default of 1, so the last read shows whether the reboot really
    // dropped it.
    ASSERT_EQ(set(Prop::displayGrid, 3, {0}), Status::ok);
    ASSERT_EQ(message("1040,0;"), "ok");
    target_->reboot();
    EXPECT_EQ(message("1030;"), "0");
    EXPECT_EQ(settings_->interval(), zeltarget::DisplaySettings::kDefaultInterval);
    // The reboot left no scopes, so scope 3 has to be added again before its grid can be read.
    settings_->addScope(3);
    EXPECT_EQ(get(Prop::displayGrid, 3), Values{1});
}

// The picture lands where the file commands reach: at the top of the file system.
TEST_F(DisplaySettingsServed, PictureMessageWritesThePngIntoTheFileSystem) {
    const std::filesystem::path file = root_ / zeltarget::fs::kFolder / zeltarget::kDisplayPictureFile;
    // Nothing draws the display: the target does not take the message.
    EXPECT_EQ(message("1050;"), kRejected);
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        // The picture message is accepted only while this store exists, which is why it has a
        // block of its own.
        zeltarget::DisplayStore store(*settings_);
        // Only scope 3 gets data, yet the picture below is two panels wide: scope 4 has its panel
        // without any.
        store.onAcquisition(zeltest::acquisition(3, {"x"}, {0.25}));
        EXPECT_EQ(message("1050;"), zeltarget::kDisplayPictureFile);
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Decoding the file shows that it holds a complete picture, not merely that it exists.
        const zeltarget::Image image = zeltest::decodePng(png);
        EXPECT_EQ(image.width, 2 * zeltarget::layout::kPanelWidth);  // scopes 3 and 4 side by side
        EXPECT_EQ(image.height, zeltarget::layout::kPanelHeight);
    }
    EXPECT_EQ(message("1050;"), kRejected);  // the store is gone with its pictures
}

}  // namespace
