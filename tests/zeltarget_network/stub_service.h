// A small stand-in for the target's core, for the link layer's tests: it
// answers ping, version and sendMessage (an echo), counts reboots, reads
// one file for fsRead (whatever its handle, the count taken as asked, even
// past the file's end: a file cut short under its reply), and serves nothing
// else.
#ifndef ZEL_TESTS_TARGET_LINK_STUB_SERVICE_H
#define ZEL_TESTS_TARGET_LINK_STUB_SERVICE_H

#include <atomic>
#include <string>

namespace stub {

inline constexpr char kIdentification[] = "zeltarget stub";
inline constexpr char kVersion[] = "stub 0";

// Reboots of every stub service in this process.
extern std::atomic<int> reboots;
// The file fsRead reads.
extern std::string readFile;

}  // namespace stub

#endif
