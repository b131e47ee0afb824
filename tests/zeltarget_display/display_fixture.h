// What the display's tests share: acquisitions made up on the spot, as the
// scopes hand them to the display, and PNG files read back with libpng.
#ifndef ZEL_TESTS_TARGET_DISPLAY_DISPLAY_FIXTURE_H
#define ZEL_TESTS_TARGET_DISPLAY_DISPLAY_FIXTURE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "zeltarget/core/scope_sink.h"
#include "zeltarget/display/raster.h"

namespace zeltarget {
// Colours in failure messages.
inline void PrintTo(const Rgb &c, std::ostream *out) {
    *out << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}
}  // namespace zeltarget

namespace zeltest {

inline constexpr std::int32_t kTargetType = 2;

// A target scope's acquisition of `samples` samples from `start`, one column
// a signal, each signal constant at its value.
zeltarget::Acquisition acquisition(std::int32_t scope, std::vector<std::string> names, std::vector<double> values,
                                   double start = 0.0, std::size_t samples = 101, double interval = 0.01);

// The PNG file's image as 8-bit RGB; width 0 when libpng can't read it.
zeltarget::Image decodePng(const std::vector<std::uint8_t> &file);

}  // namespace zeltest

#endif
