// The picture of one scope as a list of things to draw, in pixels of its
// panel (x to the right, y down). The page writes it as SVG, the picture
// file rasterises it: both show the same.
#ifndef ZEL_TARGET_DISPLAY_SCENE_H
#define ZEL_TARGET_DISPLAY_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zeltarget {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

namespace colours {
inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kInk{0, 0, 0};          // frame and text
inline constexpr Rgb kGrid{200, 200, 200};
inline constexpr Rgb kCursor{160, 160, 160};
inline constexpr Rgb kTitleBar{232, 236, 242};
// One per signal of a scope, in the order of its signals.
inline constexpr Rgb kTraces[] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44},  {214, 39, 40},
                                  {148, 103, 189}, {140, 86, 75},  {227, 119, 194}, {127, 127, 127},
                                  {188, 189, 34},  {23, 190, 207}};
}  // namespace colours

struct Point {
    double x = 0.0, y = 0.0;
};

struct Box {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    Rgb fill;
};

// A straight line; its kind names it on the page.
struct Segment {
    enum class Kind { frame, grid, tick, cursor };
    Kind kind = Kind::frame;
    Point from, to;
    Rgb colour;
};

// One signal's trace: pieces of connected points (a gap or a wrap of the
// rolling window starts a new piece).
struct Trace {
    std::string signal;
    Rgb colour;
    std::vector<std::vector<Point>> pieces;
};

// A line of text, placed by its anchor and vertical middle.
struct Label {
    // status: the application's name, state and time; axis: what an axis
    // counts, with its unit.
    enum class Kind { title, legend, status, yTick, xTick, axis, value, note };
    enum class Anchor { start, middle, end };
    Kind kind = Kind::note;
    Anchor anchor = Anchor::start;
    Point at;
    std::string text;
    Rgb colour;
};

struct Scene {
    std::int32_t scope = 0;  // 0: the panel that says there is nothing to show
    int width = 0, height = 0;
    std::vector<Box> boxes;
    std::vector<Segment> segments;
    std::vector<Trace> traces;
    std::vector<Label> labels;
};

}  // namespace zeltarget

#endif
