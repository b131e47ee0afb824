// A small stand-in for the target's core, for the link layer's tests: it
// answers ping, version and sendMessage (an echo), counts reboots, and serves
// nothing else.
#ifndef ZEL_TESTS_TARGET_LINK_STUB_SERVICE_H
#define ZEL_TESTS_TARGET_LINK_STUB_SERVICE_H

#include <atomic>

namespace stub {

inline constexpr char kIdentification[] = "zeltarget stub";
inline constexpr char kVersion[] = "stub 0";

// Reboots of every stub service in this process.
extern std::atomic<int> reboots;

}  // namespace stub

#endif
