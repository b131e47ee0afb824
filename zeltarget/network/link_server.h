// Serves one target to its hosts over TCP and, when asked, a serial line: a
// pseudo-terminal it creates or a serial device. All of it runs in one I/O
// thread of its own, the only thread that calls the service's serve and reboot.
#ifndef ZEL_TARGET_LINK_LINK_SERVER_H
#define ZEL_TARGET_LINK_LINK_SERVER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zeltarget/network/hub.h"
#include "zeltarget/service.h"

namespace zeltarget {

// The serial line that asks for a pseudo-terminal instead of a device.
inline constexpr std::string_view kPtySerial = "pty";

struct LinkOptions {
    std::string address = "127.0.0.1";  // a numeric IPv4 or IPv6 address
    std::uint16_t port = 22222;         // 0: a free one
    std::string serial;                 // empty: none; kPtySerial; or a device path
    unsigned baud = 115200;             // of a serial device
    std::string secret;                 // empty: any host may connect
    std::chrono::milliseconds frameDeadline{3000};
};

class LinkServer {
public:
    // Binds the address and opens the serial line, then serves from its I/O
    // thread. Throws std::system_error when the address or line can't be had.
    LinkServer(Service &service, const LinkOptions &options);
    ~LinkServer();  // closes every link and ends the I/O thread
    LinkServer(const LinkServer &) = delete;
    LinkServer &operator=(const LinkServer &) = delete;

    std::uint16_t port() const;
    std::string endpoint() const;       // address:port, an IPv6 address in brackets
    bool loopbackOnly() const;          // the address is a loopback one
    std::string serialPath() const;     // the pseudo-terminal's path or the device; empty when none
    // Requests served and what the serial line's noise cost, so far.
    LinkCounts counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zeltarget

#endif
