// Headless Chromium for the display's tests: the DOM of a page once loaded.
#ifndef ZEL_TESTS_TARGET_DISPLAY_CHROMIUM_H
#define ZEL_TESTS_TARGET_DISPLAY_CHROMIUM_H

#include <chrono>
#include <optional>
#include <string>

namespace zeltest {

inline constexpr char kChromium[] = "/usr/bin/chromium";

bool chromiumInstalled();

// `chromium --headless --dump-dom URL` in a fresh profile of its own, without
// any network of its own (updates, sync, QUIC); nothing when it fails or
// outlasts the deadline (then it is killed with everything it started).
std::optional<std::string> dumpDom(const std::string &url,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace zeltest

#endif
