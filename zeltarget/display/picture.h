// The display's picture: one panel per shown target scope, drawn from its
// latest acquisitions with its settings, and the whole as a PNG.
#ifndef ZEL_TARGET_DISPLAY_PICTURE_H
#define ZEL_TARGET_DISPLAY_PICTURE_H

#include <cstdint>
#include <vector>

#include "zeltarget/display/display_store.h"
#include "zeltarget/display/scene.h"

namespace zeltarget {

// Where a panel puts its parts, in its own pixels.
namespace layout {
inline constexpr int kPanelWidth = 640, kPanelHeight = 400;
// Height of the bar with the title, the signals' names and the application's state.
inline constexpr int kTitleBar = 22;
inline constexpr int kPlotLeft = 72, kPlotTop = 44, kPlotRight = 624, kPlotBottom = 356;
inline constexpr int kTickLength = 4;  // outside the plot's frame
// Ticks at round values (1, 2 or 5 times a power of ten), about this many
// intervals along each axis; grid lines, when asked, at the ticks.
inline constexpr int kXTicks = 8, kYTicks = 6;
inline constexpr int kColumns = 2;  // panels side by side in the picture file
}  // namespace layout

// The panel of one scope, with the application's state.
Scene drawScope(const ShownScope &scope, const DisplaySettings::Application &application = {});
// Every panel of the frame; without scopes to show, one that says so.
std::vector<Scene> drawFrame(const DisplayFrame &frame);
// The panels rasterised kColumns side by side and encoded as PNG.
std::vector<std::uint8_t> picturePng(const DisplayFrame &frame);

}  // namespace zeltarget

#endif
