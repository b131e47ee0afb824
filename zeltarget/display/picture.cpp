#include "zeltarget/display/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zeltarget/display/display_texts.h"
#include "zeltarget/display/png.h"
#include "zeltarget/display/raster.h"

namespace zeltarget {
namespace {

using namespace layout;

constexpr double kPlotWidth = kPlotRight - kPlotLeft;
constexpr double kPlotHeight = kPlotBottom - kPlotTop;
constexpr double kAutoMargin = 0.05;   // of the data's range, above and below
constexpr double kCharWidth = 6.0;     // a character of the picture's font, with its spacing
constexpr double kLineHeight = 18.0;   // numerical mode: one signal a line
constexpr double kJoinedGap = 1.5;     // sample intervals between two samples of one line

std::string number(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

Rgb traceColour(std::size_t signal) { return colours::kTraces[signal % std::size(colours::kTraces)]; }

// A sample of a signal at its execution time.
struct Sample {
    double t = 0.0, v = 0.0;
};
using Run = std::vector<Sample>;  // samples of one acquisition, in time order

Run samplesOf(const Acquisition &a, std::size_t signal) {
    Run run(a.samples);
    for (std::size_t i = 0; i < a.samples; ++i)
        run[i] = {a.startTime + double(i) * a.interval, a.data[signal * a.samples + i]};
    return run;
}

double endTime(const Acquisition &a) {
    return a.startTime + double(a.samples == 0 ? 0 : a.samples - 1) * a.interval;
}

// The time window the x axis spans, and how a time lands in it.
struct Window {
    double first = 0.0, span = 1.0;
    bool wraps = false;  // rolling: a time lands at its place in the window's period
    double position(double t) const {
        const double offset = wraps ? t - std::floor(t / span) * span : t - first;
        return std::clamp(kPlotLeft + offset / span * kPlotWidth, double(kPlotLeft), double(kPlotRight));
    }
};

Window windowOf(const ShownScope &s) {
    const Acquisition &latest = *s.recent.back();
    const double step = latest.interval > 0.0 ? latest.interval : 1.0;
    const double length = double(std::max<std::size_t>(latest.samples, 2) - 1) * step;
    switch (s.view.mode) {
    case DisplayMode::sliding: {
        const double span = double(DisplayStore::kRecent) * (length + step);
        return {endTime(latest) - span, span, false};
    }
    case DisplayMode::rolling: {
        const double span = double(DisplayStore::kRecent) * (length + step);
        return {std::floor(endTime(latest) / span) * span, span, true};
    }
    default: return {latest.startTime, length, false};
    }
}

// The runs of one signal the window shows: the latest acquisition only when
// redrawn, else every recent one with samples inside the window.
std::vector<Run> runsOf(const ShownScope &s, const Window &w, std::size_t signal) {
    const Acquisition &latest = *s.recent.back();
    const std::int32_t index = latest.signals[signal];
    const double oldest = w.wraps ? endTime(latest) - w.span : w.first;
    std::vector<Run> runs;
    for (const auto &a : s.recent) {
        if (s.view.mode == DisplayMode::redraw && a != s.recent.back()) continue;
        const auto column = std::find(a->signals.begin(), a->signals.end(), index);
        if (column == a->signals.end()) continue;
        Run run = samplesOf(*a, std::size_t(column - a->signals.begin()));
        std::erase_if(run, [&](const Sample &x) {
            return !(x.t >= oldest) || !std::isfinite(x.t) || !std::isfinite(x.v);
        });
        if (!run.empty()) runs.push_back(std::move(run));
    }
    return runs;
}

// At most two points per pixel column: the lowest and highest there, in the
// order they came.
std::vector<Point> thin(const std::vector<Point> &points) {
    if (points.size() <= std::size_t(2 * kPlotWidth)) return points;
    std::vector<Point> out;
    for (std::size_t i = 0; i < points.size();) {
        const double column = std::floor(points[i].x);
        std::size_t low = i, high = i, j = i;
        for (; j < points.size() && std::floor(points[j].x) == column; ++j) {
            if (points[j].y > points[low].y) low = j;
            if (points[j].y < points[high].y) high = j;
        }
        out.push_back(points[std::min(low, high)]);
        if (low != high) out.push_back(points[std::max(low, high)]);
        i = j;
    }
    return out;
}

void addSegment(Scene &s, Segment::Kind kind, double x0, double y0, double x1, double y1, Rgb colour) {
    s.segments.push_back({kind, {x0, y0}, {x1, y1}, colour});
}

void addLabel(Scene &s, Label::Kind kind, Label::Anchor anchor, double x, double y, std::string text,
              Rgb colour = colours::kInk) {
    s.labels.push_back({kind, anchor, {x, y}, std::move(text), colour});
}

Scene panel(std::int32_t scope, const std::string &title) {
    Scene s;
    s.scope = scope;
    s.width = kPanelWidth;
    s.height = kPanelHeight;
    s.boxes.push_back({0, 0, kPanelWidth, kPanelHeight, colours::kBackground});
    s.boxes.push_back({0, 0, kPanelWidth, kTitleBar, colours::kTitleBar});
    addLabel(s, Label::Kind::title, Label::Anchor::start, 8, kTitleBar / 2.0, title);
    return s;
}

void drawFrameLines(Scene &s) {
    using K = Segment::Kind;
    addSegment(s, K::frame, kPlotLeft, kPlotTop, kPlotRight, kPlotTop, colours::kInk);
    addSegment(s, K::frame, kPlotRight, kPlotTop, kPlotRight, kPlotBottom, colours::kInk);
    addSegment(s, K::frame, kPlotRight, kPlotBottom, kPlotLeft, kPlotBottom, colours::kInk);
    addSegment(s, K::frame, kPlotLeft, kPlotBottom, kPlotLeft, kPlotTop, colours::kInk);
}

void drawGrid(Scene &s) {
    for (int k = 1; k < kGridColumns; ++k) {
        const double x = kPlotLeft + kPlotWidth * k / kGridColumns;
        addSegment(s, Segment::Kind::grid, x, kPlotTop, x, kPlotBottom, colours::kGrid);
    }
    for (int k = 1; k < kGridRows; ++k) {
        const double y = kPlotTop + kPlotHeight * k / kGridRows;
        addSegment(s, Segment::Kind::grid, kPlotLeft, y, kPlotRight, y, colours::kGrid);
    }
}

// The signals' names in their colours, after the title, as far as they fit.
void drawLegend(Scene &s, const Acquisition &latest, std::size_t titleLength) {
    double x = 8 + kCharWidth * double(titleLength + 3);
    for (std::size_t i = 0; i < latest.names.size(); ++i) {
        const double width = kCharWidth * double(latest.names[i].size());
        if (x + width > kPanelWidth - 8) break;
        addLabel(s, Label::Kind::legend, Label::Anchor::start, x, kTitleBar / 2.0, latest.names[i], traceColour(i));
        x += width + 2 * kCharWidth;
    }
}

void drawNumbers(Scene &s, const Acquisition &latest) {
    for (std::size_t i = 0; i < latest.signals.size(); ++i) {
        const double v = latest.samples ? latest.data[i * latest.samples + latest.samples - 1] : 0.0;
        addLabel(s, Label::Kind::value, Label::Anchor::start, kPlotLeft + 12, kPlotTop + kLineHeight * double(i + 1),
                 latest.names[i] + " = " + number(v, 6), traceColour(i));
    }
}

void drawTraces(Scene &s, const ShownScope &scope) {
    const Acquisition &latest = *scope.recent.back();
    const Window w = windowOf(scope);
    std::vector<std::vector<Run>> runs;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t i = 0; i < latest.signals.size(); ++i) {
        runs.push_back(runsOf(scope, w, i));
        for (const Run &run : runs.back())
            for (const Sample &x : run) low = std::min(low, x.v), high = std::max(high, x.v);
    }
    if (!scope.view.autoY()) {
        low = scope.view.yLow;
        high = scope.view.yHigh;
    } else if (!(low <= high)) {
        low = -1.0, high = 1.0;
    } else if (low == high) {
        low -= 1.0, high += 1.0;
    } else {
        const double margin = (high - low) * kAutoMargin;
        low -= margin, high += margin;
    }
    const auto y = [&](double v) { return std::clamp(kPlotTop + (high - v) / (high - low) * kPlotHeight,
                                                     double(kPlotTop), double(kPlotBottom)); };
    // Acquisitions one right after the other make one line; a gap or a wrap
    // of the rolling window starts a new piece.
    const double joined = kJoinedGap * latest.interval;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Trace trace{latest.names[i], traceColour(i), {}};
        std::vector<Point> piece;
        double last = -std::numeric_limits<double>::infinity();
        for (const Run &run : runs[i]) {
            for (const Sample &x : run) {
                const Point p{w.position(x.t), y(x.v)};
                if (!piece.empty() && (p.x < piece.back().x || x.t - last > joined)) {
                    trace.pieces.push_back(thin(piece));
                    piece.clear();
                }
                piece.push_back(p);
                last = x.t;
            }
        }
        if (!piece.empty()) trace.pieces.push_back(thin(piece));
        s.traces.push_back(std::move(trace));
    }
    using A = Label::Anchor;
    const double below = kPlotBottom + 12;
    addLabel(s, Label::Kind::yLimit, A::end, kPlotLeft - 4, kPlotTop, number(high, 4));
    addLabel(s, Label::Kind::yLimit, A::end, kPlotLeft - 4, kPlotBottom, number(low, 4));
    addLabel(s, Label::Kind::xLimit, A::start, kPlotLeft, below, number(w.first, 6) + " s");
    addLabel(s, Label::Kind::xLimit, A::end, kPlotRight, below, number(w.first + w.span, 6) + " s");
    if (w.wraps) {
        const double x = w.position(endTime(latest));
        addSegment(s, Segment::Kind::cursor, x, kPlotTop, x, kPlotBottom, colours::kCursor);
    }
}

}  // namespace

Scene drawScope(const ShownScope &scope) {
    const std::string title = texts::kScopeTitle + std::to_string(scope.scope);
    Scene s = panel(scope.scope, title);
    const bool plotted = scope.view.mode != DisplayMode::numerical;
    if (plotted && scope.view.grid) drawGrid(s);
    drawFrameLines(s);
    if (scope.recent.empty()) {
        addLabel(s, Label::Kind::note, Label::Anchor::middle, (kPlotLeft + kPlotRight) / 2.0,
                 (kPlotTop + kPlotBottom) / 2.0, texts::kWaiting);
        return s;
    }
    const Acquisition &latest = *scope.recent.back();
    drawLegend(s, latest, title.size());
    if (plotted)
        drawTraces(s, scope);
    else
        drawNumbers(s, latest);
    return s;
}

std::vector<Scene> drawFrame(const Frame &frame) {
    if (frame.scopes.empty()) {
        Scene s = panel(0, texts::kPageTitle);
        addLabel(s, Label::Kind::note, Label::Anchor::middle, kPanelWidth / 2.0, kPanelHeight / 2.0, texts::kNoScopes);
        return {s};
    }
    std::vector<Scene> scenes;
    for (const ShownScope &scope : frame.scopes) scenes.push_back(drawScope(scope));
    return scenes;
}

std::vector<std::uint8_t> picturePng(const Frame &frame) { return encodePng(rasterise(drawFrame(frame), kColumns)); }

}  // namespace zeltarget
