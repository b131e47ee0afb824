/*
 * Turns a frame of scopes into scenes of boxes, segments, traces and labels, placed in panel
 * pixels with y growing downwards. drawFrame makes a scene per scope through drawScope, which
 * needs a latest acquisition before it can draw legend, numbers or traces. For traces, windowOf
 * sets the time span, runsOf picks the samples inside it, and their values settle the y range
 * before a point is placed. picturePng sends the same scenes through the rasteriser and the PNG
 * encoder.
 */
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
// Above 1, so that rounding in the start times does not break a line between adjoining
// acquisitions; below 2, so that one missing sample does.
constexpr double kJoinedGap = 1.5;     // sample intervals between two samples of one line

std::string number(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// Round values from low to high: multiples of 1, 2 or 5 times a power of ten,
// about `intervals` of them apart across the range; with the decimals their
// labels need.
struct Ticks {
    std::vector<double> values;
    int decimals = 0;
};

Ticks ticksOf(double low, double high, int intervals) {
    const double span = high - low;
    // Equal, reversed, infinite or NaN limits have no usable step, and the logarithm below needs a
    // positive span; a single tick at low stands for them.
    if (!std::isfinite(span) || !(span > 0.0)) return {{low}, 0};
    const double raw = span / intervals;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // raw lies between magnitude and ten times it, so 10 is the step left when 1, 2 and 5 are too
    // small. For 0 to 10 in 6 intervals raw is 1.67, magnitude 1 and the step 2, which gives ticks
    // at 0, 2, 4, 6, 8 and 10.
    double step = 10.0 * magnitude;
    for (const double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= raw) {
            step = m * magnitude;
            break;
        }
    Ticks t;
    // A step of 0.2 has a logarithm of about -0.7, whose floor of -1 asks for one decimal; a step
    // of 20 gives -1, raised to 0. The 1e-9 keeps a power of ten whose logarithm comes out a hair
    // too small from gaining a decimal.
    t.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    // Each a whole multiple of the step, so that no error builds up.
    const double slack = step * 1e-9;
    // The slack keeps a tick that rounding puts just outside either end. Values next to zero
    // become plain 0.0, since a negative zero would be printed with a minus sign.
    for (double k = std::ceil((low - slack) / step); k * step <= high + slack; ++k)
        t.values.push_back(std::abs(k * step) < slack ? 0.0 : k * step);
    return t;
}

std::string tickText(double v, int decimals) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// "sine running" or "sine stopped", and the time of the latest sample shown.
std::string statusText(const DisplaySettings::Application &app, const Acquisition *latest) {
    std::string text = app.name.empty() ? std::string(texts::kNoApplication)
                                        : app.name + (app.running ? texts::kRunning : texts::kStopped);
    // The last of n samples lies n - 1 intervals after the start: 5 samples from 2 s at 0.1 s end
    // at 2.4 s.
    if (latest != nullptr && latest->samples > 0)
        text += texts::kLatestSample + number(latest->startTime + double(latest->samples - 1) * latest->interval, 6) +
                " s";
    return text;
}

// Legend, numbers and traces all pass the signal's position in the latest acquisition, so a signal
// has the same colour in each. Colours repeat when there are more signals than colours.
Rgb traceColour(std::size_t signal) { return colours::kTraces[signal % std::size(colours::kTraces)]; }

// A sample of a signal at its execution time.
struct Sample {
    double t = 0.0, v = 0.0;
};
using Run = std::vector<Sample>;  // samples of one acquisition, in time order

// The data holds one signal after the other, not one sample after the other: with 100 samples a
// signal, signal 1 starts at data[100].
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
        // With floor instead of a remainder, negative times also land inside the period: for a
        // span of 10, a time of 23 gives 3 and one of -1 gives 9.
        const double offset = wraps ? t - std::floor(t / span) * span : t - first;
        return std::clamp(kPlotLeft + offset / span * kPlotWidth, double(kPlotLeft), double(kPlotRight));
    }
};

// Needs at least one recent acquisition, which drawScope checks before it draws traces.
Window windowOf(const ShownScope &s) {
    const Acquisition &latest = *s.recent.back();
    const double step = latest.interval > 0.0 ? latest.interval : 1.0;
    // Counting at least two samples and a positive step keeps the span above zero, as position and
    // the axis ticks divide by it.
    const double length = double(std::max<std::size_t>(latest.samples, 2) - 1) * step;
    switch (s.view.mode) {
    case DisplayMode::sliding: {
        // An acquisition takes its length plus the one step to the next one's first sample: 11
        // samples at 0.1 s take 1.1 s. The window holds kRecent such stretches and ends at the
        // latest sample.
        const double span = double(DisplayStore::kRecent) * (length + step);
        return {endTime(latest) - span, span, false};
    }
    case DisplayMode::rolling: {
        const double span = double(DisplayStore::kRecent) * (length + step);
        // first is the start of the period that holds the latest sample, so the time labels belong
        // to the current sweep.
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
    // A rolling window still shows the previous sweep to the right of the cursor. Those samples
    // are older than w.first, so the limit is one span before the latest sample instead.
    const double oldest = w.wraps ? endTime(latest) - w.span : w.first;
    std::vector<Run> runs;
    for (const auto &a : s.recent) {
        if (s.view.mode == DisplayMode::redraw && a != s.recent.back()) continue;
        // Signals are matched by their number, not their place: an older acquisition may hold them
        // in another order, or lack this one, and is then passed over.
        const auto column = std::find(a->signals.begin(), a->signals.end(), index);
        if (column == a->signals.end()) continue;
        Run run = samplesOf(*a, std::size_t(column - a->signals.begin()));
        // The negated comparison also drops a NaN time. Infinite or NaN values must go too, or
        // they would spoil the automatic y range.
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
    // The plot is 552 pixels wide, so up to 1104 points pass unchanged.
    if (points.size() <= std::size_t(2 * kPlotWidth)) return points;
    std::vector<Point> out;
    for (std::size_t i = 0; i < points.size();) {
        const double column = std::floor(points[i].x);
        std::size_t low = i, high = i, j = i;
        for (; j < points.size() && std::floor(points[j].x) == column; ++j) {
            // Larger y is further down the panel, so low is the point with the greatest y. A
            // column's two extremes are enough to keep narrow spikes visible.
            if (points[j].y > points[low].y) low = j;
            if (points[j].y < points[high].y) high = j;
        }
        out.push_back(points[std::min(low, high)]);
        // A column with a single point, or with all points at one height, gives one point, not the
        // same one twice.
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

// A panel with its title at the left of its bar and the status at the right.
Scene panel(std::int32_t scope, const std::string &title, const std::string &status) {
    Scene s;
    s.scope = scope;
    s.width = kPanelWidth;
    s.height = kPanelHeight;
    // The background comes first, because boxes are painted in order and the title bar must lie on
    // top of it.
    s.boxes.push_back({0, 0, kPanelWidth, kPanelHeight, colours::kBackground});
    s.boxes.push_back({0, 0, kPanelWidth, kTitleBar, colours::kTitleBar});
    addLabel(s, Label::Kind::title, Label::Anchor::start, 8, kTitleBar / 2.0, title);
    addLabel(s, Label::Kind::status, Label::Anchor::end, kPanelWidth - 8, kTitleBar / 2.0, status);
    return s;
}

void drawFrameLines(Scene &s) {
    using K = Segment::Kind;
    addSegment(s, K::frame, kPlotLeft, kPlotTop, kPlotRight, kPlotTop, colours::kInk);
    addSegment(s, K::frame, kPlotRight, kPlotTop, kPlotRight, kPlotBottom, colours::kInk);
    addSegment(s, K::frame, kPlotRight, kPlotBottom, kPlotLeft, kPlotBottom, colours::kInk);
    addSegment(s, K::frame, kPlotLeft, kPlotBottom, kPlotLeft, kPlotTop, colours::kInk);
}

// The ticks of both axes, their values beside them, what each axis counts,
// and the grid at the ticks when asked.
void drawAxes(Scene &s, const Window &w, double low, double high, bool grid) {
    using A = Label::Anchor;
    // Upside down, as y grows downwards: high lands at kPlotTop and low at kPlotBottom. For a
    // range of -1 to 1 the value 0 lands at 44 + 0.5 * 312 = 200.
    const auto y = [&](double v) { return kPlotTop + (high - v) / (high - low) * kPlotHeight; };
    const Ticks ys = ticksOf(low, high, kYTicks);
    for (const double v : ys.values) {
        const double at = y(v);
        // Half a pixel of tolerance keeps ticks that rounding puts just outside the frame. Grid
        // lines are left out at the edges, where the frame's own lines run.
        if (at < kPlotTop - 0.5 || at > kPlotBottom + 0.5) continue;
        if (grid && at > kPlotTop + 0.5 && at < kPlotBottom - 0.5)
            addSegment(s, Segment::Kind::grid, kPlotLeft, at, kPlotRight, at, colours::kGrid);
        addSegment(s, Segment::Kind::tick, kPlotLeft - kTickLength, at, kPlotLeft, at, colours::kInk);
        addLabel(s, Label::Kind::yTick, A::end, kPlotLeft - kTickLength - 2, at, tickText(v, ys.decimals));
    }
    const Ticks xs = ticksOf(w.first, w.first + w.span, kXTicks);
    for (const double t : xs.values) {
        // Placed straight from w.first and not through position, which in a rolling window would
        // wrap the tick at the right end back to the left.
        const double at = kPlotLeft + (t - w.first) / w.span * kPlotWidth;
        if (at < kPlotLeft - 0.5 || at > kPlotRight + 0.5) continue;
        if (grid && at > kPlotLeft + 0.5 && at < kPlotRight - 0.5)
            addSegment(s, Segment::Kind::grid, at, kPlotTop, at, kPlotBottom, colours::kGrid);
        addSegment(s, Segment::Kind::tick, at, kPlotBottom, at, kPlotBottom + kTickLength, colours::kInk);
        addLabel(s, Label::Kind::xTick, A::middle, at, kPlotBottom + kTickLength + 8, tickText(t, xs.decimals));
    }
    addLabel(s, Label::Kind::axis, A::middle, (kPlotLeft + kPlotRight) / 2.0, kPlotBottom + kTickLength + 26,
             texts::kTimeAxis);
    addLabel(s, Label::Kind::axis, A::end, kPlotLeft - kTickLength - 2, kPlotTop - 12, texts::kValueAxis);
}

// The signals' names in their colours, after the title, as far as they fit
// before the status.
void drawLegend(Scene &s, const Acquisition &latest, std::size_t titleLength, std::size_t statusLength) {
    // Starts three characters after the title: one of 7 characters puts the first name at 8 + 6 *
    // 10 = 68. The end leaves the same gap before the status.
    double x = 8 + kCharWidth * double(titleLength + 3);
    const double end = kPanelWidth - 8 - kCharWidth * double(statusLength + 3);
    for (std::size_t i = 0; i < latest.names.size(); ++i) {
        const double width = kCharWidth * double(latest.names[i].size());
        // Stops at the first name that does not fit, even if a later one is shorter, so the names
        // shown are the first ones in order.
        if (x + width > end) break;
        addLabel(s, Label::Kind::legend, Label::Anchor::start, x, kTitleBar / 2.0, latest.names[i], traceColour(i));
        x += width + 2 * kCharWidth;
    }
}

void drawNumbers(Scene &s, const Acquisition &latest) {
    for (std::size_t i = 0; i < latest.signals.size(); ++i) {
        // The last sample in this signal's part of the data; an acquisition without samples shows
        // 0.
        const double v = latest.samples ? latest.data[i * latest.samples + latest.samples - 1] : 0.0;
        addLabel(s, Label::Kind::value, Label::Anchor::start, kPlotLeft + 12, kPlotTop + kLineHeight * double(i + 1),
                 latest.names[i] + " = " + number(v, 6), traceColour(i));
    }
}

void drawTraces(Scene &s, const ShownScope &scope, bool grid) {
    const Acquisition &latest = *scope.recent.back();
    const Window w = windowOf(scope);
    std::vector<std::vector<Run>> runs;
    // The limits start the wrong way round, so that the first value sets both, and low stays above
    // high when there is none.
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
        // Automatic range without a sample to go by: the limits are still the infinities set
        // above.
        low = -1.0, high = 1.0;
    } else if (low == high) {
        // A constant signal has no height to divide by; a steady 3 is shown between 2 and 4, in
        // the middle.
        low -= 1.0, high += 1.0;
    } else {
        // Values from 0 to 10 give a range of -0.5 to 10.5, which keeps the extremes off the
        // frame.
        const double margin = (high - low) * kAutoMargin;
        low -= margin, high += margin;
    }
    // Under a set range, values outside it run along the frame's edge instead of leaving the plot.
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
                // A point left of the one before means that the rolling window wrapped; joining
                // the two would draw a line back across the plot. With an interval of 0.1 s,
                // samples up to 0.15 s apart are joined.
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
    drawAxes(s, w, low, high, grid);
    if (w.wraps) {
        // The cursor stands at the latest sample, between the current sweep on its left and what
        // is left of the previous one on its right.
        const double x = w.position(endTime(latest));
        addSegment(s, Segment::Kind::cursor, x, kPlotTop, x, kPlotBottom, colours::kCursor);
    }
}

}  // namespace

Scene drawScope(const ShownScope &scope, const DisplaySettings::Application &application) {
    const std::string title = texts::kScopeTitle + std::to_string(scope.scope);
    const Acquisition *latest = scope.recent.empty() ? nullptr : scope.recent.back().get();
    const std::string status = statusText(application, latest);
    Scene s = panel(scope.scope, title, status);
    const bool plotted = scope.view.mode != DisplayMode::numerical;
    // Must return before the legend, traces and numbers, which dereference latest. The empty frame
    // then has a note but no axes, as there is no time or value to label.
    if (latest == nullptr) {
        drawFrameLines(s);
        addLabel(s, Label::Kind::note, Label::Anchor::middle, (kPlotLeft + kPlotRight) / 2.0,
                 (kPlotTop + kPlotBottom) / 2.0, texts::kWaiting);
        return s;
    }
    drawLegend(s, *latest, title.size(), status.size());
    if (plotted)
        drawTraces(s, scope, scope.view.grid != 0);
    else
        drawNumbers(s, *latest);
    // Added after the grid and ticks, so that the rasteriser, which paints segments in order, puts
    // the frame over them.
    drawFrameLines(s);
    return s;
}

std::vector<Scene> drawFrame(const DisplayFrame &frame) {
    if (frame.scopes.empty()) {
        Scene s = panel(0, texts::kPageTitle, statusText(frame.application, nullptr));
        addLabel(s, Label::Kind::note, Label::Anchor::middle, kPanelWidth / 2.0, kPanelHeight / 2.0, texts::kNoScopes);
        return {s};
    }
    std::vector<Scene> scenes;
    for (const ShownScope &scope : frame.scopes) scenes.push_back(drawScope(scope, frame.application));
    return scenes;
}

std::vector<std::uint8_t> picturePng(const DisplayFrame &frame) { return encodePng(rasterise(drawFrame(frame), kColumns)); }

}  // namespace zeltarget
