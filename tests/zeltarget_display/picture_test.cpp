// The display's picture: what its panels hold in each mode, and the PNG file
// read back pixel by pixel.
#include <atomic>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "display_fixture.h"
#include "zeltarget/display/display_store.h"
#include "zeltarget/display/page.h"
#include "zeltarget/display/picture.h"
#include "zeltarget/display/svg.h"

namespace {

using namespace zeltarget;
using zeltest::acquisition;

// Keeps the scene's order, so the comparisons below check the order of the labels as well as their
// texts.
std::vector<std::string> labels(const Scene &s, Label::Kind kind) {
    std::vector<std::string> out;
    for (const Label &l : s.labels)
        if (l.kind == kind) out.push_back(l.text);
    return out;
}

std::size_t segments(const Scene &s, Segment::Kind kind) {
    return std::size_t(
        std::count_if(s.segments.begin(), s.segments.end(), [&](const Segment &g) { return g.kind == kind; }));
}

// Rows count downwards, so the high limit lands on kPlotTop and the low one on kPlotBottom.
// Between -1 and 1, the value 0.5 lies (1 - 0.5) / 2 = a quarter of the way down.
int pixelY(double value, double low, double high) {
    using namespace layout;
    return int(std::lround(kPlotTop + (high - value) / (high - low) * (kPlotBottom - kPlotTop)));
}

// Every test starts with scopes 3 and 4 and no data. The store is built on settings_, so settings_
// has to be declared first; a setting changed later shows in the next frame taken.
class DisplayPicture : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.addScope(3);
        settings_.addScope(4);
    }
    // Takes a new frame at each call, so it sees the settings and data as they are now. For a
    // scope that is not there it records a failure and returns an empty one, and the test goes on.
    ShownScope shown(std::int32_t scope) {
        for (ShownScope &s : store_.frame().scopes)
            if (s.scope == scope) return s;
        ADD_FAILURE() << "scope " << scope << " not shown";
        return {};
    }
    DisplaySettings settings_;
    DisplayStore store_{settings_};
};

TEST_F(DisplayPicture, PngPutsTheTraceWhereTheDataSayAndTheGridOnlyWhenAsked) {
    using namespace layout;
    std::string detail;
    ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayYLimits), 3, {-1, 1}, detail), zelwire::Status::ok);
    // View mode 3 shows scope 3 alone, so the picture is one panel wide and panel coordinates are
    // image coordinates.
    ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayViewMode), 0, {3}, detail), zelwire::Status::ok);
    store_.onAcquisition(acquisition(3, {"up", "down"}, {0.5, -0.5}));
    // The y ticks of -1 to 1 are 0.5 apart: at 0.25 only a vertical grid line passes.
    const int clearY = pixelY(0.25, -1, 1);
    // gridX becomes the column of the first vertical grid line, and middle a column 5 pixels right
    // of the second. With fewer than two such lines one of them stays 0 and the asserts below stop
    // the test.
    int gridX = 0, middle = 0;
    for (const Segment &g : drawScope(shown(3)).segments)
        if (g.kind == Segment::Kind::grid && g.from.x == g.to.x) {
            // This has to come before the next line: the other way round, the first grid line
            // would set both columns.
            if (gridX != 0 && middle == 0) middle = int(std::lround(g.from.x + 5));  // off the next grid line
            if (gridX == 0) gridX = int(std::lround(g.from.x));
        }
    ASSERT_GT(gridX, kPlotLeft);
    ASSERT_GT(middle, gridX);
    // The same pixel is read with the grid on and then off, which shows that its colour came from
    // the grid and nothing else.
    for (const std::int32_t grid : {1, 0}) {
        ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayGrid), 3, {double(grid)}, detail),
                  zelwire::Status::ok);
        const Image image = zeltest::decodePng(picturePng(store_.frame()));
        ASSERT_EQ(image.width, kPanelWidth);
        ASSERT_EQ(image.height, kPanelHeight);
        // Trace colours go by the signal's place in the acquisition: "up" has the first, "down"
        // the second.
        EXPECT_EQ(image.at(middle, pixelY(0.5, -1, 1)), colours::kTraces[0]);
        EXPECT_EQ(image.at(middle, pixelY(-0.5, -1, 1)), colours::kTraces[1]);
        // With ticks 0.5 apart, no horizontal grid line passes at 0.1 either, so the background
        // must show in both rounds.
        EXPECT_EQ(image.at(middle, pixelY(0.1, -1, 1)), colours::kBackground) << "no trace at 0.1";
        EXPECT_EQ(image.at(gridX, clearY), grid ? colours::kGrid : colours::kBackground) << "grid " << grid;
        EXPECT_EQ(image.at(kPlotLeft, clearY), colours::kInk) << "the frame";
    }
    // All scopes: two panels side by side, scope 4 still waiting for data.
    ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayViewMode), 0, {0}, detail), zelwire::Status::ok);
    const Image both = zeltest::decodePng(picturePng(store_.frame()));
    EXPECT_EQ(both.width, 2 * kPanelWidth);
    EXPECT_EQ(both.height, kPanelHeight);
    EXPECT_EQ(both.at(middle, pixelY(0.5, -1, 1)), colours::kTraces[0]);
    // The same spot one panel to the right belongs to scope 4, which has no data and so no trace.
    EXPECT_NE(both.at(kPanelWidth + middle, pixelY(0.5, -1, 1)), colours::kTraces[0]);
    // A third panel starts a second row, which doubles the height.
    settings_.addScope(5);
    EXPECT_EQ(zeltest::decodePng(picturePng(store_.frame())).height, 2 * kPanelHeight);
}

TEST_F(DisplayPicture, EachModeDrawsItsOwnWay) {
    // Two acquisitions with a gap between; the latest ends at 2.5 s.
    store_.onAcquisition(acquisition(3, {"a", "b"}, {1.0, 2.0}, 0.0));
    // 101 samples 0.01 s apart span 1 s, so the first acquisition covers 0 to 1 s and this one 1.5
    // to 2.5 s.
    store_.onAcquisition(acquisition(3, {"a", "b"}, {0.5, -0.5}, 1.5));
    // piecesEach counts the unbroken lines of each trace: redraw shows the latest acquisition only
    // and has one, while sliding and rolling show both and have two, split at the gap. An
    // acquisition counts as 101 * 0.01 = 1.01 s, so four make 4.04 s, and the sliding window
    // begins at 2.5 - 4.04 = -1.54 s.
    struct Case {
        DisplayMode mode;
        std::size_t traces, piecesEach, cursors;
        std::vector<std::string> values, xTicks;
    };
    // The x ticks at round times across the window the mode shows.
    const Case cases[] = {
        {DisplayMode::numerical, 0, 0, 0, {"a = 0.5", "b = -0.5"}, {}},
        {DisplayMode::redraw, 2, 1, 0, {}, {"1.6", "1.8", "2.0", "2.2", "2.4"}},  // 1.5 to 2.5 s
        {DisplayMode::sliding, 2, 2, 0, {}, {"-1", "0", "1", "2"}},  // four acquisitions long: -1.54 to 2.5 s
        {DisplayMode::rolling, 2, 2, 1, {}, {"0", "1", "2", "3", "4"}},  // 0 to 4.04 s
    };
    for (const Case &c : cases) {
        std::string detail;
        ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayMode), 3, {double(c.mode)}, detail),
                  zelwire::Status::ok);
        const Scene s = drawScope(shown(3));
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(labels(s, Label::Kind::title), std::vector<std::string>{"Scope 3"});
        EXPECT_EQ(labels(s, Label::Kind::legend), (std::vector<std::string>{"a", "b"}));
        ASSERT_EQ(s.traces.size(), c.traces);
        for (const Trace &t : s.traces) EXPECT_EQ(t.pieces.size(), c.piecesEach) << t.signal;
        EXPECT_EQ(segments(s, Segment::Kind::cursor), c.cursors);
        EXPECT_EQ(labels(s, Label::Kind::value), c.values);
        EXPECT_EQ(labels(s, Label::Kind::xTick), c.xTicks);
        // Numerical mode has neither grid, ticks nor axis labels, only the values as text.
        EXPECT_EQ(segments(s, Segment::Kind::grid) > 0, c.mode != DisplayMode::numerical);
        EXPECT_EQ(segments(s, Segment::Kind::tick) > 0, c.mode != DisplayMode::numerical);
        const std::vector<std::string> axes = {"time (s)", "value"};
        EXPECT_EQ(labels(s, Label::Kind::axis), c.mode != DisplayMode::numerical ? axes : std::vector<std::string>{});
    }
    // One right after the other, they make one line.
    store_.onAcquisition(acquisition(3, {"a", "b"}, {0.5, -0.5}, 2.51));
    // The loop left the scope in rolling mode. 2.51 is one interval after the last sample at 2.5,
    // so the new samples continue the second piece; a break there would make three.
    for (const Trace &t : drawScope(shown(3)).traces) EXPECT_EQ(t.pieces.size(), 2u) << t.signal;
}

TEST_F(DisplayPicture, YLimitsFixedOrFromTheData) {
    store_.onAcquisition(acquisition(3, {"a", "b"}, {0.5, -0.5}));
    struct Case {
        std::vector<double> limits;
        std::vector<std::string> labels;  // the y ticks, from the bottom
    };
    // Equal limits, here 0 and 0, mean limits from the data. The values run from -0.5 to 0.5, a
    // span of 1, and 5 % of that on either side gives 0.55.
    const Case cases[] = {{{-2, 2}, {"-2", "-1", "0", "1", "2"}},
                          {{0, 0}, {"-0.4", "-0.2", "0.0", "0.2", "0.4"}}};  // -0.55 to 0.55: 5 % more than the data
    for (const Case &c : cases) {
        std::string detail;
        ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayYLimits), 3, c.limits, detail),
                  zelwire::Status::ok);
        EXPECT_EQ(labels(drawScope(shown(3)), Label::Kind::yTick), c.labels);
    }
    // Values beyond fixed limits stay inside the plot.
    std::string detail;
    // One signal lies above these limits and the other below, so both edges are put to the test.
    ASSERT_EQ(settings_.set(std::uint16_t(zelwire::Prop::displayYLimits), 3, {0.0, 0.1}, detail), zelwire::Status::ok);
    for (const Trace &t : drawScope(shown(3)).traces)
        for (const Point &p : t.pieces.at(0)) {
            // y grows downwards, so the top edge is the smaller number.
            EXPECT_GE(p.y, layout::kPlotTop);
            EXPECT_LE(p.y, layout::kPlotBottom);
        }
}

// The bar of every panel ends with the application's name, its state and
// the time of the latest sample the panel shows.
TEST_F(DisplayPicture, EachPanelSaysTheApplicationsStateAndTime) {
    store_.onAcquisition(acquisition(3, {"a"}, {1.0}, 1.5));  // its latest sample at 2.5 s
    const struct {
        const char *name;
        bool running;
        const char *scope3, *scope4;  // the empty panel's is scope 4's
    } cases[] = {
        {"", false, "no application loaded, t = 2.5 s", "no application loaded"},
        {"sine", true, "sine running, t = 2.5 s", "sine running"},
        {"sine", false, "sine stopped, t = 2.5 s", "sine stopped"},
    };
    std::atomic<bool> running{false};  // as an engine's flag
    for (const auto &c : cases) {
        running = c.running;
        // The state is handed over as a pointer to the flag, next to the name; an empty name
        // stands for no application.
        settings_.setApplication(c.name, &running);
        const std::vector<Scene> scenes = drawFrame(store_.frame());
        ASSERT_EQ(scenes.size(), 2u);
        EXPECT_EQ(labels(scenes[0], Label::Kind::status), std::vector<std::string>{c.scope3});
        EXPECT_EQ(labels(scenes[1], Label::Kind::status), std::vector<std::string>{c.scope4});
        // Settings without any scope still draw one panel. It has no sample to take a time from,
        // so its bar reads like that of the empty scope 4.
        DisplaySettings none;
        none.setApplication(c.name, &running);
        EXPECT_EQ(labels(drawFrame(DisplayStore(none).frame()).at(0), Label::Kind::status),
                  std::vector<std::string>{c.scope4});
    }
    // running ends with this test body while settings_ lives on until the fixture goes, so the
    // pointer is taken out first.
    settings_.setApplication({}, nullptr);
}

TEST_F(DisplayPicture, StoreKeepsRecentTargetAcquisitionsOnly) {
    // The starts are 0 to 5, so with k acquisitions kept the oldest left starts at 6 - k.
    for (int i = 0; i < 6; ++i) store_.onAcquisition(acquisition(3, {"a"}, {double(i)}, i));
    ASSERT_EQ(shown(3).recent.size(), DisplayStore::kRecent);
    EXPECT_EQ(shown(3).recent.front()->startTime, 6.0 - double(DisplayStore::kRecent));

    // Acquisitions the display does not take.
    Acquisition hostScope = acquisition(4, {"a"}, {1});
    // Each of the three is wrong in one way only: a type other than kTargetType, 100 values for
    // 101 samples, and a signal without a name.
    hostScope.type = 1;
    Acquisition shortData = acquisition(4, {"a"}, {1});
    shortData.data.pop_back();
    Acquisition unnamed = acquisition(4, {"a"}, {1});
    unnamed.names.clear();
    for (const Acquisition &a : {hostScope, shortData, unnamed}) store_.onAcquisition(a);
    EXPECT_TRUE(shown(4).recent.empty());

    // Update off: the picture stays as it is.
    ASSERT_TRUE(settings_.setInterval(DisplaySettings::kOff));
    // While the update is off an acquisition is dropped, not put by: the latest still starts at 5,
    // and after switching on again the same one has to be sent anew to appear.
    store_.onAcquisition(acquisition(3, {"a"}, {9.0}, 10.0));
    EXPECT_EQ(shown(3).recent.back()->startTime, 5.0);
    ASSERT_TRUE(settings_.setInterval(100));
    store_.onAcquisition(acquisition(3, {"a"}, {9.0}, 10.0));
    EXPECT_EQ(shown(3).recent.back()->startTime, 10.0);

    store_.onScopeRemoved(3);
    // Only the data are gone: the scope is still in settings_, so shown finds it, with nothing
    // recent.
    EXPECT_TRUE(shown(3).recent.empty());
}

TEST_F(DisplayPicture, PageHoldsOneSvgPerScopeWithNamesEscaped) {
    // The name holds angle brackets, an ampersand and quotes, each of which would break the markup
    // or the attribute if written as it is.
    store_.onAcquisition(acquisition(3, {"<b>&\"x\""}, {1.0}));
    const std::string page = pageHtml(store_.frame());
    // Looks through the whole page, so the name must be escaped in the visible text as well as in
    // the attribute.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("data-signal=\"&lt;b&gt;&amp;&quot;x&quot;\""), std::string::npos);
    EXPECT_NE(page.find("data-scope=\"3\""), std::string::npos);
    EXPECT_NE(page.find("data-scope=\"4\""), std::string::npos);
    // No interval was set in this test, so this is the default one.
    EXPECT_NE(page.find("data-refresh=\"500\""), std::string::npos);
    // Held pictures are still looked at, seldom; short intervals not too often.
    EXPECT_EQ(refreshInterval(DisplaySettings::kOff), 1000);
    // An interval of 1 is raised to 100, while 2000 passes unchanged.
    EXPECT_EQ(refreshInterval(1), 100);
    EXPECT_EQ(refreshInterval(2000), 2000);
}

}  // namespace
