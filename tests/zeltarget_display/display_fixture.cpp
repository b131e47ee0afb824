/*
 * Builds acquisitions from plain lists and turns PNG bytes back into pixels with libpng's
 * simplified reading calls.
 */
#include "display_fixture.h"

#include <png.h>

namespace zeltest {

zeltarget::Acquisition acquisition(std::int32_t scope, std::vector<std::string> names, std::vector<double> values,
                                   double start, std::size_t samples, double interval) {
    zeltarget::Acquisition a;
    a.scope = scope;
    a.type = kTargetType;
    a.startTime = start;
    a.interval = interval;
    a.samples = samples;
    // The data lie signal after signal: two names with 101 samples give 202 values, the first 101
    // for the first name. Fewer values than names makes at throw.
    for (std::size_t i = 0; i < names.size(); ++i) {
        a.signals.push_back(std::int32_t(i));
        a.data.insert(a.data.end(), samples, values.at(i));
    }
    a.names = std::move(names);
    return a;
}

zeltarget::Image decodePng(const std::vector<std::uint8_t> &file) {
    zeltarget::Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) return image;
    // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format.
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return image;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgb = std::move(rgb);
    return image;
}

}  // namespace zeltest
