// The fixed texts of the display: what its panels say and the paths its web
// server answers.
#ifndef ZEL_TARGET_DISPLAY_DISPLAY_TEXTS_H
#define ZEL_TARGET_DISPLAY_DISPLAY_TEXTS_H

namespace zeltarget::texts {

inline constexpr char kScopeTitle[] = "Scope ";  // followed by the scope number
inline constexpr char kNoScopes[] = "no target scopes";
inline constexpr char kWaiting[] = "waiting for data";
inline constexpr char kPageTitle[] = "zeltarget display";
// The application's state, after its name; and without one.
inline constexpr char kRunning[] = " running";
inline constexpr char kStopped[] = " stopped";
inline constexpr char kNoApplication[] = "no application loaded";
inline constexpr char kLatestSample[] = ", t = ";  // followed by the latest sample's time in seconds
// What the axes count.
inline constexpr char kTimeAxis[] = "time (s)";
inline constexpr char kValueAxis[] = "value";

// The web server's paths.
inline constexpr char kPagePath[] = "/";
inline constexpr char kPanelsPath[] = "/panels";  // the panels alone, as the page fetches them
inline constexpr char kPicturePath[] = "/display.png";
inline constexpr char kScriptPath[] = "/display.js";

}  // namespace zeltarget::texts

#endif
