#include "zelapi/transport.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "zelapi/errors.h"
#include "zelapi/serial_line.h"

namespace zelapi {

std::string Endpoint::describe() const {
    if (kind == Kind::serial) return serialDevice(comPort) + " at " + std::to_string(baudRate) + " baud";
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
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
    std::error_code ignored;
    tcp_->set_option(asio::ip::tcp::no_delay(true), ignored);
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
}

Fault Transport::write(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
    const auto buffer = asio::buffer(bytes.data(), bytes.size());
    const auto result = runUntil(deadline, [&](auto handler) {
        if (tcp_) asio::async_write(*tcp_, buffer, handler);
        else asio::async_write(*serial_, buffer, handler);
    });
    if (!result) return {Code::timedOut, where_};
    if (*result) return {serial() ? Code::serialLineError : Code::sendFailed, where_ + ": " + result->message()};
    return {};
}

Fault Transport::read(std::span<std::uint8_t> bytes, Clock::time_point deadline) {
    const auto buffer = asio::buffer(bytes.data(), bytes.size());
    const auto result = runUntil(deadline, [&](auto handler) {
        if (tcp_) asio::async_read(*tcp_, buffer, handler);
        else asio::async_read(*serial_, buffer, handler);
    });
    if (!result) return {Code::timedOut, where_};
    if (*result) return {serial() ? Code::serialLineError : Code::receiveFailed, where_ + ": " + result->message()};
    return {};
}

}  // namespace zelapi
