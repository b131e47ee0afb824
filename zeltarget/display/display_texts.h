// The fixed texts of the display: what its panels say and the paths its web
// server answers.
#ifndef ZEL_TARGET_DISPLAY_DISPLAY_TEXTS_H
#define ZEL_TARGET_DISPLAY_DISPLAY_TEXTS_H

namespace zeltarget::texts {

inline constexpr char kScopeTitle[] = "Scope ";  // followed by the scope number
inline constexpr char kNoScopes[] = "no target scopes";
inline constexpr char kWaiting[] = "waiting for data";
inline constexpr char kPageTitle[] = "zeltarget display";

// The web server's paths.
inline constexpr char kPagePath[] = "/";
inline constexpr char kPanelsPath[] = "/panels";  // the panels alone, as the page fetches them
inline constexpr char kPicturePath[] = "/display.png";
inline constexpr char kScriptPath[] = "/display.js";

}  // namespace zeltarget::texts

#endif
