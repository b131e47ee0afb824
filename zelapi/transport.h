// The byte stream to one target: a TCP connection or a serial line, each
// step bounded by a deadline. Asio runs the steps on the caller's thread.
#ifndef ZEL_ZELAPI_TRANSPORT_H
#define ZEL_ZELAPI_TRANSPORT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/serial_port.hpp>

#include "zelapi/settings.h"

namespace zelapi {

// Where a target is reached.
struct Endpoint {
    enum class Kind { tcp, serial };
    Kind kind = Kind::tcp;
    asio::ip::address address;  // tcp
    std::uint16_t port = 0;     // tcp
    int comPort = 0;            // serial, counted from 0
    unsigned baudRate = 0;      // serial
    std::string describe() const;
};

// 0, or a link code with a text that details it.
struct Fault {
    int code = 0;
    std::string detail;
    explicit operator bool() const { return code != 0; }
};

class Transport {
public:
    Transport() = default;
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    Fault open(const Endpoint &endpoint, Clock::time_point deadline);
    void close();
    bool isOpen() const { return tcp_.has_value() || serial_.has_value(); }
    // Serial frames carry a checksum.
    bool serial() const { return serial_.has_value(); }

    Fault write(std::span<const std::uint8_t> bytes, Clock::time_point deadline);
    Fault read(std::span<std::uint8_t> bytes, Clock::time_point deadline);

private:
    template <typename Start>
    std::optional<std::error_code> runUntil(Clock::time_point deadline, Start start);
    void cancel();
    Fault openSerial(const Endpoint &endpoint);

    asio::io_context io_;
    std::optional<asio::ip::tcp::socket> tcp_;
    std::optional<asio::serial_port> serial_;
    std::string where_;
};

}  // namespace zelapi

#endif
