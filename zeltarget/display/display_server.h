// The display's web server: the page, its panels, its script and the
// picture as PNG, read-only, from a thread of its own. It speaks the little
// of HTTP/1.1 a browser needs for them (GET and HEAD, one request a
// connection) within fixed limits: a few connections at once, each with a
// bounded head read by a deadline into room set aside when it starts, and
// never one of the process's last descriptors, which stay for the link and
// the file system.
#ifndef ZEL_TARGET_DISPLAY_DISPLAY_SERVER_H
#define ZEL_TARGET_DISPLAY_DISPLAY_SERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zeltarget/display/display_store.h"

namespace zeltarget {

struct DisplayLimits {
    // Connections served at once; a further one takes the place of the
    // oldest still sending its head (else of the oldest).
    static constexpr std::size_t kConnections = 8;
    // From a connection's accept to the end of its request head.
    static constexpr std::chrono::milliseconds kHeadDeadline{2000};
    // From the end of the head to the last byte of the answer.
    static constexpr std::chrono::milliseconds kAnswerDeadline{10000};
    // Descriptors below the process's limit that the display never takes.
    static constexpr int kReservedDescriptors = 64;
};

class DisplayServer {
public:
    // Listens on the numeric `address` and `port` (0: a free one) and serves
    // the store's frames. Throws std::runtime_error when it can't listen.
    DisplayServer(const DisplayStore &store, const std::string &address, std::uint16_t port);
    ~DisplayServer();  // stops listening, closes its connections, ends its thread
    DisplayServer(const DisplayServer &) = delete;
    DisplayServer &operator=(const DisplayServer &) = delete;

    std::uint16_t port() const;
    std::string url() const;  // http://ADDRESS:PORT/, an IPv6 address in brackets

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zeltarget

#endif
