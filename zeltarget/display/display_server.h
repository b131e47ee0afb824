// The display's web server: the page, its panels, its script and the
// picture as PNG, read-only, from threads of its own.
#ifndef ZEL_TARGET_DISPLAY_DISPLAY_SERVER_H
#define ZEL_TARGET_DISPLAY_DISPLAY_SERVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "zeltarget/display/display_store.h"

namespace zeltarget {

class DisplayServer {
public:
    // Listens on the numeric `address` and `port` (0: a free one) and serves
    // the store's frames. Throws std::runtime_error when it can't listen.
    DisplayServer(const DisplayStore &store, const std::string &address, std::uint16_t port);
    ~DisplayServer();  // stops listening and ends its threads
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
