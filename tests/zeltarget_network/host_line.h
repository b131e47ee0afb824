// The host's end of a link, for tests: a TCP connection or an opened
// pseudo-terminal, with frames sent and read by hand and every wait bounded.
#ifndef ZEL_TESTS_TARGET_LINK_HOST_LINE_H
#define ZEL_TESTS_TARGET_LINK_HOST_LINE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/hello_proof.h"
#include "proto/messages.h"
#include "proto/wire.h"

namespace zeltest {

using namespace std::chrono_literals;

struct Reply {
    zelwire::Header header;
    std::vector<std::uint8_t> payload;
    std::int32_t status() const;  // the payload's first field
};

class HostLine {
public:
    static HostLine tcp(std::uint16_t port);      // to 127.0.0.1
    static HostLine serial(const std::string &path);  // a pseudo-terminal's slave, raw
    HostLine(HostLine &&other) noexcept;
    ~HostLine();

    void send(std::span<const std::uint8_t> bytes);
    void send(zelwire::Msg type, std::uint32_t id, std::span<const std::uint8_t> payload = {});
    // A whole reply frame (checksum checked on a serial line), or none by the deadline.
    std::optional<Reply> receive(std::chrono::milliseconds within = 2000ms);
    std::optional<Reply> request(zelwire::Msg type, std::uint32_t id,
                                 std::span<const std::uint8_t> payload = {});
    // The handshake, hello and proof of `secret`: the status of the step
    // that failed or 0, or none when no reply came.
    std::optional<std::int32_t> hello(const std::string &secret = {},
                                      std::uint32_t version = zelwire::kProtocolVersion);
    // The target closed the connection (TCP) by the deadline.
    bool closedWithin(std::chrono::milliseconds within = 2000ms);

private:
    HostLine(int fd, bool checksummed) : fd_(fd), checksummed_(checksummed) {}
    bool readExactly(std::uint8_t *out, std::size_t n, std::chrono::steady_clock::time_point by);

    int fd_;
    bool checksummed_;
    std::uint32_t nextId_ = 1;
};

// The challenge of a hello's success reply, or none.
std::optional<zelwire::Challenge> challengeOf(const Reply &hello);
// The payload of the proof of `secret` for `challenge`.
std::vector<std::uint8_t> proofPayload(const std::string &secret, const zelwire::Challenge &challenge,
                                       std::uint32_t version = zelwire::kProtocolVersion);

}  // namespace zeltest

#endif
