// PNG files of the display's pictures, by libpng.
#ifndef ZEL_TARGET_DISPLAY_PNG_H
#define ZEL_TARGET_DISPLAY_PNG_H

#include <cstdint>
#include <vector>

#include "zeltarget/display/raster.h"

namespace zeltarget {

// The image as a PNG file, 8-bit RGB; empty when libpng fails.
std::vector<std::uint8_t> encodePng(const Image &image);

}  // namespace zeltarget

#endif
