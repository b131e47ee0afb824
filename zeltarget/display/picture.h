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
inline constexpr int kPanelWidth = 480, kPanelHeight = 320;
inline constexpr int kTitleBar = 22;  // height of the bar with the title and the signals' names
inline constexpr int kPlotLeft = 64, kPlotTop = 30, kPlotRight = 464, kPlotBottom = 292;
inline constexpr int kGridColumns = 10, kGridRows = 8;
inline constexpr int kColumns = 2;  // panels side by side in the picture file
}  // namespace layout

// The panel of one scope.
Scene drawScope(const ShownScope &scope);
// Every panel of the frame; without scopes to show, one that says so.
std::vector<Scene> drawFrame(const Frame &frame);
// The panels rasterised kColumns side by side and encoded as PNG.
std::vector<std::uint8_t> picturePng(const Frame &frame);

}  // namespace zeltarget

#endif
