// A small rasteriser: scenes into one RGB image, 8 bits a channel, with
// one-pixel lines and the display's own 5 x 7 font.
#ifndef ZEL_TARGET_DISPLAY_RASTER_H
#define ZEL_TARGET_DISPLAY_RASTER_H

#include <cstdint>
#include <vector>

#include "zeltarget/display/scene.h"

namespace zeltarget {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
    Rgb at(int x, int y) const;
};

// The scenes side by side, `columns` of them a row, top to bottom; scenes
// are as large as the first.
Image rasterise(const std::vector<Scene> &scenes, int columns);

}  // namespace zeltarget

#endif
