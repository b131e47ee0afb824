// A scene as an SVG element, for the display's page.
#ifndef ZEL_TARGET_DISPLAY_SVG_H
#define ZEL_TARGET_DISPLAY_SVG_H

#include <string>
#include <string_view>

#include "zeltarget/display/scene.h"

namespace zeltarget {

// Text safe inside XML and HTML, in elements and quoted attributes.
std::string escapeXml(std::string_view text);

// <svg class="scope" data-scope="N" ...> (class "empty" for the panel that
// says there is nothing to show): boxes as rect, segments as line of
// class frame, grid or cursor, each trace as one path of class trace, labels
// as text of class title, legend, ylimit, xlimit, value or note.
std::string svgScene(const Scene &scene);

}  // namespace zeltarget

#endif
