// What the attacks on a running zeltarget share: raw loopback connections
// with bounded waits, what the kernel says of the target process (resident
// memory, open descriptors), a wait for a state, and a link host that greets
// the target and sends requests.
#ifndef ZEL_TESTS_ZELTARGET_ATTACKS_ATTACK_TOOLS_H
#define ZEL_TESTS_ZELTARGET_ATTACKS_ATTACK_TOOLS_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/eventually.h"

namespace zeltest {

using namespace std::chrono_literals;

// A TCP connection to 127.0.0.1:port; closed when it goes.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);  // throws std::runtime_error when it can't connect
    RawConnection(RawConnection &&other) noexcept;
    ~RawConnection();

    // Sends what the peer takes within `within`; false once the peer has
    // ended the connection (or stops taking bytes).
    bool send(std::string_view bytes, std::chrono::milliseconds within = 2000ms);
    // What the peer sends until it closes, or none when it does not close by the deadline.
    std::optional<std::string> readToEnd(std::chrono::milliseconds within = 2000ms);

private:
    int fd_;
};

// The display's port of a URL "http://127.0.0.1:PORT/".
std::uint16_t displayPort(const std::string &url);

// The status of a GET of `path` with a loopback Host, or 0 when no answer
// came by the deadline.
int getStatus(std::uint16_t port, const std::string &path, std::chrono::milliseconds within = 2000ms);

std::size_t residentBytes(pid_t pid);  // VmRSS
std::size_t openDescriptors(pid_t pid);
double cpuSeconds(pid_t pid);  // user and system time of all its threads


}  // namespace zeltest

#endif
