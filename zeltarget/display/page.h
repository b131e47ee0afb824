// The display's web page: the panels of the shown scopes as inline SVG, and
// a small script, served from the same place, that fetches them again at the
// update interval. Nothing comes from anywhere else.
#ifndef ZEL_TARGET_DISPLAY_PAGE_H
#define ZEL_TARGET_DISPLAY_PAGE_H

#include <cstdint>
#include <string>

#include "zeltarget/display/display_store.h"

namespace zeltarget {

// Milliseconds between two fetches of the page's panels: the update
// interval, never below a tenth of a second, and once a second while the
// picture is held (to show changed settings).
std::int32_t refreshInterval(std::int32_t interval);

// <div id="display" data-refresh="ms">, one SVG per panel.
std::string panelsHtml(const DisplayFrame &frame);
// The whole page around the panels.
std::string pageHtml(const DisplayFrame &frame);
// The page's script.
std::string pageScript();

}  // namespace zeltarget

#endif
