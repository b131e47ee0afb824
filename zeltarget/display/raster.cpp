/*
 * Paints scenes into one RGB image, laid out as a grid of equal panels. rasterise sizes the image
 * from the first scene and gives each scene a Canvas with its own origin, so scenes keep their
 * panel coordinates. Boxes, segments, traces and labels are painted in that order, later ones over
 * earlier ones, and all of it goes through Canvas::pixel, which does the clipping.
 */
#include "zeltarget/display/raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "zeltarget/display/font.h"

namespace zeltarget {
namespace {

// Draws into the image with the origin of one panel; everything is clipped
// to that panel.
class Canvas {
public:
    Canvas(Image &image, int left, int top, int width, int height)
        : image_(image), left_(left), top_(top), width_(width), height_(height) {}

    void pixel(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        const int gx = left_ + x, gy = top_ + y;
        if (gx >= image_.width || gy >= image_.height) return;
        std::uint8_t *p = &image_.rgb[(std::size_t(gy) * std::size_t(image_.width) + std::size_t(gx)) * 3];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }

    void box(const Box &b) {
        // Both edges are rounded, not the size, so boxes that share an edge meet without a gap or
        // an overlap.
        for (int y = round(b.y); y < round(b.y + b.height); ++y)
            for (int x = round(b.x); x < round(b.x + b.width); ++x) pixel(x, y, b.fill);
    }

    // Bresenham between the points' nearest pixels.
    void line(Point from, Point to, Rgb c) {
        int x0 = round(from.x), y0 = round(from.y);
        const int x1 = round(to.x), y1 = round(to.y);
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        for (int err = dx + dy;;) {
            pixel(x0, y0, c);
            if (x0 == x1 && y0 == y1) return;
            const int e2 = 2 * err;
            // Both tests may hold in one turn, which makes a diagonal step. From (0,0) to (4,2)
            // the pixels are (0,0), (1,1), (2,1), (3,2) and (4,2).
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }

    void text(const Label &l) {
        // The spacing after the last character does not count: three characters are 17 pixels
        // wide, and a middle anchor moves them 8 to the left.
        const int width = int(l.text.size()) * font::kAdvance - 1;
        int x = round(l.at.x);
        if (l.anchor == Label::Anchor::middle) x -= width / 2;
        if (l.anchor == Label::Anchor::end) x -= width;
        const int y = round(l.at.y) - font::kHeight / 2;
        for (char ch : l.text) {
            const auto rows = font::glyph(ch);
            for (int r = 0; r < font::kHeight; ++r)
                for (int col = 0; col < font::kWidth; ++col)
                    if (rows[std::size_t(r)] & (0x10 >> col)) pixel(x + col, y + r, l.colour);
            x += font::kAdvance;
        }
    }

private:
    static int round(double v) { return int(std::lround(v)); }

    Image &image_;
    int left_, top_, width_, height_;
};

void draw(Canvas &canvas, const Scene &s) {
    for (const Box &b : s.boxes) canvas.box(b);
    for (const Segment &g : s.segments) canvas.line(g.from, g.to, g.colour);
    for (const Trace &t : s.traces)
        for (const auto &piece : t.pieces) {
            // A piece of one sample has no neighbour to be joined to and would not show; a line
            // onto itself paints one dot.
            if (piece.size() == 1) canvas.line(piece[0], piece[0], t.colour);
            for (std::size_t i = 1; i < piece.size(); ++i) canvas.line(piece[i - 1], piece[i], t.colour);
        }
    for (const Label &l : s.labels) canvas.text(l);
}

}  // namespace

Rgb Image::at(int x, int y) const {
    const std::uint8_t *p = &rgb.at((std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3);
    return {p[0], p[1], p[2]};
}

Image rasterise(const std::vector<Scene> &scenes, int columns) {
    Image image;
    if (scenes.empty() || columns < 1) return image;
    const int width = scenes[0].width, height = scenes[0].height;
    const int across = std::min<int>(columns, int(scenes.size()));
    // Rounded up, so that a part row has room: 5 scenes in 2 columns take 3 rows. Places without a
    // scene stay white.
    const int down = (int(scenes.size()) + columns - 1) / columns;
    image.width = across * width;
    image.height = down * height;
    image.rgb.assign(std::size_t(image.width) * std::size_t(image.height) * 3, 255);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        Canvas canvas(image, int(i) % columns * width, int(i) / columns * height, width, height);
        draw(canvas, scenes[i]);
    }
    return image;
}

}  // namespace zeltarget
