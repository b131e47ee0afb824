// The byte stream to one target: a TCP connection or a serial line, each
// step bounded by a deadline. Asio runs the steps on the caller's thread; on
// a connection, reads and writes are the system's own calls, a write never
// waiting unless the socket is full, and a read takes what has arrived (a
// reply in one read). The read of a reply, which never has come yet when it
// starts, waits in the receive itself where the system bounds that by a
// time-out (one call, not a wait and a read).
#ifndef ZEL_ZELAPI_TRANSPORT_H
#define ZEL_ZELAPI_TRANSPORT_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

    // The parts in order, as one write where the stream takes them whole.
    using Parts = std::array<asio::const_buffer, 3>;
    Fault write(Parts parts, Clock::time_point deadline);
    // What has come, at least one byte, into `bytes` (never empty) by the
    // deadline: `got` bytes.
    Fault readSome(std::span<std::uint8_t> bytes, Clock::time_point deadline, std::size_t &got);
    // The same into several areas in order, as one read (a connection's
    // only: a large reply read straight where its parts belong).
    Fault readSomeInto(std::span<const asio::mutable_buffer> areas, Clock::time_point deadline, std::size_t &got);

    // Whether the system moves a file's bytes between the connection and
    // a file itself (a Linux connection), so that a chunk of a transfer
    // never passes through the library's memory: then the two below work.
    bool movesFileBytes() const;
    // The parts, then `n` bytes of the open file `file` from `offset`, as
    // the system hands the file's pages to the connection, by the deadline.
    // A file that ends before them, or fails to read, is told in
    // `fileFault` (the frame then went out cut short: the link must close).
    Fault writeWithFile(Parts parts, std::intptr_t file, std::int64_t offset, std::size_t n,
                        Clock::time_point deadline, std::string &fileFault);
    // Up to `n` bytes of what has come, at least one, moved by the system
    // into the pipe `pipe`, by the deadline: `got` bytes; none once the
    // pipe is full, which only one that holds some bytes (`holds`) can be.
    Fault readSomeIntoPipe(int pipe, std::size_t n, bool holds, Clock::time_point deadline, std::size_t &got);

private:
    template <typename Start>
    std::optional<std::error_code> runUntil(Clock::time_point deadline, Start start);
    void cancel();
    Fault openSerial(const Endpoint &endpoint);
    Fault linkFault(const std::error_code &ec) const;
    // Waits until the connection can be read (or written); false at the deadline.
    bool ready(bool forWrite, Clock::time_point deadline);
    // `more`: bytes follow that the system sends, so the parts wait for them.
    Fault writeTcp(Parts parts, Clock::time_point deadline, bool more = false);
    template <typename Buffers>
    Fault readTcp(const Buffers &into, Clock::time_point deadline, std::size_t &got);
    // True when a receive may wait for what comes: the socket's receive
    // time-out ends by the deadline, set anew when it would not.
    bool receiveWaits(Clock::time_point deadline);

    asio::io_context io_;
    std::optional<asio::ip::tcp::socket> tcp_;
    std::optional<asio::serial_port> serial_;
    std::string where_;
    // A read for a reply comes after a write, when nothing is there yet, so
    // it waits before it reads.
    bool awaitingReply_ = false;
    // The socket's receive time-out (none yet: 0).
    Clock::duration receiveWait_{};
};

}  // namespace zelapi

#endif
