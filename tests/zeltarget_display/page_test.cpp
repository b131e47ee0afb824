// The display's web page as a browser and a host's tools see it: zeltarget's
// --display-port, the paths it answers, and the page opened in headless
// Chromium.
#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>

#include "display_fixture.h"
#include "chromium.h"
#include "zeltarget/display/display_server.h"
#include "zeltarget/display/display_texts.h"
#include "zeltarget/display/picture.h"
#include "tests/zeltarget_network/target_process.h"

namespace {

using namespace zeltarget;

// "http://127.0.0.1:PORT/" as host and port for httplib's client.
httplib::Client client(const std::string &url) {
    // The whole URL must fit, closing slash included. If it does not, the groups are empty and
    // stoi throws after the failed check.
    const std::regex form(R"(http://([0-9.]+):([0-9]+)/)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(url, m, form)) << url;
    return httplib::Client(m[1].str(), std::stoi(m[2].str()));
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    // The search resumes one character further on, so overlapping finds count too: "aa" is in
    // "aaa" twice.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DisplayPage, ZeltargetServesItOnTheDisplayPort) {
    ASSERT_TRUE(zeltest::TargetProcess::built());
    zeltest::TargetProcessOptions options;
    // Port 0 lets the system choose a free one, so the test has to read the real port from
    // displayUrl.
    options.arguments = {"--display-port", "0"};
    zeltest::TargetProcess target(options);
    ASSERT_NE(target.port(), 0);  // the line keeps its tcp part
    // With position 0, rfind looks at the start only, which makes this a prefix check.
    ASSERT_EQ(target.displayUrl().rfind("http://127.0.0.1:", 0), 0u) << target.displayUrl();

    httplib::Client http = client(target.displayUrl());
    const auto page = http.Get(texts::kPagePath);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The test has loaded no application, so the page has to carry its text for no scopes.
    EXPECT_NE(page->body.find(texts::kNoScopes), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);

    const auto picture = http.Get(texts::kPicturePath);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
    // Even with no scope to show, the picture is one full panel and not an empty image.
    const Image image = zeltest::decodePng({picture->body.begin(), picture->body.end()});
    EXPECT_EQ(image.width, layout::kPanelWidth);
    EXPECT_EQ(image.height, layout::kPanelHeight);

    for (const char *path : {texts::kPanelsPath, texts::kScriptPath}) {
        const auto r = http.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
    }
    const auto missing = http.Get("/elsewhere");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // A page on loopback answers no request that names another host.
    const auto rebound = http.Get(texts::kPagePath, {{"Host", "zel.example:80"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_EQ(target.stop(), 0);
}

TEST(DisplayPage, TakenPortIsRefused) {
    DisplaySettings settings;
    DisplayStore store(settings);
    // The first server gets a free port and stays alive through the check, so the port the second
    // one asks for is surely taken. The refusal comes from the constructor itself.
    DisplayServer first(store, "127.0.0.1", 0);
    EXPECT_THROW(DisplayServer(store, "127.0.0.1", first.port()), std::runtime_error);
}

TEST(DisplayPage, ChromiumShowsEveryScopeWithItsTracesAndLimits) {
    if (!zeltest::chromiumInstalled())
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium): the page is not opened in a browser";
    DisplaySettings settings;
    settings.addScope(3);
    settings.addScope(4);
    std::string detail;
    // Fixed limits make the outer tick labels 2 and -2 predictable. Scope 4 is given none, and the
    // counts below expect each of these labels once on the whole page.
    ASSERT_EQ(settings.set(std::uint16_t(zelwire::Prop::displayYLimits), 3, {-2, 2}, detail), zelwire::Status::ok);
    DisplayStore store(settings);
    store.onAcquisition(zeltest::acquisition(3, {"speed", "torque"}, {1.0, -1.0}));
    store.onAcquisition(zeltest::acquisition(4, {"angle"}, {0.5}));
    DisplayServer server(store, "127.0.0.1", 0);

    // This blocks the test's thread until the browser is done, so the server has to answer from
    // another one.
    const std::optional<std::string> dom = zeltest::dumpDom(server.url());
    ASSERT_TRUE(dom) << "chromium did not load " << server.url();
    EXPECT_EQ(count(*dom, "<svg "), 2u);
    // Two signals in scope 3 and one in scope 4.
    EXPECT_EQ(count(*dom, "class=\"trace\""), 3u);
    // The brackets around each text match an element's whole content, so the same name inside an
    // attribute is not counted.
    for (const char *shown : {">Scope 3<", ">Scope 4<", ">speed<", ">torque<", ">angle<", ">2<", ">-2<"})
        EXPECT_EQ(count(*dom, shown), 1u) << shown;
}

}  // namespace
