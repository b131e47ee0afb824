#include "zelapi/transport.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cstring>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "zelapi/errors.h"
#include "zelapi/serial_line.h"

namespace zelapi {
namespace {

// Waits for one socket; the count of those ready (0 on time-out, -1 on error).
int pollSocket(asio::ip::tcp::socket::native_handle_type socket, short events, int milliseconds) {
#ifdef _WIN32
    WSAPOLLFD one{socket, events, 0};
    return ::WSAPoll(&one, 1, milliseconds);
#else
    pollfd one{socket, events, 0};
    return ::poll(&one, 1, milliseconds);
#endif
}

}  // namespace

std::string Endpoint::describe() const {
    if (kind == Kind::serial) return serialDevice(comPort) + " at " + std::to_string(baudRate) + " baud";
    std::string host = address.to_string();
    if (address.is_v6()) {
        host.insert(host.begin(), '[');
        host += ']';
    }
    return host + ":" + std::to_string(port);
}

// Starts one asynchronous step and runs it until it completes or the deadline
// passes; a step still running then is cancelled and its handler drained, so
// nothing of it outlives the call. Gives the step's result, or none on time-out.
template <typename Start>
std::optional<std::error_code> Transport::runUntil(Clock::time_point deadline, Start start) {
    std::optional<std::error_code> result;
    start([&result](const std::error_code &ec, auto &&...) { result = ec; });
    io_.restart();
    io_.run_until(deadline);
    if (!result) {
        cancel();
        io_.restart();
        io_.run();
        return std::nullopt;
    }
    return result;
}

void Transport::cancel() {
    std::error_code ignored;
    if (tcp_) tcp_->cancel(ignored);
    if (serial_) serial_->cancel(ignored);
}

Fault Transport::open(const Endpoint &endpoint, Clock::time_point deadline) {
    close();
    where_ = endpoint.describe();
    if (endpoint.kind == Endpoint::Kind::serial) return openSerial(endpoint);

    tcp_.emplace(io_);
    const asio::ip::tcp::endpoint to(endpoint.address, endpoint.port);
    const auto result = runUntil(deadline, [&](auto handler) { tcp_->async_connect(to, handler); });
    if (!result || *result) {
        const std::string why = result ? result->message() : "no answer in time";
        close();
        return {Code::cannotConnect, where_ + ": " + why};
    }
    std::error_code ec;
    tcp_->set_option(asio::ip::tcp::no_delay(true), ec);
    tcp_->non_blocking(true, ec);
    if (ec) {
        close();
        return {Code::cannotConnect, where_ + ": " + ec.message()};
    }
    return {};
}

Fault Transport::openSerial(const Endpoint &endpoint) {
    // Opening does not wait: Asio opens the device non-blocking and raw.
    const std::string device = serialDevice(endpoint.comPort);
    std::error_code ec;
    serial_.emplace(io_);
    serial_->open(device, ec);
    if (!ec) serial_->set_option(asio::serial_port::baud_rate(endpoint.baudRate), ec);
    if (!ec) serial_->set_option(asio::serial_port::character_size(8), ec);
    if (!ec) serial_->set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
    if (!ec) serial_->set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
    if (!ec) serial_->set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    if (ec) {
        close();
        return {Code::cannotConnect, where_ + ": " + ec.message()};
    }
    // Bytes left on the line from an earlier link would be read as a frame.
    discardPending(*serial_);
    return {};
}

void Transport::close() {
    std::error_code ignored;
    if (tcp_) {
        tcp_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp_->close(ignored);
        tcp_.reset();
    }
    if (serial_) {
        serial_->close(ignored);
        serial_.reset();
    }
    awaitingReply_ = false;
}

Fault Transport::linkFault(const std::error_code &ec) const {
    return {serial() ? Code::serialLineError : Code::receiveFailed, where_ + ": " + ec.message()};
}

Fault Transport::write(Parts parts, Clock::time_point deadline) {
    if (tcp_) return writeTcp(parts, deadline);
    const auto result = runUntil(deadline, [&](auto handler) { asio::async_write(*serial_, parts, handler); });
    if (!result) return {Code::timedOut, where_};
    if (*result) return linkFault(*result);
    return {};
}

Fault Transport::readSome(std::span<std::uint8_t> bytes, Clock::time_point deadline, std::size_t &got) {
    got = 0;
    const auto into = asio::buffer(bytes.data(), bytes.size());
    if (serial_) {
        const auto result = runUntil(deadline, [&](auto handler) {
            serial_->async_read_some(into, [&got, handler](const std::error_code &ec, std::size_t n) mutable {
                got = n;
                handler(ec);
            });
        });
        if (!result) return {Code::timedOut, where_};
        if (*result) return linkFault(*result);
        return {};
    }
    return readTcp(into, deadline, got);
}

Fault Transport::readSomeInto(std::span<const asio::mutable_buffer> areas, Clock::time_point deadline,
                              std::size_t &got) {
    got = 0;
    if (!tcp_) return {Code::receiveFailed, where_ + ": not a connection"};
    return readTcp(areas, deadline, got);
}

template <typename Buffers>
Fault Transport::readTcp(const Buffers &into, Clock::time_point deadline, std::size_t &got) {
    for (;;) {
        if (awaitingReply_ && !ready(false, deadline)) return {Code::timedOut, where_};
        awaitingReply_ = false;
        std::error_code ec;
        const std::size_t n = tcp_->read_some(into, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            if (!ready(false, deadline)) return {Code::timedOut, where_};
            continue;
        }
        if (ec) return linkFault(ec);
        got = n;
        return {};
    }
}

bool Transport::ready(bool forWrite, Clock::time_point deadline) {
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up, so that a wait never ends just short of the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int milliseconds = static_cast<int>(std::min<decltype(left)>(left, 60 * 60 * 1000));
        const int n = pollSocket(tcp_->native_handle(), forWrite ? POLLOUT : POLLIN, milliseconds);
        // An error or a hang-up shows in the read or write that follows.
        if (n != 0) return true;
    }
}

Fault Transport::writeTcp(Parts parts, Clock::time_point deadline) {
    awaitingReply_ = true;
    while (asio::buffer_size(parts) > 0) {
        std::error_code ec;
        std::size_t n = tcp_->write_some(parts, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            if (!ready(true, deadline)) return {Code::timedOut, where_};
            continue;
        }
        if (ec) return {Code::sendFailed, where_ + ": " + ec.message()};
        for (auto &part : parts) {
            const std::size_t skip = std::min(n, part.size());
            part += skip;
            n -= skip;
        }
    }
    return {};
}

}  // namespace zelapi
