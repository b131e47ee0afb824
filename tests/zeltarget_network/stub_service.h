// A small stand-in for the target's core, for the link layer's tests: it
// answers ping, version and sendMessage (an echo), counts reboots, reads
// one file for fsRead (whatever its handle, the count taken as asked, even
// past the file's end: a file cut short under its reply), answers scopeData
// with count bytes of gatheredByte() gathered into the reply in three pieces
// from a buffer that only the reply holds, and serves nothing else. A
// sendMessage of kAnswerLater, on a link that takes replies later, is
// answered later twice before its echo.
#ifndef ZEL_TESTS_TARGET_LINK_STUB_SERVICE_H
#define ZEL_TESTS_TARGET_LINK_STUB_SERVICE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace stub {

inline constexpr char kIdentification[] = "zeltarget stub";
inline constexpr char kVersion[] = "stub 0";

inline constexpr char kAnswerLater[] = "later";

// Reboots of every stub service in this process.
extern std::atomic<int> reboots;
// The file fsRead reads.
extern std::string readFile;

// Byte k of an fsRead reply's data, and the buffer of the last one.
inline std::uint8_t gatheredByte(std::size_t k) { return static_cast<std::uint8_t>(k * 7 % 251); }
extern std::weak_ptr<const void> lastGathered;

}  // namespace stub

#endif
