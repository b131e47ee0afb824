/*
 * Packs an Image into a PNG file in memory; an image without pixels gives an empty vector, as a
 * failure does.
 */
#include "zeltarget/display/png.h"

#include <png.h>

namespace zeltarget {

std::vector<std::uint8_t> encodePng(const Image &image) {
    if (image.width <= 0 || image.height <= 0) return {};
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    // libpng's simplified interface: first the size, then the file.
    png_alloc_size_t size = 0;
    // The stride of 0 tells libpng that rows follow one another without padding, as they do in
    // Image::rgb.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) return {};
    std::vector<std::uint8_t> file(size);
    if (!png_image_write_to_memory(&png, file.data(), &size, 0, image.rgb.data(), 0, nullptr)) return {};
    file.resize(size);
    return file;
}

}  // namespace zeltarget
