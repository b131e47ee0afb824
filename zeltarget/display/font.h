// The display's picture font: 5 x 7 pixel glyphs of printable ASCII.
#ifndef ZEL_TARGET_DISPLAY_FONT_H
#define ZEL_TARGET_DISPLAY_FONT_H

#include <array>
#include <cstdint>

namespace zeltarget::font {

inline constexpr int kWidth = 5, kHeight = 7, kAdvance = 6;

// Seven rows, top first; bit 4 is the leftmost pixel. A character without a
// glyph of its own gets a hollow box.
std::array<std::uint8_t, kHeight> glyph(char c);

}  // namespace zeltarget::font

#endif
